// The cartridge record: loading an image into a board and the board's answers
// to the bus.
#include "machine/cartridge.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "audio/upload_patch.h"
#include "coproc/cx4/cx4.h"
#include "coproc/dsp1/dsp1.h"
#include "coproc/sa1/sa1.h"
#include "coproc/sdd1/sdd1.h"
#include "coproc/superfx/gsu.h"
#include "guest/guest_cpu.h"
#include "machine/bus.h"
#include "machine/machine.h"
#include "mods/mod_runtime.h"
#include "persist/state_stream.h"
#include "video/ppu.h"

// ---------------------------------------------------------------------------
// Coprocessor attachment points: each chip's model plugs in here, and boards
// without their chip (a model that could not be created) answer 0 and drop
// writes in its window.

namespace {

// The ROM file the cartridge came from: firmware files are also looked for beside it.
std::string coprocessor_rom_path;

// Reads the main CPU's master clock through cart.guest_clock, or 0 when the cartridge was created
// without a CPU.
uint64_t guest_now(const Cartridge& cart) { return cart.guest_clock ? *cart.guest_clock : 0; }

// coprocessor is untyped, so each accessor trusts board_type for the cast and returns null on
// other boards or when no chip exists; callers chain all five to act on whichever chip is present.
Dsp1* dsp1_of(const Cartridge& cart) {
    const bool dsp1_board = cart.board_type == kBoardDsp1 || cart.board_type == kBoardDsp1HiRom;
    return dsp1_board ? static_cast<Dsp1*>(cart.coprocessor) : nullptr;
}

Cx4* cx4_of(const Cartridge& cart) {
    return cart.board_type == kBoardCx4 ? static_cast<Cx4*>(cart.coprocessor) : nullptr;
}

Sdd1* sdd1_of(const Cartridge& cart) {
    return cart.board_type == kBoardSdd1 ? static_cast<Sdd1*>(cart.coprocessor) : nullptr;
}

Gsu* superfx_of(const Cartridge& cart) {
    return cart.board_type == kBoardSuperFx ? static_cast<Gsu*>(cart.coprocessor) : nullptr;
}

Sa1* sa1_of(const Cartridge& cart) {
    return cart.board_type == kBoardSa1 ? static_cast<Sa1*>(cart.coprocessor) : nullptr;
}

// The bus's cached ROM pages follow the S-DD1's bank registers.
void refresh_rom_pages(const Cartridge& cart) {
    // Rebuilds only when the bus's cached pages belong to this cartridge; pages of another
    // cartridge are left alone.
    if (bus_rom_pages.cart == &cart) build_bus_rom_pages(cart);
}

}  // namespace

// A null path stores the empty string; coprocessor_create reads the path, so a change takes effect
// from the next load.
void set_coprocessor_rom_path(const char* rom_path) { coprocessor_rom_path = rom_path ? rom_path : ""; }

// Creates the board's one chip and stores it in cart.coprocessor. The Cx4, SuperFX and SA-1
// receive cart.rom and cart.sram, so those must already hold the new image; DSP-1, Cx4, SuperFX
// and SA-1 are reset to the current guest clock, and the S-DD1 is linked into the DMA unit when
// one exists.
static void coprocessor_create(Cartridge& cart) {
    // Boards without a chip keep null, which every accessor and window handler treats as absent.
    cart.coprocessor = nullptr;
    switch (cart.board_type) {
    case kBoardDsp1:
    case kBoardDsp1HiRom: {
        Dsp1* dsp = dsp1_create();
        std::printf("[dsp1] implementation=%s (build-fixed)\n", "LLE");
        dsp1_load_firmware(*dsp, coprocessor_rom_path.c_str());
        dsp1_reset(*dsp, guest_now(cart));
        cart.coprocessor = dsp;
        break;
    }
    case kBoardCx4: {
        Cx4* chip = cx4_create(cart.rom, cart.rom_size, cart.sram, cart.sram_size);
        cx4_load_firmware(*chip, coprocessor_rom_path.c_str());
        cx4_reset(*chip, guest_now(cart));
        cart.coprocessor = chip;
        break;
    }
    case kBoardSdd1: {
        Sdd1* chip = sdd1_create(cart.rom, cart.rom_size);
        cart.coprocessor = chip;
        if (cart.machine && cart.machine->dma) cart.machine->dma->sdd1 = &chip->link;
        break;
    }
    case kBoardSuperFx: {
        Gsu* gsu = gsu_create(cart.rom, cart.rom_size, cart.sram, cart.sram_size);
        gsu_reset(*gsu, guest_now(cart));
        cart.coprocessor = gsu;
        break;
    }
    case kBoardSa1: {
        Sa1* chip = sa1_create(cart.rom, cart.rom_size, cart.sram, cart.sram_size);
        sa1_reset(*chip, guest_now(cart));
        cart.coprocessor = chip;
        break;
    }
    default:
        break;
    }
}

