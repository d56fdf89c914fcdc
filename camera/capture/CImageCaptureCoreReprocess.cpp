// The host metadata of frames captured earlier: replayed frames and frames processed again.

#include <cstring>
#include <iterator>

#include "camera/abi/host_metadata.h"
#include "camera/abi/host_metadata_3a.h"
#include "camera/abi/host_metadata_capture.h"
#include "camera/bases/CAutoFocusDevice/CAutoFocusDevice.h"
#include "camera/bases/CImageSensor/CImageSensor.h"
#include "camera/bases/CStrobeDriver/CStrobeDriver.h"
#include "camera/board/CSystemConfigurator.h"
#include "camera/capture/CImageCaptureCore.h"
#include "camera/drivers/FE/CConfigDrv.h"
#include "camera/drivers/FE/CDMADrv.h"
#include "kfx/core/CBuffer.h"
#include "kfx/core/CLogger.h"
#include "platform/arithmetic.h"

using namespace kfx::os;

void CImageCaptureCore::ReplayHostMetaDataConvert(std::span<uint8_t> bytes, sMetaData& meta,
                                                  host_meta::sReplayInputs& replay) {
    const host_meta::CHostBlock block(bytes);
    replay.config = m_sensor ? m_sensor->ConfigGet(m_configIndex) : nullptr;
    replay.lineTimeUs = m_sensor ? m_sensor->LineTimeGet() : 0.0f;
    // A bracket frame takes its entry of the host's capture frame properties.
    for (size_t i = 0; i < std::size(replay.propertyBytes); i++) {
        replay.propertyBytes[i] = m_frameProperties.Property(i);
        const uint16_t pair = m_frameProperties.Reflow(i);
        replay.propertyPairs[i][0] = static_cast<uint8_t>(pair);
        replay.propertyPairs[i][1] = static_cast<uint8_t>(pair >> 8);
    }
    replay.propertyCount = static_cast<uint32_t>(m_frameProperties.Count());
    host_meta::sReplayOutputs out;
    out.frameRate = m_frameRate;
    out.propertyCount = replay.propertyCount;
    host_meta::ReplayMetaConvert(block, replay, out, meta);
    // The input DMA reads each replayed frame in its own recording's packing and companding.
    if (m_replay) {
        m_replay->pixel.pack = static_cast<eFEPixelPackType>(out.packType);
        m_replay->pixel.compressed = out.compressed;
        m_replay->pixel.compand = static_cast<eDMACompandExpandType>(out.compandType);
        m_replay->frameKind = out.frameKind;
    }
    if (!out.versionMatches && DbgLevelGet() >= kDbgLevelWarning)
        CLogger::Error("WRN: ", __FILE_NAME__, __LINE__,
                       "Metadata version not matching, input(%d), current(%d).",
                       static_cast<int>(block.Version()), static_cast<int>(kHostMetaDataVersion));
    if (!out.propertyIndexValid && DbgLevelGet() >= kDbgLevelError)
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                       "%s: bracket index %d beyond the capture frame properties", Name(),
                       static_cast<int>(meta.ae.bracketIndex));
    m_frameRate = out.frameRate;
    // The frame at the count ends the properties; their entries stay for frames with index 0.
    if (out.propertyCount == 0 && m_frameProperties.Count() != 0)
        m_frameProperties.End();
    replay.propertyCount = out.propertyCount;
    if (m_sensor)
        m_sensor->SifrSkipRatioSet(out.sifrSkipRatio);
}

void CImageCaptureCore::ReplayHostMetaDataConvert(std::span<uint8_t> input,
                                                  std::span<uint8_t> output) {
    const host_meta::CHostBlock from(input);
    host_meta::CHostBlock to(output);
    host_meta::ReplayHostCopy(from, to);
}

void CImageCaptureCore::HostMetaDataConvert(std::span<uint8_t> bytes, sMetaData& meta) {
    // With the statistics asked for at boot, a block without their section gets one.
    if (StatisticsBootOn())
        host_meta::StatisticsPlace(bytes, m_hostSections);
    host_meta::CHostBlock block(bytes);
    host_meta::sReprocessInputs in;
    // The configuration number is one byte; the byte after it is the shading table's source.
    const int config = static_cast<int>(block.Get(&sCIspMetaDataSharedInput::configIndex));
    if (m_sensor) {
        m_sensor->HdrRatioSet(block.Get(&sCIspMetaDataSharedInput::hdrRatio));
        // The host names the configuration: one the sensor lacks leaves the record without.
        if (static_cast<size_t>(config) < m_sensor->ConfigCountGet())
            in.config = m_sensor->ConfigGet(config);
        // The configuration's phase-pixel preset, as a streamed frame carries it.
        in.pdpPreset =
            reinterpret_cast<const void*>(static_cast<uintptr_t>(m_sensor->PDPPresetGet(config)));
    }
    in.channel = static_cast<uint8_t>(m_channel);
    in.hrTable = HeldShadingHrFlag();
    in.outputFrameCounter = m_outputFrameCounter;
    host_meta::sReprocessOutputs out;
    host_meta::ReprocessMetaConvert(block, in, out, meta);
    if (in.config)
        RawImageProcessSizeSetup(*in.config, bytes);
    m_outputFrameCounter = out.outputFrameCounter;
    m_outputSize = {static_cast<uint16_t>(out.outputSize),
                    static_cast<uint16_t>(out.outputSize >> 16)};
}

