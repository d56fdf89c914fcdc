// The eight descriptor tables. Layouts, grids, distance models, shift conversions and the quoted
// tuning are the sensors' own; the stabiliser and distance focus models are synthetic stand-ins
// (data/focus_models.h), and so are the object and control records (data/control_tuning.h), but
// for the control records of the table without focus tuning, which stay zero; the power records
// are zero until their tuning exists.

#include <cstring>

#include "camera/focus/pdaf/engine/data/control_tuning.h"
#include "camera/focus/pdaf/engine/data/focus_models.h"
#include "camera/focus/pdaf/engine/sensor_descr.h"

namespace PDAF {
namespace {

using Region = FocusLayout::Region;
using Node = FocusDistanceModel::Node;

// Sets the count to 5 along with the nodes. A model written as {} instead has count 0, which is
// how the tables mark an empty slot.
constexpr FocusDistanceModel Model(Node a, Node b, Node c, Node d, Node e) {
    return {5, {a, b, c, d, e}};
}
// Five nodes over the tilts of the tables with one slope and offset.
constexpr FocusDistanceModel Flat(int16_t slope, int16_t offset) {
    // Equal values at each node make the model independent of tilt while keeping the same
    // five-node form as the measured ones.
    return Model({0, slope, offset}, {45, slope, offset}, {90, slope, offset}, {135, slope, offset},
                 {180, slope, offset});
}

constexpr FocusDistanceModel kModelQ0 =
    Model({0, 1243, 81}, {45, 1268, 70}, {90, 1258, 41}, {135, 1276, 17}, {180, 1339, 10});
constexpr FocusDistanceModel kModelX0 =
    Model({0, 487, 122}, {45, 487, 110}, {90, 570, 84}, {135, 519, 54}, {180, 523, 42});

// Which focus models a table carries.
enum class Models { kNone, kHorizontal, kHorizontalDistanceOnly, kAll };

// Make copies these to shiftOffset, shiftGain, defocusScale and defocusScale2. The tables fill
// them by position, so the order here must not change.
struct Shift {
    float offset, gain, scale, scale2;
};

// The values in which the tables' tunings differ; what they have in common is written by Tuning.
struct TuningKind {
    Vector2 roiMin, roiMax, regionMax;
    bool engine;  // false: the table carries no engine tuning
    // Read when engine is true and ignored otherwise.
    float corrGainThreshold;
    // Sets the 4032 x 3024 map size and the map modes; without it they stay zero.
    bool focusMap;
};

// The x values of each curve rise strictly. The first curve is 0 up to x = 900 and reaches 1 at
// 975; the other two double x at each point, which spaces their points evenly on a log2 scale.
constexpr FocusTuning::Engine::DescrBlock kDescrBlock = {
    1,
    0,
    {0, 0},
    {{0, 0}, {850, 0}, {875, 0}, {900, 0}, {925, 0.25f}, {950, 0.5f}, {975, 1}, {1000, 1}},
    {{1, -8},
     {2, -3.25f},
     {4, -2.75f},
     {8, -2.25f},
     {16, -1.75f},
     {32, -1.25f},
     {64, -1},
     {128, -1}},
    {{1, -8}, {2, -4}, {4, -2}, {8, -1}, {16, -0.5f}, {32, -0.25f}, {64, -0.125f}, {128, -0.125f}},
};
// The gain is 1 up to x = 0.5 and 3 from x = 2.25 on. The next curve has the same eight x values
// but falls from 0.3 to 0.1 over them, so a change of the points concerns both.
constexpr CurvePoint kConfidenceGainCurve[8] = {{0, 1},    {0.125f, 1}, {0.25f, 1}, {0.5f, 1},
                                                {1, 1.5f}, {1.66f, 2},  {2.25f, 3}, {3.33f, 3}};
constexpr CurvePoint kCorrGainCurve[8] = {{0, 0.3f},  {0.125f, 0.3f}, {0.25f, 0.3f}, {0.5f, 0.3f},
                                          {1, 0.25f}, {1.66f, 0.2f},  {2.25f, 0.1f}, {3.33f, 0.1f}};

constexpr FocusTuning Tuning(const TuningKind& k) {
    // Value initialisation zeroes the whole record. The branches below rely on this: whatever they
    // leave out for a table is zero, not undetermined.
    FocusTuning t{};
    t.tileSize = {160, 160};
    t.defaultRoiMin = k.roiMin;
    t.defaultRoiMax = k.roiMax;
    t.regionMax = k.regionMax;
    // The flow windows are set for all tables, with or without engine tuning; the pool window of 3
    // is a default that the else branch replaces.
    t.engine.flowWindows[0] = 1;
    t.engine.flowWindows[1] = 2;
    t.engine.poolWindow = 3;
    if (k.engine) {
        // Entry 0 alone is filled, and just for tables with engine tuning.
        t.afeWindow[0] = {2560, 1920, 256};
        t.engine.descrBlock = kDescrBlock;
        // Built-in arrays cannot be assigned, so the curves are copied point by point.
        for (int i = 0; i < 8; i++) {
            t.engine.confidenceGainCurve[i] = kConfidenceGainCurve[i];
            t.engine.corrGainCurve[i] = kCorrGainCurve[i];
        }
        t.engine.corrGainThreshold = k.corrGainThreshold;
        t.engine.saturationCheck = 1;
        t.engine.refineAllowed = 1;
    } else {
        t.engine.poolWindow = 5;
    }
    // The controller's blocks belong to the tables with focus tuning; the others keep them zero.
    for (int kind = 0; k.engine && kind < FocusTuning::kRegionKinds; kind++)
        for (int intent = 0; intent < FocusTuning::kIntents; intent++) {
            // All region kinds and intents get the same control values. The k.engine test in the
            // outer loop's condition keeps the loop from running at all for a table without engine
            // tuning.
            FocusTuning::Control& c = t.control[kind][intent];
            for (int i = 0; i < 8; i++) {
                c.approachCurve[i] = data::kApproachCurve[i];
                c.moveCurve[i] = data::kMoveCurve[i];
                c.stepCurve[i] = data::kStepCurve[i];
            }
            c.minStep = data::kMinStep;
            c.focusFilterParam = data::kFocusFilterParam;
        }
    // Unlike the control blocks, the object records are filled for all tables, including the one
    // without engine tuning.
    for (int category = 0; category < FocusTuning::kObjectCategories; category++)
        for (int intent = 0; intent < FocusTuning::kIntents; intent++) {
            FocusTuning::Object& o = t.objects[category][intent];
            // Category 0 gets the face area limit; the other categories get the limit that
            // disables them.
            o.minArea = category == 0 ? data::kFaceMinArea : data::kDisabledArea;
            // True for one combination alone: category 0 with the VIDEO intent.
            o.addDefault = category == 0 && intent == VIDEO;
            o.afRectScale = 128;
        }
    t.mapMergeMethod = 1;
    // Set outside the focusMap branch, so tables without a map carry -1 here too, next to a
    // mapWidth of 0.
    t.mapWorkload = -1;
    if (k.focusMap) {
        t.mapWidth = 4032;
        t.mapHeight = 3024;
        t.mapAfeMode = 1;
        t.mapCorrelation = 1;
    }
    return t;
}

constexpr void FillModels(SensorDescr& d, Models m, int16_t calibrationDistance[4]) {
    // Comes before the early return, so a table without focus models still takes over its
    // calibration distances.
    for (int t = 0; t < kPixelTypes; t++)
        d.focusModel[t].calibrationDistance = calibrationDistance[t];
    if (m == Models::kNone)
        return;
    // Taking 2 types relies on kH0 and kH1 being the first two values of the pixel types.
    const int types = m == Models::kAll ? 4 : 2;
    for (int t = 0; t < types; t++) {
        SensorDescr::FocusModel& f = d.focusModel[t];
        // The second type of each pair mirrors the first: its distance gain has the opposite sign
        // and its ramp uses the negative limits.
        const bool negative = t == kH1 || t == kV1;
        const bool vertical = t == kV0 || t == kV1;
        data::Saddle(f.distanceGain, negative ? -data::kDistanceGain : data::kDistanceGain);
        // Leaves oisX and oisY at the zeros from Make; the distance gain has been written by then.
        if (m == Models::kHorizontalDistanceOnly)
            continue;
        // One of the two lattices is filled for a type; the other keeps its zeros.
        auto& shift = vertical ? f.oisY : f.oisX;
        if (negative)
            data::Ramp(shift, data::kOisLowNegative, data::kOisHighNegative, vertical);
        else
            data::Ramp(shift, data::kOisLow, data::kOisHigh, vertical);
    }
}

// The input to Make, filled by position in the tables below, so fields must be added or moved in
// both places together.
struct Table {
    SensorID id;
    int32_t sizeX, sizeY;
    // How many entries of regions are in use, at most 4.
    int32_t regionCount;
    Region regions[4];
    Grid focusGrid;
    // pixelsPerCell follows from the regions and the focus grid: each region adds the grid's cell
    // area divided by its own step area. For VQ, with 16 x 16 cells, the two regions of step 16
    // add 1 each and the two of step 8 add 4 each, which makes 10.
    int32_t pixelsPerCell, pattern;
    FocusDistanceModel models[3];
    Models focusModels;
    int16_t calibrationDistance[4];
    Shift shift;
    TuningKind tuning;
};

// Expands a Table into a descriptor at compile time. The table comes by value, which gives
// FillModels the non-const array that its parameter asks for.
constexpr SensorDescr Make(Table t) {
    SensorDescr d{};
    d.id = t.id;
    d.sizeX = t.sizeX;
    d.sizeY = t.sizeY;
    d.focusLayout.count = t.regionCount;
    // Copies just the regions in use; the entries beyond regionCount stay zero.
    for (int r = 0; r < t.regionCount; r++)
        d.focusLayout.regions[r] = t.regions[r];
    d.focusGrid = t.focusGrid;
    d.pixelsPerCell = t.pixelsPerCell;
    d.pattern = t.pattern;
    for (int m = 0; m < 3; m++)
        d.distanceModel[m] = t.models[m];
    FillModels(d, t.focusModels, t.calibrationDistance);
    d.shiftOffset = t.shift.offset;
    d.shiftGain = t.shift.gain;
    d.defocusScale = t.shift.scale;
    d.defocusScale2 = t.shift.scale2;
    d.tuning = Tuning(t.tuning);
    return d;
}

constexpr TuningKind kTuningQZ = {{500, 300}, {0, 0}, {1280, 800}, true, 0.0f, false};
// The one kind with engine set to false, so its threshold has no effect.
constexpr TuningKind kTuningVQ = {{500, 300}, {0, 0}, {640, 480}, false, 0.0f, false};
constexpr TuningKind kTuningXJ = {{1280, 960}, {2560, 1920}, {1280, 960}, true, 2.0f, false};
// Shared by three tables: ZK, JX through its copy of kZK, and ZV. An edit here reaches all of
// them.
constexpr TuningKind kTuningWide = {{640, 480}, {2560, 1920}, {1280, 960}, true, 0.0f, true};
constexpr TuningKind kTuningQJ = {{640, 480}, {2560, 1920}, {1280, 960}, true, 1.1f, true};

// Kept as a Table because the Dogwood descriptor is derived from it too. Its regions form two
// H0/H1 pairs with a row step of 16, starting at rows 3 and 11; together they put a row every 8
// pixels, which gives the focus grid its step of 8 and 2 * 189 = 378 rows.
constexpr Table kXJ = {SENSORID_XJ_IMX353_2X1HHC,
                       4224,
                       3024,
                       4,
                       {{kH0, {2, 3, 528, 189, 8, 16}},
                        {kH1, {3, 3, 528, 189, 8, 16}},
                        {kH0, {2, 11, 528, 189, 8, 16}},
                        {kH1, {3, 11, 528, 189, 8, 16}}},
                       {2, 2, 528, 378, 8, 8},
                       2,
                       2,
                       {kModelX0, Flat(423, 71), Flat(312, 110)},
                       Models::kHorizontal,
                       {193, 193, 0, 0},
                       {0.55f, 3.1f, 6.3f, 1.0f},
                       kTuningXJ};

// JX is made from this table as well. H0 and H1 start 8 columns apart with a step of 16, so
// together they fill the focus grid's column step of 8: 2 * 262 = 524 columns. V1 and V0 do the
// same for the rows, 4 apart with a step of 8.
constexpr Table kZK = {SENSORID_ZK_IMX403_1X1HVD,
                       4224,
                       3176,
                       4,
                       {{kV1, {22, 13, 524, 394, 8, 8}},
                        {kH0, {18, 15, 262, 788, 16, 4}},
                        {kH1, {26, 15, 262, 788, 16, 4}},
                        {kV0, {22, 17, 524, 394, 8, 8}}},
                       {18, 13, 524, 788, 8, 4},
                       2,
                       3,
                       {kModelQ0, Flat(1074, 78), Flat(1099, 85)},
                       Models::kAll,
                       {435, 435, 435, 435},
                       {0.3f, 2.5f, 4.9f, 1.0f},
                       kTuningWide};

// Works on its own copy, so the source table stays as it is and the calls can be nested.
constexpr Table WithId(Table t, SensorID id) {
    t.id = id;
    return t;
}
constexpr Table WithScale(Table t, float scale) {
    t.shift.scale = scale;
    return t;
}

constexpr SensorDescr kDescrQZ = Make({SENSORID_QZ_IMX343_1X1HVC,
                                       4224,
                                       3024,
                                       4,
                                       {{kH0, {18, 19, 262, 374, 16, 8}},
                                        {kH1, {26, 19, 262, 374, 16, 8}},
                                        {kV0, {22, 23, 524, 187, 8, 16}},
                                        {kV1, {22, 31, 524, 187, 8, 16}}},
                                       {18, 18, 524, 374, 8, 8},
                                       2,
                                       1,
                                       {kModelQ0, Flat(1074, 78), Flat(1099, 85)},
                                       Models::kAll,
                                       {227, 227, 227, 227},
                                       {0.3f, 2.5f, 3.4f, 1.0f},
                                       kTuningQZ});
constexpr SensorDescr kDescrXJ = Make(kXJ);
// Its three distance models are empty, with a count of 0, and no focus models are filled in.
constexpr SensorDescr kDescrVQ = Make({SENSORID_VQ_VD56G0_1x1HV,
                                       1104,
                                       1315,
                                       4,
                                       {{kV0, {6, 4, 69, 82, 16, 16}},
                                        {kH0, {10, 6, 137, 164, 8, 8}},
                                        {kH1, {9, 9, 137, 164, 8, 8}},
                                        {kV1, {5, 11, 69, 82, 16, 16}}},
                                       {8, 18, 68, 80, 16, 16},
                                       10,
                                       1,
                                       {{}, {}, {}},
                                       Models::kNone,
                                       {0, 0, 0, 0},
                                       {0.0f, 0.0f, 0.0f, 1.0f},
                                       kTuningVQ});
constexpr SensorDescr kDescrZK = Make(kZK);
// Two regions are enough here: H0 and H1 lie side by side on the same 8 x 8 steps. Distance slots
// 1 and 2 are empty.
constexpr SensorDescr kDescrQJ =
    Make({SENSORID_QJ_IMX405_2X1HHC,
          4224,
          3176,
          2,
          {{kH0, {18, 15, 524, 394, 8, 8}}, {kH1, {19, 15, 524, 394, 8, 8}}},
          {18, 14, 524, 394, 8, 8},
          2,
          2,
          {kModelQ0, {}, {}},
          Models::kHorizontalDistanceOnly,
          {122, 122, 0, 0},
          {0.428f, 2.5f, 5.0f, 1.0f},
          kTuningQJ});
// Differs from the XJ table in the id and in a defocus scale of 5.5 instead of 6.3.
constexpr SensorDescr kDescrXJDogwood =
    Make(WithScale(WithId(kXJ, SENSORID_XJ_IMX353_2X1HHC_Dogwood), 5.5f));
// The same values as ZK in all but the id.
constexpr SensorDescr kDescrJX = Make(WithId(kZK, SENSORID_JX_IMX503_1X1HVD));
// Has engine and map tuning but no focus models, so its control blocks are filled while its model
// lattices stay zero.
constexpr SensorDescr kDescrZV = Make({SENSORID_ZV_IMX714_2X1HVC,
                                       4032,
                                       3024,
                                       4,
                                       {{kV0, {16, 16, 500, 374, 8, 8}},
                                        {kV1, {16, 17, 500, 374, 8, 8}},
                                        {kH0, {20, 20, 500, 374, 8, 8}},
                                        {kH1, {21, 20, 500, 374, 8, 8}}},
                                       {16, 16, 500, 374, 8, 8},
                                       4,
                                       4,
                                       {kModelQ0, Flat(1074, 78), Flat(1099, 85)},
                                       Models::kNone,
                                       {0, 0, 0, 0},
                                       {0.55f, 3.0f, 5.0f, 1.0f},
                                       kTuningWide});

}  // namespace

// These globals are copied from compile-time constants, so they hold their values before any
// dynamic initialisation runs, and other static objects can read them while they are being built.
const SensorDescr SENSORDESCR_QZ_IMX343_1X1HVC = kDescrQZ;
const SensorDescr SENSORDESCR_XJ_IMX353_2X1HHC = kDescrXJ;
const SensorDescr SENSORDESCR_VQ_VD56G0_1x1HV = kDescrVQ;
const SensorDescr SENSORDESCR_ZK_IMX403_1X1HVD = kDescrZK;
const SensorDescr SENSORDESCR_QJ_IMX405_2X1HHC = kDescrQJ;
const SensorDescr SENSORDESCR_XJ_IMX353_2X1HHC_Dogwood = kDescrXJDogwood;
const SensorDescr SENSORDESCR_JX_IMX503_1X1HVD = kDescrJX;
const SensorDescr SENSORDESCR_ZV_IMX714_2X1HVC = kDescrZV;

}  // namespace PDAF
