; Internal cartridge header and CPU vectors ($FFB0-$FFFF). The checksum
; pair is filled in after linking (fix_checksum.py).
.p816
.include "demo.inc"

.segment "HEADER"
    .res 16, 0                      ; $FFB0: no extended header
    .byte "CORVANE DEMO         "   ; $FFC0: 21 characters
    .byte $20                       ; LoROM, slow ROM
    .byte $00                       ; ROM only
    .byte $05                       ; 32 KiB
    .byte $00                       ; no cartridge RAM
    .byte $01, $00, $00             ; destination, maker, version
    .word $FFFF, $0000              ; checksum complement, checksum
    ; native mode vectors ($FFE0)
    .word 0, 0
    .word Irq                       ; COP
    .word Irq                       ; BRK
    .word Irq                       ; ABORT
    .word Nmi                       ; NMI
    .word 0
    .word Irq                       ; IRQ
    ; emulation mode vectors ($FFF0)
    .word 0, 0
    .word Irq                       ; COP
    .word 0
    .word Irq                       ; ABORT
    .word Nmi                       ; NMI
    .word Reset                     ; RESET
    .word Irq                       ; IRQ and BRK
