// Coverage capture: the switch and its sources, the rows, RAM routines and
// instruction costs it records, and the journal and checkpoint files it writes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/stream_capture.h"
#include "common/json_reader.h"
#include "guest/coverage_capture.h"
#include "guest/guest_test_support.h"
#include "guest/scheduler.h"

namespace {

// SetUp and TearDown both unset every variable listed here, so no setting from the shell or from
// an earlier test can affect a capture decision.
const char* const kSwitchVariables[] = {"CORVANE_TIER2_CAPTURE", "CORVANE_TIER2",         "CORVANE_TIER2_JOURNAL",
                                        "CORVANE_TIER2_MANIFEST", "CORVANE_COVERAGE_DIR", "LOCALAPPDATA"};
// This is the digest handed to coverage_set_identity in SetUp. The checkpoint has to echo it under
// identity.rom_sha256.
const char* const kRomDigest = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

// Returns true only for a non-empty run of ASCII digits. An empty timestamp or capture number
// therefore fails the file-name checks rather than passing them.
bool all_digits(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// Splits on '\n' with getline. A trailing newline adds no empty element, and empty input gives an
// empty vector, so every element is one journal row.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Each test gets its own temporary directory. Capture starts switched off from every source, with
// the title and identity fixed, so file names and checkpoint fields can be predicted.
class CoverageTest : public ::testing::Test {
protected:
    // Switching off comes first, so no callback or environment value from before is active while
    // the directory, title and identity are set. The "lorom" mapper passed here is what the RAM
    // routine test reads back from the checkpoint.
    void SetUp() override {
        switch_everything_off();
        coverage_set_directory(dir_.path().c_str());
        coverage_set_title("My Game");
        coverage_reset();
        coverage_set_identity(kRomDigest, "main", "", "lorom");
    }
    // A null directory makes capture fall back to ./corvane-coverage under the working directory,
    // as the file-name test shows. The mapper goes back to "unknown".
    void TearDown() override {
        switch_everything_off();
        coverage_set_directory(nullptr);
        coverage_reset();
        coverage_set_identity("", "main", "", "unknown");
    }
    // Capture off from every source, and no machine set-up's callbacks left over.
    static void switch_everything_off() {
        for (const char* name : kSwitchVariables) unsetenv(name);
        coverage_set_flush_callback(nullptr);
        coverage_set_reason_provider(nullptr);
        // Default and mod are the two lowest sources in the decision test. Zeroing them leaves
        // capture off when nothing else is set.
        coverage_set_default(0);
        coverage_set_mod(0);
        // The -1 values leave the config and launch choices unset, so only default, mod and
        // environment could decide.
        coverage_configure(0, -1, -1);
    }
    // The third argument is the launch choice. With no environment variable set, the decision
    // reports its source as "launch", as the file-name test's stderr line expects.
    void capture_on() { coverage_configure(0, -1, 1); }
    // The checkpoint is written before its path is read back. A test that has not checkpointed yet
    // cannot rely on the file existing.
    JsonValue checkpoint() {
        coverage_checkpoint("My Game");
        return json_parse(read_whole_file(coverage_checkpoint_path()));
    }
    // Taking a checkpoint first makes the journal complete on disk. Each line is parsed as one
    // JSON object.
    std::vector<JsonValue> journal() {
        coverage_checkpoint("My Game");  // flushes the journal
        std::vector<JsonValue> rows;
        for (const std::string& line : lines_of(read_whole_file(coverage_journal_path())))
            rows.push_back(json_parse(line));
        return rows;
    }
    TempDir dir_{CORVANE_BUILD_DIR};
};

// The steps run in order, and SetUp is not repeated between them, so each step builds on the state
// the earlier ones left behind. Together they show the precedence: default, then mod, config,
// journal variable, capture variable, and finally a launch override whose first argument is 1.
// Each environment step calls coverage_configure after setenv, so the decision is made again with
// the new variables.
TEST_F(CoverageTest, DecisionFollowsItsSourcesInOrder) {
    struct Step {
        const char* what;
        void (*apply)();
        bool enabled;
        const char* source;
        const char* message;
    };
    const Step steps[] = {
        {"nothing set", [] {}, false, "default", ""},
        {"title default", [] { coverage_set_default(1); }, true, "default", ""},
        {"mod flag", [] { coverage_set_mod(1); }, true, "mod", ""},
        {"config off", [] { coverage_configure(0, 0, -1); }, false, "config", ""},
        {"journal variable", [] { setenv("CORVANE_TIER2_JOURNAL", "x.jsonl", 1); coverage_configure(0, 0, -1); },
         true, "journal environment", ""},
        {"environment Yes", [] { setenv("CORVANE_TIER2_CAPTURE", "Yes", 1); coverage_configure(0, 0, -1); }, true,
         "environment", ""},
        {"fallback variable ignored while the first is set",
         [] { setenv("CORVANE_TIER2", "off", 1); coverage_configure(0, 0, -1); }, true, "environment", ""},
        {"invalid value leaves the journal variable deciding",
         [] { setenv("CORVANE_TIER2_CAPTURE", "maybe", 1); coverage_configure(0, 0, -1); }, true,
         "journal environment", "[coverage] invalid boolean 'maybe'; override ignored\n"},
        {"long value ignored silently",
         [] { setenv("CORVANE_TIER2_CAPTURE", "definitely", 1); unsetenv("CORVANE_TIER2_JOURNAL");
              coverage_configure(0, 0, -1); }, false, "config", ""},
        {"launch override", [] { setenv("CORVANE_TIER2_CAPTURE", "ON", 1); coverage_configure(1, 0, 0); }, false,
         "launch", ""},
    };
    for (const Step& step : steps) {
        // A fresh capture for each step means err holds only what that step printed. This is how
        // "maybe" warns while "definitely" is checked to print nothing.
        StreamCapture capture;
        step.apply();
        const std::string err = capture.err();
        EXPECT_EQ(coverage_enabled(), step.enabled) << step.what;
        EXPECT_STREQ(coverage_source(), step.source) << step.what;
        // The global flag has to agree with coverage_enabled after every step, not just after the
        // last one.
        EXPECT_EQ(coverage_capture_on, step.enabled) << step.what;
        EXPECT_EQ(err, step.message) << step.what;
    }
    EXPECT_TRUE(coverage_exposed());
}

// A thousand pending and outcome pairs on one (site, target, mode) tuple fold into a single
// checkpoint row carrying counts. The journal gets only two lines, the first pending and the first
// completed. Mode 0x02 has M set and X clear, which is rendered as "M1X0".
TEST_F(CoverageTest, RepeatedFallbackIsOneRowAndTwoJournalLines) {
    capture_on();
    for (int i = 0; i < 1000; i++) {
        coverage_pending(0x008123, 0x00C456, 0x02);
        coverage_outcome(0x008123, 0x00C456, 0x02, kOutcomeCompleted);
    }
    const JsonValue cp = checkpoint();
    EXPECT_EQ(cp.at("schema").text, "corvane tier2 coverage v2");
    EXPECT_EQ(cp.at("total_tier_hits").integer(), 1000);
    ASSERT_EQ(cp.at("discoveries").items.size(), 1u);
    const JsonValue& row = cp.at("discoveries").items[0];
    EXPECT_EQ(row.at("site_pc24").text, "0x008123");
    EXPECT_EQ(row.at("target_pc24").text, "0x00C456");
    EXPECT_EQ(row.at("entry_mx").text, "M1X0");
    EXPECT_EQ(row.at("site_kind").text, "indirect_dispatch");
    EXPECT_EQ(row.at("fallback_reason").text, "exact_entry_unavailable");
    // The completed outcomes leave no hit counted as pending.
    EXPECT_EQ(row.at("pending_hits").integer(), 0);
    EXPECT_EQ(row.at("completed_hits").integer(), 1000);
    EXPECT_TRUE(cp.at("checkpoint_complete").boolean);
    EXPECT_EQ(cp.at("identity").at("rom_sha256").text, kRomDigest);

    const std::vector<JsonValue> lines = journal();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].at("schema").text, "corvane tier2 discovery v2");
    EXPECT_EQ(lines[0].at("row").at("pending_hits").integer(), 1);
    EXPECT_EQ(lines[1].at("row").at("completed_hits").integer(), 1);
    EXPECT_LT(lines[0].at("sequence").integer(), lines[1].at("sequence").integer());
    EXPECT_LT(lines[1].at("sequence").integer(), cp.at("sequence").integer());
}

