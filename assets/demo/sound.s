; The sound driver: uploaded to APU RAM at $0200 through the boot ROM's
; transfer protocol. Voice 0 plays a sine note, voice 1 a noise burst.
;
; Protocol: the CPU writes the voices to key on (KEY_NOTE, KEY_NOISE) to
; port 1, then a new command number to port 0. The driver keys the voices
; on and echoes the command number on port 0.
.p816
.include "demo.inc"
.include "spc700.inc"

; APU registers and S-DSP register numbers.
DSPADDR = $F2
DSPDATA = $F3
PORT0   = $F4
PORT1   = $F5
DSP_VOL_L  = $00            ; per voice: add voice * $10
DSP_VOL_R  = $01
DSP_PITCHL = $02
DSP_PITCHH = $03
DSP_SRCN   = $04
DSP_ADSR1  = $05
DSP_ADSR2  = $06
DSP_MVOLL  = $0C
DSP_MVOLR  = $1C
DSP_EVOLL  = $2C
DSP_EVOLR  = $3C
DSP_KON    = $4C
DSP_KOFF   = $5C
DSP_FLG    = $6C
DSP_EFB    = $0D
DSP_PMON   = $2D
DSP_NON    = $3D
DSP_EON    = $4D
DSP_DIR    = $5D

last_command = $10          ; driver variable in APU direct page

; A4: the 32-sample sine period played at pitch 1802 gives
; 1802 / 4096 * 32000 / 32 = 439.94 Hz.
NOTE_PITCH = 1802

.segment "SPCDRV"

; Sample directory at the start of the upload ($0200 is page aligned).
spc_directory:
    .word spc_sine, spc_sine        ; sample 0: start, loop

; One sine period in two BRR blocks (shift 12, filter 0, looping).
spc_sine:
    .byte $C0, $01, $34, $56, $67, $77, $66, $54, $31
    .byte $C3, $0F, $DC, $BA, $A9, $99, $AA, $BC, $DF

spc_entry:
    spc_mov_x_imm 0
setup_loop:
    spc_mov_a_abs_x dsp_setup
    spc_cmp_a_imm $FF
    spc_beq setup_done
    spc_mov_dp_a DSPADDR
    spc_inc_x
    spc_mov_a_abs_x dsp_setup
    spc_mov_dp_a DSPDATA
    spc_inc_x
    spc_bra setup_loop
setup_done:
    ; The boot ROM's last command number is still on port 0.
    spc_mov_a_dp PORT0
    spc_mov_dp_a last_command
wait_command:
    spc_mov_a_dp PORT0
    spc_cmp_a_dp last_command
    spc_beq wait_command
    spc_mov_dp_a last_command
    spc_mov_y_dp PORT1
    spc_mov_dp_imm DSPADDR, DSP_KON
    spc_mov_dp_y DSPDATA
    spc_mov_dp_a PORT0
    spc_bra wait_command

; S-DSP register and value pairs, ended by $FF.
dsp_setup:
    .byte DSP_FLG, $3C              ; no reset, unmuted, no echo writes, noise at 8 kHz
    .byte DSP_MVOLL, $60, DSP_MVOLR, $60
    .byte DSP_EVOLL, 0, DSP_EVOLR, 0, DSP_EFB, 0
    .byte DSP_PMON, 0, DSP_EON, 0, DSP_KOFF, 0
    .byte DSP_NON, KEY_NOISE        ; voice 1 plays the noise generator
    .byte DSP_DIR, >spc_directory
    ; voice 0: the note; full attack, sustain at full level, slow release
    .byte $00 + DSP_VOL_L, $60, $00 + DSP_VOL_R, $60
    .byte $00 + DSP_PITCHL, <NOTE_PITCH, $00 + DSP_PITCHH, >NOTE_PITCH
    .byte $00 + DSP_SRCN, 0
    .byte $00 + DSP_ADSR1, $8F, $00 + DSP_ADSR2, $F0
    ; voice 1: the noise burst; full attack, fast fade
    .byte $10 + DSP_VOL_L, $38, $10 + DSP_VOL_R, $38
    .byte $10 + DSP_PITCHL, $00, $10 + DSP_PITCHH, $10
    .byte $10 + DSP_SRCN, 0
    .byte $10 + DSP_ADSR1, $8F, $10 + DSP_ADSR2, $F8
    .byte $FF
