/*
 * Checks the register layer of the CSI-2 receivers against a simulated one mapped at receiver 1
 * and its wrapper, one stride above the first. Writes go through the register object, and results
 * are read from the simulated receiver's own view of its lanes, format and PHY registers. One test
 * follows a start and its errors, another the frames that a sensor interface gets through the
 * link.
 */
#include "camera/drivers/MIPI/Fennel/CMipiCsi2FennelRegisters.h"

#include <gtest/gtest.h>

#include "sim/devices/camera/frontend/sensor_interfaces.h"
#include "sim/devices/camera/mipi_receiver.h"
#include "tests/isp/IspBench.h"

namespace {

using isp::testing::IspBench;
using sim::camera::MipiReceiver;

class Csi2Receiver : public IspBench {
protected:
    void SetUp() override {
        IspBench::SetUp();
        bus.Map(CMipiCsi2FennelRegisters::kReceiver[1], MipiReceiver::kControllerSize,
                receiver.controller());
        bus.Map(CMipiCsi2FennelRegisters::kWrapper0 + CMipiCsi2FennelRegisters::kWrapperStride,
                MipiReceiver::kWrapperSize, receiver.wrapper());
    }
    CMipiCsi2FennelRegisters Registers() const {
        return CMipiCsi2FennelRegisters(RegisterBlock(CMipiCsi2FennelRegisters::kReceiver[1]),
                                        RegisterBlock(CMipiCsi2FennelRegisters::kWrapper0 +
                                                      CMipiCsi2FennelRegisters::kWrapperStride));
    }

    MipiReceiver receiver;
};

TEST(Csi2Words, RangeCodesDataTypesAndIndices) {
    struct sCase {
        uint32_t rate;
        uint32_t code;
    };
    // 89,999,999 and 90,000,000 sit on either side of a bound; 50 Mbit/s lies under the first
    // bound and 2.5 Gbit/s over the last.
    for (const sCase c : {sCase{1'500'000'000, 44}, sCase{50'000'000, 0}, sCase{89'999'999, 0},
                          sCase{90'000'000, 16}, sCase{2'500'000'000u, 15}}) {
        EXPECT_EQ(CMipiCsi2FennelRegisters::RangeCode(c.rate), c.code) << c.rate;
    }
    EXPECT_EQ(CMipiCsi2FennelRegisters::DataTypeCode(static_cast<eFEPixelFormat>(6)), 8u);
    EXPECT_EQ(CMipiCsi2FennelRegisters::DataTypeCode(static_cast<eFEPixelFormat>(4)), 0u);
    EXPECT_EQ(CMipiCsi2FennelRegisters::IndexOf(0x2'2BAF'4400), 1);
    EXPECT_EQ(CMipiCsi2FennelRegisters::IndexOf(0x2'2BAF'4800), -1);
}

TEST_F(Csi2Receiver, AOnePointFiveGigabitSensorStartsAndItsErrorsAreCounted) {
    const CMipiCsi2FennelRegisters r = Registers();
    r.Reset();
    r.DphyControl(3, 1'500'000'000);
    r.DphyPolarityControlClock(true);
    r.DataFormatSet(static_cast<eFEPixelFormat>(2));
    r.ResolSet(4000, 3000);
    r.InterruptEnable(true);
    EXPECT_FALSE(receiver.receiving()) << "the wrapper is still in reset";
    // Takes the wrapper out of reset by hand: Reset set bit 16, and the calls since then have left
    // it set.
    receiver.wrapper().Write(0x28, receiver.wrapper().Read(0x28) & ~(1u << 16));
    r.OnOff(true);
    EXPECT_TRUE(receiver.receiving());
    EXPECT_EQ(receiver.phyRegisters().at(0x002), 44);
    EXPECT_EQ(receiver.phyRegisters().at(0x0E0), 0x80);
    EXPECT_EQ(receiver.phyRegisters().at(0x307), 1);
    EXPECT_EQ(receiver.wrapper().Read(0x10), 0xF401u);
    EXPECT_EQ(receiver.laneCount(), 4u);
    EXPECT_EQ(receiver.formatCode(), 2u);
    EXPECT_EQ(receiver.width(), 4000u);

    // Two paths look at this error with different masks: the acknowledge accepts bits 5 and 6,
    // ErrorCheck the bits of 0xF817. The acknowledge lowers the line without clearing the error
    // status, so ErrorCheck still finds bit 5 there to clear.
    receiver.RaiseError(0x20);
    EXPECT_TRUE(receiver.interrupt().high());
    bool error = false;
    EXPECT_NE(r.InterruptAcknowledge(&error), 0u);
    EXPECT_TRUE(error) << "an error interrupt with bit 5 of the error status";
    EXPECT_FALSE(receiver.interrupt().high());
    EXPECT_FALSE(r.ErrorCheck()) << "bit 5 is not one of the checked errors";
    EXPECT_EQ(receiver.wrapper().Read(0x1C), 0u) << "but it is cleared";
    // `error` is still true from the first call, so this also shows that it is overwritten when
    // nothing is pending.
    EXPECT_EQ(r.InterruptAcknowledge(&error), 0u);
    EXPECT_FALSE(error);
    receiver.RaiseError(0x10);
    EXPECT_TRUE(r.ErrorCheck());
}

TEST_F(Csi2Receiver, FramesReachTheSensorInterfaceOnlyThroughAReceiverThatIsUp) {
    sim::camera::SensorInterfaces interfaces(clock, bus, *isp);
    // The link condition is asked again while the interface runs, so bringing the receiver up
    // later needs no second SetLink.
    interfaces.SetLink(1, [this] { return receiver.receiving(); });
    isp->bank(0).Set(0xC000 + 0x88, 1);  // sensor interface 1 on
    interfaces.Start(1, {sim::Milliseconds(4), sim::Milliseconds(2)});
    Wait(10);
    EXPECT_TRUE(interfaces.frames(1).empty());

    // Reset is not called in this test, so there is no wrapper reset bit to clear before OnOff.
    const CMipiCsi2FennelRegisters r = Registers();
    r.DphyControl(1, 800'000'000);
    r.OnOff(true);
    Wait(10);
    EXPECT_GE(interfaces.frames(1).size(), 2u);
    interfaces.Stop(1);
}

}  // namespace
