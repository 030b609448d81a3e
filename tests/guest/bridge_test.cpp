// The bridge between the interpreter and compiled bodies, over a small
// assembled program (tests/asm/bridge_main.s) and a test module of
// hand-written bodies that follow the compiled-body contract.
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/stream_capture.h"
#include "common/json_reader.h"
#include "guest/body_runtime.h"
#include "guest/coverage_capture.h"
#include "guest/bridge.h"
#include "guest/cpu65816.h"
#include "guest/guest_test_support.h"
#include "guest/module_registry.h"
#include "guest/recomp_stack.h"
#include "guest/scheduler.h"
#include "machine/bus.h"
#include "persist/state_stream.h"

namespace {

// start() stores the chosen value at work RAM $20 before the first frame, one scenario per test.
enum Scenario {
    kJsrBody = 1,
    kJsrOtherMode = 2,
    kDeadline = 3,
    kPopReturn = 4,
    kSwapReturn = 5,
    kQuiet = 6,
    kNmiExtraBytes = 7,
    kNmiStepCap = 8,
    kCalleeBridge = 9,
};

// Routine addresses listed at $8000 of the program.
struct Routines {
    // Eleven routine addresses, taken from the first 22 ROM bytes. SetUp fills them through a
    // pointer to add_one as if they were an array, so the order of the fields must match the order
    // of the table.
    uint16_t add_one, outer, inner, inner_loop, mid, tricky, swap, other, outer2, helper, site_a;
};
Routines at;

// Each counter goes up before body_enter, so it counts entries into the body even when body_enter
// makes it leave at once. SetUp resets the counters.
struct BodyRuns {
    int add_one, outer, inner, tricky, swap, outer2;
};
BodyRuns runs;

// Reads a word in bank 0 at D + offset, with the sum wrapping at 16 bits.
uint16_t dp_word(GuestCpu& cpu, uint16_t offset) { return read16(cpu, 0, uint16_t(cpu.d + offset)); }

// N comes from bit 15, so $8000 gives N=1 and Z=0, and $0000 gives Z=1 and N=0.
void set_nz16(GuestCpu& cpu, uint16_t value) {
    cpu.flag_z = value == 0;
    cpu.flag_n = value >> 15;
}

void inc_dp16(GuestCpu& cpu, uint16_t offset) {
    uint16_t value = uint16_t(dp_word(cpu, offset) + 1);
    write16(cpu, 0, uint16_t(cpu.d + offset), value);
    set_nz16(cpu, value);
}

// Prefixes the current program bank: pb $12 with $8000 gives $128000.
uint32_t here(const GuestCpu& cpu, uint16_t address) { return uint32_t(cpu.pb) << 16 | address; }

int add_one_m0x0(GuestCpu& cpu) {
    runs.add_one++;
    BodyFrame frame;
    int result;
    if (body_enter(cpu, frame, "test_AddOne_M0X0", at.add_one, &result)) return result;
    // Every helper follows one contract: when it returns true, the body must leave at once with
    // the value written to result.
    if (body_block(cpu, at.add_one, 13, 2, &result)) return result;
    inc_dp16(cpu, 0x30);
    return body_return(cpu, frame, false, here(cpu, uint16_t(at.add_one + 2)));
}

int inner_m0x0(GuestCpu& cpu) {
    runs.inner++;
    BodyFrame frame;
    int result;
    if (body_enter(cpu, frame, "test_Inner_M0X0", at.inner, &result)) return result;
    // body_block runs again on every pass at inner_loop, so a deadline can stop the body in the
    // middle of the loop. That is why the deadline test expects resume_pc to equal inner_loop.
    for (;;) {
        if (body_block(cpu, at.inner_loop, 10, 2, &result)) return result;
        uint16_t value = uint16_t(dp_word(cpu, 0x40) - 1);
        write16(cpu, 0, uint16_t(cpu.d + 0x40), value);
        set_nz16(cpu, value);
        if (value == 0) break;
    }
    if (body_block(cpu, uint16_t(at.inner_loop + 4), 6, 1, &result)) return result;
    return body_return(cpu, frame, false, here(cpu, uint16_t(at.inner_loop + 4)));
}

// Given to body_call so that Outer enters Inner's M0X0 body directly. The other modes are null.
const CompiledBody inner_bodies[4] = {inner_m0x0, nullptr, nullptr, nullptr};

int outer_m0x0(GuestCpu& cpu) {
    runs.outer++;
    BodyFrame frame;
    int result;
    if (body_enter(cpu, frame, "test_Outer_M0X0", at.outer, &result)) return result;
    if (body_block(cpu, at.outer, 6, 1, &result)) return result;
    // If the call yields, Outer returns before it increments $42. The deadline test checks this by
    // finding $42 still 0.
    if (body_call(cpu, here(cpu, at.outer), here(cpu, at.inner), false, inner_bodies, &result)) return result;
    if (body_block(cpu, uint16_t(at.outer + 3), 13, 2, &result)) return result;
    inc_dp16(cpu, 0x42);
    return body_return(cpu, frame, false, here(cpu, uint16_t(at.outer + 5)));
}

int tricky_m0x0(GuestCpu& cpu) {
    runs.tricky++;
    BodyFrame frame;
    int result;
    if (body_enter(cpu, frame, "test_Tricky_M0X0", at.tricky, &result)) return result;
    if (body_block(cpu, at.tricky, 11, 2, &result)) return result;
    // Pulls two bytes off the guest stack into A, low byte first, which removes the return address
    // pushed for this call. Its return then lands in its caller's caller.
    uint16_t low = body_pull8(cpu);
    cpu.a = uint16_t(low | body_pull8(cpu) << 8);
    set_nz16(cpu, cpu.a);
    return body_return(cpu, frame, false, here(cpu, uint16_t(at.tricky + 1)));
}

int swap_m0x0(GuestCpu& cpu) {
    runs.swap++;
    BodyFrame frame;
    int result;
    if (body_enter(cpu, frame, "test_Swap_M0X0", at.swap, &result)) return result;
    if (body_block(cpu, at.swap, 16, 3, &result)) return result;
    uint16_t low = body_pull8(cpu);
    cpu.a = uint16_t(low | body_pull8(cpu) << 8);
    set_nz16(cpu, cpu.a);
    const uint16_t pushed = uint16_t(at.other - 1);
    // Pushes Other-1 high byte first, the same layout a JSR leaves, so the return goes to Other
    // instead of the caller.
    body_push8(cpu, uint8_t(pushed >> 8));
    body_push8(cpu, uint8_t(pushed));
    return body_return(cpu, frame, false, here(cpu, uint16_t(at.swap + 4)));
}

int outer2_m0x0(GuestCpu& cpu) {
    runs.outer2++;
    BodyFrame frame;
    int result;
    if (body_enter(cpu, frame, "test_Outer2_M0X0", at.outer2, &result)) return result;
    if (body_block(cpu, at.outer2, 6, 1, &result)) return result;
    // With no body table passed, Helper has no body and runs through a callee bridge.
    if (body_call(cpu, here(cpu, at.outer2), here(cpu, at.helper), false, nullptr, &result)) return result;
    if (body_block(cpu, uint16_t(at.outer2 + 3), 13, 2, &result)) return result;
    inc_dp16(cpu, 0x78);
    return body_return(cpu, frame, false, here(cpu, uint16_t(at.outer2 + 5)));
}

// Kept at file scope so the module's pointers stay valid after SetUp returns. The one guard row
// has address $FFFFFFFF.
std::vector<EntryRow> test_entries;
const GuardRow test_guards[] = {{0xFFFFFFFFu, 0, 0}};
ProgramModule test_module;

// Resume-log entries with this reason, oldest first.
std::vector<ResumeLogEntry> resumes(int reason) {
    std::vector<ResumeLogEntry> found;
    uint64_t total = bridge_logs.resume_total;
    // Only the newest kResumeLogSize records survive in the ring. With a size of 64 and a total of
    // 70, the loop visits records 6 to 69.
    for (uint64_t i = total > kResumeLogSize ? total - kResumeLogSize : 0; i < total; i++) {
        const ResumeLogEntry& e = bridge_logs.resume[i % kResumeLogSize];
        if (e.reason == reason) found.push_back(e);
    }
    return found;
}

class BridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        rom = read_file(std::string(CORVANE_ASM_DIR) + "/bridge_main.sfc");
        ASSERT_EQ(rom.size(), 32768u);
        uint16_t* fields = &at.add_one;
        // Little-endian words: the first address comes from rom[0] and rom[1].
        for (int i = 0; i < 11; i++) fields[i] = uint16_t(rom[2 * i] | rom[2 * i + 1] << 8);
        test_entries = {
            {at.add_one, {add_one_m0x0, nullptr, nullptr, nullptr}, 0},
            {at.outer, {outer_m0x0, nullptr, nullptr, nullptr}, 0},
            {at.inner, {inner_m0x0, nullptr, nullptr, nullptr}, 0},
            {at.tricky, {tricky_m0x0, nullptr, nullptr, nullptr}, 0},
            {at.swap, {swap_m0x0, nullptr, nullptr, nullptr}, 0},
            {at.outer2, {outer2_m0x0, nullptr, nullptr, nullptr}, 0},
        };
        // Entries are kept sorted by address.
        std::sort(test_entries.begin(), test_entries.end(),
                  [](const EntryRow& a, const EntryRow& b) { return a.address < b.address; });
        test_module = {};
        test_module.id = "bridge-test";
        test_module.label = "";
        test_module.entries = test_entries.data();
        test_module.entry_count = uint32_t(test_entries.size());
        test_module.guards = test_guards;
        test_module.guard_count = 1;
        // The module carries the ROM's SHA-256. BodiesOnlyRunOnTheRomTheyWereMadeFrom shows that a
        // changed digest turns the bodies off.
        SHA256(rom.data(), rom.size(), test_module.rom_sha256);
        set_lookup_module(&test_module);
        runs = {};
    }
    void TearDown() override { set_lookup_module(nullptr); }

    void start(Scenario scenario) {
        ASSERT_NE(machine_setup(rom.data(), rom.size()), nullptr);
        // Written after machine_setup and before the first frame.
        main_wram[0x20] = uint8_t(scenario);
    }
    uint16_t wram_word(uint16_t offset) const { return uint16_t(main_wram[offset] | main_wram[offset + 1] << 8); }

    std::vector<uint8_t> rom;
};

