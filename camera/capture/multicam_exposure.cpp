/*
 * Puts a slave camera's own exposure in place of the master's within a copy of the shared result,
 * for a single exposure or for a bracket. The list functions return views into the result, which
 * must outlive them; the apply functions overwrite exposure fields and leave the rest as the
 * master had it.
 */
#include "camera/capture/multicam_exposure.h"

#include <algorithm>

std::span<const sAESlaveExposure> SlaveExposureList(const sAEMetaDataExt& result) {
    // A count of 0xFFFFFFFF is cut to kAEMaxSlaves; zero gives an empty view.
    const size_t count = std::min<size_t>(result.slaveCount, kAEMaxSlaves);
    return {result.slaves, count};
}

// `slave` may be an entry of this same result, since the slave entries are not written here. Its
// channel is not copied.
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

std::span<const sAESlaveExposure, kAEMaxBrackets> SlaveBracketList(const sAEMetaDataExt& result,
                                                                   size_t index) {
    return std::span<const sAESlaveExposure, kAEMaxBrackets>(result.slaveBrackets[index],
                                                             kAEMaxBrackets);
}

void SlaveBracketApply(sAEMetaDataExt& result,
                       std::span<const sAESlaveExposure, kAEMaxBrackets> slave) {
    // With a count of 2 only entries 0 and 1 change; the rest keep the master's values, as does
    // each entry's bracketIndex.
    const size_t count = std::min<size_t>(result.bracketCount, kAEMaxBrackets);
    for (size_t i = 0; i < count; i++) {
        EITUpdateParams& entry = result.table.single.brackets[i];
        const sAESlaveExposure& from = slave[i];
        entry.vFrameSize = from.vFrameSize;
        entry.exposure = from.exposure;
        entry.analogGain = from.analogGain;
        entry.digitalGain = from.digitalGain;
        entry.ispGain = from.ispGain;
        entry.sifrExposure = from.sifrExposure;
        entry.sifrAnalogGain = from.sifrAnalogGain;
        entry.sifrDigitalGain = from.sifrDigitalGain;
        entry.sifrBlend = from.sifrBlend;
        entry.sifrReadoutOffset = from.sifrReadoutOffset;
        entry.sifrEnabled = from.sifrEnabled;
        entry.sifrTurningOff = from.sifrTurningOff;
        entry.eit = from.eit;
    }
}
