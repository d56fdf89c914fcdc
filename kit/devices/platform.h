#pragma once

// The kit's start-up, the fatal stop and the awake/asleep book-keeping.

#include <cstdint>

#include "kit/config.h"
#include "kit/devices/device.h"

// The processor wrapper. PLX_DEV_INIT is the kit's start-up; the heap must have a pool by then.
// Ranges given beforehand with PLX_dev_configure_mmio hold over the firmware's configuration.
struct plx_dev_platform : PLX_dev {
    uint64_t core_address = 0;
    uint64_t io_base = 0;
    uint64_t io_size = 0;
    PLX_core_control_config core_control = {};
    uint32_t thread_time_slots = 0;
    bool configured = false;  // The firmware's configuration has been applied.
    bool started = false;     // Idle and wake sequence the core devices only after the start-up.
};
extern plx_dev_platform PLX_dev_platform;

PLX_status plx_platform_control(PLX_dev* device, uint32_t code, PLX_dev_argument a,
                                PLX_dev_argument b);

enum PLX_halt_reason : uint64_t {
    PLX_HALT_POWERED_DOWN = 0,  // The final stop of a power-down; the core loses power there.
    PLX_HALT_MAIN_RETURNED = 2,
    PLX_HALT_EXCEPTION = 3,
    PLX_HALT_ABORT = 4,
    PLX_HALT_FATAL = 6,
};

// Writes a crash log and halts. Any context.
[[noreturn, gnu::format(printf, 1, 2)]] void PLX_abort(const char* format, ...);
[[noreturn]] void plx_platform_halt(PLX_halt_reason reason);
[[noreturn]] void plx_platform_idle_forever();

// Percent of the time awake.
uint32_t PLX_power_get_duty_cycle();
// The chip revision that the loader wrote into the image; PLX_NOT_FOUND when it wrote none.
PLX_status PLX_platform_get_chip_revision(uint32_t* revision);
// Around a low-power period, on the power thread.
void plx_platform_enter_sleep(uint32_t state);
void plx_platform_leave_sleep(uint32_t state);
// Starts the book-keeping, and offers the platform's reporting channels once the host runs.
PLX_status plx_platform_start_statistics();

// The number of per-thread slots of the reporting channels: 1-256.
uint32_t plx_platform_thread_time_slots();
