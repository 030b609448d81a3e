// Program modules, the entry policy, variants, the title's module "main"
// with its interrupt-vector bodies, and the recomp call stack.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "gen/game_info.h"
#include "gen/recomp/funcs.h"
#include "guest/bridge.h"
#include "guest/module_registry.h"
#include "guest/recomp_stack.h"
#include "guest/scheduler.h"
#include "machine/bus.h"

namespace {

// Each search restarts one byte past the last hit, so overlapping hits count: "aa" occurs twice in
// "aaa".
int count_of(const std::string& text, const std::string& needle) {
    int n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) n++;
    return n;
}

// A compiled body that returns 0 at once; the hand-built entry rows below point at it.
int stub_body(GuestCpu&) { return 0; }

TEST(TitleModule, EntryTableAndFallbackReasons) {
    // The RamGuard and mirror tests install their own lookup module, so it is cleared here to
    // reach the title's module "main" and a null current_module().
    set_lookup_module(nullptr);
    const ProgramModule* main = find_module("main");
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main, &main_program_module);
    EXPECT_EQ(main->entry_count, 8u);
    EXPECT_EQ(main->flags, 0x100000u);
    ASSERT_EQ(main->guard_count, 1u);
    // The title's one guard row carries $FFFFFFFF, the same value the hand-built modules put in
    // their final guard row.
    EXPECT_EQ(main->guards[0].address, 0xFFFFFFFFu);
    for (const char* digest : {main->program_digest, main->generation_digest}) {
        ASSERT_EQ(std::strlen(digest), 64u);
        EXPECT_EQ(std::strspn(digest, "0123456789abcdef"), 64u);
    }
    EXPECT_EQ(current_module(), nullptr);

    // The mode index picks the variant in this order: 0 is M0X0, 1 is M0X1, 2 is M1X0 and 3 is
    // M1X1.
    const CompiledBody irq[4] = {I_IRQ_M0X0, I_IRQ_M0X1, I_IRQ_M1X0, I_IRQ_M1X1};
    for (int mode = 0; mode < 4; mode++) EXPECT_EQ(body_for(0x008678, mode), irq[mode]) << mode;

    struct Case {
        uint32_t address;
        int mode;
        const char* reason;
    };
    const Case cases[] = {
        {0x0085E6, 0, "missing_exact_variant"},
        {0x008201, 2, "missing_exact_variant"},
        {0x01AE7F, 2, "missing_exact_variant"},
        {0x008678, 1, "compiled_entry_available_check_policy"},
        {0x009000, 0, "missing_entry"},
    };
    for (const Case& c : cases) {
        // Only the case whose reason is compiled_entry_available_check_policy expects a body.
        // $008678 in mode 1 is I_IRQ_M0X1, while the other reasons must come with a null body.
        const bool available = std::strcmp(c.reason, "compiled_entry_available_check_policy") == 0;
        EXPECT_EQ(body_for(c.address, c.mode) != nullptr, available) << std::hex << c.address;
        EXPECT_STREQ(fallback_reason(c.address, c.mode), c.reason) << std::hex << c.address;
    }
}

TEST(TitleModule, GameInfoTable) {
    EXPECT_STREQ(title_game_info.game_id, "halvaric");
    EXPECT_EQ(title_game_info.frame_entry, frame_schedule);
    EXPECT_EQ(title_game_info.reset_entry, reset_scheduler);
    EXPECT_STREQ(title_game_info.save_stem, "save");
    EXPECT_EQ(title_game_info.coverage_default, 0);
    EXPECT_EQ(title_game_info.input_filter, nullptr);
    EXPECT_EQ(title_game_info.program_module, &main_program_module);
}

class InterruptBodyTest : public ::testing::Test {
protected:
    // Native mode with 16-bit A and index registers, and S at $1F00. X and Y hold distinct values
    // so truncation to 8 bits shows.
    void SetUp() override {
        ASSERT_NE(machine_setup(nullptr, 0), nullptr);
        main_cpu.flag_e = 0;
        main_cpu.flag_m = 0;
        main_cpu.flag_x = 0;
        main_cpu.x = 0x1234;
        main_cpu.y = 0x5678;
        main_cpu.s = 0x1F00;
    }
    // Lays out P, PC low, PC high and PB at S+1 through S+4, the order the interrupt body pulls
    // them in native mode.
    void push_frame(uint8_t p, uint16_t pc, uint8_t pb) {
        main_wram[0x1F01] = p;
        main_wram[0x1F02] = uint8_t(pc);
        main_wram[0x1F03] = uint8_t(pc >> 8);
        main_wram[0x1F04] = pb;
    }
};