// The S-DD1 is unlinked from DMA only if DMA still points at this chip's link, and before the chip
// is freed, so DMA keeps no pointer into freed memory.
static void coprocessor_destroy(Cartridge& cart) {
    if (Dsp1* dsp = dsp1_of(cart)) dsp1_destroy(dsp);
    if (Cx4* chip = cx4_of(cart)) cx4_destroy(chip);
    if (Sdd1* chip = sdd1_of(cart)) {
        if (cart.machine && cart.machine->dma && cart.machine->dma->sdd1 == &chip->link)
            cart.machine->dma->sdd1 = nullptr;
        sdd1_destroy(chip);
    }
    if (Gsu* gsu = superfx_of(cart)) gsu_destroy(gsu);
    if (Sa1* chip = sa1_of(cart)) sa1_destroy(chip);
    cart.coprocessor = nullptr;
}

// An S-DD1 reset changes its bank registers, so cached ROM pages are rebuilt after it.
static void coprocessor_reset(Cartridge& cart) {
    if (Dsp1* dsp = dsp1_of(cart)) dsp1_reset(*dsp, guest_now(cart));
    if (Cx4* chip = cx4_of(cart)) cx4_reset(*chip, guest_now(cart));
    if (Sdd1* chip = sdd1_of(cart)) {
        sdd1_reset(*chip);
        refresh_rom_pages(cart);
    }
    if (Gsu* gsu = superfx_of(cart)) gsu_reset(*gsu, guest_now(cart));
    if (Sa1* chip = sa1_of(cart)) sa1_reset(*chip, guest_now(cart));
}

// The S-DD1 is not stepped here; the SA-1 also gets the last CPU bus address.
static void coprocessor_run_to(Cartridge& cart, uint64_t guest_master_clock) {
    if (Dsp1* dsp = dsp1_of(cart)) dsp1_sync(*dsp, guest_master_clock);
    if (Cx4* chip = cx4_of(cart)) cx4_sync(*chip, guest_master_clock);
    if (Gsu* gsu = superfx_of(cart)) gsu_sync(*gsu, guest_master_clock);
    if (Sa1* chip = sa1_of(cart)) sa1_sync(*chip, guest_master_clock, cart.last_cpu_address);
}

// Only the Cx4, SuperFX and SA-1 can assert an IRQ; DSP-1, S-DD1 and chipless boards return false.
bool coprocessor_irq(const Cartridge& cart) {
    if (const Cx4* chip = cx4_of(cart)) return cx4_irq(*chip);
    if (const Gsu* gsu = superfx_of(cart)) return gsu_irq(*gsu);
    if (const Sa1* chip = sa1_of(cart)) return sa1_irq_to_snes(*chip);
    return false;
}

// Passes the new master clock to each clocked chip; the S-DD1 has none.
void resync_coprocessor_clock(Cartridge& cart, uint64_t master_clock) {
    if (Dsp1* dsp = dsp1_of(cart)) dsp1_resync(*dsp, master_clock);
    if (Cx4* chip = cx4_of(cart)) cx4_resync(*chip, master_clock);
    if (Gsu* gsu = superfx_of(cart)) gsu_resync(*gsu, master_clock);
    if (Sa1* chip = sa1_of(cart)) sa1_resync(*chip, master_clock);
}

