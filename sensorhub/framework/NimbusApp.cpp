// The application service and the wake-hint service.

#include "sensorhub/framework/NimbusApp.h"

#include <cstdio>
#include <cstring>

#include "kit/boot/boot.h"
#include "kit/devices/gpio.h"
#include "kit/devices/timebase.h"
#include "kit/endpoints/power.h"
#include "kit/kernel/interrupt.h"
#include "platform/core.h"
#include "sensorhub/framework/Binlog.h"
#include "sensorhub/framework/DRAMAccess.h"
#include "sensorhub/framework/Systick.h"
#include "sensorhub/framework/VGLTarget.h"
#include "sensorhub/framework/endpoints/SharedMemoryEndpoint.h"
#include "sensorhub/framework/links/Spmi.h"

// Answers the host's properties and commands for the hub and keeps the timers behind its test
// functions. start readies the timers and stores the run loop, and systemReady looks up the
// haptics service; later requests rely on both. The property and command methods act here, pass
// the request to a service found by name or id, or leave it to SNXService. DRAM requests go
// through SNX_request_dram to dramGranted, which sets the release timer from dramHold_. The small
// wake-hint service at the end answers one named property and gives its report descriptor.
extern "C" [[gnu::weak]] const char __start__vgl_what[];
extern "C" [[gnu::weak]] const char __stop__vgl_what[];

namespace {

// The first four characters mark the string for VGL_build_banner, which strips them. gnu::used
// keeps it in the section though no code refers to it by name.
[[gnu::section("_vgl_what"), gnu::used]] constexpr char kIdentification[] =
    "@(#)Vigil sensor hub: services, host endpoints, inertial, magnetic and pressure sensors";

constexpr uint32_t kSecond = 1000000;
// The systick service's suspension held through property 228; the sensors hold the one below.
constexpr uint32_t kSystickHeldByHost = 2;

// Copies what still fits and silently cuts the rest, without a terminating zero: with size 10 and
// used 8, a text of 5 characters finds room for 2, and used becomes 10. used thus never passes
// size, and further calls copy nothing.
void append(char* buffer, uint32_t size, uint32_t& used, const char* text) {
    const uint32_t n = static_cast<uint32_t>(std::strlen(text));
    const uint32_t room = used < size ? size - used : 0;
    const uint32_t k = n < room ? n : room;
    std::memcpy(buffer + used, text, k);
    used += k;
}

SNXServiceRecord* service(const char* name) {
    return SNX_service_named(name);
}

}  // namespace

uint32_t VGL_build_banner(char* buffer, uint32_t size) {
    char line[160];
    uint32_t used = 0;
    std::snprintf(line, sizeof line, "Pelmo: %s - Client: %s", PLX_kit_version_string,
                  PLX_client_version_string.data());
    append(buffer, size, used, line);
    append(buffer, size, used, "\nModules:\n");
    append(buffer, size, used, "\n");
    // The bounds are weak, so they are null when the linker does not define them. The loop steps
    // from string to string by length plus one; a padding zero between two strings counts as an
    // empty string and is stepped over.
    if (__start__vgl_what && __stop__vgl_what)
        for (const char* at = __start__vgl_what; at < __stop__vgl_what; at += std::strlen(at) + 1)
            if (std::strncmp(at, "@(#)", 4) == 0) {
                append(buffer, size, used, at + 4);
                append(buffer, size, used, "\n");
            }
    return used;
}

// Adding or removing a source carries a RunLoopEvent pointer in a; placeBusyWait sends such
// messages to move load_ between services. Before start has set loop_, or with a null event, the
// message still completes with success but changes nothing.
void NimbusApp::dispatchMessage(SNXArg a, SNXArg b, SNXArg c, SNXArg d, SNXMessageContext* context,
                                SNXArg e) {
    if (context->message == kMsgAddSource || context->message == kMsgRemoveSource) {
        auto* event = reinterpret_cast<RunLoopEvent*>(a);
        if (loop_ && event) {
            if (context->message == kMsgAddSource)
                loop_->addSource(event);
            else
                loop_->removeSource(event);
        }
        SNX_message_complete(context, kSNXSuccess, nullptr, 0);
        return;
    }
    SNXService::dispatchMessage(a, b, c, d, context, e);
}

