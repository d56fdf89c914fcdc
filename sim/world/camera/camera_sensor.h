#pragma once

// An image sensor and the front-end statistics of its frames. Settings written to the sensor
// reach the exposure `delay` frames after the frame they were written in, and the record of each
// frame tells what it really used, as the capture side writes it into the frame's sMetaData.
// Statistics are sums over the frame's samples after the gains, on a scale of 0 to 255 that clips.
// Pixel-filter column 0 sums every sample; column 1 those neither dark nor saturated, with luma in
// place of green, as the white-balance statistics need it.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "camera/abi/statistics.h"
#include "camera/records/sMetaData.h"
#include "sim/world/camera/scene.h"

namespace sim::world {

struct SensorTiming {
    uint32_t pixelClock = 46'700'000;  // Ticks a second.
    uint32_t lineLength = 2348;        // Ticks a line.
    uint32_t frameLines = 1632;        // The shortest frame.
    uint32_t maxFrameLines = 1632;
    uint32_t activeWidth = 2048;
    uint32_t activeHeight = 1536;
    uint32_t marginLines = 0;
    // Code values (0 to 255) a lux-second on a white surface gives at unity gain: a sensor whose
    // exposure engine's lux constants (472 and 5) read the scene's illuminance right.
    double sensitivity = 9.2;
};

struct SensorSettings {
    uint32_t exposure = 300'000;  // Ticks
    uint16_t analogGain = 0x100;
    uint16_t digitalGain = 0x100;  // Applied in the ISP before the statistics.
    uint32_t ispGain = 0x100;      // Applied after the statistics.
    uint16_t evMinusRatio = 0x100;
    uint32_t frameLines = 0;  // 0 keeps the shortest frame.
    uint16_t updateNumber = 0;
};

// The chroma histogram's configuration for this sensor, as the host sends it.
struct ColourCalibration {
    sFEStatCSCConfig csc;
    sFEStatColorHistConfig histogram;
};

// Puts the Planckian locus of the sensor on a row of the 32 x 32 chroma histogram: 2500 K at
// column `x2500`, 6500 K at `x6500`, on row `row`.
ColourCalibration CalibrateChroma(double x2500 = 5809 / 256.0, double x6500 = 2757 / 256.0,
                                  double row = 4800 / 256.0);

// Where the statistics block puts a colour (raw means 0 to 255) in the chroma histogram: red and
// blue against the luma of the calibration's weights, rotated, offset and scaled.
bool ChromaBin(const ColourCalibration& c, const Rgb& mean, double& x, double& y);

class CameraSensor {
public:
    explicit CameraSensor(SensorTiming timing = {}, uint32_t delayFrames = 2);

    const SensorTiming& timing() const { return m_timing; }

    // Takes effect with frame `frames() + delay`.
    void Write(const SensorSettings& settings);

    struct Frame {
        uint32_t number;
        double startSeconds;  // Of the first line's exposure.
        SensorSettings applied;
        uint32_t frameLines;
    };

    // Exposes the next frame.
    Frame Expose();
    uint32_t frames() const { return m_frames; }

    // The statistics of `frame` of `scene`, and its sMetaData as capture fills it. The buffer
    // stays valid until the next call.
    const _FE_3A_Stats_Fennel& Statistics(const Scene& scene, const Frame& frame,
                                          const ColourCalibration& colour, sMetaData& meta);
    size_t statisticsSize() const { return m_buffer.size(); }

    // The code value (0 to 255, unclipped) of radiance `r` with the frame's exposure and gains,
    // flicker included, for sensor line `line`.
    double Signal(double radiance, const Frame& frame, const Scene& scene, double line) const;

private:
    SensorTiming m_timing;
    uint32_t m_delay;
    uint32_t m_frames = 0;
    double m_time = 0;
    SensorSettings m_current;
    std::deque<std::pair<uint32_t, SensorSettings>> m_pending;
    std::vector<uint64_t> m_buffer;
};

}  // namespace sim::world
