// The profile service, its queue, host ring and profilers.

#include "sensorhub/framework/ProfileService.h"

#include <cstdarg>
#include <cstring>

#include "kit/devices/timebase.h"
#include "kit/endpoints/power.h"
#include "kit/kernel/cache.h"
#include "kit/kernel/heap.h"
#include "kit/kernel/interrupt.h"
#include "kit/kernel/thread.h"
#include "sensorhub/framework/Binlog.h"
#include "sensorhub/framework/endpoints/SharedMemoryEndpoint.h"

namespace {

std::atomic<uint32_t> g_sequence{0};
ProfileService* g_profile = nullptr;
constexpr uint32_t kRingHeader = 192;
constexpr uint32_t kRecord = sizeof(ProfileRecord);
// The most events of any profiler of this image (the audio-routing profiler has 11).
constexpr uint32_t kMaxEvents = 16;

// A hex field: parsing stops at the first character that is not 0-9 or a-f.
uint32_t hex(const char*& at) {
    uint32_t v = 0;
    for (;; ++at) {
        const char c = *at;
        if (c >= '0' && c <= '9')
            v = v * 16 + static_cast<uint32_t>(c - '0');
        else if (c >= 'a' && c <= 'f')
            v = v * 16 + static_cast<uint32_t>(c - 'a' + 10);
        else
            return v;
    }
}

}  // namespace

uint32_t Profile_next_sequence() {
    return g_sequence.fetch_add(1);
}
uint32_t Profile_sequence() {
    return g_sequence.load();
}

// The queue.

uint32_t CircularQueue::count() const {
    if (!capacity || !elementSize)
        return 0;
    return ((write + capacity - read) % capacity) / elementSize;
}

void* CircularQueue::reserve(bool overwrite) {
    if (!storage || !capacity)
        return nullptr;
    const uint32_t next = (write + elementSize) % capacity;
    if (next == read) {
        if (!overwrite)
            return nullptr;
        read = (read + elementSize) % capacity;
    }
    void* slot = storage + write;
    write = next;
    return slot;
}

uint32_t CircularQueue::push(const void* element, bool overwrite) {
    void* slot = reserve(overwrite);
    if (!slot)
        return 0;
    std::memcpy(slot, element, elementSize);
    return 1;
}

bool CircularQueue::pop(void* element) {
    if (empty())
        return false;
    if (element)
        std::memcpy(element, storage + read, elementSize);
    read = (read + elementSize) % capacity;
    return true;
}

// Profilers.

void Profiler::recompute() {
    anyMask_ = 0;
    for (uint32_t i = 0; i < events_; ++i)
        if (masks_[i])
            anyMask_ = 1;
}

void Profiler::reset() {
    for (uint32_t i = 0; i < events_; ++i)
        masks_[i] = 0;
    anyMask_ = 0;
}

SNXStatus Profiler::configure(const ProfileConfigRecord* record) {
    if (!record || record->event >= events_)
        return SNX_tollgate("profile", __LINE__, kSNXErrorBadArgument);
    switch (record->command) {
    case 0: {
        const uint32_t old = masks_[record->event];
        masks_[record->event] = record->mask;
        recompute();
        if (const SNXStatus status = apply(record)) {
            masks_[record->event] = old;
            recompute();
            return status;
        }
        break;
    }
    case 1:
        masks_[record->event] = 0;
        break;
    case 2:
        reset();
        break;
    default:
        break;
    }
    recompute();
    return kSNXSuccess;
}

uint32_t Profiler::report(ProfileConfigRecord* records, uint32_t capacity) {
    uint32_t n = 0;
    for (uint32_t e = 0; e < events_ && n < capacity; ++e) {
        if (!masks_[e])
            continue;
        ProfileConfigRecord& r = records[n++];
        r = {};
        r.profiler = index_;
        r.event = e;
        r.command = anyMask_ ? 0 : 1;
        r.mask = masks_[e];
        fill(&r);
    }
    return n;
}

SNXStatus Profiler::command(const void*, uint32_t, void*, uint32_t*) {
    return kSNXErrorUnsupported;
}

