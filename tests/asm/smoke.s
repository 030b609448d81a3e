; Smallest program: counts frames in $7E:0000 from its NMI handler.
.p816
.include "header.inc"
.segment "CODE"
Reset:
    reset_prologue
    sep #$20
    .a8
    lda #$80
    sta $4200               ; NMI on
    cli
@wait:
    wai
    bra @wait
Nmi:
    rep #$20
    .a16
    inc $0000
    sep #$20
    .a8
    lda $4210
    rti
Irq:
    rti
snes_header "CORVANE SMOKE TEST   "
