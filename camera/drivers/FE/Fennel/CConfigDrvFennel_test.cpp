/*
 * Exercises the configuration driver against a simulated ISP. The fixture brings up the bench,
 * obtains the driver from its factory and records callbacks in a shared list; the tests raise
 * status bits or call the driver, let simulated time pass with Wait, and compare the recorded
 * calls, registers and started jobs with what they expect.
 */
#include "camera/drivers/FE/Fennel/CConfigDrvFennel.h"

#include <gtest/gtest.h>

#include <vector>

#include "camera/drivers/FE/CIspEngineSanityCheck.h"
#include "tests/isp/IspBench.h"

namespace {

using isp::testing::IspBench;

class ConfigDriver : public IspBench {
protected:
    void SetUp() override {
        IspBench::SetUp();
        // The cast is unchecked: it relies on the bench making Instance choose this generation's
        // driver.
        driver = static_cast<CConfigDrvFennel*>(CConfigDrv::Instance(nullptr));
    }
    void TearDown() override {
        // The driver goes first, while the bench it was created on is still up.
        delete driver;
        IspBench::TearDown();
    }
    uint32_t Register(uint32_t offset) { return isp->bank(0).Get(offset); }

    struct sCall {
        void* context;
        uint32_t status;
        uint32_t source;
    };
    // Static so that it can be passed as a plain callback; it therefore has no fixture to reach
    // and stores into the static list.
    static int Record(void* context, uint32_t status, eQispInterruptSource source) {
        calls.push_back({context, status, source});
        return 0;
    }
    // Being static, the list outlives a single test, so a test that counts calls has to clear it
    // first.
    static inline std::vector<sCall> calls;
    CConfigDrvFennel* driver = nullptr;
};

TEST_F(ConfigDriver, HandsOutSlotsFromSixteenDownAndTakesFreedOnesFirst) {
    const eQispInterruptSource s = kQispSensorInterface0;
    const int first = driver->InterruptRegister(s, &Record, nullptr);
    EXPECT_EQ(first, 2 * 256 + 16);
    EXPECT_EQ(driver->InterruptRegister(s, &Record, nullptr), 2 * 256 + 15);
    driver->InterruptUnregister(first);
    EXPECT_EQ(driver->InterruptRegister(s, &Record, nullptr), first);
    // Two slots are held here, so these fourteen registrations bring the source to sixteen.
    for (int i = 3; i <= 16; i++) {
        EXPECT_NE(driver->InterruptRegister(s, &Record, nullptr), 0);
    }
    EXPECT_EQ(driver->InterruptRegister(s, &Record, nullptr), 0) << "a seventeenth";
}

TEST_F(ConfigDriver, ServesTheSourcesOfALineInOrderAndClearsWhatItFound) {
    calls.clear();
    int a = 0, b = 0;
    driver->InterruptRegister(static_cast<eQispInterruptSource>(8), &Record, &a);
    driver->InterruptRegister(static_cast<eQispInterruptSource>(9), &Record, &b);
    driver->Unmask(static_cast<eQispInterruptSource>(8));
    driver->Unmask(static_cast<eQispInterruptSource>(9));
    EXPECT_TRUE(LineUnmasked(39));
    // 0x101 sets bits 0 and 8. Bit 0 alone falls under the source's mask, so the callback sees 0x1
    // and 0x100 stays in the register.
    isp->RaiseStatus(0x62C, 0x101);  // bit 8 is not source 8's
    isp->RaiseStatus(0x654, 0x3);
    Wait(1);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].source, 8u);
    EXPECT_EQ(calls[0].status, 0x1u);
    EXPECT_EQ(calls[0].context, &a);
    EXPECT_EQ(calls[1].source, 9u);
    EXPECT_EQ(calls[1].status, 0x3u);
    EXPECT_EQ(Register(0x62C), 0x100u) << "only the bits found were acknowledged";
    EXPECT_EQ(Register(0x654), 0u);
}

TEST_F(ConfigDriver, UnmaskCountsAndTheLastMaskOfOneSourceLeavesASharedLineOpen) {
    driver->Unmask(kQispSourceDoneFrontEnd);
    driver->Unmask(kQispSourceDoneFrontEnd);
    driver->Mask(kQispSourceDoneFrontEnd);
    // Two unmasks less one mask leave a count of one, so the enable bits must still be there.
    EXPECT_EQ(Register(0x8C), 0x3FFFFFu) << "still enabled";
    driver->Unmask(kQispSourceDoneBackEnd);
    driver->Mask(kQispSourceDoneFrontEnd);
    EXPECT_EQ(Register(0x8C), 0u);
    EXPECT_TRUE(LineUnmasked(86)) << "source 68 still uses line 86";
    EXPECT_EQ(Register(0x90), 0x3FFFu);
    driver->Mask(kQispSourceDoneBackEnd);
    EXPECT_FALSE(LineUnmasked(86));
}

TEST_F(ConfigDriver, RoutesADestinationAndStartsTheSource) {
    const uint32_t source = 3;
    driver->DataDestinationConfig(source, 4, 1);
    const uint32_t routing = driver->RoutingWord(source);
    // Bits 11 and 13 give 0xA000; shifted up by 4 and joined with 2, the word is 0xA0002.
    EXPECT_EQ(routing, (1u << 11 | 1u << 13) << 4 | 2);
    EXPECT_EQ(driver->SourceGo(source, 1, 255), 0) << "the go bit reads back 0";
    EXPECT_EQ(isp->jobs().back().routing, routing | 3);
    // The routing word with its go bits is 0xA0003; dropping the low four bits leaves 0xA000,
    // expected at 0x244 + 12 = 0x250.
    EXPECT_EQ(Register(0x244 + 4 * source), ((routing | 3) >> 4) & 0x1FFFFFF);
    driver->InSel(2, 546);
    // A refused selection must leave the register as it was, here 0.
    EXPECT_EQ(Register(0x4E4), 0u) << "2 is not allowed for 546";
    driver->InSel(59, 546);
    EXPECT_EQ(Register(0x4E4), 59u);
}

TEST_F(ConfigDriver, RunsTheTimeCodeAtSixMegahertz) {
    EXPECT_EQ(driver->IspTimestampFrequency(), 6'000'000u);
    EXPECT_EQ(driver->ClockToMicroSecondConvert(6), 1u);
    uint32_t low0 = 0, high0 = 0, low1 = 0, high1 = 0;
    driver->TimeCodeGet(&low0, &high0);
    Wait(2);
    driver->TimeCodeGet(&low1, &high1);
    // 6,000,000 ticks a second over 2 ms make 12,000. The unsigned difference stays right even if
    // the low word wraps between the readings.
    EXPECT_NEAR(static_cast<double>(low1 - low0), 12000.0, 60.0) << "two ticks of 1 ms";
}

// A check that finds every DMA outside wired memory.
class Refusing final : public CIspEngineSanityCheck {
public:
    Refusing() : CIspEngineSanityCheck("Refusing", nullptr) {}
    int DMASanityCheck(uint32_t, uint32_t, uint32_t, uint32_t, uint64_t) override { return -1; }
};

TEST_F(ConfigDriver, DoesNotStartASourceWhoseDmasFailTheirCheck) {
    // Constructing the check is enough for the driver to consult it; it is not handed over
    // anywhere.
    Refusing check;
    EXPECT_EQ(driver->SourceGo(14, 0, 255), -1);
    EXPECT_TRUE(isp->jobs().empty());
}

}  // namespace
