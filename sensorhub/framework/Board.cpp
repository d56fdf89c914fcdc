// The board's kit devices and the host-power request devices.

#include "sensorhub/framework/Board.h"

#include <cstring>
#include "kit/devices/icu.h"
#include "kit/devices/smbus.h"

#include "kit/boot/boot.h"
#include "platform/arithmetic.h"
#include "sensorhub/abi/board_map.h"

namespace board = vgl::board;

// Sets up the board's devices: each gets its method table, register window, interrupt lines and
// settings. The host-power and watchdog devices map their registers later, when PLX_DEV_INIT
// reaches their control methods, so VGL_board_configure_devices has to run before that. Two
// devices serve the host-power block: gVGLDram counts requests for DRAM and queues callbacks until
// the block's interrupt finds DRAM available, while gVGLForceWake writes one other register of the
// block.
plx_dev_gpio gVGLGpio[2];
plx_dev_scm gVGLSequencer[3];
plx_dev_spi gVGLSpi;
plx_dev_domainctl gVGLPowerManager;
VGLHostPowerDevice gVGLDram;
VGLHostPowerDevice gVGLForceWake;
plx_dev_smbus gVGLI2cMaster[2];
plx_dev_prng gVGLPrng;
plx_dev_spmi gVGLSpmi;
plx_dev_uart gVGLUart[3];
VGLWatchdog gVGLWatchdog;

// The random generator's seed, which the loader writes.
PLX_PATCHBAY PLX_patchbay_record<platform::FourCC("rSED"), PLX_prng_seed> g_boot_seed;