// With the directory cleared, files go under ./corvane-coverage relative to the working directory.
// The test therefore works inside the temporary directory and computes every path before changing
// back.
TEST_F(CoverageTest, FilesAreNamedAfterTitleTimeProcessAndCapture) {
    coverage_set_directory(nullptr);
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    StreamCapture capture;
    capture_on();
    // Stderr is captured across capture_on and this first observation. Together they print exactly
    // one line, which names the export path.
    coverage_observe(0x008000, 0x009000, 0x03, kSiteCallGap);
    const std::string err = capture.err();
    const std::string checkpoint_path = coverage_checkpoint_path();
    const std::string journal_path = coverage_journal_path();
    const JsonValue cp = checkpoint();
    // The directory changes back only after every relative path has been used. After that, the
    // checks work on strings alone.
    ASSERT_EQ(chdir(previous), 0);

    // ./corvane-coverage/My_Game/My_Game_<seconds>_p<pid>_s<capture>.json
    const std::string prefix = "./corvane-coverage/My_Game/My_Game_";
    const std::string process = "_p" + std::to_string(getpid()) + "_s";
    // The expected name is prefix, then digits, then "_p<pid>_s", then digits, then ".json". The
    // title "My Game" appears as "My_Game".
    ASSERT_EQ(checkpoint_path.rfind(prefix, 0), 0u) << checkpoint_path;
    const size_t at = checkpoint_path.find(process);
    ASSERT_NE(at, std::string::npos) << checkpoint_path;
    EXPECT_TRUE(all_digits(checkpoint_path.substr(prefix.size(), at - prefix.size()))) << checkpoint_path;
    const std::string rest = checkpoint_path.substr(at + process.size());
    // At least one character has to come before ".json". Otherwise the rest.size() - 5 below would
    // wrap around.
    ASSERT_GT(rest.size(), 5u);
    EXPECT_EQ(rest.substr(rest.size() - 5), ".json");
    EXPECT_TRUE(all_digits(rest.substr(0, rest.size() - 5))) << checkpoint_path;
    // The journal uses the checkpoint's stem, with ".jsonl" in place of ".json".
    EXPECT_EQ(journal_path, checkpoint_path.substr(0, checkpoint_path.size() - 5) + ".jsonl");
    EXPECT_EQ(err, "[coverage] enabled (launch); export: " + checkpoint_path + "\n");
    // The capture_id is the checkpoint's file name without ".json".
    EXPECT_EQ(cp.at("capture_id").text + ".json", checkpoint_path.substr(checkpoint_path.rfind('/') + 1));
    EXPECT_EQ(cp.at("rom_title").text, "My Game");
}

