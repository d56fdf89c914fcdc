// The GPU firmware's start on the kit, once the kit is up: take the host's init data; the
// firmware's start-up asks for the crash hook, the interrupt lines, the threads and the host's
// message handler in its own order.

#include "gpu/abi/messages.h"
#include "gpu/kit/kit_port.h"
#include "kit/devices/mbi.h"
#include "kit/devices/platform.h"
#include "kit/endpoints/power.h"
#include "kit/kernel/cache.h"
#include "kit/kernel/exception.h"
#include "kit/kernel/interrupt.h"

namespace raster {

namespace {

struct ThreadRow {
    Thread thread;
    const char* name;
    uint32_t priority;
};
// Created in this order, each with a 4096-byte stack.
constexpr ThreadRow kThreadRows[] = {
    {Thread::kRecovery, "gvx_recovery", 18},
    {Thread::kInterrupt, "gvx_interrupt", 17},
    {Thread::kPower, "gvx_power", 16},
    {Thread::kSampler, "gvx_sampler", 2},
};
constexpr ThreadRow kBackgroundRow{Thread::kBackground, "gvx_background", 15};
constexpr size_t kStack = 4096;

KitPort* the_port = nullptr;

void ThreadEntry(void* argument) {
    the_port->Loop(static_cast<Thread>(reinterpret_cast<uintptr_t>(argument)));
}

bool IntsHandler(void* argument, uint64_t payload) {
    static_cast<Raster*>(argument)->HostMessage(payload);
    return true;
}

void TransitionHook(void* argument, uint32_t marker, uint32_t event) {
    static_cast<Raster*>(argument)->PowerTransition(marker, event);
}

void PowerCallback(void* argument, uint32_t oldState, uint32_t newState) {
    if (newState == PLX_POWER_SLEEP)
        the_port->CountSleep();
    static_cast<Raster*>(argument)->CoprocessorPowerState(oldState, newState);
}

// A crash leaves the firmware's shared-memory writes in memory for the host, then lets the kit's
// crash handling go on.
PLX_status CrashHook(PLX_register_frame*, uint32_t) {
    the_port->CleanInvalidateAll();
    return PLX_EXCEPTION_NOT_HANDLED;
}

void GpuLine(void* argument) {
    static_cast<Raster*>(argument)->GpuLine();
}
void QicLine(void* argument) {
    static_cast<Raster*>(argument)->QicLine();
}

void Create(const ThreadRow& row) {
    PLX_thread* t = PLX_thread_create(row.name, &ThreadEntry,
                                      reinterpret_cast<void*>(static_cast<uintptr_t>(row.thread)),
                                      nullptr, kStack, row.priority);
    if (t == nullptr)
        PLX_abort("Unable to create thread %s", row.name);  // Its events would go unserved.
    the_port->SetThread(row.thread, t);
}

}  // namespace

void KitPort::InstallCrashHook() {
    for (PLX_crash_kind kind :
         {PLX_crash_kind(1), PLX_crash_kind(3), PLX_crash_kind(4), PLX_crash_kind(10)})
        PLX_exception_add_handler(kind, &CrashHook);
}

void KitPort::AttachLines() {
    PLX_interrupt_attach(kLineQic, &QicLine, firmware_);
    PLX_interrupt_attach(kLineGpu, &GpuLine, firmware_);
}

void KitPort::CreateThreads() {
    for (const ThreadRow& row : kThreadRows)
        Create(row);
    if (createBackground_)
        Create(kBackgroundRow);
}

void KitPort::ListenForHost() {
    PLX_mbi_set_handler(abi::kEndpointInts, &IntsHandler, firmware_);
    // The ready flag is up before the handler: what the host sent meanwhile waits in the
    // endpoint's queue, which nothing else reads. A message that reaches the handler while the
    // queue drains may be served before the queued ones; each stands on its own.
    uint64_t queued = 0;
    while (PLX_mbi_receive(abi::kEndpointInts, &queued, PLX_NO_WAIT) == PLX_OK)
        firmware_->HostMessage(queued);
    PLX_power_add_state_callback(&PowerCallback, firmware_);
    PLX_power_add_transition_hook(&TransitionHook, firmware_);
}

void StartOnKit(KitPort& port, Raster& firmware, PLX_thread* background) {
    the_port = &port;
    port.Bind(firmware);
    port.SetThread(Thread::kBackground, background);
    port.CreateBackground(background == nullptr);
    uint64_t message = 0;
    const bool received =
        PLX_mbi_receive(abi::kEndpointMessages, &message, PLX_WAIT_FOREVER) == PLX_OK;
    firmware.Start(message, received);
}

}  // namespace raster
