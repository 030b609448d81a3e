// The HG51B169 core, its register window, cache, DMA and clock.
#include "coproc/cx4/cx4.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "coproc/restored_clock.h"
#include "persist/state_stream.h"

namespace {

// Every register and ALU result is kept to 24 bits with this mask.
constexpr uint32_t kMask24 = 0xFFFFFF;

// Constant registers $50-$5F.
constexpr uint32_t kConstants[16] = {
    0x000000, 0xFFFFFF, 0x00FF00, 0xFF0000, 0x00FFFF, 0xFFFF00, 0x800000, 0x7FFFFF,
    0x008000, 0x007FFF, 0xFF7FFF, 0xFFFF7F, 0x010000, 0xFEFFFF, 0x000100, 0x00FEFF,
};

// Shifting the 24-bit sign bit up to bit 31 and back copies it upward, so 0x800000 becomes
// -8388608.
int32_t sign_extend24(uint32_t value) { return int32_t(value << 8) >> 8; }

// ROM is any offset with bit 15 set, or banks $C0 and up. RAM is banks $70-$77 below $8000, plus
// their $F0-$F7 mirrors, since bit 7 is dropped.
bool is_rom_address(uint32_t address) { return (address & 0x8000) || (address >> 16) >= 0xC0; }
bool is_ram_address(uint32_t address) {
    const uint32_t bank = (address >> 16) & 0x7F;
    return bank >= 0x70 && bank <= 0x77 && !(address & 0x8000);
}

// Cycles one external access at `address` takes.
uint32_t access_cycles(const Cx4& chip, uint32_t address) {
    // A wait value of 3 (the reset default) makes each ROM or RAM access take 4 cycles. Other
    // addresses take 1.
    if (is_rom_address(address)) return chip.rom_wait + 1u;
    if (is_ram_address(address)) return chip.ram_wait + 1u;
    return 1;
}

uint32_t read_register(const Cx4& chip, unsigned number) {
    number &= 0x7F;
    // Numbers $60-$7F reach the 16 general registers, so $60 and $70 both name r[0]. $50-$5F are
    // the read-only constants above.
    if (number >= 0x60) return chip.r[number & 15];
    if (number >= 0x50) return kConstants[number & 15];
    switch (number) {
    case 0x00: return chip.a;
    // The 48-bit product is read as two 24-bit halves: $01 gives bits 24-47 and $02 gives bits
    // 0-23.
    case 0x01: return uint32_t(chip.mul >> 24) & kMask24;
    case 0x02: return uint32_t(chip.mul) & kMask24;
    case 0x03: return chip.mdr;
    case 0x08: return chip.rom_data;
    case 0x0C: return chip.ram_data;
    case 0x13: return chip.mar;
    case 0x1C: return chip.dpr;
    case 0x20: return chip.pc;
    case 0x28: return chip.p;
    default: return 0;
    }
}

void start_bus(Cx4& chip, Cx4BusOp op) {
    chip.bus_op = op;
    // The access itself happens in finish_bus once step has counted these cycles down. MAR is
    // sampled here only for its timing, and finish_bus uses MAR as it is at that point.
    chip.bus_left = uint8_t(access_cycles(chip, chip.mar));
}

void write_register(Cx4& chip, unsigned number, uint32_t value) {
    number &= 0x7F;
    value &= kMask24;
    if (number >= 0x60) {
        chip.r[number & 15] = value;
        return;
    }
    // Writes to unlisted numbers, including the constants $50-$5F, are dropped.
    switch (number) {
    case 0x00: chip.a = value; break;
    case 0x01: chip.mul = (chip.mul & kMask24) | uint64_t(value) << 24; break;
    case 0x02: chip.mul = (chip.mul & (uint64_t(kMask24) << 24)) | value; break;
    case 0x03: chip.mdr = value; break;
    case 0x08: chip.rom_data = value; break;
    case 0x0C: chip.ram_data = value; break;
    case 0x13: chip.mar = value; break;
    case 0x1C: chip.dpr = value; break;
    case 0x20: chip.pc = value & 0xFF; break;
    case 0x28: chip.p = value & 0x7FFF; break;
    // Storing to $2E or $2F starts an external read into MDR, or a write of MDR's low byte.
    case 0x2E: start_bus(chip, kCx4BusRead); break;
    case 0x2F: start_bus(chip, kCx4BusWrite); break;
    default: break;
    }
}

uint8_t ram_byte(const Cx4& chip, uint32_t index) {
    // Indices wrap at 4096. The 1024 bytes past the 3 KiB RAM read 0 and ignore writes.
    index &= 0xFFF;
    return index < kCx4RamSize ? chip.ram[index] : 0;
}

void set_ram_byte(Cx4& chip, uint32_t index, uint8_t value) {
    index &= 0xFFF;
    if (index < kCx4RamSize) chip.ram[index] = value;
}

void raise_end_irq(Cx4& chip) {
    if (!(chip.irq_control & 1)) chip.irq = true;
}

void halt(Cx4& chip) {
    chip.halted = true;
    // Every stop made through halt() raises the IRQ unless it is masked. The $7F53 window write
    // halts without raising it.
    raise_end_irq(chip);
}

int find_slot(const Cx4& chip, uint16_t page) {
    for (int k = 0; k < 2; k++)
        if (chip.cache[k].valid && chip.cache[k].page == page) return k;
    return -1;
}

// Makes `page` current, loading it into a free slot when no slot holds it.
// False when both slots are locked and neither holds it.
bool enter_page(Cx4& chip, uint16_t page, uint8_t preferred) {
    page &= 0x7FFF;
    chip.page = page;
    const int found = find_slot(chip, page);
    if (found >= 0) {
        chip.slot = uint8_t(found);
        return true;
    }
    // Example: with cache_lock 1 (slot 0 locked) and preferred 0, the page goes into slot 1. With
    // cache_lock 3 nothing is loaded.
    uint8_t target = preferred & 1;
    if (chip.cache_lock >> target & 1) target ^= 1;
    if (chip.cache_lock >> target & 1) return false;
    chip.slot = target;
    // The slot is marked invalid, and step refills all 256 words before running any instruction,
    // because cache loading takes priority there.
    chip.cache[target].valid = false;
    chip.cache[target].page = page;
    chip.cache_load_slot = target;
    chip.cache_load_left = 256;
    return true;
}

void branch(Cx4& chip, bool far, uint8_t target, int& cycles) {
    cycles = 2;
    chip.pc = target;
    // Far targets take the page from P and prefer the other slot, so the page being left stays
    // cached. A near branch only sets PC within the current page.
    if (far && !enter_page(chip, chip.p, chip.slot ^ 1)) halt(chip);
}

uint32_t shifted_a(const Cx4& chip, unsigned shift_code) {
    static constexpr unsigned kShift[4] = {0, 1, 8, 16};
    // Shift codes 0-3 shift A left by 0, 1, 8 or 16 bits before the ALU uses it. Bits pushed above
    // bit 23 are lost.
    return (chip.a << kShift[shift_code & 3]) & kMask24;
}

void set_nz(Cx4& chip, uint32_t value) {
    chip.n = value & 0x800000;
    chip.z = (value & kMask24) == 0;
}

uint32_t add(Cx4& chip, uint32_t x, uint32_t y) {
    const uint32_t sum = x + y;
    const uint32_t result = sum & kMask24;
    // Example: 0x7FFFFF + 1 gives 0x800000 with C clear and V and N set, because two positive
    // operands produced a negative result.
    chip.c = sum > kMask24;
    chip.v = (~(x ^ y) & (x ^ result)) & 0x800000;
    set_nz(chip, result);
    return result;
}

uint32_t subtract(Cx4& chip, uint32_t x, uint32_t y) {
    const uint32_t result = (x - y) & kMask24;
    chip.c = x >= y;  // no borrow
    // V is set when the operands differ in sign and the result's sign differs from x's.
    chip.v = ((x ^ y) & (x ^ result)) & 0x800000;
    set_nz(chip, result);
    return result;
}

bool condition(const Cx4& chip, unsigned code) {
    switch (code) {
    case 0: return true;      // always
    case 1: return chip.z;    // equal
    case 2: return chip.c;    // greater or equal (no borrow)
    case 3: return chip.n;    // minus
    default: return chip.v;   // overflow set
    }
}

void execute(Cx4& chip, uint16_t op, int& cycles) {
    // The low bit of the 6-bit group is bit 10, the immediate flag, so each operation occupies a
    // pair of groups such as $20/$21.
    const unsigned group = op >> 10;
    const bool immediate = op & 0x400;
    // An immediate is the low 8 bits. Otherwise the low 7 bits name a register, read through
    // read_register.
    const uint32_t operand = immediate ? uint32_t(op & 0xFF) : read_register(chip, op & 0x7F);
    const unsigned shift = (op >> 8) & 3;
    switch (group) {
    case 0x02: case 0x03: case 0x04: case 0x05: case 0x06:  // jumps
        // The condition index is group - 2: 0 is always, then Z, C, N and V. Taken jumps cost 2
        // cycles, others 1.
        if (condition(chip, group - 2)) branch(chip, op & 0x200, uint8_t(op), cycles);
        break;
    case 0x07: break;  // wait: bus accesses already hold the core until they finish
    case 0x09: {       // skip the next instruction when a flag has the given value
        static constexpr int kFlag[4] = {0, 1, 2, 3};
        bool flag = false;
        switch (kFlag[(op >> 8) & 3]) {
        case 0: flag = chip.v; break;
        case 1: flag = chip.c; break;
        case 2: flag = chip.z; break;
        default: flag = chip.n; break;
        }
        // PC already points past this instruction, so the increment steps over the next one.
        if (flag == bool(op & 1)) chip.pc++;
        break;
    }
    case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x0E:  // calls
        if (condition(chip, group - 0x0A)) {
            // The pushed PC is already past the call, so the return resumes at the next
            // instruction. The 8-entry stack wraps, and a ninth call overwrites the oldest entry.
            chip.stack[chip.sp] = {chip.page, chip.pc};
            chip.sp = (chip.sp + 1) & 7;
            branch(chip, op & 0x200, uint8_t(op), cycles);
        }
        break;
    case 0x0F: {  // return
        chip.sp = (chip.sp - 1) & 7;
        const Cx4Return back = chip.stack[chip.sp];
        cycles = 2;
        chip.pc = back.pc;
        // Returning into another page reloads it when no slot holds it, and halts when both slots
        // are locked.
        if (back.page != chip.page && !enter_page(chip, back.page, chip.slot ^ 1)) halt(chip);
        break;
    }
    case 0x10: chip.mar = (chip.mar + 1) & kMask24; break;
    // Compares only set flags and leave A unchanged.
    case 0x12: case 0x13: subtract(chip, operand, shifted_a(chip, shift)); break;  // compare reversed
    case 0x14: case 0x15: subtract(chip, shifted_a(chip, shift), operand); break;  // compare
    case 0x16:  // sign-extend A from 8 or 16 bits
        // Low bits 1 and 2 select 8 or 16 bits. Values 0 and 3 leave A as it is and only set N and
        // Z.
        if ((op & 3) == 1) chip.a = uint32_t(int32_t(int8_t(chip.a))) & kMask24;
        if ((op & 3) == 2) chip.a = uint32_t(int32_t(int16_t(chip.a))) & kMask24;
        set_nz(chip, chip.a);
        break;
    case 0x18: case 0x19:  // load A, MDR, MAR or P
        // Here the shift field picks the destination rather than a shift of A.
        switch (shift) {
        case 0: chip.a = operand; break;
        case 1: chip.mdr = operand; break;
        case 2: chip.mar = operand; break;
        default: chip.p = operand & 0x7FFF; break;
        }
        break;
    case 0x1A: case 0x1B: {  // gather a RAM byte into the RAM data register
        const uint32_t index = chip.dpr + (immediate ? (op & 0xFF) : chip.a);
        // The shift field picks the byte lane, and code 3 uses lane 2, the same as code 2.
        const unsigned lane = 8 * std::min(shift, 2u);
        chip.ram_data = (chip.ram_data & ~(0xFFu << lane)) | uint32_t(ram_byte(chip, index)) << lane;
        break;
    }
    case 0x1C: case 0x1D: {  // data ROM read
        if (!chip.data_rom_ready) {
            static bool reported = false;
            if (!reported) {
                reported = true;
                std::fprintf(stderr,
                             "[cx4] RDROM executed before the HG51B S169 data ROM was initialized \xE2\x80\x94\n"
                             "[cx4] every result derived from it will be wrong (reading zeros).\n"
                             "[cx4] Call cx4_load_firmware() during cartridge initialization.\n");
            }
        }
        // Indices are 10 bits, matching the 1024-entry table.
        const uint32_t index = (immediate ? (op & 0x3FF) : chip.a) & 0x3FF;
        chip.rom_data = chip.data_rom_ready ? chip.data_rom[index] : 0;
        break;
    }
    case 0x1F:  // page register byte
        // Bit 8 selects the high byte, which keeps 7 bits. Otherwise the low byte is replaced.
        if (op & 0x100) chip.p = uint16_t((chip.p & 0x00FF) | (op & 0x7F) << 8);
        else chip.p = uint16_t((chip.p & 0x7F00) | (op & 0xFF));
        break;
    case 0x20: case 0x21: chip.a = add(chip, shifted_a(chip, shift), operand); break;
    case 0x22: case 0x23: chip.a = subtract(chip, operand, shifted_a(chip, shift)); break;
    case 0x24: case 0x25: chip.a = subtract(chip, shifted_a(chip, shift), operand); break;
    case 0x26: case 0x27:
        // Both 24-bit operands are sign-extended, and the signed product is kept as 48-bit two's
        // complement. Flags are not touched.
        chip.mul = uint64_t(int64_t(sign_extend24(chip.a)) * sign_extend24(operand)) & 0xFFFFFFFFFFFFull;
        break;
    // The logic operations update N and Z only. C and V keep their values.
    case 0x28: case 0x29: chip.a = ~(shifted_a(chip, shift) ^ operand) & kMask24; set_nz(chip, chip.a); break;
    case 0x2A: case 0x2B: chip.a = (shifted_a(chip, shift) ^ operand) & kMask24; set_nz(chip, chip.a); break;
    case 0x2C: case 0x2D: chip.a = (shifted_a(chip, shift) & operand) & kMask24; set_nz(chip, chip.a); break;
    case 0x2E: case 0x2F: chip.a = (shifted_a(chip, shift) | operand) & kMask24; set_nz(chip, chip.a); break;
    // Counts of 24 or more clear A instead of shifting past the value's width.
    case 0x30: case 0x31: chip.a = operand >= 24 ? 0 : chip.a >> operand; set_nz(chip, chip.a); break;
    case 0x32: case 0x33:
        // Arithmetic shift right. Counts above 23 act as 23, which leaves only copies of the sign
        // bit.
        chip.a = uint32_t(sign_extend24(chip.a) >> std::min(operand, 23u)) & kMask24;
        set_nz(chip, chip.a);
        break;
    case 0x34: case 0x35: {
        // Rotate right within 24 bits: A = 0x000001 rotated by 1 gives 0x800000, and a count of 24
        // leaves A unchanged.
        const uint32_t count = operand % 24;
        chip.a = count ? ((chip.a >> count) | (chip.a << (24 - count))) & kMask24 : chip.a;
        set_nz(chip, chip.a);
        break;
    }
    case 0x36: case 0x37: chip.a = operand >= 24 ? 0 : (chip.a << operand) & kMask24; set_nz(chip, chip.a); break;
    case 0x38:  // store A or MDR into a register
        // Bit 8 picks MDR over A as the value stored.
        write_register(chip, op & 0x7F, (op & 0x100) ? chip.mdr : chip.a);
        break;
    case 0x3A: case 0x3B: {  // scatter a byte of the RAM data register into RAM
        const uint32_t index = chip.dpr + (immediate ? (op & 0xFF) : chip.a);
        const unsigned lane = 8 * std::min(shift, 2u);
        set_ram_byte(chip, index, uint8_t(chip.ram_data >> lane));
        break;
    }
    // Swaps A with the general register named by the low 4 bits.
    case 0x3C: std::swap(chip.a, chip.r[op & 15]); break;
    case 0x3E: chip.a = chip.mdr = chip.rom_data = chip.ram_data = 0; break;
    case 0x3F: halt(chip); break;
    default: break;  // no operation
    }
}

// At the end of a page: slot 0 runs on into the next page in slot 1, unless
// slot 1 is locked; otherwise the program ends.
void page_end(Cx4& chip) {
    chip.pc = 0;
    if (chip.slot == 0 && !(chip.cache_lock & 2)) {
        const uint16_t next = (chip.page + 1) & 0x7FFF;
        chip.page = next;
        chip.slot = 1;
        // A slot 1 that already holds the next page is reused without reloading.
        if (!(chip.cache[1].valid && chip.cache[1].page == next)) {
            chip.cache[1].valid = false;
            chip.cache[1].page = next;
            chip.cache_load_slot = 1;
            chip.cache_load_left = 256;
        }
        return;
    }
    halt(chip);
}

void finish_bus(Cx4& chip) {
    // A read fills MDR with one byte and clears its upper bits. A write sends only MDR's low byte.
    if (chip.bus_op == kCx4BusRead) chip.mdr = cx4_bus_read(chip, chip.mar);
    else if (chip.bus_op == kCx4BusWrite) cx4_bus_write(chip, chip.mar, uint8_t(chip.mdr));
    chip.bus_op = kCx4BusNone;
}

// One step; returns the Cx4 cycles it took.
int step(Cx4& chip) {
    // Work is ranked in this order: a pending bus wait, then suspension, cache loading, DMA, and
    // instructions last. Each step does one unit of the first that applies.
    if (chip.bus_left) {
        if (--chip.bus_left == 0) finish_bus(chip);
        return 1;
    }
    if (chip.suspended) {
        // A suspension with suspend_left 0 lasts until $7F5D is written.
        if (chip.suspend_left && --chip.suspend_left == 0) chip.suspended = false;
        return 1;
    }
    if (chip.cache_load_left) {
        Cx4CacheSlot& slot = chip.cache[chip.cache_load_slot];
        const uint32_t index = 256u - chip.cache_load_left;
        // Each page is 512 bytes of little-endian words. For example, program_base 0x008000, page
        // 2 and word 3 read 0x008406 and 0x008407.
        const uint32_t address = (chip.program_base + uint32_t(slot.page) * 512 + index * 2) & kMask24;
        slot.words[index] = uint16_t(cx4_bus_read(chip, address) | cx4_bus_read(chip, (address + 1) & kMask24) << 8);
        if (--chip.cache_load_left == 0) slot.valid = true;
        // There are two byte reads, so a word costs twice the access time: 8 cycles with ROM wait
        // 3.
        return int(2 * access_cycles(chip, address));
    }
    if (chip.dma_left) {
        const uint32_t offset = uint32_t(chip.dma_length) - chip.dma_left;
        const uint32_t from = (chip.dma_source + offset) & kMask24;
        const uint32_t to = (chip.dma_dest + offset) & kMask24;
        // The bus cannot read and write the same kind of memory in one transfer.
        if ((is_rom_address(from) && is_rom_address(to)) || (is_ram_address(from) && is_ram_address(to))) {
            // Such a transfer ends the whole DMA at once, and nothing further is moved.
            chip.dma_left = 0;
            return 1;
        }
        cx4_bus_write(chip, to, cx4_bus_read(chip, from));
        chip.dma_left--;
        // One byte moves per step. The cost is the read time plus the write time.
        return int(access_cycles(chip, from) + access_cycles(chip, to));
    }
    // A halted core with no work left takes no time. cx4_run stops before reaching here, because
    // idle() is then true.
    if (chip.halted) return 0;
    const uint16_t op = chip.cache[chip.slot].words[chip.pc];
    // PC advances before execute, so branches and calls overwrite it and skips add one more.
    chip.pc++;
    int cycles = 1;
    execute(chip, op, cycles);
    // Running past word 255 either continues in the next page or halts.
    if (chip.pc >= 256) page_end(chip);
    return cycles;
}

bool idle(const Cx4& chip) {
    return chip.halted && !chip.cache_load_left && !chip.dma_left && !chip.bus_left && !chip.suspended;
}

}  // namespace

