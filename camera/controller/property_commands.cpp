#include "camera/controller/property_commands.h"

#include "camera/bases/CStrobeDriver/CStrobeDriver.h"

#include "camera/IspEngine/Fennel/CIspEngineServerFennel.h"
#include "camera/IspEngine/agent/CIspEngineAgent.h"
#include "camera/algocontrol/CAlgoControl.h"
#include "camera/algorithms/exposure/filter/CAEBase.h"
#include "camera/algorithms/shading/CLSC.h"
#include "camera/algorithms/tone/CToneCurve.h"
#include "camera/algorithms/tone/ltm/CLTM.h"
#include "camera/algorithms/whitebalance/filter/CAWBBase.h"
#include "camera/backend/FrameHistory/CFrameHistory.h"
#include "camera/backend/VideoFlow/CFlowBase.h"
#include "camera/backend/VisionResize/CVisionResize.h"
#include "camera/bases/CSensorTuningParam/CSensorTuningParam.h"
#include "camera/board/CSystemConfigurator.h"
#include "camera/board/tunables/TunableManager.h"
#include "camera/capture/CICBase.h"
#include "camera/common/util/EventLogger.h"
#include "camera/controller/CIspController.h"
#include "camera/controller/CRPCClient.h"
#include "camera/controller/tone_commands.h"
#include "camera/depth/filter/CPDEProc.h"
#include "camera/drivers/I2C/CSMBusController.h"
#include "camera/faces/client/CNxrClient.h"
#include "camera/faces/detect/CDcnAttnEbony.h"
#include "camera/faces/detect/CFDDcnProcEbony.h"
#include "camera/faces/scene/CAICamProcQnfd2.h"
#include "camera/flow/resource/CIspRTResourceManager.h"
#include "camera/flow/services/CPowerControlService.h"
#include "camera/flow/services/CROIService.h"
#include "camera/flow/services/CTuningParamService.h"
#include "camera/focus/filter/CAFBase.h"
#include "camera/focus/filter/CBlurM.h"
#include "camera/lens/controller/CLensController.h"
#include "camera/lens/motion/CMotionCaptureBase.h"
#include "camera/statistics/CDPCTovra.h"
#include "camera/statistics/CFEStat.h"
#include "kfx/core/CLogger.h"
#include "kfx/memory/CMMU.h"
#include "kfx/memory/CMMULogger.h"
#include "kfx/os/kernel.h"

