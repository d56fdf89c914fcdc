#include "camera/image/lumen.h"

#include "camera/controller/CIspCommandController.h"
#include "camera/controller/generation/CDSControllerFennel.h"

#include "kfx/channels/host_channels.h"
#include "kfx/core/CBufferPoolDynamic.h"
#include "kfx/core/CTaskPool.h"
#include "kfx/memory/CMMU.h"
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
// The generation controller's filters run below the command controller.
constexpr int kGenerationPriority = CIspCommandController::kPriority - 11;
// The host buffer exchange of the channels' pools.
constexpr int kPoolManagerPriority = CIspCommandController::kPriority - 16;

// The exchange of the host-fed pools on BUF_H2T and BUF_T2H; null without those channels.
CBufferPoolDynamicManager* PoolManagerCreate() {
    CChannelManager *h2t = nullptr, *t2h = nullptr;
    size_t h2tIndex = 0, t2hIndex = 0;
    if (RealChannelGet("BUF_H2T", &h2t, &h2tIndex) != 0 ||
        RealChannelGet("BUF_T2H", &t2h, &t2hIndex) != 0)
        return nullptr;
    auto* manager = new CBufferPoolDynamicManagerSynch(
        "ISPPoolMan", nullptr, kPoolManagerPriority, h2t, h2tIndex, t2h, t2hIndex,
        kCameraChannelCount * kPoolIdsPerChannel, false);
    if (manager && !manager->Start()) {
        delete manager;
        return nullptr;
    }
    return manager;
}

}  // namespace

extern "C" int lumen_main() {
    CEnvironment* environment =
        CPlatformEnvironment::Create(CPlatformEnvironment::kBootArgs, nullptr, false, false, true);
    // The camera's host backs all the memory it names with the shared memory it announced at the
    // hand-shake: its rings, buffers and blocks are taken only there.
    CMMU::AnnounceHostWindow(reinterpret_cast<uint64_t>(environment->SharedMemoryBase()),
                             environment->SharedMemorySize());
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
    // The camera command controller "ISP" serves the host's IO channel from its own task; the
    // generation controller "MSC" behind it owns the camera channels. Both live as long as the
    // image.
    const uint32_t platform = CEnvironment::instance ? CEnvironment::instance->PlatformId() : 0;
    auto* channels = new CDSControllerFennel("MSC", nullptr, kGenerationPriority,
                                             kCameraChannelCount, PoolManagerCreate());
    if (!CIspCommandController::Create(nullptr, channels, platform))
        delete channels;
    CTaskPool::instance->Terminate(0);
}
