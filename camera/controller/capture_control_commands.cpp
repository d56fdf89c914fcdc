#include "camera/controller/capture_control_commands.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "camera/algocontrol/CAlgoControl.h"
#include "camera/algorithms/exposure/filter/CAEBase.h"
#include "camera/backend/FrameHistory/CFrameHistory.h"
#include "camera/bases/CSensorTuningParam/CSensorTuningParam.h"
#include "camera/capture/CICBase.h"
#include "camera/capture/capture_commands.h"
#include "camera/controller/CIspController.h"
#include "camera/controller/frame_history_capture.h"
#include "camera/controller/property_commands.h"
#include "camera/controller/set_file.h"
#include "camera/depth/filter/CPDEProc.h"
#include "camera/flow/services/CTuningParamService.h"
#include "camera/lens/motion/CMotionCaptureBase.h"
#include "kfx/core/CBufferPoolDynamic.h"
#include "kfx/core/CLogger.h"
#include "kfx/memory/CMMU.h"
#include "platform/memory.h"

namespace capture_control_commands {
namespace {

constexpr int kRefused = -1;
constexpr uint16_t kErrorSources = 9;
constexpr uint32_t kPropertyEvMinus = 260;
constexpr uint32_t kPropertyAttachOldFrame = 3328;
// A still request that carries the host's pending bracketing mode says so.
constexpr uint32_t kBracketingTagged = 0x20000;
constexpr uint32_t kNoBracketing = 0xFFFFFFFF;

const char* Outcome(int status) {
    return status == 0 ? "" : "--- FAILED!!!";
}
CFrameHistory* History(CIspController& c, size_t ch) {
    return c.Channels() ? c.Channels()->ChannelFrameHistory(ch) : nullptr;
}

}  // namespace

// The memory of a host buffer as the request describes it; null when the host gave none or its
// range is not the host's shared memory.
void* HostBufferMemory(uint32_t size, uint32_t payload, uint64_t address) {
    // The host names the range: it must lie in its shared memory, away from the firmware's own.
    const bool shared =
        address && size && address <= UINT32_MAX && CMMU::InHostWindow(address, size);
    void* memory = shared ? platform::BusPointer(address, size) : nullptr;
    return memory && payload <= size ? memory : nullptr;
}
void* HostBufferMemory(const sCIspHostBufferStrided& b) {
    return HostBufferMemory(b.size, b.payload, b.address);
}
void* HostBufferMemory(const sCIspHostBuffer& b) {
    return HostBufferMemory(b.size, b.payload, b.address);
}

// A host buffer as the request describes it, linked as one of the firmware's; null when the host
// gave none or its range is not the host's shared memory.
CBuffer* LinkHostBuffer(CBufferPoolDynamicDummy& links, uint32_t size, uint32_t stride,
                        uint32_t payload, uint64_t address) {
    void* memory = HostBufferMemory(size, payload, address);
    if (!memory)
        return nullptr;
    void* const addresses[] = {memory};
    const uint32_t sizes[] = {size};
    const uint32_t strides[] = {stride};
    const uint32_t payloads[] = {payload};
    return links.BufferLink(address, 1, addresses, sizes, strides, payloads);
}
CBuffer* LinkHostBuffer(CBufferPoolDynamicDummy& links, const sCIspHostBufferStrided& b) {
    return LinkHostBuffer(links, b.size, b.stride, b.payload, b.address);
}
CBuffer* LinkHostBuffer(CBufferPoolDynamicDummy& links, const sCIspHostBuffer& b) {
    return LinkHostBuffer(links, b.size, 0, b.payload, b.address);
}

int IsoParamsSet(CIspController& c, sCIspCmdChIsoParams& r, uint32_t, uint32_t*) {
    const size_t ch = r.hdr.channel;
    const uint32_t index = r.index;
    if (index >= kIsoEntries)
        return kRefused;
    uint32_t(&entry)[2] = c.CaptureRecord(ch).iso[index];
    entry[0] = r.entry[0];
    entry[1] = r.entry[1];
    CICBase* capture = c.Capture(ch);
    return capture
               ? capture->ISOChareterizationSet(ch, static_cast<uint8_t>(index), entry[0], entry[1])
               : kRefused;
}

int IsoParamsGet(CIspController& c, sCIspCmdChIsoParams& r, uint32_t, uint32_t* replyLength) {
    const uint32_t index = r.index;
    if (index >= kIsoEntries)
        return kRefused;
    const uint32_t(&entry)[2] = c.CaptureRecord(r.hdr.channel).iso[index];
    r.entry[0] = entry[0];
    r.entry[1] = entry[1];
    *replyLength = sizeof r;
    return 0;
}

int ErrorCountGet(CIspController& c, sCIspCmdChCameraErrCountGet& r, uint32_t,
                  uint32_t* replyLength) {
    const size_t ch = r.hdr.channel;
    const uint16_t source = r.source;
    CICBase* capture = c.Capture(ch);
    if (source >= kErrorSources || !capture)
        return kRefused;
    uint32_t count = 0;
    const int status = capture->ErrorCountGet(ch, static_cast<eCICErrorSource>(source), &count);
    r.count = count;
    *replyLength = sizeof r;
    CLogger::Print("CISP_CMD_CH_CAMERA_ERR_COUNT_GET ch %zu src %d count %d\n", ch, source,
                   static_cast<int>(count));
    return status;
}

int CapturePrepare(CIspController& c, sCIspCmdChWord& r, uint32_t, uint32_t*) {
    const size_t ch = r.hdr.channel;
    const uint32_t type = r.value;
    // Only a streaming channel prepares a still, and only of type 1.
    const bool prepare = c.Streaming(ch) && type == 1;
    int status = 0;
    if (prepare) {
        CAEBase* ae = c.Exposure(ch);
        CICBase* capture = c.Capture(ch);
        status = ae ? ae->ConvergeAndSaveAEParams(ch, false, true) : kRefused;
        status |= capture ? capture->CapturePrepare(ch, static_cast<eCICStillCapturePrepareType>(0))
                          : kRefused;
        c.ExposureRecord(ch).capturePrepared = true;
    }
    CLogger::Print("[%s] CH = 0x%x   Command Prepare [%u] %d\n", c.ChannelsName(),
                   static_cast<unsigned>(ch), type, prepare ? 0 : 1);
    return status;
}

int EvMinusEnable(CIspController& c, sCIspCmdChHalf& r, uint32_t, uint32_t*) {
    const size_t ch = r.hdr.channel;
    CAEBase* ae = c.Exposure(ch);
    return ae ? ae->PropertyWrite(ch, kPropertyEvMinus, r.value, -1) : kRefused;
}

int YuvReplayEnable(CIspController& c, sCIspCmdChCaptureSwitch& r, uint32_t, uint32_t*) {
    const size_t ch = r.hdr.channel;
    const uint8_t enable = r.enable;
    CAlgoControl* algo = c.Channels() ? c.Channels()->ChannelAlgoControl(ch) : nullptr;
    const int status = algo ? algo->YUVReplayEnable(ch, enable != 0) : kRefused;
    CLogger::Print("[%s] CH = 0x%zx YUV replay enable=%d\n", c.ChannelsName(), ch, enable);
    return status;
}

int ReplaySifDmaEnable(CIspController& c, sCIspCmdChWord& r, uint32_t, uint32_t*) {
    const size_t ch = r.hdr.channel;
    const uint32_t enable = r.value;
    c.CaptureRecord(ch).replaySifDma = enable != 0;
    CLogger::Print("[%s] CH = 0x%zx    Replay SIFDMA enable=%d\n", c.ChannelsName(), ch,
                   static_cast<int>(enable));
    CICBase* capture = c.Capture(ch);
    return capture ? capture->ReplaySifDMAEn(ch, enable != 0) : kRefused;
}

int AlignmentCalSet(CIspController& c, sCIspCmdChCameraAlignmentCalSet& r, uint32_t length,
                    uint32_t*) {
    const size_t ch = r.hdr.channel;
    const uint32_t size = r.size;
    // The calibration the host names lies in its frame.
    CICBase* capture = c.Capture(ch);
    if (size > length - sizeof r || !capture)
        return kRefused;
    return capture->CameraAlignmentCalSet(ch, reinterpret_cast<uint8_t*>(&r + 1), size);
}

int QuadraFullResCaptureConfig(CIspController& c, sCIspCmdChCaptureSwitch& r, uint32_t, uint32_t*) {
    const size_t ch = r.hdr.channel;
    CICBase* capture = c.Capture(ch);
    return capture ? capture->QuadraFullResCaptureConfig(ch, r.enable != 0) : kRefused;
}

int OisExtendedStrokeSet(CIspController& c, sCIspCmdChCaptureSwitch& r, uint32_t, uint32_t*) {
    const size_t ch = r.hdr.channel;
    CICBase* capture = c.Capture(ch);
    return capture ? capture->CameraOisVideoExtendedStroke(ch, r.enable != 0) : kRefused;
}

int OutOfBoundDepthEnable(CIspController& c, sCIspCmdChCaptureSwitch& r, uint32_t, uint32_t*) {
    const size_t ch = r.hdr.channel;
    const uint8_t enable = r.enable;
    c.CaptureRecord(ch).outOfBoundDepth = enable != 0;
    if (CPDEProc::instance)
        CPDEProc::instance->EnableOutOfBoundDepth(ch, enable != 0);
    CLogger::Print("[%s] CH = 0x%zx Out of bound depth enable: %d\n", c.ChannelsName(), ch, enable);
    return 0;
}

int CameraControl(CIspController& c, sCIspCmdChCameraControl& r, uint32_t, uint32_t*) {
    const size_t ch = r.hdr.channel;
    const uint32_t control = r.control;
    const uint32_t value = r.value;
    // Controls 0 to 2 are the controller's properties, 3 and 4 the capture's.
    static constexpr uint32_t kControlProperty[] = {1290, 5122, 1340, 1393, 1396};
    sChannelCapture& record = c.CaptureRecord(ch);
    CICBase* capture = c.Capture(ch);
    int status = 0;
    if (control <= 2) {
        status = property_commands::PropertyWrite(c, ch, kControlProperty[control], value);
    } else if (control <= 4) {
        status = capture ? capture->PropertyWrite(ch, kControlProperty[control], value) : kRefused;
        if (status == 0 && control == 3) {
            record.cameraControl3 = value;
            record.cameraControlChanged = true;
        } else if (status == 0) {
            record.cameraControl4 = value;
        }
    }
    CLogger::Print("[%s] CH = 0x%x   Camera Control  [0x%x = 0x%x] %s\n", c.ChannelsName(),
                   static_cast<unsigned>(ch), control, value, Outcome(status));
    return status;
}

int StreamingModeSet(CIspController& c, sCIspCmdChHalf& r, uint32_t, uint32_t*) {
    const size_t ch = r.hdr.channel;
    // The host's mode stands in for the tuning's from the next configuration select on: the mode
    // a select chose is worked out again at every select.
    const uint16_t mode = r.value;
    return c.Channels() ? c.Channels()->StreamingModeOverrideSet(ch, mode) : kRefused;
}

// The main-flash words of a full-resolution quad-pixel still, from the configuration that its
// context 4 selects: the flash's frames and its longest exposure.
sQuadFlashWords QuadFlashWordsOf(uint32_t clock, uint32_t lineLength, uint32_t exposure) {
    const uint32_t half = clock / 2;
    const uint64_t divisor = half == 0 ? 0 : uint64_t{(half + 999) / half} * lineLength;
    return {divisor == 0 ? 1 : static_cast<uint32_t>(exposure / divisor + 1),
            static_cast<uint32_t>(uint64_t{exposure} * 8 / 125)};
}

int QudraFullResCaptureEnable(CIspController& c, sCIspCmdChHalf& r, uint32_t, uint32_t*) {
    const size_t ch = r.hdr.channel;
    const uint16_t mode = r.value;
    constexpr uint16_t kLastMode = 2;
    constexpr uint32_t kFullResolution = 1;
    constexpr auto kQuadContext = static_cast<eContextSwitchConfiguration>(4);
    sChannelTone& tone = c.ToneRecord(ch);
    if (mode <= kLastMode)
        tone.quadPixelMode = mode;
    CICBase* capture = c.Capture(ch);
    if (!capture)
        return kRefused;
    int status =
        capture->QudraFullResCaptureEnable(ch, static_cast<eCICQudraFullCaptureMode>(mode));
    if (tone.quadPixelMode != kFullResolution)
        return status;
    // The sensor switches its contexts itself at full resolution.
    CAEBase* ae = c.Exposure(ch);
    status |= ae ? ae->ContextSwitchConfig(ch, eContextSwitchMode::Off, true) : kRefused;
    sCICHwInfo info{};
    status |= capture->HwInfoGet(ch, &info, false);
    // Without a strobe the main flash keeps the parameters of the selected configuration.
    if (!ae || info.strobePresent == 0)
        return status;
    sCICConfigurationGet config{};
    const uint32_t number = c.Channels() ? c.Channels()->ChannelConfigNumber(ch) : 0xFFFF;
    int read = capture->ConfigurationGet(ch, number, &config, kQuadContext);
    sAEMainFlashParams params{};
    if (read == 0)
        read = ae->MainFlashParamsGet(ch, &params);
    // Parameters that could not be read are not written back.
    if (read != 0)
        return status | read;
    const sQuadFlashWords words =
        QuadFlashWordsOf(config.clock, config.lineLength, config.maxExposure);
    params.flashFrameLength = words.frames;
    params.maxFlashExposure = words.exposure;
    return status | ae->MainFlashParamsSet(ch, &params, true);
}

int CaptureNow(CIspController& c, sCIspCmdChWord& r, uint32_t, uint32_t*) {
    const size_t ch = r.hdr.channel;
    const sCICCaptureNowOptions options{r.value};
    CICBase* capture = c.Capture(ch);
    return capture ? capture->CaptureNow(ch, &options) : kRefused;
}

int DeviceNvmGet(CIspController& c, sCIspCmdChDeviceNvmGet& r, uint32_t length,
                 uint32_t* replyLength) {
    const size_t ch = r.hdr.channel;
    const uint32_t device = r.device;
    // The sensor, the module's storage and the two storages of the module's companions.
    if (device != 0 && device != 4 && device != 10 && device != 11) {
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "[%s] CMD = %#04x: UNKNOWN COMMAND\n",
                       c.ChannelsName(), static_cast<unsigned>(r.hdr.id));
        return kRefused;
    }
    CICBase* capture = c.Capture(ch);
    if (!capture)
        return kRefused;
    // No more than the frame holds is read.
    const uint32_t size = std::min(r.size, length - static_cast<uint32_t>(sizeof r));
    uint32_t read = size;
    const int status = capture->DeviceNVMGet(ch, static_cast<eCICDevice>(device),
                                             reinterpret_cast<uint8_t*>(&r + 1), 0, &read);
    read = std::min(read, size);
    r.read = read;
    *replyLength = sizeof r + read;
    return status;
}

