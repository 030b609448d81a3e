// The CPU bus's slow paths (I/O window, cartridge, ROM), the machine bus and
// the I/O dispatcher. The RAM fast paths live inline in bus.h.
#include "machine/bus.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "audio/apu_ports.h"
#include "audio/msu1.h"
#include "guest/bridge.h"
#include "guest/recomp_stack.h"
#include "machine/cpu_registers.h"
#include "mods/mod_runtime.h"
#include "video/dma.h"

// Implements the CPU's memory accesses that miss the inline RAM paths: the I/O window, cartridge
// coprocessor windows, battery RAM and ROM, plus a separate flat machine bus and the B-bus ($21xx)
// helpers. The byte and word entry points route each access to io_read/io_write or to cartridge
// lookups, and each read updates cpu.open_bus with the last byte driven so later unmapped reads
// can return it. Word accesses are split into two byte accesses whenever their halves fall in
// different regions; the APU ports and $2118 are instead taken as single word transfers. APU port
// reads and writes pass through fixed-size tables of plugin hooks that the add and remove
// functions fill and clear. build_bus_rom_pages fills a per-page table of direct ROM pointers for
// one cartridge, and drop_bus_rom_pages clears it only for that cartridge.
uint8_t bus_fastrom = 0;
uint64_t bus_io_access_count = 0;
uint64_t bus_apu_port_access_count = 0;
// Passed to register_read for CPU-side reads of $4016/$4017 and $4200-$421F; bus_read always
// passes true instead.
bool bus_from_interpreter = false;
// Advanced by one between the two byte halves of split word accesses, so the second byte is timed
// a cycle after the first.
uint64_t bus_cpu_cycle = 0;
uint64_t bus_general_dma_starts = 0;
uint64_t bus_general_dma_cycle = 0;
// When set, called for each work-RAM store made through the $2180 port or bus_write, tagged with a
// short string naming the path.
BusWriteHook bus_write_hook = nullptr;

