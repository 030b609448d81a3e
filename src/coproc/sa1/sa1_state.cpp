// The SA-1's block in save states: a mapping word, the second core's
// registers, 128 bytes of SA-1 registers, I-RAM and the clock fields. Every
// loaded index is masked to what it addresses.
#include "coproc/sa1/sa1.h"

#include <initializer_list>

#include "persist/state_stream.h"

namespace {

// The register block has a fixed 128 bytes, so it stays the size kSa1StateBytes counts on.
constexpr size_t kRegisterBlock = 128;

void core_state(Cpu65816& c, StateStream& stream) {
    // Saving and loading run these same calls, so the order of fields here is the format itself.
    for (uint16_t* reg : {&c.a, &c.x, &c.y, &c.sp, &c.pc, &c.dp}) stream.u16(*reg);
    stream.u8(c.k);
    stream.u8(c.dbr);
    for (uint8_t* flag : {&c.c, &c.z, &c.v, &c.n, &c.i, &c.d, &c.xf, &c.mf, &c.e, &c.irq_wanted, &c.nmi_wanted,
                          &c.waiting, &c.stopped})
        stream.flag(*flag);
    stream.u8(c.cycles);
}

void register_state(Sa1& s, StateStream& stream) {
    for (uint8_t* reg : {&s.ccnt, &s.scnt, &s.sie, &s.cie, &s.snes_pending, &s.sa1_pending, &s.nmi_level, &s.bmaps,
                         &s.bmap, &s.sbwe, &s.cbwe, &s.bwpa, &s.siwp, &s.ciwp, &s.dcnt, &s.cdma, &s.bbf, &s.mcnt,
                         &s.overflow, &s.vbit, &s.vlen, &s.vauto, &s.tmc})
        stream.u8(*reg);
    for (uint16_t* reg : {&s.crv, &s.cnv, &s.civ, &s.snv, &s.siv, &s.dtc, &s.ma, &s.mb, &s.hcnt, &s.vcnt, &s.h_latch,
                          &s.v_latch, &s.cc1_row})
        stream.u16(*reg);
    stream.u32(s.sda);
    stream.u32(s.dda);
    stream.u32(s.vda);
    stream.u64(s.result);
    stream.transfer(s.brf, sizeof s.brf);
    // Reserved: keeps the block at its fixed size.
    const size_t used = 23 + 13 * 2 + 3 * 4 + 8 + sizeof s.brf;
    stream.pad(kRegisterBlock - used);
}

}  // namespace

void sa1_state(Sa1& s, StateStream& stream) {
    // The four MMC bytes are packed into one word with CXB in the low byte. After loading they are
    // unpacked and masked.
    uint32_t mapping = uint32_t(s.mmc[0]) | uint32_t(s.mmc[1]) << 8 | uint32_t(s.mmc[2]) << 16 | uint32_t(s.mmc[3]) << 24;
    stream.u32(mapping);
    core_state(s.core, stream);
    register_state(s, stream);
    stream.transfer(s.iram, sizeof s.iram);
    stream.u64(s.time);
    stream.u64(s.instructions);
    stream.u32(s.h);
    stream.u16(s.v);
    stream.u8(s.cc2_line);
    stream.flag(s.cc1_active);
    stream.u8(s.open_bus);
    stream.u8(s.taking);
    stream.u32(s.bwram_accesses);
    stream.u32(s.snes_address);
    // The rest runs only on load. It clamps each field to the range that the other code expects.
    if (!stream.loading()) return;
    for (int i = 0; i < 4; i++) s.mmc[i] = uint8_t(mapping >> (i * 8)) & 0x87;
    s.nmi_level = s.nmi_level != 0;
    s.bmaps &= 0x1F;
    s.sbwe &= 0x80;
    s.cbwe &= 0x80;
    s.bwpa &= 0x0F;
    s.cie &= 0xF0;
    s.sie &= 0xA0;
    s.bbf &= 0x80;
    s.mcnt &= 3;
    s.overflow &= 1;
    s.vbit &= 7;
    // A length outside 1-16 becomes 16, the meaning of a zero length field.
    s.vlen = (s.vlen >= 1 && s.vlen <= 16) ? s.vlen : 16;
    s.vauto &= 1;
    s.tmc &= 0x83;
    s.hcnt &= 0x1FF;
    s.vcnt &= 0x1FF;
    s.sda &= 0xFFFFFF;
    s.dda &= 0xFFFFFF;
    s.vda &= 0xFFFFFF;
    s.result &= (uint64_t(1) << 40) - 1;
    s.cc2_line &= 15;
    if (s.taking > kSa1TakingIrq) s.taking = kSa1TakingNone;
    // The counters wrap to the frame shape: 2048 by 512 in linear mode, otherwise 1364 by 262.
    const uint32_t length = (s.tmc & 0x80) ? 2048 : 1364, lines = (s.tmc & 0x80) ? 512 : 262;
    s.h %= length;
    s.v = uint16_t(s.v % lines);
    // Emulation mode keeps the stack in page 1, and 8-bit index registers have no high byte.
    if (s.core.e) s.core.sp = uint16_t(0x0100 | (s.core.sp & 0xFF));
    if (s.core.xf) {
        s.core.x &= 0xFF;
        s.core.y &= 0xFF;
    }
}
