/*
 * Checks the bus through a fixture with an always-powered block, a block gated by a line, and a
 * RAM window onto the middle of a larger block. FailureOf turns a thrown Failure into its text, so
 * that refused accesses can be compared by their whole message. The other tests follow addresses
 * through to the offsets behind them.
 */
#include "sim/core/bus.h"

#include <gtest/gtest.h>

#include "sim/core/failure.h"

namespace sim {
namespace {

std::string FailureOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const Failure& failure) {
        return failure.what();
    }
    return "no failure";
}

class BusTest : public testing::Test {
protected:
    BusTest() {
        bus.Map(0x1000, 0x104, block);
        bus.Map(0x2000, 0x100, powered, &power);
        bus.MapRam(0x10000, ram, 0x1000, 0x2000);
    }

    // The bus keeps pointers to these members, so it is declared after them and destroyed before
    // them.
    RegisterFile block{"block"};
    RegisterFile powered{"gated"};
    Line power;
    Ram ram{"ram", 0x4000};
    Bus bus{"core0"};
};

TEST_F(BusTest, ReachesTheDeviceAtItsOffset) {
    bus.Write(0x1010, 0xABCD, 4);
    EXPECT_EQ(block.Get(0x10), 0xABCDu);
    EXPECT_EQ(bus.Read(0x1010, 4), 0xABCDu);
}

TEST_F(BusTest, FailsEveryAccessTheHardwareWouldNotAnswer) {
    struct Case {
        const char* what;
        std::function<void()> access;
        const char* message;
    };
    // The block ends at 0x1104, so a window at 0x10F0 runs into it. The 64-bit read at 0x1008
    // passes the bus's own checks and is refused by the device, hence a message without "core0".
    const Case cases[] = {
        {"unmapped", [&] { bus.Read(0x3000, 4); },
         "core0: read of 4 bytes at unmapped address 0x3000"},
        {"past the end of a block", [&] { bus.Read(0x1100, 8); },
         "core0: read of 8 bytes at unmapped address 0x1100"},
        {"unpowered", [&] { bus.Write(0x2000, 1, 4); },
         "core0: write at 0x2000 in gated, which is not powered"},
        {"unaligned", [&] { bus.Read(0x1002, 4); },
         "core0: read of 4 bytes at 0x1002 is not an aligned 32- or 64-bit access"},
        {"64-bit on a 32-bit block", [&] { bus.Read(0x1008, 8); },
         "block: no 64-bit register at offset 0x8"},
        {"registers in RAM", [&] { bus.Read(0x10000, 4); },
         "core0: register read at 0x10000, which is RAM"},
        {"a buffer that runs out of RAM", [&] { bus.Bytes(0x11FF0, 0x20); },
         "core0: 32 bytes at 0x11ff0 are not within RAM"},
        {"overlapping windows", [&] { bus.Map(0x10F0, 0x100, block); },
         "core0: window at 0x10f0 overlaps block"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FailureOf(c.access), c.message) << c.what;
    }
    // The bus looks at the line on each access, so the write refused above now succeeds without
    // mapping again.
    power.Raise();
    EXPECT_EQ(FailureOf([&] { bus.Write(0x2000, 1, 4); }), "no failure");
}

TEST_F(BusTest, RamWindowsSeeTheBlockAtTheirOffset) {
    ram.data()[0x1004] = 0x5A;
    auto bytes = bus.Bytes(0x10004, 4);
    EXPECT_EQ(bytes[0], 0x5A);
    // Offset 0x1FF0 plus 0x10 is exactly the window's 0x2000 bytes, the last range that fits.
    EXPECT_EQ(bus.Bytes(0x11FF0, 0x10).size(), 0x10u);
}

}  // namespace
}  // namespace sim
