; Bridge scenarios. The test pokes the scenario number into $7E:0020 before
; the first frame; the routine addresses are listed at $8000 for the test's
; hand-written bodies.
.p816
.include "header.inc"
.segment "CODE"
Routines:
    .word AddOne, Outer, Inner, InnerLoop, Mid, Tricky, Swap, Other
    .word Outer2, Helper, SiteA
Reset:
    reset_prologue
    scenario_dispatch Scenarios
Scenarios:
    .word Spin, JsrBody, JsrOtherMode, Deadline, PopReturn, SwapReturn, Spin, NmiExtraBytes, NmiStepCap
    .word CalleeBridge

; 1: a JSR in M0X0 mode into AddOne, which has an M0X0 body.
JsrBody:
SiteA:
    jsr AddOne
    lda #$1234
    sta $32
    bra Spin

; 2: the same call with an 8-bit accumulator stays on the interpreter.
JsrOtherMode:
    sep #$20
    .a8
    jsr AddOne
    lda #$56
    sta $32
    rep #$20
    .a16
    bra Spin

; 3: nested bodies that run past the frame deadline.
Deadline:
    lda #6000
    sta $40
    jsr Outer
    lda #$00AA
    sta $50
    bra Spin

; 4: a body that drops its own return address and returns to its caller's caller.
PopReturn:
    jsr Mid
    lda #$0001
    sta $62
    bra Spin

; 5: a body that swaps its return address for another routine's.
SwapReturn:
    jsr Swap
    lda #$0001
    sta $68
    bra Spin

; 7: an NMI handler that leaves two extra bytes on the stack.
NmiExtraBytes:
    sep #$20
    .a8
    lda #$80
    sta $4200
    rep #$20
    .a16
@loop:
    inc $70
    bra @loop

; 8: an NMI handler that never returns (step limit).
NmiStepCap:
    ldx #$0000
    sep #$20
    .a8
    lda #$80
    sta $4200
    rep #$20
    .a16
    bra Spin

; 9: a body that calls a routine without a body through the bridge.
CalleeBridge:
    jsr Outer2
    lda #$0001
    sta $76
    bra Spin

Spin:
    bra Spin

AddOne:
    inc $30
    rts

Outer:
    jsr Inner
    inc $42
    rts

Inner:
InnerLoop:
    dec $40
    bne InnerLoop
    rts

Mid:
    jsr Tricky
    lda #$0001
    sta $60
    rts

Tricky:
    pla
    rts

Swap:
    pla
    pea Other - 1
    rts

Other:
    lda #$0001
    sta $66
    bra Spin

Outer2:
    jsr Helper
    inc $78
    rts

Helper:
    inc $74
    rts

Nmi:
    rep #$30
    lda $20
    and #$00FF
    cmp #8
    beq NmiSpin
    inc $72
    php
    php
    rti
NmiSpin:
    inx
    bra NmiSpin

Irq:
    rti

snes_header "CORVANE BRIDGE TEST  "
