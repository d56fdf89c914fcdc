// How many frames the exposure loop takes to settle after the light steps eight times up and
// eight times down, through the simulated scene and a sensor that latches two frames late.
// Prints "name value" lines.

#include <cstdio>
#include <cstdlib>

#include "tests/camera/closed_loop/closed_loop.h"

namespace {

int FramesToSettle(algorithms::testing::ExposureLoop& loop, double lux) {
    loop.scene.lux = lux;
    for (int frame = 1; frame <= 200; frame++) {
        loop.Step();
        const int error =
            static_cast<int>(loop.brightness.back()) - static_cast<int>(loop.target.back());
        if (loop.result.isStable && std::abs(error) <= 8)
            return frame;
    }
    return -1;
}

}  // namespace

int main() {
    algorithms::testing::FrameworkHeapInit();
    algorithms::testing::ExposureLoop loop;
    FramesToSettle(loop, 400);
    const int up = FramesToSettle(loop, 3200);
    const int down = FramesToSettle(loop, 400);
    std::printf("ae.frames_to_converge %d\n", up > down ? up : down);
    std::printf("ae.frames_to_converge_up %d\n", up);
    std::printf("ae.frames_to_converge_down %d\n", down);
    return up > 0 && down > 0 ? 0 : 1;
}
