/*
 * Checks the cubic kernel at single distances, then the taps built from it at scaled positions,
 * and last who owns the radius tables in a camera set. The set test depends on its order:
 * initialise, share camera 0's tables by copying its record, then free them through camera 0
 * alone.
 */
#include <gtest/gtest.h>

#include "camera/depth/config/cam_params.h"

namespace {

TEST(DepthKernel, CubicConvolutionValues) {
    // Keys' kernel with a = -0.5 at hand-computed distances.
    const double cases[][2] = {{0, 1},          {1, 0},   {2, 0},        {1.5, -0.0625},
                               {-1.5, -0.0625}, {2.5, 0}, {0.5, 0.5625}, {-0.25, 0.8671875}};
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(JustCubic(c[0]), c[1]) << c[0];
}

TEST(DepthKernel, TapsStretchTheKernelOnlyWhenShrinking) {
    double positions[] = {-3, -2, -1, 0, 1, 2, 3};
    double taps[7];
    // At 0.5 both the distance and the weight are halved: position 1 reads the kernel at 0.5, and
    // 0.5625 * 0.5 = 0.28125.
    cubicCoeff(positions, 0.5, 7, taps);
    EXPECT_DOUBLE_EQ(taps[3], 0.5);       // kernel(0) * 0.5
    EXPECT_DOUBLE_EQ(taps[4], 0.28125);   // kernel(0.5) * 0.5
    EXPECT_DOUBLE_EQ(taps[5], 0.0);       // kernel(1) * 0.5
    EXPECT_DOUBLE_EQ(taps[0], -0.03125);  // kernel(1.5) * 0.5
    cubicCoeff(positions, 1.0, 7, taps);
    EXPECT_DOUBLE_EQ(taps[4], 0.0);
    EXPECT_DOUBLE_EQ(taps[3], 1.0);
    // In place: each tap replaces its own position.
    double inPlace[] = {0.5, 1.5};
    cubicCoeff(inPlace, 2.0, 2, inPlace);
    EXPECT_DOUBLE_EQ(inPlace[0], 0.5625);
    EXPECT_DOUBLE_EQ(inPlace[1], -0.0625);
}

TEST(DepthKernel, SetOwnsOnlyTheTargetCamerasTables) {
    CamParamsSet set;
    for (CamParams& cam : set.cams) {
        // Non-zero values beforehand show which fields the initialisation resets.
        cam.focalLength = 4.2;
        cam.sampleCount = 7;
        cam.position[1] = 3;
        cam.rotation[4] = 1;
    }
    InitCamParamsSet(set);
    EXPECT_EQ(set.cams[0].sampleCount, 256u);
    ASSERT_NE(set.cams[0].undistortedRadii, nullptr);
    ASSERT_NE(set.cams[0].distortedRadii, nullptr);
    for (int i = 1; i < 5; i++) {
        EXPECT_EQ(set.cams[i].sampleCount, 0u);
        EXPECT_EQ(set.cams[i].undistortedRadii, nullptr);
        EXPECT_EQ(set.cams[i].position[1], 0.0);
        EXPECT_EQ(set.cams[i].rotation[4], 0.0);
        EXPECT_EQ(set.cams[i].focalLength, 4.2);  // the model's values are left for the producers
    }
    // The copy shares the pointers, so freeing through cams[3] as well would release the tables
    // twice.
    CopyCamParams(set.cams[3], set.cams[0]);
    EXPECT_EQ(set.cams[3].distortedRadii, set.cams[0].distortedRadii);
    FreeCamParams(set.cams[0]);
    FreeCamParams(set.cams[0]);  // harmless
    EXPECT_EQ(set.cams[0].undistortedRadii, nullptr);
    // The count outlasts the tables, so only the null pointers show that they are gone.
    EXPECT_EQ(set.cams[0].sampleCount, 256u);
}

}  // namespace
