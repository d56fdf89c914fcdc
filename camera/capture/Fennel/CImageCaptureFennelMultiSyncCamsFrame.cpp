// The synchronised frame: while the rear cameras run in step, the clock master paces the
// firmware's per-frame work. A slave's frame end and raw done wait for the master's; at the
// master's frame end every slave either takes its frame or leaves it out, by its frame-rate
// ratio, and every camera's frames carry the same synchronisation word.

#include <cstring>

#include "camera/bases/CImageSensor/CImageSensor.h"
#include "camera/capture/CImageCaptureCore.h"
#include "camera/capture/Fennel/CImageCaptureFennelMultiSyncCams.h"
#include "kfx/core/CLogger.h"
#include "kfx/core/log.h"

namespace {

constexpr uint64_t kSlotChannel[] = {0, 1, 4, 5};
constexpr uint32_t kSyncCounterBits = 0xFFFFFF;
constexpr unsigned kGoCountShift = 24;
constexpr uint32_t kGoCountBits = 0xF;
constexpr uint32_t kSynchronisedBit = 1u << 31;

}  // namespace

bool CImageCaptureFennelMultiSyncCams::HasRVSync(size_t slot) const {
    const CImageCaptureCore* camera = Camera(slot);
    return camera && camera->m_rvsyncTime != 0;
}

bool CImageCaptureFennelMultiSyncCams::Stopping(size_t slot) const {
    const CImageCaptureCore* camera = Camera(slot);
    return camera && camera->m_streamingState == kICStreamStopping;
}

void CImageCaptureFennelMultiSyncCams::ExposureTrigger(size_t slot, bool frameStart) {
    CImageCaptureCore* camera = Camera(slot);
    if (!camera)
        return;
    if (camera->m_streaming)
        camera->AEUpdateTrigger(frameStart);
    // A new frame: the sensor takes a pending frame-rate ratio and its quiet time.
    if (frameStart)
        camera->UpdateSensorParams();
}

void CImageCaptureFennelMultiSyncCams::validateForFDTO(bool complete, size_t slot) {
    if (complete)
        m_cameraMask = 0;
    else
        m_cameraMask |= 1u << slot;
}

void CImageCaptureFennelMultiSyncCams::SyncWordsWrite() {
    const uint32_t word = (m_syncCounter & kSyncCounterBits) |
                          (m_goCount & kGoCountBits) << kGoCountShift |
                          (m_syncMode != 0 ? kSynchronisedBit : 0);
    for (size_t slot = 0; slot < m_cameraCount; slot++)
        if (CImageCaptureCore* camera = m_cameras[slot])
            camera->m_sync.syncWord = camera->m_streaming ? word : 0;
}

long CImageCaptureFennelMultiSyncCams::SynchronisedSignal(long semaphore) {
    CImageCaptureCore* master = Camera(m_clockMaster);
    if (master && semaphore == master->Signal(kICSignalRVSync))
        ApplySynchronizedZoom();
    long result = -1;
    for (size_t slot = 0; slot < m_cameraCount; slot++) {
        CImageCaptureCore* camera = m_cameras[slot];
        if (!camera)
            continue;
        if (semaphore == camera->Signal(kICSignalRVSync))
            return SyncRVSync(slot, semaphore);
        if (semaphore == camera->Signal(kICSignalFrameDone))
            return slot == m_clockMaster ? MasterFrameEnd(semaphore)
                                         : SlaveFrameEnd(slot, semaphore);
        if (semaphore == camera->Signal(kICSignalRawDmaDone))
            return slot == m_clockMaster ? MasterRawDone(semaphore) : SlaveRawDone(slot, semaphore);
        if (semaphore == camera->Signal(kICSignalSourceDone))
            return SyncSourceDone(slot);
        result = camera->SignalProcessor(semaphore);
        if (result == 0)
            return 0;
    }
    return result;
}

