#include "camera/capture_early/CImageCaptureFennelDualFront.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <span>

#include "camera/bases/CImageSensor/CImageSensor.h"
#include "camera/capture/capture_command_records.h"
#include "camera/capture/capture_commands.h"
#include "camera/capture/exposure_matching.h"
#include "camera/capture/multicam_routing.h"
#include "camera/capture_early/CImageCaptureFennelStub.h"
#include "camera/records/sAEMetaData.h"
#include "camera/records/sMetaData.h"
#include "kfx/core/CBuffer.h"
#include "kfx/core/CLogger.h"
#include "kfx/core/CRTOSObjectPool.h"
#include "kfx/os/kernel.h"
#include "platform/arithmetic.h"

namespace {

using S = CImageCaptureFennelDualSync;
using C = CImageCaptureFennelDualFront;
using E = sCFSMElem;

CImageCaptureFennelDualFront& Owner(void* self) {
    return *static_cast<CImageCaptureFennelDualFront*>(self);
}

S::sSyncRecord& Record(void* record) {
    return *static_cast<S::sSyncRecord*>(record);
}

CImageSensor* SensorOf(CImageCaptureFennelStub* camera) {
    return camera ? camera->ImageSensorGet() : nullptr;
}

// An exposure result up to its illumination lists: what a colour camera's pool holds.
constexpr size_t kResultWithoutIllumination =
    sizeof(sAEMetaData) + offsetof(sAEResultLists, illumination);

// The lines of a bracket entry's frame length; its top byte marks a slot for a focus move.
constexpr uint32_t kEntryLines = 0x00FF'FFFF;

// The exposure in force on `current`'s camera, in a bracket frame's record.
void SlaveExposureKeep(sAEMetaData& record, const sAEMetaData& current) {
    record.exposure = current.exposure;
    record.analogGain = current.analogGain;
    record.sensorDigitalGain = current.sensorDigitalGain;
    record.digitalGain = current.digitalGain;
    record.eit = current.eit;
    record.hdrRatio = current.hdrRatio;
    record.sifrExposure = current.sifrExposure;
    record.sifrAnalogGain = current.sifrAnalogGain;
    record.sifrSensorDigitalGain = current.sifrSensorDigitalGain;
    record.sifrDigitalGain = current.sifrDigitalGain;
    record.sifrReadoutOffset = current.sifrReadoutOffset;
    record.sifrEnabled = current.sifrEnabled;
    record.splitPDActive = current.splitPDActive;
}

}  // namespace

// The master pairs its frame ends with the slave's through the slave's reports: a master frame
// end in SYNCED waits in MASTER_DONE for the slave's; a slave that ended first puts the master in
// WAIT_FIRST_RISING (here: the slave out of step) until the master's end pairs them again. While
// the pair locks on or runs in step, the re-synchronisation timer's end (no slave frame end for
// three of its periods) leaves the synchronisation and starts it again from the sensors' trigger:
// a slave that no longer follows the line would otherwise leave the master waiting for good.
const sCFSMElem CImageCaptureFennelDualFront::kMasterTable[] = {
    E::Begin("MasterFSMDefinition"),
    E::State(S::SYNC_STATE_IDLE, "SYNC_STATE_IDLE", nullptr, nullptr),
    E::Transition(S::SYNC_EVENT_HW_SYNC_TRIGGER, nullptr, S::SYNC_STATE_LOCKING, nullptr,
                  &C::FSMMasterHWSyncTrigger),
    E::Transition(S::SYNC_EVENT_MASTER_FRAME_END, nullptr, S::SYNC_STATE_IDLE, nullptr,
                  &C::FSMMasterSyncTagUpdate),
    E::Transition(S::SYNC_EVENT_TIMEOUT, nullptr, S::SYNC_STATE_IDLE, nullptr, nullptr),
    E::State(S::SYNC_STATE_LOCKING, "SYNC_STATE_LOCKING", nullptr, nullptr),
    E::Transition(S::SYNC_EVENT_MASTER_FRAME_END, nullptr, S::SYNC_STATE_LOCKING, nullptr,
                  &C::FSMMasterSyncProcessFrame),
    E::Transition(S::SYNC_EVENT_MASTER_FRAME_START, nullptr, S::SYNC_STATE_LOCKING, nullptr,
                  &C::FSMMasterSyncingRising),
    E::Transition(S::SYNC_EVENT_MASTER_EXIT, nullptr, S::SYNC_STATE_IDLE, nullptr,
                  &C::FSMMasterSyncExit),
    E::Transition(S::SYNC_EVENT_SLAVE_FIRST_START, nullptr, S::SYNC_STATE_SYNCED, nullptr, nullptr),
    E::Transition(S::SYNC_EVENT_MASTER_FRAME_END_UNSYNCED, nullptr, S::SYNC_STATE_SYNCED, nullptr,
                  &C::FSMMasterSyncProcessFrame),
    E::Transition(S::SYNC_EVENT_RESYNC_TIMER, nullptr, S::SYNC_STATE_IDLE, nullptr,
                  &C::FSMMasterErrHandleRestart),
    E::State(S::SYNC_STATE_SYNCED, "SYNC_STATE_SYNCED", nullptr, nullptr),
    E::Transition(S::SYNC_EVENT_CAPTURE, nullptr, S::SYNC_STATE_SYNCED, nullptr,
                  &C::FSMMasterCaptureFrame),
    E::Transition(S::SYNC_EVENT_MASTER_FRAME_END, nullptr, S::SYNC_STATE_MASTER_DONE, nullptr,
                  &C::FSMMasterSyncProcessFrame),
    E::Transition(S::SYNC_EVENT_MASTER_FRAME_START, nullptr, S::SYNC_STATE_SYNCED, nullptr,
                  &C::FSMMasterSyncingRising),
    E::Transition(S::SYNC_EVENT_MASTER_EXIT, nullptr, S::SYNC_STATE_IDLE, nullptr,
                  &C::FSMMasterSyncExit),
    E::Transition(S::SYNC_EVENT_SLAVE_OUT_OF_STEP, nullptr, S::SYNC_STATE_WAIT_FIRST_RISING,
                  nullptr, nullptr),
    E::Transition(S::SYNC_EVENT_MASTER_FRAME_END_UNSYNCED, nullptr, S::SYNC_STATE_SYNCED, nullptr,
                  &C::FSMMasterSyncProcessFrame),
    E::Transition(S::SYNC_EVENT_RESYNC_TIMER, nullptr, S::SYNC_STATE_IDLE, nullptr,
                  &C::FSMMasterErrHandleRestart),
    E::State(S::SYNC_STATE_MASTER_DONE, "SYNC_STATE_MASTER_DONE", nullptr, nullptr),
    E::Transition(S::SYNC_EVENT_SLAVE_FRAME_DONE, nullptr, S::SYNC_STATE_SYNCED, nullptr, nullptr),
    E::Transition(S::SYNC_EVENT_MASTER_FRAME_END, nullptr, S::SYNC_STATE_SYNCED, nullptr, nullptr),
    E::Transition(S::SYNC_EVENT_MASTER_FRAME_START, nullptr, S::SYNC_STATE_MASTER_DONE, nullptr,
                  &C::FSMMasterSyncingRising),
    E::Transition(S::SYNC_EVENT_SLAVE_FIRST_START, nullptr, S::SYNC_STATE_SYNCED, nullptr, nullptr),
    E::Transition(S::SYNC_EVENT_MASTER_EXIT, nullptr, S::SYNC_STATE_IDLE, nullptr,
                  &C::FSMMasterSyncExit),
    E::Transition(S::SYNC_EVENT_RESYNC_TIMER, nullptr, S::SYNC_STATE_IDLE, nullptr,
                  &C::FSMMasterErrHandleRestart),
    E::State(S::SYNC_STATE_WAIT_FIRST_RISING, "SYNC_STATE_WAIT_FIRST_RISING", nullptr, nullptr),
    E::Transition(S::SYNC_EVENT_MASTER_FRAME_END, nullptr, S::SYNC_STATE_SYNCED, nullptr,
                  &C::FSMMasterSyncProcessFrame),
    E::Transition(S::SYNC_EVENT_MASTER_FRAME_START, nullptr, S::SYNC_STATE_WAIT_FIRST_RISING,
                  nullptr, &C::FSMMasterSyncingRising),
    E::Transition(S::SYNC_EVENT_MASTER_EXIT, nullptr, S::SYNC_STATE_IDLE, nullptr,
                  &C::FSMMasterSyncExit),
    E::Transition(S::SYNC_EVENT_RESYNC_TIMER, nullptr, S::SYNC_STATE_IDLE, nullptr,
                  &C::FSMMasterErrHandleRestart),
    E::End(),
};

