// The raw input source of a frame from the host: its go and its end on the front end's routing,
// in the bank of the capture's channel.

#include <gtest/gtest.h>

#include <cstdint>

#include "camera/capture/Fennel/CImageCaptureCoreFennel.h"
#include "camera/drivers/FE/CConfigDrv.h"
#include "tests/isp/IspBench.h"

namespace {

constexpr uint32_t kGo = 0x2D4;  // + 4 x source: the source's routing and go
constexpr uint32_t kBankBit = 1u << 1;
constexpr unsigned kFirstDestinationBit = 4;
constexpr uint32_t kPipeDestination = 540;

class CRawInputCapture final : public CImageCaptureCoreFennel {
public:
    CRawInputCapture(uint64_t channel, uint32_t source)
        : CImageCaptureCoreFennel("IC", nullptr, 60, channel, false) {
        m_rawInputSource = source;
    }
    using CImageCaptureCoreFennel::RawInputTrigger;
    using CImageCaptureCoreFennel::RawProcessingDone;
};

class CaptureRawInput : public isp::testing::IspBench {
protected:
    void SetUp() override {
        IspBench::SetUp();
        config = CConfigDrv::Instance(nullptr);
        ASSERT_NE(config, nullptr);
    }
    void TearDown() override {
        delete config;
        IspBench::TearDown();
    }
    uint32_t Go(uint32_t source) { return isp->bank(0).Get(kGo + 4 * source); }
    CConfigDrv* config = nullptr;
};

// The source runs in the channel's bank (1 but on channels 0 and 3), whatever the source: a DMA
// input on channel 1 takes bank 1 too. The end takes the source's destinations away and goes
// once more in the same bank, so the source is left routed nowhere.
TEST_F(CaptureRawInput, TheSourceGoesAndEndsInItsChannelsBank) {
    struct sCase {
        uint64_t channel;
        uint32_t source;
        uint32_t bank;
    };
    for (const sCase c : {sCase{0, 33, 0}, sCase{1, 33, 1}, sCase{3, 33, 0}, sCase{1, 5, 1}}) {
        SCOPED_TRACE(testing::Message() << "channel " << c.channel << " source " << c.source);
        CRawInputCapture capture(c.channel, c.source);
        config->DataDestinationConfig(c.source, kPipeDestination, 1 - c.bank);
        isp->bank(0).Set(kGo + 4 * c.source, 0);

        capture.RawInputTrigger();
        const uint32_t go = Go(c.source);
        EXPECT_EQ(go & kBankBit, c.bank ? kBankBit : 0u);
        EXPECT_NE(go >> kFirstDestinationBit, 0u) << "the frame keeps its routing";
        Wait(5);

        capture.RawProcessingDone();
        const uint32_t done = Go(c.source);
        EXPECT_EQ(done & kBankBit, c.bank ? kBankBit : 0u);
        EXPECT_EQ(done >> kFirstDestinationBit, 0u) << "the source ends routed nowhere";
        Wait(5);
    }
}

// Before the first frame from the host names its source there is nothing to start.
TEST_F(CaptureRawInput, NoSourceChosenStartsNothing) {
    CRawInputCapture capture(1, 255);
    for (uint32_t source = 0; source < 36; source++)
        isp->bank(0).Set(kGo + 4 * source, 0);
    capture.RawInputTrigger();
    capture.RawProcessingDone();
    for (uint32_t source = 0; source < 36; source++)
        EXPECT_EQ(Go(source), 0u) << source;
}

}  // namespace