Cx4* cx4_create(const uint8_t* rom, uint32_t rom_size, uint8_t* sram, uint32_t sram_size) {
    // The ROM and SRAM buffers are referenced, not copied, so they must outlive the chip. A null
    // buffer gets size 0 and reads as 0.
    Cx4* chip = new Cx4{};
    chip->rom = rom;
    chip->rom_size = rom ? rom_size : 0;
    chip->sram = sram;
    chip->sram_size = sram ? sram_size : 0;
    cx4_reset(*chip, 0);
    return chip;
}

void cx4_destroy(Cx4* chip) { delete chip; }

void cx4_reset(Cx4& chip, uint64_t now) {
    // data_rom, data_rom_ready and the bus buffers are not reset, so the firmware table survives a
    // reset.
    std::memset(chip.cache, 0, sizeof chip.cache);
    chip.slot = 0;
    std::memset(chip.ram, 0, sizeof chip.ram);
    std::memset(chip.r, 0, sizeof chip.r);
    chip.a = chip.mdr = chip.rom_data = chip.ram_data = chip.mar = chip.dpr = 0;
    chip.mul = 0;
    chip.pc = chip.page = chip.p = 0;
    chip.program_base = 0;
    std::memset(chip.stack, 0, sizeof chip.stack);
    chip.sp = 0;
    chip.z = chip.n = chip.c = chip.v = false;
    chip.dma_source = chip.dma_dest = 0;
    chip.dma_length = 0;
    chip.cache_select = chip.cache_lock = 0;
    chip.window_page = 0;
    chip.window_pc = 0;
    chip.ram_wait = chip.rom_wait = 3;
    chip.irq_control = 0;
    chip.r7f52 = 1;
    std::memset(chip.vectors, 0, sizeof chip.vectors);
    chip.irq = false;
    // The core starts halted and runs only after a $7F4F write.
    chip.halted = true;
    chip.suspended = false;
    chip.suspend_left = 0;
    chip.cache_load_left = 0;
    chip.cache_load_slot = 0;
    chip.dma_left = 0;
    chip.bus_left = 0;
    chip.bus_op = kCx4BusNone;
    chip.owed = 0;
    chip.remainder = 0;
    chip.last_sync = now;
    chip.busy = false;
}

