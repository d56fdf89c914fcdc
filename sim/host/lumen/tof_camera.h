#pragma once

// Board 172 with its development optical card B, as far as its rear time-of-flight camera needs
// it: the second Merlin chip on the SoC's second SPMI bus (0x3010'8000, interrupt line 30),
// running while ISP clock 1 runs and ISP pad 1 releases its reset, with its four bridged buses
// (8 to 11); on bridged bus 9 the time-of-flight module: its IMX590 at 0x10, its laser driver at
// 0x33 with the over-voltage companion at 0x34, and the module memory at 0x51 that the sensor's
// calibration and the laser's hardware type are read from; on bridged bus 10 the KRAV chip that
// makes the SPAD bias and laser supplies. The module draws its supplies from the second chip's
// outputs 19 and 26 (the receiver's analogue and the digital supplies) and is released by ISP
// pad 10 (the ISP's GPIO 14), all of which the board's start-up switches on; channel 5 has no
// rails of its own to switch. The rear and front cameras of the production board stay where
// `WideCamera172` puts them; the card moves some of them to other buses, so only channel 5 is
// meant to be set up on this board. The module's frames reach the chip over LPDP lane 8: beside
// the image, each frame's side-band packet goes through the receiver's back end that takes the
// lane to the side-band input port of that number (`ReceiveThrough`).

#include <array>
#include <deque>
#include <functional>
#include <memory>

#include "sim/core/bus.h"
#include "sim/core/clock.h"
#include "sim/core/line.h"
#include "sim/devices/camera/calibration/eeprom_device.h"
#include "sim/devices/camera/frontend/side_band.h"
#include "sim/devices/camera/i2c_bus.h"
#include "sim/devices/camera/isp_pins.h"
#include "sim/devices/camera/krav_dac.h"
#include "sim/devices/camera/lpdp_receiver.h"
#include "sim/devices/camera/merlin.h"
#include "sim/devices/camera/projector/talon_chip.h"
#include "sim/devices/camera/sensor/tof_sensor.h"
#include "sim/devices/camera/spmi_controller.h"
#include "sim/host/lumen/lumen_host.h"
#include "sim/world/camera/emitter_temperature.h"

namespace sim::host {

class TofCamera172 {
public:
    static constexpr unsigned kChannel = 5;
    // Boot argument 13: the development optical card B.
    static constexpr uint32_t kOpticalCard = 10;
    static constexpr uint32_t kSpmiBus1 = 0x3010'8000;
    static constexpr unsigned kSpmiLine = 30;
    // Bridged bus 9 (the second chip's bridge 1) and bus 10 (bridge 2).
    static constexpr unsigned kModuleBridge = 1;
    static constexpr unsigned kDacBridge = 2;
    static constexpr uint8_t kModuleMemoryAddress = 0x51;
    static constexpr unsigned kLanes[] = {8};

    // `line` raises or lowers the interrupt controller's line of that number.
    TofCamera172(Clock& clock, Bus& bus, camera::IspClockGates& gates, camera::IspPads& pads,
                 std::function<void(unsigned line, bool high)> line);
    ~TofCamera172();

    // The card's boot arguments on top of the production board's (`WideCamera172::Describe`):
    // the optical card, and the SPMI description with the second bus.
    static void Describe(LumenHost::Config& config);

    // The sensor's side-band data goes through `receiver` to `ports`: a frame whose lane no link
    // takes is lost.
    void ReceiveThrough(camera::LpdpReceiver& receiver, camera::SideBandPorts& ports);

    camera::TofSensor& sensor() { return *sensor_; }
    camera::TalonChip& laser() { return laser_; }
    camera::KravDac& dac() { return dac_; }
    calibration::EepromDevice& moduleMemory() { return moduleMemory_; }
    camera::Merlin& merlin() { return *merlin_; }
    // The laser module's temperature, which its NTC reads. The laser's own heat is not modelled:
    // the module follows its surroundings.
    world::EmitterTemperature& module() { return module_; }

private:
    void Poll();

    Clock& clock_;
    Clock::EventId poll_ = 0;
    world::EmitterTemperature module_;
    double ntcShown_ = -1000.0;
    std::unique_ptr<camera::SpmiController> spmi_;
    std::deque<camera::I2cBus> bridgeWires_;
    Line chipRunning_{"merlin2-running"};
    std::unique_ptr<camera::Merlin> merlin_;
    std::unique_ptr<camera::TofSensor> sensor_;
    camera::TalonChip laser_;
    camera::I2cRegisterDevice overVoltage_{1};
    calibration::EepromDevice moduleMemory_;
    camera::KravDac dac_;
};

}  // namespace sim::host
