#pragma once

// Lumen on board 172 with its rear wide and tele cameras and its front colour camera, for the image
// on the emulated core: the
// chip's own blocks (the interrupt controller, the doorbell block with the ISP's timers, clock
// gates and control, the ISP's pads, I2C controllers and receivers, the ISP and its depth engine,
// the SoC's first SPMI bus), the two cameras around them, and the host, which boots the image with
// the board's description.

#include <array>
#include <deque>
#include <map>
#include <memory>
#include <span>
#include <vector>

#include "sim/core/chip.h"
#include "sim/core/emulated/emulated_core.h"
#include "sim/devices/camera/actuator/ad5844_actuator.h"
#include "sim/devices/camera/actuator/focus_actuator.h"
#include "sim/devices/camera/depth/depth_engine.h"
#include "sim/devices/camera/frontend/sensor_interfaces.h"
#include "sim/devices/camera/frontend/statistics_pipes.h"
#include "sim/devices/camera/i2c_bus.h"
#include "sim/devices/camera/i2c_controller.h"
#include "sim/devices/camera/isp/isp.h"
#include "sim/devices/camera/isp_pins.h"
#include "sim/devices/camera/isp_timers.h"
#include "sim/devices/camera/lpdp_receiver.h"
#include "sim/devices/camera/merlin.h"
#include "sim/devices/camera/mipi_receiver.h"
#include "sim/devices/camera/projector/quokka_chip.h"
#include "sim/devices/camera/projector/shrike_chip.h"
#include "sim/devices/camera/sensor/image_sensor.h"
#include "sim/devices/camera/sensor/vd56_sensor.h"
#include "sim/devices/camera/spmi_controller.h"
#include "sim/devices/camera/strobe/led_flash_chip.h"
#include "sim/devices/lumen/debug_block.h"
#include "sim/devices/lumen/lumen_models.h"
#include "sim/host/lumen/lumen_host.h"
#include "sim/world/camera/emitter_temperature.h"
#include "sim/world/camera/focus_optics.h"
#include "sim/world/camera/scene.h"

namespace sim::host {

// Board 172's rear cameras around a Lumen chip's blocks: the Merlin chip on the SoC's first SPMI
// bus, running while ISP clock 0 runs and ISP pad 0 releases its reset, with its four bridged
// buses; the wide camera's IMX403 on bridged bus 4 and the tele camera's IMX356 on bridged bus 6,
// each powered and clocked by the chip's outputs (the tele's shutdown line is ISP pad 9), with the
// wide module's focus and stabiliser chip (an AD5843 at 0x1C) beside its sensor on bus 4, and their
// flash, two LM3566 chips at 0x63 and 0x67 on bridged bus 5; the ISP's sensor interfaces that take
// their frames (0 the wide's, 1 the tele's); and the statistics pipes that see them (pipe n
// interface n's): the scene through the exposure and gains that each sensor latched for each
// frame. The front colour camera's IMX514 answers at 0x10 on the chip's own I2C bus 2, clocked by
// ISP clock 1, supplied by the chip's output 4 and released by ISP pad 8; its frames reach sensor
// interface 2 over LPDP lanes 0 and 1. The front infrared camera's VD56G0 answers at 0x18 on
// bridged bus 7, clocked by ISP clock 2, supplied by the Merlin chip's output 26 and released by
// ISP pad 1; its frames reach sensor interface 3 through the CSI-2 receiver 0, and its projector's
// driver chip answers at 0x55 on the chip's own I2C bus 0. The colour sensor's frame starts run
// on a trace to the infrared sensor's sync input.
// The picture of the frame that `sensor` exposed last, as raw code values (0 to 255) at (u, v):
// the scene's radiance times the exposure time and the analogue and digital gains that the
// sensor's registers held for that frame (an IMX403's: analogue 256 / (256 - code), digital
// code / 32 with the reset value 0 passing the picture unchanged), on the chip's pedestal.
std::array<double, 3> LatchedPicture(const camera::ImageSensor& sensor, const world::Scene& scene,
                                     double u, double v);
// The same picture kept as it is now, for the frame that `sensor` exposes: its exposure, gains
// and a copy of `scene`, whatever the sensor latches or the scene does later.
camera::IspPicture LatchedFrame(const camera::ImageSensor& sensor, const world::Scene& scene);

class WideCamera172 {
public:
    static constexpr uint32_t kPlatform = 172;
    // SYNTHETIC: the wide module's calibrated focus range in the coil's native drive codes
    // (1024 drives no current): infinity down, the lens 10 um above its bottom stop, half the
    // way to where it focuses at infinity; macro up, the lens focusing at 10 cm. A host spreads
    // the focus positions over this range; the module's phase-pixel calibration reads lens
    // positions of this range.
    static constexpr uint16_t kWideInfinityCode = 512;
    static constexpr uint16_t kWideMacroCode = 1837;

