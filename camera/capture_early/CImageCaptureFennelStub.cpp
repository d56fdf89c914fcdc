#include "camera/capture_early/CImageCaptureFennelStub.h"

#include "camera/capture_early/CImageCaptureWrapper.h"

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
    // The sensor's quiet time follows on the shared frame start (UpdateSensorParams).
    m_thinPrevious = m_thinCounter;
    m_thinCounter =
        period == 0 || m_thinCounter + 1u >= period ? 0 : static_cast<uint16_t>(m_thinCounter + 1);
}