// On a change of state, the time since the last change is charged to the state that is ending, and
// an entry into the new one is counted. A nap entered at 1000 and left for running at 4000 adds
// 3000 to nap and one to runningEntries.
void NimbusApp::powerTransition(void* argument, uint32_t, uint32_t state) {
    auto* self = static_cast<NimbusApp*>(argument);
    PowerAccounting& p = self->power_;
    const uint64_t now = SNX_get_current_timestamp();
    if (!p.started) {
        p.started = true;
        p.last = now;
    }
    if (p.argument == PLX_POWER_NAP)
        p.nap += now - p.last;
    else if (p.argument == PLX_POWER_RUNNING)
        p.running += now - p.last;
    if (state != p.argument) {
        if (state == PLX_POWER_NAP)
            ++p.napEntries;
        else if (state == PLX_POWER_RUNNING)
            ++p.runningEntries;
        p.last = now;
        p.argument = state;
    }
}

SNXStatus NimbusApp::start(RunLoop* loop) {
    PLX_power_add_transition_hook(powerTransition, this);
    for (SNXTimer* t : {&wake_, &panic_, &dramRequest_, &dramRelease_})
        SNX_timer_init(t);
    wake_.init(scheduledWake, this);
    panic_.init([](void*, RunLoopCallbackEvent*) { PLX_abort("scheduled panic"); }, this);
    dramRequest_.init(requestDramEvent, this);
    dramRelease_.init(releaseDramEvent, this);
    // load_ is initialised here but added to no loop: placeBusyWait has it added to the loop of
    // the service the host names.
    SNX_event_timer_init(&load_);
    load_.init(busyWait, this);
    for (SNXTimer* t : {&wake_, &panic_, &dramRequest_, &dramRelease_})
        loop->addSource(t);
    loop_ = loop;
    return kSNXSuccess;
}

void NimbusApp::systemReady(RunLoop*) {
    // Looks by number first and by name second. If both fail, haptics_ is null and the properties
    // passed on to that service are refused.
    if (!SNX_service_find(0x0C, 1, &haptics_)) {
        haptics_ = service("vgl-haptics-audio");
        if (haptics_) {
            uint8_t none[2];
            VGL_binlog_log(7, PLX_BINLOG_FORMAT("NimbusApp Haptics Audio Service Found"),
                           binlog_pack_empty(none));
        }
    }
}

void NimbusApp::scheduledWake(void* argument, RunLoopCallbackEvent*) {
    auto* self = static_cast<NimbusApp*>(argument);
    static constexpr char kText[] = "scheduled wake";
    SNXSubPacketHeader header;
    // The length counts what follows the header: one zero byte and the text with its terminator, 1
    // + 15 = 16, which is the same as 2 + sizeof(kText) - 1.
    SNX_subpacket_header_init(&header, kCodeScheduledWake, 2 + sizeof(kText) - 1);
    const uint8_t zero = 0;
    const SNXIovec pieces[] = {{&header, sizeof header}, {&zero, 1}, {kText, sizeof kText}};
    if (self->endpoint)
        self->endpoint->adapter()->send(self->record, 1, kSendWake, pieces, 3);
}

// Asks without automatic release, because DRAM is to be kept until dramRelease_ fires or
// SNX_release_dram is called.
void NimbusApp::requestDram() {
    SNX_request_dram(dramGranted, this, 0);
}

void NimbusApp::requestDramEvent(void* argument, RunLoopCallbackEvent*) {
    static_cast<NimbusApp*>(argument)->requestDram();
}

void NimbusApp::releaseDramEvent(void*, RunLoopCallbackEvent*) {
    SNX_release_dram();
}

// Runs once DRAM is granted. A hold of 0 gives it back at once; a hold of 3 starts a one-shot
// timer of 3 * 1000000, whose callback releases it.
void NimbusApp::dramGranted(void* argument) {
    auto* self = static_cast<NimbusApp*>(argument);
    if (self->dramHold_ == 0) {
        SNX_release_dram();
        return;
    }
    self->dramRelease_.interval = uint64_t{self->dramHold_} * kSecond;
    self->dramRelease_.periodic = 0;
    SNX_timer_start(&self->dramRelease_);
}

