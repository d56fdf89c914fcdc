// The depth filter's structured-light frame: the reference for the projector's sub-mode and
// temperature, the engine's register preset, the channels of one job, and at its end the safety
// decision, the frame's depth block in the host metadata and the outputs.

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <span>

#include "camera/IspEngine/Fennel/IspSharedMemory.h"
#include "camera/IspEngine/IspEngineTypes.h"
#include "camera/abi/host_metadata.h"
#include "camera/abi/host_metadata_capture.h"
#include "camera/abi/host_metadata_isp.h"
#include "camera/common/util/CDebugUtility.h"
#include "camera/depth/filter/CPDEProc.h"
#include "camera/records/sMetaData.h"
#include "kfx/core/CBuffer.h"
#include "kfx/core/CISRManager.h"
#include "kfx/core/CLogger.h"
#include "kfx/core/CPipe.h"
#include "kfx/core/log.h"
#include "kfx/memory/cache.h"
#include "kfx/os/kernel.h"
#include "platform/arithmetic.h"

namespace {

constexpr uint32_t kNoPattern = 0x1000;
constexpr uint32_t kFittingScan = 3;
constexpr uint32_t kFittingWaiting = 100;
constexpr uint32_t kFaceHandOffTag = 40;
// The disparity maps of probing-pattern detection.
constexpr uint32_t kProbingMapStride = 1216;
constexpr uint32_t kProbingMapBytes = 797696;
constexpr uint32_t kCounterChannel = 5;  // its output buffer starts with the engine's counter
constexpr uint32_t kCounterOffset = 64;
constexpr uint32_t kFittingScanArmed = 4;
constexpr uint32_t kFittingImageStride = 448;
constexpr uint32_t kTiledCopyStride = 896;

// The fitting's fields of the depth block, from the outcome to the controller status.
#pragma pack(push, 1)
struct sDepthFittingFields {
    uint16_t outcome;
    uint16_t score;
    uint64_t words[3];
    double shiftA;  // in pixels of camera 1
    double shiftB;
    uint16_t controllerStatus;
};
#pragma pack(pop)
constexpr size_t kDepthFittingFieldsAt = offsetof(sCIspMetaDataSharedDepth, replayedWord);
static_assert(kDepthFittingFieldsAt == 28 &&
              kDepthFittingFieldsAt + offsetof(sDepthFittingFields, words) ==
                  offsetof(sCIspMetaDataSharedDepth, replayedBytes) &&
              kDepthFittingFieldsAt + offsetof(sDepthFittingFields, shiftA) ==
                  offsetof(sCIspMetaDataSharedDepth, replayedWords) &&
              kDepthFittingFieldsAt + sizeof(sDepthFittingFields) ==
                  offsetof(sCIspMetaDataSharedDepth, fittingCode) &&
              sizeof(sCIspMetaDataSharedDepth::frontFitting) == sizeof(sDepthFittingFields));

template <typename T>
T Truncated(double v) {
    return std::isfinite(v) ? platform::SaturateCast<T>(static_cast<int64_t>(std::trunc(v))) : T{};
}

enum ePool : size_t { kPool0 = 0, kPool1, kPool2, kPool3, kPool4 };

const sMetaData* FrameMetaData(const CBuffer* buffer) {
    if (buffer == nullptr || buffer->PlaneAddress(0) == nullptr ||
        buffer->PlaneSize(0) < sizeof(sMetaData))
        return nullptr;
    return static_cast<const sMetaData*>(buffer->PlaneAddress(0));
}

}  // namespace

int32_t CPDEProc::FrameFlowType(const CBuffer* metaBuffer) {
    const sMetaData* meta = FrameMetaData(metaBuffer);
    return meta ? meta->ae.sequenceAux : -1;
}

uint8_t CPDEProc::FrameBracketMode(const CBuffer* metaBuffer) {
    const sMetaData* meta = FrameMetaData(metaBuffer);
    return meta ? static_cast<uint8_t>(meta->ae.bracketingMode) : 0;
}

