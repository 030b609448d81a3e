; Drives the CPU-side registers the way game code does: strobes the pad by
; hand, multiplies, divides, fills work RAM through the WRAM port and polls
; $4212 for vertical blank. Results land in $7E:0010-$7E:001F, then STP.
.p816
.include "header.inc"
.segment "CODE"
Reset:
    reset_prologue
    sep #$20
    .a8
    ; Pad 1 by hand: 16 serial bits, first (B) ending in bit 15 of $10/$11.
    lda #$01
    sta $4016
    stz $4016
    ldx #16
@pad:
    lda $4016
    lsr a
    rol $10
    rol $11
    dex
    bne @pad
    ; 200 * 3 into $12/$13.
    lda #200
    sta $4202
    lda #3
    sta $4203
    nop
    nop
    nop
    nop
    ldx $4216
    stx $12
    ; 1000 / 7: quotient into $14/$15, remainder into $16/$17.
    ldx #1000
    stx $4204
    lda #7
    sta $4206
    nop
    nop
    nop
    nop
    nop
    nop
    nop
    nop
    ldx $4214
    stx $14
    ldx $4216
    stx $16
    ; Two bytes through the WRAM port at $7F:2000.
    ldx #$2000
    stx $2181
    lda #$01
    sta $2183
    lda #$5A
    sta $2180
    lda #$A5
    sta $2180
    ; Wait for vertical blank through $4212 and count the polls.
    ldx #0
@vblank:
    inx
    bit $4212
    bpl @vblank
    stx $18
    stp
Nmi:
    rti
Irq:
    rti
snes_header "CORVANE REGS MANUAL  "
