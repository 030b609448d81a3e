; MSU-1 probe: reads the identification, seeks the data file to $012345 and
; reads eight bytes, selects the missing track 2 and then track 1, plays it
; with repeat, and stops it 150 frames later; every step's status goes to
; work RAM. The APU meanwhile plays a 375 Hz sine on voice 0, so the host
; hears the track mixed over the S-DSP output.
;
; Work RAM log ($7E:0000):
;   $10-$15  the six identification bytes ($2002-$2007)
;   $18-$1F  data bytes $012345-$01234C
;   $20      status after selecting the missing track 2
;   $21      status after selecting track 1
;   $22      status after play with repeat
;   $23      status after the stop
;   $24      1 once the track has been stopped
;   $30-$31  frames since the track started (counted by the NMI handler)
.p816
.include "header.inc"
.include "../../assets/demo/spc700.inc"

MSU_STATUS = $2000
MSU_SEEK   = $2000
MSU_DATA   = $2001
MSU_ID     = $2002
MSU_TRACK  = $2004
MSU_VOLUME = $2006
MSU_CONTROL = $2007
APUIO0 = $2140
APUIO1 = $2141
APUIO2 = $2142

STOP_AFTER_FRAMES = 150

.segment "CODE"
Reset:
    reset_prologue
    sep #$20
    .a8
    lda #$80
    sta $2100                   ; forced blank: nothing to show
    jsr UploadSpcProgram

    ldx #0
@id:
    lda MSU_ID,x
    sta $10,x
    inx
    cpx #6
    bne @id

    lda #$45
    sta MSU_SEEK
    lda #$23
    sta MSU_SEEK + 1
    lda #$01
    sta MSU_SEEK + 2
    stz MSU_SEEK + 3
@seeking:
    bit MSU_STATUS              ; bit 7: data busy
    bmi @seeking
    ldx #0
@data:
    lda MSU_DATA
    sta $18,x
    inx
    cpx #8
    bne @data

    ldx #2
    jsr SelectTrack
    sta $20
    ldx #1
    jsr SelectTrack
    sta $21
    lda #$FF
    sta MSU_VOLUME
    lda #$03                    ; play with repeat
    sta MSU_CONTROL
    lda MSU_STATUS
    sta $22
    stz $24
    rep #$20
    .a16
    stz $30
    sep #$20
    .a8
    lda #$80
    sta $4200                   ; NMI on
@forever:
    wai
    bra @forever

; Selects track X and waits while the audio is busy; returns the status in A.
SelectTrack:
    stx MSU_TRACK               ; $2004 low byte, $2005 high byte: the select
@busy:
    bit MSU_STATUS              ; bit 6: audio busy
    bvs @busy
    lda MSU_STATUS
    rts

Nmi:
    rep #$30
    .a16
    pha
    sep #$20
    .a8
    lda $4210
    lda $24
    bne @done
    rep #$20
    .a16
    inc $30
    lda $30
    cmp #STOP_AFTER_FRAMES
    sep #$20
    .a8
    bne @done
    stz MSU_CONTROL
    lda MSU_STATUS
    sta $23
    lda #1
    sta $24
@done:
    rep #$30
    .a16
    pla
    rti
    .a8

Irq:
    rti

; Sends the SPC700 program through the boot ROM's transfer protocol and starts it.
UploadSpcProgram:
    ldx #$BBAA
@ready:
    cpx APUIO0
    bne @ready
    ldx #spc_directory
    stx APUIO2                  ; destination
    lda #$01
    sta APUIO1                  ; a block follows
    lda #$CC
    sta APUIO0
@started:
    cmp APUIO0
    bne @started
    ldx #$0000
@byte:
    lda SpcImage,x
    sta APUIO1
    txa
    sta APUIO0
@acknowledged:
    cmp APUIO0
    bne @acknowledged
    inx
    cpx #spc_end - spc_directory
    bne @byte
    ldx #spc_entry
    stx APUIO2                  ; entry point
    stz APUIO1                  ; no more blocks
    lda #<(spc_end - spc_directory + 1)
    sta APUIO0
@running:
    cmp APUIO0
    bne @running
    rts

; The SPC700 program, assembled for APU RAM $0200: a sample directory, one
; looping sine period, and a loop that writes the S-DSP setup and idles.
SpcImage:
.org $0200
spc_directory:
    .word spc_sine, spc_sine
spc_sine:
    .byte $C0, $01, $34, $56, $67, $77, $66, $54, $31
    .byte $C3, $0F, $DC, $BA, $A9, $99, $AA, $BC, $DF
spc_entry:
    spc_mov_x_imm 0
spc_setup:
    spc_mov_a_abs_x spc_dsp_table
    spc_cmp_a_imm $FF
    spc_beq spc_idle
    spc_mov_dp_a $F2
    spc_inc_x
    spc_mov_a_abs_x spc_dsp_table
    spc_mov_dp_a $F3
    spc_inc_x
    spc_bra spc_setup
spc_idle:
    spc_bra spc_idle
; S-DSP register and value pairs, ended by $FF; the key-on comes last.
spc_dsp_table:
    .byte $6C, $20                  ; FLG: out of reset, unmuted, no echo writes
    .byte $0C, $40, $1C, $40        ; master volume
    .byte $2C, $00, $3C, $00, $0D, $00, $4D, $00, $2D, $00, $3D, $00
    .byte $5D, >spc_directory       ; sample directory page
    .byte $00, $40, $01, $40        ; voice 0 volume
    .byte $02, $00, $03, $06        ; pitch $0600: 12000 samples a second, 375 Hz
    .byte $04, $00                  ; sample 0
    .byte $05, $8F, $06, $E0        ; instant attack, sustain at full level, held
    .byte $5C, $00, $4C, $01        ; key on voice 0
    .byte $FF
spc_end:
.reloc

.assert <(spc_end - spc_directory + 1) <> 0, error, "the start command must not be 0"

snes_header "MSU1 PROBE           "