// A real ROM is loaded so that main_wram is backed. RAM routines are then recorded in first-seen
// order, with a copy of their bytes, the first caller, a hit count and a flag for changed bytes.
TEST_F(CoverageTest, RamRoutineWhoseBytesChangeIsNondeterministic) {
    const std::vector<uint8_t> rom = read_file(std::string(CORVANE_ASM_DIR) + "/bridge_main.sfc");
    ASSERT_FALSE(rom.empty());
    capture_on();
    ASSERT_NE(machine_setup(rom.data(), rom.size()), nullptr);
    main_wram[0x12000] = 0xEA;
    // main_wram offset 0x12000 holds $7F:2000, and offset 0x0001 holds the second byte of
    // $7E:0000. The copied bytes therefore start "EA00".
    coverage_observe(0x008010, 0x7F2000, 0x03, kSiteCallGap);
    main_wram[0x10000] = 0x60;
    coverage_observe(0x008010, 0x7E0000, 0x03, kSiteCallGap);
    // A second caller adds a hit to the existing routine. It does not replace first_caller, so
    // $7E:0000 ends with three hits and caller $00:8010.
    coverage_observe(0x008020, 0x7E0000, 0x03, kSiteCallGap);
    main_wram[0x0001] = 0x42;  // a byte of the $7E:0000 routine changes between calls
    coverage_observe(0x008010, 0x7E0000, 0x03, kSiteCallGap);
    const JsonValue cp = checkpoint();
    const std::vector<JsonValue>& routines = cp.at("ram_routines").items;
    ASSERT_EQ(routines.size(), 2u);
    EXPECT_EQ(routines[0].at("entry_pc24").text, "0x7F2000");
    EXPECT_FALSE(routines[0].at("nondeterministic").boolean);
    EXPECT_EQ(routines[0].at("bytes").text.substr(0, 4), "EA00");
    // 1024 hex characters are 512 bytes. This matches likely_len.
    EXPECT_EQ(routines[0].at("bytes").text.size(), 1024u);
    EXPECT_EQ(routines[0].at("likely_len").integer(), 512);
    EXPECT_EQ(routines[1].at("entry_pc24").text, "0x7E0000");
    EXPECT_EQ(routines[1].at("first_caller").text, "0x008010");
    EXPECT_EQ(routines[1].at("hits").integer(), 3);
    EXPECT_TRUE(routines[1].at("nondeterministic").boolean);
    EXPECT_EQ(cp.at("identity").at("mapper").text, "lorom");
}