namespace {

// Fixed slot arrays: a null slot is free, add fills the first free slot and remove clears every
// slot holding the function, so a function added twice occupies two slots.
ApuPortFilter apu_port_filters[kApuPortFilterSlots];
ApuPortReadHook apu_port_read_hooks[kApuPortReadHookSlots];

// Latched on the first off-rails ROM fetch, so at most one report is printed per process.
bool offrails_reported = false;

bool is_apu_port(uint16_t offset) { return offset >= 0x2140 && offset <= 0x217F; }
// True for banks with bit 6 clear ($00-$3F and $80-$BF) at offsets $2000-$5FFF; for example
// $80:4200 is I/O but $40:4200 is not.
bool is_io_window(uint8_t bank, uint16_t offset) {
    return !(bank & 0x40) && offset >= 0x2000 && offset < 0x6000;
}

// Boards whose coprocessor answers bank:offset itself (register windows, or
// the whole map for SuperFX and SA-1).
bool coprocessor_answers(uint8_t board, uint8_t bank, uint16_t offset) {
    switch (board) {
    case kBoardSuperFx:
    case kBoardSa1:
        return true;
    case kBoardCx4:
        return !(bank & 0x40) && offset >= 0x6000;
    case kBoardDsp1:
    case kBoardDsp1HiRom:
        // Masking bit 7 folds banks $80-$9F onto $00-$1F; bank $A0 gives $20, which is out of
        // range.
        return (bank & 0x7F) <= 0x1F && offset >= 0x6000;
    case kBoardSdd1:
        return bank >= 0xC0;  // the decompressor may stream these reads
    default:
        return false;
    }
}

// Coprocessor register windows that a word access must not leave (SuperFX and
// SA-1 take both bytes anyway).
bool in_register_window(uint8_t board, uint8_t bank, uint16_t offset) {
    return (board == kBoardCx4 || board == kBoardDsp1 || board == kBoardDsp1HiRom) &&
           coprocessor_answers(board, bank, offset);
}

// LoRom system banks have nothing at $6000-$7FFF, so reads there return the open-bus byte and
// writes are dropped.
bool lorom_unmapped(uint8_t board, uint8_t bank, uint16_t offset) {
    return board == kBoardLoRom && !(bank & 0x40) && offset >= 0x6000 && offset < 0x8000;
}

void count_io_access(uint16_t offset) {
    // Counts are scaled by 256 per access; APU port accesses are also added to their own counter.
    bus_io_access_count += 256;
    if (is_apu_port(offset)) bus_apu_port_access_count += 256;
}

bool offrails_stderr_enabled() {
    // The environment is read once, on first use; any non-empty value other than "0" enables the
    // report.
    static const bool enabled = [] {
        const char* value = std::getenv("CORVANE_OFFRAILS_STDERR");
        return value && value[0] && std::strcmp(value, "0") != 0;
    }();
    return enabled;
}

uint8_t wram_port_read(Machine& machine) {
    const uint8_t value = machine.wram[machine.wram_port];
    // The port address is 17 bits wide, so $1FFFF advances to $00000.
    machine.wram_port = (machine.wram_port + 1) & 0x1FFFF;
    return value;
}

// $2180 stores at the port address and advances it; $2181-$2183 set its low byte, middle byte and
// bit 16 (only bit 0 of the value is kept); other low bytes are ignored.
void wram_port_write(Machine& machine, uint8_t low, uint8_t value) {
    switch (low) {
    case 0x80: {
        const uint32_t at = machine.wram_port;
        machine.wram[at] = value;
        machine.wram_port = (at + 1) & 0x1FFFF;
        // The hook gets a bank of $7E or $7F taken from bit 16: port address $1ABCD is reported as
        // $7F:ABCD.
        if (bus_write_hook) bus_write_hook(uint8_t(0x7E | at >> 16), uint16_t(at), value, 1, "wmdata");
        break;
    }
    case 0x81: machine.wram_port = (machine.wram_port & 0x1FF00) | value; break;
    case 0x82: machine.wram_port = (machine.wram_port & 0x100FF) | uint32_t(value) << 8; break;
    case 0x83: machine.wram_port = (machine.wram_port & 0x0FFFF) | uint32_t(value & 1) << 16; break;
    default: break;
    }
}

uint8_t apu_port_byte(Machine& machine, uint16_t offset) {
    uint8_t value = apu_port_read(machine, uint8_t(offset));
    // Hooks run in slot order, each receiving the value returned by the previous one, so a later
    // hook sees earlier rewrites.
    for (ApuPortReadHook hook : apu_port_read_hooks)
        if (hook) value = hook(offset, value);
    return value;
}

// Returns true when some filter claims the write, in which case the caller must not forward it to
// the APU port model.
bool apu_port_write_claimed(uint16_t offset, uint8_t value) {
    // The active mods' filters see the write first.
    if (mod_hooks.apu_filters.count && snes_mod_runtime_filter_apu_write_c(offset, value)) return true;
    for (ApuPortFilter filter : apu_port_filters)
        if (filter && filter(offset, value)) return true;
    return false;
}

// Precedence is coprocessor window, then battery RAM, then the LoRom hole, then ROM; only the last
// reaches rom_pointer.
uint8_t cart_side_read(GuestCpu& cpu, uint8_t bank, uint16_t offset) {
    Cartridge& cart = *cpu.machine->cart;
    if (coprocessor_answers(cart.board_type, bank, offset)) return cart_read(cart, bank, offset);
    const int32_t index = battery_ram_index(cart, bank, offset);
    if (index >= 0) return cart.sram[index];
    if (lorom_unmapped(cart.board_type, bank, offset)) return cpu.open_bus;
    return *rom_pointer(cpu, uint32_t(bank) << 16 | offset);
}

}  // namespace

BusRomPages bus_rom_pages = {};

