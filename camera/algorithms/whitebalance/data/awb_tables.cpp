/*
 * Holds the default tuning data and colour-space constants for white balance. Most of it is
 * literal tables; the entropy strengths, the trim profile and the slave camera's colour block are
 * built from smaller tables by constexpr functions. Tables read by those functions are constexpr
 * themselves and have to stand before the block that uses them. The built objects are constinit,
 * so they are complete before any dynamic initialiser runs.
 */
#include "camera/algorithms/whitebalance/data/awb_tables.h"

#include "camera/algorithms/whitebalance/CAWBAFE.h"

// 32 log2(i), rounded, at most 255; 16 for 1.
const uint16_t _log2Lut[256] = {
    0,   16,  32,  51,  64,  74,  83,  90,  96,  101, 106, 111, 115, 118, 122, 125, 128, 131, 133,
    136, 138, 141, 143, 145, 147, 149, 150, 152, 154, 155, 157, 159, 160, 161, 163, 164, 165, 167,
    168, 169, 170, 171, 173, 174, 175, 176, 177, 178, 179, 180, 181, 182, 182, 183, 184, 185, 186,
    187, 187, 188, 189, 190, 191, 191, 192, 193, 193, 194, 195, 195, 196, 197, 197, 198, 199, 199,
    200, 201, 201, 202, 202, 203, 203, 204, 205, 205, 206, 206, 207, 207, 208, 208, 209, 209, 210,
    210, 211, 211, 212, 212, 213, 213, 214, 214, 214, 215, 215, 216, 216, 217, 217, 217, 218, 218,
    219, 219, 219, 220, 220, 221, 221, 221, 222, 222, 223, 223, 223, 224, 224, 224, 225, 225, 225,
    226, 226, 226, 227, 227, 227, 228, 228, 228, 229, 229, 229, 230, 230, 230, 231, 231, 231, 232,
    232, 232, 233, 233, 233, 233, 234, 234, 234, 235, 235, 235, 235, 236, 236, 236, 237, 237, 237,
    237, 238, 238, 238, 238, 239, 239, 239, 239, 240, 240, 240, 241, 241, 241, 241, 242, 242, 242,
    242, 242, 243, 243, 243, 243, 244, 244, 244, 244, 245, 245, 245, 245, 246, 246, 246, 246, 246,
    247, 247, 247, 247, 248, 248, 248, 248, 248, 249, 249, 249, 249, 249, 250, 250, 250, 250, 250,
    251, 251, 251, 251, 251, 252, 252, 252, 252, 252, 253, 253, 253, 253, 253, 254, 254, 254, 254,
    254, 255, 255, 255, 255, 255, 255, 255, 255,
};

// Ascending nodes; the per-node tables below have one row or value for each, in this order.
const int16_t _luxNodesDefault[kAWBLuxNodes] = {1, 60, 400, 1500, 6400, 20000};

// The polygon narrows as lux rises: x spans 1977 to 5773 at the first node and 3080 to 3260 at the
// last. It is constexpr because SlaveColourDefault copies it during constant evaluation.
constexpr sAWBPoint _projPosDefault[kAWBLuxNodes][kAWBPolygonPoints] = {
    {{1977, 5828}, {5481, 5828}, {5773, 3223}, {3711, 2364}, {1977, 2535}},
    {{2616, 5828}, {5481, 5828}, {5773, 3223}, {3711, 2364}, {2616, 3185}},
    {{2616, 5828}, {5481, 5828}, {5773, 3223}, {3711, 2364}, {2616, 3185}},
    {{2616, 5828}, {5481, 5828}, {5773, 3223}, {3711, 2364}, {2616, 3185}},
    {{2758, 5828}, {5050, 5828}, {5155, 3360}, {3711, 2364}, {2758, 3079}},
    {{3080, 4802}, {3260, 4802}, {3260, 4476}, {3170, 4476}, {3080, 4476}},
};

// Four rows repeat a corner and the last has an extra point on its lower edge, so that four-sided
// shapes fill five places. Code walking the edges must accept an edge of length zero.
const sAWBPoint _dayProjPosDefault[kAWBLuxNodes][kAWBPolygonPoints] = {
    {{1974, 6288}, {5304, 6288}, {5304, 2605}, {3745, 2093}, {1974, 2978}},
    {{2375, 5061}, {4446, 5061}, {4446, 3645}, {4446, 3645}, {2375, 3645}},
    {{2478, 5061}, {3991, 5061}, {3991, 3645}, {3991, 3645}, {2478, 3645}},
    {{2478, 5061}, {3329, 5061}, {3329, 3645}, {3329, 3645}, {2478, 3645}},
    {{2649, 5061}, {3329, 5061}, {3329, 3645}, {3329, 3645}, {2649, 3645}},
    {{3051, 4793}, {3228, 4793}, {3228, 4414}, {3140, 4414}, {3051, 4414}},
};

// One x value per lux node, never falling from one node to the next.
const int16_t _snowSceneProjPosXDefault[kAWBLuxNodes] = {1920, 2230, 2230, 2230, 2477, 2930};

