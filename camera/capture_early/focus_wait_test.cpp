// The frame in which a lens move's result counts: how many frames a move waits.

#include <gtest/gtest.h>

#include "camera/capture_early/CImageCaptureAlder.h"

namespace {

constexpr uint32_t kPeriod = 33333;  // us, 30 frames a second

struct sCase {
    const char* name;
    sFocusWaitInput in;
    sFocusWait expected;
};

// Inputs: large, settle, period, exposure start and exposure (1/4096 frame), overlap option,
// final, frame-wait kind, new frame.
const sCase kCases[] = {
    // A large move of 1.5 frame periods waits 2 frames; its delayed count is one more.
    {"LargeMoveRoundsUp", {true, kPeriod * 3 / 2, kPeriod, 0, 0, true, false, 0, true}, {2, 3}},
    {"LargeMoveWithoutSettlingWaitsOne", {true, 0, kPeriod, 0, 0, true, false, 0, true}, {1, 2}},
    // A short settle inside the blanking: no overlap with the next exposure, one frame at least.
    {"ShortSettleWaitsOne", {false, 1000, kPeriod, 0, 1000, true, false, 0, true}, {1, 0}},
    // The settle runs into the next exposure: one frame more, unless the option is off.
    {"OverlapWaitsAFrameMore", {false, kPeriod, kPeriod, 2048, 2048, true, false, 0, true}, {2, 0}},
    {"OverlapOptionOff", {false, kPeriod, kPeriod, 2048, 2048, false, false, 0, true}, {1, 0}},
    {"FinalMoveWaitsOneMore", {false, kPeriod * 2, kPeriod, 0, 0, false, true, 0, true}, {3, 0}},
    {"FrameWaitKindFour", {false, kPeriod * 2, kPeriod, 0, 0, false, false, 4, true}, {3, 0}},
    // A recovery cleared the frame's set-up: the move waits for one more.
    {"NoNewFrame", {false, kPeriod * 2, kPeriod, 0, 0, false, false, 0, false}, {3, 0}},
    {"NoMoveNoWait", {false, 0, kPeriod, 0, 0, true, false, 0, false}, {0, 0}},
    // A rate of 0 gives no period: a move with a settling time still waits a frame.
    {"NoFrameRate", {false, 5000, 0, 0, 0, true, false, 0, true}, {1, 0}},
};

class FocusWait : public testing::TestWithParam<sCase> {};

TEST_P(FocusWait, Frames) {
    const sFocusWait w = FocusWaitFrames(GetParam().in);
    EXPECT_EQ(w.frames, GetParam().expected.frames);
    EXPECT_EQ(w.delayedFrames, GetParam().expected.delayedFrames);
}

INSTANTIATE_TEST_SUITE_P(Cases, FocusWait, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<sCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
