// Endpoints: the base, the rings, the history, and the mailbox and interrupt variants.

#include "sensorhub/framework/endpoints/SharedMemoryEndpoint.h"

#include <algorithm>
#include <cstring>

#include "kit/devices/icu.h"
#include "kit/devices/log.h"
#include "kit/devices/mbi.h"
#include "kit/kernel/cache.h"
#include "kit/kernel/interrupt.h"
#include "kit/kernel/thread.h"
#include "sensorhub/abi/endpoint.h"
#include "sensorhub/framework/Binlog.h"
#include "sensorhub/framework/DRAMAccess.h"
#include "sensorhub/framework/ProfileService.h"

namespace {

std::atomic<SharedMemoryEndpoint*> g_endpoints{nullptr};

// The sizing table: writable, as `resize` changes its rows.
SNXEndpointSizing g_sizing[] = {
    {"vgl-audio", 0, 100, 262144, 0, 327680},
    {"qva", 0, 75, 0, 0, 393216},
    {"ttw", 0, 75, 0, 0, 65536},
    {"accel", 0, 0, 0, 0, 0},
    {"qva", 0, 75, 0, 0, 524288},
};
constexpr uint32_t kDefaultRing = 16384;

alignas(8) uint8_t g_mailbox_store[16384];
alignas(8) uint8_t g_spmi_store[1024];
alignas(8) uint8_t g_resend[16384];
HistoryStore g_mailbox_history(g_mailbox_store, sizeof g_mailbox_store, 75, g_resend);
HistoryStore g_spmi_history(g_spmi_store, sizeof g_spmi_store, 0, g_resend);

uint32_t power_value(uint32_t state) {
    switch (state) {
    case kPeerAwake:
        return 1;
    case kPeerWaking:
        return 3;
    case kPeerSleeping:
    case kPeerStopping:
        return 2;
    default:
        return 0;
    }
}

plx_icu& icu() {
    return static_cast<plx_icu&>(PLX_dev_wrapper_icu);
}

void ring_invalidate(void* context, uint32_t offset, uint32_t length) {
    auto* ring = static_cast<iop_ringbuffer*>(context);
    PLX_dcache_invalidate(ring->shared + offset, length);
}
void ring_clean(void* context, uint32_t offset, uint32_t length) {
    auto* ring = static_cast<iop_ringbuffer*>(context);
    PLX_cache_clean(ring->shared + offset, length);
}
void ring_barrier(void*) {
    __atomic_thread_fence(__ATOMIC_SEQ_CST);
}
[[noreturn]] void ring_assertion(void*, const char* source, uint32_t line) {
    SNX_panic_with_message(source, line, "ring");
}

}  // namespace

HistoryStore* SNX_mailbox_history() {
    return &g_mailbox_history;
}
HistoryStore* SNX_spmi_history() {
    return &g_spmi_history;
}

SNXEndpointSizing* SNX_endpoint_sizing(uint16_t kind, const char* name) {
    for (SNXEndpointSizing& row : g_sizing)
        if (row.kind == kind && std::strcmp(row.name, name) == 0)
            return &row;
    return nullptr;
}

// History.

HistoryStore::Record HistoryStore::header(uint16_t at) const {
    Record r;
    std::memcpy(&r, buffer_ + at, sizeof r);
    return r;
}

uint32_t HistoryStore::fill() const {
    if (newest_ == kNone)
        return 0;
    const Record last = header(newest_);
    const uint32_t end = newest_ + footprint((last.sizeWord & 0x3FFF) - 12);
    return (capacity_ + end - oldest_) % capacity_;
}

