// The processing-window service: per channel, the geometry of the chain of crops and scalers that
// a frame passes through (15 crops, 13 output sizes, normalised crops, mode flags), live or as a
// history keyed by frame or request id, and the mapping of rectangles between the 18 stage
// coordinate systems (domains).
#pragma once

#include <cstddef>
#include <cstdint>

#include "camera/abi/geometry.h"
#include "camera/common/util/chip_id.h"
#include "camera/common/util/proc_windows.h"
#include "kfx/core/CObject.h"

struct sProcWindowRectDatabase {
    uint32_t id;
    sBTRect crop[kProcWindowCrops];
    sProcWindowSizeEntry size[kProcWindowSizes];
    sFloatRect normalized[kProcWindowCrops];
    uint32_t visionConfig;  // the vision pipe's configuration, Also `eVisionPipe0Config`
    uint32_t depthConfig;   // the depth pipe's, Also `ePDEPipelineConfig`
    uint8_t bypass;
    uint8_t sbsStill;
    uint8_t binning;
    uint8_t chip;
    uint8_t fsclPreview;
    uint8_t fsclStill;
    uint8_t reserved602[2];
    sBTRect ispInputCrop;
    uint8_t cascade;
    uint8_t reserved621[3];
};
static_assert(sizeof(sProcWindowRectDatabase) == 624);
static_assert(offsetof(sProcWindowRectDatabase, size) == 244);
static_assert(offsetof(sProcWindowRectDatabase, normalized) == 348);
static_assert(offsetof(sProcWindowRectDatabase, visionConfig) == 588);
static_assert(offsetof(sProcWindowRectDatabase, ispInputCrop) == 604);
static_assert(offsetof(sProcWindowRectDatabase, cascade) == 620);

inline constexpr uint32_t kProcWindowUnusedId = 0xFFFFFFFFu;

class CProcWindowService : public CObject, public IProcWindows {
public:
    using sSetArgs = sProcWindowSetArgs;

    CProcWindowService(const char* name, CObject* parent, size_t channels, size_t history);
    ~CProcWindowService() override;

    // Bad channels are refused (-1).
    int ProcWindowSet(size_t channel, uint32_t id, const sProcWindowRect& rects,
                      const sProcWindowSize& sizes, const sSetArgs& args) override;
    // Null for a bad channel or index.
    const sProcWindowSizeEntry* ProcWindowOutputSizeGet(size_t channel, size_t n,
                                                        uint32_t id) const override;
    const sBTRect* ProcWindowAbsoluteCropGet(size_t channel, size_t k, uint32_t id) const override;
    int MapAbsoluteRect(size_t channel, uint32_t from, uint32_t to, const sBTRect& in, sBTRect* out,
                        uint32_t id, bool still) const override;
    int NormalizeRawRect(size_t channel, const sBTRect& raw, sFloatRect* out,
                         uint32_t id) const override;
    int GetRelativeFOV(size_t a, size_t b, size_t crop, uint32_t idA, uint32_t idB, float out[8],
                       float zoom) const;
    static void MapRawNormalizedRect(float zoom, const sCIspRectNormalized& in,
                                     sCIspRectNormalized* out);
    static void MapRawNormalizedRect(float zoom, const sFloatRect& in, sFloatRect* out);
    void FsclEnableSet(size_t channel, bool preview, bool still);
    void SbsStillEnableSet(size_t channel, bool on);
    void AuxSclCascadeEn(size_t channel, bool on);
    void ISPInputCropSet(size_t channel, const sBTRect& crop) override;
    void FlushData(size_t channel);
    // The chip generation, which decides whether a bypassed scaler still scales.
    void ChipIdSet(uint32_t chip) { m_chipId = chip; }

    // The database that serves `id` on the channel, or null.
    const sProcWindowRectDatabase* Select(size_t channel, uint32_t id) const;
    bool InHistoryMode(size_t channel) const {
        return channel < m_channels && m_channel[channel].historyMode;
    }

    static inline constinit CProcWindowService* instance = nullptr;

private:
    struct sChannel {
        uint8_t historyMode;
        uint16_t next;
        sProcWindowRectDatabase live;
        sProcWindowRectDatabase* history;
    };

    void Normalize(sProcWindowRectDatabase& db, uint32_t mask) const;

    size_t m_channels;
    size_t m_history;
    uint32_t m_chipId = 0;
    sChannel* m_channel = nullptr;
};
