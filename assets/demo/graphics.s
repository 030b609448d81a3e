; Graphics of the demo: palettes, tiles, the 8 x 8 font, the two scene maps,
; the HDMA tables and the screen texts. All drawn here as text art.
.p816
.include "demo.inc"
.include "art.inc"
.linecont +

.segment "RODATA"

zero_byte:
    .byte 0

; ---- Palettes ----

; BG3 text, CGRAM 0-15: four 4-colour palettes (colour 1 ink, 2 shadow).
text_palette:
    ; 0 grey: buttons up
    colour 0, 0, 0
    colour 17, 19, 23
    colour 1, 1, 4
    colour 0, 0, 0
    ; 1 yellow: buttons down
    colour 0, 0, 0
    colour 31, 29, 8
    colour 1, 1, 4
    colour 0, 0, 0
    ; 2 white
    colour 0, 0, 0
    colour 31, 31, 31
    colour 1, 1, 4
    colour 0, 0, 0
    ; 3 cyan
    colour 0, 0, 0
    colour 12, 28, 31
    colour 1, 1, 4
    colour 0, 0, 0

; BG palettes 2-4, CGRAM 32-79.
scene_palette:
    ; 2: far mountains: shade, body, lit edge, snow, snow shade
    colour 0, 0, 0
    colour 8, 8, 16
    colour 12, 12, 20
    colour 18, 18, 26
    colour 30, 30, 31
    colour 22, 24, 30
    .res 10 * 2
    ; 3: clouds: white, pale, shade
    colour 0, 0, 0
    colour 31, 31, 31
    colour 24, 26, 31
    colour 18, 20, 28
    .res 12 * 2
    ; 4: near: greens 1-3, browns 4-6, dirt 7-8, stone 9-A, red B,
    ; yellow C, light dirt D
    colour 0, 0, 0
    colour 2, 10, 4
    colour 6, 18, 6
    colour 14, 26, 8
    colour 8, 4, 2
    colour 14, 8, 4
    colour 20, 13, 6
    colour 10, 6, 3
    colour 16, 10, 5
    colour 12, 12, 13
    colour 22, 22, 23
    colour 30, 6, 6
    colour 31, 28, 6
    colour 22, 15, 8
    .res 2 * 2

; OBJ palettes 0-1, CGRAM 128-159.
sprite_palette:
    ; 0: the player: outline, body, highlight, eye white, pupil, cheek, feet
    colour 0, 0, 0
    colour 3, 3, 8
    colour 30, 18, 4
    colour 31, 28, 14
    colour 31, 31, 31
    colour 2, 2, 6
    colour 31, 12, 14
    colour 16, 8, 2
    .res 8 * 2
    ; 1: birds: outline, feathers, beak
    colour 0, 0, 0
    colour 4, 4, 8
    colour 31, 31, 31
    colour 31, 20, 4
    .res 12 * 2

; ---- BG tiles (4 bpp), numbered as the map rows below use them ----

T_MFILL       = 1
T_MSLOPE      = 2
T_MPEAK       = 3
T_SNOW        = 4
T_SNOW_SLOPE  = 5
T_CLOUD_L     = 6
T_CLOUD_M     = 7
T_GRASS       = 8
T_FLOWER      = 9
T_DIRT        = 10
T_DIRT_STONES = 11
T_STONE       = 12
T_TRUNK       = 13
T_BUSH        = 14
T_CANOPY      = 15          ; six tiles: the left half of a tree crown

