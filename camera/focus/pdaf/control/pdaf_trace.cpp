/*
 * Packs the state of focus inputs, regions and results into one fixed-layout record and prints it
 * to the log as base64 text. Set fills the record from whichever inputs are given, and Print then
 * writes a header line followed by the encoded bytes. The length printed depends on the grid words
 * Set stored, so a record has to be filled before it is printed. Fractions are stored as scaled
 * integers, clamped to their field so that an extreme value saturates instead of wrapping.
 */
#include "camera/focus/pdaf/control/pdaf_trace.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "kfx/core/CLogger.h"
#include "kfx/core/log.h"

namespace PDAF::Trace {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr size_t kMaxLineChars = 252;

// Joins three bytes into 24 bits and emits them as four 6-bit symbols, highest first: "foo" gives
// "Zm9v". It always reads three bytes, so a shorter tail has to be padded by the caller.
void Encode3(const uint8_t* in, char* out) {
    const uint32_t v = uint32_t{in[0]} << 16 | uint32_t{in[1]} << 8 | in[2];
    for (int i = 0; i < 4; i++)
        out[i] = kAlphabet[v >> (18 - 6 * i) & 63];
}

int64_t Clamp(int64_t v, int64_t lo, int64_t hi) {
    return std::clamp(v, lo, hi);
}
// NaN fails x == x and gives 0. The clamp keeps the cast to int64_t defined for infinities and
// huge values.
int64_t Trunc(double x) {
    return x == x ? static_cast<int64_t>(std::clamp(x, -1e15, 1e15)) : 0;
}
// The half is added for either sign before truncating toward zero, so 2.5 gives 3 and -2.5 gives
// -2. NearestInt gives -3 there, so the two are not interchangeable.
int64_t AddHalf(double x) {
    return Trunc(x + 0.5);
}
int64_t NearestInt(double x) {
    return Trunc(x < 0 ? x - 0.5 : x + 0.5);
}

// The order is x, width, y, height, not x, y, width, height. The casts keep the low 16 bits, so an
// x of -1 is stored as 65535.
void PutRect(uint16_t (&to)[4], const Rect& r) {
    to[0] = static_cast<uint16_t>(r.x);
    to[1] = static_cast<uint16_t>(r.width);
    to[2] = static_cast<uint16_t>(r.y);
    to[3] = static_cast<uint16_t>(r.height);
}

}  // namespace

void PrintBase64Buffer(const char* data, size_t length, const char* lineFormat,
                       const char* lastFormat, size_t lineChars) {
    // Rounds down to whole groups of four, then clamps: 110 becomes 108 and 0 becomes 4. Whole
    // groups let each line decode by itself and keep padding out of all but the last line.
    lineChars = std::clamp<size_t>(lineChars / 4 * 4, 4, kMaxLineChars);
    const char* line = lineFormat ? lineFormat : "%s";
    const char* last = lastFormat ? lastFormat : line;
    const auto* in = reinterpret_cast<const uint8_t*>(data);
    const size_t groupsPerLine = lineChars / 4;
    // 1,504 bytes make 502 groups, or 2,008 characters, which is 19 lines of at most 108.
    const size_t encoded = 4 * ((length + 2) / 3);
    const size_t lines = (encoded + lineChars - 1) / lineChars;
    char text[kMaxLineChars + 1];
    // Empty input still prints the last format, which may carry closing text. Returning here also
    // keeps the unsigned lines - 1 below from wrapping.
    if (lines == 0) {
        text[0] = 0;
        CLogger::Print(last, text);
        return;
    }
    for (size_t l = 0; l + 1 < lines; l++) {
        for (size_t g = 0; g < groupsPerLine; g++, in += 3)
            Encode3(in, text + 4 * g);
        text[lineChars] = 0;
        CLogger::Print(line, text);
    }
    // What remains is at most one line's worth of bytes, so it fits in text with its terminator.
    const size_t done = (lines - 1) * groupsPerLine * 3;
    size_t left = length - done;
    size_t at = 0;
    for (; left >= 3; left -= 3, in += 3, at += 4)
        Encode3(in, text + at);
    // One or two bytes are left. The missing ones are encoded as zero, without reading past the
    // input, and their symbols are overwritten with "=": one byte ends in "==", two in a single
    // "=".
    if (left > 0) {
        const uint8_t tail[3] = {in[0], left > 1 ? in[1] : uint8_t{0}, 0};
        Encode3(tail, text + at);
        if (left == 1)
            text[at + 2] = '=';
        text[at + 3] = '=';
        at += 4;
    }
    text[at] = 0;
    CLogger::Print(last, text);
}