const sCFSMElem CImageCaptureFennelDualFront::kSlaveTable[] = {
    E::Begin("SlaveFSMDefinition"),
    E::State(S::SYNC_STATE_IDLE, "SYNC_STATE_IDLE", nullptr, nullptr),
    E::Transition(S::SYNC_EVENT_HW_SYNC_TRIGGER, nullptr, S::SYNC_STATE_WAIT_FIRST_RISING, nullptr,
                  &C::FSMSlaveHWSyncTrigger),
    E::Transition(S::SYNC_EVENT_SLAVE_FRAME_END, nullptr, S::SYNC_STATE_IDLE, nullptr, nullptr),
    E::Transition(S::SYNC_EVENT_SLAVE_FRAME_START, nullptr, S::SYNC_STATE_IDLE, nullptr, nullptr),
    E::State(S::SYNC_STATE_SYNCED, "SYNC_STATE_SYNCED", nullptr, nullptr),
    E::Transition(S::SYNC_EVENT_SLAVE_FRAME_END, nullptr, S::SYNC_STATE_SLAVE_EARLY, nullptr,
                  nullptr),
    E::Transition(S::SYNC_EVENT_SLAVE_FRAME_START, nullptr, S::SYNC_STATE_SYNCED, nullptr,
                  &C::FSMSlaveSyncingRising),
    E::Transition(S::SYNC_EVENT_SLAVE_EXIT, nullptr, S::SYNC_STATE_IDLE, nullptr,
                  &C::FSMSlaveSyncExit),
    E::Transition(S::SYNC_EVENT_MASTER_FRAME, nullptr, S::SYNC_STATE_SLAVE_PAIRED, nullptr,
                  nullptr),
    E::Transition(S::SYNC_EVENT_SLAVE_FRAME_END_UNSYNCED, nullptr, S::SYNC_STATE_SYNCED, nullptr,
                  &C::FSMSlaveSyncProcessFrame),
    E::State(S::SYNC_STATE_SLAVE_PAIRED, "SYNC_STATE_SLAVE_PAIRED", nullptr, nullptr),
    E::Transition(S::SYNC_EVENT_SLAVE_FRAME_END, nullptr, S::SYNC_STATE_SYNCED, nullptr,
                  &C::FSMSlaveSyncProcessFrame),
    E::Transition(S::SYNC_EVENT_SLAVE_FRAME_START, nullptr, S::SYNC_STATE_SLAVE_PAIRED, nullptr,
                  &C::FSMSlaveSyncingRising),
    E::Transition(S::SYNC_EVENT_SLAVE_EXIT, nullptr, S::SYNC_STATE_IDLE, nullptr,
                  &C::FSMSlaveSyncExit),
    E::State(S::SYNC_STATE_SLAVE_EARLY, "SYNC_STATE_SLAVE_EARLY", nullptr, nullptr),
    E::Transition(S::SYNC_EVENT_SLAVE_FRAME_END, nullptr, S::SYNC_STATE_SLAVE_ERROR, nullptr,
                  &C::FSMSlaveErrorHandling),
    E::Transition(S::SYNC_EVENT_SLAVE_FRAME_START, nullptr, S::SYNC_STATE_SLAVE_ERROR, nullptr,
                  &C::FSMSlaveErrorHandling),
    E::Transition(S::SYNC_EVENT_SLAVE_EXIT, nullptr, S::SYNC_STATE_IDLE, nullptr,
                  &C::FSMSlaveSyncExit),
    E::Transition(S::SYNC_EVENT_MASTER_FRAME_PAIRED, nullptr, S::SYNC_STATE_SYNCED, nullptr,
                  &C::FSMSlaveSyncProcessFrame),
    E::State(S::SYNC_STATE_SLAVE_ERROR, "SYNC_STATE_SLAVE_ERROR", nullptr, nullptr),
    E::Transition(S::SYNC_EVENT_SLAVE_FRAME_END, nullptr, S::SYNC_STATE_SLAVE_ERROR, nullptr,
                  nullptr),
    E::Transition(S::SYNC_EVENT_SLAVE_FRAME_START, nullptr, S::SYNC_STATE_SLAVE_ERROR, nullptr,
                  nullptr),
    E::Transition(S::SYNC_EVENT_SLAVE_EXIT, nullptr, S::SYNC_STATE_IDLE, nullptr,
                  &C::FSMSlaveSyncExit),
    E::Transition(S::SYNC_EVENT_MASTER_FRAME_PAIRED, nullptr, S::SYNC_STATE_SYNCED, nullptr,
                  &C::FSMSlaveSyncProcessFrame),
    E::State(S::SYNC_STATE_WAIT_FIRST_RISING, "SYNC_STATE_WAIT_FIRST_RISING", nullptr, nullptr),
    E::Transition(S::SYNC_EVENT_SLAVE_EXIT, nullptr, S::SYNC_STATE_IDLE, nullptr,
                  &C::FSMSlaveSyncExit),
    E::Transition(S::SYNC_EVENT_MASTER_FRAME, nullptr, S::SYNC_STATE_WAIT_FIRST_RISING, nullptr,
                  nullptr),
    E::Transition(S::SYNC_EVENT_SLAVE_FRAME_START, nullptr, S::SYNC_STATE_SYNCED, nullptr,
                  &C::FSMSlaveFirstSyncingRising),
    E::End(),
};

