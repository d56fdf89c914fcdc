#pragma once

// The AI camera's metadata block: the frame's result in output-window pixels for the host, the
// same faces in detector-input pixels, the models, objects, salient region and saliency map; and
// the section table of the replay area behind it.

#include "camera/abi/ai_camera_meta.h"
#include "camera/abi/ai_camera_result.h"

#include <cstddef>
#include <cstdint>

class IProcWindows;

inline constexpr uint32_t kAcDetInputWidth = 608;
inline constexpr uint32_t kAcDetInputHeight = 448;
inline constexpr uint32_t kAcMetaWindow = 8;     // processing window whose output the block uses
inline constexpr uint32_t kAcDomainOutput = 12;  // the output window's domain
inline constexpr uint32_t kAcDomainRaw = 0;

// Replay-area sections: 0-2 the pyramid levels, 3 the result snapshots, 4 the tracker state.
inline constexpr uint32_t kAcSectionSnapshots = 3;
inline constexpr uint32_t kAcSectionTrkState = 4;
inline constexpr uint32_t kAcSnapshots = 6;
inline constexpr uint32_t kAcSnapshotStride = 8192;
inline constexpr uint32_t kAcSnapshotFirst = 6;  // after one present byte per snapshot

struct AcDebugSection {
    uint32_t present;
    uint32_t offset;  // from the replay header's start
    uint32_t size;
};

struct AcDebugSectionTable {
    AcDebugSection section[kAcDebugSections];
    uint32_t total;  // the replay area's size
};

// Sections 0 to 4 present, each placed after the previous one rounded up to 64 bytes.
AcDebugSectionTable AcDebugSectionsBuild();

// The frame the block describes.
struct AcMetaFrame {
    size_t channel = 0;
    uint32_t frameNumber = 0;
    uint64_t timeCode = 0;
    uint32_t outWidth = 0;  // output size of window 8 for the channel and frame
    uint32_t outHeight = 0;
};

// max(W / 608, H / 448) as the block stores it.
float AcMetaScale(uint32_t outWidth, uint32_t outHeight);

// Zeroes the block; with a replay area (`debug` not null, the bytes behind the block) writes its
// offset and fills its header from the table and clears the snapshots' present bytes.
void AcMetaPrepare(AcMetaBlock* block, uint8_t* debug, const AcDebugSectionTable& table);

// Fills the block from the result. Rectangles are normalised through `windows` (none leaves
// them 0). Answers the number of face records written.
uint32_t AcMetaWrite(const AcResult& result, const AcMetaFrame& frame, const IProcWindows* windows,
                     AcMetaBlock* block);
