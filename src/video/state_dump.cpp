/*
 * Writes one dump set from the running machine's globals: the output picture as raw BGRX and as a
 * 24-bit BMP, WRAM, VRAM, CGRAM, OAM, SRAM and APU RAM as binary, and registers, PPU writes, APU
 * port events and frame info as text. DumpFiles makes each path from base plus a suffix. Picture
 * and memory files go through write(), whose failures clear complete, while text files and APU RAM
 * are written best effort and never change the result. APU RAM and port events are copied while
 * holding audio_lock and written out after releasing it.
 */
#include "video/state_dump.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "audio/apu.h"
#include "audio/apu_port_events.h"
#include "audio/apu_sync.h"
#include "guest/scheduler.h"
#include "machine/cartridge.h"
#include "video/bmp_file.h"
#include "video/dma.h"
#include "video/ppu.h"

namespace {

// Cap on the rows written to the PPU write log.
constexpr size_t kMaxWriteRows = 65536;

struct DumpFiles {
    std::string base;   // dir + "/" + name
    // Set false by any failed counted file and never set back.
    bool complete = true;

    // Reports an open failure on stderr and returns null.
    FILE* open(const char* suffix) {
        const std::string path = base + suffix;
        FILE* file = fopen(path.c_str(), "wb");
        if (!file) fprintf(stderr, "state_dump: cannot open '%s'\n", path.c_str());
        return file;
    }

    // A file that counts towards the result: it must open and be written whole.
    bool write(const char* suffix, const void* data, size_t size) {
        FILE* file = open(suffix);
        // The assignment records the failure and yields false.
        if (!file) return complete = false;
        const bool written = fwrite(data, 1, size, file) == size;
        // fclose is checked as well, since buffered data can fail to reach the file at close.
        if (fclose(file) != 0 || !written) complete = false;
        // Returns the running result, so a failure in an earlier file makes this false too.
        return complete;
    }

