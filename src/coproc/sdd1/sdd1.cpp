// The S-DD1's registers, its bank mapping, its view of the DMA channels and
// the two ways decompressed bytes leave it (DMA and CPU reads).
#include "coproc/sdd1/sdd1.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "persist/state_stream.h"

namespace {

// The environment is read once and cached in a function-local static.
bool debug_enabled() {
    static const bool enabled = std::getenv("CORVANE_SDD1_DEBUG") != nullptr;
    return enabled;
}

// take() returns true at most `limit` times, and only while diagnostics are on. This caps the
// lines each category prints.
struct Budget {
    int used;
    int limit;
    bool take() { return debug_enabled() && used < limit ? (++used, true) : false; }
};
// Any value other than "0" turns these messages on.
bool mmc_map_enabled() {
    static const bool enabled = [] {
        const char* value = std::getenv("CORVANE_MMC_MAP");
        return value && std::strcmp(value, "0") != 0;
    }();
    return enabled;
}

// These counters are globals shared by every chip and never reset, so the caps hold for the whole
// process.
Budget register_budget{0, 30}, channel_budget{0, 30}, cpu_read_budget{0, 20}, cpu_decomp_budget{0, 10},
    dma_decomp_budget{0, 10}, rom_read_budget{0, 50};

// A channel is active only when its bit is set in both $4800 and $4801.
bool enabled_in_both(const Sdd1& chip, int channel) {
    return (chip.dma_enable & chip.decompress_enable) >> channel & 1;
}

void release_buffer(Sdd1Channel& c) {
    c.buffer.reset();
    c.length = 0;
    c.position = 0;
}

// Disarming also clears the channel's $4801 bit, so a finished channel must be enabled again
// before it can decompress.
void disarm(Sdd1& chip, int channel) {
    Sdd1Channel& c = chip.channels[channel];
    c.armed = false;
    c.decompressed = false;
    release_buffer(c);
    chip.decompress_enable &= uint8_t(~(1u << channel));
}

// Fills the channel's buffer with `length` decompressed bytes from `address`.
bool decompress_into(Sdd1& chip, Sdd1Channel& c, uint32_t address, uint32_t length, uint32_t* next_address) {
    // The buffer is zero-filled, and a failed nothrow allocation returns false so that callers
    // disarm. sdd1_decompress returns the next source address, which DMA keeps in `current`.
    c.buffer.reset(new (std::nothrow) uint8_t[length]());
    if (!c.buffer) return false;
    const uint32_t end = sdd1_decompress(chip, address, c.buffer.get(), length);
    if (next_address) *next_address = end;
    c.length = length;
    c.position = 0;
    return true;
}

void print_first_bytes(const Sdd1Channel& c) {
    for (uint32_t i = 0; i < c.length && i < 16; i++) std::fprintf(stderr, "%02X ", c.buffer[i]);
    std::fprintf(stderr, "\n");
}

// These adapters recover the Sdd1 from the link's untyped pointer.
void link_arm(void* chip, int channel, uint32_t source, uint16_t size) {
    sdd1_arm(*static_cast<Sdd1*>(chip), channel, source, size);
}
bool link_is_armed(void* chip, int channel) { return sdd1_is_armed(*static_cast<Sdd1*>(chip), channel); }
uint8_t link_dma_byte(void* chip, int channel) { return sdd1_dma_byte(*static_cast<Sdd1*>(chip), channel); }
uint8_t link_read_register(void* chip, uint16_t address) { return sdd1_read(*static_cast<Sdd1*>(chip), address); }

}  // namespace

Sdd1* sdd1_create(const uint8_t* rom, uint32_t rom_size) {
    Sdd1* chip = new Sdd1{};
    chip->rom = rom;
    // Without ROM the size is 0, and sdd1_arm refuses to arm.
    chip->rom_size = rom ? rom_size : 0;
    chip->link = {chip, link_arm, link_is_armed, link_dma_byte, link_read_register};
    sdd1_reset(*chip);
    return chip;
}

void sdd1_destroy(Sdd1* chip) { delete chip; }

void sdd1_reset(Sdd1& chip) {
    chip.dma_enable = 0;
    chip.decompress_enable = 0;
    // After reset the four bank registers map 1:1 (0, 1, 2, 3), and each channel's buffer is
    // dropped.
    for (int k = 0; k < 4; k++) chip.banks[k] = uint8_t(k);
    for (Sdd1Channel& c : chip.channels) c = Sdd1Channel{};
}

uint8_t sdd1_read(const Sdd1& chip, uint16_t address) {
    // Only the low nibble is decoded, so the registers repeat every 16 bytes. Unused ones read 0.
    switch (address & 0x0F) {
    case 0: return chip.dma_enable;
    case 1: return chip.decompress_enable;
    case 4: case 5: case 6: case 7: return chip.banks[address & 3];
    default: return 0;
    }
}

