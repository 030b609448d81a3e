; The demo's 65816 program: start-up, the per-frame game logic on the main
; thread and the NMI handler that copies its results to the PPU.
.p816
.smart -
.include "demo.inc"

TEXT_ATTR     = $2000       ; BG3 map entry: priority, so text stays in front
PAL_BUTTON_UP = 0 << 10
PAL_BUTTON_DN = 1 << 10
PAL_WHITE     = 2 << 10
PAL_CYAN      = 3 << 10
FIRST_CHAR    = ' '         ; the font starts at ASCII 32

TITLE_ROW = 1
HELP_ROW  = 2
PAD_ROW   = 4
INFO_ROW  = 5
TEXT_COL  = 1
BIRD_COUNT = 8
BIRD_TILE  = 2              ; OBJ tiles 2 and 3: wings up, wings down
OBJ_FRONT  = $20            ; OAM attribute: priority 2, in front of BG1/BG2

; Byte offsets in the text shadow (32 entries of 2 bytes per row).
TITLE_AT    = TITLE_ROW * 64 + 5 * 2
HELP_AT     = HELP_ROW * 64 + TEXT_COL * 2
PAD_AT      = PAD_ROW * 64 + TEXT_COL * 2
INFO_AT     = INFO_ROW * 64 + TEXT_COL * 2
JOY_DIGITS  = INFO_AT + 8 * 2   ; last digit of each number in info_text
X_DIGITS    = INFO_AT + 15 * 2
Y_DIGITS    = INFO_AT + 22 * 2

; DMA channel 0 copy from the CPU bus to a B-bus register (A 8-bit, X 16-bit).
.macro dma_to register, mode, source, length
    lda #mode
    sta DMAP0
    lda #<register
    sta BBAD0
    ldx #.loword(source)
    stx A1T0L
    lda #^source
    sta A1B0
    ldx #length
    stx DAS0L
    lda #$01
    sta MDMAEN
.endmacro

.macro dma_vram source, vram_address, length
    ldx #vram_address
    stx VMADDL
    dma_to VMDATAL, $01, source, length
.endmacro

.macro dma_cgram source, index, length
    lda #index
    sta CGADD
    dma_to CGDATA, $00, source, length
.endmacro

.segment "CODE"

Reset:
    sei
    clc
    xce
    rep #$38
    .a16
    .i16
    ldx #STACK_TOP
    txs
    lda #$0000
    tcd
    sep #$20
    .a8
    pha
    plb
    lda #$80
    sta INIDISP                     ; forced blank while loading
    stz NMITIMEN
    stz HDMAEN
    jsr ClearPpuRegisters
    jsr ClearMemory
    jsr LoadGraphics
    jsr DrawStaticText
    jsr SetupPpu
    jsr UploadSoundDriver
    jsr InitState
    jsr PrepareFrame
    lda #$81
    sta NMITIMEN                    ; NMI and automatic joypad reading
MainLoop:
    wai
    jsr PrepareFrame
    bra MainLoop

; The routines run with A 8-bit and X/Y 16-bit unless marked otherwise.

ClearPpuRegisters:
    ldx #$2101
@byte_registers:
    stz $00,x
    inx
    cpx #$210D
    bne @byte_registers
@scroll_registers:                  ; $210D-$2114 take two writes each
    stz $00,x
    stz $00,x
    inx
    cpx #$2115
    bne @scroll_registers
    ldx #$2123
@window_registers:
    stz $00,x
    inx
    cpx #$2134
    bne @window_registers
    rts

ClearMemory:
    ; work RAM $0000-$1EFF (the stack sits above)
    ldx #$0000
    stx WMADDL
    stz WMADDL + 2
    dma_to WMDATA, $08, zero_byte, $1F00
    ; all of VRAM
    lda #$80
    sta VMAIN                       ; step after the high byte
    ldx #$0000
    stx VMADDL
    dma_to VMDATAL, $09, zero_byte, 0
    ; all of CGRAM
    stz CGADD
    dma_to CGDATA, $08, zero_byte, 512
    ; every sprite off screen: X 0, Y 240
    ldx #$0000
@hide:
    stz oam_shadow,x
    lda #240
    sta oam_shadow + 1,x
    stz oam_shadow + 2,x
    stz oam_shadow + 3,x
    inx
    inx
    inx
    inx
    cpx #512
    bne @hide
    rts

