#include "camera/backend/FrameHistory/HostMetaCopy.h"

#include <algorithm>
#include <cstring>

#include "camera/abi/host_metadata.h"
#include "camera/abi/host_metadata_3a.h"
#include "camera/abi/host_metadata_capture.h"
#include "camera/abi/host_metadata_isp.h"
#include "camera/records/sMetaData.h"

namespace {

using F = eCISPMetaDataField;

enum class eWhen : uint8_t {
    kAlways,
    kFresh,             // a new block only
    kFirstHalfNonzero,  // when the source's first 16-bit word is not 0
    kScalarsReused,     // whole into a new block, its scalar fields into a reused one
    kSelected,          // the fields `CopyRawProcSelected` names
};

// What of a section is copied: `bytes` from `at`; or, with a stride, a 32-bit count at the
// section's start, then `headerBytes` and count entries of `stride` bytes.
struct sSectionCopy {
    F field;
    uint32_t at;
    uint32_t bytes;
    uint16_t headerBytes;
    uint16_t stride;
    eWhen when;
};

constexpr uint32_t kWhole = 0xFFFFFFFF;
constexpr uint32_t kOutputSequenceWordAt = 4264;
// The constant the raw blocks' section carries beside the frame's normalising gain.
constexpr uint16_t kRawProcBlcConstant = 2112;

constexpr sSectionCopy kSectionCopies[] = {
    {F::Input, 0, kWhole, 0, 0, eWhen::kScalarsReused},
    {F::Output, kOutputSequenceWordAt, 4, 0, 0, eWhen::kAlways},
    {F::AE, 0, kWhole, 0, 0, eWhen::kAlways},
    {F::SIFR, 0, kWhole, 0, 0, eWhen::kAlways},
    {F::AF, 0, kWhole, 0, 0, eWhen::kScalarsReused},
    {F::AWB, 0, kWhole, 0, 0, eWhen::kAlways},
    {F::ToneCurve, 0, kWhole, 0, 0, eWhen::kAlways},
    {F::Aps, 0, 0, 4, 120, eWhen::kFresh},
    {F::ApsReduced, 0, 0, 4, 12, eWhen::kFresh},
    {F::Ois, 0, kWhole, 0, 0, eWhen::kFresh},
    {F::Motion, 0, 0, 8, 100, eWhen::kFresh},
    {F::ApsStats, 0, kWhole, 0, 0, eWhen::kFresh},
    {F::OisStats, 0, kWhole, 0, 0, eWhen::kFresh},
    {F::MotionStats, 0, kWhole, 0, 0, eWhen::kFresh},
    {F::PDAFDebug, 0, kWhole, 0, 0, eWhen::kAlways},
    {F::FocusMap, 0, kWhole, 0, 0, eWhen::kAlways},
    {F::LocalHistogram, 0, kWhole, 0, 0, eWhen::kFirstHalfNonzero},
    {F::RawProc, 0, 0, 0, 0, eWhen::kSelected},
    {F::ProjectorHistory, 0, kWhole, 0, 0, eWhen::kAlways},
    {F::CBAFDebug, 0, kWhole, 0, 0, eWhen::kAlways},
    {F::BlurAFDebug, 0, kWhole, 0, 0, eWhen::kAlways},
    {F::Slaves, 0, kWhole, 0, 0, eWhen::kAlways},
    {F::CaptureValues, 0, kWhole, 0, 0, eWhen::kAlways},
    {F::Projector, 0, kWhole, 0, 0, eWhen::kAlways},
    {F::TileStats, 0, kWhole, 0, 0, eWhen::kAlways},
};

// Copies the fields named by member pointers, one by one, byte-wise: a section lies wherever the
// block's offsets put it.
template <typename T, auto... Fields>
void CopyFields(T& to, const T& from) {
    (std::memcpy(reinterpret_cast<unsigned char*>(&(to.*Fields)),
                 reinterpret_cast<const unsigned char*>(&(from.*Fields)), sizeof(to.*Fields)),
     ...);
}

}  // namespace

