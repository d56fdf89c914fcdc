/*
 * Runs the tone-curve filter as a started object between real pipes and buffer pools, and judges
 * it by the messages that reach two sinks and by the answers to its commands. A test adjusts the
 * shared request and frame metadata, then sends a histogram; the other tasks run before Send
 * returns, so the results can be checked straight away. The request and the metadata persist from
 * one Send to the next, so a field stays set until the test clears it. Only the frame number
 * advances by itself.
 */
#include "camera/algorithms/tone/CToneCurve.h"

#include <gtest/gtest.h>

#include <memory>

#include "kfx/testing/FrameworkTest.h"
#include "tests/camera/filters/filter_testing.h"

namespace {

using algorithms::testing::BufferListMessage;
using algorithms::testing::BufferWith;
using algorithms::testing::CMessageSink;
using algorithms::testing::HostBlockBuild;
using algorithms::testing::HostSection;
using algorithms::testing::PoolMake;

sRGBHistStats Flat() {
    sRGBHistStats h{};
    for (int i = 0; i < 256; i++)
        h.red[i] = h.green[i] = h.blue[i] = h.luma[i] = 1000;
    return h;
}

class ToneCurveFilterTest : public kfx::testing::FrameworkTest {
protected:
    void SetUp() override {
        FrameworkTest::SetUp();
        filter = new CToneCurve("ToneCurve", nullptr, 60);
        curves = new CMessageSink("curves");
        ratios = new CMessageSink("ratios");
        in = new CPipe("in", nullptr, 4);
        gammaOut = new CPipe("gammaOut", nullptr, 4);
        hdrOut = new CPipe("hdrOut", nullptr, 4);
        curvePool = PoolMake("curvePool", 3, sizeof(sToneCurveMetaData));
        inputs = PoolMake("inputs", 12, sizeof(sMetaData));
        ASSERT_EQ(filter->BindInput(0, in), 0);
        ASSERT_EQ(filter->BindOutput(0, gammaOut), 0);
        ASSERT_EQ(filter->BindOutput(1, hdrOut), 0);
        ASSERT_EQ(filter->BindBufferPool(0, curvePool), 0);
        ASSERT_EQ(curves->BindInput(0, gammaOut), 0);
        ASSERT_EQ(ratios->BindInput(0, hdrOut), 0);
        for (CIOObject* o : {static_cast<CIOObject*>(filter), static_cast<CIOObject*>(curves),
                             static_cast<CIOObject*>(ratios)})
            ASSERT_EQ(o->Start(), 0);
        // The first Send carries frame 40 and the second 41, the number the tests look for after
        // one earlier frame.
        meta->frameNumber = 40;
        request.histogramSource = eHistSelSrc::Rggb;
        request.lux = 1024;
        // Ratios are Q8, so 256 stands for 1.0: no HDR gain unless a test asks for it.
        request.ratio = 256;
        request.exposureRatio = 256;
        meta->ae.hdrRatio = 256;
    }
    void TearDown() override {
        // The filter and the sinks go first, as they are bound to the pipes and pools deleted
        // after them.
        delete filter;
        delete curves;
        delete ratios;
        delete in;
        delete gammaOut;
        delete hdrOut;
        delete curvePool;
        delete inputs;
        FrameworkTest::TearDown();
    }

    // One histogram with its frame; `host` is the frame's host block or null.
    void Send(const sRGBHistStats& stats, CBuffer* host = nullptr) {
        // The histogram and the metadata are put in pool buffers of their own, so a test may
        // change `meta` and `request` for the next frame once Send has returned.
        CBuffer* h = BufferWith(inputs, stats);
        CBuffer* m = BufferWith(inputs, *meta);
        // The position in the list gives a buffer its role: histogram, host block, frame metadata.
        // A null host keeps its place, so the metadata stays third.
        const kfxMsg message = BufferListMessage({h, host, m}, &request, sizeof(request));
        ASSERT_EQ(in->Post(&message, kfx::os::kWaitForever), 0);
        // Gives up this function's references after the post. The host block's goes too, so a
        // caller that wants to read the block afterwards must retain it before the call.
        h->Release();
        m->Release();
        if (host)
            host->Release();
        // Lets the filter and the sinks work through the message; without it the checks after a
        // Send would look at the state before it.
        RunOthers();
        meta->frameNumber++;
    }
    // The caller owns the returned block and normally hands it over to Send, which releases it.
    // `version` decides whether the filter takes curve parameters from the block: 25 is too old,
    // 26 is enough.
    CBuffer* HostBlock(std::initializer_list<eCISPMetaDataField> sections, uint16_t version) {
        CBuffer* b = inputs->Get(kfx::os::kNoWait);
        HostBlockBuild(b, sections, version);
        return b;
    }

