#pragma once

// One frame's writer of the AI camera's outputs: the metadata block (and its replay area) in a
// buffer of the channel's output pool, the message's extra record, and the regions of interest
// and saliency that the exposure and focus loops read. Made per frame on the filter's stack and
// copied into the frame's context.

#include <cstddef>
#include <cstdint>

#include "camera/abi/ai_camera_meta.h"
#include "camera/abi/ai_camera_result.h"
#include "camera/faces/scene/AcAlgorithmContainer.h"
#include "camera/faces/scene/ac_crop_resize.h"
#include "camera/faces/scene/ac_meta_block.h"
#include "camera/flow/services/CROIService.h"
#include "camera/records/roi.h"

class CBuffer;
class CBufferPool;
struct AcFrameInput;
struct sMetaData;
struct sCIspMetaDataShared;

// A pyramid level's description in the replay area (eight words, two not written).
struct AcReplayLevel {
    uint32_t width;
    uint32_t height;
    uint32_t yStride;
    uint32_t unused3;
    uint32_t chromaWidth;
    uint32_t chromaRows;  // (height + 1) / 2
    uint32_t cStride;
    uint32_t unused7;
};
static_assert(sizeof(AcReplayLevel) == 32 && offsetof(AcReplayLevel, cStride) == 24);

// Where level L's planes and description lie in its section.
struct AcReplayLevelPlace {
    uint32_t chroma;
    uint32_t description;
};
inline constexpr AcReplayLevelPlace kAcReplayLevels[3] = {
    {0x140000, 0x1E0000}, {0x50000, 0x78000}, {87040, 130560}};

class CAICamMetaQnfd2 {
public:
    static constexpr uint32_t kFaceRegionKind = 1;  // the region-of-interest ring of faces
    static constexpr uint32_t kReportedFaces = 16;

    CAICamMetaQnfd2();

    // Either buffer may be null.
    void Initialize(CBuffer* internal, CBuffer* host, uint32_t debugLevel);
    // A buffer from `pool` without waiting, its block zeroed, with the replay area's header when
    // `replay`; -1 when the pool has none.
    int AcquireQnfdMeta(CBufferPool* pool, bool replay);
    // -1 without an output buffer.
    int WriteResult(const AcResult& result, sCIspFDProcMsgExtraInfo* extra, size_t channel);
    // Records pyramid levels 0 to 2 into the replay area; -1 without an output buffer or replay
    // area.
    int WriteReplayData(const AcFrameInput& input, const AcInputPyramidInfo& pyramid);
    int ReportROI(const AcResult& result, size_t channel);
    // Keeps the result as it stands after stage `k` (0 to 5) in the replay area; nothing without
    // one.
    void Snapshot(uint32_t k, const AcResult& result);
    // The replay area's tracker-state section; null without one.
    sCIspQnfdDebugTrkExtState* TrkState() const;

    static uint32_t QnfdDebugDataSize() { return AcDebugSectionsBuild().total; }

    CBuffer* OutputBuffer() const { return m_output; }
    uint32_t FrameNumber() const { return m_frameNumber; }
    uint32_t DebugLevel() const { return m_debugLevel; }
    const _sROIInfoNode& Roi() const { return m_roi; }
    const sROISaliencyNode& Saliency() const { return m_saliency; }

private:
    AcMetaFrame Frame(size_t channel) const;
    AcMetaBlock* Block() const;
    uint8_t* DebugArea() const;

    CBuffer* m_internal = nullptr;
    CBuffer* m_host = nullptr;
    CBuffer* m_output = nullptr;
    const sMetaData* m_meta = nullptr;
    const sCIspMetaDataShared* m_hostMeta = nullptr;
    _sROIInfoNode m_roi{};
    sROISaliencyNode m_saliency{};
    uint32_t m_frameNumber = ~0u;
    uint64_t m_timeCode = 0;
    uint32_t m_debugLevel = 20;
    bool m_replay = false;
    AcDebugSectionTable m_sections{};
};
