// The camera's stream as the sensor interface receives it: while the sensor model streams, its
// frames reach sensor interface n as the sensor begins them, each as long as the sensor's.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "camera/drivers/FE/CConfigDrv.h"
#include "camera/drivers/POWER/CPowerSupply.h"
#include "camera/illumination/projector/CStrobeShrike.h"
#include "camera/records/sMetaData.h"
#include "kfx/core/CBuffer.h"
#include "kfx/core/CFilter.h"

#include "sim/core/clock.h"
#include "sim/devices/camera/frontend/sensor_interfaces.h"
#include "sim/devices/camera/projector/shrike_chip.h"
#include "sim/devices/camera/sensor/image_sensor.h"
#include "tests/lumen/sensors/sensor_rig.h"

class CBufferPoolStatic;
class CICBase;
class CImageSensor;
class CPipe;
class CSMBusController;

namespace isp::testing {
class IspBench;
}

namespace capture_rig {

class SensorLink {
public:
    // How often the link looks at the sensor's streaming state.
    static constexpr sim::Time kPoll = sim::Microseconds(200);
    // How long after the sensor's frame start the interface sees it begin.
    static constexpr sim::Time kLag = sim::Microseconds(1);

    SensorLink(sim::Clock& clock, sim::camera::ImageSensor& sensor,
               sim::camera::SensorInterfaces& interfaces, unsigned n);
    ~SensorLink();

    unsigned Starts() const { return m_starts; }
    // The share of the stream's first frame that its active lines take, from the next stream's
    // start on (nine tenths unless set).
    void ActiveShare(unsigned tenths) { m_activeTenths = tenths; }
    // While set, the interface's frames begin `lead` before the sensor's, as if another line had
    // started them: frames that end ahead of those they should follow. 0 puts them back.
    void Lead(sim::Time lead) { m_lead = lead; }
    // Or `lag` after them, as if their start came late down the line.
    void Lag(sim::Time lag) { m_lead = sim::Time{0} - lag; }

private:
    void Poll();

    sim::Clock& m_clock;
    sim::camera::ImageSensor& m_sensor;
    sim::camera::SensorInterfaces& m_interfaces;
    unsigned m_n;
    bool m_streaming = false;
    unsigned m_starts = 0;
    sim::Time m_period = 0;     // of the interface's frames
    sim::Time m_lastStart = 0;  // of the sensor's newest frame at the last look
    std::atomic<sim::Time> m_lead{0};
    sim::Time m_appliedLead = 0;
    sim::Time m_active = 0;  // from a frame's start to its end
    unsigned m_activeTenths = 9;
    sim::Clock::EventId m_next = 0;
};

// A sensor model of `profile` on the board's rails and clock, on a bus of its own at 0x10, its
// frames reaching sensor interface n.
struct LinkedSensor {
    LinkedSensor(sim::Clock& clock, const sim::camera::ImageSensorProfile& profile,
                 sensor_rig::Board& board, sim::camera::SensorInterfaces& interfaces, unsigned n);
    // Takes the bus and the link down; the model stays until this goes.
    void Unlink();

    std::unique_ptr<sim::camera::ImageSensor> model;
    std::unique_ptr<SensorLink> link;
    std::unique_ptr<sensor_rig::DirectBus> bus;
};

// The IMX403 driver on `bus` as camera `index`, or null if the sensor does not answer.
CImageSensor* AttachImx403(CSMBusController* bus, const char* name, uint32_t index);
// Reads the sensor's module information and sets its output level: 0, or the first failure.
int SensorReady(CImageSensor& sensor);

// One channel's buffers: its raw, metadata and host-metadata pools and its main output pipe.
struct ChannelBuffers {
    ChannelBuffers(isp::testing::IspBench& bench, size_t rawBytes, size_t rawBuffers,
                   size_t metaBuffers, size_t hostBytes);
    ~ChannelBuffers();
    ChannelBuffers(const ChannelBuffers&) = delete;
    ChannelBuffers& operator=(const ChannelBuffers&) = delete;

    // Gives `camera`'s channel the three pools and the output: 0, or the first refusal.
    int Bind(CICBase& camera, uint64_t channel);
    // Whether every buffer of the three pools is back in its pool.
    bool AllBack() const;