void Profiler::emit(uint32_t code, uint32_t sequence, uint64_t time, uint32_t count,
                    const uint32_t* arguments) {
    if (count > 6)
        SNX_panic_with_location("profile", __LINE__, count);
    ProfileRecord r{};
    r.code = code;
    r.sequence = sequence;
    r.timestamp = time;
    for (uint32_t i = 0; i < count; ++i)
        r.arguments[i] = arguments[i];
    if (service)
        service->push(r);
}

void Profiler::emitBytes(uint32_t code, uint64_t value, const void* bytes, uint32_t length) {
    const auto* data = static_cast<const uint8_t*>(bytes);
    for (uint32_t offset = 0; offset < length; offset += 24) {
        ProfileRecord r{};
        r.code = code;
        r.sequence = Profile_next_sequence();
        r.timestamp = value;
        const uint32_t chunk = length - offset < 24 ? length - offset : 24;
        const uint16_t total = static_cast<uint16_t>(length);
        std::memcpy(reinterpret_cast<uint8_t*>(r.arguments), &total, 2);
        reinterpret_cast<uint8_t*>(r.arguments)[2] = static_cast<uint8_t>(chunk);
        const uint16_t at = static_cast<uint16_t>(offset);
        std::memcpy(reinterpret_cast<uint8_t*>(r.arguments) + 4, &at, 2);
        std::memcpy(reinterpret_cast<uint8_t*>(r.arguments) + 6, data + offset, chunk);
        if (service)
            service->push(r);
    }
}

void WakeProfiler::recordWake(uint32_t reason, const void* endpoint) {
    if ((mask_ & 1) && reason < kReasons)
        ++counters_[reason];
    if (mask_ & 2) {
        const uint64_t identity = reinterpret_cast<uintptr_t>(endpoint);
        const uint32_t arguments[3] = {reason, static_cast<uint32_t>(identity),
                                       static_cast<uint32_t>(identity >> 32)};
        emit(0x0a00010d, Profile_next_sequence(), ProfileService::timestamp(), 3, arguments);
    }
}

SNXStatus WakeProfiler::command(const void* data, uint32_t size, void* reply, uint32_t* replySize) {
    if (!data)
        return SNX_tollgate("SNX_wake_profile", 59, kSNXErrorBadArgument);
    if (size <= 7)
        return SNX_tollgate("SNX_wake_profile", 60, kSNXErrorBadArgument);
    if (SNX_read<uint32_t>(data, 4) != 0)
        return kSNXErrorBadArgument;
    uint32_t n = replySize ? *replySize / 4 : 0;
    if (n > kReasons)
        n = kReasons;
    std::memcpy(reply, counters_, n * 4);
    *replySize = n * 4;
    return kSNXSuccess;
}

void WakeProfiler_record(uint32_t reason, const void* endpoint) {
    if (auto* p = static_cast<WakeProfiler*>(ProfileService::getProfiler(10)))
        p->recordWake(reason, endpoint);
}

SNXStatus AudioRoutingProfiler::start(RunLoop*) {
    SNXServiceRecord* r = nullptr;
    if (SNX_service_find(0x0C, 1, &r))
        routing_ = r->object;
    mux_ = SNX_service_named("mux") ? SNX_service_named("mux")->object : nullptr;
    arc_ = SNX_service_named("arc") ? SNX_service_named("arc")->object : nullptr;
    speaker_ = SNX_service_named("btmspk") ? SNX_service_named("btmspk")->object : nullptr;
    return kSNXSuccess;
}

void AudioRoutingProfiler::hook() {
    for (int i = 0; i < 2; ++i)
        if (pending_[i] && service) {
            service->push(records_[i]);
            pending_[i] = 0;
        }
}

SNXStatus AudioRoutingProfiler::apply(const ProfileConfigRecord* record) {
    if (record->command == 0)
        pending_[0] = pending_[1] = 0;
    bool high = false;
    for (uint32_t m : masks_)
        high |= (m >> 16) != 0;
    if (service) {
        if (anyMask_ && high)
            service->mode |= 0x80;
        else
            service->mode &= ~0x80u;
    }
    return kSNXSuccess;
}

void AudioRoutingProfiler::recordEvent(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e) {
    if (!(masks_[5] & 1))
        return;
    const uint32_t arguments[6] = {a, PLX_thread_get_current_id(), b, c, d, e};
    emit(0x07050003, Profile_next_sequence(), ProfileService::timestamp(), 6, arguments);
}

