#include "camera/faces/detect/FwDetectorOdProc.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "camera/faces/detect/FwDetectorFdDecoder.h"
#include "camera/faces/detect/dense_kernels.h"
#include "kfx/core/log.h"

namespace {

uint32_t Fixed16(float v) {
    return static_cast<uint32_t>(std::lround(v));
}

float Sigmoid(float v) {
    return 1.0f / (1.0f + std::exp(-v));
}

}  // namespace

bool FwDetectorOdPreProc::start(const FwDetectorOdPreProcConfig& config, SysPlatformId platformId) {
    if (platformId == 0) {
        KFX_ERROR_ALWAYS("Unknown platform ID!\n");
        return false;
    }
    if (config.fullHeight == 0 || config.fullWidth == 0) {
        KFX_ERROR_ALWAYS("Invalid original image width or height!\n");
        return false;
    }
    if (config.reducedHeight == 0 || config.reducedWidth == 0) {
        KFX_ERROR_ALWAYS("Invalid downsized image width or height!\n");
        return false;
    }
    if (config.destinationHeight == 0 || config.destinationWidth == 0) {
        KFX_ERROR_ALWAYS("Invalid dst image width or height!\n");
        return false;
    }
    config_ = config;
    platformId_ = platformId;
    return true;
}

bool FwDetectorOdPreProc::process(FwDetectorCropResizeCfg& crop) const {
    if (config_.reducedWidth == 0 || config_.reducedHeight == 0)
        return false;  // not started
    const float sx = static_cast<float>(config_.destinationWidth) / config_.reducedWidth;
    const float sy = static_cast<float>(config_.destinationHeight) / config_.reducedHeight;
    if (sx > 4.0f || sy > 4.0f) {
        KFX_ERROR_ALWAYS("Scaling factor over 4!\n");
        return false;
    }
    if (sx < 0.25f || sy < 0.25f) {
        KFX_ERROR_ALWAYS("Scaling factor less than 1/4!\n");
        return false;
    }
    crop = {};
    crop.stepX = Fixed16(65536.0f / sx);
    crop.stepY = Fixed16(65536.0f / sy);
    crop.scaleX = Fixed16(sx * 65536.0f);
    crop.scaleY = Fixed16(sy * 65536.0f);
    crop.destinationWidth = static_cast<int32_t>(config_.destinationWidth);
    crop.destinationHeight = static_cast<int32_t>(config_.destinationHeight);
    crop.upscaleX = sx > 1.0f;
    crop.upscaleY = sy > 1.0f;
    return true;
}

bool FwDetectorOdPostProc::start(const FwDetectorOdPostProcConfig& config, bool singleFrame,
                                 SysPlatformId platformId) {
    if (platformId == 0) {
        KFX_ERROR_ALWAYS("Unknown platform ID!\n");
        return false;
    }
    if (config.fullHeight == 0 || config.fullWidth == 0) {
        KFX_ERROR_ALWAYS("Invalid original image width or height!\n");
        return false;
    }
    if (!(config.rangeMin < config.rangeMax)) {
        KFX_ERROR_ALWAYS("Invalid FwDetectorOdPostProc input range!\n");
        return false;
    }
    config_ = config;
    singleFrame_ = singleFrame;
    platformId_ = platformId;
    timeSince_ = 0;
    filter_.reset();
    return true;
}

float FwDetectorOdPostProc::computeOdScore(const FwDetectorBuffer& output, float cellThreshold) {
    const uint32_t rows = std::min(output.rows, 32u), columns = std::min(output.columns, 32u);
    const uint32_t elementBytes = output.pixelFormat == kFwDetectorFormatF32 ? 4u : 1u;
    if (rows == 0 || columns == 0 || output.rowBytes < columns * elementBytes)
        return 0.0f;
    const float d = (config_.rangeMax - config_.rangeMin) / 255.0f;
    uint32_t covered = 0;
    for (uint32_t r = 0; r < rows; ++r) {
        const uint64_t row = output.data + r * output.rowBytes;
        for (uint32_t c = 0; c < columns; ++c) {
            const float v = output.pixelFormat == kFwDetectorFormatF32
                                ? reinterpret_cast<const float*>(row)[c]
                                : d * static_cast<float>(reinterpret_cast<const int8_t*>(row)[c]);
            scores_[r][c] = Sigmoid(v);
            covered += scores_[r][c] >= cellThreshold;
        }
    }
    return static_cast<float>(covered) / static_cast<float>(rows * columns);
}