uint32_t HistoryStore::store(SharedMemoryEndpoint* endpoint, uint32_t mode, uint32_t client,
                             const SNXIovec* pieces, uint32_t count, uint32_t flags,
                             uint32_t value) {
    LockGuard guard(&lock_);
    const uint32_t length = SNX_iovec_total_length(pieces, count);
    if (length + 12 > 0x3FFF)
        return 0;
    const uint32_t size = footprint(length);
    uint32_t place = 0;
    if (newest_ != kNone) {
        const Record last = header(newest_);
        place = newest_ + footprint((last.sizeWord & 0x3FFF) - 12);
        if (place >= oldest_) {
            if (place + size > capacity_)
                return 0;
        } else if (place + size >= oldest_) {
            return 0;
        }
    } else if (size > capacity_) {
        return 0;
    }
    const Record r{reinterpret_cast<uintptr_t>(endpoint),
                   kNone,
                   newest_,
                   static_cast<uint16_t>((length + 12) | mode << 14),
                   0,
                   client,
                   flags,
                   value};
    std::memcpy(buffer_ + place, &r, sizeof r);
    uint32_t at = place + sizeof r;
    for (uint32_t i = 0; i < count; ++i) {
        std::memcpy(buffer_ + at, pieces[i].base, pieces[i].length);
        at += static_cast<uint32_t>(pieces[i].length);
    }
    if (newest_ != kNone) {
        Record last = header(newest_);
        last.next = static_cast<uint16_t>(place);
        std::memcpy(buffer_ + newest_, &last, sizeof last);
    } else {
        oldest_ = static_cast<uint16_t>(place);
    }
    newest_ = static_cast<uint16_t>(place);
    return 1;
}

void HistoryStore::unlink(uint16_t at) {
    const Record r = header(at);
    if (r.previous != kNone) {
        Record p = header(r.previous);
        p.next = r.next;
        std::memcpy(buffer_ + r.previous, &p, sizeof p);
    } else {
        oldest_ = r.next;
    }
    if (r.next != kNone) {
        Record n = header(r.next);
        n.previous = r.previous;
        std::memcpy(buffer_ + r.next, &n, sizeof n);
    } else {
        newest_ = r.previous;
    }
    if (oldest_ == kNone || newest_ == kNone)
        oldest_ = newest_ = kNone;
}

void HistoryStore::attach(RunLoop* loop) {
    drainEvent_.init(
        [](void* self) {
            static_cast<HistoryStore*>(self)->sendToHistorical(nullptr, 0);
            return 0u;
        },
        this);
    loop->addSource(&drainEvent_);
}

void HistoryStore::requestDrain() {
    if (drainEvent_.loop)
        drainEvent_.signal();
}

void HistoryStore::sendToHistorical(SharedMemoryEndpoint* endpoint, uint32_t limit) {
    LockGuard resending(&resendLock_);
    uint32_t sent = 0;
    SharedMemoryEndpoint* failed = nullptr;
    uint16_t at;
    {
        LockGuard guard(&lock_);
        at = oldest_;
    }
    while (at != kNone && (!limit || sent < limit)) {
        uint8_t* copy = resend_;
        Record r;
        uint32_t length;
        uint16_t next;
        {
            LockGuard guard(&lock_);
            r = header(at);
            next = r.next;
            if (endpoint && r.endpoint != reinterpret_cast<uintptr_t>(endpoint)) {
                at = next;
                continue;
            }
            length = (r.sizeWord & 0x3FFF) - 12;
            std::memcpy(copy, buffer_ + at + sizeof r, length);
            unlink(at);
        }
        auto* target = reinterpret_cast<SharedMemoryEndpoint*>(r.endpoint);
        const SNXIovec piece{copy, length};
        if (!target->pushHistorical(r.sizeWord >> 14, r.client, &piece, 1, r.flags, r.value))
            failed = target;
        ++sent;
        at = next;
    }
    if (failed) {
        uint8_t packed[22];
        VGL_binlog_log(
            5, PLX_BINLOG_FORMAT("sendToHistorical failed; ep=%p (%s)"),
            binlog_pack_ptr_str(packed, reinterpret_cast<uintptr_t>(failed), failed->name()));
    }
}