// Counts tiles from the stored grid words, not from the scene, so it works on the record alone.
// Grids of 8 x 6 and 4 x 4 hold 64 tiles, giving 992 + 64 * 8 = 1,504 bytes. The cap keeps the
// length within the record.
size_t Channel::printedLength() const {
    size_t tilesHeld = 0;
    for (const RegionEntry& r : regions) {
        const uint32_t g = r.gridWord;
        tilesHeld += size_t{g & 63} * (g >> 16 & 63);
    }
    return offsetof(Channel, tiles) + sizeof(Debug::Tile) * std::min<size_t>(tilesHeld, kMaxTiles);
}

void Channel::Set(const Sensor* sensor, const ROIManager* rois, const Scene* scene,
                  const Controller*, const FrameInfo* frame, const PDAF::Output* output,
                  unsigned long variant, Channel& r) {
    KFX_ASSERT(variant <= 1);
    // Clearing comes first because null inputs skip their blocks below, and because reserved bytes
    // and unused entries are never written elsewhere.
    std::memset(&r, 0, sizeof r);
    r.version = kChannelVersion;
    const unsigned v = static_cast<unsigned>(variant);
    r.variant = static_cast<uint8_t>(v);
    if (frame) {
        r.channel = frame->channel;
        r.frameNumber = frame->frameNumber;
        r.lensPosition = frame->lensPosition;
        PutRect(r.afeFirst, frame->afe.first);
        PutRect(r.afeSecond, frame->afe.second);
    }
    if (sensor) {
        if (sensor->descr) {
            r.sensorSize[0] = static_cast<uint16_t>(sensor->descr->sizeX);
            r.sensorSize[1] = static_cast<uint16_t>(sensor->descr->sizeY);
        }
        r.window[0] = static_cast<uint16_t>(sensor->windowX);
        r.window[1] = static_cast<uint16_t>(sensor->windowWidth);
        r.window[2] = static_cast<uint16_t>(sensor->windowY);
        r.window[3] = static_cast<uint16_t>(sensor->windowHeight);
        r.binning[0] = static_cast<uint8_t>(sensor->binningX);
        r.binning[1] = static_cast<uint8_t>(sensor->binningY);
    }
    if (rois) {
        // The debug record's frame part packs the objects the same way.
        Debug::Frame f{};
        f.save(sensor ? *sensor : Sensor{}, frame ? *frame : FrameInfo{}, rois);
        std::memcpy(r.objects, f.objects, sizeof r.objects);
        PutRect(r.afRect, rois->afRect);
    }
    if (scene) {
        // The same variant also picks flow or corr for the tiles below, so that histograms and
        // tiles describe the same estimate.
        const SceneInfo& s = v == 0 ? scene->main : scene->corr;
        for (int i = 0; i < Histogram::kBins; i++) {
            r.combined[i] = Debug::HistogramEntry(s.combined.bins[i]);
            r.combinedFiltered[i] = Debug::HistogramEntry(s.combinedFiltered.bins[i]);
        }
        r.objectWeight =
            static_cast<uint16_t>(Clamp(AddHalf(double(s.objectWeight) * 256), 0, 512));
        // The flare level starts at bit 4 and is capped at 15 to fit the upper half of the byte.
        r.typeWord = static_cast<uint8_t>(Debug::RoiTypeCode(s.result.roiType) |
                                          std::min<uint32_t>(s.result.flareLevel, 15) << 4);
        r.total = static_cast<uint16_t>(Clamp(s.result.total, 0, 65535));
        r.totalValid = static_cast<uint16_t>(Clamp(s.result.totalValid, 0, 65535));
        r.totalConf = static_cast<uint32_t>(Clamp(s.result.totalConf, 0, 65535));
        // Index 0 is the plain estimate, 1 the weighted one and 2 the result, in both percentile
        // (1/512 steps) and defocus (1/64 steps). A defocus of 20 is stored as 1280.
        const SceneDefocus* e[3] = {&s.estimate, &s.estimateWeighted, &s.result};
        for (int i = 0; i < 3; i++) {
            r.percentile[i] =
                static_cast<uint16_t>(Clamp(AddHalf(double(e[i]->percentile) * 512), 0, 65535));
            r.defocus[i] =
                static_cast<int16_t>(Clamp(AddHalf(double(e[i]->defocus) * 64), -32768, 32767));
        }
        // Runs on across the regions, so tiles are packed without gaps. A reader finds a region's
        // first tile by adding up the grids before it: after an 8 x 6 region the next one starts
        // at tile 48.
        int written = 0;
        for (int i = 0; i < Scene::kRegions; i++) {
            const Region& g = scene->regions[i];
            RegionEntry& d = r.regions[i];
            d.flags =
                static_cast<uint16_t>((g.active ? 1 : 0) | Debug::RoiTypeCode(g.roiType) << 1);
            PutRect(d.tiling, g.tiling);
            // Columns take bits 0-5, tile width 6-15, rows 16-21 and tile height 22-31. Clamp
            // returns 64 bits, so a large height can be shifted by 22 without overflowing. A grid
            // of 4 x 4 tiles of 160 x 160 packs as 0x28042804.
            d.gridWord = static_cast<uint32_t>(
                Clamp(g.grid.x, 0, 63) | Clamp(g.tileSize.x, 0, 1023) << 6 |
                Clamp(g.grid.y, 0, 63) << 16 | Clamp(g.tileSize.y, 0, 1023) << 22);
            const int n = std::clamp(g.tileCount(), 0, kRegionTiles);
            for (int t = 0; t < n && written < kMaxTiles; t++, written++) {
                const PixelEngine::TileResult& tr = g.tiles[t].result;
                const PixelEngine::Estimate& est = v == 0 ? tr.flow : tr.corr;
                r.tiles[written].word = Debug::TileWord(est, v);
                r.tiles[written].flags = est.flags;
                r.tiles[written].saliency = tr.saliency;
            }
        }
    }
    if (output) {
        const PDAF::Output& o = *output;
        r.focusPos = static_cast<uint8_t>(Clamp(o.focusPos, 0, 255));
        r.focusPosGoal = static_cast<uint8_t>(Clamp(o.focusPosGoal, 0, 255));
        // Sixteenths of a position, rounded half away from zero: 10.5 is stored as 168.
        r.targetPosition =
            static_cast<int16_t>(Clamp(NearestInt(double(o.targetPosition) * 16), -32768, 32767));
        // Lens state is bit 0, method starts at bit 1, type at bit 3, stable is bit 7, trigger bit
        // 8, and status starts at bit 9.
        r.outputWord = static_cast<uint16_t>(
            (o.frameInfo.lensState != 0) | Debug::MethodCode(o.frameInfo.focusMethod) << 1 |
            Debug::RoiTypeCode(o.roiType) << 3 | (o.focusStable != 0) << 7 |
            (o.forcedTrigger != 0) << 8 | Debug::StatusCode(o.status) << 9);
    }
}

void Channel::Print(Channel& r) {
    CLogger::Print(":pdaf:{\"ch\":%d,\"index\":%lld,\"type\":\"%s\",\"data\":\"..\n",
                   static_cast<int>(r.channel), static_cast<long long>(r.frameNumber), "channel");
    // Encodes the record's raw memory, so any change to the field order or packing changes the
    // text that host tools decode.
    PrintBase64Buffer(reinterpret_cast<const char*>(&r), r.printedLength(), ":pdaf:..%s..\n",
                      ":pdaf:..%s\"}\n", kLineChars);
}

}  // namespace PDAF::Trace