    CToneCurve* filter = nullptr;
    CMessageSink* curves = nullptr;
    CMessageSink* ratios = nullptr;
    CPipe* in = nullptr;
    CPipe* gammaOut = nullptr;
    CPipe* hdrOut = nullptr;
    CBufferPoolStatic* curvePool = nullptr;
    CBufferPoolStatic* inputs = nullptr;
    std::unique_ptr<sMetaData> meta = std::make_unique<sMetaData>();
    sCurveHistRequest request{};
};

TEST_F(ToneCurveFilterTest, ResumedFilterSendsTheCurveWithItsHostRecordFilledIn) {
    // Constructed suspended: the curve is computed but nothing goes out.
    Send(Flat());
    EXPECT_TRUE(curves->received.empty());
    EXPECT_EQ(filter->Sequence(), 0);

    ASSERT_EQ(filter->UpdateResume(true), 0);
    // The same scene as before the resume still produces a message, the first one the sink sees.
    Send(Flat());
    ASSERT_EQ(curves->received.size(), 1u);
    const auto& r = curves->received[0];
    ASSERT_TRUE(r.present[0]);
    const auto& out = r.As<sToneCurveMetaData>(0);
    // The record is complete when the consumer first sees it.
    EXPECT_EQ(out.hostValid, 1);
    EXPECT_EQ(out.host.black, 0);
    EXPECT_NEAR(out.host.scale, 256, 1);
    // The same slopes as the engine's own test finds for a flat histogram at lux 1024 and ratio
    // 256.
    EXPECT_EQ(out.host.slope0, 213);
    EXPECT_EQ(out.host.slope1, 256);
    EXPECT_EQ(out.curve[256], 0xFFFF);
    // The low byte of the word holds the frame number.
    EXPECT_EQ(out.frameInfo & 0xFF, 41u);
    const auto info = r.Extra<sToneCurveMessageInfo>();
    // Sending a curve raises the filter's sequence from 0 to 1. A request has to carry the new
    // number before another curve can follow, which the next steps rely on.
    EXPECT_EQ(info.sequence, 1);
    // 256 levels and the end point at full scale.
    EXPECT_EQ(info.entries, 257u);
    EXPECT_EQ(info.frameNumber, 41u);
    EXPECT_EQ(filter->Sequence(), 1);

    // The next histogram still carries sequence 0: accumulated, no curve, even when forced.
    request.force = 1;
    Send(Flat());
    EXPECT_EQ(curves->received.size(), 1u);
    // With the new sequence the forced curve goes out, and the filter waits for the next force.
    request.sequence = 1;
    // As many samples, all in the shadows.
    sRGBHistStats dark{};
    // 32 * 8000 = 256000, the same total as the flat histogram's 256 * 1000, so only the
    // distribution differs.
    for (int i = 0; i < 32; i++)
        dark.red[i] = dark.green[i] = dark.blue[i] = dark.luma[i] = 8000;
    Send(dark);
    EXPECT_EQ(curves->received.size(), 2u);
    request.force = 0;
    // Matches the filter's sequence after two curves, so a stale number cannot be what holds this
    // one back; the missing force is.
    request.sequence = 2;
    Send(dark);
    EXPECT_EQ(curves->received.size(), 2u);
    // All three buffers of the pool are back: neither the sent curves nor the frames without one
    // kept a buffer.
    EXPECT_EQ(curvePool->BufferInPoolGet(), 3u);
}

TEST_F(ToneCurveFilterTest, EmptyNoticeAndReprocessedFrames) {
    ASSERT_EQ(filter->UpdateResume(true), 0);
    Send(Flat());
    ASSERT_EQ(curves->received.size(), 1u);
    // Nothing to rebuild, and the frame asks for a notice.
    meta->frameTypeWord = 2 << 12;
    // One curve has gone out, so the request must carry 1.
    request.sequence = 1;
    Send(Flat());
    ASSERT_EQ(curves->received.size(), 2u);
    // The notice is a message with an empty buffer slot; the frame number in its extra data still
    // tells the receiver which frame it answers.
    EXPECT_FALSE(curves->received[1].present[0]);
    EXPECT_EQ(curves->received[1].Extra<sToneCurveMessageInfo>().frameNumber, 41u);
    // Cleared because the metadata is reused, and the frames below should not ask for a notice as
    // well.
    meta->frameTypeWord = 0;

    // A reprocessed frame whose host block is too old for curve parameters takes the fallback.
    request.frameKind = kToneFrameKindReprocessed;
    Send(Flat(), HostBlock({eCISPMetaDataField::Output, eCISPMetaDataField::ToneCurve}, 25));
    sToneCurveParams p{};
    ASSERT_EQ(filter->CurveParamGet(&p), 0);
    // These five come from the filter's fallback and not from the block, whose version is 25.
    EXPECT_EQ(p.blackLevel, 4);
    EXPECT_EQ(p.whiteWeight, 80);
    EXPECT_EQ(p.linearityWhite, 128);
    EXPECT_EQ(p.maxAdjustment, 260);
    EXPECT_EQ(p.linearityBlack, 64);

    // A newer block gives its own.
    CBuffer* host = HostBlock({eCISPMetaDataField::Output, eCISPMetaDataField::ToneCurve}, 26);
    // Points into the block itself, so the values must be written before Send passes the block on
    // and releases it.
    auto* record = HostSection<sCIspMetaDataSharedToneCurve>(host);
    record->blackLevel = 9;
    record->whiteWeight = 99;
    Send(Flat(), host);
    ASSERT_EQ(filter->CurveParamGet(&p), 0);
    EXPECT_EQ(p.blackLevel, 9);
    EXPECT_EQ(p.whiteWeight, 99);
}

TEST_F(ToneCurveFilterTest, HistogramGoesToTheHostBlockWhenAsked) {
    ASSERT_EQ(filter->UpdateResume(true), 0);
    ASSERT_EQ(filter->HistogramOutputEnable(true), 0);
    CBuffer* host = HostBlock({eCISPMetaDataField::Output, eCISPMetaDataField::ToneCurve}, 26);
    // Send releases one reference; this second one keeps the block readable for the checks below.
    host->Retain();
    Send(Flat(), host);
    const auto* output = HostSection<sCIspMetaDataSharedOutput>(host);
    EXPECT_EQ(output->histogram.header, sCIspHistMetaData::kHeader);
    // Each bin sums red, green and blue: 3 * 1000. Luma is not part of it, or the sum would be
    // 4000.
    EXPECT_EQ(output->histogram.sum[7], 3000u);
    // The host block is there: the curve record's own copy stays absent.
    ASSERT_EQ(curves->received.size(), 1u);
    // A header of 0 marks the histogram in the curve record as absent.
    EXPECT_EQ(curves->received[0].As<sToneCurveMetaData>(0).histogram.header, 0u);
    host->Release();
}

TEST_F(ToneCurveFilterTest, HdrFramesSendTheExposureRatio) {
    ASSERT_EQ(filter->UpdateResume(true), 0);
    meta->sifrConfig = true;
    meta->ae.brightness = 1000;
    meta->statsNormCounts[0] = 32;
    meta->statsNormCounts[1] = 24;
    // Forces a ratio of 3.0 in Q8, so the expected answer is exactly 768.
    ASSERT_EQ(filter->PropertyWrite(kHdrRatioForce, 3 * 256, kfx::os::kWaitForever), 0);
    Send(Flat());
    ASSERT_EQ(ratios->received.size(), 1u);
    const auto result = ratios->received[0].Extra<sAEHDRExposureOutputMeta>();
    EXPECT_EQ(result.mode, CAEHdrExposureRatio::kRatioMode);
    EXPECT_EQ(result.value, 3 * 256);
    uint32_t ratio = 0;
    ASSERT_EQ(filter->PropertyRead(kHdrRatioCurrent, &ratio), 0);
    EXPECT_EQ(ratio, 3u * 256);
    // A request made for another ratio is not answered with one.
    request.exposureRatio = 512;
    // The forced ratio now equals the requested 512, and still nothing is sent: the frame's own
    // hdrRatio is 256, which the request agreed with in the first Send and no longer does.
    ASSERT_EQ(filter->PropertyWrite(kHdrRatioForce, 2 * 256, kfx::os::kWaitForever), 0);
    Send(Flat());
    EXPECT_EQ(ratios->received.size(), 1u);
}

TEST_F(ToneCurveFilterTest, EveryCommandIsAnswered) {
    sToneCurveLuxAdapationTable table{2, {0, 256}, {5, 7}};
    EXPECT_EQ(filter->LuxAdaptationTableSet(TONE_CURVE_PARAM_WHITEWEIGHT, table, {}), 0);
    sToneCurveLuxAdapationTable back{};
    // The bias is optional on reading: a null pointer leaves it out.
    EXPECT_EQ(filter->LuxAdaptationTableGet(TONE_CURVE_PARAM_WHITEWEIGHT, &back, nullptr), 0);
    EXPECT_EQ(back.value[1], 7);
    table.count = 9;
    // Nine points exceed the limit of eight. The refusal comes back as the command's result, so
    // the caller learns that the table was not taken.
    EXPECT_EQ(filter->LuxAdaptationTableSet(TONE_CURVE_PARAM_WHITEWEIGHT, table, {}),
              kAlgoCmdRefused);
    EXPECT_EQ(filter->LuxAdaptationTableGet(static_cast<eToneCurveParam>(5), &back, nullptr),
              kAlgoCmdRefused);
    EXPECT_EQ(filter->LuxAdaptationTableLuxScaleSet(eLuxScale::Code), 0);
    // Starts from the other value, so that reading Code proves the command wrote it.
    eLuxScale scale = eLuxScale::Linear;
    EXPECT_EQ(filter->LuxAdaptationTableLuxScaleGet(&scale), 0);
    EXPECT_EQ(scale, eLuxScale::Code);
    // A command number the filter does not handle gets an answer too, instead of leaving the
    // caller without one.
    EXPECT_EQ(kfx::Call(*filter, kfx::Command<sAlgoCmd>{14}, sAlgoCmd{1}), kfx::kCmdUnknown);
    EXPECT_EQ(filter->ProcessFreqSet(0, true), 0);
    // A frequency of 0 is accepted but held as 1.
    EXPECT_EQ(filter->ProcessFreq(), 1);
}

}  // namespace
