/*
 * Builds the colour and luminance tables of the two LED flash chips at compile time from a few
 * known rows and short value lists. Table blends every column linearly between neighbouring known
 * rows, using Blend for plain numbers and BlendPair for register pairs, while Luma joins two value
 * lists to evenly spaced currents. The results are constant arrays that the flash chips' model
 * reads row by row.
 */
#include "camera/illumination/strobe/data/led_tables.h"

namespace led_tables {
namespace {

// The module maker's colour tables are not at hand. The rows at 2500, 3500, 4000, 4500 and
// 5500 K are the maker's; the others are SYNTHETIC, drawn between them, column by column and code
// by code, so that the main-flash pairs rise in the cool LED's code and fall in the warm LED's
// with the colour temperature. A real table replaces this one without a change of code.
struct sKnownRow {
    // Row number in the finished table, so the row's colour temperature is 2500 + 50 * index:
    // index 20 is 3500 K.
    size_t index;
    sLEDColorRow row;
};

// k runs from 0 (gives a) to n (gives b), and n must not be 0. The division truncates towards
// zero: 12 to 25 over 20 steps stays 12 at k = 1 and becomes 13 at k = 2. The casts to int32_t
// matter for falling columns, since a negative b - a multiplied by a size_t would turn into a huge
// unsigned number.
constexpr uint16_t Blend(uint16_t a, uint16_t b, size_t k, size_t n) {
    return static_cast<uint16_t>(a + (static_cast<int32_t>(b) - a) * static_cast<int32_t>(k) /
                                         static_cast<int32_t>(n));
}

// The two bytes are blended apart, as blending the whole word would let one LED's code spill into
// the other's. One step of 20 from 0x009F to 0x3B64 gives 0x029D here; the whole word would give
// 0x038F.
constexpr uint16_t BlendPair(uint16_t a, uint16_t b, size_t k, size_t n) {
    return static_cast<uint16_t>(Blend(a >> 8, b >> 8, k, n) << 8 |
                                 Blend(a & 0xFF, b & 0xFF, k, n));
}

// The known rows must ascend in index, start at 0 and end at kColorRows - 1, or rows stay
// zero-filled.
template <size_t N>
constexpr std::array<sLEDColorRow, kColorRows> Table(const sKnownRow (&known)[N],
                                                     size_t flatFrom = kColorRows) {
    std::array<sLEDColorRow, kColorRows> rows{};
    for (size_t i = 0; i + 1 < N; i++) {
        const sKnownRow& a = known[i];
        const sKnownRow& b = known[i + 1];
        const size_t n = b.index - a.index;
        // k reaches n, so an inner known row is written twice, by the span that ends there and by
        // the one that starts there, with the same values.
        for (size_t k = 0; k <= n; k++) {
            sLEDColorRow& r = rows[a.index + k];
            r.cct = static_cast<uint16_t>(2500 + 50 * (a.index + k));
            r.strColor[0] = Blend(a.row.strColor[0], b.row.strColor[0], k, n);
            r.strColor[1] = Blend(a.row.strColor[1], b.row.strColor[1], k, n);
            r.strPair = BlendPair(a.row.strPair, b.row.strPair, k, n);
            r.preColor[0] = Blend(a.row.preColor[0], b.row.preColor[0], k, n);
            r.preColor[1] = Blend(a.row.preColor[1], b.row.preColor[1], k, n);
            r.prePair = BlendPair(a.row.prePair, b.row.prePair, k, n);
        }
    }
    for (size_t k = flatFrom; k < kColorRows; k++) {
        // The row's own temperature is saved first, because the copied known row brings its own
        // 5500 K.
        const uint16_t cct = rows[k].cct;
        rows[k] = known[N - 1].row;
        rows[k].cct = cct;
    }
    return rows;
}

constexpr sKnownRow kLM3566Known[] = {
    {0, {2500, {23183, 15139}, 0x1040, {22638, 16176}, 0x0C16}},
    {20, {3500, {17167, 14697}, 0x3818, {17167, 12664}, 0x1909}},
    {30, {4000, {15399, 12804}, 0x460A, {15407, 9950}, 0x1F04}},
    {40, {4500, {13995, 10698}, 0x4F01, {14359, 8123}, 0x2200}},
    {60, {5500, {13824, 10413}, 0x5000, {14359, 8123}, 0x2200}},
};

constexpr sKnownRow kLM3567Known[] = {
    {0, {2500, {20998, 12837}, 0x009F, {21547, 15196}, 0x0022}},
    {20, {3500, {17098, 17142}, 0x3B64, {17110, 20761}, 0x0E15}},
    {30, {4000, {15423, 17858}, 0x613E, {15436, 21762}, 0x150E}},
    {40, {4500, {14111, 17928}, 0x7E21, {14117, 22084}, 0x1B08}},
    {60, {5500, {12179, 17086}, 0x9F00, {12441, 21820}, 0x2200}},
};

// Currents rise by 25 per mille from first, so 41 rows from 0 and 40 rows from 25 both end at
// 1000.
template <size_t N>
constexpr std::array<sLEDLumaRow, N> Luma(uint16_t first, const uint16_t (&led1)[N],
                                          const uint16_t (&led2)[N]) {
    std::array<sLEDLumaRow, N> rows{};
    for (size_t k = 0; k < N; k++)
        rows[k] = {static_cast<uint16_t>(first + 25 * k), {led1[k], led2[k]}};
    return rows;
}

constexpr uint16_t kLM3566Luma1[41] = {0,   49,  95,  138, 177, 213, 245, 276, 307, 338, 370,
                                       401, 432, 462, 492, 521, 549, 576, 602, 628, 652, 677,
                                       700, 722, 744, 764, 785, 804, 823, 841, 858, 875, 891,
                                       907, 922, 936, 950, 963, 976, 988, 1000};
constexpr uint16_t kLM3566Luma2[41] = {0,   55,  108, 158, 204, 248, 289, 328, 364, 400, 434,
                                       467, 499, 530, 560, 589, 616, 643, 668, 693, 717, 740,
                                       762, 782, 802, 820, 838, 855, 872, 887, 902, 915, 928,
                                       939, 950, 960, 969, 978, 987, 994, 1000};
constexpr uint16_t kLM3567Luma1[40] = {35,  69,  103, 136, 168, 200, 230, 260, 290, 319,
                                       347, 374, 401, 427, 452, 477, 502, 527, 552, 577,
                                       601, 625, 648, 671, 693, 715, 736, 758, 779, 799,
                                       820, 840, 860, 880, 900, 920, 940, 960, 980, 1000};
constexpr uint16_t kLM3567Luma2[40] = {37,  73,  108, 142, 176, 208, 239, 270, 299, 328,
                                       356, 384, 411, 437, 462, 487, 512, 537, 562, 586,
                                       611, 634, 658, 680, 702, 724, 745, 766, 787, 807,
                                       826, 845, 864, 884, 903, 922, 942, 961, 981, 1000};

}  // namespace

// Every LM3566 row from 4600 K on is the 5500 K row.
constinit const std::array<sLEDColorRow, kColorRows> kLM3566Color = Table(kLM3566Known, 42);
// constinit makes the compiler refuse a table that is not a compile-time constant; the image's
// start-up runs no static initialisers that could fill one.
constinit const std::array<sLEDLumaRow, 41> kLM3566Luma = Luma(0, kLM3566Luma1, kLM3566Luma2);
constinit const std::array<sLEDColorRow, kColorRows> kLM3567Color = Table(kLM3567Known);
constinit const std::array<sLEDLumaRow, 40> kLM3567Luma = Luma(25, kLM3567Luma1, kLM3567Luma2);

}  // namespace led_tables