TEST_F(BridgeTest, JsrIntoBodyContinuesAfterTheCall) {
    start(kJsrBody);
    run_guest_frame(0);
    EXPECT_EQ(runs.add_one, 1);
    EXPECT_EQ(wram_word(0x30), 1) << "the interpreter must skip the call the body performed";
    EXPECT_EQ(wram_word(0x32), 0x1234);
    // S back at $1FFF and a stack depth of 0 show that the call and its return balanced.
    EXPECT_EQ(main_cpu.s, 0x1FFF);
    EXPECT_EQ(recomp_stack.depth, 0);
}

TEST_F(BridgeTest, OtherWidthModeStaysOnTheInterpreter) {
    start(kJsrOtherMode);
    run_guest_frame(0);
    EXPECT_EQ(runs.add_one, 0);
    EXPECT_EQ(main_wram[0x30], 1);
    EXPECT_EQ(main_wram[0x32], 0x56);
}

TEST_F(BridgeTest, DeadlineUnwindsNestedBodiesAndResumesAtTheBlock) {
    start(kDeadline);
    run_guest_frame(0);
    EXPECT_EQ(runs.outer, 1);
    EXPECT_EQ(runs.inner, 1);
    const uint32_t loop = at.inner_loop;
    EXPECT_EQ(scheduler.resume_pc, loop);
    std::vector<ResumeLogEntry> unwinds = resumes(kResumeDeadlineUnwind);
    ASSERT_EQ(unwinds.size(), 1u);
    EXPECT_EQ(unwinds[0].to, loop);
    EXPECT_GT(wram_word(0x40), 0);
    EXPECT_EQ(wram_word(0x42), 0) << "the outer body must not continue after the yield";
    // Two JSR return addresses of two bytes each: $1FFF - 4.
    EXPECT_EQ(main_cpu.s, 0x1FFF - 4) << "both return addresses stay on the guest stack";
    EXPECT_EQ(bridge.unwind_armed, false);

    // Two more frames let the loop and Outer's remainder finish on the interpreter.
    run_guest_frame(0);
    run_guest_frame(0);
    EXPECT_EQ(runs.inner, 1) << "the rest of the loop runs on the interpreter";
    EXPECT_EQ(wram_word(0x40), 0);
    EXPECT_EQ(wram_word(0x42), 1);
    EXPECT_EQ(wram_word(0x50), 0xAA);
    EXPECT_EQ(main_cpu.s, 0x1FFF);
}

