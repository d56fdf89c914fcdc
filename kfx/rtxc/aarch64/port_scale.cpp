/*
 * Supplies a stack-size factor of 1, which leaves sizes unchanged.
 */
#include "kfx/rtxc/port.h"

namespace rtxc::port {

size_t StackScale() {
    return 1;
}

}  // namespace rtxc::port
