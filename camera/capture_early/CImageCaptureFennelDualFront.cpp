#include "camera/capture_early/CImageCaptureFennelDualFront.h"

#include "camera/capture_early/CImageCaptureFennelStub.h"

CImageCaptureFennelDualFront::CImageCaptureFennelDualFront(const char* name, CObject* parent,
                                                           int priority, uint64_t baseChannel,
                                                           uint64_t cameraCount)
    : CImageCaptureWrapper(name, parent, priority, baseChannel, cameraCount) {}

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
