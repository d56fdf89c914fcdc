// One channel's phase-detection focus loop, frame by frame, against a subject at a distance:
// the lens error the optics give becomes a uniform shift map (the depth engine's samples, by the
// shift-map engine's own conversion run backwards), the pixel engine measures the region the
// scene picks, the scene and controller turn that into an output, and the contrast focus engine's
// phase-detection move sets the next lens code. A blank subject gives missing samples. Or the
// same loop on the AFE processing's records, as the ISP model writes them for the lens error.
#pragma once

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "camera/focus/engine/CAFAFE.h"
#include "camera/focus/pdaf/control/pdaf_control_fixture.h"
#include "camera/focus/pdaf/control/pdaf_controller.h"
#include "camera/focus/pdaf/control/pdaf_scene.h"
#include "camera/focus/pdaf/engine/pixel_engine.h"
#include "camera/focus/pdaf/engine/pixel_engine_setup.h"
#include "sim/devices/camera/isp/phase_pixels.h"
#include "sim/world/camera/focus_optics.h"

namespace pdaf_loop {

// The wide module's focus axis, as the contrast loop's world has it.
inline constexpr double kUmPerCode = 0.8;

// The shift-map conversion the engine applies: defocus = scale3 * gain * (-scale * (s - offset)
// / 32768 - shiftOffset).
inline constexpr uint16_t kOffset = 512;
inline constexpr uint16_t kScale = 1024;
inline constexpr float kDefocusScale = 3.7f;
inline constexpr float kShiftGain = 2.5f;
inline constexpr float kShiftOffset = 0.15f;
inline constexpr int kCell = 4;  // samples per cell each way, one cell a tile

// The subject distance whose sharp code is `code`.
inline double DistanceForCode(const sim::world::camera::FocusOptics& o, double code) {
    const double behindMm = code * kUmPerCode / 1000;
    return (o.focalLengthMm * o.focalLengthMm / behindMm + o.focalLengthMm) / 1000;
}

// Converts the controller's output to the record the focus filter reads.
inline CPDAFResult ToResult(const PDAF::Output& o) {
    CPDAFResult r{};
    r.status = static_cast<PDAF::Status>(o.status);
    r.moveFactor = o.moveFactor;
    r.focusPos = static_cast<uint16_t>(o.focusPos);
    r.focusPosGoal = static_cast<uint16_t>(o.focusPosGoal);
    r.targetPosition = o.targetPosition;
    r.minStep = static_cast<uint16_t>(o.minStep);
    r.maxStep = static_cast<uint16_t>(o.maxStep);
    r.focusFilterParam = o.focusFilterParam;
    std::memcpy(r.approachCurve, o.approachCurve, sizeof(r.approachCurve));
    r.focusStable = o.focusStable;
    r.forcedTrigger = o.forcedTrigger;
    return r;
}

struct Loop {
    PDAF::testing::HandSensor s;
    PDAF::Scene scene;
    PDAF::Controller controller;
    PDAF::ROIManager rois;
    CAFAFE& engine;
    sim::world::camera::FocusOptics optics;
    double distance = 0;  // metres; 0 a blank subject
    uint16_t lens = 0;
    uint64_t timeMs = 1000;
    std::unique_ptr<PDAF::Update> update = PDAF::testing::NewUpdate();
    std::vector<uint8_t> plane;
    PDAF::Output out{};
    const PDAF::Rect visible{0, 0, 4000, 3000};

    Loop(CAFAFE& e, uint16_t start) : engine(e), lens(start) {
        s.descr.tuning = PDAF::SENSORDESCR_XJ_IMX353_2X1HHC.tuning;
        s.descr.tuning.afeWindow[0] = {0, 0, 0};
        PDAF::FocusingBehavior b{};
        b.focusingMode = PDAF::CONTINUOUS;
        b.focusMethods[0] = static_cast<uint32_t>(PDAF::FocusMethod::PDAF);
        controller.reset();
        controller.setFocusingBehavior(timeMs, b);
        engine.SetInitialPosition(start);
    }

    double SharpCode() const {
        return distance > 0 ? (optics.FocusedUm(distance) - optics.infinityUm) / kUmPerCode : 0;
    }

    // The depth engine's sample for the lens error, or the missing sample.
    uint16_t Sample() const {
        if (distance <= 0)
            return PDAF::PixelEngine::kShiftMapMissing;
        const double defocus = SharpCode() - lens;
        const double s =
            kOffset - (defocus / (kDefocusScale * kShiftGain) + kShiftOffset) * 32768 / kScale;
        return static_cast<uint16_t>(std::lround(std::fmax(0, std::fmin(s, 16382))));
    }

    // Where the phase pixels come from: the depth engine's shift map, or the AFE processing's
    // records as the ISP model writes them for the lens error.
    bool phaseRecords = false;

