#include "camera/controller/generation/generation_geometry.h"

#include <gtest/gtest.h>

#include <iterator>

namespace {

// The expected rectangles are worked by hand from the sizing rules: the union of the requests,
// scaled into the front end, its output at least 544 x 416 (1088 x 832 side by side) in the
// requests' aspect, and the crop grown around its centre to match.
TEST(OptimizeFESSize, CoversTheRequestsWithTheLeastOutput) {
    const sCIspRect none{};
    struct sCase {
        const char* story;
        sFesSensor sensor;
        sCIspRect requests[3];
        bool valid[3];
        sCIspRect crop;
        sFesSize output;
    } const cases[] = {
        {"no request: nothing", {4032, 3024}, {none, none, none}, {false, false, false}, {}, {}},
        {"a full-HD request needs no raise",
         {4032, 3024},
         {{0, 0, 1920, 1080}, none, none},
         {true, false, false},
         {0, 0, 1920, 1080},
         {1920, 1080}},
        // 400 x 300 is below 544 x 416 on both sides; the height needs the larger factor, so the
        // output is 416 high and round(400 / 300 x 416) = 555, to 556, wide. The crop grows by
        // 78 and 58 on each side.
        {"a small request is raised in its aspect",
         {4032, 3024},
         {{500, 400, 400, 300}, none, none},
         {true, false, false},
         {422, 342, 556, 416},
         {556, 416}},
        {"the union of output 1 and the YCC window",
         {4032, 3024},
         {none, {100, 100, 1000, 600}, {800, 500, 600, 400}},
         {false, true, true},
         {100, 100, 1300, 800},
         {1300, 800}},
        // Side by side: 1000 x 700 is raised to 832 high and round(1000 / 700 x 832) = 1189,
        // to 1192 (a multiple of 8), wide.
        {"side by side has the larger minimum",
         {4032, 3024, 0, true},
         {{1000, 1000, 1000, 700}, none, none},
         {true, false, false},
         {904, 934, 1192, 832},
         {1192, 832}},
        // Reference coordinates at half the front end's: the crop is twice the request, the
        // output what the request needs, raised as above; the crop then covers twice it.
        {"a reference scale of two",
         {4032, 3024, 0, false, {0, 0, 2, 2, 1, 1}},
         {{100, 100, 400, 300}, none, none},
         {true, false, false},
         {44, 84, 1112, 832},
         {556, 416}},
        {"a grown crop stays inside the image",
         {1280, 720},
         {{1000, 500, 300, 200}, none, none},
         {true, false, false},
         {656, 304, 624, 416},
         {624, 416}},
    };
    for (const sCase& c : cases) {
        const sFesSizing s = OptimizeFESSize(c.sensor, c.requests, c.valid);
        EXPECT_EQ(s.any, c.valid[0] || c.valid[1] || c.valid[2]) << c.story;
        if (!s.any)
            continue;
        EXPECT_EQ(s.crop, c.crop) << c.story << ": " << s.crop.x << "," << s.crop.y << " "
                                  << s.crop.width << "x" << s.crop.height;
        EXPECT_EQ(s.output.width, c.output.width) << c.story;
        EXPECT_EQ(s.output.height, c.output.height) << c.story;
    }
}

// A processing window that the host placed beside the requests (the YCC capture output's crop)
// widens the crop, and the output follows the crop.
TEST(OptimizeFESSize, TheCropAlsoHoldsThePlacedProcessingWindows) {
    const sCIspRect requests[3] = {{0, 0, 1920, 1080}, {}, {}};
    const bool valid[3] = {true, false, false};
    const sCIspRect window{1800, 900, 400, 300};
    const sFesSizing s = OptimizeFESSize({4032, 3024}, requests, valid, std::span(&window, 1));
    EXPECT_EQ(s.crop, (sCIspRect{0, 0, 2200, 1200}));
    EXPECT_EQ(s.output.width, 2200u);
    EXPECT_EQ(s.output.height, 1200u);
}

TEST(SinglePipelineMaxFESOutputSize, TheWholeImageWithItsMarginWithinTheLimit) {
    struct sCase {
        sFesSensor sensor;
        sFesSize width_height;
    } const cases[] = {
        // 4032 x 1.05 = 4233.6 is above the limit; 3024 x 1.05 = 3175.2, to 3176.
        {{4032, 3024}, {4224, 3176}},
        // 1920 x 1.05 = 2016; 1080 x 1.05 = 1134.
        {{1920, 1080}, {2016, 1134}},
        // A small sensor is raised to the minimum.
        {{480, 360}, {544, 416}},
        // Binned horizontally by two: 2016 x 1.05 = 2116.8, to 2120 (a multiple of 8) side by
        // side; 1512 x 1.05 = 1587.6, to 1588 (a multiple of 4).
        {{4032, 1512, 1, true}, {2120, 1588}},
    };
    for (const sCase& c : cases) {
        const sFesSize s = SinglePipelineMaxFESOutputSize(c.sensor, {4224, 3176});
        EXPECT_EQ(s.width, c.width_height.width) << c.sensor.width;
        EXPECT_EQ(s.height, c.width_height.height) << c.sensor.width;
    }
}

TEST(FesAdjustedCrop, MovesTheCornerIntoTheScalersOutput) {
    const sReferenceMapping same{};
    // The scaler reads 2000 x 1000 from (400, 200) and writes 1000 x 500: a request at (1000,
    // 700) lands at (300, 250).
    EXPECT_EQ(
        FesAdjustedCrop({1000, 700, 640, 480}, same, {400, 200, 2000, 1000}, {1000, 500}, false),
        (sCIspRect{300, 250, 640, 480}));
    // Left of the window it starts at 0; an odd corner is made even, or aligned to 32 x 8 for
    // compressed YCC output.
    EXPECT_EQ(FesAdjustedCrop({100, 100, 64, 64}, same, {400, 200, 2000, 1000}, {1000, 500}, false),
              (sCIspRect{0, 0, 64, 64}));
    EXPECT_EQ(FesAdjustedCrop({1003, 703, 64, 64}, same, {0, 0, 1000, 500}, {1000, 500}, false),
              (sCIspRect{1002, 702, 64, 64}));
    EXPECT_EQ(FesAdjustedCrop({1003, 703, 64, 64}, same, {0, 0, 1000, 500}, {1000, 500}, true),
              (sCIspRect{992, 696, 64, 64}));
    EXPECT_EQ(FesAdjustedCrop({10, 10, 4, 4}, same, {0, 0, 1000, 500}, {0, 0}, false),
              (sCIspRect{0, 0, 4, 4}))
        << "no output size: no scale";
}

}  // namespace

