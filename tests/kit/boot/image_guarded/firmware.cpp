/*
 * Builds the boot image from the guarded configuration, with 16 KB pages.
 */
#include "kit/firmware.h"
#include "tests/kit/boot/firmware/boot_firmware.h"

PLX_DEFINE_FIRMWARE(kit_boot::GuardedConfig());
