// The rebuild flow against a stand-in generator and a tiny CMake project that
// builds a program named like ours: the captures of the ROM are found, the
// generator's output is built in, the executable is replaced only when all
// went well, and the program is started again either way.
#include "app/rebuild.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "app/stream_capture.h"
#include "mods/rom_digest.h"

namespace {

// Runs run_rebuild against a temporary tree: an executable to replace, a generator script, a small
// CMake project and capture JSON files. It checks the printed steps, the generator's arguments,
// whether the executable was replaced, and which program was started afterwards. SetUp builds the
// tree and fills plan_. rebuild() clears the marker file and captures output around run_rebuild,
// and started() polls that marker. Both the old script and the built program write the marker,
// with a different first word, so the test can tell which one ran. This old program writes "old"
// plus its arguments into the file named by REBUILD_TEST_MARKER.
constexpr char kOldProgram[] = "#!/bin/sh\necho old \"$@\" > \"$REBUILD_TEST_MARKER\"\n";

// Writes its arguments one per line, then one module into --out.
constexpr char kGenerator[] =
    "#!/bin/sh\n"
    "printf '%s\\n' \"$@\" > \"$(dirname \"$0\")/generator-args.txt\"\n"
    "while [ $# -gt 0 ]; do [ \"$1\" = --out ] && out=$2; shift; done\n"
    "echo 'const char* generated_note = \"with bodies\";' > \"$out/module_bodies.cpp\"\n";

// Every .cpp in the directory named by CORVANE_GENERATED_MODULES is linked in, so the module the
// generator writes becomes part of the executable.
constexpr char kProject[] =
    "cmake_minimum_required(VERSION 3.20)\n"
    "project(tiny LANGUAGES C CXX)\n"
    "file(GLOB generated ${CORVANE_GENERATED_MODULES}/*.cpp)\n"
    "add_executable(corvane main.cpp ${generated})\n";

// main uses the extern generated_note, which only the generator's module defines. The link
// therefore needs the generated output. A successful start writes "with bodies" followed by the
// first argument, and fclose's result becomes the exit code.
constexpr char kProgram[] =
    "#include <cstdio>\n#include <cstdlib>\n"
    "extern const char* generated_note;\n"
    "int main(int argc, char** argv) {\n"
    "    FILE* f = std::fopen(std::getenv(\"REBUILD_TEST_MARKER\"), \"w\");\n"
    "    std::fprintf(f, \"%s %s\\n\", generated_note, argc > 1 ? argv[1] : \"\");\n"
    "    return std::fclose(f);\n"
    "}\n";

// Mode 0755 lets the shell scripts run directly through their #! line.
void write_program(const std::string& path, const std::string& text) {
    write_text(path, text);
    chmod(path.c_str(), 0755);
}

class RebuildTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The rebuild really configures and compiles, so the whole suite is skipped where the
        // tools are absent.
        if (system("command -v cmake >/dev/null && command -v c++ >/dev/null") != 0)
            GTEST_SKIP() << "cmake and a C++ compiler are needed";
        // Captures sit one level below the captures directory, so the lookup has to descend into
        // subdirectories to find them.
        for (const char* sub : {"bin", "src", "captures", "captures/Aldmere", "captures/Other"})
            mkdir((dir_ / sub).c_str(), 0755);
        rom_ = dir_ / "game.sfc";
        // A 32 KiB ROM of one repeated byte. Its digest is computed by normalized_rom_sha256
        // rather than written out, so the capture below matches it whatever that digest is.
        write_text(rom_, std::string(32768, '\x5a'));
        std::string error;
        ASSERT_TRUE(normalized_rom_sha256(rom_, sha256_, error));
        capture_ = dir_ / "captures/Aldmere/Aldmere_1_p2_s1.json";
        write_text(capture_, "{\"identity\":{\"rom_sha256\":\"" + sha256_ + "\",\"module_id\":\"main\"}}\n");
        // A .tmp copy with identical content must not be counted; only the .json file is expected
        // back.
        write_text(dir_ / "captures/Aldmere/Aldmere_1_p2_s1.json.tmp", read_whole_file(capture_));
        // A capture whose digest differs from the ROM's, used to show that the lookup filters by
        // digest.
        write_text(dir_ / "captures/Other/Other_1_p3_s1.json", "{\"identity\":{\"rom_sha256\":\"" +
                                                                    std::string(64, '0') + "\"}}\n");
        write_program(dir_ / "bin/corvane", kOldProgram);
        write_program(dir_ / "codegen", kGenerator);
        write_text(dir_ / "src/CMakeLists.txt", kProject);
        write_text(dir_ / "src/main.cpp", kProgram);
        setenv("REBUILD_TEST_MARKER", marker().c_str(), 1);
        // The program is started again only where a desktop could show it.
        for (const char* name : kDisplayVariables) {
            const char* value = getenv(name);
            saved_env_.push_back({name, value ? value : ""});
            if (value) unsetenv(name);
        }
        // With the other display variables cleared, setting only DISPLAY lets the rebuild treat a
        // display as present and start the program again.
        setenv("DISPLAY", ":99", 1);

