/*
 * Runs the lens-shading filter as a task between real pipes and checks the records it sends. The
 * fixture wires two inputs, one output and a record pool, and a sink collects what comes out. Most
 * tests call Configure first, then Frame, which posts the metadata as it stands and returns the
 * newest record. A test therefore steers the filter by changing the metadata or sending commands
 * between frames, and the filter's state carries over from one frame to the next.
 */
#include "camera/algorithms/shading/CLSC.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "camera/abi/host_metadata_3a.h"
#include "camera/abi/host_metadata_capture.h"
#include "camera/algorithms/shading/lsc_test_calibration.h"
#include "kfx/testing/FrameworkTest.h"
#include "tests/camera/filters/filter_testing.h"

namespace {

using algorithms::testing::BufferListMessage;
using algorithms::testing::BufferWith;
using algorithms::testing::CMessageSink;
using algorithms::testing::HostBlockBuild;
using algorithms::testing::HostSection;
using algorithms::testing::PoolMake;

// The number of grid points in the calibration the fixture builds: 221.
constexpr size_t kPoints = 17 * 13;

class LensShadingFilterTest : public kfx::testing::FrameworkTest {
protected:
    void SetUp() override {
        FrameworkTest::SetUp();
        // The priority of 60 is what the command test expects AdjustTaskPriority to return.
        filter = new CLSC2("LSC2", nullptr, 60);
        sink = new CMessageSink("records");
        algoIn = new CPipe("Algo2LSC", nullptr, 4);
        statIn = new CPipe("Stat2LSC", nullptr, 4);
        out = new CPipe("LSCOut", nullptr, 4);
        // Three records are all the filter can draw on; one test holds them all to starve it.
        records = PoolMake("records", 3, sizeof(sLensShadingMeta));
        inputs = PoolMake("inputs", 8, sizeof(sLensShadingMeta));
        ASSERT_EQ(filter->BindInput(0, algoIn), 0);
        ASSERT_EQ(filter->BindInput(1, statIn), 0);
        ASSERT_EQ(filter->BindOutput(0, out), 0);
        ASSERT_EQ(filter->BindBufferPool(0, records), 0);
        ASSERT_EQ(sink->BindInput(0, out), 0);
        ASSERT_EQ(filter->Start(), 0);
        ASSERT_EQ(sink->Start(), 0);
        meta->ae.analogGain = 4096;  // a total gain of 16: the brightness counts
        meta->ae.sensorDigitalGain = meta->ae.digitalGain = 256;
        meta->ae.brightness = 110;
        meta->ae.luxEstimate = 400;
    }
    void TearDown() override {
        // The filter and the sink go first because they are bound to the pipes and pools deleted
        // after them.
        delete filter;
        delete sink;
        delete algoIn;
        delete statIn;
        delete out;
        delete records;
        delete inputs;
        FrameworkTest::TearDown();
    }
    // The calibration, the whole image as the stream, lens shading on.
    void Configure() {
        ASSERT_EQ(filter->LSParamsFullImageSet(cal.Record(), cal.bytes.size()), 0);
        sLSParamsCropped crop{};
        // Output, resampled and reference sizes are equal, so the generator reads the calibration
        // directly and does not resample. At a cell of 64 the grid points are 128 apart, and 17
        // columns and 13 rows span exactly 2048 x 1536.
        crop.windowWidth = crop.outputWidth = crop.resampledWidth = crop.referenceWidth = 2048;
        crop.windowHeight = crop.outputHeight = crop.resampledHeight = crop.referenceHeight = 1536;
        ASSERT_EQ(filter->LSParamsCroppedImageSet(crop, true), 0);
        ASSERT_EQ(filter->LensShadingEnableSet(true, true), 0);
        // Drops whatever the setup commands caused to be sent, so that a test sees only messages
        // of its own making.
        sink->received.clear();
    }
    // Takes over the caller's reference to the programmed record and releases it. The default
    // request of 1 travels as the message's extra bytes.
    const sLensShadingMeta& Frame(CBuffer* reference = nullptr, uint32_t request = 1) {
        CBuffer* m = BufferWith(inputs, *meta);
        const kfxMsg message = BufferListMessage({m, reference}, &request, sizeof(request));
        EXPECT_EQ(algoIn->Post(&message, kfx::os::kWaitForever), 0);
        m->Release();
        if (reference)
            reference->Release();
        // Lets the filter and the sink run; until then the posted frame has not been answered.
        RunOthers();
        EXPECT_FALSE(sink->received.empty());
        return sink->received.back().As<sLensShadingMeta>(0);
    }