namespace {

// Registers of the host-power block.
constexpr Register32 kDramRequest{0x00};
constexpr Register32 kDramStatus{0x04};
constexpr uint32_t kDramAvailable = 1;
constexpr Register32 kDramVote{0x08};
constexpr Register32 kForceWake{0x0C};
constexpr Register32 kInterruptStatus{0x10};
constexpr Register32 kInterruptEnable{0x14};

// The power manager's domains: three registers each, 16 bytes apart.
constexpr uint32_t kDomains[] = {1, 2, 3, 7, 8, 11, 12, 21, 22, 24, 49, 62, 66, 74, 75, 77, 90};
// The table is built at compile time. Domain n gets the offsets 16n, 16n + 4 and 16n + 8, so
// domain 7 has 112, 116 and 120. There is one row more than there are domains, and the loop leaves
// that last row at its initial value.
constexpr auto kDomainTable = [] {
    struct Table {
        PLX_domain_config rows[std::size(kDomains) + 1];
    } t{};
    for (size_t i = 0; i < std::size(kDomains); ++i)
        t.rows[i] = {kDomains[i], 16ull * kDomains[i], 16ull * kDomains[i] + 4,
                     16ull * kDomains[i] + 8};
    return t;
}();

plx_icu& icu() {
    return static_cast<plx_icu&>(PLX_dev_wrapper_icu);
}

void dram_interrupt(void* argument) {
    auto& d = *static_cast<VGLHostPowerDevice*>(argument);
    const RegisterBlock regs = d.registers();
    // The pending bits are written back before kDramStatus is read, so that a change of the status
    // after the read is not acknowledged along with this one.
    regs.Write(kInterruptStatus, regs.Read(kInterruptStatus));
    if (!(regs.Read(kDramStatus) & kDramAvailable))
        return;
    // The callbacks are copied out and the queue is emptied before the first one runs, because a
    // callback may itself send kVGLDramRequest and so write to d.waiting. The local array has the
    // same 8 entries as d.waiting, and dram_control refuses to go past them, so n fits.
    const uint32_t n = d.waitingCount;
    VGLDramCallback waiting[8];
    for (uint32_t i = 0; i < n; ++i)
        waiting[i] = d.waiting[i];
    d.waitingCount = 0;
    for (uint32_t i = 0; i < n; ++i)
        waiting[i].function(waiting[i].argument);
}

// Requests are counted, and the request register is written only when the count leaves or reaches
// zero: with two clients it goes to 1 at the first request and to 0 at the second release.
PLX_status dram_control(PLX_dev* device, uint32_t code, PLX_dev_argument a, PLX_dev_argument b) {
    auto& d = *static_cast<VGLHostPowerDevice*>(device);
    switch (code) {
    case PLX_DEV_INIT:
        if (PLX_status status = PLX_dev_map_registers(device))
            return status;
        d.registers().Write(kInterruptEnable, 1);
        if (PLX_status status = icu().attach(d.interrupt, dram_interrupt, &d))
            return status;
        icu().set_enabled(d.interrupt, true);
        return PLX_OK;
    case PLX_DEV_GET_METHOD:
        return plx_dev_get_method<PLX_dev_method_table>(device, a, b);
    case kVGLDramRequest: {
        const auto* callback = a.as<const VGLDramCallback*>();
        // Interrupts stay off until the case ends, so dram_interrupt cannot run between the status
        // test and the queueing. Otherwise DRAM could become available in that gap, and the
        // callback would wait for an interrupt that has already passed.
        plx_interrupts_off masked;
        if (d.requests++ == 0)
            d.registers().Write(kDramRequest, 1);
        if (!callback)
            return PLX_OK;
        // With DRAM already available the callback runs here, inside the request and with
        // interrupts masked. It must be short, and the caller must have its own state ready before
        // it asks.
        if (d.registers().Read(kDramStatus) & kDramAvailable) {
            callback->function(callback->argument);
            return PLX_OK;
        }
        if (d.waitingCount == std::size(d.waiting))
            return PLX_FULL;
        // The callback is copied, so the caller's structure needs to live only until this call
        // returns.
        d.waiting[d.waitingCount++] = *callback;
        return PLX_OK;
    }
    case kVGLDramRelease: {
        plx_interrupts_off masked;
        // A release with no request outstanding is ignored, so the count cannot wrap below zero.
        if (d.requests && --d.requests == 0)
            d.registers().Write(kDramRequest, 0);
        return PLX_OK;
    }
    case kVGLDramVote:
        d.registers().Write(kDramVote, static_cast<uint32_t>(a.value));
        return PLX_OK;
    default:
        return PLX_UNSUPPORTED;
    }
}

// Unlike the DRAM requests, these are not counted: one release undoes any number of forces, so
// clients that share the device need a count of their own, as PSM keeps. The release code is also
// the DRAM device's, and its meaning depends on the device it is sent to.
PLX_status force_wake_control(PLX_dev* device, uint32_t code, PLX_dev_argument a,
                              PLX_dev_argument b) {
    auto& d = *static_cast<VGLHostPowerDevice*>(device);
    switch (code) {
    case PLX_DEV_INIT:
        return PLX_dev_map_registers(device);
    case PLX_DEV_GET_METHOD:
        return plx_dev_get_method<PLX_dev_method_table>(device, a, b);
    case kVGLForceWake:
        d.forced = true;
        d.registers().Write(kForceWake, 1);
        return PLX_OK;
    case kVGLDramRelease:
        d.forced = false;
        d.registers().Write(kForceWake, 0);
        return PLX_OK;
    default:
        return PLX_UNSUPPORTED;
    }
}

// The watchdog's control register: bit 0 runs it.
constexpr Register32 kWatchdogControl{0x00};
constexpr Field kWatchdogRunning{0, 1};

PLX_status watchdog_control(PLX_dev* device, uint32_t code, PLX_dev_argument a,
                            PLX_dev_argument b) {
    switch (code) {
    case PLX_DEV_INIT:
        return PLX_dev_map_registers(device);
    default:
        return plx_dev_control_rest<VGLWatchdogMethods>(device, code, a, b);
    }
}

// Maps the registers on each call, so it does not depend on an earlier PLX_DEV_INIT. Any nonzero
// value, such as 2, counts as on.
PLX_status watchdog_set_running(PLX_dev* device, uint32_t on) {
    if (const PLX_status status = PLX_dev_map_registers(device))
        return status;
    device->registers().Modify(kWatchdogControl, kWatchdogRunning, on != 0);
    return PLX_OK;
}

}  // namespace

PLX_METHOD_TABLE VGLWatchdogMethods kVGLWatchdogMethods{.common = {.control = watchdog_control},
                                                        .setRunning = watchdog_set_running};
PLX_METHOD_TABLE PLX_dev_method_table kVGLDramMethods{.control = dram_control};
PLX_METHOD_TABLE PLX_dev_method_table kVGLForceWakeMethods{.control = force_wake_control};

