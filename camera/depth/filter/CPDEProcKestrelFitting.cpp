// The host fitting of the structured-light geometry: after an armed structured-light job the
// filter sends the engine's points and disparity maps, a snapshot of the calibration and the
// fitting's parameters to the host, which fits the projector and camera anew. Its answer comes
// back in the back channel's task and is applied in the filter's task: a good fit replaces the
// calibration with the host's edit of the snapshot and rebuilds the register image; a poor one
// with a face in view starts a scan of trial rotations.

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "camera/IspEngine/Fennel/IspSharedMemory.h"
#include "camera/IspEngine/IspEngineTypes.h"
#include "camera/abi/host_metadata.h"
#include "camera/common/util/isp_clock.h"
#include "camera/common/util/proc_windows.h"
#include "camera/depth/filter/CPDEProc.h"
#include "camera/flow/services/CROIService.h"
#include "kfx/core/CBuffer.h"
#include "kfx/core/CPipe.h"
#include "kfx/core/log.h"
#include "kfx/memory/cache.h"
#include "kfx/os/kernel.h"
#include "platform/arithmetic.h"

namespace {

constexpr uint32_t kFittingSucceeded = 1;
constexpr uint32_t kFittingFinished = 2;
constexpr uint32_t kFittingScan = 3;
constexpr uint32_t kFittingScanArmed = 4;
constexpr uint32_t kFittingWaiting = 100;
constexpr double kNoFittingTemperature = 99999.0;
constexpr double kReRunDegrees = 8.0;
constexpr uint32_t kMaxRetries = 4;
constexpr uint32_t kScanSteps = 15;
constexpr uint32_t kFaceTimeoutFrames = 30;
constexpr uint32_t kFixedFace = 0xDEAD;
// The colour camera's faces are on its region row; a colour face is taken from this height on.
constexpr size_t kColourFaceRow = 2;
constexpr uint32_t kColourFaceLeastHeight = 400;

uint64_t IspTimeCodeMicroseconds(uint64_t code) {
    const uint64_t frequency = IspTimestampFrequency();
    return frequency ? code / frequency * 1000000u + code % frequency * 1000000u / frequency : 0;
}

constexpr uint32_t kCounterChannel = 5;
constexpr uint32_t kMaxPoints = 8000;
constexpr uint32_t kPointBytes = 8;
constexpr uint32_t kPointHeaderBytes = 64;
// From this many points on, the host gets no disparity maps and no fitting image.
constexpr uint32_t kPointsWithoutMaps = 701;
constexpr double kDefaultLensSlope = 0.000154;

enum ePool : size_t { kPool0 = 0, kPool1, kPool2, kPool3, kPool4 };

// The trial rotations of a scan step, in radians about the first and the third axis.
struct sScanAngles {
    double rotX;
    double rotZ;
};
constexpr sScanAngles kScanAngles[kScanSteps] = {
    {0, 0},         {-0.016, 0},      {0.016, 0},       {-0.008, 0},     {0.008, 0},
    {0, -0.015},    {0, 0.015},       {-0.016, -0.015}, {-0.016, 0.015}, {0.016, -0.015},
    {0.016, 0.015}, {-0.008, -0.015}, {-0.008, 0.015},  {0.008, -0.015}, {0.008, 0.015},
};

bool HostFailureStatus(double status) {
    for (double s : {-1.0, -2.0, -3.0, -4.0, -5.0, -6.0, -11.0, -12.0})
        if (status == s)
            return true;
    return false;
}

uint32_t DmaWord(const void* p) {
    return static_cast<uint32_t>(IspDmaAddress(p));
}

size_t BufferBytes(const CBuffer* buffer) {
    return buffer->Payload(0) ? buffer->Payload(0) : buffer->PlaneSize(0);
}

// Copies what the output holds, at most `capacity` bytes.
void CopyOutput(const CBuffer* from, uint8_t* to, size_t capacity) {
    const size_t n = std::min(BufferBytes(from), capacity);
    kfx::memory::CacheInvalidate(from->PlaneAddress(0), n);
    std::memcpy(to, from->PlaneAddress(0), n);
}

void* SharedGet(size_t bytes) {
    return IspSharedMalloc(bytes, IspTag("MISC"), __FILE_NAME__, __LINE__);
}

}  // namespace

