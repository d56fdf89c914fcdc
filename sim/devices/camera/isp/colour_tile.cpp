#include "sim/devices/camera/isp/colour_tile.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>

#include "camera/abi/isp_register_map.h"
#include "sim/core/failure.h"
#include "sim/devices/camera/isp/backend_scaler.h"

namespace sim::camera {
namespace {

// The colour block's back half, which holds the tile outputs, and back-end scaler 0.
constexpr uint32_t kColourBackSection = 35;
constexpr uint32_t kScalerSection = 36;

bool Has(std::span<const uint32_t> sections, uint32_t section) {
    return std::find(sections.begin(), sections.end(), section) != sections.end();
}

// Formats 20 and 21 carry chroma of half the lines.
bool HalfHeightChroma(uint32_t format) {
    return format == 20 || format == 21;
}

// The bytes of a plane's lines, checked against its body and against RAM.
uint8_t* Lines(Bus& bus, const TilePlane& p, uint32_t firstLine, uint32_t lines, uint32_t bytes,
               uint32_t dmaId) {
    const uint64_t start = p.body + uint64_t{p.pitch} * firstLine;
    const uint64_t end = start + uint64_t{p.pitch} * (lines - 1) + bytes;
    if ((uint64_t{firstLine} + lines + 3) / 4 > p.headerRows) {
        Fail("isp: DMA " + std::to_string(dmaId) + "'s headers describe " +
             std::to_string(p.headerRows) + " rows of four lines, too few for its lines");
    }
    if (p.pitch < bytes && lines > 1) {
        Fail("isp: DMA " + std::to_string(dmaId) + " has a line pitch of " +
             std::to_string(p.pitch) + " for lines of " + std::to_string(bytes) + " bytes");
    }
    if (end > p.bodyEnd) {
        Fail("isp: DMA " + std::to_string(dmaId) + "'s lines run past its compressed body");
    }
    uint8_t* at = bus.Find(start, end - start);
    if (at == nullptr) {
        Fail("isp: DMA " + std::to_string(dmaId) + "'s tile lines reach outside RAM");
    }
    return at;
}

// A tile plane's samples, read with its window's edges repeated.
struct Sampler {
    const uint8_t* base;  // the window's first line
    uint32_t pitch, width, lines;
    unsigned components, component;

    double At(int32_t x, int32_t y) const {
        x = std::clamp<int32_t>(x, 0, static_cast<int32_t>(width) - 1);
        y = std::clamp<int32_t>(y, 0, static_cast<int32_t>(lines) - 1);
        return base[uint64_t(y) * pitch + uint64_t(x) * components + component];
    }
    double Bilinear(double x, double y) const {
        const double fx = std::floor(x), fy = std::floor(y);
        const auto ix = static_cast<int32_t>(fx), iy = static_cast<int32_t>(fy);
        const double ax = x - fx, ay = y - fy;
        const double top = At(ix, iy) + (At(ix + 1, iy) - At(ix, iy)) * ax;
        const double bottom = At(ix, iy + 1) + (At(ix + 1, iy + 1) - At(ix, iy + 1)) * ax;
        return top + (bottom - top) * ay;
    }
};

// The crop window of a frame-writing DMA (words 11 and 12: first x and y, end x and y), within
// its frame of `width` x `lines`; the whole frame when both words are 0. Only the window is
// written, its first pixel at the DMA's start position.
struct CropWindow {
    uint32_t x0, y0, x1, y1;
};
CropWindow CropWindowOf(const IspBank& bank, uint32_t dmaId, uint32_t width, uint32_t lines) {
    const uint32_t start = kIspSegments[kIspDmaSegment[dmaId]].start;
    const uint32_t first = bank.Get(start + 4 * 11), end = bank.Get(start + 4 * 12);
    if (first == 0 && end == 0) {
        return {0, 0, width, lines};
    }
    CropWindow w{std::min(first & 0x1FFF, width), std::min((first >> 16) & 0x1FFF, lines),
                 std::min(end & 0x3FFF, width), std::min((end >> 16) & 0x3FFF, lines)};
    w.x1 = std::max(w.x1, w.x0);
    w.y1 = std::max(w.y1, w.y0);
    return w;
}

// Where scaler 0's output takes its samples in the read window, in continuous pixel positions
// (a pixel's centre at i + 0.5): the scaler's crop start and steps, or, when the job loads a
// correction mesh through DMA 178, the mesh's corners. A correction job's corners are the input
// positions, in 1/16 pixel, of the top-left, top-right, bottom-left and bottom-right corners of
// its output's tile grid (tiles of 32 pixels); an output position between them lies in between
// them bilinearly. The radial table of the job is left out.
constexpr uint32_t kMeshDma = 178;
constexpr uint32_t kMeshPointWordBit = 1u << 0;  // each point carries a third word
constexpr uint32_t kMeshHeaderBit = 1u << 1;
constexpr uint32_t kMeshTableBit = 1u << 2;
constexpr uint32_t kMeshOffsetWordsBit = 1u << 3;
constexpr uint32_t kMeshHeadWords = 2, kMeshHeaderWords = 3, kMeshTableWords = 128;
constexpr uint32_t kTilePixels = 32;

struct WarpMap {
    bool mesh;
    double cropX, cropY, stepX, stepY;  // without a mesh
    std::array<double, 4> x, y;         // with one: the corners, input pixels
    double spanX, spanY;                // the tile grid's output size

