; DSP-1 host interface through the bus: sends four words to an echo firmware
; (which answers each with the word plus one) in 16-bit transfers, stores the
; answers at $7E:0100 and sets $7E:0010 to 1 when done.
.p816
.include "header.inc"
.segment "CODE"
DR = $6000
SR = $7000
Reset:
    reset_prologue
    sep #$20
    .a8
    ldx #0
@next:
@wait_input:
    lda SR
    bpl @wait_input         ; RQM: the chip wants a word
    lda Words,x
    sta DR
    lda Words+1,x
    sta DR
@wait_output:
    lda SR
    bpl @wait_output
    lda DR
    sta $0100,x
    lda DR
    sta $0101,x
    inx
    inx
    cpx #8
    bne @next
    lda #1
    sta $10
@done:
    bra @done
Nmi:
    rti
Irq:
    rti
Words:
    .word $1234, $FFFF, $0000, $8000
snes_header "CORVANE DSP1 ECHO    ", $03