TEST_F(InterruptBodyTest, RtiPullsStatusAndDropsTheReturnAddress) {
    push_frame(0x03, 0x3456, 0x12);
    const uint64_t master = main_cpu.master, cycles = main_cpu.cpu_cycles;
    // The pull moves S from $1F00 to $1F04. Status $03 sets c and z and leaves m clear, and the
    // body costs 7 CPU cycles at 8 master clocks each, 56 in all.
    EXPECT_EQ(I_IRQ_M0X0(main_cpu), 0);
    EXPECT_EQ(main_cpu.s, 0x1F04);
    EXPECT_EQ(main_cpu.flag_c, 1);
    EXPECT_EQ(main_cpu.flag_z, 1);
    EXPECT_EQ(main_cpu.flag_m, 0);
    EXPECT_EQ(main_cpu.p, 0x03);
    EXPECT_EQ(main_cpu.x, 0x1234);
    EXPECT_EQ(main_cpu.cpu_cycles - cycles, 7u);
    EXPECT_EQ(main_cpu.master - master, 7u * 8);
    EXPECT_EQ(recomp_stack.depth, 0);
}

TEST_F(InterruptBodyTest, EightBitIndexClearsHighBytesAndEmulationDropsTwo) {
    // Status $30 sets m and x, and an 8-bit index drops the high bytes: X $1234 becomes $34 and Y
    // $5678 becomes $78.
    push_frame(0x30, 0x3456, 0x12);
    EXPECT_EQ(I_IRQ_M0X0(main_cpu), 0);
    EXPECT_EQ(main_cpu.flag_x, 1);
    EXPECT_EQ(main_cpu.x, 0x34);
    EXPECT_EQ(main_cpu.y, 0x78);

    main_cpu.flag_e = 1;
    main_cpu.flag_m = 1;
    main_cpu.flag_x = 1;
    main_cpu.s = 0x01F0;
    main_wram[0x01F1] = 0x00;
    // In emulation no bank byte is pulled, so S moves from $01F0 only to $01F3. m stays set even
    // though the pulled status byte is $00.
    EXPECT_EQ(I_IRQ_M1X1(main_cpu), 0);
    EXPECT_EQ(main_cpu.s, 0x01F3);
    EXPECT_EQ(main_cpu.flag_m, 1) << "emulation mode keeps 8-bit registers";
}

TEST_F(InterruptBodyTest, YieldsAtEntryPastTheDeadline) {
    push_frame(0x03, 0x3456, 0x12);
    main_cpu.pb = 0;
    // Master at 5000 is past the deadline of 4000, and with the bridge nested under the scheduler
    // the body yields before touching the stack. It arms an unwind back to its own entry $008678.
    main_cpu.master = 5000;
    scheduler.deadline = 4000;
    bridge.sched_depth = 1;
    bridge.bounce_owner = 1;
    EXPECT_EQ(I_IRQ_M0X1(main_cpu), kYieldCode);
    EXPECT_TRUE(bridge.unwind_armed);
    EXPECT_EQ(bridge.unwind_pc, 0x008678u);
    EXPECT_TRUE(bridge.unwind_by_deadline);
    EXPECT_EQ(main_cpu.s, 0x1F00) << "nothing was pulled";
    EXPECT_EQ(recomp_stack.depth, 0);
    // The deadline and the bridge state are global, so they are reset here so later tests do not
    // inherit them.
    scheduler.deadline = 0;
    bridge_reset();
}

TEST(ModuleRegistry, RegistrationRefusals) {
    // Both the null module and the module without an id log the same "no id" line, hence the count
    // of 2.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(register_module(nullptr));
    static const ProgramModule no_id = {};
    EXPECT_FALSE(register_module(&no_id));
    static ProgramModule second_main = {};
    second_main.id = "main";
    EXPECT_FALSE(register_module(&second_main));
    // The storage is static because the registry keeps the pointers: find_module later returns
    // &fillers[14] itself. With "main" already in the 16 slots, fillers 0 to 14 fit, and filler-15
    // is the first one dropped.
    static ProgramModule fillers[20];
    static char names[20][16];
    int accepted = 0;
    for (int i = 0; i < 20; i++) {
        std::snprintf(names[i], sizeof names[i], "filler-%d", i);
        fillers[i] = {};
        fillers[i].id = names[i];
        if (register_module(&fillers[i])) accepted++;
    }
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(accepted, kMaxProgramModules - 1) << "main is already registered";
    EXPECT_EQ(count_of(log, "[program-module] refusing a module with no id\n"), 2);
    EXPECT_EQ(count_of(log, "[program-module] duplicate module id 'main' -- two generated trees claim the same "
                            "identity; the second is ignored\n"),
              1);
    EXPECT_EQ(count_of(log, "[program-module] registry full (16); module 'filler-15' dropped\n"), 1);
    EXPECT_EQ(find_module("filler-14"), &fillers[14]);
    EXPECT_EQ(find_module("filler-15"), nullptr);
}

