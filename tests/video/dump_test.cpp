// Frame snapshots, the frame dump and the state dump: files, sizes, formats,
// and what happens when a file cannot be written.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/stream_capture.h"
#include "guest/scheduler.h"
#include "machine/cartridge.h"
#include "video/bmp_file.h"
#include "video/dma.h"
#include "video/frame_dump.h"
#include "video/ppu.h"
#include "video/state_dump.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wshadow"
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

namespace {

// Reads four bytes at the offset as an unsigned 32-bit little-endian value. It is used for BMP
// header fields and for BGRX pixels.
uint32_t le32(const std::string& data, size_t at) {
    return uint32_t(uint8_t(data[at])) | uint32_t(uint8_t(data[at + 1])) << 8 | uint32_t(uint8_t(data[at + 2])) << 16 |
           uint32_t(uint8_t(data[at + 3])) << 24;
}

// Distinct colours: x in red, y in green, x ^ y in blue.
std::vector<uint32_t> pattern(int width, int height) {
    std::vector<uint32_t> pixels(size_t(width) * size_t(height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            pixels[size_t(y * width + x)] = uint32_t((x & 0xFF) << 16 | (y & 0xFF) << 8 | ((x ^ y) & 0xFF));
    return pixels;
}

// An image reader's view of a BMP: (width, height, 0x00RRGGBB rows top first).
std::vector<uint32_t> decode(const std::string& path, int* width, int* height) {
    int channels = 0;
    // stb_image is asked for exactly three channels, whatever the file holds. On an unreadable
    // file it returns null, and the empty vector then compares unequal to any picture.
    stbi_uc* rgb = stbi_load(path.c_str(), width, height, &channels, 3);
    std::vector<uint32_t> pixels;
    if (!rgb) return pixels;
    for (int i = 0; i < *width * *height; ++i)
        pixels.push_back(uint32_t(rgb[i * 3]) << 16 | uint32_t(rgb[i * 3 + 1]) << 8 | rgb[i * 3 + 2]);
    stbi_image_free(rgb);
    return pixels;
}

TEST(BmpFile, BothLayoutsReadBackAsWrittenWithPaddedRows) {
    TempDir dir;
    for (const int width : {3, 5, 256}) {
        const int height = 7;
        // Rows with spare words, and alpha bytes that must not reach the file.
        const int pitch = (width + 2) * 4;
        std::vector<uint32_t> rows(size_t(width + 2) * height, 0xFFFFFFFF);
        const std::vector<uint32_t> picture = pattern(width, height);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) rows[size_t(y * (width + 2) + x)] = picture[size_t(y * width + x)] | 0xAB000000;

        const std::string top_down = dir / ("top" + std::to_string(width) + ".bmp");
        ASSERT_TRUE(save_bmp32_top_down(top_down.c_str(), rows.data(), width, height, pitch));
        std::string data = read_whole_file(top_down);
        // Top-down 32-bit rows need no padding, so the file is the 54-byte header plus
        // width*height*4 bytes.
        ASSERT_EQ(data.size(), 54u + size_t(width) * height * 4);
        // Offset 2 holds the file size, and offset 22 the height. A negative height marks the
        // top-down layout.
        EXPECT_EQ(le32(data, 2), data.size());
        EXPECT_EQ(int32_t(le32(data, 22)), -height);
        // Byte 57 is the fourth byte of the first pixel (54 + 3). The 0xAB alpha must have been
        // written as 0.
        EXPECT_EQ(data[57], 0) << "the fourth byte of each pixel is 0";

        const std::string bottom_up = dir / ("bottom" + std::to_string(width) + ".bmp");
        FILE* file = fopen(bottom_up.c_str(), "wb");
        ASSERT_TRUE(write_bmp24_bottom_up(file, rows.data(), width, height, pitch));
        fclose(file);
        data = read_whole_file(bottom_up);
        // 24-bit rows are padded up to a multiple of 4 bytes. Width 3 gives 9 bytes, padded to 12;
        // width 5 gives 15, padded to 16; width 256 gives 768, unpadded.
        const size_t row_bytes = (size_t(width) * 3 + 3) / 4 * 4;
        ASSERT_EQ(data.size(), 54u + row_bytes * height);
        EXPECT_EQ(le32(data, 2), data.size());
        // Offset 34 is the image data size: padded rows times height, without the header.
        EXPECT_EQ(le32(data, 34), row_bytes * height);
        EXPECT_EQ(int32_t(le32(data, 22)), height);

        // Both layouts must decode through stb_image to the same unpadded picture, with no alpha.
        for (const std::string& path : {top_down, bottom_up}) {
            int w = 0, h = 0;
            EXPECT_EQ(decode(path, &w, &h), picture) << path;
            EXPECT_EQ(w, width);
            EXPECT_EQ(h, height);
        }
    }
}

class StateDumpTest : public testing::Test {
protected:
    void SetUp() override {
        // Tests here use main_machine from machine_setup. The PPU write ring's count and frame are
        // reset so that entries from an earlier test do not reach the .ppuw.tsv file.
        ASSERT_NE(machine_setup(nullptr, 0), nullptr);
        ppu_write_ring.count = 0;
        ppu_write_ring.frame = 0;
    }
    TempDir dir_;
};

TEST_F(StateDumpTest, MemoriesAndRegistersAreWrittenAsTheyAre) {
    Machine& m = *main_machine;
    Ppu& ppu = *m.ppu;
    m.wram[0] = 0x11;
    m.wram[kWramSize - 1] = 0x22;
    ppu.vram[1] = 0xA1B2;
    ppu.cgram[255] = 0x7C1F;
    ppu.oam[0] = 0x1234;
    ppu.oam_high[31] = 0x55;
    // The matrix entry is signed, so it must appear in the JSON as -1 rather than as a large
    // unsigned number.
    ppu.regs.m7matrix[kM7A] = -1;
    ppu.regs.windowsel[0] = 0x01;
    ppu.regs.windowsel[2] = 0x03;
    m.dma->channels[7].bAdr = 0x18;
    m.dma->channels[7].size = 0x1234;

    const std::vector<uint32_t> frame = pattern(256, 224);
    StreamCapture capture;
    // The arguments are: directory, base name, pixels, pitch 1024 (256*4), margin 0, height 224,
    // frame 42. The result 0 means every checked file was written. The capture confirms nothing
    // was printed to stderr.
    EXPECT_EQ(state_dump(dir_.path().c_str(), "s", frame.data(), 1024, 0, 224, 42), 0);
    EXPECT_EQ(capture.err(), "");

    const std::string base = dir_ / "s";
    const std::string wram = read_whole_file(base + ".wram.bin");
    ASSERT_EQ(wram.size(), size_t(kWramSize));
    EXPECT_EQ(wram[0], 0x11);
    EXPECT_EQ(wram[kWramSize - 1], 0x22);
    const std::string vram = read_whole_file(base + ".vram.bin");
    ASSERT_EQ(vram.size(), 65536u);
    // VRAM words are stored low byte first, so word 1 (0xA1B2) becomes bytes 2 and 3 as B2 A1.
    EXPECT_EQ(uint8_t(vram[2]), 0xB2);
    EXPECT_EQ(uint8_t(vram[3]), 0xA1);
    const std::string cgram = read_whole_file(base + ".cgram.bin");
    ASSERT_EQ(cgram.size(), 512u);
    // CGRAM entry 255 starts at byte 510, and its low byte 0x1F comes first.
    EXPECT_EQ(uint8_t(cgram[510]), 0x1F);
    const std::string oam = read_whole_file(base + ".oam.bin");
    ASSERT_EQ(oam.size(), 544u);
    EXPECT_EQ(uint8_t(oam[0]), 0x34);
    // The OAM file is 544 bytes: the OAM words in 512 bytes, then the 32 high-table bytes.
    // oam_high[31] is therefore the last byte, 543.
    EXPECT_EQ(uint8_t(oam[543]), 0x55);
    EXPECT_EQ(read_whole_file(base + ".apu_ram.bin").size(), 65536u);
    // An SRAM file is expected only when the loaded cartridge has SRAM, and then with the
    // cartridge's SRAM size.
    const uint32_t sram = m.cart && m.cart->sram ? m.cart->sram_size : 0;
    EXPECT_EQ(path_exists(base + ".sram.bin"), sram > 0);
    if (sram) {
        EXPECT_EQ(read_whole_file(base + ".sram.bin").size(), sram);
    }
    EXPECT_FALSE(path_exists(base + ".gsu.tsv"));

    const std::string regs = read_whole_file(base + ".regs.json");
    EXPECT_EQ(regs.rfind("{\n  \"frame\": 42,\n  \"inidisp\": ", 0), 0u) << regs;
    EXPECT_NE(regs.find("\"m7matrix\": [-1, 0, 0, 0, 0, 0, 0, 0],\n"), std::string::npos) << regs;
    // The windowsel bytes are packed little endian into one number: 0x01 | 0x03 << 16 = 196609.
    EXPECT_NE(regs.find("\"windowsel\": 196609,"), std::string::npos) << regs;
    const DmaChannel& c7 = m.dma->channels[7];
    char channel7[256];
    // DMA channel 7 is the last entry of the channel array and closes the JSON. Only bAdr (0x18 =
    // 24) and size (0x1234 = 4660) are set by the test; the other fields are read back from the
    // channel.
    snprintf(channel7, sizeof channel7,
             "    {\"ch\": 7, \"mode\": %u, \"indirect\": %d, \"fromB\": %d, \"bAdr\": 24, \"aBank\": %u, "
             "\"aAdr\": %u, \"indBank\": %u, \"size\": 4660, \"hdmaActive\": %d}\n  ]\n}\n",
             c7.mode, c7.indirect, c7.fromB, c7.aBank, c7.aAdr, c7.indBank, c7.hdmaActive);
    EXPECT_NE(regs.find(channel7), std::string::npos) << regs;
    // The register JSON has exactly 22 lines.
    EXPECT_EQ(std::count(regs.begin(), regs.end(), '\n'), 22);
    // No DMA transfers were logged, so the DMA file holds only its header.
    EXPECT_EQ(read_whole_file(base + ".dma.tsv"), "# frame\tline\tphase\tchannel\tdir\tsource\tbreg\tdest\tsize\n");
    EXPECT_EQ(read_whole_file(base + ".apu.tsv").rfind("# frame\tscanline\thclock\tevent\tport\tvalue\tsample\n", 0),
              0u);
    const std::string info = read_whole_file(base + ".info.json");
    EXPECT_EQ(info.rfind("{\"frame\": 42, \"fb_width\": 256, \"fb_height\": 224, \"pixel_format\": \"BGRX8888\", "
                         "\"source\": \"corvane\", \"layer_mask\": 255, \"sram_size\": " +
                             std::to_string(sram) + ", \"master_clock\": ",
                         0),
              0u)
        << info;
}

// Widescreen rows are dumped whole when the pitch holds them; otherwise 256
// columns that never reach past a row.
TEST_F(StateDumpTest, PictureWidthFollowsMarginAndPitch) {
    struct Case {
        int margin, pitch, width, first_column;
    };
    const Case cases[] = {
        {64, 1536, 384, 0}, {0, 1024, 256, 0}, {0, 1536, 256, 0}, {32, 2048, 320, 0},
        {64, 1024, 256, 0},   // a margin the rows cannot hold: clamped, not read past
        {64, 1280, 256, 64},  {64, 1200, 256, 44}, {0, 800, 200, 0},
    };
    for (const Case& c : cases) {
        const int row_pixels = c.pitch / 4;
        const std::vector<uint32_t> frame = pattern(row_pixels, 224);
        ASSERT_EQ(state_dump(dir_.path().c_str(), "w", frame.data(), c.pitch, c.margin, 224, 1), 0);
        const std::string bgrx = read_whole_file(dir_ / "w.fb.bgrx");
        ASSERT_EQ(bgrx.size(), size_t(c.width) * 224 * 4) << c.margin << " " << c.pitch;
        int w = 0, h = 0;
        const std::vector<uint32_t> bmp = decode(dir_ / "w.fb.bmp", &w, &h);
        ASSERT_EQ(w, c.width);
        ASSERT_EQ(h, 224);
        for (int y : {0, 100, 223}) {
            for (int x : {0, c.width - 1}) {
                // The expected pixel is taken from the source row at first_column + x. Both edge
                // columns of three rows are checked, in the BMP and in the raw BGRX.
                const uint32_t want = frame[size_t(y * row_pixels + c.first_column + x)];
                EXPECT_EQ(bmp[size_t(y * c.width + x)], want) << c.margin << " " << c.pitch;
                EXPECT_EQ(le32(bgrx, (size_t(y) * c.width + x) * 4), want);
            }
        }
        EXPECT_NE(read_whole_file(dir_ / "w.info.json").find("\"fb_width\": " + std::to_string(c.width) + ","),
                  std::string::npos);
    }
    // No picture: no picture files, height 0.
    ASSERT_EQ(state_dump(dir_.path().c_str(), "none", nullptr, 1024, 0, 224, 1), 0);
    EXPECT_FALSE(path_exists(dir_ / "none.fb.bgrx"));
    EXPECT_NE(read_whole_file(dir_ / "none.info.json").find("\"fb_width\": 0, \"fb_height\": 0,"), std::string::npos);
}

TEST_F(StateDumpTest, FilesThatCannotBeWrittenMakeThePartialResult) {
    const std::vector<uint32_t> frame = pattern(256, 224);
    {
        StreamCapture capture;
        // A missing directory makes every open fail. Each failure is reported with its full path,
        // and the result is -1.
        EXPECT_EQ(state_dump((dir_ / "missing").c_str(), "m", frame.data(), 1024, 0, 224, 1), -1);
        const std::string err = capture.err();
        EXPECT_NE(err.find("state_dump: cannot open '" + dir_.path() + "/missing/m.fb.bgrx'\n"), std::string::npos);
        EXPECT_NE(err.find("state_dump: cannot open '" + dir_.path() + "/missing/m.info.json'\n"), std::string::npos);
    }
    // Symlinks to /dev/full open but fail on write, so that case needs the device.
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "needs /dev/full";
    // Opens fine, cannot take the bytes.
    for (const char* suffix : {".fb.bmp", ".vram.bin"}) {
        const std::string name = std::string("full") + suffix;
        // The link's name is the base name plus the suffix again. For example, base "full.fb.bmp"
        // dumps to "full.fb.bmp.fb.bmp", so exactly that one file points at /dev/full.
        ASSERT_EQ(symlink("/dev/full", (dir_ / (name + suffix)).c_str()), 0);
        StreamCapture capture;
        EXPECT_EQ(state_dump(dir_.path().c_str(), name.c_str(), frame.data(), 1024, 0, 224, 1), -1) << suffix;
    }
    // Text files do not decide the result.
    ASSERT_EQ(symlink("/dev/full", (dir_ / "text.regs.json").c_str()), 0);
    EXPECT_EQ(state_dump(dir_.path().c_str(), "text", frame.data(), 1024, 0, 224, 1), 0);
}

// This frame's writes as they are, the previous frame's lines past 224 as line
// -1 of this one, oldest first; a note when the ring lost part of the frame.
TEST_F(StateDumpTest, WriteRingRowsOfTheDumpedFrame) {
    // Each entry is placed at count modulo the ring size, so once count passes the size, new
    // entries overwrite the oldest.
    const auto add = [](uint32_t frame, int line, uint16_t address, uint8_t value, uint8_t source) {
        PpuWriteEntry& e = ppu_write_ring.entries[ppu_write_ring.count % kPpuWriteRingSize];
        e = PpuWriteEntry{frame, int16_t(line), address, value, source};
        ppu_write_ring.count++;
    };
    add(8, 3, 0x2100, 0x80, 0);
    add(8, 230, 0x2105, 0x01, 1);
    add(9, 0, 0x420C, 0x02, 0);
    add(9, 12, 0x2122, 0x1F, 2);
    add(9, 224, 0x2100, 0x0F, 3);
    add(9, 226, 0x2100, 0x00, 4);
    ppu_write_ring.frame = 9;
    ASSERT_EQ(state_dump(dir_.path().c_str(), "r", nullptr, 0, 0, 0, 10), 0);
    EXPECT_EQ(read_whole_file(dir_ / "r.ppuw.tsv"),
              "# frame\tline\taddr\tvalue\tsource\n"
              "9\t-1\t2105\t01\tdma\n"
              "9\t0\t420C\t02\tcpu\n"
              "9\t12\t2122\t1F\thdma\n"
              "9\t224\t2100\t0F\treplay\n");

    // A wrapped ring whose oldest entry is of this frame says so.
    ppu_write_ring.count = kPpuWriteRingSize;
    for (uint32_t i = 0; i < kPpuWriteRingSize; ++i) ppu_write_ring.entries[i] = PpuWriteEntry{9, 5, 0x2100, 0, 0};
    add(9, 6, 0x2101, 1, 0);
    ASSERT_EQ(state_dump(dir_.path().c_str(), "e", nullptr, 0, 0, 0, 10), 0);
    const std::string rows = read_whole_file(dir_ / "e.ppuw.tsv");
    EXPECT_EQ(rows.rfind("# frame\tline\taddr\tvalue\tsource\t(ring evicted part of this frame)\n", 0), 0u);
    // 65537 lines: the header plus 65536 rows.
    EXPECT_EQ(std::count(rows.begin(), rows.end(), '\n'), 65537) << "at most 65536 rows";
}

class FrameDumpTest : public testing::Test {
protected:
    void TearDown() override {
        // The environment variables are removed, and the snapshot and frame dump state is reset,
        // so each test starts from no configuration.
        for (const char* name : {"CORVANE_FRAME_BMP", "CORVANE_FRAME_BMP_FRAME", "CORVANE_FRAME_BMP_DIR",
                                 "CORVANE_FRAME_BMP_START", "CORVANE_FRAME_BMP_END", "CORVANE_FRAME_BMP_STEP",
                                 "CORVANE_FRAMEDUMP_PIXELS", "CORVANE_FRAMEDUMP_START", "CORVANE_FRAMEDUMP_END",
                                 "CORVANE_FRAMEDUMP_VIDEO"})
            unsetenv(name);
        frame_snapshot_restart();
        framedump_stop();
    }
    TempDir dir_;
};

TEST_F(FrameDumpTest, NumberedSnapshotsCoverEveryStepPassed) {
    setenv("CORVANE_FRAME_BMP_DIR", dir_.path().c_str(), 1);
    setenv("CORVANE_FRAME_BMP_END", "200", 1);
    const std::vector<uint32_t> frame = pattern(256, 224);
    // With END 200 and steps of 60, every step passed between calls is written, using the frame
    // given to that call. Counter 130 writes 60 and 120, counter 180 writes 180, and counter 260
    // is past the end, so 240 is never written. No file is named after an odd counter such as 1 or
    // 130.
    for (uint32_t counter : {0u, 1u, 59u, 130u, 180u, 260u}) frame_snapshot(frame.data(), 256, 224, 1024, counter);
    for (const char* name : {"frame_000000.bmp", "frame_000060.bmp", "frame_000120.bmp", "frame_000180.bmp"})
        EXPECT_TRUE(path_exists(dir_ / name)) << name;
    for (const char* name : {"frame_000001.bmp", "frame_000130.bmp", "frame_000240.bmp"})
        EXPECT_FALSE(path_exists(dir_ / name)) << name;
    int w = 0, h = 0;
    EXPECT_EQ(decode(dir_ / "frame_000060.bmp", &w, &h), frame);
}

TEST_F(FrameDumpTest, OneShotSnapshotAtItsFrameAndEverySixtiethOtherwise) {
    setenv("CORVANE_FRAME_BMP", (dir_ / "once.bmp").c_str(), 1);
    setenv("CORVANE_FRAME_BMP_FRAME", "5", 1);
    std::vector<uint32_t> frame = pattern(256, 224);
    for (uint32_t counter = 0; counter < 10; ++counter) {
        // frame[0] records which call wrote the picture; it decodes back as 0x000005 = 5 when
        // counter 5 was the call that wrote it.
        frame[0] = counter;
        frame_snapshot(frame.data(), 256, 224, 1024, counter);
    }
    int w = 0, h = 0;
    EXPECT_EQ(decode(dir_ / "once.bmp", &w, &h)[0], 5u);

    frame_snapshot_restart();
    unsetenv("CORVANE_FRAME_BMP_FRAME");
    setenv("CORVANE_FRAME_BMP", (dir_ / "every.bmp").c_str(), 1);
    // Without a one-shot frame, every sixtieth call overwrites the same file. Over calls 1 to 130,
    // the last write is at call 120.
    for (uint32_t call = 1; call <= 130; ++call) {
        frame[0] = call;
        frame_snapshot(frame.data(), 256, 224, 1024, call);
    }
    EXPECT_EQ(decode(dir_ / "every.bmp", &w, &h)[0], 120u);
}

TEST_F(FrameDumpTest, FrameDumpWritesOnlyItsRange) {
    ASSERT_NE(machine_setup(nullptr, 0), nullptr);
    setenv("CORVANE_FRAMEDUMP_PIXELS", "1", 1);
    setenv("CORVANE_FRAMEDUMP_VIDEO", "1", 1);
    // START "0x2" is read as hexadecimal and END "03" as 3, so the range reported and used is
    // 2..3.
    setenv("CORVANE_FRAMEDUMP_START", "0x2", 1);
    setenv("CORVANE_FRAMEDUMP_END", "03", 1);
    const std::string dump = dir_ / "dump";
    {
        StreamCapture capture;
        ASSERT_TRUE(framedump_start(dump.c_str()));
        EXPECT_EQ(capture.err(), "framedump: writing to '" + dump + "' frames 2..3\n");
    }
    std::vector<uint8_t> wram(kWramSize, 0);
    const std::vector<uint32_t> frame = pattern(256, 224);
    for (uint32_t f = 0; f < 6; ++f) {
        // Each frame hands over its WRAM first, then presents its picture. Frames 0 to 5 are
        // given, and only 2 and 3 may leave files.
        framedump_wram(f, wram.data());
        framedump_present(f, frame.data(), 1024, 256, 224);
    }
    for (uint32_t f = 0; f < 6; ++f) {
        char name[32];
        snprintf(name, sizeof name, "/frame_%06u", f);
        const bool in_range = f == 2 || f == 3;
        for (const char* suffix : {".json", "_wram.bin", ".bmp", "_vram.bin", "_cgram.bin", "_ppu.json"})
            EXPECT_EQ(path_exists(dump + name + suffix), in_range) << name << suffix;
    }
    EXPECT_EQ(read_whole_file(dump + "/frame_000002.json"),
              "{\n  \"frame\": 2,\n  \"wram_size\": 131072,\n  \"crc32_wram\": \"0x7EE8CDCD\"\n}\n");
    EXPECT_EQ(read_whole_file(dump + "/frame_000003_wram.bin").size(), size_t(kWramSize));
    EXPECT_EQ(read_whole_file(dump + "/frame_000003_vram.bin").size(), 65536u);
    EXPECT_EQ(read_whole_file(dump + "/frame_000003_cgram.bin").size(), 512u);
    // The PPU summary JSON is compact, with no spaces, unlike the per-frame JSON above it.
    EXPECT_EQ(read_whole_file(dump + "/frame_000003_ppu.json").rfind("{\"frame\":3,\"bgmode\":", 0), 0u);
    int w = 0, h = 0;
    EXPECT_EQ(decode(dump + "/frame_000002.bmp", &w, &h), frame);
    // A pitch shorter than a row is not read.
    framedump_present(2, frame.data(), 1000, 256, 224);
}

TEST_F(FrameDumpTest, OverlongDirectoryIsRefusedNotCut) {
    // 600 characters pass the 511-character limit. The call fails, dumping stays inactive, and no
    // truncated directory is created.
    const std::string dir = dir_.path() + "/" + std::string(600, 'd');
    StreamCapture capture;
    EXPECT_FALSE(framedump_start(dir.c_str()));
    EXPECT_EQ(capture.err(), "framedump: directory name longer than 511 characters; not dumping\n");
    EXPECT_FALSE(framedump_active());
    EXPECT_FALSE(path_exists(dir.substr(0, 511)));
}

}  // namespace