void CImageCaptureCore::RawImageProcessSizeSetup(const sCImageSensorConfig& config,
                                                 std::span<uint8_t> /*block*/) {
    m_outputSize = {config.width, config.height};
    const sCIspSize16 asked = CaptureOutputAsked();
    SetOutputSize(config, asked.width, asked.height);
}

void CImageCaptureCore::HostMetadataUpdate(std::span<uint8_t> bytes) {
    host_meta::CHostBlock block(bytes);
    host_meta::FormatUpgrade(block);
}

int CImageCaptureCore::HostMetadataOffsetAdjust(std::span<uint8_t> block, size_t length) {
    // The block is laid out on a copy of the stream's table: the sections it brings are this
    // frame's, and the frames streaming meanwhile keep the layout the host's buffers were sized
    // for.
    CHostMetaSections layout = m_hostSections;
    const int status = host_meta::OffsetAdjust(block, length, layout);
    if (status != 0 && DbgLevelGet() >= kDbgLevelError)
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                       "%s: host metadata of %zu bytes cannot take the %u-byte layout", Name(),
                       block.size(), static_cast<unsigned>(layout.TotalSize()));
    return status;
}

// ---- Raw reprocessing --------------------------------------------------------------------------

namespace {

constexpr uint8_t kCaptureTypeReprocessed = 5;

// Section 0 of a frame's host block: the input kind of the frame is its raw format code, and a
// frame read through a sensor interface has the front end's output size.
using HostInput = sCIspMetaDataSharedInput;

}  // namespace

void CImageCaptureCore::RawImageProcessIOSetup(CBuffer* raw, sMetaData& meta,
                                               std::span<uint8_t> /*block*/) {
    if ((m_rawInputSource == 5 || m_rawInputSource == 6) && m_dmaInput && raw) {
        const auto pixel = meta.rawFormat.pixelFormat;
        const eDMAPixelFormat format =
            static_cast<uint32_t>(pixel) > 15 ? eDMAPixelFormat::None : DMAPixelFormatOf(pixel);
        m_dmaInput->Config(m_handshake.srcWidth, m_handshake.srcHeight, format,
                           meta.rawFormat.packType, eDMACompandExpandType::None);
        m_dmaInput->DMAConfig(raw->PlaneAddress(0), static_cast<uint16_t>(raw->Stride(0)), 0, 0);
        m_dmaInput->Enable(true);
    }
    meta.dataSource = m_rawInputSource;
}

uint32_t CImageCaptureCore::RawInputBank() const {
    const bool dmaInput = m_rawInputSource == 5 || m_rawInputSource == 6;
    return !dmaInput && m_sifIndex != 0 ? 1 : 0;
}

void CImageCaptureCore::RawInputTrigger() {
    // A source not chosen yet names no source of the front end.
    if (m_rawInputSource == kNoRawInputSource || !CConfigDrv::instance)
        return;
    CConfigDrv::instance->SourceGo(m_rawInputSource, RawInputBank(), 255);
}

void CImageCaptureCore::RawProcessingDone() {
    if (m_rawInputSource == kNoRawInputSource || !CConfigDrv::instance)
        return;
    const uint32_t bank = RawInputBank();
    CConfigDrv::instance->DataDestinationConfig(m_rawInputSource, 0, bank);
    CConfigDrv::instance->SourceGo(m_rawInputSource, bank, 255);
}

