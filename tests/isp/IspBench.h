#pragma once

// A test fixture that runs the firmware's ISP code against the ISP model: a board bench
// (board::testing::BoardBench: register accesses, interrupt lines and virtual time) with the ISP
// model on its bus.
//
// Shared memory for the engine comes from simulated RAM mapped at its own address, so that the
// 32-bit addresses the firmware gives the ISP reach it.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>

#include "camera/IspEngine/Fennel/IspSharedMemory.h"
#include "sim/core/memory.h"
#include "sim/devices/camera/isp/isp.h"
#include "tests/lumen/board/BoardBench.h"

namespace isp::testing {

class IspBench : public board::testing::BoardBench {
public:
    IspBench();
    // A bench whose board models the ISP's side registers (clock gates, pads) itself.
    explicit IspBench(bool sideRegisters);
    ~IspBench() override;

    // Above the framework fixture's own heap, which lies at 0x20000000.
    static constexpr uint64_t kRamBase = 0x4000'0000;
    static constexpr uint64_t kRamBytes = 64ull << 20;
    sim::Ram ram{"dram", kRamBytes, kRamBase};
    std::unique_ptr<sim::camera::Isp> isp;

    // Bytes of shared memory the engine has taken and not given back.
    size_t SharedInUse() const;
    // A block of RAM for a test's own buffers, outside the engine's shared memory.
    void* TestMemory(size_t bytes);

protected:
    void SetUp() override;
    void TearDown() override;

    // Waits `ms` kernel ticks while the model runs.
    void Wait(int ms) { Sleep(ms); }

private:
    class SharedMemory;

    std::unique_ptr<SharedMemory> m_shared;
    uint64_t m_testMemory = 0;
    bool m_sideRegisters = true;
};

}  // namespace isp::testing
