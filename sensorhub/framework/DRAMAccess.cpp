// AP DRAM access, DRAM run-loop sources, force-wake votes and the wake hint.

#include "sensorhub/framework/DRAMAccess.h"

#include "kit/boot/boot.h"
#include "kit/boot/mmu.h"
#include "kit/devices/platform.h"
#include "kit/devices/vm.h"
#include "kit/endpoints/power.h"
#include "platform/arithmetic.h"
#include "sensorhub/framework/VGLTarget.h"

namespace {

// Shares the host's DRAM among this program's clients. A DRAMRunLoopEventSource asks the DRAM
// device, is signalled on the grant and then runs its client from the run loop as a holder of the
// DRAM segment; SNX_request_dram does this with one common source. The holder count in g_dram maps
// the segment for the first holder and unmaps it after the last. It starts with one holder, mapped
// and running, and the first power transition away from running gives that holder up. PSM
// separately counts the endpoints' force-wake votes.
struct State {
    uint32_t holders = 1;
    bool mapped = true;
    bool running = true;
    uint32_t vote = 0;
    PLX_lock holderLock;
    PLX_lock voteLock;
    uint64_t segmentStart = 0;
    uint64_t segmentLength = 0;
};
State g_dram;

DRAMRunLoopEventSource g_oneshot;
void (*g_oneshot_callback)(void*) = nullptr;
void* g_oneshot_argument = nullptr;

PSM g_psm;

[[noreturn]] void fail(uint32_t line, uint64_t value = 0) {
    SNX_panic_with_location("DRAMAccess", line, value);
}

// Maps or unmaps the DRAM segment. This image links nothing into the segment, so there is nothing
// to map unless one was declared.
void map(bool on) {
    // A change to the state it already has means that the holder count is out of step, and is
    // fatal. The flag changes even when no segment is declared, so the counting is checked in
    // either case.
    if (on == g_dram.mapped)
        fail(164, on);
    g_dram.mapped = on;
    if (!g_dram.segmentLength)
        return;
    const uint64_t physical = VGL_boot_value(platform::FourCC("EC0p"));
    const uint64_t page = 4096;
    // Rounds up to whole pages and allows for a start inside a page: 5000 bytes at page offset
    // 3500 give (5000 + 3500 + 4095) / 4096 = 3 pages, where the length alone would give 2.
    const uint64_t pages = (g_dram.segmentLength + physical % page + page - 1) / page;
    if (on) {
        if (PLX_mmu_map(physical / page, g_dram.segmentStart / page, pages, 0x100011B) != PLX_OK)
            fail(186);
    } else if (plx_vm_unmap_pages(g_dram.segmentStart / page, pages) != PLX_OK) {
        fail(186);
    }
}

void take_vote() {
    LockGuard guard(&g_dram.voteLock);
    if (g_dram.vote & 1)
        fail(102);
    // The value sent is inverted: 0 takes the vote here, and 1 drops it in drop_vote.
    if (g_dram.vote == 0 && (PLX_dev_control(&gVGLDram, kVGLDramVote, 0, 0) & 0x80000000))
        fail(106);
    g_dram.vote |= 1;
}

void drop_vote() {
    LockGuard guard(&g_dram.voteLock);
    if (!(g_dram.vote & 1))
        fail(92);
    g_dram.vote &= ~1u;
    if (g_dram.vote == 0 && (PLX_dev_control(&gVGLDram, kVGLDramVote, 1, 0) & 0x80000000))
        fail(98);
}

uint32_t oneshot_granted(void*) {
    if (g_oneshot_callback)
        g_oneshot_callback(g_oneshot_argument);
    g_oneshot_callback = nullptr;
    g_oneshot_argument = nullptr;
    return 0;
}

}  // namespace

void DRAMAccess::setSegment(uint64_t virtualStart, uint64_t length) {
    g_dram.segmentStart = virtualStart;
    g_dram.segmentLength = length;
}

void DRAMAccess::acquire() {
    LockGuard guard(&g_dram.holderLock);
    if (g_dram.holders++ == 0)
        map(true);
}

void DRAMAccess::release() {
    LockGuard guard(&g_dram.holderLock);
    if (g_dram.holders == 0)
        PLX_abort("unbalanced refcount");
    if (--g_dram.holders == 0)
        map(false);
}

uint32_t DRAMAccess::holders() {
    return g_dram.holders;
}
bool DRAMAccess::mapped() {
    return g_dram.mapped;
}
bool DRAMAccess::voted() {
    return g_dram.vote & 1;
}

// A state other than running counts as stopped, and a repeat changes nothing, so acquire and
// release stay paired. The vote is tested because the program starts as running without it: the
// first stop has none to drop.
void DRAMAccess::powerTransition(void*, uint32_t, uint32_t newState) {
    const bool running = newState == PLX_POWER_RUNNING;
    if (running == g_dram.running)
        return;
    g_dram.running = running;
    if (running) {
        acquire();
        if (!(g_dram.vote & 1))
            take_vote();
    } else {
        release();
        if (g_dram.vote & 1)
            drop_vote();
    }
}

void DRAMRunLoopEventSource::init() {
    grant_ = {granted, this};
    autoRelease = 1;
    state_ = kIdle;
    callback_ = nullptr;
}