// The service.

ProfileService* ProfileService::instance() {
    return g_profile;
}

Profiler* ProfileService::getProfiler(uint32_t index) {
    return g_profile && index < kProfilers ? g_profile->profilers_[index] : nullptr;
}

void ProfileService::registerProfiler(Profiler* profiler) {
    g_profile = this;
    profiler->service = this;
    profilers_[profiler->index()] = profiler;
}

uint64_t ProfileService::timestamp() {
    if (g_profile && g_profile->offsetValid_)
        return static_cast<uint64_t>(static_cast<int64_t>(PLX_timebase_get_time()) +
                                     g_profile->offset_);
    return SNX_get_current_timestamp();
}

uint32_t ProfileService::queued() const {
    CriticalSection masked;
    return queue_.count();
}

void ProfileService::push(const ProfileRecord& record) {
    {
        CriticalSection masked;
        queue_.push(&record, true);
    }
    checkThreshold();
}

void ProfileService::checkThreshold() {
    // Not from a thread that masks interrupts; inside handlers it still runs.
    if (PLX_arch_in_thread_context() && !PLX_are_interrupts_enabled())
        return;
    if (ringActive_ && queued() > effectiveThreshold_)
        requestDrain();
}

void ProfileService::trace(uint32_t traceClass, uint32_t event, uint64_t time, uint32_t count,
                           ...) {
    if (traceClass != 7)
        return;
    Profiler* p = getProfiler(12);
    if (!p || !p->enabled(event & 0xFF, (event >> 8) & 31))
        return;
    uint32_t arguments[6] = {};
    va_list list;
    va_start(list, count);
    const uint32_t n = count > 6 ? count : count;
    for (uint32_t i = 0; i < n && i < 6; ++i)
        arguments[i] = va_arg(list, uint32_t);
    va_end(list);
    p->emit(0x0c000003 | (event & 0xFF) << 16 | ((event >> 8) & 31) << 8, Profile_next_sequence(),
            time ? time : timestamp(), n, arguments);
}

void ProfileService::dispatchProfilers() {
    for (Profiler* p : profilers_)
        if (p && p->anyMask())
            p->hook();
}

void ProfileService::resetProfilers() {
    for (Profiler* p : profilers_)
        if (p) {
            const ProfileConfigRecord r{p->index(), 0, 2, 0, {}};
            p->configure(&r);
        }
}

uint32_t ProfileService::configure(const char* text, uint32_t pass) {
    const char* at = text;
    while (*at) {
        const char* end = at;
        while (*end && *end != ',')
            ++end;
        char item[64];
        const size_t length =
            static_cast<size_t>(end - at) < 63 ? static_cast<size_t>(end - at) : 63;
        std::memcpy(item, at, length);
        item[length] = 0;
        at = *end ? end + 1 : end;
        const bool early = item[0] == '+';
        const char* field = item + (early ? 1 : 0);
        int colons = 0;
        for (const char* c = field; *c; ++c)
            colons += *c == ':';
        bool ok = colons == 2;
        ProfileConfigRecord r{};
        if (ok) {
            r.profiler = hex(field);
            ok = *field == ':';
            ++field;
            r.event = hex(field);
            ok = ok && *field == ':';
            ++field;
            r.mask = hex(field);
        }
        if (ok && (early ? 1u : 2u) == pass && r.profiler < kProfilers && profilers_[r.profiler])
            ok = profilers_[r.profiler]->configure(&r) == kSNXSuccess;
        if (!ok) {
            SNX_tollgate("ProfileService", __LINE__, kSNXErrorBadArgument);
            SNX_tollgate("ProfileService", __LINE__, kSNXErrorBadArgument);
            resetProfilers();
            return 0;
        }
    }
    return 1;
}

void ProfileService::flush() {
    {
        CriticalSection masked;
        if (mode)
            queue_.reset();
    }
    ProfileRecord marker{};
    marker.sequence = Profile_next_sequence();
    marker.timestamp = timestamp();
    {
        CriticalSection masked;
        queue_.push(&marker, true);
    }
    if (ringActive_)
        requestDrain();
}

