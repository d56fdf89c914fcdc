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
#include "camera/controller/frame_fields.h"
#include "camera/controller/frame_history_capture.h"
#include "camera/controller/property_commands.h"
#include "camera/controller/set_file.h"
#include "camera/flow/services/CTuningParamService.h"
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

size_t Channel(const uCIspCmd* frame) {
    return frame->hdrCh.channel;
}
const char* Outcome(int status) {
    return status == 0 ? "" : "--- FAILED!!!";
}
CFrameHistory* History(CIspController& c, size_t ch) {
    return c.Channels() ? c.Channels()->ChannelFrameHistory(ch) : nullptr;
}

}  // namespace

// The replay's request: two names of up to 255 characters, the frame count, loop-back, the input
// option, and the host's raw and metadata buffers (size, stride and payload words, then address).
struct sReplayFrame {
    static constexpr size_t kName = 12;
    static constexpr size_t kCount = 268;
    static constexpr size_t kLoopBack = 272;
    static constexpr size_t kOption = 276;
    static constexpr size_t kSecondName = 280;
    static constexpr size_t kNameBytes = 256;
    static constexpr size_t kRaw = 536;
    static constexpr size_t kMeta = 556;
    static constexpr uint32_t kEnd = 572;
};

// The memory of a host buffer as the request describes it; null when the host gave none or its
// range is not the host's shared memory.
void* HostBufferMemory(uCIspCmd* frame, size_t at, bool strided) {
    const uint32_t size = FrameField<uint32_t>(frame, at);
    const uint32_t payload = FrameField<uint32_t>(frame, at + (strided ? 8 : 4));
    const auto address = FrameField<uint64_t>(frame, at + (strided ? 12 : 8));
    // The host names the range: it must lie in its shared memory, away from the firmware's own.
    const bool shared =
        address && size && address <= UINT32_MAX && CMMU::InHostWindow(address, size);
    void* memory = shared ? platform::BusPointer(address, size) : nullptr;
    return memory && payload <= size ? memory : nullptr;
}

// A host buffer as the request describes it, linked as one of the firmware's; null when the host
// gave none or its range is not the host's shared memory.
CBuffer* LinkHostBuffer(CBufferPoolDynamicDummy& links, uCIspCmd* frame, size_t at, bool strided) {
    const uint32_t size = FrameField<uint32_t>(frame, at);
    const uint32_t stride = strided ? FrameField<uint32_t>(frame, at + 4) : 0;
    const uint32_t payload = FrameField<uint32_t>(frame, at + (strided ? 8 : 4));
    const auto address = FrameField<uint64_t>(frame, at + (strided ? 12 : 8));
    void* memory = HostBufferMemory(frame, at, strided);
    if (!memory)
        return nullptr;
    void* const addresses[] = {memory};
    const uint32_t sizes[] = {size};
    const uint32_t strides[] = {stride};
    const uint32_t payloads[] = {payload};
    return links.BufferLink(address, 1, addresses, sizes, strides, payloads);
}

int IsoParamsSet(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    const size_t ch = Channel(frame);
    const uint32_t index = FrameField<uint32_t>(frame, 12);
    if (index >= kIsoEntries)
        return kRefused;
    uint32_t(&entry)[2] = c.CaptureRecord(ch).iso[index];
    entry[0] = FrameField<uint32_t>(frame, 16);
    entry[1] = FrameField<uint32_t>(frame, 20);
    CICBase* capture = c.Capture(ch);
    return capture
               ? capture->ISOChareterizationSet(ch, static_cast<uint8_t>(index), entry[0], entry[1])
               : kRefused;
}

int IsoParamsGet(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t* replyLength) {
    const uint32_t index = FrameField<uint32_t>(frame, 12);
    if (index >= kIsoEntries)
        return kRefused;
    const uint32_t(&entry)[2] = c.CaptureRecord(Channel(frame)).iso[index];
    FrameFieldSet(frame, 16, entry[0]);
    FrameFieldSet(frame, 20, entry[1]);
    *replyLength = 24;
    return 0;
}

