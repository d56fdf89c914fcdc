#include "sim/world/camera/focus_optics.h"

#include <gtest/gtest.h>

#include <numeric>

namespace sim::world::camera {
namespace {

// The lens is sharp where the thin-lens law puts the subject's image, and blurs on either side in
// proportion to its distance from there; nearer subjects need the lens further out.
TEST(FocusOptics, TheSubjectIsSharpOnlyWhereTheLensImagesIt) {
    const FocusOptics optics;
    EXPECT_DOUBLE_EQ(optics.FocusedUm(0), optics.infinityUm);
    EXPECT_DOUBLE_EQ(optics.FocusedUm(5000), optics.infinityUm);
    // 4.2 mm at 0.5 m: the image lies 4.2^2 / 495.8 mm = 35.6 um behind the focal plane.
    EXPECT_NEAR(optics.FocusedUm(0.5) - optics.infinityUm, 35.58, 0.01);
    EXPECT_GT(optics.FocusedUm(0.1), optics.FocusedUm(0.5));
    for (const double metres : {0.1, 0.5, 2.0}) {
        const double sharp = optics.FocusedUm(metres);
        EXPECT_NEAR(optics.BlurWidth(sharp, metres), 0, 1e-12);
        const double near = optics.BlurWidth(sharp + 20, metres);
        const double far = optics.BlurWidth(sharp - 20, metres);
        EXPECT_GT(near, 0);
        EXPECT_NEAR(near, far, 1e-9);
        EXPECT_NEAR(optics.BlurWidth(sharp + 40, metres), 2 * near, 1e-9);
    }
    // No subject given: every position is in focus.
    EXPECT_EQ(optics.BlurWidth(300, 0), 0);
}

// A disc spreads a line by its area over each pixel: symmetric weights that add up to one, as wide
// as the disc, and a disc smaller than a pixel already leaks into the neighbours.
TEST(FocusOptics, TheDiscSpreadsALineByItsChords) {
    EXPECT_EQ(LineSpread(0), std::vector<double>{1.0});
    EXPECT_EQ(LineSpread(0.05), std::vector<double>{1.0});
    for (const double diameter : {0.6, 3.0, 10.5}) {
        const std::vector<double> w = LineSpread(diameter);
        ASSERT_EQ(w.size() % 2, 1u);
        EXPECT_NEAR(std::accumulate(w.begin(), w.end(), 0.0), 1.0, 1e-12);
        for (size_t i = 0; i < w.size() / 2; i++) {
            EXPECT_DOUBLE_EQ(w[i], w[w.size() - 1 - i]);
            EXPECT_LE(w[i], w[i + 1]);
        }
    }
    EXPECT_EQ(LineSpread(10.5).size(), 11u);
    EXPECT_EQ(LineSpread(0.6).size(), 1u);
    EXPECT_EQ(LineSpread(1.2).size(), 3u);
    EXPECT_GT(LineSpread(1.2)[0], 0.0);
    EXPECT_LT(LineSpread(1.6)[1], LineSpread(1.2)[1]);
}

// A blurred edge goes from one side to the other over the disc's width; a blurred flat picture
// stays flat.
TEST(FocusOptics, ADefocusedPictureSpreadsItsEdgesOverTheDisc) {
    const Picture edge = [](double u, double) {
        return std::array<double, 3>{u < 0.5 ? 0.0 : 100.0, 0, 0};
    };
    const Picture blurred = Defocused(edge, 0.1, 1);
    EXPECT_EQ(blurred(0.44, 0.5)[0], 0);
    EXPECT_EQ(blurred(0.56, 0.5)[0], 100);
    const double middle = blurred(0.5, 0.5)[0];
    EXPECT_GT(middle, 20);
    EXPECT_LT(middle, 80);
    EXPECT_LT(blurred(0.47, 0.5)[0], middle);
    EXPECT_GT(blurred(0.53, 0.5)[0], middle);
    const Picture flat =
        Defocused([](double, double) { return std::array<double, 3>{7, 7, 7}; }, 0.2, 16.0 / 9);
    EXPECT_NEAR(flat(0.3, 0.9)[1], 7, 1e-12);
}

}  // namespace
}  // namespace sim::world::camera
