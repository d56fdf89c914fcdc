// The capture filter's time-of-flight commands and the sequencer's place in the channel.

#include "camera/abi/host_metadata_capture.h"
#include "camera/bases/CImageSensor/CTOFSensor.h"
#include "camera/bases/CStrobeDriver/CStrobeDriver.h"
#include "camera/board/CSystemConfigurator.h"
#include "camera/capture/CImageCaptureCore.h"
#include "camera/drivers/EEPROM/CNVStorageEEPROM.h"
#include "camera/drivers/LPDP/CLPDP.h"
#include "camera/drivers/POWER/CPowerSupply.h"
#include "camera/drivers/TIMER/CISPTimer.h"
#include "camera/records/sMetaData.h"
#include "kfx/core/CLogger.h"
#include "kfx/core/CTaskPool.h"
#include "kfx/os/kernel.h"
#include "platform/arithmetic.h"

namespace {

// The SPAD bias rail of the board's power supply.
class CSpadRail final : public TofBiasRail {
public:
    explicit constexpr CSpadRail(size_t channel) : m_channel(channel) {}
    void SpadBiasSet(float millivolts) override {
        if (CPowerSupply::instance != nullptr) {
            CPowerSupply::instance->MiscOutputSet(POWER_OUTPUT_VNEG, millivolts, -1, m_channel);
        }
    }
    // The board's one laser supply: no channel of its own.
    void LaserSupplySet(float millivolts) override {
        if (CPowerSupply::instance != nullptr) {
            CPowerSupply::instance->MiscOutputSet(POWER_OUTPUT_VPOS, millivolts, -1,
                                                  static_cast<size_t>(-1));
        }
    }

private:
    size_t m_channel;
};

constinit CSpadRail s_spadRails[] = {CSpadRail(0), CSpadRail(1), CSpadRail(2), CSpadRail(3),
                                     CSpadRail(4), CSpadRail(5), CSpadRail(6), CSpadRail(7)};

}  // namespace

// The sequencer's view of the filter: the frame-sync timer, the time code and the frame's state.
class CImageCaptureCore::TofPort final : public TofCapturePort {
public:
    explicit TofPort(CImageCaptureCore& filter) : m_filter(filter) {}

    bool FSyncTimerHold() override {
        if (m_filter.m_fsyncTimer == nullptr && CSystemConfigurator::instance != nullptr)
            m_filter.m_fsyncTimer = CSystemConfigurator::instance->ISPTimerGet();
        return m_filter.m_fsyncTimer != nullptr;
    }
    bool FSyncTimerRunning() override {
        return m_filter.m_fsyncTimer != nullptr && m_filter.m_fsyncTimer->IsStarted();
    }
    void FSyncTimerStop() override {
        if (m_filter.m_fsyncTimer != nullptr)
            m_filter.m_fsyncTimer->Stop();
    }
    uint32_t FSyncTimerStart(uint32_t periodNs) override {
        if (m_filter.m_fsyncTimer == nullptr)
            return CISPTimer::kRefused;
        return m_filter.m_fsyncTimer->Start(periodNs, 1, &TofTimerISRCallBack, &m_filter,
                                            TIMER_FREE_RUNNING, TIMER_TRIGGER_SOURCE_3,
                                            TIMER_EDGE_0);
    }
    uint64_t TimeCodeNow() override { return IspTimeCodeGet(); }
    uint64_t FSyncInterruptTime() override { return m_filter.m_fsyncTimerTime; }
    bool FilterStopping() override {
        return m_filter.m_streamingState == kICStreamStopping ||
               m_filter.m_streamingState == kICStreamStopped;
    }
    int32_t FrameCount() override { return static_cast<int32_t>(m_filter.m_processedFrames); }
    int SensorConfigIndex() override { return static_cast<int>(m_filter.m_configIndex); }
    std::span<uint8_t> TemperatureSection() override {
        if (m_filter.m_hostMeta == nullptr)
            return {};
        const std::span<uint8_t> block(static_cast<uint8_t*>(m_filter.m_hostMeta->PlaneAddress(0)),
                                       m_filter.m_hostMeta->PlaneSize(0));
        return HostSectionBytesGet(block, eCISPMetaDataField::Projector);
    }
    // The time-of-flight debug word (property 0x5D0).
    uint32_t DebugFlags() override {
        return m_filter.m_tof != nullptr ? m_filter.m_tof->vbdDebugFlags : 0;
    }
    void FrameStatusSet(uint32_t bits) override {
        m_filter.m_errorFlags = static_cast<uint16_t>(m_filter.m_errorFlags | bits);
    }
    void FrameRateApplied(uint32_t rate) override { m_filter.m_frameRate = rate; }
    int LinkReceiverReset() override {
        if (m_filter.m_lpdp == nullptr)
            return 1;
        const int channel = static_cast<int>(m_filter.m_channel);
        m_filter.m_lpdp->PowerOnOff(false, channel);
        return m_filter.m_lpdp->PowerOnOff(true, channel);
    }
    int LinkReceiverTrain() override {
        return m_filter.m_lpdp != nullptr
                   ? m_filter.m_lpdp->LinkTraining(static_cast<int>(m_filter.m_channel))
                   : 1;
    }
    void WaitTicks(uint32_t ticks) override { kfx::os::TaskDelay(static_cast<int>(ticks)); }

private:
    CImageCaptureCore& m_filter;
};