void sdd1_write(Sdd1& chip, uint16_t address, uint8_t value) {
    // Offsets with bit 3 set are ignored.
    if (address & 0x08) return;
    switch (address & 0x07) {
    case 0:
    case 1: {
        if (register_budget.take())
            std::fprintf(stderr, "[SDD1_WRITE] $480%d=$%02X (raw=$%04X)\n", address & 1, value, address);
        if (address & 1) {
            chip.decompress_enable = value;
            for (int n = 0; n < 8; n++) {
                Sdd1Channel& c = chip.channels[n];
                // `pending` uses the new $4801 value. For example, with $4800 = $01, writing $4801
                // = $00 stops channel 0 and frees its buffer.
                const bool pending = enabled_in_both(chip, n);
                // A channel switched off stops streaming before its buffer goes.
                if (!(value >> n & 1)) {
                    c.armed = false;
                    c.decompressed = false;
                }
                // A buffer is also freed when its channel stops being enabled in both registers,
                // even if $4801 still has its bit.
                if ((c.pending && !pending) || !(value >> n & 1)) release_buffer(c);
                c.pending = pending;
            }
        } else {
            chip.dma_enable = value;
        }
        break;
    }
    case 4: case 5: case 6: case 7:
        // The bank registers keep bit 7 and bits 0-3.
        chip.banks[address & 3] = value & 0x8F;
        break;
    default:
        break;
    }
}

void sdd1_snoop(Sdd1& chip, uint16_t address, uint8_t value) {
    // The DMA register address gives the channel in bits 4-6 ($43n2 is channel n). The source and
    // size written there are what sdd1_cpu_read matches against.
    Sdd1Channel& c = chip.channels[(address >> 4) & 7];
    const unsigned reg = address & 0x0F;
    if (reg >= 2 && reg <= 6 && channel_budget.take())
        std::fprintf(stderr, "[SDD1_CH_WRITE] ch%d $%04X=$%02X\n", (address >> 4) & 7, address, value);
    switch (reg) {
    case 2: c.snooped_source = (c.snooped_source & 0xFFFF00) | value; break;
    case 3: c.snooped_source = (c.snooped_source & 0xFF00FF) | uint32_t(value) << 8; break;
    case 4: c.snooped_source = (c.snooped_source & 0x00FFFF) | uint32_t(value) << 16; break;
    case 5: c.snooped_size = uint16_t((c.snooped_size & 0xFF00) | value); break;
    case 6: c.snooped_size = uint16_t((c.snooped_size & 0x00FF) | value << 8); break;
    default: break;
    }
}

void sdd1_arm(Sdd1& chip, int channel, uint32_t source, uint16_t size) {
    channel &= 7;
    if (!enabled_in_both(chip, channel) || chip.rom == nullptr) return;
    Sdd1Channel& c = chip.channels[channel];
    release_buffer(c);
    c.armed = true;
    c.source = c.current = source & 0xFFFFFF;
    // A size of 0 means 65536 bytes.
    c.remaining = size ? size : 0x10000;
    c.decompressed = false;
}

bool sdd1_is_armed(const Sdd1& chip, int channel) {
    const Sdd1Channel& c = chip.channels[channel & 7];
    return c.armed && c.remaining > 0;
}

uint8_t sdd1_dma_byte(Sdd1& chip, int channel) {
    channel &= 7;
    Sdd1Channel& c = chip.channels[channel];
    if (!c.armed || c.remaining == 0) return 0;
    // Decompression waits until the first byte is requested, then fills at most 65536 bytes
    // starting at `current`.
    if (!c.decompressed) {
        const uint32_t length = c.remaining < 0x10000 ? c.remaining : 0x10000;
        if (!decompress_into(chip, c, c.current, length, &c.current)) {
            disarm(chip, channel);
            return 0;
        }
        c.decompressed = true;
        if (dma_decomp_budget.take()) {
            std::fprintf(stderr, "[SDD1_DECOMP] ch%d src=%06X size=%u decomp=%u first16: ", channel, c.source,
                         c.remaining, length);
            print_first_bytes(c);
        }
    }
    // Reads past the decompressed length return 0 without ending the transfer early.
    const uint8_t value = c.position < c.length ? c.buffer[c.position] : 0;
    c.position++;
    // The last byte disarms the channel and frees its buffer.
    if (--c.remaining == 0) disarm(chip, channel);
    return value;
}

uint8_t sdd1_rom_read(const Sdd1& chip, uint32_t address) {
    const uint32_t offset = sdd1_linear_offset(chip, address);
    // An offset beyond the image reads as 0.
    const uint8_t value = offset < chip.rom_size ? chip.rom[offset] : 0;
    if (rom_read_budget.take())
        std::fprintf(stderr,
                     "[SDD1_MMC_READ] addr24=%06X -> linear_off=%06X rom_size=%u byte=%02X (r4804=%02X r4805=%02X "
                     "r4806=%02X r4807=%02X)\n",
                     address & 0xFFFFFF, offset, chip.rom_size, offset < chip.rom_size ? value : 0xFF, chip.banks[0],
                     chip.banks[1], chip.banks[2], chip.banks[3]);
    return value;
}

