/*
 * Runs the base CSI-2 driver against a small register model on the bench's bus and checks the
 * words it writes and how it reacts to faults. Enabled status bits raise the model's line, which
 * the fixture forwards to interrupt 70, and the driver's handler then reaches the test callback.
 * Tests look at registers with Get, which has none of the side effects of Read.
 */
#include "camera/drivers/MIPI/CMipiCsi2.h"

#include <gtest/gtest.h>

#include <set>

#include "sim/core/device.h"
#include "tests/lumen/board/BoardBench.h"

namespace {

constexpr uint64_t kBase = 0x2'2BA0'0000;
constexpr unsigned kLine = 70;

// Just enough of a receiver to show what the driver writes: its registers keep their values,
// the reset bit clears after a few reads, the PHY answers the handshake unless it is dead, and
// raised status bits that are enabled drive the interrupt.
class Receiver : public sim::RegisterFile {
public:
    Receiver() : RegisterFile("csi2") {}

    uint32_t Read(uint64_t offset) override {
        Check(offset);
        // The reset bit survives two reads and is gone on the third, so a driver has to poll for
        // it; each write to 0x00 restarts the count.
        if (offset == 0x00 && (Get(0) & 0x10) && ++resetReads >= 3 && !stuckInReset)
            Set(0, Get(0) & ~0x10u);
        if (offset == 0x04 && deadPhy)
            return 0;
        return Get(offset);
    }
    void Write(uint64_t offset, uint32_t value) override {
        Check(offset);
        // Status is cleared by writing ones: with 0x6 pending, a write of 0x4 leaves 0x2.
        if (offset == 0x14) {
            Set(0x14, Get(0x14) & ~value);
        } else {
            if (offset == 0x00)
                resetReads = 0;
            Set(offset, value);
        }
        irq.Set((Get(0x10) & Get(0x14)) != 0);
    }
    void RaiseStatus(uint32_t bits) {
        Set(0x14, Get(0x14) | bits);
        irq.Set((Get(0x10) & Get(0x14)) != 0);
    }

    sim::Line irq;
    bool stuckInReset = false;
    bool deadPhy = false;

private:
    void Check(uint64_t offset) const {
        static const std::set<uint64_t> known{0x00, 0x04, 0x08, 0x10, 0x14, 0x18, 0x24, 0x2C};
        if (!known.count(offset))
            Refuse(offset);
    }
    int resetReads = 0;
};

class MipiTest : public board::testing::BoardBench {
protected:
    void SetUp() override {
        BoardBench::SetUp();
        bus.Map(kBase, 0x100, receiver);
        receiver.irq.Watch([this](bool high) { lines[kLine].Set(high); });
        mipi = new CMipiCsi2("MIPI0", root(), RegisterBlock(kBase), kLine);
    }
    void TearDown() override {
        // The driver has to go before the bench, since its end still unregisters an interrupt.
        delete mipi;
        BoardBench::TearDown();
    }
    static void Seen(void* argument, uint32_t, uint32_t status) {
        *static_cast<uint32_t*>(argument) = status;
    }

    Receiver receiver;
    CMipiCsi2* mipi = nullptr;
};

TEST(MipiWords, DataTypesAndPhyControl) {
    EXPECT_EQ(CMipiCsi2::DataType(eFEPixelFormat::Raw12), 0x2Cu);
    EXPECT_EQ(CMipiCsi2::DataType(eFEPixelFormat::Ycc4228TwoPlane), 0x2Bu);
    // Three lanes give the mask 0x7; setting 0xC5 splits into 5 at bit 27 and its top two bits, 3,
    // at bit 25. Nine is outside the enumeration and yields the one-lane mask.
    EXPECT_EQ(CMipiCsi2::DphyWord(CSI2_LANES_3, 0xC5), 0x2E000007u);
    EXPECT_EQ(CMipiCsi2::DphyWord(static_cast<eCSO2LaneCnt>(9), 0), 0x1u);
}

TEST_F(MipiTest, ConfigurationSurvivesAllRegRecover) {
    mipi->DataFormatSet(eFEPixelFormat::Raw10);
    mipi->DataLaneCountSet(CSI2_LANES_4);
    mipi->ResolSet(4224, 3176);
    mipi->DphyControl(true, CSI2_LANES_4, 0x05, 0);
    mipi->InterruptEnable(0x3);
    mipi->OnOff(true);
    EXPECT_EQ(receiver.Get(0x08), (0x2Bu << 2) | 3);
    EXPECT_EQ(receiver.Get(0x2C), 4224u << 16 | 3176);
    EXPECT_EQ(mipi->AllRegRecover(), 0);
    EXPECT_EQ(receiver.Get(0x08), (0x2Bu << 2) | 3);
    EXPECT_EQ(receiver.Get(0x04), 0x2800000Fu);
    EXPECT_EQ(receiver.Get(0x10), 0x3u);
    EXPECT_EQ(receiver.Get(0x00), 1u);
    // Switching off drops the four lane bits but keeps the earlier setting 5 at bit 27, although 0
    // is passed.
    mipi->DphyControl(false, CSI2_LANES_4, 0, 0);
    EXPECT_EQ(receiver.Get(0x04), 0x28000000u);
    mipi->InterruptDisable(kCSI2AllInterrupts);
    EXPECT_EQ(receiver.Get(0x10), 0u);
}

TEST_F(MipiTest, InterruptCallsBackOnlyForReportedBits) {
    uint32_t seen = 0;
    mipi->InstallCallback(&Seen, &seen);
    mipi->InterruptEnable(kCSI2AllInterrupts);
    // These bits do reach the handler, which clears them but neither calls back nor counts.
    receiver.RaiseStatus(0x30000000);
    Sleep(1);
    EXPECT_EQ(seen, 0u);
    EXPECT_EQ(mipi->InterruptCountGet(), 0u);
    EXPECT_EQ(receiver.Get(0x14), 0u);
    receiver.RaiseStatus(0x4);
    Sleep(1);
    EXPECT_EQ(seen, 0x4u);
    EXPECT_EQ(mipi->InterruptCountGet(), 1u);
}

TEST_F(MipiTest, ErrorRecoverFailsWhenTheReceiverDoesNotAnswer) {
    EXPECT_EQ(mipi->ErrorRecover(), 0);
    EXPECT_EQ(receiver.Get(0x04), 0u);
    // A dead PHY reads 0 at 0x04 whatever was written. It is revived before the reset is jammed,
    // so each failure has one cause.
    receiver.deadPhy = true;
    EXPECT_EQ(mipi->ErrorRecover(), 1);
    receiver.deadPhy = false;
    receiver.stuckInReset = true;
    EXPECT_EQ(mipi->ErrorRecover(), 1);
}

}  // namespace
