// A camera channel on the build machine: a bus controller that hands each transfer straight to the
// sensor model, and a board whose GPIO lines are the model's supplies and clock.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "kfx/os/primitives.h"

#include "camera/bases/CImageSensor/sensor_board.h"
#include "camera/drivers/I2C/CSMBusController.h"
#include "camera/records/connectivity.h"
#include "kfx/testing/FrameworkTest.h"
#include "sim/core/clock.h"
#include "sim/core/line.h"
#include "sim/devices/camera/lpdp_receiver.h"
#include "sim/devices/camera/sensor/image_sensor.h"

namespace sensor_rig {

// Transfers complete at once. Staged writes go out at Trigger, which checks the blanking margin
// as the controller does: the batch at 1.5 times its bits at the bus clock must fit the time left.
class DirectBus final : public CSMBusController {
public:
    static constexpr size_t kFifoBytes = 120;

    DirectBus();

    void Attach(uint8_t address, sim::camera::I2cDevice& device) { m_devices[address] = &device; }
    void Info() const override {}

    int ReadWithPriority(uint16_t device, const uint8_t* address, size_t addressLength,
                         uint8_t* buffer, size_t length, int priority, uint32_t timeout) override;
    int WriteWithPriority(uint16_t device, const uint8_t* address, size_t addressLength,
                          const uint8_t* data, size_t length, int priority,
                          uint32_t timeout) override;
    int ReadAsync(uint16_t, const uint8_t*, size_t, uint8_t*, size_t, SemaphoreId,
                  uint32_t) override {
        return SMB_FAILED;
    }
    int EnqueueWrite(uint16_t device, const uint8_t* address, size_t addressLength,
                     const uint8_t* data, size_t length, uint32_t priority) override;
    int EnqueueQuickWrite(uint16_t device, uint32_t address, size_t addressLength, uint32_t data,
                          size_t length, uint32_t priority) override;
    int Trigger(bool checkTime, eDeviceI2CUpdateType type, SemaphoreId done) override;
    void RegisterVBlankMargin(VBlankMarginFn margin, void* user) override {
        m_margin = margin;
        m_marginUser = user;
    }
    // What the registered margin answers now for `type`: 0xFFFFFFFF is no limit.
    uint32_t MarginNow(eDeviceI2CUpdateType type) const {
        return m_margin ? m_margin(m_marginUser, type) : 0xFFFFFFFF;
    }
    int Wait(int, uint32_t) override { return SMB_OK; }
    int SetOutputClockFrequency(uint32_t hz) override {
        m_hz = hz;
        return SMB_OK;
    }

    int ReadWithFlags(uint16_t device, const uint8_t* address, size_t addressLength,
                      uint8_t* buffer, size_t length, uint32_t flags, uint32_t timeout) override {
        m_readFlags.push_back(flags);
        return CSMBusController::ReadWithFlags(device, address, addressLength, buffer, length,
                                               flags, timeout);
    }

    size_t Queued() const { return m_queue.size(); }
    // A controller that sends triggered writes on its own time: they wait in flight until `Send`,
    // until a synchronous transfer (which follows them on the bus), or until a trigger that asks
    // to be told when its batch has ended. Off, each trigger sends at once.
    void SendLater(bool on) {
        m_sendLater = on;
        if (!on)
            Send();
    }
    int Send();
    size_t InFlight() const { return m_inFlight.size(); }
    // The option word of each flagged read, in order.
    const std::vector<uint32_t>& ReadFlags() const { return m_readFlags; }

    // Every transfer with a 16-bit register address, in the order it reached a device.
    struct Access {
        bool read;
        uint16_t reg;
        bool operator==(const Access&) const = default;
    };
    const std::vector<Access>& Accesses() const { return m_accesses; }
    void AccessesClear() { m_accesses.clear(); }
    // Gives back the memory of every log (accesses, read flags, time-outs), for a caller that keeps
    // the bus across many runs.
    void LogsFree() {
        std::vector<Access>().swap(m_accesses);
        std::vector<uint32_t>().swap(m_readFlags);
        std::vector<uint32_t>().swap(m_timeouts);
    }
    // The time-out of each synchronous read and write, in order.
    const std::vector<uint32_t>& TimeOuts() const { return m_timeouts; }

private:
    struct Staged {
        uint16_t device;
        std::vector<uint8_t> bytes;  // register address, then data
    };
    sim::camera::I2cDevice* Find(uint16_t device) const;
    int Transfer(uint16_t device, const std::vector<uint8_t>& bytes);

