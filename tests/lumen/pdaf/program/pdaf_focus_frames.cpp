/*
 * Simulates a focusing channel on synthetic shift maps. Creation builds and configures the loop
 * once; each run writes a uniform map for the current lens error, passes it through set-up, engine
 * and scene when there is a region to update, and has the controller judge the result. Scene,
 * controller, clock and frame counter carry over, so the frames of one sequence must run in order
 * on the same loop.
 */
#include "tests/lumen/pdaf/program/pdaf_focus_frames.h"

#include <cstring>
#include <new>

#include "camera/focus/pdaf/control/pdaf_control_fixture.h"
#include "camera/focus/pdaf/control/pdaf_controller.h"
#include "camera/focus/pdaf/control/pdaf_roi_manager.h"
#include "camera/focus/pdaf/control/pdaf_scene.h"
#include "camera/focus/pdaf/engine/pixel_engine_setup.h"
#include "kfx/os/heap.h"

class PdafFocusLoop {
public:
    PDAF::testing::HandSensor s;
    PDAF::Scene scene;
    PDAF::Controller controller;
    PDAF::ROIManager rois;
    PDAF::MiniMap none{};
    PDAF::Update update;
    uint8_t map[kPdafFocusMapBytes];
    uint64_t timeMs = 1000;
    uint64_t frame = 0;
};

PdafFocusLoop* PdafFocusLoopCreate() {
    void* memory = _kfxCalloc(1, sizeof(PdafFocusLoop));
    if (!memory)
        return nullptr;
    // Placement new runs the members' constructors, which zeroed memory alone would not do.
    auto* loop = new (memory) PdafFocusLoop;
    loop->s.sensor.unit = nullptr;
    loop->controller.minConf = 1500;
    loop->controller.minValid = 4;
    PDAF::FocusingBehavior b{};
    b.focusingMode = PDAF::CONTINUOUS;
    b.focusMethods[0] = static_cast<uint32_t>(PDAF::FocusMethod::PDAF);
    b.continuousMode.minOnTargetDurationToBeStable = 66;
    loop->controller.reset();
    loop->controller.setFocusingBehavior(0, b);
    return loop;
}

sPdafFocusFrame PdafFocusFrameRun(PdafFocusLoop& loop, uint16_t lens, uint16_t sharp) {
    // The sample whose defocus, 3.7 x 2.5 x (-(s - 512) / 32 - 0.15), is the lens error: in
    // integers, s = 512 - 32 x (error / 9.25 + 0.15).
    const int32_t error = static_cast<int32_t>(sharp) - lens;
    // The 5 is 32 x 0.15 = 4.8 rounded. With the lens at 60 and the subject at 140 the error is
    // 80: 80 x 3200 / 925 truncates to 276, so the sample is 512 - 281 = 231, which converts back
    // to a defocus of about 79.8.
    const int32_t sample = 512 - (error * 3200 / 925 + 5);
    for (size_t i = 0; i + 1 < sizeof loop.map; i += 2) {
        loop.map[i] = static_cast<uint8_t>(sample);
        loop.map[i + 1] = static_cast<uint8_t>(sample >> 8);
    }
    PDAF::FrameInfo info{};
    info.frameNumber = ++loop.frame;
    info.pdafActive = 1;
    info.lensPosition = lens;
    info.lensPositionGoal = static_cast<int16_t>(lens);
    info.lux = 200;
    info.frameRate = 30 << 8;
    info.timestampMs = loop.timeMs;
    info.crop = {0, 0, 4000, 3000};
    info.shiftMap = {200, {}, 0, 0, 4000, 3000, 100, 75, 512, 1024};
    PDAF::Rect clip{};
    loop.scene.setRegions(loop.s.sensor, PDAF::PHOTO, 0, info.crop, loop.rois, clip);
    PDAF::Region* region = loop.scene.getNextRegionToUpdate(info.crop);
    int32_t tiles = 0;
    PDAF::Update& u = loop.update;
    // One Update serves every frame, so the previous context is wiped first. The frame info is
    // stored before the region test because the controller reads it even without a region.
    std::memset(static_cast<void*>(&u), 0, sizeof u);
    u.frame = info;
    if (region) {
        u.chunk = {0, 0, region->grid.x, region->grid.y};
        u.regionId = region->index;
        u.roi = region->roi;
        u.tileSize = region->tileSize;
        u.tileGrid = region->grid;
        u.sensorRect = region->getSensorRectForTiles(u.chunk);
        if (PDAF::UpdateSetup(loop.s.sensor, PDAF::kLayoutShiftMap, region->roiType, false, 0,
                              loop.none, u)) {
            PDAF::PixelEngine::Process_x1({loop.map, sizeof loop.map}, u.context);
            loop.scene.update(loop.s.descr.tuning, PDAF::PHOTO, u, false, false);
            tiles = u.chunk.width * u.chunk.height;
        }
    }
    // The controller runs on every call; without a region, or when set-up fails, it gets a tile
    // count of 0.
    const PDAF::Output out =
        loop.controller.run(loop.s.descr.tuning, false, PDAF::PHOTO, u.frame,
                            loop.scene.main.result, loop.scene.corr.result, tiles, loop.timeMs);
    loop.timeMs += 33;
    return {static_cast<uint32_t>(out.status), out.targetPosition};
}