void ProfileService::requestDrain() {
    dram_.request();
}

uint32_t ProfileService::drain(void* argument) {
    auto* self = static_cast<ProfileService*>(argument);
    if (!self->ringActive_)
        return 0;
    if (self->queued())
        self->dispatchProfilers();
    {
        CriticalSection masked;
        CircularQueue& q = self->queue_;
        const uint32_t capacity = self->ringCapacity_ / kRecord * kRecord;
        PLX_dcache_invalidate(self->ring_, kRingHeader);
        // The host can rewrite the header: a position that is no record's start begins anew.
        uint32_t position = SNX_read<uint32_t>(self->ring_, 64);
        if (position >= capacity || position % kRecord)
            position = 0;
        while (capacity && !q.empty()) {
            std::memcpy(self->ring_ + kRingHeader + position, q.storage + q.read, kRecord);
            PLX_cache_clean(self->ring_ + kRingHeader + position, kRecord);
            position = (position + kRecord) % capacity;
            q.read = (q.read + kRecord) % q.capacity;
        }
        SNX_write<uint32_t>(self->ring_, position, 64);
        PLX_cache_clean(self->ring_ + 64, 64);
    }
    SNXSubPacketHeader header;
    SNX_subpacket_header_init(&header, kCodeProfileQueue, kRecord);
    ProfileRecord body{};
    body.code = 0x08000003;
    body.timestamp = timestamp();
    const SNXIovec pieces[] = {{&header, sizeof header}, {&body, sizeof body}};
    SNX_endpoint_send(self->endpoint, self->record, pieces, 2);
    return 0;
}

void ProfileService::flushTimerExpired(void* argument, RunLoopCallbackEvent*) {
    auto* self = static_cast<ProfileService*>(argument);
    self->flush();
    if (self->deadline_ != ~uint64_t{0})
        self->deadline_ = SNX_get_current_timestamp() + self->flushTimer_.interval;
}

void ProfileService::powerTransition(void* argument, uint32_t, uint32_t newState) {
    auto* self = static_cast<ProfileService*>(argument);
    if (newState == PLX_POWER_RUNNING) {
        self->offsetValid_ = true;
        self->offset_ = static_cast<int64_t>(SNX_get_current_timestamp()) -
                        static_cast<int64_t>(PLX_timebase_get_time());
    } else if (newState == PLX_POWER_NAP) {
        self->offsetValid_ = false;
    }
}

SNXStatus ProfileService::init(RunLoop* loop) {
    dram_.init();
    dram_.setCallback(drain, this);
    loop->addSource(&dram_.event());
    if (PLX_power_add_transition_hook(powerTransition, this) != PLX_OK)
        return kSNXErrorGeneral;
    panic_.init([](void*) -> uint32_t { PLX_abort("profiler panic"); }, this);
    loop->addSource(&panic_);
    if (!heap_) {
        heap_ = static_cast<uint8_t*>(PLX_aligned_alloc(8, kHeapSize));
        if (!heap_)
            SNX_panic_with_location("profile_heap", __LINE__, kHeapSize);
        heapRemaining_ = kHeapSize;
    }
    for (Profiler* p : profilers_)
        if (p)
            p->init(loop, heap_, &heapRemaining_);
    const uint64_t rest = (heapRemaining_ - 8) & ~uint64_t{7};
    queue_.storage = heap_ + (kHeapSize - heapRemaining_);
    queue_.elementSize = kRecord;
    queue_.capacity = static_cast<uint32_t>((rest - 8) / kRecord * kRecord);
    queue_.reset();
    threshold_ = effectiveThreshold_ = queue_.capacity / 96;
    configure(configuration_, 1);
    return kSNXSuccess;
}

