// Warden's image: the kit's configuration of this firmware, and its main.

#include "kit/config.h"
#include "kit/devices/platform.h"
#include "kit/endpoints/endpoints.h"
#include "kit/endpoints/power.h"
#include "kit/firmware.h"
#include "kit/kernel/interrupt.h"
#include "kit/kernel/thread.h"
#include "power/data/reference_board.h"
#include "power/kit/start.h"
#include "power/warden/warden.h"

namespace {

constexpr uint32_t kPowerThreadStack = 1024;  // Unless the boot configuration gives one.

constexpr PLX_endpoint_config kEndpoints[] = {
    {0, 32, 0, "management"}, {1, 8, 0, "crashlog"},       {2, 256, 0, "syslog"},
    {3, 64, 0, "evtrace"},    {4, 64, 0, "statreporting"}, {0x20, 32, 0, "warden"},
    {0, 0, 0, nullptr},
};

int warden_main(int) {
    static warden::KitSpmi spmi(warden::kit_spmi);
    static warden::KitPlatform platform(warden::kit_icu, &spmi);
    static const warden::abi::sBootConfig boot = warden::reference::BootConfig();
    static warden::Warden w(platform, warden::reference::kBoard, warden::BringUpBoard(), &boot);
    {
        plx_interrupts_off masked;
        PLX_power_create_thread(boot.power_stack ? boot.power_stack : kPowerThreadStack);
    }
    warden::StartOnKit(platform, w);
    plx_platform_idle_forever();
    PLX_abort("Exit");
}

constexpr PLX_firmware_config kConfig{
    .main = warden_main,
    .version = "warden",
    .memory = {.page_shift = 12, .init_stack = 0x800},
    .platform = {.nap_needs_retention = true},
    .endpoints = kEndpoints,
    .syslog = {.record_count = 256},
    .statreport = {.size = 0x4000},
};

}  // namespace

PLX_DEFINE_FIRMWARE(kConfig);
