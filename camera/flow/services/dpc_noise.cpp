#include "camera/flow/services/dpc_noise.h"

#include <iterator>

#include "camera/flow/services/CNoiseModel.h"
#include "camera/statistics/CDPCTovra.h"
#include "camera/statistics/DpcCompute.h"

int DpcNoiseStd(void*, uint32_t sensorId, const sDpcNoiseQuery& q, uint32_t std[5]) {
    if (!CNoiseModel::instance)
        return -1;
    static constexpr uint16_t kLevels[] = {dpc::kNoiseLevels[0], dpc::kNoiseLevels[1],
                                           dpc::kNoiseLevels[2], dpc::kNoiseLevels[3],
                                           dpc::kNoiseLevels[4]};
    sNoiseStdRequest request;
    request.totalGain = false;
    request.alternate = q.alternate;
    request.quarterDigital = q.quarterDigital;
    request.useTables = q.useTables;
    request.keyFlag = q.keyFlag;
    request.key0 = q.sensorMode;
    request.analogGain = q.analogGain;
    request.digitalGain = q.digitalGain;
    request.key1 = q.scale;
    request.postGain = q.postGain;
    request.levels = kLevels;
    request.levelCount = std::size(kLevels);
    // The filter's levels are not the model's own: always sampled anew.
    request.forceResample = true;
    return CNoiseModel::instance->GetStdTableByID(sensorId, request, std);
}
