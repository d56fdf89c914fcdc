#include "camera/capture_early/CImageCaptureFennelStub.h"

#include "camera/bases/CImageSensor/CImageSensor.h"
#include "camera/capture/capture_zoom.h"
#include "camera/capture_early/CImageCaptureWrapper.h"
#include "camera/records/sMetaData.h"
#include "platform/arithmetic.h"

CImageCaptureFennelStub::CImageCaptureFennelStub(const char* name, CImageCaptureWrapper* owner,
                                                 uint64_t channel)
    : CImageCaptureAlder(name, owner, kPriority, channel, owner, false), m_owner(owner) {}

size_t CImageCaptureFennelStub::Position() const {
    return static_cast<size_t>(Channel() - m_owner->BaseChannel());
}

void CImageCaptureFennelStub::NewFrameProcessing(eStreamingMode mode) {
    const uint16_t period = m_sync.currentRatio;
    if (m_owner->SyncFrameGet(Position())) {
        CImageCaptureAlder::NewFrameProcessing(mode);
        m_thinCounter = 0;
    } else {
        const bool kept = m_thinCounter == 0 && period != 0;
        CImageCaptureAlder::NewFrameProcessing(kept ? mode : eStreamingMode::None);
    }
    if (m_owner->SyncMode() != 0)
        ReadOutFollowThinning();
    // The sensor's quiet time follows on the shared frame start (UpdateSensorParams).
    m_thinPrevious = m_thinCounter;
    m_thinCounter =
        period == 0 || m_thinCounter + 1u >= period ? 0 : static_cast<uint16_t>(m_thinCounter + 1);
}

// A thinned frame is not received: the interface is disabled and flushed (the arm of the next
// kept frame enables it again) and the sensor reads out 8 lines. A kept frame reads the
// configured window again.
void CImageCaptureFennelStub::ReadOutFollowThinning() {
    if (!m_sensor)
        return;
    uint16_t x = 0, y = 0, cropX = 0, cropY = 0;
    m_sensor->ReadOutOffsetGet(&x, &y, CImageSensor::kNoConfig);
    m_sensor->SensorDigitalCropGet(&cropX, &cropY);
    sMetaData* meta = Meta(m_metaCurrent);
    if (m_thinCounter != 0) {
        constexpr uint16_t kThinnedLines = 8;
        SensorInterfaceUnArm();
        const sCImageSensorConfig* config = m_sensor->ConfigGet(m_configIndex);
        const uint16_t width = config && config->width ? config->width : 1;
        m_sensor->ReadOutSizeSet(true, 0, static_cast<uint16_t>(width - 1), y,
                                 static_cast<uint16_t>(y + kThinnedLines - 1), kThinnedLines, true);
        if (meta) {
            meta->readoutStartX = 0;
            meta->readoutStartY = y;
        }
        return;
    }
    const capture_zoom::sReadOutWindow w = capture_zoom::ReadOutWindow(
        m_windows.crop[capture_zoom::kCropSensorRegion], x, y, cropX, cropY);
    m_sensor->ReadOutSizeSet(true, w.firstColumn, w.lastColumn, w.firstRow, w.lastRow, w.rows,
                             false);
    m_readoutStart[0] = w.firstColumn;
    m_readoutStart[1] = w.firstRow;
    if (meta) {
        meta->readoutStartX = w.firstColumn;
        meta->readoutStartY = w.firstRow;
    }
}

int CImageCaptureFennelStub::ExposureApply(const sAEMetaData& exposure) {
    m_applying = true;
    const int status = AEUpdateSplitAndEnque(exposure);
    m_applying = false;
    return status;
}

int CImageCaptureFennelStub::BracketApply(const sAEMetaDataExt& request) {
    m_applying = true;
    const int status = AeControl(request, &request);
    m_applying = false;
    return status;
}

bool CImageCaptureFennelStub::AEUpdateHold(const sAEMetaData& result) {
    // A bracket's frames go to the queue as they come: holding keeps one record, not a list.
    if (m_applying || result.bracketingActive || !m_owner->ExposureHeld(Position()))
        return false;
    // The newest update with flags waits whole; one without flags changes nothing.
    if (result.updateFlags)
        m_held = result;
    return true;
}

void CImageCaptureFennelStub::SyncedFrameStart() {
    if (!m_streaming)
        return;
    AEUpdateTrigger(true);
    UpdateSensorParams();
}

void CImageCaptureFennelStub::ThinningSet(uint16_t period, bool restart) {
    m_sync.currentRatio = period;
    m_sync.targetRatio = period;
    if (restart)
        m_thinCounter = 0;
}

uint32_t CImageCaptureFennelStub::ConfigFrameRate() const {
    const sCImageSensorConfig* config = m_sensor ? m_sensor->ConfigGet(m_configIndex) : nullptr;
    return config ? config->maxFrameRate : 0;
}

