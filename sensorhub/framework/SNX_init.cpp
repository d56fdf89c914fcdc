// Vigil's start-up: the platform, phase one, the main loop and the service bring-up.

#include <cstring>

#include "kit/boot/arch.h"
#include "kit/boot/boot.h"
#include "kit/config.h"
#include "kit/devices/icu.h"
#include "kit/devices/mbi.h"
#include "kit/devices/vm.h"
#include "kit/endpoints/power.h"
#include "kit/endpoints/syslog.h"
#include "kit/kernel/heap.h"
#include "kit/kernel/interrupt.h"
#include "kit/kernel/scheduler.h"
#include "kit/kernel/thread.h"
#include "kit/kernel/workqueue.h"
#include "platform/arithmetic.h"
#include "sensorhub/abi/board_map.h"
#include "sensorhub/framework/Binlog.h"
#include "sensorhub/framework/Board.h"
#include "sensorhub/framework/DRAMAccess.h"
#include "sensorhub/framework/RunLoop.h"
#include "sensorhub/framework/SNXService.h"
#include "sensorhub/framework/Startup.h"
#include "sensorhub/framework/VGLTarget.h"
#include "sensorhub/framework/endpoints/SharedMemoryEndpoint.h"

namespace board = vgl::board;
using platform::FourCC;

