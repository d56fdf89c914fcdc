#include "camera/backend/FrameHistory/GroupStillPlan.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

sGroupMember Member(uint8_t channel, bool enqueue, bool selected, uint32_t slaveProcMode = 0) {
    return {.channel = channel,
            .enqueue = enqueue,
            .stillSelected = {selected, false},
            .slaveProcMode = slaveProcMode,
            .stillMarker = 2};
}

std::vector<uint8_t> SentChannels(const sGroupPlanInput& in, const sGroupPlan& plan) {
    std::vector<uint8_t> channels;
    for (size_t i = 0; i < plan.orderCount; ++i)
        channels.push_back(in.members[plan.order[i]].channel);
    return channels;
}

// Who of a complete group is sent, in which order, and with which still marker.
TEST(GroupStillPlan, MembersSentTheirOrderAndStillMarkers) {
    struct sCase {
        const char* story;
        sGroupPlanInput in;
        std::vector<uint8_t> sent;          // channels, in the order sent
        std::vector<uint8_t> stillMarkers;  // by member
        std::vector<bool> preview;          // by member
    };
    const sCase cases[] = {
        {"a preview group: every member goes out as preview, the master first",
         {.members = {Member(1, false, false), Member(0, true, false)}, .count = 2},
         {0, 1},
         {2, 2},
         {true, true}},
        {"pairFlag: the partners go out before the capture member",
         {.members = {Member(0, true, true), Member(1, false, true)},
          .count = 2,
          .captureTrigger = true,
          .pairFlag = true},
         {1, 0},
         {2, 2},
         {false, false}},
        {"a still: a member not chosen for it is dropped and the group's markers fall to 1",
         {.members = {Member(0, true, true), Member(1, false, false)},
          .count = 2,
          .captureTrigger = true},
         {0},
         {1, 1},
         {false, true}},
        {"the still mask leaves a chosen member out",
         {.members = {Member(0, true, true), Member(1, false, true), Member(4, false, true)},
          .count = 3,
          .captureTrigger = true,
          .stillChannelMask = 0b00011},
         {0, 1},
         {3, 3, 3},
         {false, false, false}},
        {"a slave on reduced processing counts neither in the still nor in its marker",
         {.members = {Member(0, true, true), Member(1, false, true, 1)},
          .count = 2,
          .captureTrigger = true},
         {0, 1},
         {1, 1},
         {false, false}},
        {"the depth engine pairs capture channel 0 with channel 4; a third member is 1",
         {.members = {Member(0, true, true), Member(4, false, true), Member(1, false, true)},
          .count = 3,
          .captureTrigger = true,
          .pdeEnable = true},
         {0, 4, 1},
         {2, 2, 1},
         {false, false, false}},
    };
    for (const sCase& c : cases) {
        SCOPED_TRACE(c.story);
        const sGroupPlan plan = PlanGroupStill(c.in);
        EXPECT_EQ(SentChannels(c.in, plan), c.sent);
        for (size_t i = 0; i < c.in.count; ++i) {
            EXPECT_EQ(plan.member[i].stillMarker, c.stillMarkers[i]) << i;
            EXPECT_EQ(plan.member[i].sendAsPreview, c.preview[i]) << i;
        }
    }
}

TEST(GroupStillPlan, DepthEnginePairsAndTheirStillFlags) {
    EXPECT_EQ(PdePartnerChannel(0), 4);
    EXPECT_EQ(PdePartnerChannel(1), 0);
    EXPECT_EQ(PdePartnerChannel(4), -1);
    sGroupPlanInput in{
        .members = {Member(1, true, true), Member(0, false, true), Member(4, false, true)},
        .count = 3,
        .captureTrigger = true,
        .pdeEnable = true};
    sGroupPlan plan = PlanGroupStill(in);
    EXPECT_EQ(plan.pdePartner, 1u);
    EXPECT_FALSE(plan.member[0].stillFromHistory) << "the pair is processed as one";
    EXPECT_FALSE(plan.member[1].stillFromHistory);
    EXPECT_TRUE(plan.member[2].stillFromHistory);
    // A partner on reduced processing beside a preview capture frame is no pair of two.
    in.captureTrigger = false;
    in.members[1].slaveProcMode = 1;
    plan = PlanGroupStill(in);
    EXPECT_EQ(plan.member[1].stillMarker, 1);
    EXPECT_EQ(plan.member[0].stillMarker, 2);
    // Capture channel 4 has no partner: every member is a still of its own.
    in.members[0].channel = 4;
    in.members[2].channel = 2;
    plan = PlanGroupStill(in);
    EXPECT_EQ(plan.pdePartner, sGroupPlan::kNoPartner);
}

}  // namespace
