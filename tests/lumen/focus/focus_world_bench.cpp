// Contrast focus through the world, counted in frames: a one-shot scan over the 13 positions
// 13 .. 255 from infinity, the engine stepping every frame on the statistics pipe's focus window
// over a chart 0.2 m away, blurred by the lens's defocus:
//   focus.frames_to_focus: from the scan's start to the frame that reports it done;
//   focus.world_error_codes: how far from the chart's sharpest code the scan ends.

#include <cmath>
#include <cstdio>
#include <vector>

#include "camera/focus/engine/CAFAFE.h"
#include "kfx/os/heap.h"
#include "tests/lumen/focus/focus_world_rig.h"

int main() {
    static std::vector<unsigned char> heap(16 << 20);
    _kfxHeapInit(heap.data(), heap.size());
    CAFAFE engine("CH0AF", nullptr);
    const uint8_t list[] = {13, 31, 48, 66, 86, 107, 128, 149, 171, 192, 213, 234, 255};
    uint8_t weights[kStatAFWindowCount] = {1};
    engine.SetWindowWeight(weights);
    if (!engine.SetSearchPosition(list, sizeof list))
        return 1;
    focus_world::WorldScene world;
    world.distance = 0.2;
    sMetaData meta{};
    sCIspMetaDataSharedAF host{};
    sAFMetaData result{};
    engine.SingleAF(false, false, false, false);
    int frames = 0;
    bool done = false;
    while (frames < 100 && !done) {
        meta.af.lensPos = world.lens;
        meta.frameNumber = static_cast<uint32_t>(frames++);
        engine.SetStats(&world.Measure(), nullptr);
        engine.ComputeWeightedAFScore(&host, &meta, false, nullptr, false, false);
        engine.ProcessSingleAF(false, false, false, false, false, false, false, false, &meta, 0);
        engine.GetMetaData(&result, &host, false, false);
        world.lens = result.lensPos;
        done = result.searchDone != 0;
    }
    std::printf("focus.frames_to_focus %d\n", frames);
    std::printf("focus.world_error_codes %ld\n",
                std::lround(std::fabs(world.lens - world.SharpCode())));
    return done ? 0 : 1;
}