bool cart_has_dsp1(const Cartridge& cart) { return dsp1_of(cart) != nullptr; }

// Each state function does nothing on other boards, so a caller may invoke all of them whatever
// the board.
void cart_superfx_state(Cartridge& cart, StateStream& stream) {
    if (Gsu* gsu = superfx_of(cart)) gsu_state(*gsu, stream);
}

void cart_cx4_state(Cartridge& cart, StateStream& stream) {
    if (Cx4* chip = cx4_of(cart)) cx4_state(*chip, stream);
}

void cart_dsp1_state(Cartridge& cart, StateStream& stream) {
    if (Dsp1* dsp = dsp1_of(cart)) dsp1_state(*dsp, stream);
}

void cart_sdd1_state(Cartridge& cart, StateStream& stream) {
    Sdd1* chip = sdd1_of(cart);
    if (!chip) return;
    sdd1_state(*chip, stream);
    // Loaded bank registers may differ from the running ones, so the ROM pages are rebuilt after a
    // load only.
    if (stream.loading()) refresh_rom_pages(cart);
}

void cart_sa1_state(Cartridge& cart, StateStream& stream) {
    if (Sa1* chip = sa1_of(cart)) sa1_state(*chip, stream);
}

// Returns a message only for a DSP-1 board whose firmware was not found, null otherwise; the load
// itself still succeeds without firmware.
const char* coprocessor_setup_error(const Cartridge& cart) {
    const Dsp1* dsp = dsp1_of(cart);
    if (dsp && !dsp->firmware_present)
        return "this cartridge needs the DSP-1 firmware dsp1b.rom (8192 bytes): place it beside the program, "
               "in firmware/ or beside the ROM, or name it with CORVANE_DSP1_ROM";
    return nullptr;
}

// DSP-1 host interface: `status` is address bit 12 (clear DR, set SR).
static uint8_t dsp1_window_read(Cartridge& cart, bool status) {
    Dsp1* dsp = dsp1_of(cart);
    // Reads 0 when the DSP-1 model could not be created.
    return dsp ? dsp1_read(*dsp, status) : 0;
}
static void dsp1_window_write(Cartridge& cart, bool status, uint8_t value) {
    if (Dsp1* dsp = dsp1_of(cart)) dsp1_write(*dsp, status, value);
}

// Cx4 window: banks with bit 6 clear, $6000..$7FFF.
static uint8_t cx4_window_read(Cartridge& cart, uint16_t offset) {
    Cx4* chip = cx4_of(cart);
    return chip ? cx4_read(*chip, offset) : 0;
}
static void cx4_window_write(Cartridge& cart, uint16_t offset, uint8_t value) {
    if (Cx4* chip = cx4_of(cart)) cx4_write(*chip, offset, value);
}
// While the Cx4 holds the bus, the CPU's vector fetches read its window.
static bool cx4_vector_read(Cartridge& cart, uint8_t bank, uint16_t offset, uint8_t& value) {
    Cx4* chip = cx4_of(cart);
    // Only banks $00 and $80 at $FFC0-$FFFF, and only while the Cx4 overrides vectors, redirect to
    // $7F40 plus the low six bits: $00:FFEA reads $7F6A.
    if (!chip || (bank & 0x7F) != 0 || offset < 0xFFC0 || !cx4_vectors_overridden(*chip)) return false;
    value = cx4_read(*chip, uint16_t(0x7F40 | (offset & 0x3F)));
    return true;
}

// S-DD1 registers: banks with bit 6 clear, $4800..$4807.
static uint8_t sdd1_register_read(Cartridge& cart, uint16_t offset) {
    const Sdd1* chip = sdd1_of(cart);
    return chip ? sdd1_read(*chip, offset) : 0;
}
static void sdd1_register_write(Cartridge& cart, uint16_t offset, uint8_t value) {
    Sdd1* chip = sdd1_of(cart);
    if (!chip) return;
    uint8_t banks[4];
    // The four bank bytes are compared before and after the write, so ROM pages are rebuilt only
    // when a bank register actually changed.
    std::memcpy(banks, chip->banks, sizeof banks);
    sdd1_write(*chip, offset, value);
    if (std::memcmp(banks, chip->banks, sizeof banks) != 0) refresh_rom_pages(cart);
}
// S-DD1 decompressor: claims reads of banks $C0-$FF while a transfer streams from it.
static bool sdd1_decompressor_read(Cartridge& cart, uint8_t bank, uint16_t offset, uint8_t& value) {
    Sdd1* chip = sdd1_of(cart);
    // True with value set only while the chip streams that address; otherwise the caller falls
    // back to plain ROM.
    return chip && sdd1_cpu_read(*chip, uint32_t(bank) << 16 | offset, value);
}

