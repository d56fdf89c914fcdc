// Phase-detection traces: byte-exact snapshots printed into the firmware log as text, so that
// host tools can rebuild them from the log alone. One trace is a JSON-like object over several
// lines, each starting ":pdaf:": a header with the channel, an index and a type, then the record
// in standard base64 (with "=" padding) in lines of 108 characters joined by "..", the last line
// closing the object. The channel record reuses the debug record's packings.
#pragma once

#include <cstddef>
#include <cstdint>

#include "camera/focus/pdaf/control/pdaf_debug.h"

namespace PDAF::Trace {

inline constexpr uint16_t kChannelVersion = 262;
inline constexpr int kMaxTiles = 384;
inline constexpr size_t kLineChars = 108;

// Prints data as base64, lineChars characters a line (a multiple of 4; at most 252), every line
// but the last with lineFormat, the last with lastFormat ("%s" or lineFormat when null).
void PrintBase64Buffer(const char* data, size_t length, const char* lineFormat,
                       const char* lastFormat, size_t lineChars);

#pragma pack(push, 2)
struct Channel {
    struct RegionEntry {
        uint16_t flags;  // bit 0 active, bits 1-4 type code
        uint16_t tiling[4];
        uint32_t gridWord;  // as the debug record's region
    };
    uint8_t channel;
    uint8_t reserved1;
    uint16_t version;
    uint64_t frameNumber;
    uint8_t variant;  // 0 the main estimate and flow estimates, 1 the correction ones
    uint8_t reserved13;
    uint16_t sensorSize[2];
    uint16_t window[4];  // x, width, y, height
    uint8_t binning[2];
    uint16_t lensPosition;
    Debug::Object objects[ROIManager::kMaxObjects];
    uint16_t afeFirst[4];
    uint16_t afeSecond[4];
    uint16_t afRect[4];
    uint8_t reserved174[2];
    uint32_t combined[Histogram::kBins];
    uint32_t combinedFiltered[Histogram::kBins];
    uint16_t objectWeight;  // 1/256, at most 512
    uint8_t typeWord;       // type code, flare level
    uint8_t reserved923;
    uint16_t total;
    uint16_t totalValid;
    uint32_t totalConf;
    uint16_t percentile[3];
    int16_t defocus[3];
    uint8_t focusPos;
    uint8_t focusPosGoal;
    int16_t targetPosition;
    uint16_t outputWord;  // lens state, method, type, stable, trigger, status
    RegionEntry regions[Scene::kRegions];
    Debug::Tile tiles[kMaxTiles];

    // A null input leaves its part zero; variant is 0 or 1.
    static void Set(const Sensor* sensor, const ROIManager* rois, const Scene* scene,
                    const Controller* controller, const FrameInfo* frame,
                    const PDAF::Output* output, unsigned long variant, Channel& record);
    static void Print(Channel& record);
    // 992 bytes and the tiles the region entries hold.
    size_t printedLength() const;
};
#pragma pack(pop)
static_assert(sizeof(Channel::RegionEntry) == 14);
static_assert(offsetof(Channel, frameNumber) == 4 && offsetof(Channel, sensorSize) == 14 &&
              offsetof(Channel, lensPosition) == 28 && offsetof(Channel, objects) == 30 &&
              offsetof(Channel, afeFirst) == 150 && offsetof(Channel, afRect) == 166 &&
              offsetof(Channel, combined) == 176 && offsetof(Channel, combinedFiltered) == 548 &&
              offsetof(Channel, objectWeight) == 920 && offsetof(Channel, totalConf) == 928 &&
              offsetof(Channel, defocus) == 938 && offsetof(Channel, focusPos) == 944 &&
              offsetof(Channel, outputWord) == 948 && offsetof(Channel, regions) == 950 &&
              offsetof(Channel, tiles) == 992 && sizeof(Channel) == 4064);

}  // namespace PDAF::Trace
