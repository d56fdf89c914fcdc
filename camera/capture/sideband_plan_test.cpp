#include "camera/capture/sideband_plan.h"

#include <gtest/gtest.h>

namespace {

using namespace sideband_plan;

// The receiver is set up for the last side-band stream that is on, by its data type when it
// has one and else by its selectors, on the camera's own side-band queue.
TEST(SidebandPlan, TheLastStreamOnIsTakenOnTheCamerasQueue) {
    sSensorStreamInfo info{};
    info.streams[kSensorStreamImage].enabled = true;
    sSidebandPlan plan = SidebandPlanOf(info, 0);
    EXPECT_EQ(plan.dataPathFlags, 1u << 15);
    EXPECT_FALSE(plan.on) << "the image alone needs no side-band set-up";

    info.streams[kSensorStreamSideband1] = {true, 0x12, 4096, 0, 0, nullptr, 0};
    constexpr uint32_t kSelectors[] = {0x1'2B00 | 1, 0x0'3000 | 2};
    info.streams[kSensorStreamSideband3] = {true, 0, 8192, 0, 0, kSelectors, 2};
    struct Case {
        size_t camera;
        uint32_t queue;
    };
    for (const Case c : {Case{0, 0x20}, Case{1, 0x21}, Case{2, 0}, Case{5, 0x23}, Case{6, 0}}) {
        SCOPED_TRACE(c.camera);
        plan = SidebandPlanOf(info, c.camera);
        EXPECT_EQ(plan.dataPathFlags, 1u << 15 | 1u << 0 | 1u << 2);
        EXPECT_TRUE(plan.on);
        EXPECT_EQ(plan.queue, c.queue);
    }
    ASSERT_EQ(plan.selectorCount, 2u) << "stream 3 has no data type";
    EXPECT_EQ(plan.selectors[0].index, 1);
    EXPECT_EQ(plan.selectors[0].streamId, 0x2B);
    EXPECT_EQ(plan.selectors[0].enable, 1);
    EXPECT_EQ(plan.selectors[1].streamId, 0x30);
    EXPECT_EQ(plan.selectors[1].enable, 0);
    EXPECT_EQ(plan.dmaBytes, 8192u);

    info.streams[kSensorStreamSideband3].enabled = false;
    plan = SidebandPlanOf(info, 0);
    EXPECT_EQ(plan.streamId, 0x12) << "stream 1, by its data type";
    EXPECT_EQ(plan.selectorCount, 0u);
}

// A stream that claims more selectors than the receiver takes is cut to what it takes.
TEST(SidebandPlan, ALongSelectorListIsBounded) {
    uint32_t many[kSidebandSelectorsMax + 4] = {};
    sSensorStreamInfo info{};
    info.streams[kSensorStreamSideband2] = {true, 0, 64, 0, 0, many, std::size(many)};
    EXPECT_EQ(SidebandPlanOf(info, 0).selectorCount, kSidebandSelectorsMax);
}

}  // namespace
