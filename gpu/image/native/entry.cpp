// Raster on the build machine's core: the kit's own boot over the simulated RAM, then main.

#include "gpu/image/raster_image.h"
#include "kit/boot/arch.h"

extern "C" void raster_native_entry() {
    PLX_native_start(raster_image::kRamBase, raster_image::kRamSize);
}
