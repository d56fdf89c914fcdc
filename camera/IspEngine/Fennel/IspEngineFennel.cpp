#include "camera/IspEngine/Fennel/IspEngineFennel.h"

#include "camera/IspEngine/Fennel/CIspEngineClientFennel.h"
#include "camera/IspEngine/Fennel/CIspEngineServerFennel.h"
#include "camera/IspEngine/Fennel/CIspHWRegConfigFennel.h"
#include "kfx/core/log.h"

int sIspEngineFennel::Create(uint32_t images) {
    KFX_ASSERT(images > kImagesBeyondRequests);
    if (CIspHWRegConfigFennel::Init(images, images) != 0) {
        return -1;
    }
    new CIspEngineServerFennel("IspEngServerFennel", CRoot::Instance(), kServerPriority,
                               kConnections, kQueueClasses, kQueuesPerClass, kDepthFactor);
    CIspEngineClientFennel::InitShared(images - kImagesBeyondRequests);
    status[0] = new CIspHWRegConfigFennel("STS0", CRoot::Instance(), 0, 0);
    status[1] = new CIspHWRegConfigFennel("STS1", CRoot::Instance(), 1, 0);
    return 0;
}

void sIspEngineFennel::Delete() {
    delete status[1];
    delete status[0];
    status[0] = status[1] = nullptr;
    CIspEngineClientFennel::DestroyShared();
    delete CIspEngineServer::pGlobalInstance;
    CIspHWRegConfigFennel::Destroy();
}