// The scalar fields of a section are those that hold one value: a number, a code, a size or a
// rectangle. Lists, tables, strings and reserved bytes are the block's own.
void GenerateHostMetaDataSharedInput(sCIspMetaDataSharedInput& target,
                                     const sCIspMetaDataSharedInput& source) {
    using S = sCIspMetaDataSharedInput;
    CopyFields<S, &S::sensorId, &S::focusDeviceId, &S::strobeId, &S::ledId, &S::firstPixel,
               &S::readoutTimeUs, &S::captureSize, &S::binW, &S::binH, &S::captureRequestRect,
               &S::flashFrameCount, &S::flashFrame, &S::captureKind, &S::rawBitDepth,
               &S::bitsPerPixel, &S::configIndex, &S::lscTableSource, &S::frameRateQ8,
               &S::outputCrop, &S::binningGain, &S::configInfoWord, &S::pixelFormat, &S::packType,
               &S::flashSequenceActive, &S::rawProcessed, &S::rawStride, &S::setfileMainVersion,
               &S::setfileSubVersion, &S::sensorTemperature, &S::frameSkippingInterval,
               &S::isMaster, &S::sensorConfigMode, &S::isoBase, &S::isoSecond, &S::startConfigIndex,
               &S::wbNormFactor, &S::pedestal, &S::preflashCct, &S::hdrRatio, &S::rangeGain,
               &S::sifrRatio, &S::timestampFrequency, &S::contextKind, &S::rawFormatCode,
               &S::hdrFirstMax, &S::frontEndCrop, &S::frontEndOutputSize, &S::imageOrientation,
               &S::oisStatus, &S::oisFrameStatus, &S::oisMode, &S::fullSensorSize,
               &S::secondOutputCrop, &S::meanTorvexCurrent, &S::channel, &S::strobeNtcStatus,
               &S::hdrConfig, &S::sensorTemperatureFraction, &S::oisBoost, &S::zoomCrop,
               &S::statsShiftX, &S::statsShiftY, &S::syncWord, &S::sensorRegion, &S::statsScaleX,
               &S::statsScaleY, &S::moduleInfoWord, &S::focusWord, &S::fodValue, &S::fodScore,
               &S::fodFlag, &S::halfResPass, &S::focalLength, &S::strobeWord, &S::ispCrop,
               &S::binningShift, &S::strobePulseCount, &S::errorFlags, &S::apsWord, &S::frameSource,
               &S::outputCropOnSensor, &S::compressed, &S::cropSelector,
               &S::secondOutputCropOnSensor, &S::imageRegion, &S::vioCropOnSensor, &S::vioCrop,
               &S::auxCropOnSensor, &S::auxCrop, &S::captureFrameType, &S::lensFlag,
               &S::requestIndex, &S::rawZoom, &S::focalLengthValid, &S::compandType>(target,
                                                                                     source);
}

void GenerateHostMetaDataSharedAF(sCIspMetaDataSharedAF& target,
                                  const sCIspMetaDataSharedAF& source) {
    using S = sCIspMetaDataSharedAF;
    CopyFields<S, &S::weightedScore, &S::measuredPos, &S::bestScanPos, &S::earlyOutThreshold,
               &S::earlyOutParam, &S::oneShotSearching, &S::stepTaken, &S::focusPosition,
               &S::faceWindowIndex, &S::faceRect, &S::lensMoving, &S::peakTrackingActive,
               &S::matrixMode, &S::percentile, &S::earlyOutDropCount, &S::earlyOutDropRatio,
               &S::posHistCount, &S::selectedPosition, &S::windowCount, &S::focusByte,
               &S::pdafInControl, &S::afScoresValid, &S::appliedFocusValue, &S::focusStatus,
               &S::restarted, &S::focusMode, &S::prevFocusMode, &S::objectScore,
               &S::objectWindowIndex, &S::focusedPos, &S::scoreAtFocus, &S::manualActive,
               &S::selectedWindow, &S::slaveWindowId, &S::roiType, &S::engineValid,
               &S::logicalPosition, &S::thermalShutdown>(target, source);
}

namespace {

// The bytes of a row to copy, within the section's size.
size_t CopyBytes(const sSectionCopy& row, std::span<const uint8_t> source) {
    const size_t size = kHostSections[static_cast<size_t>(row.field)].size;
    if (row.stride == 0)
        return row.bytes == kWhole ? size : std::min<size_t>(row.bytes, size - row.at);
    uint32_t count = 0;
    std::memcpy(&count, source.data(), sizeof count);
    const size_t entries = (size - row.headerBytes) / row.stride;
    return row.headerBytes + std::min<size_t>(count, entries) * row.stride;
}

void CopyScalars(F field, std::span<uint8_t> target, std::span<const uint8_t> source) {
    if (field == F::Input) {
        auto* to = HostSectionGet<sCIspMetaDataSharedInput>(target);
        const auto* from = HostSectionGet<sCIspMetaDataSharedInput>(source);
        if (to && from)
            GenerateHostMetaDataSharedInput(*to, *from);
    } else if (field == F::AF) {
        auto* to = HostSectionGet<sCIspMetaDataSharedAF>(target);
        const auto* from = HostSectionGet<sCIspMetaDataSharedAF>(source);
        if (to && from)
            GenerateHostMetaDataSharedAF(*to, *from);
    }
}

// The black levels of the raw blocks' section, from the capture, and what the phase-pixel unit
// was given; the noise and defect settings stay the target's, which the still's own processing
// writes. The normalising gain is the frame's, with the block's constant beside it.
void CopyRawProcSelected(const sMetaData& meta, std::span<uint8_t> target,
                         std::span<const uint8_t> source) {
    auto* to = HostSectionGet<sCIspMetaDataSharedRawProc>(target);
    const auto* from = HostSectionGet<sCIspMetaDataSharedRawProc>(source);
    if (!to || !from)
        return;
    using S = sCIspMetaDataSharedRawProc;
    CopyFields<S, &S::blackReading, &S::auxiliaryReading, &S::sifrReading, &S::blackAveraged,
               &S::blackAveragedSifr, &S::blackCurrent, &S::blackCurrentSifr, &S::pdpAngles,
               &S::pdpLensPosition, &S::pdpLensOffset, &S::pdpFocusDistance, &S::pdpModelIndex>(
        *to, *from);
    const uint16_t gain = meta.blcNormGain;
    const uint16_t constant = kRawProcBlcConstant;
    std::memcpy(reinterpret_cast<unsigned char*>(&to->blcNormGain), &gain, sizeof gain);
    std::memcpy(reinterpret_cast<unsigned char*>(&to->blcConstant), &constant, sizeof constant);
}

void CopySections(const sMetaData& meta, std::span<uint8_t> target, std::span<const uint8_t> source,
                  bool fresh) {
    for (const sSectionCopy& row : kSectionCopies) {
        const auto from = HostSectionBytesGet(source, row.field);
        auto to = HostSectionBytesGet(target, row.field);
        if (from.empty() || to.empty() || (row.when == eWhen::kFresh && !fresh))
            continue;
        if (row.when == eWhen::kSelected) {
            CopyRawProcSelected(meta, target, source);
            continue;
        }
        if (row.when == eWhen::kScalarsReused && !fresh) {
            CopyScalars(row.field, target, source);
            continue;
        }
        if (row.when == eWhen::kFirstHalfNonzero) {
            uint16_t first = 0;
            std::memcpy(&first, from.data(), sizeof first);
            if (first == 0)
                continue;
        }
        std::memcpy(to.data() + row.at, from.data() + row.at, CopyBytes(row, from));
    }
}

uint32_t RouteWordOf(const sFrameSyncWord& word) {
    uint32_t value = 0;
    std::memcpy(&value, &word, sizeof value);
    return value;
}

}  // namespace

