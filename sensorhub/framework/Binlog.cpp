// Vigil's structured-log channel: set up on endpoint 8, paused and resumed with the host's power.

#include "sensorhub/framework/Binlog.h"

#include <cstring>

#include "kit/devices/log.h"
#include "kit/devices/mbi.h"
#include "kit/endpoints/power.h"
#include "kit/kernel/lock.h"
#include "kit/kernel/thread.h"
#include "kit/kernel/workqueue.h"
#include "sensorhub/framework/RunLoop.h"
#include "sensorhub/framework/snx.h"

namespace {

// Packs log arguments into small byte buffers and runs the channel that carries them to the host.
// VGL_binlog_init connects ring, drain and host buffer, leaves the channel suspended with a timer
// armed, and then marks it ready. After that the power hook and the resume event drive it, both
// under the lock in g_log. While the channel is suspended a power change steers that timer;
// afterwards it suspends or resumes the host buffer directly.
constexpr uint8_t kScalar = 0x00;
constexpr uint8_t kString = 0x20;
constexpr uint32_t kHostBufferSize = 0x10000;
constexpr uint32_t kChannelBytes = 2048;
constexpr uint64_t kResumeDelay = 30000000;
constexpr uint32_t kLogEndpoint = 8;

// Writes items one after another behind a two-byte header. The buffer has to hold 2 bytes plus 6
// for each u32 and 10 for each u64 or string, so a string and a u32 need 18.
struct Packer {
    uint8_t* out;
    uint8_t* at;
    explicit Packer(uint8_t* buffer) : out(buffer), at(buffer + 2) {
        out[0] = 0;
        out[1] = 0;
    }
    Packer& u32(uint32_t value) {
        *at++ = kScalar;
        *at++ = 4;
        std::memcpy(at, &value, 4);
        at += 4;
        ++out[1];
        return *this;
    }
    Packer& u64(uint64_t value) {
        *at++ = kScalar;
        *at++ = 8;
        std::memcpy(at, &value, 8);
        at += 8;
        ++out[1];
        return *this;
    }
    Packer& str(const char* text) {
        *at++ = kString;
        *at++ = 8;
        // Only the address goes in, widened to 64 bits, so the text has to stay in place until the
        // address has been followed.
        const uint64_t address = reinterpret_cast<uintptr_t>(text);
        std::memcpy(at, &address, 8);
        at += 8;
        // Marks the whole buffer as holding a string. Scalars leave this byte alone, so the order
        // of the items doesn't matter.
        out[0] = 0x02;
        ++out[1];
        return *this;
    }
};

struct LogState {
    PLX_binlog_channel channel;
    PLX_coalescing_buffer host;
    plx_dev_log_mbi endpoint;
    plx_dev_binlog_drain drain;
    RunLoop* loop = nullptr;
    bool ready = false;
    // Follows the last power change: true for awake, false for sleep. A resume goes ahead only
    // while it is true.
    bool persistent = true;
    // Set by init and cleared by the first resume that goes through; later sleeps don't set it
    // again.
    bool suspended = false;
    uint8_t awake = 3;
    uint8_t sleep = 4;
    uint32_t threshold = 0;
    SNXEventTimer resume;
    PLX_lock lock;
};
LogState g_log;
alignas(8) uint8_t g_channel_area[kChannelBytes];

uint32_t resume_event(void*) {
    VGL_binlog_resume();
    return 0;
}

void power_hook(void*, uint32_t oldState, uint32_t newState) {
    VGL_binlog_power_transition(oldState, newState);
}

}  // namespace

