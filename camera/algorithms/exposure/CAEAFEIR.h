// The exposure engine of the infrared camera that works with the structured-light projector. It
// keeps the colour engine's machinery (ranges, tables, results) and replaces the metering and the
// exposure law: brightness is a pseudo-luminance of the infrared tiles, a face is metered by its
// area, and the exposure is steered in microseconds within the limit that the projector's eye
// safety sets for each frame, switching the projector's power as the scene needs it.
//
// Units: exposures of the law in µs, products of exposure and gain in µs x Q8, gains Q8.
#pragma once

#include <cstddef>
#include <cstdint>

#include "camera/algorithms/exposure/CAEAFE.h"
#include "camera/records/face_records.h"

inline constexpr uint32_t kIRProbeExposureUs = 2940;
inline constexpr size_t kIRMaxFaces = 10;

// The infrared exposure state.
struct irAEMetaData {
    uint16_t frameRate;        // Q8 fps of the frame length.
    uint32_t initialExposure;  // µs
    uint32_t maxExposure;      // µs, the longest exposure of the ranges.
    float maxEitUs;
    uint32_t projectorPowerHigh;
    uint32_t projectorPowerLow;
    uint32_t limitWord;
    uint32_t region[4];  // Left, top, width and height of the statistics' tile region.
    uint16_t targets[2];
    float scale;
    uint32_t globalBrightness;
    uint32_t faceBrightness;  // All ones without faces.
    uint32_t usedBrightness;
    uint32_t target;
    int32_t percentile90;  // The luma-histogram bin that holds 90 % of the pixels, -1 for none.
    uint32_t tiles[kAEMaxTileRows][kAEMaxTileColumns];
    uint32_t exposureUs;
    uint16_t analogGain;
    uint16_t digitalGain;
    uint16_t sensorGain;
    float exposureGain;       // µs
    uint16_t projectorPower;  // Of the next frame; 0 is off.
    uint32_t frameCounter;
    int32_t faceCount;
    uint32_t faceRect[4];
    uint32_t lastGlobal;
    uint32_t lastFace;
    uint32_t switchFrame;  // The frame counter at the last switch of the projector's power.
};

// A parameter of the face-authentication flows.
struct sAEIRMiscParam {
    uint32_t type;  // 0: the two sequence words; 1: the host word; 2: the pattern lock.
    uint32_t value[2];
};

// A fixed sequence of projector patterns for the next frames.
struct sAEProjectorRepeatSequenceParams {
    uint8_t count;  // At most kAEMaxBrackets.
    uint8_t reserved1;
    uint8_t flag;
    uint8_t reserved3;
    uint32_t patterns[kAEMaxBrackets];
};

// The exposure kept for a face-authentication capture.
struct sAEZIDParams {
    uint32_t exposure;  // Ticks
    uint16_t analogGain;
    uint32_t pattern;  // 3 with the projector, 0 without.
    uint32_t faceSize;
    bool valid;
};

// A tile grid for face metering: origin and size of the region that the 16 x 16 grid covers.
struct sIRTileGeometry {
    uint32_t x;
    uint32_t y;
    uint32_t width;
    uint32_t height;
};

class CAEAFEIR : public CAEAFE {
public:
    CAEAFEIR(const char* name, CObject* parent);

    void InitExposureModeRanges(EITModeRanges* ranges) override;
    void SetParamsToMeetTargetEIT(uint64_t eit, EITUpdateParams* u, uint32_t frameLength) override;
    void SetParamsToMeetTargetEIT(uint64_t eit, eCAETableType type, EITUpdateParams* u,
                                  bool noFrameLimit, bool noClamp, uint32_t frameFloor,
                                  uint32_t exposureHint, float sifrFactor,
                                  int previousCounter) override;
    void Initialize() override;
    void GetMetaData(const sMetaData* meta, sAEMetaDataExt* result, sCIspMetaDataSharedAE* host,
                     const sFlashMetaData* flash, sCIspMetaDataSharedCTMStats* tiles) override;
    void GetIntermediateGain(const sMetaData*, sAEMetaData*) override {}
    void GetMetaDataExpManual(const sMetaData* meta, sAEMetaDataExt* result,
                              CAEManualExposureGainSet* request, sCIspMetaDataSharedAE* host,
                              sCIspMetaDataSharedCTMStats* tiles,
                              const SensorConfigParams* sensor) override;
    uint32_t EstimateCurrentBrightness() override;
    // The projector brackets of face authentication (modes 10 to 14 and 100); other requests
    // are the colour engine's.
    bool GetMetaDataBracketing(uint64_t metered, uint8_t first, uint8_t end,
                               const sAEBracketingParams& p, sAEMetaDataExt* result,
                               sCIspMetaDataSharedAE* host, sCIspMetaDataSharedCTMStats* tiles,
                               const sMetaData* meta, const SensorConfigParams* own = nullptr,
                               const SensorConfigParams* other = nullptr) override;
    // The infrared camera has no lens to move: no slot waits for one.
    void AdjustBracketingVsizeForFocus(uint8_t first, uint8_t end, const sAEBracketingParams& p,
                                       sAEMetaDataExt* result, const sMetaData* meta) override;
    void PropertyWrite(uint32_t id, uint32_t value) override;
    void PropertyRead(uint32_t id, uint32_t* value) override;

