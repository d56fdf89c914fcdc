/*
 * Runs firmware code inside the test process against device models on virtual time. A register
 * access goes through the processor to the bus, moves the clock on, and then takes whatever
 * interrupt is due, so models and firmware advance in step without real time. When no task is
 * ready, the processor moves the clock itself to the next event or tick. Raised lines reach
 * handlers through the interrupt manager, which the processor asks at each such point. SetUp
 * installs the processor before it makes the manager and the root, and TearDown deletes those two
 * while the processor still stands.
 */
#include "tests/lumen/board/BoardBench.h"

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "kfx/core/CISRManager.h"
#include "kfx/core/CObject.h"
#include "kfx/os/kernel.h"
#include "kfx/rtxc/rtxc.h"
#include "platform/native/processor.h"
#include "sim/core/failure.h"

namespace board::testing {

// Interrupt lines of the models become interrupt sources of the same number.
class BoardBench::InterruptManager : public CISRManager {
public:
    explicit InterruptManager(BoardBench& bench)
        : CISRManager("BenchISRManager", nullptr, 8), m_bench(bench) {}
    void Mask(int source) override { m_masked[source] = true; }
    void Unmask(int source) override { m_masked[source] = false; }

    // Runs the handlers of every raised line that is not masked; in interrupt context.
    void Deliver() {
        // Lines count by level: a handler that leaves its line high is run again the next time
        // interrupts are taken. Sources run in rising number, each at most once a call.
        for (auto& [number, line] : m_bench.lines) {
            const int source = static_cast<int>(number);
            if (line.high() && !Masked(source)) {
                Dispatch(source);
            }
        }
    }
    bool Pending() const {
        for (auto& [number, line] : m_bench.lines) {
            if (line.high() && !Masked(static_cast<int>(number))) {
                return true;
            }
        }
        return false;
    }
    bool Masked(int source) const {
        auto found = m_masked.find(source);
        // A source that was never masked or unmasked counts as masked, so a line raised before the
        // firmware unmasks it waits.
        return found == m_masked.end() || found->second;
    }

private:
    BoardBench& m_bench;
    std::map<int, bool> m_masked;
};

// The core the firmware runs on: its register accesses go to the bus.
class BoardBench::Processor : public platform::native::Processor {
public:
    explicit Processor(BoardBench& bench) : m_bench(bench) {}

    uint64_t Read(uint64_t address, unsigned bytes) override {
        uint64_t value = 0;
        Access([&] { value = m_bench.bus.Read(address, bytes); });
        return value;
    }
    void Write(uint64_t address, uint64_t value, unsigned bytes) override {
        Access([&] { m_bench.bus.Write(address, value, bytes); });
    }
    // The firmware shares the test's address space, so an address is already a usable pointer.
    void* Pointer(uint64_t address, uint64_t) override { return reinterpret_cast<void*>(address); }
    bool InterruptsEnabled() override { return m_enabled; }
    void SetInterruptsEnabled(bool enabled) override {
        m_enabled = enabled;
        // An interrupt held back while they were disabled is taken here, before the caller goes
        // on.
        if (enabled) {
            TakeInterrupts();
        }
    }
    void SetInterruptEntry(void (*)()) override {}
    void WaitForInterrupt() override;
    // 24 counts a microsecond, to match CounterFrequency: 1,000 ns read as 24, and 100 ns as 2,
    // rounded down.
    uint64_t Counter() override { return m_bench.clock.now() * 24 / 1000; }
    uint64_t CounterFrequency() override { return 24'000'000; }
    uint64_t ReadSystemRegister(uint32_t encoding) override {
        return m_bench.debugBlock.Claims(encoding) ? m_bench.debugBlock.ReadSystemRegister(encoding)
                                                   : 0;
    }
    void WriteSystemRegister(uint32_t encoding, uint64_t value) override {
        if (m_bench.debugBlock.Claims(encoding))
            m_bench.debugBlock.WriteSystemRegister(encoding, value);
    }
    [[noreturn]] void Halt(uint32_t reason) override {
        std::fprintf(stderr, "the firmware halted (reason %u)\n", reason);
        std::abort();
    }

