; General DMA from ROM into CGRAM, VRAM and OAM in one $420B write, timed
; with the counter latch, then HDMA on COLDATA enabled from the NMI handler.
; Counters before the transfer land at $7E:0100, after it at $7E:0104
; (H low, H bit 8, V low, V bit 8).
.p816
.include "header.inc"

.macro read_counters dest
    lda $2137
    lda $213C
    sta dest
    lda $213C
    and #$01
    sta dest+1
    lda $213D
    sta dest+2
    lda $213D
    and #$01
    sta dest+3
    lda $213F
.endmacro

.segment "CODE"
Reset:
    reset_prologue
    sep #$20
    .a8
    lda #$80
    sta $2100               ; forced blank

    ; channel 0: 32 bytes to CGRAM from colour 0
    stz $2121
    stz $4300
    lda #$22
    sta $4301
    ldx #.loword(Palette)
    stx $4302
    lda #^Palette
    sta $4304
    ldx #32
    stx $4305

    ; channel 1: 4096 bytes to VRAM word $1000, word writes through $2118/$2119
    lda #$80
    sta $2115
    ldx #$1000
    stx $2116
    lda #$01
    sta $4310
    lda #$18
    sta $4311
    ldx #.loword(Tiles)
    stx $4312
    lda #^Tiles
    sta $4314
    ldx #4096
    stx $4315

    ; channel 2: 544 bytes to OAM from word 0
    stz $2102
    stz $2103
    stz $4320
    lda #$04
    sta $4321
    ldx #.loword(Sprites)
    stx $4322
    lda #^Sprites
    sta $4324
    ldx #544
    stx $4325

    read_counters $0100
    lda #$07
    sta $420B
    read_counters $0104

    ; channel 3: HDMA, one byte per line to COLDATA
    stz $4330
    lda #$32
    sta $4331
    ldx #.loword(HdmaTable)
    stx $4332
    lda #^HdmaTable
    sta $4334

    lda #$80
    sta $4200               ; NMI on
@idle:
    wai
    bra @idle

Nmi:
    sep #$20
    pha
    lda #$08
    sta $420C
    lda $4210
    pla
    rti

Irq:
    rti

.segment "RODATA"
Palette:
.repeat 32, i
    .byte <(i * 7 + 3)
.endrepeat
Tiles:
.repeat 4096, i
    .byte <(i * 13 + i / 256)
.endrepeat
Sprites:
.repeat 544, i
    .byte <(i * 37 + 11)
.endrepeat
HdmaTable:
    .byte $01, $E1, $01, $E2, $01, $E3, $00

snes_header "CORVANE DMA FRAME    "