namespace property_commands {
namespace {

constexpr int kWait = -1;
constexpr size_t kLastI2CBus = 15;
// The I2C controller's special function that 0x598 asks for.
constexpr uint64_t kI2CSpecialCode = 51739;
// The exposure times (us) over which the EV-minus ratio falls to 1.0 once the tone curve's
// HDR-ratio mode changes.
constexpr uint16_t kHdrEvMinusFromUs = 10000;
constexpr uint16_t kHdrEvMinusToUs = 20000;

// Who owns an id. The order of the table is the order of precedence.
enum class eOwner : uint8_t {
    kNothing,          // taken, nothing to do
    kUnsupported,      // printed
    kRefused,          // refused (-1) with a warning: what it switches is not there yet
    kBackChannel,      // the back channel's own (0x16xx)
    kTestSwitch,       // the controller's test word (0x64xx)
    kAlgoControl,      // the channel's algorithm control
    kCapture,          // the channel's capture filter
    kCaptureExposure,  // the capture filter, then the exposure filter
    kExposure,
    kLocalTone,
    kLtmRgbCurve,  // 0x207
    kShading,
    kWhiteBalance,
    kToneCurve,
    kFrameHistory,
    kBackEndFlows,  // pages 0x20 and 0x21: both flows take each write
    kSnapshot,      // 0x506
    kResourceManager,
    kFlowTypeOverride,  // 0x01
    kSystemMode,        // 0x02
    kTunablesCheck,     // 0x03
    kChannelWord,       // 0x04
    kControllerFlag,    // 0x08, 0x09, 0x710
    kFlagAndFocus,      // 0x07: the controller flag, then the focus filter
    kHighRateFocus,     // 0x700: the channel's flag, then the capture's high-rate focus switch
    kIspClock,          // 0x0D
    kStatsMaster,       // 0x0E
    kDitherMode,        // 0x10
    kEventLogger,       // 0x20 to 0x26
    kI2CClock,          // 0x505
    kI2CSpecial,        // 0x598
    kSifInterface,      // 0x508: the configurator, then capture
    kDeviceReady,       // 0x6080
    kChannelFields,     // 0x1100, 0x1101
    kBlackLevel,        // 0xC03
    kStatsAEWindow,     // 0x70C: an exposure window of the statistics block on
    kStatsMode,         // 0x72C: the statistics block's mode
    kToneCurveHdr,      // 0xA60: the tone curve's HDR-ratio mode, then the exposure's EV-minus
    kPowerService,      // 0x5000
    kRetentionCheck,    // 0x5001
    kDefectPixel,       // 0x480: the channel's defect-pixel filter
    kVioSuspend,        // 0x6090
    kMmuReport,         // 0x6000 (short), 0x6001 (long), read
    kMbnrConfig,        // 0x1412
    kPyramid,           // 0x1419, 0x1421
    kTileGdc,           // 0x1422
    kYuvReplay,         // 0x1424
    kMbnrEnable,        // 0x1411
    kQnfd,              // 0x1420
    kEngineAgent,       // page 0x52: the flow's engine agent
    kRoiSettings,       // 0x1301: the region-of-interest service's debug settings
    kTuningParams,      // 0xC00 to 0xC02: the channel's sensor tuning
    kPerfMonitor,       // 0xF00 starts the tunables' performance monitor, 0xF01 ends it,
                        // 0xF02 picks the DMA whose stalls it counts
    kTunablesM2M,       // 0xFFF: the ISP cores' tunables of memory-to-memory statistics or not
    kSensorCropForce,   // 0xC04: the host forces the sensor's crop for a zoom
    kBackEndScaler,     // page 0x08: the back-end scaler's processing, in the algorithm control
    kTunableMode,       // 0x0F: the ISP cores' tunables of the mode the value names
    kVisionResize,      // page 0x1A: the channel's vision resizer
    kBlurMetric,        // page 0x67: the channel's blur metric
    // Owners that come with later subsystems; their ids are taken and skipped until then.
    kFocus,
    kLens,
    kPhaseDetection,
    kMotion,
    kStrobe,
    kDepth,
    kFaces,
    kNxrClient,      // page 0x63: the neural-accelerator client
    kFaceDetection,  // page 0x18: the face-detection network
    kAttention,      // page 0x19: the attention network
    kFaceTests,      // 0x18B0 to 0x18BF: the test settings of both networks
};

struct sRoute {
    uint32_t first, last;  // ids, both included
    eOwner write, read;
};

// A page of 256 ids.
constexpr sRoute Page(uint32_t page, eOwner write, eOwner read) {
    return {page << 8, page << 8 | 0xFF, write, read};
}
constexpr sRoute Id(uint32_t id, eOwner write, eOwner read) {
    return {id, id, write, read};
}
constexpr sRoute Range(uint32_t first, uint32_t last, eOwner write, eOwner read) {
    return {first, last, write, read};
}

using O = eOwner;

// The attention network's phase-pixel switch, which the channel's vision resizer takes too.
constexpr uint32_t kAttentionPdpSwitch = 0x1913;
// The scene analysis's attribute stage, which the neural detector's switch sets too.
constexpr uint32_t kPropertyAiCamAttributes = 0x1B08;

// The generation's own ids first, by id and then by page; then the base's.
constexpr sRoute kRoutes[] = {
    // Page 0x40 belongs to the depth filter.
    Page(0x40, O::kDepth, O::kDepth),
    // The ISP engine and the visual-odometry processor take no properties here.
    Page(0x52, O::kEngineAgent, O::kUnsupported),
    Page(0x54, O::kNothing, O::kUnsupported),
    Page(0x17, O::kNothing, O::kUnsupported),
    Page(0x62, O::kNothing, O::kUnsupported),
    // Page 0x63 belongs to the neural-accelerator client, 0x18, 0x19 and 0x1B to the detectors
    // that run on it.
    Page(0x63, O::kNxrClient, O::kNxrClient),
    Page(0x64, O::kTestSwitch, O::kUnsupported),
    // Without a face-detection network the region-of-interest service takes 0x1301.
    Id(0x1301, O::kRoiSettings, O::kNothing),
    Page(0x13, O::kNothing, O::kNothing),
    Page(0x16, O::kBackChannel, O::kBackChannel),
    Range(0x18B0, 0x18BF, O::kFaceTests, O::kUnsupported),
    Page(0x18, O::kFaceDetection, O::kUnsupported),
    Page(0x19, O::kAttention, O::kUnsupported),
    Page(0x1B, O::kFaces, O::kUnsupported),
    Page(0x1A, O::kVisionResize, O::kUnsupported),
    Page(0x67, O::kBlurMetric, O::kBlurMetric),
    Id(0x1280, O::kNothing, O::kNothing),
    Id(0x1281, O::kNothing, O::kNothing),
    Range(0x1283, 0x1286, O::kNothing, O::kNothing),
    Id(0x1289, O::kNothing, O::kNothing),
    Id(0x1290, O::kNothing, O::kNothing),
    // The channel's focus filter, which refuses the ids it does not keep.
    Range(0x732, 0x733, O::kFocus, O::kFocus),
    Range(0x304, 0x305, O::kShading, O::kShading),
    Id(0xC03, O::kBlackLevel, O::kBlackLevel),
    Id(0xC04, O::kSensorCropForce, O::kSensorCropForce),
    Id(0x70C, O::kStatsAEWindow, O::kUnsupported),
    Id(0x72C, O::kStatsMode, O::kStatsMode),
    // The back-end scaler's processing, whose one owner is the channel's algorithm control
    // (the stabilisation output 0x802, the vision effect 0x80B).
    Page(0x08, O::kBackEndScaler, O::kAlgoControl),

    Id(0x01, O::kFlowTypeOverride, O::kFlowTypeOverride),
    Id(0x02, O::kSystemMode, O::kUnsupported),
    Id(0x03, O::kTunablesCheck, O::kUnsupported),
    Id(0x04, O::kChannelWord, O::kChannelWord),
    Id(0x05, O::kNothing, O::kNothing),
    Id(0x0B, O::kNothing, O::kUnsupported),
    Id(0x06, O::kFocus, O::kNothing),
    Id(0x0A, O::kFocus, O::kNothing),
    Id(0x07, O::kFlagAndFocus, O::kControllerFlag),
    Range(0x08, 0x09, O::kControllerFlag, O::kControllerFlag),
    // The strobe drivers' high-period frame count, one for every channel.
    Id(0x0C, O::kStrobe, O::kStrobe),
    Id(0x0D, O::kIspClock, O::kUnsupported),
    Id(0x0E, O::kStatsMaster, O::kUnsupported),
    Id(0x0F, O::kTunableMode, O::kUnsupported),
    Id(0x10, O::kDitherMode, O::kUnsupported),
    Range(0x20, 0x26, O::kEventLogger, O::kUnsupported),
    Id(0x10D, O::kCaptureExposure, O::kExposure),
    Id(0x107, O::kUnsupported, O::kExposure),
    Id(0x109, O::kUnsupported, O::kExposure),
    Id(0x10F, O::kUnsupported, O::kUnsupported),
    Id(0x111, O::kUnsupported, O::kUnsupported),
    Range(0x100, 0x10E, O::kExposure, O::kExposure),
    Range(0x10F, 0x119, O::kExposure, O::kUnsupported),
    Id(0x207, O::kLtmRgbCurve, O::kLocalTone),
    Range(0x200, 0x206, O::kLocalTone, O::kLocalTone),
    Range(0x208, 0x20D, O::kLocalTone, O::kUnsupported),
    Range(0x300, 0x303, O::kShading, O::kShading),
    Range(0x401, 0x403, O::kWhiteBalance, O::kWhiteBalance),
    Id(0x505, O::kI2CClock, O::kUnsupported),
    Id(0x506, O::kSnapshot, O::kUnsupported),
    Id(0x508, O::kSifInterface, O::kCapture),
    Id(0x598, O::kI2CSpecial, O::kUnsupported),
    // The lens controller's ids and its actuators'; 0x5C1 and 0x5C2 reach the capture filter.
    Range(0x5C1, 0x5C2, O::kCapture, O::kCapture),
    Range(0x522, 0x523, O::kLens, O::kLens),
    Id(0x730, O::kLens, O::kLens),
    Id(0x520, O::kLens, O::kUnsupported),
    Id(0x524, O::kLens, O::kLens),
    Range(0x525, 0x52B, O::kLens, O::kUnsupported),
    Id(0x54B, O::kLens, O::kUnsupported),
    Id(0x550, O::kLens, O::kUnsupported),
    Range(0x554, 0x555, O::kLens, O::kLens),
    Range(0x556, 0x557, O::kLens, O::kUnsupported),
    Range(0x55A, 0x55B, O::kLens, O::kUnsupported),
    Id(0x55C, O::kLens, O::kLens),
    Range(0x55F, 0x562, O::kLens, O::kUnsupported),
    Id(0x565, O::kLens, O::kUnsupported),
    Range(0x566, 0x569, O::kUnsupported, O::kLens),
    Range(0x56A, 0x56F, O::kLens, O::kUnsupported),
    Range(0x5C3, 0x5C4, O::kLens, O::kLens),
    // Capture's ids: every one may be written, a subset read.
    Id(0x500, O::kCapture, O::kCapture),
    Id(0x501, O::kCapture, O::kUnsupported),
    Range(0x502, 0x504, O::kCapture, O::kCapture),
    Id(0x507, O::kCapture, O::kCapture),
    Id(0x509, O::kCapture, O::kCapture),
    Range(0x50A, 0x50D, O::kCapture, O::kUnsupported),
    Id(0x50E, O::kCapture, O::kCapture),
    Range(0x510, 0x516, O::kCapture, O::kCapture),
    Id(0x521, O::kCapture, O::kCapture),
    Id(0x528, O::kCapture, O::kUnsupported),
    Id(0x530, O::kCapture, O::kCapture),
    Range(0x532, 0x534, O::kCapture, O::kUnsupported),
    Range(0x535, 0x537, O::kCapture, O::kCapture),
    Id(0x538, O::kCapture, O::kUnsupported),
    Range(0x539, 0x53D, O::kCapture, O::kCapture),
    Range(0x53E, 0x53F, O::kCapture, O::kUnsupported),
    Id(0x540, O::kCapture, O::kCapture),
    Range(0x541, 0x544, O::kCapture, O::kUnsupported),
    Range(0x551, 0x552, O::kCapture, O::kCapture),
    Id(0x553, O::kCapture, O::kUnsupported),
    Range(0x558, 0x559, O::kCapture, O::kUnsupported),
    Range(0x570, 0x574, O::kCapture, O::kCapture),
    Id(0x580, O::kCapture, O::kUnsupported),
    Id(0x599, O::kCapture, O::kCapture),
    Range(0x5A0, 0x5A4, O::kCapture, O::kCapture),
    Id(0x5B0, O::kCapture, O::kCapture),
    Id(0x5C0, O::kCapture, O::kCapture),
    Range(0x5D0, 0x5D9, O::kCapture, O::kCapture),
    Id(0x70F, O::kCapture, O::kUnsupported),
    Range(0x71A, 0x71D, O::kCapture, O::kUnsupported),
    Id(0x731, O::kCapture, O::kCapture),
    Id(0x735, O::kCapture, O::kUnsupported),
    Id(0x930, O::kCapture, O::kNothing),
    Id(0x3000, O::kCapture, O::kUnsupported),
    Range(0x3101, 0x310E, O::kCapture, O::kUnsupported),
    // The phase-detection controller's ids take their writes without effect; the rest belong to
    // the channel's focus filter.
    Id(0x700, O::kHighRateFocus, O::kHighRateFocus),
    Range(0x701, 0x703, O::kFocus, O::kFocus),
    Range(0x70D, 0x70E, O::kFocus, O::kFocus),
    Id(0x710, O::kControllerFlag, O::kControllerFlag),
    Range(0x711, 0x712, O::kFocus, O::kFocus),
    Id(0x714, O::kFocus, O::kFocus),
    Range(0x718, 0x719, O::kFocus, O::kFocus),
    Range(0x729, 0x72B, O::kFocus, O::kFocus),
    Id(0x734, O::kFocus, O::kFocus),
    Range(0x738, 0x739, O::kFocus, O::kFocus),
    Range(0x740, 0x74A, O::kFocus, O::kFocus),
    Id(0x74D, O::kFocus, O::kFocus),
    Id(0x760, O::kFocus, O::kFocus),
    Id(0x717, O::kPhaseDetection, O::kPhaseDetection),
    Range(0x71E, 0x721, O::kPhaseDetection, O::kPhaseDetection),
    Id(0x725, O::kPhaseDetection, O::kPhaseDetection),
    Id(0x780, O::kPhaseDetection, O::kPhaseDetection),
    Range(0x782, 0x792, O::kPhaseDetection, O::kPhaseDetection),
    // The motion capture's ids: reads reach it only for its settings.
    Range(0x900, 0x903, O::kMotion, O::kMotion),
    Range(0x904, 0x90B, O::kMotion, O::kNothing),
    Range(0xA01, 0xA03, O::kToneCurve, O::kUnsupported),
    Id(0xA06, O::kToneCurve, O::kUnsupported),
    Id(0xA07, O::kUnsupported, O::kToneCurve),
    Range(0xA11, 0xA12, O::kToneCurve, O::kUnsupported),
    Range(0xA21, 0xA22, O::kToneCurve, O::kUnsupported),
    Range(0xA41, 0xA42, O::kToneCurve, O::kUnsupported),
    Id(0xA51, O::kToneCurve, O::kUnsupported),
    Id(0xA52, O::kUnsupported, O::kToneCurve),
    Id(0xA60, O::kToneCurveHdr, O::kUnsupported),
    Range(0xB00, 0xB01, O::kNothing, O::kNothing),
    Range(0x6100, 0x6101, O::kNothing, O::kUnsupported),
    Range(0xC00, 0xC02, O::kTuningParams, O::kTuningParams),
    Range(0xD00, 0xD05, O::kFrameHistory, O::kFrameHistory),
    Range(0xF00, 0xF02, O::kPerfMonitor, O::kUnsupported),
    Id(0xFFF, O::kTunablesM2M, O::kUnsupported),
    Range(0x1100, 0x1101, O::kChannelFields, O::kUnsupported),
    Id(0x1411, O::kMbnrEnable, O::kAlgoControl),
    Id(0x1412, O::kMbnrConfig, O::kAlgoControl),
    Id(0x1419, O::kPyramid, O::kAlgoControl),
    Id(0x1421, O::kPyramid, O::kAlgoControl),
    Id(0x1422, O::kTileGdc, O::kAlgoControl),
    Id(0x1424, O::kYuvReplay, O::kAlgoControl),
    Id(0x1420, O::kQnfd, O::kAlgoControl),
    Page(0x14, O::kAlgoControl, O::kAlgoControl),
    Page(0x20, O::kBackEndFlows, O::kUnsupported),
    Page(0x21, O::kBackEndFlows, O::kUnsupported),
    Id(0x480, O::kDefectPixel, O::kDefectPixel),
    Id(0x6080, O::kDeviceReady, O::kUnsupported),
    Id(0x6090, O::kVioSuspend, O::kUnsupported),
    Range(0x6000, 0x6001, O::kUnsupported, O::kMmuReport),
    Id(0x5000, O::kPowerService, O::kUnsupported),
    Id(0x5001, O::kRetentionCheck, O::kUnsupported),
    Range(0x6600, 0x6601, O::kResourceManager, O::kResourceManager),
};

const sRoute* RouteOf(uint32_t id) {
    for (const sRoute& r : kRoutes)
        if (id >= r.first && id <= r.last)
            return &r;
    return nullptr;
}

int Unsupported(CIspController& c, size_t ch, uint32_t id) {
    CLogger::Print("[%s] CH = 0x%x Unsupported property [0x%x]\n", c.ChannelsName(),
                   static_cast<unsigned>(ch), id);
    return 0;
}

int Refused(CIspController& c, size_t ch, uint32_t id) {
    CLogger::Error("WRN: ", __FILE_NAME__, __LINE__, "[%s] CH = 0x%zx property [0x%x] refused\n",
                   c.ChannelsName(), ch, id);
    return -1;
}

// The bus controller of a property whose channel word names an I2C bus; null with the error
// for a bus beyond the last.
CSMBusController* Bus(size_t bus, bool* valid) {
    *valid = bus <= kLastI2CBus;
    if (!*valid) {
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "invalid I2C: [0, %d]\n",
                       static_cast<int>(kLastI2CBus));
        return nullptr;
    }
    return CSystemConfigurator::instance ? CSystemConfigurator::instance->SMBInstanceGet(bus)
                                         : nullptr;
}

int EventLoggerWrite(uint32_t id, uint32_t value) {
    if (id == 0x20) {
        EventLogger::ShowEventLoggerList();
        return 0;
    }
    if (id == 0x21) {
        EventLogger::ShowEventLoggerInfo(value);
        return 0;
    }
    if (id == 0x26) {
        EventLogger::ReportAll();
        return 0;
    }
    EventLogger* logger = EventLogger::At(value);
    if (!logger)
        return 0;
    switch (id) {
    case 0x22:
        logger->Start();
        break;
    case 0x23:
        logger->Stop();
        break;
    case 0x24:
        logger->Resume();
        break;
    case 0x25:
        logger->Pause();
        break;
    }
    return 0;
}

// The controller's test word (page 0x64): 0 clears it, 2 waits, 3 sets bit 0.
constinit uint32_t g_testWord = 0;

int TestSwitch(uint32_t value) {
    switch (value) {
    case 0:
        g_testWord = 0;
        break;
    case 2:
        kfx::os::TaskDelay(10000);
        break;
    case 3:
        g_testWord |= 1;
        break;
    default:
        break;
    }
    return 0;
}

// The algorithm control's ids that the controller takes apart first.
int AlgoControlWrite(CIspController& c, size_t ch, eOwner owner, uint32_t id, uint32_t value) {
    IIspChannels* channels = c.Channels();
    CAlgoControl* algo = channels ? channels->ChannelAlgoControl(ch) : nullptr;
    sChannelProperties& record = c.PropertyRecord(ch);
    if (!algo)
        return 0;
    switch (owner) {
    case O::kMbnrConfig:
        return algo->MBNRConfig(ch, static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                                (value >> 16) & 0xF, (value >> 20) & 0xF);
    case O::kPyramid: {
        // 0x1419 sets the pyramid's settings (chroma, levels) or clears them; 0x1421 switches it
        // with the settings kept, and off when it is on.
        sChannelProperties::sPyramid& pyramid = record.pyramid;
        const bool on = id == 0x1419 ? value != 0 : value != 0 && !pyramid.enabled;
        if (id == 0x1419)
            pyramid =
                on ? sChannelProperties::sPyramid{true, true, 4} : sChannelProperties::sPyramid{};
        else
            pyramid.enabled = on;
        return on ? algo->AuxSclPyrConfig(ch, true, pyramid.chroma, pyramid.levels)
                  : algo->AuxSclPyrConfig(ch, false, false, 0);
    }
    case O::kTileGdc:
        record.tileGdc = (value & 0xF) != 0;
        return algo->TileGDCEnable(ch, value & 1, value & 2, value > 15, value > 255);
    case O::kYuvReplay:
        return algo->YUVReplayEnable(ch, value != 0);
    case O::kMbnrEnable:
        // Mode 1 needs the flow's multi-scale noise-reduction buffers, which it does not keep.
        if ((value & 0xF) == 1) {
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                           "[%s] CH = 0x%zx MBNR mode 1 without its buffers refused\n",
                           c.ChannelsName(), ch);
            return -1;
        }
        return algo->MBNREnable(ch, value & 0xF, (value >> 4) & 1, (value >> 8) & 0xF);
    default:
        return algo->PropertyWrite(ch, id, value);
    }
}

}  // namespace

