/*
 * Builds the shared services under one parent object, names each after its owner and deletes them
 * by hand. The constructor publishes face metering once the ten services exist, and the destructor
 * withdraws it before the first of them goes. The orientation lookup is static and touches none of
 * that state.
 */
#include "camera/flow/services/CServices.h"

#include <cstdio>

#include "camera/flow/services/CFaceMeteringServices.h"
#include "camera/flow/services/CHostMetaDataService.h"
#include "camera/flow/services/CLensService.h"
#include "camera/flow/services/CMotionService.h"
#include "camera/flow/services/CNoiseModel.h"
#include "camera/flow/services/CPowerControlService.h"
#include "camera/flow/services/CProcWindowService.h"
#include "camera/flow/services/CROIService.h"
#include "camera/flow/services/CTuningParamService.h"

namespace {

// Taking the array by reference keeps `sizeof out` the whole buffer, so an overlong name is cut
// but still terminated. No separator is added: "svc" and "lens" give "svclens".
void ServiceName(char (&out)[CObject::kNameLength], const char* owner, const char* suffix) {
    std::snprintf(out, sizeof out, "%s%s", owner, suffix);
}

// The ranges include both ends, so 162 and 164 are listed but 163 is not.
bool BoardHasOrientationTable(uint32_t board) {
    switch (board) {
    case 80 ... 83:
    case 144 ... 146:
    case 160 ... 162:
    case 164:
    case 167 ... 170:
    case 172:
    case 173:
    case 175:
    case 194:
    case 195:
    case 243:
        return true;
    default:
        return false;
    }
}

}  // namespace

CServices::CServices(const char* name, CObject* parent) : CObject(name, parent) {
    char n[kNameLength];
    ServiceName(n, Name(), "motion");
    m_motion = new CMotionService(n, this, 1024, 20);
    ServiceName(n, Name(), "lens");
    m_lens = new CLensService(n, this, 1024, 20);
    ServiceName(n, Name(), "NoiseModel");
    m_noise = new CNoiseModel(n, this, 6);
    ServiceName(n, Name(), "tuning");
    m_tuning = new CTuningParamService(n, this);
    ServiceName(n, Name(), "Decimation");
    m_decimation = new CPipelineDecimationService(n, this, 8, 26);
    ServiceName(n, Name(), "HostMetaData");
    m_hostMetaData = new CHostMetaDataService(n, this);
    ServiceName(n, Name(), "Classifier");
    m_classifier = new CClassifierService(n, this);
    ServiceName(n, Name(), "ROI");
    m_roi = new CROIService(n, this, 35, 5);
    ServiceName(n, Name(), "ProcWin");
    m_procWindow = new CProcWindowService(n, this, 6, 32);
    ServiceName(n, Name(), "ProcPower");
    m_power = new CPowerControlServiceFennel(n, this);
    CFaceMeteringServices::Publish(true);
}

CServices::~CServices() {
    CFaceMeteringServices::Publish(false);
    // Deleting needs the complete types, which the header only forward-declares; keep the service
    // includes above.
    delete m_power;
    delete m_classifier;
    delete m_hostMetaData;
    delete m_decimation;
    delete m_tuning;
    delete m_noise;
    delete m_lens;
    delete m_motion;
    delete m_roi;
    delete m_procWindow;
}

uint32_t CServices::GetCameraOrientationByChannelId(size_t channel, uint32_t boardId) {
    // Channel 1 gives 0 on board 162, which is listed, but 1 on board 163, which is not.
    if (BoardHasOrientationTable(boardId))
        return channel == 2 || channel == 3 || channel >= 5 ? 1 : 0;
    return channel == 0 ? 0 : 1;
}
