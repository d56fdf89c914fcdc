// Phase-detection focus through the world, counted in frames:
//   pdaf.frames_to_focus: from the lens at 60 to the first tracking frame within 4 codes of a
//   subject whose sharp code is 140.

#include <cstdio>
#include <vector>

#include "kfx/os/heap.h"
#include "tests/lumen/pdaf_loop/pdaf_loop_rig.h"

int main() {
    static std::vector<unsigned char> heap(16 << 20);
    _kfxHeapInit(heap.data(), heap.size());
    CAFAFE engine("CH0AF", nullptr);
    pdaf_loop::Loop loop(engine, 60);
    loop.distance = pdaf_loop::DistanceForCode(loop.optics, 140);
    const int frames = loop.FramesToFocus(100, 4);
    std::printf("pdaf.frames_to_focus %d\n", frames);
    return frames > 0 ? 0 : 1;
}
