#include "tests/lumen/board172.h"

namespace lumen_tests {
namespace {

// The boot argument that points at the SPMI description: the configuration block and the buses.
constexpr size_t kBootArgSpmi = 15;
// The chip's reset on this board: ISP pad 0.
constexpr unsigned kChipResetPad = 0;
// The wide camera's lines at the chip: its clock on pin 0, its supplies on pins 8, 9 and 24.
constexpr unsigned kWideClockPin = 0;
constexpr unsigned kWideSupplyPins[] = {8, 9, 24};
constexpr sim::Time kPoll = sim::Microseconds(200);

}  // namespace

void Board172::StartBoard() {
    sim::host::LumenHost::Config config;
    config.platformId = kPlatform;
    config.bootArgWords[kBootArgSpmi] = {kSpmiConfigBase, 0, kSpmiBus0, 0, 0};
    Start(config);
    const auto update = [this] {
        chipRunning.Set(ispGates.running(0).high() && ispPads.output(kChipResetPad).high());
    };
    ispGates.running(0).Watch([update](bool) { update(); });
    ispPads.output(kChipResetPad).Watch([update](bool) { update(); });
    std::array<sim::camera::I2cBus*, 4> bridged{};
    for (auto& wire : bridged)
        wire = &bridgeWires.emplace_back(clock());
    chip = std::make_unique<sim::camera::Merlin>(clock(), *spmi, chipRunning,
                                                 sim::camera::Merlin::Config{}, bridged);
    std::vector<sim::Line*> supplies;
    for (unsigned pin : kWideSupplyPins)
        supplies.push_back(&chip->output(pin));
    sensor = std::make_unique<sim::camera::ImageSensor>(clock(), sim::camera::kImx403Profile,
                                                        supplies, &chip->output(kWideClockPin));
    bridgeWires[0].Attach(kSensorAddress, *sensor);

    frontEnd = std::make_unique<sim::camera::SensorInterfaces>(clock(), bus(), *isp);
    clock().After(kPoll, [this] { Poll(); });
}

void Board172::Poll() {
    const bool streaming = sensor->Streaming();
    if (streaming && !streaming_) {
        const sim::Time period = sensor->FramePeriod();
        // The active lines take nine tenths of the frame; the rest is blanking.
        frontEnd->Start(0, {period, period * 9 / 10});
    } else if (!streaming && streaming_) {
        frontEnd->Stop(0);
    }
    streaming_ = streaming;
    clock().After(kPoll, [this] { Poll(); });
}

size_t Board172::WrittenFrames() const {
    size_t written = 0;
    for (const auto& frame : frontEnd->frames(0))
        written += frame.written;
    return written;
}

}  // namespace lumen_tests
