// The processing windows the host sets in this family: the front-end scaler's window, a
// front-end processing window the current family lacks, and kinds of neither family taken as
// nothing.

#include "camera/capture_early/CImageCaptureAlder.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <iterator>

#include "camera/abi/host_metadata_3a.h"
#include "camera/abi/host_metadata_capture.h"
#include "camera/abi/host_metadata_isp.h"
#include "camera/bases/CImageSensor/CImageSensor.h"
#include "camera/capture/capture_zoom.h"
#include "camera/capture/raw_layout.h"
#include "camera/drivers/FE/CDMADrv.h"
#include "camera/drivers/FE/CSensorInterface.h"
#include "camera/records/shading_records.h"
#include "platform/arithmetic.h"

// Kind 0 is the front-end scaler's window and output size, kinds 1 to 6 the current family's
// windows. Each joins the pending windows without a change mark: the frames take it with the next
// change of a zoom, where the current family's frames take it at once. A kind beyond them names no
// window and changes nothing, and the command still answers 0.
int CImageCaptureAlder::CmdProcWindowSizeSetEarly(sICCmdProcWindowSizeSet& r) {
    constexpr uint32_t kFrontEndWindow = 0;
    constexpr uint32_t kLastWindow = 6;
    if (r.window == kFrontEndWindow) {
        if (r.crop)
            m_windows.crop[capture_zoom::kCropFrontEnd] = *r.crop;
        if (r.size)
            m_windows.size[capture_zoom::kSizeFrontEnd] = {r.size->width, r.size->height};
        return 0;
    }
    if (r.window > kLastWindow)
        return 0;
    const auto marks = m_windows.changes;
    const int status = CmdProcWindowSizeSet(99, r);
    m_windows.changes = marks;
    return status;
}

// The front-end scaler's window and output size go straight into the capture's scaler crop, which
// every frame from the next one carries, and into the pending windows as kind 0 of 99 puts them,
// without a change mark: a later kind-0 window waits there for the next front-end change of a zoom
// and does not displace this one. (The current family marks the pending window changed instead.)
int CImageCaptureAlder::CmdFSCLSizeSetEarly(sICCmdFSCLSizeSet& r) {
    m_windows.appliedFrontEndCrop = r.crop;
    m_windows.frontEndCropSize = {r.width, r.height};
    m_windows.crop[capture_zoom::kCropFrontEnd] = r.crop;
    m_windows.size[capture_zoom::kSizeFrontEnd] = {r.width, r.height};
    return 0;
}

void CImageCaptureAlder::SetOutputSize(const sCImageSensorConfig& config, uint16_t, uint16_t) {
    m_captureSize = {config.width, config.height};
}

// This family programs the output for every frame, where the current family does so only when
// the window or the second exposure changed. The size is the applied read-out window's: the
// interface is given the size of what it receives, and that is what the sensor now reads out; the
// raw output writes the frame as received, at the same size (the interface's crop of it is the
// processing's, not the memory's). A second exposure's lines are added to the raw height as the
// hardware layer counts them. The capture size that the host's block reports is the window's.
void CImageCaptureAlder::FrameOutputProgram() {
    FrameOutputRefresh();
    const sBTRect& window = m_windows.appliedSensorRegion;
    if (window.width != 0 && window.height != 0)
        m_captureSize = {platform::SaturateCast<uint16_t>(window.width),
                         platform::SaturateCast<uint16_t>(window.height)};
    // Quadra mode 2 then sets the frame's own region and binning, which the raw buffer request
    // programs again with the same region (`RawOutputFrame`).
    const sCImageSensorConfig* config = m_sensor ? m_sensor->ConfigGet(m_configIndex) : nullptr;
    if (m_quadraOutput == QuadraOutput::None || !config)
        return;
    const sCIspSize16 region = RawOutputFrame(*config);
    if (m_dmaOutput)
        m_dmaOutput->RegionSet(0, 0, region.width, region.height);
    if (m_sensorController)
        m_sensorController->BinConfig(m_quadraOutput == QuadraOutput::Binned, config->width,
                                      config->height);
}

sCIspSize16 CImageCaptureAlder::RawOutputFrame(const sCImageSensorConfig& config) const {
    switch (m_quadraOutput) {
    case QuadraOutput::FullSensor:
        return {config.width, config.height};
    case QuadraOutput::Binned:
        if (m_captureSize.width != 0 && m_captureSize.height != 0)
            return m_captureSize;
        break;
    case QuadraOutput::None:
        break;
    }
    return CImageCaptureCoreFennel::RawOutputFrame(config);
}

// The record's frame-kind word is also where a dual-camera pair puts its sync tag. Out of step a
// pair tags its cameras' frames with a free-running count (the rear pair on its second base
// channel with its bare frame counter too), so a frame whose count reads 4 would keep its
// statistics to itself and those reading 1, 2 or 4 would name frame kinds to the host. Nothing
// writes a frame kind into a wrapper camera's word, so there it is none; a lone camera reads the
// word as its frame kind.
uint32_t CImageCaptureAlder::RecordFrameKind(const sMetaData& meta) const {
    if (m_syncWordIsPairTag)
        return 0;
    uint32_t kind = 0;
    std::memcpy(&kind, &meta.syncWord, sizeof kind);
    return kind;
}

