#pragma once

// A test fixture that runs board drivers against device models (the ISP's bench,
// isp::testing::IspBench, is one with the ISP model on its bus). The test body runs as a framework
// task (kfx::testing::FrameworkTest). Every register access of the firmware goes to the bench's
// bus and takes 100 ns of virtual time; a model's interrupt line, put in `lines` under its number,
// reaches the firmware's handlers through the interrupt manager while it is unmasked there; when
// every task waits, time jumps to the models' next event or the next kernel tick. System registers
// other than the debug block's read 0 and keep nothing.

#include <cstdint>
#include <map>
#include <memory>

#include "kfx/testing/FrameworkTest.h"
#include "sim/core/bus.h"
#include "sim/core/clock.h"
#include "sim/core/line.h"
#include "sim/devices/lumen/debug_block.h"

class CObject;

namespace board::testing {

class BoardBench : public kfx::testing::FrameworkTest {
public:
    BoardBench();
    ~BoardBench() override;

    static constexpr sim::Time kAccessTime = sim::Nanoseconds(100);
    static constexpr sim::Time kTickTime = sim::Milliseconds(1);

    sim::Clock clock;
    sim::Bus bus{"lumen"};
    // Interrupt lines by source number.
    std::map<unsigned, sim::Line> lines;
    // The processor's debug block, on the bus and behind its halt-request system register.
    sim::lumen::DebugBlock debugBlock;

    bool LineUnmasked(int line) const;
    // The root of the firmware objects that a test makes; they must be gone at its end.
    CObject* root() const { return m_root; }

protected:
    void SetUp() override;
    void TearDown() override;

private:
    class Processor;
    class InterruptManager;

    std::unique_ptr<Processor> m_processor;
    InterruptManager* m_interrupts = nullptr;
    CObject* m_root = nullptr;
};

}  // namespace board::testing
