// What the kit's tests take from the processor and the platform, in the build machine's terms: a
// platform without sleep book-keeping, and a power-down that waits for the host to wake the core
// and then resumes where it left off.

#include <csetjmp>

#include "kit/boot/arch.h"
#include "kit/boot/hibernate.h"
#include "kit/devices/platform.h"
#include "platform/core.h"

// The platform device and its sleep book-keeping.
namespace {
PLX_status platform_control(PLX_dev*, uint32_t, PLX_dev_argument, PLX_dev_argument) {
    return PLX_OK;
}
constinit const PLX_dev_method_table kPlatformMethods{.control = platform_control};
}  // namespace
plx_dev_platform PLX_dev_platform{{&kPlatformMethods}};
void plx_platform_enter_sleep(uint32_t) {}
void plx_platform_leave_sleep(uint32_t) {}

// Power-down and resume: the core waits, interrupts masked, until the host raises its interrupt,
// and then comes back out of the hibernate call.
namespace {
std::jmp_buf resume_point;
uint32_t sleeps = 0;
}  // namespace
void plx_arch_hibernate_with(void (*power_down)(void*), void* argument) {
    ++sleeps;
    if (setjmp(resume_point) == 0)
        power_down(argument);
}
[[noreturn]] void _plx_arch_dead_loop() {
    platform::WaitForInterrupt();
    std::longjmp(resume_point, 1);
}
[[noreturn]] void plx_power_off_stop() {
    for (;;)
        platform::WaitForInterrupt();
}
bool plx_arch_supports_retention() {
    return false;
}
int _plx_arch_wait_for_interrupt_retention() {
    return 0;
}
uint32_t plx_arch_sleep_count() {
    return sleeps;
}
namespace {
int wait_for_interrupt() {
    platform::WaitForInterrupt();
    return 1;
}
}  // namespace
int (*_plx_arch_wait_for_interrupt)() = wait_for_interrupt;
