#include "sim/host/lumen/camera_board.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>
#include <vector>

#include "kfx/abi/memory_map.h"
#include "sim/devices/camera/actuator/data/ad5844_module_calibration.h"
#include "sim/devices/camera/actuator/ois_hall_port.h"
#include "sim/devices/camera/actuator/rohm_sensor_port.h"
#include "sim/devices/camera/projector/data/plover_nvm.h"

namespace sim::host {
namespace {

constexpr uint64_t kPadsOffset = 0x4000;
constexpr uint64_t kI2cBase = 0x2'2BAF'0000;
constexpr uint64_t kLpdpBase = 0x2'2BC1'0000;
constexpr uint64_t kLpdpSize = 0x15'0000;
constexpr uint32_t kSpmiConfigBase = 0x3010'0000;
constexpr uint32_t kSpmiBus0 = 0x3010'4000;
constexpr unsigned kSpmiLine = 29;
// The depth engine, its jobs' line and its GDR jobs' line.
constexpr uint64_t kDepthEngineBase = 0x2'2BA0'0000;
constexpr unsigned kDepthDoneLine = 16;
constexpr unsigned kDepthGdrLine = 18;
// The boot argument that points at the SPMI description: the configuration block and the buses.
constexpr size_t kBootArgSpmi = 15;
// The chip's reset on this board: ISP pad 0.
constexpr unsigned kChipResetPad = 0;
// The wide camera's lines at the Merlin chip: its clock on pin 0, its supplies on 8, 9 and 24;
// it answers at 0x10 on bridged bus 4 (the chip's bridge 0).
constexpr unsigned kWideClockPin = 0;
constexpr unsigned kWideSupplyPins[] = {8, 9, 24};
constexpr unsigned kWideBridge = 0;
constexpr uint8_t kWideAddress = 0x10;
// The wide module's focus and stabiliser chip (an AD5843) beside the sensor: its registers at 0x1C,
// its sensor block and drive word at 0x1D. Its lens: a 70 Hz focus axis of 1 um/mA resting at 85 um
// between stops at 0 and 300 um, damped as the focus laws expect of a module (Q 0.9; they hold
// from 0.6 to 2), and two stabiliser axes of +-150 um.
constexpr uint8_t kWideActuatorBase = 0x1C;
constexpr world::camera::LensAxisParams kWideFocusAxis{
    .resonanceHz = 70, .q = 0.9, .umPerMa = 1.0, .restUm = 85, .bottomUm = 0, .topUm = 300};
constexpr double kWideSensorNoiseCounts = 1.0;
// One module, one temperature: the lens actuator sits beside the image sensor's die, whose reset
// code 0x300 reads 29.4 degrees on the IMX403 (105/2047 degree a code above -10).
constexpr double kWideModuleCelsius = 0x300 * 105.0 / 2047.0 - 10.0;
constexpr world::camera::LensAxisParams kWideShiftAxis{
    .resonanceHz = 90, .q = 8, .umPerMa = 0.8, .restUm = 0, .bottomUm = -150, .topUm = 150};
// The IMX503's phase pixels in the wide module: the shift they see for the focus axis's defocus.
// The module's phase response is not given; it is the one its sensor's calibration reads back,
// lens codes = 12.25 x (shift - 0.3). Its codes are the focus engine's 256 lens positions, which
// the host has the focus driver spread over the module's calibrated drive codes: a position moves
// the lens by that range's 256th part in drive codes' milliamperes times the axis's travel per
// milliampere.
constexpr double kWidePhaseGain = 12.25;
constexpr double kWidePhaseOffset = 0.3;
constexpr double kWideDriveCodesPerPosition =
    (WideCamera172::kWideMacroCode - WideCamera172::kWideInfinityCode + 1) / 256.0;
// The calibrated codes on this plant: the height each drives the lens to.
constexpr double HeightOfCode(uint16_t code) {
    return kWideFocusAxis.restUm +
           (code - 1024.0) * camera::Ad5844Actuator::kFocusMaPerCode * kWideFocusAxis.umPerMa;
}
static_assert(HeightOfCode(WideCamera172::kWideInfinityCode) > kWideFocusAxis.bottomUm + 9 &&
              HeightOfCode(WideCamera172::kWideInfinityCode) < kWideFocusAxis.bottomUm + 11);
static_assert(HeightOfCode(WideCamera172::kWideMacroCode) > 204 &&
              HeightOfCode(WideCamera172::kWideMacroCode) < 205);
constexpr double kWideUmPerCode =
    kWideDriveCodesPerPosition * camera::Ad5844Actuator::kFocusMaPerCode * kWideFocusAxis.umPerMa;
// The spread of the scene's reflectance, over its mean, that the phase pixels take for full
// contrast (synthetic).
constexpr double kFullPhaseContrast = 0.25;
// The tele camera's: its clock on pin 2, its analogue supply's enable on pin 5, its second
// analogue and its digital supplies on regulators 21 and 25, and its shutdown line on the ISP's
// GPIO 13, which is ISP pad 9 (the ISP's GPIOs 0 to 3 are its clocks; the board without a second
// Merlin chip); it answers at 0x20 on bridged bus 6 (bridge 2).
constexpr unsigned kTeleClockPin = 2;
constexpr unsigned kTeleSupplyPins[] = {5, 21, 25};
constexpr unsigned kTeleShutdownPad = 9;
constexpr unsigned kTeleBridge = 2;
constexpr uint8_t kTeleAddress = 0x20;
// The flash of both rear cameras answers on bridged bus 5 (bridge 1).
constexpr unsigned kFlashBridge = 1;
constexpr Time kPoll = Microseconds(200);
// The cameras' LPDP lanes, in the link's order.
constexpr unsigned kWideLanes[] = {2, 4, 3};
constexpr unsigned kTeleLanes[] = {10, 9, 11};
constexpr unsigned kFrontLanes[] = {0, 1};
// The front camera's lines: ISP clock 1, the chip's output 4 (its analogue and digital supplies'
// enable) and its shutdown line on the ISP's GPIO 12, which is ISP pad 8.
constexpr unsigned kFrontClock = 1;
constexpr unsigned kFrontSupplyPin = 4;
constexpr unsigned kFrontShutdownPad = 8;
// The front infrared camera's: a VD56G0 of A silicon at 0x18 on bridged bus 7 (bridge 3), its
// clock ISP clock 2, its digital supply the Merlin chip's output 26 and its shutdown line the ISP's
// GPIO 5, which is ISP pad 1.
constexpr unsigned kInfraredBridge = 3;
constexpr uint8_t kInfraredAddress = 0x18;
constexpr uint16_t kInfraredDevice = 0x5060;
constexpr uint16_t kInfraredVersion = 0x0A07;
constexpr unsigned kInfraredClock = 2;
constexpr unsigned kInfraredSupplyPin = 26;
constexpr unsigned kInfraredShutdownPad = 1;
// The projector's driver chip is enabled by the Merlin chip's output 6.
constexpr unsigned kProjectorSupplyPin = 6;
// How long after the sensor's frame start the interface sees it begin.
constexpr Time kFollowLag = Microseconds(1);

}  // namespace

uint64_t CameraBoard::RamBytes() {
    return kLumenRamSize + kSharedSize;
}

CameraBoard::CameraBoard(Chip& chip, emulated::EmulatedCore& core, Ram* block,
                         uint64_t firmwareShare)
    : clock_(chip.clock()), bus_(core.bus()) {
    Ram& ram = block ? *block : chip.AddRam("lumen", RamBytes());
    bus_.MapRam(kLumenRamBase, ram, 0, kLumenRamSize);
    bus_.MapRam(kSharedBase, ram, kLumenRamSize, kSharedSize);
    bus_.Map(lumen::kInterruptControllerBase, lumen::kInterruptControllerSize, controller_);
    timers_ = std::make_unique<camera::IspTimers>(clock_);
    doorbells_.CarryIsp(*timers_, gates_, ispControl_);
    bus_.Map(lumen::kDoorbellBase, lumen::kDoorbellSize, doorbells_);
    bus_.Map(lumen::kDoorbellBase + kPadsOffset, camera::IspPads::kSize, pads_);
    bus_.Map(lumen::kIspOverridesBase, lumen::kIspOverridesSize, ispOverrides_);
    bus_.Map(lumen::kClockBase, lumen::kClockSize, clockRegister_);
    bus_.Map(lumen::kControlBase, lumen::kControlSize, control_);
    bus_.Map(lumen::kPerformanceBase, lumen::kPerformanceSize, performance_);
    bus_.Map(lumen::kDebugBlockBase, lumen::kDebugBlockSize, debugBlock_);
    debugBlock_.AttachTo(core);
    controller_.output().Watch([&core](bool high) { core.interrupt().Set(high); });
    core.timerOutput().Watch([this](bool high) { controller_.SetTimer(0, high); });
    for (unsigned n = 0; n < 4; n++) {
        auto& port = i2c_.emplace_back("i2c", clock_, wires_.emplace_back(clock_));
        bus_.Map(kI2cBase + n * 0x1000, camera::I2cController::kSize, port);
        port.interrupt().Watch([this, n](bool high) { controller_.SetLine(n, high); });
    }
    bus_.Map(kLpdpBase, kLpdpSize, lpdp_);
    bus_.Map(kSpmiConfigBase, 0x1000, spmiConfig_);
    spmi_ = std::make_unique<camera::SpmiController>("spmi0", clock_);
    bus_.Map(kSpmiBus0, camera::SpmiController::kSize, *spmi_);
    spmi_->interrupt().Watch([this](bool high) { controller_.SetLine(kSpmiLine, high); });
    // The ISP's interrupt lines are the controller's lines of the same number.
    const auto ispLine = [this](unsigned n) -> Line& {
        auto [at, made] = ispLines_.try_emplace(n, "isp-line");
        if (made)
            at->second.Watch([this, n](bool high) { controller_.SetLine(n, high); });
        return at->second;
    };
    isp_ = std::make_unique<camera::Isp>(clock_, bus_, ispLine);
    depthEngine_ = std::make_unique<camera::DepthEngine>(clock_, ispLine(kDepthDoneLine),
                                                         ispLine(kDepthGdrLine));
    bus_.Map(kDepthEngineBase, camera::DepthEngine::kSize, *depthEngine_);

    camera_ = std::make_unique<WideCamera172>(clock_, bus_, *isp_, *spmi_, gates_, pads_);
    camera_->ReceiveThrough(lpdp_);
    wires_[WideCamera172::kFrontBus].Attach(WideCamera172::kFrontAddress, camera_->front());
    wires_[WideCamera172::kProjectorBus].Attach(camera::ShrikeChip::kAddress, camera_->projector(),
                                                &camera_->projectorSupply());
    camera_->mipi().interrupt().Watch(
        [this](bool high) { controller_.SetLine(WideCamera172::kMipiLine, high); });

    LumenHost::Config config;
    config.sharedBase = kSharedBase;
    config.sharedSize = kSharedSize;
    config.physicalBase = kLumenRamBase;
    config.allocatorSize = firmwareShare;
    WideCamera172::Describe(config);
    host_ = std::make_unique<LumenHost>(bus_, doorbells_, config);
}

// ---- WideCamera172 ------------------------------------------------------------------------------

Line& WideCamera172::projectorSupply() {
    return merlin_->output(kProjectorSupplyPin);
}

WideCamera172::WideCamera172(Clock& clock, Bus& bus, camera::Isp& isp, camera::SpmiController& spmi,
                             camera::IspClockGates& gates, camera::IspPads& pads,
                             const camera::ImageSensorProfile& profile)
    : clock_(clock) {
    const auto update = [this, &gates, &pads] {
        chipRunning_.Set(gates.running(0).high() && pads.output(kChipResetPad).high());
    };
    gates.running(0).Watch([update](bool) { update(); });
    pads.output(kChipResetPad).Watch([update](bool) { update(); });
    std::array<camera::I2cBus*, 4> bridged{};
    for (auto& wire : bridged)
        wire = &bridgeWires_.emplace_back(clock_);
    merlin_ = std::make_unique<camera::Merlin>(clock_, spmi, chipRunning_, camera::Merlin::Config{},
                                               bridged);
    std::vector<Line*> wideSupplies;
    for (unsigned pin : kWideSupplyPins)
        wideSupplies.push_back(&merlin_->output(pin));
    wide_.sensor = std::make_unique<camera::ImageSensor>(clock_, profile, wideSupplies,
                                                         &merlin_->output(kWideClockPin));
    // The module's memory holds its build and its position sensor's calibration.
    const std::vector<uint8_t> moduleMemory = camera::Ad5844ModuleMemory(kWideShiftAxis);
    const std::span<uint8_t> memory = wide_.sensor->Memory();
    std::copy_n(moduleMemory.begin(), std::min(moduleMemory.size(), memory.size()), memory.begin());
    wide_.interface = kWideInterface;
    wide_.lanes = kWideLanes;
    bridgeWires_[kWideBridge].Attach(kWideAddress, *wide_.sensor);
    // A live position sensor's converters never read one value twice over: a count of noise on
    // each element, as on the module. Only a dead sensor reads a constant.
    wideActuator_ = std::make_unique<camera::Ad5844Actuator>(
        clock_, kWideActuatorBase, kWideFocusAxis, kWideShiftAxis,
        camera::Ad5844SensorParams{.noiseCounts = kWideSensorNoiseCounts}, /*seed=*/1,
        camera::kAd5843Variant);
    // The focus loop corrects the position sensor's drift with the image sensor's temperature,
    // so an actuator left at another one reads the lens off its height by the drift between the
    // two.
    wideActuator_->TemperatureSet(kWideModuleCelsius);
    bridgeWires_[kWideBridge].Attach(kWideActuatorBase, wideActuator_->registers());
    bridgeWires_[kWideBridge].Attach(kWideActuatorBase + 1, wideActuator_->port());
    wideActuatorAddresses_ = {kWideActuatorBase, kWideActuatorBase + 1};
    std::vector<Line*> teleSupplies;
    for (unsigned pin : kTeleSupplyPins)
        teleSupplies.push_back(&merlin_->output(pin));
    teleSupplies.push_back(&pads.output(kTeleShutdownPad));
    tele_.sensor = std::make_unique<camera::ImageSensor>(
        clock_, camera::kImx356Profile, teleSupplies, &merlin_->output(kTeleClockPin));
    tele_.interface = kTeleInterface;
    tele_.lanes = kTeleLanes;
    bridgeWires_[kTeleBridge].Attach(kTeleAddress, *tele_.sensor);
    frontChip_ = *camera::kImx514Profile.secureBoot;
    frontChip_.uniqueId = {};
    frontProfile_ = camera::kImx514Profile;
    frontProfile_.secureBoot = &frontChip_;
    front_.sensor = std::make_unique<camera::ImageSensor>(
        clock_, frontProfile_,
        std::vector<Line*>{&merlin_->output(kFrontSupplyPin), &pads.output(kFrontShutdownPad)},
        &gates.running(kFrontClock));
    front_.interface = kFrontInterface;
    front_.lanes = kFrontLanes;
    auto infrared = std::make_unique<camera::Vd56Sensor>(
        clock_, camera::kVd56g0A, kInfraredDevice, kInfraredVersion,
        std::vector<Line*>{&merlin_->output(kInfraredSupplyPin),
                           &pads.output(kInfraredShutdownPad)},
        &gates.running(kInfraredClock));
    infrared_ = infrared.get();
    // The front pair's frame-sync trace: the colour sensor's frame starts reach the infrared
    // sensor's sync input, which it takes while its output option selects it.
    infrared_->SyncInputFrom(*front_.sensor);
    ir_.sensor = std::move(infrared);
    ir_.interface = kInfraredInterface;
    ir_.mipi = &mipi_;
    bridgeWires_[kInfraredBridge].Attach(kInfraredAddress, *infrared_);
    // The projector module's monitor shares the infrared camera's bridged bus, which the board's
    // wiring names as the channel's second strobe bus.
    bridgeWires_[kInfraredBridge].Attach(camera::QuokkaChip::kAddress, projectorMonitor_);
    // The projector module's memory calibrates its NTC as the driver chip's converter reads it.
    projectorMonitor_.SetNvm(camera::kPloverNvmModuleCurve);
    bus.Map(kMipiController, camera::MipiReceiver::kControllerSize, mipi_.controller());
    bus.Map(kMipiWrapper, camera::MipiReceiver::kWrapperSize, mipi_.wrapper());
    bridgeWires_[kFlashBridge].Attach(camera::Lm3566::kAddress, flash_);
    bridgeWires_[kFlashBridge].Attach(camera::Lm3566::kSecondAddress, secondFlash_);
    frontEnd_ = std::make_unique<camera::SensorInterfaces>(clock_, bus, isp);
    statistics_ = std::make_unique<camera::StatisticsPipes>(bus, isp, *frontEnd_);
    // The exposure and white-balance statistics take the sharp picture (a blur moves no mean);
    // the focus windows spread it by the wide lens's defocus themselves.
    statistics_->SetPicture(kStatisticsPipe, [this](double u, double v) {
        return LatchedPicture(*wide_.sensor, scene_, u, v);
    });
    statistics_->SetDefocus(kStatisticsPipe, [this] { return WideDefocus(); });
    statistics_->SetPicture(kSharedStatisticsPipe, [this](double u, double v) {
        return LatchedPicture(*tele_.sensor, scene_, u, v);
    });
    // The back end renders the same picture into the host's buffers: each raw frame the one that
    // its interface's sensor latched for it.
    frontEnd_->latch = [this](unsigned n) {
        camera::IspPicture sharp = LatchedFrame(*Of(n).sensor, scene_);
        return n == kWideInterface
                   ? world::camera::Defocused(std::move(sharp), WideDefocus(), optics_.aspect)
                   : sharp;
    };
    isp.picture = [this](double u, double v) { return Picture(u, v); };
    // Of the board's sensors only the IMX503 has phase pixels that the world drives.
    if (profile.chipId == camera::kImx503Profile.chipId) {
        isp.phaseView = [this](unsigned n) {
            return n == kWideInterface ? std::optional{WidePhaseView()} : std::nullopt;
        };
    }
    isp_ = &isp;
    poll_ = clock_.After(kPoll, [this] { Poll(); });
}

WideCamera172::~WideCamera172() {
    clock_.Cancel(poll_);
    isp_->picture = nullptr;
    isp_->phaseView = nullptr;
}

void WideCamera172::Describe(LumenHost::Config& config) {
    config.platformId = kPlatform;
    config.bootArgWords[kBootArgSpmi] = {kSpmiConfigBase, 0, kSpmiBus0, 0, 0};
}

void WideCamera172::Poll() {
    Follow(wide_);
    Follow(tele_);
    Follow(front_);
    Follow(ir_);
    WarmEmitter();
    poll_ = clock_.After(kPoll, [this] { Poll(); });
}

void WideCamera172::WarmEmitter() {
    // The light's electrical power while the chip fires: each output's current at the laser's
    // forward voltage, for the share of the frame that the pulses take.
    constexpr double kForwardVolts = 2.5;
    constexpr double kPulseShare = 0.1;
    double watts = 0.0;
    if (projector_.Firing())
        for (unsigned output = 0; output < 3; output++)
            watts += projector_.OutputCurrentUa(output) * 1e-6 * kForwardVolts * kPulseShare;
    emitter_.Step(static_cast<double>(kPoll) * 1e-9, watts);
    // The converter's words change only with the temperature, so a test's raw words stand until
    // the module warms or cools by a tenth of a degree (a stuck converter's until it is freed).
    if (std::abs(emitter_.degrees - ntcShown_) >= 0.1) {
        ntcShown_ = emitter_.degrees;
        projector_.SetNtcDegrees(emitter_.degrees);
    }
}

void WideCamera172::Follow(Camera& c) {
    const camera::ImageSensor& sensor = *c.sensor;
    const bool linked =
        c.mipi ? c.mipi->receiving() : !receiver_ || receiver_->BackEndOf(c.lanes).has_value();
    const bool streaming = sensor.Streaming() && !sensor.frames().empty() && !c.linkCut && linked;
    // A sensor stopped and started again between two looks begins its frames where it started
    // again, not where the last stream's would have fallen: the interface's frames follow.
    const Time newest = streaming ? sensor.frames().back().start : 0;
    const bool moved =
        c.streaming && streaming && newest != c.lastStart && newest != c.lastStart + c.period;
    c.lastStart = newest;
    if (streaming && (!c.streaming || sensor.frames().back().period != c.period || moved)) {
        // The interface's frames begin as the sensor's do, a moment after, and are as long. The
        // active lines take nine tenths of the stream's first frame: a longer frame adds blanking.
        const camera::ImageSensor::Frame& last = sensor.frames().back();
        if (!c.streaming)
            c.active = last.period * 9 / 10;
        c.period = last.period;
        frontEnd_->Follow(c.interface, last.start + last.period + kFollowLag,
                          {last.period, c.active});
        // The chip's second statistics pipe measures channel 1's or channel 2's frames, and its
        // first channel 0's or channel 3's, as the firmware's resource manager gives each to
        // either: the camera that starts streaming.
        if (!c.streaming && (c.interface == kTeleInterface || c.interface == kFrontInterface)) {
            statistics_->Feed(c.interface, kSharedStatisticsPipe);
            statistics_->SetPicture(kSharedStatisticsPipe, [this, &c](double u, double v) {
                return LatchedPicture(*c.sensor, scene_, u, v);
            });
        } else if (!c.streaming && c.interface == kInfraredInterface) {
            statistics_->Feed(c.interface, kStatisticsPipe);
            statistics_->SetPicture(kStatisticsPipe, [this, &c](double u, double v) {
                return LatchedPicture(*c.sensor, scene_, u, v);
            });
            statistics_->SetDefocus(kStatisticsPipe, nullptr);
        } else if (!c.streaming && c.interface == kWideInterface) {
            statistics_->Feed(c.interface, kStatisticsPipe);
            statistics_->SetPicture(kStatisticsPipe, [this](double u, double v) {
                return LatchedPicture(*wide_.sensor, scene_, u, v);
            });
            statistics_->SetDefocus(kStatisticsPipe, [this] { return WideDefocus(); });
        }
    } else if (!streaming && c.streaming) {
        frontEnd_->Stop(c.interface);
    }
    c.streaming = streaming;
}

namespace {

// The picture of frame `f` of a sensor of kind `chip`, on the chip's pedestal.
std::array<double, 3> FramePicture(const camera::ImageSensorProfile& chip,
                                   const camera::ImageSensor::Frame& f, const world::Scene& scene,
                                   double u, double v) {
    const double seconds =
        (static_cast<double>(f.coarseLines) * f.lineLength + chip.fineIntegration) /
        chip.pixelClockHz;
    const double analogue = 256.0 / (256 - std::min<unsigned>(f.analogGainCode, 255));
    const double digital = f.digitalGain ? f.digitalGain / 32.0 : 1.0;
    const double t = static_cast<double>(f.start) * 1e-9;
    const world::Rgb radiance = scene.Radiance(u, v, t);
    const double scale =
        WideCamera172::kSensitivity * seconds * analogue * digital * scene.FlickerGain(t, seconds);
    return {chip.RawCode(radiance[0] * scale), chip.RawCode(radiance[1] * scale),
            chip.RawCode(radiance[2] * scale)};
}

}  // namespace

std::array<double, 3> LatchedPicture(const camera::ImageSensor& sensor, const world::Scene& scene,
                                     double u, double v) {
    const auto& frames = sensor.frames();
    if (frames.empty())
        return {};
    return FramePicture(sensor.profile(), frames.back(), scene, u, v);
}

camera::IspPicture LatchedFrame(const camera::ImageSensor& sensor, const world::Scene& scene) {
    if (sensor.frames().empty())
        return [](double, double) { return std::array<double, 3>{}; };
    return [chip = sensor.profile(), f = sensor.frames().back(), scene](double u, double v) {
        return FramePicture(chip, f, scene, u, v);
    };
}

std::array<double, 3> WideCamera172::Picture(double u, double v) const {
    const double blur = WideDefocus();
    if (blur <= 0)
        return LatchedPicture(*wide_.sensor, scene_, u, v);
    return world::camera::DefocusedAt(
        [this](double x, double y) { return LatchedPicture(*wide_.sensor, scene_, x, y); }, blur,
        optics_.aspect, u, v);
}

// The lens where it stands now: the chip's model brings the lens up to the simulator's time first.
void WideCamera172::DetachWideActuator() {
    for (const uint8_t address : wideActuatorAddresses_)
        bridgeWires_[kWideBridge].Detach(address);
    wideActuatorAddresses_.clear();
}

camera::Ad5844Actuator& WideCamera172::FitWideActuator(const camera::Ad5844ChipVariant& variant,
                                                       uint8_t base) {
    DetachWideActuator();
    wideFocusChip_.reset();
    wideChipPort_.reset();
    wideActuator_ = std::make_unique<camera::Ad5844Actuator>(
        clock_, base, kWideFocusAxis, kWideShiftAxis,
        camera::Ad5844SensorParams{.noiseCounts = kWideSensorNoiseCounts}, /*seed=*/1, variant);
    wideActuator_->TemperatureSet(kWideModuleCelsius);
    bridgeWires_[kWideBridge].Attach(base, wideActuator_->registers());
    bridgeWires_[kWideBridge].Attach(static_cast<uint8_t>(base + 1), wideActuator_->port());
    wideActuatorAddresses_ = {base, static_cast<uint8_t>(base + 1)};
    return *wideActuator_;
}

camera::FocusActuator& WideCamera172::FitWideFocusChip(const camera::FocusChipProfile& chip,
                                                       ChipPort port) {
    DetachWideActuator();
    wideChipPort_.reset();
    wideFocusChip_ = std::make_unique<camera::FocusActuator>(chip);
    bridgeWires_[kWideBridge].Attach(chip.address, *wideFocusChip_);
    wideActuatorAddresses_ = {chip.address};
    switch (port) {
    case ChipPort::kRohmWords:
        wideChipPort_ =
            std::make_unique<camera::RohmSensorPort>(camera::RohmSensorPort::Packing::kWords16);
        break;
    case ChipPort::kRohmPacked:
        wideChipPort_ =
            std::make_unique<camera::RohmSensorPort>(camera::RohmSensorPort::Packing::kPacked12);
        break;
    case ChipPort::kHall:
        wideChipPort_ = std::make_unique<camera::OisHallPort>();
        break;
    case ChipPort::kNone:
        break;
    }
    if (wideChipPort_) {
        const auto next = static_cast<uint8_t>(chip.address + 1);
        bridgeWires_[kWideBridge].Attach(next, *wideChipPort_);
        wideActuatorAddresses_.push_back(next);
    }
    return *wideFocusChip_;
}

double WideCamera172::WideDefocus() const {
    return optics_.BlurWidth(wideActuator_->Height(), scene_.subjectMetres);
}

camera::PhaseView WideCamera172::WidePhaseView() const {
    const double codes =
        (optics_.FocusedUm(scene_.subjectMetres) - wideActuator_->Height()) / kWideUmPerCode;
    // The contrast: the spread of the scene's green reflectance over a 32 x 18 grid.
    double sum = 0, squares = 0;
    constexpr int kAcross = 32, kDown = 18;
    for (int y = 0; y < kDown; y++) {
        for (int x = 0; x < kAcross; x++) {
            const double g = scene_.pattern((x + 0.5) / kAcross, (y + 0.5) / kDown)[1];
            sum += g;
            squares += g * g;
        }
    }
    const double n = kAcross * kDown, mean = sum / n;
    const double spread = mean > 0 ? std::sqrt(std::max(squares / n - mean * mean, 0.0)) / mean : 0;
    return {codes / kWidePhaseGain + kWidePhaseOffset, std::min(spread / kFullPhaseContrast, 1.0)};
}

size_t WideCamera172::WrittenFrames(unsigned n) const {
    size_t written = 0;
    for (const auto& frame : frontEnd_->frames(n))
        written += frame.written;
    return written;
}

}  // namespace sim::host
