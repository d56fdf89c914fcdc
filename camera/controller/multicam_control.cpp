// The controller's multi-camera session: the session commands, the statistics master, the
// slaves' frame skipping and the channels' largest data rates.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "camera/bases/CImageSensor/CImageSensor.h"
#include "camera/board/CSystemConfigurator.h"
#include "camera/capture/CICBase.h"
#include "camera/controller/CIspController.h"
#include "camera/controller/multicam_commands.h"
#include "camera/flow/resource/CIspRTResourceManager.h"
#include "kfx/core/CLogger.h"

namespace {

constexpr uint32_t kPropertyStatsMaster = 0x545;

}  // namespace

int CIspController::SetStatsMaster(size_t ch, uint32_t) {
    CICBase* capture = ch < m_config.channelCount ? Capture(ch) : nullptr;
    return capture ? capture->PropertyWrite(ch, kPropertyStatsMaster, static_cast<uint32_t>(ch))
                   : -1;
}

bool CIspController::UseWideAsStats3AMaster(bool syncOn) {
    const CSystemConfigurator* s = CSystemConfigurator::instance;
    return s && s->StatsMasterModeGet() != CISP_STATS_MASTER_MODE_NONE &&
           s->StatsMasterGet() == 0 && syncOn;
}

void CIspController::MasterChannelReset(size_t ch) {
    CSystemConfigurator::MasterChannelSet(ch, static_cast<size_t>(-1));
    CSystemConfigurator::Master3AChannelSet(ch, static_cast<size_t>(-1));
    m_channel[ch].sync.skipRatio = 0;
}

int CIspController::SlaveCameraFrameSkippingControl(size_t channel) {
    if (!m_session.multiCamSessionEnabled || !m_channels)
        return 0;
    const size_t master = CSystemConfigurator::MasterChannelGet(channel);
    const size_t slave = master == 0 ? 1 : master == 1 ? 0 : 3;
    const size_t masterRecord = master < 2 ? master : 2;
    if (slave >= m_config.channelCount)
        return 0;
    sChannelSync& record = m_channel[slave].sync;
    if (!record.skipDisabled)
        return 0;
    uint32_t ratio =
        multicam_commands::SkipRatioForMasterRate(m_channels->ChannelMaxFrameRate(masterRecord));
    // The third camera follows a master that has no sensor on every frame.
    CICBase* masterCapture = Capture(masterRecord);
    if (slave == 3 && (!masterCapture || !masterCapture->ImageSensorGet()))
        ratio = 1;
    if (ratio == 0)
        CLogger::Error("WRN: ", __FILE_NAME__, __LINE__, "skipRatio=0 ch%d\n",
                       static_cast<int>(slave));
    record.skipRatio = ratio;
    constexpr uint32_t kPropertySkipRatio = 0x509;
    CICBase* capture = Capture(slave);
    return capture ? capture->PropertyWrite(slave, kPropertySkipRatio, ratio) : -1;
}

int CIspController::PipelineFrequencyRequest(size_t channel) {
    if (!m_channels)
        return 0;
    uint32_t ratios[kCameraChannelCount];
    for (size_t ch = 0; ch < kCameraChannelCount; ch++)
        ratios[ch] = ch < m_config.channelCount ? m_channel[ch].sync.skipRatio : 0;
    return m_channels->PipelineFrequencyRequest(channel, ratios);
}

int CIspController::MaxDataRateGet(uint32_t mask, uint32_t count, int64_t* rates) {
    m_session.activeChCnt = count;
    m_session.activeChMask = mask;
    if (IIspChannels* channels = Channels())
        channels->ActiveChannelsSet(count, mask);
    for (size_t ch = 0; ch < m_config.channelCount; ch++) {
        if (!(mask >> ch & 1))
            continue;
        CICBase* capture = Capture(ch);
        const CImageSensor* sensor = capture ? capture->ImageSensorGet() : nullptr;
        if (!sensor) {
            rates[ch] = 0;
            CLogger::Error("WRN: ", __FILE_NAME__, __LINE__,
                           "Possible error: maxDataRate[%d]= %lld sensor not detected!\n",
                           static_cast<int>(ch), 0LL);
            continue;
        }
        rates[ch] = static_cast<int64_t>(SensorMaxDataRate(*sensor));
    }
    return 0;
}