CImageCaptureFennelDualFront::CImageCaptureFennelDualFront(const char* name, CObject* parent,
                                                           int priority, uint64_t baseChannel,
                                                           uint64_t cameraCount)
    : CImageCaptureFennelDualSync(name, parent, priority, baseChannel, cameraCount, kMasterTable,
                                  kSlaveTable) {
    if (CTimerPool::instance)
        m_resyncTimer = CTimerPool::instance->Acquire();
    if (CSemaphorePool::instance)
        m_resyncSignal = CSemaphorePool::instance->ObjectAcquire();
    m_resyncSignalReserved =
        m_resyncSignal && CSignalPool::instance && CSignalPool::instance->Acquire();
}

CImageCaptureFennelDualFront::~CImageCaptureFennelDualFront() {
    // The cameras' frames run the synchronous update that takes the request: they stop first.
    if (Task()) {
        Stop();
        TearDown();
    }
    CaptureBufferRelease();
    ResyncTimerStop();
    if (m_resyncTimer && CTimerPool::instance)
        CTimerPool::instance->Return(m_resyncTimer);
    // Once the task ran on it, its end gave the semaphore and its signal back.
    if (m_resyncSignal && !m_ownSignalHandedOver) {
        if (CSemaphorePool::instance)
            CSemaphorePool::instance->Return(m_resyncSignal);
        if (m_resyncSignalReserved && CSignalPool::instance)
            CSignalPool::instance->Return();
    }
}

void CImageCaptureFennelDualFront::ResyncTimerStart() {
    constexpr uint64_t kPeriods = 3;
    const CImageCaptureFennelStub* slave = PairCamera(m_slaveCamera);
    const uint32_t rate = slave ? slave->FrameRate() : 0;
    if (!m_resyncTimer || !m_resyncSignal)
        return;
    kfx::os::TimerStop(m_resyncTimer);
    m_resyncWatching = false;
    // Without a rate there is no period to wait for: nothing is watched.
    if (rate == 0)
        return;
    // On the line the slave starts a frame only when the master does: a master whose frames the
    // host has lengthened past the slave's own period paces the slave too. Watched at the
    // slave's rate alone, every such frame would outlast the watch and restart the pair, and
    // the restarts would repeat for as long as the long frames last, each costing the colour
    // camera its frames; the watch waits for the longer of the two periods.
    // The sensor reports the frame time it was last programmed with, which reaches the line
    // only after its update delay: a leader put back on short frames still runs the long ones
    // it latched, so the watch also covers the longest frame time of those frame starts.
    uint64_t period = 256000u / rate;
    if (const CImageSensor* lead = SensorOf(PairCamera(m_masterCamera)))
        period = std::max<uint64_t>(
            period, static_cast<uint64_t>(std::ceil(
                        std::max({lead->FrameTimeGet(), m_leaderLongestUs, 0.0f}) / 1000)));
    // A thinned slave ends one frame in each of its periods: the watch counts the frames it
    // delivers, else every thinned stream would be taken for one out of step.
    const uint64_t thinning = std::max<uint16_t>(slave->ThinningPeriod(), 1);
    const uint64_t ms = kPeriods * thinning * period;
    const uint64_t ticks = ms * kfx::os::TicksPerSecond() / 1000u;
    kfx::os::TimerStart(m_resyncTimer, platform::SaturateCast<int>(ticks ? ticks : 1), 0,
                        m_resyncSignal);
    m_resyncWatching = true;
}

void CImageCaptureFennelDualFront::LeaderFrameTimeNote() {
    const CImageSensor* lead = SensorOf(PairCamera(m_masterCamera));
    const float us = lead ? lead->FrameTimeGet() : 0.0f;
    // A length written after this frame start leaves the frame under way at the old one, and
    // the sensor may run the old one for its update delay's further frames (the frame length
    // goes with the exposure).
    if (us >= m_leaderLongestUs) {
        m_leaderLongestUs = us;
        m_leaderLongestStarts = (lead ? lead->ExposureUpdateDelayGet() : 0) + 1;
    } else if (m_leaderLongestStarts > 0) {
        --m_leaderLongestStarts;
    } else {
        m_leaderLongestUs = us;
    }
}

void CImageCaptureFennelDualFront::ResyncTimerStop() {
    m_resyncWatching = false;
    if (m_resyncTimer)
        kfx::os::TimerStop(m_resyncTimer);
}

int CImageCaptureFennelDualFront::InstallDevices() {
    for (size_t slot = 0; slot < m_cameraCount; slot++)
        InstallCamera(slot, slot,
                      [](CImageCaptureMultiCamWrapper& owner, const char* name,
                         uint64_t channel) -> CImageCaptureCore* {
                          return new CImageCaptureFennelStub(
                              name, static_cast<CImageCaptureWrapper*>(&owner), channel);
                      });
    return 0;
}

CImageCaptureFennelStub* CImageCaptureFennelDualFront::FrontCamera(size_t slot) const {
    return static_cast<CImageCaptureFennelStub*>(Camera(slot));
}

