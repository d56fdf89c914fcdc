#include "camera/image/lumen.h"

#include "camera/controller/CIspCommandController.h"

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
    // The camera command controller "ISP" serves the host's IO channel from its own task; no
    // camera is set up behind it yet, so START finds no sensor.
    const uint32_t platform = CEnvironment::instance ? CEnvironment::instance->PlatformId() : 0;
    CIspCommandController::Create(nullptr, nullptr, platform);
    CTaskPool::instance->Terminate(0);
}
