#include "tests/isp/IspBench.h"

#include <cstdio>
#include <cstdlib>
#include <map>

#include "kfx/os/kernel.h"
#include "kfx/rtxc/rtxc.h"
#include "platform/arithmetic.h"
#include "platform/native/processor.h"
#include "sim/core/failure.h"

namespace isp::testing {
namespace {

// The shared memory given to the engine lies in the first half of the RAM, the tests' own
// buffers in the second.
constexpr uint64_t kSharedBytes = IspBench::kRamBytes / 2;

}  // namespace

// Interrupt lines of the model become interrupt sources of the same number.
class IspBench::InterruptManager : public CISRManager {
public:
    explicit InterruptManager(IspBench& bench)
        : CISRManager("BenchISRManager", nullptr, 4), m_bench(bench) {}
    void Mask(int source) override { m_masked[source] = true; }
    void Unmask(int source) override { m_masked[source] = false; }

    // Runs the handlers of every raised line that is not masked; in interrupt context.
    bool Deliver() {
        bool any = false;
        for (auto& [number, line] : m_bench.lines) {
            const int source = static_cast<int>(number);
            if (line.high() && !Masked(source)) {
                Dispatch(source);
                any = true;
            }
        }
        return any;
    }
    bool Pending() {
        for (auto& [number, line] : m_bench.lines) {
            if (line.high() && !Masked(static_cast<int>(number))) {
                return true;
            }
        }
        return false;
    }

    bool Masked(int source) const {
        auto found = m_masked.find(source);
        return found == m_masked.end() || found->second;
    }

private:
    IspBench& m_bench;
    std::map<int, bool> m_masked;
};

class IspBench::SharedMemory final : public CIspSharedMemory {
public:
    SharedMemory(uint64_t base, uint64_t bytes) { m_free[base] = bytes; }

    void* Malloc(size_t bytes, uint32_t, const char*, int) override {
        const uint64_t size = platform::AlignUp<uint64_t>(bytes == 0 ? 64 : bytes, 64);
        for (auto it = m_free.begin(); it != m_free.end(); ++it) {
            if (it->second >= size) {
                const uint64_t at = it->first;
                const uint64_t left = it->second - size;
                m_free.erase(it);
                if (left) {
                    m_free[at + size] = left;
                }
                m_used[at] = size;
                m_inUse += size;
                return reinterpret_cast<void*>(at);
            }
        }
        return nullptr;
    }
    void Free(void* block) override {
        auto it = m_used.find(reinterpret_cast<uintptr_t>(block));
        if (it == m_used.end()) {
            std::fprintf(stderr, "shared memory %p freed that was never given\n", block);
            std::abort();
        }
        m_inUse -= it->second;
        uint64_t at = it->first;
        uint64_t size = it->second;
        m_used.erase(it);
        auto next = m_free.lower_bound(at);
        if (next != m_free.end() && next->first == at + size) {
            size += next->second;
            m_free.erase(next);
        }
        auto previous = m_free.lower_bound(at);
        if (previous != m_free.begin() &&
            std::prev(previous)->first + std::prev(previous)->second == at) {
            --previous;
            previous->second += size;
        } else {
            m_free[at] = size;
        }
    }
    size_t InUse() const { return m_inUse; }

private:
    std::map<uint64_t, uint64_t> m_free;
    std::map<uint64_t, uint64_t> m_used;
    size_t m_inUse = 0;
};

// The core the firmware runs on: its register accesses go to the bus.
class IspBench::Processor : public platform::native::Processor {
public:
    explicit Processor(IspBench& bench) : m_bench(bench) {}

    uint64_t Read(uint64_t address, unsigned bytes) override {
        uint64_t value = 0;
        Access([&] { value = m_bench.bus.Read(address, bytes); });
        return value;
    }
    void Write(uint64_t address, uint64_t value, unsigned bytes) override {
        Access([&] { m_bench.bus.Write(address, value, bytes); });
    }
    void* Pointer(uint64_t address, uint64_t) override { return reinterpret_cast<void*>(address); }
    bool InterruptsEnabled() override { return m_enabled; }
    void SetInterruptsEnabled(bool enabled) override {
        m_enabled = enabled;
        if (enabled) {
            TakeInterrupts();
        }
    }
    void SetInterruptEntry(void (*)()) override {}
    void WaitForInterrupt() override;
    uint64_t Counter() override { return m_bench.clock.now() * 24 / 1000; }
    uint64_t CounterFrequency() override { return 24'000'000; }
    uint64_t ReadSystemRegister(uint32_t) override { return 0; }
    void WriteSystemRegister(uint32_t, uint64_t) override {}
    [[noreturn]] void Halt(uint32_t reason) override {
        std::fprintf(stderr, "the firmware halted (reason %u)\n", reason);
        std::abort();
    }

