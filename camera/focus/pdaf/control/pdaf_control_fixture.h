// A sensor whose focus cells are 8 x 8 pixels from the origin, so that tilings can be worked out
// by hand, and a cleared update to feed regions and scenes.
#pragma once

#include <cstring>
#include <memory>

#include "camera/bases/CImageSensor/sensor_records.h"
#include "camera/focus/pdaf/engine/pixel_engine_update.h"
#include "camera/focus/pdaf/engine/sensor_descr.h"

namespace PDAF::testing {

struct HandSensor {
    SensorDescr descr = SENSORDESCR_XJ_IMX353_2X1HHC;
    Sensor sensor{};
    HandSensor() {
        descr.sizeX = 4000;
        descr.sizeY = 3000;
        descr.focusGrid = {0, 0, 501, 376, 8, 8};
        descr.tuning.tileSize = {160, 160};
        descr.tuning.regionMax = {1280, 960};
        descr.tuning.engine.flowWindows[0] = 1;
        descr.tuning.engine.flowWindows[1] = 2;
        descr.tuning.engine.poolWindow = 3;
        sensor.descr = &descr;
        sensor.windowWidth = 4000;
        sensor.windowHeight = 3000;
    }
};

inline std::unique_ptr<Update> NewUpdate() {
    auto u = std::make_unique<Update>();
    std::memset(static_cast<void*>(u.get()), 0, sizeof(Update));
    u->context.flowWindows[0] = 1;
    u->context.flowWindows[1] = 2;
    u->context.poolWindow = 3;
    return u;
}

inline PixelEngine::Estimate Valid(float defocus, uint32_t confidence, uint32_t score = 16) {
    PixelEngine::Estimate e{};
    e.score = score;
    e.confidence = confidence;
    e.defocus = defocus;
    e.gainError = -1;
    e.flags = PixelEngine::kValid;
    return e;
}

}  // namespace PDAF::testing
