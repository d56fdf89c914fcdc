#include "camera/controller/defaults_3a.h"

#include <gtest/gtest.h>

#include "camera/flow/services/CTuningParamService.h"
#include "kfx/testing/FrameworkTest.h"

namespace {

class DutyCycle : public kfx::testing::FrameworkTest {
protected:
    void SetUp() override {
        FrameworkTest::SetUp();
        decimation = new CPipelineDecimationService("Decimation", nullptr, 8, 26);
    }
    void TearDown() override {
        delete decimation;
        FrameworkTest::TearDown();
    }
    // The pattern and period of a slot of the channel's table; {0, 0} for one never set.
    std::pair<uint32_t, uint32_t> Slot(size_t channel, int table, uint32_t slot) {
        int unused = -1;
        uint32_t pattern = 0, period = 0;
        decimation->GetConfigSetting(slot, channel, unused, table, &pattern, &period);
        return {pattern, period};
    }
    CPipelineDecimationService* decimation = nullptr;
};

TEST_F(DutyCycle, EntriesGoInOrderAndAFailedOneLeavesTheRest) {
    // Slot 40 lies beyond the table's 26: that entry fails, the one after it still goes in.
    const sDSCProcessingDutyCycleConfig entries[] = {{3, 0b101, 4}, {40, 1, 2}, {5, 1, 3}};
    EXPECT_EQ(PipelineDutyCyclControlInit(*decimation, 1, entries, 3, 2, 0xFFFF), -1);
    EXPECT_EQ(Slot(1, 2, 3), std::make_pair(0b101u, 4u));
    EXPECT_EQ(Slot(1, 2, 5), std::make_pair(1u, 3u));
    EXPECT_EQ(Slot(1, 2, 17), std::make_pair(0u, 0u)) << "no preview rate set by the host";
}

TEST_F(DutyCycle, APreviewRateThinsTheTablesRateDownToIt) {
    struct sCase {
        int table;
        uint16_t previewRate;  // Q8
        uint32_t period;       // of the preview slot
    };
    const sCase cases[] = {
        {1, 30 << 8, 8},   // 240 / 30
        {2, 30 << 8, 2},   // 60 / 30
        {3, 24 << 8, 5},   // 120 / 24, truncated
        {4, 30 << 8, 1},   // a table without a rate of its own keeps every frame
        {2, 0x80, 1},      // below one frame a second
        {1, 250 << 8, 1},  // faster than the table: every frame
    };
    for (const sCase& k : cases) {
        SCOPED_TRACE(k.table);
        EXPECT_EQ(PipelineDutyCyclControlInit(*decimation, 0, nullptr, 0, k.table, k.previewRate),
                  0);
        EXPECT_EQ(Slot(0, k.table, 17), std::make_pair(1u, k.period));
    }
}

}  // namespace
