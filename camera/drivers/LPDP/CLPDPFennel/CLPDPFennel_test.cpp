/*
 * Runs the receiver driver against a simulated register device and checks return codes, register
 * words and group counts. The fixture maps the device at the driver's base address and puts three
 * channels into the configurator's static list, which the driver reaches by channel number. Each
 * test builds its own driver, so group counts start at zero, and then drives it through training
 * or power calls. Faults such as a group held in reset or a missing lane acknowledge are switched
 * on and off in the simulated device.
 */
#include "camera/drivers/LPDP/CLPDPFennel/CLPDPFennel.h"

#include <gtest/gtest.h>

#include <array>

#include "camera/board/CSystemConfigurator.h"
#include "sim/devices/camera/lpdp_receiver.h"
#include "tests/isp/IspBench.h"

namespace {

using isp::testing::IspBench;
using sim::camera::LpdpReceiver;

// Gives the same offsets as CLPDPFennel::PartAOffset; link 1 starts at 0x40000.
constexpr uint64_t kLink(int k) {
    return 0x10000 + 0x30000ull * k;
}
// Power word of PHY group 0: the lane control block at 0x144000 plus 0x28.
constexpr uint64_t kGroupPower0 = 0x144028;
constexpr uint64_t kLanePhy0 = 0x149000;

class Lpdp : public IspBench {
protected:
    void SetUp() override {
        IspBench::SetUp();
        bus.Map(CLPDPFennel::kBase, LpdpReceiver::kSize, receiver);
        // Channel 0: lanes 0-3 at 5.4 GHz, no AUX lane, link 1 to back end 2. Channel 1 shares
        // PHY group 0 with lanes 4 and 5 on link 2. Channel 2 runs beyond the rate table.
        channels[0].connectivity.lanes = LPDPLaneList(0, 1, 2, 3);
        channels[0].connectivity.AUX = kLPDPNoAuxLane;
        channels[0].connectivity.linkRate = 5'400'000'000;
        channels[0].connectivity.lpdpPort = 1;
        channels[0].connectivity.lpdpPhy = 2;
        channels[0].connectivity.linkParams = {1, 12, 10, 7};
        // Channels 1 and 2 start as copies, so channel 0 must be complete by here. What is not
        // overridden, such as the missing AUX lane and the link parameters, is shared by all
        // three.
        channels[1].connectivity = channels[0].connectivity;
        channels[1].connectivity.lanes = LPDPLaneList(4, 5);
        channels[1].connectivity.lpdpPort = 2;
        channels[1].connectivity.lpdpPhy = 3;
        channels[2].connectivity = channels[0].connectivity;
        channels[2].connectivity.lanes = LPDPLaneList(6);
        channels[2].connectivity.linkRate = 10'001'000'000;
        // The list is static and outlives the fixture, so the old pointer and count are kept for
        // TearDown; otherwise it would go on pointing into a destroyed array.
        savedList = CSystemConfigurator::vcList;
        savedCount = CSystemConfigurator::totVCs;
        CSystemConfigurator::vcList = channels.data();
        CSystemConfigurator::totVCs = channels.size();
    }
    void TearDown() override {
        CSystemConfigurator::vcList = savedList;
        CSystemConfigurator::totVCs = savedCount;
        IspBench::TearDown();
    }
    uint32_t Reg(uint64_t offset) const { return receiver.Get(offset); }

