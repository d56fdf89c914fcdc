// The warper microcontroller's program: start-up, the vector table and the four interrupt
// handlers around the job consumer. Built for the microcontroller's Cortex-M3 core only, linked
// to run from address 0 with no library; it sleeps and does all work in its handlers.

#include <stdint.h>

#include "camera/IspDrivers/Fennel/warp/WarperJob.h"

namespace {

constexpr uintptr_t kContextWord = 0x10000000;  // data memory word 0
constexpr uintptr_t kStackTop = 0x10001000;
constexpr uintptr_t kInputPort = 0x40000000;
constexpr uintptr_t kOutputPort = 0x40000004;
constexpr uintptr_t kAcknowledge = 0x40000008;
constexpr uintptr_t kErrorReport = 0x50008070;
constexpr uintptr_t kVectorTableBase = 0xE000ED08;
constexpr uintptr_t kInterruptEnable = 0xE000E100;

constexpr uint32_t kJobStartEvent = 1;
constexpr uint32_t kRowEvent = 2;
constexpr uint32_t kJobStartIrq = 14;
constexpr uint32_t kRowIrq = 15;
constexpr uint32_t kErrorIrqA = 16;
constexpr uint32_t kErrorIrqB = 17;

volatile uint32_t& Word(uintptr_t address) {
    return *reinterpret_cast<volatile uint32_t*>(address);
}

struct InputPort {
    uint32_t Read() { return Word(kInputPort); }
};
struct OutputPort {
    void Write(int32_t v) { Word(kOutputPort) = static_cast<uint32_t>(v); }
};

warp::sJobContext& Context() {
    return *reinterpret_cast<warp::sJobContext*>(static_cast<uintptr_t>(Word(kContextWord)));
}

[[noreturn]] void SleepForever() {
    for (;;) {
        __asm volatile("wfi");
    }
}

}  // namespace

extern "C" {

// The compiler clears records with these; the program links no library. Word-aligned, as the
// names promise.
void __aeabi_memclr4(void* p, uint32_t bytes) {
    volatile uint32_t* w = static_cast<volatile uint32_t*>(p);
    for (uint32_t i = 0; i < bytes / 4; i++) {
        w[i] = 0;
    }
}
void __aeabi_memclr8(void* p, uint32_t bytes) {
    __aeabi_memclr4(p, bytes);
}

void JobStartHandler() {
    Word(kAcknowledge) = kJobStartEvent;
    InputPort in;
    warp::JobStart(Context(), in);
}

void RowRequestHandler() {
    Word(kAcknowledge) = kRowEvent;
    InputPort in;
    OutputPort out;
    warp::RowRequest(Context(), in, out);
}

[[noreturn]] void ErrorHandlerA() {
    Word(kErrorReport) = 4;
    SleepForever();
}

[[noreturn]] void ErrorHandlerB() {
    Word(kErrorReport) = 8;
    SleepForever();
}

[[noreturn]] void IdleHandler() {
    SleepForever();
}

[[noreturn]] void ResetHandler() {
    Word(kContextWord) = 0;
    Word(kVectorTableBase) = 0;
    // The one job context lives on the stack for the program's life.
    warp::sJobContext context;
    Word(kContextWord) = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&context));
    Word(kInterruptEnable) =
        (1u << kJobStartIrq) | (1u << kRowIrq) | (1u << kErrorIrqA) | (1u << kErrorIrqB);
    __asm volatile("cpsie i" ::: "memory");
    SleepForever();
}

using Handler = void (*)();

// The initial stack pointer, the reset vector, the core's fourteen exceptions and the first
// eighteen external interrupts.
__attribute__((section(".vectors"), used)) const Handler kVectors[16 + kErrorIrqB + 1] = {
    reinterpret_cast<Handler>(kStackTop),
    ResetHandler,
    IdleHandler,  // NMI
    IdleHandler,  // hard fault
    IdleHandler,  // memory management
    IdleHandler,  // bus fault
    IdleHandler,  // usage fault
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    IdleHandler,  // supervisor call
    IdleHandler,  // debug monitor
    nullptr,
    IdleHandler,  // PendSV
    IdleHandler,  // SysTick
    IdleHandler,
    IdleHandler,
    IdleHandler,
    IdleHandler,
    IdleHandler,
    IdleHandler,
    IdleHandler,
    IdleHandler,
    IdleHandler,
    IdleHandler,
    IdleHandler,
    IdleHandler,
    IdleHandler,
    IdleHandler,
    JobStartHandler,
    RowRequestHandler,
    ErrorHandlerA,
    ErrorHandlerB,
};

}  // extern "C"
