#include "sim/host/lumen/tof_camera.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "sim/devices/camera/projector/data/gannet_module_memory.h"

namespace sim::host {
namespace {

// Boot arguments 13 (the optical card) and 15 (the SPMI description: the configuration block,
// a word the firmware skips, then buses 0 to 2).
constexpr size_t kBootArgOpticalCard = 13;
constexpr size_t kBootArgSpmi = 15;
constexpr uint32_t kSpmiConfigBase = 0x3010'0000;
constexpr uint32_t kSpmiBus0 = 0x3010'4000;
// The second chip's clock and reset: ISP clock 1 and the ISP's GPIO 5, which is ISP pad 1.
constexpr unsigned kChipClock = 1;
constexpr unsigned kChipResetPad = 1;
// The module's supplies at the second chip, and its shutdown line: the ISP's GPIO 14 (pad 10).
constexpr unsigned kModuleSupplyPins[] = {19, 26};
constexpr unsigned kModuleShutdownPad = 10;
constexpr uint8_t kOverVoltageAddress = 0x34;
// The over-voltage companion's state register reads 3 while its supplies are good.
constexpr uint8_t kOverVoltageState = 0x14;
// How often the module's temperature reaches its NTC.
constexpr Time kPoll = Microseconds(200);

}  // namespace

TofCamera172::TofCamera172(Clock& clock, Bus& bus, camera::IspClockGates& gates,
                           camera::IspPads& pads, std::function<void(unsigned, bool)> line)
    : clock_(clock), moduleMemory_(camera::kGannetModuleMemory.size(), false) {
    spmi_ = std::make_unique<camera::SpmiController>("spmi1", clock);
    bus.Map(kSpmiBus1, camera::SpmiController::kSize, *spmi_);
    spmi_->interrupt().Watch([line](bool high) { line(kSpmiLine, high); });
    const auto update = [this, &gates, &pads] {
        chipRunning_.Set(gates.running(kChipClock).high() && pads.output(kChipResetPad).high());
    };
    gates.running(kChipClock).Watch([update](bool) { update(); });
    pads.output(kChipResetPad).Watch([update](bool) { update(); });
    std::array<camera::I2cBus*, 4> bridged{};
    for (auto& wire : bridged)
        wire = &bridgeWires_.emplace_back(clock);
    merlin_ = std::make_unique<camera::Merlin>(clock, *spmi_, chipRunning_,
                                               camera::Merlin::Config{}, bridged);

    std::vector<Line*> supplies;
    for (unsigned pin : kModuleSupplyPins)
        supplies.push_back(&merlin_->output(pin));
    supplies.push_back(&pads.output(kModuleShutdownPad));
    sensor_ = std::make_unique<camera::TofSensor>(clock, std::move(supplies), nullptr);
    std::copy(camera::kGannetModuleMemory.begin(), camera::kGannetModuleMemory.end(),
              moduleMemory_.Bytes().begin());
    overVoltage_[kOverVoltageState] = 3;
    camera::I2cBus& module = bridgeWires_[kModuleBridge];
    module.Attach(camera::kImx590Profile.address, *sensor_);
    module.Attach(kModuleMemoryAddress, moduleMemory_);
    module.Attach(camera::TalonChip::kAddress, laser_);
    module.Attach(kOverVoltageAddress, overVoltage_);
    bridgeWires_[kDacBridge].Attach(camera::KravDac::kAddress, dac_);
    Poll();
}

TofCamera172::~TofCamera172() {
    clock_.Cancel(poll_);
    sensor_->onFrameStart = nullptr;
    sensor_->onPacket = nullptr;
}

void TofCamera172::Poll() {
    module_.Step(static_cast<double>(kPoll) * 1e-9, 0.0);
    // The converter's words change only with the temperature, so a test's raw words stand until
    // the module warms or cools by a tenth of a degree.
    if (std::abs(module_.degrees - ntcShown_) >= 0.1) {
        ntcShown_ = module_.degrees;
        laser_.SetNtcDegrees(module_.degrees);
    }
    poll_ = clock_.After(kPoll, [this] { Poll(); });
}

void TofCamera172::ReceiveThrough(camera::LpdpReceiver& receiver, camera::SideBandPorts& ports) {
    sensor_->onFrameStart = [&receiver, &ports](uint8_t stream) {
        if (const auto backEnd = receiver.BackEndOf(kLanes))
            ports.FrameStart(*backEnd, stream);
    };
    sensor_->onPacket = [&receiver, &ports](uint8_t stream, std::span<const uint8_t> packet) {
        if (const auto backEnd = receiver.BackEndOf(kLanes))
            ports.Receive(*backEnd, stream, packet);
    };
}

void TofCamera172::Describe(LumenHost::Config& config) {
    if (config.bootArgs.size() <= kBootArgOpticalCard)
        config.bootArgs.resize(kBootArgOpticalCard + 1);
    config.bootArgs[kBootArgOpticalCard] = kOpticalCard;
    config.bootArgWords[kBootArgSpmi] = {kSpmiConfigBase, 0, kSpmiBus0, kSpmiBus1, 0};
}

}  // namespace sim::host
