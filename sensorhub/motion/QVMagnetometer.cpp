/*
 * Converts magnetometer packets to samples, pushes them into the history and tracks the smallest
 * and largest field magnitude. attach sets the service and the global history pointer before it
 * registers the callback, which uses service_ to send the periodic report. A host command starts
 * the extremes and the count afresh.
 */
#include "sensorhub/motion/QVMagnetometer.h"

#include <cmath>

#include "sensorhub/abi/axis_sample.h"
#include "sensorhub/motion/QVSNXService.h"

QVMagnetometerHistory* gQVMagnetometerHistory = nullptr;

namespace {

struct [[gnu::packed]] ExtremesReport {
    uint8_t type;
    uint8_t zero[3];
    float largest;
    float smallest;
};
static_assert(sizeof(ExtremesReport) == 12);

}  // namespace

QVMagnetometerModule::QVMagnetometerModule()
    : history_(QV_channel(kQVChannelMagnetometerHistory)) {}

void QVMagnetometerModule::attach(RunLoop*, QVSNXService* service) {
    service_ = service;
    gQVMagnetometerHistory = &history_;
    if (!QV_service_register_data(&magnetometer_, 0xff00, 10, sample,
                                  reinterpret_cast<SNXArg>(this)))
        return;
    // Asked for once, whatever the demand: no watcher is involved, so samples are requested even
    // when nobody listens. 10000 µs is 100 Hz.
    QV_set_property(magnetometer_, 0, 10000, this);
}

void QVMagnetometerModule::handleCommand(const uint8_t* command) {
    if (command[0] != kQVCommandMagnetometerExtremesReset)
        return;
    // Values that any real magnitude replaces, so the next sample becomes both extremes. Zeroing
    // the counter gives the next report a full 180 000 samples.
    smallest_ = FLT_MAX;
    largest_ = -1.0f;
    counter_ = 0;
}

void QVMagnetometerModule::sample(SNXArg argument, SNXServiceRecord*, const void* header,
                                  uint32_t headerLength, const void* data, uint32_t length,
                                  uint32_t) {
    auto* self = reinterpret_cast<QVMagnetometerModule*>(argument);
    const auto h = SNX_read<SNXSubPacketHeader>(header);
    // The axis payload follows the header inside data, so a packet of another code or too short
    // for both is ignored.
    if (h.code != kCodeCompassSample || length < headerLength + sizeof(AxisSamplePayload))
        return;
    const auto s = SNX_read<AxisSamplePayload>(data, headerLength);
    constexpr float kUnit = 1.0f / 65536;
    const QVMagnetometerSample m{static_cast<float>(s.x) * kUnit, static_cast<float>(s.y) * kUnit,
                                 static_cast<float>(s.z) * kUnit,
                                 static_cast<float>(static_cast<int32_t>(s.aux)) * kUnit,
                                 h.timestamp};
    self->history_.push(m);
    const float magnitude = std::sqrt(m.x * m.x + m.y * m.y + m.z * m.z);
    // fmin and fmax return the other operand when one is NaN, so a bad magnitude does not wipe out
    // an extreme.
    self->smallest_ = std::fmin(magnitude, self->smallest_);
    self->largest_ = std::fmax(magnitude, self->largest_);
    self->counter_ = (self->counter_ + 1) % kReportEvery;
    // Reached every 180 000 samples, 30 minutes at 100 Hz. Only the counter starts over: the
    // extremes keep running until the reset command, so successive reports can only widen.
    if (self->counter_ == 0) {
        const ExtremesReport r{kQVReportMagnetometerExtremes, {}, self->largest_, self->smallest_};
        self->service_->sendReport(&r, sizeof r);
    }
}
