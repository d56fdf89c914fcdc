#include "camera/image/lumen.h"

#include "kfx/core/CTaskPool.h"
#include "kfx/rtxc/CEnvironment.h"

namespace {

// The flags that "MAIN" reads; they must outlive go_application.
struct sMainFlags {
    uint8_t first;
    uint8_t second;
};
constinit sMainFlags mainFlags{0, 0};

constexpr int kMainPriority = 64;
constexpr size_t kMainStack = 1024;

}  // namespace

extern "C" int lumen_main() {
    CEnvironment* environment =
        CPlatformEnvironment::Create(CPlatformEnvironment::kBootArgs, nullptr, false, false, true);
    go_application();
    environment->Idle();
    return 0;
}

extern "C" int go_application() {
    if (CTaskPool::instance)
        CTaskPool::instance->Spawn("MAIN", kMainPriority, kMainStack,
                                   reinterpret_cast<kfx::os::TaskEntry>(&target_task), &mainFlags,
                                   true);
    return 0;
}

extern "C" void target_task() {
    const auto* flags = static_cast<const sMainFlags*>(CTaskPool::Argument());
    (void)flags;
    // The camera command controller "ISP" is built here on the channels "IO", "IO_T2H",
    // "BUF_H2T" and "BUF_T2H" once it exists; until then "MAIN" ends at once.
    CTaskPool::instance->Terminate(0);
}