        plan_.rom = rom_;
        plan_.executable = dir_ / "bin/corvane";
        plan_.source_dir = dir_ / "src";
        plan_.build_dir = dir_ / "bin/rebuild";
        plan_.target = "corvane";
        plan_.generator = dir_ / "codegen";
        plan_.captures = dir_ / "captures";
        // These arguments are passed to whichever program is started afterwards and show up as
        // "--launcher" in the marker.
        plan_.relaunch = {"--launcher"};
    }
    void TearDown() override {
        unsetenv("REBUILD_TEST_MARKER");
        unsetenv("DISPLAY");
        // Only variables that held a non-empty value are put back; the rest stay unset.
        for (const auto& [name, value] : saved_env_)
            if (!value.empty()) setenv(name, value.c_str(), 1);
    }

    std::string marker() const { return dir_ / "started.txt"; }
    // What the program started after the rebuild wrote.
    std::string started() const {
        // The program is started in the background, so the marker is polled up to 200 times, 50 ms
        // apart, which is ten seconds at most.
        for (int i = 0; i < 200 && read_whole_file(marker()).empty(); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return read_whole_file(marker());
    }
    bool rebuild(std::string& out) {
        // The old marker is removed first, so started() can only see a program launched by this
        // call.
        unlink(marker().c_str());
        StreamCapture capture;
        // StreamCapture collects what run_rebuild prints; out() is read while the capture is still
        // alive.
        const bool rebuilt = run_rebuild(plan_);
        out = capture.out();
        return rebuilt;
    }

    static constexpr const char* kDisplayVariables[] = {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"};
    TempDir dir_;
    std::string rom_, sha256_, capture_;
    RebuildPlan plan_;
    std::vector<std::pair<const char*, std::string>> saved_env_;
};

}  // namespace

TEST_F(RebuildTest, CapturesOfTheRomAreFoundByTheirDigest) {
    // The three cases are: the matching digest finds only the one .json capture; an unknown digest
    // finds nothing; a missing directory also yields an empty list rather than an error.
    EXPECT_EQ(captures_of_rom(plan_.captures, sha256_), std::vector<std::string>{capture_});
    EXPECT_TRUE(captures_of_rom(plan_.captures, std::string(64, '1')).empty());
    EXPECT_TRUE(captures_of_rom(dir_ / "missing", sha256_).empty());
}