bool CPDEProc::FittingBuffersGet() {
    if (m_fittingBlock == nullptr)
        m_fittingBlock =
            static_cast<sCIspPdeFittingBlock*>(SharedGet(sizeof(sCIspPdeFittingBlock)));
    if (m_counterArea == nullptr)
        m_counterArea = static_cast<uint8_t*>(SharedGet(kFittingCounterBytes));
    if (m_fittingImage == nullptr)
        m_fittingImage = static_cast<uint8_t*>(SharedGet(kFittingImageBytes));
    if (m_tiledCopy == nullptr)
        m_tiledCopy = static_cast<uint8_t*>(SharedGet(kTiledCopyBytes));
    for (uint8_t*& map : m_probingMaps)
        if (map == nullptr)
            map = static_cast<uint8_t*>(SharedGet(kInternalMapBytes));
    const bool all = m_fittingBlock && m_counterArea && m_fittingImage && m_tiledCopy &&
                     m_probingMaps[0] && m_probingMaps[1];
    if (!all)
        KFX_ERROR("no memory for the host fitting\n");
    return all;
}

void CPDEProc::FittingBuffersFree() {
    IspSharedFree(m_fittingBlock);
    IspSharedFree(m_counterArea);
    IspSharedFree(m_fittingImage);
    IspSharedFree(m_tiledCopy);
    m_fittingBlock = nullptr;
    m_counterArea = m_fittingImage = m_tiledCopy = nullptr;
}

bool CPDEProc::KestrelGMCRunPossible() const {
    const bool preset = m_regsType == 0 || m_regsType == 2 || m_regsType == 3 || m_regsType == 15;
    return preset && m_fittingInFlight == 0;
}

void CPDEProc::PostFittingDone(eCPDEUseCase useCase) {
    if (useCase >= CPDE_USECASE_NONE)
        return;
    const size_t c = m_inputs[useCase].inputChannel;
    CPipe* pipe = Output(OutputIndex(c, 0, CPDEPROC_OUTPUT_AEIR));
    if (pipe == nullptr)
        return;
    kfxMsg message{};
    message.header = KfxHeaderWord(kKfxMsgBuffers, 0, static_cast<uint32_t>(kKfxMsgBufferListSize));
    message.body.list.count = 1;
    if (pipe->Post(&message, kfx::os::kNoWait) != 0)
        KFX_ERROR("PDE2AEIR full, fitting notice lost\n");
}