    std::map<uint16_t, sim::camera::I2cDevice*> m_devices;
    std::vector<Staged> m_queue;
    std::vector<Staged> m_inFlight;
    bool m_sendLater = false;
    std::vector<uint32_t> m_readFlags;
    std::vector<Access> m_accesses;
    std::vector<uint32_t> m_timeouts;
    VBlankMarginFn m_margin = nullptr;
    void* m_marginUser = nullptr;
    uint32_t m_hz = 1'000'000;
};

// Board 172's channel 0 as the sensor drivers see it: GPIO lines 1 to 6 are the sensor's rails
// (entries 0 to 3), its clock (entry 8) and its shutdown line (entry 9).
class Board final : public CSensorBoard {
public:
    Board();
    ~Board() override;

    bool GpioSet(uint32_t gpio, bool level) override;
    bool PowerRailGet(uint64_t channel, uint32_t kind, sPowerRailInfo* rails) override;
    uint16_t LpdpOutputLevelGet(uint64_t) const override { return 300; }
    uint32_t LpdpLaneSwapGet(uint64_t) const override { return m_laneSwap; }
    void LaneSwapSet(uint32_t swap) { m_laneSwap = swap; }
    int32_t LpdpPortGet(uint64_t) const override { return m_lpdpPort; }
    void LpdpPortSet(int32_t port) { m_lpdpPort = port; }
    uint32_t BoardIdGet() const override { return m_boardId; }
    void BoardIdSet(uint32_t id) { m_boardId = id; }
    uint32_t SensorPlatformIdGet() const override { return m_platform; }
    void PlatformIdSet(uint32_t platform) { m_platform = platform; }
    uint32_t BootArgGet(size_t index) const override { return index == 0 ? m_bootArg0 : 0; }
    void BootArg0Set(uint32_t word) { m_bootArg0 = word; }
    bool GpioExists(uint32_t gpio) const override { return gpio == 35 || gpio == 36; }
    int32_t EmbeddedStreamGet(uint64_t) const override { return m_embeddedStream; }
    void EmbeddedStreamSet(int32_t stream) { m_embeddedStream = stream; }
    CSMBusController* PlaceholderBusGet() const override { return m_placeholder; }
    void PlaceholderBusSet(CSMBusController* bus) { m_placeholder = bus; }
    // The camera whose sensor the rails feed (0 unless moved).
    void RailsChannelSet(uint64_t channel) { m_railsChannel = channel; }
    // The supply outputs asked for, in order.
    struct sMiscOutput {
        uint32_t output;
        float level;
        int flag;
        uint64_t channel;
    };
    bool MiscOutputSet(uint32_t output, float level, int flag, uint64_t channel) override {
        m_miscOutputs.push_back({output, level, flag, channel});
        return true;
    }
    const std::vector<sMiscOutput>& MiscOutputs() const { return m_miscOutputs; }

    std::vector<sim::Line*> Supplies();
    sim::Line& Clock() { return m_lines[5]; }
    bool AnyHigh() const;
    // GPIO lines in the order they were driven: +n high, -n low.
    const std::vector<int>& Sequence() const { return m_sequence; }

private:
    uint64_t m_railsChannel = 0;
    std::array<sim::Line, 7> m_lines;  // by GPIO number; 0 unused
    std::vector<int> m_sequence;
    std::vector<sMiscOutput> m_miscOutputs;
    uint32_t m_boardId = 'Q';
    uint32_t m_bootArg0 = 0;
    uint32_t m_platform = 0;
    uint32_t m_laneSwap = 0;
    int32_t m_lpdpPort = -1;  // the rig has no receiver unless a test maps one
    int32_t m_embeddedStream = -1;
    CSMBusController* m_placeholder = nullptr;
};

// The depth camera's LPDP receiver link as the capture leaves it before the sensor trains: the
// receiver model behind the firmware's register accesses (the other registers its driver touches,
// the side-band ports', keep what is written to them), and link 4 set up by the receiver's own
// driver for channel 0 on lane 8. The channel's record is the board's while the object lives.
class DepthReceiverLink final : public kfx::testing::RegisterSpace {
public:
    static constexpr int32_t kLink = 4;
    static constexpr int32_t kLane = 8;

    DepthReceiverLink();
    ~DepthReceiverLink() override;

    // Sets the link up through the receiver's driver; the registers must be this object's.
    int Train();
    sim::camera::LpdpReceiver& receiver() { return m_receiver; }

    uint32_t Read(uint64_t address) override;
    void Write(uint64_t address, uint32_t value) override;

private:
    sim::camera::LpdpReceiver m_receiver;
    std::map<uint64_t, uint32_t> m_other;
    std::array<sVirtualChannel, 1> m_channels{};
};

}  // namespace sensor_rig
