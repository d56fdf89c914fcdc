// A camera board: the ISP's buses, pins, timers and receivers, the power chips beside it, and the
// wiring that brings supplies and clocks to each camera position.
#pragma once

#include <array>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/core/bus.h"
#include "sim/devices/camera/board_wiring.h"
#include "sim/devices/camera/i2c_controller.h"
#include "sim/devices/camera/isp_pins.h"
#include "sim/devices/camera/isp_timers.h"
#include "sim/devices/camera/jackal.h"
#include "sim/devices/camera/krav_dac.h"
#include "sim/devices/camera/lpdp_receiver.h"
#include "sim/devices/camera/merlin.h"
#include "sim/devices/camera/mipi_receiver.h"
#include "sim/devices/camera/warden_doorbell.h"

namespace sim::camera {

struct BoardConfig {
    uint32_t platform = 172;
    // The first prototype of board 172 or 173, with two Merlin chips; otherwise a production board.
    bool twoChips = false;
    Merlin::Config merlin;

    // Boot argument 12.
    uint32_t revision() const { return twoChips ? 1 : 3; }
};

class Board {
public:
    static constexpr unsigned kChannels = 6;

    // The input of the interrupt controller with that line number.
    using InterruptInput = std::function<Line&(unsigned line)>;

    // What boot argument 15 points to: where the SPMI controllers are.
    static constexpr std::array<uint32_t, 5> kSpmiDescription{0xF010'0000, 0, 0xF010'4000,
                                                              0xF010'8000, 0xF010'C000};
    static constexpr uint64_t kWardenBase = 0xF020'0000;

    struct Edge {
        Time time;
        Net net;
        bool high;
    };

    Board(Clock& clock, Bus& bus, const InterruptInput& interrupt, BoardConfig config = {});

    const BoardConfig& config() const { return config_; }

    // Camera positions. A device must outlive the firmware's run.

    // Puts a chip on the position's bus, behind the image sensor's supplies, clock and shutdown
    // pin.
    void AttachSensor(unsigned channel, uint8_t address, I2cDevice& device);
    I2cBus& sensorBus(unsigned channel);
    Line& sensorPower(unsigned channel) { return *sensorPower_.at(channel); }
    // Whether the ISP's receiver is set up for the wires of this position, so that frames arrive.
    bool ReceiverReady(unsigned channel) const;

    // Parts.

    // Buses 0-3 are the ISP's, 4-7 the first Merlin chip's and 8-11 the second's.
    I2cBus& i2c(unsigned bus) { return buses_.at(bus); }
    I2cController& i2cController(unsigned bus) { return controllers_.at(bus); }
    SpmiController& spmi(unsigned bus = 0) { return spmi_.at(bus); }
    Merlin& merlin(unsigned chip = 0) { return merlins_.at(chip); }
    Jackal& jackal() { return jackal_; }
    KravDac& dac() { return dac_; }
    IspTimers& timers() { return timers_; }
    LpdpReceiver& lpdp() { return lpdp_; }
    MipiReceiver& mipi(unsigned index) { return mipi_.at(index); }
    WardenDoorbell& warden() { return warden_; }

    Line& line(Net net);
    // Every change of an ISP pin or a Merlin output, in order.
    std::vector<Edge>& edges() { return edges_; }

private:
    void MapIspBlocks(Bus& bus, const InterruptInput& interrupt);
    void AddPowerChips(Bus& bus, const InterruptInput& interrupt);
    void Watch(Net::Chip chip, unsigned pins);
    // A line that is high while all of `nets` are.
    Line& AllOf(const std::vector<Net>& nets);
    const CameraWiring& Camera(unsigned channel) const;

    Clock& clock_;
    const BoardConfig config_;
    const BoardWiring& wiring_;

    std::deque<I2cBus> buses_;
    std::deque<I2cController> controllers_;
    std::deque<SpmiController> spmi_;
    std::deque<Merlin> merlins_;
    std::deque<RegisterFile> plainBlocks_;
    std::deque<Line> gates_;
    std::array<Line*, kChannels> sensorPower_{};
    IspClockGates clockGates_;
    IspPads pads_;
    IspTimers timers_;
    Jackal jackal_;
    KravDac dac_;
    LpdpReceiver lpdp_;
    std::array<MipiReceiver, 2> mipi_;
    WardenDoorbell warden_;
    std::vector<Edge> edges_;
};

}  // namespace sim::camera