void CPDEProc::KestrelGMCRun() {
    const uint64_t begin = kfx::os::TimeBaseMicroseconds();
    sOutputRecord& out = m_outputs[m_kestrelUseCase];
    sCIspPdeFittingResult& record = m_fittingMode == 1 ? m_scanResult : m_fittingResult;
    if (!KestrelGMCRunPossible() || m_calibration == nullptr || !FittingBuffersGet()) {
        record.controllerStatus = sCIspPdeFittingResult::kNotRun;
        if (m_fittingState != kFittingScan)
            m_fittingState = 0;
        PostFittingDone(m_kestrelUseCase);
        return;
    }
    sCIspPdeFittingParams& params = m_fittingBlock->params;
    uint32_t snapshotFlag = 0;
    if (m_fittingState == 0 || m_fittingState == kFittingScan) {
        m_fittingMode = 0;
        params.scanStep = m_scanStep;
        m_lastFittingTemperature = m_kestrelFrame.temperature;
        snapshotFlag = m_fittingTrigger & 2;
    } else if (m_fittingState == kFittingScanArmed) {
        m_fittingMode = 1;
        params.scanStep = 0;
        snapshotFlag = m_fittingScan & 2;
    }
    if (m_fittingState != kFittingScan && m_scanActive == 0)
        KestrelGetLastFace(m_lastFace, m_kestrelFrame.colourLensWord != 0);

    const uint32_t points = std::min(m_drv->GetWMADataCounter(kCounterChannel), kMaxPoints);
    const uint32_t length = points * kPointBytes + kPointHeaderBytes;
    if (const CBuffer* pool2 = out.buffers[kPool2]) {
        CopyOutput(pool2, m_counterArea, length);
    } else {
        const auto n = static_cast<uint16_t>(points);
        std::memcpy(m_counterArea, &n, sizeof n);
    }
    kfx::memory::CacheClean(m_counterArea, kFittingCounterBytes);

    params.version = sCIspPdeFittingParams::kVersion;
    params.row = m_kestrelFrame.row;
    params.depthConfig = m_drv->DepthConfig();
    const bool faceSent = m_lastFace.valid && !m_lastFace.fromColour;
    params.faceSent = faceSent ? 1 : 0;
    params.faceX = static_cast<uint32_t>(m_lastFace.x);
    params.faceY = static_cast<uint32_t>(m_lastFace.y);
    params.faceWidth = m_lastFace.width;
    params.faceHeight = m_lastFace.height;
    params.mode = m_fittingMode;
    static_assert(sizeof params.shiftParams == sizeof(sRegsShiftParams));
    std::memcpy(params.shiftParams, m_drv->GetShiftParams(), sizeof params.shiftParams);
    m_fittingBlock->snapshot = *m_calibration;
    m_fittedCalibration = m_calibration;

    const bool withMaps = points < kPointsWithoutMaps;
    if (withMaps) {
        for (size_t k = 0; k < 2; ++k)
            if (const CBuffer* map = out.buffers[kPool0 + k])
                CopyOutput(map, m_probingMaps[k], kInternalMapBytes);
        kfx::memory::CacheClean(m_probingMaps[0], kInternalMapBytes);
        kfx::memory::CacheClean(m_probingMaps[1], kInternalMapBytes);
        kfx::memory::CacheClean(m_fittingImage, kFittingImageBytes);
    }
    kfx::memory::CacheClean(m_fittingBlock, sizeof *m_fittingBlock);

    sPdeFittingRequest& r = m_fittingRequest;
    r = {};
    r.bufferCount = withMaps ? 6 : 3;
    r.buffers[0] = {DmaWord(m_counterArea), length, 1};
    r.buffers[1] = {DmaWord(&m_fittingBlock->snapshot), sizeof m_fittingBlock->snapshot,
                    snapshotFlag};
    r.buffers[2] = {DmaWord(&params), sizeof params, 1};
    r.buffers[3] = {DmaWord(m_probingMaps[0]), kInternalMapBytes, 1};
    r.buffers[4] = {DmaWord(m_probingMaps[1]), kInternalMapBytes, 1};
    r.buffers[5] = {DmaWord(m_fittingImage), kFittingImageBytes, 1};
    r.completion = &CPDEProc::KestrelGMCRPCDone;
    r.context = this;

    m_fittingInFlight = 1;
    m_fittingUseCase = m_kestrelUseCase;
    m_fittingSendTime = kfx::os::TimeBaseMicroseconds();
    if (m_fittingState != kFittingScan)
        m_fittingState = kFittingWaiting;
    CLogger::Print(
        "GMC RPC v%d Sent! Face=%d(V:%d,C:%d, x:%d, y:%d, w:%d, h:%d) Temp=%f (%d uSec), T:%d\n",
        sCIspPdeFittingParams::kVersion, m_lastFace.valid, faceSent ? 1 : 0, m_lastFace.fromColour,
        m_lastFace.x, m_lastFace.y, m_lastFace.width, m_lastFace.height,
        static_cast<double>(m_lastFittingTemperature), static_cast<int>(m_fittingSendTime - begin),
        m_fittingMode);
    // A request the back channel does not take is answered as a failed one.
    CPDEFittingHost* host = CPDEFittingHost::instance;
    if (host == nullptr || host->SendFittingRequest(r) != 0)
        KestrelGMCRPCDone(this, 1);
}

void CPDEProc::KestrelGMCRPCDone(void* self, uint32_t status) {
    auto* filter = static_cast<CPDEProc*>(self);
    filter->m_rpcStatus = status;
    kfx::os::SemaphoreSignal(filter->m_signals[1]);
}

