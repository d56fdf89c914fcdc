#pragma once

// The control loops closed through the simulated world, with no tasks: each frame the sensor
// exposes with the settings it latched, the statistics come from the scene and that exposure, and
// the engine's result goes back to the sensor, as the exposure and white-balance filters and the
// capture filter pass them on.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "camera/algorithms/exposure/CAEAFE.h"
#include "camera/algorithms/exposure/CFlickerDetection.h"
#include "camera/algorithms/whitebalance/CAWBAFE.h"
#include "camera/records/sMetaData.h"
#include "sim/world/camera/camera_sensor.h"
#include "sim/world/camera/scene.h"
#include "tests/camera/filters/filter_testing.h"

namespace algorithms::testing {

class ExposureLoop {
public:
    explicit ExposureLoop(sim::world::SensorTiming timing = {}, uint32_t delayFrames = 2,
                          eCAEAntiFlickeringMode assumed = eCAEAntiFlickeringMode::Mains60Hz);
    ~ExposureLoop();

    // One frame through the loop.
    void Step();
    void Run(int frames) {
        for (int i = 0; i < frames; i++)
            Step();
    }

    sim::world::Scene scene;
    sim::world::CameraSensor sensor;
    sim::world::ColourCalibration colour = sim::world::CalibrateChroma();
    CAEAFE* engine = nullptr;
    CFlickerDetection* detector = nullptr;

    // What the last frame was and what the engine made of it.
    sMetaData meta = {};
    sAEMetaDataExt result = {};
    sim::world::CameraSensor::Frame frame = {};
    uint32_t flickerInUse;  // 16.16 Hz of mains
    uint16_t updateNumber = 0;
    bool firstFrame = true;

    // The metered brightness and the target of every frame so far.
    std::vector<uint32_t> brightness;
    std::vector<uint32_t> target;
};

// White balance on top of the exposure loop: the engine sees the frame's statistics and the
// exposure results that capture carries in the frame's metadata.
class WhiteBalanceLoop {
public:
    explicit WhiteBalanceLoop(eAWBScheme scheme);
    ~WhiteBalanceLoop();

    void Step();
    void Run(int frames) {
        for (int i = 0; i < frames; i++)
            Step();
    }

    // The raw camera colour of a grey under the scene's light, white-balanced by the engine's
    // gains: all three equal for a perfect balance.
    sim::world::Rgb BalancedGrey() const;

    ExposureLoop exposure;
    CAWBAFEFennel* engine = nullptr;
    sAWBMetaData result = {};
    sCIspMetaDataSharedAWB host = {};
};

}  // namespace algorithms::testing
