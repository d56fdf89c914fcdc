/*
 * Checks the pipe mode masks and the block group decision against tables of expected results.
 * Inputs start from a plain leader preview or a pass built on it, and each case changes a few
 * fields to bring one rule into play. The expectations cover the whole group set and both clear
 * flags, and a mismatch is printed with the code or the story of its row.
 */
#include "camera/algocontrol/Fennel/block_groups.h"

#include <gtest/gtest.h>

namespace {

using namespace algocontrol::fennel;

// Covers the whole masked range together with its neighbours 23 and 34, so that a bound moved by
// one shows up.
TEST(PipeModeMasks, CodesTwentyFourToThirtyThreeLeaveGroupsOut) {
    // raw and Bayer, demosaic, colour and luma, as the pipe modes are specified.
    struct {
        uint32_t code;
        sPipeModeMasks want;
    } const rows[] = {
        {23, {true, true, true}},    {24, {false, true, true}},   {25, {true, true, true}},
        {26, {true, true, true}},    {27, {true, true, true}},    {28, {false, false, true}},
        {29, {true, true, true}},    {30, {true, true, true}},    {31, {false, false, false}},
        {32, {false, false, false}}, {33, {false, false, false}}, {34, {true, true, true}},
        {0, {true, true, true}},
    };
    for (const auto& r : rows) {
        const sPipeModeMasks m = PipeModeMasks(r.code);
        // Compared member by member because sPipeModeMasks, unlike sBlockGroups, declares no
        // equality operator.
        EXPECT_EQ(m.rawAndBayer, r.want.rawAndBayer) << r.code;
        EXPECT_EQ(m.demosaic, r.want.demosaic) << r.code;
        EXPECT_EQ(m.colourAndLuma, r.want.colourAndLuma) << r.code;
    }
}

constexpr sBlockGroups kAll{true, true, true, true, true, true, true};
constexpr sBlockGroups kNone{};

// Members not named are zero or false: a full camera mode, no still, no camera group and no
// refresh. A field added to sGroupInputs should mean "off" at zero, or the cases built on this
// change their meaning.
sGroupInputs Preview() {
    return {.pipeModeCode = 0, .isMaster = true};
}
sGroupInputs Pass(uint32_t mode, uint32_t pass) {
    sGroupInputs in = Preview();
    // Both flags are needed. With inMultiPass alone the frame would be decided as a single still,
    // and mpMode and passId would not be read.
    in.inMultiPass = in.multiPassSeq = true;
    in.mpMode = mode;
    in.passId = pass;
    return in;
}

TEST(BlockGroups, EachKindOfFrameRunsTheGroupsItsModesAllow) {
    struct sCase {
        const char* story;
        sGroupInputs in;
        sBlockGroups want;  // raw, Bayer, demosaic, colour, luma, vision, face
        bool clearHalfRes;
        bool clearTileGdc;
    };
    // Takes the inputs by value and returns the changed copy, so a case can be written inside the
    // table without touching the others.
    auto with = [](sGroupInputs in, auto change) {
        change(in);
        return in;
    };
    const sCase cases[] = {
        {"a preview frame runs everything", Preview(), kAll, false, false},
        {"pipe mode 28 leaves raw, Bayer and demosaic out",
         with(Preview(), [](sGroupInputs& i) { i.pipeModeCode = 28; }),
         {false, false, false, true, true, true, true},
         false,
         false},
        {"camera mode 1 keeps the raw blocks alone",
         with(Preview(), [](sGroupInputs& i) { i.camProcMode = 1; }),
         {true, false, false, false, false, false, false},
         true,
         true},
        {"camera mode 2 runs nothing", with(Preview(), [](sGroupInputs& i) { i.camProcMode = 2; }),
         kNone, true, true},
        {"a slave at level 1 keeps the raw blocks alone",
         with(Preview(),
              [](sGroupInputs& i) {
                  i.inCameraGroup = true;
                  i.isMaster = false;
                  i.reduceLevel = 1;
              }),
         {true, false, false, false, false, false, false},
         true,
         true},
        {"a due refresh of a level-1 slave runs the picture but not vision or faces",
         with(Preview(),
              [](sGroupInputs& i) {
                  i.inCameraGroup = true;
                  i.isMaster = false;
                  i.reduceLevel = 1;
                  // The refresh turns the five picture groups back on, but the level still counts:
                  // vision and face stay off and both clear flags stay set.
                  i.refreshDue = true;
              }),
         {true, true, true, true, true, false, false},
         true,
         true},
        {"a due refresh of a full slave runs everything",
         with(Preview(),
              [](sGroupInputs& i) {
                  i.inCameraGroup = true;
                  i.isMaster = false;
                  // Pipe mode 31 masks raw, Bayer, demosaic, colour and luma. Expecting all groups
                  // here proves that a refresh overrides the masks.
                  i.pipeModeCode = 31;
                  i.refreshDue = true;
              }),
         kAll, false, false},
        {"the group's master ignores the slave level",
         with(Preview(),
              [](sGroupInputs& i) {
                  i.inCameraGroup = true;
                  // Level 2 would stop a slave altogether. isMaster is still true from Preview(),
                  // so the leader's rules apply and the level is not read.
                  i.reduceLevel = 2;
              }),
         kAll, false, false},
        {"a still with the colour bypass keeps colour and faces out",
         with(Preview(),
              [](sGroupInputs& i) {
                  i.inMultiPass = true;
                  i.colourBypassStill = true;
                  // Camera mode 2 would empty an ordinary still, so this row fails if the bypass
                  // is no longer tested first.
                  i.camProcMode = 2;
              }),
         {true, true, true, false, true, true, false},
         false,
         false},
        {"a still in camera mode 1",
         with(Preview(),
              [](sGroupInputs& i) {
                  i.inMultiPass = true;
                  // The same camera mode as in the preview case above, but a still leaves
                  // clearTileGDC false.
                  i.camProcMode = 1;
              }),
         {true, false, false, false, false, false, false},
         true,
         false},
        {"the raw-only first pass",
         with(Pass(2, 0), [](sGroupInputs& i) { i.rawOnlyFirstPass = true; }),
         {true, true, false, false, false, false, false},
         true,
         false},
        {"mode 3, pass 2 runs only the Bayer blocks",
         Pass(3, 2),
         {false, true, false, false, false, false, false},
         true,
         false},
        {"mode 3, pass 1 runs everything and keeps half resolution", Pass(3, 1), kAll, false,
         false},
        {"mode 4, pass 2 leaves colour and faces out",
         Pass(4, 2),
         {true, true, true, false, true, true, false},
         false,
         false},
        {"mode 4, pass 0 drops half resolution", Pass(4, 0), kAll, true, false},
        {"mode 2, pass 1 leaves vision and faces out",
         Pass(2, 1),
         {true, true, true, true, true, false, false},
         true,
         false},
        {"mode 2 keeps half resolution on pass 3 only", Pass(2, 3), kAll, false, false},
        {"mode 1 changes nothing", Pass(1, 1), kAll, false, false},
    };
    for (const sCase& c : cases) {
        const sGroupDecision d = DecideBlockGroups(c.in);
        // These checks do not stop the loop, so one run reports each row that has gone wrong.
        EXPECT_EQ(d.groups, c.want) << c.story;
        EXPECT_EQ(d.clearHalfResOut, c.clearHalfRes) << c.story;
        EXPECT_EQ(d.clearTileGDC, c.clearTileGdc) << c.story;
    }
}

}  // namespace