void build_bus_rom_pages(const Cartridge& cart) {
    bus_rom_pages.cart = &cart;
    constexpr uint32_t kPageBytes = 1u << kBusPageShift;
    // One entry per page of the 24-bit address space: 2^(24 - kBusPageShift) pages.
    for (uint32_t index = 0; index < (1u << (24 - kBusPageShift)); index++) {
        const uint32_t address = index << kBusPageShift;
        const uint8_t bank = uint8_t(address >> 16);
        const uint16_t first = uint16_t(address), last = uint16_t(address + kPageBytes - 1);
        const uint8_t* page = nullptr;
        // Work RAM, the I/O window and every board window below are whole 4 KiB
        // pages, so looking at the page's first and last byte decides it.
        const bool plain_rom = (bank & 0xFE) != 0x7E && !((bank & 0x40) == 0 && first < 0x6000) &&
                               !(cart.board_type == kBoardSdd1 && (bank & 0x40)) &&
                               !coprocessor_answers(cart.board_type, bank, first) &&
                               !coprocessor_answers(cart.board_type, bank, last) &&
                               battery_ram_index(cart, bank, first) < 0 && battery_ram_index(cart, bank, last) < 0 &&
                               !lorom_unmapped(cart.board_type, bank, first);
        // Pages with any non-ROM byte keep a null entry, so their accesses take the slow paths in
        // this file.
        if (plain_rom) {
            const uint8_t* low = rom_byte_pointer(cart, bank, first);
            const uint8_t* high = rom_byte_pointer(cart, bank, last);
            // The page is kept only when its first and last bytes map to a contiguous run of the
            // image; a page the map wraps or splits stays null.
            if (low && high == low + (kPageBytes - 1)) page = low;
        }
        bus_rom_pages.page[index] = page;
    }
}

void drop_bus_rom_pages(const Cartridge& cart) {
    // Clears the table only if it was built for this cartridge, so dropping some other cartridge
    // leaves the current pages in place.
    if (bus_rom_pages.cart == &cart) bus_rom_pages = {};
}

bool add_apu_port_filter(ApuPortFilter filter) {
    for (ApuPortFilter& slot : apu_port_filters)
        if (!slot) {
            slot = filter;
            return true;
        }
    // Returns false without registering once all kApuPortFilterSlots slots are taken.
    std::fprintf(stderr, "[bus] APU-port filter table full (%d slots)\n", kApuPortFilterSlots);
    return false;
}

void remove_apu_port_filter(ApuPortFilter filter) {
    for (ApuPortFilter& slot : apu_port_filters)
        if (slot == filter) slot = nullptr;
}

bool add_apu_port_read_hook(ApuPortReadHook hook) {
    for (ApuPortReadHook& slot : apu_port_read_hooks)
        if (!slot) {
            slot = hook;
            return true;
        }
    std::fprintf(stderr, "[bus] APU-port read hook table full (%d slots)\n", kApuPortReadHookSlots);
    return false;
}

void remove_apu_port_read_hook(ApuPortReadHook hook) {
    for (ApuPortReadHook& slot : apu_port_read_hooks)
        if (slot == hook) slot = nullptr;
}

// Never returns null: it falls back to the mapped byte, then the start of the ROM image, then a
// static zero byte; a work-RAM bank counts as off-rails even when the map yields a pointer.
const uint8_t* rom_pointer(GuestCpu& cpu, uint32_t address) {
    static const uint8_t no_rom = 0;
    const Cartridge& cart = *cpu.machine->cart;
    const uint8_t bank = uint8_t(address >> 16);
    const uint16_t offset = uint16_t(address);
    // Cx4 boards would ask the Cx4 model for its data window here; no Cx4 model exists yet.
    const uint8_t* pointer = rom_byte_pointer(cart, bank, offset);
    if (pointer && (bank & 0xFE) != 0x7E) return pointer;
    if (!offrails_reported) {
        offrails_reported = true;
        if (offrails_stderr_enabled()) {
            // The report names the innermost recompiled function when the recomp stack is
            // non-empty, and the interpreter's PC.
            const char* function = recomp_stack.depth > 0 ? recomp_stack.last_name : nullptr;
            std::fprintf(stderr, "[off-rails-romptr] addr=$%06X PB=$%02X DB=$%02X S=$%04X func=%s interp=$%06X\n",
                         address & 0xFFFFFF, cpu.pb, cpu.db, cpu.s, function ? function : "<none>",
                         bridge.interp_pc & 0xFFFFFF);
        }
    }
    if (pointer) return pointer;
    return cart.rom ? cart.rom : &no_rom;
}

