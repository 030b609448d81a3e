// corvane-headless --coverage-capture: a demo run's capture as the code
// generator reads it, a run killed mid-way, and a directory that cannot be used.
#include <gtest/gtest.h>
#include <dirent.h>
#include <openssl/sha.h>
#include <signal.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/json_reader.h"
#include "host/program_runner.h"

namespace {

// CORVANE_BUILD_DIR is a string-literal macro, so these paths are pasted together at compile time.
// The headless binary's own SHA-256 is later compared with the checkpoint's build_digest.
const std::string kHeadless = CORVANE_BUILD_DIR "/corvane-headless";
const std::string kDemo = CORVANE_BUILD_DIR "/demo.sfc";

// Files in `dir`/halvaric (the title's capture directory) ending in `suffix`.
std::vector<std::string> capture_files(const std::string& dir, const std::string& suffix) {
    std::vector<std::string> paths;
    const std::string title_dir = dir + "/halvaric";
    // A directory that does not exist yet gives an empty list rather than an error. The killed-run
    // test's polling loop relies on this while it waits for the first checkpoint to appear.
    if (DIR* d = opendir(title_dir.c_str())) {
        while (dirent* entry = readdir(d)) {
            const std::string name = entry->d_name;
            // The name must be strictly longer than the suffix, which also drops "." and "..". The
            // two suffixes never match each other's files: "x.jsonl" does not end in ".json", and
            // "x.json" does not end in ".jsonl".
            if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
                paths.push_back(title_dir + "/" + name);
        }
        closedir(d);
    }
    return paths;
}

// Returns 64 lowercase hex digits, the same form the checkpoint's identity fields hold.
std::string sha256_of_file(const std::string& path) {
    const std::string bytes = read_whole_file(path);
    uint8_t digest[32];
    SHA256(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), digest);
    char hex[65];
    // Each snprintf call gets room for two digits and a terminator. The last call leaves the NUL
    // at hex[64], which ends the returned string.
    for (int i = 0; i < 32; i++) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    return hex;
}

// Returns -1 when the label is missing, so a mismatch shows up as a failed comparison instead of
// an exception. stoll reads only the leading digits after the label and ignores the rest of the
// output.
long long interpreted_instructions(const std::string& out) {
    const std::string label = "interpreted instructions: ";
    const size_t at = out.find(label);
    return at == std::string::npos ? -1 : std::stoll(out.substr(at + label.size()));
}

class HeadlessCoverageTest : public testing::Test {
protected:
    void SetUp() override {
        // Every test runs the built binary and the demo image, so neither may be missing.
        ASSERT_TRUE(path_exists(kHeadless)) << "build the corvane-headless target first";
        ASSERT_TRUE(path_exists(kDemo));
    }
    // argv[0] is the binary's path, and the program runs with the temporary directory as its
    // working directory.
    ProgramRun headless(const std::vector<std::string>& args) {
        std::vector<std::string> argv{kHeadless};
        argv.insert(argv.end(), args.begin(), args.end());
        return run_program(kHeadless, argv, tmp_.path());
    }
    // The temporary directory lives under the build directory, and `/` joins a name onto its path.
    TempDir tmp_{CORVANE_BUILD_DIR};
};

