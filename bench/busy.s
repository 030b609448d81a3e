; The busy-frame benchmark cartridge: 32 KiB LoROM whose main thread never
; waits, so every frame is a full frame of guest code. The main thread calls a
; routine that sums 16 words of a ROM table into low work RAM and the direct
; page, calling a subroutine that counts in bank $7F for each, and goes on
; where the last call stopped; a V-IRQ at line 100 and the NMI handler touch
; $4211, $4210, $2100 and an APU port. The work sits in subroutines, as a
; game's does, so that compiled bodies can run it: the main loop itself is
; only ever interpreted. The frame benchmarks and the compiled-body
; benchmarks (through corvane-headless and corvane-codegen) run this image.

.p816
.smart -

.segment "CODE"

Reset:
    sei
    clc
    xce
    rep #$30
    .a16
    .i16
    ldx #$1FFF
    txs
    stz $12
    sep #$20
    .a8
    ; A port write, as a game's sound driver upload starts with, puts the
    ; APU on the guest clock (the boot code waits for $CC on port 0).
    stz a:$2141
    ; V-IRQ at line 100; NMI, V-IRQ and the automatic joypad read on.
    lda #$64
    sta a:$4209
    stz a:$420A
    lda #$A1
    sta a:$4200
    cli
    rep #$30
    .a16
Loop:
    jsr Sum
    bra Loop

; Adds the next 16 table words at the table index kept in $12.
Sum:
    ldx $12
    ldy #16
@word:
    lda Table,x
    adc $1000,x
    sta $1000,x
    adc $10
    sta $10
    jsr Count
    inx
    inx
    dey
    bne @word
    cpx #$0400
    bne @keep
    ldx #$0000
@keep:
    stx $12
    rts

Count:
    lda f:$7F0000
    inc a
    sta f:$7F0000
    rts

Nmi:
    pha
    lda a:$4210
    sta a:$2100
    lda a:$2140
    pla
    rti

Irq:
    pha
    lda a:$4211
    stx a:$0300
    inc a:$0302
    pla
    rti

.segment "RODATA"
Table:
.repeat $800, I
    .byte <(I * 37 + 11)
.endrepeat

.segment "HEADER"
    .byte "CORVANE BUSY BENCH   "      ; 21 characters
    .byte $20                          ; LoROM, SlowROM
    .byte $00                          ; ROM only
    .byte $05                          ; 32 KiB
    .byte $00                          ; no battery RAM
    .byte $01                          ; region
    .byte $00, $00                     ; maker, version
    .word $0000, $FFFF                 ; complement, checksum (not checked)
    .word 0, 0, 0, 0, 0, Nmi, 0, Irq   ; native vectors $FFE0
    .word 0, 0, 0, 0, 0, 0, Reset, 0   ; emulation vectors $FFF0
