#include "camera/controller/multicam_commands.h"

#include "camera/algocontrol/CAlgoControl.h"
#include "camera/algorithms/tone/ltm/CLTM.h"
#include "camera/backend/FrameHistory/CFrameHistory.h"
#include "camera/board/CSystemConfigurator.h"
#include "camera/capture/CICBase.h"
#include "camera/controller/CIspController.h"
#include "kfx/core/CLogger.h"
#include "kfx/rtxc/CEnvironment.h"

namespace multicam_commands {
namespace {

constexpr uint32_t kPropertyMinimumGainPriority = 1341;
constexpr uint32_t kPropertyAeMasterSlaveRatio = 1332;
constexpr uint32_t kPropertySyncKind = 0x533;  // 2 none, 3 internal, 4 external
constexpr uint32_t kPropertyUnsyncedMode = 0x540;
constexpr uint32_t kPropertyMaster = 0x536;
constexpr uint32_t kPropertySkipRatio = 0x509;
constexpr uint32_t kPropertyHistorySync = 0xD01;
constexpr uint32_t kNoMaster = 0xFFFFFFFF;
constexpr uint32_t kRearPairMask = 0xC;  // channels 2 and 3

enum eSyncMode : uint32_t {
    kSyncOff = 0,
    kSyncInternal = 1,
    kSyncInternalRear = 2,
    kSyncOffKeep3 = 3,
    kSyncOffKeep4 = 4,
    kSyncExternal = 5,
};

const char* Outcome(int status) {
    return status == 0 ? "" : "--- FAILED!!!";
}

int CaptureProperty(CIspController& c, const sCIspControllerCmdHdrCh& hdr, uint32_t property,
                    uint32_t value) {
    const size_t ch = hdr.channel;
    CICBase* capture = c.Capture(ch);
    return capture ? capture->PropertyWrite(ch, property, value) : -1;
}

struct sFilters {
    CAlgoControl* algo;
    CLTM* ltm;
    CFrameHistory* history;
};
sFilters FiltersOf(CIspController& c, size_t ch) {
    IIspChannels* channels = c.Channels();
    if (!channels)
        return {};
    return {channels->ChannelAlgoControl(ch), channels->ChannelLocalToneMapping(ch),
            channels->ChannelFrameHistory(ch)};
}

bool RearPair(size_t ch) {
    return ch == 2 || ch == 3;
}

uint32_t PlatformId() {
    return CEnvironment::instance ? CEnvironment::instance->PlatformId() : 0;
}

uint32_t& SyncedChannels() {
    static uint32_t none = 0;
    CSystemConfigurator* config = CSystemConfigurator::instance;
    return config ? config->SysConfigGet()->syncedChannels : none;
}

// The channels of the channel's group: as the host set the group, else its default.
uint32_t GroupMask(CIspController& c, size_t ch) {
    const sSyncGroups& sync = c.SyncGroups();
    const uint8_t group = sync.groupOf[ch] < kSyncGroups ? sync.groupOf[ch] : 0;
    return sync.groupMask[group] != 0 ? sync.groupMask[group] : DefaultGroupMask(ch, PlatformId());
}

}  // namespace

uint32_t AddressedChannels(CIspController& c, const uCIspCmd* frame) {
    const uint32_t named = frame->hdrCh.ChannelMask();
    return named != 0 ? named : GroupMask(c, frame->hdrCh.channel);
}

uint32_t DefaultGroupMask(size_t channel, uint32_t platform) {
    constexpr uint32_t kBoardWithSuperWidePair = 175;
    if (RearPair(channel))
        return kRearPairMask;
    return platform == kBoardWithSuperWidePair ? 0x11 : 0x3;
}

uint32_t SkipRatioForMasterRate(uint32_t maxFrameRateQ8) {
    constexpr uint32_t kTenthOfASecondQ8 = 10 * 256;
    return (maxFrameRateQ8 + kTenthOfASecondQ8 - 1) / kTenthOfASecondQ8;
}

int MultiCamEnable(CIspController& c, sCIspCmdChMultiCamEnable& r, uint32_t, uint32_t*) {
    const size_t ch = r.hdr.channel;
    const uint8_t enable = r.enable;
    c.CaptureRecord(ch).multiCam = enable != 0;
    CLogger::Print("[%s] CH = 0x%x  multiCam enable [%u]\n", c.ChannelsName(),
                   static_cast<unsigned>(ch), enable);
    return 0;
}

int MinimumGainPriorityEnable(CIspController& c, sCIspCmdChWord& r, uint32_t, uint32_t*) {
    const uint32_t enable = r.value;
    const int status = CaptureProperty(c, r.hdr, kPropertyMinimumGainPriority, enable);
    CLogger::Print("[%s] CH = 0x%x MS MinGain Priority [%u] %s\n", c.ChannelsName(),
                   static_cast<unsigned>(r.hdr.channel), enable, Outcome(status));
    return status;
}

int AeMasterSlaveRatioSet(CIspController& c, sCIspCmdChWord& r, uint32_t, uint32_t*) {
    const uint32_t ratio = r.value;
    const int status = CaptureProperty(c, r.hdr, kPropertyAeMasterSlaveRatio, ratio);
    CLogger::Print("[%s] CH = 0x%x   AE M/S ratio  [0x%x] %s\n", c.ChannelsName(),
                   static_cast<unsigned>(r.hdr.channel), ratio, Outcome(status));
    return status;
}

// ---- Synchronised groups -----------------------------------------------------------------------

int MsSyncSet(CIspController& c, sCIspCmdChWord& r, uint32_t, uint32_t*) {
    const size_t ch = r.hdr.channel;
    const uint32_t mode = r.value;
    if (mode > kSyncExternal)
        return 0;
    sSyncGroups& sync = c.SyncGroups();
    const sFilters f = FiltersOf(c, ch);
    CSystemConfigurator* config = CSystemConfigurator::instance;
    uint32_t& synced = SyncedChannels();
    int status = 0;
    if (mode == kSyncOff || mode == kSyncOffKeep3 || mode == kSyncOffKeep4) {
        sync.on = false;
        status |= CaptureProperty(c, r.hdr, kPropertySyncKind, 2);
        if (mode == kSyncOff) {
            synced &= ~(1u << ch);
            if (!sync.suppressed) {
                if (f.algo)
                    status |= f.algo->MSControlEnable(0);
                if (f.history)
                    status |= f.history->MSControlEnable(0);
            }
        }
        if (config) {
            CSystemConfigurator::MasterChannelSet(ch, kNoMaster);
            CSystemConfigurator::Master3AChannelSet(ch, kNoMaster);
        }
        if (f.ltm)
            status |= f.ltm->MSControlEnable(false);
        if (!sync.suppressed && f.history)
            status |= f.history->PropertyWrite(ch, kPropertyHistorySync, 0);
        const uint32_t unsynced = mode == kSyncOffKeep4 ? 1 : mode == kSyncOffKeep3 ? 3 : 0;
        status |= CaptureProperty(c, r.hdr, kPropertyUnsyncedMode, unsynced);
    } else {
        sync.on = true;
        uint32_t group;
        if (mode == kSyncInternalRear) {
            status |= CaptureProperty(c, r.hdr, kPropertySyncKind, 3);
            group = kRearPairMask;
            if (f.ltm)
                status |= f.ltm->MSControlEnable(false);
        } else {
            status |= CaptureProperty(c, r.hdr, kPropertySyncKind, mode == kSyncExternal ? 4 : 3);
            if (f.ltm)
                status |= f.ltm->MSControlEnable(true);
            group = GroupMask(c, ch);
            if (mode == kSyncExternal)
                CLogger::Print("%s CISP_MS_EXT_SYNC_MATCHING: grpID %d default msChMask %x\n",
                               "ChannelCommand", static_cast<int>(sync.groupOf[ch]), group);
        }
        synced |= group;
        // The rear pair's statistics stay their own.
        const uint32_t algoMask = mode == kSyncInternalRear || RearPair(ch) ? 0 : group;
        if (!sync.suppressed) {
            if (f.algo)
                status |= f.algo->MSControlEnable(algoMask);
            // The frame history pairs the frames of the whole group, the rear pair's too.
            if (f.history) {
                status |= f.history->MSControlEnable(group);
                status |= f.history->PropertyWrite(ch, kPropertyHistorySync, 1);
            }
        }
    }
    if (IIspChannels* channels = c.Channels())
        channels->SyncModeSet(sync.on);
    CLogger::Print("[%s] CH = 0x%x MS_SYNC_SET mode [%u] %s\n", c.ChannelsName(),
                   static_cast<unsigned>(ch), mode, Outcome(status));
    return status;
}

int MsSelectMaster(CIspController& c, sCIspCmdChWord& r, uint32_t, uint32_t*) {
    const size_t ch = r.hdr.channel;
    const uint32_t master = r.value;
    if (master >= c.ChannelCount())
        return -1;
    int status = CaptureProperty(c, r.hdr, kPropertyMaster, master);
    CSystemConfigurator* config = CSystemConfigurator::instance;
    if (config) {
        CSystemConfigurator::MasterChannelSet(ch, master);
        const bool statsMaster = config->StatsMasterModeGet() != CISP_STATS_MASTER_MODE_NONE &&
                                 config->StatsMasterGet() >= 0;
        CSystemConfigurator::Master3AChannelSet(
            ch, statsMaster ? static_cast<size_t>(config->StatsMasterGet()) : master);
    }
    // The slave beside the new master skips down to its rate.
    status |= c.SlaveCameraFrameSkippingControl(ch);
    if (status == 0)
        status = c.PipelineFrequencyRequest(ch);
    CLogger::Print("[%s] CH = 0x%x Select Master [%u] %s\n", c.ChannelsName(),
                   static_cast<unsigned>(ch), master, Outcome(status));
    return status;
}

int FrameSkippingRatio(CIspController& c, sCIspCmdChWord& r, uint32_t, uint32_t*) {
    const size_t ch = r.hdr.channel;
    const uint32_t ratio = r.value;
    sChannelSync& record = c.SyncRecord(ch);
    int status = 0;
    if (c.SyncGroups().on && ratio == 0) {
        // The slave follows its master's rate, which the slave's own ratio is worked out from
        // again; the host's 0 goes nowhere.
        record.skipDisabled = true;
        status = c.SlaveCameraFrameSkippingControl(ch);
        status |= c.PipelineFrequencyRequest(ch);
    } else {
        if (c.SyncGroups().on)
            record.skipDisabled = false;
        status = CaptureProperty(c, r.hdr, kPropertySkipRatio, ratio);
        record.skipRatio = ratio;
        if (status == 0)
            status = c.PipelineFrequencyRequest(ch);
    }
    CLogger::Print("[%s] CH = 0x%x Frame Skipping Ratio Master [%u] %s\n", c.ChannelsName(),
                   static_cast<unsigned>(ch), ratio, Outcome(status));
    return status;
}

int SlavePropertySet(CIspController& c, sCIspCmdChHalf& r, uint32_t, uint32_t*) {
    const size_t ch = r.hdr.channel;
    const uint16_t slaves = r.value;
    size_t inGroup = 0;
    if (r.hdr.IsMultiChannel()) {
        const uint32_t mask = AddressedChannels(c, reinterpret_cast<const uCIspCmd*>(&r));
        for (size_t k = 0; k < c.ChannelCount(); k++) {
            if ((mask & (1u << k)) == 0)
                continue;
            c.SyncRecord(k).maxActiveSlaves = slaves;
            inGroup++;
        }
        c.SyncGroups().maxActiveSlavesPlusOne = uint32_t{slaves} + 1;
    }
    CLogger::Print(
        "[%s] CH = 0x%zx MultiCam Slave Property: maxNumActiveSlaveCams %d totalChInGroup %d\n",
        c.ChannelsName(), ch, slaves, static_cast<int>(inGroup));
    return 0;
}

int FrameHistorySet(CIspController& c, sCIspCmdChHalf& r, uint32_t, uint32_t*) {
    const size_t ch = r.hdr.channel;
    const uint16_t histories = r.value;
    size_t inGroup = 0;
    int status = 0;
    if (r.hdr.IsMultiChannel()) {
        c.SyncRecord(ch).groupFrameHistory = true;
        const uint32_t mask = AddressedChannels(c, reinterpret_cast<const uCIspCmd*>(&r));
        for (size_t k = 0; k < c.ChannelCount(); k++) {
            if ((mask & (1u << k)) == 0)
                continue;
            inGroup++;
            c.SyncRecord(k).maxActiveFrameHistories = static_cast<uint16_t>(histories + 1);
            CICBase* capture = c.Capture(k);
            status = capture ? capture->UseSingleHeightBuffers4SlavesSet(k, histories == 0) : -1;
        }
    }
    CLogger::Print("[%s] CH = 0x%zx MultiCam FrameHistory: maxNumActiveTM %d totalChInGroup %d\n",
                   c.ChannelsName(), ch, histories, static_cast<int>(inGroup));
    return status;
}

int MasterSlaveParamsSet(CIspController& c, sCIspCmdChMasterSlaveParamsSet& r, uint32_t,
                         uint32_t*) {
    const size_t ch = r.hdr.channel;
    if (!r.hdr.IsMultiChannel())
        return 0;
    const uint8_t previewMaster = r.previewMaster;
    const uint8_t statsMaster = r.statsMaster;
    const uint32_t statsMode = r.statsMode;
    const uint8_t slaves = r.slaves;
    constexpr size_t kEntryBytes = sizeof(sCIspCmdChMasterSlaveEntry);
    if (previewMaster >= c.ChannelCount() || statsMaster >= c.ChannelCount() || slaves > kMaxSlaves)
        return -1;
    // Every slave is checked before any record or the configurator changes, so that a refused
    // request leaves the group as it was.
    for (size_t k = 0; k < slaves; k++)
        if (r.slave[k].channel >= c.ChannelCount())
            return -1;
    CSystemConfigurator* config = CSystemConfigurator::instance;
    if (config) {
        config->StatsMasterModeSet(static_cast<eCIspStatsMasterMode>(statsMode));
        config->StatsMasterSet(statsMaster);
    } else {
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                       "No CSystemConfigurator is created yet!\n");
    }
    uint8_t entries[kMaxSlaves * kEntryBytes]{};
    size_t temporalFilterChannels = 1;
    for (size_t k = 0; k < slaves; k++) {
        sCIspCmdChMasterSlaveEntry entry = r.slave[k];
        const uint8_t slave = entry.channel;
        uint32_t ratio = entry.skipRatio;
        sChannelSync& record = c.SyncRecord(slave);
        if (c.SyncGroups().on) {
            record.skipDisabled = ratio == 0;
            if (ratio == 0)
                ratio = SkipRatioForMasterRate(c.ExposureRecord(previewMaster).frameRateMax);
        } else {
            record.skipDisabled = false;
        }
        record.skipRatio = ratio;
        if (entry.noTemporalFilter == 0)
            temporalFilterChannels++;
        entry.skipRatio = ratio;
        std::memcpy(entries + k * kEntryBytes, &entry, kEntryBytes);
    }
    CICBase* capture = c.Capture(ch);
    sCICMasterFields fields{};
    fields.previewMaster = previewMaster;
    fields.statsMaster = statsMaster;
    fields.statsMode = statsMode;
    const sCICMasterParams master = MasterParamsOf(fields);
    int status = capture
                     ? capture->MasterSlaveParamsSet(
                           ch, master, slaves, reinterpret_cast<sCIspMultiCamSlaveConfig*>(entries))
                     : -1;
    CSystemConfigurator::MasterChannelSet(ch, previewMaster);
    CSystemConfigurator::Master3AChannelSet(ch, statsMode == 0 ? previewMaster : statsMaster);
    if (status == 0)
        status = c.PipelineFrequencyRequest(ch);
    CLogger::Print(
        "[%s] CH = 0x%zx previewMaster %d statsMasterMode %d statsMasterCh %d totalSlave "
        "%d tnrChCnt %d\n",
        c.ChannelsName(), ch, previewMaster, static_cast<int>(statsMode), statsMaster, slaves,
        static_cast<int>(temporalFilterChannels));
    return status;
}

}  // namespace multicam_commands
