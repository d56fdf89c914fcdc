/*
 * Turns a frame's crop, binning, gains, light level and sensor calibration into the words of the
 * focus image blocks and the records stored beside them. AFEProc::Gen and PDCImage::Gen are the
 * frame entry points: they fill the noise table first, because FPC and AFE read it, then hand
 * parts of their input to the stages. Put() changes one field and keeps the rest of the word, so
 * bits a stage does not name survive from earlier calls. Region lists begin as the sensor's focus
 * layout, cropped and sorted, and binned too in FPC and PDP. GetPDPPreset_VQ_VD56G0_1x1HV instead
 * fills a PDP from module memory and fixed windows.
 */
#include "camera/focus/pdaf/engine/pdaf_isp.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "camera/focus/pdaf/engine/sensor_descr.h"
#include "camera/focus/pdaf/engine/sensor_unit.h"

namespace PDAF {
namespace ISP {
namespace {

// Replaces `width` bits at `low` of a word and keeps the rest.
void Put(uint32_t& word, int low, int width, uint32_t value) {
    // A shift by 32 is undefined for a 32-bit word, hence the separate full-width case.
    const uint32_t mask = (width >= 32 ? ~0u : ((1u << width) - 1)) << low;
    // Excess high bits are cut off, so a negative number passed as unsigned lands in two's
    // complement of the field's width: -5 in 17 bits becomes 0x1FFFB.
    word = (word & ~mask) | ((value << low) & mask);
}

// Half away from zero, as the register fields are rounded.
int32_t RoundAway(float v) {
    // The conversion truncates toward zero, so the half must carry the sign: -2.5 becomes -3.0 and
    // then -3.
    return static_cast<int32_t>(v < 0.0f ? v - 0.5f : v + 0.5f);
}

int32_t Div(int32_t a, int32_t b) {
    // A zero divisor gives 0. The stages lean on this for a missing sensor description, whose
    // pitches are 0, and for a bin factor of 0.
    return b == 0 ? 0 : a / b;
}

}  // namespace

// Patterns outside 0 to 4 give 0. Callers compare the result in different ways: 0 passes a test
// for less than 2 but fails a test for equal to 1, so a new factor has to be checked against each
// of them.
int32_t PatternFactor(int32_t pattern) {
    static constexpr int32_t kFactor[5] = {1, 1, 2, 1, 2};
    return pattern >= 0 && pattern <= 4 ? kFactor[pattern] : 0;
}

// Entry i is 64 times the square root of a constant part plus a part that grows linearly with i.
// noiseA, noiseB and noiseC carry 16 fraction bits, gain1 and gain2 carry 8. A bin product of 0
// makes c zero and with it the whole table, a case that AFE::GenCoefficients handles when it
// divides by noise[0].
void GenNoise(uint32_t noiseA, uint32_t noiseB, uint32_t noiseC, int32_t binX, int32_t binY,
              uint16_t gain1, uint16_t gain2, uint16_t digitalGain, uint32_t noise[kNoiseEntries]) {
    const int32_t bins = binX * binY;
    const float c =
        bins == 0 ? 0.0f : static_cast<float>(noiseC) * 0x1p-16f / static_cast<float>(bins);
    const float a = static_cast<float>(noiseA) * 0x1p-16f * c;
    const float b = static_cast<float>(noiseB) * 0x1p-16f * 8.0f * c;
    const float g = (static_cast<float>(gain1) / 256.0f) * (static_cast<float>(gain2) / 256.0f);
    constexpr float k64by63 = 64.0f / 63.0f;
    constexpr float k1by63 = 1.0f / 63.0f;
    // Linear in g squared between two anchors: at g = 1 the terms reduce to a * a, at g = 8 to b *
    // b. Beyond those gains it extrapolates and can turn negative, which the square root below
    // could not take.
    const float base = std::max(
        a * a * k64by63 - b * b * k1by63 + g * g * (b * b * k1by63 - a * a * k1by63), 0.0f);
    // The gain counts up to 4096. At that cap m >> 12 advances by 1024 per entry and `level` by 16
    // * c * g; for smaller gains the low 12 bits of m carry the fraction, so the rounding does not
    // accumulate.
    const uint32_t step = std::min<uint32_t>(digitalGain, 4096) * 1024u;
    uint32_t m = 0;
    for (int i = 0; i < kNoiseEntries; i++) {
        const float level = c * g * static_cast<float>(m >> 12) / 64.0f;
        // The limit is applied before the conversion, since a float beyond the integer's range has
        // no defined result.
        noise[i] =
            static_cast<uint32_t>(std::min(std::sqrt(base + level) * 64.0f + 0.5f, 65535.0f));
        m += step;
    }
}

// Fills one table per pixel type and neighbour, all neighbours of a type side by side. Without a
// unit the words become 0 entirely; with one, the top byte of each word is kept.
void FPX::GenTables(const SensorUnit* unit) {
    for (int t = 0; t < kPixelTypes; t++)
        for (int n = 0; n < kNeighbours; n++) {
            uint32_t* table = tables[t * kNeighbours + n];
            for (int k = 0; k < kNodes; k++) {
                if (unit == nullptr) {
                    table[k] = 0;
                    continue;
                }
                // Going through uint8_t keeps a negative value from sign-extending into the higher
                // bytes: -1 contributes 0xFF, which is then repeated in the three low bytes.
                const uint32_t v =
                    static_cast<uint8_t>(unit->xtalk[t][n][k / kXtalkNodes][k % kXtalkNodes]);
                table[k] = (table[k] & 0xFF000000u) | v | v << 8 | v << 16;
            }
        }
}

void FPX::Gen(const Sensor& sensor, const Input& in) {
    // Binning by 2 or more on either axis switches the stage off, whatever `enable` says. The
    // steps and start below are written regardless.
    const uint32_t on = in.binX < 2 && in.binY < 2 && in.enable != 0;
    Put(flags, 0, 1, on);
    Put(flags, 1, 1, 0);
    Put(flags, 2, 1, 1);
    // With `tables` at 0 the earlier table contents stay in place.
    if (in.tables != 0)
        GenTables(sensor.unit);
    Put(mode, 0, 4, 10);
    // An eighth of the sensor, rounded up, is one table cell. A missing description gives pitch 0,
    // and Div() then turns the steps and start into 0.
    const int32_t pitchX = sensor.descr == nullptr ? 0 : (sensor.descr->sizeX + 7) / 8;
    const int32_t pitchY = sensor.descr == nullptr ? 0 : (sensor.descr->sizeY + 7) / 8;
    // One cell is 2^26 in the step and 1024 in the start. For a sensor 4000 wide the pitch is 500:
    // unbinned, the step is 67108864 / 500 = 134217, and a crop at 1000 starts at 1024000 / 500 =
    // 2048, two cells in. Shifting as unsigned avoids signed overflow.
    Put(stepX, 0, 26,
        static_cast<uint32_t>(
            Div(static_cast<int32_t>(static_cast<uint32_t>(in.binX) << 26), pitchX)));
    Put(stepY, 0, 26,
        static_cast<uint32_t>(
            Div(static_cast<int32_t>(static_cast<uint32_t>(in.binY) << 26), pitchY)));
    Put(start, 0, 14,
        static_cast<uint32_t>(
            Div(static_cast<int32_t>(static_cast<uint32_t>(in.cropX) << 10), pitchX)));
    Put(start, 16, 14,
        static_cast<uint32_t>(
            Div(static_cast<int32_t>(static_cast<uint32_t>(in.cropY) << 10), pitchY)));
}

void FPX::GenBypass() {
    Put(flags, 0, 2, 0);
}

namespace {

using Kernel = int32_t[5][5];

// The four kernels here sum to 256 and have a zero centre, so 256 acts as a gain of one and a
// pixel is estimated from its neighbours. Changed coefficients should keep that sum; FPC::Gen
// corrects what the colour ratios and rounding disturb.
constexpr Kernel kBase = {{-64, 0, 128, 0, -64},
                          {0, 0, 0, 0, 0},
                          {128, 0, 0, 0, 128},
                          {0, 0, 0, 0, 0},
                          {-64, 0, 128, 0, -64}};
constexpr Kernel kUnbinnedAB = {{11, -31, 11, -31, 11},
                                {-31, 42, 62, 42, -31},
                                {11, 62, 0, 62, 11},
                                {-31, 42, 62, 42, -31},
                                {11, -31, 11, -31, 11}};
constexpr Kernel kBinnedB = {{6, -46, 33, -15, 6},
                             {-15, 19, 30, 6, -15},
                             {33, 92, 0, 30, 33},
                             {-46, 56, 92, 19, -46},
                             {6, -46, 33, -15, 6}};
constexpr Kernel kUnbinnedC = {{-64, 0, 128, 0, -64},
                               {-15, 0, 30, 0, -15},
                               {128, 0, 0, 0, 128},
                               {-15, 0, 30, 0, -15},
                               {-64, 0, 128, 0, -64}};

// Rounds a 12-bit fraction to the nearest whole, halves away from zero.
int32_t R12(int64_t v) {
    // The negative branch mirrors the positive one, because a plain right shift would round -2048
    // up to 0 instead of away to -1.
    return v >= 0 ? static_cast<int32_t>((v + 2048) >> 12)
                  : -static_cast<int32_t>((2048 - v) >> 12);
}

// The tuned kernel scaled by the colour ratios and blended with the base kernel by w (of 4096).
void Blend(const Kernel& tuned, const int32_t ratio[2][2], int32_t w, Kernel& out) {
    // The parity of row and column picks the colour ratio, since the colours repeat every two
    // pixels. A coefficient of 62 at ratio 8192 (2.0) becomes 124, and with w = 2048 and a base of
    // 0 it ends as 62. The clamp is the range of the 12-bit field that PutKernel() writes.
    for (int i = 0; i < 5; i++)
        for (int j = 0; j < 5; j++) {
            const int32_t c = R12(int64_t{tuned[i][j]} * ratio[i & 1][j & 1]);
            out[i][j] =
                std::clamp(R12(int64_t{c} * w + int64_t{kBase[i][j]} * (4096 - w)), -2048, 2047);
        }
}

// One coefficient per word, row by row, in the low 12 bits; the upper bits of the word are kept.
void PutKernel(uint32_t* words, const Kernel& k, bool transposed) {
    for (int i = 0; i < 5; i++)
        for (int j = 0; j < 5; j++)
            Put(words[i * 5 + j], 0, 12, static_cast<uint32_t>(transposed ? k[j][i] : k[i][j]));
}

void Identity(Kernel& k) {
    for (auto& row : k)
        for (int32_t& v : row)
            v = 0;
    // With 256 as one, this kernel returns the centre pixel unchanged.
    k[2][2] = 256;
}

int32_t Ratio(uint16_t num, uint16_t den) {
    // The ratio has 12 fraction bits, so 512 over 256 gives 8192. A zero denominator gives 0,
    // which removes that colour's coefficients from the tuned kernel.
    return den == 0 ? 0 : static_cast<int32_t>((uint32_t{num} << 12) / den);
}

// Two such values share a word, so the offset counts bytes and need not be a multiple of four;
// memcpy avoids a misaligned or mistyped store. Only the low 16 bits of v are kept.
void PutS16(uint32_t* words, size_t byteOffset, int32_t v) {
    const auto h = static_cast<int16_t>(v);
    std::memcpy(reinterpret_cast<uint8_t*>(words) + byteOffset, &h, sizeof(h));
}

void PutU32(uint32_t* words, size_t byteOffset, uint32_t v) {
    std::memcpy(reinterpret_cast<uint8_t*>(words) + byteOffset, &v, sizeof(v));
}

}  // namespace

// Sets the flags, derives thresholds from the noise table, then builds the correction kernels and
// finally the blend, strength and region records. Kernels and blend share the factor e, so a high
// total gain weakens both together. Without a sensor description it falls back to the bypass.
void FPC::Gen(const Sensor& sensor, const Input& in, const uint32_t noise[kNoiseEntries]) {
    if (sensor.descr == nullptr) {
        GenBypass();
        return;
    }
    const SensorDescr& descr = *sensor.descr;
    const int32_t f = PatternFactor(descr.pattern);
    const bool binned = in.binX > 1 || in.binY > 1;
    const uint32_t enable = in.enable != 0;

    uint32_t& flags = words[kFlags];
    Put(flags, 0, 1, 0);
    Put(flags, 1, 1, enable);
    Put(flags, 2, 1, enable);
    Put(flags, 3, 1, 1);
    Put(flags, 4, 1, binned);
    const uint32_t fine = f < 2 && !binned;
    Put(flags, 5, 1, fine);
    Put(flags, 6, 1, fine);
    Put(flags, 7, 2, 0);
    Put(flags, 9, 1, enable);
    Put(flags, 10, 3, 0b101);
    if (in.binX == 1 && in.binY == 1) {
        Put(flags, 13, 8, 0);
    } else if (in.binX == 2 && in.binY == 2) {
        static constexpr uint8_t kSites[4] = {0x7B, 0xDE, 0xED, 0xB7};
        // A phase of 4 or more leaves the field at its previous value.
        if (in.colourPhase < 4)
            Put(flags, 13, 8, kSites[in.colourPhase]);
    } else {
        // Mixed binnings such as 2 x 1 come here, as do factors above 2.
        Put(flags, 13, 8, 0xFF);
    }
    Put(flags, 21, 1, 1);
    Put(flags, 22, 1, binned);

    const float lux = static_cast<float>(in.lux);
    const float l = std::clamp((lux - 1.0f) * 0.25f, 0.0f, 1.0f);
    // The lower bound falls from 65535 at lux 1 or less to 1 at lux 5 or more; at lux 3 it is
    // 32768. In dim light it therefore outweighs the noise term.
    const float floor = l + (1.0f - l) * 65535.0f;
    for (int k = 0; k < 33; k++) {
        // Reads every second noise entry, up to index 64, so the noise table must hold at least 65
        // entries.
        const float t = std::clamp(std::max(static_cast<float>(noise[2 * k]) * 2.5f + 0.5f, floor),
                                   0.0f, 65535.0f);
        Put(words[kThresholds + k], 0, 16, static_cast<uint32_t>(t));
    }

    const float t = std::clamp((lux - 10.0f) / 10.0f, 0.0f, 1.0f);
    const float gains = (static_cast<float>(in.fpcScale) / 256.0f) *
                        (static_cast<float>(in.gain2) / 256.0f) *
                        (static_cast<float>(in.gain1) / 256.0f);
    const float e = std::clamp((16.0f - gains) / 8.0f, 0.0f, 1.0f);
    // The weight of the tuned kernel against the base kernel: t rises from 0 at lux 10 to 1 at lux
    // 20, and e falls from 1 at a gain product of 8 to 0 at 16. Lux 15 with a product of 12 gives
    // 0.5 * 0.5, that is 1024.
    const auto w = static_cast<int32_t>(t * e * 4096.0f + 0.5f);

    Kernel k1;
    const int32_t rH = Ratio(in.colourGainR, in.colourGainG);
    const int32_t rV = Ratio(in.colourGainB, in.colourGainG);
    // Scaled to green: red over green applies in even rows at odd columns, blue over green in odd
    // rows at even columns, and positions of equal parity stay at 4096, which is one.
    const int32_t ratio1[2][2] = {{4096, rH}, {rV, 4096}};
    Blend(f == 1 ? (binned ? kBinnedB : kUnbinnedAB) : (binned ? kBase : kUnbinnedAB), ratio1, w,
          k1);
    // Sums the coefficients by colour site. Starting s at -256 makes it the excess over unity for
    // the equal-parity sites; h and v are meant to end at zero, so that a flat level in another
    // colour adds nothing to the result.
    int32_t s = -256, h = 0, v = 0;
    for (int i = 0; i < 5; i++)
        for (int j = 0; j < 5; j++) {
            if ((i & 1) == (j & 1))
                s += k1[i][j];
            else if ((i & 1) == 0)
                h += k1[i][j];
            else
                v += k1[i][j];
        }
    // An odd sum cannot be split into two equal halves, so one unit goes to a single neighbour
    // first. For h = 7, [2][1] loses 1 and h becomes 6; then [2][1] and [2][3] lose 3 each, 7 in
    // total. The sum v is treated the same way vertically.
    if (h & 1) {
        const int32_t d = h > 0 ? -1 : 1;
        k1[2][1] += d;
        h += d;
    }
    if (v & 1) {
        const int32_t d = v >= 1 ? -1 : 1;
        k1[3][2] += d;
        v += d;
    }
    k1[2][1] -= h / 2;
    k1[2][3] -= h / 2;
    k1[1][2] -= v / 2;
    k1[3][2] -= v / 2;
    // The centre belongs to the equal-parity group, so it can absorb the whole excess without a
    // split.
    k1[2][2] -= s;
    PutKernel(&words[kKernel1], k1, false);
    // The transposed copy swaps the roles of rows and columns, so it must be written after the
    // corrections above.
    PutKernel(&words[kKernel1T], k1, true);

    Kernel k2, k3;
    Identity(k2);
    if (f == 1) {
        Identity(k3);
    } else {
        const int32_t rG = Ratio(in.colourGainG, in.colourGainB);
        // This kernel is scaled to blue: sites of mixed parity take green over blue, and odd rows
        // at odd columns take red over blue.
        const int32_t ratio3[2][2] = {{4096, rG}, {rG, Ratio(in.colourGainR, in.colourGainB)}};
        Blend(binned ? kBase : kUnbinnedC, ratio3, w, k3);
        // Same balancing with three groups: even-even sites should sum to 256, odd-odd sites and
        // mixed sites to 0.
        int32_t s3 = -256, g3 = 0, r3 = 0;
        for (int i = 0; i < 5; i++)
            for (int j = 0; j < 5; j++) {
                if ((i & 1) == 0 && (j & 1) == 0)
                    s3 += k3[i][j];
                else if ((i & 1) != 0 && (j & 1) != 0)
                    r3 += k3[i][j];
                else
                    g3 += k3[i][j];
            }
        if (r3 & 1) {
            const int32_t d = r3 > 0 ? -1 : 1;
            k3[1][1] += d;
            r3 += d;
        }
        // Here the excess goes to the sites above and below rather than to the centre, which stays
        // 0 because both blended kernels have a zero there.
        if (s3 & 1) {
            const int32_t d = s3 >= 1 ? -1 : 1;
            k3[0][2] += d;
            s3 += d;
        }
        if (g3 & 1) {
            // Either step leaves g3 even, so the halves subtracted below bring the mixed sites to
            // exactly 0.
            if (s3 < 1) {
                k3[3][2] += 1;
                g3 += 1;
            } else {
                k3[1][2] -= 1;
                g3 -= 1;
            }
        }
        k3[1][1] -= r3 / 2;
        k3[3][3] -= r3 / 2;
        k3[0][2] -= s3 / 2;
        k3[4][2] -= s3 / 2;
        k3[1][2] -= g3 / 2;
        k3[3][2] -= g3 / 2;
    }
    PutKernel(&words[kKernel2], k2, false);
    PutKernel(&words[kKernel3], k3, false);

    const float a = std::clamp((lux - 5.0f) / 5.0f, 0.0f, 1.0f);
    const float p = a * e;
    // Runs from -1 at p = 0 to 0.25 at p = 1, so the stored value lies between -8191 and 2048 and
    // fits the signed 14-bit field.
    const float bv = p * 0.25f - (1.0f - p);
    const int32_t blend =
        std::clamp(static_cast<int32_t>(bv * 8191.0f + (bv < 0.0f ? -0.5f : 0.5f)), -8192, 8191);
    Put(words[kBlend], 0, 14, static_cast<uint32_t>(blend));
    Put(words[kBlend], 16, 14, 0);
    Put(words[kBlend + 1], 0, 11, 0);
    uint32_t strength = 0;
    if (in.strengthAlways != 0 || descr.id <= 5) {
        // Grows from 5 in darkness to 25 at lux 100 and above; lux 50 gives 15. When the condition
        // fails the field is written as 0.
        const float q = std::min(lux / 100.0f, 1.0f);
        strength = static_cast<uint32_t>(
            std::clamp(static_cast<int32_t>(q * 25.0f + (1.0f - q) * 5.0f + 0.5f), 0, 63));
    }
    Put(words[kStrength], 0, 6, strength);
    for (int i = 1; i <= 5; i++)
        Put(words[kStrength + i], 0, 8, 0);

    FocusLayout list{};
    uint32_t size = 0;
    // The list is built relative to the crop and in binned pixels. Cropping has to come first,
    // because the crop rectangle is in unbinned sensor coordinates while binning rescales the
    // origins.
    if (in.regionList != 0) {
        FocusLayout cropped{};
        FocusLayout::Crop(descr.focusLayout, in.crop.x, in.crop.y, in.crop.x + in.crop.width,
                          in.crop.y + in.crop.height, cropped);
        for (int r = 0; r < cropped.count && list.count < FocusLayout::kMaxRegions; r++) {
            const Grid g = Grid::Bin(cropped.regions[r].grid, in.binX, in.binY);
            if (g.countX != 0 && g.countY != 0)
                list.regions[list.count++] = {cropped.regions[r].type, g};
        }
        // Records are written in sorted order, by origin y and then x, after empty grids have been
        // dropped.
        FocusLayout::Sort(list);
        // Four bytes per point: a grid of 56 x 57 points adds 12768.
        for (int r = 0; r < list.count; r++)
            size += 4u * static_cast<uint32_t>(list.regions[r].grid.countX *
                                               list.regions[r].grid.countY);
    }
    words[kListSize] = size;
    const int32_t x = Div(in.crop.x, in.binX);
    const int32_t y = Div(in.crop.y, in.binY);
    for (size_t off : {0x23C, 0x240, 0x244, 0x24C, 0x250})
        PutU32(words, off, 0);
    for (size_t off : {0x248, 0x254}) {
        PutS16(words, off, x);
        PutS16(words, off + 2, y);
    }
    // With size 0 the record area keeps its previous contents, and the size word reads 0. Each
    // record is seven 16-bit values, so region r starts 14 * r bytes into the area.
    if (size != 0)
        for (int r = 0; r < list.count; r++) {
            const Grid& g = list.regions[r].grid;
            const int32_t rec[7] = {
                list.regions[r].type, g.originX, g.originY, g.countX, g.countY, g.pitchX, g.pitchY};
            for (int i = 0; i < 7; i++)
                PutS16(words, kListRecords + (r * 7 + i) * 2, rec[i]);
        }
    // The read-out rectangle stays in unbinned coordinates and is stored whether or not a list
    // exists.
    const int32_t readout[6] = {in.crop.x,      in.crop.y, in.crop.width,
                                in.crop.height, in.binX,   in.binY};
    for (int i = 0; i < 6; i++)
        PutS16(words, kListReadout + i * 2, readout[i]);
}

// Crops the layout, gives every usable region one of four gain tables, bins and sorts the regions,
// fills the tables from the unit's calibration and writes the windows. The table choice must
// precede the binning, because it reads the unbinned origin.
void PDP::Gen(const Sensor& sensor, const Input& in) {
    const SensorDescr* descr = sensor.descr;
    FocusLayout layout{};
    if (descr != nullptr)
        FocusLayout::Crop(descr->focusLayout, in.crop.x, in.crop.y, in.crop.x + in.crop.width,
                          in.crop.y + in.crop.height, layout);

    const bool binned = in.binnedMode != 0 || in.binX > 1 || in.binY > 1;
    Put(control, 0, 1, in.enable == 0);
    Put(control, 2, 2, binned ? 2 : 1);
    // Widening to 32 bits before negating keeps even the lowest 16-bit level representable, and 17
    // bits hold the result.
    Put(p[0], 0, 17, static_cast<uint32_t>(-int32_t{in.blackLevel}));
    Put(p[1], 0, 17, static_cast<uint32_t>(int32_t{in.blackLevel}));
    Put(p[2], 0, 17, 0);
    Put(p[3], 0, 16, 0xFFFF);
    // The fill below ORs two halves into each word, so leftovers from an earlier frame would
    // corrupt the gains.
    table.fill(0);

    // One slot describes one gain table: which calibration type it reads, and how much of a binned
    // pixel is the phase pixel (`weight`) against ordinary ones (`others`).
    struct Slot {
        int32_t type = -1;
        int32_t weight = 0;
        int32_t others = 0;
    } slots[kPixelTypes];
    static constexpr int32_t kAlternative[kPixelTypes] = {2, 3, 0, 1};
    static constexpr int32_t kW[4][4] = {{9, 3, 3, 9}, {3, 1, 1, 3}, {3, 1, 1, 3}, {9, 3, 3, 9}};
    int kept = 0;
    for (int r = 0; r < layout.count; r++) {
        FocusLayout::Region region = layout.regions[r];
        const int32_t t = region.type;
        if (t < 0 || t >= kPixelTypes)
            continue;
        // Without phase weights a binned pixel counts as one phase pixel among binX * binY equals;
        // unbinned that is 1 and 0, which skips the mixing further down.
        if (in.phaseWeights == 0) {
            slots[t] = {t, 1, in.binX * in.binY - 1};
        } else {
            // The origin's place within two binned pixels selects the weight, a share of 16. A
            // zero bin factor or a remainder above 3 drops the region.
            const int32_t px = in.binX == 0 ? -1 : region.grid.originX % (2 * in.binX);
            const int32_t py = in.binY == 0 ? -1 : region.grid.originY % (2 * in.binY);
            if (px < 0 || px > 3 || py < 0 || py > 3)
                continue;
            const Slot want{t, kW[py][px], 16 - kW[py][px]};
            const auto fits = [&](const Slot& s) {
                return s.type == -1 ||
                       (s.type == want.type && s.weight == want.weight && s.others == want.others);
            };
            int32_t k = t;
            // Regions may share a table when type and weights agree. Otherwise the other
            // direction's slot is tried, and if that is taken too the region is dropped. At 2 x 2,
            // kH0 at (18, 18) has weight 1 and takes slot 0; kH0 at (19, 18) has weight 3 and
            // moves to slot 2.
            if (!fits(slots[k])) {
                k = kAlternative[t];
                if (!fits(slots[k]))
                    continue;
            }
            slots[k] = want;
            // From here the region's type names the table, while slot.type still names the
            // calibration to read.
            region.type = k;
        }
        // Compacts in place: `kept` never passes r, so no unread region is overwritten.
        layout.regions[kept++] = region;
    }
    layout.count = kept;
    for (int r = 0; r < layout.count; r++)
        layout.regions[r].grid = Grid::Bin(layout.regions[r].grid, in.binX, in.binY);
    FocusLayout::Sort(layout);

    const SensorUnit* unit = sensor.unit;
    for (int k = 0; k < kPixelTypes && unit != nullptr && descr != nullptr; k++) {
        const Slot& slot = slots[k];
        if (slot.type < 0)
            continue;
        const SensorDescr::FocusModel& model = descr->focusModel[slot.type];
        // The difference of inverse distances, scaled by 2^19: a distance of 1024 against a
        // calibration distance of 2048 gives 512 - 256 = 256. It stays 0 when either distance is
        // 0.
        int64_t d = 0;
        if (model.calibrationDistance != 0 && in.distance != 0 && in.distanceEnable != 0)
            d = std::clamp<int64_t>((1 << 19) / in.distance - (1 << 19) / model.calibrationDistance,
                                    -32768, 32767);
        const bool weighted = !(slot.weight == 1 && slot.others == 0);
        static constexpr int kPartner[kPixelTypes] = {1, 0, 2, 3};
        for (int n = 0; n < kTableWords; n++) {
            const int i = n / kLattice, j = n % kLattice;
            int64_t g = unit->gain[slot.type][i][j];
            // Takes away a small fraction of the gain that varies over the lattice. With d = 256,
            // a coefficient of 1024 and g = 4096 the inner term is 8 and g drops by 1. The
            // stabiliser correction below then works on the already reduced gain.
            if (in.distanceEnable != 0)
                g -= (g * ((2 * d * model.distanceGain[i][j]) >> 16)) * 2 >> 16;
            if (in.oisEnable != 0)
                g -= (g * (((2 * int64_t{in.oisX} * model.oisX[i][j]) >> 16) +
                           ((2 * int64_t{in.oisY} * model.oisY[i][j]) >> 16))) >>
                     16;
            if (weighted) {
                // Ordinary pixels in the mix need no gain, so the correction shrinks with their
                // share; 1024 stands for one and maps to itself. With weight 9, others 7 and g =
                // 2048 the result is 16 * 1024 * 2048 / 23552 = 1424 instead of 2048.
                const int64_t den = slot.others * g + int64_t{slot.weight} * 1024;
                g = den == 0 ? 0 : (int64_t{slot.weight + slot.others} * 1024 * g) / den;
            }
            // Drops two fraction bits with rounding, so 1024 becomes 256, and limits the result to
            // the ten bits of each half-word.
            const auto value = static_cast<uint32_t>(std::clamp<int64_t>((g + 2) >> 2, 0, 1023));
            table[k * kTableWords + n] |= value;
            // Each table holds its own gain in the low half and its partner's in the high half.
            // Tables 0 and 1 are paired with each other; 2 and 3 hold their own gain twice. As
            // kPartner is a permutation, each half is written at most once.
            table[kPartner[k] * kTableWords + n] |= value << 10;
        }
    }

    Put(q[0], 0, 16, static_cast<uint16_t>(-2));
    Put(q[1], 0, 10, 0);
    Put(q[1], 16, 10, 0);

    // Runs over all the windows, not just the used ones, so that windows left from an earlier
    // layout are cleared.
    for (int r = 0; r < FocusLayout::kMaxRegions; r++) {
        const bool used = r < layout.count;
        const Grid g = used ? layout.regions[r].grid : Grid{};
        const auto u = [](int32_t v) { return static_cast<uint32_t>(v); };
        Put(a[r], 0, 3, used ? 1u | u(layout.regions[r].type) << 1 : 0u);
        Put(a[r], 4, 12, u(g.pitchX));
        Put(a[r], 16, 13, u(g.pitchY));
        Put(window[r], 0, 13, u(g.originX));
        Put(window[r], 16, 13, u(g.originY));
        Put(b[r], 0, 11, u(g.countX));
        Put(b[r], 16, 11, u(g.countY));
    }

    // The lattice cell is a sixteenth of the sensor, rounded up. Here one cell is 2^27 in the step
    // and 2048 in the start: for a width of 4000 the pitch is 250, and a crop at 500 starts at
    // 1024000 / 250 = 4096, two cells in.
    const int32_t pitchX = descr == nullptr ? 0 : (descr->sizeX + 15) / 16;
    const int32_t pitchY = descr == nullptr ? 0 : (descr->sizeY + 15) / 16;
    const auto shifted = [](int32_t v, int s) {
        // Shifted as unsigned, because a bin factor of 16 would already overflow a signed shift by
        // 27.
        return static_cast<int32_t>(static_cast<uint32_t>(v) << s);
    };
    Put(t[0], 0, 26, static_cast<uint32_t>(Div(shifted(in.binX, 27), pitchX)));
    Put(t[1], 0, 26, static_cast<uint32_t>(Div(shifted(in.binY, 27), pitchY)));
    Put(t[2], 0, 16, static_cast<uint32_t>(Div(shifted(in.crop.x, 11), pitchX)));
    Put(t[2], 16, 16, static_cast<uint32_t>(Div(shifted(in.crop.y, 11), pitchY)));
}

int32_t FPC::Coefficient(int kernel, int row, int column) const {
    // `kernel` must be 0 to 3 and is not checked; the transposed first kernel comes last.
    static constexpr int kStart[4] = {kKernel1, kKernel2, kKernel3, kKernel1T};
    const uint32_t v = words[kStart[kernel] + row * 5 + column] & 0xFFFu;
    // Restores the sign of the 12-bit field: 0xFC0 becomes 0x7C0 and then -64.
    return static_cast<int32_t>(v ^ 0x800u) - 0x800;
}

void GetPDPPreset_VQ_VD56G0_1x1HV(const uint8_t* gain, uint32_t gainSize, const uint8_t* xtalk,
                                  uint32_t xtalkSize, uint32_t mode, int16_t* /*work*/, PDP* pdp) {
    // Everything starts from zero, which the OR into the tables and the skipped windows below
    // depend on.
    std::memset(pdp, 0, sizeof *pdp);
    // The value PDP::Gen writes for an enabled, unbinned block. When the inputs are rejected
    // below, the caller still gets this set-up, with empty tables and no windows.
    pdp->control = 4;
    Put(pdp->p[3], 0, 16, 0xFFFF);
    Put(pdp->q[0], 0, 16, static_cast<uint16_t>(-2));
    pdp->t[0] = (1u << 27) / 69;  // the lattice steps
    pdp->t[1] = (1u << 27) / 82;
    pdp->t[2] = 0;
    // The module's memory is outside input: a block shorter than its format is not read.
    if ((mode != 0 && mode != 1) || !gain || !xtalk || gainSize < 384 || xtalkSize < 72)
        return;

    // One allocation holds four gain tables followed by four crosstalk tables. The Source entries
    // point into it, so they are valid only until this function returns.
    auto lattice = std::make_unique<int16_t[]>(2 * kPixelTypes * PDP::kTableWords);
    auto* gains = reinterpret_cast<int16_t(*)[PDP::kTableWords]>(lattice.get());
    auto* xtalks = gains + kPixelTypes;
    SensorUnit::FamilyDLattice(gain, xtalk, gains, xtalks);
    const auto value = [](int32_t node, int32_t bias) {
        // Rounds away five fraction bits. A gain node of 8192 becomes 256, and a crosstalk node of
        // 0 also becomes 256 through its bias, so that negative crosstalk stays a positive field
        // below 256.
        return static_cast<uint32_t>((node + bias + 16) >> 5) & 0x3FF;
    };
    constexpr int32_t kXtalk = 8192, kGain = 0;
    struct Source {
        const int16_t* table;
        int32_t bias;
    };
    const Source g[kPixelTypes] = {
        {gains[kH0], kGain}, {gains[kH1], kGain}, {gains[kV0], kGain}, {gains[kV1], kGain}};
    const Source x[kPixelTypes] = {
        {xtalks[0], kXtalk}, {xtalks[1], kXtalk}, {xtalks[2], kXtalk}, {xtalks[3], kXtalk}};
    // Each table's low and high ten bits, by mode.
    const Source fields[2][kPixelTypes][2] = {
        {{g[kH0], x[2]}, {g[kH1], x[2]}, {g[kV0], x[3]}, {x[0], x[1]}},
        {{x[1], g[kH1]}, {x[2], g[kH0]}, {x[3], g[kV0]}, {x[0], g[kV1]}},
    };
    for (int k = 0; k < kPixelTypes; k++)
        for (int n = 0; n < PDP::kTableWords; n++) {
            const Source& low = fields[mode][k][0];
            const Source& high = fields[mode][k][1];
            uint32_t& word = pdp->table[k * PDP::kTableWords + n];
            word |= value(low.table[n], low.bias) | value(high.table[n], high.bias) << 10;
        }
    if (mode == 0) {
        // Table 3 carries the mean of crosstalk 0 and 1 in its high half and gain V1 in its low.
        for (int n = 0; n < PDP::kTableWords; n++) {
            uint32_t& word = pdp->table[3 * PDP::kTableWords + n];
            // Adding the two halves and shifting by 9 rather than 10 halves the sum on its way to
            // the high field, and the mask drops the odd half: 257 and 260 give 258. Both
            // crosstalks have to be read before the gain goes into the low half.
            word = (((word & 0x3FF) + (word >> 10 & 0x3FF)) << 9) & (0x3FFu << 10);
            word |= value(gains[kV1][n], kGain);
        }
    }

    struct Region {
        int32_t type, x, y, countX, countY, pitch;
    };
    // The first value selects the gain table, as in PDP::Gen, and is not bound to the pixel type
    // of the same name. In the rows that are used, both pitches span the same width: 136 * 8 = 68
    // * 16 = 1088.
    static constexpr Region kRegions[2][16] = {
        {{kH0, 10, 4, 137, 164, 8},
         {kH1, 9, 7, 137, 164, 8},
         {kV0, 6, 2, 69, 82, 16},
         {kV1, 5, 9, 69, 82, 16},
         {kV1, 10, 3, 137, 164, 8},
         {kV1, 6, 1, 69, 82, 16},
         {kV1, 9, 8, 137, 163, 8},
         {kV1, 5, 10, 69, 82, 16},
         {kH1, 11, 4, 137, 164, 8},
         {kH0, 8, 7, 137, 164, 8},
         {kV0, 10, 5, 137, 164, 8},
         {kV0, 9, 6, 137, 164, 8},
         {kV0, 6, 3, 69, 82, 16},
         {kV0, 5, 8, 69, 82, 16},
         {-1, 0, 0, 0, 0, 0},
         {-1, 0, 0, 0, 0, 0}},
        {{kH0, 9, 4, 137, 164, 8},
         {kH1, 8, 7, 137, 164, 8},
         {kV0, 5, 2, 69, 82, 16},
         {kV1, 4, 9, 69, 82, 16},
         {kV1, 9, 3, 137, 164, 8},
         {kV1, 5, 1, 69, 82, 16},
         {kH0, 8, 8, 137, 163, 8},
         {kH0, 4, 10, 69, 82, 16},
         {kH1, 10, 4, 137, 164, 8},
         {kH1, 7, 7, 137, 164, 8},
         {kV0, 9, 5, 137, 164, 8},
         {kV0, 8, 6, 137, 164, 8},
         {kV0, 5, 3, 69, 82, 16},
         {kV0, 4, 8, 69, 82, 16},
         {kH1, 6, 2, 69, 82, 16},
         {kH1, 3, 9, 69, 82, 16}},
    };
    for (uint32_t r = 0; r < PDP::kWindows; r++) {
        const Region& e = kRegions[mode][r];
        // A negative type marks an unused window, whose words stay 0.
        if (e.type < 0)
            continue;
        const auto u = [](int32_t v) { return static_cast<uint32_t>(v); };
        Put(pdp->a[r], 0, 3, 1u | u(e.type) << 1);
        Put(pdp->a[r], 4, 12, u(e.pitch));
        Put(pdp->a[r], 16, 13, u(e.pitch));
        Put(pdp->window[r], 0, 13, u(e.x));
        Put(pdp->window[r], 16, 13, u(e.y));
        Put(pdp->b[r], 0, 11, u(e.countX));
        Put(pdp->b[r], 16, 11, u(e.countY));
    }
}

// Clears the list size and two flag bits; kernels, thresholds and records keep their values until
// the next Gen().
void FPC::GenBypass() {
    words[kListSize] = 0;
    Put(words[0], 1, 2, 0);
}

void AFE::GenCoefficients(const SensorDescr& descr, int16_t blackLevel, uint16_t digitalGain,
                          uint32_t lux, const uint32_t noise[kNoiseEntries]) {
    const int32_t f = PatternFactor(descr.pattern);

    // The level loses four bits to match the 12-bit clip fields. Both fields scale their limit by
    // g / 4096 with rounding: level 1024 gives b = 64, and at full gain the limits are 4028 and
    // 4024.
    const int32_t b = blackLevel >> 4;
    const int32_t g = std::min<int32_t>(digitalGain, 4096);
    Put(words[kClipHigh], 0, 12, 1);
    Put(words[kClipHigh], 16, 12, static_cast<uint32_t>((g * (4092 - b) * 16 + 32768) >> 16));
    Put(words[kClipLow], 0, 12, static_cast<uint32_t>(((4088 - b) * g + 2048) >> 12));

    const auto offset = [](float s) {
        // The offset is -16 * s, rounded and held to a signed byte; 0.5 gives -8, stored as 0xF8.
        return static_cast<uint8_t>(
            static_cast<int8_t>(std::clamp(RoundAway(s * -0.25f * 64.0f), -128, 127)));
    };
    const uint8_t c1 = offset(f != 1 ? descr.shiftOffset - 1.0f : descr.shiftOffset);
    for (int w : kShiftOffset)
        Put(words[w], 0, 8, c1);
    // For other pattern factors the first pass wrote the offset reduced by one everywhere, so this
    // second pass must follow it to restore the full offset in four of the words.
    if (f != 1) {
        const uint8_t c2 = offset(descr.shiftOffset);
        for (int w : {kShiftOffset[2], kShiftOffset[3], kShiftOffset[6], kShiftOffset[7]})
            Put(words[w], 0, 8, c2);
    }
    const auto gain =
        static_cast<uint32_t>(std::clamp(RoundAway(descr.shiftGain * 0.5847953f * 64.0f), 0, 255));
    for (int w : kShiftGain)
        Put(words[w], 0, 8, gain);
    Put(words[kGainScale], 0, 9, 128);

    // A noise of 0 would divide by zero and a noise of 1 would give 65536, one more than the field
    // holds; both become 65535.
    Put(words[kNoiseInverse], 0, 16, noise[0] < 2 ? 65535u : 65536u / noise[0]);
    const uint64_t nmin = noise[0] < 2 ? 1 : noise[0];
    // The ratio of the first noise entry to entry i with 16 fraction bits: 100 against 400 gives
    // 16384. Entries no larger than the first are held at 65535.
    for (int i = 0; i < kNoiseEntries; i++)
        Put(words[kRelativeNoise + i], 0, 16,
            noise[i] > nmin ? static_cast<uint32_t>((nmin << 16) / noise[i]) : 65535u);
    Put(words[kNoiseShift], 0, 8, 16);
    uint32_t curve = 29;
    if (f == 1) {
        static constexpr LinearPoint kCurve[] = {{0, 2.0f}, {5, 1.9f}, {10, 1.8f}, {15, 1.5f}};
        // Falls from 32 at lux 0 to 24 at lux 10, where 1.5 * lux reaches the curve's last point,
        // and stays flat after that. Other pattern factors keep the constant 29.
        const float v = 16.0f * LinearInterp(kCurve, 4, 1.5f * static_cast<float>(lux)) + 0.5f;
        curve = static_cast<uint32_t>(std::clamp(static_cast<int32_t>(v), 0, 255));
    }
    Put(words[kNoiseCurve], 0, 8, curve);
}

namespace {

struct Window {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    FocusLayout layout{};
    // Starts true, so a window that was never computed and one that came out empty look the same
    // to AFE::Gen.
    bool failed = true;
};

// The extraction window: the input inside its margins (and the region of interest), snapped to the
// focus cells, centred down to the size limit on the cell grid, relative to the input rectangle,
// with the layout's regions inside it.
Window ComputeWindow(const SensorDescr& descr, const AFE::Input& in, bool useRoi, int32_t maxWidth,
                     int32_t maxHeight) {
    Window w;
    int32_t l = in.crop.x + in.marginX, t = in.crop.y + in.marginY;
    int32_t r = in.crop.x + in.crop.width - in.marginX, b = in.crop.y + in.crop.height - in.marginY;
    // The region of interest is in the same sensor coordinates as the crop. Width and height are
    // judged separately, and a value below 1 leaves that axis unrestricted.
    if (useRoi) {
        if (in.roi.width >= 1) {
            l = std::max(l, in.roi.x);
            r = std::min(r, in.roi.x + in.roi.width);
        }
        if (in.roi.height >= 1) {
            t = std::max(t, in.roi.y);
            b = std::min(b, in.roi.y + in.roi.height);
        }
    }
    const Grid& g = descr.focusGrid;
    if (Grid::SnapRect(g, l, t, r, b))
        return w;
    const auto centre = [](int32_t& lo, int32_t& hi, int32_t maximum, int32_t origin,
                           int32_t pitch) {
        // A limit of 0 or less means no limit, which is how the full window is requested.
        if (maximum <= 0 || hi - lo <= maximum)
            return;
        const int32_t c = (lo + hi - maximum) / 2;
        // Moves the centred start down to a cell corner. For 18 to 418 with limit 200, origin 18
        // and pitch 8, c is 118, lies 100 past the origin, drops by 4 to 114, and the end becomes
        // 314.
        lo = c + (pitch == 0 ? 0 : (c - origin) / pitch * pitch - (c - origin));
        hi = lo + maximum;
    };
    centre(l, r, maxWidth, g.originX, g.pitchX);
    centre(t, b, maxHeight, g.originY, g.pitchY);
    FocusLayout::Crop(descr.focusLayout, l, t, r, b, w.layout);
    FocusLayout::Sort(w.layout);
    w.left = l - in.crop.x;
    w.top = t - in.crop.y;
    w.right = r - in.crop.x;
    w.bottom = b - in.crop.y;
    // Crop returns origins relative to the window, so its offset is added back to make them
    // relative to the input rectangle, like the four edges.
    for (int i = 0; i < w.layout.count; i++) {
        w.layout.regions[i].grid.originX += w.left;
        w.layout.regions[i].grid.originY += w.top;
    }
    w.failed = false;
    return w;
}

bool IsH(int32_t type) {
    return type == kH0 || type == kH1;
}
bool IsV(int32_t type) {
    return type == kV0 || type == kV1;
}

}  // namespace

// Computes an extraction window, marks which directions have regions in it, then writes the
// vertical extent, the coefficients and the transfer records. Coefficients and read-out are
// written even when the window is disabled or empty, so a stage that is off still holds current
// values.
void AFE::Gen(const Sensor& sensor, const Input& in, const uint32_t noise[kNoiseEntries]) {
    if (sensor.descr == nullptr) {
        GenBypass();
        return;
    }
    const SensorDescr& descr = *sensor.descr;
    const int32_t f = PatternFactor(descr.pattern);
    bool hasH = false, hasV = false;
    for (int r = 0; r < descr.focusLayout.count; r++) {
        hasH |= IsH(descr.focusLayout.regions[r].type);
        hasV |= IsV(descr.focusLayout.regions[r].type);
    }

    uint32_t& flags = words[kFlags];
    Put(flags, 0, 2, 0);
    Put(flags, 2, 3, f == 1 ? 4 : 7);
    Put(flags, 5, 1, 0);
    Put(flags, 6, 1, in.verticalMode != 0);
    // Cleared up front, so a disabled, binned or empty window leaves zeros rather than the last
    // frame's edges.
    for (int w : {kWindowTopLeft, kWindowBottomRight}) {
        Put(words[w], 0, 13, 0);
        Put(words[w], 16, 13, 0);
    }

    const bool unbinned = in.binX == 1 && in.binY == 1;
    // This window ignores the region of interest and the size limit. It is kept apart from `win`
    // and goes solely into the record at kDmaFullWindow.
    Window full;
    if (unbinned)
        full = ComputeWindow(descr, in, false, 0, 0);

    Window win;
    bool horizontal = false, vertical = false;
    if (unbinned && in.enable != 0 && (hasH || hasV)) {
        const FocusTuning::AfeWindow& limit = descr.tuning.afeWindow[in.verticalMode != 0 ? 1 : 0];
        win = ComputeWindow(descr, in, true, limit.width, limit.height);
    }
    if (!win.failed) {
        int32_t l = win.left, r = win.right;
        // Alignment rounds both edges down in the registers alone: with 8, a left edge of 18
        // becomes 16. `win` keeps the exact edges, and those go into the transfer record.
        if (in.alignment != 0) {
            l -= l % in.alignment;
            r -= r % in.alignment;
        }
        Put(words[kWindowTopLeft], 0, 13, static_cast<uint32_t>(l));
        Put(words[kWindowTopLeft], 16, 13, static_cast<uint32_t>(win.top));
        Put(words[kWindowBottomRight], 0, 13, static_cast<uint32_t>(r));
        Put(words[kWindowBottomRight], 16, 13, static_cast<uint32_t>(win.bottom));
        for (int i = 0; i < win.layout.count; i++) {
            horizontal |= hasH && IsH(win.layout.regions[i].type);
            vertical |= hasV && IsV(win.layout.regions[i].type);
        }
        Put(flags, 0, 1, horizontal);
        Put(flags, 1, 1, vertical);
    }

    uint32_t first = 0, last = 0, pitch = 0;
    if (vertical) {
        bool any = false;
        int32_t bestLastY = 0;
        for (int i = 0; i < win.layout.count; i++) {
            const auto& region = win.layout.regions[i];
            // With factor 1 both vertical types count, with factor 2 just kV1, and with an unknown
            // pattern none, which leaves the three fields at 0.
            const bool considered = f == 1 ? IsV(region.type) : (f == 2 && region.type == kV1);
            if (!considered)
                continue;
            const Grid& g = region.grid;
            const int32_t lastX = g.originX + (g.countX - 1) * g.pitchX;
            const int32_t lastY = g.originY + (g.countY - 1) * g.pitchY;
            // The layout is sorted, so the first match has the topmost origin, and it also
            // supplies the pitch. x sits in the low 16 bits and y in the high 16, widened by 17
            // rows at each end: origin 20 with 10 points at pitch 8 ends at 92 and gives rows 3
            // and 109.
            if (!any) {
                first = static_cast<uint32_t>(g.originX) | static_cast<uint32_t>(g.originY - 17)
                                                               << 16;
                pitch = static_cast<uint32_t>(g.pitchX);
            }
            // Regions differ in height, so the last one in order need not reach furthest down; on
            // a tie the earlier region stays.
            if (!any || lastY > bestLastY) {
                bestLastY = lastY;
                last = static_cast<uint32_t>(lastX) | static_cast<uint32_t>(lastY + 17) << 16;
            }
            any = true;
        }
    }
    Put(words[kRegionFirst], 0, 13, first & 0xFFFF);
    Put(words[kRegionFirst], 16, 13, first >> 16);
    Put(words[kRegionLast], 0, 13, last & 0xFFFF);
    Put(words[kRegionLast], 16, 13, last >> 16);
    Put(words[kRegionPitch], 0, 13, pitch);

    GenCoefficients(descr, in.blackLevel, in.digitalGain, in.lux, noise);

    uint32_t size = 0;
    if ((horizontal || vertical) && in.dmaEnable != 0) {
        uint64_t count = 0;
        for (int i = 0; i < win.layout.count; i++) {
            const auto& region = win.layout.regions[i];
            if ((horizontal && IsH(region.type)) || (vertical && IsV(region.type)))
                count += static_cast<uint64_t>(region.grid.countX) *
                         static_cast<uint64_t>(region.grid.countY);
        }
        const uint64_t bytes = uint64_t{in.bytesPerPixel} * count;
        // Rounds up to a multiple of the alignment: 101 points of 6 bytes make 606, and with
        // alignment 16 the size is 608. An alignment of 0 gives size 0, which also suppresses the
        // records below.
        size = in.dmaAlignment == 0 ? 0
                                    : static_cast<uint32_t>((bytes + in.dmaAlignment - 1) /
                                                            in.dmaAlignment * in.dmaAlignment);
    }
    words[kDmaSize] = size;

    // The whole tail is cleared first, so shorter lists do not leave old regions behind.
    std::memset(reinterpret_cast<uint8_t*>(words) + kDma, 0, sizeof(words) - kDma);
    if (size != 0) {
        PutS16(words, 0x17E, in.verticalMode != 0 ? 9 : 17);
        const int32_t window[4] = {win.left, win.top, win.right, win.bottom};
        for (int i = 0; i < 4; i++)
            PutS16(words, 0x180 + i * 2, window[i]);
        PutS16(words, 0x188, descr.focusGrid.pitchX);
        PutS16(words, 0x18A, descr.focusGrid.pitchY);
        for (int r = 0; r < win.layout.count && r < FocusLayout::kMaxRegions; r++) {
            const Grid& g = win.layout.regions[r].grid;
            const int32_t rec[7] = {win.layout.regions[r].type,
                                    g.originX,
                                    g.originY,
                                    g.countX,
                                    g.countY,
                                    g.pitchX,
                                    g.pitchY};
            for (int i = 0; i < 7; i++)
                PutS16(words, kDmaRegions + (r * 7 + i) * 2, rec[i]);
        }
    }
    // Depends on unbinned input and a non-empty window, not on the stage or the transfer being
    // enabled.
    if (!full.failed) {
        const int32_t window[4] = {full.left, full.top, full.right, full.bottom};
        for (int i = 0; i < 4; i++)
            PutS16(words, kDmaFullWindow + i * 2, window[i]);
    }
    const int32_t readout[6] = {in.crop.x,      in.crop.y, in.crop.width,
                                in.crop.height, in.binX,   in.binY};
    for (int i = 0; i < 6; i++)
        PutS16(words, kDmaReadout + i * 2, readout[i]);
}

// Turns off the directions, the window and the transfer size; the coefficients and the record area
// stay as they were.
void AFE::GenBypass() {
    words[kDmaSize] = 0;
    Put(words[kFlags], 0, 2, 0);
    Put(words[kWindowTopLeft], 0, 13, 0);
    Put(words[kWindowTopLeft], 16, 13, 0);
    Put(words[kWindowBottomRight], 0, 13, 0);
    Put(words[kWindowBottomRight], 16, 13, 0);
}

// Writes the frame sizes, level words and clip, with the focus stages switched off. Gen() uses it
// as its starting point.
void AFEProc::GenDefault(uint8_t colourPhase, int32_t inWidth, int32_t inHeight, int32_t outX,
                         int32_t outY, int32_t outWidth, int32_t outHeight, int16_t blackLevel,
                         uint16_t digitalGain) {
    const auto u = [](int32_t v) { return static_cast<uint32_t>(v); };
    Put(header[0], 0, 2, colourPhase);
    Put(header[0], 4, 1, 0);
    for (int w : {1, 2}) {
        Put(header[w], 0, 14, u(inWidth));
        Put(header[w], 16, 13, u(inHeight));
    }
    Put(header[3], 0, 13, u(outX));
    Put(header[4], 0, 13, u(outWidth));
    Put(header[5], 0, 13, u(outY));
    Put(header[6], 0, 13, u(outHeight));
    Put(header[7], 0, 1, 1);

    // The same bit that PDP::Gen sets when its enable input is 0.
    Put(pdp.control, 0, 1, 1);

    Put(levels[0], 0, 1, 0);
    for (int w : {1, 2}) {
        Put(levels[w], 0, 13, 0);
        Put(levels[w], 16, 13, 0);
    }
    Put(levels[3], 0, 13, u(outWidth));
    Put(levels[3], 16, 13, u(outHeight));
    for (int ch = 0; ch < 4; ch++) {
        Put(levels[4 + ch], 0, 16, digitalGain);
        Put(levels[4 + ch], 20, 3, 0);
        Put(levels[8 + ch], 0, 17, u(-int32_t{blackLevel}));
    }
    for (int w = 12; w < 20; w++)
        Put(levels[w], 0, 17, 0);
    // Needs 64 bits, since the product of a 16-bit range and a 16-bit gain can pass 32. The gain
    // is not capped at 4096 here, so the clamp matters: level 1024 gives 64511 at gain 4096, but
    // 65535 at 8192.
    const int64_t scaled = (65535 - int64_t{blackLevel}) * digitalGain;
    const auto clip = static_cast<uint32_t>(std::clamp<int64_t>((scaled + 2048) >> 12, 0, 65535));
    for (int w = 20; w < 24; w++)
        Put(levels[w], 0, 16, clip);

    fpx.GenBypass();
    fpc.GenBypass();
    afe.GenBypass();
}

void AFEProc::Gen(const Sensor& sensor, const Input& in) {
    // Must run before the stages, because it bypasses them and would undo the enable bits they
    // write. The output size is the crop in binned pixels, 0 for a zero bin factor.
    GenDefault(in.colourPhase, in.width, in.height, 0, 0, Div(in.crop.width, in.binX),
               Div(in.crop.height, in.binY), in.blackLevel, in.digitalGain);
    // Has to precede fpc.Gen and afe.Gen, which take this table as an argument.
    GenNoise(in.noiseA, in.noiseB, in.noiseC, in.binX, in.binY, in.gain1, in.gain2, in.digitalGain,
             noise);
    pdp.Gen(sensor,
            {in.crop, in.binX, in.binY, in.pdpPhaseWeights, in.blackLevel, in.oisX, in.oisY,
             in.distance, in.pdpEnable, in.pdpBinnedMode, in.pdpDistanceEnable, in.pdpOisEnable});
    fpx.Gen(sensor, {in.crop.x, in.crop.y, in.binX, in.binY, in.fpxEnable, in.fpxTables});
    // These inputs are filled by position, so the order of values here has to follow the
    // declaration of each stage's Input.
    fpc.Gen(sensor,
            {in.crop, in.binX, in.binY, in.colourPhase, in.lux, in.gain1, in.gain2, in.fpcScale,
             in.colourGainR, in.colourGainG, in.colourGainB, in.fpcEnable, 0, 1},
            noise);
    afe.Gen(sensor,
            {in.crop, in.binX, in.binY, in.lux, in.blackLevel, in.digitalGain, in.afeEnable,
             in.afeDmaEnable, in.afeRoi, in.verticalMode, 8, 20, 18, 8, 16},
            noise);
}

void PDCImage::Gen(const Sensor& sensor, const Input& in) {
    GenNoise(in.noiseA, in.noiseB, in.noiseC, in.binX, in.binY, in.gain1, in.gain2, in.digitalGain,
             noise);
    // The trailing 1 rebuilds the tables on each call, where AFEProc lets its caller decide.
    fpx.Gen(sensor, {in.crop.x, in.crop.y, in.binX, in.binY, in.fpxEnable, 1});
    fpc.Gen(sensor,
            {in.crop, in.binX, in.binY, in.colourPhase, in.lux, in.gain1, in.gain2, in.fpcScale,
             in.colourGainR, in.colourGainG, in.colourGainB, in.fpcEnable, in.regionList, 0},
            noise);
    // Skipping the stage without a bypass would leave the previous window and transfer size
    // active.
    if (in.afeGenerate != 0)
        afe.Gen(sensor,
                {in.crop, in.binX, in.binY, in.lux, in.blackLevel, in.digitalGain, in.afeEnable,
                 in.afeDmaEnable, in.afeRoi, in.verticalMode, 0, 18, 18, 6, 4},
                noise);
    else
        afe.GenBypass();
}

// The noise table is left untouched; the next Gen() rewrites it before use.
void PDCImage::GenBypass() {
    fpx.GenBypass();
    fpc.GenBypass();
    afe.GenBypass();
}

}  // namespace ISP
}  // namespace PDAF