bool FwDetectorOdPostProc::process(const FwDetectorBuffer* output, uint64_t timeCode,
                                   sCIspFwDetectorOdResults& results) {
    const bool present = output != nullptr && output->data != 0;
    results.cellThreshold = config_.cellThreshold;
    results.scoreThreshold = config_.scoreThreshold;
    results.singleFrameMode = singleFrame_;
    results.outputPresent = present;
    results.previousTime = previousTime_;
    results.timeSince = timeSince_;
    results.scoreFilter = filter_.s;
    std::strncpy(results.libraryVersion, fwDetectorVersion(), sizeof(results.libraryVersion));
    std::memcpy(results.version, config_.version, sizeof(results.version));
    if (!present) {
        results.obstructed = 0;
        results.score = -1.0f;
        return true;
    }
    float score = computeOdScore(*output, config_.cellThreshold);
    if (!singleFrame_) {
        if (previousTime_ != 0) {
            timeSince_ = timeCode - previousTime_;
            if (timeSince_ > kRestartTicks) {
                timeSince_ = 0;
                filter_.reset();
            }
        }
        score = filter_.filter(score);
        previousTime_ = timeCode;
    }
    results.obstructed = score >= config_.scoreThreshold;
    results.score = score;
    return true;
}

bool FwDetectorUxFeedbackProc::start(const FwDetectorUxFeedbackProcConfig& config, bool singleFrame,
                                     SysPlatformId platformId) {
    if (platformId == 0) {
        KFX_ERROR_ALWAYS("Unknown platform ID!\n");
        return false;
    }
    if (config.fullHeight == 0 || config.fullWidth == 0) {
        KFX_ERROR_ALWAYS("Invalid original image width or height!\n");
        return false;
    }
    if (config.maximumDepth < config.minimumDepth) {
        KFX_ERROR_ALWAYS("Invalid depth value range!\n");
        return false;
    }
    width_ = config.fullWidth;
    height_ = config.fullHeight;
    minDepth_ = config.minimumDepth;
    maxDepth_ = config.maximumDepth;
    minValidFraction_ = config.minimumValidFraction;
    singleFrame_ = singleFrame;
    platformId_ = platformId;
    state_ = {};
    state_.lastDistance = -1.0f;
    filter_.reset();
    return true;
}

float FwDetectorUxFeedbackProc::computeDepthDistance(const FwDetectorBuffer& depth,
                                                     const sCIspFwDetectorBoundingBox& box) {
    constexpr float kInset = 0.3578125f;
    const float sx = static_cast<float>(depth.columns) / static_cast<float>(width_);
    const float sy = static_cast<float>(depth.rows) / static_cast<float>(height_);
    const float stepX = (sx * (box.x + box.w) - 2.0f * sx * kInset * box.w - sx * box.x) / 27.0f;
    const float stepY = (sy * (box.y + box.h) - 2.0f * sy * kInset * box.h - sy * box.y) / 27.0f;
    uint32_t count = 0;
    for (uint32_t i = 0; i < kSamplePoints; ++i) {
        const long row = std::lround(sy * (box.y + kInset * box.h) + static_cast<float>(i) * stepY);
        if (row < 0 || row >= static_cast<long>(depth.rows))
            continue;
        const auto* line = reinterpret_cast<const uint16_t*>(depth.data + row * depth.rowBytes);
        for (uint32_t k = 0; k < kSamplePoints; ++k) {
            const long column =
                std::lround(sx * (box.x + kInset * box.w) + static_cast<float>(k) * stepX);
            if (column < 0 || column >= static_cast<long>(depth.columns))
                continue;
            const uint16_t v = line[column] >> 3;
            if (v >= minDepth_ && v <= maxDepth_)
                samples_[count++] = v;
        }
    }
    if (static_cast<float>(count) < minValidFraction_ * kSamplePoints * kSamplePoints || count == 0)
        return 0.0f;
    bmHeapsort(samples_, count, sizeof(samples_[0]), [](const void* a, const void* b) {
        return int(*static_cast<const uint16_t*>(a)) - int(*static_cast<const uint16_t*>(b));
    });
    if (count % 2)
        return samples_[count / 2];
    return (static_cast<float>(samples_[count / 2 - 1]) + samples_[count / 2]) / 2.0f;
}

