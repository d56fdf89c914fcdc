#include "camera/depth/filter/CPCEAlgoProcessor.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "camera/IspEngine/Fennel/IspSharedMemory.h"
#include "camera/IspEngine/IspEngineTypes.h"
#include "camera/common/util/CDebugUtility.h"
#include "kfx/core/CBuffer.h"
#include "kfx/core/CPipe.h"
#include "kfx/core/log.h"

namespace {

constexpr uint32_t kDumpCalibration = 1u << 12;
constexpr double kGainShare = 0.6;
constexpr double kPpLimit = 28;
// The single-precision values of 0.9 and 1.1.
constexpr double kEflLow = static_cast<double>(0.9f);
constexpr double kEflHigh = static_cast<double>(1.1f);

uint32_t Ceil16(double x) {
    return static_cast<uint32_t>(16 * std::ceil(x / 16));
}
// 8 x ceil(round(x) / 8), halves away from zero.
uint32_t Round8(double x) {
    return static_cast<uint32_t>(8 * std::ceil(std::round(x) / 8));
}

void SetIdentity(double* r) {
    for (int i = 0; i < 9; ++i)
        r[i] = i % 4 == 0 ? 1.0 : 0.0;
}

void CopyTables(CamParams& cam, const sKestrelCameraModel& model) {
    cam.sampleCount = kCamParamsSamples;
    std::memcpy(cam.undistortedRadii, model.undistorted, sizeof model.undistorted);
    std::memcpy(cam.distortedRadii, model.distorted, sizeof model.distorted);
    cam.largestRadius = model.distorted[kCamParamsSamples - 1];
}

}  // namespace

CPCEAlgoProcessor::CPCEAlgoProcessor(const char* name, CObject* parent, int priority,
                                     uint32_t device)
    : CMultiFilter(name, parent, priority, kChannels, kChannels, 1, 1, 1, 2, 1), m_device(device) {
    KFX_ASSERT(Spawn(kStackBytes, 0, nullptr) == 0);
    Setup();
    camPair = static_cast<CamParams*>(
        IspSharedMalloc(2 * sizeof(CamParams), IspTag("MISC"), __FILE_NAME__, __LINE__));
    resultText = static_cast<char*>(
        IspSharedMalloc(kResultTextBytes, IspTag("MISC"), __FILE_NAME__, __LINE__));
    KFX_ASSERT(camPair != nullptr && resultText != nullptr);
    for (size_t c = 0; c < 2; ++c) {
        camPair[c] = {};
        AllocCamParams(camPair[c]);
        std::fill_n(camPair[c].undistortedRadii, kCamParamsSamples, 0.0);
        std::fill_n(camPair[c].distortedRadii, kCamParamsSamples, 0.0);
    }
    KFX_ASSERT(depth::GMSLoopInit(m_gms, m_memory));
}

CPCEAlgoProcessor::~CPCEAlgoProcessor() {
    Stop();
    TearDown();
    ReleaseHeld();
    for (size_t c = 0; c < 2; ++c)
        FreeCamParams(camPair[c]);
    IspSharedFree(camPair);
    IspSharedFree(resultText);
    depth::GMSLoopDeInit(m_gms, m_memory);
}

unsigned long CPCEAlgoProcessor::CmdProcessor(unsigned long, unsigned long, unsigned long, void*) {
    return 0;
}

void CPCEAlgoProcessor::ChannelStopped(size_t channel) {
    if (channel != kChannel)
        return;
    ReleaseHeld();
    calibId = 0;
    totalPpx = 0;
    totalPpy = 0;
    totalEfl = 1.0;
}

void CPCEAlgoProcessor::ReleaseHeld() {
    for (CBuffer*& b : heldBuffers)
        if (b) {
            b->Release();
            b = nullptr;
        }
    heldCount = 0;
    request = nullptr;
    points = nullptr;
}

template <typename T>
T CPCEAlgoProcessor::RequestAt(size_t offset) const {
    T v;
    std::memcpy(&v, request + offset, sizeof v);
    return v;
}