TEST_F(BridgeTest, ReturnToCallersCallerYieldsAndContinuesThere) {
    start(kPopReturn);
    run_guest_frame(0);
    EXPECT_EQ(runs.tricky, 1);
    EXPECT_EQ(wram_word(0x60), 0) << "Mid's remainder must be skipped";
    EXPECT_EQ(wram_word(0x62), 1);
    EXPECT_EQ(main_cpu.s, 0x1FFF);
    EXPECT_EQ(resumes(kResumeYieldUnwind).size(), 1u);
}

TEST_F(BridgeTest, SwappedReturnAddressGoesThroughInterpResume) {
    start(kSwapReturn);
    run_guest_frame(0);
    EXPECT_EQ(runs.swap, 1);
    EXPECT_EQ(wram_word(0x66), 1);
    EXPECT_EQ(wram_word(0x68), 0);
    std::vector<ResumeLogEntry> yields = resumes(kResumeYieldPrimitive);
    ASSERT_EQ(yields.size(), 1u);
    EXPECT_EQ(yields[0].to, at.other);
    // The yield arms an unwind, and a separate record shows that the bridge then consumed it.
    EXPECT_EQ(yields[0].kind, kResumeUnwindArm);
    std::vector<ResumeLogEntry> consumed = resumes(kResumeYieldUnwind);
    ASSERT_EQ(consumed.size(), 1u);
    EXPECT_EQ(consumed[0].kind, kResumeUnwindConsume);
}