namespace {

constexpr SNXEndpointBinding kBindings[] = {
    {"misc", 0, 0, "SNXApp"},
    {"misc", 0, 1, "torvexcontrol"},
    {"misc", 0, 2, "i2c"},
    {"misc", 0, 3, "baseband"},
    {"misc", 0, 4, "bmu-control"},
    {"misc", 0, 5, "radio-motion-context"},
    {"misc", 0, 6, "vgl-bluetooth"},
    {"misc", 0, 7, "bmu-motion"},
    {"aggregate1", 0, 0, "gesture"},
    {"aggregate1", 0, 1, "orientation"},
    {"aggregate1", 0, 2, "wakehint"},
    {"aggregate2", 0, 0, "plover"},
    {"aggregate2", 0, 1, "finch"},
    {"aggregate2", 0, 2, "vgl-lid-cover"},
    {"spmi-bluetooth", 8, 0, "mistral-supervisor"},
    {"spmi-baseband", 3, 0, "baseband"},
    {nullptr, 0, 0, nullptr},
};

struct VGLTunable {
    uint64_t match;
    uint64_t zero;
    uint64_t base;
    uint64_t size;
    uint32_t offset;
    uint32_t width;
    uint64_t mask;
    uint64_t value;
};
static_assert(sizeof(VGLTunable) == 56);

constexpr VGLTunable kTunables[] = {
    {~0ull, 0, 0x24a800000, 0x1000, 0x0, 32, 0xfffff0fd, 0x0},
    {~0ull, 0, 0x24a800000, 0x1000, 0x208, 32, 0xff0000ff, 0x1d9600},
    {~0ull, 0, 0x24a840000, 0x1000, 0x8, 32, 0xfe000000, 0x1249f00},
    {~0ull, 0, 0x24a844000, 0x1000, 0x8, 32, 0xfe000000, 0x1249f00},
    {~0ull, 0, 0x24a848000, 0x1000, 0x8, 32, 0xfe000000, 0x1249f00},
    {~0ull, 0, 0x24a850000, 0x1000, 0x50, 32, 0xfffffffe, 0x1},
};

struct VGLDomainSetting {
    uint32_t domain;
    uint32_t offset;
    uint32_t mask;
    uint32_t value;
};
static_assert(sizeof(VGLDomainSetting) == 16);

constexpr VGLDomainSetting kDomainSettings[] = {
    {24, 0x0, 0x1ffffff, 0x1000060},  {8, 0x4, 0x1ffffff, 0x1000060},
    {7, 0x8, 0x1ffffff, 0x10000c0},   {74, 0xc, 0x1ffffff, 0x10000c0},
    {66, 0x10, 0x1ffffff, 0x1000030}, {75, 0x14, 0x1000000, 0x1000000},
};

// The kit's start-up stack, which the main loop takes over. The loop's services reach about
// 7.3 KiB into it on the processor, so it has 16 KiB, not 8, to keep a quarter free.
constexpr uint64_t kStartupStack = 16384;

// The register that the power manager's resource 7 names.
constexpr Register32 kPowerResource7{0xF00};

struct Bootstrap {
    PLX_thread* init;
    RunLoopEvent event;
    void (*function)();
};

VGLConstruction g_construct = nullptr;
bool g_ready = false;
PLX_mbi_trace_record g_mailbox_trace[32];
plx_mbi_trace_ring g_mailbox_ring;

void domain(uint32_t id, uint32_t state) {
    PLX_domain_call(&gVGLPowerManager, PLX_DOMAIN_SET_STATE, id, state);
}

void init_device(PLX_dev* device) {
    const PLX_status status = PLX_dev_control(device, PLX_DEV_INIT);
    if (status & 0x80000000)
        SNX_panic_with_location("SNX_init", __LINE__, status);
}

void apply_tunables() {
    uint64_t mappedBase = 0;
    uint64_t mapped = 0;
    for (const VGLTunable& t : kTunables) {
        if (t.base != mappedBase) {
            if (mapped)
                PLX_vm_unmap(mapped, t.size);
            mapped = PLX_vm_map_physical(t.base, t.size);
            mappedBase = t.base;
        }
        const RegisterBlock regs = PLX_vm_registers(mapped);
        if (t.width == 32) {
            regs.Write(Register32{t.offset},
                       static_cast<uint32_t>((regs.Read(Register32{t.offset}) & t.mask) | t.value));
        } else if (t.width == 64) {
            regs.Write(Register64{t.offset}, (regs.Read(Register64{t.offset}) & t.mask) | t.value);
        } else {
            PLX_abort("Invalid tunable size %d", t.width);
        }
    }
    if (mapped)
        PLX_vm_unmap(mapped, 0x1000);
}

void apply_domain_settings() {
    const uint64_t mapped =
        PLX_vm_map_physical(board::kPowerManagerSecondBase, board::kPowerManagerSize);
    const RegisterBlock second = PLX_vm_registers(mapped);
    for (const VGLDomainSetting& s : kDomainSettings) {
        PLX_domain_call(&gVGLPowerManager, PLX_DOMAIN_SET_SECOND_STATE, s.domain, 0);
        PLX_domain_call(&gVGLPowerManager, 7, s.domain, 1);
        const Register32 r{s.offset};
        second.Write(r, (s.value & s.mask) | (second.Read(r) & ~s.mask));
    }
}

// The power domains and devices, in the board's order.
void bring_up_domains_and_devices() {
    domain(11, 2);
    domain(12, 2);
    // A sequencer wakes its bus as it comes up: the SPI controller's registers are mapped now,
    // the controller is initialised later in the order.
    if (const PLX_status status = PLX_dev_map_registers(&gVGLSpi))
        SNX_panic_with_location("SNX_init", __LINE__, status);
    init_device(&gVGLSequencer[0]);
    init_device(&gVGLSequencer[1]);
    domain(49, 2);
    domain(74, 2);
    for (plx_dev_smbus& master : gVGLI2cMaster) {
        init_device(&master);
        // Bus errors of the sequencer's transfers arrive through the master's interrupt.
        static_cast<plx_icu&>(PLX_dev_wrapper_icu).set_enabled(master.interrupt, true);
    }
    init_device(&gVGLSequencer[2]);
    domain(77, 2);
    for (uint32_t d : board::kUartDomain)
        domain(d, 2);
    for (plx_dev_uart& uart : gVGLUart)
        init_device(&uart);
    for (uint32_t d : board::kUartDomain)
        domain(d, 0);
    init_device(&gVGLSpi);
    for (uint32_t d : {21u, 22u}) {
        domain(d, 0);
        PLX_domain_call(&gVGLPowerManager, 21, d, 0);
    }
    domain(90, 2);
    init_device(&gVGLGpio[1]);
    domain(62, 2);
    init_device(&gVGLSpmi);
    // The board has no pulse device: its timed pulses drive GPIO pin registers directly.
    for (plx_dev_scm& sequencer : gVGLSequencer)
        if (const PLX_status status = PLX_dev_control(&sequencer, PLX_SCM_ENABLE, 1);
            status & 0x80000000)
            SNX_panic_with_location("SNX_init", __LINE__, status);
}

void start_watchdog() {
    const PLX_status status =
        gVGLWatchdog.methods_as<VGLWatchdogMethods>().setRunning(&gVGLWatchdog, 1);
    if (status & 0x80000000)
        SNX_panic_with_location("SNX_init", __LINE__, status);
}

uint32_t VGL_phase1_bootstrap(void* argument) {
    auto* block = static_cast<Bootstrap*>(argument);
    gMainRunLoop.removeSource(&block->event);
    block->function();
    // The block stays: the kit's dispatch still reads the event's links after this returns.
    return 0;
}

void VGL_phase1_thread(void* argument) {
    auto* block = static_cast<Bootstrap*>(argument);
    // The main loop runs on the start-up stack, which "init" no longer uses, moved between
    // unmapped pages. A core whose start-up ran on a stack of its own gives the loop a new one.
    const plx_address_range startup = plx_arch_image_layout().init_stack;
    void* stack = startup.size() >= kStartupStack ? startup.pointer() : nullptr;
    PLX_vm_guard_stack(&stack, kStartupStack);
    PLX_work* terminator = plx_terminator_prepare();
    if (!terminator)
        SNX_panic_with_location("SNX_init", __LINE__, PLX_NO_MEMORY);
    gMainRunLoop.init("main", stack, kStartupStack, 15);
    // Ended threads are freed on the main loop.
    if (const PLX_status status = PLX_workqueue_add(&gMainRunLoop.queue, terminator))
        SNX_panic_with_location("SNX_init", __LINE__, status);
    PLX_work_enable(terminator, true);
    // The start-up thread ends before the main loop takes over.
    uint64_t state = PLX_THREAD_STOPPED;
    if (block->init)
        PLX_thread_get_attribute(block->init, PLX_THREAD_RUN_STATE, &state);
    if (block->init && state != PLX_THREAD_STOPPED)
        PLX_thread_join(block->init);
    block->event.init(VGL_phase1_bootstrap, block);
    gMainRunLoop.addSource(&block->event);
    block->event.signal();
}

bool same_name(const char* a, const char* b) {
    return a && b && std::strcmp(a, b) == 0;
}

}  // namespace

