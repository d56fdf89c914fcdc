// The Lumen image on board 172 streams processed pictures: the ISP renders the scene through what
// the sensor latched and what the firmware programmed, so a grey card comes out grey under any
// light once exposure and white balance have settled, a picture's brightness follows the
// exposure, the exposure the host locks holds until it unlocks it, and scenes at the ends of the
// range stay finite.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <tuple>
#include <vector>

#include "camera/abi/buffer_pools.h"
#include "camera/abi/commands.h"
#include "sim/devices/camera/isp/render.h"
#include "sim/host/lumen/lumen_frames.h"
#include "sim/world/camera/camera_sensor.h"
#include "tests/lumen/frame_stream.h"

namespace lumen_tests {
namespace {

using sim::host::LumenCommands;

constexpr uint32_t kWidth = 1920;
constexpr uint32_t kHeight = 1080;

// The mean Y, Cb and Cr of an NV12 picture's centre quarter.
struct sPictureMean {
    double y, cb, cr;
};
sPictureMean CentreMean(const sim::host::LumenFrames::Frame& f) {
    sPictureMean m{};
    if (f.planes.size() < 2)
        return {-1, -1, -1};
    uint64_t ys = 0, cbs = 0, crs = 0, yn = 0, cn = 0;
    for (uint32_t y = kHeight / 4; y < kHeight * 3 / 4; y++)
        for (uint32_t x = kWidth / 4; x < kWidth * 3 / 4; x++, yn++)
            ys += f.planes[0][y * kWidth + x];
    for (uint32_t y = kHeight / 8; y < kHeight * 3 / 8; y++)
        for (uint32_t x = kWidth / 8; x < kWidth * 3 / 8; x++, cn++) {
            cbs += f.planes[1][y * kWidth + 2 * x];
            crs += f.planes[1][y * kWidth + 2 * x + 1];
        }
    m.y = static_cast<double>(ys) / yn;
    m.cb = static_cast<double>(cbs) / cn;
    m.cr = static_cast<double>(crs) / cn;
    return m;
}

class CameraPicture : public FrameStream {
protected:
    void SendChromaCalibration();
    void SetUp() override {
        StartFrames();
        if (HasFatalFailure())
            return;
        frames->SetKeepPictures(true);
        // What the blocks of the last job that wrote the main output were programmed with.
        isp->onComplete = [this](const sim::camera::Isp::Job& job) {
            if (std::find(job.sections.begin(), job.sections.end(), kBackEndSection) !=
                job.sections.end())
                programmed =
                    sim::camera::DecodeRenderSettings(isp->bank(job.bank), job.sections, 0, &bus());
        };
    }
    // Exposure and white balance on or off, the main output NV12 1920 x 1080; `poweredUp`: the
    // channel was already started up.
    void StartStream(bool loops, bool poweredUp = false) {
        if (!poweredUp)
            ASSERT_EQ(Ask(CISP_CMD_START, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);
        ASSERT_EQ(Ask(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, 0, {{12, kConfig}}), 0);
        ASSERT_EQ(ConfigureOutput(), 0);
        // As for a module, the host gives the lens-shading calibration; with it the stream takes
        // local tone mapping.
        const sim::host::CommandWords shading = sim::host::EvenShadingCalibration();
        ASSERT_EQ(Ask(CISP_CMD_TOVRA_CH_COLOR_LSC_TABLE_SET, shading.length, 0, shading.words), 0);
        GiveBuffers(6);
        if (loops) {
            ASSERT_EQ(Ask(CISP_CMD_CH_AE_START, 12, 0), 0);
            ASSERT_EQ(Ask(CISP_CMD_CH_AWB_START, 12, 0), 0);
        }
        ASSERT_EQ(Ask(CISP_CMD_CH_START, 12, 0), 0);
    }
    void StopStream() {
        frames->SetRecycling(false);
        ASSERT_EQ(Ask(CISP_CMD_CH_STOP, 12, 0), 0);
        ASSERT_EQ(Ask(CISP_CMD_STOP, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);
        EXPECT_EQ(frames->HeldByFirmware(), 0u);
    }
    // Streams `count` more frames; keeps only the last few pictures.
    bool Stream(size_t count) {
        const uint64_t before = frames->received();
        return RunUntil(
            [&] {
                frames->Service();
                while (frames->frames().size() > 4)
                    frames->frames().pop_front();
                return frames->received() >= before + count;
            },
            sensor().FramePeriod() * (2 * count + 40));
    }
    const sim::host::LumenFrames::Frame& Last() { return frames->frames().back(); }
    // Streams on to the next frame whose statistics the exposure read (it reads one frame in
    // four at this configuration's rate); false when none comes within eight.
    bool StreamToExposureRead() {
        for (int i = 0; i < 8; i++) {
            if (!Stream(1))
                return false;
            if (Last().exposureReported)
                return true;
        }
        return false;
    }

    // The luma that the programmed blocks make of the centre of the sensor's last frame.
    double ExpectedLuma() {
        return sim::camera::RenderPoint(programmed, camera->Picture(0.5, 0.5))[0];
    }

    static constexpr uint32_t kBackEndSection = 36;
    sim::camera::RenderSettings programmed{};
};

TEST_P(CameraPicture, ThePictureFollowsTheSceneAndTheLatchedExposure) {
    camera->scene().pattern = sim::world::Scene::Chart;
    camera->scene().mover = sim::world::Scene::Ball(0.08, 0.05);
    camera->scene().lux = 3000;
    StartStream(true);
    ASSERT_TRUE(Stream(30));
    // The grey ramp along the bottom rises from left to right; the chart's first two patches, a
    // dark and a light skin, differ.
    const auto& y = Last().planes[0];
    const auto at = [&y](double u, double v) {
        return y[static_cast<size_t>(v * kHeight) * kWidth + static_cast<size_t>(u * kWidth)];
    };
    EXPECT_LT(at(0.1, 0.9) + 10, at(0.9, 0.9));
    EXPECT_LT(at(0.15 + 0.7 / 12, 0.16) + 10, at(0.15 + 0.7 / 4, 0.16));
    // The ball moves: two pictures apart differ.
    const uint32_t before = Last().pictureChecksum;
    ASSERT_TRUE(Stream(3));
    EXPECT_NE(Last().pictureChecksum, before);

    // On a grey card, eight times the light: the next pictures are brighter, and the exposure
    // takes it back out.
    camera->scene().mover = nullptr;
    camera->scene().pattern = sim::world::Scene::Flat(0.18);
    ASSERT_TRUE(Stream(30));
    const double settled = CentreMean(Last()).y;
    camera->scene().lux *= 8;
    // The first four pictures after the step were exposed before it; the fifth is the brighter
    // light's, still taken with the old exposure: the answer reaches the sensor a few frames on.
    // The tone mapping lifts the flat card high and compresses the brighter one towards white, so
    // the picture is well above the settled level, as far as the room left below white allows,
    // though not in proportion to the light.
    ASSERT_TRUE(Stream(5));
    EXPECT_GT(CentreMean(Last()).y, settled + std::min(20.0, (255 - settled) / 5));
    ASSERT_TRUE(Stream(50));
    EXPECT_NEAR(CentreMean(Last()).y, settled, 0.25 * settled + 2);
    // The picture's luma is what the latched exposure makes of the scene.
    EXPECT_NEAR(CentreMean(Last()).y, ExpectedLuma(), 3);
    StopStream();
}

// The host locks the exposure: its exposure section says so, and what the sensor latches holds
// through a step of the light until the host unlocks it, when control takes the step back out.
TEST_P(CameraPicture, ALockedExposureHoldsThroughAStepOfTheLightUntilUnlocked) {
    camera->scene().pattern = sim::world::Scene::Flat(0.18);
    camera->scene().lux = 3000;
    StartStream(true);
    ASSERT_TRUE(Stream(120));
    ASSERT_TRUE(StreamToExposureRead());
    EXPECT_FALSE(Last().exposureLocked);
    const double settled = camera->Picture(0.5, 0.5)[1];
    ASSERT_EQ(Ask(CISP_CMD_CH_AE_UPDATE_SUSPEND, 12, 0), 0);
    // Exposures already on their way to the sensor when the lock came are not looked at.
    ASSERT_TRUE(Stream(4));
    const auto latched = [this] {
        const sim::camera::ImageSensor::Frame& f = sensor().frames().back();
        return std::tuple{f.coarseLines, f.analogGainCode, f.digitalGain};
    };
    const auto held = latched();
    camera->scene().lux *= 8;
    // The exposure section says so on every frame the exposure reads.
    int read = 0;
    for (int i = 0; i < 48; i++) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(Stream(1));
        if (Last().exposureReported) {
            read++;
            EXPECT_TRUE(Last().exposureLocked);
        }
        EXPECT_EQ(latched(), held) << "the locked exposure follows the light";
    }
    EXPECT_GE(read, 10);
    ASSERT_EQ(Ask(CISP_CMD_CH_AE_UPDATE_RESUME, 12, 0), 0);
    ASSERT_TRUE(Stream(3));
    ASSERT_TRUE(StreamToExposureRead());
    EXPECT_FALSE(Last().exposureLocked);
    ASSERT_TRUE(Stream(200));
    EXPECT_NE(latched(), held);
    // Exposure brings both lights to its target; the pictures it settles on differ by up to
    // some 26 %, far from the eightfold step.
    EXPECT_NEAR(camera->Picture(0.5, 0.5)[1], settled, 0.3 * settled)
        << "control takes the brighter light out";
    StopStream();
}

TEST_P(CameraPicture, BlackSaturatedAndFlatScenesGiveFinitePictures) {
    struct Case {
        const char* name;
        double lux;
        double reflectance;
    };
    StartStream(true);
    for (const Case c :
         {Case{"black", 0, 0.18}, Case{"saturated", 5e7, 0.9}, Case{"flat", 400, 0.18}}) {
        SCOPED_TRACE(c.name);
        camera->scene().lux = c.lux;
        camera->scene().pattern = sim::world::Scene::Flat(c.reflectance);
        ASSERT_TRUE(Stream(20)) << "frames keep coming";
        const sPictureMean m = CentreMean(Last());
        EXPECT_NEAR(m.y, ExpectedLuma(), 3);
        if (c.lux == 0) {
            EXPECT_LE(m.y, 1);
            EXPECT_NEAR(m.cb, 128, 1);
            EXPECT_NEAR(m.cr, 128, 1);
        }
    }
    EXPECT_EQ(frames->strays(), 0u);
    StopStream();
}

// A RESET before the camera starts leaves the exposure and white balance their defaults: the
// grey card comes out at its level and grey.
TEST_P(CameraPicture, AResetBeforeTheStartLeavesTheControlLoopsTheirDefaults) {
    camera->scene().pattern = sim::world::Scene::Flat(0.18);
    camera->scene().lux = 1000;
    ASSERT_EQ(Ask(CISP_CMD_RESET, 8), 0);
    ASSERT_EQ(Ask(CISP_CMD_START, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);
    ASSERT_NO_FATAL_FAILURE(SendChromaCalibration());
    StartStream(true, true);
    ASSERT_TRUE(Stream(90));
    const sPictureMean m = CentreMean(Last());
    EXPECT_NEAR(m.y, ExpectedLuma(), 3);
    EXPECT_NEAR(m.cb, 128, 4);
    EXPECT_NEAR(m.cr, 128, 4);
    StopStream();
}

// The host gives the white balance its sensor's chroma calibration, as it does for a module: the
// colour conversion (27 words) and the histogram's scales.
void CameraPicture::SendChromaCalibration() {
    const sim::world::ColourCalibration colour = sim::world::CalibrateChroma();
    ASSERT_EQ(Ask(CISP_CMD_TOVRA_CH_CSC_CONFIG_SET, 68, 0,
                  LumenCommands::PayloadWords(reinterpret_cast<const uint8_t*>(&colour.csc), 54)),
              0);
    uint8_t hist[58] = {};
    std::memcpy(hist + 0, &colour.histogram.scaleX, 4);
    std::memcpy(hist + 4, &colour.histogram.scaleY, 4);
    std::memcpy(hist + 12, &colour.histogram.precision, 2);
    ASSERT_EQ(
        Ask(CISP_CMD_TOVRA_CH_COLOR_HIST_CONFIG_SET, 72, 0, LumenCommands::PayloadWords(hist, 58)),
        0);
}

TEST_P(CameraPicture, AGreyCardComesOutGreyUnderAnyLight) {
    camera->scene().pattern = sim::world::Scene::Flat(0.18);
    camera->scene().lux = 1000;
    ASSERT_EQ(Ask(CISP_CMD_START, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);
    ASSERT_NO_FATAL_FAILURE(SendChromaCalibration());
    StartStream(true, true);
    for (const double kelvin : {2800.0, 4000.0, 5000.0, 6500.0, 7500.0}) {
        SCOPED_TRACE(kelvin);
        camera->scene().kelvin = kelvin;
        ASSERT_TRUE(Stream(90));
        const sPictureMean m = CentreMean(Last());
        std::fprintf(stderr, "%.0f K: Y %.1f Cb %.1f Cr %.1f\n", kelvin, m.y, m.cb, m.cr);
        EXPECT_NEAR(m.cb, 128, 4);
        EXPECT_NEAR(m.cr, 128, 4);
    }
    StopStream();
}

// The firmware's tone curve lifts a grey card above its linear code; the host's own curve, once
// the host takes the curve over, replaces it in the next pictures: an inverting one turns the
// card light.
TEST_P(CameraPicture, TheToneCurveTheHostGivesShapesThePicture) {
    camera->scene().pattern = sim::world::Scene::Flat(0.18);
    camera->scene().lux = 1000;
    StartStream(true);
    ASSERT_TRUE(Stream(30));
    ASSERT_TRUE(programmed.toneCurve);
    const double own = CentreMean(Last()).y;
    EXPECT_NEAR(own, ExpectedLuma(), 3);
    sim::camera::RenderSettings linear = programmed;
    linear.toneCurve = false;
    const double plain = sim::camera::RenderPoint(linear, camera->Picture(0.5, 0.5))[0];
    EXPECT_GT(own, plain + 20) << "the firmware's curve lifts the mid-tones";
    const auto firmwareCurve = programmed.curve;

    // Type 2 is the tone curve: its 257 entries from byte 16, then manual mode 2.
    constexpr uint32_t kToneCurve = 2, kManual = 2;
    uint8_t curve[2 * sim::camera::kToneCurvePoints];
    for (uint32_t i = 0; i < sim::camera::kToneCurvePoints; i++) {
        const uint16_t v = static_cast<uint16_t>(i == 256 ? 0 : 65535 - 256 * i);
        std::memcpy(curve + 2 * i, &v, 2);
    }
    std::vector<std::pair<uint32_t, uint32_t>> words =
        LumenCommands::PayloadWords(curve, sizeof curve);
    for (auto& w : words)
        w.first += 4;
    words.emplace_back(12, kToneCurve);
    ASSERT_EQ(Ask(CISP_CMD_CH_ISP_MANUAL_CONTROL_CONFIG, 16 + sizeof curve, 0, words), 0);
    ASSERT_EQ(Ask(CISP_CMD_CH_ISP_MANUAL_CONTROL_ENABLE, 20, 0, {{12, kToneCurve}, {16, kManual}}),
              0);
    ASSERT_TRUE(Stream(6));
    EXPECT_EQ(programmed.curve[0], 65535);
    EXPECT_EQ(programmed.curve[128], 65535 - 128 * 256);
    const double inverted = CentreMean(Last()).y;
    EXPECT_NEAR(inverted, ExpectedLuma(), 3);
    // The local tone mapping keeps adapting before the curve: the linear code is this frame's.
    linear = programmed;
    linear.toneCurve = false;
    const double plainNow = sim::camera::RenderPoint(linear, camera->Picture(0.5, 0.5))[0];
    EXPECT_NEAR(inverted, 255 - plainNow, 4) << "the inverting curve turns the linear code round";
    // Given back, the curve is the firmware's again. Taking it back resumes the tone filter, which
    // now builds the curve from the frames' colour histograms: it rises from black to white.
    ASSERT_EQ(Ask(CISP_CMD_CH_ISP_MANUAL_CONTROL_ENABLE, 20, 0, {{12, kToneCurve}, {16, 0}}), 0);
    ASSERT_TRUE(Stream(6));
    EXPECT_EQ(programmed.curve.front(), 0);
    EXPECT_GE(programmed.curve.back(), firmwareCurve.back());
    EXPECT_TRUE(std::is_sorted(programmed.curve.begin(), programmed.curve.end()));
    EXPECT_NEAR(CentreMean(Last()).y, ExpectedLuma(), 3);
    StopStream();
}

// Once the tone mapping has given its first curves, the frames carry the chosen curve to the
// colour block, which reads it: a whole tone curve, from black to white, and the picture is what
// the programmed blocks make of the scene with that curve. The curve moves the grey card the way
// it bends at the card's own level: below the straight line there it darkens the card, above it
// brightens it. A curve made for the scene's light may cross the line elsewhere.
TEST_P(CameraPicture, TheLocalCurvesTheToneMappingChoosesShapeThePicture) {
    camera->scene().pattern = sim::world::Scene::Flat(0.18);
    camera->scene().lux = 1000;
    StartStream(true);
    ASSERT_TRUE(Stream(40));
    ASSERT_TRUE(programmed.localTone) << "the colour block reads a local curve";
    constexpr uint32_t kLast = sim::camera::kLocalTonePoints - 1;
    const auto& centre = programmed.localCurves[3 * sim::camera::kLocalToneColumns + 4];
    EXPECT_EQ(centre[0], 0);
    EXPECT_EQ(centre[kLast], 65535);
    for (uint32_t i = 1; i <= kLast; i++)
        EXPECT_GE(centre[i], centre[i - 1]) << "a tone curve rises: point " << i;
    const double withCurve = CentreMean(Last()).y;
    EXPECT_NEAR(withCurve, ExpectedLuma(), 3);
    // Where the card meets the centre block's curve, against the straight line.
    const double level = sim::camera::LocalToneInput(programmed, camera->Picture(0.5, 0.5));
    const double p = level / 65535 * kLast;
    const uint32_t i = std::min(static_cast<uint32_t>(p), kLast - 1);
    const double bent = centre[i] + (centre[i + 1] - centre[i]) * (p - i);
    ASSERT_GT(std::abs(bent - level), 0.05 * level) << "the engine's curve bends at the card";
    sim::camera::RenderSettings without = programmed;
    without.localTone = false;
    const double plain = sim::camera::RenderPoint(without, camera->Picture(0.5, 0.5))[0];
    if (bent < level)
        EXPECT_LT(withCurve, plain - 10);
    else
        EXPECT_GT(withCurve, plain + 10);
    StopStream();
}

// With the host's scheme command the white balance searches the chroma histogram for the white
// point instead of taking the grey world; a grey card still comes out grey.
//
// Once settled the white point steps at most 1/8 bin a frame at 30 fps, scaled by 30 fps over the
// frame rate and never below a quarter of that: at this sensor's 240 fps it moves 1/32 bin a
// frame. From 6500 K to 4000 K the locus spans close to 5 bins, some 150 frames of its own; the
// white balance reads one frame in eight at this rate, and the stream gives it 300 so that the card
// is judged where the white point has arrived, not on its way.
TEST_P(CameraPicture, TheHistogramSearchKeepsAGreyCardGrey) {
    camera->scene().pattern = sim::world::Scene::Flat(0.18);
    camera->scene().lux = 400;
    ASSERT_EQ(Ask(CISP_CMD_START, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);
    ASSERT_NO_FATAL_FAILURE(SendChromaCalibration());
    constexpr uint32_t kAutomaticSearch = 1;
    ASSERT_EQ(Ask(CISP_CMD_TOVRA_CH_AWB_SCHEME_SET, 16, 0, {{12, kAutomaticSearch}}), 0);
    StartStream(true, true);
    for (const double kelvin : {4000.0, 6500.0}) {
        SCOPED_TRACE(kelvin);
        camera->scene().kelvin = kelvin;
        ASSERT_TRUE(Stream(300));
        const sPictureMean m = CentreMean(Last());
        std::fprintf(stderr, "%.0f K: Y %.1f Cb %.1f Cr %.1f\n", kelvin, m.y, m.cb, m.cr);
        EXPECT_NEAR(m.cb, 128, 4);
        EXPECT_NEAR(m.cr, 128, 4);
    }
    StopStream();
}

SCENARIO_ON_BOTH_CORES(CameraPicture);

}  // namespace
}  // namespace lumen_tests