int LscPolynomialCoeffGet(CIspController&, sCIspCmdChLscPolynomialCoeffGet& r, uint32_t,
                          uint32_t* replyLength) {
    const size_t ch = r.hdr.channel;
    const uint16_t index = r.index;
    // The tuning service keeps the sensors of the first six channels.
    constexpr size_t kTunedChannels = 6;
    if (ch >= kTunedChannels)
        return kRefused;
    const CSensorTuningParam* tuning =
        CTuningParamService::instance ? CTuningParamService::instance->ByChannel(ch) : nullptr;
    const sLSCPolynomialCoeff* polynomial = tuning ? tuning->LSCPolynomialCoeffGet(index) : nullptr;
    constexpr double kScale = 72057594037927936.0;  // 2^56
    for (size_t k = 0; k < std::size(r.coefficients); k++) {
        const double scaled = polynomial ? polynomial->coefficients[k] * kScale : 0.0;
        // Out of the 64-bit range the coefficient saturates instead of wrapping.
        const int64_t word = scaled != scaled   ? 0
                             : scaled >= 0x1p63 ? INT64_MAX
                             : scaled < -0x1p63 ? INT64_MIN
                                                : static_cast<int64_t>(scaled);
        r.coefficients[k] = static_cast<uint64_t>(word);
    }
    *replyLength = sizeof r;
    return 0;
}