TEST_F(BridgeTest, BodyCallsIntoTheInterpreterThroughACalleeBridge) {
    start(kCalleeBridge);
    run_guest_frame(0);
    EXPECT_EQ(runs.outer2, 1);
    EXPECT_EQ(wram_word(0x74), 1);
    EXPECT_EQ(wram_word(0x78), 1);
    EXPECT_EQ(wram_word(0x76), 1);
    EXPECT_EQ(main_cpu.s, 0x1FFF);
}

TEST_F(BridgeTest, CoverageCaptureRecordsFallbacksAndInterpretedCalls) {
    TempDir dir(CORVANE_BUILD_DIR);
    coverage_set_directory(dir.path().c_str());
    coverage_configure(0, -1, 1);
    start(kCalleeBridge);
    run_guest_frame(0);
    coverage_checkpoint("bridge");
    const JsonValue checkpoint = json_parse(read_whole_file(coverage_checkpoint_path()));
    coverage_configure(0, -1, -1);
    coverage_set_directory(nullptr);
    EXPECT_EQ(wram_word(0x74), 1);

    auto hex = [](uint32_t value) {
        char text[16];
        std::snprintf(text, sizeof text, "0x%06X", value);
        return std::string(text);
    };
    const JsonValue* fallback = nullptr;
    bool call_gap_seen = false;
    // An indirect_dispatch row is the body's fallback into the interpreter. A call_gap row for
    // Helper would mean the interpreter itself reached Helper.
    for (const JsonValue& row : checkpoint.at("discoveries").items) {
        if (row.at("site_kind").text == "indirect_dispatch") fallback = &row;
        if (row.at("site_kind").text == "call_gap" && row.at("target_pc24").text == hex(at.helper))
            call_gap_seen = true;
    }
    ASSERT_NE(fallback, nullptr) << "the body's call to Helper fell back into the interpreter";
    EXPECT_EQ(fallback->at("site_pc24").text, hex(at.outer2));
    EXPECT_EQ(fallback->at("target_pc24").text, hex(at.helper));
    EXPECT_EQ(fallback->at("entry_mx").text, "M0X0");
    EXPECT_EQ(fallback->at("fallback_reason").text, "missing_entry");
    EXPECT_EQ(fallback->at("completed_hits").integer(), 1);
    EXPECT_EQ(fallback->at("pending_hits").integer(), 0);
    EXPECT_EQ(checkpoint.at("total_tier_hits").integer(), 1);
    EXPECT_FALSE(call_gap_seen) << "the call went through the body, not the interpreter";
    long long counted = 0;
    for (const JsonValue& cost : checkpoint.at("costs").items) counted += cost.at("interpreted_instructions").integer();
    EXPECT_GT(counted, 0);
}

TEST_F(BridgeTest, SpinningMainThreadIsStoppedAsQuiescent) {
    start(kQuiet);
    run_guest_frame(0);
    const uint64_t before = cpu_instructions_executed;
    run_guest_frame(0);
    const uint64_t per_frame = cpu_instructions_executed - before;
    EXPECT_FALSE(resumes(kResumeQuiescent).empty());
    // The bound is 262 × 4 = 1048 instructions per frame.
    EXPECT_LT(per_frame, 262u * 4) << "an effect-free spin costs a few steps per pass, not a frame of interpretation";
}

TEST_F(BridgeTest, InterruptHandlerLeavingExtraBytesReturnsToTheScheduler) {
    start(kNmiExtraBytes);
    run_guest_frame(0);
    const uint16_t s_after_first = main_cpu.s;
    const uint16_t count_first = wram_word(0x70);
    for (int i = 0; i < 3; i++) run_guest_frame(0);
    EXPECT_EQ(main_wram[0x72], 3) << "one NMI per frame from the second frame on";
    EXPECT_GT(wram_word(0x70), count_first) << "the main thread resumes after each handler";
    // Each of the three NMIs leaves 2 extra bytes, so S drops by 6.
    EXPECT_EQ(main_cpu.s, uint16_t(s_after_first - 3 * 2));
}

