#include "camera/capture_early/CImageCaptureWrapper.h"

#include "camera/capture/capture_commands.h"

void CImageCaptureWrapper::ChannelStarted(size_t slot) {
    CImageCaptureMultiCamWrapper::ChannelStarted(slot);
    m_startedMask |= 1u << slot;
    const uint32_t all = (1u << m_cameraCount) - 1;
    if ((m_startedMask & all) == all)
        AllChannelsReady();
}

void CImageCaptureWrapper::ChannelStopped(size_t slot) {
    m_startedMask &= ~(1u << slot);
    CImageCaptureMultiCamWrapper::ChannelStopped(slot);
}

sMultiCamRoute CImageCaptureWrapper::CommandRoute(int64_t id, uint64_t firstWord) const {
    constexpr int64_t kZoom = kMultiCamZoomCmd;
    // The synchronised zoom, and the status-LED commands, whose first word is the LED record's
    // and no channel: routed as this generation's wrapper routes them (the LED's to the first
    // camera).
    if (id == kZoom || !ICCmdHasChannel(static_cast<int32_t>(id)))
        return CImageCaptureMultiCamWrapper::CommandRoute(id, firstWord);
    // The bindings name the camera by its position; the start wait and every camera command by
    // the channel, which the flow knows.
    const bool binding = id >= kICWrapperBindOutput && id <= kICWrapperBindInput;
    const bool own = id >= kICWrapperSessionStatusGet && id <= kICWrapperBindInput;
    const uint64_t slot = binding ? firstWord : firstWord - m_baseChannel;
    if ((!binding && firstWord < m_baseChannel) || slot >= m_cameraCount)
        return {eMultiCamRoute::Invalid, 0};
    return {own ? eMultiCamRoute::Own : eMultiCamRoute::Camera, static_cast<size_t>(slot)};
}
