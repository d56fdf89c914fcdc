// Lumen's start-up whose "MAIN" suspends the coprocessor, says that it resumed, and then fails an
// assertion, so that the host sees both the resume and the core dump.

#include "kfx/core/CLogger.h"
#include "kfx/core/CTaskPool.h"
#include "kfx/core/log.h"
#include "kfx/rtxc/CEnvironment.h"
#include "kfx/rtxc/bsp.h"

namespace {

void PowerTask() {
    CLogger::Print("POWER: suspending\n");
    CEnvironment::instance->Suspend();
    CLogger::Print("POWER: resumed after %u starts\n",
                   static_cast<unsigned>(CEnvironment::instance->RestartCounter()));
    const int resumed = 1;
    KFX_ASSERT(resumed == 0);
}

}  // namespace

extern "C" int main() {
    CEnvironment* environment =
        CPlatformEnvironment::Create(CPlatformEnvironment::kBootArgs, nullptr, false, false, true);
    CTaskPool::instance->Spawn("MAIN", 64, 2048, reinterpret_cast<kfx::os::TaskEntry>(&PowerTask),
                               nullptr, true);
    environment->Idle();
    return 0;
}