// Both tables count what they refuse instead of failing. Of 70 RAM targets, 64 are kept and 6
// overflow. The tuple table holds 65536 entries: 70 call-gap tuples plus 65466 goto-gap tuples,
// all from site $00:8000. distinct_sites counts tuples, not sites.
TEST_F(CoverageTest, TableLimitsCountInsteadOfStoppingTheGame) {
    // The 65,000-odd journal lines are sent to /dev/null rather than to the temporary directory.
    setenv("CORVANE_TIER2_JOURNAL", "/dev/null", 1);
    capture_on();
    for (uint32_t i = 0; i < 70; i++) coverage_observe(0x008000, 0x7E0000 + i, 0x03, kSiteCallGap);
    CoverageCounters counters = coverage_counters();
    EXPECT_EQ(counters.ram_routines, 64);
    EXPECT_EQ(counters.ram_routines_overflow, 6u);
    for (uint32_t i = 0; i < 65536 - 70; i++) coverage_observe(0x008000, i, 0x03, kSiteGotoGap);
    counters = coverage_counters();
    EXPECT_EQ(counters.distinct_sites, 65536);
    EXPECT_EQ(counters.overflowed_tuples, 0u);
    // This is a new site, and therefore a new tuple, arriving once the table is full.
    coverage_observe(0x008001, 0, 0x03, kSiteGotoGap);
    counters = coverage_counters();
    EXPECT_EQ(counters.distinct_sites, 65536);
    EXPECT_EQ(counters.overflowed_tuples, 1u) << "the 65537th tuple is refused";
    // Target 5 with kind goto already has a row, so this tuple is counted there and not as an
    // overflow.
    coverage_observe(0x008000, 5, 0x03, kSiteGotoGap);
    EXPECT_EQ(coverage_counters().overflowed_tuples, 1u) << "known tuples still count";
}