namespace {

TEST(MeteringWindows, AreCheckedAndMappedIntoStatisticsPixels) {
    struct sCheck {
        sCIspRectNormalized n;
        bool invalid;
    } const checks[] = {
        {{0, 0, 1000, 1000}, false}, {{500, 500, 500, 500}, false}, {{1000, 0, 1, 1}, true},
        {{0, 0, 0, 10}, true},       {{0, 0, 1001, 10}, true},      {{600, 0, 401, 10}, true},
        {{0, 999, 10, 2}, true},
    };
    for (const sCheck& c : checks)
        EXPECT_EQ(NormalizedWindowInvalid(c.n), c.invalid)
            << c.n.x << "," << c.n.y << " " << c.n.width << "x" << c.n.height;

    // 4032 x 3024 in thousandths, each side down to a multiple of 4: 250 is 1008, 500 is 2016;
    // a sliver is at least 4 wide.
    EXPECT_EQ(MapNormalizedRawRect2Stat({250, 500, 500, 1}, 4032, 3024),
              (sCIspRect{1008, 1512, 2016, 4}));
    // Within a view at (100, 50) of 2000 x 1000: the corner aligned down to 4, the size cut at
    // the view's edge.
    const sCIspRect view{100, 50, 2000, 1000};
    EXPECT_EQ(StatWindowMap({500, 500, 500, 500}, view), (sCIspRect{1100, 548, 1000, 500}));
    EXPECT_EQ(StatWindowMap({900, 0, 500, 1}, view), (sCIspRect{1900, 48, 200, 4}));
    EXPECT_EQ(StatWindow2User({1100, 550, 1000, 500}, view),
              (sCIspRectNormalized{500, 500, 500, 500}));
    EXPECT_EQ(StatWindow2User({0, 0, 4000, 100}, view), (sCIspRectNormalized{0, 0, 1000, 100}))
        << "left of the view is 0, wider than it is all of it";
}

// The view the statistics follow is the output's crop taken back through the front-end scaler;
// the tiles lie within the window of it, whole multiples of 4 from the window's corner.
TEST(StatisticsView, TheOutputsCropOnTheStatisticsInputAndItsTileGrid) {
    struct sCase {
        sCIspRect crop, frontEnd;
        sFesSize scaler;
        uint8_t shift;
        sCIspRect view;
    } const cases[] = {
        // The whole output of an unscaled front end.
        {{0, 0, 2112, 1188}, {0, 0, 2112, 1188}, {2112, 1188}, 0, {0, 0, 2112, 1188}},
        // A crop of a halved output, behind the front end's window.
        {{100, 50, 800, 400}, {16, 8, 2000, 1000}, {1000, 500}, 0, {216, 108, 1600, 800}},
        // Binned by two: x and width widen again, the window's corner with them.
        {{100, 50, 800, 400}, {16, 8, 2000, 1000}, {1000, 500}, 1, {432, 108, 3200, 800}},
        // An unsized scaler gives an empty view.
        {{0, 0, 100, 100}, {0, 0, 2000, 1000}, {0, 0}, 0, {0, 0, 0, 0}},
    };
    for (size_t i = 0; i < std::size(cases); i++) {
        const sCase& c = cases[i];
        EXPECT_EQ(StatOutputView(c.crop, c.frontEnd, c.scaler, c.shift), c.view) << i;
    }

    // 16 x 16 tiles over (50, 50, 900, 900) of 2112 x 1188: 1900 / 16 and 1069 / 16 down to 4.
    const sStatTileGrid g = StatTileGrid({0, 0, 2112, 1188}, {50, 50, 900, 900}, 16, 16);
    EXPECT_EQ(g.tileWidth, 116u);
    EXPECT_EQ(g.tileHeight, 64u);
    EXPECT_EQ(g.region, (sCIspRect{105, 59, 1856, 1024}));
    // Within a view that does not start at the corner, and with no tiles asked for.
    const sStatTileGrid moved = StatTileGrid({216, 108, 1600, 800}, {0, 500, 1000, 500}, 8, 4);
    EXPECT_EQ(moved.region, (sCIspRect{216, 508, 1600, 400}));
    const sStatTileGrid none = StatTileGrid({0, 0, 2112, 1188}, {50, 50, 900, 900}, 0, 16);
    EXPECT_EQ(none.tileWidth, 0u);
    EXPECT_EQ(none.region.width, 0u);
}

}  // namespace