    // `profile` is the wide module's sensor: the board takes the IMX403 or the IMX503.
    WideCamera172(Clock& clock, Bus& bus, camera::Isp& isp, camera::SpmiController& spmi,
                  camera::IspClockGates& gates, camera::IspPads& pads,
                  const camera::ImageSensorProfile& profile = camera::kImx403Profile);
    ~WideCamera172();

    // The board's platform number and SPMI description for the host to boot the image with.
    static void Describe(LumenHost::Config& config);

    // The wide camera's sensor (channel 0).
    camera::ImageSensor& sensor() { return *wide_.sensor; }
    // The wide module's focus and stabiliser chip (an AD5843), on the wide sensor's bus.
    camera::Ad5844Actuator& actuator() { return *wideActuator_; }
    // The wide module built with another actuator, before the image boots. An AD5843 or AD5844
    // (`variant`) with its registers at `base` and its sensor block at base + 1, in place of the
    // AD5843 at 0x1C, on the same lens and at the same temperature.
    camera::Ad5844Actuator& FitWideActuator(const camera::Ad5844ChipVariant& variant, uint8_t base);
    // Or a chip of the focus chip models at its own address, with the port that its kind answers
    // at the next one: the ROHM position-sensing chips' sensor port (16-bit or packed 12-bit
    // readings) or the hall-sensed stabilisers' frame port. The AD5843 leaves the bus; its lens
    // stays at rest.
    enum class ChipPort : uint8_t { kNone, kRohmWords, kRohmPacked, kHall };
    camera::FocusActuator& FitWideFocusChip(const camera::FocusChipProfile& chip,
                                            ChipPort port = ChipPort::kNone);
    // The tele camera's sensor (channel 1).
    camera::ImageSensor& tele() { return *tele_.sensor; }
    // The front colour camera's sensor (channel 2), which the board attaches to its bus.
    camera::ImageSensor& front() { return *front_.sensor; }
    static constexpr unsigned kFrontBus = 2;
    static constexpr uint8_t kFrontAddress = 0x10;
    // The front infrared camera's sensor (channel 3), on bridged bus 7.
    camera::Vd56Sensor& infrared() { return *infrared_; }
    // The infrared camera's projector, which the board attaches to the chip's bus 0 on its supply:
    // the Merlin chip's output 6, its enable, which the board's power-up raises.
    camera::ShrikeChip& projector() { return projector_; }
    Line& projectorSupply();
    // The projector module's optics monitor, on the infrared camera's bridged bus 7.
    camera::QuokkaChip& projectorMonitor() { return projectorMonitor_; }
    // The projector module's emitter: it warms while the driver chip fires and cools towards its
    // ambient air, and the chip's NTC reads it.
    world::EmitterTemperature& emitter() { return emitter_; }
    static constexpr unsigned kProjectorBus = 0;
    // The CSI-2 receiver in front of the infrared camera's interface, which the board maps with
    // its interrupt line.
    camera::MipiReceiver& mipi() { return mipi_; }
    static constexpr uint64_t kMipiController = 0x2'2BAF'4000;
    static constexpr uint64_t kMipiWrapper = 0x2'2BAF'8000;
    static constexpr unsigned kMipiLine = 22;
    // The rear cameras' flash: two LM3566 chips on bridged bus 5, the first at 0x63, the second
    // strobe module at 0x67.
    camera::Lm3566& flash(unsigned chip = 0) { return chip == 0 ? flash_ : secondFlash_; }
    // The frames that the wide camera's sensor interface wrote into memory.
    size_t WrittenFrames() const { return WrittenFrames(kWideInterface); }
    // The frames that sensor interface `n` wrote into memory.
    size_t WrittenFrames(unsigned n) const;
    static constexpr unsigned kWideInterface = 0;
    static constexpr unsigned kTeleInterface = 1;
    static constexpr unsigned kFrontInterface = 2;
    static constexpr unsigned kInfraredInterface = 3;
    // The front end's sensor interfaces and reading DMAs.
    const camera::SensorInterfaces& frontEnd() const { return *frontEnd_; }
    camera::SensorInterfaces& frontEnd() { return *frontEnd_; }
    // What the camera looks at; a change reaches the next frame's statistics.
    world::Scene& scene() { return scene_; }
    camera::StatisticsPipes& statistics() { return *statistics_; }
    // The statistics pipe that the wide camera's interface feeds.
    static constexpr unsigned kStatisticsPipe = 0;
    // The statistics pipe of the tele camera's interface, or of the front camera's while it is the
    // one that streams.
    static constexpr unsigned kSharedStatisticsPipe = 1;
    // Code values a lux-second on a white surface gives at unity gain.
    static constexpr double kSensitivity = 9.2;