// The pulse monitor is stopped around the long scheduler pause and brought back after it, and the
// power hold lasts just as long as the pause. Command 37 asks for automatic release, so DRAM is
// given back after this returns.
void NimbusApp::dramTest(void*) {
    RunLoop::pausePulseMonitor();
    PLX_power_hold(true);
    PLX_scheduler_pause(1000000);
    PLX_power_hold(false);
    RunLoop::syncPulseMonitor();
}

uint32_t NimbusApp::busyWait(void* argument) {
    auto* self = static_cast<NimbusApp*>(argument);
    // The flag is read once, so that interrupts are restored exactly when they were disabled, even
    // if placeBusyWait changes busyMasked_ during the wait.
    const bool masked = self->busyMasked_;
    const bool state = masked ? PLX_disable_interrupts() : false;
    const uint64_t start = SNX_get_current_timestamp();
    while (SNX_get_current_timestamp() - start < self->busyLength_) {
    }
    if (masked)
        PLX_restore_interrupts(state);
    return 0;
}

// The request holds the period at byte 0, the busy length at 4, the mask flag at 8 and a
// zero-terminated service name from 12. A period of 100000 with a length of 20000 keeps the named
// service's loop busy for a fifth of the time. A new request first takes load_ off its present
// service, so that it is on one loop at most; a period of 0 stops there.
SNXStatus NimbusApp::placeBusyWait(const void* data, uint32_t size) {
    if (size < 12)
        return kSNXErrorBadArgument;
    const uint32_t period = SNX_read<uint32_t>(data);
    if (busyService_) {
        // The timer is stopped and its pending signal cleared before the event leaves the loop.
        // busyService_ is cleared only on success, so a removal that failed is tried again by the
        // next request.
        SNX_event_timer_cancel(&load_);
        load_.clearPending();
        const SNXStatus status = SNX_service_send_message(busyService_, kMsgRemoveSource,
                                                          reinterpret_cast<SNXArg>(&load_));
        if (status)
            return SNX_tollgate("NimbusApp", __LINE__, status);
        busyService_ = nullptr;
    }
    if (period == 0)
        return kSNXSuccess;
    const char* name = static_cast<const char*>(data) + 12;
    // The name comes from the host, so its terminating zero must lie within the request before it
    // is used as a string.
    if (size == 12 || std::memchr(name, 0, size - 12) == nullptr)
        return SNX_tollgate("NimbusApp", __LINE__, kSNXErrorBadArgument);
    SNXServiceRecord* target = service(name);
    if (!target)
        return SNX_tollgate("NimbusApp", __LINE__, kSNXErrorNoService);
    load_.setEnabled(true);
    const SNXStatus status =
        SNX_service_send_message(target, kMsgAddSource, reinterpret_cast<SNXArg>(&load_));
    if (status)
        return status;
    busyService_ = target;
    // Length and mask are stored before the timer is armed, since busyWait reads them when it
    // fires.
    busyLength_ = SNX_read<uint32_t>(data, 4);
    busyMasked_ = SNX_read<uint32_t>(data, 8) != 0;
    SNX_event_timer_arm(&load_, period, period);
    return kSNXSuccess;
}