namespace {

template <typename Section>
Section* HostSection(const CBuffer* hostMeta) {
    if (hostMeta == nullptr || hostMeta->PlaneAddress(0) == nullptr)
        return nullptr;
    std::span<uint8_t> block(static_cast<uint8_t*>(hostMeta->PlaneAddress(0)),
                             hostMeta->PlaneSize(0));
    return HostSectionGet<Section>(block);
}

sCIspMetaDataSharedDepth* DepthBlock(const CBuffer* hostMeta) {
    return HostSection<sCIspMetaDataSharedDepth>(hostMeta);
}

// The host asks for a frame to be matched again with this valid code in its output section,
// whose size is then that of the depth it wants.
constexpr uint16_t kReprocessDescriptor = 9;

uint32_t BufferBytes(const CBuffer* buffer) {
    return buffer->Payload(0) ? buffer->Payload(0) : buffer->PlaneSize(0);
}

}  // namespace

uint32_t CPDEProc::FrameReprocessFlag(const CBuffer* hostMeta) {
    const auto* input = HostSection<sCIspMetaDataSharedInput>(hostMeta);
    return input ? static_cast<uint32_t>(input->frameSource) : 0;
}

bool CPDEProc::KestrelReconfigurePDE(uint32_t subMode,
                                     const sCIspCmdChKestrelCalibration& calibration) {
    const bool probing = KestrelPPDRunPossible(m_kestrelFrame.probeMode);
    const uint32_t preset = KestrelRegsType(subMode, probing);
    if (preset == m_regsType)
        return true;
    const sOutputRecord& out = m_outputs[m_kestrelUseCase];
    PDEPowerUp(m_inputs[m_kestrelUseCase].inputChannel);
    m_drv->SetOutputFormatFP16((out.config.flags & 2) != 0);
    m_drv->SetBitExact(m_bitExact != 0);
    const sMetaData* meta = FrameMetaData(m_inputs[m_kestrelUseCase].buffers[1]);
    int result;
    {
        const CScopedLock lock(m_calibrationLock);
        result = m_drv->PrepareCfg(calibration, preset, m_depthConfigTag, out.config.width,
                                   out.config.height, false, meta->depthCropOffset.x,
                                   meta->depthCropOffset.y);
    }
    // A preset whose image was not sent is not in force: the next frame builds it again.
    m_regsType = result == 0 ? preset : kNoRegsType;
    return result == 0;
}

// A frame without a pattern takes the reference row of its projector-mode index: indices 4 to 7
// name rows 2, 1, 3 and 4; any other row 1.
uint32_t CPDEProc::PatternRowOfMode(uint32_t modeIndex) {
    constexpr uint32_t kRows[4] = {2, 1, 3, 4};
    return modeIndex >= 4 && modeIndex <= 7 ? kRows[modeIndex - 4] : 1;
}