uint32_t HistoryAllocator::hold(SharedMemoryEndpoint* endpoint, uint32_t mode, uint32_t client,
                                const SNXIovec* pieces, uint32_t count, uint32_t flags,
                                uint32_t value) {
    const uint32_t stored = store_->store(endpoint, mode, client, pieces, count, flags, value);
    if (stored && ringC_ && mode < 2 &&
        store_->fill() >= uint32_t{store_->capacity()} * store_->threshold() / 100)
        store_->requestDrain();
    return stored;
}

// The endpoint base.

SharedMemoryEndpoint::SharedMemoryEndpoint(uint16_t kind, const char* name, uint32_t flags,
                                           uint8_t number)
    : flags_(flags), kind_(kind), name_(name), number_(number) {
    SharedMemoryEndpoint* head = g_endpoints.load();
    do {
        next_ = head;
    } while (!g_endpoints.compare_exchange_weak(head, this));
}

SharedMemoryEndpoint* SharedMemoryEndpoint::first() {
    return g_endpoints.load();
}

SharedMemoryEndpoint* SNX_endpoint_find(uint16_t kind, const char* name) {
    for (SharedMemoryEndpoint* e = SharedMemoryEndpoint::first(); e; e = e->next())
        if (e->kind() == kind && name && std::strcmp(e->name(), name) == 0)
            return e;
    return nullptr;
}

SNXStatus SharedMemoryEndpoint::init(RunLoop* loop, uint32_t) {
    loop_ = loop;
    PLX_lock_init(&lock_);
    setState(kPeerAwake);
    return kSNXSuccess;
}

void SharedMemoryEndpoint::startOnRunLoop(RunLoop* loop) {
    start(loop);
}

void SharedMemoryEndpoint::configure(uint64_t, uint64_t, uint64_t, uint64_t) {}

uint32_t SharedMemoryEndpoint::pushHistorical(uint32_t, uint32_t, const SNXIovec*, uint32_t,
                                              uint32_t, uint32_t) {
    return 0;
}

void SharedMemoryEndpoint::setState(uint32_t state) {
    if (state == state_)
        return;
    state_ = state;
    if (adapter_)
        adapter_->powerChanged(power_value(state));
}

// Rings.

void RingEndpoint::setupRing(iop_ringbuffer& ring, uint8_t* area, uint32_t size, bool outgoing) {
    iop_ringbuffer_ops& ops = &ring == &a_ ? opsA_ : &ring == &b_ ? opsB_ : opsC_;
    // The after-write notification of ring A is done by the sender, which sees both indices.
    ops = {ring_invalidate, ring_clean, [](void*, uint32_t, uint32_t, uint32_t) {}, ring_barrier,
           ring_assertion};
    const iop_alignment alignment{static_cast<uint8_t>(flags_ & kEndpointNarrowIndices ? 4 : 64),
                                  64};
    iop_ringbuffer_init(&ring, &ring, area, size, &ops, outgoing || &ring == &b_,
                        flags_ & kEndpointVersion6 ? kIopVersion6 : kIopVersion7, &alignment);
    if (&ring == &a_) {
        highWater_ = iop_ringbuffer_capacity(&ring) / 2;
        aboveHighWater_ = false;
    }
}

