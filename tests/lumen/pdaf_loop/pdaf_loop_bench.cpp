// Phase-detection focus through the world, counted in frames, on the contrast scan's own world
// (focus.frames_to_focus): the same optics and lens travel, the lens at infinity and a subject
// 0.2 m away:
//   pdaf.frames_to_focus: from the lens at infinity to the first tracking frame within 4 codes
//   of the subject's sharp code.

#include <cstdio>
#include <vector>

#include "kfx/os/heap.h"
#include "tests/lumen/pdaf_loop/pdaf_loop_rig.h"

int main() {
    static std::vector<unsigned char> heap(16 << 20);
    _kfxHeapInit(heap.data(), heap.size());
    CAFAFE engine("CH0AF", nullptr);
    pdaf_loop::Loop loop(engine, 0);
    loop.distance = 0.2;
    const int frames = loop.FramesToFocus(100, 4);
    std::printf("pdaf.frames_to_focus %d\n", frames);
    return frames > 0 ? 0 : 1;
}
