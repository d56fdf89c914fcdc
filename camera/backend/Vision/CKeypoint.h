#pragma once

// Closes the loop of the front-end key-point detector: from each frame's detector output (key
// points, per-block counts, the thresholds and shifts in force) it computes the 5 x 5 block
// thresholds and the two shifts for a following frame, sends them downstream in a small
// parameter buffer, copies the key points into the frame's host metadata, and shows the
// strongest key points as a region-of-interest display node.

#include <cstddef>
#include <cstdint>

#include "kfx/core/CFilter.h"

class CBuffer;
class CPool;
struct sFrameExtraInfo;
struct sMetaData;
struct sROIDisplayNode;

class CKeypoint : public CMultiFilter {
public:
    static constexpr size_t kEntryBytes = 208;
    static constexpr uint32_t kParamBytes = 108;

    CKeypoint(const char* name, CObject* parent, int priority, size_t poolBlocks, size_t channels,
              size_t sources, size_t consumers, size_t pools);
    ~CKeypoint() override;

protected:
    // Takes the parameter buffer from the channel's pool without waiting; false when none.
    bool RequestOutputBuffer(size_t channel);
    void ReleaseOutputBuffer();

    size_t channelCount;
    CBuffer* outBuffer = nullptr;
    uint8_t* outPayload = nullptr;
    CPool* entryPool = nullptr;
};

class CKeypointFennel : public CKeypoint {
public:
    static constexpr size_t kBlocks = 25;
    static constexpr uint32_t kMaxKeys = 4096;
    static constexpr uint32_t kMaxKeyListOffset = 16448;
    static constexpr int32_t kNotForced = -1;

    enum eProperty : uint32_t {
        kPropDumpOnce = 0x1280,
        kPropResetThresh = 0x1281,
        kPropForcedResponseShift = 0x1283,
        kPropForcedKeyOutShift = 0x1284,
        kPropFixedThreshold = 0x1285,
        kPropRoiDisplay = 0x1286,
        kPropMagLow = 0x1287,
        kPropMagHigh = 0x1288,
        kPropAdaptiveThresholds = 0x1289,
        kPropAdaptiveKeyOutShift = 0x1290,
    };

    struct sKeyState {
        uint32_t frameCount = 0;
        uint32_t dumpOnce = 0;
        uint8_t resetThresh = 0;
        uint32_t magLow = 200;
        uint32_t magHigh = 450;
        int32_t forcedResponseShift = kNotForced;
        int32_t forcedKeyOutShift = kNotForced;
        uint32_t fixedThreshold = 1000;
        uint8_t useFixedThreshold = 0;
        uint8_t roiDisplay = 0;
        uint8_t adaptiveThresholds = 0;
        uint8_t adaptiveKeyOutShift = 0;
    };

    // What the detector reported for a frame, as far as the loop uses it.
    struct sDetection {
        uint32_t clipCount;
        uint32_t keyCount;
        uint16_t keysPerBlock[kBlocks];
        uint16_t thresholds[kBlocks];
        uint8_t responseShift;
        uint8_t keyOutShift;
        uint32_t maxMagnitude;
        uint16_t window[4];  // start x, start y, block width, block height
    };
    // The parameters for a following frame.
    struct sParams {
        uint16_t thresholds[kBlocks];
        uint8_t responseShift;
        uint8_t keyOutShift;
    };
    static sParams Compute(const sKeyState& state, const sDetection& d);
    // The display node of a frame's key points: up to 32 of the strongest (the list is sorted
    // in place by magnitude, largest first), each a square of the key's size mapped from the
    // detector's frame to the shown output and normalised to its size. Without the display on
    // the node carries only its count. `keys` may be null when the detector gave no list.
    static constexpr size_t kDisplayKeys = 32;
    static constexpr int32_t kKeyDisplayType = 5;
    void KeyNode(const sKeyState& state, const sMetaData& meta, const sFrameExtraInfo* extra,
                 const sDetection& d, uint8_t* keys, uint8_t keySizeShift,
                 sROIDisplayNode& node) const;

    CKeypointFennel(const char* name, CObject* parent, int priority, size_t poolBlocks,
                    size_t channels);
    ~CKeypointFennel() override;
    bool Valid() const { return m_valid; }
    int PropertyWrite(size_t channel, uint32_t property, uint32_t value);
    int PropertyRead(size_t channel, uint32_t property, uint32_t* value);
    const sKeyState* State(size_t channel) const {
        return channel < channelCount ? &keyState[channel] : nullptr;
    }

protected:
    void Started() override;
    void BufferProcessor(size_t input, size_t count, CBuffer** buffers, size_t extraBytes,
                         void* extra) override;
    unsigned long CmdProcessor(unsigned long id, unsigned long paramBytes,
                               unsigned long replyCapacity, void* params) override;

private:
    // The detector's output of a frame; false when it is missing or breaks its limits.
    static bool Read(const CBuffer* output, sDetection* d, const uint8_t** keys);
    void FillHostMetaData(CBuffer* host, const sDetection& d, const uint8_t* keys) const;
    void Dump(const sDetection& d, const sParams& p, const uint8_t* keys, size_t channel,
              uint32_t frame) const;
    // The key-point and vision-pipe stages' crops and output sizes, as diagnostic lines.
    void RectLines(size_t channel, uint32_t frame) const;
    void UpdateKeyROI(const sMetaData& meta, CBuffer* output, const sFrameExtraInfo* extra);

    sKeyState* keyState = nullptr;
    // The display node being filled: too large for the task's stack.
    sROIDisplayNode* keyNode = nullptr;
    bool m_valid = false;
};