uint32_t RingEndpoint::pushRingA(uint32_t client, const SNXIovec* pieces, uint32_t count,
                                 uint32_t flags) {
    const uint32_t recordFlags = flags & kSendResponse ? kRecordResponse : 0;
    int written;
    uint32_t oldWrite, newWrite, read;
    {
        LockGuard guard(&ringLock_);
        const IopHeaderLayout l = IopLayout(a_.line);
        if (!a_.shared)
            return 0;
        PLX_dcache_invalidate(a_.shared, l.data());
        uint32_t before;
        std::memcpy(&before, a_.shared + l.writeIndex(), 4);
        written = iop_ringbuffer_write(&a_, pieces, count, client, recordFlags, kIopDefaultTag);
        std::memcpy(&newWrite, a_.shared + l.writeIndex(), 4);
        std::memcpy(&read, a_.shared + l.readIndex(), 4);
        oldWrite = before;
    }
    if (!written) {
        ++dropped_;
        if (!loggedFull_) {
            loggedFull_ = true;
            uint8_t packed[40];
            VGL_binlog_log(5, PLX_BINLOG_FORMAT("%s: queue is full (%d:%s:%d,%#x)"),
                           binlog_pack_str_u32_str_u32_u32(packed, "enqueueReport", kind_, name_,
                                                           client, flags));
            SNX_log(3, "SharedMemoryEndpoint", __LINE__, "%s: queue is full (%d:%s:%d,%#x)",
                    "enqueueReport", kind_, name_, client, flags);
        }
        return 0;
    }
    // The after-write notification: batched doorbells and the high-water wake.
    if (!(recordFlags & kRecordFromHistory) && batch_ < 0xFFFF) {
        ++sinceDoorbell_;
        const bool wasEmpty = oldWrite == read;
        if ((batch_ >= 2 && ((recordFlags & kRecordResponse) || sinceDoorbell_ >= batch_)) ||
            (batch_ < 2 && wasEmpty)) {
            sinceDoorbell_ = 0;
            pendingDoorbell_ = false;
            sendDoorbell(0);
        } else {
            pendingDoorbell_ = true;
        }
    }
    if (highWater_) {
        const uint32_t capacity = iop_ringbuffer_capacity(&a_);
        const uint32_t fill = capacity ? (newWrite + capacity - read) % capacity : 0;
        const bool above = fill > highWater_;
        if (above && !aboveHighWater_) {
            WakeProfiler_record(2, this);
            sendDoorbell(2);
        }
        aboveHighWater_ = above;
    }
    return 1;
}

uint32_t RingEndpoint::enqueueReport(uint32_t client, const SNXIovec* pieces, uint32_t count,
                                     uint32_t flags, uint32_t value) {
    if (flags_ & kEndpointNoSend)
        SNX_panic_with_location("SharedMemoryEndpoint", 358, flags_);
    LockGuard guard(&lock_);
    const uint32_t s = state_;
    const uint32_t f = flags & 0x11;
    if (s == kPeerAwake || f == 0x10)
        return pushRingA(client, pieces, count, flags);
    if (flags_ & kEndpointNeverHolds)
        return pushRingA(client, pieces, count, flags);
    if (f == 0x11) {
        if (!(flags_ & kEndpointHasRingC))
            return pushRingA(client, pieces, count, flags);
        return pushHistorical(2, client, pieces, count, flags, value);
    }
    if ((flags_ & kEndpointKeepsHistory) &&
        (s == kPeerWaking || (flags_ & kEndpointHeldWakes) || (flags & kSendWake))) {
        const uint32_t held =
            history_ ? history_->hold(this, 0, client, pieces, count, flags, value) : 1;
        if (s != kPeerWaking)
            wakeHost(value);
        return held;
    }
    if ((flags & kSendHistory) && (flags_ & kEndpointHasRingC))
        return history_ ? history_->hold(this, 1, client, pieces, count, flags, value) : 1;
    ++dropped_;
    return 0;
}

uint32_t RingEndpoint::send(uint32_t client, const SNXIovec* pieces, uint32_t count, uint32_t flags,
                            uint32_t value) {
    return enqueueReport(client, pieces, count, flags, value);
}

uint32_t RingEndpoint::pushHistorical(uint32_t mode, uint32_t client, const SNXIovec* pieces,
                                      uint32_t count, uint32_t flags, uint32_t value) {
    if (mode == 0)
        return enqueueReport(client, pieces, count, flags | kSendBypassHistory, value);
    if (!c_.shared)
        return 0;
    LockGuard guard(&ringLock_);
    return iop_ringbuffer_write(&c_, pieces, count, client, kRecordFromHistory, kIopDefaultTag);
}

void RingEndpoint::drainRingB() {
    LockGuard guard(&drainLock_);
    // The peer formats the ring that it writes; until it has, there is nothing to read.
    if (!b_.shared || iop_ringbuffer_capacity(&b_) == 0)
        return;
    const uint8_t* payload;
    uint32_t length, client, recordFlags, tag;
    while (iop_ringbuffer_read(&b_, &payload, &length, &client, &recordFlags, &tag)) {
        if (adapter_)
            adapter_->receive(client, payload, length, recordFlags);
        iop_ringbuffer_consume(&b_);
    }
}