void VGL_board_configure_devices() {
    const uint32_t groupLines[2] = {board::kLineGpio0Groups, board::kLineGpio1Groups};
    const uint64_t gpioBases[2] = {board::kGpio0Base, board::kGpio1Base};
    for (int i = 0; i < 2; ++i) {
        plx_dev_gpio& g = gVGLGpio[i];
        g.methods = &plx_dev_gpio_methods.common;
        PLX_dev_configure_mmio(&g, gpioBases[i], board::kGpioSize);
        for (uint32_t k = 0; k < PLX_GPIO_GROUPS; ++k)
            g.group_interrupts[k] = VGL_line(groupLines[i] + k);
    }

    gVGLSpi.methods = &plx_dev_spi_methods;
    PLX_dev_configure_mmio(&gVGLSpi, board::kSpiBase, board::kSpiSize);
    gVGLSpi.clock_a = 24000000;
    gVGLSpi.clock_b = 24000000;

    for (int i = 0; i < 2; ++i) {
        plx_dev_smbus& m = gVGLI2cMaster[i];
        m.methods = &plx_dev_smbus_methods.common;
        PLX_dev_configure_mmio(&m, board::kI2cBase[1 + i], board::kI2cSize);
        m.name = i ? "i2cm1" : "i2cm0";
        m.interrupt = VGL_line(board::kLineI2c[1 + i]);
        // The sequencer runs the bus; these values only satisfy the master's own set-up.
        m.mode = 1;
        for (uint32_t& t : m.timing)
            t = 1;
    }

    static const char* const kNames[3] = {"spi0", "i2cm0", "i2cm1"};
    // Names, buses and the board's sequencer tables share one index: 0 is SPI, 1 and 2 are the I2C
    // masters. Moving a sequencer means changing all of them together.
    PLX_dev* const buses[3] = {&gVGLSpi, &gVGLI2cMaster[0], &gVGLI2cMaster[1]};
    for (int i = 0; i < 3; ++i) {
        plx_dev_scm& s = gVGLSequencer[i];
        s.methods = &plx_dev_scm_methods.common;
        PLX_dev_configure_mmio(&s, board::kSequencerBase[i], board::kSequencerSize);
        s.bus = buses[i];
        s.name = kNames[i];
        s.mode = i == 0 ? PLX_SCM_SPI : PLX_SCM_I2C;
        s.channel_count = board::kSequencerChannels;
        s.error_interrupt = VGL_line(board::kLineSequencerError[i]);
        s.event_a_interrupt = VGL_line(board::kLineSequencerEventA[i]);
        s.event_b_interrupt = VGL_line(board::kLineSequencerEventB[i]);
        s.bus_clock = 24000000;
    }

    gVGLPowerManager.methods = &plx_dev_domainctl_methods.common;
    PLX_dev_configure_mmio(&gVGLPowerManager, board::kPowerManagerBase, board::kPowerManagerSize);
    gVGLPowerManager.domains = kDomainTable.rows;

    gVGLDram.methods = &kVGLDramMethods;
    PLX_dev_configure_mmio(&gVGLDram, board::kHostPowerBase, board::kHostPowerSize);
    gVGLDram.interrupt = VGL_line(board::kLineHostPower);
    gVGLPrng.methods = &plx_dev_prng_methods.common;
    // The record is packed: the seed is copied out of it.
    static PLX_prng_seed seed;
    std::memcpy(&seed, reinterpret_cast<const uint8_t*>(&g_boot_seed) + 8, sizeof seed);
    // The seed is static because this pointer to it outlives the function.
    gVGLPrng.loader = &seed;
    gVGLSpmi.methods = &plx_dev_spmi_methods.common;
    gVGLSpmi.aggregator.methods = &plx_dev_spmi_aggregator_methods.common;
    PLX_dev_configure_mmio(&gVGLSpmi, board::kSpmiBase, board::kSpmiSize);
    gVGLSpmi.parent_vector = VGL_line(board::kLineSpmi);
    gVGLSpmi.polled = true;
    gVGLSpmi.timeout_us = 10000;
    gVGLSpmi.recover = true;
    for (int i = 0; i < 3; ++i) {
        plx_dev_uart& u = gVGLUart[i];
        u.methods = &PLX_dev_samsunguart_dispatch.common;
        PLX_dev_configure_mmio(&u, board::kUartBase[i], board::kUartSize);
        u.clock = board::kUartClock;
    }
    gVGLWatchdog.methods = &kVGLWatchdogMethods.common;
    PLX_dev_configure_mmio(&gVGLWatchdog, board::kWatchdogBase, board::kWatchdogSize);
    gVGLForceWake.methods = &kVGLForceWakeMethods;
    // This is the same block as gVGLDram's. The two devices write different registers of it, so
    // neither disturbs the other's requests.
    PLX_dev_configure_mmio(&gVGLForceWake, board::kHostPowerBase, board::kHostPowerSize);
}
