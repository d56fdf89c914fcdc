// What reaches the phase-detection filter from the host: command frames of any id, length and
// payload (properties, windows, focus-now records, debug flags), and the host's windows and weights
// that become the user rectangle. Whatever their bytes, the filter must stay free of undefined
// behaviour, refuse what it cannot take, and keep every channel's report in thousandths. Then
// one shift map of any geometry and samples, set up for a region of the scene as a channel sets
// it up and measured by the engine: the setup must keep the map's cells in the engine's tables
// and the engine must read nothing outside the map.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "camera/focus/pdaf/control/pdaf_roi_manager.h"
#include "camera/focus/pdaf/control/pdaf_scene.h"
#include "camera/focus/pdaf/engine/pixel_engine_setup.h"
#include "camera/focus/pdaf/engine/sensor_descr.h"
#include "camera/focus/pdaf/engine/sensor_unit.h"
#include "camera/focus/pdaf/filter/CPDAF.h"
#include "kfx/core/CIOObject.h"
#include "kfx/os/heap.h"
#include "kfx/testing/FuzzBytes.h"

using kfx::testing::Bytes;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::vector<unsigned char> heap = [] {
        std::vector<unsigned char> memory(8 << 20);
        _kfxHeapInit(memory.data(), memory.size());
        return memory;
    }();
    Bytes in{data, size};
    // Without a kernel the filter has no task: the handlers run here, as its task would run them.
    CPDAF* filter = new CPDAF("PDAF", nullptr, 122, 6);
    static PDAF::SensorUnit unit{};
    for (int frames = in.Take<uint8_t>() % 12; frames > 0 && !in.Empty(); frames--) {
        const uint8_t id = in.Take<uint8_t>();
        const size_t bytes = in.Take<uint8_t>() % (kCmdParamBytes + 8);
        uint8_t params[kCmdParamBytes + 8] = {};
        in.Fill(params, bytes);
        if (id % 16 == CPDAF::kCmdConfigure && bytes >= 24) {
            // The sensor record comes from the sensor driver, never from the host: its pointers
            // are the driver's.
            PDAF::Sensor s{};
            std::memcpy(&s.windowX, params + 32, sizeof s - 16);
            s.descr = PDAF::SensorDescr::Get(static_cast<PDAF::SensorID>(params[30] % 8));
            s.unit = params[31] & 1 ? &unit : nullptr;
            std::memcpy(params + 16, &s, sizeof s);
        }
        const unsigned long rc = filter->RunCommand(id % 16, bytes, params);
        if (id % 16 >= CPDAF::kCmdCount && rc == 0)
            std::abort();
    }
    sPDAFNormalizedRect rects[16];
    uint8_t weights[16];
    in.Fill(rects, sizeof rects);
    in.Fill(weights, sizeof weights);
    filter->setUserDefinedROI(in.Take<uint8_t>() % 8, rects, weights, false);
    for (size_t ch = 0; ch < CPDAF::kChannels; ch++) {
        const PDAF::Channel* c = filter->channel(ch);
        if (!c)
            continue;
        const PDAF::ChannelOutput o = c->getOutput();
        for (const PDAF::Rect& r : o.roiRects)
            if (r.x < 0 || r.y < 0 || r.width > 1000 || r.height > 1000)
                std::abort();
    }
    delete filter;

    // The shift map of one frame.
    static PDAF::Scene* scene = new PDAF::Scene;
    static PDAF::ROIManager* rois = new PDAF::ROIManager;
    static PDAF::MiniMap* none = new PDAF::MiniMap{};
    static PDAF::Update* update = new PDAF::Update;
    PDAF::Sensor sensor{};
    sensor.descr = PDAF::SensorDescr::Get(static_cast<PDAF::SensorID>(in.Take<uint8_t>() % 8));
    sensor.unit = &unit;
    // The readout window comes from the sensor driver: within the largest array, binned 1 to 4.
    sensor.windowX = in.Take<uint16_t>() % 8192;
    sensor.windowY = in.Take<uint16_t>() % 8192;
    sensor.windowWidth = in.Take<uint16_t>() % 16384;
    sensor.windowHeight = in.Take<uint16_t>() % 16384;
    sensor.binningX = 1 + in.Take<uint8_t>() % 4;
    sensor.binningY = 1 + in.Take<uint8_t>() % 4;
    // A shift-map frame shows the readout window; the host's window (in thousandths) becomes the
    // default or the tap ROI as the filter makes it.
    const PDAF::Rect visible{sensor.windowX, sensor.windowY, sensor.windowWidth,
                             sensor.windowHeight};
    PDAF::Rect host{};
    in.Fill(&host, sizeof host);
    const PDAF::Rect user = sensor.normalizedConfigToAbsoluteSensor(host, 1000);
    const bool tap = in.Take<uint8_t>() & 1;
    rois->defaultRoi = {PDAF::DEFAULT, tap ? PDAF::Rect{} : user, 1.0f, 1};
    rois->tapRoi = {PDAF::TAP, tap ? user : PDAF::Rect{}, 1.0f, 1};
    PDAF::FrameInfo::ShiftMap map{};
    in.Fill(&map, sizeof map);
    std::vector<uint8_t> plane(1 + in.Take<uint16_t>() % 16384);
    in.Fill(plane.data(), plane.size());
    if (!sensor.descr)
        return 0;
    scene->clear();
    PDAF::Rect clip{};
    scene->setRegions(sensor, PDAF::PHOTO, 0, visible, *rois, clip);
    PDAF::Region* region = scene->getNextRegionToUpdate(visible);
    if (!region)
        return 0;
    std::memset(static_cast<void*>(update), 0, sizeof *update);
    update->chunk = {0, 0, region->grid.x, region->grid.y};
    update->regionId = region->index;
    update->roi = region->roi;
    update->tileSize = region->tileSize;
    update->tileGrid = region->grid;
    update->frame.shiftMap = map;
    update->sensorRect = region->getSensorRectForTiles(update->chunk);
    if (!PDAF::UpdateSetup(sensor, PDAF::kLayoutShiftMap, region->roiType, false, 0, *none,
                           *update))
        return 0;
    const PDAF::PixelEngine::Context& c = update->context;
    if (c.shiftMapCellWidth == 0 || c.shiftMapCellHeight == 0)
        std::abort();
    const uint32_t across = (c.shiftMapWindow[2] - c.shiftMapWindow[0] + c.shiftMapCellWidth - 1u) /
                            c.shiftMapCellWidth;
    const uint32_t down = (c.shiftMapWindow[3] - c.shiftMapWindow[1] + c.shiftMapCellHeight - 1u) /
                          c.shiftMapCellHeight;
    if (across > c.tilesAcross || down > c.tilesDown || across * down > 128)
        std::abort();
    PDAF::PixelEngine::Process_x1({plane.data(), plane.size()}, update->context);
    scene->update(sensor.descr->tuning, PDAF::PHOTO, *update, false, false);
    return 0;
}
