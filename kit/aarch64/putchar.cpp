#include "kit/kernel/console.h"

// In an image the C library's character output is the kit console's.
extern "C" int putchar(int character) {
    return PLX_putchar(character);
}
