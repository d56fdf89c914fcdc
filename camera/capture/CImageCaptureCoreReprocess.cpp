// The host metadata of frames captured earlier: replayed frames and frames processed again.

#include "camera/bases/CImageSensor/CImageSensor.h"
#include "camera/capture/CImageCaptureCore.h"
#include "kfx/core/CLogger.h"

void CImageCaptureCore::ReplayHostMetaDataConvert(std::span<uint8_t> bytes, sMetaData& meta,
                                                  host_meta::sReplayInputs& replay) {
    const host_meta::CHostBlock block(bytes);
    replay.config = m_sensor ? m_sensor->ConfigGet(m_configIndex) : nullptr;
    replay.lineTimeUs = m_sensor ? m_sensor->LineTimeGet() : 0.0f;
    host_meta::sReplayOutputs out;
    out.frameRate = m_frameRate;
    out.propertyCount = replay.propertyCount;
    host_meta::ReplayMetaConvert(block, replay, out, meta);
    if (!out.versionMatches && DbgLevelGet() >= kDbgLevelWarning)
        CLogger::Error("WRN: ", __FILE_NAME__, __LINE__,
                       "Metadata version not matching, input(%d), current(%d).",
                       static_cast<int>(block.Version()), static_cast<int>(kHostMetaDataVersion));
    if (!out.propertyIndexValid && DbgLevelGet() >= kDbgLevelError)
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                       "%s: bracket index %d beyond the capture frame properties", Name(),
                       static_cast<int>(meta.ae.bracketIndex));
    m_frameRate = out.frameRate;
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
    host_meta::CHostBlock block(bytes);
    host_meta::sReprocessInputs in;
    const int config = static_cast<int>(block.Get<uint16_t>(0, 46));
    if (m_sensor) {
        m_sensor->HdrRatioSet(block.Get<uint16_t>(0, 386));
        // The host names the configuration: one the sensor lacks leaves the record without.
        if (static_cast<size_t>(config) < m_sensor->ConfigCountGet())
            in.config = m_sensor->ConfigGet(config);
        // The sensors here give no phase-pixel preset of their own: the record keeps none.
    }
    in.channel = static_cast<uint8_t>(m_channel);
    in.outputFrameCounter = m_outputFrameCounter;
    host_meta::sReprocessOutputs out;
    host_meta::ReprocessMetaConvert(block, in, out, meta);
    m_outputFrameCounter = out.outputFrameCounter;
    m_outputSize = {static_cast<uint16_t>(out.outputSize),
                    static_cast<uint16_t>(out.outputSize >> 16)};
}

void CImageCaptureCore::HostMetadataUpdate(std::span<uint8_t> bytes) {
    host_meta::CHostBlock block(bytes);
    host_meta::FormatUpgrade(block);
}

int CImageCaptureCore::HostMetadataOffsetAdjust(std::span<uint8_t> block, size_t length) {
    const int status = host_meta::OffsetAdjust(block, length, m_hostSections);
    if (status != 0 && DbgLevelGet() >= kDbgLevelError)
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                       "%s: host metadata of %zu bytes cannot take the %u-byte layout", Name(),
                       block.size(), static_cast<unsigned>(m_hostSections.TotalSize()));
    return status;
}
