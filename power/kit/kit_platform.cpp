#include "power/kit/kit_platform.h"

#include <cstring>

#include "kit/boot/mmu.h"
#include "kit/devices/log.h"
#include "kit/devices/mbi.h"
#include "kit/devices/timebase.h"
#include "kit/devices/vm.h"
#include "kit/endpoints/endpoints.h"
#include "kit/endpoints/evtrace.h"
#include "kit/endpoints/power.h"
#include "kit/kernel/cache.h"
#include "kit/kernel/heap.h"
#include "kit/kernel/interrupt.h"
#include "kit/kernel/thread.h"
#include "power/abi/messages.h"
#include "power/image/warden.h"
#include "power/warden/warden.h"

namespace warden {

namespace {

// Interrupts run on the stack of the thread that they interrupt, so each queue's stack holds its
// deepest work and the deepest interrupt handler above it: the telemetry work's SPMI reads keep a
// batch's command words (1 KB) on the stack, a request line's handler traces.
constexpr uint32_t kStack = 4096;
struct QueueSpec {
    const char* name;
    uint32_t priority;
};
constexpr QueueSpec kQueues[5] = {
    {"plx_ep_work", 57},  {"pm_rt_work", 61},         {"pm_work", 60},
    {"sampler_work", 17}, {"pmu_telemetry_work", 16},
};
// The channels of histograms: sample counts have 16-byte states (a value and a name), residency
// 24-byte ones (a value, a transition count and a name).
constexpr uint64_t kHistogramFormat = 0x6400000000000000;

// The one platform of the image, for the reporting service's readers.
Port* g_warden_port = nullptr;

uint64_t ReadSample(void* histogram, uint32_t state, uint64_t* second) {
    // The reporting service reads in a thread; the histogram masks interrupts itself.
    return static_cast<Histogram*>(histogram)->Read(*g_warden_port, state, second);
}

}  // namespace

void KitPlatform::HostReady() {
    ready_word_ = 1;
    PLX_thread_wakeup(&ready_word_);
}

uint64_t KitPlatform::Now() {
    return PLX_timebase_get_ticks();
}

void KitPlatform::Send(uint64_t message) {
    PLX_mbi_send(abi::kEndpoint, message, PLX_WAIT_FOREVER);
}

void KitPlatform::Trace(uint32_t code, uint64_t a, uint64_t b, uint64_t c, uint64_t d) {
    PLX_evtrace_trace(code, a, b, c, d);
}

void KitPlatform::Log(uint32_t level, const char* source, const char* format, va_list args) {
    PLX_log_v(level & PLX_LOG_LEVEL_MASK, source, 0, format, args);
}

PLX_status KitSpmi::LongRead(uint8_t slave, uint16_t address, uint8_t* buffer, size_t length) {
    return device_.methods_as<plx_spmi_methods>().extended_read_long(&device_, slave, address,
                                                                     buffer, length, 0);
}

PLX_status KitSpmi::LongWrite(uint8_t slave, uint16_t address, const uint8_t* buffer,
                              size_t length) {
    return device_.methods_as<plx_spmi_methods>().extended_write_long(&device_, slave, address,
                                                                      buffer, length, 0);
}

void KitPlatform::EnableLine(uint32_t line, bool on) {
    icu_.set_enabled(line, on);
}
void KitPlatform::PowerHold(bool raise) {
    PLX_power_hold(raise);
}
void KitPlatform::Pause(uint32_t microseconds) {
    PLX_scheduler_pause(microseconds);
}
void* KitPlatform::Allocate(size_t bytes) {
    return PLX_calloc(1, bytes);
}
void KitPlatform::Free(void* memory) {
    PLX_free(memory);
}

void KitPlatform::Invalidate(const void* address, size_t bytes) {
    PLX_dcache_invalidate(address, bytes);
}
void KitPlatform::Clean(const void* address, size_t bytes) {
    PLX_cache_clean(address, bytes);
}
bool KitPlatform::MaskInterrupts() {
    return PLX_disable_interrupts();
}
void KitPlatform::RestoreInterrupts(bool were) {
    PLX_restore_interrupts(were);
}

PLX_workqueue* KitPlatform::QueueFor(Work work) {
    switch (QueueOf(work)) {
    case WorkQueue::kEndpoint:
        return &plx_ep_work;
    case WorkQueue::kPerfRealTime:
        return &perf_rt_;
    case WorkQueue::kPerf:
        return &perf_;
    case WorkQueue::kSampler:
        return &sampler_;
    case WorkQueue::kTelemetry:
        return &telemetry_;
    }
    return nullptr;
}

bool KitPlatform::CreateQueue(WorkQueue queue) {
    const uint32_t q = uint32_t(queue);
    if (created_[q])
        return true;
    PLX_workqueue* target = q == 1 ? &perf_rt_ : q == 2 ? &perf_ : q == 3 ? &sampler_ : &telemetry_;
    created_[q] =
        PLX_workqueue_init(target, kQueues[q].name, nullptr, kStack, kQueues[q].priority) == PLX_OK;
    return created_[q];
}

bool KitPlatform::RunItem(void* argument) {
    auto* item = static_cast<Item*>(argument);
    item->platform->warden_->Run(item->work, item->argument);
    return false;
}

// Items are made once, from a thread, and live as long as the firmware: adding one to its queue
// takes the queue's lock, which an interrupt or a timer must not wait for. A signal from there
// finds the item that Prepare made.
KitPlatform::Item* KitPlatform::ItemFor(Work work, uint32_t argument) {
    for (uint32_t i = 0; i < item_count_; ++i) {
        if (items_[i]->work == work && items_[i]->argument == argument)
            return items_[i];
    }
    if (item_count_ == kMaxWorks || !PLX_are_interrupts_enabled() ||
        !created_[uint32_t(QueueOf(work))])
        return nullptr;
    auto* item = PLX_new<Item>(this, work, argument);
    if (!item)
        return nullptr;
    PLX_work_init(&item->item, RunItem, item,
                  work == Work::kEndpoint ? 15 : PLX_WORK_DEFAULT_PRIORITY);
    PLX_workqueue_add(QueueFor(work), &item->item);
    items_[item_count_++] = item;
    return item;
}

void KitPlatform::Prepare(Work work, uint32_t argument) {
    if (work != Work::kEndpoint && !ItemFor(work, argument))
        Logf(1, "warden", "no work item for %u.%u\n", uint32_t(work), argument);
}

void KitPlatform::Signal(Work work, uint32_t argument) {
    if (work == Work::kEndpoint) {
        PLX_workqueue_signal(&endpoint_work_);
        return;
    }
    if (Item* item = ItemFor(work, argument))
        PLX_workqueue_signal(&item->item);
}

void KitPlatform::TimerExpired(void* argument) {
    auto* t = static_cast<TimerItem*>(argument);
    t->platform->warden_->Expired(t->timer, t->argument);
}

KitPlatform::TimerItem* KitPlatform::TimerFor(Timer timer, uint32_t argument) {
    for (uint32_t i = 0; i < timer_count_; ++i) {
        if (timers_[i]->timer == timer && timers_[i]->argument == argument)
            return timers_[i];
    }
    if (timer_count_ == kMaxTimers)
        return nullptr;
    auto* t = PLX_new<TimerItem>(this, timer, argument);
    if (!t)
        return nullptr;
    t->call.callback = TimerExpired;
    t->call.argument = t;
    timers_[timer_count_++] = t;
    return t;
}

void KitPlatform::Arm(Timer timer, uint32_t argument, uint32_t us, bool periodic) {
    TimerItem* t = TimerFor(timer, argument);
    if (!t)
        return;
    if (periodic)
        PLX_timer_call_every(&t->call, us);
    else
        PLX_timer_call_after(&t->call, us);
}

void KitPlatform::Cancel(Timer timer, uint32_t argument) {
    for (uint32_t i = 0; i < timer_count_; ++i) {
        if (timers_[i]->timer == timer && timers_[i]->argument == argument)
            PLX_timer_cancel(&timers_[i]->call);
    }
}

void KitPlatform::LineRaised(void* self) {
    auto* platform = static_cast<KitPlatform*>(self);
    platform->warden_->Interrupt(platform->icu_.current_vector());
}

bool KitPlatform::AttachLine(uint32_t line) {
    if (line >= 1024)
        return false;
    if (lines_[line / 32] & (1u << (line % 32)))
        return true;
    if (icu_.attach(line, LineRaised, this) != PLX_OK)
        return false;
    icu_.configure(line, PLX_INTERRUPT_SOFTWARE_RAISED);
    lines_[line / 32] |= 1u << (line % 32);
    return true;
}

// Reentrant: the owner nests, everyone else waits. The arbitration lock is the lock of the
// queue "pm_rt_work", so that real-time work and every arbitration run one at a time.
void KitPlatform::Take(Lock lock) {
    if (lock == Lock::kArbitration) {
        plx_workqueue_lock(&perf_rt_);
        return;
    }
    Reentrant& r = locks_[uint32_t(lock)];
    if (PLX_lock_lock(&r.lock) == PLX_ALREADY_HELD)
        ++r.nesting;
}

void KitPlatform::Release(Lock lock) {
    if (lock == Lock::kArbitration) {
        plx_workqueue_unlock(&perf_rt_);
        return;
    }
    Reentrant& r = locks_[uint32_t(lock)];
    if (r.nesting)
        --r.nesting;
    else
        PLX_lock_unlock(&r.lock);
}

bool KitPlatform::Receive(uint64_t* message) {
    return PLX_mbi_receive(abi::kEndpoint, message, PLX_NO_WAIT) == PLX_OK;
}

bool KitPlatform::ReceiveHook(void* self, uint64_t message) {
    auto* platform = static_cast<KitPlatform*>(self);
    if (platform->warden_ && platform->warden_->Receive(message))
        return true;
    PLX_workqueue_signal(&platform->endpoint_work_);
    return false;
}

// The firmware's own RAM (its image, data, stacks and heap) is none of the host's: a range that
// reaches into it, or wraps, is refused, so that the host cannot have the firmware write over
// itself through the window or a ring.
uint8_t* KitPlatform::MapHost(uint64_t physical, uint64_t size, void** handle) {
    using namespace warden_image;
    if (physical + size < physical ||
        (physical < kRamBase + kRamSize && physical + size > kRamBase))
        return nullptr;
    void* pointer = nullptr;
    PLX_transient* transient = nullptr;
    if (plx_transient_map_range(physical, size, &pointer, &transient, PLX_TRANSIENT_COHERENT) !=
        PLX_OK)
        return nullptr;
    *handle = transient;
    return static_cast<uint8_t*>(pointer);
}

void KitPlatform::Unmap(void* handle) {
    if (handle)
        PLX_transient_release(static_cast<PLX_transient*>(handle));
}

uint64_t KitPlatform::PhysicalOf(const void* pointer) {
    uint64_t physical = 0;
    return PLX_vm_virt_to_phys(pointer, &physical) == PLX_OK ? physical : 0;
}

void* KitPlatform::AllocatePages(uint64_t bytes) {
    void* memory = PLX_aligned_alloc(4096, bytes);
    if (memory)
        std::memset(memory, 0, bytes);
    return memory;
}

void KitPlatform::AddHistogram(uint64_t id, const char* group, const char* name,
                               Histogram& histogram, const HistogramObject&) {
    g_warden_port = this;
    PLX_statreport_descriptor descriptor;
    descriptor.id = id;
    descriptor.name = name;
    descriptor.group = group;
    descriptor.descriptor = kHistogramFormat;
    descriptor.entry_count = histogram.shape().buckets;
    descriptor.kind = histogram.shape().residency ? PLX_STATREPORT_STATES : PLX_STATREPORT_NAMED;
    descriptor.value = ReadSample;
    descriptor.argument = &histogram;
    PLX_statreport_add_channel(descriptor);
}

void KitPlatform::NameState(uint64_t id, uint32_t state, const char* text) {
    PLX_statreport_set_state_name(id, state, text);
}

void KitPlatform::AddCounter(uint64_t id, const char* group, const char* name, uint32_t unit,
                             uint64_t (*read)(void*), void* argument) {
    // The reporting service asks simple channels with (argument, 0, null); the hub's readers
    // take the argument alone.
    struct Reader {
        uint64_t (*read)(void*);
        void* argument;
    };
    auto* reader = PLX_new<Reader>(read, argument);
    if (!reader)
        return;
    PLX_statreport_descriptor descriptor;
    descriptor.id = id;
    descriptor.name = name;
    descriptor.group = group;
    descriptor.unit = unit;
    descriptor.kind = PLX_STATREPORT_SIMPLE;
    descriptor.value = [](void* r, uint32_t, uint64_t*) {
        auto* self = static_cast<Reader*>(r);
        return self->read(self->argument);
    };
    descriptor.argument = reader;
    PLX_statreport_add_channel(descriptor);
}

void KitPlatform::AddStates(uint64_t id, const char* group, const char* name, uint32_t count,
                            uint64_t (*read)(void*, uint32_t, uint64_t*), void* argument) {
    PLX_statreport_descriptor descriptor;
    descriptor.id = id;
    descriptor.name = name;
    descriptor.group = group;
    descriptor.entry_count = count;
    descriptor.kind = PLX_STATREPORT_STATES;
    descriptor.value = read;
    descriptor.argument = argument;
    PLX_statreport_add_channel(descriptor);
}

}  // namespace warden