TEST_F(HeadlessCoverageTest, DemoRunLeavesACompleteCaptureAndRunsAsWithoutIt) {
    const std::string capture = tmp_ / "capture";
    // This run writes a capture and a trace. The next run writes only a trace, over the same 600
    // frames.
    const ProgramRun with =
        headless({"--frames", "600", "--coverage-capture", capture, "--trace", tmp_ / "on.txt", kDemo});
    ASSERT_EQ(with.exit_code, 0) << with.err;
    const ProgramRun without = headless({"--frames", "600", "--trace", tmp_ / "off.txt", kDemo});
    ASSERT_EQ(without.exit_code, 0) << without.err;
    // The traces must match byte for byte, which shows that capturing leaves emulation untouched.
    EXPECT_EQ(read_whole_file(tmp_ / "on.txt"), read_whole_file(tmp_ / "off.txt")) << "capture changed the run";

    const std::vector<std::string> checkpoints = capture_files(capture, ".json");
    const std::vector<std::string> journals = capture_files(capture, ".jsonl");
    // The capture lands under the title's subdirectory as exactly one checkpoint and one journal.
    ASSERT_EQ(checkpoints.size(), 1u);
    ASSERT_EQ(journals.size(), 1u);
    const JsonValue cp = json_parse(read_whole_file(checkpoints[0]));
    EXPECT_TRUE(cp.at("checkpoint_complete").boolean);
    EXPECT_EQ(cp.at("identity").at("build_digest").text, sha256_of_file(kHeadless));
    EXPECT_EQ(cp.at("identity").at("rom_sha256").text, sha256_of_file(kDemo));
    EXPECT_EQ(cp.at("identity").at("mapper").text, "lorom");

    // Starting at 0 means the first journal row's sequence must be positive, and every later row
    // must increase strictly.
    long long previous = 0;
    std::istringstream lines(read_whole_file(journals[0]));
    int journal_lines = 0;
    // journal_lines counts in the loop's step, so it equals the number of rows that were parsed.
    for (std::string line; std::getline(lines, line); journal_lines++) {
        const JsonValue row = json_parse(line);
        EXPECT_EQ(row.at("schema").text, "corvane tier2 discovery v2");
        EXPECT_GT(row.at("sequence").integer(), previous);
        previous = row.at("sequence").integer();
    }
    EXPECT_GT(journal_lines, 0);
    // The checkpoint's sequence is above the last journal row's, so the checkpoint reflects every
    // row in the journal.
    EXPECT_GT(cp.at("sequence").integer(), previous);

    int missing_entry_rows = 0;
    // Each row adds 1 only when both fields match, because a bool converts to 0 or 1.
    for (const JsonValue& row : cp.at("discoveries").items)
        missing_entry_rows +=
            row.at("fallback_reason").text == "missing_entry" && row.at("site_kind").text == "call_gap";
    EXPECT_GT(missing_entry_rows, 0) << "the demo's routines are interpreted calls without a body";

    long long counted = 0, cycles = 0;
    for (const JsonValue& cost : cp.at("costs").items) {
        counted += cost.at("interpreted_instructions").integer();
        cycles += cost.at("guest_cycles").integer();
    }
    // The per-site interpreted counts add up to the total the program printed on stdout, so no
    // instruction is missed or counted twice.
    EXPECT_EQ(counted, interpreted_instructions(with.out));
    // On average each interpreted instruction costs at least two guest cycles.
    EXPECT_GE(cycles, 2 * counted);
    EXPECT_EQ(cp.at("dropped_cost_samples").integer(), 0);
}

TEST_F(HeadlessCoverageTest, RunKilledMidwayLeavesACompleteCheckpoint) {
    const std::string capture = tmp_ / "capture";
    // A hundred million frames keeps the child running until it is killed, well past the polling
    // window.
    BackgroundProgram child =
        start_program(kHeadless, {"--frames", "100000000", "--coverage-capture", capture, kDemo}, tmp_.path(), {});
    // Checkpoints follow about every five seconds of wall-clock time.
    std::vector<std::string> checkpoints;
    // Polls every 50 ms for up to 400 rounds, about 20 seconds, and stops as soon as a checkpoint
    // file exists.
    for (int i = 0; i < 400 && checkpoints.empty(); i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        checkpoints = capture_files(capture, ".json");
    }
    // The extra wait lets the run carry on past the first checkpoint, so SIGKILL lands mid-run
    // rather than at start-up.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    kill(child.pid, SIGKILL);
    // A child killed by a signal is reported as 128 plus the signal number.
    EXPECT_EQ(wait_program(child, 10), 128 + SIGKILL);
    // The list was taken before the kill, so this checks that a checkpoint written earlier stayed
    // single and complete. On failure, the child's stderr is printed.
    ASSERT_EQ(checkpoints.size(), 1u) << read_whole_file(child.err_path);
    const JsonValue cp = json_parse(read_whole_file(checkpoints[0]));
    EXPECT_TRUE(cp.at("checkpoint_complete").boolean);
    EXPECT_FALSE(cp.at("costs").items.empty());
}

TEST_F(HeadlessCoverageTest, UnusableDirectoryCostsOneWarning) {
    // A plain file where a directory is expected makes "plain-file/capture" impossible to create.
    write_text(tmp_ / "plain-file", "not a directory");
    const ProgramRun run = headless({"--frames", "60", "--coverage-capture", tmp_ / "plain-file/capture", kDemo});
    // Failing to capture must not fail the run.
    EXPECT_EQ(run.exit_code, 0) << run.err;
    size_t warnings = 0;
    // Counts every "[coverage]" occurrence by restarting each search one byte past the last hit.
    for (size_t at = run.err.find("[coverage]"); at != std::string::npos; at = run.err.find("[coverage]", at + 1))
        warnings++;
    EXPECT_EQ(warnings, 1u) << run.err;
    // The warning must appear once, with this exact text and a trailing newline.
    EXPECT_NE(run.err.find("[coverage] cannot create capture directory/path\n"), std::string::npos) << run.err;
}

}  // namespace