void cart_snoop_dma_register(Cartridge& cart, uint8_t low, uint8_t value) {
    // DMA register writes at $4300 plus low are passed on so the S-DD1 sees each channel's setup.
    if (Sdd1* chip = sdd1_of(cart)) sdd1_snoop(*chip, uint16_t(0x4300 | low), value);
}

// ---------------------------------------------------------------------------

Cartridge* cartridge_create(Machine* machine) {
    Cartridge* cart = new Cartridge{};
    cart->machine = machine;
    // Coprocessors follow the main CPU's clock, which runs ahead of the machine's.
    if (machine && machine->cpu) cart->guest_clock = &machine->cpu->master;
    return cart;
}

// The bus pages point into rom and the chips hold rom and sram, so both are dropped before the
// buffers are freed; the cartridge is left empty and ready for another load.
static void release_contents(Cartridge& cart) {
    drop_bus_rom_pages(cart);
    coprocessor_destroy(cart);
    delete[] cart.rom;
    delete[] cart.sram;
    cart.rom = nullptr;
    cart.sram = nullptr;
    cart.rom_size = 0;
    cart.file_rom_size = 0;
    cart.sram_size = 0;
    cart.board_type = kBoardUnknown;
    cart.copier_header_stripped = false;
    cart.header = CartHeader{};
    cart.pal = 0;
}

void cartridge_destroy(Cartridge* cart) {
    // Accepts null.
    if (cart == nullptr) return;
    release_contents(*cart);
    delete cart;
}

// Pads to the next power of two by repeating the image's trailing blocks, so
// the mirrors fall where a board with that many ROM chips would put them.
static uint8_t* padded_copy(const uint8_t* image, size_t image_size, uint32_t& padded_size) {
    // Size starts at 32 KiB and doubles past the image. For a 3 MiB image n is 4 MiB; the loop
    // reaches block 1 MiB, the lowest set bit of filled, and copies the third MiB into the fourth.
    // Lower bits are already zero when each bit is reached, so adding block carries upward and the
    // loop ends exactly at n; a power-of-two image copies nothing.
    uint32_t n = 32768;
    while (n < image_size) n <<= 1;
    uint8_t* rom = new uint8_t[n];
    std::memcpy(rom, image, image_size);
    size_t filled = image_size;
    for (size_t block = 1; filled < n; block <<= 1) {
        if (filled & block) {
            std::memcpy(rom + filled, rom + filled - block, block);
            filled += block;
        }
    }
    padded_size = n;
    return rom;
}