void CImageCaptureFennelDualFront::ChannelReset(uint64_t channel) {
    if (channel < m_baseChannel || channel - m_baseChannel >= m_cameraCount)
        return;
    if (CImageCaptureCore* camera = m_cameras[channel - m_baseChannel])
        camera->ChannelReset();
}

// ---- Synchronisation control

void CImageCaptureFennelDualFront::TriggerSyncStart() {
    if (m_syncMode == 0)
        return;
    PostMaster(SYNC_EVENT_HW_SYNC_TRIGGER);
    PostSlave(m_slaveCamera, SYNC_EVENT_HW_SYNC_TRIGGER);
    // Camera 0 is the clock master: its own slave machine stays idle.
    for (size_t slot = 0; slot < kPairCameras; slot++) {
        CImageCaptureFennelStub* camera = PairCamera(slot);
        if (!camera)
            continue;
        const uint16_t configured = camera->ConfiguredPeriod();
        const bool everyFrame = slot == m_everyFrame;
        const uint16_t period = !everyFrame && configured ? configured : 1;
        camera->ThinningSet(period, everyFrame || period < 2);
    }
}

bool CImageCaptureFennelDualFront::ExposureHeld(size_t slot) const {
    // In step the colour camera's exposure waits for the master's frame end, which applies it on
    // the frame the infrared camera's timing follows; the infrared camera's own cycle goes to its
    // sensor as it comes.
    return (m_syncMode == 1 || m_syncMode == 2) && slot == m_masterCamera && MasterBusy();
}

void CImageCaptureFennelDualFront::StopSequence() {
    CaptureBufferRelease();
    ResyncTimerStop();
    PostSlave(m_slaveCamera, SYNC_EVENT_SLAVE_EXIT);
    for (size_t slot = 0; slot < kPairCameras; slot++)
        if (CImageCaptureFennelStub* camera = PairCamera(slot))
            camera->ThinningSet(1, true);
    PostMaster(SYNC_EVENT_MASTER_EXIT);
}

uint32_t CImageCaptureFennelDualFront::MasterSlaveSynchronousUpdate() {
    m_frameCounter++;
    if (!MasterBusy() || m_syncMode == 0)
        return 0;
    CImageCaptureFennelStub* master = PairCamera(m_masterCamera);
    CImageCaptureFennelStub* slave = PairCamera(m_slaveCamera);
    CImageSensor* slaveSensor = SensorOf(slave);
    // The slave's sensor starts on the master's sync line the first time: in mode 2 at its own
    // configuration's rate, otherwise at the master's plus a 32nd, so that its frames end within
    // the master's period.
    if (slave && slave->IsStreaming() && slaveSensor && !slaveSensor->IsStreamingGet()) {
        const uint32_t leading = master ? master->FrameRate() : 0;
        const uint32_t rate = m_syncMode == 2 ? slave->ConfigFrameRate() : leading + leading / 32;
        if (SlaveFollow(rate)) {
            m_followedLines = 0;
            m_leaderLongestUs = 0;
            m_leaderLongestStarts = 0;
            m_firstSync = 1;
            m_records[m_slaveCamera].firstSync = 1;
            // The slave's held frame length starts from the leader's frame as it stands. (The
            // first synchronisation is also said to copy one 64-bit word of the clock master's
            // record into the word after it; which word is not named anywhere, so nothing is
            // copied rather than overwrite a field on a guess.)
            if (const CImageSensor* leadSensor = SensorOf(master))
                slave->HeldExposure().vFrameSize = leadSensor->TotalVGet();
            PostSlave(m_slaveCamera, SYNC_EVENT_RESYNC);
            // The watch starts with the slave's first frame end, not here: the slave's sensor
            // is only now being started, and its start alone can outlast three frame periods.
            ResyncTimerStop();
        }
        return 0;
    }
    if (m_firstSync)
        return 0;
    // A capture request: the leader takes it as its own result over the capture's frames.
    const sAEMetaDataExt* request = CaptureRequest();
    const sAEMetaData* update = nullptr;
    if (request && master && master->IsStreaming()) {
        m_records[m_masterCamera].remaining = m_captureLength;
        master->BracketApply(*request);
    } else if (master && master->IsStreaming() && master->HeldExposure().updateFlags) {
        // Without a capture the leader's held update goes to its sensor now.
        update = &master->HeldExposure();
        master->ExposureApply(*update);
    }
    const bool both = master && master->IsStreaming() && slave && slave->IsStreaming();
    if (both && (m_syncMode == 1 || m_syncMode == 2)) {
        if (request) {
            m_records[m_slaveCamera].remaining = m_captureLength;
            ProcessBracketingRequest(*master, *slave, *request);
        }
        SlaveFrameUpdate(*master, *slave, request != nullptr, update);
    }
    uint32_t cameras = TakesPart(master, m_masterCamera) ? 1 : 0;
    if (both && TakesPart(slave, m_slaveCamera))
        cameras++;
    // Only the flags are cleared: the slave's held frame length, set at its first sync, stands. An
    // update the colour camera took in a capture's frame waits for the next frame without one,
    // which applies it (in mode 1 the slave's frames then follow its frame length).
    HeldExposuresAnswered(master, slave, request != nullptr, false);
    CaptureBufferRelease();
    return cameras;
}

const sAEMetaDataExt* CImageCaptureFennelDualFront::CaptureRequest() const {
    return m_captureBuffer ? &m_captureRecord : nullptr;
}

void CImageCaptureFennelDualFront::CaptureBufferRelease() {
    if (!m_captureBuffer)
        return;
    m_captureBuffer->Release();
    m_captureBuffer = nullptr;
}