    // The faces of the frame; the host learns whether a face is near (4) or not (2).
    using CAEAFE::SetFaceData;
    void SetFaceData(const sCIspFDProcDescr* d, const sCIspFDProcFaceDescr* faces,
                     sCIspMetaDataSharedAE* host);
    void SetProjectorRepeatSequence(const sAEProjectorRepeatSequenceParams& p,
                                    sAEMetaDataIR* result, sCIspMetaDataSharedAE* host,
                                    const sMetaData* meta);
    void SetUpBktProjectorEitUpdateParam(uint32_t exposure, uint32_t frameLength, uint16_t gain,
                                         uint8_t index, uint8_t count, uint64_t requested,
                                         eAEBracketingMode mode, EITUpdateParams* u) const;

    void initIRMeta(irAEMetaData* state) const;
    uint32_t ExposureToExpTimeUS(uint64_t ticks) const;
    uint16_t VsizeToFrameRate(uint32_t lines) const;
    uint16_t FrameRateToVsize(uint32_t lines) const { return VsizeToFrameRate(lines); }
    void initZIDAEParams(uint32_t us, uint16_t gain, eStrobeType strobe);
    void StoreZIDAEParams(bool withProjector);
    void ResetZIDAEParams() { m_zid.valid = false; }
    void SetMiscAEParams(const sAEIRMiscParam& p);
    // The projector mode that the next results carry whole (their projector-mode update), or
    // none: the results then carry the projector's strobe words.
    void SetProjectorBlock(const ProjectorMode* block);
    bool ProjectorBlockSet() const { return m_projectorBlockSet; }
    void fdIrAE();
    void computeIRExposureParameters(const uint32_t* histogram, size_t bins);
    static uint32_t calculateFaceAverage(const uint32_t tiles[kAEMaxTileRows][kAEMaxTileColumns],
                                         const uint32_t rect[4], const sIRTileGeometry& g);
    // The infrared exposure law: the next exposure, gains and projector power into the state.
    void calculateNextSettings();

    const irAEMetaData& State() const { return m_ir; }
    const sAEZIDParams& StoredZIDParams() const { return m_zid; }
    uint32_t HostProjectorWord() const { return m_hostProjectorWord; }
    uint32_t ProbeCounter() const { return m_probeCounter; }
    // The four pattern choices of a probe request.
    void PatternChoices(const sAEBracketingParams& p, uint32_t faceSize, uint32_t out[4]) const;
    bool TwoFrameRequestPending() const { return m_twoFrameRequest; }
    void SetFaceSize(uint32_t size) { m_faceSize = size; }
    // The next exposure is sent as a whole, as after a manual one.
    void SetIntegrationOverride() { integrationOverride = true; }

private:
    // A step fit: the exposure that gives `x` (µs x Q8) with exposures at most `cap`.
    void Fit(uint64_t x, uint32_t cap, uint32_t minimum);
    uint32_t ProjectorLimitUs() const;
    void HostWords(sCIspMetaDataSharedAE* host) const;
    // The new exposure, one line, or one for each of a probe-then-depth pair.
    void LogExposure(const sAEMetaDataExt& r) const;
    bool ProjectorOn() const { return m_ir.projectorPower != 0 && aeMode != 2; }

    irAEMetaData m_ir = {};
    sAEZIDParams m_zid = {};
    uint32_t m_faceSize = 0;
    uint32_t m_probeCounter = 0;
    // The setting that mode 4 keeps for a face-authentication capture.
    bool m_altPending = false;
    uint32_t m_altExposureUs = 0;
    uint16_t m_altGain = 256;
    // The exposure of the face-authentication capture in progress, ticks and Q8.
    uint32_t m_zidExposure = 0;
    uint16_t m_zidGain = 256;
    uint64_t m_random = 0;
    bool m_twoFrameRequest = false;
    bool m_twoFramePatternLock = false;
    uint32_t m_hostProjectorWord = 0;
    uint32_t m_sequenceWord = 0xFFFFFFFF;
    uint32_t m_secondSequenceWord = 0;
    uint32_t m_hostWord = 0;
    uint32_t m_minExposureOverrideUs = 0;
    bool m_projectorAuto = false;
    bool m_patternLock = false;
    ProjectorMode m_projectorBlock = {};
    bool m_projectorBlockSet = false;
    uint32_t m_probeExposureTicks = 0;
    uint16_t m_minFrameRate = 0;
    uint16_t m_maxFrameRate = 0;
    sCIspFDProcDescr m_faceDescr = {};
    uint32_t m_faces[kIRMaxFaces][4] = {};
    uint32_t m_faceRects[kIRMaxFaces][4] = {};  // In statistics samples.
};