    LpdpReceiver receiver;
    std::array<sVirtualChannel, 3> channels{};
    sVirtualChannel* savedList = nullptr;
    size_t savedCount = 0;
};

TEST_F(Lpdp, TrainsFourLanesWithoutAuxAtFivePointFourGigahertz) {
    CLPDPFennel lpdp("LPDP", nullptr, CLPDPFennel::kBase);
    EXPECT_EQ(lpdp.LinkTraining(0), 0);
    EXPECT_EQ(Reg(kLink(1) + 0x400), 20u) << "5.4 GHz in units of 270 MHz";
    EXPECT_EQ(Reg(kLink(1) + 0x404), 0x84u) << "four lanes";
    // The register holds the converted code: (2 x 6 + 6) & 0xE is 2, and bit 0 makes it 3.
    EXPECT_EQ(Reg(kLanePhy0 + 0x004), 3u) << "rate code 6";
    const unsigned lanes[] = {0, 1, 2, 3};
    EXPECT_EQ(receiver.BackEndOf(lanes), 2u);
    EXPECT_TRUE(receiver.groupPowered(0));
    EXPECT_FALSE(receiver.groupPowered(1));
    // P1 = 10 and P2 = 12 from the board go in Gray code: 15 and 10.
    EXPECT_EQ(Reg(kLanePhy0 + 0x404) & 0xF, 15u);
    EXPECT_EQ(Reg(kLanePhy0 + 0x404) >> 13 & 0xF, 10u);

    // Lane 2 belongs to channel 0 and lane 7 does not, so the expected total is 5 and not 14.
    receiver.AddSymbolErrors(2, 5);
    receiver.AddSymbolErrors(7, 9);  // not the channel's
    EXPECT_EQ(lpdp.ErrorCheck(0), 5u);
}

// The size a channel's back end takes reads back from its main-link words; a channel without a
// back end has none.
TEST_F(Lpdp, AChannelsBackEndTellsTheFrameSizeItTakes) {
    CLPDPFennel lpdp("LPDP", nullptr, CLPDPFennel::kBase);
    // The size differs from the driver's initial 1920 x 1080, so the read-back cannot pass on the
    // defaults.
    lpdp.ResolSet(4224, 3176);
    ASSERT_EQ(lpdp.LinkTraining(0), 0);
    uint32_t width = 0, height = 0;
    ASSERT_TRUE(lpdp.StreamSizeGet(0, &width, &height));
    EXPECT_EQ(width, 4224u);
    EXPECT_EQ(height, 3176u);
    // The driver is already built here, so this also shows that the channel's entry is looked up
    // at the time of the call.
    channels[1].connectivity.lpdpPhy = -1;
    EXPECT_FALSE(lpdp.StreamSizeGet(1, &width, &height));
    EXPECT_FALSE(lpdp.StreamSizeGet(7, &width, &height)) << "no such channel";
}

TEST_F(Lpdp, AGroupStuckInResetFailsWithinBoundedTimeAndARetryStartsItAgain) {
    CLPDPFennel lpdp("LPDP", nullptr, CLPDPFennel::kBase);
    receiver.HoldGroupInReset(true);
    const sim::Time start = clock.now();
    EXPECT_EQ(lpdp.LinkTraining(0), CLPDPFennel::kGroupTimeout);
    EXPECT_LT(clock.now() - start, sim::Milliseconds(1100)) << "1001 polls of a 1 ms tick";
    // The count has to return to zero, because only the first channel on a group starts it; a
    // leftover count would make the retry skip the start.
    EXPECT_EQ(lpdp.GroupCount(0), 0u) << "the failed start is rolled back";
    EXPECT_EQ(Reg(kGroupPower0), 0x200000u);

    receiver.HoldGroupInReset(false);
    EXPECT_EQ(lpdp.LinkTraining(0), 0);
    EXPECT_TRUE(receiver.groupPowered(0)) << "the retry starts the group";
}

TEST_F(Lpdp, ALinkThatDoesNotComeUpReportsItAndLeavesItsLanesOff) {
    CLPDPFennel lpdp("LPDP", nullptr, CLPDPFennel::kBase);
    // The group itself starts normally here, and the failure comes later, from the acknowledge
    // polling in PHYLaneConfig.
    receiver.WithholdLaneAcknowledge(true);
    EXPECT_EQ(lpdp.LinkTraining(0), CLPDPFennel::kLaneTimeout);
    EXPECT_EQ(lpdp.GroupCount(0), 0u);
    EXPECT_EQ(Reg(kGroupPower0), 0x200000u);
    EXPECT_EQ(Reg(kLink(1) + 0x404), 0u) << "the link was not set up";

    receiver.WithholdLaneAcknowledge(false);
    // Channel 2 asks for 10001 MHz, one above the table's last limit. Its lane 6 lies in the
    // second PHY group, hence the check of group 1.
    EXPECT_EQ(lpdp.LinkTraining(2), CLPDPFennel::kRateOutOfRange);
    EXPECT_EQ(lpdp.GroupCount(1), 0u);
}

TEST_F(Lpdp, TheLastChannelOffAGroupStopsIt) {
    CLPDPFennel lpdp("LPDP", nullptr, CLPDPFennel::kBase);
    // Switching off a channel that was never on succeeds without taking the count below zero, and
    // the power word keeps its initial 0 instead of the 0x200000 of a stopped group.
    EXPECT_EQ(lpdp.PowerOnOff(false, 0), 0);
    EXPECT_EQ(Reg(kGroupPower0), 0u) << "nothing powered: nothing written";
    EXPECT_EQ(lpdp.PowerOnOff(true, 0), 0);
    const uint32_t running = Reg(kGroupPower0);
    EXPECT_EQ(running & 0x101, 0x101u);
    EXPECT_EQ(lpdp.PowerOnOff(true, 1), 0);
    EXPECT_EQ(lpdp.GroupCount(0), 2u);
    EXPECT_EQ(lpdp.PowerOnOff(false, 0), 0);
    // The whole word is compared, so the first channel's power-off may not change a single bit
    // while the second is on.
    EXPECT_EQ(Reg(kGroupPower0), running) << "the other channel still uses it";
    EXPECT_EQ(lpdp.PowerOnOff(false, 1), 0);
    EXPECT_EQ(Reg(kGroupPower0), 0x200000u);
}

TEST_F(Lpdp, RateCodesTrimsMasksAndInterrupts) {
    struct sCase {
        uint64_t mhz;
        bool found;
        uint32_t code;
    };
    // The cases sit on the row limits: 5400 is the last rate of its row and 5401 the first of the
    // next. 500 falls in the first row, and 1000 passes the 870 limit and lands in the row up to
    // 1100.
    const sCase cases[] = {{5400, true, 6}, {5401, true, 5},  {500, true, 7},
                           {1000, true, 7}, {10000, true, 5}, {10001, false, 0}};
    for (const sCase& c : cases) {
        uint32_t code = 0;
        EXPECT_EQ(CLPDPFennel::LinkRateCode(c.mhz, &code), c.found) << c.mhz;
        if (c.found) {
            EXPECT_EQ(code, c.code) << c.mhz;
        }
    }

    CLPDPFennel lpdp("LPDP", nullptr, CLPDPFennel::kBase);
    // 16 does not fit the four-bit trim field, which ends at 15. The calls below cover an illegal
    // value, a null list and an empty one, and each returns 1.
    const uint32_t bad[] = {16, 3};
    EXPECT_EQ(lpdp.ReceiverTuningSet(bad, 2), 1);
    EXPECT_EQ(lpdp.ReceiverTuningSet(nullptr, 2), 1);
    EXPECT_EQ(lpdp.ReceiverTuningSet(bad, 0), 1);
    EXPECT_EQ(lpdp.PowerOnOff(true, 0), 0);
    EXPECT_EQ(Reg(0x148000 + 0x400) >> 11 & 0xF, 8u) << "an illegal trim keeps the old one";
    // Channel 0 is the group's only user, so this stops the group, and the next power-on starts it
    // afresh with the newly accepted trim.
    EXPECT_EQ(lpdp.PowerOnOff(false, 0), 0);
    const uint32_t good[] = {5};
    EXPECT_EQ(lpdp.ReceiverTuningSet(good, 1), 0);
    EXPECT_EQ(lpdp.PowerOnOff(true, 0), 0);
    EXPECT_EQ(Reg(0x148000 + 0x400) >> 11 & 0xF, 5u);

    lpdp.LinkLaneMaskSet(3, LPDPLaneList(0, 1, 2), 0xFF);
    // The mask 0xFF is cut down to the lanes given: 0, 1 and 2 leave 7.
    EXPECT_EQ(Reg(0x20000 + 0x30000 * 3 + 0x064), 7u);
    // A source set of 0 stands for all sources, both for enabling and for disabling.
    lpdp.InterruptEnable(0);
    EXPECT_EQ(Reg(0x10), 0xFFFFFFFFu);
    lpdp.InterruptDisable(0);
    EXPECT_EQ(Reg(0x10), 0u);
}

}  // namespace