TEST(ModuleRegistry, Fnv1a) {
    // Empty input returns the FNV-1a starting value unchanged. The other two check the known
    // digests of "a" and "foobar".
    EXPECT_EQ(fnv1a(nullptr, 0), 0x811C9DC5u);
    const uint8_t a[] = {'a'};
    EXPECT_EQ(fnv1a(a, 1), 0xE40C292Cu);
    const uint8_t foobar[] = {'f', 'o', 'o', 'b', 'a', 'r'};
    EXPECT_EQ(fnv1a(foobar, 6), 0xBF9CF968u);
}

class RamGuardTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(machine_setup(nullptr, 0), nullptr);
        // Four code bytes at WRAM offset $3000, which the rows address as $7E3000. Changing one of
        // them later shows that the guard reads live WRAM.
        const uint8_t code[4] = {0xA9, 0x01, 0x60, 0xEA};
        std::memcpy(main_wram + 0x3000, code, 4);
        // Each row fills only the mode-0 body slot. $7E2000 has a body but no guard row, and the
        // guard list ends with the $FFFFFFFF row.
        rows[0] = {0x7E2000, {stub_body, nullptr, nullptr, nullptr}, 0};
        rows[1] = {0x7E3000, {stub_body, nullptr, nullptr, nullptr}, 0};
        guards[0] = {0x7E3000, 4, fnv1a(code, 4)};
        guards[1] = {0xFFFFFFFFu, 0, 0};
        module = {};
        module.id = "ram-guard-test";
        module.entries = rows;
        module.entry_count = 2;
        module.guards = guards;
        module.guard_count = 2;
        set_lookup_module(&module);
    }
    // The module lives in the fixture, so the lookup must not outlive the test.
    void TearDown() override { set_lookup_module(nullptr); }
    EntryRow rows[2];
    GuardRow guards[2];
    ProgramModule module;
};

TEST_F(RamGuardTest, MissingGuardRefusesAndReportsOnPowersOfTwo) {
    testing::internal::CaptureStderr();
    // Every call is refused, but the log line is written only on the 1st, 2nd, 4th and 8th
    // refusals, so nine calls give four lines tagged x1, x2, x4 and x8.
    for (int i = 0; i < 9; i++) EXPECT_EQ(body_for(0x7E2000, 0), nullptr);
    std::string log = testing::internal::GetCapturedStderr();
    const char* line = "[ram-guard] $7E2000 has an AOT body but no guard record; refusing to bounce, running "
                       "interpreter floor [x";
    EXPECT_EQ(count_of(log, line), 4) << log;
    for (const char* n : {"[x1]", "[x2]", "[x4]", "[x8]"}) EXPECT_NE(log.find(n), std::string::npos) << n;
    EXPECT_STREQ(fallback_reason(0x7E2000, 0), "ram_guard_missing");
}

TEST_F(RamGuardTest, MatchingBytesAllowTheBodyAndChangedBytesRefuseIt) {
    EXPECT_EQ(body_for(0x7E3000, 0), stub_body);
    EXPECT_STREQ(fallback_reason(0x7E3000, 0), "compiled_entry_available_check_policy");
    // Changing the immediate operand from $01 to $02 changes the FNV of the four bytes, so the
    // guard refuses the body.
    main_wram[0x3001] = 0x02;
    testing::internal::CaptureStderr();
    EXPECT_EQ(body_for(0x7E3000, 0), nullptr);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("[ram-guard] $7E3000 live WRAM bytes no longer match the recompiled snapshot (expected FNV "),
              std::string::npos)
        << log;
    EXPECT_STREQ(fallback_reason(0x7E3000, 0), "ram_guard_mismatch");
    // Mode 1 has no body slot filled in the row, so its reason is missing_exact_variant whatever
    // the guard says.
    EXPECT_STREQ(fallback_reason(0x7E3000, 1), "missing_exact_variant");
}

