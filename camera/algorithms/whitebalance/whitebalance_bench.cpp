// How many frames the automatic white balance takes from its start to a settled white point, and
// after the light changes from 5000 K to 3000 K. Prints "name value" lines.

#include <cstdio>

#include "tests/camera/closed_loop/closed_loop.h"

namespace {

int FramesToSettle(algorithms::testing::WhiteBalanceLoop& loop, double kelvin) {
    loop.exposure.scene.kelvin = kelvin;
    for (int frame = 1; frame <= 200; frame++) {
        loop.Step();
        if (loop.engine->FrameCount() >= 18 && loop.engine->Stable())
            return frame;
    }
    return -1;
}

}  // namespace

int main() {
    algorithms::testing::FrameworkHeapInit();
    algorithms::testing::WhiteBalanceLoop loop(eAWBScheme::Auto);
    const int start = FramesToSettle(loop, 5000);
    const int step = FramesToSettle(loop, 3000);
    std::printf("awb.frames_to_converge %d\n", step);
    std::printf("awb.frames_to_converge_from_start %d\n", start);
    return start > 0 && step > 0 ? 0 : 1;
}
