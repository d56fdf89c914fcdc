// The kit's description of the firmware that the audio unit tests link against: the
// tests call the framework's plain functions and never start the kit.

#include "kit/firmware.h"

namespace {
int no_main(int) {
    return 0;
}
constexpr PLX_firmware_config kConfig{.main = no_main, .version = "vigil-audio-unit"};
}  // namespace

PLX_DEFINE_FIRMWARE(kConfig);
