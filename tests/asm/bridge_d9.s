; The game's wait loop "LDA $D9 / BEQ -4" at $C0:84B2, released by the V-IRQ
; at line 216, which sets $D9.
.p816
.include "header.inc"
.segment "CODE"
CodeStart:
Reset:
    reset_prologue
    sep #$20
    .a8
    lda #216
    sta $4209
    stz $420A
    lda #$20
    sta $4200
    cli
    jml $C084B2

Irq:
    sep #$20
    .a8
    lda $4211
    inc $D9
    inc $E0
    rti

Nmi:
    rti

    .res $04B2 - (* - CodeStart)
WaitLoop:
    lda $D9
    beq WaitLoop
    lda #$55
    sta $E2
Spin:
    bra Spin

snes_header "CORVANE D9 LOOP TEST "