uint8_t read8_outside_ram(GuestCpu& cpu, uint8_t bank, uint16_t offset) {
    uint8_t value;
    if (is_io_window(bank, offset)) {
        count_io_access(offset);
        // The current open-bus byte goes in as the answer for registers that drive nothing.
        value = io_read(cpu, offset, cpu.open_bus);
    } else {
        value = cart_side_read(cpu, bank, offset);
    }
    cpu.open_bus = value;
    return value;
}

uint16_t read16_outside_ram(GuestCpu& cpu, uint8_t bank, uint16_t offset) {
    Machine& machine = *cpu.machine;
    Cartridge& cart = *machine.cart;
    const uint16_t next = uint16_t(offset + 1);
    if (!(bank & 0x40) && offset < 0x2000) {  // only $1FFF reaches here: high byte from $2000
        const uint8_t low = cpu.wram[offset];
        cpu.open_bus = low;
        return uint16_t(low | read8(cpu, bank, next) << 8);
    }
    if (is_io_window(bank, offset)) {
        // Both bytes in the APU ports: one word read from the port model, then every read hook is
        // applied to the low byte and the high byte in turn.
        if (is_apu_port(offset) && is_apu_port(next)) {
            count_io_access(offset);
            count_io_access(next);
            const uint16_t word = apu_port_read16(machine, uint8_t(offset));
            uint8_t low = uint8_t(word), high = uint8_t(word >> 8);
            for (ApuPortReadHook hook : apu_port_read_hooks)
                if (hook) {
                    low = hook(offset, low);
                    high = hook(next, high);
                }
            cpu.open_bus = high;
            return uint16_t(low | high << 8);
        }
        // Otherwise the halves are read separately, and an unmapped high register returns the low
        // byte as its open-bus value.
        count_io_access(offset);
        const uint8_t low = io_read(cpu, offset, cpu.open_bus);
        cpu.open_bus = low;
        ++bus_cpu_cycle;  // the high byte comes a cycle later
        // A word at $5FFF leaves the I/O window, so its high byte at $6000 goes through read8's
        // full routing.
        if (next >= 0x6000) return uint16_t(low | read8(cpu, bank, next) << 8);
        count_io_access(next);
        const uint8_t high = io_read(cpu, next, low);
        cpu.open_bus = high;
        return uint16_t(low | high << 8);
    }
    const uint8_t board = cart.board_type;
    // Boards that answer the whole map take both bytes from cart_read; last_cpu_address is set to
    // the second byte's address before that byte is read.
    if (board == kBoardSuperFx || board == kBoardSa1 || (board == kBoardSdd1 && bank >= 0xC0)) {
        const uint8_t low = cart_read(cart, bank, offset);
        cart.last_cpu_address = uint32_t(bank) << 16 | next;
        const uint8_t high = cart_read(cart, bank, next);
        cpu.open_bus = high;
        return uint16_t(low | high << 8);
    }
    if (in_register_window(board, bank, offset)) {
        const uint8_t low = cart_read(cart, bank, offset);
        cpu.open_bus = low;
        // A word whose second byte leaves the register window reads that byte through read8's
        // normal routing.
        if (!in_register_window(board, bank, next)) return uint16_t(low | read8(cpu, bank, next) << 8);
        cart.last_cpu_address = uint32_t(bank) << 16 | next;
        const uint8_t high = cart_read(cart, bank, next);
        cpu.open_bus = high;
        return uint16_t(low | high << 8);
    }
    const int32_t battery = battery_ram_index(cart, bank, offset);
    if (battery >= 0) {  // the high byte left the window (the inline path took whole words)
        const uint8_t low = cart.sram[battery];
        cpu.open_bus = low;
        return uint16_t(low | read8(cpu, bank, next) << 8);
    }
    if (lorom_unmapped(board, bank, offset)) {
        // Both bytes in the hole repeat the open-bus byte: $5A gives $5A5A.
        if (lorom_unmapped(board, bank, next)) return uint16_t(cpu.open_bus * 0x0101);
        return uint16_t(cpu.open_bus | read8(cpu, bank, next) << 8);
    }
    // ROM: the byte after the backing byte, unless the word straddles a
    // 32 KiB mapping edge or the end of the image, where the map decides again.
    const uint8_t* pointer = rom_pointer(cpu, uint32_t(bank) << 16 | offset);
    const uint8_t low = pointer[0];
    const bool inside_image = cart.rom && pointer >= cart.rom && pointer + 1 < cart.rom + cart.rom_size;
    // Offsets $7FFF and $FFFF end a 32 KiB half; the next byte ($8000, or $0000 of the same bank
    // after the 16-bit wrap) may map elsewhere, so it is looked up again.
    if (!inside_image || (offset & 0x7FFF) == 0x7FFF) return uint16_t(low | read8(cpu, bank, next) << 8);
    cpu.open_bus = pointer[1];
    return uint16_t(low | pointer[1] << 8);
}

