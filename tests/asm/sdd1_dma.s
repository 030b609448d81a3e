; S-DD1 decompression by DMA: channel 0 streams 256 decompressed bytes from
; the data area (bank $C0) into $7E:2000; a second DMA from the same source,
; after the channel's decompression bit cleared itself, copies 16 raw bytes to
; $7E:3000. $7E:0010 = 1 when done. The test writes the compressed stream into
; the 512 bytes after the "SDD1DATA" marker.
.p816
.include "header.inc"
.segment "CODE"
Reset:
    reset_prologue
    sep #$20
    .a8
    lda #$01
    sta $4800               ; channel 0: DMA enable
    sta $4801               ; and decompression enable
    stz $2181               ; WRAM port at $7E:2000
    lda #$20
    sta $2182
    stz $2183
    stz $4300               ; A to B, increment, one register
    lda #$80
    sta $4301               ; $2180
    ldx #.loword(Data - $8000)
    stx $4302
    lda #$C0
    sta $4304
    ldx #256
    stx $4305
    lda #$01
    sta $420B
    stz $2181               ; WRAM port at $7E:3000
    lda #$30
    sta $2182
    ldx #.loword(Data - $8000)
    stx $4302
    ldx #16
    stx $4305
    lda #$01
    sta $420B
    lda #1
    sta $10
@done:
    bra @done
Nmi:
    rti
Irq:
    rti
.segment "RODATA"
    .byte "SDD1DATA"
Data:
    .res 512, $00
snes_header "CORVANE SDD1 DMA     ", $43, $33
