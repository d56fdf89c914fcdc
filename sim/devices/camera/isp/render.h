#pragma once

// What the back end of a job writes into its main output: the picture that the ISP is given (the
// scene through the exposure and gains the sensor latched, as raw code values), through the blocks
// that the job runs, at the output's own size. A block takes part when its section is one of the
// job's and it is not bypassed; the others pass the picture on unchanged.
//
//   raw (code 0-255, scaled to 16 bits) -> raw scaler's black level (gain, offsets, clips)
//   -> white-balance gains -> colour-correction matrix -> local tone curves -> the local tone
//   mapping's linear filter -> output gains GOC1 and GOC2 -> tone curve -> colour-space converter
//   (or, when it does not run, full-range BT.601) -> the back-end scaler's crop and output size
//   -> NV12: luma on DMA 183, interleaved Cb/Cr of half the lines on DMA 184
//
// The second scaler's output goes the same way through that scaler's own crop and size onto DMAs
// 189 and 190, whose chroma may hold every line.
//
// The gain-offset-clip stages are y = clip(((x + a) * gain / 4096 >> shift) + b) per Bayer
// channel (Gr, R, B, Gb), the matrices y = clip(M (x + a) + b) per RGB channel, all in 16-bit code
// values. The tone curve is the colour block's gamma table (table 116, 257 entries of 16 bits,
// bypass bit 0 of 0x683CC): entry i is the output at input i * 256, and the model draws straight
// lines between entries (input 65535 falls between entries 255 and 256), the same curve on red,
// green and blue. The local tone curves (bit 1 of the LTM control word 0x68038) are read from
// memory through DMA 145, the colour block's curve input (its size counts 16-bit words): 6 rows
// of 8 blocks, a row of blocks `stride` bytes, each block 65 points of 16 bits at inputs i / 64 of
// full scale (or 92 words, the last 27 a colour matrix the model leaves out). A point takes the
// curve of the block it lies in; its LTM luma is the average weights (0x68048, three signed 16-bit
// words) times R, G, B, shifted down by the luma shift (bits 12-15 of the control word), and R, G
// and B are scaled by the curve's output over that luma. After the curves R, G and B are scaled
// by the local tone mapping's linear filter (bit 6 of the control word; three signed coefficients
// from 0x680D4, 4096 = 1, centre first, of a symmetric five-tap filter, which the model takes as
// its gain on a smooth picture: the centre plus twice each other tap) and go through the output
// gain stages GOC1 (0x68240) and GOC2 (0x68368; each a gain of 4096 = 1 a channel at +0xC, offsets
// at +0x18 and +0x24, clips at +0x30 and +0x3C, bypass bit 0 of +0). The model does not compute the
// blocks' finer arithmetic (demosaic, noise, sharpening, local tone): it evaluates the chain on a
// grid of one point every `kGridStep` output pixels and interpolates between points, so that a
// stream stays fast. The offsets are spelled here, not taken from the drivers, so that a slip on
// either side shows.

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "sim/core/bus.h"
#include "sim/devices/camera/isp/isp_bank.h"

