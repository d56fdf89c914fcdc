/*
 * Runs the exposure and white-balance engines one frame at a time by direct calls. An exposure
 * step exposes a frame, passes its statistics to the flicker detector and then to the engine, and
 * writes changed settings back to the sensor. A white-balance step runs an exposure step first and
 * measures that same frame again, so its engine sees the exposure results that belong to it. The
 * white-balance gains do not feed back into the exposure loop.
 */
#include "tests/camera/closed_loop/closed_loop.h"

#include <algorithm>

#include "camera/records/statistics_areas.h"
#include "kfx/os/heap.h"

namespace algorithms::testing {

// The mains frequency is kept in 16.16 format, so 60 Hz is 60 << 16 = 3932160. Any mode but
// Mains60Hz starts at 50 Hz.
ExposureLoop::ExposureLoop(sim::world::SensorTiming timing, uint32_t delayFrames,
                           eCAEAntiFlickeringMode assumed)
    : sensor(timing, delayFrames),
      flickerInUse((assumed == eCAEAntiFlickeringMode::Mains60Hz ? 60u : 50u) << 16) {
    engine = new CAEAFE("AE", nullptr);
    detector = new CFlickerDetection("AntiFlicker00", nullptr, assumed, 7);
    detector->Config(timing.pixelClock, timing.lineLength);
}

ExposureLoop::~ExposureLoop() {
    delete detector;
    delete engine;
}

void ExposureLoop::Step() {
    frame = sensor.Expose();
    const _FE_3A_Stats_Fennel& stats = sensor.Statistics(scene, frame, colour, meta);

    // The exposure filter's part: the applied exposure, the statistics, the flicker rows.
    engine->SetCurrentEITUpdateParam(&meta.ae);
    engine->SetStats(&meta, &stats, nullptr, nullptr, 0);
    // The update number starts from the one in the first frame's metadata; after that the loop
    // counts it itself.
    if (firstFrame) {
        engine->ForceUpdate();
        engine->FirstFrameAfterReset();
        updateNumber = meta.ae.updateNumber;
        firstFrame = false;
    }
    engine->SetSequenceStartCounter(updateNumber);
    const auto rows = StatRowSumsGet(stats);
    if (!rows.empty()) {
        // The rows are averaged into 32 bands: 768 rows give 24 a band, and a remainder of fewer
        // than 32 rows is dropped. With fewer than 32 rows in all, the detector gets zeros.
        uint32_t averaged[32] = {};
        const size_t per = rows.size() / 32;
        for (size_t r = 0; r < 32 && per != 0; r++) {
            uint64_t sum = 0;
            for (size_t k = 0; k < per; k++)
                sum += rows[r * per + k];
            averaged[r] = static_cast<uint32_t>(sum / per);
        }
        const uint32_t hz =
            detector->Process(averaged, 32, static_cast<uint32_t>(per * 4 * 32), &meta.ae, 0);
        // Set before the engine runs, so that this frame already uses the detected frequency.
        // Without row sums the last value stands.
        flickerInUse = hz << 16;
    }
    engine->Process(flickerInUse, &meta, StatThumbnailsGet(stats),
                    static_cast<uint32_t>(stats.thumbnailCount), false, false);
    result = {};
    engine->GetMetaData(&meta, &result, nullptr, &meta.flash, nullptr);
    brightness.push_back(engine->SceneBrightness());
    target.push_back(engine->TargetSceneBrightness());

    // The capture filter's part: a new exposure goes to the sensor with its update number.
    if (result.updateFlags != 0) {
        // Raised before the write, so that the settings carry a new number, which the next Step
        // gives the engine as its sequence start.
        updateNumber++;
        sim::world::SensorSettings s;
        s.exposure = result.exposure;
        s.analogGain = result.analogGain;
        s.digitalGain = result.digitalGain;
        s.ispGain = result.ispGain;
        s.evMinusRatio = result.evMinusRatio;
        s.frameLines = result.vFrameSize;
        s.updateNumber = updateNumber;
        sensor.Write(s);
    }
}

WhiteBalanceLoop::WhiteBalanceLoop(eAWBScheme scheme) {
    engine = new CAWBAFEFennel("AWB", nullptr);
    engine->UpdateCSCConfig(&exposure.colour.csc);
    engine->UpdateColorHistConfig(&exposure.colour.histogram);
    // A rate of 0 falls back to 7680, which is 30 frames a second in Q8 (30 * 256).
    engine->SetFrameRateForHistAWB(exposure.meta.frameRateQ8 != 0 ? exposure.meta.frameRateQ8
                                                                  : 7680);
    engine->MinimalReset();
    if (scheme != eAWBScheme::GreyWorld)
        engine->SetScheme(scheme);
}

WhiteBalanceLoop::~WhiteBalanceLoop() {
    delete engine;
}

void WhiteBalanceLoop::Step() {
    exposure.Step();
    // Capture carries the exposure's measurements into the frame's record.
    sMetaData& meta = exposure.meta;
    meta.ae.lux = exposure.result.lux;
    meta.ae.luxEstimate = exposure.result.luxEstimate;
    meta.ae.luxSecond = exposure.result.luxSecond;
    meta.ae.luxThird = exposure.result.luxThird;
    meta.ae.brightness = exposure.result.brightness;
    const auto& stats = *reinterpret_cast<const _FE_3A_Stats_Fennel*>(
        &exposure.sensor.Statistics(exposure.scene, exposure.frame, exposure.colour, meta));
    // Statistics fills in the metadata too, so the measurements are put back before the engine
    // reads them.
    meta.ae.lux = exposure.result.lux;
    meta.ae.luxEstimate = exposure.result.luxEstimate;
    meta.ae.luxSecond = exposure.result.luxSecond;
    meta.ae.luxThird = exposure.result.luxThird;
    meta.ae.brightness = exposure.result.brightness;
    engine->SetStats(&stats, nullptr);
    engine->Process(&meta);
    result = {};
    engine->GetMetaData(&result, &host);
}

sim::world::Rgb WhiteBalanceLoop::BalancedGrey() const {
    const sim::world::Rgb raw = sim::world::IlluminantRgb(exposure.scene.kelvin);
    // A gain of 4096 is 1.0: a raw 0.5 with a gain of 6144 becomes 0.75.
    const uint32_t* g = engine->Gains();
    return {raw[0] * g[0] / 4096.0, raw[1] * g[1] / 4096.0, raw[2] * g[2] / 4096.0};
}

}  // namespace algorithms::testing