bool CPDEProc::KestrelHandleFrame() {
    sInputRecord& in = m_inputs[m_kestrelUseCase];
    sOutputRecord& out = m_outputs[m_kestrelUseCase];
    const sMetaData* meta = FrameMetaData(in.buffers[1]);
    CBuffer* image = in.buffers[0];
    if (meta == nullptr) {
        KFX_ERROR("frame metadata of %u bytes, not a frame's\n",
                  in.buffers[1] ? in.buffers[1]->PlaneSize(0) : 0u);
        return false;
    }
    m_kestrelFrame.probeMode = meta->projectorProbeMode;
    m_kestrelFrame.subMode = meta->projectorSubMode;
    m_kestrelFrame.frameNumber = meta->frameNumber;
    m_kestrelFrame.captureTime = meta->timestamp;
    m_kestrelFrame.startTime = kfx::os::TimeBaseMicroseconds();
    const float temperature = meta->projectorTemperature;
    m_kestrelFrame.temperature = temperature;
    m_kestrelFrame.colourLensWord = meta->colourLensWord;
    m_kestrelFrame.frontEndCrop = meta->frontEndCrop;
    uint32_t subMode = m_kestrelFrame.subMode;
    out.hostMeta = in.buffers[2];

    if (subMode == 0 || subMode == kNoPattern) {
        // The row of the pattern the projector mode of the frame's pair would show.
        const uint32_t row = PatternRowOfMode(static_cast<uint32_t>(meta->ae.secondStrobeType));
        SelectReference(row, temperature);
        m_kestrelFrame.row = row;
        KestrelHandleFrameDoneMetaData(true, 0, false);
        if (m_processWithoutSubMode == 0)
            return false;
        subMode = row;
        m_kestrelFrame.subMode = subMode;
    }
    const bool formatTaken =
        image != nullptr &&
        m_drv->SetInputFormat(static_cast<uint32_t>(meta->rawFormat.pixelFormat),
                              static_cast<uint32_t>(meta->rawFormat.packType), image->Stride(0));
    bool anyOutput = false;
    for (size_t k : {kPool4, kPool0, kPool1, kPool2, kPool3})
        anyOutput |= out.buffers[k] != nullptr;
    // A calibration load may forget the calibration while the register copy waits: the frame
    // keeps the one it started with.
    const sCIspCmdChKestrelCalibration* calibration = m_calibration;
    if (!out.valid || calibration == nullptr || image == nullptr || !formatTaken || !anyOutput)
        return false;

    const auto bracket = static_cast<uint32_t>(meta->ae.bracketingMode);
    if ((bracket == 18 || bracket == 13) && m_fittingState != kFittingScan)
        m_fittingState = 0;
    // Authentication hands the frame to face detection before its depth, as does coaching for
    // its probe bracket; the depth job then runs only when asked to.
    const int32_t flowType = meta->ae.sequenceAux;
    if (((flowType == 0 && bracket != 13) || (flowType == 3 && bracket == 11)) &&
        m_noEarlyFaces == 0) {
        SelectReference(subMode, temperature);
        m_kestrelFrame.row = subMode;
        KestrelFPDNotifySafety(true, subMode, m_kestrelFrame.frameNumber,
                               m_kestrelFrame.captureTime);
        KestrelHandleFrameDoneMetaData(true, 0, false);
        kfx::os::TaskDelay(1);
        KestrelSendToFD();
        if (m_processWithoutSubMode == 0)
            return false;
    }

    if (!KestrelReconfigurePDE(subMode, *calibration)) {
        ++m_droppedFrames;
        return false;
    }
    KestrelGMCColorRun(m_kestrelFrame.colourLensWord);
    if (m_drv->SetDepthScaleCrop(*calibration, m_regsType, out.config.width, out.config.height,
                                 false, 0, 0, meta->depthCropOffset.x,
                                 meta->depthCropOffset.y) != 0) {
        ++m_droppedFrames;
        return false;
    }
    SelectReference(subMode, temperature);
    m_kestrelFrame.row = subMode;

    // Asked to, a frame that a flash, a bracket or a still request marks is saved on the host
    // with its capture time, under the host block's frame number.
    if (m_saveInput != 0 && (meta->flash.flashFrame != 0 || meta->ae.bracketingActive != 0 ||
                             meta->ae.preBracket != 0 || meta->captureRequestPending)) {
        const auto* header =
            out.hostMeta && out.hostMeta->PlaneSize(0) >= sizeof(sCIspMetaDataShared)
                ? static_cast<const sCIspMetaDataShared*>(out.hostMeta->PlaneAddress(0))
                : nullptr;
        const uint32_t id = header ? header->frameNumber : 0;
        CDebugUtility::fileWrite(image->PlaneAddress(0), image->PlaneSize(0), "PDE-IR-%08x.raw",
                                 static_cast<unsigned>(id));
        char text[64];
        const int length = std::snprintf(
            text, sizeof text, "TS=%llu, Submodule=%d\n",
            static_cast<unsigned long long>(m_kestrelFrame.captureTime), static_cast<int>(subMode));
        if (length > 0)
            CDebugUtility::fileWrite(text, static_cast<uint32_t>(length), "PDE-IR-%08x-Meta.txt",
                                     static_cast<unsigned>(id));
    }

    m_drv->ResetWMAChannels();
    const auto wma = [&](uint32_t ch, size_t pool, uint32_t offset = 0) {
        if (out.buffers[pool])
            m_drv->SetWMAChannel(ch, out.buffers[pool], offset);
    };
    wma(1, kPool4);
    wma(0, kPool3);
    wma(8, kPool0);
    wma(9, kPool1);
    wma(kCounterChannel, kPool2, kCounterOffset);
    // A fitting that waits for a face: a face seen once most of the wait is over re-arms it.
    if (flowType == -1 && m_faceTimeout != 0) {
        sCPDEFace face;
        KestrelGetLastFace(face, m_kestrelFrame.colourLensWord != 0);
        if (face.valid && m_faceTimeout <= 24)
            m_faceTimeout = m_fittingState = 0;
        else
            --m_faceTimeout;
    }
    // An armed fitting takes the points, both disparity maps and the fitting image even where
    // the host asked for none of them.
    if ((m_fittingState == 0 || m_fittingState == kFittingScan) && KestrelGMCRunPossible() &&
        FittingBuffersGet()) {
        if (!out.buffers[kPool2])
            m_drv->SetWMAChannelBuffer(kCounterChannel, IspDmaAddress(m_counterArea),
                                       kFittingCounterBytes, kFittingCounterBytes, kCounterOffset);
        for (uint32_t k = 0; k < 2; ++k)
            if (!out.buffers[kPool0 + k])
                m_drv->SetWMAChannelBuffer(8 + k, IspDmaAddress(m_probingMaps[k]),
                                           kProbingMapStride, kProbingMapBytes, 0);
        m_drv->SetWMAChannelBuffer(10, IspDmaAddress(m_fittingImage), kFittingImageStride,
                                   kFittingImageBytes, 0);
        if (m_fittingState != kFittingScan)
            m_drv->SetWMAChannelBufferTiled(3, IspDmaAddress(m_tiledCopy), kTiledCopyStride,
                                            kTiledCopyBytes, 0);
        CLogger::Print("GMC Frame Processing Start! SM: %d G: %d\n", m_kestrelFrame.row,
                       m_fittingState);
    }

    const bool probing = KestrelPPDRunPossible(m_kestrelFrame.probeMode);
    if (probing) {
        for (uint32_t k = 0; k < 2; ++k) {
            if (out.buffers[kPool0 + k])
                continue;
            if (m_probingMaps[k] == nullptr)
                m_probingMaps[k] = static_cast<uint8_t*>(
                    IspSharedMalloc(kProbingMapBytes, IspTag("MISC"), __FILE_NAME__, __LINE__));
            if (m_probingMaps[k] == nullptr) {
                KFX_ERROR("no memory for the probing maps\n");
                ++m_droppedFrames;
                return false;
            }
            m_drv->SetWMAChannelBuffer(8 + k, IspDmaAddress(m_probingMaps[k]), kProbingMapStride,
                                       kProbingMapBytes, 0);
        }
    }
    // A scan step of a fitting outside the face flows matches the tiled copy of the frame that
    // armed it, not the new image.
    if (!probing && currKestrelUseCase != 1 && m_fittingState == kFittingScan && m_tiledCopy)
        m_drv->SetRMAChannelDR(kPdeRma0, IspDmaAddress(m_tiledCopy), kTiledCopyBytes,
                               kFittingImageStride);
    else
        m_drv->SetRMAChannel(kPdeRma0, IspDmaAddress(image->PlaneAddress(0)), BufferBytes(image));

    // The engine never runs on a reference that is not loaded or did not decode.
    const sCPDEProcKestrelSingleRef* ref =
        m_selectedReference < depth::KestrelReferences::kPerRow
            ? &m_references.Entry(m_selectedRow, m_selectedReference)
            : nullptr;
    if (ref == nullptr || !ref->valid || !KestrelSetSmartRef(kPdeRma1, *ref)) {
        KFX_ERROR("no reference for row %u index %u: frame %u dropped\n", m_selectedRow,
                  m_selectedReference, m_kestrelFrame.frameNumber);
        ++m_droppedFrames;
        return false;
    }

    if (sCIspMetaDataSharedDepth* block = DepthBlock(out.hostMeta)) {
        KestrelHandleFrameDoneMetaData(true, 0, false);
        block->preset = static_cast<uint16_t>(m_regsType + 1000 * m_depthConfigTag);
    }
    m_drv->DMAResetStatus();
    StartJob(0, kPdeKickBothReads);
    return true;
}

