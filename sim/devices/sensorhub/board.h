#pragma once

// The always-on coprocessor's blocks and the sensors on its buses, mapped on the core's bus at the
// addresses of the board map and wired to its interrupt controller. The sensors sample one
// trajectory.

#include <array>
#include <memory>

#include "sim/core/bus.h"
#include "sim/core/core.h"
#include "sim/devices/camera/projector/wombat_chip.h"
#include "sim/devices/kit/generic_timer.h"
#include "sim/devices/kit/interrupt_controller.h"
#include "sim/devices/kit/mailbox.h"
#include "sim/devices/kit/spmi.h"
#include "sim/devices/kit/uart.h"
#include "sim/devices/kit/wrapper.h"
#include "sim/devices/sensorhub/audio.h"
#include "sim/devices/sensorhub/audio_chips.h"
#include "sim/devices/sensorhub/bus_sequencer.h"
#include "sim/devices/sensorhub/gpio.h"
#include "sim/devices/sensorhub/i2c.h"
#include "sim/devices/sensorhub/light.h"
#include "sim/devices/sensorhub/platform_blocks.h"
#include "sim/devices/sensorhub/radar.h"
#include "sim/devices/sensorhub/ranging_chip.h"
#include "sim/devices/sensorhub/sensors.h"
#include "sim/devices/sensorhub/touch.h"
#include "sim/world/touch.h"
#include "sim/world/trajectory.h"

namespace sim::sensorhub {

// The projector module's temperature monitor on the open bus at 0x33, the I2C service's exception
// device: the camera reaches it only through the service's requests. A write's first byte selects
// the register; the bytes after it are written there, and reads continue from it.
class MonitorTarget : public I2cTarget {
public:
    explicit MonitorTarget(Clock& clock)
        : chip([&clock] { return static_cast<uint64_t>(clock.now() / Milliseconds(1)); }) {}
    bool Start(bool read) override;
    bool WriteByte(uint8_t byte) override;
    uint8_t ReadByte() override;

    // The model itself: its temperature, status and faults (SetNack, SetStuckBusy).
    camera::WombatChip chip;

private:
    uint8_t reg_ = 0;
    bool addressed_ = false;
};

class VigilBoard {
public:
    struct Options {
        bool compass600 = false;  // Fit the other magnetometer instead.
        Bmp284::Layout pressureLayout = Bmp284::Layout::k24Bit;
        uint8_t inertialRevision = 33;
        size_t mailboxDepth = 32;
        world::Sound sound = world::Sound::Ramp();  // What the microphones hear.
        const world::LightScene* light = nullptr;   // The board's own steady light when null.
        const world::RadarScene* radar = nullptr;   // An empty scene when null.
        const world::TouchScene* touch = nullptr;   // No taps when null.
    };

    VigilBoard(Clock& clock, Bus& bus, Core& core, const world::Trajectory& trajectory)
        : VigilBoard(clock, bus, core, trajectory, Options{}) {}
    VigilBoard(Clock& clock, Bus& bus, Core& core, const world::Trajectory& trajectory,
               Options options);

    // The processor wrapper: the interrupt controller and the core's control registers.
    kit::ProcessorWrapper wrapper;
    kit::InterruptController& controller;
    kit::GenericTimer timer;
    kit::Mailbox mailbox;
    Gpio gpio0{"gpio0"}, gpio1{"gpio1"};
    I2cController i2c0, i2cm0, i2cm1;
    BusSequencer spi0, sequencerI2c0, sequencerI2c1;
    RegisterFile spiController{"spi"};
    PowerManager powerManager{"power manager"};
    RegisterFile powerManagerSecond{"power manager settings"};
    HostPower hostPower;
    Watchdog watchdog{"watchdog"};
    std::array<kit::Uart, 3> uarts{kit::Uart("uart0"), kit::Uart("uart1"), kit::Uart("uart2")};
    std::array<std::unique_ptr<RegisterFile>, 5> tunables;
    RegisterFile pads{"pads"};
    DoorbellPage cameraDoorbells{"camera doorbells"};
    DoorbellPage bmuDoorbells{"bmu doorbells"};
    Bmi262 inertial;
    Hscdtd602a compass;
    Hscdt600a compass600;
    Bmp284 pressure;
    MonitorTarget monitor;
    kit::SpmiController spmi;  // The radio chips' bus; the chips answer as plain registers.
    // The always-on audio blocks and the microphones.
    world::Sound sound;
    AudioClockGenerator audioClocks{"audio clock generator"};
    std::array<SerialAudioBlock, 2> mca{SerialAudioBlock("mca0"), SerialAudioBlock("mca1")};
    std::array<RegisterFile, 2> mcaFifos{RegisterFile("mca0 fifo a"), RegisterFile("mca0 fifo b")};
    RegisterFile shim{"audio shim"};
    ShimReceiveChannel microphones;
    kit::DomainBlock audioPower;
    world::LightScene steadyLight;
    Wp318 light;  // The ambient-light sensor on "i2cm1".
    world::RadarScene emptyRadarScene;
    Vl62l0 radar;           // The proximity radar on "i2cm0".
    RangingChip ranging;    // The ultra-wideband chip on "spi0", powered on when told.
    TouchController touch;  // The touch controller on its serial port and two lines.
    // Bytes from the touch controller that found its port off or its receiver disabled.
    uint32_t touchBytesLost = 0;
    // The audio DSP: its memory window (reached in 32-bit words) below and above the wrapper
    // globals, the wrapper-misc block and the DSP-side serial-audio blocks (one file: their
    // windows overlap).
    RegisterFile audioDspMemory{"audio dsp memory"}, audioDspControl{"audio dsp control"};
    AudioDspGlobals audioDspGlobals{"audio dsp globals"};
    RegisterFile audioDspMisc{"audio dsp misc"};
    RegisterFile audioDspMca{"audio dsp mca"};
    // The audio chips on the open bus: the actuator's and the bottom speaker's amplifiers and
    // the codec.
    Cs35l27 actuatorAmp, bottomAmp;
    Cs42l77 codec;

    // The interrupt line of a camera link or of the BMU link, as the peers raise it.
    Line& line(uint32_t number) { return controller.line(number); }

private:
    void TouchToPort(uint8_t byte);
    void PortToTouch(uint8_t byte);

    Clock& clock_;
    std::vector<std::unique_ptr<PoweredBlock>> powered_;
    Clock::EventId touchIdle_ = 0;
    Time touchWireFree_ = 0;
};

}  // namespace sim::sensorhub
