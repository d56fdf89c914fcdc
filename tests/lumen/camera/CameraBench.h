#pragma once

// Board 172 (V8x) on the build machine, as far as its rear wide camera needs it: the ISP and its
// sensor interfaces, the ISP's own buses, clock gates, pads and timers, the Merlin chip on SPMI
// bus 0 with its four bridged buses, and the IMX403 model on bridged bus 4, powered and clocked by
// the chip's outputs. The firmware's system configurator runs on them; the shared memory that the
// host gives the camera lies in the bench's RAM, where the ISP's DMA reaches it.

#include <deque>
#include <memory>
#include <vector>

#include "camera/flow/graph/FlowSharedMemory.h"
#include "sim/devices/camera/frontend/sensor_interfaces.h"
#include "sim/devices/camera/frontend/statistics_pipes.h"
#include "sim/devices/camera/i2c_bus.h"
#include "sim/devices/camera/i2c_controller.h"
#include "sim/devices/camera/isp_pins.h"
#include "sim/devices/camera/isp_timers.h"
#include "sim/devices/camera/merlin.h"
#include "sim/devices/camera/sensor/image_sensor.h"
#include "sim/devices/camera/spmi_controller.h"
#include "sim/devices/lumen/lumen_models.h"
#include "sim/host/lumen/shared_allocator.h"
#include "sim/world/camera/scene.h"
#include "tests/isp/IspBench.h"
#include "tests/lumen/capture/capture_rig.h"

class CSystemConfiguratorFennel;

namespace camera_bench {

// The host's shared memory for the image flow, in the bench's RAM.
class HostSharedMemory final : public CFlowSharedMemory {
public:
    HostSharedMemory(uint64_t base, uint64_t bytes) { allocator.Reset(base, bytes); }
    void* Malloc(size_t size, uint32_t tag, CObject*, eCacheMode mode, const char*, int) override;
    void Free(void* block) override;

    sim::host::SharedAllocator allocator;
};

class CameraBench : public isp::testing::IspBench {
public:
    static constexpr uint32_t kPlatform = 172;
    // The wide camera's sensor address on bridged bus 4.
    static constexpr uint8_t kSensorAddress = 0x10;
    // The host's memory for the camera: above the ISP bench's RAM, large enough for a stream's
    // raw frames.
    static constexpr uint64_t kSharedBase = 0x4800'0000;
    static constexpr size_t kSharedBytes = 128u << 20;

    CameraBench();
    ~CameraBench() override;

    sim::camera::ImageSensor& sensor() { return *m_sensor; }
    sim::camera::SensorInterfaces& frontEnd() { return *m_front; }
    size_t SharedBlocks() const { return m_shared->allocator.outstanding(); }
    sim::host::SharedAllocator& HostAllocator() { return m_shared->allocator; }

protected:
    void SetUp() override;
    void TearDown() override;

private:
    sim::Ram m_hostRam{"host", kSharedBytes, kSharedBase};
    sim::RegisterFile m_lpdp{"lpdp"};
    sim::RegisterFile m_ispControl{"isp-control"};
    sim::RegisterFile m_ispOverrides{"isp-overrides"};
    sim::RegisterFile m_spmiConfig{"spmi-config"};
    sim::camera::IspClockGates m_gates;
    sim::camera::IspPads m_pads;
    std::unique_ptr<sim::camera::IspTimers> m_timers;
    sim::lumen::InterruptController m_controller;
    sim::lumen::DoorbellBlock m_doorbells{m_controller};
    std::unique_ptr<sim::camera::SpmiController> m_spmi;
    sim::Line m_chipRunning{"merlin-running"};
    std::vector<std::unique_ptr<sim::camera::I2cBus>> m_wires;
    std::vector<std::unique_ptr<sim::camera::I2cController>> m_i2c;
    std::deque<sim::camera::I2cBus> m_bridgeWires;
    std::unique_ptr<sim::camera::Merlin> m_chip;
    std::unique_ptr<sim::camera::ImageSensor> m_sensor;
    std::unique_ptr<sim::camera::SensorInterfaces> m_front;
    // The statistics block that measures the interface's frames for the statistics filter: a
    // grey scene through what the sensor latched.
    sim::world::Scene m_scene;
    std::unique_ptr<sim::camera::StatisticsPipes> m_statistics;
    std::unique_ptr<capture_rig::SensorLink> m_link;
    std::unique_ptr<HostSharedMemory> m_shared;
    CSystemConfiguratorFennel* m_configurator = nullptr;
};

}  // namespace camera_bench
