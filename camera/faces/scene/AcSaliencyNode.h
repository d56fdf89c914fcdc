#pragma once

// The saliency node turns the saliency network's one output into the frame's 8-bit saliency map
// and, when asked, into one salient region: the box around the most salient blob, carried from
// frame to frame. It lives in the detector's handle (AcDetNode.h), which runs it.

#include <cstddef>
#include <cstdint>

#include "camera/faces/scene/AcDetNodeConfig.h"
#include "camera/faces/scene/ac_node_types.h"

// Version, tag and frame counter of one node inside the container's state.
struct AcNodeStateWords {
    uint32_t version;  // 1
    uint32_t tag;      // kAcNodeCreated, kAcNodeReady
    uint32_t frameCounter;
};
inline constexpr uint32_t kAcNodeCreated = 0xDE7C;
inline constexpr uint32_t kAcNodeReady = 0xDE71;
inline constexpr uint32_t kAcNodeFirstFrame = 0xDE7;

// Largest map the result holds: 80-byte rows, 4480 bytes.
inline constexpr uint32_t kAcSaliencyMaxWidth = kAcSaliencyMapStride;
inline constexpr uint32_t kAcSaliencyMaxHeight = kAcSaliencyMapBytes / kAcSaliencyMapStride;

class AcSaliencyNode : public CHeapAllocated {
public:
    AcSaliencyNode() = default;
    ~AcSaliencyNode();
    AcSaliencyNode(const AcSaliencyNode&) = delete;
    AcSaliencyNode& operator=(const AcSaliencyNode&) = delete;

    // Without an image the built-in one. Allocates the work buffer.
    int32_t init(const AcSaliencyNodeConfig* config, AcNodeStateWords& state);
    int32_t postProcessSaliency(const BmBuffer* views, uint32_t count, AcNodeStateWords& state,
                                AcResult& result);

    const AcSaliencyNodeConfig& config() const { return config_; }
    void setRunObjectDetection(bool on) { runObjectDetection_ = on; }
    static size_t WorkBytes(uint32_t mapWidth, uint32_t mapHeight);

private:
    AcSaliencyNodeConfig config_{};
    uint8_t* work_ = nullptr;
    size_t workSize_ = 0;
    AcObject previous_{};  // map pixels; its score is the pixel count
    bool runObjectDetection_ = false;
};

// The region search on the result's 8-bit map `map`: 0 with or without a region, -4 when the
// work buffer or the map does not fit, -5 when the connected-region search has no room.
int32_t convertSaliencyMapToBoundingBoxes(const BmBuffer& map, AcResult& result, uint8_t* work,
                                          size_t workSize, uint8_t regionThreshold,
                                          float edgeGrowFraction, float edgeMoveFraction,
                                          const AcObject& previous, uint32_t rounds);
int32_t getInitialPos(const BmBuffer& map, const AcObject& previous, uint8_t* work, size_t workSize,
                      uint8_t regionThreshold, AcRect* box, bool* nothingFound);
// `labels` holds one label a pixel (0xFFFF: none); the other arrays `capacity` entries.
void getLargestConnectedRegion(const BmBuffer& map, uint16_t* labels, uint32_t* counts,
                               AcRect* boxes, uint32_t* parents, uint32_t capacity,
                               uint8_t threshold, AcRect* box);
