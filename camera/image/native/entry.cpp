// The build machine's start of Lumen: the C start-up's work, the interrupt entry, then main.

#include "camera/image/lumen.h"
#include "kfx/rtxc/bsp.h"

extern "C" void lumen_native_entry() {
    BSP_native_start(&lumen_main);
}