    sim::Time nextTick = kTickTime;
    InterruptManager* interrupts = nullptr;

private:
    template <typename F>
    void Access(F&& access) {
        // The access takes effect at the present time; only then do its 100 ns pass, and
        // interrupts see the state after both.
        Guarded(access);
        Guarded([&] { m_bench.clock.AdvanceTo(m_bench.clock.now() + kAccessTime); });
        TakeInterrupts();
    }
    template <typename F>
    static void Guarded(F&& step) {
        try {
            step();
        } catch (const sim::Failure& failure) {
            std::fprintf(stderr, "a board model failed the run: %s\n", failure.what());
            std::fflush(stderr);
            std::abort();
        }
    }
    // As between two instructions: a raised line or a due tick interrupts the running task.
    void TakeInterrupts() {
        // Handlers access registers too and so come back here; these checks keep them from being
        // interrupted in turn.
        if (!m_enabled || m_inInterrupt || kfx::os::InInterrupt()) {
            return;
        }
        const bool tick = m_bench.clock.now() >= nextTick;
        if (!tick && !(interrupts && interrupts->Pending())) {
            return;
        }
        m_inInterrupt = true;
        m_enabled = false;
        kfx::os::InterruptEnter();
        if (interrupts) {
            interrupts->Deliver();
        }
        // One tick for each period passed: with nextTick at 1 ms and the clock at 3.2 ms, three
        // ticks run and nextTick becomes 4 ms. The clock is read again each time, as handlers move
        // it.
        while (m_bench.clock.now() >= nextTick) {
            nextTick += kTickTime;
            kfx::os::KernelTick();
        }
        m_inInterrupt = false;
        kfx::os::InterruptExit();
        m_enabled = true;
    }

    BoardBench& m_bench;
    bool m_enabled = false;
    bool m_inInterrupt = false;
};

void BoardBench::Processor::WaitForInterrupt() {
    // Nothing is ready: time moves on to the models' next event or the next tick.
    if (!(interrupts && interrupts->Pending())) {
        const std::optional<sim::Time> event = m_bench.clock.NextEvent();
        // Without an event or a pending time-out, ticks alone would wake nobody and the run would
        // never end.
        if (!event && rtxc_timeouts_pending() == 0) {
            std::fprintf(stderr,
                         "every task waits for something that neither a model nor a time-out "
                         "can bring\n");
            std::fflush(stderr);
            std::abort();
        }
        // An event due now (one that a register write started without delay) runs too.
        const sim::Time to = event && *event < nextTick ? *event : nextTick;
        // A tick that fell due earlier lies behind the clock, which is then left alone;
        // TakeInterrupts below still delivers it.
        if (to >= m_bench.clock.now()) {
            Guarded([&] { m_bench.clock.AdvanceTo(to); });
        }
    }
    const bool was = m_enabled;
    // TakeInterrupts does nothing while interrupts are disabled, so they are enabled for this one
    // call and the caller's setting is put back.
    m_enabled = true;
    TakeInterrupts();
    m_enabled = was;
}

BoardBench::BoardBench() {
    bus.Map(sim::lumen::kDebugBlockBase, sim::lumen::kDebugBlockSize, debugBlock);
}
BoardBench::~BoardBench() = default;

void BoardBench::SetUp() {
    FrameworkTest::SetUp();
    m_processor = std::make_unique<Processor>(*this);
    platform::native::SetProcessor(m_processor.get());
    m_interrupts = new InterruptManager(*this);
    m_processor->interrupts = m_interrupts;
    m_root = CRoot::Instance();
}

void BoardBench::TearDown() {
    // The failure names the first object left over and does not stop the teardown.
    if (m_root->ChildTot() != 0) {
        ADD_FAILURE() << "objects left under the root: " << m_root->Child(0)->Name();
    }
    delete m_root;
    delete m_interrupts;
    m_processor->interrupts = nullptr;
    m_interrupts = nullptr;
    FrameworkTest::TearDown();
}

// False as well before SetUp and after TearDown, when there is no manager.
bool BoardBench::LineUnmasked(int line) const {
    return m_interrupts && !m_interrupts->Masked(line);
}

}  // namespace board::testing