TEST_F(BridgeTest, StepLimitIsAtLeastOneThousand) {
    // Without the variable, the test reruns itself with each value set and expects every rerun to
    // exit with 0.
    if (!std::getenv("CORVANE_INTERP_STEP_CAP")) {
        for (const char* value : {"500", "0", "-7"}) {
            EXPECT_EQ(rerun_with(std::string("CORVANE_INTERP_STEP_CAP=") + value,
                                 "BridgeTest.StepLimitIsAtLeastOneThousand"),
                      0)
                << value;
        }
        return;
    }
    start(kNmiStepCap);
    run_guest_frame(0);
    run_guest_frame(0);
    // After five set-up steps the handler alternates INX and BRA until the
    // limit of 1000 steps: 498 increments.
    EXPECT_EQ(main_cpu.x, 498);
}

TEST_F(BridgeTest, BounceOffKeepsTheMainThreadOnTheInterpreter) {
    // The real check runs only when CORVANE_LLE_BOUNCE starts with '0'; otherwise the test reruns
    // itself with it set.
    if (const char* bounce = std::getenv("CORVANE_LLE_BOUNCE"); !bounce || bounce[0] != '0') {
        EXPECT_EQ(rerun_with("CORVANE_LLE_BOUNCE=0", "BridgeTest.BounceOffKeepsTheMainThreadOnTheInterpreter"), 0);
        return;
    }
    start(kJsrBody);
    run_guest_frame(0);
    EXPECT_EQ(runs.add_one, 0);
    EXPECT_EQ(wram_word(0x30), 1);
    EXPECT_EQ(wram_word(0x32), 0x1234);
}

TEST_F(BridgeTest, BodiesOnlyRunOnTheRomTheyWereMadeFrom) {
    struct Case {
        const char* name;
        void (*prepare)(ProgramModule& module);
        bool enabled;
    };
    // One case flips a single bit in byte 5 of the digest; another fills the digest with zeros.
    const Case cases[] = {
        {"matching digest", [](ProgramModule&) {}, true},
        {"other ROM", [](ProgramModule& m) { m.rom_sha256[5] ^= 1; }, false},
        {"no digest", [](ProgramModule& m) { std::fill(std::begin(m.rom_sha256), std::end(m.rom_sha256), 0); }, false},
    };
    const ProgramModule original = test_module;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from the saved module, so the changes of one case never reach the next.
        test_module = original;
        c.prepare(test_module);
        runs = {};
        // stderr is captured around setup: the "[program-module]" message must appear exactly when
        // the bodies are off.
        testing::internal::CaptureStderr();
        start(kJsrBody);
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(module_bodies_enabled(), c.enabled);
        EXPECT_EQ(log.find("[program-module]") != std::string::npos, !c.enabled) << log;
        run_guest_frame(0);
        EXPECT_EQ(runs.add_one, c.enabled ? 1 : 0);
        // Both paths must leave the same counters.
        EXPECT_EQ(wram_word(0x30), 1);
        EXPECT_EQ(wram_word(0x32), 0x1234);
    }
}

TEST_F(BridgeTest, DispatchGotoByKindOfTarget) {
    start(kQuiet);
    run_guest_frame(0);
    // An entry with a body runs it with call_kind 0 in the target's bank.
    main_cpu.flag_m = 0;
    main_cpu.flag_x = 0;
    main_cpu.pb = 0x12;
    main_cpu.s = 0x1F00;
    write16(main_cpu, 0, 0x1F01, uint16_t(at.site_a + 2));
    // Set to 2 beforehand so the check of the kind the body runs with cannot pass by accident.
    main_cpu.call_kind = 2;
    const uint16_t counter = wram_word(0x30);
    // Arguments are the target, the new stack pointer and the call site. Afterwards pb is 0, the
    // bank of AddOne, not the $12 set before.
    EXPECT_EQ(dispatch_goto(at.add_one, 0x1F02, at.site_a), 0);
    EXPECT_EQ(runs.add_one, 1);
    EXPECT_EQ(wram_word(0x30), uint16_t(counter + 1));
    EXPECT_EQ(main_cpu.pb, 0);

    // No entry at all: the stack pointer takes the new value and nothing runs.
    main_cpu.s = 0x1F00;
    EXPECT_EQ(dispatch_goto(0x00FFF0, 0x1F22, 0), 0);
    EXPECT_EQ(main_cpu.s, 0x1F22);
    EXPECT_EQ(runs.add_one, 1);
}

