/*
 * Exercises a container from build() on three paths: a normal start, a platform on which
 * initialisation fails, and the byte comparison of network outputs with the seeded reference
 * vectors. Initialisation has to come before the other calls, since the processors, parameters and
 * vectors they read are null or zero until then. Each test owns its container through a
 * unique_ptr, which deletes it through the virtual destructor.
 */
#include "camera/faces/detect/ZidAttnAlgoContainer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "kfx/testing/LoggedLines.h"

namespace {

TEST(ZidAttnAlgoContainer, StartsEveryProcessorFromTheBuiltInConfigurations) {
    std::unique_ptr<ZidAttnAlgoContainer> c(ZidAttnAlgoContainer::build());
    ASSERT_EQ(c->initialize(5, CDcnAttnEbony::ControlBlock{}), 0);
    EXPECT_EQ(c->preBufferCount, 1u);
    EXPECT_EQ(c->preBuffers[0].rows, 128u);
    EXPECT_EQ(c->preBuffers[0].rowBytes, 128u);
    EXPECT_EQ(c->attnMeta.size, 256u);
    EXPECT_EQ(c->attnMeta.outputCount, 1u);
    EXPECT_EQ(c->params.landmarkOutputs[0].channels, 8u);
    // The post-processing was handed the pre-processing's parameters: it takes a landmark blob.
    std::vector<int8_t> lo(8192, -127);
    FwDetectorMetaBuffer l{reinterpret_cast<uint64_t>(lo.data()), 8192, {0, 0}, 1};
    sCIspFwDetectorFace face{};
    face.valid = 1;
    face.orientation = 1;
    face.box = {400, 500, 300, 300};
    face.distance = 400;
    sCIspFwDetectorADResults r{};
    // The attention output may be null: the landmark blob alone is enough for a true result.
    EXPECT_TRUE(c->postProc->process(nullptr, &l, 0, 0, face, r));
    EXPECT_EQ(r.landmarkOutputPresent, 1);

    // Must be in place before memCount() runs, or the report's lines are not captured.
    kfx::testing::LoggedLines logged(kfx::testing::LoggedLines::kErrors |
                                     kfx::testing::LoggedLines::kPrints);
    // The 172288 equals 32768 + 16384 + 256 + 8192 + 114688, the sizes of the crop, goc,
    // attention, landmark and depth vectors.
    EXPECT_EQ(c->memCount(), 2504u + 1264 + 172288 + 232 + 32836);
    EXPECT_NE(logged.Text().find("[mem] AD testVector, 172288"), std::string::npos)
        << logged.Text();
}

TEST(ZidAttnAlgoContainer, OcclusionProcessorsThatDoNotStartFailTheInitialisation) {
    kfx::testing::LoggedLines logged;
    std::unique_ptr<ZidAttnAlgoContainer> c(ZidAttnAlgoContainer::build());
    EXPECT_EQ(c->initialize(0, CDcnAttnEbony::ControlBlock{}), -1);
}

TEST(ZidAttnAlgoContainer, TheBitExactComparisonCountsDifferences) {
    std::unique_ptr<ZidAttnAlgoContainer> c(ZidAttnAlgoContainer::build());
    ASSERT_EQ(c->initialize(3, CDcnAttnEbony::ControlBlock{}), 0);
    std::vector<uint8_t> attn(c->vectors->attention, c->vectors->attention + 256);
    std::vector<uint8_t> lo(8192, 0);
    // Spreads the packed 16-byte rows to the stride of 64: row 7 moves from offset 112 to 448.
    for (int r = 0; r < 128; ++r)
        std::copy_n(c->vectors->landmark + 16 * r, 16, lo.begin() + 64 * r);
    attn[10] = static_cast<uint8_t>(attn[10] + 3);
    lo[64 * 7 + 2] = static_cast<uint8_t>(lo[64 * 7 + 2] - 5);
    lo[64 * 7 + 40] = 99;  // outside the 16 compared bytes of the row
    FwDetectorMetaBuffer a{reinterpret_cast<uint64_t>(attn.data()), 256, {0, 0}, 1};
    ZidCompareCounts ac, lc;
    c->verifyNetOutput(&a, lo.data(), ac, lc);
    EXPECT_EQ(ac.differing, 1u);
    // Taken from the stored bytes, not written as 3, because the addition may wrap: 254 + 3
    // becomes 1, a difference of 253.
    EXPECT_EQ(ac.absoluteDifference,
              static_cast<uint64_t>(std::abs(int(attn[10]) - int(c->vectors->attention[10]))));
    EXPECT_EQ(lc.differing, 1u);
    uint64_t sum = 0;
    for (int i = 0; i < 2048; ++i)
        sum += c->vectors->landmark[i];
    EXPECT_EQ(lc.expectedSum, sum);
}

}  // namespace