// The Packer is a temporary, but what comes back is the caller's own array, so the result lasts as
// long as that array.
uint8_t* binlog_pack_empty(uint8_t out[2]) {
    return Packer(out).out;
}
uint8_t* binlog_pack_str(uint8_t out[12], const char* s) {
    return Packer(out).str(s).out;
}
uint8_t* binlog_pack_u32(uint8_t out[8], uint32_t a) {
    return Packer(out).u32(a).out;
}
uint8_t* binlog_pack_u32_u32(uint8_t out[14], uint32_t a, uint32_t b) {
    return Packer(out).u32(a).u32(b).out;
}
uint8_t* binlog_pack_u32_u32_u32(uint8_t out[20], uint32_t a, uint32_t b, uint32_t c) {
    return Packer(out).u32(a).u32(b).u32(c).out;
}
uint8_t* binlog_pack_u32_str(uint8_t out[18], uint32_t a, const char* s) {
    return Packer(out).u32(a).str(s).out;
}
uint8_t* binlog_pack_str_str(uint8_t out[22], const char* s, const char* t) {
    return Packer(out).str(s).str(t).out;
}
uint8_t* binlog_pack_str_u32(uint8_t out[18], const char* s, uint32_t a) {
    return Packer(out).str(s).u32(a).out;
}
uint8_t* binlog_pack_str_u32_u32(uint8_t out[24], const char* s, uint32_t a, uint32_t b) {
    return Packer(out).str(s).u32(a).u32(b).out;
}
uint8_t* binlog_pack_str_u32_u32_u32(uint8_t out[30], const char* s, uint32_t a, uint32_t b,
                                     uint32_t c) {
    return Packer(out).str(s).u32(a).u32(b).u32(c).out;
}
uint8_t* binlog_pack_str_str_u32(uint8_t out[28], const char* s, const char* t, uint32_t a) {
    return Packer(out).str(s).str(t).u32(a).out;
}
uint8_t* binlog_pack_str_str_u32_u32_u32(uint8_t out[40], const char* s, const char* t, uint32_t a,
                                         uint32_t b, uint32_t c) {
    return Packer(out).str(s).str(t).u32(a).u32(b).u32(c).out;
}
uint8_t* binlog_pack_str_u32_str_u32(uint8_t out[34], const char* s, uint32_t a, const char* t,
                                     uint32_t b) {
    return Packer(out).str(s).u32(a).str(t).u32(b).out;
}
uint8_t* binlog_pack_str_u32_str_u32_u32(uint8_t out[40], const char* s, uint32_t a, const char* t,
                                         uint32_t b, uint32_t c) {
    return Packer(out).str(s).u32(a).str(t).u32(b).u32(c).out;
}
// p goes in as an 8-byte scalar. Its kind byte is what tells it from the string item, whose value
// takes 8 bytes too.
uint8_t* binlog_pack_ptr_str(uint8_t out[22], uint64_t p, const char* s) {
    return Packer(out).u64(p).str(s).out;
}

void VGL_binlog_log(uint32_t level, const char* format, uint8_t* arguments) {
    // Takes no lock, so the power and resume paths can log while they hold it.
    PLX_binlog_log(g_log.ready ? &g_log.channel : nullptr, level, format, arguments);
}

void VGL_binlog_log_default(const char* format, uint8_t* arguments) {
    VGL_binlog_log(4, format, arguments);
}

bool VGL_binlog_ready() {
    return g_log.ready;
}
uint32_t VGL_binlog_threshold() {
    return static_cast<uint32_t>(g_log.channel.threshold);
}
uint32_t VGL_binlog_capacity() {
    return g_log.ready ? g_log.channel.size() : 0;
}
void VGL_binlog_set_threshold(uint32_t threshold) {
    // Init replaces this with half the ring's size, so a value set before then is lost.
    g_log.channel.threshold = threshold;
}
void VGL_binlog_levels(uint8_t* awake, uint8_t* sleep) {
    *awake = g_log.awake;
    *sleep = g_log.sleep;
}
void VGL_binlog_set_levels(uint8_t awake, uint8_t sleep) {
    LockGuard guard(&g_log.lock);
    // A new sleep level reaches the channel at the next move to sleep.
    g_log.awake = awake;
    g_log.sleep = sleep;
    // The first-level switch is set in this build: the channel takes the awake level.
    g_log.channel.minimum_level = awake;
}
bool VGL_binlog_suspended() {
    return g_log.suspended;
}
bool VGL_binlog_persistent() {
    return g_log.persistent;
}

