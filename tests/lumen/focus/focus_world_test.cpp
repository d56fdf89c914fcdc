// The focus filter closes focus through the world: a chart at a distance, the lens where the
// filter last sent it (through a code-to-position map), the picture blurred by the lens's defocus,
// and the statistics pipe's focus window, read back as the firmware reads its result memories,
// as the filter's statistics. No score is made up: each comes from the defocused chart.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "camera/abi/host_metadata.h"
#include "camera/abi/host_metadata_3a.h"
#include "camera/abi/statistics.h"
#include "camera/focus/filter/CAFTovra.h"
#include "camera/records/sMetaData.h"
#include "kfx/testing/FrameworkTest.h"
#include "tests/lumen/focus/focus_world_rig.h"

namespace {

class FocusThroughTheWorld : public kfx::testing::FrameworkTest {
protected:
    void SetUp() override {
        FrameworkTest::SetUp();
        filter = std::make_unique<CAFTovra>("AFDualPrime", nullptr, 40, 0, 6);
        ASSERT_NE(filter->Engine(0), nullptr);
        uint8_t weights[kStatAFWindowCount] = {1};
        filter->Engine(0)->SetWindowWeight(weights);
        host.assign(sizeof(sCIspMetaDataShared) + sizeof(sCIspMetaDataSharedAF), 0);
        auto* header = reinterpret_cast<sCIspMetaDataShared*>(host.data());
        header->sectionCount = 4;
        header->sectionOffset[static_cast<size_t>(eCISPMetaDataField::AF)] =
            sizeof(sCIspMetaDataShared);
        meta = std::make_unique<sMetaData>();
    }
    void TearDown() override {
        filter.reset();
        FrameworkTest::TearDown();
    }

    const sCIspMetaDataSharedAF& Host() const {
        return *reinterpret_cast<const sCIspMetaDataSharedAF*>(host.data() +
                                                               sizeof(sCIspMetaDataShared));
    }

    // One frame: the pipe measures the chart as the lens now blurs it and the filter steps on
    // it; the lens carries out the request within the frame and echoes it in the next frame's
    // metadata.
    void Frame() {
        _FE_3A_Stats_Fennel& stats = world.Measure();
        sAFMetaData& echo = meta->af;
        echo = last;
        echo.status = 0;
        echo.lensPos = world.lens;
        meta->frameNumber++;
        std::memset(&last, 0, sizeof last);
        filter->CAFProcess(0,
                           {.stats = &stats,
                            .meta = meta.get(),
                            .hostMeta = host.data(),
                            .hostMetaBytes = host.size()},
                           &last);
        if (last.request != 0)
            world.lens = last.lensPos;
        doneCount += last.searchDone;
        scores.push_back(world.Score());
    }

    focus_world::WorldScene world;
    std::unique_ptr<CAFTovra> filter;
    std::vector<uint8_t> host;
    std::unique_ptr<sMetaData> meta;
    sAFMetaData last{};
    int doneCount = 0;
    std::vector<int64_t> scores;
};

// From infinity, a one-shot scan over the thirteen positions ends within half their largest gap
// (11 codes) of the code that focuses the chart, reports its end once, and the chart's contrast
// there is the best the scan saw.
TEST_F(FocusThroughTheWorld, OneShotFromInfinityEndsWhereTheChartIsSharp) {
    const uint8_t list[] = {13, 31, 48, 66, 86, 107, 128, 149, 171, 192, 213, 234, 255};
    ASSERT_TRUE(filter->Engine(0)->SetSearchPosition(list, sizeof list));
    struct Case {
        double metres;
    };
    for (const Case c : {Case{0.5}, Case{0.2}, Case{0.12}}) {
        SCOPED_TRACE(c.metres);
        world.distance = c.metres;
        world.lens = 0;
        doneCount = 0;
        Frame();
        Frame();
        scores.clear();
        ASSERT_TRUE(filter->CmdOneShot(0));
        for (int i = 0; i < 60 && doneCount == 0; i++)
            Frame();
        const double sharp = world.SharpCode();
        EXPECT_EQ(doneCount, 1);
        EXPECT_LE(std::fabs(world.lens - sharp), 11)
            << "lens " << world.lens << ", sharp at " << sharp;
        for (int i = 0; i < 3; i++)
            Frame();
        EXPECT_EQ(doneCount, 1) << "a finished scan stays finished";
        const int64_t best = *std::max_element(scores.begin(), scores.end());
        EXPECT_GE(scores.back() * 10, best * 9) << "the lens rests where the chart is sharp";
        EXPECT_EQ(Host().focusedPos, world.lens);
    }
}

// A flat grey has no contrast at any position: the windows score 0 and the scan still ends.
TEST_F(FocusThroughTheWorld, AFlatSceneScoresNothingAndTheScanStillEnds) {
    world.pipes.SetPicture(0, [](double, double) { return std::array<double, 3>{90, 90, 90}; });
    ASSERT_TRUE(filter->CmdOneShot(0));
    for (int i = 0; i < 60 && doneCount == 0; i++)
        Frame();
    EXPECT_EQ(doneCount, 1);
    for (const int64_t s : scores)
        EXPECT_EQ(s, 0);
}

}  // namespace