    CLSC2* filter = nullptr;
    CMessageSink* sink = nullptr;
    CPipe* algoIn = nullptr;
    CPipe* statIn = nullptr;
    CPipe* out = nullptr;
    CBufferPoolStatic* records = nullptr;
    CBufferPoolStatic* inputs = nullptr;
    shading_testing::Calibration cal = shading_testing::RadialCalibration(17, 13, 64);
    std::unique_ptr<sMetaData> meta = std::make_unique<sMetaData>();
};

TEST_F(LensShadingFilterTest, StrengthOfTheModulationReachesTheTable) {
    Configure();
    // Full strength: the calibration itself, in the block's table.
    ASSERT_EQ(filter->PropertyWrite(kLscWeightOverride, 256, kfx::os::kWaitForever), 0);
    const auto& full = Frame();
    EXPECT_EQ(full.state.weight, 256u);
    // Every seventh point is enough here. At strength 256 the factor is exactly 1 in both the
    // float and the integer arithmetic, so equality is asked for.
    for (size_t q = 0; q < kPoints; q += 7)
        EXPECT_EQ(full.adjustedProfile.plane[kLSPlaneGreenR][q], cal.Gain(0, q / 17, q % 17));
    uint16_t word;
    std::memcpy(&word, full.adjustedTable + 2, 2);  // row 0, column 0: the green of red rows
    EXPECT_EQ(word, cal.Gain(0, 0, 0));
    // No strength: the reference plane is flat at unity, the integer columns truncating.
    ASSERT_EQ(filter->PropertyWrite(kLscWeightOverride, 0, kfx::os::kWaitForever), 0);
    const auto& none = Frame();
    EXPECT_EQ(none.state.weight, 0u);
    // Truncation costs a little: for a gain of 12000 the factor is 33554432 / 12000 = 2796, and
    // 12000 * 2796 >> 12 gives 8191 instead of 8192.
    for (size_t q = 0; q < kPoints; q++)
        EXPECT_NEAR(none.adjustedProfile.plane[kLSPlaneGreenR][q], 8192, 16) << q;
    // The base profile always has the whole correction.
    EXPECT_EQ(none.baseProfile.plane[kLSPlaneGreenR][0], cal.Gain(0, 0, 0));
    // The change of weight between the two frames counts as one change of setting.
    EXPECT_EQ(none.settingCounter, full.settingCounter + 1);
}

TEST_F(LensShadingFilterTest, BrightnessIsSmoothedTowardsItsTargetAndSnaps) {
    Configure();
    // A rate of 128 out of 256 moves the brightness half of the remaining distance each frame.
    sLSCModulationTable table{2, 128, {110, 10}, {256, 0}};
    ASSERT_EQ(filter->LensShadingModulationTableSet(table, {}), 0);
    meta->ae.brightness = 200;  // counts as 110
    EXPECT_EQ(Frame().state.brightness, 110u);
    meta->ae.brightness = 60;
    // From 110 towards 60, half the distance gives 85, then 72.5 and 66.5, which round up to 73
    // and 67. The next step would stop just short of 60 and goes all the way instead.
    const uint32_t expected[] = {85, 73, 67, 60};
    for (const uint32_t b : expected) {
        const auto& r = Frame();
        EXPECT_EQ(r.state.brightness, b);
        EXPECT_EQ(r.state.weight, (256 * (b - 10)) / 100);
    }
    // With little gain the scene is bright: the target is 110 whatever the brightness.
    meta->ae.analogGain = 256;
    // Halfway from the 60 reached above to 110, which shows that the smoothing continues from the
    // last state.
    EXPECT_EQ(Frame().state.brightness, 85u);
}

TEST_F(LensShadingFilterTest, LuxTableLimitsTheWeightSixtyPercentAFrame) {
    Configure();
    // One point with weight 256 gives full weight at any brightness, so whatever reduction follows
    // comes from the lux table.
    sLSCModulationTable table{1, 256, {0}, {256}};
    sLSCLuxModulationTable lux{1, {100}, {0.5f}};
    ASSERT_EQ(filter->LensShadingModulationTableSet(table, lux), 0);
    float w = 256;
    for (int frame = 0; frame < 6; frame++) {
        // Repeats the filter's sum, truncation included: 256 becomes 179, then 148, 136, 131, 129
        // and 128. Without cutting to whole numbers on each turn the two would drift apart.
        w = static_cast<float>(static_cast<uint32_t>(0.5f * 256 * 0.6f + w * 0.4f + 0.5f));
        const auto& r = Frame();
        EXPECT_EQ(r.state.luxWeight, static_cast<uint32_t>(w));
        EXPECT_EQ(r.state.weight, static_cast<uint32_t>(w));
    }
    EXPECT_NEAR(w, 128, 1);
}

TEST_F(LensShadingFilterTest, UnchangedFrameReusesTheProfilesAndTheReferencesNormalisation) {
    Configure();
    const auto& first = Frame();
    // The first record, copied, plays the part of the one programmed for the channel. Its
    // normalisation is then marked with values that differ from the filter's own, so that finding
    // them in the next record proves where they came from.
    CBuffer* reference = BufferWith(inputs, first);
    auto* programmed = static_cast<sLensShadingMeta*>(reference->PlaneAddress(0));
    programmed->normType = eLSCNormalizationType::Peak;
    programmed->normTable[3] = 1234;
    const auto& again = Frame(reference);
    EXPECT_EQ(again.normType, eLSCNormalizationType::Peak);
    EXPECT_EQ(again.normTable[3], 1234);
    EXPECT_EQ(again.cropChanged, 0);
    EXPECT_EQ(std::memcmp(again.adjustedProfile.plane, first.adjustedProfile.plane,
                          sizeof(first.adjustedProfile.plane)),
              0);
}

TEST_F(LensShadingFilterTest, ReprocessingFromAnOldHostBlockRestoresTheNeutralModulation) {
    Configure();
    // A rate of 256 covers the whole distance in one frame, so a brightness of 30 brings the
    // weight to 256 * 20 / 100 = 51 at once.
    sLSCModulationTable table{2, 256, {110, 10}, {256, 0}};
    ASSERT_EQ(filter->LensShadingModulationTableSet(table, {}), 0);
    meta->ae.brightness = 30;
    Frame();
    // Makes sure the modulation has really left its neutral state; otherwise the checks below
    // would prove nothing.
    ASSERT_NE(sink->received.back().As<sLensShadingMeta>(0).state.weight, 256u);
    CBuffer* host = inputs->Get(kfx::os::kNoWait);
    HostBlockBuild(
        host, {eCISPMetaDataField::Input, eCISPMetaDataField::AE, eCISPMetaDataField::AWB}, 18);
    HostSection<sCIspMetaDataSharedAE>(host)->meanBrightness = 30;
    ASSERT_EQ(filter->ConfigRawReprocessLSC(nullptr, host, nullptr, true), 0);
    // The test gives up its own reference first, so that the final count of eight shows whether
    // the command still holds one.
    host->Release();
    ASSERT_FALSE(sink->received.empty());
    const auto& r = sink->received.back().As<sLensShadingMeta>(0);
    EXPECT_EQ(r.state.brightness, 110u);
    EXPECT_EQ(r.state.weight, 256u);
    EXPECT_EQ(r.state.alsMethod, static_cast<uint32_t>(eCIspALSMethod::ColourTemperature));
    EXPECT_EQ(inputs->BufferInPoolGet(), 8u);  // the command gave its buffers back
}

TEST_F(LensShadingFilterTest, FrameWithoutAFreeBufferIsAnsweredWithoutARecord) {
    Configure();
    CBuffer* held[3];
    // Takes every record of the pool, so that the filter finds none for the frame.
    for (auto& b : held)
        b = records->Get(kfx::os::kNoWait);
    CBuffer* m = BufferWith(inputs, *meta);
    const kfxMsg message = BufferListMessage({m});
    ASSERT_EQ(algoIn->Post(&message, kfx::os::kWaitForever), 0);
    m->Release();
    RunOthers();
    // One message is expected even so: whoever waits on the output gets an answer for each frame.
    ASSERT_EQ(sink->received.size(), 1u);
    EXPECT_FALSE(sink->received[0].present[0]);
    // The records go back before TearDown deletes their pool.
    for (auto* b : held)
        b->Release();
}

TEST_F(LensShadingFilterTest, EveryCommandIsAnsweredAndBadValuesRefused) {
    // 80 bytes cannot hold the gains of a 17 x 13 grid, which need 442 for a single channel.
    EXPECT_EQ(filter->LSParamsFullImageSet(cal.Record(), 80), kAlgoCmdRefused);
    sLSParamsCropped crop{};
    crop.horizontalShift = 20;
    EXPECT_EQ(filter->LSParamsCroppedImageSet(crop, true), kAlgoCmdRefused);
    sLSCModulationTable table{4, 256, {}, {}};
    EXPECT_EQ(filter->LensShadingModulationTableSet(table, {}), kAlgoCmdRefused);
    EXPECT_EQ(filter->ALSCCTConvSpeedSet(1, 0, true), kAlgoCmdRefused);
    const int64_t c[4] = {};
    EXPECT_EQ(filter->ALSPolynomialTableSet(4, 4, 3000, c, true), kAlgoCmdRefused);
    EXPECT_EQ(filter->ALSPolynomialTableSet(0, 5, 3000, c, true), kAlgoCmdRefused);
    // A value-initialised set is all zeros, and the engine turns it down.
    auto bad = std::make_unique<sCIspCmdChAls2ProfileSet>();
    EXPECT_EQ(filter->ALS2ProfileSet(bad.get(), sizeof(*bad)), kAlgoCmdRefused);
    // Ids without a handler give kCmdUnknown, which a caller can tell from the refusal of a known
    // command.
    EXPECT_EQ(kfx::Call(*filter, kfx::Command<sAlgoCmd>{5}, sAlgoCmd{1}), kfx::kCmdUnknown);
    EXPECT_EQ(kfx::Call(*filter, kfx::Command<sAlgoCmd>{35}, sAlgoCmd{1}), kfx::kCmdUnknown);
    uint32_t value = 0;
    // The upper half of the word is the bright end and the lower half the dark end. Reading must
    // return the same packing.
    EXPECT_EQ(filter->PropertyWrite(kLscBrightnessRange, 100 << 16 | 20, kfx::os::kWaitForever), 0);
    EXPECT_EQ(filter->PropertyRead(kLscBrightnessRange, &value), 0);
    EXPECT_EQ(value, 100u << 16 | 20);
    EXPECT_EQ(filter->ALSSuspend(true), 0);
    EXPECT_EQ(filter->ALSResume(true), 0);
    const int old = filter->AdjustTaskPriority(61);
    EXPECT_EQ(old, 60);
    EXPECT_EQ(filter->AdjustTaskPriority(old), 61);
}

TEST_F(LensShadingFilterTest, ThumbnailOfNeutralRatiosGivesUnityMeansAndFullMasks) {
    Configure();
    // With any other method the statistics are dropped before a ratio is computed.
    ASSERT_EQ(filter->ALSEnableSet(true, eCIspALSMethod::Thumbnail, true), 0);
    // A statistics buffer with a 32 x 24 thumbnail of red, green, blue and luma.
    constexpr size_t kThumbOffset = 16512;
    // 768 points of four 16-bit samples, 6144 bytes, which the filter divides back into 768
    // points.
    constexpr size_t kThumbBytes = 32 * 24 * 4 * 2;
    auto* statsPool = PoolMake("stats", 1, kThumbOffset + kThumbBytes);
    CBuffer* stats = statsPool->Get(kfx::os::kNoWait);
    // Clears the fields that the test does not set, the shifts among them.
    std::memset(stats->PlaneAddress(0), 0, stats->PlaneSize(0));
    auto& h = *static_cast<_FE_3A_Stats_Fennel*>(stats->PlaneAddress(0));
    h.thumbnailRegionSize = {1536, 2048};
    h.thumbnailFactorX = h.thumbnailFactorY = 64;
    h.thumbnailCount = 4;
    h.thumbnailOffset = kThumbOffset;
    h.thumbnailSize = kThumbBytes;
    h.scaleX = h.scaleY = 65536;
    auto* thumb =
        reinterpret_cast<uint16_t*>(static_cast<uint8_t*>(stats->PlaneAddress(0)) + kThumbOffset);
    // Equal samples give ratios of exactly 1 over the map, so a mean of 1 also shows that the
    // inverse map is at unity while no profile set is loaded.
    for (size_t i = 0; i < 32 * 24 * 4; i++)
        thumb[i] = 20000;
    CBuffer* m = BufferWith(inputs, *meta);
    // The statistics come first and the metadata second; no host block follows, so the buffer
    // supplies the statistics.
    const kfxMsg message = BufferListMessage({stats, m});
    ASSERT_EQ(statIn->Post(&message, kfx::os::kWaitForever), 0);
    stats->Release();
    m->Release();
    RunOthers();
    EXPECT_NEAR(filter->MeanR(), 1.0f, 1e-6f);
    EXPECT_NEAR(filter->MeanB(), 1.0f, 1e-6f);
    for (size_t i = 0; i < kAls2ThumbPoints; i++)
        ASSERT_EQ(filter->MaskR()[i], 1) << i;
    // The next frame's record carries the means, Q12.
    const auto& r = Frame();
    EXPECT_EQ(r.als2Values[0], 4096u);
    EXPECT_EQ(r.state.alsMethod, static_cast<uint32_t>(eCIspALSMethod::Thumbnail));
    delete statsPool;
}

}  // namespace