void VGL_binlog_init() {
    PLX_log(1, "VGL_binlog_init", __LINE__, "Start VGL BinLog init");
    // Blocks the caller, pausing between tries, with no limit on their number.
    while (PLX_mbi_endpoint_is_started(kLogEndpoint) != PLX_OK) {
        PLX_log(1, "VGL_binlog_init", __LINE__, "waiting for endpoint enable, routing=%x",
                kLogEndpoint);
        PLX_scheduler_pause(1000000);
    }
    g_log.loop = RunLoop::create("binlog_wl", nullptr, 2048, 13);
    if (!g_log.loop)
        SNX_panic_with_location("VGL_binlog_init", 105, 0);

    g_log.endpoint.endpoint = kLogEndpoint;
    g_log.endpoint.capacity = 1;
    g_log.endpoint.queue = &g_log.loop->queue;
    g_log.endpoint.methods = &plx_dev_log_mbi_methods;
    PLX_dev_control(&g_log.endpoint, PLX_DEV_INIT);
    g_log.host.size = kHostBufferSize;
    g_log.drain.buffer = &g_log.host;
    g_log.drain.queue = &g_log.loop->queue;
    g_log.drain.capacity = 1;
    g_log.drain.methods = &plx_dev_binlog_drain_methods;
    PLX_dev_control(&g_log.drain, PLX_DEV_INIT);

    // The host fills in the buffer's address; the log endpoint's work takes it.
    PLX_dev_control(&g_log.endpoint, PLX_LOG_MBI_REGISTER, &g_log.host);
    // The wait has no timeout. The endpoint's work is queued on the loop created above, so
    // blocking this thread doesn't hold it up.
    plx_thread_wait_until(&g_log.host, [] { return g_log.host.base != 0; });

    plx_binlog_channel_set_ring(&g_log.channel, g_channel_area);
    // The ring has to be set first, since this takes half its size.
    g_log.channel.threshold = g_log.channel.size() / 2;
    g_log.channel.minimum_level = g_log.awake;
    PLX_dev_control(&g_log.drain, PLX_BINLOG_ADD_CHANNEL, &g_log.channel);

    // Set before the timer is armed, because VGL_binlog_resume returns at once when this is false.
    g_log.suspended = true;
    SNX_event_timer_init(&g_log.resume);
    g_log.resume.init(resume_event, nullptr);
    gMainRunLoop.addSource(&g_log.resume);
    SNX_event_timer_arm(&g_log.resume, kResumeDelay, 0);

    // Comes after the timer is set up, because a transition during the suspension signals or
    // cancels it.
    PLX_power_add_transition_hook(power_hook, nullptr);
    g_log.ready = true;
    uint8_t none[2];
    VGL_binlog_log_default(PLX_BINLOG_FORMAT("VGL bin log initialized"), binlog_pack_empty(none));
    PLX_log(1, "VGL_binlog_support", 83, "VGL bin log initialized");
}

void VGL_binlog_power_transition(uint32_t oldState, uint32_t newState) {
    LockGuard guard(&g_log.lock);
    bool waking;
    // Leaving the running state for a lower one counts as sleep, and entering it from a different
    // one as waking. Other changes, such as between two states below running, return with nothing
    // touched.
    if (oldState == PLX_POWER_RUNNING && newState < PLX_POWER_RUNNING)
        waking = false;
    else if (newState == PLX_POWER_RUNNING && oldState != PLX_POWER_RUNNING)
        waking = true;
    else
        return;
    const uint32_t level = waking ? g_log.awake : g_log.sleep;
    if (g_log.suspended) {
        g_log.persistent = waking;
        // VGL_binlog_resume takes the lock held here, so waking signals the event rather than
        // calling that function. Going to sleep cancels the timer, and the next wake signals it
        // again.
        if (waking)
            g_log.resume.signal();
        else
            SNX_event_timer_cancel(&g_log.resume);
    } else {
        g_log.persistent = waking;
        if (g_log.host.base)
            PLX_coalescing_buffer_set_suspended(&g_log.host, !waking);
    }
    // A level outside 2 to 7 leaves the channel's minimum as it was; the defaults 3 and 4 both
    // pass.
    if (level >= 2 && level <= 7)
        g_log.channel.minimum_level = static_cast<uint8_t>(level);
    uint8_t packed[18];
    VGL_binlog_log(4, PLX_BINLOG_FORMAT("VGL log power transition %s, new level = %d"),
                   binlog_pack_str_u32(packed, waking ? "awake" : "sleep", level));
}

void VGL_binlog_resume() {
    LockGuard guard(&g_log.lock);
    // Does nothing after a move to sleep or once the resume has happened, so a repeated event
    // changes nothing.
    if (!g_log.persistent || !g_log.suspended)
        return;
    g_log.suspended = false;
    SNX_event_timer_cancel(&g_log.resume);
    // The event has done its one job; later power changes go straight to the host buffer.
    gMainRunLoop.removeSource(&g_log.resume);
    if (g_log.host.base)
        PLX_coalescing_buffer_set_suspended(&g_log.host, false);
    uint8_t none[2];
    VGL_binlog_log_default(PLX_BINLOG_FORMAT("VGL bin log persistence resumed"),
                           binlog_pack_empty(none));
    PLX_log(1, "VGL_binlog_support", 105, "VGL bin log persistence resumed");
}
