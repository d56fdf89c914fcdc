#pragma once

// Warden's start on a running kit: the reference board's register blocks mapped, the converters'
// SPMI controller configured, the endpoint's hooks installed, the readiness message sent, and
// the host's initialisation awaited. The image's main calls it once the kit runs; so does any
// other start of the same firmware on the kit's threads.

#include "kit/devices/icu.h"
#include "kit/devices/spmi.h"
#include "power/kit/kit_platform.h"
#include "power/warden/warden.h"

namespace warden {

// The power manager's interrupt controller and the SPMI controller of the converters.
extern plx_dev_icu_v2 kit_icu;
extern plx_dev_spmi kit_spmi;

// Configures and starts the two controllers; maps the reference board's blocks.
WardenRegisters BringUpBoard();

// Installs the endpoint's work and receive hook and the power transition hook, starts Warden,
// sends its readiness message and waits until the host's initialisation has been served.
void StartOnKit(KitPlatform& platform, Warden& warden);

}  // namespace warden