LoadGraphics:
    dma_cgram text_palette, 0, 32
    dma_cgram scene_palette, 32, 96
    dma_cgram sprite_palette, 128, 64
    dma_vram bg_tiles, VRAM_BG_TILES, bg_tiles_size
    dma_vram font_tiles, VRAM_FONT, font_tiles_size
    dma_vram player_tiles, VRAM_OBJ_TILES, 64
    dma_vram player_tiles + 64, VRAM_OBJ_TILES + 16 * 16, 64
    dma_vram bird_tiles, VRAM_OBJ_TILES + BIRD_TILE * 16, 64
    ldx #VRAM_NEAR_MAP
    ldy #near_map
    jsr LoadWideMap
    ldx #VRAM_FAR_MAP
    ldy #far_map
    jmp LoadWideMap

; Copies a 64 x 32 map stored row by row (Y, bank $00) to VRAM (X), where
; its left and right 32 x 32 halves lie one after the other.
LoadWideMap:
    rep #$20
    .a16
    stx temp                        ; VRAM address of the row's left half
    sty temp + 2                    ; source of the row
    lda #32
    sta temp + 4
@row:
    lda temp
    ldx temp + 2
    jsr @half
    lda temp
    clc
    adc #$0400
    pha
    lda temp + 2
    clc
    adc #64
    tax
    pla
    jsr @half
    lda temp
    clc
    adc #32
    sta temp
    lda temp + 2
    clc
    adc #128
    sta temp + 2
    dec temp + 4
    bne @row
    sep #$20
    .a8
    rts
; 32 entries from X to VRAM address A (A 16-bit).
@half:
    .a16
    sta VMADDL
    stx A1T0L
    lda #64
    sta DAS0L
    sep #$20
    .a8
    lda #$01
    sta DMAP0
    lda #<VMDATAL
    sta BBAD0
    stz A1B0
    lda #$01
    sta MDMAEN
    rep #$20
    .a16
    rts
    .a8

DrawStaticText:
    rep #$20
    .a16
    lda #PAL_WHITE | TEXT_ATTR
    ldx #TITLE_AT
    ldy #title_text
    jsr PrintText
    lda #PAL_CYAN | TEXT_ATTR
    ldx #HELP_AT
    ldy #help_text
    jsr PrintText
    lda #PAL_WHITE | TEXT_ATTR
    ldx #INFO_AT
    ldy #info_text
    jsr PrintText
    sep #$20
    .a8
    rts

; Writes the zero-terminated text at Y into the text shadow at byte offset X
; with the map attributes in A (A 16-bit).
PrintText:
    .a16
    sta temp
@char:
    lda $0000,y
    and #$00FF
    beq @done
    sec
    sbc #FIRST_CHAR
    ora temp
    sta text_shadow,x
    inx
    inx
    iny
    bra @char
@done:
    rts
    .a8

SetupPpu:
    lda #$09
    sta BGMODE                      ; mode 1, BG3 text in front of everything
    lda #(VRAM_NEAR_MAP >> 8) | $01
    sta BG1SC                       ; 64 x 32
    lda #(VRAM_FAR_MAP >> 8) | $01
    sta BG2SC
    lda #VRAM_TEXT_MAP >> 8
    sta BG3SC                       ; 32 x 32
    lda #(VRAM_BG_TILES >> 12) | ((VRAM_BG_TILES >> 12) << 4)
    sta BG12NBA
    lda #VRAM_FONT >> 12
    sta BG34NBA
    lda #VRAM_OBJ_TILES >> 13
    sta OBSEL                       ; 8 x 8 and 16 x 16 sprites
    ; map row 0 on the first visible line
    lda #$FF
    sta BG1VOFS
    stz BG1VOFS
    sta BG2VOFS
    stz BG2VOFS
    sta BG3VOFS
    stz BG3VOFS
    lda #$17
    sta TM                          ; BG1, BG2, BG3 and sprites
    stz TS
    ; the colour window (window 1) marks the text panel, where colour math
    ; subtracts a fixed colour and halves: a darkened band behind the text
    lda #$20
    sta WOBJSEL
    lda #$10
    sta CGWSEL                      ; math only inside the colour window
    lda #$E3
    sta CGADSUB                     ; subtract, half: BG1, BG2, backdrop
    lda #$E0 | 4
    sta COLDATA
    ; HDMA 6: the backdrop gradient; HDMA 7: the panel's window edges
    lda #$03
    sta DMAP6
    lda #<CGADD
    sta BBAD6
    ldx #sky_gradient
    stx A1T6L
    lda #^sky_gradient
    sta A1B6
    lda #$01
    sta DMAP7
    lda #<WH0
    sta BBAD7
    ldx #panel_window
    stx A1T7L
    lda #^panel_window
    sta A1B7
    rts

