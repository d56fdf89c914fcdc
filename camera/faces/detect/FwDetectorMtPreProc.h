#pragma once

// The face-crop pre-processing of the attention networks: the square crop around a face and the
// vision pipe's resize settings for it (from the full image or, for a large face, from the
// reduced one), the gain and offset that normalise the crop's brightness, and the rotation that
// makes the face upright. The vision pipe itself runs in the attention filter.

#include "camera/abi/face_detector_results.h"
#include "camera/faces/detect/FwDetectorBuffer.h"
#include "camera/faces/detect/FwDetectorMtConfig.h"

// A vision-pipe crop and resize request.
struct FwDetectorCropResizeCfg {
    int32_t sourceX, sourceY;  // 1/8 pixel
    uint32_t stepX, stepY;     // source step per destination pixel, 16.16
    uint32_t scaleX, scaleY;   // 16.16
    int32_t destinationX, destinationY;
    int32_t destinationWidth, destinationHeight;
    uint8_t upscaleX, upscaleY;
};

// The statistics window and the sample range it counts.
struct FwDetectorAdPreProcMmsCfg {
    uint32_t x, y, width, height;
    uint16_t sampleMin, sampleMax;
};

// Gain (4.12), offset, bias and clip of the crop's normalisation.
struct FwDetectorAdPreProcGocCfg {
    uint16_t gain;
    int32_t offset;
    int32_t bias;
    uint16_t clipLow, clipHigh;

    // The normalised value of one sample.
    uint32_t apply(uint32_t sample) const;
};

class FwDetectorMtPreProc {
public:
    virtual ~FwDetectorMtPreProc() = default;

    bool start(const FwDetectorMtPreProcConfig& config, SysPlatformId platformId);
    void getParams(FwDetectorAdPreProcParams& params) const { params = config_.params; }
    bool generateCropResizeMmsCfgs(const sCIspFwDetectorBoundingBox& box, bool& fullResolution,
                                   FwDetectorCropResizeCfg& crop, FwDetectorAdPreProcMmsCfg& mms);
    bool generateCropResizeCfg(const sCIspFwDetectorBoundingBox& box, bool& fullResolution,
                               FwDetectorCropResizeCfg& crop);
    bool generateCropResizeCfgNoAspectRatioChange(const sCIspFwDetectorBoundingBox& box,
                                                  bool& fullResolution,
                                                  FwDetectorCropResizeCfg& crop);
    // Statistics of 12-bit samples, returned in 14-bit units.
    static void computeMeanStddev(uint32_t count, uint64_t sum, uint64_t sumOfSquares, float& mean,
                                  float& stddev);
    // Output format 1 is 8-bit, 4 is 14-bit, others 16-bit.
    void generateGocParam(float mean, float stddev, uint32_t format,
                          FwDetectorAdPreProcGocCfg& goc) const;
    // 16-bit samples; the destination has the source's shape turned by the orientation.
    void rotateUpright(const FwDetectorBuffer& source, uint32_t orientation,
                       const FwDetectorBuffer& destination) const;
    virtual bool processBuffers(const sCIspFwDetectorFace& face, FwDetectorBuffer* buffers,
                                uint32_t count) = 0;

    const FwDetectorMtPreProcConfig& config() const { return config_; }

private:
    FwDetectorMtPreProcConfig config_{};
    SysPlatformId platformId_ = 0;
};

class FwDetectorMtPreProcAdSimple final : public FwDetectorMtPreProc {
public:
    bool processBuffers(const sCIspFwDetectorFace&, FwDetectorBuffer*, uint32_t) override {
        return true;
    }
};