// The first column falls from 5809 to 2757 while the last rises from 2500 to 6500, so a search by
// the first column has to expect descending order.
constexpr sAWBCctEntry _x2CCTLutDefault[8] = {
    {5809, 4795, 2500}, {5386, 4795, 2762}, {4808, 4803, 3192}, {4255, 4808, 3721},
    {3768, 4808, 4327}, {3364, 4803, 4997}, {3028, 4800, 5724}, {2757, 4797, 6500},
};

constexpr int16_t _ccm2DCoefficientDefault[6][9] = {
    {1348, 749, 278, 95, 713, -47, -622, -641, 590},
    {-2048, -700, -75, 760, -850, 656, 1288, 1550, -581},
    {-239, -354, -155, -69, 328, 351, 309, 26, -196},
    {1017, 219, 10, -494, 397, -601, -523, -617, 591},
    {172, 122, 49, -17, -50, -127, -154, -72, 78},
    {586, -147, -49, -427, 401, -392, -160, -254, 441},
};

const uint16_t _awbMixLightingParam_xlocDefault[3] = {3224, 4799, 4381};
// Row-major, with each row summing to 1024 (1230 - 309 + 103), so equal inputs stay equal. An edit
// to one entry needs a matching change in its row.
const int16_t _awbMixLightingParam_ccmDefault[9] = {1230, -309, 103, -206, 1385,
                                                    -155, -111, 335, 800};
const uint16_t _awbTileStatsYTHDefault[2] = {256, 56576};
const uint16_t _awbRatioSpace2ndGainTHDefault[2] = {1, 2};
// The weights sum to 256 and only the last six are nonzero, so the filter is one-sided. The
// horizontal weights below also sum to 256 but are symmetric.
const uint16_t _awbHistTrimFilterVDefault[13] = {0, 0, 0, 0, 0, 0, 0, 98, 49, 49, 24, 24, 12};
const uint16_t _awbHistTrimFilterHDefault[3] = {64, 128, 64};

// The leading number counts the points in use. The three values are equal, which makes this curve
// flat.
const sTuningCurvePoint _defaultLowLightWPBlendingTable = {3, {10, 20, 30}, {256, 256, 256}};
const sTuningCurvePoint _defaultCCMStrengthTuningTable = {
    4, {5, 10, 30, 100}, {313, 341, 392, 455}};

// The steps are uneven (50, then 25, then 50 mired), so a row has to be searched for, not computed
// from the mired value. A mired is a million divided by the temperature in kelvin: 200 is 5000 K.
const sAWBMiredXY _CCT2xyDaylightTable[14] = {
    {100, 0.278789f, 0.291904f}, {150, 0.310159f, 0.32647f},  {175, 0.327615f, 0.343158f},
    {200, 0.345756f, 0.358571f}, {225, 0.364151f, 0.37219f},  {250, 0.382367f, 0.383683f},
    {275, 0.399973f, 0.392905f}, {300, 0.416536f, 0.399887f}, {325, 0.431624f, 0.404818f},
    {350, 0.444806f, 0.408011f}, {375, 0.455651f, 0.409858f}, {400, 0.463727f, 0.410775f},
    {450, 0.469847f, 0.41121f},  {500, 0.459714f, 0.410368f},
};

const float _XYZ_to_sRGB_Transform[9] = {3.24097f,  -1.537383f, -0.498611f, -0.969244f, 1.875968f,
                                         0.041555f, 0.05563f,   -0.203977f, 1.056972f};
// The rows sum to 1, as sRGB and P3-D65 share the D65 white, so white maps to white.
const float _sRGB_to_P3D65_Transform[9] = {0.822462f, 0.177538f, 0,         0.033194f, 0.966806f,
                                           0,         0.017083f, 0.072397f, 0.91052f};
const float _sRGB_to_Rec2020_Transform[9] = {0.627404f, 0.329283f, 0.043313f, 0.069097f, 0.91954f,
                                             0.011362f, 0.016391f, 0.088013f, 0.895595f};

// Planckian chromaticity (CIE 1931 x, y) by mired: 10-mired steps to 100, then 25-mired steps.
const sAWBMiredXY _CCT2xyTable[31] = {
    {0, 0.23987f, 0.23404f},   {10, 0.24258f, 0.23802f},  {20, 0.2456f, 0.2424f},
    {30, 0.2489f, 0.24714f},   {40, 0.25251f, 0.25222f},  {50, 0.25645f, 0.25763f},
    {60, 0.2607f, 0.26333f},   {70, 0.26526f, 0.2693f},   {80, 0.27011f, 0.27547f},
    {90, 0.27524f, 0.28182f},  {100, 0.28063f, 0.28828f}, {125, 0.29518f, 0.30477f},
    {150, 0.31101f, 0.32116f}, {175, 0.32775f, 0.3369f},  {200, 0.3451f, 0.35162f},
    {225, 0.36276f, 0.36496f}, {250, 0.38045f, 0.37676f}, {275, 0.39792f, 0.3869f},
    {300, 0.41502f, 0.39535f}, {325, 0.43156f, 0.40216f}, {350, 0.44746f, 0.40742f},
    {375, 0.46262f, 0.41121f}, {400, 0.47701f, 0.41368f}, {425, 0.49059f, 0.41498f},
    {450, 0.50338f, 0.41525f}, {475, 0.51541f, 0.41465f}, {500, 0.52669f, 0.41331f},
    {525, 0.53723f, 0.41131f}, {550, 0.54712f, 0.40882f}, {575, 0.5564f, 0.40593f},
    {600, 0.56508f, 0.40271f},
};

