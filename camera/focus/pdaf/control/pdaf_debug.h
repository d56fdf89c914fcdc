// The phase-detection debug record a channel keeps for the host's analysis tools: a bit-packed
// snapshot of one frame (the frame and its objects, the scene's two estimates with their
// histograms, the three regions tile by tile, the controller's output and state), a ring of the
// last 288 outputs and the saliency mini-map. Nothing on the camera reads it back; its bytes are
// the host's, little-endian, and every byte not assigned is zero.
#pragma once

#include <cstddef>
#include <cstdint>

#include "camera/focus/pdaf/control/pdaf_controller.h"
#include "camera/focus/pdaf/control/pdaf_region.h"
#include "camera/focus/pdaf/control/pdaf_roi_manager.h"
#include "camera/focus/pdaf/control/pdaf_scene.h"

namespace PDAF::Debug {

inline constexpr uint16_t kVersion = 541;
inline constexpr int kHistoryEntries = 288;

// The packings the records share with the trace lines.
uint8_t RoiTypeCode(uint8_t type);
uint8_t StatusCode(int32_t status);
uint8_t MethodCode(int32_t method);
float Nearest(float x);  // halves away from zero
uint32_t HistogramEntry(const Histogram::Bin& bin);
// Bits 0-11 defocus in eighths, 12-22 confidence in 32nds, 23-31 the score code.
uint32_t TileWord(const PixelEngine::Estimate& e, unsigned estimateIndex);
// Writes `width` bits of v at bit `at` of p, leaving the others.
void PutBits(uint8_t* p, unsigned at, unsigned width, uint64_t v);

#pragma pack(push, 2)
struct Object {
    uint16_t x, width, y, height;
    uint16_t score;
    uint8_t weight;  // 1/128
    uint8_t flags;   // bits 0-3 type code, bit 4 eligible
};
struct Frame {
    uint32_t frameNumber;
    uint16_t window[4];  // x, width, y, height
    uint8_t binning[2];
    uint16_t lensPosition;
    uint8_t intent;
    uint8_t reserved17;
    Object objects[ROIManager::kMaxObjects];
    uint16_t afeFirst[4];
    uint16_t afeSecond[4];
    uint16_t afRect[4];
    uint8_t reserved162[2];
    void save(const Sensor& sensor, const FrameInfo& frame, const ROIManager* rois);
};
struct Output {
    uint16_t frameNumber;
    uint16_t statusWord;  // status code, flash state, lux
    uint8_t focusPos;
    uint8_t focusPosGoal;
    int16_t targetPosition;  // 1/16
    int16_t moveFactor;      // 1/128
    uint8_t minStep;
    uint8_t maxStep;
    uint16_t flags;
    int8_t aeParam0;
    int8_t aeParam1;
    void save(const PDAF::Output& out);
};
struct StateFlow {
    uint32_t estimate;
    uint16_t totalConf;
    uint16_t typeWord;
    void save(const Scene& scene, const Controller* controller, const PDAF::Output* out);
};
struct StateCorr {
    uint8_t bits[16];
    void save(const Scene& scene, const Controller* controller, const PDAF::Output* out);
};
struct Stats {
    uint32_t combined[Histogram::kBins];
    uint32_t combinedFiltered[Histogram::kBins];
    uint16_t objectWeight;  // 1/256
    uint8_t typeWord;
    uint8_t reserved747;
    uint16_t total;
    uint16_t totalValid;
    uint32_t totalConf;
    uint16_t percentile[3];  // estimate, estimateWeighted, result; 1/512
    int16_t defocus[3];      // 1/64
    void save(const SceneInfo& sceneInfo);
};
struct Tile {
    uint32_t word;
    uint8_t flags;
    uint8_t reserved5;
    uint8_t saliency;
    uint8_t reserved7;
};
struct Region {
    uint16_t typeWord;  // bits 0-7 active, 8-11 type code
    uint16_t tiling[4];
    uint32_t gridWord;
    uint8_t reserved14[2];
    Tile tiles[kRegionTiles];
    uint32_t statsWord;
    uint8_t statsFlags;
    uint8_t reserved1045;
    uint8_t reserved1046;
    uint8_t reserved1047;
    void save(const PDAF::Region& region, unsigned estimateIndex);
};
struct Flow {
    Frame frame;
    Output output;
    StateFlow state;
    Stats stats;
    Region regions[Scene::kRegions];
    void save(const Sensor& sensor, const FrameInfo& frame, const Scene& scene,
              const ROIManager* rois, const Controller* controller, const PDAF::Output* out);
};
struct Corr {
    Frame frame;
    Output output;
    StateCorr state;
    Stats stats;
    Region regions[Scene::kRegions];
    void save(const Sensor& sensor, const FrameInfo& frame, const Scene& scene,
              const ROIManager* rois, const Controller* controller, const PDAF::Output* out);
};
struct History {
    Output output;
    StateFlow flow;
    StateCorr corr;
    void save(const Scene& scene, const Controller* controller, const PDAF::Output* out);
};
struct Metadata {
    uint16_t version;  // 0 while the channel keeps no record
    uint8_t reserved2[2];
    uint32_t testTag;
    uint32_t reserved8;
    Flow flow;
    Corr corr;
    History history[kHistoryEntries];
    uint16_t historyIndex;
    uint16_t historyCount;
    uint16_t miniMapSource;
    uint8_t reserved19746[2];
    uint32_t miniMapSequence;
    uint16_t miniMapSize[3];  // width, height, stride
    uint16_t miniMapRect[4];  // x0, y0, x1, y1
    uint8_t miniMapRange[2];  // low, high
    uint8_t miniMapCells[PixelEngine::kMiniMapBytes];

    static void Save(const Sensor& sensor, const FrameInfo& frame, const Scene& scene,
                     const ROIManager* rois, const Controller* controller, const PDAF::Output* out,
                     uint32_t testTag, Metadata& record);
};
#pragma pack(pop)

static_assert(sizeof(Object) == 12 && sizeof(Frame) == 164 && offsetof(Frame, objects) == 18 &&
              offsetof(Frame, afeFirst) == 138 && offsetof(Frame, afRect) == 154);
static_assert(sizeof(Output) == 16 && offsetof(Output, flags) == 12);
static_assert(sizeof(StateFlow) == 8 && sizeof(StateCorr) == 16);
static_assert(sizeof(Stats) == 768 && offsetof(Stats, objectWeight) == 744 &&
              offsetof(Stats, totalConf) == 752 && offsetof(Stats, defocus) == 762);
static_assert(sizeof(Region) == 1048 && offsetof(Region, gridWord) == 10 &&
              offsetof(Region, tiles) == 16 && offsetof(Region, statsWord) == 1040);
static_assert(sizeof(Flow) == 4100 && offsetof(Flow, state) == 180 &&
              offsetof(Flow, stats) == 188 && offsetof(Flow, regions) == 956);
static_assert(sizeof(Corr) == 4108 && offsetof(Corr, stats) == 196 &&
              offsetof(Corr, regions) == 964);
static_assert(sizeof(History) == 40 && offsetof(History, corr) == 24);
static_assert(sizeof(Metadata) == 25912 && offsetof(Metadata, flow) == 12 &&
              offsetof(Metadata, corr) == 4112 && offsetof(Metadata, history) == 8220 &&
              offsetof(Metadata, historyIndex) == 19740 &&
              offsetof(Metadata, miniMapSource) == 19744 &&
              offsetof(Metadata, miniMapSequence) == 19748 &&
              offsetof(Metadata, miniMapRect) == 19758 &&
              offsetof(Metadata, miniMapCells) == 19768);

}  // namespace PDAF::Debug