void ProfileService::systemReady(RunLoop* loop) {
    if (endpoint)
        SNX_service_unregister_endpoint_callback(record, reinterpret_cast<SNXArg>(endpoint),
                                                 reinterpret_cast<SNXArg>(endpoint));
    uint32_t count = 0;
    for (Profiler* p : profilers_)
        if (p) {
            p->start(loop);
            ++count;
        }
    uint8_t packed[20];
    VGL_binlog_log(7, PLX_BINLOG_FORMAT("ProfileService ready; num-profilers=%d [thr=%d, size=%d]"),
                   binlog_pack_u32_u32_u32(packed, count, effectiveThreshold_, queue_.capacity));
    uint8_t text[12];
    VGL_binlog_log(7, PLX_BINLOG_FORMAT("ProfileService cfg=%s"),
                   binlog_pack_str(text, configuration_));
    configure(configuration_, 2);
    SNX_timer_init(&flushTimer_);
    flushTimer_.init(flushTimerExpired, this);
    loop->addSource(&flushTimer_);
    deadline_ = ~uint64_t{0};
}

SNXStatus ProfileService::getProperty(uint32_t id, void* out, uint32_t* size, void* client) {
    switch (id) {
    case 208: {
        // Every event of every profiler with a mask, as many as fit.
        uint32_t n = 0;
        const uint32_t capacity = *size / sizeof(ProfileConfigRecord);
        for (Profiler* p : profilers_) {
            if (!p || n == capacity)
                continue;
            ProfileConfigRecord records[kMaxEvents];
            const uint32_t room = capacity - n < kMaxEvents ? capacity - n : kMaxEvents;
            const uint32_t got = p->report(records, room);
            std::memcpy(static_cast<uint8_t*>(out) + n * sizeof records[0], records,
                        got * sizeof records[0]);
            n += got;
        }
        *size = n * sizeof(ProfileConfigRecord);
        return kSNXSuccess;
    }
    case 209: {
        const uint32_t fit = *size / kRecord;
        if (queued() && queued() < fit)
            dispatchProfilers();
        uint32_t n = 0;
        CriticalSection masked;
        while (n < fit && queue_.pop(static_cast<uint8_t*>(out) + n * kRecord))
            ++n;
        *size = n * kRecord;
        return kSNXSuccess;
    }
    case 210: {
        uint32_t value = 0;
        if (deadline_ != ~uint64_t{0}) {
            const uint64_t now = SNX_get_current_timestamp();
            value = deadline_ > now ? static_cast<uint32_t>(deadline_ - now) : 0xffffffff;
        }
        if (*size < 4)
            return SNX_tollgate("ProfileService", __LINE__, kSNXErrorBadArgument);
        return SNX_reply_u32(out, size, value);
    }
    case 212:
    case 213:
    case 214:
        if (*size < 4)
            return SNX_tollgate("ProfileService", __LINE__, kSNXErrorBadArgument);
        return SNX_reply_u32(out, size,
                             id == 212   ? ringActive_
                             : id == 213 ? flag_
                                         : Profile_sequence());
    default:
        return SNXService::getProperty(id, out, size, client);
    }
}