uint8_t cx4_bus_read(Cx4& chip, uint32_t address) {
    const uint8_t bank = uint8_t(address >> 16);
    const uint16_t offset = uint16_t(address);
    // Banks with bit 6 clear map $6000-$7FFF to the Cx4's own window, so the core can reach its
    // RAM and registers by DMA.
    if (!(bank & 0x40) && offset >= 0x6000 && offset < 0x8000) return cx4_read(chip, offset);
    if (is_ram_address(address)) {
        if (!chip.sram_size) return 0;
        // Bank bits 0-2 pick a 32 KiB block of battery RAM, wrapped by sram_size. An SRAM size of
        // 0 reads 0.
        return chip.sram[((uint32_t(bank & 7) << 15) | offset) & (chip.sram_size - 1)];
    }
    // LoROM: each bank holds 32 KiB from $8000, so address $018123 maps to ROM offset $8123. The
    // low half of banks $00-$3F/$80-$BF is not ROM.
    if (!chip.rom_size || (!(offset & 0x8000) && !(bank & 0x40))) return 0;
    return chip.rom[((uint32_t(bank) << 15 & 0x3FFFFF) | (offset & 0x7FFF)) & (chip.rom_size - 1)];
}

void cx4_bus_write(Cx4& chip, uint32_t address, uint8_t value) {
    const uint8_t bank = uint8_t(address >> 16);
    const uint16_t offset = uint16_t(address);
    if (!(bank & 0x40) && offset >= 0x6000 && offset < 0x8000) {
        cx4_write(chip, offset, value);
    } else if (is_ram_address(address) && chip.sram_size) {
        chip.sram[((uint32_t(bank & 7) << 15) | offset) & (chip.sram_size - 1)] = value;
    }
}