void RingEndpoint::drain(void (*completion)(void*), void* argument) {
    drainRingB();
    if (completion)
        completion(argument);
}

void RingEndpoint::setBatchCount(uint32_t count) {
    flush();
    batch_ = static_cast<uint16_t>(count > 0xFFFF ? 0xFFFF : count);
}

void RingEndpoint::flush() {
    if (pendingDoorbell_) {
        pendingDoorbell_ = false;
        sinceDoorbell_ = 0;
        sendDoorbell(0);
    }
}

// Mailbox endpoints.

MailboxSharedMemoryEndpoint::MailboxSharedMemoryEndpoint(const char* name, uint32_t flags,
                                                         HistoryAllocator* history,
                                                         EndpointAdapter* adapter)
    : RingEndpoint(kEndpointMailbox, name, flags) {
    history_ = history;
    adapter_ = adapter;
}

void MailboxSharedMemoryEndpoint::computeSize() {
    const SNXEndpointSizing* row = SNX_endpoint_sizing(kind_, name_);
    sizeA_ = row && row->ringA ? row->ringA : kDefaultRing;
    sizeB_ = row && row->ringB ? row->ringB : kDefaultRing;
    sizeC_ = row ? row->ringC : 0;
    if (history_ && row)
        history_->percent = row->percent ? row->percent : 50;
    if (sizeC_ == 0 || !history_ || !history_->hasRingC())
        flags_ &= ~kEndpointHasRingC;
    total_ = sizeA_ + sizeB_ + (flags_ & kEndpointHasRingC ? sizeC_ : 0);
}

SNXStatus MailboxSharedMemoryEndpoint::init(RunLoop* loop, uint32_t argument) {
    computeSize();
    PLX_lock_init(&voteLock_);
    return SharedMemoryEndpoint::init(loop, argument);
}

void MailboxSharedMemoryEndpoint::resize(uint32_t ringA, uint32_t ringB, uint32_t ringC,
                                         uint32_t percent) {
    SNXEndpointSizing* row = SNX_endpoint_sizing(kind_, name_);
    if (!row)
        return;
    // The host learns each ring's place and size in units of 64 bytes: a size between units would
    // put the rings where the host does not look for them.
    row->ringA = ringA & ~63u;
    row->ringB = ringB & ~63u;
    row->ringC = ringC & ~63u;
    if (percent)
        row->percent = static_cast<uint8_t>(percent);
    if (ringC && history_ && history_->hasRingC())
        flags_ |= kEndpointHasRingC;
    computeSize();
}

void MailboxSharedMemoryEndpoint::configure(uint64_t, uint64_t, uint64_t c, uint64_t) {
    resize(0, 0, static_cast<uint32_t>(c), 0);
}

void MailboxSharedMemoryEndpoint::post(uint8_t type, uint64_t value) {
    const PLX_status status = PLX_mbi_send(id_, EndpointMessage(type, value), PLX_WAIT_FOREVER);
    if (status != PLX_OK)
        SNX_panic_with_location("MailboxSharedMemoryEndpoint", 351, status);
}

void MailboxSharedMemoryEndpoint::sendDoorbell(uint32_t value) {
    if (ready_)
        post(kEndpointDoorbell, value);
}

bool MailboxSharedMemoryEndpoint::mailboxHandler(void* self, uint64_t) {
    static_cast<MailboxSharedMemoryEndpoint*>(self)->event_.signal();
    return false;
}

