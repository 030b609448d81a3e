; An NMI handler that never returns and keeps the DMA unit busy: DMA charges
; guest time without interpreter steps. $00 counts main-thread loops.
.p816
.include "header.inc"
.segment "CODE"
Reset:
    reset_prologue
    sep #$20
    .a8
    lda #$80
    sta $4200                   ; NMI on
Main:
    inc $00
    bra Main

Nmi:
    sep #$20
    .a8
    lda #$08                    ; A to B, fixed A address
    sta $4370
    lda #$80                    ; B address $2180, the WRAM port
    sta $4371
    stz $4372
    stz $4373
    stz $4374
Again:
    stz $4375                   ; 65536 bytes
    stz $4376
    lda #$80
    sta $420B
    bra Again

Irq:
    rti

snes_header "CORVANE RUNAWAY NMI  "