bool FwDetectorUxFeedbackProc::process(const FwDetectorBuffer* depth, uint64_t depthTime,
                                       uint64_t now, uint32_t fpdStatus, uint32_t,
                                       const sCIspFwDetectorFace& face,
                                       const sCIspFwDetectorOdResults& odResults,
                                       sCIspFwDetectorADResults& ad) {
    state_.distance = filter_.s;
    ad.feedback = state_;
    ad.singleFrameMode = singleFrame_;
    ad.minimumValidFraction = minValidFraction_;
    ad.depthDistance = -1.0f;
    ad.depthTime = depthTime;
    ad.currentTime = now;
    ad.depthSensorStatus = fpdStatus;

    if (singleFrame_) {
        state_.lastDistance = -1.0f;
        state_.latchedStatus = 0;
    } else {
        if (now - state_.lastDistanceTime > kForgetTicks)
            state_.lastDistance = -1.0f;
        if (now - state_.latchedStatusTime > kForgetTicks)
            state_.latchedStatus = 0;
    }
    if (fpdStatus != kFpdStatusNone) {
        state_.latchedStatus = fpdStatus;
        state_.latchedStatusTime = now;
    }

    uint32_t status = ad.engagementStatus;
    float current = state_.lastDistance;
    if (face.valid && ad.attentionProcessed) {
        if (depth != nullptr && depth->data != 0 && depth->Bytes() != 0 && now >= depthTime &&
            now - depthTime <= kDepthAgeTicks) {
            float d = computeDepthDistance(*depth, face.box);
            if (d > 0.0f && !singleFrame_) {
                sCIspFwDetectorBoundingBox previous;
                std::memcpy(&previous, state_.previousFace + 4, sizeof(previous));
                if (state_.tracking && (depthTime - state_.previousFaceTime > kDepthAgeTicks ||
                                        !FwDetectorFacesOverlap(previous, face.box)))
                    filter_.reset();
                d = filter_.filter(d);
                std::memcpy(state_.previousFace, &face, kFaceTrackedBytes);
                state_.previousFaceTime = depthTime;
                state_.tracking = 1;
            }
            state_.lastDistance = d;
            state_.lastDistanceTime = now;
            ad.depthDistance = d;
            current = d;
        }
    } else {
        state_.tracking = 0;
        state_.previousFaceTime = 0;
        filter_.reset();
    }
    if (state_.latchedStatus == kFpdStatusObstructed)
        status |= kEngagementDepthSensorObstructed;
    if (current == 0.0f)
        status |= kEngagementDepthObstructed;
    const bool noFaceObstructed = !face.valid && odResults.obstructed;
    if (noFaceObstructed)
        status |= kEngagementCameraObstructed;

    const bool depthBlocked =
        (status & (kEngagementDepthObstructed | kEngagementDepthSensorObstructed)) != 0;
    ad.engaged = ad.engaged && !depthBlocked;
    uint32_t code = kFeedbackNone;
    if (depthBlocked || noFaceObstructed) {
        code = kFeedbackObstructed;
    } else if (current > 0.0f && current < 200.0f) {
        code = kFeedbackTooClose;
    } else if (!face.valid) {
        code = kFeedbackNone;
    } else if (face.distance > 600.0f) {
        code = kFeedbackTooFar;
    } else if (!(status & (kEngagementClose | kEngagementTooFar | kEngagementPoseOutOfRange)) &&
               (ad.occlusionBits & 0x4) && (ad.occlusionBits & 0x8)) {
        code = kFeedbackMouthNoseCovered;
    } else if ((status & kEngagementPoseOutOfRange) && !ad.eyesClosed) {
        const float p = face.pitch, y = face.yaw;
        const bool yawIn = y > -50.0f && y < 50.0f;
        if ((((p > -70.0f && p < -45.0f) || (p > 5.0f && p < 20.0f)) && yawIn) ||
            (((y > -50.0f && y < -25.0f) || (y > 25.0f && y < 50.0f)) && p > -60.0f && p < 20.0f))
            code = kFeedbackPose;
    }
    ad.engagementStatus = status;
    ad.feedbackCode = code;
    return true;
}
