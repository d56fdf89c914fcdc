#include "camera/IspDrivers/IspNoise.h"

#include <cstring>

#include "camera/records/sMetaData.h"

sIspNoiseFrame IspNoiseFrameOf(const sMetaData& meta) {
    // The exposure-mode flags are the frame's binning flags; the further flag says that the frame
    // takes the alternative capture's tuning. The five values are the sensor mode, the exposure's
    // three gains and the range gain.
    return {.sensorId = meta.tuningId,
            .modeFlag = meta.binW != 0 || meta.binH != 0,
            .further = meta.altTuning,
            .x = {meta.configIndex, meta.ae.analogGain, meta.ae.sensorDigitalGain,
                  meta.ae.digitalGain, meta.rangeGain}};
}

void IspFrameNoiseStd(const sIspNoiseFrame& frame, uint16_t third, const uint16_t* levels,
                      uint32_t* out) {
    std::memset(out, 0, kNoiseLevels * sizeof(uint32_t));
    CIspNoiseSource* noise = CIspNoiseSource::Provider();
    if (!noise) {
        return;
    }
    sNoiseStdRequest request;
    request.totalGain = false;
    request.alternate = false;
    request.quarterDigital = frame.modeFlag;
    request.useTables = frame.further;
    request.keyFlag = false;
    request.key0 = frame.x[0];
    request.analogGain = frame.x[1];
    request.digitalGain = third;
    request.key1 = frame.x[2];
    request.postGain = frame.x[4];
    request.levels = levels;
    request.levelCount = kNoiseLevels;
    request.forceResample = true;
    noise->GetStdTableByID(frame.sensorId, request, out);
}