void VGL_set_construction(VGLConstruction construct) {
    g_construct = construct;
}

bool SNX_ready() {
    return g_ready;
}

int VGL_main() {
    if (g_construct)
        g_construct();
    VGL_platform_init();
    _plx_thread_terminate_self();
    return 0;
}

void VGL_platform_init() {
    const bool interrupts = PLX_disable_interrupts();
    VGL_board_configure_devices();
    // The power manager, the mailbox route's trace.
    init_device(&gVGLPowerManager);
    if (plx_mbi_route* route = _mbi_routes[0]) {
        std::memset(g_mailbox_trace, 0, sizeof g_mailbox_trace);
        g_mailbox_ring.slots = g_mailbox_trace;
        route->trace = &g_mailbox_ring;
    }
    // Resource 7 of the power manager.
    gVGLPowerManager.registers().Set(kPowerResource7, 0x2000);
    // The wake-control devices and the first GPIO controller.
    init_device(&gVGLDram);
    init_device(&gVGLForceWake);
    init_device(&gVGLGpio[0]);
    init_device(&gVGLPrng);
    bring_up_domains_and_devices();
    // The tunables, the watchdog, the power-domain settings.
    apply_tunables();
    start_watchdog();
    apply_domain_settings();
    // Running, and the core set for it as the power hook sets it in the normal nap mode.
    plx_power_request_local_state(PLX_POWER_RUNNING);
    VGL_target_power_hook(0);
    // The power thread, DRAM access following the power state.
    if (PLX_thread* power = PLX_power_create_thread(2048))
        plx_thread_set_base_priority(power, 63);
    PLX_power_add_transition_hook(DRAMAccess::powerTransition, nullptr);
    // The threads that the image declares in the kit's table (it declares none).
    for (const PLX_static_thread& t : PLX_config.threads)
        if (!PLX_thread_create(t.name, t.entry, t.argument, t.stack, t.stack_size, t.priority))
            SNX_panic_with_location("SNX_init", __LINE__, 0);
    PLX_restore_interrupts(true);
    (void)interrupts;
    VGL_start_phase1();
}