bool cx4_vectors_overridden(const Cx4& chip) { return chip.cache_load_left || chip.dma_left || chip.bus_left; }

uint8_t cx4_status(const Cx4& chip) {
    // The busy bits $C0 are set while the program runs or a cache load or DMA is in progress. Bit
    // 1 is the IRQ and bit 0 the suspension.
    const bool busy = !chip.halted || chip.cache_load_left || chip.dma_left;
    return uint8_t((busy ? 0xC0 : 0) | (chip.irq ? 0x02 : 0) | (chip.suspended ? 0x01 : 0));
}

uint8_t cx4_read(Cx4& chip, uint16_t address) {
    address &= 0x6FFF;  // bit 12 is not decoded
    // After the mask, $7xxx folds onto $6xxx. $6000-$6BFF is the 3 KiB RAM, and $6C00-$6F3F reads
    // 0.
    if (address < 0x6C00) return chip.ram[address - 0x6000];
    if (address < 0x6F40) return 0;
    const unsigned low = address & 0xFF;
    if (low >= 0x80) {
        // The register file takes 48 bytes, three per 24-bit register, low byte first. For
        // example, $7F85 is index 5, the top byte of r[1].
        const unsigned index = (low & 0x3F);
        if (index >= 48) return 0;
        return uint8_t(chip.r[index / 3] >> (8 * (index % 3)));
    }
    if (low >= 0x60) return chip.vectors[low - 0x60];
    switch (low) {
    case 0x40: return uint8_t(chip.dma_source);
    case 0x41: return uint8_t(chip.dma_source >> 8);
    case 0x42: return uint8_t(chip.dma_source >> 16);
    case 0x43: return uint8_t(chip.dma_length);
    case 0x44: return uint8_t(chip.dma_length >> 8);
    case 0x45: return uint8_t(chip.dma_dest);
    case 0x46: return uint8_t(chip.dma_dest >> 8);
    case 0x47: return uint8_t(chip.dma_dest >> 16);
    case 0x48: return chip.cache_select;
    case 0x49: return uint8_t(chip.program_base);
    case 0x4A: return uint8_t(chip.program_base >> 8);
    case 0x4B: return uint8_t(chip.program_base >> 16);
    case 0x4C: return chip.cache_lock;
    case 0x4D: return uint8_t(chip.window_page);
    case 0x4E: return uint8_t(chip.window_page >> 8);
    case 0x4F: return chip.window_pc;
    case 0x50: return uint8_t(chip.ram_wait | chip.rom_wait << 4);
    case 0x51: return chip.irq_control;
    case 0x52: return chip.r7f52;
    // These addresses all mirror the status byte.
    case 0x53: case 0x55: case 0x56: case 0x57: case 0x59: case 0x5B: case 0x5C: case 0x5D: case 0x5E:
        return cx4_status(chip);
    default: return 0;
    }
}