// No open-bus update on writes; cartridge addresses outside coprocessor windows and battery RAM
// are dropped.
void write8_outside_ram(GuestCpu& cpu, uint8_t bank, uint16_t offset, uint8_t value) {
    if (is_io_window(bank, offset)) {
        count_io_access(offset);
        io_write(cpu, offset, value);
        return;
    }
    Cartridge& cart = *cpu.machine->cart;
    if (coprocessor_answers(cart.board_type, bank, offset)) {
        cart_write(cart, bank, offset, value);
        return;
    }
    const int32_t index = battery_ram_index(cart, bank, offset);
    if (index >= 0) cart.sram[index] = value;
}

void write16_outside_ram(GuestCpu& cpu, uint8_t bank, uint16_t offset, uint16_t value) {
    const uint8_t low = uint8_t(value), high = uint8_t(value >> 8);
    const uint16_t next = uint16_t(offset + 1);
    if (is_io_window(bank, offset)) {
        // $2118 taken as a word goes to the PPU as one VRAM word write instead of two register
        // writes.
        if (offset == 0x2118) {
            count_io_access(offset);
            count_io_access(next);
            cpu.open_bus = high;
            // The machine is caught up to the CPU's master clock first, so the write lands at the
            // current time.
            catch_up(*cpu.machine, int64_t(cpu.master));
            ppu_write_vram_word(*cpu.machine->ppu, value);
            return;
        }
        if (is_apu_port(offset) && is_apu_port(next)) {
            Machine& machine = *cpu.machine;
            count_io_access(offset);
            count_io_access(next);
            catch_up(machine, int64_t(cpu.master));
            machine.cart->last_cpu_address = uint32_t(bank) << 16 | offset;
            cpu.open_bus = high;
            // A plugin filter sees each byte, high first; unclaimed, the pair is one word write.
            const bool high_claimed = apu_port_write_claimed(next, high);
            const bool low_claimed = apu_port_write_claimed(offset, low);
            if (!high_claimed && !low_claimed) {
                apu_port_write16(machine, uint8_t(offset), value);
                return;
            }
            if (!high_claimed) apu_port_write(machine, uint8_t(next), high);
            if (!low_claimed) apu_port_write(machine, uint8_t(offset), low);
            return;
        }
        if (is_apu_port(offset)) {  // $217F: the APU ports take the high byte first, here $2180
            store8(cpu, bank, next, high);
            store8(cpu, bank, offset, low);
            cpu.open_bus = high;
            return;
        }
    }
    // The generic split: each byte goes through store8 and is routed on its own, so a word can
    // span two different regions.
    store8(cpu, bank, offset, low);
    ++bus_cpu_cycle;  // the high byte goes a cycle later
    store8(cpu, bank, next, high);
}

