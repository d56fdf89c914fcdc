#pragma once

// The native core: one firmware in the simulator's own process, on fibres. The firmware runs
// until it touches the bus, reads the counter past its slice, or waits for an interrupt; there it
// gives control back to the chip, so that time and device accesses happen in one fixed order and
// a run repeats exactly.
//
// Time on it is counted in accesses, not instructions: code between two calls into the platform
// takes no virtual time. Instruction counts come from the emulated core.

#include <map>
#include <memory>

#include "platform/native/fibre.h"
#include "platform/native/processor.h"
#include "sim/core/core.h"

namespace sim {

class NativeCore : public Core, private platform::native::Processor {
public:
    // Virtual time that each kind of step costs.
    struct Costs {
        Time access = Nanoseconds(100);      // A register read or write on the bus.
        Time counterRead = Nanoseconds(10);  // Reading the counter.
        // Reading the counter again and again, with nothing else between, is waiting: every
        // `backoffAfter` such reads the cost doubles, up to `longestCounterRead`, so that a
        // delay loop reaches its end in few steps and overshoots it by less than one step.
        unsigned backoffAfter = 64;
        Time longestCounterRead = Microseconds(100);
    };

    // The firmware's stack before it makes threads of its own.
    static constexpr size_t kBootStack = 1024 * 1024;

    NativeCore(std::string name, Clock& clock, Bus& bus)
        : NativeCore(std::move(name), clock, bus, Costs{}) {}
    NativeCore(std::string name, Clock& clock, Bus& bus, Costs costs);
    ~NativeCore() override;

    void Boot(const Firmware& firmware) override;
    void Reset() override;
    void RunUntil(Time limit) override;

    // Implementation-defined and identity registers, as the firmware reads them. Unset ones read 0.
    void SetSystemRegister(uint32_t encoding, uint64_t value) {
        systemRegisters_[encoding] = value;
    }
    uint64_t systemRegister(uint32_t encoding) const;

    bool interruptsEnabled() const { return interruptsEnabled_; }

private:
    static void Start(void* self);

    // platform::native::Processor, called on the firmware's fibres.
    uint64_t Read(uint64_t address, unsigned bytes) override;
    void Write(uint64_t address, uint64_t value, unsigned bytes) override;
    void* Pointer(uint64_t address, uint64_t size) override;
    bool InterruptsEnabled() override { return interruptsEnabled_; }
    void SetInterruptsEnabled(bool enabled) override;
    void SetInterruptEntry(void (*entry)()) override { interruptEntry_ = entry; }
    void WaitForInterrupt() override;
    uint64_t Counter() override;
    uint64_t CounterFrequency() override { return counterFrequency(); }
    uint64_t ReadSystemRegister(uint32_t encoding) override {
        if (SystemRegisterModel* model = SystemRegisterModelFor(encoding))
            return model->ReadSystemRegister(encoding);
        return systemRegister(encoding);
    }
    void WriteSystemRegister(uint32_t encoding, uint64_t value) override {
        if (SystemRegisterModel* model = SystemRegisterModelFor(encoding))
            return model->WriteSystemRegister(encoding, value);
        systemRegisters_[encoding] = value;
    }
    [[noreturn]] void Halt(uint32_t reason) override;

    // Gives control back to the chip; returns when the chip runs this core again.
    void Yield();
    // Takes the interrupt while it is raised and enabled, as between two instructions.
    void TakeInterrupts();
    // Ends the firmware's run here, on its fibre, for good.
    [[noreturn]] void Stop();

    const Costs costs_;
    Firmware firmware_;
    std::unique_ptr<platform::native::Fibre> boot_;
    platform::native::Fibre* resume_ = nullptr;     // Where the firmware goes on.
    platform::native::Fibre* simulator_ = nullptr;  // Where RunUntil was called.
    Time limit_ = 0;
    uint64_t counterReadsInARow_ = 0;
    bool interruptsEnabled_ = false;
    bool inInterrupt_ = false;
    void (*interruptEntry_)() = nullptr;
    std::map<uint32_t, uint64_t> systemRegisters_;
};

}  // namespace sim
