// Where an update's phase pixels lie in the AFE and FPC planes, worked by hand on the QJ table
// (H0 at (18, 15) and H1 at (19, 15), pitch 8, focus cells of 8 x 8 from (18, 14)).

#include "camera/focus/pdaf/engine/pixel_engine_geometry.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

namespace PDAF {
namespace {

using PixelEngine::Geometry;

void ExpectPart(const Geometry::AFE& g, std::array<uint32_t, 6> want) {
    EXPECT_EQ(g.planeWidth, want[0]);
    EXPECT_EQ(g.planeRows, want[1]);
    EXPECT_EQ(g.left, want[2]);
    EXPECT_EQ(g.top, want[3]);
    EXPECT_EQ(g.right, want[4]);
    EXPECT_EQ(g.bottom, want[5]);
}

constexpr Rect kWhole = {0, 0, 4224, 3176};
constexpr Rect kUpdate = {800, 400, 640, 480};

TEST(PdafInputGeometry, OneAfeRectangleTakesTheWholeUpdate) {
    const Rect afe[2] = {kWhole, {}};
    const Rect fpc[2] = {kWhole, {}};
    Geometry::AFE out[2];
    GetPixelEngineInputGeometryForCrop(SENSORDESCR_QJ_IMX405_2X1HHC, PixelEngine::kLayoutFpcAfe,
                                       0x11, kUpdate, afe, fpc, out);
    ExpectPart(out[0], {528, 397, 100, 50, 180, 110});
    EXPECT_EQ(out[0].channelA, kH0);
    EXPECT_EQ(out[0].channelB, -1);
    EXPECT_EQ(out[0].mode, 0x11u);
    // Every FPC row holds both regions: 2 * (524 + 524) words. 49 rows (y 15 to 399) lie above
    // the update and 98 + 98 phase pixels left of it in its first row.
    EXPECT_EQ(out[0].fpcOffset, 2u * (2096 * 49 + 2 * 196));
    EXPECT_EQ(out[0].fpcStride0, 2u * 2096);
    EXPECT_EQ(out[0].fpcStride1, 2u * 2096);
    const Geometry::AFE zero{};
    EXPECT_EQ(std::memcmp(&out[1], &zero, sizeof zero), 0);

    // Without FPC planes the FPC fields stay zero.
    GetPixelEngineInputGeometryForCrop(SENSORDESCR_QJ_IMX405_2X1HHC, PixelEngine::kLayoutAfe, 0,
                                       kUpdate, afe, fpc, out);
    EXPECT_EQ(out[0].fpcOffset, 0u);
    EXPECT_EQ(out[0].fpcStride0, 0u);
    EXPECT_EQ(out[0].fpcStride1, 0u);
}

TEST(PdafInputGeometry, TwoAfeRectanglesSplitAtTheSnappedMidpoint) {
    const Rect afe[2] = {{0, 0, 2400, 3176}, {1824, 0, 2400, 3176}};
    const Rect fpc[2] = {};
    const Rect update = {1800, 400, 640, 480};
    Geometry::AFE out[2];
    GetPixelEngineInputGeometryForCrop(SENSORDESCR_QJ_IMX405_2X1HHC, PixelEngine::kLayoutAfeDual, 0,
                                       update, afe, fpc, out);
    // Midpoint (1824 + 2400) / 2 = 2112, moved down onto the grid: 18 + 8 * 261 = 2106.
    ExpectPart(out[0], {300, 397, 225, 50, 263, 110});
    // The second part starts at 2106, 282 pixels into the second rectangle.
    ExpectPart(out[1], {300, 397, 35, 50, 77, 110});
    EXPECT_EQ(out[1].channelA, kH0);

    // An update wholly inside the first rectangle leaves the second record empty.
    GetPixelEngineInputGeometryForCrop(SENSORDESCR_QJ_IMX405_2X1HHC, PixelEngine::kLayoutAfeDual, 0,
                                       kUpdate, afe, fpc, out);
    ExpectPart(out[0], {300, 397, 100, 50, 180, 110});
    EXPECT_EQ(out[1].planeWidth, 0u);
    EXPECT_EQ(out[1].channelA, 0);  // cleared, not marked absent
}

TEST(PdafInputGeometry, VerticalTypesAndAlternatingRowLengths) {
    // The QZ layout: H rows at y = 19 + 8j (two regions), V0 at 23 + 16j and V1 at 31 + 16j.
    const Rect afe[2] = {kWhole, {}};
    const Rect fpc[2] = {kWhole, {}};
    Geometry::AFE out[2];
    GetPixelEngineInputGeometryForCrop(SENSORDESCR_QZ_IMX343_1X1HVC, PixelEngine::kLayoutFpcAfe, 0,
                                       kUpdate, afe, fpc, out);
    EXPECT_EQ(out[0].channelA, kH0);
    EXPECT_EQ(out[0].channelB, kV0);
    // Sorted by y the rows are H (2 * (262 + 262)), V0 (2 * 524), V1 (2 * 524): one length.
    EXPECT_EQ(out[0].fpcStride0, 2u * 1048);
    EXPECT_EQ(out[0].fpcStride1, 2u * 1048);
}

}  // namespace
}  // namespace PDAF
