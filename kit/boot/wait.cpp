#include "kit/boot/hibernate.h"
#include "platform/core.h"

namespace {
int wait_plainly() {
    platform::DataBarrier();
    platform::WaitForInterrupt();
    return 1;
}
}  // namespace

int (*_plx_arch_wait_for_interrupt)() = wait_plainly;