const uint8_t* sdd1_rom_pointer(const Sdd1& chip, uint8_t bank, uint16_t offset) {
    if (chip.rom == nullptr) return nullptr;
    // Banks $C0-$FF go through the bank registers, and an offset past the end gives null.
    if (bank >= 0xC0) {
        const uint32_t address = uint32_t(bank) << 16 | offset;
        const uint32_t linear = sdd1_linear_offset(chip, address);
        const uint32_t page = address & 0xFFF000;
        if (mmc_map_enabled() && (page == 0xC20000 || page == 0xC2D000 || page == 0xCA6000))
            std::fprintf(stderr, "[MMC_MAP] addr24=%06X off=%06X p4=%02X p5=%02X p6=%02X p7=%02X\n", address, linear,
                         chip.banks[0], chip.banks[1], chip.banks[2], chip.banks[3]);
        return linear < chip.rom_size ? chip.rom + linear : nullptr;
    }
    // Below $8000 in the other banks there is no ROM.
    if (offset < 0x8000) return nullptr;
    uint8_t field = bank & 0x7F;
    // Bit 7 of $4805 folds banks $20-$3F onto $00-$1F, bit 7 of $4807 banks $A0-$BF.
    if ((bank & 0xE0) == 0x20 && (chip.banks[1] & 0x80)) field &= 0x1F;
    if ((bank & 0xE0) == 0xA0 && (chip.banks[3] & 0x80)) field &= 0x1F;
    // The ROM is a power of two long: smaller images mirror as on a LoROM board.
    return chip.rom + ((uint32_t(field) << 15 | (offset & 0x7FFF)) & (chip.rom_size - 1));
}

bool sdd1_cpu_read(Sdd1& chip, uint32_t address, uint8_t& value) {
    address &= 0xFFFFFF;
    if (cpu_read_budget.take())
        std::fprintf(stderr, "[SDD1_CPU_READ] addr=%06X en=$%02X r4800=$%02X r4801=$%02X\n", address,
                     chip.dma_enable & chip.decompress_enable, chip.dma_enable, chip.decompress_enable);
    for (int n = 0; n < 8; n++) {
        if (!enabled_in_both(chip, n)) continue;
        Sdd1Channel& c = chip.channels[n];
        // Only a read of exactly the snooped source address streams. The address does not advance,
        // and the lowest matching channel wins.
        if (c.snooped_source != address) continue;
        if (!c.buffer) {
            const uint32_t length = c.snooped_size ? c.snooped_size : 0x10000;
            if (!decompress_into(chip, c, address, length, nullptr)) {
                disarm(chip, n);
                return false;
            }
            if (cpu_decomp_budget.take()) {
                std::fprintf(stderr, "[SDD1_CPU_DECOMP] ch%d addr=%06X size=%u first16: ", n, address, length);
                print_first_bytes(c);
            }
        }
        // When no bytes are left the function returns false and leaves `value` untouched.
        if (c.position >= c.length) return false;
        value = c.buffer[c.position++];
        // The last byte frees the buffer and clears the channel's $4801 bit.
        if (c.position >= c.length) {
            release_buffer(c);
            c.pending = false;
            chip.decompress_enable &= uint8_t(~(1u << n));
        }
        return true;
    }
    return false;
}

void sdd1_state(Sdd1& chip, StateStream& s) {
    s.u8(chip.dma_enable);
    s.u8(chip.decompress_enable);
    for (uint8_t& bank : chip.banks) s.u8(bank);
    // Buffers, positions and snooped addresses are not stored.
    for (Sdd1Channel& c : chip.channels) {
        s.flag(c.armed);
        s.u32(c.source);
        s.u32(c.current);
        s.u32(c.remaining);
        s.flag(c.decompressed);
    }
    if (!s.loading()) return;
    for (uint8_t& bank : chip.banks) bank &= 0x8F;
    for (int n = 0; n < 8; n++) {
        Sdd1Channel& c = chip.channels[n];
        c.source &= 0xFFFFFF;
        c.current &= 0xFFFFFF;
        release_buffer(c);
        // `pending` is recomputed from the restored enable registers.
        c.pending = enabled_in_both(chip, n);
        // Buffers are not saved: a transfer that had started streaming cannot
        // go on, and a count out of range is no transfer at all.
        if (c.decompressed || c.remaining == 0 || c.remaining > 0x10000) {
            c.armed = false;
            c.decompressed = false;
        }
        // An unarmed channel owes no bytes.
        if (!c.armed) c.remaining = 0;
    }
}
