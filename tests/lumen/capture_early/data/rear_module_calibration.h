#pragma once

// SYNTHETIC: made up for the rear pair's bench, not read from any module. The lens values of the
// two rear modules (a wide and a telephoto lens on the pair's first channels) in the record
// format their memories carry: a build record, a distortion record and, on the wide module, the
// pose of the telephoto lens relative to the wide one.

#include <cstdint>
#include <vector>

#include "sim/devices/camera/calibration/calibration_image.h"

namespace rear_module_calibration {

// The wide module's project: the distortion record's sizes follow it.
inline constexpr uint16_t kProject = 0x2C;

struct sLens {
    float efl;        // mm
    float radius;     // mm
    float pixelSize;  // um
    float ocX, ocY;   // pixels
};
inline constexpr sLens kWide = {4.25f, 3.5f, 1.25f, 12.0f, -8.0f};
inline constexpr sLens kTele = {6.5f, 2.75f, 1.0f, -4.0f, 6.0f};

// The telephoto lens's pose from the wide one: translation (mm) then rotation (rad).
inline constexpr double kTeleFromWide[6] = {10.0, -1.5, 0.25, 0.0, 0.0, 0.0};

// Camera `slot`'s module memory: 0 the wide module (with the pose), 1 the telephoto module.
inline std::vector<uint8_t> ModuleImage(size_t slot) {
    namespace cal = sim::calibration;
    const sLens& lens = slot == 0 ? kWide : kTele;
    cal::DistCal dist;
    dist.efl = lens.efl;
    dist.radius = lens.radius;
    dist.pixelSize = lens.pixelSize;
    dist.ocX = lens.ocX;
    dist.ocY = lens.ocY;
    cal::RecordImage records(2);
    records.Add(cal::Record::kBldInfo,
                cal::BuildInfoGeneration2(cal::BuildInfo{.project = kProject}));
    records.Add(cal::Record::kDistCal, cal::DistCalGeneration2(dist));
    if (slot == 0) {
        cal::ExtCal ext;
        for (size_t i = 0; i < 6; i++)
            ext.teleWide[i] = kTeleFromWide[i];
        records.Add(cal::Record::kExt, cal::ExtCalGeneration2(ext));
    }
    return records.Bytes();
}

}  // namespace rear_module_calibration