TEST_F(BridgeTest, YieldArmsTheUnwindForTheOwningBridge) {
    start(kQuiet);
    // Both are set by hand: yield_to copies the owner into unwind_owner and turns deadline_fired
    // into unwind_by_deadline.
    bridge.bounce_owner = 3;
    bridge.deadline_fired = true;
    stack_push_call("test_frame");
    EXPECT_EQ(yield_to(main_cpu, 0x018000), kYieldCode);
    EXPECT_TRUE(bridge.unwind_armed);
    EXPECT_EQ(bridge.unwind_pc, 0x018000u);
    EXPECT_EQ(bridge.unwind_owner, 3);
    EXPECT_TRUE(bridge.unwind_by_deadline);
    EXPECT_FALSE(bridge.deadline_fired);
    EXPECT_EQ(recomp_stack.frames[recomp_stack.depth - 1].by_call, 0);
    EXPECT_EQ(bridge.resume_record, 0x018000u);
    // The bridge and the frame stack are reset so this state does not leak into later tests.
    bridge_reset();
    stack_clear();
}

// Outer and Loop of tests/asm/bridge_nested_yield.s as compiled bodies;
// Middle between them has none and runs in a callee bridge.
struct NestedYield {
    // Four addresses read from the first 8 ROM bytes through a pointer to outer, so the order of
    // the fields must match the table.
    uint16_t outer, middle, loop, loop_head;
    int loop_runs;
};
NestedYield nested;

int nested_loop_m0x0(GuestCpu& cpu) {
    nested.loop_runs++;
    BodyFrame frame;
    int result;
    if (body_enter(cpu, frame, "nested_Loop_M0X0", nested.loop, &result)) return result;
    for (;;) {
        if (body_block(cpu, nested.loop_head, 10, 2, &result)) return result;
        // Works on absolute $0040 in bank 0, not on a D-relative address.
        const uint16_t value = uint16_t(read16(cpu, 0, 0x40) - 1);
        write16(cpu, 0, 0x40, value);
        set_nz16(cpu, value);
        if (value == 0) break;
    }
    if (body_block(cpu, uint16_t(nested.loop_head + 5), 6, 1, &result)) return result;
    return body_return(cpu, frame, false, here(cpu, uint16_t(nested.loop_head + 5)));
}

int nested_outer_m0x0(GuestCpu& cpu) {
    BodyFrame frame;
    int result;
    if (body_enter(cpu, frame, "nested_Outer_M0X0", nested.outer, &result)) return result;
    if (body_block(cpu, nested.outer, 6, 1, &result)) return result;
    // Middle has no body, so it runs in a callee bridge inside this body.
    if (body_call(cpu, here(cpu, nested.outer), here(cpu, nested.middle), false, nullptr, &result)) return result;
    if (body_block(cpu, uint16_t(nested.outer + 3), 13, 2, &result)) return result;
    inc_dp16(cpu, 0x52);
    return body_return(cpu, frame, false, here(cpu, uint16_t(nested.outer + 5)));
}

TEST(BridgeNestedYield, DeadlineInsideACalleeBridgeStopsTheFrame) {
    std::vector<uint8_t> rom = read_file(std::string(CORVANE_ASM_DIR) + "/bridge_nested_yield.sfc");
    ASSERT_EQ(rom.size(), 32768u);
    nested = {};
    uint16_t* fields = &nested.outer;
    for (int i = 0; i < 4; i++) fields[i] = uint16_t(rom[2 * i] | rom[2 * i + 1] << 8);
    // Static: a failed ASSERT leaves the lookup pointing at the module.
    static std::vector<EntryRow> entries;
    entries = {{nested.outer, {nested_outer_m0x0, nullptr, nullptr, nullptr}, 0},
               {nested.loop, {nested_loop_m0x0, nullptr, nullptr, nullptr}, 0}};
    std::sort(entries.begin(), entries.end(), [](const EntryRow& a, const EntryRow& b) { return a.address < b.address; });
    static ProgramModule module;
    module = {};
    module.id = "nested-yield-test";
    module.label = "";
    module.entries = entries.data();
    module.entry_count = uint32_t(entries.size());
    module.guards = test_guards;
    module.guard_count = 1;
    SHA256(rom.data(), rom.size(), module.rom_sha256);
    set_lookup_module(&module);
    ASSERT_NE(machine_setup(rom.data(), rom.size()), nullptr);
    auto word = [](uint16_t offset) { return uint16_t(main_wram[offset] | main_wram[offset + 1] << 8); };

    const uint64_t start = main_cpu.master;
    run_guest_frame(0);
    EXPECT_EQ(nested.loop_runs, 1);
    EXPECT_LT(main_cpu.master - start, 357368u + 1364u) << "the frame must end at its deadline";
    EXPECT_EQ(scheduler.resume_pc, nested.loop_head);
    std::vector<ResumeLogEntry> unwinds = resumes(kResumeDeadlineUnwind);
    ASSERT_EQ(unwinds.size(), 1u);
    EXPECT_EQ(unwinds[0].to, nested.loop_head);
    EXPECT_TRUE(resumes(kResumeYieldUnwind).empty()) << "no nested bridge may consume a deadline yield";
    EXPECT_GT(word(0x40), 0);
    EXPECT_EQ(word(0x54), 0) << "Middle must not continue in the frame that hit the deadline";
    EXPECT_EQ(word(0x52), 0);
    // Three two-byte return addresses: $1FFF - 6.
    EXPECT_EQ(main_cpu.s, 0x1FFF - 6) << "three return addresses stay on the guest stack";
    EXPECT_FALSE(bridge.unwind_armed);

    run_guest_frame(0);
    run_guest_frame(0);
    EXPECT_EQ(nested.loop_runs, 1) << "the rest of the loop runs on the interpreter";
    EXPECT_EQ(word(0x40), 0);
    EXPECT_EQ(word(0x54), 1);
    EXPECT_EQ(word(0x52), 1);
    EXPECT_EQ(word(0x50), 0xAA);
    EXPECT_EQ(main_cpu.s, 0x1FFF);
    set_lookup_module(nullptr);
}