void CImageCaptureCore::TofTimerISRCallBack(uint64_t, void* argument) {
    auto* self = static_cast<CImageCaptureCore*>(argument);
    self->m_fsyncTimerTime = IspTimeCodeGet();
    if (self->m_signals[kICSignalTofFrameSync])
        kfx::os::SemaphoreSignal(self->m_signals[kICSignalTofFrameSync]);
}

void CImageCaptureCore::TofRelease() {
    // A recovery that has not finished would go on with a filter that is gone.
    if (m_tofRecovering && m_tofRecoverTask != 0 && CTaskPool::instance != nullptr &&
        CTaskPool::instance->IsAlive(m_tofRecoverTask))
        CTaskPool::instance->Terminate(m_tofRecoverTask);
    m_tofRecoverTask = 0;
    m_tofRecovering = false;
    if (m_fsyncTimer == nullptr)
        return;
    m_fsyncTimer->Stop();
    if (CSystemConfigurator::instance != nullptr)
        CSystemConfigurator::instance->ISPTimerReturn(m_fsyncTimer);
    m_fsyncTimer = nullptr;
}

void CImageCaptureCore::TofFrameRateUpdate(uint32_t rate) {
    if (m_tof == nullptr) {
        if (rate == 0)
            FrameDoneTimerStop();
        return;
    }
    CTofSequencer& tof = *m_tof;
    const uint32_t previous = tof.tofFrameRate;
    if (rate == previous)
        return;
    tof.tofFrameRate = rate;
    // A module without power takes the rate with its next start; only a stop of the rate stops
    // the frame-done watch.
    if (m_sensor == nullptr || !m_sensor->ModulePowered()) {
        if (rate == 0)
            FrameDoneTimerStop();
        return;
    }
    if (rate == 0) {
        FrameDoneTimerStop();
        return;
    }
    if (previous == 0) {
        m_frameRate = rate;
        tof.setInternalTriggerSelection();
        tof.UpdateFrameSyncParams();
        if (sMetaData* meta = Meta(m_metaCurrent))
            meta->frameRateQ8 = platform::SaturateCast<uint16_t>(rate);
    }
    FrameDoneTimerStart(m_watchdogFrames, rate);
    tof.ScheduleNextBurst(IspTimeCodeGet(), true);
}

void CImageCaptureCore::TofFirstTrigger() {
    if (!m_tofFirstTriggerHeld)
        return;
    m_tofFirstTriggerHeld = false;
    if (m_tof != nullptr)
        m_tof->TofStartInternalFSyncTimer();
}

