// The kit's description of the firmware that the motion library's unit tests link against: the
// tests call the library's plain functions and never start the kit.

#include "kit/firmware.h"

namespace {
int no_main(int) {
    return 0;
}
constexpr PLX_firmware_config kConfig{.main = no_main, .version = "vigil-motion-unit"};
}  // namespace

PLX_DEFINE_FIRMWARE(kConfig);