long CImageCaptureFennelMultiSyncCams::SyncRVSync(size_t i, long semaphore) {
    CImageCaptureCore& camera = CameraOf(i);
    sSlotSync& block = m_slotSync[i];
    // A new synchronised frame begins: the oldest exposure result held for it goes in.
    bool frameUnderWay = false;
    for (size_t k = 0; k < m_cameraCount; k++)
        frameUnderWay =
            frameUnderWay || (m_cameras[k] && m_cameras[k]->m_armed && m_slotSync[k].rvsyncSeen);
    if (!frameUnderWay)
        m_aeCache.DrainOne([this](size_t slot, std::span<const uint8_t> bytes) {
            std::memset(&m_working, 0, sizeof m_working);
            std::memcpy(&m_working, bytes.data(), std::min(bytes.size(), sizeof m_working));
            const sAEMetaDataExt held = m_working;
            MultiAeControl(slot, held);
        });
    // The frame now starting was armed for: this camera's update for it is issued.
    if (camera.m_outputFrameCounter > 0) {
        const sMetaData* starting = camera.Meta(camera.m_metaCurrent);
        if (starting && starting->frameValid) {
            block.goIssued = true;
            m_goCount++;
        } else if (DbgLevelGet() >= kDbgLevelWarning) {
            CLogger::Error("WRN: ", __FILE_NAME__, __LINE__, "Mismatch: ch %zu, issueGo %d, fc %d",
                           static_cast<size_t>(camera.Channel()), block.goIssued ? 1 : 0,
                           static_cast<int>(camera.m_outputFrameCounter));
        }
    }
    // A frame-rate ratio that changed takes effect at the camera's frame start: its sensor
    // leaves out the frames of the sync line between two of its own.
    sICSyncState& sync = camera.m_sync;
    if (i != m_clockMaster && sync.ratioChangePending && camera.m_sensor) {
        camera.m_sensor->FrameSkipIntervalSet(sync.targetRatio);
        sync.currentRatio = sync.targetRatio;
        sync.ratioChangePending = false;
    }
    const long result = camera.SignalProcessor(semaphore);
    if (i == m_clockMaster) {
        MasterSlaveSwitch();
        ExposureTrigger(i, true);
        validateForFDTO(false, i);
        for (size_t j = 0; j < m_cameraCount; j++) {
            CImageCaptureCore* other = m_cameras[j];
            if (j == i || !other || !other->m_sensor || !HasRVSync(j))
                continue;
            RatioRetarget(j, camera.Meta(camera.m_metaCurrent));
            const sMetaData* starting = other->Meta(other->m_metaCurrent);
            if ((starting && !starting->frameValid) || m_slotSync[j].rvsyncSeen) {
                ExposureTrigger(j, true);
                validateForFDTO(false, j);
            }
        }
        DistortionMetaUpdate(kMaxCameras);
    } else {
        CImageCaptureCore* master = Camera(m_clockMaster);
        const sMetaData* starting = camera.Meta(camera.m_metaCurrent);
        if (master && master->m_sensor && !HasRVSync(m_clockMaster)) {
            MasterSlaveSwitch();
            ExposureTrigger(i, true);
            validateForFDTO(false, i);
        } else if (starting && starting->frameValid && m_slotSync[m_clockMaster].rvsyncSeen) {
            ExposureTrigger(i, true);
            validateForFDTO(false, i);
        }
        // A replayed frame brings its own distortion input: every camera's record follows.
        if (camera.InReplay())
            DistortionMetaUpdate(kMaxCameras);
    }
    block.rawDoneHeld = false;
    block.frameEnd = false;
    block.rvsyncSeen = true;
    block.sifrSkipAtStart = camera.m_sensor ? camera.m_sensor->SifrSkipRatioGet() : 0;
    const uint64_t now = camera.m_rvsyncTime;
    block.nextRVSync = block.lastRVSync ? 2 * now - block.lastRVSync : 0;
    block.lastRVSync = now;
    return result;
}

void CImageCaptureFennelMultiSyncCams::RatioRetarget(size_t j, const sMetaData* lead) {
    sICSyncState& s = CameraOf(j).m_sync;
    // A bracket or a flash frame of the master's is taken by the overridden slaves at the
    // master's own rate.
    const bool special = lead && (lead->ae.preBracket != 0 || lead->ae.bracketingActive != 0 ||
                                  lead->flash.flashFrame != 0);
    if (special && j < 32 && (m_ratioOverrideMask >> j & 1u) != 0) {
        s.ratioChangePending = s.targetRatio != 1 || s.currentRatio != 1;
        s.targetRatio = 1;
        return;
    }
    s.ratioChangePending = s.ratioChangePending || s.currentRatio != s.targetRatio;
}

bool CImageCaptureFennelMultiSyncCams::SifrSkipChanged(size_t j) const {
    const CImageCaptureCore& camera = CameraOf(j);
    return camera.m_sensor && camera.m_sensor->SifrSkipRatioGet() != m_slotSync[j].sifrSkipAtStart;
}

