/*
 * Checks the membership, ratio and pool rules with one table of cases and one loop for each. The
 * membership cases replay enables and disables on a fresh sMultiCamMembership, comparing each
 * step's result and then the final mask, groups and group masks. The pool cases build their groups
 * through MultiCamEnable too, so they depend on its grouping as well as on the rule they test.
 */
#include "camera/controller/generation/multi_camera.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(MultiCamEnable, TheFirstMemberDecidesTheGroupsAndLaterOnesJoinThem) {
    using E = eMultiCamChange;
    struct sStep {
        size_t channel;
        bool enable;
        E change;
    };
    // The group masks stay empty after a lone member and get both bits when a second one joins:
    // channels 0 and 1 give 0b11. Disabling clears the bit in mask only, so the group mask still
    // holds 0b11. Channel 5 is accepted as the first member, giving 1 << 5 = 0b100000, and its
    // missing group then gets channel 0 refused.
    struct sCase {
        const char* story;
        std::vector<sStep> steps;
        uint32_t mask;
        uint8_t group[6];
        uint32_t groupMask[3];
    } const cases[] = {
        {"the rear pair",
         {{0, true, E::kNone}, {1, true, E::kSessionSet}},
         0b11,
         {0, 0, 1, 1, 0, 0xFF},
         {0b11, 0, 0}},
        {"a front camera first puts the front pair in group 0",
         {{2, true, E::kNone}, {3, true, E::kSessionSet}},
         0b1100,
         {1, 1, 0, 0, 1, 0xFF},
         {0b1100, 0, 0}},
        {"enabling twice changes nothing",
         {{0, true, E::kNone}, {0, true, E::kNone}},
         0b1,
         {0, 0, 1, 1, 0, 0xFF},
         {}},
        {"a disabled member leaves the mask",
         {{0, true, E::kNone}, {1, true, E::kSessionSet}, {1, false, E::kNone}},
         0b1,
         {0, 0, 1, 1, 0, 0xFF},
         {0b11, 0, 0}},
        {"channel 5 has no group and is refused beside another",
         {{5, true, E::kNone}, {0, true, E::kRefused}},
         0b100000,
         {0, 0, 1, 1, 0, 0xFF},
         {}},
        {"no seventh channel",
         {{6, true, E::kRefused}},
         0,
         {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
         {}},
    };
    for (const sCase& c : cases) {
        sMultiCamMembership m;
        for (const sStep& s : c.steps)
            EXPECT_EQ(MultiCamEnable(m, s.channel, s.enable), s.change)
                << c.story << ": channel " << s.channel;
        EXPECT_EQ(m.mask, c.mask) << c.story;
        for (size_t ch = 0; ch < 6; ch++)
            EXPECT_EQ(m.group[ch], c.group[ch]) << c.story << ": channel " << ch;
        for (size_t g = 0; g < 3; g++)
            EXPECT_EQ(m.groupMask[g], c.groupMask[g]) << c.story << ": group " << g;
    }
}

TEST(MasterSlaveRatio, TheModulesCalibrationReplacesACloseRequest) {
    // Against a request of 1.0, 1.1 lies between 0.85 and 1.15 and 1.2 does not. 0.9 becomes
    // 1.111, and 1.111 / 1.2 = 0.926 is close enough. A calibration of 0 is not inverted, and its
    // quotient of 0 is below the range.
    struct {
        const char* story;
        float requested;
        bool has;
        float calibrated, used;
    } const cases[] = {
        {"close enough", 1.0f, true, 1.1f, 1.1f},
        {"too far", 1.0f, true, 1.2f, 1.0f},
        {"a calibration below 1 is inverted", 1.2f, true, 0.9f, 1.0f / 0.9f},
        {"no calibration", 1.0f, false, 1.1f, 1.0f},
        {"no ratio asked for", 0.0f, true, 1.1f, 0.0f},
        {"a calibration of 0", 1.0f, true, 0.0f, 1.0f},
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(MasterSlaveRatio(c.requested, c.has, c.calibrated), c.used) << c.story;
}

// The temporal filter's references are shared only by three or more active channels (as many
// as the host said), each in a group, in a session whose mode is at most 1 and whose raw group
// holds at most two. How many channels joined the multi-camera use does not count.
TEST(SharedCTFPoolWanted, OnlyThreeOrMoreGroupedActiveChannelsOfTheSimpleModesShare) {
    // Where there are members, channel 0 comes first, which gives channels 0 to 4 a group and
    // leaves 5 without: 0b10011 (0, 1 and 4) passes, 0b100011 (0, 1 and 5) does not.
    struct sCase {
        const char* story;
        std::vector<size_t> members;
        sSharedCTFPoolState state;
        bool shared;
    } const cases[] = {
        {"three grouped active channels", {0, 1, 4}, {0, 0, 3, 0b10011}, true},
        {"mode 1 and a raw group of two still share", {0, 1, 4}, {1, 2, 3, 0b10011}, true},
        {"two active channels of three members", {0, 1, 4}, {0, 0, 2, 0b00011}, false},
        {"an active channel without a group", {0, 1, 4}, {0, 0, 3, 0b100011}, false},
        {"no channel has a group yet", {}, {0, 0, 3, 0b00111}, false},
        {"session mode 2", {0, 1, 4}, {2, 0, 3, 0b10011}, false},
        {"a raw group of three", {0, 1, 4}, {0, 3, 3, 0b10011}, false},
    };
    for (const sCase& c : cases) {
        sMultiCamMembership m;
        for (size_t ch : c.members)
            MultiCamEnable(m, ch, true);
        EXPECT_EQ(SharedCTFPoolWanted(m, c.state), c.shared) << c.story;
    }
}

}  // namespace
