// The developer write logs over the bridge scenarios (tests/asm/bridge_main.s):
// the function log records one called routine's writes, the address log
// every write to a range, and its halt ends the run with status 42.
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "app/stream_capture.h"
#include "guest/body_runtime.h"
#include "guest/guest_test_support.h"
#include "guest/module_registry.h"
#include "guest/scheduler.h"
#include "machine/bus.h"

namespace {

// Scenario bytes for work RAM $20 in the bridge program.
constexpr uint8_t kJsrBody = 1, kJsrOtherMode = 2;

// Set in SetUp from the ROM and used by both the body and its entry row.
uint16_t add_one_address;

// A compiled body for AddOne (INC $30 with a 16-bit accumulator) whose name
// carries the prefix the function log is told to follow.
int logged_add_one(GuestCpu& cpu) {
    BodyFrame frame;
    int result;
    // The function log prints this name and filters on its prefix. When body_enter reports the
    // call as handled, its result is returned unchanged.
    if (body_enter(cpu, frame, "wlog_AddOne_M0X0", add_one_address, &result)) return result;
    if (body_block(cpu, add_one_address, 13, 2, &result)) return result;
    const uint16_t at = uint16_t(cpu.d + 0x30);
    // This is a 16-bit increment of the direct-page word at $30. The log shows it as one two-byte
    // write, 00:0030=0001 w2.
    write16(cpu, 0, at, uint16_t(read16(cpu, 0, at) + 1));
    return body_return(cpu, frame, false, uint32_t(cpu.pb) << 16 | uint16_t(add_one_address + 2));
}

// The one entry routes calls at add_one_address to logged_add_one. The row is filled in SetUp,
// once the address has been read from the ROM.
EntryRow entries[1];
const GuardRow guards[] = {{0xFFFFFFFFu, 0, 0}};
ProgramModule module;

// Runs this test again in a child with `environment`; the child's exit status
// (or -1), with its standard error kept in `err`.
int rerun(const std::string& environment, const std::string& test, std::string* err) {
    TempDir dir(CORVANE_BUILD_DIR);
    char self[4096];
    // readlink does not terminate its result, so one byte is kept back and self[n] is set to 0.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return -1;
    self[n] = 0;
    const std::string err_path = dir / "stderr.txt";
    // CORVANE_WLOG_CHILD marks the child. Its stdout is discarded and its stderr is saved for the
    // caller.
    const int status = std::system((environment + " CORVANE_WLOG_CHILD=1 '" + self + "' --gtest_filter=" + test +
                                    " > /dev/null 2> '" + err_path + "'")
                                       .c_str());
    *err = read_whole_file(err_path);
    // A child ended by a signal yields -1, as a failed readlink does.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class DeveloperWriteLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        rom = read_file(std::string(CORVANE_ASM_DIR) + "/bridge_main.sfc");
        ASSERT_EQ(rom.size(), 32768u);
        // The program's first two bytes hold AddOne's address, low byte first.
        add_one_address = uint16_t(rom[0] | rom[1] << 8);
        entries[0] = {add_one_address, {logged_add_one, nullptr, nullptr, nullptr}, 0};
        module = {};
        module.id = "write-log-test";
        module.label = "";
        module.entries = entries;
        module.entry_count = 1;
        module.guards = guards;
        module.guard_count = 1;
        SHA256(rom.data(), rom.size(), module.rom_sha256);
        // The module is installed for each test and removed in TearDown, so later tests see no
        // module.
        set_lookup_module(&module);
    }
    void TearDown() override { set_lookup_module(nullptr); }
    bool child() const { return std::getenv("CORVANE_WLOG_CHILD") != nullptr; }
    void run_scenario(uint8_t scenario, int frames) {
        ASSERT_NE(machine_setup(rom.data(), rom.size()), nullptr);
        main_wram[0x20] = scenario;
        for (int i = 0; i < frames; i++) run_guest_frame(0);
    }
    std::vector<uint8_t> rom;
    TempDir dir_{CORVANE_BUILD_DIR};
};

TEST_F(DeveloperWriteLogTest, FunctionLogRecordsTheCalledRoutinesWrites) {
    // The child runs the scenario for three frames. The parent only checks the log the child
    // wrote.
    if (child()) {
        run_scenario(kJsrBody, 3);
        return;
    }
    const std::string log = dir_ / "calls.txt";
    std::string err;
    // MAXCALLS=1 limits the log to the first call, which is numbered 0.
    ASSERT_EQ(rerun("CORVANE_WLOG='" + log + "' CORVANE_WLOG_FUNC_PREFIX=wlog_ CORVANE_WLOG_MAXCALLS=1",
                    "DeveloperWriteLogTest.FunctionLogRecordsTheCalledRoutinesWrites", &err),
              0)
        << err;
    // Reset leaves A = 0 (scenario dispatch: A = 2, X = 2), 16-bit registers, DB = PB = 0.
    EXPECT_EQ(read_whole_file(log),
              "# CALL 0 wlog_AddOne_M0X0 A=0002 X=0002 Y=0000 M=0 Xf=0 DB=00 PB=00\n"
              "00:0030=0001 w2\n"
              "# EXIT 0 A=0002 X=0002 Y=0000 M=0 Xf=0 DB=00\n");
}

TEST_F(DeveloperWriteLogTest, AddressLogListsWritesToItsRange) {
    if (child()) {
        run_scenario(kJsrOtherMode, 2);
        return;
    }
    const std::string log = dir_ / "writes.txt";
    std::string err;
    // The range 30:33 covers $30 through $33, so the $30 and $32 writes appear and a write to $20
    // does not.
    ASSERT_EQ(rerun("CORVANE_WLOG_ADDR='30:33:" + log + "'", "DeveloperWriteLogTest.AddressLogListsWritesToItsRange", &err), 0)
        << err;
    const std::string text = read_whole_file(log);
    EXPECT_NE(text.find("f0      00:0030=01 w1 interp@$00"), std::string::npos) << text;
    EXPECT_NE(text.find("f0      00:0032=56 w1 interp@$00"), std::string::npos) << text;
    EXPECT_EQ(text.find("00:0020="), std::string::npos) << "writes outside the range are not logged";
}

TEST_F(DeveloperWriteLogTest, AddressLogHaltExitsWithItsLine) {
    if (child()) {
        run_scenario(kJsrOtherMode, 2);
        return;
    }
    std::string err;
    // The halt ends the child with status 42 after the offending write has gone into the log. Both
    // the log and the stderr message therefore show the write to $32.
    EXPECT_EQ(rerun("CORVANE_WLOG_ADDR='30:33:" + dir_ / "writes.txt" +
                        "' CORVANE_WLOG_STATE=1 CORVANE_WLOG_ADDR_HALT=32:50",
                    "DeveloperWriteLogTest.AddressLogHaltExitsWithItsLine", &err),
              42)
        << err;
    EXPECT_NE(err.find("[wlog_addr] HALT: write of 56 to g_ram[0032] at frame=0 func=interp@$00"), std::string::npos)
        << err;
    EXPECT_NE(err.find(" -- exiting for post-mortem\n[interp_recent] last "), std::string::npos) << err;
    const std::string text = read_whole_file(dir_ / "writes.txt");
    EXPECT_NE(text.find("00:0032=56 w1 interp@$00"), std::string::npos) << text;
    // CORVANE_WLOG_STATE=1 appends the register state to each log line.
    EXPECT_NE(text.find(" M=1 Xf=0 IPC=00"), std::string::npos) << "the register state follows each line: " << text;
}

}  // namespace
