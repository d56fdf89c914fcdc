/*
 * Turns each context record into start times and fires the alarms whose condition has lasted long
 * enough. onContext extends the intervals A, B and C in context time, updates starts_ in record
 * time, then compares the starts with a durations array that is shared by pointer with the code
 * that arms the alarms. The module feeds it records from a channel callback and passes wake
 * requests and reports on to the service, so attach has to run first.
 */
#include "sensorhub/motion/Alarms.h"

#include "sensorhub/framework/snx.h"
#include "sensorhub/motion/QVSNXService.h"
#include "sensorhub/motion/QVUtilities.h"

namespace {

constexpr uint8_t kAlarmReportClass = 5;
constexpr uint64_t kRunA = 10000001;   // µs a run of A must last for trigger 10
constexpr uint64_t kRunC = 15000001;   // µs a run of C must last for trigger 11
constexpr int64_t kGapToB = 60000000;  // µs from the end of the run to B

// Since kNone is the largest value, the first record of a condition stores t and later records
// leave that start alone.
uint64_t earlier(uint64_t a, uint64_t b) {
    return a < b ? a : b;
}

}  // namespace

QVAlarms::QVAlarms(QVAlarmsHost* host, uint64_t* durations) : host_(host), durations_(durations) {
    for (uint64_t& s : starts_)
        s = kNone;
}

void QVAlarms::setDuration(uint32_t trigger, uint64_t duration) {
    if (trigger < kTriggers)
        durations_[trigger] = duration;
}

// The bounds of a finished run stay until the next one starts, which lets onContext test A or C
// after it has ended. The end is the time of the first record that fails: holding at 100 and 200
// and failing at 300 gives start 100 and end 300.
void QVAlarms::Interval::update(bool holds, uint64_t time) {
    if (!active && holds)
        start = time;
    if (active && !holds)
        end = time;
    active = holds;
    if (active)
        end = time;
}

// For a run ending at 100, a B that starts at 130 gives 30, and a B lasting from 90 to 120 gives
// 0.
int64_t QVAlarms::gapAfter(const Interval& run) const {
    if (run.start > run.end || b_.start > b_.end)
        return -1;
    if (b_.start >= run.end)
        return static_cast<int64_t>(b_.start - run.end);
    if (b_.end > run.end)
        return 0;
    return -1;
}

void QVAlarms::report(uint32_t trigger, uint64_t elapsed) {
    QVAlarmReport r{};
    r.reportClass = kAlarmReportClass;
    r.hostAwake = host_->hostAwake() ? 1 : 0;
    r.trigger = trigger;
    r.elapsed = elapsed;
    host_->sendReport(&r, sizeof r);
}

void QVAlarms::onContext(const uint8_t* record, uint32_t size) {
    if (size < QVContextRecord::kSize)
        return;
    const uint64_t t = SNX_read<uint64_t>(record, QVContextRecord::kTime);
    const uint32_t c = SNX_read<uint32_t>(record, QVContextRecord::kClass);
    const uint64_t contextTime = SNX_read<uint64_t>(record, QVContextRecord::kContextTime);
    uint64_t* S = starts_;

    a_.update((c & 0x7300) != 0, contextTime);
    b_.update(c == 32 || (c & 0x70) != 0, contextTime);
    c_.update(c == 1 || c == 2 || c == 4 || c == 12, contextTime);

    if (b_.active) {
        S[10] = a_.length() >= kRunA && gapAfter(a_) < kGapToB ? earlier(S[10], t) : kNone;
        S[11] = c_.length() >= kRunC && gapAfter(c_) < kGapToB ? earlier(S[11], t) : kNone;
    } else {
        S[10] = S[11] = kNone;
    }
    if (c & 64) {
        if (S[2] != kNone)
            S[12] = t;
    } else {
        S[12] = kNone;
    }
    if (record[QVContextRecord::kFlagA]) {
        S[1] = earlier(S[1], t);
        // Takes S[0] as the previous record left it, so this must stay above the line that updates
        // S[0]. Trigger 12 depends on the old S[2] in the same way.
        S[6] = S[0];
    } else {
        S[1] = S[6] = kNone;
    }
    S[0] = c & 3 ? earlier(S[0], t) : kNone;
    S[2] = c & 16 ? earlier(S[2], t) : kNone;
    S[3] = c & 64 ? earlier(S[3], t) : kNone;
    if (c & 0x7300) {
        S[4] = earlier(S[4], t);
        S[5] = kNone;
    } else {
        S[4] = kNone;
        S[5] = earlier(S[5], t);
    }
    S[16] = record[QVContextRecord::kLevel] >= 2 ? earlier(S[16], t) : kNone;
    S[9] = earlier(S[9], t);
    S[13] = c & 0x70 ? earlier(S[13], t) : kNone;
    S[14] = record[QVContextRecord::kFlagB] ? earlier(S[14], t) : kNone;

    for (uint32_t k = 0; k < kTriggers; ++k) {
        // A start of kNone fails the first test. Time counts from the start of the condition, not
        // from arming: if it began at 1 s and 5 s are armed at 10 s, the next record fires.
        if (!(t > S[k] && t - S[k] >= durations_[k]))
            continue;
        QV_log(QV_FMT("Alarm Triggered,trigger,%d"), static_cast<int>(k));
        durations_[k] = kNone;
        if (!host_->hostAwake())
            host_->requestHostWake(kWakeReason);
        report(k, t - S[k]);
    }
}

namespace {

QVAlarmsModule* gAlarms = nullptr;

}  // namespace

QVAlarmsModule::QVAlarmsModule()
    : alarms_(this, unarmed_), context_(QV_channel(kQVChannelMotionContext)) {
    for (uint64_t& d : unarmed_)
        d = QVAlarms::kNone;
}

void QVAlarmsModule::attach(RunLoop* loop, QVSNXService* service) {
    service_ = service;
    alarms_.useDurations(service->alarmDurations());
    context_.setCallback(onContext, this);
    loop->addSource(&context_.event);
    // Enabled after service_ and the durations are set, because the callback's path uses service_
    // without a null check.
    context_.enable();
    gAlarms = this;
}

void QVAlarmsModule::sendElevationReport(uint32_t trigger) {
    if (gAlarms)
        gAlarms->alarms_.sendReport(trigger);
}

bool QVAlarmsModule::hostAwake() {
    return service_->hostState() == QVSNXService::kHostAwake;
}

void QVAlarmsModule::requestHostWake(uint32_t reason) {
    service_->requestHostWake(static_cast<uint8_t>(reason));
}

void QVAlarmsModule::sendReport(const void* report, uint32_t size) {
    service_->sendReport(report, size, 1);
}

uint32_t QVAlarmsModule::onContext(void* argument) {
    auto* self = static_cast<QVAlarmsModule*>(argument);
    uint8_t record[QVContextRecord::kSize];
    self->context_.read(record);
    self->alarms_.onContext(record, sizeof record);
    return 0;
}
