// Warden on the build machine's core: the kit's own boot over the simulated RAM, then main.

#include "kit/boot/arch.h"
#include "power/image/warden.h"

extern "C" void warden_native_entry() {
    PLX_native_start(warden_image::kRamBase, warden_image::kRamSize);
}