// The lens's ids: the focus test script goes to the channel's lens control driver, which answers
// a read only with the script's state and leaves the caller's value as it was; the others to the
// lens controller.
int LensPropertyAccess(CIspController& c, size_t ch, uint32_t id, uint32_t* value, bool write) {
    CLensController* lens = c.LensController(ch);
    if (!lens)
        return 0;
    // The stabiliser's two act on its loop: they run on the lens controller's task, between
    // two of its steps.
    if (id == CLensCtrlDrv::kPropertyOisModeSwitch || id == CLensCtrlDrv::kPropertyOisSettleTest)
        return write ? lens->PropertyWrite(ch, id, *value) : 0;
    if (id == CLensCtrlDrv::kPropertyScript) {
        if (CLensCtrlDrv* drv = lens->Driver(ch))
            drv->PropertyAccess(id, *value, write);
        return 0;
    }
    return write ? lens->PropertyWrite(ch, id, *value) : lens->PropertyRead(ch, id, value);
}

int LensPropertyAccess(CIspController& c, size_t ch, uint32_t id, uint32_t value, bool write) {
    return LensPropertyAccess(c, ch, id, &value, write);
}

int PropertyWrite(CIspController& c, size_t ch, uint32_t id, uint32_t value) {
    const sRoute* route = RouteOf(id);
    const eOwner owner = route ? route->write : eOwner::kUnsupported;
    IIspChannels* channels = c.Channels();
    sChannelProperties& record = c.PropertyRecord(ch);
    switch (owner) {
    case O::kLens:
        return LensPropertyAccess(c, ch, id, value, true);
    case O::kFocus: {
        // A channel without a focus filter takes the write and does nothing with it.
        CAFBase* af = c.Focus(ch);
        return af ? af->PropertyWrite(ch, id, value, true) : 0;
    }
    case O::kNothing:
    case O::kMmuReport:
    case O::kPhaseDetection:
        return 0;
    case O::kStrobe:
        CStrobeDriver::strobe_hi_period_frames = value;
        return 0;
    case O::kBlurMetric: {
        CBlurM* blur = channels ? channels->ChannelBlurMetric(ch) : nullptr;
        return blur ? blur->PropertyWrite(id, value, kWait) : 0;
    }
    case O::kDepth:
        return CPDEProc::instance ? CPDEProc::instance->PropertyWrite(ch, id, value) : 0;
    case O::kFaces:
        return CAICamProc::instance ? CAICamProc::instance->PropertyWrite(ch, id, value) : 0;
    case O::kNxrClient:
        return CNxrClient::instance ? CNxrClient::instance->PropertyWrite(id, value) : 0;
    case O::kFaceDetection:
        return CFDDcnProcEbony::instance ? CFDDcnProcEbony::instance->PropertyWrite(ch, id, value)
                                         : 0;
    case O::kAttention:
        if (id == kAttentionPdpSwitch)
            if (CVisionResize* resizer = channels ? channels->ChannelVisionResize(ch) : nullptr)
                resizer->PDPEnable(value != 0);
        return CDcnAttnEbony::instance ? CDcnAttnEbony::instance->PropertyWrite(ch, id, value) : 0;
    case O::kFaceTests: {
        const int rc =
            CFDDcnProcEbony::instance ? CFDDcnProcEbony::instance->PropertyWrite(ch, id, value) : 0;
        const int attention =
            CDcnAttnEbony::instance ? CDcnAttnEbony::instance->PropertyWrite(ch, id, value) : 0;
        return rc != 0 ? rc : attention;
    }
    case O::kUnsupported:
        return Unsupported(c, ch, id);
    case O::kRefused:
        return Refused(c, ch, id);
    case O::kMotion:
        return CMotionCaptureBase::pInstance
                   ? CMotionCaptureBase::pInstance->PropertyWrite(id, value)
                   : 0;
    case O::kBackChannel:
        return CRPCClient::instance ? CRPCClient::instance->PropertyWrite(id, value) : 0;
    case O::kTestSwitch:
        return TestSwitch(value);
    case O::kRoiSettings:
        // Which detections it draws (bits 0-19), the secondary ones (bits 24-27), the stream
        // (bits 20-23) and the key (bits 28-31).
        if (CROIService::instance)
            CROIService::instance->SettingsSet(value, value);
        return 0;
    case O::kTuningParams: {
        CSensorTuningParam* tuning =
            CTuningParamService::instance ? CTuningParamService::instance->ByChannel(ch) : nullptr;
        return tuning ? tuning->PropertyWrite(id, value) : 0;
    }
    case O::kPerfMonitor:
        if (TunableManager* tunables = TunableManager::GetInstance()) {
            if (id == 0xF00)
                tunables->Spawn(value << 16 | static_cast<uint32_t>(ch));
            else if (id == 0xF01)
                tunables->Abort();
            else
                tunables->SelectDma(value);
        }
        return 0;
    case O::kTunablesM2M:
        if (TunableManager* tunables = TunableManager::GetInstance()) {
            const eTunableMode mode = value != 0 ? TUNABLE_MODE_M2M : TUNABLE_MODE_DEFAULT;
            for (uint32_t core = 0; core < TunableManager::kIspCores; ++core)
                tunables->LoadTunables(core, mode);
        }
        return 0;
    case O::kSensorCropForce:
        if (channels)
            channels->SensorCropForceSet(ch, value != 0);
        return 0;
    case O::kTunableMode:
        if (CSystemConfigurator::instance)
            CSystemConfigurator::instance->TunablesLoad(value);
        return 0;
    case O::kVisionResize: {
        CVisionResize* resizer = channels ? channels->ChannelVisionResize(ch) : nullptr;
        return resizer ? resizer->PropertyWrite(ch, id, value) : 0;
    }
    case O::kEngineAgent: {
        CIspEngineAgent* agent = channels ? channels->EngineAgent() : nullptr;
        return agent ? agent->PropertyWrite(ch, id, value) : 0;
    }
    case O::kBackEndScaler:
        // The stabilisation output also marks the channel's stream as one through memory.
        if (id == 0x802 && channels)
            channels->MemoryStreamMarkSet(ch, value != 0);
        [[fallthrough]];
    case O::kAlgoControl: {
        CAlgoControl* algo = channels ? channels->ChannelAlgoControl(ch) : nullptr;
        return algo ? algo->PropertyWrite(ch, id, value) : 0;
    }
    case O::kCapture: {
        CICBase* capture = c.Capture(ch);
        return capture ? capture->PropertyWrite(ch, id, value) : 0;
    }
    case O::kCaptureExposure: {
        CICBase* capture = c.Capture(ch);
        CAEBase* ae = c.Exposure(ch);
        int status = capture ? capture->PropertyWrite(ch, id, value) : 0;
        if (ae)
            status |= ae->PropertyWrite(ch, id, value, kWait);
        return status;
    }
    case O::kExposure: {
        CAEBase* ae = c.Exposure(ch);
        return ae ? ae->PropertyWrite(ch, id, value, kWait) : 0;
    }
    case O::kLocalTone: {
        CLTM* ltm = channels ? channels->ChannelLocalToneMapping(ch) : nullptr;
        return ltm ? ltm->PropertyWrite(id, value, kWait) : 0;
    }
    case O::kLtmRgbCurve:
        record.ltmRgbToneCurve = value != 0;
        return tone_commands::LTMRGBToneCurveEnable(c, ch, value != 0);
    case O::kShading: {
        CLSC* lsc = channels ? channels->ChannelLensShading(ch) : nullptr;
        return lsc ? lsc->PropertyWrite(id, value, kWait) : 0;
    }
    case O::kWhiteBalance: {
        CAWBBase* awb = c.WhiteBalance(ch);
        return awb ? awb->PropertyWrite(ch, id, value, kWait) : 0;
    }
    case O::kToneCurve: {
        CToneCurve* curve = channels ? channels->ChannelToneCurve(ch) : nullptr;
        return curve ? curve->PropertyWrite(id, value, kWait) : 0;
    }
    case O::kToneCurveHdr: {
        // A new HDR-ratio mode has the exposure take short exposures again over 10 to 20 ms.
        CToneCurve* curve = channels ? channels->ChannelToneCurve(ch) : nullptr;
        int status = curve ? curve->PropertyWrite(id, value, kWait) : 0;
        if (CAEBase* ae = c.Exposure(ch))
            status |= ae->EVMinusMinMaxSet(ch, kHdrEvMinusFromUs, kHdrEvMinusToUs, true);
        return status;
    }
    case O::kStatsAEWindow: {
        // The low half names the window; the value as a whole is the apply flag. A channel whose
        // statistics also run on its partner's pipe gives that pipe the same window.
        CFEStat* stat = channels ? channels->ChannelStatistics(ch) : nullptr;
        int status = stat ? stat->AEWindowEnable(value & 0xFFFF, true, value != 0) : 0;
        if (CFEStat* partner = channels ? channels->PartnerStatistics(ch) : nullptr)
            status |= partner->AEWindowEnable(value & 0xFFFF, true, value != 0);
        return status;
    }
    case O::kStatsMode: {
        CFEStat* stat = channels ? channels->ChannelStatistics(ch) : nullptr;
        return stat ? stat->ModeSet(value, true) : 0;
    }
    case O::kFrameHistory: {
        CFrameHistory* history = c.FrameHistory(ch);
        return history ? history->PropertyWrite(ch, id, value) : 0;
    }
    case O::kBackEndFlows: {
        int status = 0;
        for (size_t i = 0; channels && i < IIspChannels::kBackEndFlowCount; ++i)
            if (CFlowBase* flow = channels->BackEndFlow(i))
                status |= flow->PropertyWrite(ch, id, value);
        return status;
    }
    case O::kSnapshot: {
        CFrameHistory* history = c.FrameHistory(ch);
        if (!history)
            return 0;
        sFrameHistorySnapShot request{};
        request.num = 1;
        request.fstype = 2;  // the newest frame
        request.mode = 0xFFFFFFFF;
        return history->SnapShot(ch, &request) == 0 ? 0 : -1;
    }
    case O::kResourceManager:
        return CIspRTResourceManager::instance
                   ? CIspRTResourceManager::instance->PropertyWrite(ch, id, value)
                   : 0;
    case O::kFlowTypeOverride:
        record.flowTypeOverride = value;
        return CIspRTResourceManager::instance
                   ? CIspRTResourceManager::instance->PropertyWrite(
                         ch, CIspRTResourceManager::kPropertyStatsMode, value)
                   : 0;
    case O::kSystemMode:
        if (CSystemConfigurator* s = CSystemConfigurator::instance) {
            s->SysConfigGet()->dmaEventPath = (value & 0xF0000) != 0;
            s->SysConfigGet()->tunableProfile = value & 0x3F;
        }
        return 0;
    case O::kTunablesCheck:
        if (CSystemConfigurator::instance)
            CSystemConfigurator::instance->StaticTunablesCheck();
        return 0;
    case O::kChannelWord:
        record.word = value;
        return 0;
    case O::kControllerFlag:
        c.ControllerFlagSet(id, value != 0);
        return 0;
    case O::kFlagAndFocus: {
        c.ControllerFlagSet(id, value != 0);
        CAFBase* af = c.Focus(ch);
        return af ? af->PropertyWrite(ch, id, value, true) : 0;
    }
    case O::kHighRateFocus: {
        // The capture focuses at the high rate only on a channel that has focus.
        record.highRateFocus = value != 0;
        CICBase* capture = c.Capture(ch);
        return capture ? capture->HighFPSAFConfig(ch, record.highRateFocus && c.Focus(ch)) : 0;
    }
    case O::kIspClock:
        if (CSystemConfigurator::instance)
            CSystemConfigurator::instance->DefaultISPClkControlSet(
                static_cast<eISPClock>(value & 0xFF), value >> 8);
        return 0;
    case O::kStatsMaster:
        if (CSystemConfigurator::instance)
            CSystemConfigurator::instance->StatsMasterSet(static_cast<int32_t>(value));
        return 0;
    case O::kDitherMode:
        if (CSystemConfigurator* s = CSystemConfigurator::instance) {
            const uint32_t mhz = s->DefaultISPClkInMHzGet();
            if (mhz >= 301 && mhz <= 532 && value != s->FreqDitherModeGet()) {
                s->FreqDitherModeSet(static_cast<uint16_t>(value & 0xFFFF));
                s->DefaultISPClkControlSet(s->DefaultISPClkControlGet(), mhz);
            }
        }
        return 0;
    case O::kEventLogger:
        return EventLoggerWrite(id, value);
    case O::kI2CClock:
    case O::kI2CSpecial: {
        // The channel word names a bus here.
        bool valid;
        CSMBusController* bus = Bus(ch, &valid);
        if (!valid)
            return -1;
        if (!bus)
            return 0;
        if (owner == O::kI2CClock)
            return bus->SetOutputClockFrequency(value);
        bus->SpecialFn(0, value, 0, kI2CSpecialCode);
        return 0;
    }
    case O::kSifInterface: {
        CSystemConfigurator::SifInterfaceUpdate(ch, value);
        CICBase* capture = c.Capture(ch);
        return capture ? capture->PropertyWrite(ch, id, value) : 0;
    }
    case O::kDeviceReady: {
        CICBase* capture = c.Capture(ch);
        return capture ? capture->WaitDeviceReady(ch, static_cast<eCICDevice>(0)) : 0;
    }
    case O::kPowerService:
        if (CPowerControlService::instance)
            CPowerControlService::instance->PowerServiceEnable(static_cast<uint8_t>(value & 0xFF));
        EventLogger::ReportAll();
        return 0;
    case O::kRetentionCheck:
        // The check switches sections of the power-gated domain, which the service must serve.
        if (CPowerControlService::instance)
            CPowerControlService::instance->PowerServiceEnable(1);
        if (CIspEngineServer::pGlobalInstance)
            static_cast<CIspEngineServerFennel*>(CIspEngineServer::pGlobalInstance)
                ->startRetentionValidation(value);
        return 0;
    case O::kDefectPixel: {
        CDPCTovra* dpc = ch < CDPCTovra::kChannels ? CDPCTovra::instances[ch] : nullptr;
        return dpc ? dpc->PropertyWrite(id, value) : 0;
    }
    case O::kVioSuspend: {
        // The VIO output's binding is the algorithm control's switch: the flow has no output
        // of its own for it.
        CAlgoControl* algo = channels ? channels->ChannelAlgoControl(ch) : nullptr;
        const int status = algo ? algo->VIOEnable(ch, value == 0) : 0;
        CLogger::Print("[%s] CH = 0x%zx PropertyWrite VIO set suspend: %d\n", c.ChannelsName(), ch,
                       static_cast<int>(value));
        return status;
    }
    case O::kMbnrConfig:
    case O::kPyramid:
    case O::kTileGdc:
    case O::kYuvReplay:
    case O::kMbnrEnable:
        return AlgoControlWrite(c, ch, owner, id, value);
    case O::kQnfd: {
        // The face detector's pyramid follows the auxiliary scaler's; the image flow binds the
        // scene analysis to the channel, which takes the switch itself.
        int status = AlgoControlWrite(c, ch, O::kPyramid, 0x1419, value & 1);
        if (IIspChannels* flow = c.Channels())
            flow->FlowConfigQnfd(value & 1, ch);
        if (CAICamProc::instance)
            status = CAICamProc::instance->PropertyWrite(ch, kPropertyAiCamAttributes, value);
        return status;
    }
    case O::kChannelFields:
        record.fields[id - 0x1100] = value;
        return 0;
    case O::kBlackLevel: {
        record.blackLevel = value < 0xFFFF ? value : 0xFFFF;
        CICBase* capture = c.Capture(ch);
        return capture
                   ? capture->SensorBlackLevelUpdate(ch, static_cast<uint16_t>(record.blackLevel))
                   : 0;
    }
    }
    return 0;
}