// Rejects files under 32 KiB or above kMaxRomFileSize; every failure releases the current
// contents, so a failed load leaves the cartridge empty. Old contents are freed only after the new
// ROM copy exists, then board, RAM, chip and ROM pages are set up in that order.
bool load_cartridge(Cartridge& cart, const uint8_t* bytes, size_t size) {
    if (size <= 32767) {
        std::printf("Failed to load rom: rom to small (%d bytes)\n", int(size));
        release_contents(cart);
        return false;
    }
    if (size > kMaxRomFileSize) {
        std::printf("Failed to load rom: rom too large (%zu bytes)\n", size);
        release_contents(cart);
        return false;
    }
    size_t pos = choose_header_position(bytes, size);
    CartHeader header = score_header(bytes, size, pos);
    // pos counts from the start of the file, copier prefix included; the image used below skips
    // kCopierHeaderSize bytes.
    bool stripped = pos == kHeaderLoRomCopier || pos == kHeaderHiRomCopier;
    int type = detect_board_type(header);
    if (type < 0) {
        release_contents(cart);
        return false;
    }
    std::printf("[snes_load] name=%s coproc=%d chips=%d maker=%02x -> cartType=%d\n", header.name,
                header.chips_hi, header.chips_lo, header.maker, type);

    const uint8_t* image = stripped ? bytes + kCopierHeaderSize : bytes;
    size_t image_size = stripped ? size - kCopierHeaderSize : size;
    uint32_t padded_size = 0;
    uint8_t* rom = padded_copy(image, image_size, padded_size);
    uint32_t sram_size = battery_ram_size(type, header);
    // An active mod plugin may ask for battery RAM the header does not give.
    if (sram_size == 0) sram_size = snes_mod_runtime_synthetic_sram_size_c();

    release_contents(cart);
    cart.board_type = uint8_t(type);
    cart.rom = rom;
    cart.rom_size = padded_size;
    cart.sram_size = sram_size;
    // Battery RAM starts zeroed.
    cart.sram = sram_size ? new uint8_t[sram_size]() : nullptr;
    sound_driver_upload_patch(cart.rom, cart.rom_size);
    // Comes after rom, sram and their sizes are set, since the chip models receive those pointers.
    coprocessor_create(cart);

    // file_rom_size keeps the unpadded image size; rom_size is the padded one.
    cart.file_rom_size = uint32_t(image_size);
    cart.copier_header_stripped = stripped;
    cart.header = header;
    cart.pal = header.pal;
    if (cart.machine && cart.machine->ppu) ppu_set_pal(*cart.machine->ppu, cart.pal != 0);
    // Built last, after the S-DD1 exists, because its pages follow the chip's bank registers.
    build_bus_rom_pages(cart);
    return true;
}

bool load_cartridge(Machine& machine, const uint8_t* bytes, size_t size) {
    // False when the machine has no cartridge record.
    if (machine.cart == nullptr) return false;
    return load_cartridge(*machine.cart, bytes, size);
}

// ---------------------------------------------------------------------------
// ROM mapping.

static bool is_lorom_sram_bank(uint8_t bank) { return (bank >= 0x70 && bank <= 0x7D) || bank >= 0xF0; }

static const uint8_t* rom_at(const Cartridge& cart, uint32_t file_offset) {
    // rom_size is a power of two from padded_copy, so masking mirrors any offset: with 1 MiB,
    // $180000 reads $080000.
    return cart.rom + (file_offset & (cart.rom_size - 1));
}

static const uint8_t* lorom_pointer(const Cartridge& cart, uint8_t bank, uint16_t offset) {
    // Below $8000 only banks with bit 6 set map ROM, and not battery-RAM banks when RAM exists.
    // Each bank gives 32 KiB: $81:8000 becomes ($81 << 15 & $3FFFFF) | 0 = $008000.
    if (offset < 0x8000) {
        if (!(bank & 0x40)) return nullptr;
        if (is_lorom_sram_bank(bank) && cart.sram_size) return nullptr;
    }
    return rom_at(cart, ((uint32_t(bank) << 15) & 0x3FFFFF) | (offset & 0x7FFF));
}

static const uint8_t* hirom_pointer(const Cartridge& cart, uint8_t bank, uint16_t offset) {
    // Each bank gives 64 KiB and the lower half of banks with bit 6 clear is not ROM: $C1:2000
    // becomes $012000.
    if (offset < 0x8000 && !(bank & 0x40)) return nullptr;
    return rom_at(cart, ((uint32_t(bank) << 16) & 0x3FFFFF) | offset);
}

// Banks $C0-$FF of the SA-1 and S-DD1 memory controllers at power-on: four
// 1 MiB blocks in order, each mapped HiROM-style.
static const uint8_t* mmc_power_on_pointer(const Cartridge& cart, uint8_t bank, uint16_t offset) {
    // $D3:1234 is block 1 with bank nibble 3, giving $131234.
    uint32_t block = (bank >> 4) & 3;
    return rom_at(cart, block << 20 | uint32_t(bank & 0x0F) << 16 | offset);
}