// ---- Frame history -----------------------------------------------------------------------------

int FrameHistoryDepthSet(CIspController& c, sCIspCmdChFrameHistoryDepthSet& r, uint32_t,
                         uint32_t*) {
    const size_t ch = r.hdr.channel;
    const uint16_t depth = r.depth;
    const uint16_t second = r.second;
    CFrameHistory* history = History(c, ch);
    const int status = history ? history->DepthSet(ch, depth, second) : kRefused;
    if (status == 0)
        c.CaptureRecord(ch).historyDepth = depth;
    CLogger::Print("[%s] CH = 0x%x   Frame history Depth Set [%u %u] %s\n", c.ChannelsName(),
                   static_cast<unsigned>(ch), depth, second, Outcome(status));
    return status;
}

int FrameHistoryCaptureNow(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    const size_t ch = frame->hdrCh.channel;
    const sCIspCmdChFrameHistoryCapture block = FrameHistoryCaptureOf(frame);
    if (block.count > kSnapShotFrames)
        return kRefused;
    sFrameHistorySnapShot request = SnapShotOf(block, block.count);
    // The bracketing mode that the host set last goes with this still, once.
    sChannelExposure& e = c.ExposureRecord(ch);
    request.mode = kNoBracketing;
    if (e.pendingBracketingMode != kNoBracketingPending) {
        request.mode = e.pendingBracketingMode;
        request.bktag = kBracketingTagged;
        e.pendingBracketingMode = kNoBracketingPending;
    }
    CFrameHistory* history = History(c, ch);
    const int status = history ? static_cast<int>(history->SnapShot(ch, &request)) : kRefused;
    CLogger::Print("[%s] CH = 0x%x TM retain %u Frames %u mode %u type %u %s\n", c.ChannelsName(),
                   static_cast<unsigned>(ch), request.retain, request.num, request.fstype,
                   request.rqtype, Outcome(status));
    return status;
}

