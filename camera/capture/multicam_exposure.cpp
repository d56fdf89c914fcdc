#include "camera/capture/multicam_exposure.h"

#include <algorithm>

std::span<const sAESlaveExposure> SlaveExposureList(const sAEMetaDataExt& result) {
    const size_t count = std::min<size_t>(result.slaveCount, kAEMaxSlaves);
    return {result.slaves, count};
}

void SlaveExposureApply(sAEMetaDataExt& result, const sAESlaveExposure& slave) {
    result.vFrameSize = slave.vFrameSize;
    result.exposure = slave.exposure;
    result.analogGain = slave.analogGain;
    result.digitalGain = slave.digitalGain;
    result.ispGain = slave.ispGain;
    result.sifrExposure = slave.sifrExposure;
    result.sifrAnalogGain = slave.sifrAnalogGain;
    result.sifrDigitalGain = slave.sifrDigitalGain;
    result.sifrBlend = slave.sifrBlend;
    result.sifrReadoutOffset = slave.sifrReadoutOffset;
    result.sifrEnabled = slave.sifrEnabled;
    result.sifrTurningOff = slave.sifrTurningOff;
    result.eit = slave.eit;
    result.splitPDActive = 0;
}