void VGL_start_phase1() {
    static Bootstrap bootstrap;
    Bootstrap* block = &bootstrap;
    block->function = VGL_phase1_main;
    block->init = plx_current_thread();
    if (!PLX_thread_create("phase1", VGL_phase1_thread, block, nullptr, 1024, 61))
        SNX_panic_with_location("SNX_init", __LINE__, 0);
}

void VGL_phase1_main() {
    PLX_power_wait_until_running();
    VGL_binlog_init();
    VGL_board_early_init();
    SNX_init();
    // What start-up logged, the ready line last, has reached the host before work begins.
    PLX_dev_control(PLX_dev_syslog_mbi, PLX_SYSLOG_FLUSH);
    gMainRunLoop.registerPulse();
}

void SNX_init_early() {
    SNX_dram_init(&gMainRunLoop);
    SNX_mailbox_history()->attach(&gMainRunLoop);
    if (SharedMemoryEndpoint* accel = SNX_endpoint_find(kEndpointMailbox, "accel"))
        accel->configure(0, 0, VGL_boot_value(FourCC("aclH")), 0);
    gSNXCalibrationBoot = VGL_boot_value(FourCC("nCal")) ? 1 : 0;
}

void SNX_init_services() {
    uint32_t next = kSNXFirstId;
    for (SNXServiceRecord& r : SNX_service_table()) {
        if (r.flags & kSNXRecordDisabled)
            continue;
        if (r.id == kSNXUnassignedId)
            r.id = next++;
        if (SNX_service_send_message(&r, kMsgInit, reinterpret_cast<SNXArg>(&gMainRunLoop),
                                     reinterpret_cast<SNXArg>(&r)))
            r.flags |= kSNXRecordDisabled;
    }
}

void SNX_probe_services() {
    for (SNXServiceRecord& r : SNX_service_table()) {
        if (r.flags & kSNXRecordDisabled)
            continue;
        uint32_t priority = r.priority;
        if (SNX_service_send_message(&r, kMsgProbe, reinterpret_cast<SNXArg>(&gMainRunLoop),
                                     reinterpret_cast<SNXArg>(&priority)))
            r.flags |= kSNXRecordDisabled;
        r.priority = static_cast<uint16_t>(priority);
    }
}

void SNX_start_services() {
    for (SNXServiceRecord& r : SNX_service_table()) {
        if (r.flags & kSNXRecordDisabled)
            continue;
        bool lost = false;
        for (const SNXServiceRecord& other : SNX_service_table())
            if (&other != &r && !(other.flags & kSNXRecordDisabled) &&
                same_name(other.name, r.name) && other.priority > r.priority)
                lost = true;
        if (lost) {
            r.flags |= kSNXRecordDisabled;
            continue;
        }
        if (SNX_service_send_message(&r, kMsgStart, reinterpret_cast<SNXArg>(&gMainRunLoop)) ==
            kSNXSuccess)
            r.flags |= kSNXRecordStarted;
        else
            r.flags |= kSNXRecordDisabled;
    }
    SNX_build_public_table();
}