// A HiROM image whose NMI handler runs from battery RAM at $00:6000, where
// the reset code has stored it: INC $0060 / RTI.
TEST(BridgeBatteryRamCode, HandlerInBatteryRamReturnsAtItsRti) {
    std::vector<uint8_t> rom(0x10000, 0);
    // Copies a byte list into the zero-filled 64 KiB image at the given offset.
    const auto put = [&](uint32_t offset, std::vector<uint8_t> bytes) {
        std::copy(bytes.begin(), bytes.end(), rom.begin() + offset);
    };
    put(0xFFC0, {'C', 'O', 'R', 'V', 'A', 'N', 'E', ' ', 'S', 'R', 'A', 'M', ' ', 'C', 'O', 'D', 'E', ' ', ' ', ' ', ' '});
    put(0xFFD5, {0x21, 0x02, 0x06, 0x01, 0x01, 0x33});  // HiROM, ROM+RAM+battery, 64 KiB, 2 KiB RAM
    put(0x8000, {0x78, 0x18, 0xFB, 0xC2, 0x30, 0xA2, 0xFF, 0x1F, 0x9A,  // SEI CLC XCE REP #$30 LDX #$1FFF TXS
                 0xE2, 0x20,                                         // SEP #$20
                 0xA9, 0xEE, 0x8F, 0x00, 0x60, 0x00,                 // STA $006000: INC abs
                 0xA9, 0x60, 0x8F, 0x01, 0x60, 0x00,                 //              $0060
                 0xA9, 0x00, 0x8F, 0x02, 0x60, 0x00,
                 0xA9, 0x40, 0x8F, 0x03, 0x60, 0x00,                 //              RTI
                 0xA9, 0x80, 0x8D, 0x00, 0x42,                       // LDA #$80 STA $4200 (NMI on)
                 0xC2, 0x20,                                         // REP #$20
                 0xEE, 0x62, 0x00, 0x80, 0xFB});                     // loop: INC $0062 / BRA loop
    put(0xFFFC, {0x00, 0x80});
    // The native-mode NMI vector at $FFEA points at $6000, and the reset vector at $FFFC points at
    // $8000.
    put(0xFFEA, {0x00, 0x60});
    ASSERT_NE(machine_setup(rom.data(), rom.size()), nullptr);
    ASSERT_EQ(main_machine->cart->board_type, kBoardHiRom);
    run_guest_frame(0);
    // An RTI byte ($40) at $6003 shows that the reset code finished storing the handler.
    ASSERT_EQ(read8(main_cpu, 0, 0x6003), 0x40);
    auto word = [](uint16_t offset) { return uint16_t(main_wram[offset] | main_wram[offset + 1] << 8); };
    for (int frame = 1; frame <= 3; frame++) {
        const uint16_t loops_before = word(0x62);
        const uint64_t steps_before = bridge_logs.step_total;
        run_guest_frame(0);
        EXPECT_EQ(word(0x60), frame) << "one handler run per frame";
        EXPECT_EQ(main_cpu.s, 0x1FFF);
        EXPECT_GT(uint16_t(word(0x62) - loops_before), 1000) << "the main thread gets the frame after the handler";
        // A count under 100000 steps per frame shows the handler ended at its RTI and did not run
        // on.
        EXPECT_LT(bridge_logs.step_total - steps_before, 100000u) << "the handler must end at its RTI";
    }
}

