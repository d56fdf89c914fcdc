#include "kit/devices/platform.h"

#include "kit/boot/boot.h"
#include "kit/devices/core.h"
#include "kit/devices/generic_timer.h"
#include "kit/devices/icu.h"
#include "kit/devices/mbox.h"
#include "kit/devices/timebase.h"
#include "kit/endpoints/endpoints.h"
#include "kit/endpoints/power.h"

// The kit's start-up: the core devices in a fixed order, the I/O region mapped once, route 0 and
// the system endpoints. The same control method sequences the core devices through idle and wake.

namespace {

constexpr uint64_t kDefaultWrapperSize = 0x8000;
constexpr uint64_t kMailboxOffset = 0x4000;
constexpr uint64_t kSecondBlockOffset = 0x8000;
constexpr uint64_t kCoreBlockSize = 0x160000;
constexpr uint32_t kCoreModeNoFlag = 2;

// The firmware's configuration, unless the firmware gave ranges of its own beforehand.
void apply_configuration(plx_dev_platform& platform) {
    if (platform.configured)
        return;
    platform.configured = true;
    const PLX_platform_config& config = PLX_config.platform;
    if (!platform.mmio.base) {
        platform.mmio.base = config.wrapper_address;
        platform.mmio.size = config.wrapper_size;
    }
    if (!platform.core_address)
        platform.core_address = config.core_address;
    if (!platform.io_size) {
        platform.io_base = config.io_base;
        platform.io_size = config.io_size;
    }
    platform.core_control = config.core_control;
    platform.thread_time_slots = config.thread_time_slots;
}

void take_loader_values(plx_dev_platform& platform) {
    const PLX_patchbay& bay = _plx_patchbay_kit;
    if (bay.wrapper_address.value) {
        platform.mmio.base = bay.wrapper_address.value;
        if (!platform.mmio.size)
            platform.mmio.size = kDefaultWrapperSize;
        platform.mmio.mapped = false;
    }
    if (bay.core_address.value)
        platform.core_address = bay.core_address.value;
    if (!platform.io_size) {
        platform.io_base = bay.io_base.value;
        platform.io_size = bay.io_size.value;
    }
}

void place_core_devices(const plx_dev_platform& platform) {
    const uint64_t base = platform.mmio.base;
    PLX_dev_configure_mmio(&PLX_dev_qsc_config, base, platform.mmio.size);
    PLX_dev_configure_mmio(&PLX_dev_wrapper_icu, base, platform.mmio.size);
    for (plx_dev_mbox* mbox : {PLX_DEV_WRAPPER_INBOX, PLX_DEV_WRAPPER_OUTBOX}) {
        PLX_dev_configure_mmio(mbox, base + kMailboxOffset, 0);
        mbox->shared = true;
    }
    PLX_DEV_WRAPPER_OUTBOX->second_block = {base + kSecondBlockOffset, 0, false};
}

void configure_core_control(const plx_dev_platform& platform) {
    plx_dev_qsc_config& control = PLX_dev_qsc_config;
    control.field_a = platform.core_control.field_a;
    control.field_b = platform.core_control.field_b;
    control.enable = platform.core_control.enable;
    control.second_enable = platform.core_control.second_enable;
    control.flag_c = platform.core_control.mode != kCoreModeNoFlag;
}

PLX_status start_up(plx_dev_platform& platform) {
    plx_dev_qsc_install_methods();
    plx_dev_icu_install_methods();
    apply_configuration(platform);
    take_loader_values(platform);
    place_core_devices(platform);
    if (platform.io_size && !PLX_vm_map_physical(platform.io_base, platform.io_size))
        return PLX_BAD_STATE;
    if (PLX_dev_map_registers(&platform) != PLX_OK)
        return PLX_BAD_STATE;
    configure_core_control(platform);

    PLX_dev* const devices[] = {&PLX_dev_qsc_config,    &PLX_dev_wrapper_icu, PLX_DEV_TIMEBASE,
                                &PLX_dev_generic_timer, &PLX_dev_timesync_0,  PLX_DEV_WRAPPER_INBOX,
                                PLX_DEV_WRAPPER_OUTBOX};
    for (PLX_dev* device : devices)
        if (PLX_status status = PLX_dev_control(device, PLX_DEV_INIT))
            return status;
    if (platform.core_address) {
        PLX_dev_configure_mmio(&PLX_dev_qsc, platform.core_address, kCoreBlockSize);
        if (PLX_status status = PLX_dev_control(&PLX_dev_qsc, PLX_DEV_INIT))
            return status;
    }
    platform.started = true;
    if (PLX_status status = plx_endpoints_start())
        return status;
    return plx_platform_start_statistics();
}

// Deep states power the core down; the nap keeps it.
bool powers_core_down(uint64_t state) {
    return state < 32 && state != PLX_POWER_NAP;
}

void idle(uint64_t state) {
    PLX_dev_control(&PLX_dev_timesync_0, PLX_DEV_IDLE, state);
    if (powers_core_down(state)) {
        PLX_dev_control(&PLX_dev_wrapper_icu, PLX_DEV_IDLE, state);
        PLX_dev_control(&PLX_dev_qsc_config, PLX_DEV_IDLE);
    }
    if (PLX_dev_qsc.mmio.mapped)
        PLX_dev_control(&PLX_dev_qsc, PLX_DEV_IDLE, state);
}

void wake(uint64_t state) {
    if (PLX_dev_qsc.mmio.mapped)
        PLX_dev_control(&PLX_dev_qsc, PLX_DEV_WAKE, state);
    if (powers_core_down(state)) {
        PLX_dev_control(&PLX_dev_qsc_config, PLX_DEV_WAKE);
        PLX_dev_control(&PLX_dev_wrapper_icu, PLX_DEV_WAKE, state);
    }
    PLX_dev_control(&PLX_dev_timesync_0, PLX_DEV_WAKE, state);
}

}  // namespace

PLX_status PLX_platform_get_chip_revision(uint32_t* revision) {
    const uint32_t loaded = _plx_patchbay_kit.chip_revision.value;
    if (loaded == PLX_CHIP_UNKNOWN)
        return PLX_NOT_FOUND;
    *revision = loaded;
    return PLX_OK;
}

PLX_status plx_platform_control(PLX_dev* device, uint32_t code, PLX_dev_argument a,
                                PLX_dev_argument b) {
    auto& platform = *static_cast<plx_dev_platform*>(device);
    switch (code) {
    case PLX_DEV_INIT:
    case PLX_DEV_RESET:
        return start_up(platform);
    case PLX_DEV_IDLE:
        if (platform.started)
            idle(a.value);
        return PLX_OK;
    case PLX_DEV_WAKE:
        if (platform.started)
            wake(a.value);
        return PLX_OK;
    default:
        return plx_dev_control_rest<PLX_dev_method_table>(device, code, a, b);
    }
}

namespace {
PLX_METHOD_TABLE PLX_dev_method_table kPlatformMethods{.control = plx_platform_control};
}

plx_dev_platform PLX_dev_platform{PLX_dev{&kPlatformMethods}};