TEST(ModuleMirrors, LoRomBanksMirrorAndInlineLengthsFollow) {
    std::vector<uint8_t> rom(32768, 0);
    std::memcpy(&rom[0x7FC0], "CORVANE MIRROR TEST  ", 21);
    // The header at $7FC0 marks a LoROM board (map mode $20), and the reset vector at $7FFC points
    // at $8000.
    rom[0x7FD5] = 0x20;
    rom[0x7FD7] = 0x05;
    rom[0x7FDC] = 0xFF;
    rom[0x7FDD] = 0xFF;
    rom[0x7FFC] = 0x00;
    rom[0x7FFD] = 0x80;
    ASSERT_NE(machine_setup(rom.data(), rom.size()), nullptr);
    EXPECT_TRUE(has_mirror(0x008000));
    // On LoROM, bank $80 mirrors bank $00, so $80FFFF maps to the same ROM byte as $00FFFF.
    EXPECT_TRUE(has_mirror(0x80FFFF));
    EXPECT_FALSE(has_mirror(0x001000)) << "work RAM and I/O have no ROM mirror";
    EXPECT_FALSE(has_mirror(0x408000)) << "only HiROM boards mirror the high banks";

    // The third field, 2, is what inline_operand_length reports at the row's address and at its
    // mirror $808100. $008101 has no row and reports 0.
    EntryRow rows[1] = {{0x008100, {stub_body, nullptr, nullptr, nullptr}, 2}};
    GuardRow guards[1] = {{0xFFFFFFFFu, 0, 0}};
    ProgramModule module = {};
    module.id = "mirror-test";
    module.entries = rows;
    module.entry_count = 1;
    module.guards = guards;
    module.guard_count = 1;
    set_lookup_module(&module);
    set_module_bodies_enabled(true);
    main_cpu.flag_m = 0;
    main_cpu.flag_x = 0;
    EXPECT_EQ(inline_operand_length(0x008100), 2);
    EXPECT_EQ(inline_operand_length(0x808100), 2);
    EXPECT_EQ(inline_operand_length(0x008101), 0);
    EXPECT_TRUE(has_entry(0x808100)) << "the mirror's body serves";
    EXPECT_STREQ(fallback_reason(0x808100, 0), "compiled_entry_available_check_policy");
    set_lookup_module(nullptr);
}

class VariantTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The variant registry is global, so it is emptied with no selection before and after each
        // test.
        variant_registry.count = 0;
        variant_registry.selected = -1;
    }
    void TearDown() override { SetUp(); }
};

