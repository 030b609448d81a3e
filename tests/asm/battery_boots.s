; Counts its boots in battery RAM: each reset adds one to the byte at
; $70:0000 (the first byte of the 2 KiB of SRAM), then the CPU stops.
.p816
.include "header.inc"
.segment "CODE"
Reset:
    reset_prologue
    sep #$20
    .a8
    lda f:$700000
    inc a
    sta f:$700000
    stp
Nmi:
Irq:
    rti
snes_header "CORVANE BATTERY BOOTS", $02, , $01