// Only the bits that differ from the stored modes are acted on: with modes 1 and a request of 5,
// changed is 4 and just the power hold is touched. Bits above 2 are stored but start nothing here.
SNXStatus NimbusApp::setModes(uint32_t bits) {
    const uint32_t changed = bits ^ modes_;
    if (changed & 1) {
        const uint32_t on = bits & 1;
        auto services = SNX_public_services();
        // Services are switched on from last to first, and off from first to last.
        if (on)
            for (size_t i = services.size(); i-- > 0;)
                SNX_service_set_property(services[i], 53, &on, 4, this);
        else
            for (SNXServiceRecord* r : services)
                SNX_service_set_property(r, 53, &on, 4, this);
    }
    if (changed & 2) {
        if (bits & 2) {
            // The vote is 0 when DRAM is wanted and 1 when it is not. Clearing the mode undoes the
            // two steps in reverse order.
            PLX_dev_control(&gVGLDram, kVGLDramVote, 0, 0);
            requestDram();
        } else {
            SNX_release_dram();
            PLX_dev_control(&gVGLDram, kVGLDramVote, 1, 0);
        }
    }
    if (changed & 4) {
        // Goes through property 44, so hold_ stays the one record of this hold, and a hold already
        // set that way is not taken twice.
        const uint32_t hold = (bits >> 2) & 1;
        setProperty(44, &hold, 4, this);
    }
    modes_ = bits;
    return kSNXSuccess;
}

SNXStatus NimbusApp::getProperty(uint32_t id, void* out, uint32_t* size, void* client) {
    switch (id) {
    case 20:
        *size = VGL_build_banner(static_cast<char*>(out), *size);
        return kSNXSuccess;
    case 69: {
        if (*size < 64)
            return kSNXErrorBadArgument;
        // There are two slots of 32 bytes, arc at 0 and btmspk at 32. They are zeroed first, so a
        // missing service leaves zeros in its slot; a failure of the service itself is not
        // reported.
        std::memset(out, 0, 64);
        const char* names[] = {"arc", "btmspk"};
        for (int i = 0; i < 2; ++i)
            if (SNXServiceRecord* r = service(names[i])) {
                uint32_t n = 32;
                SNX_service_get_property(r, 69, static_cast<uint8_t*>(out) + 32 * i, &n, this);
            }
        *size = 64;
        return kSNXSuccess;
    }
    case 71: {
        uint32_t used = 0;
        for (SNXServiceRecord* r : SNX_public_services()) {
            // This service is left out because asking itself would come back to this case without
            // end. An entry has to fit whole: room for 30 bytes takes two entries and gives back a
            // size of 24.
            if (r == record || used + 12 > *size)
                continue;
            uint8_t entry[12];
            uint32_t n = sizeof entry;
            if (SNX_service_get_property(r, 71, entry, &n, this) == kSNXSuccess && n == 12) {
                std::memcpy(static_cast<uint8_t*>(out) + used, entry, 12);
                used += 12;
            }
        }
        *size = used;
        return kSNXSuccess;
    }
    case 210:
        if (!haptics_)
            return SNX_tollgate("NimbusApp", __LINE__, kSNXErrorBadArgument);
        return SNX_service_get_property(haptics_, 210, out, size, this);
    case 213:
        return kSNXErrorUnsupported;
    case 218: {
        SNXServiceRecord* lantern = service("lantern");
        return lantern ? SNX_service_get_property(lantern, 218, out, size, this)
                       : kSNXErrorNoService;
    }
    case 220:
    case 225:
        if (!VGL_binlog_ready())
            return kSNXErrorUnsupported;
        if (*size < 5)
            return kSNXErrorBadArgument;
        return SNX_reply_u32(out, size, VGL_binlog_threshold());
    case 223:
        if (!PSM::instance())
            return kSNXErrorUnsupported;
        return PSM::instance()->readCounts(static_cast<uint8_t*>(out), size);
    case 224: {
        if (*size < 3)
            return kSNXErrorBadArgument;
        uint8_t levels[2];
        VGL_binlog_levels(&levels[0], &levels[1]);
        std::memcpy(out, levels, 2);
        *size = 2;
        return kSNXSuccess;
    }
    default:
        return SNXService::getProperty(id, out, size, client);
    }
}

