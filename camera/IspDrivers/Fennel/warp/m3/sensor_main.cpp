// The sensor microcontroller's program: a self-test that times memory, register and counter
// accesses, then counts timer and event interrupts in the mode that the report area asks for,
// and writes what it saw into that area. Built for the microcontroller's Cortex-M3 core only,
// linked to run from address 0 with no library.

#include <stdint.h>

namespace {

// The stack grows down from here towards the variables, which start 4096 bytes below.
constexpr uintptr_t kStackTop = 0x10001000;
constexpr uintptr_t kVariables = 0x10000000;
constexpr uintptr_t kVariablesEnd = 0x10000028;
constexpr uintptr_t kReport = 0x40268040;  // the mode, then the report words
constexpr uintptr_t kReportFirst = 0x40268048;
// The 42 words end at 0x402680EC, the last address that TimingRuns writes.
constexpr uint32_t kReportWords = 42;
// A report word that still holds this value was not written after start-up.
constexpr uint32_t kReportFill = 0xA5A5A5A5;
constexpr uintptr_t kCounterA = 0x40000078;
constexpr uintptr_t kCounterB = 0x40000074;
constexpr uintptr_t kTimedRegister = 0x40284038;
constexpr uintptr_t kSecondRegister = 0x40000380;
constexpr uintptr_t kEventStatus = 0x40000054;
constexpr uintptr_t kTimerEnable = 0x50010010;
constexpr uintptr_t kEventEnable = 0x50010014;
constexpr uintptr_t kTimerAcknowledge = 0x5001001C;
constexpr uintptr_t kTimerAControl = 0x50010060;
constexpr uintptr_t kTimerAReload = 0x50010064;
constexpr uintptr_t kTimerBControl = 0x50010068;
constexpr uintptr_t kTimerBReload = 0x5001006C;
// Writing a 1 to these core registers enables that interrupt and writing a 0 changes nothing, so
// plain assignments are enough.
constexpr uintptr_t kInterruptEnable0 = 0xE000E100;
constexpr uintptr_t kInterruptEnable1 = 0xE000E104;
constexpr uint32_t kTimerRun = 0x81;
constexpr uint32_t kTimerIrqA = 8;
constexpr uint32_t kTimerIrqB = 9;
constexpr uint32_t kEventIrq = 46;
constexpr uint32_t kLongReload = 0x2FFFFF;
constexpr uint32_t kRuns = 10000;

struct Variables {
    uint32_t mode;
    uint32_t timerA;  // interrupts 8, 9 and 46 seen
    uint32_t timerB;
    uint32_t events;
    uint32_t samples[6];
};
// ResetHandler clears sizeof(Variables) bytes while TimingRuns reports kVariablesEnd, so the two
// must agree.
static_assert(sizeof(Variables) == kVariablesEnd - kVariables);

// The volatile reference makes each access a real load or store, which keeps the timed loops that
// discard their reads.
volatile uint32_t& Word(uintptr_t address) {
    return *reinterpret_cast<volatile uint32_t*>(address);
}

volatile Variables& Vars() {
    return *reinterpret_cast<volatile Variables*>(kVariables);
}

void SetBits(uintptr_t address, uint32_t bits) {
    Word(address) = Word(address) | bits;
}

void ClearBits(uintptr_t address, uint32_t bits) {
    Word(address) = Word(address) & ~bits;
}

// A counter difference in the report's units: d x 2132 / 240000.
uint32_t Scaled(uint32_t d) {
    // The factor is 2^48 / 240000 rounded up, so the multiply and shift divide by 240000 and drop
    // the fraction: d = 1000 gives 2132000 / 240000 = 8. The first product is 32 bits wide, which
    // holds d up to 2014524.
    return static_cast<uint32_t>((uint64_t{d * 2132u} * 1172812403u) >> 48);
}

// The timing runs frame their work with samples of both counters.
struct Timing {
    // Both counters are sampled on construction, so a Timing must be declared right before its
    // loop, after any setup.
    uint32_t a = Word(kCounterA);
    uint32_t b = Word(kCounterB);
    void Report(uint32_t at) const {
        // Counter B is read only after the first result has been scaled and stored, so its
        // interval is slightly longer than counter A's.
        Word(at) = Scaled(Word(kCounterA) - a);
        Word(at + 4) = Scaled(Word(kCounterB) - b);
    }
};

// `wfi` returns once an interrupt has been handled, so the loop puts the core back to sleep.
[[noreturn]] void SleepForever() {
    for (;;) {
        __asm volatile("wfi");
    }
}

// Each block times one kind of access and writes two words, for counters A and B, at consecutive
// 8-byte slots from 0x40268048. The slots must stay distinct or a later run overwrites an earlier
// one.
void TimingRuns() {
    volatile uint32_t stack[25];
    for (uint32_t i = 0; i < 25; i++) {
        stack[i] = i;
    }
    Word(kReportFirst + 0x84) = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(stack));
    {
        Timing t;
        // 400 passes over 25 words make 10000 reads, the same number as kRuns.
        for (uint32_t pass = 0; pass < 400; pass++) {
            for (uint32_t i = 0; i < 25; i++) {
                (void)stack[i];
            }
        }
        t.Report(0x40268048);
    }
    {
        Timing t;
        for (uint32_t i = 0; i < kRuns; i++) {
            (void)Word(kTimedRegister);
        }
        t.Report(0x40268050);
    }
    {
        // The value is read before timing starts and written back unchanged, so this run stores
        // what the register already held.
        const uint32_t value = Word(kTimedRegister);
        Timing t;
        for (uint32_t i = 0; i < kRuns; i++) {
            Word(kTimedRegister) = value;
        }
        t.Report(0x40268058);
    }
    {
        Timing t;
        for (uint32_t i = 0; i < kRuns; i++) {
            // The time includes the stack read and the remainder as well as the store. The last
            // pass has i = 9999, so the register is left holding 24.
            Word(kTimedRegister) = stack[i % 25];
        }
        t.Report(0x40268060);
    }
    {
        Timing t;
        // This run makes 10001 reads, one more than kRuns, of the same counter that Timing
        // samples.
        for (uint32_t i = 0; i < kRuns + 1; i++) {
            (void)Word(kCounterA);
        }
        t.Report(0x40268068);
    }
    {
        const uint32_t value = Word(kSecondRegister);
        Timing t;
        for (uint32_t i = 0; i < kRuns; i++) {
            Word(kSecondRegister) = value;
        }
        t.Report(0x40268070);
    }
    {
        // Being volatile, the count is loaded and stored on every pass instead of being folded
        // into one addition. The final 10000 is reported after the timing has ended.
        volatile uint32_t count = 0;
        Timing t;
        for (uint32_t i = 0; i < kRuns; i++) {
            count = count + 1;
        }
        t.Report(0x40268078);
        Word(0x402680C8) = count;
    }
    Word(0x402680E0) = kVariables;
    Word(0x402680E4) = kVariables;
    Word(0x402680E8) = kVariables;
    Word(0x402680EC) = kVariablesEnd;
}