// Also initialises the event, so it has to be called after init, which clears the callback, and
// before the event is added to a loop.
void DRAMRunLoopEventSource::setCallback(uint32_t (*callback)(void*), void* argument) {
    callback_ = callback;
    argument_ = argument;
    event_.init(perform, this);
}

void DRAMRunLoopEventSource::request() {
    if (state_ != kIdle)
        return;
    // The state and the power hold are set before the device is asked, because with DRAM already
    // available the device calls granted from within PLX_dev_control.
    state_ = kRequested;
    PLX_power_hold(true);
    PLX_dev_control(&gVGLDram, kVGLDramRequest, &grant_, 0);
}

// May run in the DRAM interrupt, so it only signals the event; the client's work follows in
// perform.
void DRAMRunLoopEventSource::granted(void* source) {
    static_cast<DRAMRunLoopEventSource*>(source)->event_.signal();
}

uint32_t DRAMRunLoopEventSource::perform(void* argument) {
    auto* self = static_cast<DRAMRunLoopEventSource*>(argument);
    if (self->state_ == kGranted)
        SNX_panic_with_location("DRAMRunLoopEventSource", 87, 0);
    // The source was released between the grant and this run, so there is nothing left to do.
    if (self->state_ == kIdle)
        return 0;
    self->state_ = kGranted;
    DRAMAccess::acquire();
    if (self->callback_ && self->callback_(self->argument_) != 0)
        SNX_panic_with_location("DRAMRunLoopEventSource", 102, 0);
    if (self->autoRelease)
        self->release();
    return 0;
}

void DRAMRunLoopEventSource::release() {
    if (state_ == kIdle)
        return;
    // A request dropped before perform has run has taken no holder, so only the power hold and the
    // device's request are undone.
    if (state_ == kGranted)
        DRAMAccess::release();
    PLX_power_hold(false);
    PLX_dev_control(&gVGLDram, kVGLDramRelease, 0, 0);
    state_ = kIdle;
}

DRAMRunLoopEventSource* SNX_dram_source() {
    return &g_oneshot;
}

void SNX_dram_init(RunLoop* loop) {
    g_oneshot.init();
    g_oneshot.setCallback(oneshot_granted, nullptr);
    loop->addSource(&g_oneshot.event());
}

void SNX_request_dram(void (*callback)(void*), void* argument, uint8_t autoRelease) {
    if (g_oneshot_callback)
        return;
    g_oneshot_callback = callback;
    g_oneshot_argument = argument;
    g_oneshot.autoRelease = autoRelease;
    g_oneshot.request();
}

void SNX_release_dram() {
    g_oneshot.release();
}

SNXStatus SNX_ap_force_wake(uint32_t on) {
    const PLX_status status =
        PLX_dev_control(&gVGLForceWake, on ? kVGLForceWake : kVGLDramRelease, 0, 0);
    return status & 0x90000000 ? kSNXErrorGeneral : kSNXSuccess;
}

uint32_t ClientIdManager::take() {
    const uint64_t id = next_.fetch_add(1);
    // With a capacity of 15 the ids run from 0 to 14, and the sixteenth call panics.
    if (capacity <= (id & 0xFF))
        SNX_panic_with_location("ClientIdManager", 27, id);
    return static_cast<uint32_t>(id);
}

PSM* PSM::instance() {
    return &g_psm;
}

// powerState is called only as the total goes from 0 to 1 and from 1 to 0: two clients that vote
// and then drop cause one call each way. The counts are signed so that one drop too many shows as
// -1 and aborts.
void PSM::setPowerState(uint32_t clientType, uint32_t request) {
    PSM* m = instance();
    if (!m)
        return;
    if (!m->powerState)
        PLX_abort("PSM: No Power State Function Provided");
    LockGuard guard(&m->lock);
    if (request) {
        ++m->netRefCount;
        m->countClient(clientType, 1);
        if (m->netRefCount == 1)
            m->powerState(1);
    } else {
        --m->netRefCount;
        m->countClient(clientType, 0);
        if (m->netRefCount < 0)
            PLX_abort("PSM: Imbalance in netRefCount");
        if (m->netRefCount == 0)
            m->powerState(0);
    }
}

void PSM::countClient(uint32_t clientType, uint32_t request) {
    if (clientType >= kClientTypes)
        PLX_abort("PSM: Unknown Client Type %d", clientType);
    counts[clientType] = static_cast<int8_t>(counts[clientType] + (request ? 1 : -1));
    if (counts[clientType] < 0)
        PLX_abort("PSM: Imbalance in Power State Calls Client Type %d Request %d", clientType,
                  request);
}

SNXStatus PSM::readCounts(uint8_t* out, uint32_t* size) {
    const uint32_t n =
        static_cast<uint32_t>(ids.handedOut() < kClientTypes ? ids.handedOut() : kClientTypes);
    if (*size < n)
        return SNX_tollgate("SNX_ap_force_wake", 45, kSNXErrorBadArgument);
    for (uint32_t i = 0; i < n; ++i) {
        // The lock is taken anew for each entry, so the counts may come from different moments.
        LockGuard guard(&lock);
        out[i] = static_cast<uint8_t>(counts[i]);
    }
    *size = n;
    return kSNXSuccess;
}

void SNX_wake_hint() {
    static SNXServiceRecord* record = nullptr;
    if (!record)
        record = SNX_service_named("wakehint");
    const uint8_t payload = 1;
    SNX_service_notify_data(record, 0, SNX_get_current_timestamp(), &payload, 1);
}