    // A text file that does not count towards the result.
    void text(const char* suffix, const std::string& contents) {
        FILE* file = open(suffix);
        // Open and write failures here are ignored.
        if (!file) return;
        fwrite(contents.data(), 1, contents.size(), file);
        fclose(file);
    }
};

// The printf attribute lets the compiler check each call's arguments against its format.
void append(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void append(std::string& out, const char* format, ...) {
    char line[512];
    va_list args;
    va_start(args, format);
    // vsnprintf returns the untruncated length; longer lines are cut to 511 characters, and zero
    // or a negative error value appends nothing.
    const int length = vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (length > 0) out.append(line, size_t(length) < sizeof line ? size_t(length) : sizeof line - 1);
}

// Low byte first, whatever the host byte order.
std::vector<uint8_t> words_le(const uint16_t* words, size_t count) {
    std::vector<uint8_t> bytes(count * 2);
    for (size_t i = 0; i < count; ++i) {
        bytes[i * 2] = uint8_t(words[i]);
        bytes[i * 2 + 1] = uint8_t(words[i] >> 8);
    }
    return bytes;
}

std::string registers_json(const Ppu* ppu, const Dma* dma, uint32_t frame) {
    std::string out;
    // Without a PPU the registers file is empty.
    if (!ppu) return out;
    const PpuRegisters& r = ppu->regs;
    append(out, "{\n  \"frame\": %u,\n", frame);
    append(out, "  \"inidisp\": %u, \"obsel\": %u, \"bgmode\": %u, \"mosaic\": %u,\n", r.inidisp, r.obsel, r.bgmode,
           r.mosaic);
    append(out, "  \"bgsc\": [%u, %u, %u, %u], \"bg_tile_adr\": %u,\n", r.bgsc[0], r.bgsc[1], r.bgsc[2], r.bgsc[3],
           r.bg_tile_adr);
    append(out, "  \"hscroll\": [%u, %u, %u, %u], \"vscroll\": [%u, %u, %u, %u],\n", r.hscroll[0], r.hscroll[1],
           r.hscroll[2], r.hscroll[3], r.vscroll[0], r.vscroll[1], r.vscroll[2], r.vscroll[3]);
    append(out, "  \"m7sel\": %u, \"setini\": %u, \"m7matrix\": [%d, %d, %d, %d, %d, %d, %d, %d],\n", r.m7sel, r.setini,
           r.m7matrix[0], r.m7matrix[1], r.m7matrix[2], r.m7matrix[3], r.m7matrix[4], r.m7matrix[5], r.m7matrix[6],
           r.m7matrix[7]);
    append(out, "  \"fixed_color\": %u, \"windowsel\": %u, \"wbgobjlog\": %u,\n", r.fixed_color,
           unsigned(r.windowsel[0] | r.windowsel[1] << 8 | r.windowsel[2] << 16), r.wbgobjlog);
    append(out, "  \"window\": [%u, %u, %u, %u],\n", r.window[0], r.window[1], r.window[2], r.window[3]);
    append(out, "  \"tm\": %u, \"ts\": %u, \"tmw\": %u, \"tsw\": %u,\n", r.tm, r.ts, r.tmw, r.tsw);
    append(out, "  \"cgwsel\": %u, \"cgadsub\": %u,\n", r.cgwsel, r.cgadsub);
    append(out, "  \"hdmaen_last\": %u,\n  \"dma\": [\n", main_cpu.hdma_enable_last);
    for (int ch = 0; ch < 8; ++ch) {
        // Without a DMA unit every channel prints as zeros.
        const DmaChannel blank{};
        const DmaChannel& c = dma ? dma->channels[ch] : blank;
        append(out,
               "    {\"ch\": %d, \"mode\": %u, \"indirect\": %d, \"fromB\": %d, \"bAdr\": %u, \"aBank\": %u, "
               "\"aAdr\": %u, \"indBank\": %u, \"size\": %u, \"hdmaActive\": %d}%s\n",
               ch, c.mode, c.indirect ? 1 : 0, c.fromB ? 1 : 0, c.bAdr, c.aBank, c.aAdr, c.indBank, c.size,
               c.hdmaActive ? 1 : 0, ch < 7 ? "," : "");
    }
    out += "  ]\n}\n";
    return out;
}

const char* source_name(uint8_t source) {
    static const char* const kNames[4] = {"cpu", "dma", "hdma", "replay"};
    return source < 4 ? kNames[source] : "?";
}

// The picture's writes: this frame's lines 0-224 as they are, and the
// previous frame's lines past 224 as line -1 of this one.
std::string write_rows(uint32_t this_frame) {
    const PpuWriteRing& ring = ppu_write_ring;
    // count is the total number of entries ever pushed; only the last kPpuWriteRingSize are still
    // held, and sequence numbers map to slots modulo the ring size.
    const uint32_t retained = ring.count < kPpuWriteRingSize ? ring.count : kPpuWriteRingSize;
    const uint32_t oldest = ring.count - retained;
    bool evicted = false;
    // Writes can have been lost only when the ring has wrapped; if the oldest surviving entry
    // already belongs to the wanted span, older writes of that span were overwritten, and the
    // header says so.
    if (ring.count > kPpuWriteRingSize) {
        const PpuWriteEntry& first = ring.entries[oldest % kPpuWriteRingSize];
        evicted = first.frame >= this_frame || (first.frame + 1 == this_frame && first.line > 224);
    }
    std::string out;
    append(out, "# frame\tline\taddr\tvalue\tsource%s\n", evicted ? "\t(ring evicted part of this frame)" : "");
    size_t rows = 0;
    // Runs from the oldest retained sequence number to count, keeping at most kMaxWriteRows
    // matching rows.
    for (uint32_t i = oldest; i != ring.count && rows < kMaxWriteRows; ++i) {
        const PpuWriteEntry& e = ring.entries[i % kPpuWriteRingSize];
        if (e.frame == this_frame && e.line < 225) {
            append(out, "%u\t%d\t%04X\t%02X\t%s\n", e.frame, e.line, e.address, e.value, source_name(e.source));
        } else if (e.frame + 1 == this_frame && e.line > 224) {
            // Writes from the previous frame's lines past 224 are listed under this frame as line
            // -1.
            append(out, "%u\t%d\t%04X\t%02X\t%s\n", this_frame, -1, e.address, e.value, source_name(e.source));
        } else {
            continue;
        }
        rows++;
    }
    return out;
}

std::string port_event_rows() {
    std::string out = "# frame\tscanline\thclock\tevent\tport\tvalue\tsample\n";
    std::vector<ApuPortEvent> events(kApuPortEventCapacity);
    audio_lock();
    const uint64_t count = apu_port_event_count();
    // Asks only for the newest capacity events; copied can be fewer.
    const size_t copied = apu_port_events_since(count > kApuPortEventCapacity ? count - kApuPortEventCapacity : 0,
                                                events.data(), events.size());
    audio_unlock();
    for (size_t i = 0; i < copied; ++i) {
        const ApuPortEvent& e = events[i];
        append(out, "%u\t%u\t%u\t%s\t%u\t%02X\t%" PRIu64 "\n", e.frame, e.scanline, e.hclock,
               apu_port_event_name(e.kind), e.port, e.value, e.sample);
    }
    return out;
}

}  // namespace

int state_dump(const char* dir, const char* name, const uint32_t* pixels, int pitch, int margin, int height,
               uint32_t frame) {
    DumpFiles files;
    // A null or empty dir leaves the files in the current directory.
    files.base = dir && *dir ? std::string(dir) + "/" + name : std::string(name);
    Machine* machine = main_machine;
    const Ppu* ppu = machine ? machine->ppu : nullptr;

    // The widescreen picture when the rows hold it, else the 256 middle
    // columns; never more columns than a row has.
    const bool picture = pixels && height > 0 && pitch >= 4;
    int width = 0, first_column = 0;
    if (picture) {
        const int row_pixels = pitch / 4;
        // Widescreen when rows hold 256 + 2 * margin pixels: margin 16 needs a pitch of at least
        // 1152 bytes and gives width 288 from column 0.
        if (margin >= 1 && pitch >= margin * 8 + 1024) {
            width = 256 + 2 * margin;
        } else {
            // Otherwise up to 256 columns from column margin, pulled left to fit: margin 16 with a
            // 1024-byte pitch gives width 256 from column 0.
            width = row_pixels < 256 ? row_pixels : 256;
            first_column = margin > 0 ? margin : 0;
            if (first_column > row_pixels - width) first_column = row_pixels - width;
        }
    }
    if (picture) {
        std::vector<uint32_t> copy;
        // Failing to allocate the copy returns -1 before any file is written.
        try {
            copy.resize(size_t(width) * size_t(height));
        } catch (const std::bad_alloc&) {
            return -1;
        }
        for (int y = 0; y < height; ++y) {
            const uint32_t* row =
                reinterpret_cast<const uint32_t*>(reinterpret_cast<const uint8_t*>(pixels) + size_t(pitch) * size_t(y));
            for (int x = 0; x < width; ++x) copy[size_t(y) * size_t(width) + size_t(x)] = row[first_column + x];
        }
        files.write(".fb.bgrx", copy.data(), copy.size() * 4);
        // The BMP is written through its own handle but counts like write(), with a row stride of
        // width * 4 bytes.
        FILE* bmp = files.open(".fb.bmp");
        if (!bmp) {
            files.complete = false;
        } else {
            const bool written = write_bmp24_bottom_up(bmp, copy.data(), width, height, width * 4);
            if (fclose(bmp) != 0 || !written) files.complete = false;
        }
    }

    if (machine && machine->wram) files.write(".wram.bin", machine->wram, kWramSize);
    if (ppu) {
        // 32768 VRAM words become 65536 bytes.
        const std::vector<uint8_t> vram = words_le(ppu->vram, 32768);
        files.write(".vram.bin", vram.data(), vram.size());
        const std::vector<uint8_t> cgram = words_le(ppu->cgram, 256);
        files.write(".cgram.bin", cgram.data(), cgram.size());
        // 512 bytes of the low table followed by the 32 high-table bytes.
        std::vector<uint8_t> oam = words_le(ppu->oam, 256);
        oam.insert(oam.end(), ppu->oam_high, ppu->oam_high + 32);
        files.write(".oam.bin", oam.data(), oam.size());
    }
    const Cartridge* cart = machine ? machine->cart : nullptr;
    if (cart && cart->sram && cart->sram_size) files.write(".sram.bin", cart->sram, cart->sram_size);
    if (machine && machine->apu) {
        audio_lock();
        // APU RAM is copied under the lock so the file is written after releasing it; its failures
        // do not affect the result.
        std::vector<uint8_t> apu_ram(machine->apu->ram, machine->apu->ram + 65536);
        audio_unlock();
        FILE* file = files.open(".apu_ram.bin");
        if (file) {
            fwrite(apu_ram.data(), 1, apu_ram.size(), file);
            fclose(file);
        }
    }
    files.text(".regs.json", registers_json(ppu, machine ? machine->dma : nullptr, frame));
    // Rows are chosen by the ring's own frame number, not by the frame argument.
    files.text(".ppuw.tsv", write_rows(ppu_write_ring.frame));
    // Only the header line is written.
    files.text(".dma.tsv", "# frame\tline\tphase\tchannel\tdir\tsource\tbreg\tdest\tsize\n");
    files.text(".apu.tsv", port_event_rows());
    std::string info;
    append(info,
           "{\"frame\": %u, \"fb_width\": %d, \"fb_height\": %d, \"pixel_format\": \"BGRX8888\", \"source\": "
           "\"corvane\", \"layer_mask\": %u, \"sram_size\": %u, \"master_clock\": %llu, \"vpos\": %u, \"hpos\": %u}\n",
           frame, width, picture ? height : 0, ppu ? ppu->layer_mask : 0xFFu, cart ? cart->sram_size : 0,
           (unsigned long long)main_cpu.master, machine ? machine->v_pos : 0u, machine ? machine->h_pos : 0u);
    files.text(".info.json", info);
    return files.complete ? 0 : -1;
}