int ErrorCountGet(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t* replyLength) {
    const size_t ch = Channel(frame);
    const uint16_t source = FrameField<uint16_t>(frame, 12);
    CICBase* capture = c.Capture(ch);
    if (source >= kErrorSources || !capture)
        return kRefused;
    uint32_t count = 0;
    const int status = capture->ErrorCountGet(ch, static_cast<eCICErrorSource>(source), &count);
    FrameFieldSet(frame, 16, count);
    *replyLength = 20;
    CLogger::Print("CISP_CMD_CH_CAMERA_ERR_COUNT_GET ch %zu src %d count %d\n", ch, source,
                   static_cast<int>(count));
    return status;
}

int CapturePrepare(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    const size_t ch = Channel(frame);
    const uint32_t type = FrameField<uint32_t>(frame, 12);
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

int EvMinusEnable(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    const size_t ch = Channel(frame);
    CAEBase* ae = c.Exposure(ch);
    return ae ? ae->PropertyWrite(ch, kPropertyEvMinus, FrameField<uint16_t>(frame, 12), -1)
              : kRefused;
}

int YuvReplayEnable(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    const size_t ch = Channel(frame);
    const uint8_t enable = FrameField<uint8_t>(frame, 12);
    CAlgoControl* algo = c.Channels() ? c.Channels()->ChannelAlgoControl(ch) : nullptr;
    const int status = algo ? algo->YUVReplayEnable(ch, enable != 0) : kRefused;
    CLogger::Print("[%s] CH = 0x%zx YUV replay enable=%d\n", c.ChannelsName(), ch, enable);
    return status;
}

int ReplaySifDmaEnable(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    const size_t ch = Channel(frame);
    const uint32_t enable = FrameField<uint32_t>(frame, 12);
    c.CaptureRecord(ch).replaySifDma = enable != 0;
    CLogger::Print("[%s] CH = 0x%zx    Replay SIFDMA enable=%d\n", c.ChannelsName(), ch,
                   static_cast<int>(enable));
    CICBase* capture = c.Capture(ch);
    return capture ? capture->ReplaySifDMAEn(ch, enable != 0) : kRefused;
}

int AlignmentCalSet(CIspController& c, uCIspCmd* frame, uint32_t length, uint32_t*) {
    const size_t ch = Channel(frame);
    const uint32_t size = FrameField<uint32_t>(frame, 12);
    // The calibration the host names lies in its frame.
    CICBase* capture = c.Capture(ch);
    if (size > length - 16u || !capture)
        return kRefused;
    return capture->CameraAlignmentCalSet(ch, FrameBytes(frame, 16), size);
}

int QuadraFullResCaptureConfig(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    const size_t ch = Channel(frame);
    CICBase* capture = c.Capture(ch);
    return capture ? capture->QuadraFullResCaptureConfig(ch, FrameField<uint8_t>(frame, 12) != 0)
                   : kRefused;
}

int OisExtendedStrokeSet(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    const size_t ch = Channel(frame);
    CICBase* capture = c.Capture(ch);
    return capture ? capture->CameraOisVideoExtendedStroke(ch, FrameField<uint8_t>(frame, 12) != 0)
                   : kRefused;
}

int OutOfBoundDepthEnable(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    const size_t ch = Channel(frame);
    const uint8_t enable = FrameField<uint8_t>(frame, 12);
    c.CaptureRecord(ch).outOfBoundDepth = enable != 0;
    // TODO(depth): the depth processing takes the switch once the camera has one.
    CLogger::Print("[%s] CH = 0x%zx Out of bound depth enable: %d\n", c.ChannelsName(), ch, enable);
    return 0;
}

int CameraControl(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    const size_t ch = Channel(frame);
    const uint32_t control = FrameField<uint32_t>(frame, 12);
    const uint32_t value = FrameField<uint32_t>(frame, 16);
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

int StreamingModeSet(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    const size_t ch = Channel(frame);
    // The host's mode stands in for the tuning's from the next configuration select on: the mode
    // a select chose is worked out again at every select.
    const uint16_t mode = FrameField<uint16_t>(frame, 12);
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

int QudraFullResCaptureEnable(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    const size_t ch = Channel(frame);
    const uint16_t mode = FrameField<uint16_t>(frame, 12);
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
    // TODO(illumination): the capture reports a strobe once the module's strobe driver is
    // attached; until then the main flash keeps the parameters of the selected configuration.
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

int CaptureNow(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    const size_t ch = Channel(frame);
    const sCICCaptureNowOptions options{FrameField<uint32_t>(frame, 12)};
    CICBase* capture = c.Capture(ch);
    return capture ? capture->CaptureNow(ch, &options) : kRefused;
}

int DeviceNvmGet(CIspController& c, uCIspCmd* frame, uint32_t length, uint32_t* replyLength) {
    const size_t ch = Channel(frame);
    const uint32_t device = FrameField<uint32_t>(frame, 12);
    // The sensor, the module's storage and the two storages of the module's companions.
    if (device != 0 && device != 4 && device != 10 && device != 11) {
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "[%s] CMD = %#04x: UNKNOWN COMMAND\n",
                       c.ChannelsName(), static_cast<unsigned>(frame->hdr.id));
        return kRefused;
    }
    CICBase* capture = c.Capture(ch);
    if (!capture)
        return kRefused;
    // No more than the frame holds is read.
    const uint32_t size = std::min(FrameField<uint32_t>(frame, 16), length - kDeviceNvmData);
    uint32_t read = size;
    const int status = capture->DeviceNVMGet(ch, static_cast<eCICDevice>(device),
                                             FrameBytes(frame, kDeviceNvmData), 0, &read);
    read = std::min(read, size);
    FrameFieldSet(frame, 20, read);
    *replyLength = kDeviceNvmData + read;
    return status;
}

int LscPolynomialCoeffGet(CIspController&, uCIspCmd* frame, uint32_t, uint32_t* replyLength) {
    const size_t ch = Channel(frame);
    const uint16_t index = FrameField<uint16_t>(frame, 12);
    // The tuning service keeps the sensors of the first six channels.
    constexpr size_t kTunedChannels = 6;
    if (ch >= kTunedChannels)
        return kRefused;
    const CSensorTuningParam* tuning =
        CTuningParamService::instance ? CTuningParamService::instance->ByChannel(ch) : nullptr;
    const sLSCPolynomialCoeff* polynomial = tuning ? tuning->LSCPolynomialCoeffGet(index) : nullptr;
    constexpr double kScale = 72057594037927936.0;  // 2^56
    for (size_t k = 0; k < std::size(sLSCPolynomialCoeff{}.coefficients); k++) {
        const double scaled = polynomial ? polynomial->coefficients[k] * kScale : 0.0;
        // Out of the 64-bit range the coefficient saturates instead of wrapping.
        const int64_t word = scaled != scaled   ? 0
                             : scaled >= 0x1p63 ? INT64_MAX
                             : scaled < -0x1p63 ? INT64_MIN
                                                : static_cast<int64_t>(scaled);
        FrameFieldSet(frame, 16 + 8 * k, static_cast<uint64_t>(word));
    }
    *replyLength = kLscPolynomialLength;
    return 0;
}

// ---- Frame history -----------------------------------------------------------------------------

int FrameHistoryDepthSet(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    const size_t ch = Channel(frame);
    const uint16_t depth = FrameField<uint16_t>(frame, 12);
    const uint16_t second = FrameField<uint16_t>(frame, 14);
    CFrameHistory* history = History(c, ch);
    const int status = history ? history->DepthSet(ch, depth, second) : kRefused;
    if (status == 0)
        c.CaptureRecord(ch).historyDepth = depth;
    CLogger::Print("[%s] CH = 0x%x   Frame history Depth Set [%u %u] %s\n", c.ChannelsName(),
                   static_cast<unsigned>(ch), depth, second, Outcome(status));
    return status;
}

int FrameHistoryCaptureNow(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    const size_t ch = Channel(frame);
    const sCIspCmdChFrameHistoryCapture block = FrameHistoryCaptureAt(frame, 0);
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

int FrameHistoryAttachOldFrame(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    const size_t ch = Channel(frame);
    const uint16_t flag = FrameField<uint16_t>(frame, 12);
    CFrameHistory* history = History(c, ch);
    const int status =
        history ? history->PropertyWrite(ch, kPropertyAttachOldFrame, flag) : kRefused;
    CLogger::Print("[%s] CH = 0x%x   Frame history Attach Raw/Meta  [%u] %s\n", c.ChannelsName(),
                   static_cast<unsigned>(ch), flag, Outcome(status));
    return status;
}

int FrameHistorySuspendQueue(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    const size_t ch = Channel(frame);
    const uint16_t suspend = FrameField<uint16_t>(frame, 12);
    CFrameHistory* history = History(c, ch);
    const int status = history ? history->SuspendQueue(ch, suspend) : kRefused;
    CLogger::Print("[%s] CH = 0x%x   Frame history Suspend Queue [%u] %s\n", c.ChannelsName(),
                   static_cast<unsigned>(ch), suspend, Outcome(status));
    return status;
}

int FrameHistoryPtsRangeGet(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t* replyLength) {
    const size_t ch = Channel(frame);
    CFrameHistory* history = History(c, ch);
    if (!history)
        return kRefused;
    uint64_t oldest = 0, newest = 0;
    const int status = history->PTSRangeGet(ch, &oldest, &newest);
    FrameFieldSet(frame, 12, oldest);
    FrameFieldSet(frame, 20, newest);
    *replyLength = 28;
    return status;
}

int Replay(CIspController& c, uCIspCmd* frame, uint32_t length, uint32_t*) {
    const size_t ch = Channel(frame);
    // The sensor interface takes the replayed frames from now on.
    c.CaptureRecord(ch).sifKind = kSifKindReplay;
    CICBase* capture = c.Capture(ch);
    char name[sReplayFrame::kNameBytes] = {};
    char second[sReplayFrame::kNameBytes] = {};
    // The names are the host's text: at most their fields, always terminated.
    std::memcpy(name, FrameBytes(frame, sReplayFrame::kName), sizeof name - 1);
    if (length >= sReplayFrame::kSecondName + sizeof second)
        std::memcpy(second, FrameBytes(frame, sReplayFrame::kSecondName), sizeof second - 1);
    const uint32_t count = FrameField<uint32_t>(frame, sReplayFrame::kCount);
    const bool loopBack = FrameField<uint32_t>(frame, sReplayFrame::kLoopBack) != 0;
    uint32_t option = FrameField<uint32_t>(frame, sReplayFrame::kOption);
    if (option != 1 && option != 2)
        option = 0;
    CBuffer* raw = nullptr;
    CBuffer* meta = nullptr;
    if (name[0] == '\0') {
        // Without a name the frames come in the host's two buffers, which must both be given.
        // Both are checked before either is linked: a refused request gives the host nothing back.
        if (length >= sReplayFrame::kEnd && capture &&
            HostBufferMemory(frame, sReplayFrame::kRaw, true) &&
            HostBufferMemory(frame, sReplayFrame::kMeta, false)) {
            CBufferPoolDynamicDummy* links = c.ReplayLinks();
            raw = LinkHostBuffer(*links, frame, sReplayFrame::kRaw, true);
            meta = LinkHostBuffer(*links, frame, sReplayFrame::kMeta, false);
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
    // TODO(motion): the motion samples' posts pause around the request.
    const int status =
        capture ? capture->Replay(ch, name, count, loopBack,
                                  static_cast<eReplayInputOption>(option), second, raw, meta)
                : kRefused;
    CLogger::Print("[%s] CH = 0x%x   Replay [%s, %d, loopback %d] %s\n", c.ChannelsName(),
                   static_cast<unsigned>(ch), name, static_cast<int>(count),
                   static_cast<int>(loopBack), status == 0 ? "" : "--- FAILED!!!");
    return status;
}

}  // namespace capture_control_commands
