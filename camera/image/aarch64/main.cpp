/*
 * On the processor, main just forwards to lumen_main's program.
 */
#include "camera/image/lumen.h"

extern "C" int main() {
    return lumen_main();
}
