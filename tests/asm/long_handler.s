; An NMI handler that runs for several frames before its own RTI: it turns NMI
; off, counts X through 65536 values, marks $04 and returns. $00 counts
; main-thread loops.
.p816
.include "header.inc"
.segment "CODE"
Reset:
    reset_prologue
    sep #$20
    .a8
    lda #$80
    sta $4200                   ; NMI on
    rep #$20
    .a16
Main:
    inc $00
    bra Main

Nmi:
    rep #$30
    .a16
    .i16
    pha
    stz $4200                   ; no NMI inside this one
    ldx #$0000
Count:
    inx
    bne Count
    lda #$0001
    sta $04
    pla
    rti

Irq:
    rti

snes_header "CORVANE LONG NMI     "
