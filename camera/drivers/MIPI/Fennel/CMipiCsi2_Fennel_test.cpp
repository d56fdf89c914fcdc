#include "camera/drivers/MIPI/Fennel/CMipiCsi2_Fennel.h"

#include <gtest/gtest.h>

#include "sim/devices/camera/mipi_receiver.h"
#include "tests/isp/IspBench.h"

namespace {

using isp::testing::IspBench;
using sim::camera::MipiReceiver;

constexpr unsigned kLine = 100;

class Csi2Driver : public IspBench {
protected:
    void SetUp() override {
        IspBench::SetUp();
        bus.Map(CMipiCsi2FennelRegisters::kReceiver[0], MipiReceiver::kControllerSize,
                receiver.controller());
        bus.Map(CMipiCsi2FennelRegisters::kWrapper0, MipiReceiver::kWrapperSize,
                receiver.wrapper());
        receiver.interrupt().Watch([this](bool high) { lines[kLine].Set(high); });
    }
    static void Seen(void* argument, uint32_t, uint32_t status) {
        auto* self = static_cast<Csi2Driver*>(argument);
        self->calls++;
        self->lastStatus = status;
    }

    MipiReceiver receiver;
    int calls = 0;
    uint32_t lastStatus = 0;
};

TEST_F(Csi2Driver, StartsASensorAndCountsTheLinkErrorsOfItsInterrupt) {
    // Built after SetUp has mapped the blocks, and gone at the end of the test body, before the
    // fixture is torn down.
    CMipiCsi2_Fennel mipi("CameraMipi", nullptr, CMipiCsi2FennelRegisters::kReceiver[0],
                          CMipiCsi2FennelRegisters::kWrapper0, kLine);
    EXPECT_EQ(mipi.ReceiverIndex(), 0);
    EXPECT_TRUE(LineUnmasked(kLine));
    mipi.InstallCallback(&Seen, this);
    mipi.Reset();
    mipi.DphyControl(true, CSI2_LANES_2, 0, 1'500'000'000);
    mipi.DataFormatSet(static_cast<eFEPixelFormat>(2));
    mipi.ResolSet(1920, 1080);
    mipi.InterruptEnable(kCSI2AllInterrupts);
    // Bit 16 is the wrapper reset that Reset set; the receiver would stay silent with it.
    receiver.wrapper().Write(0x28, receiver.wrapper().Read(0x28) & ~(1u << 16));
    mipi.OnOff(true);
    EXPECT_TRUE(receiver.receiving());
    EXPECT_EQ(receiver.phyRegisters().at(0x002), 44);
    EXPECT_EQ(receiver.wrapper().Read(0x10), 0xF401u);
    EXPECT_EQ(receiver.laneCount(), 2u);

    // Bit 6 is one of the two error bits that the handler counts, so the count becomes 1 without
    // any polling.
    receiver.RaiseError(0x40);
    Wait(1);
    EXPECT_EQ(calls, 1) << "the interrupt reached the callback once";
    EXPECT_EQ(lastStatus & (1u << 10), 1u << 10);
    EXPECT_FALSE(receiver.interrupt().high());
    EXPECT_EQ(mipi.ErrorCountGet(), 1u);
    EXPECT_EQ(mipi.ErrorCheck(), 0) << "bit 6 is not a checked error";
    // Bit 0 is within the checked errors, so polling adds the second count. The bound below is a
    // minimum because the handler counts independently.
    receiver.RaiseError(0x1);
    EXPECT_EQ(mipi.ErrorCheck(), 1);
    EXPECT_GE(mipi.ErrorCountGet(), 2u);
    mipi.InterruptDisable(kCSI2AllInterrupts);
    EXPECT_EQ(receiver.wrapper().Read(0x10), 0u);
}

}  // namespace