TEST_F(RebuildTest, GeneratesBuildsReplacesAndStartsTheNewProgram) {
    std::string out;
    ASSERT_TRUE(rebuild(out)) << out;
    size_t at = 0;
    for (const char* step : {"rebuild: [1/6] checking for a C++ compiler and CMake\n",
                             "rebuild: [2/6] finding the coverage captures of ", "rebuild: [3/6] generating compiled bodies from 1 capture\n",
                             "rebuild: [4/6] configuring the build in ", "rebuild: [5/6] building corvane\n",
                             "rebuild: [6/6] replacing ", "rebuild: done\n", "rebuild: starting "}) {
        // Each search starts where the previous step was found, so the steps must appear in this
        // order, not merely somewhere.
        at = out.find(step, at);
        ASSERT_NE(at, std::string::npos) << step << "\n" << out;
    }
    // The generator script saved its arguments one per line. This shows the order --rom, --capture
    // for each capture, then --out inside the build directory.
    EXPECT_EQ(read_whole_file(dir_ / "generator-args.txt"),
              "--rom\n" + rom_ + "\n--capture\n" + capture_ + "\n--out\n" + plan_.build_dir + "/generated\n");
    EXPECT_EQ(started(), "with bodies --launcher\n");
    // The first four bytes are the ELF magic number, so the shell script was replaced by the
    // compiled binary.
    EXPECT_EQ(read_whole_file(plan_.executable).substr(0, 4), "\x7f" "ELF");
    // No ".new" file may be left beside the executable once the replacement is done.
    EXPECT_FALSE(path_exists(plan_.executable + ".new"));
}

// Whatever fails, the old program stays and is started again.
TEST_F(RebuildTest, AnyFailureKeepsTheOldProgram) {
    struct Case {
        const char* name;
        void (*prepare)(RebuildPlan& plan, const TempDir& dir);
        const char* why;
    };
    // Each case breaks one input, and its text must follow "rebuild: FAILED: " in the output.
    const Case cases[] = {
        {"no compiler", [](RebuildPlan&, const TempDir&) { setenv("CXX", "/nonexistent/c++", 1); },
         "no C++ compiler is installed (install the Debian package g++)"},
        {"no generator", [](RebuildPlan& plan, const TempDir& dir) { plan.generator = dir / "missing-codegen"; },
         "the code generator "},
        {"no capture of this ROM", [](RebuildPlan& plan, const TempDir& dir) { plan.captures = dir / "captures/Other"; },
         "no coverage capture of this ROM in "},
        {"generator fails",
         [](RebuildPlan& plan, const TempDir& dir) { write_program(dir / "codegen", "#!/bin/sh\nexit 3\n"); },
         "the code generator failed"},
        {"build fails",
         [](RebuildPlan&, const TempDir& dir) { write_text(dir / "src/main.cpp", "this is not C++\n"); },
         "the build failed"},
    };
    const char* saved_cxx = getenv("CXX");
    const std::string kept_cxx = saved_cxx ? saved_cxx : "";
    for (const Case& c : cases) {
        // The plan is copied before prepare edits it and restored after each case, so the cases do
        // not build on one another.
        RebuildPlan saved = plan_;
        c.prepare(plan_, dir_);
        std::string out;
        EXPECT_FALSE(rebuild(out)) << c.name;
        EXPECT_NE(out.find(std::string("rebuild: FAILED: ") + c.why), std::string::npos) << c.name << "\n" << out;
        EXPECT_NE(out.find("; the program is unchanged\n"), std::string::npos) << c.name;
        EXPECT_EQ(read_whole_file(plan_.executable), kOldProgram) << c.name;
        // Even after a failure, the old script is started with the same relaunch arguments.
        EXPECT_EQ(started(), "old --launcher\n") << c.name;
        plan_ = saved;
        if (saved_cxx) setenv("CXX", kept_cxx.c_str(), 1);
        else unsetenv("CXX");
        // The "generator fails" case overwrites the codegen script, so it is rewritten for the
        // cases that follow.
        write_program(dir_ / "codegen", kGenerator);
    }
}

TEST_F(RebuildTest, WithoutADisplayNothingIsStarted) {
    // SetUp already cleared the other display variables, so removing DISPLAY leaves no display at
    // all.
    unsetenv("DISPLAY");
    // A missing generator makes the rebuild fail early, without compiling anything.
    plan_.generator = dir_ / "missing-codegen";
    std::string out;
    EXPECT_FALSE(rebuild(out));
    EXPECT_NE(out.find("rebuild: no display to start " + plan_.executable + " on\n"), std::string::npos) << out;
    // A program started by mistake would write the marker in the background; the pause gives it
    // time to show up before the check.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(path_exists(marker()));
}
