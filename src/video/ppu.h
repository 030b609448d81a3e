#pragma once
// The PPU record: register image, VRAM, CGRAM, OAM and the frame write log.
// The functions below are what the bus calls; the rest of the PPU's interface
// lives with the record.
#include <cstddef>
#include <cstdint>

struct Machine;
class StateStream;

enum WriteSource : uint8_t { kSourceCpu = 0, kSourceDma = 1, kSourceHdma = 2, kSourceReplay = 3 };

// Who is writing to the PPU right now; DMA and HDMA set it around each byte.
extern WriteSource ppu_write_source;

// Index of each entry of `m7matrix`.
enum M7Index : int { kM7A = 0, kM7B, kM7C, kM7D, kM7X, kM7Y, kM7Hofs, kM7Vofs };

// The register image: exactly these 64 bytes go into snapshots and the frame write log.
struct PpuRegisters {
    uint8_t inidisp;
    uint8_t obsel;
    uint8_t oam_addr_low;   // $2102
    uint8_t oam_addr_high;  // $2103: bit 7 priority rotation, bit 0 high table
    uint8_t bgmode;
    uint8_t mosaic;
    uint8_t bgsc[4];
    uint16_t bg_tile_adr;
    uint8_t m7sel;
    uint8_t setini;
    uint16_t hscroll[4];
    uint16_t vscroll[4];
    int16_t m7matrix[8];
    uint16_t fixed_color;
    uint8_t windowsel[3];   // W12SEL, W34SEL, WOBJSEL
    uint8_t window[4];      // WH0-WH3
    uint16_t wbgobjlog;
    uint8_t tm, ts, tmw, tsw;
    uint8_t cgadsub;
    uint8_t cgwsel;
};
static_assert(sizeof(PpuRegisters) == 64, "the register image is a 64-byte snapshot block");

constexpr int kRenderNewRenderer = 1 << 0;
constexpr int kRenderNoSpriteLimits = 1 << 3;
constexpr int kMarginLimit = 272;
constexpr int kLineBufferSize = 800;   // x + 272 for x in -272..527

struct Ppu {
    PpuRegisters regs;

    // VRAM access.
    uint16_t vmadd;
    uint16_t vram_step;          // 1, 32 or 128 words
    bool vram_step_on_high;      // advance after $2119/$213A rather than $2118/$2139
    uint8_t vram_remap;          // 0-3
    uint16_t vram_prefetch;

    // CGRAM access.
    uint8_t cgram_addr;
    bool cgram_latch;
    uint8_t cgram_buffer;

    // OAM access.
    uint8_t oam_addr;
    bool oam_high_table;
    bool oam_latch;
    uint8_t oam_buffer;

    uint8_t scroll_latch1;
    uint8_t scroll_latch2;
    uint8_t m7_latch;
    uint16_t mosaic_start_line;

    // Status read through $213E/$213F.
    bool time_over;
    bool range_over;
    bool odd_field;
    bool pal;

    // Counter latch of $2137/$213C/$213D.
    uint16_t h_latch;
    uint16_t v_latch;
    bool h_toggle;
    bool v_toggle;
    bool counters_latched;

    // Video memories: contiguous, in this order (66592 bytes).
    uint16_t cgram[256];
    uint16_t oam[256];
    uint8_t oam_high[32];
    uint16_t vram[32768];

    // Output frame and widescreen margins, set by the host.
    uint32_t* output;            // rows of 256 + 2 * extraMax pixels, 0x00RRGGBB
    int pitch;                   // bytes per row
    int render_flags;
    uint16_t extraLeft;
    uint16_t extraRight;
    uint16_t extraMax;

    // Set by the frame renderer while it draws a guest frame (the write ring tags lines with it).
    bool drawing;
    uint16_t drawing_line;

    // Renderer scratch, kept between calls.
    uint16_t obj_line[kLineBufferSize];
    bool line_has_sprites;
    uint8_t brightness_table[32];
    int brightness_built_for;
    uint16_t mosaic_table[256];
    int mosaic_built_for;
    uint8_t layer_mask;

    Machine* machine;
};

constexpr size_t kPpuMemoryBytes = 66592;
static_assert(offsetof(Ppu, regs) == 0, "the register image leads the record");
static_assert(offsetof(Ppu, vram) + sizeof(Ppu::vram) - offsetof(Ppu, cgram) == kPpuMemoryBytes,
              "CGRAM, OAM, the OAM high table and VRAM form one block");

// Snapshot block: tag, version, the register image, then the memories.
constexpr char kPpuStateTag[4] = {'P', 'P', 'U', '0'};
constexpr uint32_t kPpuStateVersion = 0x10460;   // 64 + 66592

