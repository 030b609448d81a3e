; SA-1 board scenarios. The test pokes the scenario number into $7E:0020
; before the first frame; the CPU hands it to the SA-1 through I-RAM $0020
; and both CPUs run their half. Results land in I-RAM (the SA-1 sees it at
; $0000, the CPU at $3000) and in work RAM from $1000.
.p816
.include "header.inc"

DONE = $00FF            ; I-RAM: the SA-1 sets it when its part is finished

.segment "CODE"
Reset:
    reset_prologue
    sep #$20
    .a8
    lda #$FF
    sta $2229           ; SIWP: the CPU may write all of I-RAM
    lda #$80
    sta $2226           ; SBWE
    lda $20
    sta $3020           ; the scenario, for the SA-1
    rep #$20
    .a16
    lda #Sa1Reset
    sta $2203
    lda #Sa1Nmi
    sta $2205
    lda #Sa1Irq
    sta $2207
    sep #$20
    .a8
    stz $2200           ; release the SA-1 from reset
    rep #$30
    .a16
    .i16
    scenario_dispatch CpuScenarios
CpuScenarios:
    .word CpuMapping, CpuIdle, CpuIdle, CpuConversion1, CpuIdle, CpuInterrupts, CpuIdle, CpuInterrupts

CpuIdle:
    bra CpuIdle

; 0: the CPU reads ROM through each mapping register. Region C holds this
; code, so the part that remaps it runs from work RAM.
CpuMapping:
    sep #$20
    .a8
    rep #$10
    .i16
    ldx #$0000
@copy:
    lda RemapC,x
    sta $0200,x
    inx
    cpx #(RemapCEnd - RemapC)
    bne @copy
    jsl $000200
    lda #$82
    sta $2221           ; DXB: block 2
    lda f:$208000
    sta $1002
    lda #$01
    sta $2223           ; FXB 1: banks $F0-$FF read block 1 whatever bit 7 says
    lda f:$F00000
    sta $1003
    lda #$81
    sta $2222           ; EXB: block 1
    lda f:$808000
    sta $1004
    jmp CpuIdle

RemapC:
    lda #$83
    sta $2220           ; CXB: block 3
    lda f:$008000
    sta $1000
    lda #$03
    sta $2220           ; mapping bit clear: region C reads block 0
    lda f:$008000
    sta $1001
    rtl
RemapCEnd:

; 3: when the SA-1 starts conversion 1, read the converted character out of
; BW-RAM, then end the conversion.
CpuConversion1:
    sep #$20
    .a8
    rep #$10
    .i16
@wait:
    lda $2300
    and #$20
    beq @wait
    ldx #$0000
@copy:
    lda f:$401000,x
    sta $1100,x
    inx
    cpx #32
    bne @copy
    lda #$81
    sta $2231           ; CDMA bit 7: conversion 1 ends
    lda #$20
    sta $2202           ; clear the conversion IRQ
    lda f:$401000
    sta $1120           ; BW-RAM reads plain again
    jmp CpuIdle

; 5 and 7: IRQs and NMIs to the SA-1; the SA-1 answers each IRQ with an IRQ
; back (through the vector override in scenario 5).
CpuInterrupts:
    sep #$20
    .a8
    lda #$80
    sta $2201           ; SIE: the SA-1's IRQ
    cli
    ldy #3
@irq:
    lda $1010
    pha
    lda #$80
    sta $2200           ; IRQ to the SA-1
@answer:
    lda $1010
    cmp 1,s
    beq @answer
    pla
    dey
    bne @irq
    lda #$10
    sta $2200           ; NMI to the SA-1
    jsr Delay
    lda #$10
    sta $2200
    jsr Delay
    lda #$01
    sta $1020
    jmp CpuIdle

Delay:
    ldx #$0800
@loop:
    dex
    bne @loop
    rts

; The CPU's IRQ through its own vector and through the SA-1's override.
Irq:
    sep #$20
    .a8
    pha
    lda #$80
    sta $2202
    inc $1011
    pla
    rti
IrqOverride:
    sep #$20
    .a8
    pha
    lda #$80
    sta $2202
    inc $1010
    pla
    rti
Nmi:
    rti

; ---------------------------------------------------------------------------
; The SA-1's side.

Sa1Reset:
    clc
    xce
    rep #$30
    .a16
    .i16
    ldx #$07FF
    txs
    lda #$0000
    tcd
    sep #$20
    .a8
    lda #$FF
    sta $222A           ; CIWP
    lda #$80
    sta $2227           ; CBWE
    rep #$20
    .a16
    lda $20
    and #$00FF
    asl
    tax
    jmp (Sa1Scenarios,x)
