; A deadline yield deep inside nested calls: the main thread calls Outer (a
; compiled body), Outer calls Middle (interpreted, through a callee bridge)
; and Middle calls Loop (a compiled body) that runs past the frame deadline.
; The routine addresses are listed at $8000 for the test's bodies.
.p816
.include "header.inc"
.segment "CODE"
Routines:
    .word Outer, Middle, Loop, LoopHead
Reset:
    reset_prologue
    lda #6000
    sta $40
    jsr Outer
    lda #$00AA
    sta $50
Spin:
    bra Spin

Outer:
    jsr Middle
    inc $52
    rts

Middle:
    jsr Loop
    inc $54
    rts

Loop:
LoopHead:
    dec $40
    bne LoopHead
    rts

Nmi:
Irq:
    rti

snes_header "CORVANE NESTED YIELD "
