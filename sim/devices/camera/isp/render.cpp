#include "sim/devices/camera/isp/render.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "camera/abi/isp_register_map.h"
#include "sim/core/failure.h"
#include "sim/devices/camera/isp/backend_scaler.h"

namespace sim::camera {
namespace {

// Where the chain's blocks sit: the section that holds each, and its registers.
constexpr uint32_t kRawSection = 24, kBayerSection = 27, kColourSection = 34;
// The sections of the back-end scalers 0 and 1.
constexpr uint32_t kBackEndSections[2] = {36, 37};
constexpr uint32_t kBlcBase = 0x3C1FC;  // raw scaler 0's black level
constexpr uint32_t kWbgBase = 0x445B0;
// A gain-offset-clip stage: bypass bit 0 of +0; per channel gain (bits 0-15, 4096 = 1, shift in
// bits 20-22) at +0x14, offsets before and after the gain at +0x24 and +0x34 (17 bits, signed),
// clips at +0x44 (17 bits, signed) and +0x54 (16 bits).
constexpr uint32_t kGocGain = 0x14, kGocOffsetA = 0x24, kGocOffsetB = 0x34;
constexpr uint32_t kGocLow = 0x44, kGocHigh = 0x54;
// A matrix stage: bypass bit 0 of the control word; offsets before, coefficients (s3.12) row by
// row, offsets after, low and high clips.
struct MatrixWords {
    uint32_t control, offsetA, coefficients, offsetB, low, high;
};
constexpr MatrixWords kCcm{0x682A4, 0x682B0, 0x682BC, 0x682E0, 0x682EC, 0x682F8};
constexpr MatrixWords kCsc{0x684E0, 0x684EC, 0x684F8, 0x6851C, 0x68528, 0x68534};
// The colour block's two output gain stages: a gain (4096 = 1) for each of R, G and B where a
// matrix stage has its coefficients, with offsets and clips as a matrix stage's.
struct GainWords {
    uint32_t control, gains, offsetA, offsetB, low, high;
};
constexpr GainWords kGoc1{0x68240, 0x6824C, 0x68258, 0x68264, 0x68270, 0x6827C};
constexpr GainWords kGoc2{0x68368, 0x68374, 0x68380, 0x6838C, 0x68398, 0x683A4};
// The tone curve: its table and its bypass bit 0.
constexpr uint32_t kToneCurveTable = 116;
constexpr uint32_t kToneCurveControl = 0x683CC;
static_assert(kIspTables[kToneCurveTable].section == kColourSection &&
              kIspTables[kToneCurveTable].entries == kToneCurvePoints &&
              kIspTables[kToneCurveTable].components == 1);

// The local tone mapping: its control word (bypass bit 0, LTC bit 1, horizontal linear filter
// bit 6, luma shift bits 12-15), the average luma weights, the linear filter's three
// coefficients (centre first, 4096 = 1), and the DMA that reads its curves.
constexpr uint32_t kLtmControl = 0x68038;
constexpr uint32_t kLtmBypass = 1u << 0, kLtmLinearFilter = 1u << 6;
constexpr uint32_t kLtmAvgWeights = 0x68048;
constexpr uint32_t kLtmLinearCoefficients = 0x680D4;
constexpr uint32_t kLocalToneDma = 145;

constexpr double kFull = 65535;

int32_t Signed17(uint32_t v) {
    v &= 0x1FFFF;
    return (v & 0x10000) ? static_cast<int32_t>(v) - 0x20000 : static_cast<int32_t>(v);
}

bool Has(std::span<const uint32_t> sections, uint32_t section) {
    return std::find(sections.begin(), sections.end(), section) != sections.end();
}

RenderSettings::Matrix DecodeMatrix(const IspBank& bank, const MatrixWords& w) {
    RenderSettings::Matrix s{};
    for (unsigned i = 0; i < 9; i++) {
        s.m[i] = static_cast<int16_t>(bank.Get(w.coefficients + 4 * i) & 0xFFFF) / 4096.0;
    }
    for (unsigned c = 0; c < 3; c++) {
        s.a[c] = Signed17(bank.Get(w.offsetA + 4 * c));
        s.b[c] = Signed17(bank.Get(w.offsetB + 4 * c));
        s.low[c] = Signed17(bank.Get(w.low + 4 * c));
        s.high[c] = bank.Get(w.high + 4 * c) & 0xFFFF;
    }
    return s;
}

// A gain stage as the diagonal matrix it is.
RenderSettings::Matrix DecodeGains(const IspBank& bank, const GainWords& w) {
    RenderSettings::Matrix s{};
    for (unsigned c = 0; c < 3; c++) {
        s.m[4 * c] = (bank.Get(w.gains + 4 * c) & 0xFFFF) / 4096.0;
        s.a[c] = Signed17(bank.Get(w.offsetA + 4 * c));
        s.b[c] = Signed17(bank.Get(w.offsetB + 4 * c));
        s.low[c] = Signed17(bank.Get(w.low + 4 * c));
        s.high[c] = bank.Get(w.high + 4 * c) & 0xFFFF;
    }
    return s;
}

std::array<double, 3> ApplyMatrix(const RenderSettings::Matrix& s, const std::array<double, 3>& x) {
    std::array<double, 3> y{};
    for (unsigned r = 0; r < 3; r++) {
        double sum = s.b[r];
        for (unsigned c = 0; c < 3; c++) {
            sum += s.m[3 * r + c] * (x[c] + s.a[c]);
        }
        y[r] = std::clamp(sum, static_cast<double>(s.low[r]), static_cast<double>(s.high[r]));
    }
    return y;
}

// Straight lines between the curve's points, one every 256 codes of input.
double ApplyCurve(const std::array<double, kToneCurvePoints>& curve, double x) {
    const double p = std::clamp(x, 0.0, kFull) / 256;
    const auto i = std::min(static_cast<uint32_t>(p), kToneCurvePoints - 2);
    return curve[i] + (curve[i + 1] - curve[i]) * (p - i);
}

double Byte(double code16) {
    return std::clamp(code16 / 257.0, 0.0, 255.0);
}

}  // namespace

std::array<double, 3> ApplyGoc(const GainOffsetClip& g, const std::array<double, 3>& x) {
    const auto one = [&g](unsigned k, double v) {
        const double y = (v + g.offsetA[k]) * g.gain[k] + g.offsetB[k];
        return std::clamp(y, static_cast<double>(g.low[k]), static_cast<double>(g.high[k]));
    };
    return {one(1, x[0]), (one(0, x[1]) + one(3, x[1])) / 2, one(2, x[2])};
}

GainOffsetClip DecodeGainOffsetClip(const IspBank& bank, uint32_t base) {
    GainOffsetClip g{};
    g.bypassed = (bank.Get(base) & 1) != 0;
    for (unsigned k = 0; k < 4; k++) {
        const uint32_t word = bank.Get(base + kGocGain + 4 * k);
        g.gain[k] = (word & 0xFFFF) / 4096.0 / static_cast<double>(1u << ((word >> 20) & 7));
        g.offsetA[k] = Signed17(bank.Get(base + kGocOffsetA + 4 * k));
        g.offsetB[k] = Signed17(bank.Get(base + kGocOffsetB + 4 * k));
        g.low[k] = Signed17(bank.Get(base + kGocLow + 4 * k));
        g.high[k] = bank.Get(base + kGocHigh + 4 * k) & 0xFFFF;
    }
    return g;
}

RenderSettings DecodeRenderSettings(const IspBank& bank, std::span<const uint32_t> sections,
                                    unsigned scaler, Bus* memory) {
    RenderSettings s{};
    s.blc = DecodeGainOffsetClip(bank, kBlcBase);
    s.wbg = DecodeGainOffsetClip(bank, kWbgBase);
    s.ccm = DecodeMatrix(bank, kCcm);
    s.csc = DecodeMatrix(bank, kCsc);
    s.blackLevel = Has(sections, kRawSection) && !s.blc.bypassed;
    s.whiteBalance = Has(sections, kBayerSection) && !s.wbg.bypassed;
    s.colourMatrix = Has(sections, kColourSection) && !(bank.Get(kCcm.control) & 1);
    s.colourSpace = Has(sections, kColourSection) && !(bank.Get(kCsc.control) & 1);
    s.toneCurve = Has(sections, kColourSection) && !(bank.Get(kToneCurveControl) & 1);
    for (uint32_t i = 0; i < kToneCurvePoints; i++) {
        s.curve[i] = bank.TableEntry(kToneCurveTable, 0, i) & 0xFFFF;
    }
    const uint32_t ltm = bank.Get(kLtmControl);
    s.ltmOutputGain = 1.0;
    if (Has(sections, kColourSection) && !(ltm & kLtmBypass) && (ltm & kLtmLinearFilter)) {
        // The filter is symmetric, centre tap first: on the smooth picture that the model's grid
        // samples it scales by the sum of its five taps.
        const auto tap = [&](uint32_t i) {
            return static_cast<int16_t>(bank.Get(kLtmLinearCoefficients + 4 * i) & 0xFFFF);
        };
        s.ltmOutputGain = std::max(0, tap(0) + 2 * (tap(1) + tap(2))) / 4096.0;
    }
    s.outputGain1 = Has(sections, kColourSection) && !(bank.Get(kGoc1.control) & 1);
    s.outputGain2 = Has(sections, kColourSection) && !(bank.Get(kGoc2.control) & 1);
    s.goc1 = DecodeGains(bank, kGoc1);
    s.goc2 = DecodeGains(bank, kGoc2);
    if (memory && Has(sections, kColourSection) && (ltm & 2)) {
        // A frame-reading block: address at word 4, stride at 5, size (samples of a line,
        // lines) at 7.
        const uint32_t start = kIspSegments[kIspDmaSegment[kLocalToneDma]].start;
        auto word = [&](uint32_t n) { return bank.Get(start + 4 * n); };
        const OutputPlane in{.present = (word(0) & 1) != 0,
                             .address = word(4),
                             .stride = word(5) & 0xFFC0,
                             .lines = (word(7) >> 16) & 0x3FFF,
                             .width = word(7) & 0x3FFF};
        const double shift = std::ldexp(1.0, -static_cast<int>((ltm >> 12) & 0xF));
        for (unsigned c = 0; c < 3; c++) {
            s.ltmWeights[c] =
                static_cast<int16_t>(bank.Get(kLtmAvgWeights + 4 * c) & 0xFFFF) * shift;
        }
        // A block of 65 points, or of 92 words with its colour matrix; the size counts words.
        const uint32_t blockBytes = in.width / kLocalToneColumns * 2;
        if (in.present && in.lines >= kLocalToneRows &&
            (blockBytes == kLocalTonePoints * 2 || blockBytes == 92 * 2)) {
            const uint8_t* table =
                memory->Find(in.address, uint64_t{in.stride} * (kLocalToneRows - 1) +
                                             kLocalToneColumns * blockBytes);
            if (table == nullptr) {
                Fail("isp: the local tone curves reach outside RAM");
            }
            s.localCurves.resize(kLocalToneColumns * kLocalToneRows);
            for (uint32_t b = 0; b < kLocalToneColumns * kLocalToneRows; b++) {
                const uint8_t* at = table + uint64_t{b / kLocalToneColumns} * in.stride +
                                    (b % kLocalToneColumns) * blockBytes;
                for (uint32_t i = 0; i < kLocalTonePoints; i++) {
                    uint16_t w;
                    std::memcpy(&w, at + 2 * i, 2);
                    s.localCurves[b][i] = w;
                }
            }
            s.localTone = true;
        }
    }
    s.u0 = s.v0 = 0;
    s.u1 = s.v1 = 1;
    // The back-end scaler's crop: where it knows its source and steps, the output shows the part
    // of the source that the crop start and the steps reach; otherwise all of it.
    const BackEndScaler bes = DecodeBackEndScaler(bank, scaler);
    if (Has(sections, kBackEndSections[scaler]) && bes.enabled) {
        const double sw = bes.srcWidth, sh = bes.srcHeight;
        const double ow = bes.outWidth, oh = bes.outHeight;
        const double stepX = bes.stepX, stepY = bes.stepY;
        if (sw > 0 && sh > 0 && stepX > 0 && stepY > 0) {
            const double x0 = bes.cropX;
            const double y0 = bes.cropY;
            s.u0 = std::min(x0 / sw, 1.0);
            s.v0 = std::min(y0 / sh, 1.0);
            s.u1 = std::min((x0 + ow * stepX) / sw, 1.0);
            s.v1 = std::min((y0 + oh * stepY) / sh, 1.0);
        }
    }
    return s;
}

std::array<double, 3> BeforeLocalTone(const RenderSettings& s, const std::array<double, 3>& raw) {
    std::array<double, 3> x{};
    for (unsigned c = 0; c < 3; c++) {
        x[c] = std::isfinite(raw[c]) ? std::clamp(raw[c], 0.0, 255.0) * 257 : 0;
    }
    if (s.blackLevel) {
        x = ApplyGoc(s.blc, x);
    }
    if (s.whiteBalance) {
        x = ApplyGoc(s.wbg, x);
    }
    if (s.colourMatrix) {
        x = ApplyMatrix(s.ccm, x);
    }
    for (double& v : x) {
        v = std::clamp(v, 0.0, kFull);
    }
    return x;
}

namespace {

double LocalToneLuma(const RenderSettings& s, const std::array<double, 3>& x) {
    return std::clamp(s.ltmWeights[0] * x[0] + s.ltmWeights[1] * x[1] + s.ltmWeights[2] * x[2], 0.0,
                      kFull);
}

}  // namespace

double LocalToneInput(const RenderSettings& s, const std::array<double, 3>& raw) {
    return LocalToneLuma(s, BeforeLocalTone(s, raw));
}

std::array<double, 3> RenderPoint(const RenderSettings& s, const std::array<double, 3>& raw,
                                  double u, double v) {
    std::array<double, 3> x = BeforeLocalTone(s, raw);
    if (s.localTone) {
        const auto col = std::min(static_cast<uint32_t>(std::max(u, 0.0) * kLocalToneColumns),
                                  kLocalToneColumns - 1);
        const auto row =
            std::min(static_cast<uint32_t>(std::max(v, 0.0) * kLocalToneRows), kLocalToneRows - 1);
        const auto& curve = s.localCurves[row * kLocalToneColumns + col];
        const double y = LocalToneLuma(s, x);
        const double p = y / kFull * (kLocalTonePoints - 1);
        const auto i = std::min(static_cast<uint32_t>(p), kLocalTonePoints - 2);
        const double out = curve[i] + (curve[i + 1] - curve[i]) * (p - i);
        const double gain = y > 0 ? out / y : 1.0;
        for (double& c : x) {
            c = std::clamp(c * gain, 0.0, kFull);
        }
    }
    for (double& c : x) {
        c = std::clamp(c * s.ltmOutputGain, 0.0, kFull);
    }
    if (s.outputGain1) {
        x = ApplyMatrix(s.goc1, x);
    }
    if (s.outputGain2) {
        x = ApplyMatrix(s.goc2, x);
    }
    if (s.toneCurve) {
        for (double& c : x) {
            c = ApplyCurve(s.curve, c);
        }
    }
    if (s.colourSpace) {
        const auto y = ApplyMatrix(s.csc, x);
        return {Byte(y[0]), Byte(y[1]), Byte(y[2])};
    }
    // Full-range BT.601, chroma about half scale.
    const double luma = 0.299 * x[0] + 0.587 * x[1] + 0.114 * x[2];
    return {Byte(luma), Byte(32768 + 0.564 * (x[2] - luma)), Byte(32768 + 0.713 * (x[0] - luma))};
}

OutputPlane DecodeOutputPlane(const IspBank& bank, uint32_t dmaId) {
    const uint32_t start = kIspSegments[kIspDmaSegment[dmaId]].start;
    auto word = [&](uint32_t n) { return bank.Get(start + 4 * n); };
    if (!(word(0) & 1)) {
        return {};
    }
    // A frame-writing block: address at word 5, stride at 6, size (bytes of a line, lines) at 8.
    return {.present = true,
            .address = word(5),
            .stride = word(6) & 0xFFC0,
            .lines = (word(8) >> 16) & 0x3FFF,
            .width = word(8) & 0x3FFF};
}

namespace {

// Writes the chain's picture at the geometry of `luma`: its luma plane when `writeLuma`, and the
// chroma plane when present.
void RenderPicture(Bus& bus, const RenderSettings& s, const IspPicture& picture,
                   const OutputPlane& luma, const OutputPlane& chroma, bool writeLuma);

bool RenderOutput(Bus& bus, const IspBank& bank, std::span<const uint32_t> sections,
                  const IspPicture& picture, uint32_t lumaDma, uint32_t chromaDma,
                  unsigned scaler) {
    const OutputPlane luma = DecodeOutputPlane(bank, lumaDma);
    const OutputPlane chroma = DecodeOutputPlane(bank, chromaDma);
    // A scaler whose section the job does not run writes nothing, whatever its DMAs hold.
    if (!luma.present || !picture || !Has(sections, kBackEndSections[scaler])) {
        return false;
    }
    RenderPlanes(bus, DecodeRenderSettings(bank, sections, scaler, &bus), picture, luma, chroma);
    return true;
}

}  // namespace

void RenderPlanes(Bus& bus, const RenderSettings& s, const IspPicture& picture,
                  const OutputPlane& luma, const OutputPlane& chroma) {
    RenderPicture(bus, s, picture, luma, chroma, true);
}

void RenderChromaPlane(Bus& bus, const RenderSettings& s, const IspPicture& picture,
                       const OutputPlane& chroma) {
    // The picture is laid out as for a luma plane of the chroma's own lines and bytes of a line,
    // each Cb/Cr pair two of its pixels wide; only the chroma is written.
    const OutputPlane frame{.present = chroma.present,
                            .address = 0,
                            .stride = chroma.stride,
                            .lines = chroma.lines,
                            .width = chroma.width};
    RenderPicture(bus, s, picture, frame, chroma, false);
}

namespace {

void RenderPicture(Bus& bus, const RenderSettings& s, const IspPicture& picture,
                   const OutputPlane& luma, const OutputPlane& chroma, bool writeLuma) {
    const uint32_t width = std::min(luma.width, luma.stride);
    const uint32_t height = luma.lines;
    if (!luma.present || width == 0 || height == 0) {
        return;
    }
    // The chain on a grid of points, one every kGridStep pixels and one past each edge.
    const uint32_t gw = width / kGridStep + 2, gh = height / kGridStep + 2;
    std::vector<std::array<double, 3>> grid(size_t{gw} * gh);
    for (uint32_t j = 0; j < gh; j++) {
        for (uint32_t i = 0; i < gw; i++) {
            const double x = std::min((i * kGridStep + 0.5) / width, 1.0);
            const double y = std::min((j * kGridStep + 0.5) / height, 1.0);
            const double u = s.u0 + (s.u1 - s.u0) * x, v = s.v0 + (s.v1 - s.v0) * y;
            grid[size_t{j} * gw + i] = RenderPoint(s, picture(u, v), u, v);
        }
    }
    // Bilinear between grid points: the weights of each column once, of each line as it comes.
    struct Tap {
        uint32_t i;
        float f;
    };
    const auto taps = [](uint32_t count, uint32_t points, double step) {
        std::vector<Tap> out(count);
        for (uint32_t p = 0; p < count; p++) {
            const double g = (p * step + step / 2 - 0.5) / kGridStep;
            const auto i = std::min(static_cast<uint32_t>(std::max(g, 0.0)), points - 2);
            out[p] = {i, static_cast<float>(std::clamp(g - i, 0.0, 1.0))};
        }
        return out;
    };
    const auto plane = [&bus](const OutputPlane& p, uint32_t lineBytes) {
        const uint64_t bytes = uint64_t{p.stride} * (p.lines - 1) + lineBytes;
        uint8_t* to = bus.Find(p.address, bytes);
        if (to == nullptr) {
            Fail("isp: an output plane reaches outside RAM");
        }
        return to;
    };
    // Writes `lines` lines of `count` samples (of `components` interleaved channels from
    // `first`), each sample `step` output pixels wide.
    std::vector<float> line(size_t{gw} * 3);
    const auto fill = [&](uint8_t* to, uint32_t stride, uint32_t lines, uint32_t count, double step,
                          double stepDown, unsigned first, unsigned components) {
        const std::vector<Tap> across = taps(count, gw, step);
        const std::vector<Tap> down = taps(lines, gh, stepDown);
        for (uint32_t row = 0; row < lines; row++) {
            const Tap t = down[row];
            for (uint32_t i = 0; i < gw; i++) {
                for (unsigned c = 0; c < components; c++) {
                    const double a = grid[size_t{t.i} * gw + i][first + c];
                    const double b = grid[size_t{t.i + 1} * gw + i][first + c];
                    line[size_t{i} * 3 + c] = static_cast<float>(a + (b - a) * t.f);
                }
            }
            // Plain pointers and arithmetic here: this loop runs for every byte of the output.
            uint8_t* out = to + uint64_t{row} * stride;
            const float* values = line.data();
            const Tap* h = across.data();
            for (uint32_t x = 0; x < count; x++, out += components) {
                const float* a = values + size_t{h[x].i} * 3;
                const float f = h[x].f;
                for (unsigned c = 0; c < components; c++) {
                    out[c] = static_cast<uint8_t>(a[c] + (a[3 + c] - a[c]) * f + 0.5f);
                }
            }
        }
    };
    if (writeLuma) {
        fill(plane(luma, width), luma.stride, height, width, 1.0, 1.0, 0, 1);
    }
    if (chroma.present && chroma.lines > 0) {
        const uint32_t pairs = std::min({chroma.width, chroma.stride, width}) / 2;
        // Chroma of half the lines, or of every line.
        const bool fullHeight = chroma.lines >= height && height > 1;
        if (pairs > 0) {
            fill(plane(chroma, pairs * 2), chroma.stride,
                 fullHeight ? height : std::min(chroma.lines, (height + 1) / 2), pairs, 2.0,
                 fullHeight ? 1.0 : 2.0, 1, 2);
        }
    }
}

}  // namespace

bool RenderMainOutput(Bus& bus, const IspBank& bank, std::span<const uint32_t> sections,
                      const IspPicture& picture) {
    return RenderOutput(bus, bank, sections, picture, kMainLumaDma, kMainChromaDma, 0);
}

bool RenderSecondOutput(Bus& bus, const IspBank& bank, std::span<const uint32_t> sections,
                        const IspPicture& picture) {
    return RenderOutput(bus, bank, sections, picture, kSecondLumaDma, kSecondChromaDma, 1);
}

bool RenderPyramidLevel(Bus& bus, const IspBank& bank, std::span<const uint32_t> sections,
                        const IspPicture& picture, uint32_t dmaId) {
    const OutputPlane level = DecodeOutputPlane(bank, dmaId);
    const uint32_t start = kIspSegments[kIspDmaSegment[dmaId]].start;
    const uint32_t format = (bank.Get(start + 4 * 4) >> 8) & 0xFF;
    if (!level.present || !picture || format != kPyramidLevel8Bit) {
        return false;
    }
    const RenderSettings settings = DecodeRenderSettings(bank, sections, 0, &bus);
    if (std::count(std::begin(kPyramidChromaDmas), std::end(kPyramidChromaDmas), dmaId) != 0) {
        // A pixel of a chroma level is its Cb/Cr pair: a line holds twice the width in bytes.
        OutputPlane chroma = level;
        chroma.width = std::min<uint32_t>(2 * level.width, 0x3FFF);
        RenderChromaPlane(bus, settings, picture, chroma);
    } else {
        RenderPlanes(bus, settings, picture, level, OutputPlane{});
    }
    return true;
}

}  // namespace sim::camera
