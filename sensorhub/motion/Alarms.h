#pragma once

// Motion alarms: the host asks to be told when a motion condition has lasted a given time. Each
// of 22 triggers has a start time, kept up to date from the classifier's context records, and a
// duration set by the host; a trigger whose condition has held for its duration fires once: it
// is logged and disarmed, the host is woken if it sleeps, and an alarm report is sent.

#include <cstddef>
#include <cstdint>

#include "sensorhub/motion/QVModule.h"

// What the alarms need of the motion service.
class QVAlarmsHost {
public:
    virtual bool hostAwake() = 0;
    virtual void requestHostWake(uint32_t reason) = 0;
    virtual void sendReport(const void* report, uint32_t size) = 0;

protected:
    ~QVAlarmsHost() = default;
};

struct [[gnu::packed]] QVAlarmReport {
    uint8_t reportClass;  // 5
    uint8_t hostAwake;
    uint8_t reserved[2];
    uint32_t trigger;
    uint64_t elapsed;  // µs the condition held; 0 from the elevation module
};
static_assert(sizeof(QVAlarmReport) == 16 && offsetof(QVAlarmReport, elapsed) == 8);

// The classifier's context record, as far as the alarms read it.
struct QVContextRecord {
    static constexpr uint32_t kSize = 80;
    static constexpr size_t kTime = 0;          // u64 µs
    static constexpr size_t kClass = 8;         // u32 class word
    static constexpr size_t kFlagA = 17;        // u8
    static constexpr size_t kFlagB = 18;        // u8
    static constexpr size_t kContextTime = 24;  // u64 µs
    static constexpr size_t kLevel = 39;        // u8
};

class QVAlarms {
public:
    static constexpr int kTriggers = 22;
    static constexpr uint64_t kNone =
        ~0ull;  // start: the condition does not hold; duration: disarmed
    static constexpr uint32_t kWakeReason = 1;

    // `durations`: the 22 durations (µs, kNone = disarmed) that the host's SetAlarm writes.
    QVAlarms(QVAlarmsHost* host, uint64_t* durations);

    void useDurations(uint64_t* durations) { durations_ = durations; }
    // Arms `trigger` with `duration` µs, or disarms it with kNone.
    void setDuration(uint32_t trigger, uint64_t duration);
    uint64_t duration(uint32_t trigger) const { return durations_[trigger]; }
    uint64_t start(uint32_t trigger) const { return starts_[trigger]; }

    // One context record of the classifier (80 bytes).
    void onContext(const uint8_t* record, uint32_t size);
    // An alarm report for the elevation module's triggers (20, 21), elapsed time 0.
    void sendReport(uint32_t trigger) { report(trigger, 0); }

private:
    // The current or last run of records for which a predicate held, in context time.
    struct Interval {
        bool active = false;
        uint64_t start = kNone;
        uint64_t end = 0;
        void update(bool holds, uint64_t time);
        uint64_t length() const { return end > start ? end - start : 0; }
    };
    // The time from the end of `run` to the start of interval B; −1 when there is none.
    int64_t gapAfter(const Interval& run) const;
    void report(uint32_t trigger, uint64_t elapsed);

    QVAlarmsHost* host_;
    uint64_t starts_[kTriggers];
    uint64_t* durations_;
    Interval a_;  // class bits 0x7300
    Interval b_;  // class 32, or bits 0x70
    Interval c_;  // classes 1, 2, 4 and 12
};

// The alarms as a motion module: context records from channel 22, durations from the motion
// service's SetAlarm, reports through the motion service.
class QVAlarmsModule final : public QVModule, QVAlarmsHost {
public:
    QVAlarmsModule();
    void attach(RunLoop* loop, QVSNXService* service) override;
    // An alarm report of the elevation module (triggers 20 and 21); nothing before attach.
    static void sendElevationReport(uint32_t trigger);

private:
    bool hostAwake() override;
    void requestHostWake(uint32_t reason) override;
    void sendReport(const void* report, uint32_t size) override;
    static uint32_t onContext(void* self);

    QVSNXService* service_ = nullptr;
    uint64_t unarmed_[QVAlarms::kTriggers];  // until attach hands over the service's
    QVAlarms alarms_;
    QVMailboxListener<QVContextRecord::kSize> context_;
};
