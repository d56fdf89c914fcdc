/*
 * Runs the exposure engine and the flicker detector against a simulated sensor, one frame per
 * Step. Each step exposes a frame, passes its statistics to the detector and the engine, and
 * writes any new exposure back to the sensor, which closes the loop. The update number and the
 * mains frequency in use carry over from one step to the next, so steps depend on their order.
 * Scene brightness and its target are logged once per step.
 */
#include "camera/algorithms/testing/closed_loop.h"

#include <algorithm>

#include "camera/records/statistics_areas.h"
#include "kfx/os/heap.h"

namespace algorithms::testing {

// The region is static, so it outlives every user of the heap, and the flag makes repeated calls
// harmless to a heap already in use.
void FrameworkHeapInit() {
    static bool done = false;
    alignas(64) static uint8_t region[8 << 20];
    if (!done) {
        _kfxHeapInit(region, sizeof(region));
        done = true;
    }
}

// The mains frequency is kept in Q16, 60 Hz being 60 << 16; any assumed mode other than Mains60Hz
// starts at 50.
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
    // The update number is seeded from the first frame's metadata, so that the increments below
    // continue the sensor's own count.
    if (firstFrame) {
        engine->ForceUpdate();
        engine->FirstFrameAfterReset();
        updateNumber = meta.ae.updateNumber;
        firstFrame = false;
    }
    engine->SetSequenceStartCounter(updateNumber);
    const auto rows = StatRowSumsGet(stats);
    if (!rows.empty()) {
        uint32_t averaged[32] = {};
        // The rows are averaged into 32 bands: 480 rows give 15 per band, and a remainder after
        // the last full band is dropped. With fewer than 32 rows the bands stay zero.
        const size_t per = rows.size() / 32;
        for (size_t r = 0; r < 32 && per != 0; r++) {
            uint64_t sum = 0;
            for (size_t k = 0; k < per; k++)
                sum += rows[r * per + k];
            averaged[r] = static_cast<uint32_t>(sum / per);
        }
        const uint32_t hz = detector->Process(averaged, 32, static_cast<uint32_t>(per * 4 * 32),
                                              &meta.ae, 0);
        // A frame without row sums skips this and keeps the last frequency.
        flickerInUse = hz << 16;
    }
    engine->Process(flickerInUse, &meta, StatThumbnailsGet(stats),
                    static_cast<uint32_t>(stats.thumbnailCount), false, false);
    // Cleared first, so that update flags of the previous frame cannot cause another sensor write.
    result = {};
    engine->GetMetaData(&meta, &result, nullptr, &meta.flash, nullptr);
    brightness.push_back(engine->SceneBrightness());
    target.push_back(engine->TargetSceneBrightness());

    // The capture filter's part: a new exposure goes to the sensor with its update number.
    if (result.updateFlags != 0) {
        // The number advances only with a write, and the next step hands the same number to the
        // engine as its sequence start.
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

}  // namespace algorithms::testing