; Sends the driver through the boot ROM's transfer protocol and starts it.
UploadSoundDriver:
    ldx #$BBAA
@ready:
    cpx APUIO0
    bne @ready
    ldx #__SPCDRV_RUN__
    stx APUIO2                      ; destination
    lda #$01
    sta APUIO1                      ; a block follows
    lda #$CC
    sta APUIO0
@started:
    cmp APUIO0
    bne @started
    ldx #$0000
@byte:
    lda __SPCDRV_LOAD__,x
    sta APUIO1
    txa                             ; low byte of the index
    sta APUIO0
@acknowledged:
    cmp APUIO0
    bne @acknowledged
    inx
    cpx #__SPCDRV_SIZE__
    bne @byte
    ldx #spc_entry
    stx APUIO2                      ; entry point
    stz APUIO1                      ; no more blocks
    lda #<(__SPCDRV_SIZE__ + 1)
    sta APUIO0
    sta sound_seq                   ; the driver starts from this number
@running:
    cmp APUIO0
    bne @running
    rts
.assert <(__SPCDRV_SIZE__ + 1) <> 0, error, "the driver's start command must not be 0"

InitState:
    rep #$20
    .a16
    lda #PLAYER_X_START
    sta player_x
    lda #PLAYER_Y_START
    sta player_y
    sep #$20
    .a8
    rts

; The main thread's work for the next frame: input, movement, sound, and
; the OAM and text shadows the NMI handler copies.
PrepareFrame:
    jsr ReadJoypad
    jsr MovePlayer
    jsr PlaySounds
    jsr AdvanceScene
    jsr BuildOam
    jsr UpdatePadText
    lda #1
    sta frame_ready
    rts

ReadJoypad:
@busy:
    lda HVBJOY                      ; wait for the automatic read to finish
    lsr a
    bcs @busy
    rep #$20
    .a16
    lda joy_now
    sta joy_prev
    lda JOY1L
    sta joy_now
    eor joy_prev
    and joy_now
    sta joy_edge
    sep #$20
    .a8
    rts

MovePlayer:
    rep #$20
    .a16
    lda #JOY_RIGHT
    bit joy_now
    beq @not_right
    lda player_x
    cmp #PLAYER_X_MAX
    bcs @not_right
    inc player_x
@not_right:
    lda #JOY_LEFT
    bit joy_now
    beq @not_left
    lda player_x
    beq @not_left
    dec player_x
@not_left:
    lda #JOY_DOWN
    bit joy_now
    beq @not_down
    lda player_y
    cmp #PLAYER_Y_MAX
    bcs @not_down
    inc player_y
@not_down:
    lda #JOY_UP
    bit joy_now
    beq @not_up
    lda player_y
    cmp #PLAYER_Y_MIN + 1
    bcc @not_up
    dec player_y
@not_up:
    sep #$20
    .a8
    rts

; A newly pressed keys the note, B the noise burst: one command per frame.
PlaySounds:
    stz sound_keys
    lda joy_edge                    ; low byte: A is bit 7
    bpl @no_a
    lda #KEY_NOTE
    tsb sound_keys
@no_a:
    lda joy_edge + 1                ; high byte: B is bit 7
    bpl @no_b
    lda #KEY_NOISE
    tsb sound_keys
@no_b:
    lda sound_keys
    beq @done
    sta APUIO1
    inc sound_seq
    lda sound_seq
    sta APUIO0
    rep #$20
    .a16
    inc sound_count
    sep #$20
    .a8
@done:
    rts

; BG1 moves a pixel per frame, BG2 a pixel every fourth frame, the birds
; fly right a pixel per frame.
AdvanceScene:
    rep #$20
    .a16
    inc scroll_near
    lda frame_count
    and #$0003
    bne @far_done
    inc scroll_far
@far_done:
    inc flock_x
    sep #$20
    .a8
    rts

BuildOam:
    ; sprite 0: the player, 16 x 16
    lda player_x
    sta oam_shadow
    lda player_y
    sta oam_shadow + 1
    stz oam_shadow + 2
    lda #OBJ_FRONT
    sta oam_shadow + 3
    lda #$02                        ; sprite 0 large, X bit 8 clear
    sta oam_shadow + 512
    stz oam_shadow + 513
    stz oam_shadow + 514
    ; sprites 1-8: the birds, 8 x 8, palette 1
    lda frame_count
    lsr a
    lsr a
    sta temp + 4                    ; bob phase
    lsr a
    and #$01
    clc
    adc #BIRD_TILE
    sta temp + 6                    ; wing frame
    ldy #$0000