    // The AFE records of the lens error, measured with the context the engine sets up for them;
    // the module's phase response is the one its sensor's calibration reads back.
    void MeasureRecords(PDAF::Update& u) {
        const PDAF::SensorDescr& d = s.descr;
        u.sensorRect = {u.roi.x + u.chunk.x * u.tileSize.x, u.roi.y + u.chunk.y * u.tileSize.y,
                        u.chunk.width * u.tileSize.x, u.chunk.height * u.tileSize.y};
        u.frame.noiseCoef[0] = u.frame.noiseCoef[1] = u.frame.noiseCoef[2] = 1;
        u.frame.sensorGain = u.frame.ispGain = 1;
        u.frame.afe.first = {0, 0, d.sizeX, d.sizeY};
        PDAF::UpdateSetup(s.sensor, PDAF::PixelEngine::kLayoutAfe, 0, false, 0, PDAF::MiniMap{}, u);
        const PDAF::PixelEngine::Geometry::AFE& g = u.context.afe[0];
        plane.assign(size_t{g.planeWidth} * g.planeRows * 2 * sim::camera::kPhaseRecordBytes, 0);
        const double gain = double{d.shiftGain} * d.defocusScale * d.defocusScale2;
        sim::camera::PhaseView view{};
        if (distance > 0)
            view = {(SharpCode() - lens) / gain + d.shiftOffset, 1.0};
        sim::camera::WritePhaseRecords(plane, view);
        PDAF::PixelEngine::Process_x1({plane.data(), plane.size()}, u.context);
    }

    void Measure(PDAF::Region& region) {
        PDAF::Update& u = *update;
        std::memset(static_cast<void*>(&u), 0, sizeof u);
        u.regionId = region.index;
        u.chunk = region.getNextChunk(s.descr.tuning.engine, 0);
        u.tileGrid = region.grid;
        u.tileSize = region.tileSize;
        u.roi = region.roi;
        u.frame.channel = 0;
        u.frame.lensPosition = lens;
        u.frame.lensPositionGoal = static_cast<int16_t>(lens);
        u.frame.lux = 200;
        u.frame.frameRate = 30 << 8;
        u.frame.focusMethod = 1;
        u.frame.timestampMs = timeMs;
        if (phaseRecords)
            return MeasureRecords(u);
        PDAF::PixelEngine::Context& c = u.context;
        c.version = PDAF::PixelEngine::kContextVersion;
        c.layout = PDAF::PixelEngine::kLayoutShiftMap;
        c.tilesAcross = static_cast<uint16_t>(u.chunk.width);
        c.tilesDown = static_cast<uint16_t>(u.chunk.height);
        c.lensPosition = lens;
        c.flowWindows[0] = s.descr.tuning.engine.flowWindows[0];
        c.flowWindows[1] = s.descr.tuning.engine.flowWindows[1];
        c.shiftMapWindow[2] = static_cast<uint16_t>(kCell * u.chunk.width);
        c.shiftMapWindow[3] = static_cast<uint16_t>(kCell * u.chunk.height);
        c.shiftMapRowBytes = static_cast<uint16_t>(2 * kCell * u.chunk.width);
        c.shiftMapCellWidth = c.shiftMapCellHeight = kCell;
        c.shiftOffset = kShiftOffset;
        c.shiftGain = kShiftGain;
        c.defocusScale = kDefocusScale;
        c.shiftMapEnable = 1;
        c.shiftMapMinCount = 24;
        c.shiftMapPercent = 85;
        c.shiftMapOffset = -static_cast<int16_t>(kOffset);
        c.shiftMapScale = kScale;
        c.shiftMapSpan = 3;
        plane.assign(size_t{c.shiftMapRowBytes} * c.shiftMapWindow[3], 0);
        const uint16_t sample = Sample();
        for (size_t at = 0; at + 1 < plane.size(); at += 2) {
            plane[at] = static_cast<uint8_t>(sample);
            plane[at + 1] = static_cast<uint8_t>(sample >> 8);
        }
        PDAF::PixelEngine::Process_x1({plane.data(), plane.size()}, c);
    }

    // One frame; the lens code the focus engine moves to.
    const PDAF::Output& Frame() {
        PDAF::Rect clip;
        scene.setRegions(s.sensor, PDAF::PHOTO, 0, visible, rois, clip);
        PDAF::Region* region = scene.getNextRegionToUpdate(visible);
        int32_t tiles = 0;
        if (region) {
            Measure(*region);
            scene.update(s.descr.tuning, PDAF::PHOTO, *update, false, false);
            tiles = update->chunk.width * update->chunk.height;
        }
        out = controller.run(s.descr.tuning, false, PDAF::PHOTO, update->frame, scene.main.result,
                             scene.corr.result, tiles, timeMs);
        const CPDAFResult r = ToResult(out);
        engine.UpdatePDAF(r);
        engine.ProcessPDAF(&r, 0, 0);
        lens = engine.bestScanPos;
        timeMs += 33;
        return out;
    }

    // Frames until the lens is within `codes` of sharp and the controller calls it tracking.
    int FramesToFocus(int limit, double codes) {
        for (int frame = 1; frame <= limit; frame++) {
            Frame();
            if (out.status == PDAF::kStatusTracking && std::fabs(lens - SharpCode()) <= codes)
                return frame;
        }
        return -1;
    }
};

}  // namespace pdaf_loop