void CImageCaptureFennelMultiSyncCams::SkipDecide(size_t j, bool masterFrameEndSeen) {
    CImageCaptureCore& camera = CameraOf(j);
    const sICSyncState& sync = camera.m_sync;
    const bool switching = m_switchPending && (j == m_clockMaster || j == m_requestedMaster);
    const bool skip = sync.currentRatio >= 2 && !sync.ratioChangePending && !switching &&
                      !SifrSkipChanged(j) && masterFrameEndSeen;
    sSlotSync& block = m_slotSync[j];
    block.skipping = skip;
    block.skipCountdown = skip ? sync.currentRatio - 1u : 0;
    camera.m_sync.armed = !skip;
}

void CImageCaptureFennelMultiSyncCams::SlaveFrameEndProcess(size_t j) {
    CImageCaptureCore& camera = CameraOf(j);
    CImageCaptureCore* master = Camera(m_clockMaster);
    // The frames of one synchronised frame name the same cameras and the same place in a flash
    // sequence.
    if (master && master->m_sensor && HasRVSync(m_clockMaster)) {
        const sMetaData* from = master->Meta(master->m_metaCurrent);
        if (sMetaData* to = camera.Meta(camera.m_metaCurrent); from && to && from != to) {
            to->flash = from->flash;
            to->syncChannelMask = from->syncChannelMask;
        }
    }
    camera.SignalProcessor(camera.Signal(kICSignalFrameDone));
    m_slotSync[j].frameEnd = false;
    m_slotSync[j].rvsyncSeen = false;
}

long CImageCaptureFennelMultiSyncCams::MasterFrameEnd(long semaphore) {
    const size_t m = m_clockMaster;
    CImageCaptureCore& master = CameraOf(m);
    if (master.m_outputFrameCounter == 0)
        m_goCount = 1;
    // A frame end without its frame start belongs to no synchronised frame.
    if (!HasRVSync(m)) {
        if (DbgLevelGet() >= kDbgLevelWarning)
            CLogger::Error("WRN: ", __FILE_NAME__, __LINE__,
                           "Spurious FVSync irq without RVSync, ignore!!");
        return 0;
    }
    MasterSlaveSynchronousUpdate();
    SyncWordsWrite();
    m_goCount = 0;
    sSlotSync& own = m_slotSync[m];
    own.frameEnd = true;
    if (Stopping(m))
        own.goIssued = false;
    if (SensorStreams(m) && own.rvsyncSeen) {
        master.m_sync.armed = true;
        if (sMetaData* meta = master.Meta(master.m_metaCurrent)) {
            uint8_t channels = 0;
            for (size_t k = 0; k < m_cameraCount; k++) {
                if (SensorStreams(k) && m_slotSync[k].rvsyncSeen)
                    channels |= static_cast<uint8_t>(1u << kSlotChannel[k]);
                else if (m_cameras[k] && !SensorStreams(k) && HasRVSync(k))
                    CLogger::Print("WRN:%s: not streaming but timeStampRVsync %llu > 0\n", Name(),
                                   static_cast<unsigned long long>(m_cameras[k]->m_rvsyncTime));
            }
            meta->syncChannelMask = channels;
        }
        master.SignalProcessor(semaphore);
        own.rvsyncSeen = false;
    }
    for (size_t j = 0; j < m_cameraCount; j++) {
        if (j == m || !SensorStreams(j))
            continue;
        CImageCaptureCore& slave = CameraOf(j);
        sSlotSync& block = m_slotSync[j];
        if (block.rvsyncSeen) {
            // Its frame end comes, or came: the normal case.
            if (block.frameEnd) {
                SkipDecide(j, true);
                SlaveFrameEndProcess(j);
            }
            continue;
        }
        // A frame of the master's that this slave had no frame in.
        if (block.skipping && block.skipCountdown != 0)
            block.skipCountdown--;
        const bool switching = m_switchPending && (j == m || j == m_requestedMaster);
        const bool due = slave.m_sync.ratioChangePending || SifrSkipChanged(j) ||
                         (block.skipping && block.skipCountdown == 0) || switching;
        if (due && slave.m_outputFrameCounter > 0) {
            // Its interface is armed now for its next frame.
            slave.m_sync.armed = true;
            SlaveFrameEndProcess(j);
            block.skipping = false;
            block.skipCountdown = 0;
        } else {
            slave.m_sync.armed = false;
            ExposureTrigger(j, false);
            validateForFDTO(false, j);
            if (sMetaData* starting = slave.Meta(slave.m_metaCurrent))
                starting->frameValid = false;
        }
    }
    const CImageCaptureCore* hw = Camera(static_cast<size_t>(m_hwSyncMaster));
    const uint32_t hwFrame = hw ? static_cast<uint32_t>(hw->OutputFrameCounter()) : 0;
    for (size_t k = 0; k < m_cameraCount; k++)
        if (m_cameras[k])
            SessionRecordUpdate(k, static_cast<uint8_t>(m_clockMaster),
                                static_cast<uint8_t>(m_hwSyncMaster), hwFrame);
    return 0;
}