    // The part of an output window that the mesh's tile grid covers, the warper writing nothing
    // beyond it: `across` and `down` output pixels make one sample of the window (chroma pairs,
    // chroma of half the lines).
    CropWindow Within(CropWindow w, uint32_t across, uint32_t down) const {
        if (mesh) {
            const auto x1 = static_cast<uint32_t>(spanX) / across;
            const auto y1 = static_cast<uint32_t>(spanY) / down;
            w.x1 = std::min(w.x1, x1);
            w.y1 = std::min(w.y1, y1);
            w.x0 = std::min(w.x0, w.x1);
            w.y0 = std::min(w.y0, w.y1);
        }
        return w;
    }
    // The input position of output position (u, v).
    std::array<double, 2> At(double u, double v) const {
        if (!mesh) {
            return {cropX + u * stepX, cropY + v * stepY};
        }
        const double s = u / spanX, t = v / spanY;
        const double top = x[0] + (x[1] - x[0]) * s, bottom = x[2] + (x[3] - x[2]) * s;
        const double left = y[0] + (y[2] - y[0]) * t, right = y[1] + (y[3] - y[1]) * t;
        return {top + (bottom - top) * t, left + (right - left) * s};
    }
};

WarpMap WarpMapOf(Bus& bus, const IspBank& bank, const BackEndScaler& scaler) {
    WarpMap map{};
    map.stepX = scaler.enabled && scaler.stepX > 0 ? scaler.stepX : 1.0;
    map.stepY = scaler.enabled && scaler.stepY > 0 ? scaler.stepY : 1.0;
    map.cropX = scaler.enabled ? scaler.cropX : 0.0;
    map.cropY = scaler.enabled ? scaler.cropY : 0.0;
    const sIspSegmentInfo& block = IspDmaBlock(kMeshDma);
    if (!(bank.Get(block.start) & 1)) {
        return map;
    }
    const uint64_t address = bank.Get(block.start + 4 * 4);
    const uint64_t length = LinearDmaLength(bank, kMeshDma);
    const uint8_t* head = length >= 4 * kMeshHeadWords ? bus.Find(address, length) : nullptr;
    if (head == nullptr) {
        Fail("isp: the warp mesh (DMA 178) reaches outside RAM or holds no job head");
    }
    auto word = [&](uint32_t n) {
        uint32_t w = 0;
        std::memcpy(&w, head + 4 * n, sizeof w);
        return w;
    };
    const uint32_t type = word(0) & 0xFFFF;
    const uint32_t tilesAcross = (word(0) >> 16) & 0xFF, tileRows = word(0) >> 24;
    // Only the correction jobs carry corners; a warp job's strips are not modelled.
    if (!(type & kMeshHeaderBit) || (type & kMeshOffsetWordsBit)) {
        Fail("isp: the warp mesh is a job of type " + std::to_string(type) +
             ", which the model does not read");
    }
    const uint32_t pointWords = type & kMeshPointWordBit ? 3 : 2;
    const uint32_t first =
        kMeshHeadWords + kMeshHeaderWords + (type & kMeshTableBit ? kMeshTableWords : 0);
    if (length < 4 * uint64_t{first + 4 * pointWords} || tilesAcross == 0 || tileRows == 0) {
        Fail("isp: the warp mesh of " + std::to_string(length) + " bytes holds no corners");
    }
    map.mesh = true;
    for (uint32_t c = 0; c < 4; c++) {
        map.x[c] = static_cast<int32_t>(word(first + c * pointWords)) / 16.0;
        map.y[c] = static_cast<int32_t>(word(first + c * pointWords + 1)) / 16.0;
    }
    map.spanX = static_cast<double>(tilesAcross * kTilePixels);
    map.spanY = static_cast<double>(tileRows * kTilePixels);
    return map;
}

uint8_t Round(double v) {
    return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L));
}

}  // namespace