void MailboxSharedMemoryEndpoint::start(RunLoop* loop) {
    loop_ = loop;
    plx_mbi_route* route = _mbi_routes[0];
    if (!route)
        SNX_panic_with_location("MailboxSharedMemoryEndpoint", 124, 0);
    id_ = 0;
    for (uint32_t n = PLX_ENDPOINT_FIRST_APPLICATION; n <= route->highest_endpoint && !id_; ++n) {
        const plx_mbi_endpoint* e = plx_mbi_get_endpoint(route, n);
        if (e && e->name && std::strcmp(e->name, name_) == 0)
            id_ = plx_mbi_endpoint_id(route->index, n);
    }
    if (!id_)
        SNX_panic_with_location("MailboxSharedMemoryEndpoint", 135, 0);
    if ((flags_ & kEndpointKeepsHistory) && PSM::instance()) {
        wakeClient_ = static_cast<uint8_t>(PSM::instance()->takeClientId());
        hasClient_ = true;
    }
    event_.init(receiveEvent, this);
    loop->addSource(&event_);
    event_.setEnabled(true);
    while (PLX_mbi_endpoint_is_started(id_) != PLX_OK) {
        SNX_log(1, "MailboxSharedMemoryEndpoint", __LINE__,
                "waiting for endpoint enable, _routing=%x", id_);
        PLX_scheduler_pause(1000000);
    }
    PLX_mbi_set_handler(id_, mailboxHandler, this);
    if (flags_ & kEndpointHostGreets) {
        setup_ = 1;
    } else {
        setup_ = 0;
        setupStep(0);
    }
    // Messages that arrived before the handler was in place.
    event_.signal();
}

void MailboxSharedMemoryEndpoint::setupStep(uint64_t payload) {
    const uint8_t type = EndpointMessageType(payload);
    for (;;) {
        switch (setup_) {
        case 0:
            post(kEndpointHello, 8);
            setup_ = 1;
            return;
        case 1:
            if (type != kEndpointHostHello)
                SNX_panic_with_location("MailboxSharedMemoryEndpoint", 195, payload);
            setup_ = 2;
            continue;
        case 2:
            post(kEndpointBufferSize, uint64_t{total_ / 64} << 16 | kEndpointMagic);
            setup_ = 3;
            return;
        case 3: {
            if (type != kEndpointHostBuffer)
                SNX_panic_with_location("MailboxSharedMemoryEndpoint", 228, payload);
            host_ = EndpointMessageValue(payload);
            void* pointer = nullptr;
            const uint64_t size = (uint64_t{total_} + 0xFFF) & ~uint64_t{0xFFF};
            const uint32_t options =
                PLX_TRANSIENT_COHERENT |
                (flags_ & kEndpointMapFollowsPower ? PLX_TRANSIENT_FOLLOWS_POWER : 0);
            const PLX_status mapped =
                PLX_transient_map_remote(host_, size, &pointer, &mapping_, options);
            if (mapped)
                SNX_panic_with_location("MailboxSharedMemoryEndpoint", 239, mapped);
            if (!mapping_)
                SNX_panic_with_location("MailboxSharedMemoryEndpoint", 240, 0);
            if (PLX_transient_prepare(mapping_))
                SNX_panic_with_location("MailboxSharedMemoryEndpoint", 244, 0);
            buffer_ = static_cast<uint8_t*>(pointer);
            setup_ = 5;
            continue;
        }
        case 5: {
            uint32_t offset = 0;
            if (flags_ & kEndpointHasRingC) {
                setupRing(c_, buffer_ + offset, sizeC_, true);
                post(kEndpointRingC, RingLayoutValue(offset, sizeC_));
                offset += sizeC_;
            }
            setupRing(b_, buffer_ + offset, sizeB_, false);
            post(kEndpointRingB, RingLayoutValue(offset, sizeB_));
            offset += sizeB_;
            setupRing(a_, buffer_ + offset, sizeA_, true);
            post(kEndpointRingA, RingLayoutValue(offset, sizeA_));
            setup_ = flags_ & kEndpointNeedsStart ? 6 : 8;
            continue;
        }
        case 6:
            post(kEndpointStartRequest, 0);
            setup_ = 7;
            return;
        case 7:
            if (type != kEndpointHostStart)
                SNX_panic_with_location("MailboxSharedMemoryEndpoint", 312, payload);
            setup_ = 8;
            continue;
        case 8:
            if (!ready_) {
                ready_ = true;
                g_mailbox_history.sendToHistorical(this, 0);
                if (adapter_)
                    adapter_->started();
            }
            return;
        default:
            return;
        }
    }
}

