// The descriptor tables, their lookup and dump, and the rectangle conversion of the sensor record,
// against the values the tables are specified with.

#include "camera/focus/pdaf/engine/sensor_descr.h"

#include <gtest/gtest.h>

#include <string>

#include "kfx/testing/LoggedLines.h"

namespace PDAF {
namespace {

// Being no template, this overload wins over the one below for an int16_t array of exactly this
// shape, so such lattices are compared by value.
bool AllZero(const int16_t (&t)[kLattice][kLattice]) {
    for (const auto& row : t)
        for (int16_t v : row)
            if (v != 0)
                return false;
    return true;
}

// Looks at the raw bytes: padding counts as content, and a float of -0.0f counts as nonzero
// because its sign bit is set.
template <typename T>
bool AllZero(const T& record) {
    const auto* b = reinterpret_cast<const uint8_t*>(&record);
    for (size_t i = 0; i < sizeof record; i++)
        if (b[i] != 0)
            return false;
    return true;
}

TEST(PdafSensorDescr, GetReturnsEachTableByItsIdAndNothingOutside) {
    for (int id = 0; id < kSensorDescrCount; id++) {
        const SensorDescr* d = SensorDescr::Get(static_cast<SensorID>(id));
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->id, id);
    }
    // Valid ids run from 0 to kSensorDescrCount - 1, so 8 is the first value past the end and -1
    // the first before the start; both must give null.
    EXPECT_EQ(SensorDescr::Get(static_cast<SensorID>(8)), nullptr);
    EXPECT_EQ(SensorDescr::Get(static_cast<SensorID>(-1)), nullptr);
    // Compares addresses: Get has to hand out the global table itself, not a copy.
    EXPECT_EQ(SensorDescr::Get(SENSORID_QJ_IMX405_2X1HHC), &SENSORDESCR_QJ_IMX405_2X1HHC);
}

// Which types carry focus models, and the values that tell the tables apart.
TEST(PdafSensorDescr, TablesCarryTheirTellingValues) {
    const struct {
        SensorID id;
        int32_t sizeY, pattern, pixelsPerCell;
        float defocusScale;
        // Indexed by pixel type in the order H0, H1, V0, V1, so {1, 1, 0, 0} means models for the
        // horizontal types alone. The flags are separate because the QJ table has distance models
        // but no stabiliser models.
        bool ois[4], distance[4];
        int16_t calibrationDistance;
        int32_t mapWidth;
        float corrGainThreshold;
    } cases[] = {
        {SENSORID_QZ_IMX343_1X1HVC, 3024, 1, 2, 3.4f, {1, 1, 1, 1}, {1, 1, 1, 1}, 227, 0, 0.0f},
        {SENSORID_XJ_IMX353_2X1HHC, 3024, 2, 2, 6.3f, {1, 1, 0, 0}, {1, 1, 0, 0}, 193, 0, 2.0f},
        {SENSORID_VQ_VD56G0_1x1HV, 1315, 1, 10, 0.0f, {0, 0, 0, 0}, {0, 0, 0, 0}, 0, 0, 0.0f},
        {SENSORID_ZK_IMX403_1X1HVD, 3176, 3, 2, 4.9f, {1, 1, 1, 1}, {1, 1, 1, 1}, 435, 4032, 0.0f},
        {SENSORID_QJ_IMX405_2X1HHC, 3176, 2, 2, 5.0f, {0, 0, 0, 0}, {1, 1, 0, 0}, 122, 4032, 1.1f},
        {SENSORID_XJ_IMX353_2X1HHC_Dogwood,
         3024,
         2,
         2,
         5.5f,
         {1, 1, 0, 0},
         {1, 1, 0, 0},
         193,
         0,
         2.0f},
        {SENSORID_JX_IMX503_1X1HVD, 3176, 3, 2, 4.9f, {1, 1, 1, 1}, {1, 1, 1, 1}, 435, 4032, 0.0f},
        {SENSORID_ZV_IMX714_2X1HVC, 3024, 4, 4, 5.0f, {0, 0, 0, 0}, {0, 0, 0, 0}, 0, 4032, 0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        const SensorDescr& d = *SensorDescr::Get(c.id);
        EXPECT_EQ(d.sizeY, c.sizeY);
        EXPECT_EQ(d.pattern, c.pattern);
        EXPECT_EQ(d.pixelsPerCell, c.pixelsPerCell);
        EXPECT_FLOAT_EQ(d.defocusScale, c.defocusScale);
        EXPECT_FLOAT_EQ(d.defocusScale2, 1.0f);
        EXPECT_EQ(d.focusModel[kH0].calibrationDistance, c.calibrationDistance);
        EXPECT_EQ(d.tuning.mapWidth, c.mapWidth);
        EXPECT_EQ(d.tuning.mapWorkload, -1);
        EXPECT_FLOAT_EQ(d.tuning.engine.corrGainThreshold, c.corrGainThreshold);
        EXPECT_EQ(d.tuning.tileSize.x, 160);
        for (int t = 0; t < kPixelTypes; t++) {
            SCOPED_TRACE(PixelTypeName(t));
            const SensorDescr::FocusModel& m = d.focusModel[t];
            // A horizontal type keeps its ramp in oisX and a vertical type in oisY, so one nonzero
            // lattice of the two is enough to show that the type has a model.
            EXPECT_EQ(!AllZero(m.oisX) || !AllZero(m.oisY), c.ois[t]);
            EXPECT_EQ(!AllZero(m.distanceGain), c.distance[t]);
        }
    }
    // The one table without focus tuning keeps only its windows; its controller blocks are zero,
    // the others' are not.
    EXPECT_TRUE(AllZero(SENSORDESCR_VQ_VD56G0_1x1HV.tuning.control));
    EXPECT_FALSE(AllZero(SENSORDESCR_QZ_IMX343_1X1HVC.tuning.control));
    const FocusTuning::Engine& vq = SENSORDESCR_VQ_VD56G0_1x1HV.tuning.engine;
    EXPECT_EQ(vq.flowWindows[1], 2u);
    // The tables with engine tuning use 3 here, so 5 shows that the other branch of the tuning was
    // taken.
    EXPECT_EQ(vq.poolWindow, 5);
    EXPECT_EQ(vq.descrBlock.blend, 0);
    EXPECT_EQ(vq.saturationCheck, 0);
    EXPECT_FLOAT_EQ(vq.confidenceGainCurve[4].y, 0.0f);
    EXPECT_FLOAT_EQ(SENSORDESCR_ZK_IMX403_1X1HVD.tuning.engine.confidenceGainCurve[4].y, 1.5f);
    EXPECT_EQ(SENSORDESCR_VQ_VD56G0_1x1HV.distanceModel[0].count, 0);
    // Slot 2 is Flat(312, 110), so its node at tilt 135 has the same slope as its other nodes.
    EXPECT_EQ(SENSORDESCR_XJ_IMX353_2X1HHC.distanceModel[2].nodes[3].slope, 312);
}

TEST(PdafSensorDescr, PhasePixelCountOfAWindow) {
    // Cells are 8 x 8 pixels with 2 phase pixels each: 320 * 240 * 2 = 153600.
    EXPECT_EQ(SENSORDESCR_QJ_IMX405_2X1HHC.PhasePixelCount(2560, 1920), 153600);
    // Cells are 16 x 16 with 10 phase pixels each. 1104 / 16 is 69 columns, and 1315 / 16 is 82.2,
    // which has to count as 83 rows: 69 * 83 * 10 = 57270.
    EXPECT_EQ(SENSORDESCR_VQ_VD56G0_1x1HV.PhasePixelCount(1104, 1315), 57270);
}

TEST(PdafSensorDescr, DistanceModelSlotFollowsTheRunMode) {
    // The index is the run mode and the value a slot of distanceModel; modes 3, 5 and 8 have no
    // slot and give -1.
    const int want[] = {0, 1, 0, -1, 0, -1, 2, 2, -1, 0, 0};
    for (int mode = 0; mode <= 10; mode++)
        EXPECT_EQ(DistanceModelSlot(mode), want[mode]) << mode;
}

TEST(PdafSensorDescr, LogPrintsTheLayoutAndEveryStabiliserModelRow) {
    kfx::testing::LoggedLines logged(kfx::testing::LoggedLines::kPrints);
    SENSORDESCR_QJ_IMX405_2X1HHC.log(3);
    const std::string& text = logged.Text();
    EXPECT_EQ(text.find("CH3 SENSORDESCR id: QJ_IMX405_2x1HHC\n"), 0u) << text;
    EXPECT_NE(text.find("CH3 SENSORDESCR 01: [H1] @ (  19,   15),  524 x  394, [ 8,  8]\n"),
              std::string::npos);
    const size_t grid =
        text.find("CH3 SENSORDESCR focusGrid: (  18,   14),  524 x  394, [ 8,  8]\n");
    ASSERT_NE(grid, std::string::npos);
    size_t lines = 0;
    // Starts just after the grid line; the step past the last newline lands on text.size() and
    // ends the count.
    for (size_t at = text.find('\n', grid) + 1; at < text.size(); at = text.find('\n', at) + 1)
        lines++;
    // The stabiliser models of this table are all zero, yet 70 lines are wanted for each of the
    // four types, 280 in all, so log may not skip empty models.
    EXPECT_EQ(lines, 4u * (2 + 2 * 34));

    // The next check wants the heading at position 0, so the earlier text has to go first.
    logged.Clear();
    // A copy, because the tables are const; id 9 belongs to no table and has to print as UNKNOWN.
    SensorDescr unknown = SENSORDESCR_ZV_IMX714_2X1HVC;
    unknown.id = static_cast<SensorID>(9);
    unknown.log(0);
    EXPECT_EQ(logged.Text().find("CH0 SENSORDESCR id: UNKNOWN\n"), 0u);
}

TEST(PdafSensor, NormalizedRectanglesBecomeClippedSensorPixels) {
    const Sensor window = {nullptr, nullptr, 96, 0, 4032, 3024, 1, 1};
    // One normalized unit is one pixel in this window, which leaves the clipping as the sole
    // effect to follow in its cases.
    const Sensor unit = {nullptr, nullptr, 0, 0, 1000, 1000, 1, 1};
    const struct {
        const Sensor* sensor;
        Rect in, want;
    } cases[] = {
        {&window, {0, 0, 1000, 1000}, {96, 0, 4032, 3024}},
        {&window, {250, 500, 500, 250}, {96 + 1008, 1512, 2016, 756}},
        // A negative x keeps the window's left edge and shortens the width by the negative part
        // (rounded: (-100 * 1000 + 500) / 1000 is -99).
        {&unit, {-100, 0, 300, 1000}, {0, 0, 201, 1000}},
        {&unit, {1100, 0, 100, 1000}, {1100, 0, 0, 0}},  // beyond the right edge
        {&unit, {900, 900, 500, 500}, {900, 900, 100, 100}},
        {&unit, {INT32_MAX, 0, INT32_MAX, 1000}, {INT32_MAX, 0, 0, 0}},  // no overflow
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.in.x << "," << c.in.y);
        // 1000 is the full range of the normalized values: an x of 250 over a width of 4032 gives
        // 1008, and the window's left edge of 96 is added to that.
        const Rect r = c.sensor->normalizedConfigToAbsoluteSensor(c.in, 1000);
        EXPECT_EQ(r.x, c.want.x);
        EXPECT_EQ(r.y, c.want.y);
        EXPECT_EQ(r.width, c.want.width);
        EXPECT_EQ(r.height, c.want.height);
    }
}

}  // namespace
}  // namespace PDAF
