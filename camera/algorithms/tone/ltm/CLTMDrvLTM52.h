// The current generation's local tone-mapping driver. Each frame it reduces the colour-processing
// statistics and the frame's metadata to the computation's input, filters that input over time,
// runs the computation, filters the resulting curves over time (or, when the camera has moved,
// carries the previous curves over to the new grid), holds results while updates are suspended,
// and packs the chosen result into the buffer that algorithm control programs the ISP from.
#pragma once

#include <cstddef>
#include <cstdint>

#include "camera/abi/geometry.h"
#include "camera/algorithms/tone/ltm/CLTMComputeLTM52.h"
#include "camera/algorithms/tone/ltm/CLTMDrv.h"
#include "camera/records/motion_vectors.h"

// Maps a rectangle between two processing-window domains of a frame (domain 0: raw pixels).
class ILtmWindowMap {
public:
    virtual bool Map(uint8_t channel, uint32_t frame, int from, int to, const sBTRect& in,
                     sBTRect* out) const = 0;

protected:
    ~ILtmWindowMap() = default;
};

// The processing-window service's mappings, failing while there is no service.
const ILtmWindowMap& LtmProcessingWindows();

// The strength (of 256) of the temporal filter that a frame's statistics and curves pass.
struct sIIRFilterBank {
    uint16_t strength;
};

class CLTMDrvLTM52 : public CLTMDrv {
public:
    CLTMDrvLTM52(const char* name, CObject* parent);
    ~CLTMDrvLTM52() override;

    int InitParamsSet(uint16_t width, uint16_t height, eLTMMode mode) override;
    int ResetParams(uint16_t width, uint16_t height) override;
    int DeInit() override { return 0; }
    void Reset() override;
    int Process(const sCLRProcHITHStat* stat, const sMetaData* meta,
                sLTMMetaDataBuffer* buffer) override;

    // Class-wide: also used by the per-frame programming of the ISP's LTM block.
    static float computeExposureRatio(const sMetaData* meta);
    static void interpolate(const float* x, const float* y, int n, const float* xq, float* out,
                            int m, bool uniform, float scale);
    static const float* localCurveInputs() { return CLTMComputeLTM52::localCurveInputs.data(); }
    static const float defaultCameraToImuRotation[9];
    // The gains by which the thumbnail's values reach 0 to 1 (the statistics' gain) and its
    // luma does (the local histograms' scale); 0 counts as unity.
    static float ThumbnailStatGain(const sMetaData& meta);
    static float ThumbnailLumaGain(const sMetaData& meta);

    // The steps, each a function of its arguments and the driver's geometry.
    void computeLocalHistograms(const sCLRProcHITHStat& stat, sLtmComputeInput& input) const;
    void computeGlobalHistogram(const sCLRProcHITHStat& stat, sLtmComputeInput& input) const;
    void updateColorInformation(sLtmComputeInput& input, const sCLRProcHITHStat& stat,
                                const sMetaData& meta) const;
    static uint16_t gamutBoundaryRatio(const sCLRProcHITHStat& stat, bool halfRange);
    void computeSpatialCCMWeightMap(const sLtmFaceBlock& faces, sLtmComputeInput& input) const;
    static void calculateSpatialCCMWeightMapForSlowSyncFlash(const sMetaData& meta,
                                                             sLtmComputeInput& input);
    static void computeLumaFromThumbnail(const sCLRProcHITHStat& stat, bool doublePeak,
                                         float statGain, float lumaGain, sLtmComputeInput& input);
    static void computeThumbnailHistogram(const sCLRProcHITHStat& stat, bool unused, float lumaGain,
                                          float ratio, sLtmComputeInput& input);
    static void exposureScalars(const sMetaData& meta, bool gridRemap, sLtmComputeInput& input);
    static void applyIIRFilter(sLtmComputeInput& state, const sLtmComputeInput& current,
                               const sIIRFilterBank* bank);
    static void applyIIRFilter(sLtmComputeOutput& state, const sLtmComputeOutput& current,
                               const sIIRFilterBank* bank);
    // H from the rotation between the frames: 0, or -1 with H the identity.
    static int computeHomography(const float rotation[9], const sMetaData& meta, float h[9]);
    void mapCurrentLTMGridToPreviousLTMGrid(const float h[9], const sMetaData& meta,
                                            const ILtmWindowMap& windows, ltmGridpoint* gridPoints,
                                            float* weights) const;
    void applySpatialFilter(sLtmComputeOutput& state, const sLtmComputeOutput& current,
                            const ltmGridpoint* gridPoints, const float* weights);
    static void updateLocalMetaData(sLtmDriverMetaData& drvMeta, const sMetaData& meta);
    void assembleOutputBuffer(const sLtmComputeOutput& output, const sLtmComputeInput& input,
                              const sLtmDriverMetaData& drvMeta, sLTMMetaDataBuffer* buffer) const;

    const sLtmBlockGeometry& Geometry() const { return blockGeometry; }
    const sLtmComputeInput& CurrentInput() const { return *currentInput; }
    const sLtmComputeInput& FilteredInput() const { return *filteredInput; }
    // The device's attitude at the last frame's time stamp, when the motion samples covered it.
    const _sQuaternion& CurrentAttitude() const { return currentAttitude; }
    const sLtmComputeOutput& CurrentOutput() const { return *currentOutput; }
    const sLtmComputeOutput& FilteredOutput() const { return *filteredOutput; }
    const sLtmComputeOutput& HeldOutput() const { return *heldOutput; }
    bool Allocated() const;

private:
    void FirstFrameStart();

    // The records are large; they live on the heap with the driver.
    sLtmComputeInput* currentInput = nullptr;
    sLtmComputeInput* filteredInput = nullptr;
    sLtmComputeInput* heldInput = nullptr;
    const sLtmComputeInput* pInputUsed = nullptr;
    sLtmComputeMeta computeMeta{};
    sLtmComputeOutput* currentOutput = nullptr;
    sLtmComputeOutput* filteredOutput = nullptr;
    sLtmComputeOutput* heldOutput = nullptr;
    const sLtmComputeOutput* pOutputUsed = nullptr;
    sLtmDriverMetaData currentDrvMeta{};
    sLtmDriverMetaData heldDrvMeta{};
    const sLtmDriverMetaData* pDrvMetaUsed = nullptr;
    sIIRFilterBank iirBank{};
    const sIIRFilterBank* pIirBankUsed = nullptr;
    CLTMComputeLTM52* pCompute = nullptr;
    uint8_t bRemapValid = 0;
    ltmGridpoint gridPoints[kLtmCells] = {};
    float remapWeights[kLtmCells] = {};
    float homography[9] = {};
    uint8_t bRemapPermitted = 0;
    sLtmBlockGeometry blockGeometry{};
    uint8_t bFirstFrame = 1;
    float (*remapScratch)[kLtmLocalPoints] = nullptr;
    _sQuaternion currentAttitude{};
    _sQuaternion previousAttitude{1, 0, 0, 0};

public:
    // The device's attitude at an ISP time code: 0 and the attitude when the motion samples
    // cover it. The motion service installs it.
    using AttitudeSource = int (*)(uint64_t timeCode, _sQuaternion* out);
    static inline constinit AttitudeSource attitudeSource = nullptr;
};