void CPDEProc::KestrelHandleFrameDone() {
    sOutputRecord& out = m_outputs[m_kestrelUseCase];
    if (CBuffer* counter = out.buffers[kPool2]) {
        const auto n = static_cast<uint16_t>(m_drv->GetWMADataCounter(kCounterChannel));
        if (counter->PlaneSize(0) >= kCounterOffset) {
            std::memcpy(counter->PlaneAddress(0), &n, sizeof n);
            kfx::memory::CacheClean(counter->PlaneAddress(0), kCounterOffset);
        }
    }
    if (m_fittingState == 0 || m_fittingState == kFittingScan)
        KestrelGMCRun();
    else if (m_fittingState != kFittingScanArmed)
        KestrelGMCCheckReRun(m_kestrelFrame.temperature);
    const uint32_t nearest = m_drv->GetPSBDepthBin0();
    const bool safe = KestrelFPDRun(m_kestrelFrame.subMode, nearest);
    KestrelFPDNotifySafety(safe, m_kestrelFrame.subMode, m_kestrelFrame.frameNumber,
                           m_kestrelFrame.captureTime);
    KestrelHandleFrameDoneMetaData(false, nearest, safe);
    // Only the stored adjacent frame waits for its fitting; a live frame goes on at once.
    const bool pending = (m_fittingState == kFittingWaiting || m_fittingState == kFittingScan) &&
                         currKestrelUseCase == 1;
    if (pending)
        return;
    const size_t c = m_inputs[m_kestrelUseCase].inputChannel;
    kfxMsg message{};
    message.header = KfxHeaderWord(kKfxMsgBuffers, static_cast<uint32_t>(out.tag),
                                   static_cast<uint32_t>(kKfxMsgBufferListSize));
    message.body.list.count = 6;
    message.body.list.buffers[0] = out.hostMeta;
    for (size_t k = 0; k < 5; ++k)
        message.body.list.buffers[1 + k] = out.buffers[k];
    CPipe* pipe = Output(OutputIndex(c, 0, CPDEPROC_OUTPUT_FRAME));
    if (pipe == nullptr || pipe->Post(&message, kfx::os::kNoWait) != 0)
        KFX_ERROR("PDE frame output full, frame %u lost\n", m_kestrelFrame.frameNumber);
    KestrelSendToFD();
}