// The first argument selects the processor (0 for snes_cpu, 1 for sa1), the third is the mode, the
// fourth is emulation, and the last is a cycle cost. Calls with the same key add up: the first two
// give 2 instructions and 2 + 3 = 5 cycles.
TEST_F(CoverageTest, CostsAreKeyedByAddressModeAndProcessor) {
    capture_on();
    coverage_cost(0, 0x008000, 3, 0, 2);
    coverage_cost(0, 0x008000, 3, 0, 3);
    coverage_cost(0, 0x008000, 2, 0, 4);
    coverage_cost(1, 0x008000, 3, 0, 5);
    coverage_cost(0, 0x008000, 3, 1, 6);
    const JsonValue cp = checkpoint();
    std::map<std::string, std::pair<long long, long long>> seen;
    for (const JsonValue& c : cp.at("costs").items) {
        EXPECT_EQ(c.at("record_kind").text, "instruction");
        EXPECT_EQ(c.at("target_pc24").text, "0x008000");
        const std::string key = c.at("processor").text + " " + c.at("entry_mx").text + " e" +
                                std::to_string(c.at("emulation").integer());
        seen[key] = {c.at("interpreted_instructions").integer(), c.at("guest_cycles").integer()};
    }
    const std::map<std::string, std::pair<long long, long long>> expected = {
        {"snes_cpu M1X1 e0", {2, 5}}, {"snes_cpu M1X0 e0", {1, 4}}, {"sa1 M1X1 e0", {1, 5}},
        {"snes_cpu M1X1 e1", {1, 6}}};
    EXPECT_EQ(seen, expected);
}

// Turning capture off through the launch argument runs the flush callback first. The checkpoint
// appears only during that coverage_configure call and already holds the one discovery.
TEST_F(CoverageTest, SwitchingOffWritesTheLastCheckpointFirst) {
    capture_on();
    coverage_observe(0x008000, 0x009000, 0x03, kSiteCallGap);
    coverage_set_flush_callback([] { coverage_checkpoint("My Game"); });
    const std::string path = coverage_checkpoint_path();
    EXPECT_FALSE(path_exists(path));
    coverage_configure(0, -1, 0);
    ASSERT_TRUE(path_exists(path));
    EXPECT_EQ(json_parse(read_whole_file(path)).at("discoveries").items.size(), 1u);
    // This is a new target observed while capture is off. It must not create a tuple.
    coverage_observe(0x008000, 0x009001, 0x03, kSiteCallGap);
    EXPECT_EQ(coverage_counters().distinct_sites, 1) << "nothing is recorded while capture is off";
    coverage_set_flush_callback(nullptr);
}

// The checkpoint goes through "<path>.tmp", as the error message shows. A directory with that name
// makes the write fail, and the earlier checkpoint has to survive byte for byte.
TEST_F(CoverageTest, FailedCheckpointKeepsThePreviousOne) {
    capture_on();
    coverage_observe(0x008000, 0x009000, 0x03, kSiteCallGap);
    coverage_checkpoint("My Game");
    const std::string first = read_whole_file(coverage_checkpoint_path());
    ASSERT_FALSE(first.empty());
    const std::string temporary = std::string(coverage_checkpoint_path()) + ".tmp";
    ASSERT_EQ(mkdir(temporary.c_str(), 0755), 0);  // the temporary file cannot be created
    coverage_observe(0x008000, 0x009001, 0x03, kSiteCallGap);
    StreamCapture capture;
    coverage_checkpoint("My Game");
    const std::string err = capture.err();
    EXPECT_NE(err.find("[coverage] cannot write checkpoint: " + temporary + "\n"), std::string::npos) << err;
    EXPECT_NE(err.find("[coverage] checkpoint failed; previous export retained: "), std::string::npos) << err;
    EXPECT_EQ(read_whole_file(coverage_checkpoint_path()), first);
    // The directory is removed by hand because the fixture only expects files to remain.
    rmdir(temporary.c_str());
}

// The capture directory sits under a regular file, so it can never be created. Three
// observe-and-checkpoint rounds produce one warning, three counted write failures and a status
// text that reports the files as unavailable.
TEST_F(CoverageTest, UnusableDirectoryWarnsOnceAndWritesNothing) {
    const std::string file = dir_ / "plain-file";
    write_text(file, "x");
    coverage_set_directory((file + "/capture").c_str());
    StreamCapture capture;
    capture_on();
    for (int i = 0; i < 3; i++) {
        coverage_observe(0x008000, 0x009000 + i, 0x03, kSiteCallGap);
        coverage_checkpoint("My Game");
    }
    const std::string err = capture.err();
    EXPECT_EQ(err, "[coverage] cannot create capture directory/path\n");
    EXPECT_EQ(coverage_counters().journal_write_failures, 3u);
    EXPECT_STREQ(coverage_status_text(), "launch; files unavailable");
}

}  // namespace
