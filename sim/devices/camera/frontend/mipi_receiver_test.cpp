#include "sim/devices/camera/mipi_receiver.h"

#include <gtest/gtest.h>

namespace {

using sim::camera::MipiReceiver;

// One D-PHY test-register write, as the receiver's driver makes it.
void PhyWrite(MipiReceiver& r, uint16_t number, uint8_t value) {
    sim::Device& c = r.controller();
    auto clocked = [&](uint32_t data, bool enable) {
        c.Write(0x30, 2);
        c.Write(0x34, data | (enable ? 0x10000u : 0));
        c.Write(0x30, 0);
    };
    clocked(0x00, true);
    clocked(number >> 8, false);
    clocked(number & 0xFF, true);
    clocked(value, false);
}

TEST(MipiReceiverModel, DecodesPhyWritesAndReceivesOnceReleased) {
    MipiReceiver r;
    r.controller().Write(0x30, 1);  // test clear
    r.controller().Write(0x30, 0);
    PhyWrite(r, 0x002, 44);
    PhyWrite(r, 0x307, 1);
    EXPECT_EQ(r.phyRegisters().at(0x002), 44);
    EXPECT_EQ(r.phyRegisters().at(0x307), 1);
    EXPECT_EQ(r.phyRegisters().size(), 2u) << "the page steps write no register";

    EXPECT_FALSE(r.receiving());
    r.controller().Write(0x04, 3);
    r.controller().Write(0x08, 1);
    r.controller().Write(0x0C, 1);
    r.controller().Write(0x10, 1);
    r.wrapper().Write(0x00, 1);
    r.wrapper().Write(0x30, 1920 | 1080 << 16);
    EXPECT_TRUE(r.receiving());
    EXPECT_EQ(r.laneCount(), 4u);
    EXPECT_EQ(r.width(), 1920u);
    r.wrapper().Write(0x28, 1u << 16);
    EXPECT_FALSE(r.receiving()) << "the wrapper held in reset";
    r.wrapper().Write(0x00, 1);
    EXPECT_TRUE(r.receiving()) << "and out of it once switched on";
}

TEST(MipiReceiverModel, AnErrorRaisesTheLineUntilWrittenBack) {
    MipiReceiver r;
    r.wrapper().Write(0x10, 0xF401);
    r.RaiseError(0x60);
    EXPECT_TRUE(r.interrupt().high());
    const uint32_t status = r.wrapper().Read(0x0C);
    r.wrapper().Write(0x0C, status);
    EXPECT_FALSE(r.interrupt().high());
    EXPECT_EQ(r.wrapper().Read(0x1C), 0x60u);
    r.wrapper().Write(0x1C, 0x60);
    EXPECT_EQ(r.wrapper().Read(0x1C), 0u);
    r.RaiseStatusError();
    EXPECT_TRUE(r.interrupt().high());
    EXPECT_EQ(r.wrapper().Read(0x0C), 1u) << "bit 0 of the status, no error word";
    EXPECT_EQ(r.wrapper().Read(0x1C), 0u);
}

}  // namespace