int CIspController::MultiSessionCreate(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    sCIspCmdMultiCamSessionCreate request;
    std::memcpy(&request, frame, sizeof(request));
    CLogger::Print("[%s]  CMD = %#04x [%s]\n", c.ChannelsName(), frame->hdr.id,
                   "CISP_CMD_MULTICAM_SESSION_CREATE");
    CLogger::Print("[%s] Create Session numCh %d, chMask %x numGrps %d\n", c.ChannelsName(),
                   request.numCh, request.chMask, request.numGrps);
    // The record holds three groups; more cannot be kept.
    if (request.numGrps > kSyncGroups || request.numCh > kCameraChannelCount) {
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                       "session of %u channels in %u groups refused\n", request.numCh,
                       request.numGrps);
        return -1;
    }
    for (size_t g = 0; g < request.numGrps; g++)
        CLogger::Print("[%s] numChInGrp %u, chMaskInGrp %x, syncType %u\n", c.ChannelsName(),
                       request.group[g].numChInGrp, request.group[g].chMaskInGrp,
                       request.group[g].syncType);
    int64_t rates[kCameraChannelCount] = {};
    c.MaxDataRateGet(request.chMask, request.numCh, rates);
    sMultiCamSession& s = c.m_session;
    s.EnableMultiCamSession(true, c.m_sync);
    // A channel that no group of the session names runs in no synchronised group.
    for (uint8_t& g : c.m_sync.groupOf)
        g = kNoSyncGroup;
    for (size_t g = 0; g < request.numGrps; g++) {
        c.m_sync.groupMask[g] = request.group[g].chMaskInGrp & ((1u << kCameraChannelCount) - 1);
        for (size_t ch = 0; ch < kCameraChannelCount; ch++)
            if (c.m_sync.groupMask[g] >> ch & 1)
                c.m_sync.groupOf[ch] = static_cast<uint8_t>(g);
    }
    if (IIspChannels* channels = c.Channels())
        channels->MultiCamSessionSet(true, s.activeChCnt, s.activeChMask, c.m_sync.groupOf);
    for (size_t ch = 0; ch < c.m_config.channelCount; ch++)
        if (request.chMask >> ch & 1)
            s.SetMultiCamBit(ch, true);
    // One session of channels 2 and 3 that is not frame-synchronised runs them as a synchronised
    // group of the front pair.
    constexpr uint32_t kFrameSynchronised = 1;
    constexpr uint32_t kFrontPair = 0b1100;
    const bool frontPair = request.numGrps == 1 &&
                           request.group[0].syncType != kFrameSynchronised &&
                           request.group[0].chMaskInGrp == kFrontPair;
    if (IIspChannels* channels = c.Channels())
        channels->SyncGroupActiveSet(frontPair, c.m_sync.groupMask[0]);
    CIspRTResourceManager* rm = CIspRTResourceManager::instance;
    CIspRTResourceManagerFennel* fennel = rm ? rm->Fennel() : nullptr;
    return fennel ? fennel->CreateSession(&request, rates) : 0;
}

int CIspController::MultiSessionDestroy(CIspController& c, uCIspCmd* frame, uint32_t length,
                                        uint32_t*) {
    CLogger::Print("[%s]  CMD = %#04x [%s]\n", c.ChannelsName(), frame->hdr.id,
                   "CISP_CMD_MULTICAM_SESSION_DESTROY");
    CLogger::Print("[%s] Destroy Session\n", c.ChannelsName());
    c.SessionEnd();
    // The resource manager's answer is the command's, but the status stays as it is.
    if (CIspRTResourceManager::instance) {
        // The host may send no more than the header: the session fields it left out read as 0,
        // and nothing past its frame is read.
        sCIspCmdMultiCamSessionCreate request{};
        std::memcpy(&request, frame, std::min<size_t>(length, sizeof(request)));
        CIspRTResourceManager::instance->DestroySession(&request);
    }
    return 0;
}

void CIspController::ActiveChannelRemove(size_t channel, bool stopped) {
    sMultiCamSession& s = m_session;
    // An open session keeps its channels' algorithms, and with them its active channels, across
    // a stop. A channel outside the mask has nothing to remove: the count stays the mask's.
    const uint32_t bit = 1u << channel;
    if ((stopped && s.multiCamSessionEnabled) || s.activeChCnt == 0 || !(s.activeChMask & bit))
        return;
    s.activeChCnt--;
    s.activeChMask &= ~bit;
    if (IIspChannels* channels = Channels())
        channels->ActiveChannelsSet(s.activeChCnt, s.activeChMask);
    if (!stopped || s.activeChCnt != 0)
        return;
    s.SetMultiCamBit(channel, false);
    m_channel[channel].capture.multiCam = false;
    for (uint8_t& g : m_sync.groupOf)
        g = 0;
    for (uint32_t& m : m_sync.groupMask)
        m = 0;
    if (IIspChannels* channels = Channels())
        channels->MultiCamSessionLeave(channel);
}

void CIspController::SessionEnd() {
    for (size_t ch = 0; ch < m_config.channelCount; ch++) {
        m_session.SetMultiCamBit(ch, false);
        m_channel[ch].capture.multiCam = false;
    }
    m_session.EnableMultiCamSession(false, m_sync);
    if (IIspChannels* channels = Channels()) {
        channels->MultiCamSessionSet(false, 0, 0, nullptr);
        channels->SyncGroupActiveSet(false, 0);
    }
}