void MailboxSharedMemoryEndpoint::drained(void* argument) {
    auto* self = static_cast<MailboxSharedMemoryEndpoint*>(argument);
    self->flushing_ = false;
    self->event_.signal();
}

void MailboxSharedMemoryEndpoint::message(uint64_t payload) {
    switch (EndpointMessageType(payload)) {
    case kEndpointHostHello:
    case kEndpointHostBuffer:
    case kEndpointHostStart:
        setupStep(payload);
        return;
    case kEndpointHostDrain:
    case kEndpointDoorbell:
        flushing_ = true;
        drain(drained, this);
        return;
    case kEndpointHostAwake: {
        bool withdraw = false;
        {
            LockGuard guard(&lock_);
            setState(kPeerWaking);
            if (history_)
                history_->store()->sendToHistorical(this, 0);
            post(kEndpointAwakeAck, 0);
            setState(kPeerAwake);
            withdraw = voteHeld_;
        }
        if (withdraw) {
            LockGuard vote(&voteLock_);
            voteHeld_ = false;
            PSM::setPowerState(wakeClient_, 0);
        }
        return;
    }
    case kEndpointHostAsleep: {
        LockGuard guard(&lock_);
        setState(kPeerSleeping);
        post(kEndpointAsleepAck, 0);
        setState(kPeerAsleep);
        return;
    }
    case kEndpointHostStop:
        setState(kPeerStopping);
        post(kEndpointStoppedAck, 0);
        setState(kPeerStopped);
        return;
    default:
        SNX_log(3, "MailboxSharedMemoryEndpoint", __LINE__, "unexpected: msg=%016llx",
                static_cast<unsigned long long>(payload));
        return;
    }
}

uint32_t MailboxSharedMemoryEndpoint::receiveEvent(void* argument) {
    auto* self = static_cast<MailboxSharedMemoryEndpoint*>(argument);
    uint64_t payload;
    while (!self->flushing_ && PLX_mbi_receive(self->id_, &payload, PLX_NO_WAIT) == PLX_OK)
        self->message(payload);
    return 0;
}

void MailboxSharedMemoryEndpoint::wakeHost(uint32_t value) {
    LockGuard guard(&lock_);
    if (state_ != kPeerAsleep)
        return;
    post(kEndpointDoorbell, value >= 65536 ? value >> 16 : value);
    if (hasClient_) {
        LockGuard vote(&voteLock_);
        if (!voteHeld_) {
            voteHeld_ = true;
            PSM::setPowerState(wakeClient_, 1);
        }
    }
    setState(kPeerWaking);
}

uint32_t MailboxSharedMemoryEndpoint::send(uint32_t client, const SNXIovec* pieces, uint32_t count,
                                           uint32_t flags, uint32_t value) {
    // Reports made before the host has set the rings up (the services' announcements among them)
    // wait in the history store until the endpoint is ready.
    if (!ready_)
        return g_mailbox_history.store(this, 0, client, pieces, count, flags, value);
    return enqueueReport(client, pieces, count, flags, value);
}

// Interrupt endpoints.

InterruptSharedMemoryEndpoint::InterruptSharedMemoryEndpoint(uint16_t kind, const char* name,
                                                             uint32_t flags,
                                                             EndpointAdapter* adapter)
    : RingEndpoint(kind, name, flags) {
    adapter_ = adapter;
}