void CImageCaptureCore::TofFrameStart() {
    if (m_tof == nullptr || !m_streaming)
        return;
    CTofSequencer& tof = *m_tof;
    if (tof.internalFSyncMode == 1 && tof.complianceMode == -1 && !tof.IsDnlActive())
        tof.ScheduleNextBurst(m_rvsyncTime, false);
}

void CImageCaptureCore::TofFrameDone() {
    if (m_tof == nullptr || (!m_tof->sequenceConfigured && !m_tof->IsDnlActive()))
        return;
    // The sensor's header of the frame leads its side-band data, the sequencer's block after it.
    m_tof->TofFrameSeqOnFrameDone(SensorSideBandBufferGet(), tof_meta::kHeaderBytes);
}

bool CImageCaptureCore::TofOnItsOwnTimer() const {
    return m_tof != nullptr && m_sensor != nullptr && m_sensor->SyncModeGet() == kSensorSyncTimer;
}

// After every side-band event a time-of-flight sensor under its own timer starts its frame sync
// again from now; a stopping filter's is left alone.
void CImageCaptureCore::TofSideBandError() {
    if (TofOnItsOwnTimer())
        m_tof->TofSidebandErrorRecovery();
}

void CImageCaptureCore::TofRecoverSpawn() {
    // The earlier family has no recovery of its own for a lost link.
    if (m_tof == nullptr || m_tof->Early() || m_tofRecovering || CTaskPool::instance == nullptr)
        return;
    m_tofRecovering = true;
    // One priority number after the filter's own task.
    m_tofRecoverTask = CTaskPool::instance->Spawn(
        "GannetRecoverTask", Priority() + 1, kTofRecoverStack, &TofAlidadRecoverTask, this, false);
    if (m_tofRecoverTask == 0)
        m_tofRecovering = false;
}

void CImageCaptureCore::TofAlidadRecoverTask() {
    auto* self = static_cast<CImageCaptureCore*>(CTaskPool::Argument());
    if (self != nullptr && self->m_tof != nullptr)
        self->m_tof->TofAlidadRecover();
    if (self != nullptr) {
        self->m_tofRecoverTask = 0;
        self->m_tofRecovering = false;
    }
    CTaskPool::instance->Terminate(0);
}

void CImageCaptureCore::TofInitModuleNVM(CTOFSensor* sensor) {
    if (m_storage == nullptr) {
        return;
    }
    const uint32_t size = m_storage->SizeGet();
    if (size == 0) {
        return;
    }
    m_tofModuleImage = std::make_unique<uint8_t[]>(size);
    if (!m_storage->Read(0, m_tofModuleImage.get(), size)) {
        CLogger::Log("%s: module memory not read\n", Name());
        return;
    }
    sensor->TofSetExternalNVM(m_tofModuleImage.get(), size);
}

TofBiasRail* CImageCaptureCore::TofRailGet() const {
    return &s_spadRails[m_channel % std::size(s_spadRails)];
}

void CImageCaptureCore::TofAttach() {
    if (m_sensor == nullptr || !m_sensor->IsSensorKind4() || m_tof != nullptr) {
        return;
    }
    // A time-of-flight kind of sensor is a CTOFSensor.
    auto* sensor = static_cast<CTOFSensor*>(m_sensor);
    TofInitModuleNVM(sensor);
    m_tof = std::make_unique<CTofSequencer>(this);
    m_tofPort = std::make_unique<TofPort>(*this);
    m_tof->TofFrameSeqInit(sensor, sensor->TofRevisionGet() != 0, TofLaserGet(), TofRailGet(),
                           m_tofPort.get(), TofFamilyGet());
}

int CImageCaptureCore::CmdTofPreloadFrameSet(int32_t, sICCmdTofPreloadFrameSet& r) {
    if (m_tof == nullptr) {
        return 0;
    }
    if (r.bank == nullptr || r.frame == nullptr) {
        return 1;
    }
    return m_tof->TofPreloadFrame(r.bank, r.frame, true);
}