void CPCEAlgoProcessor::BufferProcessor(size_t, size_t count, CBuffer** buffers, size_t, void*) {
    // A request is the record and the point buffer; anything else is given back unread.
    const bool shaped = count == 2 && buffers[0] && buffers[1] &&
                        buffers[0]->PlaneSize(0) >= sGmsRequestLayout::kBytes &&
                        buffers[1]->PlaneSize(0) >= sGmsRequestLayout::kPointsAt;
    if (!shaped) {
        KFX_ERROR("fitting request of %zu buffers refused\n", count);
        for (size_t i = 0; i < count; ++i)
            if (buffers[i])
                buffers[i]->Release();
        return;
    }
    heldBuffers[0] = buffers[0];
    heldBuffers[1] = buffers[1];
    heldCount = 2;
    request = static_cast<const uint8_t*>(buffers[0]->PlaneAddress(0));
    const auto* pointData = static_cast<const uint8_t*>(buffers[1]->PlaneAddress(0));
    std::memcpy(&pointCount, pointData, sizeof pointCount);
    // Only the matches that lie in the buffer are read.
    const size_t room =
        (buffers[1]->PlaneSize(0) - sGmsRequestLayout::kPointsAt) / sizeof(sCIspGMSPoint);
    pointCount = static_cast<uint16_t>(std::min<size_t>(pointCount, room));
    points = reinterpret_cast<const sCIspGMSPoint*>(pointData + sGmsRequestLayout::kPointsAt);
    CPCEAlgoRunGMSLoop();
    ReleaseHeld();
}

void CPCEAlgoProcessor::CPCEAlgoRunGMSLoop() {
    if (m_device == 172 || m_device == 173)
        CPCEAlgoCalcRearCamCalib();
    else if (m_device == 175)
        CPCEAlgoCalcRearCamCalibQ352();
    if (RequestAt<uint32_t>(sGmsRequestLayout::kDumpBits) & kDumpCalibration)
        CDebugUtility::saveDebugFile(camPair, 2 * sizeof(CamParams), "PDE-SDOF-%08x-GMSCalib.raw",
                                     RequestAt<uint32_t>(sGmsRequestLayout::kSyncTag));
    CPCEAlgoGMSLoopEpipolarConstraintFitting();
}

void CPCEAlgoProcessor::CPCEAlgoCalcRearCamCalib() {
    const auto& cal = *reinterpret_cast<const sCIspCmdChKestrelCalibration*>(
        request + sGmsRequestLayout::kCalibration);
    CalcRearCamCalib(cal, RequestAt<uint32_t>(sGmsRequestLayout::kHeight), camPair);
}

void CPCEAlgoProcessor::CPCEAlgoCalcRearCamCalibQ352() {
    const auto& cal = *reinterpret_cast<const sCIspCmdChKestrelCalibration*>(
        request + sGmsRequestLayout::kCalibration);
    CalcRearCamCalibQ352(cal, RequestAt<double>(sGmsRequestLayout::kSensorScale), camPair);
}

void CPCEAlgoProcessor::CalcRearCamCalib(const sCIspCmdChKestrelCalibration& cal, uint32_t height,
                                         CamParams* cams) {
    const double H = height;
    const double a = 640.0 / cal.width2, b = H / cal.height2;
    const double g = 2 * a * b / (a + b);
    const uint32_t margin = uint32_t{cal.marginLeft} + cal.marginRight;

    // The pair runs turned a quarter: T = [[0, -1, 0], [1, 0, 0], [0, 0, 1]].
    CamParams& wide = cams[0];
    wide.focalLength = cal.model2.focalLength;
    wide.pixelPitch = cal.model2.pitch / g;
    double r2[9];
    std::memcpy(r2, cal.rotation2, sizeof r2);
    // T R T': rows and columns 0 and 1 swap, with the signs of the turn.
    const double turned[9] = {r2[4], -r2[3], -r2[5], -r2[1], r2[0], r2[2], -r2[7], r2[6], r2[8]};
    std::memcpy(wide.rotation, turned, sizeof turned);
    wide.position[0] = -cal.position2[1];
    wide.position[1] = cal.position2[0];
    wide.position[2] = cal.position2[2];
    CopyTables(wide, cal.model2);
    wide.workingWidth = wide.sensorWidth = Ceil16(H);
    wide.workingHeight = wide.sensorHeight = 640;
    wide.principalX = wide.pixelPitch * Ceil16(H) - cal.model2.cy;
    wide.principalY = cal.model2.cx;

    CamParams& super = cams[1];
    super.focalLength = cal.model3.focalLength;
    super.pixelPitch = cal.model3.pitch / g;
    SetIdentity(super.rotation);
    CopyTables(super, cal.model3);
    super.workingWidth = super.sensorWidth = Ceil16(H + margin);
    super.workingHeight = super.sensorHeight = Ceil16(640.0 + margin);
    super.principalX = super.pixelPitch * Ceil16(H + margin) - cal.model3.cy;
    super.principalY = cal.model3.cx;
}

