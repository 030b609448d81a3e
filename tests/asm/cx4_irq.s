; Cx4 end-of-program IRQ: starts a three-instruction Cx4 program (A = 5,
; R0 = A, HALT) from ROM, waits with interrupts enabled; the IRQ handler
; stores the Cx4 status at $7E:0012, acknowledges through $7F5E and sets
; $7E:0010. The main thread then copies R0's low byte to $7E:0011.
; The test sets the header's sub-type byte ($FFBF) to $10 (Cx4).
.p816
.include "header.inc"
.segment "CODE"
Reset:
    reset_prologue
    sep #$20
    .a8
    lda #<Cx4Program
    sta $7F49
    lda #>Cx4Program
    sta $7F4A
    stz $7F4B
    stz $7F4D
    stz $7F4E
    cli
    stz $7F4F               ; start at page 0, instruction 0
@wait:
    lda $10
    beq @wait
    lda $7F80
    sta $11
@done:
    bra @done
Nmi:
    rti
Irq:
    sep #$20
    lda $7F5E
    sta $12
    sta $7F5E               ; acknowledge
    lda #1
    sta $10
    rti
.segment "RODATA"
Cx4Program:
    .word $6405             ; A = 5
    .word $E060             ; R0 = A
    .word $FC00             ; HALT: end of program, IRQ
snes_header "CORVANE CX4 IRQ      ", $F3, $33