int FrameHistoryAttachOldFrame(CIspController& c, sCIspCmdChHalf& r, uint32_t, uint32_t*) {
    const size_t ch = r.hdr.channel;
    const uint16_t flag = r.value;
    CFrameHistory* history = History(c, ch);
    const int status =
        history ? history->PropertyWrite(ch, kPropertyAttachOldFrame, flag) : kRefused;
    CLogger::Print("[%s] CH = 0x%x   Frame history Attach Raw/Meta  [%u] %s\n", c.ChannelsName(),
                   static_cast<unsigned>(ch), flag, Outcome(status));
    return status;
}

int FrameHistorySuspendQueue(CIspController& c, sCIspCmdChHalf& r, uint32_t, uint32_t*) {
    const size_t ch = r.hdr.channel;
    const uint16_t suspend = r.value;
    CFrameHistory* history = History(c, ch);
    const int status = history ? history->SuspendQueue(ch, suspend) : kRefused;
    CLogger::Print("[%s] CH = 0x%x   Frame history Suspend Queue [%u] %s\n", c.ChannelsName(),
                   static_cast<unsigned>(ch), suspend, Outcome(status));
    return status;
}

int FrameHistoryPtsRangeGet(CIspController& c, sCIspCmdChFrameHistoryPtsRangeGet& r, uint32_t,
                            uint32_t* replyLength) {
    const size_t ch = r.hdr.channel;
    CFrameHistory* history = History(c, ch);
    if (!history)
        return kRefused;
    uint64_t oldest = 0, newest = 0;
    const int status = history->PTSRangeGet(ch, &oldest, &newest);
    r.oldest = oldest;
    r.newest = newest;
    *replyLength = sizeof r;
    return status;
}