void CPDEProc::KestrelGMCProcessResults(eCPDEUseCase useCase) {
    if (m_fittingInFlight == 0)
        return;
    const uint32_t status = m_rpcStatus;
    sCIspPdeFittingResult& record = m_fittingMode == 1 ? m_scanResult : m_fittingResult;
    if (status == 0)
        kfx::memory::CacheInvalidate(m_fittingBlock, sizeof *m_fittingBlock);
    const double controller =
        status == 0 ? m_fittingBlock->params.result.controllerStatus : record.controllerStatus;
    CLogger::Print("Got GMC Results: RPCStatus=%d controllerStatus=%f (%d uSec)! T:%d UC:%u\n",
                   status, controller,
                   static_cast<int>(kfx::os::TimeBaseMicroseconds() - m_fittingSendTime),
                   m_fittingMode, static_cast<unsigned>(useCase));
    if (status != 0) {
        record.controllerStatus = sCIspPdeFittingResult::kNotAnswered;
        const bool retry = m_fittingRetries < kMaxRetries;
        if (m_fittingMode == 0)
            m_fittingState = retry ? 0 : kFittingFinished;
        else if (m_fittingMode == 1)
            m_fittingState = retry ? kFittingScanArmed : kFittingFinished;
        else
            m_fittingState = kFittingFinished;
        ++m_fittingRetries;
    } else if (m_calibration == nullptr || m_calibration != m_fittedCalibration) {
        // The host loaded another calibration, or none, while it fitted this one: its edit and a
        // scan's trial rotation belong to a calibration no longer in force. The new one is
        // fitted from the next armed frame.
        KFX_WARN("GMC results of a calibration no longer loaded: not applied\n");
        m_scanActive = 0;
        m_scanStep = 0;
        m_fittingState = 0;
    } else if (m_fittingMode == 1) {
        m_scanResult = m_fittingBlock->params.result;
        if (m_scanResult.controllerStatus == 0) {
            m_scanActive = 0;
            if ((m_fittingScan & 2) == 0)
                *m_calibration = m_fittingBlock->snapshot;
            m_regsType = kNoRegsType;
            m_fittingCode = 2;
            m_fittingState = kFittingSucceeded;
            m_scanOutcome = 1;
        } else {
            m_fittingCode = 1;
            m_fittingState = kFittingFinished;
            m_scanOutcome = 2;
        }
    } else {
        KestrelGMCProcessResultsIrProjector();
    }
    if ((m_fittingTrigger & 1) && m_fittingState != kFittingScan)
        m_fittingState = 0;
    if (m_fittingScan & 1)
        m_fittingState = kFittingScanArmed;
    m_fittingInFlight = 0;
    PostFittingDone(useCase);
}

void CPDEProc::KestrelGMCProcessResultsIrProjector() {
    m_fittingResult = m_fittingBlock->params.result;
    const double status = m_fittingResult.controllerStatus;
    if (status == 0) {
        m_scanActive = 0;
        if ((m_fittingTrigger & 2) == 0)
            *m_calibration = m_fittingBlock->snapshot;
        m_regsType = kNoRegsType;
        m_fittingState = kFittingSucceeded;
        m_fittingOutcome = 1;
        if (m_faceTimeout == 0)
            m_fittingCode = 1;
        return;
    }
    if (HostFailureStatus(status) || m_scanActive) {
        m_fittingState = kFittingFinished;
        if (!m_lastFace.valid) {
            m_faceTimeout = kFaceTimeoutFrames;
            m_fittingOutcome = 2;
            return;
        }
        m_fittingState = kFittingScan;
        m_scanActive = 1;
        double* r3 = m_calibration->rotation3;
        if (m_scanStep >= kScanSteps) {
            CLogger::Print("GMC Scan Mode Failed!\n");
            m_scanStep = 0;
            m_fittingState = kFittingFinished;
            m_scanActive = 0;
            std::memcpy(r3, m_savedR3, sizeof m_savedR3);
        } else {
            if (m_scanStep == 0)
                std::memcpy(m_savedR3, r3, sizeof m_savedR3);
            const sScanAngles a = kScanAngles[m_scanStep];
            const double cx = std::cos(a.rotX), sx = std::sin(a.rotX);
            const double cz = std::cos(a.rotZ), sz = std::sin(a.rotZ);
            // Rz x Rx, row-major.
            const double r[9] = {cz, -sz * cx, sz * sx, sz, cz * cx, -cz * sx, 0, sx, cx};
            std::memcpy(r3, r, sizeof r);
            ++m_scanStep;
            CLogger::Print("GMC Scan Mode %d/%d (rotX=%f rotZ=%f)!\n", m_scanStep, kScanSteps,
                           a.rotX, a.rotZ);
        }
        m_regsType = kNoRegsType;
        m_fittingOutcome = m_fittingState;
        m_lastFittingTemperature = kNoFittingTemperature;
        if ((m_fittingState == kFittingSucceeded || m_fittingState == kFittingFinished) &&
            m_faceTimeout == 0)
            m_fittingCode = 1;
        return;
    }
    m_scanActive = 0;
    m_fittingOutcome = 2;
    m_fittingCode = m_faceTimeout == 0 ? 1 : 2;
}