void cx4_write(Cx4& chip, uint16_t address, uint8_t value) {
    address &= 0x6FFF;
    if (address < 0x6C00) {
        chip.ram[address - 0x6000] = value;
        return;
    }
    if (address < 0x6F40) return;
    const unsigned low = address & 0xFF;
    if (low >= 0x80) {
        const unsigned index = (low & 0x3F);
        if (index >= 48) return;
        const unsigned lane = 8 * (index % 3);
        uint32_t& reg = chip.r[index / 3];
        reg = (reg & ~(0xFFu << lane)) | uint32_t(value) << lane;
        return;
    }
    if (low >= 0x60) {
        chip.vectors[low - 0x60] = value;
        return;
    }
    switch (low) {
    case 0x40: chip.dma_source = (chip.dma_source & 0xFFFF00) | value; break;
    case 0x41: chip.dma_source = (chip.dma_source & 0xFF00FF) | uint32_t(value) << 8; break;
    case 0x42: chip.dma_source = (chip.dma_source & 0x00FFFF) | uint32_t(value) << 16; break;
    case 0x43: chip.dma_length = uint16_t((chip.dma_length & 0xFF00) | value); break;
    case 0x44: chip.dma_length = uint16_t((chip.dma_length & 0x00FF) | value << 8); break;
    case 0x45: chip.dma_dest = (chip.dma_dest & 0xFFFF00) | value; break;
    case 0x46: chip.dma_dest = (chip.dma_dest & 0xFF00FF) | uint32_t(value) << 8; break;
    case 0x47:
        chip.dma_dest = (chip.dma_dest & 0x00FFFF) | uint32_t(value) << 16;
        // Writing the top destination byte starts a DMA of dma_length bytes, but only while the
        // core is halted and no DMA runs. A length of 0 moves nothing.
        if (chip.halted && !chip.dma_left) chip.dma_left = chip.dma_length;
        break;
    case 0x48:
        chip.cache_select = value & 1;
        // Selecting a slot also loads window_page into it, provided the core is halted, no load is
        // pending and the slot is not locked.
        if (chip.halted && !chip.cache_load_left && !(chip.cache_lock >> chip.cache_select & 1)) {
            Cx4CacheSlot& slot = chip.cache[chip.cache_select];
            slot.valid = false;
            slot.page = chip.window_page & 0x7FFF;
            chip.cache_load_slot = chip.cache_select;
            chip.cache_load_left = 256;
        }
        break;
    case 0x49: chip.program_base = (chip.program_base & 0xFFFF00) | value; break;
    case 0x4A: chip.program_base = (chip.program_base & 0xFF00FF) | uint32_t(value) << 8; break;
    case 0x4B: chip.program_base = (chip.program_base & 0x00FFFF) | uint32_t(value) << 16; break;
    case 0x4C: chip.cache_lock = value & 3; break;
    case 0x4D: chip.window_page = uint16_t((chip.window_page & 0x7F00) | value); break;
    case 0x4E: chip.window_page = uint16_t((chip.window_page & 0x00FF) | (value & 0x7F) << 8); break;
    case 0x4F:
        chip.window_pc = value;
        if (chip.halted) {
            chip.halted = false;
            chip.pc = value;
            // Writing the start PC runs the program at window_page. The page may first need a
            // cache load, which step performs before the first instruction. If both slots are
            // locked and the page is absent, the core stays halted.
            if (!enter_page(chip, chip.window_page, chip.cache_select)) chip.halted = true;
        }
        break;
    case 0x50:
        chip.ram_wait = value & 7;
        chip.rom_wait = (value >> 4) & 7;
        break;
    case 0x51:
        chip.irq_control = value & 1;
        // Masking also clears a pending IRQ.
        if (value & 1) chip.irq = false;
        break;
    case 0x52: chip.r7f52 = value & 1; break;
    case 0x53: chip.halted = true; break;
    case 0x55:
        chip.suspended = true;
        chip.suspend_left = 0;
        break;
    case 0x56: case 0x57: case 0x58: case 0x59: case 0x5A: case 0x5B: case 0x5C:
        chip.suspended = true;
        // $7F56 suspends for 32 cycles, and each following address adds 32 more, up to 224 at
        // $7F5C.
        chip.suspend_left = (low - 0x55) * 32u;
        break;
    case 0x5D:
        chip.suspended = false;
        chip.suspend_left = 0;
        break;
    case 0x5E: chip.irq = false; break;
    default: break;
    }
}