int CImageCaptureCore::CmdTofFrameSet(int32_t, sICCmdTofFrameSet& r) {
    if (m_tof == nullptr) {
        return 0;
    }
    if (r.bank == nullptr || r.frame == nullptr) {
        return 1;
    }
    return m_tof->TofFrameSeqAddFrame(r.bank, r.frame, r.slot, true);
}

int CImageCaptureCore::CmdTofOffsetFrameSet(int32_t, sICCmdTofOffsetFrameSet& r) {
    if (m_tof == nullptr) {
        return 0;
    }
    if (r.bank == nullptr || r.shift == nullptr || r.offsets == nullptr || r.global == nullptr) {
        return 1;
    }
    // The frame id, then the offset flags.
    return m_tof->TofFrameSeqAddOffsetFrame(r.bank, r.shift, r.offsets, r.global, r.first,
                                            r.second);
}

int CImageCaptureCore::CmdTofFrameSequenceSet(int32_t, sICCmdTofFrameSequenceSet& r) {
    if (m_tof == nullptr) {
        return 0;
    }
    if (r.sequences == nullptr) {
        return 1;
    }
    return m_tof->TofFrameSeqCreateSequence(r.sequences);
}

int CImageCaptureCore::CmdTofComplianceModeSet(int32_t, sICCmdTofComplianceModeSet& r) {
    if (m_tof == nullptr) {
        return 0;
    }
    return m_tof->TofStartComplianceMode(r.mode, r.on != 0);
}

int CImageCaptureCore::CmdTofBuiltinSequenceSet(int32_t, sICCmdTofBuiltinSequenceSet& r) {
    if (m_tof == nullptr) {
        return 0;
    }
    return m_tof->TofConfigureBuiltinSequence(r.values[0], r.values[1], r.values[2], r.values[3],
                                              r.values[4]);
}

uint32_t CImageCaptureCore::PropTof(uint32_t value, bool write) {
    if (m_tof == nullptr) {
        return 0;
    }
    CTofSequencer& tof = *m_tof;
    auto* sensor = static_cast<CTOFSensor*>(m_sensor);
    switch (m_lastProperty) {
    case 0x5D0:
        if (write) {
            tof.vbdDebugFlags = value;
        }
        return tof.vbdDebugFlags;
    case 0x5D1:
        if (write) {
            tof.vbd.SetVSet(value != 0 ? static_cast<uint16_t>(value) : tof.calibration.vset);
        }
        return 0;
    case 0x5D2:
        if (write) {
            // Microvolts of a negative bias; the manual value holds until a sequence clears it.
            tof.vbdDebugFlags |= 1;
            tof.vbd.SetVSPAD(static_cast<float>(static_cast<int32_t>(value)) / -1000000.0f,
                             TofRailGet());
            return 0;
        }
        return static_cast<uint32_t>(static_cast<int32_t>(tof.vbd.vspad * -1000000.0f));
    case 0x5D3:
        if (write) {
            tof.TofSetInternalFSync(value);
        }
        return tof.internalFSyncMode;
    case 0x5D4:
        if (write) {
            tof.internalFSyncFps = value;
        }
        return tof.internalFSyncFps;
    case 0x5D5:
        if (write && m_strobe != nullptr) {
            m_strobe->TofSetLaserIntensityScale(static_cast<float>(value) / 1000.0f);
        }
        return 0;
    case 0x5D6:
        if (write) {
            sensor->TofPllVtMpySet(static_cast<uint16_t>(value), true);
        }
        return 0;
    case 0x5D7:
        if (write) {
            sensor->SpecialFn(4, value, 0, 0);
        }
        return 0;
    case 0x5D8:
        if (write) {
            tof.TofUseFrameConfigLaserIntensity(value != 0);
        }
        return 0;
    default:  // 0x5D9
        if (write) {
            tof.TofUseFrameSequenceTbc(value != 0);
        }
        return 0;
    }
}
