#include "kit/boot/boot.h"

// The kit's build identifier, which the image header and the crash log name.
extern "C" constinit const char PLX_kit_version_string[] = "pelmo-1.0.10.release";