void cx4_run(Cx4& chip, int64_t cycles) {
    chip.owed += cycles;
    // Steps can overshoot and leave owed negative. That debt is subtracted from the next run.
    int64_t guard = chip.owed + 4096;
    while (chip.owed >= 1) {
        if (idle(chip)) {
            // An idle core drops any cycles still owed, so time spent halted is not banked for
            // later.
            chip.owed = 0;
            return;
        }
        if (--guard < 0) {
            static bool reported = false;
            if (!reported) {
                reported = true;
                std::fprintf(stderr, "[cx4] sync guard tripped \xE2\x80\x94 DSP is not converging\n");
            }
            chip.owed = 0;
            return;
        }
        chip.owed -= step(chip);
    }
}

void cx4_sync(Cx4& chip, uint64_t now) {
    // A sync arriving while cx4_run is in progress (busy set) is ignored, so the core is never run
    // reentrantly.
    if (chip.busy) return;
    if (now < chip.last_sync) {
        chip.last_sync = now;  // time went back (a rollback): follow it
        return;
    }
    if (now == chip.last_sync) return;
    const uint64_t elapsed = now - chip.last_sync;
    // Splitting off whole seconds keeps the multiply within 64 bits. Example: elapsed = 2 *
    // 21477272 + 1000 ticks gives 40000000 + 931 cycles, and 4659768 is carried in remainder to
    // the next sync.
    const uint64_t whole = elapsed / kCx4MasterHz;
    const uint64_t scaled = (elapsed % kCx4MasterHz) * kCx4ClockHz + chip.remainder;
    const int64_t cycles = int64_t(whole * kCx4ClockHz + scaled / kCx4MasterHz);
    chip.remainder = uint32_t(scaled % kCx4MasterHz);
    chip.last_sync = now;
    // Less than one cycle of work is only banked in owed, without running the core.
    if (cycles + chip.owed < 1) {
        chip.owed += cycles;
        return;
    }
    chip.busy = true;
    cx4_run(chip, cycles);
    chip.busy = false;
}

