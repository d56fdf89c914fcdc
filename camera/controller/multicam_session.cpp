#include "camera/controller/multicam_session.h"

#include <bit>

#include "camera/bases/CImageSensor/CImageSensor.h"

uint64_t SensorMaxDataRate(const CImageSensor& sensor) {
    const uint64_t frequency = sensor.InterfaceType() != kSensorInterfaceMipi
                                   ? sensor.LpdpFreqGet(0)
                                   : sensor.MipiFreqGet(0);
    const sCImageSensorConfig* first = sensor.ConfigGet(0);
    return frequency * (first ? uint64_t{first->laneCode} + 1 : 1);
}

void sMultiCamSession::EnableMultiCamSession(bool enable, sSyncGroups& sync) {
    multiCamSessionEnabled = enable;
    if (enable)
        return;
    activeChCnt = 0;
    activeChMask = 0;
    multiCamSessionMode = 0;
    for (uint8_t& g : sync.groupOf)
        g = 0;
    for (uint32_t& m : sync.groupMask)
        m = 0;
}

void sMultiCamSession::SetMultiCamBit(size_t ch, bool member) {
    channel[ch].member = member;
    if (!member)
        channel[ch].slot = -1;
}

uint32_t GetNumberOfChannelsInSync(size_t ch, const sSyncGroups& sync, uint32_t boardSyncedMask) {
    const uint8_t g = sync.groupOf[ch];
    const uint32_t mask = g < kSyncGroups ? sync.groupMask[g] : 0;
    if (mask != 0)
        return static_cast<uint32_t>(std::popcount(mask));
    return (boardSyncedMask >> ch & 1) ? 2 : 1;
}