void CImageCaptureFennelDualFront::BufferProcessor(size_t input, size_t count, CBuffer** buffers,
                                                   size_t extraBytes, void* extra) {
    const auto at = MultiCamInputSplit(input);
    CBuffer* request = count > 0 ? buffers[0] : nullptr;
    // A request too small for its bracket's lists is no capture; the camera refuses it. Nor is
    // an infrared pattern's or a sequence's: only a regular result brackets.
    const size_t bytes = request && request->PlaneCount() ? request->PlaneSize(0) : 0;
    const auto* record = bytes >= kResultWithoutIllumination
                             ? static_cast<const sAEMetaData*>(request->PlaneAddress(0))
                             : nullptr;
    const bool regular = record && (record->sequenceType == eAESequenceType::Regular ||
                                    record->sequenceType == eAESequenceType::RegularSensorGain ||
                                    record->sequenceType == eAESequenceType::Manual);
    const bool capture = at && at->input == kExposureInput && at->slot == m_masterCamera &&
                         (m_syncMode == 1 || m_syncMode == 2) && MasterBusy() && regular &&
                         record->bracketingActive != 0;
    if (!capture) {
        CImageCaptureFennelDualSync::BufferProcessor(input, count, buffers, extraBytes, extra);
        return;
    }
    // A newer request takes the place of one not yet begun. A colour camera's record ends before
    // the illumination lists, which it never fills. A multi-camera count past the table is kept
    // as it came: the bracket then goes to neither camera.
    CaptureBufferRelease();
    m_captureBuffer = request;
    std::memset(&m_captureRecord, 0, sizeof(m_captureRecord));
    std::memcpy(&m_captureRecord, record, std::min(bytes, sizeof(m_captureRecord)));
    m_captureLength = exposure_match::BracketCaptureLength(m_captureRecord);
    for (size_t i = 1; i < count; i++)
        if (buffers[i])
            buffers[i]->Release();
}

void CImageCaptureFennelDualFront::ProcessBracketingRequest(CImageCaptureFennelStub& lead,
                                                            CImageCaptureFennelStub& slave,
                                                            const sAEMetaDataExt& request) {
    const CImageSensor* leadSensor = SensorOf(&lead);
    const CImageSensor* slaveSensor = SensorOf(&slave);
    const sAEMetaData* current = slave.CurrentExposureRecord();
    if (!leadSensor || !slaveSensor || !current)
        return;
    const size_t count = std::min<size_t>(request.bracketCount, kAEMaxBrackets);
    // Each camera's entries: its own record of a multi-camera bracket, else the one list; by the
    // rule the leader's exposure control takes them by, so that what it refuses neither takes.
    const auto entriesOf = [&](const CImageCaptureFennelStub& camera) -> const EITUpdateParams* {
        const std::span<const EITUpdateParams> entries = camera.BracketEntries(request, request);
        return entries.empty() ? nullptr : entries.data();
    };
    const EITUpdateParams* own = entriesOf(slave);
    // The slave's frames are cut to end within the leader's frames of the bracket.
    const EITUpdateParams* leading = entriesOf(lead);
    const EITUpdateParams* timing = leading ? leading : own;
    if (!own) {
        CLogger::Print("%s: bracket without exposures for ch %zu, not taken by the slave\n", Name(),
                       static_cast<size_t>(slave.Channel()));
        return;
    }
    const auto mode = static_cast<uint8_t>(request.bracketingMode);
    const bool infrared = mode == 5 || mode == 6 || mode == 7 ||
                          request.bracketingMode == eAEBracketingMode::UnifiedSecond ||
                          request.bracketingMode == eAEBracketingMode::MultiChannelUnified;
    const sMetaData* slaveMeta = slave.CurrentMeta();
    const uint16_t focusBase = slaveMeta ? slaveMeta->af.lensPos : 0;
    sBracketWork& w = m_bracketWork;
    w.request = {};
    w.request.bracketingMode = request.bracketingMode;
    w.request.sequenceType = request.sequenceType;
    w.request.updateFlags = request.updateFlags;
    w.request.bracketingActive = request.bracketingActive;
    w.request.bracketParamFlag = request.bracketParamFlag;
    w.request.flash = request.flash;
    w.request.flashStatus = request.flashStatus;
    w.request.flashMode = request.flashMode;
    w.request.requestedContextConfig = kAENoContextConfig;
    w.illumination = request.illumination;
    const ir_pattern::sLeadingBracket* taken = nullptr;
    for (size_t i = 0; i < count; i++) {
        sAEMetaData& record = w.record;
        record = w.request;
        slave.BracketEntryTake(record, own[i], focusBase, request.illumination, i, w.illumination);
        if (infrared) {
            record.sequenceType = eAESequenceType::IlluminatedFrame;
            // The bracket's first frame leads out of the slave's running cycle.
            if (record.isFirstBracket == 1)
                taken = slave.InfraredBracketLead(w.lead) ? &w.lead : nullptr;
        } else {
            // The leader brackets its own exposure; the slave's frames are the bracket's with
            // the slave's exposure, except a first frame that the bracket holds back.
            if (i == 0 && (own[i].updateFlags & kAEUpdateBracketFrame))
                continue;
            SlaveExposureKeep(record, *current);
        }
        record.vFrameSize =
            SlaveFrameLength(*leadSensor, timing[i].vFrameSize & kEntryLines, *slaveSensor);
        record.updateFlags |= kAEUpdateFrameLength;
        record.updateNumber = static_cast<uint16_t>(request.updateNumber + i);
        slave.BracketFrameApply(record, w.illumination, taken);
    }
    // After the bracket the slave returns to its own exposure, as the leader does, unless its
    // infrared cycle takes it back.
    if (count == 0 || taken)
        return;
    sAEMetaData& back = w.record;
    back = *current;
    back.bracketingActive = 0;
    back.bracketingMode = eAEBracketingMode::None;
    back.bracketIndex = back.isFirstBracket = back.isLastBracket = back.preBracket = 0;
    back.sequenceType = eAESequenceType::Regular;
    back.updateFlags = kAEUpdateExposure | kAEUpdateAnalogGain | kAEUpdateDigitalGain |
                       kAEUpdateSensorDigitalGain | kAEUpdateFrameLength;
    back.updateNumber = static_cast<uint16_t>(request.updateNumber + count);
    slave.ExposureApply(back);
}

uint32_t CImageCaptureFennelDualFront::SlaveFrameLength(const CImageSensor& lead,
                                                        uint32_t leadLines,
                                                        const CImageSensor& slave) {
    constexpr uint32_t kMarginLines = 3;
    const float line = slave.LineTimeGet();
    if (line <= 0)
        return 0;
    const float leading =
        lead.LineTimeGet() *
        static_cast<float>(leadLines > kMarginLines ? leadLines - kMarginLines : 0);
    return static_cast<uint32_t>(std::floor(std::max(leading, slave.MinFrameTimeGet()) / line));
}

