// The synchroniser's slave start: a slave that streams at the wrapper level but whose sensor does
// not yet starts at the master's frame end with the master's exposure matched to its sensor.

#include "camera/bases/CImageSensor/CImageSensor.h"
#include "camera/capture/CImageCaptureCore.h"
#include "camera/capture/Fennel/CImageCaptureFennelMultiSyncCams.h"
#include "camera/capture/exposure_matching.h"
#include "kfx/core/CLogger.h"
#include "kfx/core/log.h"

using exposure_match::TimingOf;

// Called at the clock master's frame end, and at a slave's while the master has yet to start. The
// counter advances before the first early return because both callers write it into the sync words
// straight afterwards, whether or not a slave starts here. The rest needs a hardware sync master
// with a sensor and a current frame record, the source of the exposure to match.
void CImageCaptureFennelMultiSyncCams::MasterSlaveSynchronousUpdate() {
    m_syncCounter++;
    if (SyncState() != kSynchronised || m_syncMode == 0 || m_hwSyncMaster < 0 ||
        static_cast<uint64_t>(m_hwSyncMaster) >= m_cameraCount)
        return;
    const size_t hwSlot = static_cast<size_t>(m_hwSyncMaster);
    CImageCaptureCore* hw = m_cameras[hwSlot];
    const sMetaData* masterMeta = hw && hw->m_sensor ? hw->Meta(hw->m_metaCurrent) : nullptr;
    if (!masterMeta)
        return;
    for (size_t k = 0; k < m_cameraCount; k++) {
        CImageCaptureCore* camera = m_cameras[k];
        // A sensor that already streams is passed over, so a running slave never has its exposure
        // rewritten or its start repeated from here.
        if (k == hwSlot || !camera || !camera->m_sensor || !camera->m_streaming ||
            camera->m_sensor->IsStreamingGet())
            continue;
        // A fresh copy for each slave: clearing the flags leaves the master's own frame record as
        // it was.
        sAEMetaData master = masterMeta->ae;
        master.updateFlags = 0;
        const sMetaData* slaveMeta = camera->Meta(camera->m_metaCurrent);
        sAEMetaData working{};
        // The slave's record begins as the master's exposure but with the slave's own lens
        // position, or 0 while it has no current record.
        CImageCaptureCore::SaveExposureParams(working, master,
                                              slaveMeta ? slaveMeta->af.lensPos : uint16_t{0});
        working.updateFlags = 0;
        exposure_match::sMatchContext c{};
        c.master = TimingOf(*hw->m_sensor);
        c.slave = TimingOf(*camera->m_sensor);
        c.hardwareSyncMaster = true;
        c.syncMode = m_syncMode;
        c.teleClockMaster = m_clockMaster == 1;
        c.splitRatio = m_splitRatio;
        c.maxExposureUs = camera->GetMaxExposure(static_cast<uint32_t>(camera->m_configIndex));
        // A limit of zero counts as no limit, and the slave's own frame rate is used.
        c.frameRate = m_frameRateLimit ? m_frameRateLimit : camera->m_frameRate;
        c.sifr = slaveMeta && slaveMeta->ae.sifrCapable && masterMeta->ae.sifrCapable;
        c.slaveCurrent = slaveMeta ? &slaveMeta->ae : nullptr;
        const float masterRatio = m_exposureRatio[hwSlot];
        // The slave's exposure relative to the master's: 2.0 against 4.0 gives 0.5. A master ratio
        // that is not positive gives 1.0, which also avoids dividing by zero.
        const float ratio = masterRatio > 0 ? m_exposureRatio[k] / masterRatio : 1.0f;
        // The slave's own limits: its record carries no update flags yet, so they are applied
        // whatever the flags.
        c.slaveLimits = [](const void* self, sAEMetaData& r) {
            // The lambda captures nothing; the slave reaches it through the untyped pointer set as
            // slaveCamera below. Exposure is limited before the gains because both helpers may
            // change the analog gain.
            const auto* slave = static_cast<const CImageCaptureCore*>(self);
            slave->AdjustExposureHelper(&r.exposure, &r.analogGain, r.vFrameSize, true,
                                        r.splitPDActive != 0);
            slave->AdjustAEGainsHelper(&r.analogGain, &r.digitalGain, &r.sensorDigitalGain, 0,
                                       r.gainCapFactor);
        };
        c.slaveCamera = camera;
        exposure_match::ExposureMatching(c, master, working, ratio);
        CImageSensor& sensor = *camera->m_sensor;
        // The sensor gets the matched values before StartStreamingSlave at the end of the pass, so
        // they are in place when it begins to stream.
        sensor.SifrSkipRatioSet(working.sifrEnabled);
        sensor.AnalogGainUpdate(working.analogGain, working.sifrAnalogGain);
        sensor.ExposureWithTotalVUpdate(working.vFrameSize, working.sifrReadoutOffset,
                                        working.exposure, working.sifrExposure);
        // The slave's frame record takes over the matched SIFR state, so it agrees with what the
        // sensor was just given.
        if (sMetaData* meta = camera->Meta(camera->m_metaCurrent)) {
            meta->ae.sifrEnabled = working.sifrEnabled;
            meta->ae.sifrExposure = working.sifrExposure;
        }
        if (DbgLevelGet() >= kDbgLevelWarning)
            CLogger::Print(
                "%s: slave ch %u starts: %u lines, exposure %u, gain %u\n", Name(),
                static_cast<unsigned>(camera->Channel()), static_cast<unsigned>(working.vFrameSize),
                static_cast<unsigned>(working.exposure), static_cast<unsigned>(working.analogGain));
        camera->StartStreamingSlave(working.vFrameSize, working.exposure, working.analogGain);
    }
}

// A frame-done timeout is only logged here. The signal still goes on to the synchronised or the
// free-running handling below, which decides its result.
long CImageCaptureFennelMultiSyncCams::SignalProcessor(long semaphore) {
    for (size_t slot = 0; slot < m_cameraCount; slot++) {
        CImageCaptureCore* camera = m_cameras[slot];
        if (!camera)
            continue;
        // A replaying camera takes its frames from its input, so its timeout is not reported.
        const bool replaying = camera->m_replay && camera->m_replay->frameCount != 0;
        if (semaphore != camera->Signal(kICSignalFrameDoneTimeout) || replaying)
            continue;
        if (m_syncMode == 0)
            CLogger::Print("%s: \x1b[31mFrame done timeout!\x1b[0m frameCount = %d\n", Name(),
                           static_cast<int>(camera->m_outputFrameCounter));
        else
            CLogger::Print("%s: MultiSync ch %zu Frame done timeout! fc %d\n", Name(),
                           static_cast<size_t>(camera->Channel()),
                           static_cast<int>(camera->m_outputFrameCounter));
        if (camera->m_sensor)
            camera->m_sensor->EventDump();
        // The mode is tested in the loop condition: free-running cameras do not depend on each
        // other, so only the one that timed out is dumped.
        for (size_t other = 0; m_syncMode != 0 && other < m_cameraCount; other++) {
            CImageCaptureCore* c = m_cameras[other];
            if (other == slot || !c || !c->m_sensor)
                continue;
            CLogger::Print("%s: FDTO - ch %zu fc %d\n", Name(), static_cast<size_t>(c->Channel()),
                           static_cast<int>(c->m_outputFrameCounter));
            c->m_sensor->EventDump();
        }
        break;
    }
    if (m_syncMode != 0)
        return SynchronisedSignal(semaphore);
    return CImageCaptureMultiCamWrapper::SignalProcessor(semaphore);
}
