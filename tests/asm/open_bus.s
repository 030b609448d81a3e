; Waits for vertical blank the way many games do, with BIT $4210, and then
; reads the CPU-side registers through addressing modes that leave a known
; byte on the data bus. The bits a register does not drive read as that byte.
; Results land in $7E:0010-$7E:001D, then STP.
.p816
.include "header.inc"
.segment "CODE"
Reset:
    reset_prologue
    sep #$20
    .a8
    stz $4200           ; no NMI, no timer IRQ, no automatic pad read
    lda $4210           ; drop a flag left from before the wait
@wait:
    bit $4210
    bpl @wait
    php                 ; N from the flag, V from the bus ($42, the operand's high byte)
    pla
    sta $10
    lda $4210           ; the flag is clear now
    sta $11
    lda $4211
    sta $12
    bit $4211
    php
    pla
    sta $13
    lda $4212
    and #$BF            ; the H-blank bit depends on the beam
    sta $14
    lda $4016
    sta $15
    lda $4017
    sta $16
    lda $4200           ; write-only
    sta $17
    lda $420F           ; unused
    sta $18
    lda $430C           ; no DMA register there
    sta $19
    lda f:$004210       ; long: the bank byte $00 was last on the bus
    sta $1A
    lda f:$BF4211
    sta $1B
    lda f:$BF4210
    sta $1C
    lda f:$9F4212
    and #$BF
    sta $1D
    stp
Nmi:
    rti
Irq:
    rti
snes_header "CORVANE OPEN BUS     "