const uint8_t* rom_byte_pointer(const Cartridge& cart, uint8_t bank, uint16_t offset) {
    // Null for banks $7E/$7F and where no ROM answers. On the S-DD1 a present chip maps banks
    // $C0-$FF and the upper half of banks with bit 6 clear through its bank registers; without a
    // chip, banks $C0-$FF use the power-on layout and the rest are LoROM.
    if (cart.rom == nullptr || bank == 0x7E || bank == 0x7F) return nullptr;
    switch (cart.board_type) {
    case kBoardLoRom:
    case kBoardCx4:
    case kBoardDsp1:
        return lorom_pointer(cart, bank, offset);
    case kBoardHiRom:
    case kBoardDsp1HiRom:
        return hirom_pointer(cart, bank, offset);
    case kBoardSa1:
        if (const Sa1* chip = sa1_of(cart)) return sa1_rom_pointer(*chip, bank, offset);
        return nullptr;
    case kBoardSdd1: {
        const Sdd1* chip = sdd1_of(cart);
        const bool controller_mapped = bank >= 0xC0 || (!(bank & 0x40) && offset >= 0x8000);
        if (chip && controller_mapped) return sdd1_rom_pointer(*chip, bank, offset);
        if (bank >= 0xC0) return mmc_power_on_pointer(cart, bank, offset);
        return lorom_pointer(cart, bank, offset);
    }
    default:
        return nullptr;
    }
}

// ---------------------------------------------------------------------------
// Bus answers by board.

static uint8_t rom_or_zero(const Cartridge& cart, uint8_t bank, uint16_t offset) {
    const uint8_t* p = rom_byte_pointer(cart, bank, offset);
    return p ? *p : 0;
}

static uint8_t* lorom_sram(Cartridge& cart, uint8_t bank, uint16_t offset) {
    // Covers banks $70-$7D and $F0-$FF below $8000, 32 KiB per bank, masked to the RAM size: with
    // 8 KiB, $71:0010 lands on index $10.
    if (!cart.sram_size || offset >= 0x8000 || !is_lorom_sram_bank(bank)) return nullptr;
    return cart.sram + ((uint32_t(bank & 0x0F) << 15 | offset) & (cart.sram_size - 1));
}

static uint8_t* hirom_sram(Cartridge& cart, uint8_t bank, uint16_t offset) {
    // Banks with bit 6 clear give 8 KiB each at $6000-$7FFF within 512 KiB: with 32 KiB, $21:6000
    // gives $42000, masked to $2000.
    if (!cart.sram_size || (bank & 0x40) || offset < 0x6000 || offset >= 0x8000) return nullptr;
    return cart.sram + ((((uint32_t(bank) << 13) & 0x7FFFF) | (offset & 0x1FFF)) & (cart.sram_size - 1));
}

static bool in_dsp1_window(uint8_t bank, uint16_t offset) {
    // Banks $00-$1F and $80-$9F, where address bit 12 selects data or status.
    return (bank & 0x7F) < 0x20 && offset >= 0x6000 && offset < 0x8000;
}

static uint8_t* dsp1_sram(Cartridge& cart, uint8_t bank, uint16_t offset) {
    // Banks $20-$3F and $A0-$BF at $6000-$7FFF all share one 8 KiB window.
    uint8_t low_bank = bank & 0x7F;
    if (!cart.sram_size || low_bank < 0x20 || low_bank > 0x3F || offset < 0x6000 || offset >= 0x8000)
        return nullptr;
    return cart.sram + ((offset & 0x1FFF) & (cart.sram_size - 1));
}

// DSP-1 boards keep the battery RAM window of their base map as well.
static uint8_t* dsp1_board_sram(Cartridge& cart, uint8_t bank, uint16_t offset) {
    // The DSP-1 RAM window is tried before the base map's.
    if (uint8_t* ram = dsp1_sram(cart, bank, offset)) return ram;
    return cart.board_type == kBoardDsp1 ? lorom_sram(cart, bank, offset) : hirom_sram(cart, bank, offset);
}

static bool in_low_window(uint8_t bank, uint16_t offset, uint16_t first, uint16_t last) {
    return !(bank & 0x40) && offset >= first && offset <= last;
}