void cx4_state(Cx4& chip, StateStream& s) {
    // Loading and saving run this one sequence, so the field order is the file layout and must
    // stay in step with kCx4StateSize.
    for (Cx4CacheSlot& slot : chip.cache)
        for (uint16_t& word : slot.words) s.u16(word);
    s.transfer(chip.ram, sizeof chip.ram);
    // Core registers: 112 bytes.
    for (uint32_t& reg : chip.r) s.u32(reg);
    s.u32(chip.a);
    s.u64(chip.mul);
    s.u32(chip.mdr);
    s.u32(chip.rom_data);
    s.u32(chip.ram_data);
    s.u32(chip.mar);
    s.u32(chip.dpr);
    s.u16(chip.pc);
    s.u16(chip.page);
    s.u16(chip.p);
    s.u32(chip.program_base);
    s.u8(chip.sp);
    s.u8(chip.slot);
    s.flag(chip.z);
    s.flag(chip.n);
    s.flag(chip.c);
    s.flag(chip.v);
    // Window registers and flags: 84 bytes.
    s.u32(chip.dma_source);
    s.u16(chip.dma_length);
    s.u32(chip.dma_dest);
    s.u8(chip.cache_select);
    s.u8(chip.cache_lock);
    s.u8(chip.ram_wait);
    s.u8(chip.rom_wait);
    s.u8(chip.irq_control);
    s.u8(chip.r7f52);
    s.transfer(chip.vectors, sizeof chip.vectors);
    s.flag(chip.halted);
    s.flag(chip.suspended);
    s.u32(chip.suspend_left);
    for (Cx4CacheSlot& slot : chip.cache) {
        s.u16(slot.page);
        s.flag(slot.valid);
    }
    s.u16(chip.cache_load_left);
    s.u8(chip.cache_load_slot);
    s.u32(chip.dma_left);
    s.u8(chip.bus_left);
    s.u8(chip.bus_op);
    s.u16(chip.window_page);
    s.u8(chip.window_pc);
    s.u64(chip.last_sync);
    // Pads the window block to its fixed size.
    s.pad(84 - 80);
    for (Cx4Return& entry : chip.stack) {
        s.u16(entry.page);
        s.u16(entry.pc);
    }
    s.flag(chip.irq);
    s.i64(chip.owed);
    s.u32(chip.remainder);
    if (!s.loading()) return;
    // Every index the core uses is masked, whatever the file held.
    for (uint32_t& reg : chip.r) reg &= kMask24;
    chip.a &= kMask24;
    chip.mul &= 0xFFFFFFFFFFFFull;
    chip.mdr &= kMask24;
    chip.rom_data &= kMask24;
    chip.ram_data &= kMask24;
    chip.mar &= kMask24;
    chip.dpr &= kMask24;
    chip.pc &= 0xFF;
    chip.page &= 0x7FFF;
    chip.p &= 0x7FFF;
    chip.program_base &= kMask24;
    chip.sp &= 7;
    chip.slot &= 1;
    chip.dma_source &= kMask24;
    chip.dma_dest &= kMask24;
    chip.cache_select &= 1;
    chip.cache_lock &= 3;
    chip.ram_wait &= 7;
    chip.rom_wait &= 7;
    chip.r7f52 &= 1;
    for (Cx4CacheSlot& slot : chip.cache) slot.page &= 0x7FFF;
    // Counters are capped too: a load never exceeds 256 words, dma_left never exceeds the restored
    // dma_length, and owed stays between -64 and one sixtieth of a second of cycles (333333).
    chip.cache_load_left = std::min<uint16_t>(chip.cache_load_left, 256);
    chip.cache_load_slot &= 1;
    chip.dma_left = std::min<uint32_t>(chip.dma_left, chip.dma_length);
    chip.bus_left = std::min<uint8_t>(chip.bus_left, 8);
    if (chip.bus_op > kCx4BusWrite) chip.bus_op = kCx4BusNone;
    chip.window_page &= 0x7FFF;
    for (Cx4Return& entry : chip.stack) {
        entry.page &= 0x7FFF;
        entry.pc &= 0xFF;
    }
    chip.remainder %= uint32_t(kCx4MasterHz);
    chip.owed = std::clamp<int64_t>(chip.owed, -64, int64_t(kCx4ClockHz / 60));
    // busy is not saved, and clearing it lets the next sync run.
    chip.busy = false;
}

void cx4_resync(Cx4& chip, uint64_t now) {
    // Outside the window accepted by restored_clock_in_step, the old clock mark is dropped, so the
    // chip does not run a large catch-up from it.
    if (!restored_clock_in_step(chip.last_sync, now)) {
        chip.last_sync = now;
        chip.owed = 0;
    }
    chip.busy = false;
}