// The row sums, about 0.950, 1.000 and 1.089, are the XYZ of D65 white. The entries are rounded,
// so multiplying by the XYZ to sRGB matrix gives the identity only approximately.
const float kAWBSrgbToXyz[9] = {0.41238f, 0.357573f, 0.180452f, 0.21262f, 0.715139f,
                                0.07215f, 0.019343f, 0.119212f, 0.950507f};

namespace {

// The positions of the known points, shared by both strength curves; they must rise strictly,
// since their differences are divisors.
constexpr uint16_t kEntropyIndex[9] = {0, 16, 32, 64, 96, 128, 160, 192, 255};
constexpr uint16_t kEntropyLow[9] = {19, 22, 26, 40, 89, 152, 173, 191, 192};
constexpr uint16_t kEntropyHigh[9] = {3, 4, 4, 7, 54, 126, 161, 190, 192};

// A strength table from its nine known points, straight between them, 192 from `saturatesAt`.
constexpr std::array<uint16_t, 256> EntropyTable(const uint16_t (&y)[9], size_t saturatesAt) {
    std::array<uint16_t, 256> table{};
    for (size_t index = 0; index < table.size(); index++) {
        // Integer division would hold the low-lux curve at 191 up to index 254, because its last
        // two points are 191 and 192. The explicit limit raises it to 192 from index 195.
        if (index >= saturatesAt) {
            table[index] = 192;
            continue;
        }
        // Starting at 1 keeps i - 1 valid for index 0, and the bound of 8 keeps i on the last
        // point.
        size_t i = 1;
        while (i < 8 && kEntropyIndex[i] < index)
            i++;
        const uint32_t x0 = kEntropyIndex[i - 1];
        const uint32_t x1 = kEntropyIndex[i];
        const uint32_t t = static_cast<uint32_t>(index) - x0;
        // Multiplying before dividing keeps the fraction until the end, where it is cut off: index
        // 8 of the low-lux curve is (19 * 8 + 22 * 8) / 16 = 20.5, stored as 20.
        const uint32_t value = (y[i - 1] * (x1 - x0 - t) + y[i] * t) / (x1 - x0);
        table[index] = static_cast<uint16_t>(value > 192 ? 192 : value);
    }
    return table;
}

// A ramp over the 32 entries: 0 up to index 11, then 64, 128 and 192 at 12, 13 and 14, and 256
// from 15 on.
constexpr std::array<uint16_t, 32> TrimScaleProfile() {
    std::array<uint16_t, 32> profile{};
    for (size_t c = 0; c < profile.size(); c++)
        profile[c] = c < 12 ? 0 : (c >= 15 ? 256 : static_cast<uint16_t>(64 * (c - 11)));
    return profile;
}

}  // namespace

constinit const std::array<uint16_t, 256> _relativeEntropy2IIRFilterStrengthLowLux =
    EntropyTable(kEntropyLow, 195);
constinit const std::array<uint16_t, 256> _relativeEntropy2IIRFilterStrengthHighLux =
    EntropyTable(kEntropyHigh, 196);
constinit const std::array<uint16_t, 32> _awbHistTrimScaleProfileDefault = TrimScaleProfile();
constexpr uint16_t _ccmLuxClipDefault = 100;

namespace {

// The block starts out zeroed, so fields not assigned below stay 0.
constexpr sSlaveCameraColorBlock SlaveColourDefault() {
    sSlaveCameraColorBlock b{};
    b.colorConfig.scale[0] = 64;
    b.colorConfig.scale[1] = 256;
    b.ccmLuxClip = _ccmLuxClipDefault;
    for (size_t i = 0; i < 6; i++)
        for (size_t j = 0; j < 9; j++)
            b.ccm2D[i][j] = _ccm2DCoefficientDefault[i][j];
    for (size_t i = 0; i < 8; i++)
        b.xToCct[i] = _x2CCTLutDefault[i];
    // Flattens the polygons node by node: with five points per node, point 3 of node 2 lands at
    // index 13.
    for (size_t n = 0; n < kAWBLuxNodes; n++)
        for (size_t k = 0; k < kAWBPolygonPoints; k++)
            b.projectionPoints[n * kAWBPolygonPoints + k] = _projPosDefault[n][k];
    return b;
}

}  // namespace

constinit const sSlaveCameraColorBlock _slaveCameraColorConfigDefault = SlaveColourDefault();