// The SuperFX's game pak RAM is the battery RAM: its index, or -1 outside it.
static int32_t superfx_ram_index(const Cartridge& cart, uint8_t bank, uint16_t offset) {
    if (!cart.sram_size) return -1;
    // Banks $70 and $71 give a 128 KiB span, and $6000-$7FFF of banks with bit 6 clear shows its
    // first 8 KiB; with 64 KiB, $71:0000 wraps to index 0.
    if (bank == 0x70 || bank == 0x71) return int32_t((uint32_t(bank & 1) << 16 | offset) & (cart.sram_size - 1));
    if (in_low_window(bank, offset, 0x6000, 0x7FFF)) return int32_t((offset & 0x1FFF) & (cart.sram_size - 1));
    return -1;
}

// ROM offset of a SuperFX board address, or -1 where no ROM answers.
static int32_t superfx_rom_offset(const Cartridge& cart, uint8_t bank, uint16_t offset) {
    if (cart.rom == nullptr || bank == 0x7E || bank == 0x7F) return -1;
    // Banks with bit 6 set map HiROM-style counting from $40 (and $C0): $C1:0000 gives $10000.
    // Upper halves of the other banks are LoROM-style.
    if (bank & 0x40) return int32_t(((uint32_t((bank & 0x7F) - 0x40) << 16) | offset) & (cart.rom_size - 1));
    if (offset >= 0x8000) return int32_t((((uint32_t(bank) << 15) & 0x3FFFFF) | (offset & 0x7FFF)) & (cart.rom_size - 1));
    return -1;
}

static uint8_t cpu_open_bus(const Cartridge& cart) {
    return cart.machine && cart.machine->cpu ? cart.machine->cpu->open_bus : 0;
}

static uint8_t superfx_read(Cartridge& cart, uint8_t bank, uint16_t offset) {
    // The GSU is synced first so the access sees its state at the CPU's current clock. Registers
    // at $3000-$32FF win, then game pak RAM, then ROM, with RAM and ROM reads going through the
    // GSU model; anything else reads 0.
    Gsu* gsu = superfx_of(cart);
    if (gsu == nullptr) return 0;
    gsu_sync(*gsu, guest_now(cart));
    if (in_low_window(bank, offset, 0x3000, 0x32FF)) return gsu_read(*gsu, offset);
    const int32_t ram = superfx_ram_index(cart, bank, offset);
    if (ram >= 0) return gsu_cpu_ram_read(*gsu, uint32_t(ram), cpu_open_bus(cart));
    const int32_t rom = superfx_rom_offset(cart, bank, offset);
    return rom >= 0 ? gsu_cpu_rom_read(*gsu, uint32_t(rom)) : 0;
}

// CPU writes to game pak RAM are never blocked, even while the GSU owns it.
static void superfx_write(Cartridge& cart, uint8_t bank, uint16_t offset, uint8_t value) {
    Gsu* gsu = superfx_of(cart);
    if (gsu == nullptr) return;
    gsu_sync(*gsu, guest_now(cart));
    if (in_low_window(bank, offset, 0x3000, 0x32FF)) {
        gsu_write(*gsu, offset, value, guest_now(cart));
        return;
    }
    const int32_t ram = superfx_ram_index(cart, bank, offset);
    // The store goes straight into battery RAM without asking the GSU model.
    if (ram >= 0) cart.sram[ram] = value;
}

static void run_coprocessor_now(Cartridge& cart) {
    // Catches the chip up to the CPU's master clock before an access, so the access sees the
    // chip's state at that cycle.
    if (cart.guest_clock) run_coprocessor_to(cart, *cart.guest_clock);
}

