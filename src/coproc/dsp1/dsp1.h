#pragma once
// DSP-1: the NEC uPD77C25 signal processor running the player's firmware,
// clocked against the master clock, and its host interface (DR and SR) as the
// CPU sees it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class StateStream;

// Accumulator flags.
struct Dsp1Flags {
    bool s0, s1, c, z, ov0, ov1;
};

// Status register bits as the chip lays them out.
enum : uint16_t {
    kDsp1SrP0 = 1u << 0,
    kDsp1SrP1 = 1u << 1,
    kDsp1SrEi = 1u << 7,
    kDsp1SrSic = 1u << 8,
    kDsp1SrSoc = 1u << 9,
    kDsp1SrDrc = 1u << 10,  // 8-bit host transfers
    kDsp1SrDma = 1u << 11,
    kDsp1SrDrs = 1u << 12,  // second byte of a 16-bit transfer pending
    kDsp1SrUsf0 = 1u << 13,
    kDsp1SrUsf1 = 1u << 14,
    kDsp1SrRqm = 1u << 15,  // the chip asks the host for a transfer
};
// The bits a DSP-side write to SR may change.
constexpr uint16_t kDsp1SrDspWritable = 0x6F83;

constexpr uint32_t kDsp1FirmwareSize = 8192;
constexpr uint32_t kDsp1ProgramWords = 2048;
constexpr uint32_t kDsp1DataRomWords = 1024;
constexpr uint32_t kDsp1DataRamWords = 256;
// The first instruction of every DSP-1 firmware; its byte order tells the file's.
constexpr uint32_t kDsp1StartWord = 0x97C000;
// Master clock and the chip's clock, in Hz.
constexpr uint64_t kDsp1MasterHz = 21477272;
constexpr uint64_t kDsp1ClockHz = 7600000;

struct Dsp1Trace {
    uint8_t command;
    uint32_t stage;          // transfers completed since the command byte
    uint64_t mark;           // instruction count when the last stage ended
    uint16_t inputs[7];
    uint32_t input_count;
};

struct Dsp1 {
    uint32_t program[kDsp1ProgramWords];  // 24-bit instructions
    uint16_t data_rom[kDsp1DataRomWords];
    uint16_t ram[kDsp1DataRamWords];
    uint16_t pc;          // 11 bits
    uint16_t stack[16];   // 11-bit return addresses
    uint8_t sp;           // 4 bits
    uint16_t rp;          // 10 bits
    uint8_t dp;
    uint16_t k, l, m, n;
    uint16_t a, b;
    Dsp1Flags fa, fb;
    uint16_t tr, trb, so, si, dr;
    uint16_t sr;          // DRS is kept here and hidden from reads in 8-bit mode
    bool firmware_present;
    uint64_t owed;        // whole DSP cycles still to run
    uint32_t remainder;   // of the master-to-DSP conversion
    uint64_t last_sync;   // master clock of the last sync
    bool busy;
    uint64_t instructions;
    Dsp1Trace trace;
};

Dsp1* dsp1_create();
void dsp1_destroy(Dsp1* dsp);
// Registers, stack, flags and host interface cleared; the chip's clock starts
// at `now` so that it never owes the time before the reset.
void dsp1_reset(Dsp1& dsp, uint64_t now);

// Searches the firmware candidates (CORVANE_DSP1_ROM, the working directory,
// firmware/, the ROM's directory) and loads the first acceptable one.
bool dsp1_load_firmware(Dsp1& dsp, const char* rom_path);
// One candidate file; false (after a message) when it is unusable.
bool dsp1_load_firmware_file(Dsp1& dsp, const char* path);
// Decodes an 8192-byte image whose first instruction is the start word in
// either byte order; false when the marker decides neither.
bool dsp1_decode_firmware(Dsp1& dsp, const uint8_t* image, bool* reversed);
// Where the search looks, in order; the ROM directory's names come last when
// `rom_path` has a directory short enough.
std::vector<std::string> dsp1_firmware_candidates(const char* rom_path);

// Host interface: `status` selects SR (else DR).
uint8_t dsp1_read(Dsp1& dsp, bool status);
void dsp1_write(Dsp1& dsp, bool status, uint8_t value);

// Runs the chip up to master clock `now`.
void dsp1_sync(Dsp1& dsp, uint64_t now);
// Runs exactly `cycles` instructions (tests and benchmarks).
void dsp1_run(Dsp1& dsp, uint64_t cycles);
// SR as the chip sees it (DRS included only in 16-bit mode).
uint16_t dsp1_status(const Dsp1& dsp);

// Save-state block: data RAM, registers (with the clock mark), both flag sets,
// owed cycles, clock remainder and a reserved area. Indices are masked and
// owed cycles bounded on load.
void dsp1_state(Dsp1& dsp, StateStream& stream);
// After a restored state: the clock mark is kept when it lies within a frame of
// `now`, else the chip continues from `now` owing nothing.
void dsp1_resync(Dsp1& dsp, uint64_t now);
constexpr size_t kDsp1StateSize = 512 + 76 + 6 + 6 + 8 + 4 + 104;
