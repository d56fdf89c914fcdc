#include "camera/algocontrol/Fennel/still_shading.h"

#include <gtest/gtest.h>

#include <array>

namespace {

using namespace algocontrol::fennel;

std::array<uint16_t, 256> Grid(uint16_t level) {
    std::array<uint16_t, 256> g{};
    g.fill(level);
    return g;
}

// The lit scene's brightness weighs the centre most and mirrors about both centre lines; it
// decides how much of the flash calibration a still takes, the flash's level how strong it is.
TEST(StillShading, TheLitScenesCentreDecidesTheFlashShare) {
    struct {
        uint16_t level;
        uint32_t brightness;
        uint16_t share;
    } const uniform[] = {{0, 0, 0},       {300, 300, 0},      {301, 301, 1},
                         {700, 700, 565}, {1024, 1024, 1024}, {4000, 1024, 1024}};
    for (const auto& c : uniform) {
        SCOPED_TRACE(c.level);
        const auto g = Grid(c.level);
        EXPECT_EQ(StillFlashBrightness(g.data()), c.brightness);
        EXPECT_EQ(StillFlashLevel(StillFlashBrightness(g.data())), c.share);
    }
    // One cell lit: the centre's weight, 704, against the corner's, 22; each mirror alike.
    auto g = Grid(0);
    for (const size_t at : {7 * 16 + 7, 8 * 16 + 8, 7 * 16 + 8, 8 * 16 + 7}) {
        g.fill(0);
        g[at] = 65535;
        EXPECT_EQ(StillFlashBrightness(g.data()), 703u) << at;  // 704 * 65535 >> 16
    }
    for (const size_t at : {0, 15, 15 * 16, 255}) {
        g.fill(0);
        g[at] = 65535;
        EXPECT_EQ(StillFlashBrightness(g.data()), 21u) << at;  // 22 * 65535 >> 16
    }

    struct {
        uint32_t flashLevel;
        uint16_t blend;
    } const blends[] = {{0, 0}, {1, 0}, {2, 32}, {9, 256}, {12, 256}};
    for (const auto& c : blends)
        EXPECT_EQ(StillFlashBlend(c.flashLevel), c.blend) << c.flashLevel;
}

}  // namespace
