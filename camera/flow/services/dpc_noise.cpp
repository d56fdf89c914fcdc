/*
 * Turns two callers' gains and pixel levels into requests to the shared noise model, which fills
 * the caller's array of deviations. Both functions return -1 and leave that array untouched while
 * no model exists; otherwise the model's own result is passed on. They differ in where the levels,
 * the cache keys and the gains come from.
 */
#include "camera/flow/services/dpc_noise.h"

#include <iterator>

#include "camera/flow/services/CNoiseModel.h"
#include "camera/records/sMetaData.h"
#include "camera/statistics/CDPCTovra.h"
#include "camera/statistics/DpcCompute.h"

// The context pointer is ignored, because the model is found through its static instance.
int DpcNoiseStd(void*, uint32_t sensorId, const sDpcNoiseQuery& q, uint32_t std[5]) {
    if (!CNoiseModel::instance)
        return -1;
    // A static array of 16-bit levels gives the request a pointer that stays valid after the call.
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

int AFNoiseStd(const sMetaData& m, uint32_t (&std)[festat::kAFNoiseLevels]) {
    if (!CNoiseModel::instance)
        return -1;
    uint16_t levels[festat::kAFNoiseLevels];
    // Evenly spaced levels: the 33 of them run from 0 to 32 * 32 = 1024.
    for (size_t i = 0; i < festat::kAFNoiseLevels; i++)
        levels[i] = static_cast<uint16_t>(32 * i);
    // The sensor's digital gain as the cache key, the range gain after the gains, as the frame's
    // own noise query takes them.
    sNoiseStdRequest request;
    // Fixed here, whereas the defect-pixel query chooses it per call.
    request.quarterDigital = true;
    request.key0 = m.configIndex;
    request.analogGain = m.ae.analogGain;
    request.digitalGain = m.ae.sensorDigitalGain;
    request.key1 = m.ae.sensorDigitalGain;
    request.postGain = m.rangeGain;
    // Points at a local array, so the request must not be used after this function returns.
    request.levels = levels;
    request.levelCount = festat::kAFNoiseLevels;
    request.forceResample = true;
    return CNoiseModel::instance->GetStdTableByID(m.tuningId, request, std);
}
