// Phase-detection focus through the world: a subject at the distance whose sharp code is 140
// and the lens at 60 settle within a histogram bin (4 codes) in fewer frames than the contrast
// scan's 15, and stay; a blank subject reports no data (status 1) and leaves the lens to the
// contrast scan. Both from the depth engine's shift map and from the AFE processing's records.

#include <gtest/gtest.h>

#include <cmath>

#include "kfx/testing/FrameworkTest.h"
#include "tests/lumen/pdaf_loop/pdaf_loop_rig.h"

namespace {

class PdafLoop : public kfx::testing::FrameworkTest {
protected:
    void SetUp() override {
        FrameworkTest::SetUp();
        engine = new CAFAFE("CH0AF", nullptr);
    }
    void TearDown() override {
        delete engine;
        FrameworkTest::TearDown();
    }
    CAFAFE* engine = nullptr;
};

TEST_F(PdafLoop, SceneAtADistanceIsReachedInFewerFramesThanAContrastScan) {
    for (bool records : {false, true})
        for (double sharp : {140.0, 30.0, 230.0}) {
            SCOPED_TRACE(records ? "the AFE records" : "the shift map");
            pdaf_loop::Loop loop(*engine, 60);
            loop.phaseRecords = records;
            loop.distance = pdaf_loop::DistanceForCode(loop.optics, sharp);
            ASSERT_NEAR(loop.SharpCode(), sharp, 1e-6);
            const int frames = loop.FramesToFocus(14, 4);
            EXPECT_GT(frames, 0) << sharp << ": lens at " << loop.lens;
            for (int frame = 0; frame < 10; frame++) {
                loop.Frame();
                EXPECT_EQ(loop.out.status, PDAF::kStatusTracking) << sharp;
                EXPECT_LE(std::fabs(loop.lens - sharp), 4) << sharp;
            }
        }
}

TEST_F(PdafLoop, BlankSceneFallsBackToAContrastScan) {
    for (bool records : {false, true}) {
        SCOPED_TRACE(records ? "the AFE records" : "the shift map");
        pdaf_loop::Loop loop(*engine, 60);
        loop.phaseRecords = records;
        for (int frame = 0; frame < 5; frame++) {
            loop.Frame();
            EXPECT_EQ(loop.out.status, PDAF::kStatusNoData);
            EXPECT_EQ(loop.out.available, 1);  // rebuilt by the correction path
            EXPECT_EQ(loop.out.muteFocusHint, 0);
            EXPECT_EQ(loop.lens, 60);
        }
    }
}

}  // namespace
