#include "camera/flow/services/CFaceMeteringServices.h"

#include "camera/board/CSystemConfigurator.h"
#include "camera/flow/services/CHostMetaDataService.h"
#include "camera/flow/services/CProcWindowService.h"
#include "camera/flow/services/CROIService.h"

namespace {

constinit CFaceMeteringServices g_faceMeteringServices;

}  // namespace

void CFaceMeteringServices::Publish(bool on) {
    IAEFaceServices::instance = on ? &g_faceMeteringServices : nullptr;
}

int CFaceMeteringServices::LatestRegions(uint32_t kind, size_t camera, _sROIInfoNode* out) {
    CROIService* roi = CROIService::instance;
    if (roi == nullptr)
        return -1;
    uint64_t before = 0;
    uint64_t after = 0;
    bool extrapolate = false;
    const int rc = roi->GetIndexByTs(kind, 0, &before, &after, &extrapolate, camera);
    if (rc != 0)
        return rc;
    return roi->GetByIndex(kind, before, out, camera, false);
}

bool CFaceMeteringServices::OutputSize(size_t channel, size_t n, uint32_t frame, uint32_t* width,
                                       uint32_t* height) const {
    const CProcWindowService* windows = CProcWindowService::instance;
    const sProcWindowSizeEntry* size =
        windows != nullptr ? windows->ProcWindowOutputSizeGet(channel, n, frame) : nullptr;
    if (size == nullptr)
        return false;
    *width = size->width;
    *height = size->height;
    return true;
}

bool CFaceMeteringServices::AbsoluteCrop(size_t channel, size_t k, uint32_t frame,
                                         sBTRect* out) const {
    const CProcWindowService* windows = CProcWindowService::instance;
    const sBTRect* crop =
        windows != nullptr ? windows->ProcWindowAbsoluteCropGet(channel, k, frame) : nullptr;
    if (crop == nullptr)
        return false;
    *out = *crop;
    return true;
}

int CFaceMeteringServices::DisplaySetNode(size_t channel, size_t display,
                                          const sROIDisplayNode& node) {
    CROIService* roi = CROIService::instance;
    return roi != nullptr ? roi->DisplaySetNode(channel, display, node) : -1;
}

size_t CFaceMeteringServices::MasterChannel(size_t channel) const {
    return CSystemConfigurator::instance != nullptr ? CSystemConfigurator::MasterChannelGet(channel)
                                                    : channel;
}

size_t CFaceMeteringServices::Master3AChannel(size_t channel) const {
    return CSystemConfigurator::instance != nullptr
               ? CSystemConfigurator::Master3AChannelGet(channel)
               : channel;
}

uint32_t CFaceMeteringServices::SynchronisedChannels() const {
    CSystemConfigurator* configurator = CSystemConfigurator::instance;
    return configurator != nullptr ? configurator->SysConfigGet()->syncedChannels : 0;
}

bool CFaceMeteringServices::SceneClassForAE(size_t channel, float* confidence, bool* fresh) {
    CClassifierService* classifier = CClassifierService::instance;
    float lowest = 0;
    float highest = 0;
    uint8_t isNew = 0;
    if (classifier == nullptr || classifier->GetSceneClassConfidenceforAE(
                                     channel, &lowest, &highest, confidence, &isNew) == 0)
        return false;
    *fresh = isNew != 0;
    return true;
}

void CFaceMeteringServices::DisplayEnable(size_t display, bool on) {
    if (CROIService* roi = CROIService::instance)
        roi->DisplayEnable(display, on);
}