namespace {

// The input and its margins move to even pixels at the output's scale; the output grows to the
// scaler's alignment, and the growth is split into the new margins.
TEST(ValidRectMargins, TakeTheInputToEvenPixelsAndGrowTheOutputToItsAlignment) {
    struct sCase {
        sBTRect input, output;
        bool sideBySide;
        sBTRect input2, output2;
    } const cases[] = {
        // 4000 / 1952 on both axes: margins of 16 and 12 output pixels are 33 and 25 input
        // pixels, the corner (133, 75) down to even; the output holds the rest exactly.
        {{100, 50, 4000, 3000},
         {16, 12, 1920, 1440},
         false,
         {132, 74, 3934, 2950},
         {0, 0, 1920, 1440}},
        // 1922 wide grows to 1924 (4s) or 1928 (8s): margins of 1 and 3.
        {{100, 50, 4000, 3000},
         {16, 12, 1922, 1441},
         false,
         {132, 74, 3934, 2950},
         {1, 0, 1922, 1441}},
        {{100, 50, 4000, 3000},
         {16, 12, 1922, 1441},
         true,
         {132, 74, 3934, 2950},
         {3, 1, 1922, 1441}},
        // No scale: nothing moves.
        {{8, 8, 0, 3000}, {16, 12, 1920, 1440}, false, {8, 8, 0, 3000}, {16, 12, 1920, 1440}},
        {{8, 8, 4000, 3000}, {0, 0, 0, 0}, false, {8, 8, 4000, 3000}, {0, 0, 0, 0}},
    };
    for (const sCase& c : cases) {
        sBTRect input = c.input, output = c.output;
        ValidRectMarginsAdjust(input, output, c.sideBySide);
        EXPECT_EQ(input, c.input2) << c.output.width << " " << c.sideBySide;
        EXPECT_EQ(output, c.output2) << c.output.width << " " << c.sideBySide;
    }
}

}  // namespace
