; Scheduler and CPU-side register scenarios. The test pokes the scenario
; number into $7E:0020 before the first frame. Handlers record the latched
; beam position (H at +0, V at +2) of their first 16 runs from $1000 on.
.p816
.include "header.inc"

; Waits out the divider's 16 cycles, then stores the quotient at `dest` and
; the remainder at `dest` + 2.
.macro store_division dest
    rep #$20
    .a16
.repeat 8
    nop
.endrepeat
    lda $4214
    sta dest
    lda $4216
    sta dest+2
.endmacro

.segment "CODE"
Reset:
    reset_prologue
    scenario_dispatch Scenarios
Scenarios:
    .word Spin, NmiTiming, WaiIdle, HIrq, VIrq, HvIrq, AutoJoypad, MulDiv, Refresh, EmulationNmi

; 1: NMI on; a busy main thread.
NmiTiming:
    sep #$20
    .a8
    lda #$80
    sta $4200
    rep #$20
    .a16
@loop:
    inc $10
    bra @loop

; 2: NMI on; the main thread waits between NMIs.
WaiIdle:
    sep #$20
    .a8
    lda #$80
    sta $4200
@loop:
    wai
    inc $12
    bra @loop

; 3: H-IRQ at dot 200 of every line; idle main thread.
HIrq:
    sep #$20
    .a8
    lda #200
    sta $4207
    stz $4208
    lda #$10
    sta $4200
    cli
@loop:
    wai
    bra @loop

; 4: V-IRQ at line 100; idle main thread.
VIrq:
    sep #$20
    .a8
    lda #100
    sta $4209
    stz $420A
    lda #$20
    sta $4200
    cli
@loop:
    wai
    bra @loop

; 5: HV-IRQ at line 100, dot 200; busy main thread.
HvIrq:
    sep #$20
    .a8
    lda #200
    sta $4207
    stz $4208
    lda #100
    sta $4209
    stz $420A
    lda #$30
    sta $4200
    cli
    rep #$20
    .a16
@loop:
    inc $10
    bra @loop

; 6: NMI and automatic joypad read; the NMI handler waits for the read to end.
AutoJoypad:
    sep #$20
    .a8
    lda #$81
    sta $4200
    rep #$20
    .a16
@loop:
    inc $10
    bra @loop

; 7: multiplier and divider.
MulDiv:
    sep #$20
    .a8
    lda #12
    sta $4202
    lda #34
    sta $4203
    nop
    nop
    nop
    nop
    lda $4216
    sta $30
    lda $4217
    sta $31
    rep #$20
    .a16
    lda #1234
    sta $4204
    sep #$20
    .a8
    lda #10
    sta $4206
    store_division $32
    lda #$1234
    sta $4204
    sep #$20
    .a8
    stz $4206
    store_division $36
    bra Spin

; 8: a busy loop of known cost (76 master cycles per pass), no interrupts.
Refresh:
@loop:
    inc $10
    bra @loop

; 9: back in emulation mode with NMI on; a busy main thread.
EmulationNmi:
    sep #$30
    .a8
    .i8
    sec
    xce
    lda #$80
    sta $4200
@loop:
    inc $10
    bra @loop

Spin:
    bra Spin

; Stores the latched beam position at $1000 + 4 * n for n < 16, then n += 1.
RecordBeam:
    sep #$30
    .a8
    .i8
    lda $2137
    lda $0000
    cmp #16
    bcs @done
    asl
    asl
    tax
    lda $213C
    sta $1000,x
    lda $213C
    and #$01
    sta $1001,x
    lda $213D
    sta $1002,x
    lda $213D
    and #$01
    sta $1003,x
@done:
    inc $0000
    rts

Nmi:
    sep #$30
    .a8
    .i8
    lda $20
    cmp #6
    beq NmiJoypad
    jsr RecordBeam
    lda $4210
    sta $0100
    rti

NmiJoypad:
    lda $4212
    sta $40
@wait:
    inc $42
    lda $4212
    and #$01
    bne @wait
    lda $4218
    sta $44
    lda $4219
    sta $45
    inc $0000
    rti

Irq:
    sep #$30
    .a8
    .i8
    lda $4211
    jsr RecordBeam
    rti

snes_header "CORVANE SCHED TEST   "