int Replay(CIspController& c, sCIspCmdChReplay& r, uint32_t length, uint32_t*) {
    const size_t ch = r.hdr.channel;
    // The sensor interface takes the replayed frames from now on.
    c.CaptureRecord(ch).sifKind = kSifKindReplay;
    CICBase* capture = c.Capture(ch);
    const auto& tail = *reinterpret_cast<const sCIspCmdChReplayTail*>(&r + 1);
    char name[sCIspCmdChReplay::kNameBytes] = {};
    char second[sCIspCmdChReplay::kNameBytes] = {};
    // The names are the host's text: at most their fields, always terminated.
    std::memcpy(name, r.name, sizeof name - 1);
    if (length >= sizeof r + offsetof(sCIspCmdChReplayTail, raw))
        std::memcpy(second, tail.secondName, sizeof second - 1);
    const uint32_t count = r.count;
    const bool loopBack = r.loopBack != 0;
    uint32_t option = r.option;
    if (option != 1 && option != 2)
        option = 0;
    CBuffer* raw = nullptr;
    CBuffer* meta = nullptr;
    if (name[0] == '\0') {
        // Without a name the frames come in the host's two buffers, which must both be given.
        // Both are checked before either is linked: a refused request gives the host nothing back.
        if (length >= sizeof r + sizeof tail && capture && HostBufferMemory(tail.raw) &&
            HostBufferMemory(tail.meta)) {
            CBufferPoolDynamicDummy* links = c.ReplayLinks();
            raw = LinkHostBuffer(*links, tail.raw);
            meta = LinkHostBuffer(*links, tail.meta);
        }
        if (!raw || !meta) {
            for (CBuffer* linked : {raw, meta})
                if (linked)
                    linked->Release();
            CLogger::Print("[%s] CH = 0x%x   Replay [%s, %d, loopback %d] %s\n", c.ChannelsName(),
                           static_cast<unsigned>(ch), name, static_cast<int>(count),
                           static_cast<int>(loopBack), "--- FAILED!!!");
            return kRefused;
        }
        option = 2;
    }
    // The motion samples' posts pause around the request.
    CMotionCaptureBase* motion = CMotionCaptureBase::pInstance;
    if (motion)
        motion->MotionDataPostPause();
    const int status =
        capture ? capture->Replay(ch, name, count, loopBack,
                                  static_cast<eReplayInputOption>(option), second, raw, meta)
                : kRefused;
    if (motion)
        motion->MotionDataPostUnpause();
    CLogger::Print("[%s] CH = 0x%x   Replay [%s, %d, loopback %d] %s\n", c.ChannelsName(),
                   static_cast<unsigned>(ch), name, static_cast<int>(count),
                   static_cast<int>(loopBack), status == 0 ? "" : "--- FAILED!!!");
    return status;
}

}  // namespace capture_control_commands