void CPDEProc::FittingFieldsWrite(sCIspMetaDataSharedDepth& block, size_t at, bool scan) const {
    const sCIspPdeFittingResult& r = scan ? m_scanResult : m_fittingResult;
    const sCIspCmdChKestrelCalibration* calibration = m_calibration;
    const double pitch = calibration ? calibration->model1.pitch : 0;
    sDepthFittingFields f{};
    f.outcome = static_cast<uint16_t>(scan ? m_scanOutcome : m_fittingOutcome);
    f.score = Truncated<uint16_t>(r.score);
    std::memcpy(f.words, r.words, sizeof f.words);
    f.shiftA = pitch != 0 ? r.shiftA / pitch : 0;
    f.shiftB = pitch != 0 ? r.shiftB / pitch : 0;
    f.controllerStatus = static_cast<uint16_t>(Truncated<int16_t>(r.controllerStatus));
    std::memcpy(reinterpret_cast<uint8_t*>(&block) + at, &f, sizeof f);
}

void CPDEProc::KestrelHandleFrameDoneMetaData(bool initial, uint32_t nearestBinCount, bool safe) {
    sOutputRecord& out = m_outputs[m_kestrelUseCase];
    sCIspMetaDataSharedDepth* block = DepthBlock(out.hostMeta);
    if (block == nullptr)
        return;
    if (initial)
        std::memset(block, 0, sizeof *block);
    block->frontStereo = 0;
    block->marker = sCIspMetaDataSharedDepth::kMarker;
    const bool selected = m_selectedReference < depth::KestrelReferences::kPerRow;
    block->reference =
        static_cast<uint16_t>((selected ? m_selectedReference : depth::KestrelReferences::kNone) +
                              1000 * m_referenceSelectionMode);
    block->referenceType =
        selected ? m_references.Entry(m_selectedRow, m_selectedReference).dataType : 0;
    if (const sCIspCmdChKestrelCalibration* cal = m_calibration) {
        const auto& m2 = cal->model2;
        const auto& m3 = cal->model3;
        block->focal3 = m3.focalLength;
        block->centre3[0] = m3.cx / m3.pitch;
        block->centre3[1] = m3.cy / m3.pitch;
        block->focal2 = m2.focalLength;
        block->centre2[0] = m2.cx / m2.pitch;
        block->centre2[1] = m2.cy / m2.pitch;
        std::memcpy(block->rotation2, cal->rotation2, sizeof block->rotation2);
        std::memcpy(block->position2, cal->position2, sizeof block->position2);
        std::memcpy(block->rotation3, cal->rotation3, sizeof block->rotation3);
        std::memcpy(block->position3, cal->position3, sizeof block->position3);
    }
    if (initial)
        return;
    uint32_t width = 0, height = 0;
    m_drv->GetRGSize(width, height);
    block->width = static_cast<uint16_t>(width);
    block->height = static_cast<uint16_t>(height);
    block->sensorScale = static_cast<float>(m_drv->DepthConfig().sensorScale);
    if (m_reprocess != 2)
        FittingFieldsWrite(*block, kDepthFittingFieldsAt, false);
    block->fittingCode = static_cast<uint16_t>(m_fittingCode);
    double offset = 0, slope = 0;
    m_drv->GetNormalizedDxToCanoncialDisparity(offset, slope);
    block->disparity[0] = offset;
    block->disparity[1] = slope;
    block->nearestBinCount = nearestBinCount;
    block->safe = safe ? 1 : 0;
    block->written = 1;
    block->probingRan = 0;
    block->probingPassed = 0;
    block->probingResult = 0;
    const sInputRecord& in = m_inputs[m_kestrelUseCase];
    if (KestrelPPDRunPossible(m_kestrelFrame.probeMode) && in.buffers[0] != nullptr) {
        uint32_t refWidth = 0, refHeight = 0;
        m_drv->GetRMASize(kPdeRma1, refWidth, refHeight);
        const CBuffer* image = in.buffers[0];
        const depth::PpdImage picture{static_cast<const uint8_t*>(image->PlaneAddress(0)), refWidth,
                                      refHeight, image->Stride(0)};
        depth::PpdImage maps[2];
        for (size_t k = 0; k < 2; ++k) {
            const CBuffer* pool = out.buffers[kPool0 + k];
            const uint8_t* at =
                pool ? static_cast<const uint8_t*>(pool->PlaneAddress(0)) : m_probingMaps[k];
            const size_t bytes = pool ? BufferBytes(pool) : kProbingMapBytes;
            if (at != nullptr)
                kfx::memory::CacheInvalidate(at, bytes);
            maps[k] = {at, width, height, pool ? pool->Stride(0) : kProbingMapStride};
        }
        block->probingRan = 1;
        uint16_t passed = 0;
        block->probingResult = static_cast<uint16_t>(
            KestrelPPDRun(picture, maps[0], maps[1], m_selectedRow, m_selectedReference,
                          m_kestrelFrame.probeMode, passed));
        block->probingPassed = passed;
    }
    const sCPDEFace& face = m_lastFace;
    block->faceValid = face.valid;
    if (face.valid) {
        block->faceX = face.x;
        block->faceY = face.y;
        block->faceWidth = face.width;
        block->faceHeight = face.height;
        block->faceScore =
            face.fromColour ? sCIspMetaDataSharedDepth::kColourFaceScore : face.score;
    }
}