namespace sim::camera {

// Raw red, green and blue code values (0 to 255) at (u, v), both 0 to 1 across the frame.
using IspPicture = std::function<std::array<double, 3>(double u, double v)>;

inline constexpr uint32_t kToneCurvePoints = 257;
inline constexpr uint32_t kLocalTonePoints = 65;
inline constexpr uint32_t kLocalToneColumns = 8, kLocalToneRows = 6;

// A gain-offset-clip stage, by Bayer channel Gr, R, B, Gb.
struct GainOffsetClip {
    bool bypassed;
    std::array<double, 4> gain;  // 1.0 = unity, shift applied
    std::array<int32_t, 4> offsetA, offsetB, low;
    std::array<uint32_t, 4> high;
};
GainOffsetClip DecodeGainOffsetClip(const IspBank& bank, uint32_t base);
// R, G, B (16-bit codes) through a stage: green takes the mean of its two Bayer channels. A
// bypassed stage is the caller's to skip.
std::array<double, 3> ApplyGoc(const GainOffsetClip& g, const std::array<double, 3>& x);

// The chain's settings in the job's bank, and which blocks run.
struct RenderSettings {
    bool blackLevel, whiteBalance, colourMatrix, toneCurve, colourSpace;
    GainOffsetClip blc, wbg;
    struct Matrix {
        std::array<double, 9> m;
        std::array<int32_t, 3> a, b, low;
        std::array<uint32_t, 3> high;
    } ccm, csc;
    // The output gains after the local tone curves: the LTM's linear filter (1 when it is off),
    // then the colour block's two gain stages, GOC1 and GOC2, each a diagonal matrix, when they
    // run.
    double ltmOutputGain;
    bool outputGain1, outputGain2;
    Matrix goc1, goc2;
    std::array<double, kToneCurvePoints> curve;  // 16-bit code values
    // The local tone curves, when the job reads them: by row, block and point.
    bool localTone;
    std::array<double, 3> ltmWeights;  // Of R, G, B, the luma shift applied.
    std::vector<std::array<double, kLocalTonePoints>> localCurves;  // Row by row, 8 a row.
    // The part of the frame the output shows, in 0 to 1 of the frame.
    double u0, v0, u1, v1;
};
// `scaler` is the back-end scaler whose crop the output shows: 0 for the main output, 1 for the
// second. The local tone curves are read from `memory`; without it they are left out.
RenderSettings DecodeRenderSettings(const IspBank& bank, std::span<const uint32_t> sections,
                                    unsigned scaler = 0, Bus* memory = nullptr);

// Red, green and blue (16-bit codes) of raw code values as they reach the local tone mapping.
std::array<double, 3> BeforeLocalTone(const RenderSettings& s, const std::array<double, 3>& raw);

// The luma (16-bit code) that the local tone curves read for raw code values.
double LocalToneInput(const RenderSettings& s, const std::array<double, 3>& raw);

// One point of the chain: Y, Cb, Cr (0 to 255) of raw code values at (u, v) of the frame (0 to 1),
// which chooses the local tone curve.
std::array<double, 3> RenderPoint(const RenderSettings& s, const std::array<double, 3>& raw,
                                  double u = 0.5, double v = 0.5);

// The main output's two planes as the job's DMAs describe them: address, stride, lines, bytes
// of a line. `present` is false when the job does not write that plane.
struct OutputPlane {
    bool present;
    uint64_t address;
    uint32_t stride, lines, width;
};
OutputPlane DecodeOutputPlane(const IspBank& bank, uint32_t dmaId);

// Writes the chain's picture onto a luma plane and, when present, an interleaved Cb/Cr plane
// (half the lines, or every line when it has as many as the luma).
void RenderPlanes(Bus& bus, const RenderSettings& settings, const IspPicture& picture,
                  const OutputPlane& luma, const OutputPlane& chroma);

// Writes the chain's chroma alone onto an interleaved Cb/Cr plane: the whole picture over the
// plane's lines, a pair every two bytes of a line.
void RenderChromaPlane(Bus& bus, const RenderSettings& settings, const IspPicture& picture,
                       const OutputPlane& chroma);

inline constexpr uint32_t kMainLumaDma = 183;
inline constexpr uint32_t kMainChromaDma = 184;
// The second scaler's output, through the same chain and its own crop and size.
inline constexpr uint32_t kSecondLumaDma = 189;
inline constexpr uint32_t kSecondChromaDma = 190;
inline constexpr uint32_t kGridStep = 8;
// The auxiliary pyramid's luma levels, largest first, and the level format of one byte a pixel.
inline constexpr uint32_t kPyramidLumaDmas[] = {202, 208, 214, 220, 226};
// Its chroma levels: interleaved Cb/Cr, each at the size its DMA is given, in pixels of one
// Cb/Cr pair (two bytes) and lines.
inline constexpr uint32_t kPyramidChromaDmas[] = {205, 211, 217, 223, 229};
inline constexpr uint32_t kPyramidLevel8Bit = 22;

// Renders the job's main output from `picture`; false when the job writes no main output.
bool RenderMainOutput(Bus& bus, const IspBank& bank, std::span<const uint32_t> sections,
                      const IspPicture& picture);
// The same for the second scaler's output; false when the job writes none.
bool RenderSecondOutput(Bus& bus, const IspBank& bank, std::span<const uint32_t> sections,
                        const IspPicture& picture);
// Renders pyramid level `dmaId` (one of kPyramidLumaDmas or kPyramidChromaDmas) from `picture`
// as the main scaler frames it, scaled to the level's size, luma or chroma alone: false, and
// nothing written, when that DMA is off or is not programmed for one-byte pixels.
bool RenderPyramidLevel(Bus& bus, const IspBank& bank, std::span<const uint32_t> sections,
                        const IspPicture& picture, uint32_t dmaId);

}  // namespace sim::camera
