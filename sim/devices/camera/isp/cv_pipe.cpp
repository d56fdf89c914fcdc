#include "sim/devices/camera/isp/cv_pipe.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "camera/abi/isp_register_map.h"
#include "sim/core/failure.h"

namespace sim::camera {
namespace {

// The pipes' register blocks and the parameter words after each block's head.
constexpr uint32_t kCvPipeBlocks[2] = {0x2C000, 0x38490};
constexpr uint32_t kParameters = 0x40;
constexpr double kStepOne = 16384;  // a scaler step of one source pixel
constexpr double kStartOne = 8;     // a start of one source pixel

struct Frame {
    bool present;
    uint64_t address;
    uint32_t stride, width, lines;
};

Frame DecodeFrame(const IspBank& bank, uint32_t dmaId) {
    const sIspSegmentInfo& block = IspDmaBlock(dmaId);
    auto word = [&](uint32_t n) { return bank.Get(block.start + 4 * n); };
    if (!(word(0) & 1)) {
        return {};
    }
    switch (IspDmaKindOfBlock(block.readsMemory, block.length)) {
    case eIspDmaKind::ReadFrame:
        return {true, word(4), word(5) & 0xFFC0, word(7) & 0x3FFF, (word(7) >> 16) & 0x3FFF};
    case eIspDmaKind::ReadWide:
        return {true, word(4), word(5) & 0xFFC0, word(8), word(9)};
    case eIspDmaKind::WriteFrame:
        return {true, word(5), word(6) & 0xFFC0, word(8) & 0x3FFF, (word(8) >> 16) & 0x3FFF};
    case eIspDmaKind::WriteWide:
        return {true, word(5), word(6) & 0xFFC0, word(9), word(10)};
    default:
        return {};
    }
}

// A 17-bit signed level.
int32_t Level(uint32_t word) {
    return static_cast<int32_t>(word << 15) >> 15;
}

}  // namespace

bool RunCvPipe(Bus& bus, const IspBank& bank, unsigned pipe) {
    const Frame luma = DecodeFrame(bank, kCvPipeDmas[pipe][0]);
    const Frame chroma = DecodeFrame(bank, kCvPipeDmas[pipe][1]);
    const Frame out = DecodeFrame(bank, kCvPipeDmas[pipe][2]);
    if (!luma.present || !chroma.present || !out.present || luma.width == 0 || luma.lines == 0 ||
        out.width == 0 || out.lines == 0 || out.stride < 4 * out.width) {
        return false;
    }
    auto p = [&](uint32_t n) { return bank.Get(kCvPipeBlocks[pipe] + kParameters + 4 * n); };
    // Words: 0 input size, 1-4 the scaler (the horizontal and the vertical start, each in
    // eighths of a source pixel with its half for chroma, then the horizontal and the vertical
    // step with its initial phase), 5 the converter's bypass, 6-8 input offsets,
    // 9-11 output offsets, 12-14 and 15-17 the output range, 18-20 further words, 21-29 the
    // matrix, 30 the extra output, 31 the output size.
    const uint32_t inWidth = std::min(p(0) & 0xFFF, luma.width);
    const uint32_t inHeight = std::min((p(0) >> 16) & 0x1FFF, luma.lines);
    // The first sample sits at the start plus the phase; chroma is taken at the luma sample's
    // pair, so the chroma halves of the start words are not needed.
    const double stepX = (p(3) & 0xFFFF) / kStepOne,
                 phaseX = (p(1) & 0xFFFF) / kStartOne + (p(3) >> 16) / kStepOne;
    const double stepY = (p(4) & 0xFFFF) / kStepOne,
                 phaseY = (p(2) & 0xFFFF) / kStartOne + (p(4) >> 16) / kStepOne;
    const uint32_t outWidth = std::min(p(31) & 0xFFF, out.width);
    const uint32_t outHeight = std::min((p(31) >> 16) & 0x1FFF, out.lines);
    if (inWidth == 0 || inHeight == 0 || outWidth == 0 || outHeight == 0) {
        return false;
    }
    const bool convert = (p(5) & 1) == 0;
    int32_t inOffset[3], outOffset[3], low[3], high[3];
    double matrix[9];
    for (int c = 0; c < 3; c++) {
        inOffset[c] = Level(p(6 + c));
        outOffset[c] = Level(p(9 + c));
        low[c] = Level(p(12 + c));
        high[c] = Level(p(15 + c));
    }
    for (int k = 0; k < 9; k++) {
        matrix[k] = static_cast<int16_t>(p(21 + k) & 0xFFFF) / 4096.0;
    }
    const uint8_t* y = bus.Find(luma.address, uint64_t{luma.stride} * (inHeight - 1) + inWidth);
    const uint32_t chromaLines = (inHeight + 1) / 2;
    const uint8_t* uv =
        bus.Find(chroma.address, uint64_t{chroma.stride} * (chromaLines - 1) + (inWidth & ~1u));
    uint8_t* to = bus.Find(out.address, uint64_t{out.stride} * (outHeight - 1) + 4 * outWidth);
    if (y == nullptr || uv == nullptr || to == nullptr) {
        Fail("isp: a computer-vision pipe's plane reaches outside RAM");
    }
    for (uint32_t oy = 0; oy < outHeight; oy++) {
        // The sample's position in source pixels, from the centre of the first source pixel.
        const double sy = std::clamp(phaseY + oy * stepY - 0.5, 0.0, inHeight - 1.0);
        const auto y0 = static_cast<uint32_t>(sy);
        const uint32_t y1 = std::min(y0 + 1, inHeight - 1);
        const double fy = sy - y0;
        const uint32_t cy = std::min(static_cast<uint32_t>(sy + 0.5) / 2, chromaLines - 1);
        for (uint32_t ox = 0; ox < outWidth; ox++) {
            const double sx = std::clamp(phaseX + ox * stepX - 0.5, 0.0, inWidth - 1.0);
            const auto x0 = static_cast<uint32_t>(sx);
            const uint32_t x1 = std::min(x0 + 1, inWidth - 1);
            const double fx = sx - x0;
            const auto at = [&](uint32_t xx, uint32_t yy) {
                return static_cast<double>(y[uint64_t{yy} * luma.stride + xx]);
            };
            const double luma8 = (at(x0, y0) * (1 - fx) + at(x1, y0) * fx) * (1 - fy) +
                                 (at(x0, y1) * (1 - fx) + at(x1, y1) * fx) * fy;
            const uint32_t pair =
                std::min(static_cast<uint32_t>(sx + 0.5) / 2 * 2, (inWidth - 1) & ~1u);
            const uint8_t* c = uv + uint64_t{cy} * chroma.stride + pair;
            // The pipe works on 16-bit samples.
            const std::array<double, 3> in{luma8 * 256, c[0] * 256.0, c[1] * 256.0};
            std::array<double, 3> v = in;
            if (convert) {
                for (int r = 0; r < 3; r++) {
                    double sum = 0;
                    for (int k = 0; k < 3; k++) {
                        sum += matrix[3 * r + k] * (in[k] + inOffset[k]);
                    }
                    v[r] = std::clamp(sum + outOffset[r], double(low[r]), double(high[r]));
                }
            }
            const auto byte = [](double s) {
                return static_cast<uint8_t>(std::clamp(std::lround(s / 256), 0L, 255L));
            };
            uint8_t* px = to + uint64_t{oy} * out.stride + 4 * ox;
            // Little-endian 0xAARRGGBB: B, G, R, A in memory.
            px[0] = byte(v[2]);
            px[1] = byte(v[1]);
            px[2] = byte(v[0]);
            px[3] = 255;
        }
    }
    return true;
}

}  // namespace sim::camera