Sa1Scenarios:
    .word Sa1Idle, Sa1Arithmetic, Sa1Bitmap, Sa1Dma, Sa1HTimer, Sa1Interrupts, Sa1HvTimer, Sa1Emulation

Sa1Finish:
    sep #$20
    .a8
    lda #$01
    sta DONE
Sa1Idle:
    wai
    bra Sa1Idle

; 1: multiply, divide and cumulative sum; results from $0100.
Sa1Arithmetic:
    sep #$20
    .a8
    stz $2250           ; multiply
    rep #$20
    .a16
    lda #$FFFD
    sta $2251
    lda #$0007
    sta $2253           ; -3 * 7
    lda $2306
    sta $0100
    lda $2308
    sta $0102
    lda #$8000
    sta $2251
    sta $2253           ; -32768 * -32768
    lda $2306
    sta $0104
    lda $2308
    sta $0106
    sep #$20
    .a8
    lda #$01
    sta $2250           ; divide
    rep #$20
    .a16
    lda #$FFF9
    sta $2251
    lda #$0002
    sta $2253           ; -7 / 2
    lda $2306
    sta $0108
    lda $2308
    sta $010A
    lda #$8000
    sta $2251
    lda #$0003
    sta $2253           ; -32768 / 3
    lda $2306
    sta $010C
    lda $2308
    sta $010E
    lda #$0064
    sta $2251
    lda #$0007
    sta $2253           ; 100 / 7
    lda $2306
    sta $0110
    lda $2308
    sta $0112
    lda #$1234
    sta $2251
    lda #$0000
    sta $2253           ; by zero
    lda $2306
    sta $0114
    lda $2308
    sta $0116
    sep #$20
    .a8
    lda #$02
    sta $2250           ; cumulative sum, cleared
    rep #$20
    .a16
    lda #$0003
    sta $2251
    lda #$FFFC
    sta $2253           ; + 3 * -4
    lda #$0005
    sta $2251
    lda #$0006
    sta $2253           ; + 5 * 6
    lda $2306
    sta $0118
    lda $2308
    sta $011A
    sep #$20
    .a8
    lda $230A
    sta $011C
    lda $230B
    sta $011D
    rep #$20
    .a16
    lda #$FFFF
    sta $2251
    lda #$0064
    sta $2253           ; + -1 * 100
    lda $2306
    sta $0120
    lda $2308
    sta $0122
    sep #$20
    .a8
    lda $230A
    sta $0124
    lda $230B
    sta $0125
    jmp Sa1Finish

; 2: the bitmap view of BW-RAM, 4 and 2 bits per pixel; results from $0200.
Sa1Bitmap:
    sep #$20
    .a8
    stz $223F           ; 4 bits per pixel
    lda #$05
    sta f:$600000
    lda #$0A
    sta f:$600001
    lda f:$600001
    sta $0200
    lda f:$400000
    sta $0201
    lda #$80
    sta $223F           ; 2 bits per pixel
    lda #$01
    sta f:$600004
    lda #$02
    sta f:$600005
    lda #$03
    sta f:$600006
    lda #$00
    sta f:$600007
    lda f:$400001
    sta $0202
    lda f:$600006
    sta $0203
    lda #$81
    sta $2225           ; BMAP: bitmap block 1 at $6000
    lda #$03
    sta $6000
    lda f:$400800
    sta $0204
    lda #$01
    sta $2225           ; BMAP: byte block 1 at $6000
    lda #$77
    sta $6010
    lda f:$402010
    sta $0205
    jmp Sa1Finish

; 3: a normal DMA from ROM to I-RAM, conversion 2 of two rows, then
; conversion 1 of one 4-bit character for the CPU to read.
Sa1Dma:
    sep #$20
    .a8
    lda #$80
    sta $2230           ; DMA on: ROM to I-RAM
    rep #$20
    .a16
    lda #$0010
    sta $2238
    lda #Pixels
    sta $2232
    sep #$20
    .a8
    stz $2234
    rep #$20
    .a16
    lda #$0300
    sta $2235           ; DDA low and middle: the write of $2236 starts it
    sep #$20
    .a8
    lda #$01
    sta $2231           ; CDMA: 4 bits per pixel, one character wide
    lda #$A0
    sta $2230           ; conversion 2
    rep #$20
    .a16
    lda #$0400
    sta $2235
    sep #$20
    .a8
    rep #$10
    .i16
    ldx #$0000
