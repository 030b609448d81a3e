// The SuperFX behind the cartridge: register accesses and cartridge reads run
// the GSU up to the CPU's time first, and its IRQ reaches the scheduler.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "coproc/superfx/gsu.h"
#include "guest/scheduler.h"
#include "machine/cartridge.h"

namespace {

TEST(SuperFxBoard, CartridgeAccessesCatchTheGsuUpToTheCpu) {
    std::ifstream file(std::string(CORVANE_SHARED_DIR) + "/testdata/superfx/GSUCACHEINJECT.sfc", std::ios::binary);
    ASSERT_TRUE(file);
    const std::vector<uint8_t> rom((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    Machine* machine = machine_setup(rom.data(), rom.size());
    ASSERT_NE(machine, nullptr);
    Cartridge& cart = *machine->cart;
    ASSERT_EQ(cart.board_type, kBoardSuperFx);

    // Cache line 0: 15 NOPs and a STOP, written by the CPU; R15 = 0 starts there.
    for (uint16_t i = 0; i < 15; i++) cart_write(cart, 0x00, uint16_t(0x3100 + i), 0x01);
    cart_write(cart, 0x00, 0x310F, 0x00);
    cart_write(cart, 0x00, 0x303A, kGsuScmrRan);
    cart_write(cart, 0x00, 0x301E, 0x00);
    cart_write(cart, 0x00, 0x301F, 0x00);
    EXPECT_TRUE(cart_read(cart, 0x00, 0x3030) & kGsuSfrGo);
    main_cpu.open_bus = 0x5C;
    EXPECT_EQ(cart_read(cart, 0x70, 0x0000), 0x5C);  // RAM belongs to the running GSU
    EXPECT_FALSE(coprocessor_wants_cpu(*machine));

    main_cpu.master += 200;  // 16 cached opcodes at 2 cycles each fit easily
    EXPECT_FALSE(cart_read(cart, 0x00, 0x3030) & kGsuSfrGo);
    EXPECT_TRUE(coprocessor_wants_cpu(*machine));  // STOP raised the IRQ
    EXPECT_EQ(cart_read(cart, 0x00, 0x3031), 0x80);
    EXPECT_FALSE(coprocessor_wants_cpu(*machine));

    // A restore from another timeline leaves no debt: the next access runs nothing old.
    main_cpu.master += 3600 * 357368ull;
    resync_coprocessor_clock(cart, main_cpu.master);
    EXPECT_EQ(static_cast<Gsu*>(cart.coprocessor)->last_sync, main_cpu.master);
}

}  // namespace
