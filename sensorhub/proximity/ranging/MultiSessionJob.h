#pragma once

// The multi-session job: a principal point-to-point session and up to two stored follow-up
// commands. A good result from the principal session that names the peer of a stored command
// starts a child task for that command, timed from the result. One exists at most, and it
// survives the supervisor's job reset.

#include "sensorhub/proximity/ranging/MistralJob.h"

class VGLMultiSessionJob final : public VGLMistralJob {
public:
    static constexpr uint32_t kChained = 2;
    static constexpr uint32_t kChildren = 5;
    static constexpr uint32_t kChainedCommandSize = 85;
    static constexpr uint32_t kChainedOffset = 26;
    enum : uint16_t {
        kProgressEnded = 0xFFFD,
        kProgressStarted = 0xFFFE,
        kProgressMeasured = 0xFFFF,
    };
    struct Marker {
        int16_t defined;
        uint16_t progress;
        int16_t child;
    };

    VGLMultiSessionJob(const uint8_t* request, VGLMistralScheduler* scheduler,
                       MistralJobOwner* owner, RunLoop* loop, RangingTask* principal);
    ~VGLMultiSessionJob() override;

    void taskInvalidated(RangingTask* task) override;
    SNXStatus stopJob() override;
    SNXStatus handleRangeResult(uint8_t* record) override;
    SNXStatus handleRangingComplete(const uint8_t* image) override;
    SNXStatus startJob(const uint8_t* trigger) override;

    const Marker& marker(uint32_t i) const { return markers_[i]; }
    RangingTask* principal() const { return principal_; }
    uint32_t children() const { return childCount_; }

private:
    SNXStatus executeChainedTask(uint32_t i, const uint8_t* result, RangingTask** started);
    const uint8_t* chained(uint32_t i) const {
        return request_ + kChainedOffset + kChainedCommandSize * i;
    }
    void removeChild(RangingTask* task);

    RangingTask* principal_;
    RangingTask* children_[kChildren] = {};
    uint32_t childCount_ = 0;
    bool ignoringSignals_ = false;
    bool started_ = false;
    bool principalRanging_ = false;
    Marker markers_[kChained] = {};
};