TilePlane DecodeTilePlane(const IspBank& bank, uint32_t dmaId) {
    const sIspSegmentInfo& block = kIspSegments[kIspDmaSegment[dmaId]];
    const eIspDmaKind kind = IspDmaKindOfBlock(block.readsMemory, block.length);
    auto word = [&](uint32_t n) { return bank.Get(block.start + 4 * n); };
    auto compression = [&](uint32_t n) { return bank.Get(block.start + block.length + 4 * n); };
    if (!(word(0) & 1) || !IspDmaHasCompression(dmaId)) {
        return {};
    }
    TilePlane p{};
    // Reading blocks: format at word 3, offsets at 6, size at 7; the compression's body start and
    // end at its words 0 and 1, control at 3 and stride at 4. Writing blocks: format at 4,
    // offsets at 7, size at 8; compression control at 0, stride at 1, body at 2 and 3.
    // The headers start at the DMA's address and end at the compression's header-end word.
    uint32_t offsets = 0, size = 0;
    uint64_t headers = 0, headersEnd = 0;
    uint32_t headerStride = 0;
    if (kind == eIspDmaKind::ReadFrame) {
        p.present = (compression(3) & 1) != 0;
        p.format = (word(3) >> 8) & 0xFF;
        offsets = word(6), size = word(7);
        headers = word(4), headersEnd = compression(2), headerStride = compression(4);
        p.body = compression(0), p.bodyEnd = compression(1);
    } else if (kind == eIspDmaKind::WriteFrame) {
        p.present = (compression(0) & 1) != 0;
        p.format = (word(4) >> 8) & 0xFF;
        offsets = word(7), size = word(8);
        headers = word(5), headersEnd = compression(4), headerStride = compression(1);
        p.body = compression(2), p.bodyEnd = compression(3);
    } else {
        return {};
    }
    // A header row describes four lines, and owns an equal share of the body: room for its four
    // lines as they are.
    p.headerRows = static_cast<uint32_t>(
        headerStride && headersEnd > headers ? (headersEnd - headers) / headerStride : 0);
    p.pitch = p.headerRows && p.bodyEnd > p.body
                  ? static_cast<uint32_t>((p.bodyEnd - p.body) / p.headerRows / 4)
                  : 0;
    p.x = offsets & 0x1FFF;
    p.y = (offsets >> 16) & 0x1FFF;
    p.width = size & 0x3FFF;
    p.lines = (size >> 16) & 0x3FFF;
    return p;
}

bool RenderColourTile(Bus& bus, const IspBank& bank, std::span<const uint32_t> sections,
                      const IspPicture& picture) {
    const TilePlane luma = DecodeTilePlane(bank, kTileLumaDma);
    if (!picture || !luma.present || !Has(sections, kColourBackSection)) {
        return false;
    }
    if (luma.width == 0 || luma.lines == 0) {
        return true;
    }
    // The tile is the block's whole picture: no scaler crop applies.
    RenderSettings s = DecodeRenderSettings(bank, sections, 0, &bus);
    s.u0 = s.v0 = 0;
    s.u1 = s.v1 = 1;
    Lines(bus, luma, 0, luma.lines, luma.width, kTileLumaDma);
    const OutputPlane lumaPlane{true, luma.body, luma.pitch, luma.lines, luma.width};
    OutputPlane chromaPlane{};
    const TilePlane chroma = DecodeTilePlane(bank, kTileChromaDma);
    if (chroma.present && chroma.lines > 0) {
        const uint32_t lines = HalfHeightChroma(luma.format) ? (luma.lines + 1) / 2 : luma.lines;
        const uint32_t bytes = std::min(chroma.width, luma.width) / 2 * 2;
        Lines(bus, chroma, 0, lines, bytes, kTileChromaDma);
        chromaPlane = {true, chroma.body, chroma.pitch, lines, bytes};
    }
    RenderPlanes(bus, s, picture, lumaPlane, chromaPlane);
    return true;
}