void CPDEProc::KestrelGMCCheckReRun(float temperature) {
    if (currKestrelUseCase != 0 || m_lastFittingTemperature == kNoFittingTemperature)
        return;
    if (std::fabs(static_cast<double>(temperature) - m_lastFittingTemperature) > kReRunDegrees)
        m_fittingState = 0;
}

void CPDEProc::KestrelGMCColorRun(uint16_t colourLensWord) {
    const auto v = static_cast<int16_t>(colourLensWord);
    sCIspCmdChKestrelCalibration* calibration = m_calibration;
    if ((m_fittingTrigger & 4) || v == 0 || calibration == nullptr)
        return;
    sCIspCmdChKestrelCalibration& c = *calibration;
    if (c.lensFocusSlope < 0)
        c.lensFocusSlope = kDefaultLensSlope;
    c.model2.focalLength = c.lensFocusFocalBase +
                           c.lensFocusSlope * (static_cast<double>(v) - c.lensFocusPositionBase);
}

void CPDEProc::KestrelGetLastFace(sCPDEFace& face, bool fromColour) {
    face = {};
    face.fromColour = fromColour ? 1 : 0;
    if (m_faceSource == kFixedFace) {
        face = {1, 424, 528, 256, 256, 400, face.fromColour};
        return;
    }
    // The colour camera's faces come from its own row; the infrared ones from the frame's.
    CROIService* regions = CROIService::instance;
    const IProcWindows* windows = IProcWindows::instance;
    if (regions == nullptr)
        return;
    const uint32_t kind =
        static_cast<uint32_t>(fromColour ? _eROIIndex::Faces : _eROIIndex::InfraredFaces);
    const size_t channel = m_inputs[m_kestrelUseCase].inputChannel;
    const size_t row = fromColour ? kColourFaceRow : channel;
    uint64_t newest = 0, unused = 0;
    bool extrapolate = false;
    _sROIInfoNode& node = m_faceRegion;
    // A time of 0 asks for the newest entry.
    if (regions->GetIndexByTs(kind, 0, &newest, &unused, &extrapolate, row) != 0 ||
        regions->GetByIndex(kind, newest, &node, row, false) != 0)
        return;
    // The entry counts only while it is no older than property 0x4010 says (µs); one stamped
    // after now counts as fresh.
    const uint64_t nowUs = IspTimeCodeMicroseconds(IspTimeCodeGet());
    const uint64_t atUs = IspTimeCodeMicroseconds(node.timestamp);
    const bool fresh = atUs >= nowUs || nowUs - atUs <= m_faceSource;
    if (!fresh || node.faceCount == 0 || windows == nullptr)
        return;
    const uint32_t frame = m_kestrelFrame.frameNumber;
    const sProcWindowSizeEntry* size = windows->ProcWindowOutputSizeGet(channel, 0, frame);
    const sBTRect* crop0 = windows->ProcWindowAbsoluteCropGet(channel, 0, frame);
    const sBTRect* crop1 = windows->ProcWindowAbsoluteCropGet(channel, 1, frame);
    if (size == nullptr || crop0 == nullptr || crop1 == nullptr)
        return;
    const _sROIItem& first = node.faces[0];
    const auto w = static_cast<double>(size->width), h = static_cast<double>(size->height);
    const int64_t originX = int64_t{crop0->x} + (m_kestrelFrame.frontEndCrop ? 0 : crop1->x);
    const int64_t originY = int64_t{crop0->y} + (m_kestrelFrame.frontEndCrop ? 0 : crop1->y);
    const auto at = [](double fraction, double extent, int64_t origin) {
        const int64_t v = platform::SaturateCast<int32_t>(std::trunc(fraction * extent)) - origin;
        return static_cast<int32_t>(std::clamp<int64_t>(v, 0, INT32_MAX));
    };
    face.x = at(first.rect.x, w, originX);
    face.y = at(first.rect.y, h, originY);
    face.width = platform::SaturateCast<uint32_t>(static_cast<double>(first.rect.width) * w);
    face.height = platform::SaturateCast<uint32_t>(static_cast<double>(first.rect.height) * h);
    face.score = platform::SaturateCast<uint32_t>(static_cast<double>(first.confid));
    face.valid = !fromColour || face.height >= kColourFaceLeastHeight ? 1 : 0;
}