@rows:
    lda Pixels,x
    sta $2240,x
    inx
    cpx #16
    bne @rows
    ; The bitmap of conversion 1: 8 x 8 pixels, 4 bytes a line, at BW-RAM $1000.
    ldx #$0000
@bitmap:
    lda Bitmap,x
    sta f:$401000,x
    inx
    cpx #32
    bne @bitmap
    lda #$B1
    sta $2230           ; conversion 1 from BW-RAM
    lda #$01
    sta $2231
    rep #$20
    .a16
    lda #$1000
    sta $2232
    sep #$20
    .a8
    stz $2234
    rep #$20
    .a16
    lda #$0500
    sta $2235           ; starts conversion 1
    jmp Sa1Finish

; 4: an H-timer IRQ at dot 100 of every line, counted at $0080.
Sa1HTimer:
    rep #$20
    .a16
    lda #100
    sta $2212
    sep #$20
    .a8
    lda #$01
    sta $2210
    lda #$40
    sta $220A           ; CIE: timer
    cli
    jmp Sa1Idle

; 6: an H/V-timer IRQ at dot 50 of line 100, counted at $0080; the handler
; latches the counters into $0090 and $0092.
Sa1HvTimer:
    rep #$20
    .a16
    lda #50
    sta $2212
    lda #100
    sta $2214
    sep #$20
    .a8
    lda #$03
    sta $2210
    lda #$40
    sta $220A
    cli
    jmp Sa1Idle

; 5: IRQs and NMIs from the CPU; each IRQ is answered with an IRQ back
; through the CPU's vector override.
Sa1Interrupts:
    rep #$20
    .a16
    lda #IrqOverride
    sta $220E           ; SIV
    sep #$20
    .a8
    lda #$90
    sta $220A           ; CIE: the CPU's IRQ and NMI
    cli
    jmp Sa1Idle

Sa1Irq:
    rep #$20
    .a16
    pha
    sep #$20
    .a8
    lda $2301
    and #$40
    beq @not_timer
    lda #$40
    sta $220B
    rep #$20
    .a16
    inc $0080
    sep #$20
    .a8
    lda $2302
    sta $0090
    lda $2303
    sta $0091
    lda $2304
    sta $0092
    lda $2305
    sta $0093
@not_timer:
    lda $2301
    and #$80
    beq @done
    lda #$80
    sta $220B
    inc $0082
    lda #$C0
    sta $2209           ; IRQ to the CPU, through SIV
@done:
    rep #$20
    .a16
    pla
    rti

; The NMI pending stays set for a few instructions: the NMI is taken once.
Sa1Nmi:
    sep #$20
    .a8
    inc $0084
    nop
    nop
    nop
    pha
    lda #$10
    sta $220B
    pla
    rti

; 7: the same IRQs with the SA-1 in emulation mode (stack in page 1); its
; main loop counts at $0088 so that the test sees it resume after each one.
Sa1Emulation:
    sec
    xce
    .a8
    .i8
    ldx #$FF
    txs
    lda #<IrqOverride
    sta $220E
    lda #>IrqOverride
    sta $220F
    lda #$80
    sta $220A
    cli
@loop:
    inc $88
    bra @loop

Pixels:
    .byte 1, 2, 3, 4, 5, 6, 7, 8
    .byte 15, 14, 13, 12, 11, 10, 9, 0
Bitmap:
    .byte $10, $32, $54, $76, $98, $BA, $DC, $FE
    .byte $01, $23, $45, $67, $89, $AB, $CD, $EF
    .byte $F0, $E1, $D2, $C3, $B4, $A5, $96, $87
    .byte $11, $22, $33, $44, $55, $66, $77, $88

.segment "HEADER"
    .byte "SA1 BOARD TEST       "
    .byte $23                       ; SA-1 map
    .byte $35                       ; SA-1 with RAM and battery
    .byte $0C                       ; 4 MiB
    .byte $05                       ; 32 KiB BW-RAM
    .byte $01, $00, $00
    .word $0000, $FFFF
    .word 0, 0
    .word EmptyHandler, EmptyHandler, EmptyHandler
    .word Nmi
    .word 0
    .word Irq
    .word 0, 0
    .word EmptyHandler, 0, EmptyHandler
    .word Nmi
    .word Reset
    .word Irq
.segment "CODE"
EmptyHandler:
    rti

.segment "MARK1"
    .byte $B1
.segment "MARK2"
    .byte $B2
.segment "MARK3"
    .byte $B3