SNXStatus ProfileService::setProperty(uint32_t id, const void* value, uint32_t size, void* client) {
    switch (id) {
    case 210: {
        if (size != 4)
            return kSNXErrorBadArgument;
        const uint32_t period = SNX_read<uint32_t>(value);
        if (!period) {
            deadline_ = ~uint64_t{0};
            SNX_timer_stop(&flushTimer_);
            return kSNXSuccess;
        }
        flushTimer_.interval = period;
        flushTimer_.periodic = 1;
        SNX_timer_start(&flushTimer_);
        deadline_ = SNX_get_current_timestamp() + period;
        return kSNXSuccess;
    }
    case 212: {
        if (size != 16)
            return kSNXErrorBadArgument;
        const uint32_t enable = SNX_read<uint32_t>(value);
        const uint32_t bytes = SNX_read<uint32_t>(value, 4);
        const uint64_t host = SNX_read<uint64_t>(value, 8);
        if (!enable) {
            if (ringMapping_)
                PLX_transient_release(ringMapping_);
            ringMapping_ = nullptr;
            ring_ = nullptr;
            deadline_ = ~uint64_t{0};
            SNX_timer_stop(&flushTimer_);
            ringActive_ = false;
            return kSNXSuccess;
        }
        void* pointer = nullptr;
        const uint64_t mapped = (uint64_t{bytes} + 0xFFF) & ~uint64_t{0xFFF};
        if (PLX_transient_map_remote(host, mapped, &pointer, &ringMapping_,
                                     PLX_TRANSIENT_ON_DEMAND) ||
            PLX_transient_prepare(ringMapping_))
            return SNX_tollgate("profile_queue", __LINE__, kSNXErrorGeneral);
        ring_ = static_cast<uint8_t*>(pointer);
        PLX_dcache_invalidate(ring_, kRingHeader);
        const uint32_t capacity = SNX_read<uint32_t>(ring_, 128);
        // The host names the capacity: records go nowhere but into the buffer it gave.
        if (bytes < kRingHeader || capacity > bytes - kRingHeader) {
            PLX_transient_release(ringMapping_);
            ringMapping_ = nullptr;
            ring_ = nullptr;
            return SNX_tollgate("profile_queue", __LINE__, kSNXErrorBadArgument);
        }
        ringCapacity_ = capacity;
        ringSize_ = (bytes + 63) / 64 * 64;
        effectiveThreshold_ = threshold_ < ringCapacity_ / 96 ? threshold_ : ringCapacity_ / 96;
        ringActive_ = true;
        return kSNXSuccess;
    }
    case 208: {
        const uint32_t n = size / sizeof(ProfileConfigRecord);
        const auto* records = static_cast<const uint8_t*>(value);
        for (uint32_t i = 0; i < n; ++i)
            if (SNX_read<uint32_t>(records + i * sizeof(ProfileConfigRecord)) >= kProfilers)
                return SNX_tollgate("ProfileService", __LINE__, kSNXErrorBadArgument);
        SNXStatus result = kSNXSuccess;
        for (uint32_t i = 0; i < n; ++i) {
            const auto r = SNX_read<ProfileConfigRecord>(records + i * sizeof(ProfileConfigRecord));
            Profiler* p = profilers_[r.profiler];
            const SNXStatus status = p ? p->configure(&r) : kSNXErrorUnsupported;
            if (status == kSNXErrorUnsupported) {
                uint8_t packed[8];
                VGL_binlog_log(7, PLX_BINLOG_FORMAT("Configuring profiler %d failed"),
                               binlog_pack_u32(packed, r.profiler));
                result = kSNXErrorUnsupported;
            } else if (status != kSNXSuccess) {
                return SNX_tollgate("ProfileService", __LINE__, status);
            }
        }
        return result;
    }
    case 213:
        if (size != 4)
            return kSNXErrorBadArgument;
        flag_ = SNX_read<uint32_t>(value) ? 1 : 0;
        return kSNXSuccess;
    default:
        return SNXService::setProperty(id, value, size, client);
    }
}

SNXStatus ProfileService::processCommand(uint32_t message, const void* data, uint32_t size,
                                         void* reply, uint32_t* replySize) {
    switch (message) {
    case 32: {
        if (size < 8)
            return kSNXErrorBadArgument;
        const uint32_t index = SNX_read<uint32_t>(data);
        if (index >= kProfilers)
            return kSNXErrorBadArgument;
        if (!profilers_[index])
            return kSNXErrorNoService;
        return profilers_[index]->command(static_cast<const uint8_t*>(data) + 4, size - 4, reply,
                                          replySize);
    }
    case 33:
        for (Profiler* p : profilers_)
            if (p)
                p->reset();
        flush();
        *replySize = 0;
        return kSNXSuccess;
    case 34:
        flush();
        *replySize = 0;
        return kSNXSuccess;
    case 35:
        requestDrain();
        *replySize = 0;
        return kSNXSuccess;
    case 36:
        *replySize = 0;
        return setProperty(208, data, size, nullptr);
    case 37: {
        // The text must end with its NUL inside the request; reading the byte after it would read
        // past the request.
        if (!size || static_cast<const char*>(data)[size - 1] != 0)
            return kSNXErrorBadArgument;
        resetProfilers();
        *replySize = 0;
        return configure(static_cast<const char*>(data), 2) ? kSNXSuccess : kSNXErrorGeneral;
    }
    case 38: {
        if (size != 4)
            return kSNXErrorBadArgument;
        const uint32_t keep = SNX_read<uint32_t>(data);
        CriticalSection masked;
        while (queue_.count() > keep)
            queue_.pop(nullptr);
        *replySize = 0;
        return kSNXSuccess;
    }
    default:
        return SNXService::processCommand(message, data, size, reply, replySize);
    }
}