    sim::Time nextTick = kTickTime;
    InterruptManager* interrupts = nullptr;

private:
    template <typename F>
    void Access(F&& access) {
        try {
            access();
            Advance(m_bench.clock.now() + kAccessTime);
        } catch (const sim::Failure& failure) {
            std::fprintf(stderr, "the ISP model failed the run: %s\n", failure.what());
            std::fflush(stderr);
            std::abort();
        }
        TakeInterrupts();
    }
    void Advance(sim::Time to) {
        try {
            m_bench.clock.AdvanceTo(to);
        } catch (const sim::Failure& failure) {
            std::fprintf(stderr, "the ISP model failed the run: %s\n", failure.what());
            std::fflush(stderr);
            std::abort();
        }
    }
    // As between two instructions: a raised line or a due tick interrupts the running task.
    void TakeInterrupts() {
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
        while (m_bench.clock.now() >= nextTick) {
            nextTick += kTickTime;
            kfx::os::KernelTick();
        }
        m_inInterrupt = false;
        kfx::os::InterruptExit();
        m_enabled = true;
    }

    IspBench& m_bench;
    bool m_enabled = false;
    bool m_inInterrupt = false;
};

void IspBench::Processor::WaitForInterrupt() {
    // Nothing is ready: time moves on to the model's next event or the next tick.
    if (!(interrupts && interrupts->Pending())) {
        const std::optional<sim::Time> event = m_bench.clock.NextEvent();
        if (!event && rtxc_timeouts_pending() == 0) {
            std::fprintf(stderr,
                         "every task waits for something that neither the ISP model nor a "
                         "time-out can bring\n");
            std::fflush(stderr);
            std::abort();
        }
        // An event due now (one that a register write started without delay) runs too.
        const sim::Time to = event && *event < nextTick ? *event : nextTick;
        if (to >= m_bench.clock.now()) {
            Advance(to);
        }
    }
    const bool was = m_enabled;
    m_enabled = true;
    TakeInterrupts();
    m_enabled = was;
}

IspBench::IspBench() = default;
IspBench::IspBench(bool sideRegisters) : m_sideRegisters(sideRegisters) {}
IspBench::~IspBench() = default;

void IspBench::SetUp() {
    FrameworkTest::SetUp();
    bus.MapRam(kRamBase, ram);
    isp = std::make_unique<sim::camera::Isp>(clock, bus,
                                             [this](unsigned n) -> sim::Line& { return lines[n]; });
    if (m_sideRegisters)
        isp->MapSideRegisters(bus);
    m_shared = std::make_unique<SharedMemory>(kRamBase, kSharedBytes);
    m_testMemory = kRamBase + kSharedBytes;
    m_processor = std::make_unique<Processor>(*this);
    platform::native::SetProcessor(m_processor.get());
    m_interrupts = new InterruptManager(*this);
    m_processor->interrupts = m_interrupts;
    // The root object belongs to the test: the framework's heap is made anew for each one.
    m_root = CRoot::Instance();
}

void IspBench::TearDown() {
    if (m_root->ChildTot() != 0) {
        ADD_FAILURE() << "objects left under the root: " << m_root->Child(0)->Name();
    }
    delete m_root;
    delete m_interrupts;
    m_processor->interrupts = nullptr;
    m_interrupts = nullptr;
    FrameworkTest::TearDown();
    EXPECT_EQ(m_shared->InUse(), 0u) << "shared memory left taken";
    m_shared.reset();
}

bool IspBench::LineUnmasked(int line) const {
    return m_interrupts && !m_interrupts->Masked(line);
}

size_t IspBench::SharedInUse() const {
    return m_shared->InUse();
}

void* IspBench::TestMemory(size_t bytes) {
    const uint64_t at = m_testMemory;
    m_testMemory += platform::AlignUp<uint64_t>(bytes, 64);
    if (m_testMemory > kRamBase + kRamBytes) {
        ADD_FAILURE() << "the bench's RAM is used up";
        return nullptr;
    }
    return reinterpret_cast<void*>(at);
}

}  // namespace isp::testing