bool RenderFromTile(Bus& bus, const IspBank& bank, std::span<const uint32_t> sections) {
    const TilePlane read = DecodeTilePlane(bank, kTileReadDma);
    if (!read.present || !Has(sections, kScalerSection)) {
        return false;
    }
    const OutputPlane out = DecodeOutputPlane(bank, kMainLumaDma);
    const BackEndScaler scaler = DecodeBackEndScaler(bank, 0);
    if (!out.present || read.width == 0 || read.lines == 0) {
        return true;
    }
    // Where the output DMA starts writing: its offsets word.
    const uint32_t lumaStart = kIspSegments[kIspDmaSegment[kMainLumaDma]].start;
    const uint32_t chromaStart = kIspSegments[kIspDmaSegment[kMainChromaDma]].start;
    const uint32_t outOffsets = bank.Get(lumaStart + 4 * 7);
    const uint32_t outX = outOffsets & 0x1FFF, outY = (outOffsets >> 16) & 0x1FFF;
    const WarpMap map = WarpMapOf(bus, bank, scaler);
    const uint32_t width = std::min(out.width, out.stride);

    const Sampler luma{
        Lines(bus, read, read.y, read.lines, read.x + read.width, kTileReadDma) + read.x,
        read.pitch,
        read.width,
        read.lines,
        1,
        0};
    const uint64_t lumaBytes = uint64_t{out.stride} * (outY + out.lines - 1) + outX + width;
    uint8_t* to = bus.Find(out.address, lumaBytes);
    if (to == nullptr) {
        Fail("isp: the main output reaches outside RAM");
    }
    const CropWindow window = map.Within(CropWindowOf(bank, kMainLumaDma, width, out.lines), 1, 1);
    for (uint32_t j = window.y0; j < window.y1; j++) {
        uint8_t* line = to + uint64_t{out.stride} * (outY + j - window.y0) + outX;
        for (uint32_t i = window.x0; i < window.x1; i++) {
            const auto [x, y] = map.At(i + 0.5, j + 0.5);
            line[i - window.x0] = Round(luma.Bilinear(x - 0.5, y - 0.5));
        }
    }

    // Chroma at half the resolution across, and of half the lines for formats 20 and 21; a
    // window's chroma starts at half its luma position.
    const TilePlane chromaRead = DecodeTilePlane(bank, kTileReadChromaDma);
    const OutputPlane chromaOut = DecodeOutputPlane(bank, kMainChromaDma);
    if (!chromaRead.present || !chromaOut.present || chromaOut.lines == 0) {
        return true;
    }
    const bool half = HalfHeightChroma(read.format);
    const uint32_t readLines = half ? (read.lines + 1) / 2 : read.lines;
    const uint32_t firstLine = half ? read.y / 2 : read.y;
    const uint32_t pairs = read.width / 2;
    if (pairs == 0) {
        return true;
    }
    const uint8_t* chroma = Lines(bus, chromaRead, firstLine, readLines, read.x / 2 * 2 + pairs * 2,
                                  kTileReadChromaDma) +
                            read.x / 2 * 2;
    const Sampler cb{chroma, chromaRead.pitch, pairs, readLines, 2, 0};
    const Sampler cr{chroma, chromaRead.pitch, pairs, readLines, 2, 1};
    const uint32_t chromaOffsets = bank.Get(chromaStart + 4 * 7);
    const uint32_t cx = chromaOffsets & 0x1FFF, cy = (chromaOffsets >> 16) & 0x1FFF;
    const uint32_t outPairs = std::min(chromaOut.width, chromaOut.stride) / 2;
    const uint32_t outLines = std::min(chromaOut.lines, half ? (out.lines + 1) / 2 : out.lines);
    const uint64_t chromaBytes =
        uint64_t{chromaOut.stride} * (cy + outLines - 1) + uint64_t{cx + outPairs} * 2;
    uint8_t* toChroma = outLines > 0 ? bus.Find(chromaOut.address, chromaBytes) : nullptr;
    if (outLines > 0 && toChroma == nullptr) {
        Fail("isp: the main output's chroma reaches outside RAM");
    }
    // The chroma DMA's window counts Cb/Cr pairs across.
    const CropWindow chromaWindow =
        map.Within(CropWindowOf(bank, kMainChromaDma, outPairs, outLines), 2, half ? 2 : 1);
    // A chroma sample sits where its luma pair's centre maps to, at half the scale.
    const double lines = half ? 2.0 : 1.0;
    for (uint32_t j = chromaWindow.y0; j < chromaWindow.y1; j++) {
        uint8_t* line =
            toChroma + uint64_t{chromaOut.stride} * (cy + j - chromaWindow.y0) + uint64_t{cx} * 2;
        for (uint32_t i = chromaWindow.x0; i < chromaWindow.x1; i++) {
            const auto [lx, ly] = map.At(2.0 * (i + 0.5), lines * (j + 0.5));
            const double x = lx / 2 - 0.5, y = ly / lines - 0.5;
            line[2 * (i - chromaWindow.x0)] = Round(cb.Bilinear(x, y));
            line[2 * (i - chromaWindow.x0) + 1] = Round(cr.Bilinear(x, y));
        }
    }
    return true;
}

}  // namespace sim::camera
