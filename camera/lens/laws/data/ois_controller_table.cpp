// The stabiliser's controller table: one row per module type and axis. The values the
// module makers fixed are kept; every gain is designed by tools/ois_law_design.py, which
// states the plant and the pole placement and prints the margins. Designed data: regenerate
// with the tool rather than editing.
#include <array>
#include <initializer_list>
#include <utility>

#include "camera/lens/laws/COisControllerLoad.h"

namespace {

constexpr sOisLinearPair kUnitPairs[kPairCount] = {{0, 1}, {0, 1}, {0, 1}, {0, 1},
                                                   {0, 1}, {0, 1}, {1, 0}};

constexpr sInnerLoopParams InnerLoop(float gain) {
    sInnerLoopParams p{};
    p.enable = 1;
    p.gain = gain;
    p.coefficient = -0.5095f;
    for (auto& notch : p.notch)
        notch.coefficient[0] = 1.0f;
    return p;
}

// A module without an inner loop: resonance, quality and plant quality adapted as measured.
constexpr void Plain(sOisControllerRow& r, bool notch, sTorvexNotchModalParams n) {
    r.modes = {static_cast<uint8_t>(notch), 1, 1, 0, 0, 1, 0, 0};
    r.notch = n;
}

// An actuator with an inner loop, one band: the resonance scaled from the measured one.
constexpr void InnerLoopSingleBand(sOisControllerRow& r) {
    r.modes = {0, 2, 0, 0, 0, 0, 0, 0};
    r.pairs[kPairResonance] = {0, 1.05f};
    r.innerLoop = InnerLoop(3.77f);
}

// An actuator with an inner loop over three bands, with the disturbance observer and the
// feed-forward; the second antidamping lead only where the row has it.
constexpr void InnerLoopBanded(sOisControllerRow& r, bool lead2) {
    const uint8_t second = lead2 ? 1 : 0;
    r.modes = {0, 1, 0, 0, 0, 0, 2, 2};
    r.innerLoopFrequency[0] = 5.3331f;
    r.innerLoopFrequency[1] = 0.8087f;
    r.innerLoopFrequency[2] = 0.0031f;
    r.innerLoopQuality[0] = 1;
    r.innerLoop = InnerLoop(3.77f);
    r.dob = {1, 1.0f, 35, 1, 1, 1, second};
    r.ffw.enable = r.ffw.rateLimiter = r.ffw.lead1 = r.ffw.inverseLead = 1;
    r.ffw.temperatureModel = 1;
    r.ffw.lead2 = second;
    r.ffw.gain = 1.0f;
    r.ffw.rateLimit = 40;
    r.ffw.delay = 1;
    r.ffw.preANum[0] = r.ffw.preADen[0] = 1;
    r.ffw.preBNum[0] = r.ffw.preBDen[0] = 1;
    r.ffw.tm.T0 = 30;
    r.ffw.tm.hysteresis = 2;
}

constexpr sOisControllerRow Row(const char* name, std::initializer_list<sOisControllerBand> bands) {
    sOisControllerRow r{};
    r.name = name;
    uint32_t i = 0;
    for (const auto& b : bands)
        r.bands[i++] = b;
    r.bandCount = i;
    for (int k = 0; k < kPairCount; k++)
        r.pairs[k] = kUnitPairs[k];
    return r;
}

// Margins (gain dB, phase deg) with no delay and one tick of it, at the design plant:
//   row  0 band 0 (fb 60 Hz, real pole x2.01, observer x3): 10.5 dB 68 deg; 9.8 dB 62 deg
//   row  1 band 0 (fb 60 Hz, real pole x2.01, observer x3): 10.5 dB 68 deg; 9.8 dB 62 deg
//   row  2 band 0 (fb 40 Hz, real pole x1.50, observer x3): 4.6 dB 53 deg; 4.4 dB 50 deg
//   row  3 band 0 (fb 40 Hz, real pole x1.50, observer x3): 4.6 dB 53 deg; 4.4 dB 50 deg
//   row 10 band 0 (fb 40 Hz, real pole x1.50, observer x2): 3.5 dB 49 deg; 3.5 dB 46 deg
//   row 11 band 0 (fb 40 Hz, real pole x1.50, observer x2): 3.5 dB 49 deg; 3.5 dB 46 deg
//   row 14 band 0 (fb 40 Hz, real pole x1.50, observer x2): 3.8 dB 50 deg; 3.7 dB 46 deg
//   row 15 band 0 (fb 40 Hz, real pole x1.50, observer x2): 3.8 dB 50 deg; 3.7 dB 46 deg
//   row 18 band 0 (fb 40 Hz, real pole x1.50, observer x2): 4.0 dB 50 deg; 3.9 dB 47 deg
//   row 19 band 0 (fb 40 Hz, real pole x1.50, observer x2): 4.0 dB 50 deg; 3.9 dB 47 deg
//   row 20 band 0 (fb 40 Hz, real pole x1.50, observer x2): 3.5 dB 48 deg; 3.4 dB 44 deg
//   row 21 band 0 (fb 40 Hz, real pole x1.50, observer x2): 3.5 dB 48 deg; 3.4 dB 44 deg
//   row 22 band 0 (fb 40 Hz, real pole x1.50, observer x3): 10.5 dB 64 deg; 9.0 dB 59 deg
//   row 23 band 0 (fb 40 Hz, real pole x1.00, observer x2): 9.6 dB 63 deg; 8.4 dB 58 deg
//   row 24 band 0 (fb 40 Hz, real pole x1.50, observer x3): 12.3 dB 65 deg; 10.1 dB 60 deg
//   row 24 band 1 (fb 40 Hz, real pole x1.00, observer x2): 9.6 dB 63 deg; 8.3 dB 57 deg
//   row 24 band 2 (fb 40 Hz, real pole x1.00, observer x3): 8.2 dB 61 deg; 7.3 dB 56 deg
//   row 25 band 0 (fb 40 Hz, real pole x1.50, observer x3): 12.3 dB 65 deg; 10.1 dB 60 deg
//   row 25 band 1 (fb 40 Hz, real pole x1.00, observer x2): 9.6 dB 63 deg; 8.3 dB 57 deg
//   row 25 band 2 (fb 40 Hz, real pole x1.00, observer x3): 8.2 dB 61 deg; 7.3 dB 56 deg
//   row 26 band 0 (fb 40 Hz, real pole x1.50, observer x3): 12.3 dB 65 deg; 10.1 dB 60 deg
//   row 26 band 1 (fb 40 Hz, real pole x1.00, observer x2): 9.6 dB 63 deg; 8.3 dB 57 deg
//   row 26 band 2 (fb 40 Hz, real pole x1.00, observer x3): 8.2 dB 61 deg; 7.3 dB 56 deg
//   row 27 band 0 (fb 40 Hz, real pole x1.50, observer x3): 12.3 dB 65 deg; 10.1 dB 60 deg
//   row 27 band 1 (fb 40 Hz, real pole x1.00, observer x2): 9.6 dB 63 deg; 8.3 dB 57 deg
//   row 27 band 2 (fb 40 Hz, real pole x1.00, observer x3): 8.2 dB 61 deg; 7.3 dB 56 deg

constexpr sOisControllerBand kBand0 = {
    {-226.932098f,
     {0.424253136f, 1.39566398f, 0.152043626f, 1.2843039f},
     {1.08849597f, 0.492078602f, 0, 0},
     {1.0f, 0.100000001f},
     {1.0f, 1.0f},
     1.0f,
     0,
     1.0f,
     0},
    {75.0f, 209.921005f, 6.0f, 25.0f},
    {70.0f, 80.0f, 4.0f, 9.0f, 193.100006f, 226.699997f, 17.5f, 32.5f}};
constexpr sOisControllerBand kBand1 = {
    {-83.0025711f,
     {-0.26004684f, 0.985801399f, 0.0431310013f, 0.041489657f},
     {0.720700741f, 0.140290707f, 2.78031418e-16f, 1.3704158e-16f},
     {1.0f, 0.100000001f},
     {1.0f, 1.0f},
     1.0f,
     0,
     1.0f,
     0},
    {70.0f, 250.0f, 5.0f, 20.0f},
    {64.0f, 76.0f, 3.0f, 8.0f, 225.0f, 275.0f, 14.0f, 28.0f}};
constexpr sOisControllerBand kBand2 = {{-55.3457832f,
                                        {-0.531073928f, 0.711535931f, 0, 0},
                                        {0.314066052f, -0.350298733f, 0, 0},
                                        {1.0f, 0},
                                        {1.0f, 0},
                                        1.0f,
                                        0,
                                        0,
                                        0},
                                       {90.0f, 0, 8.0f, 0},
                                       {84.0f, 96.0f, 5.0f, 11.0f, 0, 0, 0, 0}};
constexpr sOisControllerBand kBand3 = {
    {-50.3660278f,
     {-0.423361719f, 0.577323794f, -1.00543296f, 2.50049281f},
     {0.365236521f, -0.255515724f, 3.74879743e-17f, 1.76697531e-16f},
     {1.0f, 0.100000001f},
     {1.0f, 1.0f},
     1.0f,
     0,
     1.0f,
     0},
    {80.0f, 220.0f, 6.0f, 25.0f},
    {74.0f, 86.0f, 4.0f, 9.0f, 200.0f, 240.0f, 17.5f, 32.5f}};
constexpr sOisControllerBand kBand4 = {
    {-61.3691597f,
     {-0.312104523f, 0.68953824f, -1.19931328f, 2.15988755f},
     {0.240362585f, -0.280732393f, 3.36440693e-16f, -2.43643303e-17f},
     {1.0f, 0.100000001f},
     {1.0f, 1.0f},
     1.0f,
     0,
     1.0f,
     0},
    {72.0f, 240.0f, 5.0f, 20.0f},
    {66.0f, 78.0f, 3.0f, 8.0f, 215.0f, 265.0f, 14.0f, 28.0f}};
constexpr sOisControllerBand kBand5 = {
    {-60.0679588f,
     {-0.405906677f, 0.753155351f, -0.289745122f, 1.43806767f},
     {0.224240988f, -0.333681613f, 4.87387258e-16f, 6.17404234e-17f},
     {1.0f, 0.100000001f},
     {1.0f, 1.0f},
     1.0f,
     0,
     1.0f,
     0},
    {78.0f, 200.0f, 7.0f, 30.0f},
    {72.0f, 84.0f, 5.0f, 10.0f, 180.0f, 220.0f, 20.0f, 40.0f}};
constexpr sOisControllerBand kBand6 = {{-111.470932f,
                                        {-0.206067875f, 0.410330772f, 0, 0},
                                        {0.487041414f, 0.217617914f, 0, 0},
                                        {1.0f, 0},
                                        {1.0f, 0},
                                        1.0f,
                                        0,
                                        0,
                                        0},
                                       {68.7654724f, 0, 1.0f, 0},
                                       {60.0f, 75.0f, -1.0f, 4.0f, 0, 0, 0, 0}};
constexpr sOisControllerBand kBand7 = {{-72.7352142f,
                                        {-0.326005667f, 0.163187638f, 0, 0},
                                        {0.15717119f, -0.0837582499f, 0, 0},
                                        {1.0f, 0},
                                        {1.0f, 0},
                                        1.0f,
                                        0,
                                        0,
                                        0},
                                       {72.0f, 0, 1.0f, 0},
                                       {62.0f, 80.0f, -1.0f, 4.0f, 0, 0, 0, 0}};
constexpr sOisControllerBand kBand8 = {{-123.140167f,
                                        {-0.141844124f, 0.486423939f, 0, 0},
                                        {0.516663432f, 0.277852774f, 0, 0},
                                        {1.0f, 0},
                                        {1.0f, 0},
                                        1.0f,
                                        0,
                                        0,
                                        0},
                                       {65.0150986f, 0, 1.0f, 0},
                                       {55.0f, 65.0f, 0.300000012f, 4.0f, 0, 0, 0, 0}};
constexpr sOisControllerBand kBand9 = {{-64.48909f,
                                        {-0.368734181f, 0.0860418752f, 0, 0},
                                        {0.11629197f, -0.118301593f, 0, 0},
                                        {1.0f, 0},
                                        {1.0f, 0},
                                        1.0f,
                                        0,
                                        0,
                                        0},
                                       {77.132103f, 0, 1.0f, 0},
                                       {65.0f, 75.0f, 0.300000012f, 4.0f, 0, 0, 0, 0}};
constexpr sOisControllerBand kBand10 = {{-46.7070656f,
                                         {-0.443783045f, -0.109869376f, 0, 0},
                                         {0.292040408f, -0.0508257262f, 0, 0},
                                         {1.0f, 0},
                                         {1.0f, 0},
                                         1.0f,
                                         0,
                                         0,
                                         0},
                                        {93.1502228f, 0, 1.0f, 0},
                                        {75.0f, 90.0f, 0.300000012f, 4.0f, 0, 0, 0, 0}};

constexpr sOisControllerRow RowAt(int index) {
    switch (index) {
    case 0: {
        sOisControllerRow r = Row("TVX_VELMORA_ALPS_C4_X", {kBand0});
        Plain(r, false, {230.0f, 150.0f, 0.699999988f});
        return r;
    }
    case 1: {
        sOisControllerRow r = Row("TVX_VELMORA_ALPS_C4_Y", {kBand0});
        Plain(r, false, {230.0f, 150.0f, 0.699999988f});
        return r;
    }
    case 2: {
        sOisControllerRow r = Row("TVX_VELMORA_MTM_C4_X", {kBand1});
        Plain(r, true, {280.0f, 150.0f, 0.899999976f});
        return r;
    }
    case 3: {
        sOisControllerRow r = Row("TVX_VELMORA_MTM_C4_Y", {kBand1});
        Plain(r, true, {280.0f, 150.0f, 0.899999976f});
        return r;
    }
    // SYNTHETIC: a module whose chip has no position loop of its own, the firmware closing it:
    // one mode at 90 Hz, Q 8, unit gain (the wide module of board 172, its calibration scaled to
    // lens micrometres). Placed at 40 Hz with the real pole at 60 Hz and the observer at 80 Hz;
    // 3.5 dB and 49 deg of margin, 46 deg with a tick of delay; a step settles (1 %) in 30 ticks,
    // 57 with the delay; at 2 Hz the loop leaves 0.117 of a motion.
    case 10: {
        sOisControllerRow r = Row("TVX_TARSINI_MTM_C4p2_X", {kBand2});
        Plain(r, false, {230.0f, 150.0f, 0.699999988f});
        return r;
    }
    // SYNTHETIC: a module whose chip has no position loop of its own, the firmware closing it:
    // one mode at 90 Hz, Q 8, unit gain (the wide module of board 172, its calibration scaled to
    // lens micrometres). Placed at 40 Hz with the real pole at 60 Hz and the observer at 80 Hz;
    // 3.5 dB and 49 deg of margin, 46 deg with a tick of delay; a step settles (1 %) in 30 ticks,
    // 57 with the delay; at 2 Hz the loop leaves 0.117 of a motion.
    case 11: {
        sOisControllerRow r = Row("TVX_TARSINI_MTM_C4p2_Y", {kBand2});
        Plain(r, false, {230.0f, 150.0f, 0.699999988f});
        return r;
    }
    case 14: {
        sOisControllerRow r = Row("TVX_QUELLOA_ALPS_C3_X", {kBand3});
        Plain(r, true, {260.0f, 150.0f, 0.899999976f});
        return r;
    }
    case 15: {
        sOisControllerRow r = Row("TVX_QUELLOA_ALPS_C3_Y", {kBand3});
        Plain(r, true, {260.0f, 150.0f, 0.899999976f});
        return r;
    }
    case 18: {
        sOisControllerRow r = Row("TVX_QUELLOA_MTM_C4p2_X", {kBand4});
        Plain(r, true, {280.0f, 150.0f, 0.899999976f});
        return r;
    }
    case 19: {
        sOisControllerRow r = Row("TVX_QUELLOA_MTM_C4p2_Y", {kBand4});
        Plain(r, true, {280.0f, 150.0f, 0.899999976f});
        return r;
    }
    case 20: {
        sOisControllerRow r = Row("TVX_TARSINI_ALPS_C3p1_X", {kBand5});
        Plain(r, true, {240.0f, 150.0f, 0.899999976f});
        return r;
    }
    case 21: {
        sOisControllerRow r = Row("TVX_TARSINI_ALPS_C3p1_Y", {kBand5});
        Plain(r, true, {240.0f, 150.0f, 0.899999976f});
        return r;
    }
    case 22: {
        sOisControllerRow r = Row("TVX_BORVISK_MTM_C5p1_XY_INNERLOOP", {kBand6});
        InnerLoopSingleBand(r);
        return r;
    }
    case 23: {
        sOisControllerRow r = Row("TVX_QUELLOA_MTM_C4p1_XY_INNERLOOP", {kBand7});
        InnerLoopSingleBand(r);
        return r;
    }
    case 24: {
        sOisControllerRow r = Row("TVX_LISSAR_C4_XY_INNERLOOP", {kBand8, kBand9, kBand10});
        InnerLoopBanded(r, false);
        return r;
    }
    case 25: {
        sOisControllerRow r = Row("TVX_MIRRATH_C4_XY_INNERLOOP", {kBand8, kBand9, kBand10});
        InnerLoopBanded(r, false);
        return r;
    }
    case 26: {
        sOisControllerRow r = Row("TVX_LISSAR_C3p1_XY_INNERLOOP", {kBand8, kBand9, kBand10});
        InnerLoopBanded(r, true);
        return r;
    }
    case 27: {
        sOisControllerRow r = Row("TVX_MIRRATH_C3p1_XY_INNERLOOP", {kBand8, kBand9, kBand10});
        InnerLoopBanded(r, true);
        return r;
    }
    default:
        return {};
    }
}

template <size_t... I>
constexpr auto Table(std::index_sequence<I...>) {
    return std::array<sOisControllerRow, sizeof...(I)>{RowAt(I)...};
}

constexpr auto kRows = Table(std::make_index_sequence<kOisControllerRows>());

}  // namespace

const sOisControllerRow kOisControllerTable[kOisControllerRows] = {
    kRows[0],  kRows[1],  kRows[2],  kRows[3],  kRows[4],  kRows[5],  kRows[6],
    kRows[7],  kRows[8],  kRows[9],  kRows[10], kRows[11], kRows[12], kRows[13],
    kRows[14], kRows[15], kRows[16], kRows[17], kRows[18], kRows[19], kRows[20],
    kRows[21], kRows[22], kRows[23], kRows[24], kRows[25], kRows[26], kRows[27],
};
