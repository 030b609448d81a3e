#pragma once
// Save-state tests: a program on the main machine inside a fresh working
// directory (slot files and the battery save are relative to it), with the
// helpers that save, trace and compare whole machine states.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/stream_capture.h"
#include "gen/game_info.h"
#include "guest/scheduler.h"
#include "guest/state_trace.h"
#include "persist/save_state.h"

inline std::string demo_rom() { return std::string(CORVANE_BUILD_DIR) + "/demo.sfc"; }

inline std::vector<uint8_t> read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* file = fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr) << path;
    if (!bytes.empty()) fwrite(bytes.data(), 1, bytes.size(), file);
    fclose(file);
}

// The main machine's state as a file would hold it.
inline std::vector<uint8_t> machine_state() {
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(save_state_bytes(bytes));
    return bytes;
}

// Input that walks both ways, jumps and plays the demo's sounds.
inline uint32_t demo_pad(uint32_t frame) {
    uint32_t bits = (frame / 40) % 2 ? 1u << 7 : 1u << 6;
    if (frame % 90 == 10) bits |= 1u << 8;
    if (frame % 150 == 75) bits |= 1u << 0 | 1u << 4;
    return bits;
}

class StateFixture : public ::testing::Test {
protected:
    void SetUp() override {
        char cwd[PATH_MAX];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        previous_cwd_ = cwd;
        ASSERT_EQ(chdir(dir_.path().c_str()), 0);
        set_scheduler_game_info(&title_game_info);
        boot(demo_rom());
    }
    void TearDown() override {
        set_scheduler_game_info(&title_game_info);
        ASSERT_EQ(chdir(previous_cwd_.c_str()), 0);
    }

    void boot(const std::string& rom_path) {
        rom_ = read_bytes(rom_path);
        ASSERT_FALSE(rom_.empty()) << rom_path;
        boot_image(rom_);
    }
    void boot_image(const std::vector<uint8_t>& image) {
        testing::internal::CaptureStdout();
        Machine* machine = machine_setup(image.data(), image.size());
        testing::internal::GetCapturedStdout();
        ASSERT_NE(machine, nullptr);
    }

    // Runs `count` frames with the demo's input; returns their state-trace lines.
    std::string run(int count) {
        char* text = nullptr;
        size_t size = 0;
        FILE* trace = open_memstream(&text, &size);
        for (int i = 0; i < count; ++i) {
            run_guest_frame(demo_pad(scheduler.frame_counter));
            write_state_trace_line(trace, scheduler.frame_counter, main_cpu);
        }
        fclose(trace);
        std::string lines(text, size);
        free(text);
        return lines;
    }

    TempDir dir_;
    std::string previous_cwd_;
    std::vector<uint8_t> rom_;
};