TEST_F(VariantTest, RegistryFullAfterThirtyTwo) {
    for (int i = 0; i < kMaxVariants; i++) {
        ASSERT_NE(variant_get_or_add(("v" + std::to_string(i)).c_str()), nullptr);
    }
    // Even with all 32 slots used, an existing id returns its own record; only a new id is
    // refused.
    EXPECT_EQ(variant_get_or_add("v3"), &variant_registry.records[3]) << "existing ids are found, not added";
    testing::internal::CaptureStderr();
    EXPECT_EQ(variant_get_or_add("extra"), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[variant] registry full (32); 'extra' dropped\n");
}

TEST_F(VariantTest, PackageVariantsTakeDefaultsAndNeverReplaceBuiltins) {
    VariantRecord* builtin = variant_get_or_add("title");
    builtin->builtin = 1;
    VariantRecord source = {};
    std::strcpy(source.id, "hard-mode");
    std::strcpy(source.module, "hard");
    source.boot_poke_count = 12;
    source.builtin = 1;
    source.spare = 99;
    VariantRecord* added = variant_register_package(source);
    ASSERT_NE(added, nullptr);
    EXPECT_STREQ(added->display_name, "hard-mode");
    EXPECT_STREQ(added->save_namespace, "hard-mode");
    EXPECT_STREQ(added->selector_group, "default");
    EXPECT_STREQ(added->module, "hard");
    // The package asked for 12 boot pokes and gets 8. Its builtin and spare fields are cleared,
    // and its display name and save namespace fall back to its id.
    EXPECT_EQ(added->boot_poke_count, 8u);
    EXPECT_EQ(added->builtin, 0u);
    EXPECT_EQ(added->spare, 0u);
    EXPECT_STREQ(added->status, "not yet checked");

    VariantRecord clash = {};
    std::strcpy(clash.id, "title");
    testing::internal::CaptureStderr();
    EXPECT_EQ(variant_register_package(clash), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[variant] package variant 'title' collides with the title's builtin variant; ignored\n");
    VariantRecord empty = {};
    // A record with no id is refused.
    EXPECT_EQ(variant_register_package(empty), nullptr);
}

TEST_F(VariantTest, DropPackagesKeepsBuiltinsInOrderAndFixesTheSelection) {
    const char* ids[] = {"pkg-a", "base-1", "pkg-b", "base-2"};
    for (const char* id : ids) {
        VariantRecord* r = variant_get_or_add(id);
        // Only base-1 at index 1 and base-2 at index 3 are builtins.
        r->builtin = std::strncmp(id, "base", 4) == 0;
    }
    variant_registry.selected = 3;
    variant_drop_packages();
    ASSERT_EQ(variant_registry.count, 2u);
    EXPECT_STREQ(variant_registry.records[0].id, "base-1");
    EXPECT_STREQ(variant_registry.records[1].id, "base-2");
    // Selection 3 was base-2, which moves to index 1 once pkg-a and pkg-b are dropped.
    EXPECT_EQ(variant_registry.selected, 1) << "the selected builtin keeps its selection";

    VariantRecord* pkg = variant_get_or_add("pkg-c");
    ASSERT_NE(pkg, nullptr);
    variant_registry.selected = 2;
    variant_drop_packages();
    EXPECT_EQ(variant_registry.selected, 0) << "a dropped selection falls back to the first record";
}

TEST(RecompStack, AncestorSearches) {
    stack_clear();
    EXPECT_STREQ(recomp_stack.last_name, "(none)");
    const uint16_t entries[] = {0x1FF0, 0x1FE0, 0x1FD0, 0x1FC0};
    const char* names[] = {"a", "b", "c", "d"};
    // Four call frames with entry S of $1FF0, $1FE0, $1FD0 and $1FC0, from outermost a to
    // innermost d.
    main_cpu.call_kind = 2;
    for (int i = 0; i < 4; i++) {
        main_cpu.s = entries[i];
        stack_push_call(names[i]);
    }
    // The result counts frames above the match: a is three below d, and c is one below d.
    EXPECT_EQ(ancestor_for_return(0x1FF0), 3);
    EXPECT_EQ(ancestor_for_return(0x1FD0), 1);
    EXPECT_EQ(ancestor_for_return(0x1FC0), -1) << "the innermost frame is not its own ancestor";
    // $1FE2 is b's entry S $1FE0 plus two return bytes, so it matches b, two frames below d. The
    // bare $1FE0 matches nothing.
    EXPECT_EQ(ancestor_for_stack(0x1FE2), 2) << "entry S plus the caller's return bytes";
    EXPECT_EQ(ancestor_for_stack(0x1FE0), -1);
    stack_mark_not_call();
    main_cpu.s = 0x1FB0;
    stack_push_bridge("interp@$008000");
    EXPECT_EQ(ancestor_for_return(0x1FC0), -1) << "frames not entered by a call never match";
    stack_pop();
    // Popping the bridge frame makes d the innermost frame again, and last_name follows it.
    EXPECT_STREQ(recomp_stack.last_name, "d");
    stack_clear();
    EXPECT_EQ(recomp_stack.depth, 0);
}

TEST(RecompStack, PushesBeyondCapacityAreNotRecordedAndTheirPopsKeepLiveEntries) {
    stack_clear();
    // Capacity is 64, so the last two pushes are counted but not stored, while last_name still
    // shows "over".
    for (int i = 0; i < kRecompStackCapacity + 2; i++) stack_push_call(i < kRecompStackCapacity ? "inner" : "over");
    EXPECT_EQ(recomp_stack.depth, kRecompStackCapacity);
    EXPECT_STREQ(recomp_stack.last_name, "over");
    // The two unrecorded calls return first: the 64 live entries stay.
    stack_pop();
    stack_pop();
    // The pops of the two unrecorded calls leave all 64 stored entries in place and bring
    // last_name back to "inner".
    EXPECT_EQ(recomp_stack.depth, kRecompStackCapacity);
    EXPECT_STREQ(recomp_stack.last_name, "inner");
    stack_pop();
    EXPECT_EQ(recomp_stack.depth, kRecompStackCapacity - 1);
    stack_clear();
    EXPECT_EQ(recomp_stack.depth, 0);
    // After stack_clear the overflow count is gone too, so one push and one pop return to depth 0
    // and "(none)".
    stack_push_call("fresh");
    stack_pop();
    EXPECT_EQ(recomp_stack.depth, 0) << "clearing forgets the unrecorded pushes too";
    EXPECT_STREQ(recomp_stack.last_name, "(none)");
}

}  // namespace