void SNX_attach_endpoints() {
    for (SharedMemoryEndpoint* e = SharedMemoryEndpoint::first(); e; e = e->next())
        e->init(&gMainRunLoop, 0);
    for (SharedMemoryEndpoint* e = SharedMemoryEndpoint::first(); e; e = e->next()) {
        bool hasRows = false;
        for (const SNXEndpointBinding* b = kBindings; b->endpoint; ++b)
            hasRows |= same_name(b->endpoint, e->name()) && b->number == e->number();
        for (SNXServiceRecord* r : SNX_public_services()) {
            if (r->flags & kSNXRecordHidden)
                continue;
            uint32_t channel = 0;
            bool bound = false;
            if (hasRows) {
                for (const SNXEndpointBinding* b = kBindings; b->endpoint; ++b)
                    if (same_name(b->endpoint, e->name()) && b->number == e->number() &&
                        same_name(b->service, r->name)) {
                        channel = b->channel;
                        bound = true;
                    }
            } else if (same_name(r->name, e->name())) {
                channel = r->id;
                bound = true;
            }
            if (!bound || !e->adapter())
                continue;
            e->adapter()->addClient(r, channel);
            SNX_service_send_message(r, kMsgEndpointAttach, reinterpret_cast<SNXArg>(e),
                                     e->number(), reinterpret_cast<SNXArg>(e->name()));
        }
        if (e->flags() & kEndpointStartedByOwner)
            continue;
        if (e->flags() & kEndpointPlainStart)
            e->start(&gMainRunLoop);
        else
            e->startOnRunLoop(&gMainRunLoop);
    }
}

void SNX_system_ready() {
    for (SNXServiceRecord* r : SNX_public_services())
        SNX_service_send_message(r, kMsgSystemReady, reinterpret_cast<SNXArg>(&gMainRunLoop));
}

void SNX_announce_services() {
    for (SNXServiceRecord* r : SNX_public_services())
        if (!(r->flags & kSNXRecordHidden))
            SNX_service_send_message(r, kMsgAnnounce, reinterpret_cast<SNXArg>(&gMainRunLoop));
}

void SNX_init() {
    SNX_init_early();
    SNX_init_services();
    SNX_probe_services();
    SNX_start_services();
    SNX_attach_endpoints();
    SNX_system_ready();
    SNX_announce_services();
    uint8_t none[2];
    VGL_binlog_log(4, PLX_BINLOG_FORMAT("===( VGL IS READY )==="), binlog_pack_empty(none));
    SNX_log(1, "SNX_init", 306, "===( VGL IS READY )===");
    g_ready = true;
    if (VGL_boot_value(FourCC("napE")))
        PLX_power_hold(false);
}

void VGL_board_early_init() {
    const RegisterBlock padA = PLX_vm_registers(PLX_vm_map_physical(board::kPadWindowA, 12));
    padA.Write(Register32{0}, 0x7DC3F020);
    padA.Write(Register32{4}, 0xE0003C00);
    padA.Write(Register32{8}, 0xFFFFFFEF);
    VGL_get_target();
    if (const VGLGpioConfigTable* table = VGL_target_get_gpio_config_table(0))
        for (uint32_t i = 0; i < table->count; ++i) {
            const VGLGpioConfig& c = table->entries[i];
            SNX_gpio_configure(static_cast<uint16_t>(c.pin), c.mode);
        }
    // Only configuration 0 exists on this board, whatever number the loader gives.
    (void)VGL_boot_value(FourCC("gCfg"));
    const RegisterBlock padB = PLX_vm_registers(PLX_vm_map_physical(board::kPadWindowB, 8));
    constexpr struct {
        uint32_t field;
        uint32_t value;
    } kFields[] = {{15, 1}, {16, 1}, {17, 2}, {18, 2}};
    for (const auto& f : kFields) {
        const Register32 r{4 * (f.field / 16)};
        const uint32_t shift = 2 * (f.field % 16);
        padB.Write(r, padB.Read(r) & ~(3u << shift));
        padB.Write(r, padB.Read(r) | f.value << shift);
    }
    VGL_target_attach_extensions();
}