void CImageCaptureAlder::FrameKindMark(sMetaData& meta) {
    constexpr uint32_t kFrameKindNoStatistics = 4;
    constexpr uint32_t kStatisticsKept = 1;  // the routing code that keeps them to the frame
    constexpr uint32_t kQuadraBinningSwitch = 2;
    if (RecordFrameKind(meta) == kFrameKindNoStatistics)
        meta.statsRouting = kStatisticsKept;
    const uint32_t context = meta.ae.requestedContextConfig;
    m_highRateFrame = context == kContextHighFps || context == kContextHighFpsOtherConfig;
    const bool quadra = m_settings.quadraFullCapture == kQuadraBinningSwitch;
    m_quadraOutput = QuadraOutput::None;
    if (m_highRateFrame) {
        meta.statsRouting = kStatisticsKept;
        if (quadra)
            m_quadraOutput = QuadraOutput::FullSensor;
    } else if (quadra) {
        m_quadraOutput = QuadraOutput::Binned;
        // Without a front-end processing crop (command 98 or a zoom's) the raw crop is the
        // sensor crop halved, as binning halves the frame.
        if (m_windows.frontEndCropSize.width == 0 || m_windows.frontEndCropSize.height == 0) {
            const sBTRect& s = meta.sensorRegion;
            meta.ispCrop = {static_cast<uint16_t>(s.x / 2), static_cast<uint16_t>(s.y / 2),
                            static_cast<uint16_t>(s.width / 2),
                            static_cast<uint16_t>(s.height / 2)};
        }
    }
    meta.highFrameRate = m_highRateFrame;
}

// Unlike the current family's, whose section is the sensor's configuration query, the section is
// the frame's own read-out as its record holds it: valid only once the sensor had the read-out
// configured while it read the split lines, with the read-out's start offsets, which the query
// does not know. The word at 8 is 1 and, on a valid read-out, the record's mode (1 binned, 2
// not); the stride, bytes and shift that the section's trace line prints come with them. An
// invalid read-out leaves the rest as the block held it.
void CImageCaptureAlder::SplitPDSectionUpdate(sCIspMetaDataSharedSplitPD& split,
                                              const sMetaData& meta) {
    const sSplitPDMetaData& record = meta.splitPD;
    split.mode = 1;
    split.valid = record.valid ? 1 : 0;
    if (!split.valid)
        return;
    split.mode = record.mode;
    split.region = {static_cast<uint16_t>(record.region.x), static_cast<uint16_t>(record.region.y),
                    static_cast<uint16_t>(record.region.width),
                    static_cast<uint16_t>(record.region.height)};
    split.offset[0] = static_cast<uint16_t>(record.offset[0]);
    split.offset[1] = static_cast<uint16_t>(record.offset[1]);
    split.stride = record.stride;
    split.size = record.size;
    split.shift = record.step ? static_cast<uint32_t>(std::countr_zero(record.step)) : 0;
}

void CImageCaptureAlder::LensShadingFamilyValues(sCIspMetaDataSharedAWB& awb,
                                                 const sLSCState& state) const {
    awb.modulationMode = static_cast<uint16_t>(state.modulationMode);
}

void CImageCaptureAlder::FrameInformationFamilyRows(std::span<uint8_t> block,
                                                    sCIspMetaDataSharedInput& info,
                                                    const sMetaData& meta) const {
    constexpr uint8_t kWholeFrameCapture = 2;
    constexpr uint32_t kHighRateContextKind = 3;
    // The capture kind tells the host whether the whole-frame rows below are this frame's: a
    // block keeps what an earlier frame wrote in it.
    info.captureKind = meta.highFrameRate ? kWholeFrameCapture : 0;
    if (!meta.highFrameRate) {
        // The context kind names the record's frame kind; a frame of kind 4, which keeps its
        // statistics, shares the high-rate frames' 3. Kinds without a code (-1 among them) are 0.
        const uint32_t kind = RecordFrameKind(meta);
        constexpr uint32_t kKindCode[] = {0, 1, 2, 0, 3};
        info.contextKind = kind < std::size(kKindCode) ? kKindCode[kind] : 0;
        return;
    }
    // The size the frame information gives as the sensor's output.
    const sCIspSize16 output = info.captureSize;
    const sCIspRect16 whole{0, 0, output.width, output.height};
    info.captureRequestRect = whole;
    info.outputCrop = whole;
    info.frontEndCrop = whole;
    info.frontEndOutputSize = output;
    info.secondOutputCrop = whole;
    info.contextKind = kHighRateContextKind;
    if (auto* statistics = HostSectionGet<sCIspMetaDataSharedOutput>(block)) {
        statistics->size = output;
        statistics->crop = whole;
    }
}

bool CImageCaptureAlder::ReadOutWindowRefused(const sBTRect& r) const {
    const sCImageSensorConfig* config = m_sensor ? m_sensor->ConfigGet(m_configIndex) : nullptr;
    if (!config)
        return false;
    // A window lies in the configuration's frame; in one that reads a second exposure, one
    // exposure's lines (the shared bound of both families).
    return !raw_layout::WindowInsideFrame(r, config->width, ReadOutWindowLines(m_configIndex));
}