uint8_t io_read(GuestCpu& cpu, uint16_t offset, uint8_t open_bus) {
    Machine& machine = *cpu.machine;
    const uint8_t low = uint8_t(offset);
    // Dispatch is on the offset's high byte; every unhandled register returns the open-bus byte
    // passed in.
    switch (offset >> 8) {
    case 0x20:
        if (low < 0x08 && msu1_active()) return msu1_read(offset);
        return open_bus;
    case 0x21:
        if (low < 0x40) {
            // Only a $2137 read catches the machine up, unlike io_write, which does so for every
            // write.
            if (low == 0x37) catch_up(machine, int64_t(cpu.master));  // latched counters must be current
            return ppu_read_register(*machine.ppu, low, open_bus);
        }
        if (low < 0x80) return apu_port_byte(machine, offset);
        if (low == 0x80) return wram_port_read(machine);
        return open_bus;
    case 0x22:
    case 0x23:  // SA-1 registers
        if (machine.cart->board_type == kBoardSa1) return cart_read(*machine.cart, 0, offset);
        return open_bus;
    case 0x30: case 0x31: case 0x32: case 0x33:
    case 0x34: case 0x35: case 0x36: case 0x37:  // SuperFX registers ($3000-$32FF), SA-1 I-RAM
        if (machine.cart->board_type == kBoardSa1 || (machine.cart->board_type == kBoardSuperFx && offset < 0x3300))
            return cart_read(*machine.cart, 0, offset);
        return open_bus;
    case 0x40:
        if (low == 0x16 || low == 0x17) return register_read(machine, offset, bus_from_interpreter, open_bus);
        return open_bus;
    case 0x42:
        if (low < 0x20) return register_read(machine, offset, bus_from_interpreter, open_bus);
        return open_bus;
    case 0x43:
        // DMA register slots marked unused return open bus rather than a stored value.
        if (low < 0x80 && !dma_register_unused(low)) return dma_read_register(*machine.dma, low);
        return open_bus;
    case 0x48:
        if (low < 0x08 && machine.cart->board_type == kBoardSdd1) return cart_read(*machine.cart, 0x00, offset);
        return open_bus;
    default:
        return open_bus;
    }
}

void io_write(GuestCpu& cpu, uint16_t offset, uint8_t value) {
    Machine& machine = *cpu.machine;
    // Catch-up runs before the dispatch, so every write through this path sees the machine at the
    // CPU's current time.
    catch_up(machine, int64_t(cpu.master));
    const uint8_t low = uint8_t(offset);
    switch (offset >> 8) {
    case 0x20:
        if (low < 0x08 && msu1_active()) msu1_write(offset, value);
        return;
    case 0x21:
        if (low < 0x40) ppu_write_register(*machine.ppu, low, value, kSourceCpu);
        else if (low < 0x80) {
            if (!apu_port_write_claimed(offset, value)) apu_port_write(machine, low, value);
        }
        else wram_port_write(machine, low, value);
        return;
    case 0x22:
    case 0x23:  // SA-1 registers
        if (machine.cart->board_type == kBoardSa1) cart_write(*machine.cart, 0, offset, value);
        return;
    case 0x30: case 0x31: case 0x32: case 0x33:
    case 0x34: case 0x35: case 0x36: case 0x37:  // SuperFX registers ($3000-$32FF), SA-1 I-RAM
        if (machine.cart->board_type == kBoardSa1 || (machine.cart->board_type == kBoardSuperFx && offset < 0x3300))
            cart_write(*machine.cart, 0, offset, value);
        return;
    case 0x40:
        // Guest code that strobes the pads by hand needs the latch, so the CPU bus passes $4016 on.
        if (low == 0x16) register_write(machine, offset, value);
        return;
    case 0x42:
        if (low < 0x20) register_write(machine, offset, value);
        return;
    case 0x43:
        if (low < 0x80) {
            dma_write_register(*machine.dma, low, value);
            // Each DMA register write is also shown to the cartridge after the DMA unit takes it.
            cart_snoop_dma_register(*machine.cart, low, value);
        }
        return;
    case 0x48:
        if (low < 0x08 && machine.cart->board_type == kBoardSdd1) cart_write(*machine.cart, 0x00, offset, value);
        return;
    default:
        return;
    }
}

