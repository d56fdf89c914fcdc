// A finished update can come back from the host, which may have written any bytes into it: the
// chunk, the tile grid, the region id, the context's margins and layout, the tile results and
// the flare record. Folding it into the scene and running the controller on the scene's results
// must stay inside the regions' tables whatever it holds, and so must packing the result into the
// debug record and the trace.

#include <cstdint>
#include <cstring>
#include <memory>

#include "camera/focus/pdaf/control/pdaf_control_fixture.h"
#include "camera/focus/pdaf/control/pdaf_controller.h"
#include "camera/focus/pdaf/control/pdaf_debug.h"
#include "camera/focus/pdaf/control/pdaf_scene.h"
#include "camera/focus/pdaf/control/pdaf_trace.h"
#include "kfx/core/CLogger.h"

namespace {

struct Reader {
    const uint8_t* data;
    size_t size;
    template <typename T>
    T Take() {
        T v{};
        const size_t n = size < sizeof v ? size : sizeof v;
        std::memcpy(&v, data, n);
        data += n;
        size -= n;
        return v;
    }
    void Fill(void* to, size_t bytes) {
        const size_t n = size < bytes ? size : bytes;
        std::memcpy(to, data, n);
        data += n;
        size -= n;
    }
};

}  // namespace

// Input: the ROI (4 x s32), its kind, the frame count, then per frame the update's first 512
// bytes, the context's layout, refine, flow windows, pooling window, mini-map flag, then the
// tile results and the flare record; zeros where the input runs out.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in{data, size};
    static PDAF::testing::HandSensor s;
    auto scene = std::make_unique<PDAF::Scene>();
    auto controller = std::make_unique<PDAF::Controller>();
    PDAF::ROIManager rois;
    const PDAF::Rect visible{0, 0, 4000, 3000};
    PDAF::Rect roi = in.Take<PDAF::Rect>();
    const uint8_t kind = in.Take<uint8_t>();
    if (kind & 1)
        rois.tapRoi.rect = roi;
    else
        rois.defaultRoi.rect = roi;
    rois.intent = kind & 2 ? PDAF::VIDEO : PDAF::PHOTO;
    scene->histoIIRoverride = static_cast<int8_t>(in.Take<uint8_t>());
    const int frames = 1 + in.Take<uint8_t>() % 4;
    auto u = PDAF::testing::NewUpdate();
    auto debug = std::make_unique<PDAF::Debug::Metadata>();
    std::memset(debug.get(), 0, sizeof *debug);
    auto trace = std::make_unique<PDAF::Trace::Channel>();
    for (int f = 0; f < frames; f++) {
        PDAF::Rect clip;
        scene->setRegions(s.sensor, rois.intent == PDAF::VIDEO ? PDAF::VIDEO : PDAF::PHOTO,
                          kind >> 2 & 1, visible, rois, clip);
        in.Fill(u.get(), offsetof(PDAF::Update, context));
        PDAF::PixelEngine::Context& c = u->context;
        c.layout = in.Take<uint8_t>();
        c.refine = in.Take<uint8_t>();
        c.flowWindows[0] = in.Take<uint32_t>();
        c.flowWindows[1] = in.Take<uint32_t>();
        c.poolWindow = in.Take<int16_t>();
        c.miniMapValid = in.Take<uint8_t>();
        in.Fill(c.output.tiles, sizeof c.output.tiles);
        in.Fill(&c.output.flare, sizeof c.output.flare);
        // The scene takes region ids 0 to 2 only, as the channel sends them.
        u->regionId = static_cast<int32_t>(static_cast<uint32_t>(u->regionId) % 3);
        scene->update(s.descr.tuning, rois.intent == PDAF::VIDEO ? PDAF::VIDEO : PDAF::PHOTO, *u,
                      kind & 8, kind & 16);
        const PDAF::Output out =
            controller->run(s.descr.tuning, f == 0, PDAF::PHOTO, u->frame, scene->main.result,
                            scene->corr.result, u->chunk.width, u->frame.timestampMs);
        if (out.searchPosCount < 0 || out.searchPosCount > 32)
            __builtin_trap();
        PDAF::Debug::Metadata::Save(s.sensor, out.frameInfo, *scene, &rois, controller.get(), &out,
                                    0, *debug);
        PDAF::Trace::Channel::Set(&s.sensor, &rois, scene.get(), controller.get(), &out.frameInfo,
                                  &out, f & 1, *trace);
        if (trace->printedLength() > sizeof *trace)
            __builtin_trap();
        PDAF::Rect chunk = scene->regions[0].getNextChunk(s.descr.tuning.engine, c.flowWindows[0]);
        PDAF::PixelEngine::Output::Flare flare{};
        scene->regions[0].setGainErrorsOutsideRect(chunk, flare);
        if (flare.count > 128)
            __builtin_trap();
    }
    return 0;
}