int PropertyRead(CIspController& c, size_t ch, uint32_t id, uint32_t* value) {
    const sRoute* route = RouteOf(id);
    const eOwner owner = route ? route->read : eOwner::kUnsupported;
    IIspChannels* channels = c.Channels();
    const sChannelProperties& record = c.PropertyRecord(ch);
    switch (owner) {
    case O::kUnsupported:
        return Unsupported(c, ch, id);
    case O::kRefused:
        return Refused(c, ch, id);
    case O::kNxrClient:
        *value = 0;
        return CNxrClient::instance ? CNxrClient::instance->PropertyRead(id, value) : 0;
    case O::kDepth: {
        uint32_t v = 0;
        const int rc = CPDEProc::instance ? CPDEProc::instance->PropertyRead(ch, id, v) : 0;
        *value = v;
        return rc;
    }
    case O::kBackChannel:
        return CRPCClient::instance ? CRPCClient::instance->PropertyRead(id, value) : 0;
    case O::kBlurMetric: {
        CBlurM* blur = channels ? channels->ChannelBlurMetric(ch) : nullptr;
        return blur ? blur->PropertyRead(id, value) : 0;
    }
    case O::kFocus: {
        CAFBase* af = c.Focus(ch);
        return af ? af->PropertyRead(ch, id, value) : 0;
    }
    case O::kTuningParams: {
        CSensorTuningParam* tuning =
            CTuningParamService::instance ? CTuningParamService::instance->ByChannel(ch) : nullptr;
        if (tuning)
            tuning->PropertyRead(id, value);
        return 0;
    }
    case O::kAlgoControl: {
        CAlgoControl* algo = channels ? channels->ChannelAlgoControl(ch) : nullptr;
        return algo ? algo->PropertyRead(ch, id, value) : 0;
    }
    case O::kCapture: {
        CICBase* capture = c.Capture(ch);
        return capture ? capture->PropertyRead(ch, id, value) : 0;
    }
    case O::kExposure: {
        CAEBase* ae = c.Exposure(ch);
        return ae ? ae->PropertyRead(ch, id, value) : 0;
    }
    case O::kLocalTone: {
        CLTM* ltm = channels ? channels->ChannelLocalToneMapping(ch) : nullptr;
        return ltm ? ltm->PropertyRead(id, value) : 0;
    }
    case O::kShading: {
        CLSC* lsc = channels ? channels->ChannelLensShading(ch) : nullptr;
        return lsc ? lsc->PropertyRead(id, value) : 0;
    }
    case O::kWhiteBalance: {
        CAWBBase* awb = c.WhiteBalance(ch);
        return awb ? awb->PropertyRead(ch, id, value) : 0;
    }
    case O::kToneCurve: {
        CToneCurve* curve = channels ? channels->ChannelToneCurve(ch) : nullptr;
        return curve ? curve->PropertyRead(id, value) : 0;
    }
    case O::kStatsMode: {
        CFEStat* stat = channels ? channels->ChannelStatistics(ch) : nullptr;
        return stat ? stat->ModeGet(value) : 0;
    }
    case O::kFrameHistory: {
        CFrameHistory* history = c.FrameHistory(ch);
        return history ? history->PropertyRead(ch, id, value) : 0;
    }
    case O::kResourceManager:
        return CIspRTResourceManager::instance
                   ? CIspRTResourceManager::instance->PropertyRead(ch, id, value)
                   : 0;
    case O::kFlowTypeOverride:
        // The flow's streaming mode, not the override that 0x01 writes.
        *value = channels ? channels->FlowStreamingMode(ch) : 0;
        return 0;
    case O::kChannelWord:
        // Two flags of the channel, not the word that 0x04 writes.
        *value = static_cast<uint32_t>(record.flags[1]) << 1 | record.flags[0];
        return 0;
    case O::kControllerFlag:
        *value = c.ControllerFlag(id) ? 1 : 0;
        return 0;
    case O::kHighRateFocus:
        *value = record.highRateFocus ? 1 : 0;
        return 0;
    case O::kStrobe:
        *value = CStrobeDriver::strobe_hi_period_frames;
        return 0;
    case O::kBlackLevel:
        *value = record.blackLevel;
        return 0;
    case O::kSensorCropForce:
        if (channels)
            *value = channels->SensorCropForced(ch) ? 1 : 0;
        return 0;
    case O::kDefectPixel: {
        CDPCTovra* dpc = ch < CDPCTovra::kChannels ? CDPCTovra::instances[ch] : nullptr;
        return dpc ? dpc->PropertyRead(id, value) : 0;
    }
    case O::kLens:
        return LensPropertyAccess(c, ch, id, value, false);
    case O::kMmuReport:
        if (CMMU::instance && CMMU::instance->GetLoggerInstance())
            CMMU::instance->GetLoggerInstance()->MmuLog(id == 0x6001, &CLogger::Print);
        return 0;
    case O::kMotion:
        return CMotionCaptureBase::pInstance
                   ? CMotionCaptureBase::pInstance->PropertyRead(id, value)
                   : 0;
    default:
        // Taken, and no value given: the owner is not here, or the id has none.
        return 0;
    }
}

int Write(CIspController& c, sCIspCmdChProperty& r, uint32_t, uint32_t*) {
    const size_t ch = r.hdr.channel;
    const uint32_t id = r.id;
    const uint32_t value = r.value;
    CLogger::Print("[%s] CH = 0x%x Property Write [0x%x = 0x%x]\n", c.ChannelsName(),
                   static_cast<unsigned>(ch), id, value);
    return PropertyWrite(c, ch, id, value);
}

int Read(CIspController& c, sCIspCmdChProperty& r, uint32_t, uint32_t*) {
    const size_t ch = r.hdr.channel;
    const uint32_t id = r.id;
    uint32_t value = r.value;
    const int status = PropertyRead(c, ch, id, &value);
    r.value = value;
    return status;
}

}  // namespace property_commands
