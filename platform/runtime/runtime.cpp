#include "platform/runtime/runtime.h"

#include <cstddef>
#include <cstring>

#include "platform/core.h"

// The C library's own start-up routines for thread-local storage, and the layout that the image's
// linker script gives (cmake/aarch64/thread_locals.ld).
extern "C" {
void _init_tls(void* block);
void _set_tls(void* block);
extern char __tls_size[];
extern char __tls_align[];
}

namespace platform::runtime {
namespace {

constexpr uint32_t kHaltAbort = 4;
constexpr size_t kThreadLocalBytes = 256;
constexpr size_t kThreadLocalAlignment = 64;
alignas(kThreadLocalAlignment) constinit uint8_t threadLocals[kThreadLocalBytes] = {};

}  // namespace

void StartThreadLocals() {
    // Absolute values: read from a literal, since an image linked in the upper region lies too
    // far from them for a page-relative address.
    uintptr_t size;
    uintptr_t alignment;
    asm("ldr %0, =__tls_size" : "=r"(size));
    asm("ldr %0, =__tls_align" : "=r"(alignment));
    if (size > sizeof threadLocals || alignment > kThreadLocalAlignment)
        Halt(kHaltAbort);
    _init_tls(threadLocals);
    _set_tls(threadLocals);
}

}  // namespace platform::runtime

// The guard that stack-protected functions compare against. The image carries a fixed default
// until the boot code sets the loader's value.
extern "C" {
constinit uintptr_t __stack_chk_guard = 0x5A17C0DE00D15EA5;

// A smashed stack is fatal. Weak, so that firmware with a crash log can report it first.
[[gnu::weak, noreturn]] void __stack_chk_fail() {
    platform::Halt(platform::runtime::kHaltAbort);
}
}

namespace platform::runtime {
void SetStackGuard(uint64_t guard) {
    __stack_chk_guard = guard;
}
}  // namespace platform::runtime

// The standard library's containers report a broken precondition (a length beyond what they can
// hold) here, as images are built without exceptions. It is as fatal as a smashed stack.
namespace std {
inline namespace __1 {
[[noreturn]] void __libcpp_verbose_abort(const char*, ...) noexcept {
    platform::Halt(platform::runtime::kHaltAbort);
}
}  // namespace __1
}  // namespace std
