/*
 * Assembles the simulated board for the camera tests and starts the firmware's system configurator
 * on it. SetUp maps the device models on the bus, ties their interrupts to numbered lines, and
 * then builds the chip, the sensor and the capture path, each on the parts made before it. The
 * configurator comes last, once the registers, lines and shared memory are in place. TearDown
 * starts with the configurator and takes the capture path apart in reverse.
 */
#include "tests/lumen/camera/CameraBench.h"

#include "sim/host/lumen/camera_board.h"

#include <gtest/gtest.h>

#include "camera/board/CSystemConfiguratorFennel.h"
#include "camera/drivers/FE/CConfigDrv.h"
#include "sim/devices/camera/isp/isp.h"

namespace camera_bench {
namespace {

constexpr uint64_t kIspBlock = sim::lumen::kDoorbellBase;
constexpr unsigned kStatusLine0 = 8;
constexpr uint64_t kI2cBase = 0x2'2BAF'0000;
constexpr uint64_t kLpdpBase = 0x2'2BC1'0000;
constexpr uint32_t kSpmiConfig = 0x3010'0000;
constexpr uint32_t kSpmiBus0 = 0x3010'4000;
constexpr unsigned kSpmiLine = 29;
// The chip's reset on this board: ISP pin 4, pad 0.
constexpr unsigned kChipResetPad = 0;
// The wide camera's lines at the chip (board 172's GPIO map): its clock on pin 0, its supply's
// regulator enable on pin 8, its shutdown on pin 9 and its second analogue supply on pin 24.
constexpr unsigned kWideClockPin = 0;
constexpr unsigned kWideSupplyPins[] = {8, 9, 24};

// Stands in for the configurator's boot-time reader: it gives the two mapped SPMI addresses,
// leaves the other fields zero and always reports success.
bool BenchSpmiDescription(CSystemConfiguratorFennel::SpmiDescription* description) {
    *description = {kSpmiConfig, 0, kSpmiBus0, 0, 0};
    return true;
}

}  // namespace

void* HostSharedMemory::Malloc(size_t size, uint32_t tag, CObject*, eCacheMode mode, const char*,
                               int) {
    return reinterpret_cast<void*>(allocator.Allocate(size, tag, mode));
}

// A block that the allocator refuses is recorded as a test failure, and the test goes on.
void HostSharedMemory::Free(void* block) {
    EXPECT_TRUE(allocator.Free(reinterpret_cast<uintptr_t>(block))) << "not the host's";
}

CameraBench::CameraBench() : IspBench(false) {}
CameraBench::~CameraBench() = default;

void CameraBench::SetUp() {
    IspBench::SetUp();
    m_timers = std::make_unique<sim::camera::IspTimers>(clock);
    m_spmi = std::make_unique<sim::camera::SpmiController>("spmi0", clock);
    bus.Map(kLpdpBase, 0x15'0000, m_lpdp);
    // The Lumen chip's doorbell block holds the ISP's timers, clock gates and control; timer n's
    // interrupt is the line of the block's status word n.
    m_doorbells.CarryIsp(*m_timers, m_gates, m_ispControl);
    bus.Map(sim::lumen::kDoorbellBase, sim::lumen::kDoorbellSize, m_doorbells);
    for (unsigned n = 0; n < sim::camera::IspTimers::kCount; n++)
        m_timers->interrupt(n).Watch([this, n](bool high) { lines[kStatusLine0 + n].Set(high); });
    bus.Map(kIspBlock + 0x4000, sim::camera::IspPads::kSize, m_pads);
    bus.Map(sim::lumen::kIspOverridesBase, sim::lumen::kIspOverridesSize, m_ispOverrides);
    bus.Map(kSpmiConfig, 0x1000, m_spmiConfig);
    bus.Map(kSpmiBus0, sim::camera::SpmiController::kSize, *m_spmi);
    m_spmi->interrupt().Watch([this](bool high) { lines[kSpmiLine].Set(high); });
    for (unsigned n = 0; n < 4; n++) {
        m_wires.push_back(std::make_unique<sim::camera::I2cBus>(clock));
        m_i2c.push_back(std::make_unique<sim::camera::I2cController>("i2c", clock, *m_wires[n]));
        bus.Map(kI2cBase + n * 0x1000, sim::camera::I2cController::kSize, *m_i2c[n]);
        m_i2c[n]->interrupt().Watch([this, n](bool high) { lines[n].Set(high); });
    }
    // The chip runs while its clock (ISP clock 0) runs and its reset is released.
    const auto update = [this] {
        m_chipRunning.Set(m_gates.running(0).high() && m_pads.output(kChipResetPad).high());
    };
    // Both watchers keep their own copy of update, because the local one ends with SetUp.
    m_gates.running(0).Watch([update](bool) { update(); });
    m_pads.output(kChipResetPad).Watch([update](bool) { update(); });
    std::array<sim::camera::I2cBus*, 4> bridged{};
    // The chip is given pointers to these buses; growing a deque at its end leaves its elements
    // where they are, so the earlier pointers stay good.
    for (auto& wire : bridged)
        wire = &m_bridgeWires.emplace_back(clock);
    m_chip = std::make_unique<sim::camera::Merlin>(clock, *m_spmi, m_chipRunning,
                                                   sim::camera::Merlin::Config{}, bridged);
    std::vector<sim::Line*> supplies;
    for (unsigned pin : kWideSupplyPins)
        supplies.push_back(&m_chip->output(pin));
    m_sensor = std::make_unique<sim::camera::ImageSensor>(clock, sim::camera::kImx403Profile,
                                                          supplies, &m_chip->output(kWideClockPin));
    // Index 0 here is bridged bus 4: the ISP's own four buses come before it.
    m_bridgeWires[0].Attach(kSensorAddress, *m_sensor);
    m_front = std::make_unique<sim::camera::SensorInterfaces>(clock, bus, *isp);
    m_statistics = std::make_unique<sim::camera::StatisticsPipes>(bus, *isp, *m_front);
    m_statistics->SetPicture(0, [this](double u, double v) {
        return sim::host::LatchedPicture(*m_sensor, m_scene, u, v);
    });
    m_link = std::make_unique<capture_rig::SensorLink>(clock, *m_sensor, *m_front, 0);
    // The RAM and the allocator cover the same range, 0x4800'0000 up to 0x5000'0000, so a block's
    // address is also its place on the bus.
    bus.MapRam(kSharedBase, m_hostRam);
    m_shared = std::make_unique<HostSharedMemory>(kSharedBase, kSharedBytes);

    CSystemConfiguratorFennel::spmiDescriptionReader = &BenchSpmiDescription;
    m_configurator = new CSystemConfiguratorFennel(
        "SysConfigurator", nullptr, false,
        BoardDescribe({kPlatform, 0, 0, sBoardIdentity::kNoOpticalCard}));
    Sleep(5);
}

void CameraBench::TearDown() {
    delete m_configurator;
    m_configurator = nullptr;
    // The reader is a static that outlives this bench, so it is put back for whatever runs next in
    // the process.
    CSystemConfiguratorFennel::spmiDescriptionReader =
        &CSystemConfiguratorFennel::BootSpmiDescription;
    // The link uses the front end and the sensor, and the statistics use the front end, so both go
    // before it. All three were built on the base bench's clock, bus or ISP and go before its
    // TearDown.
    m_link.reset();
    m_statistics.reset();
    m_front.reset();
    IspBench::TearDown();
}

}  // namespace camera_bench
