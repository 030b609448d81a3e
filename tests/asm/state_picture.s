; Shows four coloured quadrants scrolled sideways one pixel for every frame
; the player holds Right; the scroll is kept at $7E:0030. Nothing moves
; without input, so a window test can compare the picture of a saved state
; with the picture after loading it.
.p816
.include "header.inc"
.segment "CODE"
Reset:
    reset_prologue
    sep #$20
    .a8
    lda #$80
    sta $2100               ; forced blank while VRAM is filled
    stz $2105               ; mode 0
    lda #$04
    sta $2107               ; BG1 map at word $0400
    stz $210B               ; BG1 tiles at word 0
    lda #$80
    sta $2115               ; step after the high byte
    ldx #$0000
    stx $2116
    rep #$20
    .a16
    ; Tiles 0-3: colours 1, 2, 3 and 0 (transparent) over all 64 pixels.
    ldy #8
@tile0:
    lda #$00FF
    sta $2118
    dey
    bne @tile0
    ldy #8
@tile1:
    lda #$FF00
    sta $2118
    dey
    bne @tile1
    ldy #8
@tile2:
    lda #$FFFF
    sta $2118
    dey
    bne @tile2
    ldy #8
@tile3:
    lda #$0000
    sta $2118
    dey
    bne @tile3
    ; Map: rows 0-13 tiles 0|1, rows 14-31 tiles 2|3 (left | right half).
    ldx #$0400
    stx $2116
    ldx #0
@row:
    ldy #0
@col:
    lda #0
    cpx #14
    bcc :+
    lda #2
:   cpy #16
    bcc :+
    inc a
:   sta $2118
    iny
    cpy #32
    bne @col
    inx
    cpx #32
    bne @row
    sep #$20
    .a8
    stz $2121
    ldx #0
@palette:
    lda Palette,x
    sta $2122
    inx
    cpx #8
    bne @palette
    lda #$01
    sta $212C               ; BG1 on the main screen
    lda #$0F
    sta $2100
    lda #$81
    sta $4200               ; NMI and joypad auto-read
    cli
@wait:
    wai
    bra @wait

Nmi:
    sep #$20
    .a8
    lda $4210
@busy:
    lda $4212
    and #$01
    bne @busy
    lda $4219
    and #$01                ; Right
    beq @scroll
    inc $30
@scroll:
    lda $30
    sta $210D               ; BG1 horizontal scroll, low then high byte
    stz $210D
    rti
Irq:
    rti

; Backdrop grey, then red, green, blue (BGR555, low byte first).
Palette:
    .byte $10, $42, $1F, $00, $E0, $03, $00, $7C

snes_header "CORVANE STATE PICTURE"
