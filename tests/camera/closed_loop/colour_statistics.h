#pragma once

// What the ISP's colour-processing block measures of a frame, closed through the simulated world:
// the frame's picture with the exposure and gains that the sensor applied, white-balanced, as the
// tone curve and local tone mapping read it.

#include <cstdint>
#include <vector>

#include "camera/algorithms/tone/ltm/ltm_records.h"
#include "camera/algorithms/tone/tone_records.h"
#include "sim/world/camera/camera_sensor.h"
#include "sim/world/camera/scene.h"

namespace algorithms::testing {

class ColourStatistics {
public:
    static constexpr uint32_t kWidth = 2048;
    static constexpr uint32_t kHeight = 1536;
    static constexpr uint32_t kCell = 64;  // Thumbnail cell: a 32 x 24 thumbnail.

    // Measures `frame` of `scene`: samples in linear units of the 8-bit scale, times `gains`
    // (the white balance's red, green and blue), clipped.
    void Measure(const sim::world::Scene& scene, const sim::world::CameraSensor& sensor,
                 const sim::world::CameraSensor::Frame& frame, const sim::world::Rgb& gains);

    // The block's record, pointing into this object's areas.
    sCLRProcHITHStat stat{};
    sRGBHistStats rgb{};
    std::vector<uint16_t> thumbnail;  // 5 words a sample
    std::vector<uint16_t> local;      // 48 tiles of 64 bins
    std::vector<uint32_t> global;     // R, G, B and luma, 256 bins each
};

}  // namespace algorithms::testing