uint8_t cart_read(Cartridge& cart, uint8_t bank, uint16_t offset) {
    // Chip boards sync their chip before decoding. The Cx4 tries its window, then the vector
    // redirect, then ROM. On the S-DD1, banks $C0-$FF have no battery RAM: upper-half reads come
    // from the decompressor while it streams, otherwise from ROM.
    switch (cart.board_type) {
    case kBoardLoRom: {
        if (uint8_t* ram = lorom_sram(cart, bank, offset)) return *ram;
        return rom_or_zero(cart, bank, offset);
    }
    case kBoardHiRom: {
        if (uint8_t* ram = hirom_sram(cart, bank, offset)) return *ram;
        return rom_or_zero(cart, bank, offset);
    }
    case kBoardDsp1:
    case kBoardDsp1HiRom: {
        run_coprocessor_now(cart);
        if (in_dsp1_window(bank, offset)) return dsp1_window_read(cart, offset & 0x1000);
        if (uint8_t* ram = dsp1_board_sram(cart, bank, offset)) return *ram;
        return rom_or_zero(cart, bank, offset);
    }
    case kBoardCx4:
        run_coprocessor_now(cart);
        if (in_low_window(bank, offset, 0x6000, 0x7FFF)) return cx4_window_read(cart, offset);
        if (uint8_t vector = 0; cx4_vector_read(cart, bank, offset, vector)) return vector;
        return rom_or_zero(cart, bank, offset);
    case kBoardSuperFx:
        return superfx_read(cart, bank, offset);
    case kBoardSa1: {
        run_coprocessor_now(cart);
        Sa1* chip = sa1_of(cart);
        return chip ? sa1_cpu_read(*chip, bank, offset, cpu_open_bus(cart)) : 0;
    }
    case kBoardSdd1: {
        run_coprocessor_now(cart);
        if (in_low_window(bank, offset, 0x4800, 0x4807)) return sdd1_register_read(cart, offset);
        if (bank >= 0xC0) {
            uint8_t streamed = 0;
            if (offset >= 0x8000 && sdd1_decompressor_read(cart, bank, offset, streamed)) return streamed;
            return rom_or_zero(cart, bank, offset);
        }
        if (uint8_t* ram = lorom_sram(cart, bank, offset)) return *ram;
        return rom_or_zero(cart, bank, offset);
    }
    default:
        return 0;
    }
}

void cart_write(Cartridge& cart, uint8_t bank, uint16_t offset, uint8_t value) {
    // Only battery RAM and chip registers accept writes; ROM addresses leave ram null and the
    // write is dropped, and Cx4 writes outside its window are ignored.
    uint8_t* ram = nullptr;
    switch (cart.board_type) {
    case kBoardLoRom:
        ram = lorom_sram(cart, bank, offset);
        break;
    case kBoardHiRom:
        ram = hirom_sram(cart, bank, offset);
        break;
    case kBoardDsp1:
    case kBoardDsp1HiRom:
        run_coprocessor_now(cart);
        if (in_dsp1_window(bank, offset)) {
            dsp1_window_write(cart, offset & 0x1000, value);
            return;
        }
        ram = dsp1_board_sram(cart, bank, offset);
        break;
    case kBoardCx4:
        run_coprocessor_now(cart);
        if (in_low_window(bank, offset, 0x6000, 0x7FFF)) cx4_window_write(cart, offset, value);
        return;
    case kBoardSuperFx:
        superfx_write(cart, bank, offset, value);
        return;
    case kBoardSa1:
        run_coprocessor_now(cart);
        if (Sa1* chip = sa1_of(cart)) sa1_cpu_write(*chip, bank, offset, value);
        return;
    case kBoardSdd1:
        run_coprocessor_now(cart);
        if (in_low_window(bank, offset, 0x4800, 0x4807)) {
            sdd1_register_write(cart, offset, value);
            return;
        }
        // Banks $C0-$FF belong to the memory controller, so only $70-$7D keep battery RAM.
        if (bank < 0xC0) ram = lorom_sram(cart, bank, offset);
        break;
    default:
        break;
    }
    if (ram) *ram = value;
}

void run_coprocessor_to(Cartridge& cart, uint64_t guest_master_clock) {
    // The S-DD1 decompresses on demand and has no clock of its own to follow.
    if (cart.board_type == kBoardSdd1 || cart.coprocessor == nullptr) return;
    coprocessor_run_to(cart, guest_master_clock);
}

void reset_cartridge(Cartridge& cart) {
    // Does nothing on chipless boards; battery RAM is left as it is.
    if (cart.coprocessor) coprocessor_reset(cart);
}
