#include "camera/focus/pdaf/control/pdaf_debug.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "camera/focus/pdaf/control/pdaf_rect.h"

namespace PDAF::Debug {
namespace {

int64_t Clamp(int64_t v, int64_t lo, int64_t hi) {
    return std::clamp(v, lo, hi);
}

// Float to integer, truncating, saturating far outside any field; NaN gives 0.
int64_t Trunc(double x) {
    if (!(x == x))
        return 0;
    return static_cast<int64_t>(std::clamp(x, -1e15, 1e15));
}
int64_t AddHalf(double x) {
    return Trunc(x + 0.5);
}
int64_t NearestInt(double x) {
    return Trunc(x < 0 ? x - 0.5 : x + 0.5);
}

uint16_t U16(int64_t v) {
    return static_cast<uint16_t>(Clamp(v, 0, 65535));
}

void PutRect(uint16_t (&to)[4], const Rect& r) {
    to[0] = static_cast<uint16_t>(r.x);
    to[1] = static_cast<uint16_t>(r.width);
    to[2] = static_cast<uint16_t>(r.y);
    to[3] = static_cast<uint16_t>(r.height);
}

}  // namespace

uint8_t RoiTypeCode(uint8_t type) {
    switch (type) {
    case DEFAULT:
        return 0;
    case TAP:
        return 1;
    case HUMAN_FACE:
        return 2;
    case HUMAN:
        return 3;
    case PET:
        return 4;
    case SALIENCY:
        return 5;
    default:
        return 15;
    }
}

uint8_t StatusCode(int32_t status) {
    switch (status) {
    case kStatusNoData:
        return 1;
    case kStatusPending:
        return 2;
    case kStatusLocked:
        return 3;
    case kStatusTracking:
        return 4;
    default:
        return 0;
    }
}

uint8_t MethodCode(int32_t method) {
    switch (method) {
    case 1:
        return 3;
    case 2:
        return 1;
    case 3:
        return 2;
    default:
        return 0;
    }
}

float Nearest(float x) {
    return static_cast<float>(NearestInt(x));
}

void PutBits(uint8_t* p, unsigned at, unsigned width, uint64_t v) {
    for (unsigned i = 0; i < width; i++) {
        const unsigned bit = at + i;
        const uint8_t mask = static_cast<uint8_t>(1u << (bit & 7));
        if (v >> i & 1)
            p[bit >> 3] |= mask;
        else
            p[bit >> 3] &= static_cast<uint8_t>(~mask);
    }
}

uint32_t HistogramEntry(const Histogram::Bin& b) {
    const int64_t conf = Clamp((Trunc(b.confidence) + 255) >> 8, 0, 255);
    const int64_t count = Clamp(AddHalf(double(b.count) * 4), 0, 4095);
    const int64_t weighted = Clamp(AddHalf(double(b.weightedCount) * 4), 0, 4095);
    return static_cast<uint32_t>(conf | count << 8 | weighted << 20);
}

uint32_t TileWord(const PixelEngine::Estimate& e, unsigned estimateIndex) {
    const uint32_t defocus =
        static_cast<uint32_t>(Clamp(NearestInt(double(e.defocus) * 8), -2048, 2047)) & 0xFFF;
    const uint32_t conf = std::min<uint32_t>((e.confidence + 31u) >> 5, 2047);
    const uint32_t score = estimateIndex == 0
                               ? std::min<uint32_t>((e.score + 7u) >> 3, 511)
                               : std::min<uint32_t>((e.score * 256u + 500u) / 1000u, 511);
    return defocus | conf << 12 | score << 23;
}

void Frame::save(const Sensor& sensor, const FrameInfo& f, const ROIManager* rois) {
    std::memset(this, 0, sizeof *this);
    frameNumber = static_cast<uint32_t>(f.frameNumber);
    window[0] = static_cast<uint16_t>(sensor.windowX);
    window[1] = static_cast<uint16_t>(sensor.windowWidth);
    window[2] = static_cast<uint16_t>(sensor.windowY);
    window[3] = static_cast<uint16_t>(sensor.windowHeight);
    binning[0] = static_cast<uint8_t>(sensor.binningX);
    binning[1] = static_cast<uint8_t>(sensor.binningY);
    lensPosition = f.lensPosition;
    intent = rois ? static_cast<uint8_t>(rois->intent) : 1;
    if (rois) {
        for (int i = 0; i < ROIManager::kMaxObjects; i++) {
            const ROIManager::Object& o = rois->objects[i];
            Object& d = objects[i];
            d.x = static_cast<uint16_t>(o.roi.rect.x);
            d.width = static_cast<uint16_t>(o.roi.rect.width);
            d.y = static_cast<uint16_t>(o.roi.rect.y);
            d.height = static_cast<uint16_t>(o.roi.rect.height);
            d.score = U16(o.score);
            d.weight = static_cast<uint8_t>(Clamp(AddHalf(double(o.roi.weight) * 128), 0, 255));
            d.flags = static_cast<uint8_t>(RoiTypeCode(o.roi.type) | (o.roi.eligible ? 0x10 : 0));
        }
        PutRect(afRect, rois->afRect);
    }
    PutRect(afeFirst, f.afe.first);
    PutRect(afeSecond, f.afe.second);
}

void Output::save(const PDAF::Output& o) {
    const FrameInfo& f = o.frameInfo;
    frameNumber = static_cast<uint16_t>(f.frameNumber);
    const unsigned flash = f.flashState <= 3 ? f.flashState : 0;
    statusWord = static_cast<uint16_t>(StatusCode(o.status) | flash << 3 |
                                       std::min<unsigned>(f.lux, 1023) << 5);
    focusPos = static_cast<uint8_t>(Clamp(o.focusPos, 0, 255));
    focusPosGoal = static_cast<uint8_t>(Clamp(o.focusPosGoal, 0, 255));
    targetPosition =
        static_cast<int16_t>(Clamp(NearestInt(double(o.targetPosition) * 16), -32768, 32767));
    moveFactor = static_cast<int16_t>(Clamp(NearestInt(double(o.moveFactor) * 128), -32768, 32767));
    minStep = static_cast<uint8_t>(Clamp(o.minStep, 0, 255));
    maxStep = static_cast<uint8_t>(Clamp(o.maxStep, 0, 255));
    flags = static_cast<uint16_t>(
        (f.lensState != 0) | MethodCode(f.focusMethod) << 1 | (o.focusStable != 0) << 3 |
        (o.forcedTrigger != 0) << 4 | (o.muteFocusHint != 0) << 5 | (o.marginalTracking != 0) << 6 |
        (o.splitPdFrame != 0) << 7 | RoiTypeCode(o.roiType) << 8 | (o.flowMeasured != 0) << 12 |
        (o.correlated != 0) << 13 | (o.shiftMapMeasured != 0) << 14 | (f.sifr != 0) << 15);
    aeParam0 = static_cast<int8_t>(Clamp(Trunc(f.aeParam0) >> 1, -128, 127));
    aeParam1 = static_cast<int8_t>(Clamp(Trunc(f.aeParam1) >> 1, -128, 127));
}

void StateFlow::save(const Scene& scene, const Controller*, const PDAF::Output*) {
    const SceneDefocus& r = scene.main.result;
    const uint32_t defocus =
        static_cast<uint32_t>(Clamp(NearestInt(double(r.defocus) * 4), -1024, 1023)) & 0x7FF;
    const uint32_t pct = static_cast<uint32_t>(Clamp(AddHalf(r.percentile), 0, 127));
    estimate = defocus | pct << 11 | static_cast<uint32_t>(Clamp(r.totalValid, 0, 127)) << 18 |
               static_cast<uint32_t>(Clamp(r.total, 0, 127)) << 25;
    totalConf = U16(r.totalConf);
    typeWord = static_cast<uint16_t>(
        RoiTypeCode(r.roiType) | Clamp(Trunc(double(scene.main.objectWeight) * 16), 0, 15) << 8 |
        std::min<uint32_t>(r.flareLevel, 15) << 12);
}

void StateCorr::save(const Scene& scene, const Controller* c, const PDAF::Output* out) {
    std::memset(bits, 0, sizeof bits);
    const SceneDefocus& r = scene.corr.result;
    PutBits(bits, 0, 11,
            static_cast<uint64_t>(Clamp(NearestInt(double(r.defocus) * 4), -1024, 1023)));
    PutBits(bits, 31, 1, r.corrHisto != 0);
    PutBits(bits, 32, 16, U16(r.totalConf));
    PutBits(bits, 48, 16, U16(r.totalValid));
    if (c) {
        PutBits(bits, 11, 5, std::min<uint32_t>(static_cast<uint32_t>(c->range), 31));
        PutBits(bits, 16, 11, static_cast<uint64_t>(Clamp(c->minValid, 0, 2047)));
        PutBits(bits, 27, 4, std::min<uint32_t>(c->triggerCount, 15));
        PutBits(bits, 64, 11, static_cast<uint64_t>(Clamp(c->minConf, 0, 2047)));
        PutBits(bits, 75, 12, std::min<uint32_t>(c->corrCounter, 4095));
        PutBits(bits, 87, 9, static_cast<uint64_t>(Clamp(c->max, -256, 255)));
        PutBits(bits, 96, 9, static_cast<uint64_t>(Clamp(c->min, -256, 255)));
        PutBits(bits, 105, 9, static_cast<uint64_t>(Clamp(c->max_stable, -256, 255)));
        PutBits(bits, 114, 9, static_cast<uint64_t>(Clamp(c->min_stable, -256, 255)));
    }
    if (out && out->searchPosCount > 0) {
        const int n = std::min<int>(out->searchPosCount, 32);
        PutBits(bits, 123, 1, out->searchPos[0] < out->searchPos[n - 1]);
        PutBits(bits, 124, 1, out->searchPos[0] > out->searchPos[n - 1]);
    }
}

void Stats::save(const SceneInfo& s) {
    std::memset(this, 0, sizeof *this);
    for (int i = 0; i < Histogram::kBins; i++) {
        combined[i] = HistogramEntry(s.combined.bins[i]);
        combinedFiltered[i] = HistogramEntry(s.combinedFiltered.bins[i]);
    }
    objectWeight = static_cast<uint16_t>(Clamp(AddHalf(double(s.objectWeight) * 256), 0, 511));
    typeWord = static_cast<uint8_t>(RoiTypeCode(s.result.roiType) |
                                    std::min<uint32_t>(s.result.flareLevel >> 2, 15) << 4);
    total = U16(s.result.total);
    totalValid = U16(s.result.totalValid);
    totalConf = static_cast<uint32_t>(Clamp(s.result.totalConf, 0, 65535));
    const SceneDefocus* e[3] = {&s.estimate, &s.estimateWeighted, &s.result};
    for (int i = 0; i < 3; i++) {
        percentile[i] = U16(AddHalf(double(e[i]->percentile) * 512));
        defocus[i] =
            static_cast<int16_t>(Clamp(AddHalf(double(e[i]->defocus) * 64), -32768, 32767));
    }
}

void Region::save(const PDAF::Region& r, unsigned estimateIndex) {
    std::memset(this, 0, sizeof *this);
    typeWord = static_cast<uint16_t>(r.active | RoiTypeCode(r.roiType) << 8);
    PutRect(tiling, r.tiling);
    gridWord =
        static_cast<uint32_t>(Clamp(r.grid.x, 0, 63) | Clamp(r.tileSize.x, 0, 1023) << 6 |
                              Clamp(r.grid.y, 0, 63) << 16 | Clamp(r.tileSize.y, 0, 1023) << 22);
    const int n = std::clamp(r.tileCount(), 0, kRegionTiles);
    for (int i = 0; i < n; i++) {
        const PixelEngine::TileResult& t = r.tiles[i].result;
        const PixelEngine::Estimate& e = estimateIndex == 0 ? t.flow : t.corr;
        tiles[i].word = TileWord(e, estimateIndex);
        tiles[i].flags = e.flags;
        tiles[i].saliency = t.saliency;
    }
    const uint32_t mean =
        static_cast<uint32_t>(Clamp(NearestInt(double(r.meanDefocus) * 8), -2048, 2047)) & 0xFFF;
    statsWord =
        mean |
        std::min<uint32_t>(static_cast<uint32_t>((uint64_t{r.confSum} + 31) >> 5), 2047) << 12 |
        std::min<uint32_t>(static_cast<uint32_t>((uint64_t{r.countSum} + 7) >> 3), 255) << 23;
    statsFlags = r.statsFlags;
}

void Flow::save(const Sensor& sensor, const FrameInfo& f, const Scene& scene,
                const ROIManager* rois, const Controller* controller, const PDAF::Output* out) {
    frame.save(sensor, f, rois);
    stats.save(scene.main);
    for (int i = 0; i < Scene::kRegions; i++)
        regions[i].save(scene.regions[i], 0);
    std::memset(&output, 0, sizeof output);
    std::memset(&state, 0, sizeof state);
    if (out) {
        output.save(*out);
        if (controller)
            state.save(scene, controller, out);
    }
}

void Corr::save(const Sensor& sensor, const FrameInfo& f, const Scene& scene,
                const ROIManager* rois, const Controller* controller, const PDAF::Output* out) {
    frame.save(sensor, f, rois);
    stats.save(scene.corr);
    for (int i = 0; i < Scene::kRegions; i++)
        regions[i].save(scene.regions[i], 1);
    std::memset(&output, 0, sizeof output);
    std::memset(&state, 0, sizeof state);
    if (out) {
        output.save(*out);
        if (controller)
            state.save(scene, controller, out);
    }
}

void History::save(const Scene& scene, const Controller* controller, const PDAF::Output* out) {
    std::memset(this, 0, sizeof *this);
    if (!out)
        return;
    output.save(*out);
    if (controller) {
        flow.save(scene, controller, out);
        corr.save(scene, controller, out);
    }
}

void Metadata::Save(const Sensor& sensor, const FrameInfo& frame, const Scene& scene,
                    const ROIManager* rois, const Controller* controller, const PDAF::Output* out,
                    uint32_t tag, Metadata& m) {
    m.flow.save(sensor, frame, scene, rois, controller, out);
    m.corr.save(sensor, frame, scene, rois, controller, out);
    if (m.version == 0) {
        m.historyIndex = kHistoryEntries - 1;
        m.historyCount = 0;
    }
    if (m.historyCount < kHistoryEntries)
        m.historyCount++;
    m.historyIndex =
        static_cast<uint16_t>(m.historyIndex + 1 >= kHistoryEntries ? 0 : m.historyIndex + 1);
    m.history[m.historyIndex].save(scene, controller, out);
    const size_t mapBytes = sizeof(Metadata) - offsetof(Metadata, miniMapSource);
    std::memset(&m.miniMapSource, 0, mapBytes);
    if (rois) {
        const MiniMap& map = rois->miniMap;
        m.miniMapSource = static_cast<uint16_t>(map.sourceId);
        m.miniMapSequence = static_cast<uint32_t>(map.sequence);
        m.miniMapSize[0] = static_cast<uint16_t>(map.width);
        m.miniMapSize[1] = static_cast<uint16_t>(map.height);
        m.miniMapSize[2] = static_cast<uint16_t>(map.stride);
        m.miniMapRect[0] = static_cast<uint16_t>(map.rect.x);
        m.miniMapRect[1] = static_cast<uint16_t>(map.rect.y);
        m.miniMapRect[2] = static_cast<uint16_t>(Right(map.rect));
        m.miniMapRect[3] = static_cast<uint16_t>(Bottom(map.rect));
        m.miniMapRange[0] = map.low;
        m.miniMapRange[1] = map.high;
        std::memcpy(m.miniMapCells, map.cells, sizeof m.miniMapCells);
    }
    m.version = kVersion;
    m.testTag = tag;
    m.reserved8 = 0;
}

}  // namespace PDAF::Debug