int CPDEProc::KestrelPPDRun(const depth::PpdImage& image, const depth::PpdImage& map0,
                            const depth::PpdImage& map1, uint32_t row, uint32_t reference,
                            uint32_t probeMode, uint16_t& passed) {
    passed = 0;
    const sCIspCmdChKestrelCalibration* calibration = m_calibration;
    if (image.address == nullptr || map0.address == nullptr || map1.address == nullptr ||
        calibration == nullptr || !m_ppd.DatabaseValid())
        return -1;
    sCPDEFace face;
    KestrelGetLastFace(face, false);
    depth::FaceRoi region{};
    if (face.valid) {
        region = {static_cast<float>(face.x),
                  static_cast<float>(face.y),
                  static_cast<float>(face.width),
                  static_cast<float>(face.height),
                  {},
                  1};
    }
    constexpr uint32_t kPatternOfRow[5] = {0, 0, 2, 1, 3};
    if (row < 1 || row > 4)
        return -2;
    uint32_t probingType;
    if (probeMode == 1)
        probingType = 0;
    else if (probeMode == 2)
        probingType = 1;
    else
        return -3;
    m_ppd.setPceCalib(reinterpret_cast<const uint8_t*>(calibration), sizeof *calibration);
    int result = depth::ProbingPatternDetection::kCannot;
    m_ppd.detect(image, &m_drv->DepthConfig(), kPatternOfRow[row], reference, probingType, map0,
                 map1, region, &result);
    // A detection that could not judge the frame (a negative result) has not passed it.
    if (result >= 0 && result <= 1)
        passed = 1;
    return result;
}