SNXStatus NimbusApp::setProperty(uint32_t id, const void* value, uint32_t size, void* client) {
    switch (id) {
    case 44: {
        if (size != 4)
            return kSNXErrorBadArgument;
        const uint32_t v = SNX_read<uint32_t>(value);
        if (v == 2)
            return kSNXErrorUnsupported;
        if (v > 2)
            return kSNXErrorBadArgument;
        // The hold is taken or dropped only on a change, so setting 1 twice takes one hold and a
        // single 0 drops it.
        if (v == hold_)
            return kSNXSuccess;
        PLX_power_hold(v == 1);
        hold_ = v;
        return kSNXSuccess;
    }
    case 69:
        for (const char* name : {"arc", "btmspk"})
            if (SNXServiceRecord* r = service(name))
                SNX_service_set_property(r, 69, value, size, this);
        return kSNXSuccess;
    case 70: {
        if (size < 4)
            return kSNXErrorBadArgument;
        SNXServiceRecord* r = nullptr;
        if (!SNX_service_find_by_id(SNX_read<uint32_t>(value), &r))
            return kSNXErrorAbsent;
        return SNX_service_set_property(r, 70, value, size, this);
    }
    case 71:
        // Each 12-byte entry begins with the id of its service and is passed on whole. Entries
        // take effect one by one, so after an error the earlier ones stay applied. Bytes after the
        // last full entry are ignored, such as the last 6 of 30.
        for (uint32_t at = 0; at + 12 <= size; at += 12) {
            const auto* entry = static_cast<const uint8_t*>(value) + at;
            SNXServiceRecord* r = nullptr;
            if (!SNX_service_find_by_id(SNX_read<uint32_t>(entry), &r))
                return SNX_tollgate("NimbusApp", __LINE__, kSNXErrorAbsent);
            if (r == record)
                return SNX_tollgate("NimbusApp", __LINE__, kSNXErrorNotPermitted);
            if (const SNXStatus s = SNX_service_set_property(r, 71, entry, 12, this))
                return SNX_tollgate("NimbusApp", __LINE__, s);
        }
        return kSNXSuccess;
    case 72:
        if (size == 0)
            return SNX_tollgate("NimbusApp", __LINE__, kSNXErrorBadArgument);
        return kSNXErrorUnsupported;
    case 208:
    case 209:
    case 210:
    case 211:
        if (!haptics_)
            return SNX_tollgate("NimbusApp", __LINE__, kSNXErrorBadArgument);
        return SNX_service_set_property(haptics_, id, value, size, this);
    case 218: {
        SNXServiceRecord* lantern = service("lantern");
        return lantern ? SNX_service_set_property(lantern, 218, value, size, this)
                       : kSNXErrorNoService;
    }
    case 220:
    case 225: {
        if (size < 4)
            return kSNXErrorBadArgument;
        if (!VGL_binlog_ready())
            return kSNXErrorUnsupported;
        const uint32_t threshold = SNX_read<uint32_t>(value);
        if (threshold > VGL_binlog_capacity())
            return kSNXErrorGeneral;
        VGL_binlog_set_threshold(threshold);
        return kSNXSuccess;
    }
    case 221: {
        if (size < 8 || SNX_read<uint32_t>(value) != 1)
            return kSNXErrorBadArgument;
        const uint32_t state = SNX_read<uint32_t>(value, 4);
        // cpuHolds_ counts the holds taken through this property, so a 0 drops only one of those.
        // With none left, the request is just logged.
        if (state) {
            PLX_power_hold(true);
            ++cpuHolds_;
        } else if (cpuHolds_) {
            PLX_power_hold(false);
            --cpuHolds_;
        }
        uint8_t packed[14];
        VGL_binlog_log(7, PLX_BINLOG_FORMAT("Seting VGL_CPU power state: %d [count=%d]"),
                       binlog_pack_u32_u32(packed, state, cpuHolds_));
        return kSNXSuccess;
    }
    case 222: {
        if (size != 4)
            return kSNXErrorBadArgument;
        return radio_set_motion_context(SNX_read<uint32_t>(value));
    }
    case 224: {
        if (size < 2)
            return kSNXErrorBadArgument;
        const uint8_t a = SNX_read<uint8_t>(value), b = SNX_read<uint8_t>(value, 1);
        // Both levels lie in 3 to 7, the first not above the second: 4 and 6 are accepted, 6 and 4
        // refused.
        if (a < 3 || a > b || b > 7)
            return kSNXErrorBadArgument;
        VGL_binlog_set_levels(a, b);
        return kSNXSuccess;
    }
    case 228: {
        if (size < 4)
            return kSNXErrorBadArgument;
        // The systick clients' watchdogs stand still with the pulse monitor while the host holds
        // them, and come back once no other holder is left.
        const bool hold = SNX_read<uint32_t>(value) != 0;
        if (SystickService::instance)
            SystickService::instance->setSuspended(hold ? 0 : 1, kSystickHeldByHost);
        if (hold)
            RunLoop::pausePulseMonitor();
        else
            RunLoop::syncPulseMonitor();
        return kSNXSuccess;
    }
    default:
        return SNXService::setProperty(id, value, size, client);
    }
}