void GenerateHostMetaData(const sMetaData& meta, std::span<uint8_t> target,
                          std::span<const uint8_t> source, sHostMetaCopyFlags flags) {
    if (target.size() < sizeof(sCIspMetaDataShared) || source.size() < sizeof(sCIspMetaDataShared))
        return;
    // The header and its offset words, as many as both blocks can hold.
    sCIspMetaDataShared header{};
    std::memcpy(&header, source.data(), sizeof header);
    header.sectionCount = std::min<uint32_t>(header.sectionCount, kHostSectionCount);
    std::memcpy(target.data(), &header, sizeof header);
    CopySections(meta, target, source, flags.fresh);

    if (auto* input = HostSectionGet<sCIspMetaDataSharedInput>(target)) {
        // The cameras of the route word's group take the still marker.
        if (meta.channel == 0 || meta.channel == 1 || meta.channel == 4)
            input->syncWord = (RouteWordOf(meta.syncWord) & 0x00FFFFFFu) |
                              (uint32_t{flags.stillMarker} & 0xF) << 24;
        input->captureKind = 1;
        // The front end saw the whole captured frame.
        input->frontEndCrop = {0, 0, input->captureSize.width, input->captureSize.height};
        input->frontEndOutputSize = input->captureSize;
        input->captureFrameType = static_cast<uint8_t>(meta.processing.captureFrameType);
    }
    if (auto* ae = HostSectionGet<sCIspMetaDataSharedAE>(target)) {
        if (!meta.aeValidSuppress)
            ae->valid = 1;
        if (meta.stillCapture.still) {
            const bool second = meta.stillCapture.secondOutput == 1;
            ae->stillOutputCount = second ? 2 : 1;
            ae->stillOutputIndex = second ? 1 : 0;
        }
    }
    if (auto* awb = HostSectionGet<sCIspMetaDataSharedAWB>(target);
        awb && meta.stillCapture.sequence)
        awb->state = 1;
}

bool HostMetaSifrExposureSet(std::span<uint8_t> block) {
    const auto* sifr = HostSectionGet<sCIspMetaDataSharedSIFR>(block);
    if (!sifr)
        return false;
    sCIspMetaDataSharedSIFR second{};
    std::memcpy(&second, sifr, sizeof second);
    if (auto* ae = HostSectionGet<sCIspMetaDataSharedAE>(block)) {
        ae->exposureUs = second.exposureUs;
        ae->analogGain = second.analogGain;
        ae->digitalGain = second.digitalGain;
        ae->sensorDigitalGain = second.sensorDigitalGain;
    }
    sCIspMetaDataShared header{};
    std::memcpy(&header, block.data(), sizeof header);
    header.timestamp = second.timestamp;
    std::memcpy(block.data(), &header, sizeof header);
    return true;
}

void HostMetaStillInputSet(std::span<uint8_t> block, uint8_t captureFrameType, uint32_t routeWord,
                           uint8_t requestIndex) {
    if (auto* input = HostSectionGet<sCIspMetaDataSharedInput>(block)) {
        input->captureFrameType = captureFrameType;
        input->syncWord = routeWord;
        input->requestIndex = requestIndex;
    }
}