void CImageCaptureCore::RawImageProcess(CBuffer* raw, CBuffer* metaBuffer, CBuffer* hostMeta,
                                        CBuffer* fourth) {
    sMetaData* meta = Meta(metaBuffer);
    if (!meta || !raw || !hostMeta)
        return;
    // The exposure application fills the frame's host block and gives it back.
    ReplayInputRelease();
    m_replayHeld = hostMeta;
    m_replayHeld->Retain();
    // A frame from the host reaches no device: the sensor talks to the dummy bus from now on.
    if (!m_rawReprocessBusMoved) {
        if (m_sensor && CSystemConfigurator::instance)
            m_sensor->BusSet(CSystemConfigurator::instance->DummyInstanceGet());
        if (m_focusDevice && CSystemConfigurator::instance)
            m_focusDevice->BusSet(CSystemConfigurator::instance->DummyInstanceGet());
        if (m_strobe && CSystemConfigurator::instance)
            m_strobe->BusSet(CSystemConfigurator::instance->DummyInstanceGet());
        m_rawReprocessBusMoved = true;
        m_driverResetOnStop = true;
    }
    AEUpdateTrigger(false);
    DelayedFocusUpdate();
    const std::span<uint8_t> bytes(
        static_cast<uint8_t*>(hostMeta->PlaneAddress(0)),
        hostMeta->Payload(0) ? hostMeta->Payload(0) : hostMeta->PlaneSize(0));
    // A block that holds no frame is not processed, and the host's buffers go back as they came.
    if (bytes.size() < sizeof(sCIspMetaDataShared)) {
        ReplayInputRelease();
        return;
    }
    uint16_t tag = 0;
    std::memcpy(&tag, bytes.data(), sizeof tag);
    if (tag != kHostMetaDataVersion) {
        if (DbgLevelGet() >= kDbgLevelError)
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                           "Metadata version not matching, input(%d), current(%d).",
                           static_cast<int>(tag), static_cast<int>(kHostMetaDataVersion));
        // A block that cannot take this filter's layout is not processed.
        if (HostMetadataOffsetAdjust(bytes, bytes.size()) != 0) {
            ReplayInputRelease();
            return;
        }
    }
    // A block without its frame's description (or, where the family needs it, its colour
    // section) holds no frame to process: it is refused before any of it is taken, and the
    // host's buffers go back as they came.
    {
        const host_meta::CHostBlock given(bytes);
        for (const auto section : {eCISPMetaDataField::Input, eCISPMetaDataField::Color})
            if (!given.Has(static_cast<size_t>(section)) &&
                (section == eCISPMetaDataField::Input || m_reprocessNeedsColour)) {
                if (DbgLevelGet() >= kDbgLevelError)
                    CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                                   "%s: host metadata without section %u, frame not processed",
                                   Name(), static_cast<unsigned>(section));
                ReplayInputRelease();
                return;
            }
    }
    // Sections that the block lacks and this filter writes get their place in the block.
    auto* header = reinterpret_cast<sCIspMetaDataShared*>(bytes.data());
    for (size_t section = 0; section < kHostSectionCount; section++)
        if (m_hostSections.Enabled(section) && header->sectionOffset[section] == 0 &&
            m_hostSections.Offset(section) < bytes.size())
            header->sectionOffset[section] = m_hostSections.Offset(section);
    HostMetadataUpdate(bytes);
    HostMetaDataConvert(bytes, *meta);
    const host_meta::CHostBlock block(bytes);
    if (m_rawInputSource == kNoRawInputSource)
        m_rawInputSource = InputSourceGet(block.Get<uint16_t>(&HostInput::rawFormatCode));
    m_handshake = {};
    m_handshake.frameNumber = static_cast<uint32_t>(m_outputFrameCounter);
    const bool throughInterface =
        m_rawInputSource == 5 || m_rawInputSource == 6 || m_rawInputSource == 9;
    const auto size = throughInterface ? &HostInput::frontEndOutputSize : &HostInput::captureSize;
    m_handshake.srcWidth = block.Get(size, &sCIspSize16::width);
    m_handshake.srcHeight = block.Get(size, &sCIspSize16::height);
    m_handshake.doneSignal = static_cast<uint64_t>(m_signals[kICSignalEventAck]);
    m_handshake.doneSignal2 = static_cast<uint64_t>(m_signals[kICSignalEventAck2]);
    meta->rawFormat.streamingMode = eStreamingMode::Reprocess;
    meta->frontEndCrop = true;
    // Readers tell a frame reprocessed from the host's data by its capture type.
    meta->captureType = kCaptureTypeReprocessed;
    // The host's output buffer, when it lent one, takes the picture.
    meta->inPlaceOutput = fourth != nullptr;
    RawImageProcessIOSetup(raw, *meta, bytes);
    if (m_sensor) {
        m_sensor->ConfigUpdate(m_configIndex);
        m_sensor->UpdateHdrRatio(meta->ae.hdrRatio);
        m_sensor->ImageDataRegionGet(m_configIndex, &meta->imageRegion);
    }
    ProcessAtSOF();
    // Without a black-level gain the ISP gain is 0.
    if (meta->hdrConfig)
        meta->ae.digitalGain = host_meta::ReprocessDigitalGain(block, meta->rangeGain);
    ToneMappingPost();
    UpdateZoomParam(*meta, true);
    if (Output(OutputIndex(0, 0, kICOutputMain))) {
        constexpr size_t kMainSlots = 10, kSettingsSlot = 3, kShadingTableSlot = 4, kFourthSlot = 5;
        kfxMsg message{};
        message.header = KfxHeaderWord(kKfxMsgBuffers, 0, kKfxMsgBufferListSize);
        message.body.list.count = kMainSlots;
        message.body.list.buffers[0] = raw;
        message.body.list.buffers[1] = metaBuffer;
        message.body.list.buffers[2] = hostMeta;
        message.body.list.buffers[kSettingsSlot] = m_hrToneSettings;
        message.body.list.buffers[kShadingTableSlot] = m_lscHeld;
        message.body.list.buffers[kFourthSlot] = fourth;
        if (Deliver(OutputIndex(0, 0, kICOutputMain), &message, kNoWait) != 0) {
            m_droppedFrames++;
            if (DbgLevelGet() >= kDbgLevelWarning)
                CLogger::Error("WRN: ", __FILE_NAME__, __LINE__,
                               "%s: Processing not able to catch up, dropping frame #%d", Name(),
                               static_cast<int>(meta->frameNumber));
        }
    }
    UpdateHostMetaData(hostMeta);
}