TEST(BridgeD9, WaitLoopIsSkippedUntilTheIrq) {
    std::vector<uint8_t> rom = read_file(std::string(CORVANE_ASM_DIR) + "/bridge_d9.sfc");
    ASSERT_NE(machine_setup(rom.data(), rom.size()), nullptr);
    const uint64_t before = cpu_instructions_executed;
    run_guest_frame(0);
    EXPECT_EQ(main_wram[0xE0], 1) << "the V-IRQ at line 216 came once";
    EXPECT_EQ(main_wram[0xE2], 0x55) << "the loop ended after the IRQ set $D9";
    EXPECT_LT(cpu_instructions_executed - before, 100u) << "the wait itself is not interpreted";
    // The IRQ point falls into the charge of the LDA (d9_irq, leaving at the
    // BEQ) or of the BEQ (seen as a pending IRQ before the next LDA).
    std::vector<ResumeLogEntry> exits = resumes(kResumeD9Irq);
    for (const ResumeLogEntry& e : resumes(kResumeIrqPending)) exits.push_back(e);
    ASSERT_EQ(exits.size(), 1u);
    EXPECT_TRUE(exits[0].to == 0xC084B4u || exits[0].to == 0xC084B2u) << std::hex << exits[0].to;
}

TEST(BridgeState, RoundTripRecordsTheRestoredResumeAddress) {
    bridge_reset();
    // Nonzero values in every saved field, so the round trip shows each one restored.
    bridge.write_count = 7;
    bridge.changed_reads = 3;
    bridge.wai_seen = true;
    bridge.resume_record = 0x008123;
    bridge.read_cache[5] = {0x000010, 0x42};
    scheduler.deadline = 99;
    uint8_t block[kBridgeStateSize];
    StateStream writer = StateStream::memory_writer(block, sizeof block);
    bridge_state(writer);
    ASSERT_TRUE(writer.ok());
    // The state block is exactly kBridgeStateSize bytes and begins with the tag "SRBI".
    ASSERT_EQ(writer.position(), kBridgeStateSize);
    auto load = [&](size_t size) {
        StateStream reader = StateStream::memory_reader(block, size);
        bridge_state(reader);
        return reader.ok();
    };
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(block), 4), "SRBI");

    bridge_reset();
    scheduler.deadline = 0;
    // A different resume address before loading makes the restore log the change from $008000 to
    // $008123.
    bridge.resume_record = 0x008000;
    const uint64_t records = bridge_logs.resume_total;
    ASSERT_TRUE(load(sizeof block));
    EXPECT_EQ(bridge.write_count, 7u);
    EXPECT_EQ(bridge.changed_reads, 3u);
    EXPECT_TRUE(bridge.wai_seen);
    EXPECT_EQ(bridge.read_cache[5].address, 0x000010u);
    EXPECT_EQ(bridge.read_cache[5].value, 0x42u);
    EXPECT_EQ(scheduler.deadline, 99u);
    EXPECT_EQ(bridge.resume_record, 0x008123u);
    ASSERT_EQ(bridge_logs.resume_total, records + 1);
    const ResumeLogEntry& restored = bridge_logs.resume[records % kResumeLogSize];
    EXPECT_EQ(restored.reason, kResumeRollback);
    EXPECT_EQ(restored.kind, kResumeRestore);
    EXPECT_EQ(restored.from, 0x008000u);
    EXPECT_EQ(restored.to, 0x008123u);

    ASSERT_TRUE(load(sizeof block));
    EXPECT_EQ(bridge_logs.resume_total, records + 1) << "an unchanged resume address is not logged";
    // A damaged tag or a block cut to 100 bytes must each make the load fail.
    block[0] = 'X';
    EXPECT_FALSE(load(sizeof block));
    EXPECT_FALSE(load(100));
    // The scheduler and bridge globals are cleared for the tests that follow.
    scheduler.deadline = 0;
    bridge_reset();
}

TEST(BridgeNames, TransferAndResumeNames) {
    EXPECT_STREQ(resume_reason_name(kResumeDeadlineUnwind), "deadline_unwind");
    EXPECT_STREQ(resume_reason_name(kResumeRollback), "rollback");
    // An out-of-range reason such as 16, and transfer kind 0, both name as "?".
    EXPECT_STREQ(resume_reason_name(16), "?");
    EXPECT_STREQ(resume_kind_name(kResumeUnwindConsume), "unwind_consume");
    EXPECT_STREQ(transfer_kind_name(kTransferAotCall), "aot_call");
    EXPECT_STREQ(transfer_kind_name(0), "?");
}

}  // namespace