// Face detection's form: the frame's three inputs, the depth of pool 4's slot and its size.
int CPDEProc::FaceHandOffPost(CPipe& pipe) {
    const sInputRecord& in = m_inputs[m_kestrelUseCase];
    const sOutputRecord& out = m_outputs[m_kestrelUseCase];
    kfxMsg message{};
    message.header =
        KfxHeaderWord(kKfxMsgBuffers, kFaceHandOffTag,
                      static_cast<uint32_t>(kKfxMsgBufferListSize + sizeof(sPdeFaceHandOffExtra)));
    message.body.list.count = 4;
    for (size_t i = 0; i < 3; ++i)
        message.body.list.buffers[i] = i < in.bufferCount ? in.buffers[i] : nullptr;
    message.body.list.buffers[3] = out.buffers[kPool4];
    uint32_t width = 0, height = 0;
    m_drv->GetRGSize(width, height);
    sPdeFaceHandOffExtra extra{};
    extra.width = static_cast<uint16_t>(width);
    extra.height = static_cast<uint16_t>(height);
    std::memcpy(message.body.list.extra, &extra, sizeof extra);
    return pipe.Post(&message, kfx::os::kNoWait);
}

void CPDEProc::KestrelSendToFD() {
    const sInputRecord& in = m_inputs[m_kestrelUseCase];
    const sOutputRecord& out = m_outputs[m_kestrelUseCase];
    CPipe* pipe = Output(OutputIndex(in.inputChannel, 0, CPDEPROC_OUTPUT_DEPTH));
    if (pipe == nullptr || out.buffers[kPool4] == nullptr || m_kestrelFrame.subMode == kNoPattern)
        return;
    if (FaceHandOffPost(*pipe) != 0) {
        const uint64_t now = kfx::os::TimeBaseMicroseconds();
        KFX_ERROR("PDE2FDDcn full, ic %llx now %llx %.3fms!",
                  static_cast<unsigned long long>(m_kestrelFrame.captureTime),
                  static_cast<unsigned long long>(now),
                  static_cast<double>(now - m_kestrelFrame.captureTime) / 1000.0);
    }
}

