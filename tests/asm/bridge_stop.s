; STP and software interrupts inside interrupt handlers. The test pokes the
; scenario number into $7E:0020 before the first frame; the NMI handler picks
; its body by the same number. Counters: $00 NMI entries, $02 NMI tails run,
; $12 main-thread loops; $10, $14, $16 and $18 must never be written. The
; routine addresses are listed at $8000 for the test's hand-written body.
.p816
.include "header.inc"
.segment "CODE"
Routines:
    .word StopRoutine, CallStop
Reset:
    reset_prologue
    sep #$20
    .a8
    lda #$80
    sta $4200                   ; NMI on
    rep #$20
    .a16
    scenario_dispatch Scenarios
Scenarios:
    .word Count, MainStop, Count, Count, Count, Count, MainCallsStop

; 0, 2-5: the main thread counts loops.
Count:
    inc $12
    bra Count

; 1: the main thread stops; nothing after the STP may run, not even the NMI.
MainStop:
    stp
    lda #$0042
    sta $10
    bra Count

; 6: a routine with a compiled body calls one that stops on the interpreter;
; neither the body nor the main thread may go on after it.
MainCallsStop:
    jsr CallStop
    lda #$0042
    sta $18
    bra Count

CallStop:
    jsr StopRoutine
    lda #$0042
    sta $16
    rts

StopRoutine:
    stp
    lda #$0042
    sta $14
    rts

Nmi:
    rep #$30
    .a16
    .i16
    lda $20
    and #$00FF
    asl
    tax
    jmp (NmiBodies,x)
NmiBodies:
    .word NmiPlain, NmiPlain, NmiStop, NmiCop, NmiBrk, NmiPushFour, NmiPlain

NmiPlain:
    inc $00
    inc $02
    bra NmiEnd

; 2: the handler stops; its tail never runs and no later NMI is taken.
NmiStop:
    inc $00
    stp
    lda #$0042
    sta $10
    bra NmiEnd

; 3: a COP whose handler is a bare RTI; the NMI handler goes on after it.
NmiCop:
    inc $00
    .byte $02, $00              ; COP #$00
    inc $02
    bra NmiEnd

; 4: the same with BRK.
NmiBrk:
    inc $00
    .byte $00, $00              ; BRK #$00
    inc $02
    bra NmiEnd

; 5: the handler leaves four extra bytes on the stack; its RTI still ends it.
NmiPushFour:
    inc $00
    inc $02
    pea $0000
    pea $0000
NmiEnd:
    sep #$20
    .a8
    lda $4210
    rti

Irq:
    rti
snes_header "CORVANE BRIDGE STOP  "