void CPCEAlgoProcessor::CalcRearCamCalibQ352(const sCIspCmdChKestrelCalibration& cal, double scale,
                                             CamParams* cams) {
    CamParams& super = cams[1];
    super.focalLength = cal.model3.focalLength;
    super.principalX = cal.model3.cx;
    super.principalY = cal.model3.cy;
    super.pixelPitch = cal.model3.pitch / scale;
    CopyTables(super, cal.model3);
    super.position[0] = super.position[1] = super.position[2] = 0;
    SetIdentity(super.rotation);
    super.sensorWidth = cal.width3;
    super.sensorHeight = cal.height3;
    super.workingWidth = Round8(scale * cal.width3);
    super.workingHeight = Round8(scale * cal.height3);

    CamParams& wide = cams[0];
    wide.focalLength = cal.model2.focalLength;
    wide.principalX = cal.model2.cx;
    wide.principalY = cal.model2.cy;
    wide.pixelPitch = cal.model2.pitch / scale;
    CopyTables(wide, cal.model2);
    std::memcpy(wide.position, cal.position2, sizeof wide.position);
    std::memcpy(wide.rotation, cal.rotation2, sizeof wide.rotation);
    wide.sensorWidth = cal.width2;
    wide.sensorHeight = cal.height2;
    wide.workingWidth = Round8(scale * cal.width2);
    wide.workingHeight = Round8(scale * cal.height2);
}

void CPCEAlgoProcessor::CPCEAlgoGMSLoopEpipolarConstraintFitting() {
    const auto bias = RequestAt<int16_t>(sGmsRequestLayout::kShift);
    const depth::sEpipolarFit fit = depth::GMSEpipolarConstraintFittingCalcScaleOffset(
        pointCount, points, camPair, bias, m_gms);
    double ppx = 0, ppy = 0;
    if (m_device == 172 || m_device == 173) {
        // Undo the quarter turn.
        ppx = fit.yOffset;
        ppy = -fit.xOffset;
    } else if (m_device == 175) {
        ppx = fit.xOffset;
        ppy = fit.yOffset;
    }
    const double efl = fit.scale;
    const bool valid = fit.flagA || fit.flagB || fit.flagC;
    const uint32_t syncTag = RequestAt<uint32_t>(sGmsRequestLayout::kSyncTag);
    const uint32_t dumpBits = RequestAt<uint32_t>(sGmsRequestLayout::kDumpBits);
    if (valid) {
        calibId = static_cast<uint16_t>(calibId == 0xFFFF ? 1 : calibId + 1);
        if (fit.flagA)
            totalPpx = std::clamp(totalPpx + kGainShare * ppx, -kPpLimit, kPpLimit);
        if (fit.flagC)
            totalPpy = std::clamp(totalPpy + kGainShare * ppy, -kPpLimit, kPpLimit);
        if (fit.flagB)
            totalEfl = std::clamp(totalEfl * (1 + kGainShare * (fit.scale - 1)), kEflLow, kEflHigh);
        PostAnswer(CPCEALGOPROC_OUTPUT_IC, syncTag);
    }
    // The depth filter's buffers go back before it sees the answer.
    ReleaseHeld();
    PostAnswer(CPCEALGOPROC_OUTPUT_PDEPROC, syncTag);
    if (dumpBits != 0) {
        const int n = std::snprintf(resultText, kResultTextBytes,
                                    "IsValid %d, CurrPPX=%f CurrPPY=%f CurrEFL=%f CID=%d "
                                    "TotalPPX=%f TotalPPY=%f TotalEFL=%f\n",
                                    valid ? 1 : 0, ppx, ppy, efl, static_cast<int>(calibId),
                                    totalPpx, totalPpy, totalEfl);
        const size_t length = std::strlen(resultText);
        if (n > 0)
            CDebugUtility::saveDebugFile(resultText, static_cast<uint32_t>(length),
                                         "PDE-SDOF-%08x-GMS-RESULTS.txt", syncTag);
    }
}

void CPCEAlgoProcessor::PostAnswer(size_t output, uint32_t syncTag) {
    CPipe* pipe = Output(OutputIndex(kChannel, 0, output));
    if (pipe == nullptr)
        return;
    sPDE_GMSOutputConfig answer{};
    answer.ppxShift = totalPpx;
    answer.ppyShift = totalPpy;
    answer.inverseEflScale = 1.0 / totalEfl;
    answer.calibId = calibId;
    answer.syncTag = syncTag;
    kfxMsg message{};
    message.header = KfxHeaderWord(kKfxMsgBuffers, kAnswerTag,
                                   static_cast<uint32_t>(kKfxMsgBufferListSize + sizeof answer));
    message.body.list.count = 1;
    static_assert(sizeof answer <= sizeof message.body.list.extra);
    std::memcpy(message.body.list.extra, &answer, sizeof answer);
    // A full pipe loses the answer; the depth filter counts the request as missed.
    pipe->Post(&message, 0);
}