bool CImageCaptureFennelStub::ProcessedColourOutput() const {
    const sCImageSensorConfig* config = m_sensor ? m_sensor->ConfigGet(m_configIndex) : nullptr;
    return config && config->pixelFormat == eFEPixelFormat::Ycc4228TwoPlane;
}

uint32_t CImageCaptureFennelStub::CurrentExposure() const {
    const sMetaData* meta = Meta(m_metaCurrent);
    return meta ? meta->ae.exposure : 0;
}

const sAEMetaData* CImageCaptureFennelStub::CurrentExposureRecord() const {
    const sMetaData* meta = Meta(m_metaCurrent);
    return meta ? &meta->ae : nullptr;
}

uint16_t CImageCaptureFennelStub::CurrentAnalogGain() const {
    const sMetaData* meta = Meta(m_metaCurrent);
    return meta ? meta->ae.analogGain : 0;
}

void CImageCaptureFennelStub::UpdaetAEParameters(sAEMetaData& target, const sAEMetaData& source) {
    target.exposure = source.exposure;
    target.exposureUs = source.exposureUs;
    target.vFrameSize = source.vFrameSize;
    target.analogGain = source.analogGain;
    target.sensorDigitalGain = source.sensorDigitalGain;
    target.digitalGain = source.digitalGain;
    target.digitalGainRest = source.digitalGainRest;
    target.sifrAnalogGain = source.sifrAnalogGain;
    target.sifrSensorDigitalGain = source.sifrSensorDigitalGain;
    target.sifrDigitalGain = source.sifrDigitalGain;
}

void CImageCaptureFennelStub::CaptureDataStartExecute(uint32_t laneOffset, bool quick) {
    CImageCaptureAlder::CaptureDataStartExecute(laneOffset, quick);
    // The exposure the start wrote to the sensor, which the frames' records take from here on.
    sAEMetaData current{};
    AppliedExposureGet(current);
    current.vFrameSize = m_sensor ? m_sensor->TotalVGet() : 0;
    current.digitalGainRest = 256;
    UpdaetAEParameters(m_held, current);
    m_held.updateFlags = 0;
}

int CImageCaptureFennelStub::StartStreamingSlave(uint32_t frameLines, uint32_t exposure,
                                                 uint16_t gain) {
    if (!m_sensor)
        return -1;
    const sCImageSensorConfig* config = m_sensor->ConfigGet(m_configIndex);
    const uint64_t divisor = config ? uint64_t{config->lineLength} * frameLines : 0;
    m_frameRate =
        divisor ? platform::SaturateCast<uint32_t>((uint64_t{config->pixelClock} << 8) / divisor)
                : 0;
    m_settings.initFrameRate = platform::SaturateCast<uint16_t>(m_frameRate);
    sMetaData* meta = Meta(m_metaCurrent);
    if (meta) {
        meta->frameRateQ8 = platform::SaturateCast<uint16_t>(m_frameRate);
        meta->ae.exposure = exposure;
        meta->ae.analogGain = gain;
        const uint32_t clock = m_sensor->ClockGet();
        meta->ae.exposureUs =
            clock ? platform::SaturateCast<uint32_t>(uint64_t{exposure} * 1000000u / clock) : 0;
        meta->ae.vFrameSize = frameLines;
        UpdaetAEParameters(m_held, meta->ae);
    }
    const int started =
        StartDeviceStreaming(frameLines, exposure, gain, meta ? meta->ae.sifrExposure : 0);
    if (started == 0 && frameLines && exposure && gain) {
        // The frames' records say what the sensor now runs, not what an earlier start set.
        AppliedExposureStarted(frameLines, exposure, gain);
    }
    // The camera's machine hears how its sensor started, as at the stream's own start. The
    // channel's stream started before (its sensor waiting for the line), so the machine is
    // mostly in its frame cycle already, where neither event has a row and the post is dropped.
    StreamingStartedPost(started);
    if (m_sensor->IsSimulated())
        m_sensor->StreamingStartSimulate();
    if (!InReplay() && m_watchdogFrames >= 1)
        FrameDoneTimerStart(m_watchdogFrames);
    return started;
}

int CImageCaptureFennelStub::FollowMaster(uint32_t rate, uint32_t exposure, uint16_t gain) {
    if (sMetaData* meta = Meta(m_metaCurrent)) {
        if (meta->ae.exposure == 0)
            meta->ae.exposure = exposure;
        if (meta->ae.analogGain == 0)
            meta->ae.analogGain = gain;
        UpdaetAEParameters(m_held, meta->ae);
    }
    const int started = StartStreamingSlaveVUpdate(rate);
    // With no exposure on either side (no exposure result yet) the sensor starts on its own
    // settings, at the rate just set.
    if (started == 0 && m_sensor && !m_sensor->IsStreamingGet())
        return m_sensor->StreamingStart();
    return started;
}