void CImageCaptureFennelDualFront::SlaveFrameUpdate(CImageCaptureFennelStub& lead,
                                                    CImageCaptureFennelStub& slave, bool capture,
                                                    const sAEMetaData* update) {
    const CImageSensor* leadSensor = SensorOf(&lead);
    const CImageSensor* slaveSensor = SensorOf(&slave);
    const sAEMetaData* current = slave.CurrentExposureRecord();
    sSyncRecord& record = m_records[m_slaveCamera];
    if (!leadSensor || !slaveSensor || !current)
        return;
    // The leader's update reaches its sensor at the leader's next frame start: the slave's goes
    // with it, at the length the update sets. Taken from the leader's sensor once changed, it
    // would come two frames behind, and a leader shortened by its update would run its next
    // frames shorter than the slave's.
    const bool updateSetsLength =
        update && (update->updateFlags & kAEUpdateFrameLength) && update->vFrameSize != 0;
    const uint32_t leadLines = updateSetsLength ? update->vFrameSize : leadSensor->TotalVGet();
    if (!update && leadLines == m_followedLines && !record.exposureReset && !capture)
        return;
    // The slave's own exposure stands: only its timing follows. The record is the frame under
    // way's, and outside a capture it goes as `KeepExposure`, which the update queue takes
    // without its exposure: an exposure the infrared camera queued for a later frame, before or
    // after this, is not set back to it. A capture's record goes after the bracket's return to
    // that same exposure (`ProcessBracketingRequest`).
    sAEMetaData held = *current;
    held.sequenceType =
        capture ? eAESequenceType::FollowerFrameLength : eAESequenceType::KeepExposure;
    const uint16_t focus = capture ? kAEUpdateFocusPosition : 0;
    if (m_syncMode == 2) {
        held.updateFlags = kAEUpdateMetadataOnly | focus;
    } else {
        held.updateFlags = kAEUpdateExposure | kAEUpdateFrameLength | focus;
        held.vFrameSize = SlaveFrameLength(*leadSensor, leadLines, *slaveSensor);
    }
    // No flag byte of the leader's held exposure is copied into the slave's, nor set on the
    // leader before its apply: no field of the record is known to be the one, and a guessed one
    // would overwrite a field the exposure's readers use.
    if (slave.FrameLengthApply(held) == 0)
        m_followedLines = leadLines;
    record.firstSync = 0;
    record.exposureReset = 0;
}

void CImageCaptureFennelDualFront::SessionRecordsUpdate(size_t slot) {
    CImageCaptureFennelStub* master = PairCamera(m_masterCamera);
    if (m_syncMode == 0 || !master)
        SessionRecordUpdate(slot, 0xFF, 0xFF, 0);
    else
        SessionRecordUpdate(slot, static_cast<uint8_t>(m_everyFrame),
                            static_cast<uint8_t>(m_masterCamera),
                            static_cast<uint32_t>(master->OutputFrameCounter()));
}

int CImageCaptureFennelDualFront::SyncValueWrite(uint32_t value) {
    switch (value) {
    case 3:
    case 4: {
        m_syncMode = value == 3 ? 1 : 2;
        if (SensorOf(PairCamera(m_masterCamera)))
            TriggerSyncStart();
        return 0;
    }
    case 2:
        m_syncMode = 0;
        StopSequence();
        return 0;
    case 1:
        m_captureLength = 0;
        m_syncMode = 3;
        PostMaster(SYNC_EVENT_CAPTURE);
        return 0;
    default:
        if (DbgLevelGet() >= 10)
            CLogger::Print("wrong value ! \n");
        return -1;
    }
}

int CImageCaptureFennelDualFront::PairPropertyWrite(size_t slot, uint32_t property,
                                                    uint32_t value) {
    switch (property) {
    case 0x0535:
        // Camera 0 drives the front pair's timing: that is the only clock master there is.
        m_masterCamera = 0;
        if (value == 2)
            return 0;
        if (DbgLevelGet() >= 10)
            CLogger::Print("Unsupported clock master %d\n", static_cast<int>(value));
        return -1;
    case 0x0536:
        // Only the infrared camera (3) or the colour camera runs every frame.
        m_everyFrame = value == 3 ? 1 : 0;
        return 0;
    default:
        return CImageCaptureFennelDualSync::PairPropertyWrite(slot, property, value);
    }
}

bool CImageCaptureFennelDualFront::PairPropertyRead(size_t slot, uint32_t property,
                                                    uint32_t& value) const {
    if (property == 0x0536) {
        value = m_everyFrame;
        return true;
    }
    return CImageCaptureFennelDualSync::PairPropertyRead(slot, property, value);
}

unsigned long CImageCaptureFennelDualFront::CmdProcessor(unsigned long id, unsigned long bytes,
                                                         unsigned long capacity, void* params) {
    auto* p = static_cast<uint8_t*>(params);
    if (!p || bytes < sizeof(uint64_t))
        return CImageCaptureFennelDualSync::CmdProcessor(id, bytes, capacity, params);
    uint64_t channel;
    std::memcpy(&channel, p, sizeof(channel));
    const auto command = static_cast<int32_t>(id);
    const bool ours = channel >= m_baseChannel && channel - m_baseChannel < kPairCameras;
    const auto slot = static_cast<size_t>(channel - m_baseChannel);
    if (ours && command == kICCmdCaptureStart) {
        if (slot == m_masterCamera)
            m_frameCounter = 0;
        TriggerSyncStart();
    } else if (ours && command == kICCmdCaptureStop) {
        if (m_syncMode != 0) {
            ResyncTimerStop();
            PostSlave(m_slaveCamera, SYNC_EVENT_SLAVE_EXIT);
            for (size_t k = 0; k < kPairCameras; k++)
                if (CImageCaptureFennelStub* camera = PairCamera(k))
                    camera->ThinningSet(1, true);
            PostMaster(SYNC_EVENT_MASTER_EXIT);
        }
        m_firstSync = 0;
        m_zoomPending[slot] = 0;
        // A capture that has not begun does not outlive the stream it was asked of.
        CaptureBufferRelease();
    }
    return CImageCaptureFennelDualSync::CmdProcessor(id, bytes, capacity, params);
}