Ppu* ppu_create(Machine* machine);
void ppu_destroy(Ppu* ppu);
// Clears everything but the output frame, pitch, render flags and PAL flag; VRAM step 1.
void ppu_reset(Ppu& ppu);
// reg = low byte of $2100-$213F. Write-only registers read 0.
uint8_t ppu_read_register(Ppu& ppu, uint8_t reg, uint8_t open_bus);
void ppu_write_register(Ppu& ppu, uint8_t reg, uint8_t value, WriteSource source);
// A 16-bit store to $2118: the whole word at `vmadd`, no remapping, one step.
void ppu_write_vram_word(Ppu& ppu, uint16_t value);
void ppu_latch_counters(Ppu& ppu);
// The beam left line 224: the frame's active area ended.
void ppu_active_area_ended(Ppu& ppu);
void ppu_set_pal(Ppu& ppu, bool pal);
void ppu_log_hdmaen(Ppu& ppu, uint16_t line, uint8_t value);
// Start of every guest frame run after the first.
void oam_frame_reload(Ppu& ppu);
uint16_t vram_remap_address(uint16_t address, uint8_t remap);
// After a snapshot load: forget tables derived from the old registers.
void ppu_state_loaded(Ppu& ppu);

// The snapshot block: "PPU0", the version, the register image, then VRAM,
// CGRAM and OAM (66664 bytes). A load fails on another tag or version.
constexpr size_t kPpuStateSize = 8 + 64 + kPpuMemoryBytes;
void ppu_state(StateStream& stream, Ppu& ppu);
// Exact resumption: the access ports, latches and status the register image
// leaves out.
void ppu_access_state(StateStream& stream, Ppu& ppu);

// Optional: told about every byte stored through $2118/$2119 (word address after remapping).
extern void (*ppu_vram_written)(uint16_t word_address);

// PPU write ring: every register write (bar the data ports) with frame, line and source.
struct PpuWriteEntry {
    uint32_t frame;
    int16_t line;
    uint16_t address;   // $2100-$2133 or $420C
    uint8_t value;
    uint8_t source;
};
constexpr uint32_t kPpuWriteRingSize = 131072;
struct PpuWriteRing {
    PpuWriteEntry entries[kPpuWriteRingSize];
    uint32_t count;      // running; entry = entries[count % size]
    uint32_t frame;      // guest frame number stamped on new entries (the scheduler keeps it current)
};
extern PpuWriteRing ppu_write_ring;

// Frame write log: two buffers used alternately, each one guest frame from
// vertical blank to vertical blank, so the renderer can replay it line by line.
struct FrameLogEntry {
    uint16_t line;      // 0-36 lines 225-261, 37-261 lines 0-224
    uint16_t address;   // $21xx or $420C
    uint8_t value;
};
constexpr uint32_t kFrameLogCapacity = 4096;

// Video-memory writes made during the visible lines (scanlines 0-224), each
// with the word it replaced, so that the replay shows every one from its line
// on. Words number CGRAM, OAM, the OAM high table and VRAM as
// one block, in the record's order.
struct MemoryLogEntry {
    uint16_t line;   // log line
    uint16_t word;   // index into the video-memory block
    uint16_t value;  // the word before the write; the replay swaps it with the memory's
};
constexpr uint16_t kMemoryWordCgram = 0;
constexpr uint16_t kMemoryWordOam = 256;
constexpr uint16_t kMemoryWordOamHigh = 512;
constexpr uint16_t kMemoryWordVram = 528;
constexpr uint32_t kMemoryLogCapacity = 32768;
static_assert(offsetof(Ppu, oam) - offsetof(Ppu, cgram) == 2 * kMemoryWordOam &&
                  offsetof(Ppu, oam_high) - offsetof(Ppu, cgram) == 2 * kMemoryWordOamHigh &&
                  offsetof(Ppu, vram) - offsetof(Ppu, cgram) == 2 * kMemoryWordVram,
              "memory words follow the record's layout");

struct FrameLogBuffer {
    PpuRegisters regs;
    uint8_t scroll_latch1;
    uint8_t scroll_latch2;
    uint8_t m7_latch;
    uint8_t hdmaen;
    uint32_t count;
    uint32_t overflow;
    FrameLogEntry entries[kFrameLogCapacity];
    uint32_t memory_count;
    uint32_t memory_overflow;   // writes beyond the capacity show from the frame's start
    MemoryLogEntry memory[kMemoryLogCapacity];
};
struct FrameWriteLog {
    FrameLogBuffer buffers[2];
    Ppu* ppu;            // the one Ppu whose writes are logged
    bool on;
    uint8_t current;     // buffer being filled
    bool completed;      // the other buffer holds a whole frame
    bool paused;         // set while the renderer replays
    uint8_t last_hdmaen;
};
extern FrameWriteLog frame_write_log;

// Log line of a scanline: vertical blank first.
inline uint16_t log_line_of(int scanline) {
    return static_cast<uint16_t>(scanline < 225 ? scanline + 37 : scanline - 225);
}
// Start of each guest frame run (the first call turns the log on).
void log_start();
// Start of vertical blank: switch buffers.
void log_flip();
// A state without the log's own part was loaded: the buffer being filled
// starts over from the loaded registers.
void log_restart(Ppu& ppu);
// Exact resumption: the buffer being filled (a state is taken between frames,
// when it holds the registers the next frame starts from).
void frame_write_log_state(StateStream& stream, Ppu& ppu);
// Exchanges a logged word with the memory's: the replay runs a buffer's
// entries backwards to reach the memories as they were when the lines began,
// then forwards at their lines, which leaves memories and entries as before.
void swap_logged_word(Ppu& ppu, MemoryLogEntry& entry);