bg_tiles:
    ; 0: empty
    .res 32, 0
    ; mountain body
    tile4 "22222222", \
          "22122222", \
          "22222212", \
          "22222222", \
          "21222222", \
          "22222122", \
          "22222222", \
          "22212222"
    ; mountain slope rising to the right (mirrored for falling)
    tile4 ".......3", \
          "......32", \
          ".....322", \
          "....3222", \
          "...32222", \
          "..322212", \
          ".3222222", \
          "32222222"
    ; snowy summit
    tile4 "..5445..", \
          ".444444.", \
          "44454444", \
          "44555445", \
          "45444454", \
          "44444444", \
          "54445444", \
          "44444544"
    ; snow field
    tile4 "44444444", \
          "44454444", \
          "44444454", \
          "45444444", \
          "44444444", \
          "44445444", \
          "54444444", \
          "44444445"
    ; snowy slope
    tile4 ".......4", \
          "......44", \
          ".....454", \
          "....4444", \
          "...44454", \
          "..444444", \
          ".4544444", \
          "44444544"
    ; cloud, left end (mirrored for the right end)
    tile4 "........", \
          "......11", \
          "....1111", \
          "...11111", \
          "..111111", \
          ".2111111", \
          "..332222", \
          "........"
    ; cloud, middle
    tile4 "...11...", \
          "..1111..", \
          ".111111.", \
          "11111111", \
          "11111111", \
          "11111111", \
          "22222222", \
          "33333333"
    ; grass over dirt
    tile4 "3......3", \
          "23..3.32", \
          "22332322", \
          "22222222", \
          "21221222", \
          "11111111", \
          "88878888", \
          "87888878"
    ; grass with a flower
    tile4 "...B...3", \
          "3.BCB.32", \
          "23.B2322", \
          "22232222", \
          "21221222", \
          "11111111", \
          "88878888", \
          "87888878"
    ; dirt
    tile4 "88888888", \
          "88788887", \
          "87888888", \
          "888888D8", \
          "88878888", \
          "78888888", \
          "88D88878", \
          "88788888"
    ; dirt with stones
    tile4 "88888888", \
          "8899A888", \
          "89AAAA88", \
          "899AA987", \
          "88999888", \
          "78888888", \
          "88888A98", \
          "8878899A"
    ; stone block
    tile4 "AAAAAAA9", \
          "AAAAAAA9", \
          "AA9AAAA9", \
          "AAAAAAA9", \
          "AAAAA9A9", \
          "AAAAAAA9", \
          "A9AAAAA9", \
          "99999999"
    ; tree trunk, left half (mirrored for the right half)
    tile4 "....4556", \
          "....4565", \
          "....4556", \
          "....4655", \
          "....4556", \
          "....4565", \
          "....4556", \
          "....4555"
    ; bush, left half (mirrored for the right half)
    tile4 "........", \
          "......11", \
          "....1122", \
          "...12232", \
          "..122322", \
          ".1222222", \
          ".1223222", \
          "12222222"