    // The link between the wide sensor and its interface breaks: the sensor goes on streaming and
    // no frame reaches the chip any more.
    void CutLink() { wide_.linkCut = true; }
    // The receiver in front of the interfaces: frames get through only while it has a link up on
    // the camera's lanes.
    void ReceiveThrough(const camera::LpdpReceiver& receiver) { receiver_ = &receiver; }

    // The picture of the frame that the wide sensor exposed last (`LatchedPicture`), blurred by
    // the defocus of the wide lens.
    std::array<double, 3> Picture(double u, double v) const;
    // The wide module's optics: with the focus axis's position and the scene's subject distance
    // they give the wide camera's defocus.
    world::camera::FocusOptics& optics() { return optics_; }
    // The wide picture's defocus now: the circle of confusion as a share of its width.
    double WideDefocus() const;
    // What the wide sensor's phase pixels see now (an IMX503's): the lens's defocus as their
    // shift and the scene's contrast.
    camera::PhaseView WidePhaseView() const;

private:
    // A sensor and the interface that takes its frames.
    struct Camera {
        std::unique_ptr<camera::ImageSensor> sensor;
        unsigned interface = 0;
        std::span<const unsigned> lanes;             // the camera's LPDP lanes, in the link's order
        const camera::MipiReceiver* mipi = nullptr;  // the CSI-2 link's receiver, if not LPDP
        bool streaming = false;
        bool linkCut = false;
        Time period = 0;     // of the interface's frames
        Time lastStart = 0;  // of the sensor's newest frame at the last look
        Time active = 0;     // from a frame's start to its end
    };

    // Starts and stops each sensor interface with its sensor's stream, as the receiver in front of
    // it does, and keeps its frames as long as the sensor's.
    void Poll();
    void WarmEmitter();
    void Follow(Camera& camera);
    // Takes the wide module's actuator off its bus.
    void DetachWideActuator();
    Camera& Of(unsigned interface) {
        switch (interface) {
        case kTeleInterface:
            return tele_;
        case kFrontInterface:
            return front_;
        case kInfraredInterface:
            return ir_;
        default:
            return wide_;
        }
    }