long CImageCaptureFennelDualFront::SignalProcessor(long semaphore) {
    CImageCaptureFennelStub* master = PairCamera(m_masterCamera);
    CImageCaptureFennelStub* slave = PairCamera(m_slaveCamera);
    const auto is = [semaphore](CImageCaptureFennelStub* camera, eICSignal signal) {
        return camera && semaphore == camera->Signal(signal);
    };
    const bool masterStart = is(master, kICSignalRVSync);
    const bool slaveStart = is(slave, kICSignalRVSync);
    const bool masterEnd = is(master, kICSignalFrameDone);
    const bool slaveEnd = is(slave, kICSignalFrameDone);
    const bool synchronised = m_syncMode != 0;
    if (m_resyncSignal && semaphore == m_resyncSignal) {
        m_resyncWatching = false;
        PostMaster(SYNC_EVENT_RESYNC_TIMER);
        return 0;
    }
    // The machines take a frame start before the camera does: the slave's first one has put the
    // pair in step, and counted down the first synchronisation, by the time either camera
    // handles it.
    if (masterStart && MasterBusy())
        PostMaster(SYNC_EVENT_MASTER_FRAME_START);
    if (masterStart) {
        m_slaveStartsInFrame = m_slaveEndsInFrame = 0;
        m_masterStartCode = master->StartTimeCode();
        LeaderFrameTimeNote();
    }
    if (slaveEnd)
        ++m_slaveEndsInFrame;
    if (slaveStart) {
        ++m_slaveStartsInFrame;
        m_slaveStartCode = slave->StartTimeCode();
        if (SlaveState(m_slaveCamera) == SYNC_STATE_WAIT_FIRST_RISING)
            PostMaster(SYNC_EVENT_SLAVE_FIRST_START);
        if (SlaveState(m_slaveCamera) != SYNC_STATE_IDLE)
            PostSlave(m_slaveCamera, SYNC_EVENT_SLAVE_FRAME_START);
    }
    if (synchronised && is(PairCamera(m_everyFrame), kICSignalRVSync))
        ApplySynchronizedZoom();
    // A replayed frame's time-out was reported when the frame first ran.
    if (CImageCaptureFennelStub* camera = is(master, kICSignalFrameDoneTimeout)  ? master
                                          : is(slave, kICSignalFrameDoneTimeout) ? slave
                                                                                 : nullptr;
        camera && !camera->Replaying()) {
        CLogger::Print(synchronised
                           ? "%s: SYNC \x1b[31m Frame done timeout!\x1b[0m frameCount = %d\n"
                           : "%s: \x1b[31mFrame done timeout!\x1b[0m frameCount = %d\n",
                       Name(), static_cast<int>(camera->OutputFrameCounter()));
        for (CImageCaptureFennelStub* c : {master, slave})
            if (CImageSensor* sensor = SensorOf(c); sensor && (synchronised || c == camera))
                sensor->EventDump();
    }
    // The session records follow each camera's own frame end, in the form of the mode.
    if (synchronised && (masterEnd || slaveEnd))
        SessionRecordsUpdate(masterEnd ? m_masterCamera : m_slaveCamera);
    // Each camera handles its own signal: a frame end is never held back, so a slave that ends
    // early loses no frame; the machines only follow the order. This departs from the pair's
    // design on purpose: there the slave's frame end waits for the master's, is handled with
    // it, and is consumed unhandled while the slave is out of step, which loses the frame and
    // keeps its buffers from the readers until the stop. The master's pairing, its sync tag and
    // the flash marks come on its frame end here, not on its DMA done, with the sensor's frame
    // the machines count. What reaches the host of the pairing is each frame's sync tag (an
    // infrared frame carries the tag of the colour frame it was paired with); each camera's
    // frames go out on their own channel, in their own order.
    const long result = CImageCaptureFennelDualSync::SignalProcessor(semaphore);
    // The wrapper writes a free camera's updates at its frame start; synchronised, the pair.
    if (synchronised && (masterStart || slaveStart))
        (masterStart ? master : slave)->SyncedFrameStart();
    if (!synchronised) {
        if (masterEnd && MasterBusy())
            PostMaster(SYNC_EVENT_MASTER_FRAME_END_UNSYNCED);
        if (slaveEnd && SlaveState(m_slaveCamera) != SYNC_STATE_IDLE)
            PostSlave(m_slaveCamera, SYNC_EVENT_SLAVE_FRAME_END_UNSYNCED);
        return result;
    }
    if (masterEnd) {
        const bool busy = MasterBusy();
        PostMaster(SYNC_EVENT_MASTER_FRAME_END);
        if (busy)
            PostSlave(m_slaveCamera, SYNC_EVENT_MASTER_FRAME);
        const int state = MasterState();
        if (state == SYNC_STATE_SYNCED || state == SYNC_STATE_WAIT_FIRST_RISING) {
            // In mode 2 the slave runs at its own configuration's rate, not cut to the master's
            // frames: on the line its frames end before the master's, each one early, and the
            // master's frame end pairs it before its next frame starts. That pairing is the slave
            // in step, and it gives the watch three more periods; without it the watch started
            // on the first early end would restart a pair running in step. A slave whose frame
            // started again before the pairing (it sits in SLAVE_ERROR) gives nothing.
            const bool earlyInFrame =
                m_syncMode == 2 && SlaveState(m_slaveCamera) == SYNC_STATE_SLAVE_EARLY;
            // A slave in SLAVE_ERROR ended a frame early and has started another since; the
            // slave table's only way back from there is the watch's restart, which puts the
            // leader back on its configuration's frame length. Behind a leader the host
            // lengthened past the slave's own period in mode 2, the slave's frame end follows the
            // master's in every long period, so each would be taken as early and the pair
            // restarted. Departing from the slave table, the frame the slave now runs is taken as
            // paired with this master frame (SLAVE_ERROR to SYNCED, then PAIRED) exactly when all
            // three hold: it is the slave's only frame start since the master's last one, no slave
            // frame has ended since the master's start, and the slave's start time code is no
            // earlier than the master's and at most kOnTheLineUs after it (the interfaces' time
            // codes, 6 a microsecond). A sensor on the line starts its frame on the master's
            // pulse, a few of its lines later; a slave that ended a frame inside the master's, or
            // whose start comes later in it, is not on the line and is left to the watch.
            constexpr uint64_t kOnTheLineUs = 100;
            const bool onTheLine = m_slaveStartCode >= m_masterStartCode &&
                                   (m_slaveStartCode - m_masterStartCode) / 6 <= kOnTheLineUs;
            const bool runningFrameInStep = SlaveState(m_slaveCamera) == SYNC_STATE_SLAVE_ERROR &&
                                            m_slaveStartsInFrame == 1 && m_slaveEndsInFrame == 0 &&
                                            onTheLine;
            PostSlave(m_slaveCamera, SYNC_EVENT_MASTER_FRAME_PAIRED);
            if (runningFrameInStep && SlaveState(m_slaveCamera) == SYNC_STATE_SYNCED)
                PostSlave(m_slaveCamera, SYNC_EVENT_MASTER_FRAME);
            if (earlyInFrame && SlaveState(m_slaveCamera) == SYNC_STATE_SYNCED && slave &&
                !slave->Replaying())
                ResyncTimerStart();
        }
    }
    if (slaveEnd) {
        PostSlave(m_slaveCamera, SYNC_EVENT_SLAVE_FRAME_END);
        const int state = SlaveState(m_slaveCamera);
        switch (state) {
        case SYNC_STATE_SLAVE_EARLY:
            PostMaster(SYNC_EVENT_SLAVE_OUT_OF_STEP);
            break;
        case SYNC_STATE_SYNCED:
            PostMaster(SYNC_EVENT_SLAVE_FRAME_DONE);
            break;
        case SYNC_STATE_IDLE:
            PostMaster(SYNC_EVENT_TIMEOUT);
            break;
        default:
            break;
        }
        // Each slave frame end gives the slave three more of its periods; an early one leaves
        // the watch running from the last frame end that was in step, or starts it when none
        // runs: a slave just started on the line whose frames all end early would otherwise
        // keep the pair out of step with no watch to restart it. A slave out of the
        // synchronisation is not watched: its last frame end after a stop would otherwise end
        // the watch in the next start's locking and restart it.
        if ((state != SYNC_STATE_SLAVE_EARLY || !m_resyncWatching) && state != SYNC_STATE_IDLE &&
            slave && !slave->Replaying())
            ResyncTimerStart();
    }
    return result;
}

