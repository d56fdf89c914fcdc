/*
 * Turns a crash into readable text and polls media bus endpoints. The report takes its frame from
 * the crash log, swaps it for the thread's saved one where there is one, and prints the backtrace,
 * registers and level-2 cache errors through excPrintRtn. The frame then goes to
 * extPrepare4Coredump. The three global pointers must be set before a crash for their parts to
 * run. The endpoint functions are separate: the wait repeats the query until the state matches.
 */
#include "kfx/pelmo/kit_hooks.h"

#include <cstring>

#include "kfx/channels/CDMediaBusManager.h"
#include "kfx/core/CLogger.h"
#include "kit/abi/register_frame.h"
#include "kit/endpoints/crashlog.h"
#include "kit/kernel/exception.h"
#include "kit/kernel/scheduler.h"
#include "kit/kernel/thread.h"
#include "platform/registers.h"

// Constant initialization makes these null before any constructor runs, so a crash early in
// start-up finds null rather than a half-set pointer.
constinit ExcPrintRoutine excPrintRtn = nullptr;
constinit uint8_t* pEnvDbgFlag = nullptr;
constinit void (*extPrepare4Coredump)(int, const void*, uint32_t, int) = nullptr;

namespace {

constexpr uint64_t kL2CacheStatus = 0x2'6B14'0008;
constexpr uint64_t kL2CacheAddress = 0x2'6B14'0010;
constexpr uint64_t kL2CacheInformation = 0x2'6B14'0018;
constexpr size_t kCallStack = 32;

// The frame's 64-bit fields, read byte by byte: the frame need not be aligned.
uint64_t Word(const PLX_register_frame* frame, size_t offset) {
    uint64_t value;
    std::memcpy(&value, reinterpret_cast<const uint8_t*>(frame) + offset, 8);
    return value;
}

uint64_t Read64(uint64_t address) {
    return RegisterBlock(address).Read(Register64{0});
}

}  // namespace

uint32_t PelmoCrashlogComplete(void*, size_t) {
    ExcPrintRoutine print = excPrintRtn;
    // Without a printer the core-dump routine at the end is skipped as well.
    if (!print)
        return 0;
    print("\n\n\tException:  ");
    switch (PLX_crashlog_get_crashlog_type()) {
    case 0:
    case 1:
    case 9:
        print("Unknown\n");
        break;
    case 5:
        print("IRQ\n");
        break;
    case 6:
        print("FIQ\n");
        break;
    case 7:
    case 33:
        print("NMI\n");
        break;
    // Other types add no text, so the thread line follows the heading directly.
    default:
        break;
    }
    uint64_t length = 0;
    const PLX_register_frame* exception = crashlog_get_exception_frame(&length);
    const PLX_register_frame* frame = nullptr;
    if (!exception) {
        print("Error getting exception frame\n");
    } else {
        if (_plx_arch_is_register_frame_in_thread_context(exception)) {
            PLX_thread* thread = plx_current_thread();
            print("Thread %p (%s)\n", static_cast<void*>(thread),
                  thread && thread->name ? thread->name : "");
            // The saved context gives the frame to unwind and print; the crash log's own frame
            // stands in when there is no current thread or it has no context.
            frame = thread && thread->context
                        ? _plx_arch_get_register_frame_from_thread_context(thread->context)
                        : exception;
        } else {
            print("Interrupt Context\n");
            frame = exception;
        }
        uint64_t calls[kCallStack] = {};
        const size_t n = _plx_arch_backtrace(frame, calls, kCallStack);
        if (pEnvDbgFlag)
            print("Env Debug = %d\n", *pEnvDbgFlag);
        print("\n\tCall stack:\n");
        // The second bound keeps the loop inside the array whatever count the unwinder returns.
        for (size_t i = 0; i < n && i < kCallStack; i++)
            print("  0x%08llX\n", static_cast<unsigned long long>(calls[i]));
        print("\n\tRegisters:\n");
        const size_t pc = offsetof(PLX_register_frame, pc);
        const size_t psr = offsetof(PLX_register_frame, psr);
        print("  pc    0x%016llX  psr   0x%016llX\n",
              static_cast<unsigned long long>(Word(frame, pc)),
              static_cast<unsigned long long>(Word(frame, psr)));
        print("  far   0x%016llX  esr   0x%016llX\n\n",
              static_cast<unsigned long long>(
                  Word(frame, offsetof(PLX_register_frame, fault_address))),
              static_cast<unsigned long long>(Word(frame, offsetof(PLX_register_frame, syndrome)) &
                                              0xFFFFFFFF));
        // Two registers a row, x0 with x1 up to x28 with x29; x30 follows as lr. Register r is
        // read at byte 8 * r, so the general registers must stay at the start of the frame. Both
        // formats put the values in the same columns.
        for (unsigned r = 0; r < 30; r += 2)
            print(r < 10 ? "  x%-4u 0x%016llX  x%-4u 0x%016llX\n"
                         : "  x%-3u  0x%016llX  x%-3u  0x%016llX\n",
                  r, static_cast<unsigned long long>(Word(frame, 8 * r)), r + 1,
                  static_cast<unsigned long long>(Word(frame, 8 * (r + 1))));
        print("  lr    0x%016llX  sp    0x%016llX\n\n",
              static_cast<unsigned long long>(Word(frame, 8 * PLX_LINK_REGISTER)),
              static_cast<unsigned long long>(Word(frame, offsetof(PLX_register_frame, sp))));
        const uint64_t status = Read64(kL2CacheStatus);
        // The low 32 bits alone decide: 0x1'0000'0004 is reported, 0x1'0000'0000 is not. Address
        // and information are read just when there is an error to describe.
        if (static_cast<uint32_t>(status) != 0) {
            print("  L2C_ERR_STS  0x%016llX\n", static_cast<unsigned long long>(status));
            print("  L2C_ERR_ADR  0x%016llX\n",
                  static_cast<unsigned long long>(Read64(kL2CacheAddress)));
            print("  L2C_ERR_INF  0x%016llX\n",
                  static_cast<unsigned long long>(Read64(kL2CacheInformation)));
        }
    }
    // The frame is null here when the crash log had none, so the routine must accept null.
    if (extPrepare4Coredump)
        extPrepare4Coredump(1, frame, gCLoggerAsserted, 1);
    return 0;
}

int GetEndPointState(CDMediaBusManager& manager, uint32_t endpoint, uint32_t& state) {
    // Set before the range check, so the caller has a defined value on failure too.
    state = 0xFFFF;
    if (endpoint >= CDMediaBusManager::kEndpoints)
        return -1;
    state = manager.EndpointState(endpoint);
    return 0;
}

// Has no time limit, so the endpoint must be below kEndpoints and the state must be one it will
// reach. A state that comes and goes between two looks is missed.
int WaitUntilEndPointState(CDMediaBusManager& manager, uint32_t endpoint, uint32_t wanted) {
    for (;;) {
        uint32_t state;
        if (GetEndPointState(manager, endpoint, state) == 0 && state == wanted)
            return 0;
        PLX_scheduler_pause(1000);
    }
}
