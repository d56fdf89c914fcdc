#include "tests/probe/firmware/probe.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/core.h"
#include "platform/registers.h"
#include "platform/system_registers.h"

namespace {

// The probe device.
constexpr RegisterBlock kProbe{0x7E00'0000};
constexpr Register32 kId{0x00};
constexpr Register32 kCommand{0x04};
constexpr Register32 kTimerDelay{0x08};   // Microseconds; starts the one-shot timer.
constexpr Register32 kAcknowledge{0x0C};  // Lowers the interrupt.
constexpr Register32 kResult{0x10};       // Written last.
constexpr Register64 kValue0{0x18};
constexpr Register64 kValue1{0x20};
constexpr Register32 kSharedAddress{0x28};
constexpr Register64 kValue2{0x30};
constexpr uint32_t kProbeId = 0x50524F42;

enum Command : uint32_t {
    kCheck = 1,    // Device, timer interrupt, wait, counter, implementation-defined register.
    kIdle = 2,     // Wait for ten one-second timer interrupts.
    kSend = 3,     // Put a message in shared memory.
    kReceive = 4,  // Wait for it, spinning on memory.
    kHalt = 5,
    kSpin = 6,
    kUnmapped = 7,      // Read an address where nothing is.
    kGenericTimer = 8,  // Take the processor's own timer's interrupt.
    kCopyFill = 9,      // Copy and fill memory at every alignment; wrong bytes in value 0.
};

enum Result : uint32_t {
    kPassed = 1,
    kWrongDevice = 2,
    kTooEarly = 3,
    kUnknownCommand = 4,
    kWrongBytes = 5,
};

// An implementation-defined register that the test presets and reads back.
constexpr platform::SystemRegister kProbeRegister{3, 0, 15, 2, 0};

// The processor's physical timer.
constexpr platform::SystemRegister kTimerValue{3, 3, 14, 2, 0};    // CNTP_TVAL_EL0
constexpr platform::SystemRegister kTimerControl{3, 3, 14, 2, 1};  // CNTP_CTL_EL0
constexpr uint64_t kTimerEnable = 1, kTimerFired = 4;

constexpr uint64_t kMessageReady = 0x52454144'59000001;

volatile uint32_t interrupts = 0;

void WaitForInterrupts(uint32_t count) {
    // Masked while checking, so that the interrupt cannot come between the check and the wait.
    platform::DisableInterrupts();
    while (interrupts < count) {
        platform::WaitForInterrupt();
        platform::EnableInterrupts();
        platform::DisableInterrupts();
    }
    platform::EnableInterrupts();
}

Result Check() {
    const uint64_t preset = platform::ReadSystemRegister<kProbeRegister>();
    platform::WriteSystemRegister<kProbeRegister>(preset + 1);

    const uint64_t start = platform::CounterNow();
    platform::EnableInterrupts();
    kProbe.Write(kTimerDelay, 1000);
    WaitForInterrupts(1);
    const uint64_t elapsed = platform::CounterNow() - start;

    kProbe.Write(kValue0, elapsed);
    kProbe.Write(kValue1, preset);
    kProbe.Write(kValue2, platform::ReadSystemRegister<platform::kMainId>());
    return elapsed * 1000 >= platform::CounterFrequency() ? kPassed : kTooEarly;
}

Result GenericTimer() {
    const uint64_t start = platform::CounterNow();
    platform::EnableInterrupts();
    platform::WriteSystemRegister<kTimerValue>(platform::CounterFrequency() / 1000);
    platform::WriteSystemRegister<kTimerControl>(kTimerEnable);
    WaitForInterrupts(1);
    const uint64_t elapsed = platform::CounterNow() - start;
    kProbe.Write(kValue0, elapsed);
    return elapsed * 1000 >= platform::CounterFrequency() ? kPassed : kTooEarly;
}

Result Idle() {
    platform::EnableInterrupts();
    for (uint32_t second = 1; second <= 10; ++second) {
        kProbe.Write(kTimerDelay, 1000'000);
        WaitForInterrupts(second);
    }
    kProbe.Write(kValue0, platform::CounterNow());
    return kPassed;
}

struct Message {
    uint64_t words[6];
    uint64_t ready;  // Written last.
};

Message* Shared() {
    return reinterpret_cast<Message*>(static_cast<uintptr_t>(kProbe.Read(kSharedAddress)));
}

Result Send() {
    Message* message = Shared();
    for (uint64_t i = 0; i < 6; ++i)
        message->words[i] = 0x1111'1111'1111'1111 * (i + 1);
    platform::DataBarrier();
    *reinterpret_cast<volatile uint64_t*>(&message->ready) = kMessageReady;
    return kPassed;
}

Result Receive() {
    Message* message = Shared();
    while (*reinterpret_cast<volatile uint64_t*>(&message->ready) != kMessageReady) {
    }
    platform::DataBarrier();
    uint64_t sum = 0;
    for (uint64_t word : message->words)
        sum += word;
    kProbe.Write(kValue0, sum);
    return kPassed;
}

// The buffers of CopyFill, touched byte by byte through volatile accesses, so that the compiler
// turns none of the checks into the copies and fills under test.
constexpr size_t kLongest = 80;
constexpr size_t kMargin = 8;
alignas(16) uint8_t copySource[kLongest + 2 * kMargin];
alignas(16) uint8_t copyTarget[kLongest + 2 * kMargin + kMargin];

void Put(uint8_t* bytes, size_t i, uint8_t value) {
    static_cast<volatile uint8_t*>(bytes)[i] = value;
}
uint8_t At(const uint8_t* bytes, size_t i) {
    return static_cast<const volatile uint8_t*>(bytes)[i];
}
uint8_t Pattern(size_t i) {
    return static_cast<uint8_t>(i * 7 + 1);
}

// Every length up to kLongest from and to every offset within a doubleword: the bytes in the
// range must be the source's or the fill, and those around it untouched.
Result CopyFill() {
    constexpr uint8_t kUntouched = 0xEE;
    uint64_t wrong = 0;
    for (size_t from = 0; from < 8; ++from) {
        for (size_t to = 0; to < 8; ++to) {
            for (size_t length = 0; length <= kLongest; ++length) {
                for (size_t i = 0; i < sizeof copySource; ++i)
                    Put(copySource, i, Pattern(i));
                const size_t start = kMargin + to;
                for (int pass = 0; pass < 2; ++pass) {
                    for (size_t i = 0; i < sizeof copyTarget; ++i)
                        Put(copyTarget, i, kUntouched);
                    const uint8_t fill = static_cast<uint8_t>(0x5A ^ length);
                    void* returned =
                        pass == 0 ? std::memcpy(copyTarget + start, copySource + from, length)
                                  : std::memset(copyTarget + start, fill, length);
                    wrong += returned != copyTarget + start;
                    for (size_t i = 0; i < sizeof copyTarget; ++i) {
                        const bool inside = i >= start && i < start + length;
                        const uint8_t expected = !inside     ? kUntouched
                                                 : pass == 0 ? Pattern(i - start + from)
                                                             : fill;
                        wrong += At(copyTarget, i) != expected;
                    }
                }
            }
        }
    }
    kProbe.Write(kValue0, wrong);
    return wrong == 0 ? kPassed : kWrongBytes;
}

}  // namespace

extern "C" void probe_interrupt() {
    if (platform::ReadSystemRegister<kTimerControl>() & kTimerFired) {
        platform::WriteSystemRegister<kTimerControl>(0);
    }
    kProbe.Write(kAcknowledge, 1);
    interrupts = interrupts + 1;
}

extern "C" void probe_main() {
    interrupts = 0;  // Natively the process may have run the probe before.
    if (kProbe.Read(kId) != kProbeId) {
        kProbe.Write(kResult, kWrongDevice);
        return;
    }
    Result result = kUnknownCommand;
    switch (kProbe.Read(kCommand)) {
    case kCheck:
        result = Check();
        break;
    case kIdle:
        result = Idle();
        break;
    case kSend:
        result = Send();
        break;
    case kReceive:
        result = Receive();
        break;
    case kHalt:
        platform::Halt(7);
    case kSpin:
        for (;;) {
            asm volatile("" ::: "memory");
        }
    case kGenericTimer:
        result = GenericTimer();
        break;
    case kUnmapped:
        kProbe.Write(kValue0, platform::MmioRead32(0x7F00'0000));
        break;
    case kCopyFill:
        result = CopyFill();
        break;
    }
    kProbe.Write(kResult, result);
    // Done: it idles, so that one core that has finished does not end the others' run.
    for (;;)
        platform::WaitForInterrupt();
}
