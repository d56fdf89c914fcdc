#pragma once

// A test fixture that runs the firmware's ISP code against the ISP model. The test body runs as
// a framework task (kfx::testing::FrameworkTest). Every register access of the firmware goes to
// the model's bus and takes 100 ns of virtual time; the model's interrupt lines reach the
// firmware's handlers through an interrupt manager whenever the firmware has interrupts enabled;
// when every task waits, time jumps to the model's next event or the next kernel tick.
//
// Shared memory for the engine comes from simulated RAM mapped at its own address, so that the
// 32-bit addresses the firmware gives the ISP reach it.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>

#include "camera/IspEngine/Fennel/IspSharedMemory.h"
#include "kfx/core/CISRManager.h"
#include "kfx/testing/FrameworkTest.h"
#include "sim/core/bus.h"
#include "sim/core/clock.h"
#include "sim/core/device.h"
#include "sim/core/line.h"
#include "sim/core/memory.h"
#include "sim/devices/camera/isp/isp.h"

namespace isp::testing {

class IspBench : public kfx::testing::FrameworkTest {
public:
    IspBench();
    // A bench whose board models the ISP's side registers (clock gates, pads) itself.
    explicit IspBench(bool sideRegisters);
    ~IspBench() override;

    // Above the framework fixture's own heap, which lies at 0x20000000.
    static constexpr uint64_t kRamBase = 0x4000'0000;
    static constexpr uint64_t kRamBytes = 64ull << 20;
    static constexpr sim::Time kAccessTime = sim::Nanoseconds(100);
    static constexpr sim::Time kTickTime = sim::Milliseconds(1);

    sim::Clock clock;
    sim::Bus bus{"lumen"};
    sim::Ram ram{"dram", kRamBytes, kRamBase};
    std::map<unsigned, sim::Line> lines;
    std::unique_ptr<sim::camera::Isp> isp;

    // Bytes of shared memory the engine has taken and not given back.
    size_t SharedInUse() const;
    // A block of RAM for a test's own buffers, outside the engine's shared memory.
    void* TestMemory(size_t bytes);
    // Whether the firmware has an interrupt line unmasked at its interrupt manager.
    bool LineUnmasked(int line) const;

protected:
    void SetUp() override;
    void TearDown() override;

    // Waits `ms` kernel ticks while the model runs.
    void Wait(int ms) { Sleep(ms); }

private:
    class Processor;
    class InterruptManager;
    class SharedMemory;

    std::unique_ptr<Processor> m_processor;
    std::unique_ptr<SharedMemory> m_shared;
    InterruptManager* m_interrupts = nullptr;
    CObject* m_root = nullptr;
    uint64_t m_testMemory = 0;
    bool m_sideRegisters = true;
};

}  // namespace isp::testing