@bird:
    rep #$20
    .a16
    tya
    asl a
    tax
    lda flock_x
    clc
    adc bird_dx,x
    and #$01FF
    sta temp                        ; 9-bit X
    tya
    asl a
    asl a
    tax                             ; OAM offset of sprite Y + 1, less 4
    tya
    clc
    adc temp + 4
    and #$0007
    sta temp + 2                    ; bob index
    sep #$20
    .a8
    lda temp
    sta oam_shadow + 4,x
    phx
    ldx temp + 2
    lda bob_offsets,x
    plx
    clc
    adc bird_y,y
    sta oam_shadow + 5,x
    lda temp + 6
    sta oam_shadow + 6,x
    lda #OBJ_FRONT | (1 << 1)
    sta oam_shadow + 7,x
    lda temp + 1                    ; X bit 8 goes to the high table
    beq @next
    rep #$20
    .a16
    tya
    inc a                           ; sprite number
    lsr a
    lsr a
    tax                             ; high-table byte
    tya
    inc a
    and #$0003
    asl a                           ; bit of the sprite's pair
    sep #$20
    .a8
    phy
    tay
    lda #$01
@shift:
    cpy #$0000
    beq @set
    asl a
    dey
    bra @shift
@set:
    ply
    ora oam_shadow + 512,x
    sta oam_shadow + 512,x
@next:
    iny
    cpy #BIRD_COUNT
    bne @bird
    rts

; The pad row shows each button's label yellow while it is held; the info
; row shows the pad word and the player's position in hexadecimal.
UpdatePadText:
    rep #$20
    .a16
    ldx #$0000
    ldy #$0000
@column:
    lda pad_text,y
    and #$00FF
    beq @info
    sec
    sbc #FIRST_CHAR
    ora #TEXT_ATTR
    sta temp
    lda pad_columns,x
    beq @label
    and joy_now
    beq @up
    lda #PAL_BUTTON_DN
    bra @store
@up:
    lda #PAL_BUTTON_UP
    bra @store
@label:
    lda #PAL_CYAN
@store:
    ora temp
    sta text_shadow + PAD_AT,x
    inx
    inx
    iny
    bra @column
@info:
    lda joy_now
    ldx #JOY_DIGITS
    ldy #4
    jsr PrintHex
    lda player_x
    ldx #X_DIGITS
    ldy #3
    jsr PrintHex
    lda player_y
    ldx #Y_DIGITS
    ldy #3
    jsr PrintHex
    sep #$20
    .a8
    rts

; Writes the low Y hex digits of A into the text shadow, the last digit at
; byte offset X (A 16-bit).
PrintHex:
    .a16
@digit:
    pha
    and #$000F
    cmp #10
    bcc @decimal
    adc #'A' - '0' - 10 - 1         ; carry is set
@decimal:
    clc
    adc #('0' - FIRST_CHAR) | TEXT_ATTR | PAL_WHITE
    sta text_shadow,x
    pla
    lsr a
    lsr a
    lsr a
    lsr a
    dex
    dex
    dey
    bne @digit
    rts
    .a8

; Vertical blank: copy the prepared shadows to OAM and VRAM and set the
; scroll registers, then count the frame.
Nmi:
    rep #$30
    .a16
    .i16
    pha
    phx
    phy
    phb
    phd
    lda #$0000
    tcd
    sep #$20
    .a8
    pha
    plb
    lda RDNMI
    lda frame_ready
    beq @count
    ldx #$0000
    stx OAMADDL
    dma_to OAMDATA, $00, oam_shadow, 544
    dma_vram text_shadow, VRAM_TEXT_MAP, 512
    lda scroll_near
    sta BG1HOFS
    lda scroll_near + 1
    sta BG1HOFS
    lda scroll_far
    sta BG2HOFS
    lda scroll_far + 1
    sta BG2HOFS
    lda #$C0
    sta HDMAEN
    lda #$0F
    sta INIDISP                     ; screen on at full brightness
    stz frame_ready
@count:
    rep #$30
    .a16
    inc frame_count
    pld
    plb
    ply
    plx
    pla
Irq:
    rti