; Left half of a tree crown, 16 x 24: tiles T_CANOPY to T_CANOPY + 5 (top
; left, top, left, inner, bottom left, bottom with the trunk's start).
.define CROWN0  "..........111111"
.define CROWN1  ".......111222222"
.define CROWN2  ".....11222223322"
.define CROWN3  "....122222333332"
.define CROWN4  "...1222223333222"
.define CROWN5  "..12222222332222"
.define CROWN6  "..12232222222222"
.define CROWN7  ".122333222222122"
.define CROWN8  ".122232222221222"
.define CROWN9  "1222222222212222"
.define CROWN10 "1222222222222222"
.define CROWN11 "1223322222222232"
.define CROWN12 "1223332222222333"
.define CROWN13 "1222322221222232"
.define CROWN14 "1222222212222222"
.define CROWN15 "1122222222222222"
.define CROWN16 ".122222222222222"
.define CROWN17 ".112222222222222"
.define CROWN18 "..11222222222211"
.define CROWN19 "...1112221111145"
.define CROWN20 "......111...4556"
.define CROWN21 "............4565"
.define CROWN22 "............4556"
.define CROWN23 "............4655"
    .repeat 3, band
        .if band = 0
            tile4_at 0, CROWN0, CROWN1, CROWN2, CROWN3, CROWN4, CROWN5, CROWN6, CROWN7
            tile4_at 8, CROWN0, CROWN1, CROWN2, CROWN3, CROWN4, CROWN5, CROWN6, CROWN7
        .elseif band = 1
            tile4_at 0, CROWN8, CROWN9, CROWN10, CROWN11, CROWN12, CROWN13, CROWN14, CROWN15
            tile4_at 8, CROWN8, CROWN9, CROWN10, CROWN11, CROWN12, CROWN13, CROWN14, CROWN15
        .else
            tile4_at 0, CROWN16, CROWN17, CROWN18, CROWN19, CROWN20, CROWN21, CROWN22, CROWN23
            tile4_at 8, CROWN16, CROWN17, CROWN18, CROWN19, CROWN20, CROWN21, CROWN22, CROWN23
        .endif
    .endrepeat
bg_tiles_size = * - bg_tiles

; ---- Sprite tiles (4 bpp) ----

; The player, 16 x 16: the top half goes to OBJ tiles 0-1, the bottom half
; to tiles 16-17 (the next row of the OBJ tile sheet).
.define HERO0  "......1111......"
.define HERO1  "....11222211...."
.define HERO2  "...1332222221..."
.define HERO3  "..133222222221.."
.define HERO4  ".13322222222221."
.define HERO5  ".13222222222221."
.define HERO6  "1322244222442221"
.define HERO7  "1222445224452221"
.define HERO8  "1222445224452221"
.define HERO9  "1222244222442221"
.define HERO10 "1262222222222621"
.define HERO11 "1266221111226621"
.define HERO12 ".12222211222221."
.define HERO13 "..122222222221.."
.define HERO14 "...1771111771..."
.define HERO15 "....11....11...."
player_tiles:
    tile4_at 0, HERO0, HERO1, HERO2, HERO3, HERO4, HERO5, HERO6, HERO7
    tile4_at 8, HERO0, HERO1, HERO2, HERO3, HERO4, HERO5, HERO6, HERO7
    tile4_at 0, HERO8, HERO9, HERO10, HERO11, HERO12, HERO13, HERO14, HERO15
    tile4_at 8, HERO8, HERO9, HERO10, HERO11, HERO12, HERO13, HERO14, HERO15

; A bird, 8 x 8, wings up and wings down (OBJ tiles 2 and 3).
bird_tiles:
    tile4 "2......2", \
          "12....21", \
          ".12..21.", \
          "..1221..", \
          "...33...", \
          "........", \
          "........", \
          "........"
    tile4 "........", \
          "........", \
          "...22...", \
          ".122221.", \
          "12.33.21", \
          "2......2", \
          "........", \
          "........"

; ---- Maps: 64 x 32 entries each, one string per map row ----

FAR_MOUNTAIN = (2 << MAP_PAL_SHIFT)
FAR_CLOUD    = (3 << MAP_PAL_SHIFT)
NEAR         = (4 << MAP_PAL_SHIFT)

.macro far_row row
    .assert .strlen(row) = 64, error, "map rows are 64 entries"
    .repeat 64, i
        .local ch
        ch .set .strat(row, i)
        .if ch = '.'
            .word 0
        .elseif ch = '#'
            .word T_MFILL | FAR_MOUNTAIN
        .elseif ch = '/'
            .word T_MSLOPE | FAR_MOUNTAIN
        .elseif ch = '\'
            .word T_MSLOPE | FAR_MOUNTAIN | MAP_HFLIP
        .elseif ch = '^'
            .word T_MPEAK | FAR_MOUNTAIN
        .elseif ch = '+'
            .word T_SNOW | FAR_MOUNTAIN
        .elseif ch = 'a'
            .word T_SNOW_SLOPE | FAR_MOUNTAIN
        .elseif ch = 'b'
            .word T_SNOW_SLOPE | FAR_MOUNTAIN | MAP_HFLIP
        .elseif ch = '('
            .word T_CLOUD_L | FAR_CLOUD
        .elseif ch = '-'
            .word T_CLOUD_M | FAR_CLOUD
        .elseif ch = ')'
            .word T_CLOUD_L | FAR_CLOUD | MAP_HFLIP
        .else
            .error "unknown far map character"
        .endif
    .endrepeat
.endmacro

.macro near_row row
    .assert .strlen(row) = 64, error, "map rows are 64 entries"
    .repeat 64, i
        .local ch
        ch .set .strat(row, i)
        .if ch = '.'
            .word 0
        .elseif ch = 'g'
            .word T_GRASS | NEAR
        .elseif ch = 'f'
            .word T_FLOWER | NEAR
        .elseif ch = 'd'
            .word T_DIRT | NEAR
        .elseif ch = 'D'
            .word T_DIRT_STONES | NEAR
        .elseif ch = 'S'
            .word T_STONE | NEAR
        .elseif ch = '|'
            .word T_TRUNK | NEAR
        .elseif ch = '!'
            .word T_TRUNK | NEAR | MAP_HFLIP
        .elseif ch = 'b'
            .word T_BUSH | NEAR
        .elseif ch = 'B'
            .word T_BUSH | NEAR | MAP_HFLIP
        .elseif ch = '{'
            .word T_CANOPY | NEAR
        .elseif ch = 'm'
            .word (T_CANOPY + 1) | NEAR
        .elseif ch = 'M'
            .word (T_CANOPY + 1) | NEAR | MAP_HFLIP
        .elseif ch = '}'
            .word T_CANOPY | NEAR | MAP_HFLIP
        .elseif ch = '['
            .word (T_CANOPY + 2) | NEAR
        .elseif ch = 'x'
            .word (T_CANOPY + 3) | NEAR
        .elseif ch = 'X'
            .word (T_CANOPY + 3) | NEAR | MAP_HFLIP
        .elseif ch = ']'
            .word (T_CANOPY + 2) | NEAR | MAP_HFLIP
        .elseif ch = '('
            .word (T_CANOPY + 4) | NEAR
        .elseif ch = 'v'
            .word (T_CANOPY + 5) | NEAR
        .elseif ch = 'V'
            .word (T_CANOPY + 5) | NEAR | MAP_HFLIP
        .elseif ch = ')'
            .word (T_CANOPY + 4) | NEAR | MAP_HFLIP
        .else
            .error "unknown near map character"
        .endif
    .endrepeat
.endmacro

; BG2: clouds and a mountain range, scrolled slowly.
far_map:
    far_row "................................................................"
    far_row "................................................................"
    far_row "................................................................"
    far_row "....(---)...............................(-----)................."
    far_row "................................................................"
    far_row "......................(----)..........................(--)......"
    far_row "................................................................"
    far_row "................................................................"
    far_row "............(--).................(---).........................."
    far_row "................................................................"
    far_row "....................a^b........................................."
    far_row "...................a+++b........................................"
    far_row "........a^b.......a+++++b......................................."
    far_row ".......a+++b.....a+++++++b.......................a^b............"
    far_row "....../#####\.../#########\.........../#\......./###\..........."
    far_row "...../#######\./###########\........./###\...../#####\.........."
    far_row "..../#######################\......./#####\.../#######\........."
    far_row ".../#########################\..../########\./#########\........"
    far_row "../###########################\../######################\......."
    far_row "./#######################################################\......"
    far_row "##########################################################\../##"
    far_row "################################################################"
    far_row "################################################################"
    far_row "################################################################"
    far_row "################################################################"
    far_row "################################################################"
    far_row "################################################################"
    far_row "################################################################"
    far_row "################################################################"
    far_row "################################################################"
    far_row "################################################################"
    far_row "################################################################"

; BG1: ground, trees and bushes, scrolled at full speed.
near_map:
    near_row "................................................................"
    near_row "................................................................"
    near_row "................................................................"
    near_row "................................................................"
    near_row "................................................................"
    near_row "................................................................"
    near_row "................................................................"
    near_row "................................................................"
    near_row "................................................................"
    near_row "................................................................"
    near_row "................................................................"
    near_row "................................................................"
    near_row "................................................................"
    near_row "................................................................"
    near_row "................................................................"
    near_row "................................................................"
    near_row "....{mM}............{mM}.............{mM}............{mM}......."
    near_row "....[xX]............[xX].............[xX]............[xX]......."
    near_row "....(vV)............(vV).............(vV)............(vV)......."
    near_row ".....|!..............|!...............|!..............|!........"
    near_row ".....|!..............|!...............|!..............|!........"
    near_row ".....|!..............|!...............|!........S.....|!........"
    near_row ".....|!....bB........|!...S..bB.......|!.....bB.SS....|!.....bB."
    near_row "ggggfggggggggfggggggggfggggggggfggggggggfggggggggfggggggggfggggg"
    near_row "dddddddDddddddddddDddddddddddDddddddddddDddddddddddDddddddddddDd"
    near_row "dddddDddddddddddDddddddddddDddddddddddDddddddddddDddddddddddDddd"
    near_row "dddDddddddddddDddddddddddDddddddddddDddddddddddDddddddddddDddddd"
    near_row "dDddddddddddDddddddddddDddddddddddDddddddddddDddddddddddDddddddd"
    near_row "ddddddddddDddddddddddDddddddddddDddddddddddDddddddddddDddddddddd"
    near_row "ddddddddDddddddddddDddddddddddDddddddddddDddddddddddDddddddddddD"
    near_row "ddddddDddddddddddDddddddddddDddddddddddDddddddddddDddddddddddDdd"
    near_row "ddddDddddddddddDddddddddddDddddddddddDddddddddddDddddddddddDdddd"

; ---- HDMA tables ----

; Backdrop colour (CGRAM 0) every 8 lines: a sky from deep blue at the top
; through light blue to a warm haze at the horizon. Written through
; CGADD, CGADD, CGDATA, CGDATA.
sky_gradient:
    .repeat 28, band
        .byte 8, 0, 0
        .if band < 14
            colour 2 + 8 * band / 14, 3 + 13 * band / 14, 10 + 17 * band / 14
        .else
            colour 10 + 16 * (band - 14) / 13, 16 + 4 * (band - 14) / 13, 27 - 5 * (band - 14) / 13
        .endif
    .endrepeat
    .byte 0

; Window 1 edges (WH0, WH1): a panel behind the texts at the top, where
; colour math darkens the scene; empty (left > right) elsewhere.
panel_window:
    .byte 8, $FF, $00
    .byte 48, 4, 251
    .byte 1, $FF, $00
    .byte 0

; ---- Texts (ASCII, zero-terminated) ----

title_text:
    .byte "CORVANE DEMO CARTRIDGE", 0
help_text:
    .byte "D-PAD MOVE   A NOTE   B NOISE", 0
pad_text:
    .byte "PAD B Y SE ST U D L R A X L R", 0
info_text:
    .byte "JOY $0000  X 000  Y 000", 0

; Button shown by each column of pad_text (0: a label).
pad_columns:
    .word 0, 0, 0, 0, JOY_B, 0, JOY_Y, 0, JOY_SELECT, JOY_SELECT, 0
    .word JOY_START, JOY_START, 0, JOY_UP, 0, JOY_DOWN, 0, JOY_LEFT, 0
    .word JOY_RIGHT, 0, JOY_A, 0, JOY_X, 0, JOY_L, 0, JOY_R

; ---- The flock: two groups of birds crossing the screen edges ----

; X of each bird relative to the lead bird (9-bit wrap-around).
bird_dx:
    .word 0, .loword(-12), .loword(-12), .loword(-24), .loword(-24)
    .word 256, 244, 244
; Y of each bird.
bird_y:
    .byte 84, 76, 92, 68, 100
    .byte 120, 112, 128
; Up-and-down bob, added to Y.
bob_offsets:
    .byte 0, 1, 2, 2, 2, 1, 0, 0

; ---- Font: ASCII 32-95, 8 x 8 with a drop shadow ----

font_tiles:
    ; space
    glyph "........", \
          "........", \
          "........", \
          "........", \
          "........", \
          "........", \
          "........", \
          "........"
    ; !
    glyph "...#....", \
          "...#....", \
          "...#....", \
          "...#....", \
          "...#....", \
          "........", \
          "...#....", \
          "........"
    ; double quote
    glyph "..#.#...", \
          "..#.#...", \
          "........", \
          "........", \
          "........", \
          "........", \
          "........", \
          "........"
    ; #
    glyph "..#.#...", \
          "..#.#...", \
          ".#####..", \
          "..#.#...", \
          ".#####..", \
          "..#.#...", \
          "..#.#...", \
          "........"
    ; $
    glyph "...#....", \
          "..####..", \
          ".#.#....", \
          "..###...", \
          "...#.#..", \
          ".####...", \
          "...#....", \
          "........"
    ; %
    glyph ".##.....", \
          ".##..#..", \
          "....#...", \
          "...#....", \
          "..#.....", \
          ".#..##..", \
          "....##..", \
          "........"
    ; &
    glyph "..##....", \
          ".#..#...", \
          ".#.#....", \
          "..#.....", \
          ".#.#.#..", \
          ".#..#...", \
          "..##.#..", \
          "........"
    ; quote
    glyph "...#....", \
          "...#....", \
          "..#.....", \
          "........", \
          "........", \
          "........", \
          "........", \
          "........"
    ; (
    glyph "....#...", \
          "...#....", \
          "..#.....", \
          "..#.....", \
          "..#.....", \
          "...#....", \
          "....#...", \
          "........"
    ; )
    glyph "..#.....", \
          "...#....", \
          "....#...", \
          "....#...", \
          "....#...", \
          "...#....", \
          "..#.....", \
          "........"
    ; *
    glyph "........", \
          "...#....", \
          ".#.#.#..", \
          "..###...", \
          ".#.#.#..", \
          "...#....", \
          "........", \
          "........"
    ; +
    glyph "........", \
          "...#....", \
          "...#....", \
          ".#####..", \
          "...#....", \
          "...#....", \
          "........", \
          "........"
    ; ,
    glyph "........", \
          "........", \
          "........", \
          "........", \
          "...##...", \
          "...#....", \
          "..#.....", \
          "........"
    ; -
    glyph "........", \
          "........", \
          "........", \
          ".#####..", \
          "........", \
          "........", \
          "........", \
          "........"
    ; .
    glyph "........", \
          "........", \
          "........", \
          "........", \
          "........", \
          "..##....", \
          "..##....", \
          "........"
    ; /
    glyph "........", \
          ".....#..", \
          "....#...", \
          "...#....", \
          "..#.....", \
          ".#......", \
          "........", \
          "........"
    ; 0
    glyph "..###...", \
          ".#...#..", \
          ".#..##..", \
          ".#.#.#..", \
          ".##..#..", \
          ".#...#..", \
          "..###...", \
          "........"
    ; 1
    glyph "...#....", \
          "..##....", \
          "...#....", \
          "...#....", \
          "...#....", \
          "...#....", \
          "..###...", \
          "........"
    ; 2
    glyph "..###...", \
          ".#...#..", \
          ".....#..", \
          "...##...", \
          "..#.....", \
          ".#......", \
          ".#####..", \
          "........"
    ; 3
    glyph ".#####..", \
          "....#...", \
          "...#....", \
          "....#...", \
          ".....#..", \
          ".#...#..", \
          "..###...", \
          "........"
    ; 4
    glyph "....#...", \
          "...##...", \
          "..#.#...", \
          ".#..#...", \
          ".#####..", \
          "....#...", \
          "....#...", \
          "........"
    ; 5
    glyph ".#####..", \
          ".#......", \
          ".####...", \
          ".....#..", \
          ".....#..", \
          ".#...#..", \
          "..###...", \
          "........"
    ; 6
    glyph "...##...", \
          "..#.....", \
          ".#......", \
          ".####...", \
          ".#...#..", \
          ".#...#..", \
          "..###...", \
          "........"
    ; 7
    glyph ".#####..", \
          ".....#..", \
          "....#...", \
          "...#....", \
          "..#.....", \
          "..#.....", \
          "..#.....", \
          "........"
    ; 8
    glyph "..###...", \
          ".#...#..", \
          ".#...#..", \
          "..###...", \
          ".#...#..", \
          ".#...#..", \
          "..###...", \
          "........"
    ; 9
    glyph "..###...", \
          ".#...#..", \
          ".#...#..", \
          "..####..", \
          ".....#..", \
          "....#...", \
          "..##....", \
          "........"
    ; :
    glyph "........", \
          "..##....", \
          "..##....", \
          "........", \
          "..##....", \
          "..##....", \
          "........", \
          "........"
    ; ;
    glyph "........", \
          "..##....", \
          "..##....", \
          "........", \
          "..##....", \
          "...#....", \
          "..#.....", \
          "........"
    ; <
    glyph "....#...", \
          "...#....", \
          "..#.....", \
          ".#......", \
          "..#.....", \
          "...#....", \
          "....#...", \
          "........"
    ; =
    glyph "........", \
          "........", \
          ".#####..", \
          "........", \
          ".#####..", \
          "........", \
          "........", \
          "........"
    ; >
    glyph "..#.....", \
          "...#....", \
          "....#...", \
          ".....#..", \
          "....#...", \
          "...#....", \
          "..#.....", \
          "........"
    ; ?
    glyph "..###...", \
          ".#...#..", \
          ".....#..", \
          "....#...", \
          "...#....", \
          "........", \
          "...#....", \
          "........"
    ; @
    glyph "..###...", \
          ".#...#..", \
          ".....#..", \
          "..##.#..", \
          ".#.#.#..", \
          ".#.#.#..", \
          "..###...", \
          "........"
    ; A
    glyph "..###...", \
          ".#...#..", \
          ".#...#..", \
          ".#####..", \
          ".#...#..", \
          ".#...#..", \
          ".#...#..", \
          "........"
    ; B
    glyph ".####...", \
          ".#...#..", \
          ".#...#..", \
          ".####...", \
          ".#...#..", \
          ".#...#..", \
          ".####...", \
          "........"
    ; C
    glyph "..###...", \
          ".#...#..", \
          ".#......", \
          ".#......", \
          ".#......", \
          ".#...#..", \
          "..###...", \
          "........"
    ; D
    glyph ".###....", \
          ".#..#...", \
          ".#...#..", \
          ".#...#..", \
          ".#...#..", \
          ".#..#...", \
          ".###....", \
          "........"
    ; E
    glyph ".#####..", \
          ".#......", \
          ".#......", \
          ".####...", \
          ".#......", \
          ".#......", \
          ".#####..", \
          "........"
    ; F
    glyph ".#####..", \
          ".#......", \
          ".#......", \
          ".####...", \
          ".#......", \
          ".#......", \
          ".#......", \
          "........"
    ; G
    glyph "..###...", \
          ".#...#..", \
          ".#......", \
          ".#.###..", \
          ".#...#..", \
          ".#...#..", \
          "..####..", \
          "........"
    ; H
    glyph ".#...#..", \
          ".#...#..", \
          ".#...#..", \
          ".#####..", \
          ".#...#..", \
          ".#...#..", \
          ".#...#..", \
          "........"
    ; I
    glyph "..###...", \
          "...#....", \
          "...#....", \
          "...#....", \
          "...#....", \
          "...#....", \
          "..###...", \
          "........"
    ; J
    glyph "...###..", \
          "....#...", \
          "....#...", \
          "....#...", \
          "....#...", \
          ".#..#...", \
          "..##....", \
          "........"
    ; K
    glyph ".#...#..", \
          ".#..#...", \
          ".#.#....", \
          ".##.....", \
          ".#.#....", \
          ".#..#...", \
          ".#...#..", \
          "........"
    ; L
    glyph ".#......", \
          ".#......", \
          ".#......", \
          ".#......", \
          ".#......", \
          ".#......", \
          ".#####..", \
          "........"
    ; M
    glyph ".#...#..", \
          ".##.##..", \
          ".#.#.#..", \
          ".#.#.#..", \
          ".#...#..", \
          ".#...#..", \
          ".#...#..", \
          "........"
    ; N
    glyph ".#...#..", \
          ".#...#..", \
          ".##..#..", \
          ".#.#.#..", \
          ".#..##..", \
          ".#...#..", \
          ".#...#..", \
          "........"
    ; O
    glyph "..###...", \
          ".#...#..", \
          ".#...#..", \
          ".#...#..", \
          ".#...#..", \
          ".#...#..", \
          "..###...", \
          "........"
    ; P
    glyph ".####...", \
          ".#...#..", \
          ".#...#..", \
          ".####...", \
          ".#......", \
          ".#......", \
          ".#......", \
          "........"
    ; Q
    glyph "..###...", \
          ".#...#..", \
          ".#...#..", \
          ".#...#..", \
          ".#.#.#..", \
          ".#..#...", \
          "..##.#..", \
          "........"
    ; R
    glyph ".####...", \
          ".#...#..", \
          ".#...#..", \
          ".####...", \
          ".#.#....", \
          ".#..#...", \
          ".#...#..", \
          "........"
    ; S
    glyph "..####..", \
          ".#......", \
          ".#......", \
          "..###...", \
          ".....#..", \
          ".....#..", \
          ".####...", \
          "........"
    ; T
    glyph ".#####..", \
          "...#....", \
          "...#....", \
          "...#....", \
          "...#....", \
          "...#....", \
          "...#....", \
          "........"
    ; U
    glyph ".#...#..", \
          ".#...#..", \
          ".#...#..", \
          ".#...#..", \
          ".#...#..", \
          ".#...#..", \
          "..###...", \
          "........"
    ; V
    glyph ".#...#..", \
          ".#...#..", \
          ".#...#..", \
          ".#...#..", \
          ".#...#..", \
          "..#.#...", \
          "...#....", \
          "........"
    ; W
    glyph ".#...#..", \
          ".#...#..", \
          ".#...#..", \
          ".#.#.#..", \
          ".#.#.#..", \
          ".#.#.#..", \
          "..#.#...", \
          "........"
    ; X
    glyph ".#...#..", \
          ".#...#..", \
          "..#.#...", \
          "...#....", \
          "..#.#...", \
          ".#...#..", \
          ".#...#..", \
          "........"
    ; Y
    glyph ".#...#..", \
          ".#...#..", \
          ".#...#..", \
          "..#.#...", \
          "...#....", \
          "...#....", \
          "...#....", \
          "........"
    ; Z
    glyph ".#####..", \
          ".....#..", \
          "....#...", \
          "...#....", \
          "..#.....", \
          ".#......", \
          ".#####..", \
          "........"
    ; [
    glyph "..###...", \
          "..#.....", \
          "..#.....", \
          "..#.....", \
          "..#.....", \
          "..#.....", \
          "..###...", \
          "........"
    ; backslash
    glyph "........", \
          ".#......", \
          "..#.....", \
          "...#....", \
          "....#...", \
          ".....#..", \
          "........", \
          "........"
    ; ]
    glyph "..###...", \
          "....#...", \
          "....#...", \
          "....#...", \
          "....#...", \
          "....#...", \
          "..###...", \
          "........"
    ; ^
    glyph "...#....", \
          "..#.#...", \
          ".#...#..", \
          "........", \
          "........", \
          "........", \
          "........", \
          "........"
    ; _
    glyph "........", \
          "........", \
          "........", \
          "........", \
          "........", \
          "........", \
          ".#####..", \
          "........"
font_tiles_size = * - font_tiles