bool CPDEProc::KestrelHandleReprocessFrame() {
    sInputRecord& in = m_inputs[m_kestrelUseCase];
    sOutputRecord& out = m_outputs[m_kestrelUseCase];
    const auto* request = HostSection<sCIspMetaDataSharedOutput>(in.buffers[2]);
    if (request == nullptr || request->validCode != kReprocessDescriptor) {
        KFX_WARN("reprocess request without a depth request (%u): not processed\n",
                 request ? static_cast<unsigned>(request->validCode) : 0u);
        return false;
    }
    const sMetaData* meta = FrameMetaData(in.buffers[1]);
    CBuffer* image = in.buffers[0];
    // The depth goes into the buffer the host sent with the frame; without one, or without a
    // calibration to program the engine from, nothing is matched.
    CBuffer* depth = in.bufferCount > 3 ? in.buffers[3] : nullptr;
    const sCIspCmdChKestrelCalibration* calibration = m_calibration;
    if (meta == nullptr || image == nullptr || calibration == nullptr || depth == nullptr ||
        depth->PlaneAddress(0) == nullptr || depth->PlaneSize(0) == 0) {
        KFX_ERROR("reprocess frame without its metadata, image, depth buffer or calibration\n");
        return false;
    }
    const uint32_t width = request->size.width;
    const uint32_t height = request->size.height;
    KFX_ERROR("pDepthCBuf ??? %p\n", static_cast<void*>(out.buffers[kPool4]));
    out.valid = 1;
    out.config.width = width;
    out.config.height = height;
    m_fittingState = 1;
    m_kestrelFrame.probeMode = meta->projectorProbeMode;
    m_kestrelFrame.subMode = meta->projectorSubMode;
    m_kestrelFrame.frameNumber = meta->frameNumber;
    m_kestrelFrame.captureTime = meta->timestamp;
    m_kestrelFrame.startTime = kfx::os::TimeBaseMicroseconds();
    m_kestrelFrame.temperature = meta->projectorTemperature;
    m_kestrelFrame.colourLensWord = meta->colourLensWord;
    m_regsType = kNoRegsType;
    const uint32_t subMode = m_kestrelFrame.subMode;
    CLogger::Print("%s %d w %d h %d, size %zu\n", "KestrelHandleReprocessFrame", 800,
                   static_cast<int>(width), static_cast<int>(height),
                   static_cast<size_t>(depth->PlaneSize(0)));
    CLogger::Print("submode %d probe mode %d\n", static_cast<int>(subMode),
                   static_cast<int>(m_kestrelFrame.probeMode));

    if (!m_drv->SetInputFormat(static_cast<uint32_t>(meta->rawFormat.pixelFormat),
                               static_cast<uint32_t>(meta->rawFormat.packType), image->Stride(0)))
        return false;
    // A sub-mode without a preset leaves the engine unprogrammed: the frame cannot run.
    if (!KestrelReconfigurePDE(subMode, *calibration) || m_regsType == kNoRegsType ||
        m_drv->SetDepthScaleCrop(*calibration, m_regsType, width, height, false, 0, 0, 0, 0) != 0) {
        ++m_droppedFrames;
        return false;
    }
    SelectReference(subMode, m_kestrelFrame.temperature);
    m_kestrelFrame.row = subMode;
    const sCPDEProcKestrelSingleRef* ref =
        m_selectedReference < depth::KestrelReferences::kPerRow
            ? &m_references.Entry(m_selectedRow, m_selectedReference)
            : nullptr;
    // Pattern detection matches the reference against the frame, the other way round from depth.
    const bool probing = KestrelPPDRunPossible(m_kestrelFrame.probeMode);
    if (ref == nullptr || !ref->valid || !KestrelSetSmartRef(probing ? kPdeRma0 : kPdeRma1, *ref)) {
        KFX_ERROR("no reference for row %u index %u: frame %u dropped\n", m_selectedRow,
                  m_selectedReference, m_kestrelFrame.frameNumber);
        ++m_droppedFrames;
        return false;
    }
    m_drv->SetRMAChannel(probing ? kPdeRma1 : kPdeRma0, IspDmaAddress(image->PlaneAddress(0)),
                         BufferBytes(image));

    // The host's buffer takes pool 4's place; the pool's own buffer goes back at once.
    if (out.buffers[kPool4])
        out.buffers[kPool4]->Release();
    depth->Retain();
    out.buffers[kPool4] = depth;
    out.hostMeta = in.buffers[2];
    m_drv->ResetWMAChannels();
    const auto wma = [&](uint32_t ch, size_t pool, uint32_t offset = 0) {
        if (out.buffers[pool])
            m_drv->SetWMAChannel(ch, out.buffers[pool], offset);
    };
    wma(1, kPool4);
    wma(8, kPool0);
    wma(9, kPool1);
    wma(0, kPool3);
    wma(kCounterChannel, kPool2, kCounterOffset);

    if (sCIspMetaDataSharedDepth* block = DepthBlock(out.hostMeta))
        block->preset = static_cast<uint16_t>(m_regsType + 1000 * m_depthConfigTag);
    m_drv->DMAResetStatus();
    StartJob(kJobReprocess, kPdeKickBothReads);
    return true;
}

void CPDEProc::KestrelHandleReprocessFrameDone() {
    sOutputRecord& out = m_outputs[m_kestrelUseCase];
    CPipe* pipe =
        Output(OutputIndex(m_inputs[m_kestrelUseCase].inputChannel, 0, CPDEPROC_OUTPUT_DEPTH));
    if (pipe != nullptr) {
        CLogger::Print("KestrelHandleReprocessFrameDone\n");
        if (FaceHandOffPost(*pipe) != 0)
            KFX_ERROR("PDE2FDDcn full, reprocessed frame %u not handed over\n",
                      m_kestrelFrame.frameNumber);
    } else {
        KFX_WARN("No output pipe! skipping post!");
    }
    // The slot held the host's buffer, which goes back with the frame's inputs.
    if (out.buffers[kPool4]) {
        out.buffers[kPool4]->Release();
        out.buffers[kPool4] = nullptr;
    }
}