// ---- The master's machine

int CImageCaptureFennelDualFront::FSMMasterHWSyncTrigger(void* self) {
    C& owner = Owner(self);
    owner.m_captureLength = 0;
    if (CImageSensor* sensor = SensorOf(owner.PairCamera(owner.m_masterCamera)))
        sensor->SetSyncMode(kSensorSyncMaster);
    return 0;
}

// The front pair's tag counts at least one camera, an update that counted none (the lock, the
// first synchronisation) included; the rear pair's tag carries the count as it is.
uint32_t CImageCaptureFennelDualFront::TagCount(uint32_t updates) {
    return updates ? updates : 1;
}

int CImageCaptureFennelDualFront::FSMMasterSyncTagUpdate(void* self) {
    C& owner = Owner(self);
    owner.SyncTagWrite(TagCount(owner.MasterSlaveSynchronousUpdate()), kSyncTagMode);
    return 0;
}

int CImageCaptureFennelDualFront::FSMMasterSyncProcessFrame(void* self) {
    C& owner = Owner(self);
    owner.CaptureRequestsAdd();
    // The every-frame camera keeps its margin; the clock master leads the timing.
    owner.PairFlagsSet(owner.m_everyFrame, owner.m_masterCamera);
    owner.FlashMarksShare();
    // The master sensor's optical centre is the master frame's: where it is corrected, where
    // its distortion is centred and where it stood uncorrected.
    CImageCaptureFennelStub* master = owner.PairCamera(owner.m_masterCamera);
    if (const CImageSensor* sensor = SensorOf(master); sensor && master->CurrentMeta()) {
        int16_t x = 0, y = 0;
        sensor->OpticalCenterGet(&x, &y);
        sDistortionMetaData& d = master->CurrentMeta()->distortion;
        d.opticalCentre = d.distortionCentre =
            d.uncorrectedCentre = {static_cast<float>(x), static_cast<float>(y)};
    }
    owner.SyncTagWrite(TagCount(owner.MasterSlaveSynchronousUpdate()), kSyncTagMode);
    owner.SyncFramesCount();
    return 0;
}

void CImageCaptureFennelDualFront::FlashMarksShare() {
    CImageCaptureFennelStub* cameras[] = {PairCamera(0), PairCamera(1)};
    sMetaData* meta[2] = {};
    for (size_t k = 0; k < kPairCameras; k++)
        if (!cameras[k] || !(meta[k] = cameras[k]->CurrentMeta()))
            return;
    const sMetaData& every = *meta[m_everyFrame];
    if (every.flash.frameCount == 1) {
        // The flash's first frame: both frames carry the every-frame camera's marks.
        const sFlashMetaData marks = every.flash;
        for (sMetaData* m : meta) {
            m->flash.frameValues[0] = marks.frameValues[0];
            m->flash.frameValues[1] = marks.frameValues[1];
        }
        meta[1]->flash.afPhase = marks.afPhase;
        return;
    }
    FlashMarksOutsideFlashFrame(*meta[0], *meta[1]);
    meta[1]->flash.afPhase = eFlashPhase::Unset;
}

// The slave's frame ends stopped coming: both sensors are set on the line again, the slave's
// machine from idle (it takes the trigger only there), and each streaming camera starts its
// capture path over, so that no frame is left waiting for an end that will not come.
int CImageCaptureFennelDualFront::FSMMasterErrHandleRestart(void* self) {
    C& owner = Owner(self);
    owner.ResyncTimerStop();
    owner.m_restarts++;
    owner.m_firstSync = 0;
    owner.m_followedLines = 0;
    if (owner.DbgLevelGet() >= 10)
        CLogger::Print("%s: slave out of sync, restarting the synchronisation\n", owner.Name());
    owner.PostMaster(SYNC_EVENT_HW_SYNC_TRIGGER);
    owner.PostSlave(owner.m_slaveCamera, SYNC_EVENT_SLAVE_EXIT);
    owner.PostSlave(owner.m_slaveCamera, SYNC_EVENT_HW_SYNC_TRIGGER);
    for (size_t slot = 0; slot < kPairCameras; slot++)
        if (CImageCaptureFennelStub* camera = owner.PairCamera(slot);
            camera && camera->IsStreaming())
            camera->OutOfSyncErrorRecoverStart();
    return 0;
}

// ---- A slave's machine

int CImageCaptureFennelDualFront::FSMSlaveFirstSyncingRising(void* record) {
    Record(record).firstRising = 1;
    return 0;
}

int CImageCaptureFennelDualFront::FSMSlaveErrorHandling(void*) {
    return 0;
}
