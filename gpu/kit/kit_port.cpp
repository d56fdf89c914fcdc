/*
 * Carries the firmware's requests to the real-time kit and the kit's events back to the firmware.
 * A thread sits in Loop, waiting on its own event word, and passes the bits it takes to the
 * firmware's Dispatch; Wake rouses the waiter on that word. Timer expiries and host messages come
 * in through static callbacks that reach the firmware through the pointer they were registered
 * with. Bind has to set the firmware, and SetThread the thread handles, before the calls that use
 * them.
 */
#include "gpu/kit/kit_port.h"

#include <cstdio>

#include "gpu/abi/messages.h"
#include "kit/boot/arch.h"
#include "kit/boot/guarded.h"
#include "kit/devices/mbi.h"
#include "kit/devices/platform.h"
#include "kit/devices/timebase.h"
#include "kit/endpoints/power.h"
#include "kit/kernel/cache.h"
#include "kit/kernel/interrupt.h"

namespace raster {

namespace {
// The kit's name of each thread, for the log producer.
constexpr const char* kNames[kThreads] = {"gvx_recovery", "gvx_interrupt", "gvx_power",
                                          "gvx_background", "gvx_sampler"};
}  // namespace

KitPort::KitPort() {
    for (auto& s : semaphores_)
        PLX_semaphore_init(&s);
    for (auto& l : locks_)
        PLX_lock_init(&l);
    // TimerFired gets a single pointer, so each record carries its port and its timer number. The
    // records point into this object, which therefore must stay where it was constructed.
    for (uint32_t t = 0; t < kTimers; t++) {
        timers_[t].port = this;
        timers_[t].timer = static_cast<Timer>(t);
        timers_[t].call.callback = &KitPort::TimerFired;
        timers_[t].call.argument = &timers_[t];
    }
}

void KitPort::Loop(Thread thread) {
    const void* word = firmware_->WordOf(thread);
    for (;;) {
        uint32_t bits = 0;
        // The predicate keeps what it tests: the nonzero value that ends the wait is the one
        // Dispatch gets, with no second Take.
        plx_thread_wait_until(word, [&] { return (bits = firmware_->Take(thread)) != 0; });
        firmware_->Dispatch(thread, bits);
    }
}

uint64_t KitPort::Ticks() {
    return PLX_timebase_get_ticks();
}

void KitPort::Wake(Thread thread) {
    PLX_thread_wakeup(firmware_->WordOf(thread));
}

void KitPort::Send(uint64_t payload) {
    PLX_mbi_send(abi::kEndpointMessages, payload, PLX_NO_WAIT);
}

void KitPort::Abort(const char* text) {
    PLX_abort("%s", text);
}

uint8_t* KitPort::Host(uint64_t address, size_t size) {
    return HostPointer(address, size);
}

void KitPort::CleanInvalidate(const void* address, size_t size) {
    // A null address stands for the whole cache, and so does a range of 16 MiB or more; a range
    // one byte shorter is handled by its address.
    if (address == nullptr || size >= 0x1000000)
        PLX_dcache_clean_invalidate_whole();
    else
        PLX_cache_clean_invalidate(address, size);
}

void KitPort::CleanInvalidateAll() {
    constexpr size_t kLowAddresses = 0x1000000;
    if (_arm_cache_info.whole_cache_threshold <= kLowAddresses)
        PLX_dcache_clean_invalidate_whole();
    else
        PLX_cache_clean_invalidate(nullptr, kLowAddresses);  // By line: below the threshold.
}

void KitPort::Clean(const void* address, size_t size) {
    PLX_cache_clean(address, size);
}

void KitPort::TimerFired(void* record) {
    auto* r = static_cast<TimerRecord*>(record);
    r->port->firmware_->TimerExpired(r->timer);
}

void KitPort::Arm(Timer timer, uint64_t microseconds, bool periodic) {
    _plx_timer_call* call = &timers_[static_cast<uint32_t>(timer)].call;
    if (periodic)
        PLX_timer_call_every(call, microseconds);
    else
        PLX_timer_call_after(call, microseconds);
}

void KitPort::Cancel(Timer timer) {
    PLX_timer_cancel(&timers_[static_cast<uint32_t>(timer)].call);
}

bool KitPort::Signal(Semaphore s) {
    return PLX_semaphore_signal(&semaphores_[static_cast<uint32_t>(s)]) != PLX_NOTHING_TO_DO;
}
void KitPort::Wait(Semaphore s) {
    PLX_semaphore_wait(&semaphores_[static_cast<uint32_t>(s)]);
}
bool KitPort::Try(Semaphore s) {
    return PLX_semaphore_try(&semaphores_[static_cast<uint32_t>(s)]) == PLX_OK;
}

bool KitPort::Take(Lock lock) {
    const auto i = static_cast<uint32_t>(lock);
    const PLX_status status = PLX_lock_lock(&locks_[i]);
    if (status != PLX_OK && status != PLX_ALREADY_HELD)
        return false;
    // Remembers whether this take acquired the lock or found it already held. Take twice: PLX_OK,
    // then PLX_ALREADY_HELD. The first Release skips the unlock and puts back PLX_OK, so the
    // second one unlocks.
    held_[i] = status;
    return true;
}
bool KitPort::TryTake(Lock lock) {
    const auto i = static_cast<uint32_t>(lock);
    const PLX_status status = PLX_lock_try(&locks_[i]);
    if (status != PLX_OK && status != PLX_ALREADY_HELD)
        return false;
    held_[i] = status;
    return true;
}
void KitPort::Release(Lock lock) {
    const auto i = static_cast<uint32_t>(lock);
    if (held_[i] == PLX_OK)
        PLX_lock_unlock(&locks_[i]);
    held_[i] = PLX_OK;
}

void KitPort::SetLine(uint32_t line, bool enabled) {
    if (enabled)
        PLX_interrupt_enable(line);
    else
        PLX_interrupt_disable(line);
}

static bool IntsHandler(void* argument, uint64_t payload) {
    static_cast<Raster*>(argument)->HostMessage(payload);
    return true;
}

void KitPort::HoldHostMessages(bool hold) {
    // Held messages wait in the endpoint's queue and are handled once the handler is back.
    PLX_mbi_set_handler(abi::kEndpointInts, hold ? nullptr : &IntsHandler, firmware_);
    // The handler is back before the queue is drained. In the other order, a message arriving
    // after the last receive but before the handler was set would stay in the queue.
    if (!hold) {
        uint64_t payload;
        while (PLX_mbi_receive(abi::kEndpointInts, &payload, PLX_NO_WAIT) == PLX_OK)
            firmware_->HostMessage(payload);
    }
}

uint32_t KitPort::Guarded(uint32_t operation, uint64_t argument) {
    // The argument travels in the second slot, with the first left 0. Both structures live on this
    // stack, and the result is read back after the call and cut to its low 32 bits.
    const uint64_t arguments[2] = {0, argument};
    plx_qxf_request request{operation, arguments, 0};
    _mmu_qxf_enter(&request);
    return static_cast<uint32_t>(request.result);
}

void KitPort::PowerHold(bool raise) {
    PLX_power_hold(raise);
}

void KitPort::BoostPowerThread() {
    // Lifts the power thread from the priority of 16 it is created with to 62; the scheduler runs
    // only if the kit reports true for the change.
    if (plx_thread_set_base_priority(threads_[static_cast<uint32_t>(Thread::kPower)], 62))
        plx_scheduler_reschedule();
}

Producer KitPort::Current() {
    PLX_thread* me = _plx_thread_get_current_thread_pointer();
    // Indexed by the same number as threads_, so the order has to follow the values of Thread. A
    // caller that matches no stored handle is counted as the background producer.
    static constexpr Producer kProducers[kThreads] = {Producer::kRecovery, Producer::kInterrupt,
                                                      Producer::kPower, Producer::kBackground,
                                                      Producer::kSampler};
    for (uint32_t t = 0; t < kThreads; t++)
        if (threads_[t] == me)
            return kProducers[t];
    return Producer::kBackground;
}

uint32_t KitPort::CoreVersion() {
    return 0;
}

bool KitPort::MaskInterrupts() {
    return PLX_disable_interrupts();
}
void KitPort::RestoreInterrupts(bool were) {
    PLX_restore_interrupts(were);
}
bool KitPort::Masked() {
    // Being outside thread context counts as masked even if interrupts are enabled. TraceAs relies
    // on this to try its lock once and never wait there.
    return !PLX_are_interrupts_enabled() || !PLX_arch_in_thread_context();
}

const char* ThreadName(Thread t) {
    return kNames[static_cast<uint32_t>(t)];
}

}  // namespace raster
