#include "sim/host/lumen/generic_camera.h"

namespace sim::host {
namespace {

constexpr Time kPoll = Microseconds(200);
// How long after the sensor's frame start the interface sees it begin.
constexpr Time kFollowLag = Microseconds(1);

}  // namespace

GenericCamera::GenericCamera(Clock& clock, Bus& bus, camera::Isp& isp, camera::I2cBus& wire,
                             const camera::FocusChipProfile& chip, uint8_t actuatorDriver)
    : clock_(clock), wire_(wire) {
    // The board keeps the module powered and clocked: no line of the chip's feeds it.
    sensor_ = std::make_unique<camera::MappedSensor>(clock, camera::kImx229Profile,
                                                     std::vector<Line*>{}, nullptr);
    sensor_->Memory()[kActuatorDriverByte] = actuatorDriver;
    wire_.Attach(camera::kImx229Profile.base.address, *sensor_);
    chip_ = std::make_unique<camera::FocusActuator>(chip);
    wire_.Attach(chip.address, *chip_);
    frontEnd_ = std::make_unique<camera::SensorInterfaces>(clock, bus, isp);
    statistics_ = std::make_unique<camera::StatisticsPipes>(bus, isp, *frontEnd_);
    statistics_->Feed(kInterface, kStatisticsPipe);
    polled_ = clock_.now();
    poll_ = clock_.After(kPoll, [this] { Poll(); });
}

GenericCamera::~GenericCamera() {
    clock_.Cancel(poll_);
    wire_.Detach(chip_->profile().address);
    wire_.Detach(camera::kImx229Profile.base.address);
}

double GenericCamera::CoilMa() const {
    if (&chip_->profile() != &camera::kAd5816Profile)
        return 0.0;
    return (chip_->Register(kAd5816DacRegister) & 0x3FF) * kAd5816MaPerCode;
}

void GenericCamera::Poll() {
    const Time now = clock_.now();
    lens_.Advance(now - polled_, CoilMa(), 0.0);
    polled_ = now;
    const bool streaming = sensor_->Streaming() && !sensor_->frames().empty();
    if (streaming && (!streaming_ || sensor_->frames().back().period != period_)) {
        // The interface's frames begin as the sensor's do, a moment after, and are as long; the
        // active lines take nine tenths of the stream's first frame.
        const camera::ImageSensor::Frame& last = sensor_->frames().back();
        if (!streaming_)
            active_ = last.period * 9 / 10;
        period_ = last.period;
        frontEnd_->Follow(kInterface, last.start + last.period + kFollowLag, {period_, active_});
    } else if (!streaming && streaming_) {
        frontEnd_->Stop(kInterface);
    }
    streaming_ = streaming;
    poll_ = clock_.After(kPoll, [this] { Poll(); });
}

}  // namespace sim::host