SNXStatus InterruptSharedMemoryEndpoint::setupSharedMemory(uint64_t outAddress, uint32_t outSize,
                                                           uint64_t inAddress, uint32_t inSize) {
    if (ringASet_ || ringBSet_)
        SNX_panic_with_message("InterruptSharedMemoryEndpoint", 63,
                               "Shared Memory already initialized!");
    if (!outSize && !inSize)
        return kSNXErrorBadArgument;
    auto map = [&](uint64_t address, uint32_t size, PLX_transient** handle, uint8_t** out) {
        void* pointer = nullptr;
        const uint64_t base = address & ~uint64_t{0xFFF};
        const uint64_t span = ((address + size + 0xFFF) & ~uint64_t{0xFFF}) - base;
        if (plx_transient_map_range(base, span, &pointer, handle, PLX_TRANSIENT_COHERENT))
            return kSNXErrorInternal;
        if (PLX_transient_prepare(*handle))
            return kSNXErrorNoMemory;
        *out = static_cast<uint8_t*>(pointer) + (address - base);
        return kSNXSuccess;
    };
    uint8_t* out = nullptr;
    uint8_t* in = nullptr;
    if (outSize)
        if (const SNXStatus s = map(outAddress, outSize, &mappings_[0], &out))
            return s;
    if (inSize)
        if (const SNXStatus s = map(inAddress, inSize, &mappings_[1], &in))
            return s;
    // The peer formats the ring that it reads; Vigil formats the one that it writes.
    if (out) {
        setupRing(a_, out, outSize, true);
        ringASet_ = true;
    }
    if (in) {
        const iop_alignment alignment{64, 64};
        opsB_ = {ring_invalidate, ring_clean, [](void*, uint32_t, uint32_t, uint32_t) {},
                 ring_barrier, ring_assertion};
        iop_ringbuffer_init(&b_, &b_, in, inSize, &opsB_, false, kIopVersion7, &alignment);
        ringBSet_ = true;
    }
    return ringASet_ || ringBSet_ ? kSNXSuccess : kSNXErrorGeneral;
}

SNXStatus InterruptSharedMemoryEndpoint::setupInterrupt(void (*notify)(void*), void* argument,
                                                        uint32_t interrupt) {
    if (interruptSet_)
        SNX_panic_with_message("InterruptSharedMemoryEndpoint", 129,
                               "Interrupt already initialized!");
    notify_ = notify;
    notifyArgument_ = argument;
    interrupt_ = interrupt;
    icu().configure(interrupt, 512);
    icu().attach(interrupt, interruptHandler, this);
    interruptSet_ = true;
    return kSNXSuccess;
}

void InterruptSharedMemoryEndpoint::interruptHandler(void* argument) {
    auto* self = static_cast<InterruptSharedMemoryEndpoint*>(argument);
    self->lastInterrupt_ = SNX_get_current_timestamp();
    self->event_.signal();
}

uint32_t InterruptSharedMemoryEndpoint::drainEvent(void* argument) {
    auto* self = static_cast<InterruptSharedMemoryEndpoint*>(argument);
    self->drainRingB();
    return 0;
}

void InterruptSharedMemoryEndpoint::start(RunLoop* loop) {
    if (!hasRing() || !interruptSet_)
        PLX_abort("interrupt endpoint failed");
    loop_ = loop;
    event_.init(drainEvent, this);
    loop->addSource(&event_);
    started_ = true;
    if (adapter_)
        adapter_->started();
}

void InterruptSharedMemoryEndpoint::setEnabled(bool on) {
    if (on) {
        setState(kPeerWaking);
        icu().set_enabled(interrupt_, true);
        event_.setEnabled(true);
        setState(kPeerAwake);
        event_.signal();
    } else {
        setState(kPeerSleeping);
        icu().set_enabled(interrupt_, false);
        event_.setEnabled(false);
        setState(kPeerAsleep);
    }
}

uint32_t InterruptSharedMemoryEndpoint::send(uint32_t client, const SNXIovec* pieces,
                                             uint32_t count, uint32_t flags, uint32_t value) {
    if (state_ != kPeerAwake || !ringASet_)
        return 0;
    return enqueueReport(client, pieces, count, flags, value);
}

void InterruptSharedMemoryEndpoint::sendDoorbell(uint32_t) {
    if (notify_)
        notify_(notifyArgument_);
}
