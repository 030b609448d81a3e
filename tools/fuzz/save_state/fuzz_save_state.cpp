// Save-state files, as a slot, the autosave or a resume state hands them to
// the loader, on each cartridge board. The first input byte chooses:
//   bits 0-2  the board (plain LoROM, HiROM, SuperFX, Cx4, DSP-1, S-DD1, SA-1)
//   bit 3     the title has a save identity, so files come in the envelope
//   bit 4     the rest is an edit list applied to a state the board just
//             saved (overwrite, insert, erase, cut; see apply_edits), which
//             reaches the blocks deep inside without a large seed; otherwise
//             the rest is the file itself
//   bit 5     with an identity and edits: the envelope is sealed after the
//             edits, so the damaged stream is what the loader meets
// Checks: a refused file leaves the machine exactly as it was; a loaded one
// saves again to bytes that load back to the same bytes, and the machine
// then runs two frames from it.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "gen/game_info.h"
#include "guest/scheduler.h"
#include "persist/save_state.h"
#include "persist/state_envelope.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Board {
    const char* title;
    uint8_t map_mode, cart_type, sram_size, chip_subtype;
    bool hirom;
};

const Board kBoards[] = {
    {"FUZZ LOROM", 0x20, 0x02, 0x01, 0x00, false},
    {"FUZZ HIROM", 0x21, 0x02, 0x01, 0x00, true},
    {"FUZZ SUPERFX", 0x20, 0x15, 0x05, 0x00, false},
    {"FUZZ CX4", 0x20, 0xF3, 0x00, 0x10, false},
    {"FUZZ DSP1", 0x20, 0x03, 0x00, 0x00, false},
    {"FUZZ SDD1", 0x32, 0x43, 0x00, 0x00, false},
    {"FUZZ SA1", 0x23, 0x35, 0x07, 0x00, false},
};
constexpr int kBoardCount = int(sizeof kBoards / sizeof kBoards[0]);

// A 32 KiB (LoROM boards) or 64 KiB (HiROM) image with the board's header
// and a main loop that keeps the CPU, work RAM and the PPU ports busy.
Bytes board_image(const Board& board) {
    Bytes rom(board.hirom ? 0x10000 : 0x8000, 0);
    const size_t code = board.hirom ? 0x8000 : 0x0000;
    const size_t header = board.hirom ? 0xFFC0 : 0x7FC0;
    // SEI; CLC; XCE; REP #$10; loop: INC $10; LDA $10; STA $2122; LDX $2137; BRA loop.
    const uint8_t program[] = {0x78, 0x18, 0xFB, 0xC2, 0x10, 0xE6, 0x10, 0xA5, 0x10,
                               0x8D, 0x22, 0x21, 0xAE, 0x37, 0x21, 0x80, 0xF4};
    std::memcpy(&rom[code], program, sizeof program);
    std::memset(&rom[header], ' ', 21);
    std::memcpy(&rom[header], board.title, std::strlen(board.title));
    rom[header + 0x15] = board.map_mode;
    rom[header + 0x16] = board.cart_type;
    rom[header + 0x17] = 0x08;
    rom[header + 0x18] = board.sram_size;
    rom[header + 0x19] = 0x01;
    rom[header + 0x1A] = 0x33;
    std::memcpy(&rom[header - 0x10], "01TEST", 6);
    rom[header - 0x01] = board.chip_subtype;
    rom[header + 0x3C] = 0x00;  // reset vector $8000
    rom[header + 0x3D] = 0x80;
    unsigned sum = 0;
    for (uint8_t byte : rom) sum += byte;
    sum += 0x1FE;  // the checksum bytes count as $FF $FF $00 $00
    rom[header + 0x1C] = uint8_t(~sum);
    rom[header + 0x1D] = uint8_t(~sum >> 8);
    rom[header + 0x1E] = uint8_t(sum);
    rom[header + 0x1F] = uint8_t(sum >> 8);
    return rom;
}

GameInfo plain_info = title_game_info;
GameInfo guarded_info = title_game_info;

struct Loaded {
    int board = -1;
    bool guarded = false;
    Bytes rom;
    Bytes fresh;  // the board's state after a few frames, as a file holds it
};
Loaded loaded;

bool prepare(int board, bool guarded) {
    if (board == loaded.board && guarded == loaded.guarded) return load_state_bytes(loaded.fresh.data(), loaded.fresh.size());
    guarded_info.save_identity = [] { return "corvane-fuzz"; };
    set_scheduler_game_info(guarded ? &guarded_info : &plain_info);
    loaded.rom = board_image(kBoards[board]);
    if (!machine_setup(loaded.rom.data(), loaded.rom.size())) std::abort();
    for (int frame = 0; frame < 3; frame++) run_guest_frame(uint32_t(frame * 0x111));
    if (!save_state_bytes(loaded.fresh)) std::abort();
    loaded.board = board;
    loaded.guarded = guarded;
    return true;
}

uint32_t take(const uint8_t*& at, const uint8_t* end, int bytes) {
    uint32_t value = 0;
    for (int i = 0; i < bytes && at < end; i++) value |= uint32_t(*at++) << (8 * i);
    return value;
}

// Edit records: op (bits 0-1: 0 overwrite, 1 insert, 2 erase, 3 cut the
// file there), a 24-bit offset taken modulo the size, a length, and for
// overwrite and insert that many bytes.
void apply_edits(Bytes& file, const uint8_t* at, const uint8_t* end) {
    while (at < end && !file.empty()) {
        const int op = take(at, end, 1) & 3;
        const size_t offset = take(at, end, 3) % file.size();
        size_t length = take(at, end, 1);
        switch (op) {
            case 0:
                length = std::min<size_t>({length, size_t(end - at), file.size() - offset});
                std::memcpy(&file[offset], at, length);
                at += length;
                break;
            case 1:
                length = std::min<size_t>(length, size_t(end - at));
                file.insert(file.begin() + long(offset), at, at + length);
                at += length;
                break;
            case 2:
                length = std::min(length, file.size() - offset);
                file.erase(file.begin() + long(offset), file.begin() + long(offset + length));
                break;
            default: file.resize(offset); break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t control = data[0];
    const int board = (control & 7) % kBoardCount;
    const bool guarded = (control & 8) != 0;
    const bool edits = (control & 0x10) != 0;
    const bool seal_after = guarded && edits && (control & 0x20) != 0;
    if (!prepare(board, guarded)) std::abort();

    Bytes file;
    if (edits) {
        file = loaded.fresh;
        if (seal_after) {
            file.erase(file.end() - 4, file.end());
            file.erase(file.begin(), file.begin() + kEnvelopeHeaderSize);
        }
        apply_edits(file, data + 1, data + size);
        if (seal_after) {
            const size_t payload = file.size();
            file.insert(file.begin(), kEnvelopeHeaderSize, 0);
            file.resize(file.size() + 4);
            seal_envelope(file.data(), payload, "corvane-fuzz");
        }
    } else {
        file.assign(data + 1, data + size);
    }

    if (!load_state_bytes(file.data(), file.size())) {
        Bytes after;
        if (!save_state_bytes(after) || after != loaded.fresh) std::abort();
        return 0;
    }
    Bytes saved, again;
    if (!save_state_bytes(saved) || !load_state_bytes(saved.data(), saved.size()) || !save_state_bytes(again) ||
        again != saved)
        std::abort();
    for (int frame = 0; frame < 2; frame++) run_guest_frame(0x0F0F);
    return 0;
}
