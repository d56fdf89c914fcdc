#pragma once

// On the build machine the firmware runs in the simulator's process, on fibres, and everything that
// would touch the processor or the bus asks the simulated core it runs on. The simulator implements
// this interface; the firmware never includes this header, only platform/ and the kit's native
// back end do.

#include <cstdint>

namespace platform::native {

class Processor {
public:
    virtual ~Processor() = default;

    // Register accesses of 4 or 8 bytes. The core may let the chip's time catch up first, and
    // takes a pending interrupt after the access when interrupts are enabled.
    virtual uint64_t Read(uint64_t address, unsigned bytes) = 0;
    virtual void Write(uint64_t address, uint64_t value, unsigned bytes) = 0;

    // [address, address + size) of RAM as a pointer. The simulator maps RAM at its own
    // addresses, so this is the address itself, once checked.
    virtual void* Pointer(uint64_t address, uint64_t size) = 0;

    // The interrupt mask. Enabling it with the interrupt raised takes the interrupt at once.
    // The interrupt entry runs on the interrupted fibre with interrupts disabled, and they are
    // enabled again when it returns. A back end that switches fibres inside the entry saves and
    // restores the mask of each thread itself.
    virtual bool InterruptsEnabled() = 0;
    virtual void SetInterruptsEnabled(bool enabled) = 0;
    virtual void SetInterruptEntry(void (*entry)()) = 0;

    // Returns at once when the interrupt is raised; otherwise time moves on to when it is.
    virtual void WaitForInterrupt() = 0;

    virtual uint64_t Counter() = 0;
    virtual uint64_t CounterFrequency() = 0;

    // System registers by their encoding (see platform/system_registers.h).
    virtual uint64_t ReadSystemRegister(uint32_t encoding) = 0;
    virtual void WriteSystemRegister(uint32_t encoding, uint64_t value) = 0;

    // Stops the core for good: the firmware halted.
    [[noreturn]] virtual void Halt(uint32_t reason) = 0;
};

// The core that the calling thread's firmware runs on; the simulator sets it while the core runs.
void SetProcessor(Processor* processor);
Processor& CurrentProcessor();

// The kit's native boot installs its interrupt handler here, as the images set their vectors.
void SetInterruptEntry(void (*entry)());

}  // namespace platform::native