// The B-bus read is indexed by the $21xx low byte; unmapped addresses return 0, as there is no
// open-bus byte here, and no read hooks are skipped.
uint8_t bbus_read(Machine& machine, uint8_t low) {
    if (low < 0x40) return ppu_read_register(*machine.ppu, low, 0);
    if (low < 0x80) return apu_port_byte(machine, uint16_t(0x2100 | low));
    if (low == 0x80) return wram_port_read(machine);
    return 0;
}

void bbus_write(Machine& machine, uint8_t low, uint8_t value, WriteSource source) {
    if (low < 0x40) ppu_write_register(*machine.ppu, low, value, source);
    else if (low < 0x80) {
        // DMA and HDMA are not CPU port accesses: the raw write skips the
        // plugin filters and the coarse-regime touch.
        apu_port_write_raw(machine, low, value);
    }
    else wram_port_write(machine, low, value);
}

// A flat 24-bit read: banks $7E/$7F and the low mirror come from work RAM, then the B-bus, pad and
// CPU registers and DMA registers in system banks; every other address goes to cart_read,
// including the rest of the I/O window.
uint8_t bus_read(Machine& machine, uint32_t address) {
    const uint8_t bank = uint8_t(address >> 16);
    const uint16_t offset = uint16_t(address);
    if ((bank & 0xFE) == 0x7E) return machine.wram[address & 0x1FFFF];
    if (!(bank & 0x40)) {
        if (offset < 0x2000) return machine.wram[offset];
        if (offset >= 0x2100 && offset <= 0x21FF) return bbus_read(machine, uint8_t(offset));
        // register_read here gets true as its from-interpreter argument, whatever
        // bus_from_interpreter holds.
        if (offset == 0x4016 || offset == 0x4017 || (offset >= 0x4200 && offset <= 0x421F))
            return register_read(machine, offset, true);
        if (offset >= 0x4300 && offset <= 0x437F) return dma_read_register(*machine.dma, uint8_t(offset & 0x7F));
    }
    return cart_read(*machine.cart, bank, offset);
}

// Unlike bus_read, writes accept $4016 but not $4017 among the pad registers.
void bus_write(Machine& machine, uint32_t address, uint8_t value) {
    const uint8_t bank = uint8_t(address >> 16);
    const uint16_t offset = uint16_t(address);
    if ((bank & 0xFE) == 0x7E) {
        machine.wram[address & 0x1FFFF] = value;
        if (bus_write_hook) bus_write_hook(bank, offset, value, 1, "snes_write");
    } else if (!(bank & 0x40)) {
        if (offset < 0x2000) {
            machine.wram[offset] = value;
            if (bus_write_hook) bus_write_hook(0x7E, offset, value, 1, "snes_write_mirror");
        } else if (offset >= 0x2100 && offset <= 0x21FF) {
            bbus_write(machine, uint8_t(offset), value);
        } else if (offset == 0x4016 || (offset >= 0x4200 && offset <= 0x421F)) {
            register_write(machine, offset, value);
        } else if (offset >= 0x4300 && offset <= 0x437F) {
            dma_write_register(*machine.dma, uint8_t(offset & 0x7F), value);
            cart_snoop_dma_register(*machine.cart, uint8_t(offset & 0x7F), value);
        }
    }
    // Outside the if/else chain: every write, including ones already stored to work RAM or
    // registers, is also passed to cart_write.
    cart_write(*machine.cart, bank, offset, value);
}