void TwoTimers(uint32_t reloadB) {
    Word(kInterruptEnable0) = (1u << kTimerIrqA) | (1u << kTimerIrqB);
    SetBits(kTimerEnable, (1u << 8) | (1u << 9));
    // Each reload value is set before the control write that starts its timer. Timer B starts
    // last, once timer A is already set up.
    Word(kTimerAReload) = kLongReload;
    Word(kTimerAControl) = 1;
    Word(kTimerBReload) = reloadB;
    Word(kTimerBControl) = kTimerRun;
}

}  // namespace

extern "C" {

// No interrupt priorities are set here, so the timer handlers share the default one and cannot
// preempt each other in the middle of this increment.
void TimerBHandler() {
    Vars().timerB = Vars().timerB + 1;
    SetBits(kTimerAcknowledge, 1u << 9);
}

void TimerAHandler() {
    // Timer B is stopped before its count is read, because the count is reported as the total for
    // timer A's interval.
    Word(kTimerBControl) = 0;
    ClearBits(kTimerEnable, 1u << 9);
    SetBits(kTimerAcknowledge, 1u << 9);
    const uint32_t b = Vars().timerB;
    // Gives the timer A reload per timer B interrupt: 6291 interrupts give 3145727 / 6291 = 500.
    // Mode 1 never starts timer B, so the count is 0 and the test avoids dividing by it.
    Word(0x40268084) = b ? kLongReload / b : 0;
    Word(0x402680C4) = b;
    Vars().timerA = Vars().timerA + 1;
    for (uintptr_t at = 0x402680B0; at <= 0x402680BC; at += 4) {
        Word(at) = 0xF3F3F3F3;
    }
    Word(0x402680C0) = Vars().timerA;
    // Timer A is turned off as well, and nothing in the handlers starts either timer again, so the
    // measurement is taken once per reset.
    Word(kTimerAControl) = 0;
    ClearBits(kTimerEnable, 1u << 8);
    SetBits(kTimerAcknowledge, 1u << 8);
}

// Unlike TimerAHandler, this leaves its source enabled, so each further event raises the count and
// rewrites the same report words.
void EventHandler() {
    SetBits(kEventStatus, 1u << 13);
    Vars().events = Vars().events + 1;
    for (uintptr_t at = 0x40268090; at <= 0x4026809C; at += 4) {
        Word(at) = 0xF1F1F1F1;
    }
    Word(0x402680A0) = Vars().events;
    Word(0x402680A4) = kVariables;
}

// An unexpected exception stays here without returning, so interrupts of equal or lower priority
// no longer run and the report keeps its last contents.
[[noreturn]] void IdleHandler() {
    SleepForever();
}

[[noreturn]] void ResetHandler() {
    // The fill comes before TimingRuns, whose results it would otherwise erase. It starts past the
    // mode word, which is still to be read.
    for (uint32_t i = 0; i < kReportWords; i++) {
        Word(kReportFirst + 4 * i) = kReportFill;
    }
    volatile uint32_t* vars = reinterpret_cast<volatile uint32_t*>(kVariables);
    // No library start-up code clears memory, so the counters are zeroed here, before the mode is
    // stored among them.
    for (uint32_t i = 0; i < sizeof(Variables) / 4; i++) {
        vars[i] = 0;
    }
    Vars().mode = Word(kReport);
    Word(kTimerAControl) = 0;
    Word(kTimerBControl) = 0;
    TimingRuns();
    switch (Vars().mode) {
    case 1:
        Word(kInterruptEnable0) = 1u << kTimerIrqA;
        SetBits(kTimerEnable, 1u << 8);
        Word(kTimerAReload) = 0xFFFF;
        Word(kTimerAControl) = kTimerRun;
        break;
    case 2:
        TwoTimers(1);
        break;
    case 3:
        // The second enable register covers interrupts 32 to 63, so interrupt 46 is bit 14.
        Word(kInterruptEnable1) = 1u << (kEventIrq - 32);
        SetBits(kEventEnable, 1u << 13);
        break;
    // Differs from mode 2 only in timer B's reload, 500 instead of 1.
    case 4:
        TwoTimers(500);
        break;
    // Any other mode enables no interrupt, so the report holds just the timing results and the
    // fill.
    default:
        break;
    }
    __asm volatile("cpsie i" ::: "memory");
    SleepForever();
}

using Handler = void (*)();

// The initial stack pointer, the reset vector, the core's fourteen exceptions and the first 47
// external interrupts.
__attribute__((section(".vectors"), used)) const Handler kVectors[16 + kEventIrq + 1] = {
    reinterpret_cast<Handler>(kStackTop),
    ResetHandler,
    IdleHandler,
    IdleHandler,
    IdleHandler,
    IdleHandler,
    IdleHandler,  // NMI and faults
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    IdleHandler,
    IdleHandler,  // supervisor call, debug monitor
    nullptr,
    IdleHandler,
    IdleHandler,  // PendSV, SysTick
    // External interrupts 0-46.
    IdleHandler,
    IdleHandler,
    IdleHandler,
    IdleHandler,
    IdleHandler,
    IdleHandler,
    IdleHandler,
    IdleHandler,
    TimerAHandler,
    TimerBHandler,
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
    IdleHandler,
    IdleHandler,
    IdleHandler,
    IdleHandler,
    IdleHandler,
    IdleHandler,
    IdleHandler,
    IdleHandler,
    EventHandler,
};

}  // extern "C"
