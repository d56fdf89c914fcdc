#pragma once

// The kit devices of this board: the GPIO and interrupt controllers, the bus sequencers with the
// SPI controller behind the first, the power manager, the host-power requests, the serial ports and
// the watchdog. The start-up initialises them (Part of the platform bring-up); drivers reach them
// from here.

#include <cstdint>

#include "kit/devices/device.h"
#include "kit/devices/domainctl.h"
#include "kit/devices/gpio.h"
#include "kit/devices/prng/prng.h"
#include "kit/devices/scm.h"
#include "kit/devices/smbus.h"
#include "kit/devices/spi.h"
#include "kit/devices/spmi.h"
#include "kit/devices/uart.h"
#include "kit/kernel/interrupt.h"

// The AP DRAM power device and the AP force-wake device: requests to the host's power manager
// through one register block. Control codes of the DRAM device: 25 request (a: a
// VGLDramCallback, called once DRAM is usable, at once when it is), 21 drop one request, 22 the
// vote (a: 0 or 1). Of the force-wake device: 20 force the host awake, 21 release.
struct VGLDramCallback {
    void (*function)(void* argument);
    void* argument;
};

struct VGLHostPowerDevice : PLX_dev {
    PLX_interrupt_spec interrupt = 0;
    uint32_t requests = 0;
    VGLDramCallback waiting[8] = {};
    uint32_t waitingCount = 0;
    bool forced = false;
};
extern const PLX_dev_method_table kVGLDramMethods;
extern const PLX_dev_method_table kVGLForceWakeMethods;

enum : uint32_t {
    kVGLForceWake = 20,
    kVGLDramRelease = 21,
    kVGLDramVote = 22,
    kVGLDramRequest = 25,
};

// The coprocessor's watchdog. Slot 3 starts it (1) or stops it (0); it maps its registers itself.
struct VGLWatchdogMethods {
    PLX_dev_method_table common;
    PLX_dev_method unused2 = _plx_dev_bad_method;
    PLX_status (*setRunning)(PLX_dev*, uint32_t on);
};
extern const VGLWatchdogMethods kVGLWatchdogMethods;
struct VGLWatchdog : PLX_dev {};

extern plx_dev_gpio gVGLGpio[2];
extern plx_dev_scm gVGLSequencer[3];  // "spi0", "i2cm0", "i2cm1".
extern plx_dev_spi gVGLSpi;
extern plx_dev_domainctl gVGLPowerManager;
extern VGLHostPowerDevice gVGLDram;
extern VGLHostPowerDevice gVGLForceWake;
extern plx_dev_smbus gVGLI2cMaster[2];  // The I2C masters behind "i2cm0" and "i2cm1".
extern plx_dev_prng gVGLPrng;
extern plx_dev_spmi gVGLSpmi;  // The radio chips' bus.
extern plx_dev_uart gVGLUart[3];
extern VGLWatchdog gVGLWatchdog;

// Fills the devices' addresses, interrupt lines and configuration; before their initialisation.
void VGL_board_configure_devices();
// The interrupt specifier of a line of the controller.
constexpr PLX_interrupt_spec VGL_line(uint32_t line) {
    return PLX_INTERRUPT_LINE | line;
}