long CImageCaptureFennelMultiSyncCams::SlaveFrameEnd(size_t i, long) {
    CImageCaptureCore& camera = CameraOf(i);
    CImageCaptureCore* master = Camera(m_clockMaster);
    const bool masterWaits = master && master->m_sensor && !HasRVSync(m_clockMaster);
    // The master has not started: the slave alone drives the counter.
    if (masterWaits) {
        MasterSlaveSynchronousUpdate();
        SyncWordsWrite();
        m_goCount = 0;
    }
    sSlotSync& block = m_slotSync[i];
    if (Stopping(i))
        block.goIssued = false;
    const bool masterRuns = !master || !master->m_sensor || HasRVSync(m_clockMaster);
    if (!m_slotSync[m_clockMaster].frameEnd && masterRuns && camera.m_outputFrameCounter != 0) {
        block.frameEnd = true;  // processed at the master's frame end
        return 0;
    }
    SkipDecide(i, m_slotSync[m_clockMaster].frameEnd);
    const bool masterStopped = master && master->m_streamingState == kICStreamStopped;
    // A replaying camera's frame ends come from its input, not from a master's frame; a slave
    // whose sensor has split phase detection takes its own frame ends while the master waits.
    // A stopping slave takes its frame end too: its stop ends there, and a master that never
    // starts would otherwise hold it for good.
    const bool splitPD = camera.m_sensor && camera.m_sensor->SplitPDOnGet();
    if (!masterWaits || masterStopped || camera.InReplay() || splitPD || Stopping(i)) {
        SlaveFrameEndProcess(i);
    } else {
        block.frameEnd = false;
        block.rvsyncSeen = false;
    }
    return 0;
}

long CImageCaptureFennelMultiSyncCams::MasterRawDone(long) {
    m_slotSync[m_clockMaster].rawDoneHeld = true;
    long result = -1;
    for (size_t k = 0; k < m_cameraCount; k++) {
        CImageCaptureCore* camera = m_cameras[k];
        if (!camera)
            continue;
        // A replaying camera's raw input runs without its sensor streaming.
        if (!SensorStreams(k) && !camera->InReplay()) {
            result = camera->m_sensor ? 0 : -1;
            continue;
        }
        if (m_slotSync[k].rawDoneHeld) {
            m_slotSync[k].rawDoneHeld = false;
            result = camera->SignalProcessor(camera->Signal(kICSignalRawDmaDone));
        }
    }
    if (const CImageCaptureCore* master = Camera(m_clockMaster); master && master->InReplay())
        m_slotSync[m_clockMaster].rawDoneHeld = false;
    return result;
}

long CImageCaptureFennelMultiSyncCams::SlaveRawDone(size_t i, long semaphore) {
    CImageCaptureCore* master = Camera(m_clockMaster);
    if (m_slotSync[m_clockMaster].frameEnd ||
        (master && master->m_sensor && !HasRVSync(m_clockMaster))) {
        m_slotSync[i].rawDoneHeld = false;
        return CameraOf(i).SignalProcessor(semaphore);
    }
    m_slotSync[i].rawDoneHeld = true;  // processed at the master's raw done
    return 0;
}

long CImageCaptureFennelMultiSyncCams::SyncSourceDone(size_t i) {
    m_slotSync[i].goIssued = false;
    for (size_t k = 0; k < m_cameraCount; k++)
        if (m_cameras[k] && m_cameras[k]->m_sensor && m_slotSync[k].goIssued)
            return 0;
    // Every camera's frame is done: the synchronised frame is complete. The master's frame end
    // stays seen until its next frame start: a slave whose frame end comes after the master's
    // frame completed is served at once, not held a frame and left unarmed.
    validateForFDTO(true, i);
    if (m_switchPending) {
        m_switchPending = false;
        m_clockMaster = m_requestedMaster;
    }
    return 0;
}