SNXStatus NimbusApp::processCommand(uint32_t message, const void* data, uint32_t size, void* reply,
                                    uint32_t* replySize) {
    const auto need = [&](uint32_t n) { return size >= n; };
    switch (message) {
    case 0: {
        const uint32_t n = size < *replySize ? size : *replySize;
        std::memcpy(reply, data, n);
        *replySize = n;
        return kSNXSuccess;
    }
    case 32:
    case 33: {
        if (!need(4))
            return kSNXErrorBadArgument;
        SNXTimer& t = message == 32 ? panic_ : wake_;
        t.interval = uint64_t{SNX_read<uint32_t>(data)} * kSecond;
        t.periodic = 0;
        SNX_timer_start(&t);
        *replySize = 0;
        return kSNXSuccess;
    }
    case 34: {
        if (!need(8))
            return kSNXErrorBadArgument;
        // The request gives a delay before DRAM is asked for and a hold after the grant, both in
        // seconds. 5 and 2 ask after 5 seconds and release 2 seconds after the grant; a delay of 0
        // asks at once, and a hold above 9 is refused.
        const uint32_t delay = SNX_read<uint32_t>(data);
        dramHold_ = SNX_read<uint32_t>(data, 4);
        if (dramHold_ > 9)
            return kSNXErrorBadArgument;
        *replySize = 0;
        if (delay == 0) {
            requestDram();
            return kSNXSuccess;
        }
        dramRequest_.interval = uint64_t{delay} * kSecond;
        dramRequest_.periodic = 0;
        SNX_timer_start(&dramRequest_);
        return kSNXSuccess;
    }
    case 35: {
        if (!need(2) || *replySize < 16)
            return kSNXErrorBadArgument;
        const uint8_t pin = SNX_read<uint8_t>(data), level = SNX_read<uint8_t>(data, 1);
        if (SNX_gpio_configure(pin, 2060))
            return kSNXErrorGeneral;
        // The two timestamps bracket the change of the pin, so the host knows that it happened
        // between them.
        const uint64_t before = SNX_get_current_timestamp();
        SNX_gpio_set(pin, level);
        const uint64_t after = SNX_get_current_timestamp();
        SNX_write(reply, before);
        SNX_write(reply, after, 8);
        *replySize = 16;
        return kSNXSuccess;
    }
    case 36: {
        if (!need(1) || *replySize < 1)
            return kSNXErrorBadArgument;
        const uint32_t pin = SNX_read<uint8_t>(data);
        PLX_dev* controller = SNX_gpio_controller_for_pin(pin);
        uint8_t level = 0;
        controller->methods_as<plx_gpio_methods>().get_input(controller, SNX_gpio_pin_index(pin),
                                                             &level);
        static_cast<uint8_t*>(reply)[0] = level;
        *replySize = 1;
        return kSNXSuccess;
    }
    case 37:
        SNX_request_dram(dramTest, this, 1);
        *replySize = 0;
        return kSNXSuccess;
    case 38:
        if (!need(4))
            return kSNXErrorBadArgument;
        *replySize = 0;
        return setModes(SNX_read<uint32_t>(data));
    case 39: {
        if (size < 12)
            return kSNXErrorBadArgument;
        SNXServiceRecord* target = nullptr;
        if (!SNX_service_find_by_id(SNX_read<uint32_t>(data), &target))
            return kSNXErrorAbsent;
        // The request is a service id, a kind, a number and, from byte 12, the payload. Kind 0
        // reads the property with that number, 1 sets it, and 2 sends the number as a command.
        const uint32_t kind = SNX_read<uint32_t>(data, 4);
        const uint32_t number = SNX_read<uint32_t>(data, 8);
        const auto* rest = static_cast<const uint8_t*>(data) + 12;
        switch (kind) {
        case 0:
            return SNX_service_get_property(target, number, reply, replySize, this);
        case 1:
            *replySize = 0;
            return SNX_service_set_property(target, number, rest, size - 12, this);
        case 2:
            // The framework's own messages take firmware objects as arguments, not host bytes.
            if (number >= kMsgEndpointAttach)
                return kSNXErrorBadArgument;
            return SNX_service_command(target, number, rest, size - 12, reply, replySize, this);
        default:
            return kSNXErrorBadArgument;
        }
    }
    case 40: {
        if (*replySize < 8)
            return kSNXErrorBadArgument;
        // Measures the counter's rate: the cycles counted over 1000 microseconds, times 1000, are
        // cycles per second, so 24000 cycles give a reply of 24000000. Interrupts are off so that
        // a handler cannot run between the paired readings of the two clocks.
        const bool state = PLX_disable_interrupts();
        const uint64_t startCycles = platform::CounterNow();
        const uint64_t start = SNX_get_current_timestamp();
        while (SNX_get_current_timestamp() - start < 1000) {
        }
        const uint64_t cycles = platform::CounterNow() - startCycles;
        PLX_restore_interrupts(state);
        SNX_write<uint64_t>(reply, cycles * 1000);
        *replySize = 8;
        return kSNXSuccess;
    }
    case 41:
        *replySize = 0;
        return placeBusyWait(data, size);
    case 42:
        if (size == 0)
            return SNX_tollgate("NimbusApp", __LINE__, kSNXErrorBadArgument);
        if (hook) {
            // The flag is a u32; a shorter request gives the bytes it has.
            uint32_t flag = 0;
            std::memcpy(&flag, data, size < 4 ? size : 4);
            hook(flag != 0);
        }
        *replySize = 0;
        return kSNXSuccess;
    case 45: {
        if (size == 0)
            return SNX_tollgate("NimbusApp", __LINE__, kSNXErrorBadArgument);
        uint8_t none[2];
        // The first byte is the count, so one request logs from 0 to 255 records.
        for (uint32_t i = 0; i < SNX_read<uint8_t>(data); ++i)
            VGL_binlog_log(7, PLX_BINLOG_FORMAT("===( VGL IS READY )==="), binlog_pack_empty(none));
        *replySize = 0;
        return kSNXSuccess;
    }
    case 121: {
        const char* text = static_cast<const char*>(data);
        // The text is used only if the request ends in a zero byte; without one, %s would read
        // past the data.
        PLX_abort("user panic: %s", size && text[size - 1] == 0 ? text : "<unknown>");
    }
    default:
        return SNXService::processCommand(message, data, size, reply, replySize);
    }
}

SNXStatus WakeHintService::getPropertyByName(const char* name, void* out, uint32_t* size,
                                             void* client) {
    if (std::strcmp(name, "VGLSupportsAggregateStatistics") == 0) {
        if (*size < 4)
            return kSNXErrorBadArgument;
        SNX_write<uint32_t>(out, 1);
        *size = 1;
        return kSNXSuccess;
    }
    return SNXService::getPropertyByName(name, out, size, client);
}

SNXStatus WakeHintService::getReportDescriptor(void* out, uint32_t capacity, uint32_t* size) {
    static constexpr uint8_t kDescriptor[20] = {0x06, 0x00, 0xFF, 0x09, 0xFF, 0xA1, 0x01,
                                                0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08,
                                                0x95, 0x01, 0x81, 0x02, 0xC0, 0x00};
    // Room for less than the whole descriptor is refused, so the caller never gets a part of it.
    if (capacity < sizeof kDescriptor)
        return kSNXErrorBadArgument;
    std::memcpy(out, kDescriptor, sizeof kDescriptor);
    *size = sizeof kDescriptor;
    return kSNXSuccess;
}
