#include "kit/firmware.h"
#include "tests/kit/boot/firmware/boot_firmware.h"

// On the build machine the boot image's firmware runs in the scenario's process, with 16 KB pages.
PLX_DEFINE_FIRMWARE(kit_boot::Config(14));