    const size_t rawBuffers;
    const size_t metaBuffers;
    CBufferPoolStatic* raw = nullptr;
    CBufferPoolStatic* meta = nullptr;
    CBufferPoolStatic* host = nullptr;
    CPipe* out = nullptr;
};

// Spawns `sink`, binds its input 0 to `in` and starts it: 0, or the first failure.
int StartSink(CFilter& sink, CPipe& in);

// The camera pairs' benches stream this mode: 2112 x 1188 at 240 frames a second, small enough for
// a few raw buffers a channel.
inline constexpr int kPairConfig = 4;
inline constexpr uint32_t kPairStride = 2112 * 2;
inline constexpr uint32_t kPairHeight = 1188;
inline constexpr size_t kPairRawBuffers = 3;
inline constexpr size_t kPairMetaBuffers = 4;

// Each channel its own front-end pipe.
class ChannelPipes final : public CFEPipeAssignment {
public:
    uint32_t GetFEPIndex(uint32_t channel) override { return channel; }
};

// The synchronisation word of a frame's record.
inline uint32_t SyncWordOf(const sMetaData& meta) {
    uint32_t word = 0;
    std::memcpy(&word, &meta.syncWord, sizeof word);
    return word;
}

// At the end of a channel's "ICOut": keeps what `keep` takes of each frame's record and gives every
// buffer back.
template <typename Frame>
class RecordSink final : public CFilter {
public:
    using Keep = std::function<Frame(const sMetaData&)>;
    explicit RecordSink(Keep keep)
        : CFilter("ICSink", nullptr, 55, 1, 0, 0), m_keep(std::move(keep)) {}
    std::vector<Frame> frames;

protected:
    void BufferProcessor(size_t, size_t count, CBuffer** buffers, size_t, void*) override {
        if (count >= 2 && buffers[0] && buffers[1])
            frames.push_back(m_keep(*static_cast<const sMetaData*>(buffers[1]->PlaneAddress(0))));
        for (size_t i = 0; i < count; i++)
            if (buffers[i])
                buffers[i]->Release();
    }

private:
    Keep m_keep;
};

// A board's supply that switches each place of a module through the driver registered there, as
// the board's own does, with every kind of place but the photometer's in a module's word.
class ServingSupply final : public CPowerSupply {
public:
    ServingSupply() : CPowerSupply("ServingSupply", nullptr, 0) {
        Run();
        WaitTaskReady();
    }

protected:
    void CmdInit(bool) override {}
    bool CmdTurnOnDevicePower(uint32_t word) override { return Serve(word, true); }
    bool CmdTurnOffDevicePower(uint32_t word) override { return Serve(word, false); }
    uint32_t ConvertPowerRailBitfields(size_t module, ePowerRail kind) const override {
        return PowerWord(module, kind == POWER_RAIL_ALL ? 0xF : PowerRailBit(kind));
    }

private:
    bool Serve(uint32_t word, bool on) {
        for (const ePowerRail kind :
             {POWER_RAIL_SENSOR, POWER_RAIL_SENSOR2, POWER_RAIL_FOCUS, POWER_RAIL_STROBE})
            if ((PowerWordRails(word) & PowerRailBit(kind)) != 0)
                PlaceServe(PowerWordModule(word), kind, on);
        return true;
    }
};

// The projector's driver chip powered on a bus of its own, and its driver made for the flood LED.
struct ShrikeOnItsBus {
    sim::camera::ShrikeChip chip;
    sensor_rig::DirectBus bus;
    std::unique_ptr<CStrobeShrike> shrike;
    explicit ShrikeOnItsBus(double ntcDegrees = -1) {
        chip.PowerChanged(true);
        if (ntcDegrees >= 0)
            chip.SetNtcDegrees(ntcDegrees);
        bus.Attach(sim::camera::ShrikeChip::kAddress, chip);
    }
    CStrobeShrike* Driver() {
        shrike.reset(CStrobeShrike::IsAttached(&bus, "Shrike", nullptr, 0));
        if (shrike)
            shrike->SetLEDType(static_cast<eFlashLEDType>(4), 0);
        return shrike.get();
    }
};

}  // namespace capture_rig
