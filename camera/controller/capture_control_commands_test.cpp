#include "camera/controller/capture_control_commands.h"

#include <gtest/gtest.h>

namespace {

using namespace capture_control_commands;

// The flash of a full-resolution quad-pixel still spans the exposure in lines, one frame more,
// and is no longer than 8/125 of it; a zero clock or line length leaves one frame.
TEST(CaptureControlCommands, TheQuadPixelFlashSpansTheContextsExposure) {
    struct {
        uint32_t clock, lineLength, exposure;
        sQuadFlashWords words;
    } const cases[] = {
        {24000000, 100, 33000, {331, 2112}},
        {1000, 100, 33000, {166, 2112}},  // half the clock 500: two lines at a time
        {0, 100, 33000, {1, 2112}},
        {24000000, 0, 33000, {1, 2112}},
        {24000000, 100, 0xFFFFFFFF, {42949673, 274877906}},
    };
    for (const auto& k : cases) {
        const sQuadFlashWords w = QuadFlashWordsOf(k.clock, k.lineLength, k.exposure);
        EXPECT_EQ(w.frames, k.words.frames) << k.clock << " " << k.lineLength;
        EXPECT_EQ(w.exposure, k.words.exposure) << k.exposure;
    }
}

}  // namespace