    Clock& clock_;
    camera::Isp* isp_ = nullptr;
    std::deque<camera::I2cBus> bridgeWires_;
    Line chipRunning_{"merlin-running"};
    std::unique_ptr<camera::Merlin> merlin_;
    camera::Lm3566 flash_;
    camera::Lm3566 secondFlash_;
    Camera wide_;
    std::unique_ptr<camera::Ad5844Actuator> wideActuator_;
    std::unique_ptr<camera::FocusActuator> wideFocusChip_;
    std::unique_ptr<camera::I2cDevice> wideChipPort_;
    std::vector<uint8_t> wideActuatorAddresses_;  // what the wide module's actuator answers at
    Camera tele_;
    // A chip without the host's provisioning: it boots on its own certificate.
    camera::SecureBootChip frontChip_;
    camera::ImageSensorProfile frontProfile_;
    Camera front_;
    camera::MipiReceiver mipi_;
    camera::Vd56Sensor* infrared_ = nullptr;  // ir_'s sensor
    Camera ir_;
    camera::ShrikeChip projector_;
    camera::QuokkaChip projectorMonitor_;
    world::EmitterTemperature emitter_;
    double ntcShown_ = 0.0;  // the emitter's temperature the NTC was last set to
    std::unique_ptr<camera::SensorInterfaces> frontEnd_;
    std::unique_ptr<camera::StatisticsPipes> statistics_;
    world::Scene scene_;
    world::camera::FocusOptics optics_;
    Clock::EventId poll_ = 0;
    const camera::LpdpReceiver* receiver_ = nullptr;
};

class CameraBoard {
public:
    static constexpr uint64_t kSharedBase = 0x1000'0000;
    static constexpr uint64_t kSharedSize = 0x1000'0000;

    // Lumen's RAM and the host's shared memory, in one block.
    static uint64_t RamBytes();

    // Maps everything on the core's bus; the caller boots the image afterwards. With `block`, the
    // RAM is its first RamBytes(), beside whatever else the block holds; else a block of its own.
    // `firmwareShare` is the part of the shared memory that serves the firmware's requests (0:
    // the host's default, LumenHost::Config::allocatorSize).
    CameraBoard(Chip& chip, emulated::EmulatedCore& core, Ram* block = nullptr,
                uint64_t firmwareShare = 0);

    LumenHost& host() { return *host_; }
    camera::ImageSensor& sensor() { return camera_->sensor(); }
    camera::ImageSensor& tele() { return camera_->tele(); }
    camera::ImageSensor& front() { return camera_->front(); }
    size_t WrittenFrames() const { return camera_->WrittenFrames(); }
    world::Scene& scene() { return camera_->scene(); }
    WideCamera172& camera() { return *camera_; }
    camera::Isp& isp() { return *isp_; }
    lumen::InterruptController& interrupts() { return controller_; }
    camera::DepthEngine& depthEngine() { return *depthEngine_; }

private:
    Clock& clock_;
    Bus& bus_;
    lumen::InterruptController controller_;
    lumen::DoorbellBlock doorbells_{controller_};
    lumen::ClockRegister clockRegister_{24};
    lumen::ControlRegister control_;
    lumen::PerformanceMonitor performance_;
    lumen::DebugBlock debugBlock_;
    std::unique_ptr<camera::IspTimers> timers_;
    camera::IspClockGates gates_;
    RegisterFile ispControl_{"isp-control"};
    RegisterFile ispOverrides_{"isp-overrides"};
    camera::IspPads pads_;
    std::deque<camera::I2cBus> wires_;
    std::deque<camera::I2cController> i2c_;
    camera::LpdpReceiver lpdp_;
    RegisterFile spmiConfig_{"spmi-config"};
    std::unique_ptr<camera::SpmiController> spmi_;
    std::map<unsigned, Line> ispLines_;
    std::unique_ptr<camera::Isp> isp_;
    std::unique_ptr<camera::DepthEngine> depthEngine_;
    std::unique_ptr<WideCamera172> camera_;
    std::unique_ptr<LumenHost> host_;
};

}  // namespace sim::host
