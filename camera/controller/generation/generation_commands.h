#pragma once

// The generation controller's channel-command handlers, one file for each concern
// (*_commands.cpp beside this header); the table that names them is in
// CDSControllerFennelCommands.cpp. Every handler is a member of one friend of the controller,
// so that it reaches the channel records and the objects that the command configures.

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <span>

#include "camera/IspEngine/agent/CIspEngineAgent.h"
#include "camera/IspEngine/agent/Fennel/CIspEngineAgentBesFennel.h"
#include "camera/abi/block_commands.h"
#include "camera/abi/bracketing_commands.h"
#include "camera/abi/channel_info.h"
#include "camera/abi/crop_commands.h"
#include "camera/abi/data_file_commands.h"
#include "camera/abi/general_process_commands.h"
#include "camera/abi/generation_statistics_commands.h"
#include "camera/abi/host_metadata_capture.h"
#include "camera/abi/host_metadata_isp.h"
#include "camera/abi/lens_shading.h"
#include "camera/abi/noise_commands.h"
#include "camera/abi/session_commands.h"
#include "camera/abi/statistics_commands.h"
#include "camera/abi/unified_bracketing.h"
#include "camera/abi/vio_commands.h"
#include "camera/abi/vision_commands.h"
#include "camera/abi/zoom_commands.h"
#include "camera/algocontrol/CAlgoControlFEStat.h"
#include "camera/algocontrol/CAlgoControlProc.h"
#include "camera/algocontrol/Fennel/CAlgoControlFennel.h"
#include "camera/algocontrol/algocontrol_commands.h"
#include "camera/algorithms/exposure/filter/CAEBase.h"
#include "camera/algorithms/shading/CLSC.h"
#include "camera/algorithms/tone/CToneCurve.h"
#include "camera/algorithms/tone/ltm/CLTM.h"
#include "camera/algorithms/tone/ltm/CLTMComputeLTM52.h"
#include "camera/algorithms/whitebalance/filter/CAWBBase.h"
#include "camera/algorithms/whitebalance/filter/CAWBTovra.h"
#include "camera/backend/FrameHistory/CFrameHistory.h"
#include "camera/backend/FrameHistory/GeneralProcess.h"
#include "camera/backend/VideoFlow/CVideoFlowFennel.h"
#include "camera/backend/Vision/CVioProc.h"
#include "camera/backend/Vision/FOD.h"
#include "camera/backend/VisionResize/CVisionResize.h"
#include "camera/bases/CImageSensor/CImageSensor.h"
#include "camera/bases/CSensorTuningParam/CSensorTuningParam.h"
#include "camera/bases/CSensorTuningParam/tuning_records.h"
#include "camera/board/CSystemConfigurator.h"
#include "camera/capture/CICBase.h"
#include "camera/capture/capture_commands.h"
#include "camera/common/util/chip_id.h"
#include "camera/common/util/isp_clock.h"
#include "camera/controller/CRPCClient.h"
#include "camera/controller/channel_buffers.h"
#include "camera/controller/face_detection_commands.h"
#include "camera/controller/frame_history_capture.h"
#include "camera/controller/generation/CDSControllerFennel.h"
#include "camera/controller/generation/bracketing.h"
#include "camera/controller/generation/generation_geometry.h"
#include "camera/controller/generation/per_output_zoom.h"
#include "camera/controller/global_commands.h"
#include "camera/controller/raw_reprocess.h"
#include "camera/controller/set_file.h"
#include "camera/controller/zoom_geometry.h"
#include "camera/flow/graph/CImageFlowFennel.h"
#include "camera/flow/services/CLensService.h"
#include "camera/flow/services/CMotionService.h"
#include "camera/flow/services/CProcWindowService.h"
#include "camera/flow/services/CTuningParamService.h"
#include "camera/records/sDualColorReCalData.h"
#include "camera/records/sZoomParam.h"
#include "camera/records/shading_records.h"
#include "camera/statistics/CDPCTovra.h"
#include "camera/statistics/FEStatRecords.h"
#include "kfx/core/CBuffer.h"
#include "kfx/core/CBufferPoolDynamic.h"
#include "kfx/core/CLogger.h"
#include "kfx/core/CPipe.h"
#include "kfx/core/CTimeProfiler.h"
#include "kfx/memory/CMMU.h"
#include "kfx/os/heap.h"
#include "kfx/os/kernel.h"
#include "kfx/rtxc/CEnvironment.h"
#include "platform/arithmetic.h"
#include "platform/memory.h"

using C = CDSControllerFennel;
class CPDEProc;

// The handlers. Each reads its payload from the frame (whose length the table checked) and
// answers in place.
struct sGenerationCommands {
    using Frame = uCIspCmd;

    // The first payload byte of a channel command.
    static constexpr size_t kPayload = 12;

    static const uint8_t* BytesOf(const uCIspCmd* frame) {
        return reinterpret_cast<const uint8_t*>(frame);
    }

    // The processing modes that the host may ask for: 1 and 2 are kept, any other value means 0.
    static uint32_t KeptMode(uint32_t mode) { return mode == 1 || mode == 2 ? mode : 0; }

    // The front-end scaler's largest output in the current system configuration.
    static constexpr sFesSize kFesOutputLimit{4224, 3176};

    static const char* Outcome(int status) { return status == 0 ? "" : "--- FAILED!!!"; }

    static uint32_t PlatformId() {
        return CEnvironment::instance ? CEnvironment::instance->PlatformId() : 0;
    }

    static CAlgoControlFennel* Algo(C& c) {
        return c.m_flow ? c.m_flow->AlgoControlGet() : nullptr;
    }
    static CFrameHistory* History(C& c) { return c.m_flow ? c.m_flow->FrameHistoryGet() : nullptr; }

    // A row's handler for the host's record `Payload`, which begins the frame. The row's least
    // length is the record's size, so the frame holds all of it; the handler reads the record and
    // answers in it, in place. The host lays its fields out unaligned: the records are packed.
    template <class Payload, auto Handle>
    static int Handler(C& c, size_t ch, Frame* f, uint32_t length, uint32_t* reply) {
        static_assert(alignof(Payload) == 1, "a host record is packed");
        return Handle(c, ch, *reinterpret_cast<Payload*>(f), length, reply);
    }
    // A row's handler for a record longer than the row's least length: a query whose request
    // stops short of its answer, or a command whose last fields older hosts leave out. The
    // frame has the controller's whole room behind it (`CIspController::kFrameRoom`), so the
    // record lies within it; the handler reads past `length` only what it checks against it.
    template <class Payload, auto Handle>
    static int Within(C& c, size_t ch, Frame* f, uint32_t length, uint32_t* reply) {
        static_assert(alignof(Payload) == 1, "a host record is packed");
        return Handle(c, ch, *reinterpret_cast<Payload*>(f), length, reply);
    }
    // What follows a record of a variable-length command, up to the frame's `length`.
    template <class Payload>
    static std::span<uint8_t> TailOf(Payload& p, uint32_t length) {
        return {reinterpret_cast<uint8_t*>(&p) + sizeof p, length - sizeof p};
    }

    // Commands that this generation takes and answers without doing anything.
    static int Accepted(C&, size_t, Frame*, uint32_t, uint32_t*) { return 0; }
    // Commands that this generation takes only to refuse them.
    static int Refused(C&, size_t, Frame*, uint32_t, uint32_t*) { return -1; }
    // ---- Configuration, channel information and pool geometry ---------------------------------
    // The pools that stream a configuration, as the configuration answer names them.
    static void ConfigPools(sCIspCmdChCameraConfig& r, size_t ch);
    // The current configuration's answer (`kCurrent`) or that of the configuration the host
    // names. The pools of a named one are answered even when the query fails; the current one's
    // answer is written only when it succeeds.
    template <bool kCurrent>
    static int CameraConfigGet(C& c, size_t ch, Frame* f, uint32_t, uint32_t* reply) {
        const sDSCChannelInfo& info = c.m_info[ch];
        sCIspCmdChCameraConfig r;
        std::memcpy(&r, f, sizeof r);
        const uint32_t config = kCurrent ? info.configNum : r.configIndex;
        if (!kCurrent) {
            ConfigPools(r, ch);
            std::memcpy(f, &r, sizeof r);
        }
        CICBase* capture = info.capture;
        const CImageSensor* sensor = capture ? capture->ImageSensorGet() : nullptr;
        sCICConfigurationGet cfg{};
        // The index is checked before the sensor is asked: the sensor asserts on it.
        int status =
            sensor && (!kCurrent || info.configSelected) && config < sensor->ConfigCountGet()
                ? capture->ConfigurationGet(ch, config, &cfg, eContextSwitchConfiguration{})
                : -1;
        uint32_t iso = 0;
        if (status == 0)
            status = capture->ISOBaseGet(ch, config, &iso);
        uint32_t binning = 0;
        if (status == 0 && !kCurrent)
            status = capture->SensorBinningModeSupportGet(ch, config, &binning);
        CLogger::Print("[%s] CH = 0x%x   Camera current config Get [%u] %s\n", c.Name(),
                       static_cast<unsigned>(ch), config, Outcome(status));
        if (status != 0)
            return status;
        ConfigPools(r, ch);
        r.configIndex = config;
        r.width = cfg.width;
        r.height = cfg.height;
        r.binningX = static_cast<uint8_t>(cfg.binning);
        r.binningY = static_cast<uint8_t>(cfg.binning >> 8);
        r.pixelClock = cfg.clock;
        r.maxFrameRate = cfg.maxFrameRate;
        r.lineLength = cfg.lineLength;
        r.frameLength = cfg.frameLength;
        r.pixelFormat = cfg.pixelFormat;
        r.hdrMode = cfg.hdr;
        r.nonQuadra = cfg.nonQuadra;
        r.flags = static_cast<uint16_t>((r.flags & ~1u) | (cfg.configFlag != 0 ? 1u : 0u));
        r.pixelMaxValue = cfg.pixelMax;
        // A line's time: the current configuration's rounded, a named one's truncated.
        const uint64_t clocks = uint64_t{cfg.lineLength} * 1000000 + (kCurrent ? cfg.clock / 2 : 0);
        r.lineTimeUs =
            std::max<uint32_t>(1, static_cast<uint32_t>(cfg.clock != 0 ? clocks / cfg.clock : 0));
        r.isoBase = iso;
        r.maxGain = static_cast<uint16_t>(c.GetAEMaxGain(ch, config));
        std::copy(std::begin(cfg.imageRegion), std::end(cfg.imageRegion), r.activeRegion);
        r.readoutOffsetX = static_cast<uint16_t>(cfg.readoutOffset);
        r.readoutOffsetY = static_cast<uint16_t>(cfg.readoutOffset >> 16);
        if (!kCurrent) {
            r.binningModes = binning & 7;
            // The sensor tuning's answer for the configuration: no tuning class answers a byte
            // for a configuration (its configuration query hands back the ISP record, which is
            // not this byte), so the byte stays 0.
            r.tuningAnswer = 0;
            r.captureWidth = cfg.outputWidth;
            r.captureHeight = cfg.outputHeight;
            r.minFrameRate = cfg.minFrameRate;
            r.scaleFactor = cfg.scaleFactor;
            r.maxExposure = cfg.maxExposure;
        }
        std::memcpy(f, &r, sizeof r);
        *reply = sizeof r;
        return 0;
    }

    // The camera module and the channel's metadata pools; the result is the hardware
    // information's query.
    static int ChannelInfoGet(C& c, size_t ch, Frame* f, uint32_t, uint32_t* reply);
    // ---- Channel and session -----------------------------------------------------------------
    static int SbsEnable(C& c, size_t ch, const sCIspCmdChSbsEnable& p, uint32_t, uint32_t*);
    static int MultiBitEnableSet(C& c, size_t, const sCIspCmdChMultiBitEnableSet& p, uint32_t,
                                 uint32_t*);
    static int SlaveCameraProcessingConfig(C& c, size_t ch, const sCIspCmdChProcessingConfig& p,
                                           uint32_t, uint32_t*);
    static int CaptureConfig(C& c, size_t ch, const sCIspCmdChCaptureConfig& p, uint32_t,
                             uint32_t*);
    // A general-processing session: the frame history opens it (its id at 14) and the flow
    // runs the channel's processing stage for it; the last session that ends stops that stage
    // on channels 0 and 1. A session outside the controller's table is refused.
    static int GeneralProcessStart(C& c, size_t ch, sCIspCmdChGeneralProcessStart& p, uint32_t,
                                   uint32_t* reply);
    static int GeneralProcessStop(C& c, size_t ch, const sCIspCmdChGeneralProcessStop& p, uint32_t,
                                  uint32_t*);
    // ---- A general-processing request ---------------------------------------------------------
    // The request's descriptor is the frame history's request record.
    static_assert(sizeof(sGeneralProcessRequestRecord) <= CDSControllerFennel::kIODescriptorBytes,
                  "a descriptor fits one buffer of the pool");
    static constexpr uint16_t kGeneralResource = 1, kGeneralInvalid = 2;
    // The slots of the channel record's buffers.
    static constexpr size_t kGeneralInput = 0, kGeneralParams = 1, kGeneralMeta = 2,
                            kGeneralOutput0 = 3;
    // Formats of the input (up to 8) and the outputs (up to 25); 0 and 2 have a second plane.
    static constexpr uint16_t kInputFormats = 9, kOutputFormats = 26;
    static size_t PlanesOf(uint16_t format) { return format == 0 || format == 2 ? 2 : 1; }
    // A host buffer of one or two planes, each an address, a size and, `withPayload`, the filled
    // length in its third word, linked as one of the firmware's in `links`; null when a plane
    // does not lie in the host's shared memory or no link is spare.
    template <class Links>
    static CBuffer* GeneralProcessLink(Links* links, const sCIspHostHandle& handle,
                                       std::initializer_list<sCIspHostPlane> planeList,
                                       bool withPayload) {
        void* addresses[2] = {};
        uint32_t sizes[2] = {}, strides[2] = {}, payloads[2] = {};
        size_t planes = 0;
        if (!links)
            return nullptr;
        for (const sCIspHostPlane& plane : planeList) {
            const uint32_t address = plane.address;
            const uint32_t size = plane.size;
            const uint32_t payload = withPayload ? plane.third : size;
            if (!address || !size || payload > size || !CMMU::InHostWindow(address, size))
                return nullptr;
            addresses[planes] = platform::BusPointer(address, size);
            sizes[planes] = size;
            payloads[planes] = payload;
            planes++;
        }
        return links->BufferLink(handle.Value(), planes, addresses, sizes, strides, payloads);
    }
    // A buffer of one plane.
    template <class Links>
    static CBuffer* GeneralProcessLink(Links* links, const sCIspHostList& list) {
        return GeneralProcessLink(links, list.handle, {{list.address, list.size, 0}}, false);
    }
    // A generic request's plane, whose size follows its third word.
    static constexpr sCIspHostPlane PlaneOf(const sCIspGenericProcessPlane& p) {
        return {p.address, p.size, p.third};
    }
    // The parameter buffer's operation list, when it has one: at most 32 entries of 20 bytes from
    // its byte 20, each a known operation on one of the four data sizes, all within the buffer.
    // Its bytes 2 and 3 take the input's and the first output's formats.
    static inline bool OperationListValid(CBuffer* params, uint16_t inputFormat,
                                          uint16_t outputFormat);
    // The request's buffers are linked and checked, a descriptor names the outputs, and the four
    // go to the frame history through the channel's general-process pipe. A request that fails
    // answers -1 with its reason in the status bits; its buffers stay with the channel until the
    // next request or the last session's end.
    static int GeneralProcess(C& c, size_t ch, sCIspCmdChGeneralProcess& p, uint32_t length,
                              uint32_t* reply);
    static constexpr size_t kGeneralProcessPipe = 1;  // of the channel's request pipes
    // ---- A generic general-processing request -------------------------------------------------
    // Output formats 0 and 18 have two planes, 1, 3, 16 and 25 one; the others none the request
    // can name.
    static inline size_t GenericPlanesOf(uint16_t format);
    // The descriptor as it goes out: the request's linked buffers, the time it was taken and its
    // outputs.
    struct sGenericProcessDescriptor {
        CBuffer* operationList;
        CBuffer* actionList;
        CBuffer* metadata;  // null when the request has none
        uint64_t timeCode;
        uint32_t outputCount;
        CBuffer* outputs[C::kGenericProcessMaxOutputs];
    };
    static_assert(sizeof(sGenericProcessDescriptor) <= CDSControllerFennel::kIODescriptorBytes,
                  "a descriptor fits one buffer of the pool");
    // The slots of a request's buffers in its record.
    static constexpr size_t kGenericOperations = 0, kGenericActions = 1, kGenericMeta = 2,
                            kGenericOutput0 = 3;
    static inline void GenericProcessBuffersRelease(CBuffer** buffers, size_t count);
    // A descriptor's release hook: once the descriptor is back in its pool, whoever held it
    // last (the frame history, a stopped input that dropped it, or the request itself when the
    // post failed), its request's buffers go back.
    static inline void GenericProcessReturned(void* context, CBuffer* descriptor);
    // The record for a descriptor just taken from the pool. A record that still names it is
    // one whose descriptor came back before its hook ran: its buffers go back now.
    static inline C::sGenericProcessRequest* GenericProcessRecord(C& c, CBuffer* descriptor);
    // The request's lists go through the general-processing links, its outputs through the video
    // links, and a descriptor naming them all goes to the channel's general-process pipe as the
    // message's one buffer. The linked buffers stay lent until the descriptor's last release.
    // The reason a request stopped is in the status bits at 14 (bit 0 a resource, bit 1 the
    // request), and then every buffer linked for it goes back at once. The answer is the post's
    // status, 0 when the request stopped before it.
    static int GenericProcessRequest(C& c, size_t ch, sCIspCmdChGeneralProcessGeneric& p,
                                     uint32_t length, uint32_t* reply);
    // ---- Raw reprocessing of one host frame ---------------------------------------------------
    // Host output formats up to 24 have a buffer; format 0 has two planes.
    static constexpr uint16_t kReprocessOutputFormats = 25;
    // The back end's code for a host output format; codes it has no rewrite for stay.
    static constexpr uint16_t BackEndFormatOf(uint16_t format) {
        if (format <= 1)
            return 4;
        if (format == 2)
            return 3;
        if (format == 3)
            return 2;
        if ((format >= 4 && format <= 12) || format == 14 || format == 15)
            return 1;
        if (format == 13)
            return 5;
        if (format == 17)
            return 8;
        if (format >= 20 && format <= 24)
            return 9;
        // The back end reads the other host codes (16, 18, 19 and those above 24) as they are.
        return format;
    }
    // A host buffer whose planes lie in the host's shared memory, linked as one of the
    // firmware's; null otherwise or when no link is spare.
    static inline CBuffer* RawProcessLink(C& c, const sCIspHostHandle& handle,
                                          std::initializer_list<sCIspHostPlane> planeList,
                                          bool withStride);
    // The metadata block's bytes where the host's window holds them; empty otherwise.
    static inline std::span<uint8_t> HostBlock(uint32_t address, uint32_t size);
    // The host hands a raw frame back with its metadata: the settings in force then are
    // restored, and the frame goes to the capture's reprocessing input with its output buffer.
    // A metadata block or buffer outside the host's shared memory is refused before anything
    // is linked or changed.
    static int RawFrameProcess(C& c, size_t ch, const sCIspCmdChRawFrameProcess& p, uint32_t,
                               uint32_t*);
    static constexpr size_t kReprocessPipe = 0;  // of the channel's request pipes
    // ---- The visual-inertial output ------------------------------------------------------------
    // Without the VIO processor each command answers 0 and does nothing.
    static CVioProcFennel* Vio(C& c) { return c.m_flow ? c.m_flow->VioProcGet() : nullptr; }
    static int VioSetConfig(C& c, size_t ch, sCIspCmdChVioConfigSet& p, uint32_t length, uint32_t*);
    static int VioSetBlobSize(C& c, size_t ch, const sCIspCmdChVioBlobSizeSet& p, uint32_t,
                              uint32_t*);
    static int VioSetReserve(C& c, size_t ch, const sCIspCmdChVioMetaReserveSet& p, uint32_t,
                             uint32_t*);
    // The output's size; the channel's VIO pool takes buffers of one plane of it.
    static int VioOutputSizeGet(C& c, size_t ch, sCIspCmdChVioOutputSizeGet& p, uint32_t,
                                uint32_t* reply);
    static int VioRunTimeParamSet(C& c, size_t ch, Frame* f, uint32_t, uint32_t*);
    // Enabled, the VIO filter takes the channel's frames and the video flow feeds it; a scaled
    // input reads the auxiliary scaler's pyramid, whose buffers the enable asks for in the format
    // of the output that the tile statistics follow.
    static int VioEnableSet(C& c, size_t ch, const sCIspCmdChVioEnableSet& p, uint32_t, uint32_t*);
    // The input's size and stride: the preview output's stride at 1x, else the pyramid level's.
    static int VioInputConfigGet(C& c, size_t ch, sCIspCmdChVioInputConfigGet& p, uint32_t,
                                 uint32_t* reply);
    // A factor of 1, 2, 4, 8 or 16 (1/1024) below 0x4400; any other becomes 2048. Unless the host
    // configured the auxiliary scaler's pyramid, the factor chooses its level.
    static int VioDownScaleFactorSet(C& c, size_t ch, sCIspCmdChVioDownScaleFactorSet& p, uint32_t,
                                     uint32_t*);
    static int CameraProcessingConfig(C& c, size_t ch, const sCIspCmdChProcessingConfig& p,
                                      uint32_t, uint32_t*);
    // The camera's devices check the selected configuration: the projector while the capture's
    // validation bit (19 of property 0x5A2) is set, after a frame when it already was, then the
    // sensor and the power supply. The answer is 1 at 12 when none found a fault, and the OR of
    // their findings at 16.
    static constexpr uint32_t kValidationProperty = 0x5A2;
    static constexpr uint32_t kValidationBit = 1u << 19;
    static int ValidateConfig(C& c, size_t ch, sCIspCmdChValidateConfig& p, uint32_t,
                              uint32_t* reply);
    // The compression of the strip-processing engine's input and output, as the frame holds it.
    static int GeneralProcessCompressConfig(C& c, size_t, Frame* f, uint32_t, uint32_t*);
    // ---- Crops, zoom and the front-end scaler ------------------------------------------------
    static int MsSwitchoverZoomFactorGet(C& c, size_t ch, sCIspCmdChZoomFactor& p, uint32_t,
                                         uint32_t* reply);
    // A window of the reference camera (thousandths of its raw image) as camera `target` of the
    // group sees it: scaled about the centre by the cameras' field-of-view ratios (1/1024). The
    // group's mode is the board's default: on board 175 the wide camera (bit 4) is the
    // reference, elsewhere the rear pair's first (bit 0).
    static constexpr uint32_t kBoardWideReference = 175;
    static sCIspRectNormalized MapRefCamNormalizedRect2TargetCam(const C& c, size_t target,
                                                                 const sCIspRectNormalized& in);
    // The region of interest of the cameras' own control (exposure and focus on the sensor):
    // the host's window for this channel, or, for the whole group, mapped to each camera.
    static inline int CameraControlRoiOn(C& c, size_t ch, const sCIspRectNormalized& n);
    static int CameraControlRoiSet(C& c, size_t ch, const sCIspCmdChNormalizedRect& p, uint32_t,
                                   uint32_t*);
    // The back end keeps the field of view centred: its scaler's property, kept on the channel.
    static constexpr uint32_t kBesPropertyCentredFov = 0x808;
    static int CentredFovEnable(C& c, size_t ch, const sCIspCmdChHalf& p, uint32_t, uint32_t*);
    static int SecondaryScalerSourceSet(C& c, size_t ch, const sCIspCmdChWord& p, uint32_t,
                                        uint32_t*);
    // A channel joins or leaves the host's multi-camera use; from the second member on, the
    // exposure and white-balance filters learn every channel's group.
    // While the host's multi-camera session is open, the session says which channels work
    // together and the enable is ignored.
    static int MultiCamEnableSet(C& c, size_t ch, const sCIspCmdChByte& p, uint32_t, uint32_t*);
    // The exposure ratio of this camera to its master (Q8), or the module's calibrated one where
    // the two are close: the capture, the exposure filter, the algorithm control and the
    // occlusion detector take it.
    static int AeMasterSlaveRatioSet(C& c, size_t ch, const sCIspCmdChWord& p, uint32_t, uint32_t*);
    // ---- Crops and the front-end scaler ------------------------------------------------------
    static sFesSensor FesSensorOf(const sDSCChannelInfo& info);
    static inline void ComputeSinglePipelineMaxFESOutputSize(sDSCChannelInfo& info);
    // The front-end scaler's output size. A stopped channel's capture takes it with the window
    // at once; outputs without a crop of their own crop the whole output.
    static inline int ProcessFESSizeCommand(C& c, size_t ch, uint32_t width, uint32_t height);
    // A host crop that changed is filed with the processing windows as crop `index` (as a zoom
    // files its chain), so that a window mapped between the outputs sees the crops in use.
    static inline void CropWindowFile(const sDSCChannelInfo& info, size_t ch, size_t index,
                                      const sCIspRect& rect);
    // What the front-end scaler reads; it is also its window at zoom 1x.
    static inline int ProcessFESCropCommand(C& c, size_t ch, const sCIspRect& rect);
    // Back-end crop `k` (output 0 or 1). A streaming channel's capture pauses while the crop
    // changes, so that no frame is processed with half the new geometry.
    static int ProcessBESCropCommand(C& c, size_t ch, const sCIspRect& rect, uint32_t k);
    // The YCC window: stored on a streaming channel (the next zoom or configuration applies it),
    // given to the colour back end on a stopped one.
    static inline int ProcessYCCCropCommand(C& c, size_t ch, const sCIspRect& rect);
    // Re-maps every crop request through the smallest front-end output that covers them all.
    static int ApplyFESAdjustment(C& c, size_t ch);
    // A crop beyond the front-end scaler's output is logged; the hardware clips it.
    static void CropBoundsCheck(C& c, size_t ch, const char* what, const sCIspRect& r);
    template <uint32_t K>
    static int CropSet(C& c, size_t ch, const sCIspCmdChRect& p, uint32_t, uint32_t*) {
        sDSCChannelInfo& info = c.m_info[ch];
        const sCIspRect rect = p.rect;
        info.cropRequest[K] = rect;
        info.cropRequested[K] = 1;
        if (info.fesOutputSizeSet) {
            CropBoundsCheck(c, ch, K == 0 ? "BES[0]" : "BES[1]", rect);
            if (info.fesAutoAdjust) {
                ApplyFESAdjustment(c, ch);
                return 0;
            }
        }
        ProcessBESCropCommand(c, ch, rect, K);
        return 0;
    }
    // The crop that the host asked of output `K`, and the picture it lies in: the front-end
    // scaler's output once its size is set, else the sensor's.
    template <uint32_t K>
    static int CropGet(C& c, size_t ch, sCIspCmdChCropGet& p, uint32_t, uint32_t* reply) {
        const sDSCChannelInfo& info = c.m_info[ch];
        const sCIspRect& crop = info.cropRequest[K];
        sCIspRect input{};
        input.width = info.fesOutputSizeSet ? uint32_t{info.fesOutputWidth} : info.sensorWidth;
        input.height = info.fesOutputSizeSet ? uint32_t{info.fesOutputHeight} : info.sensorHeight;
        p.crop = crop;
        p.input = input;
        *reply = sizeof p;
        CLogger::Print("[%s] CH = 0x%x   CROP <- [%d, %d][%d, %d] within [%d, %d][%d, %d]\n",
                       c.Name(), static_cast<unsigned>(ch), static_cast<int>(crop.x),
                       static_cast<int>(crop.y), static_cast<int>(crop.width),
                       static_cast<int>(crop.height), static_cast<int>(input.x),
                       static_cast<int>(input.y), static_cast<int>(input.width),
                       static_cast<int>(input.height));
        return 0;
    }
    // The colour back end's YCC output: its buffers take the host's stride, two planes for the
    // stream and one for the still. A compressed output's crop lies on its 32 x 8 blocks.
    static int YccDmaOutConfigSet(C& c, size_t ch, sCIspCmdChYccDmaOutConfig& p, uint32_t length,
                                  uint32_t*);
    static int YccCaptureDmaOutConfigSet(C& c, size_t ch, const sCIspCmdChYccCaptureDmaOutConfig& p,
                                         uint32_t, uint32_t*);
    static int YccCropSet(C& c, size_t ch, const sCIspCmdChRect& p, uint32_t, uint32_t*);
    // The YCC capture output's crop: the capture's window 6 takes it, a channel that does not
    // stream yet files it with the processing windows, and the front end's window holds it from
    // then on (through the front-end sizing when the host lets the crops re-map).
    static int YccCaptureCropSet(C& c, size_t ch, const sCIspCmdChRect& p, uint32_t, uint32_t*);
    static int FesCropSet(C& c, size_t ch, const sCIspCmdChRect& p, uint32_t, uint32_t*);
    static int FesOutputSizeSet(C& c, size_t ch, const sCIspCmdChSize& p, uint32_t, uint32_t*);
    // ---- Zoom --------------------------------------------------------------------------------
    static constexpr uint16_t kOneX = 1024;
    static constexpr uint16_t kNoZoomWindow[2] = {kOneX, kOneX};  // one camera: both outputs 1x
    // What bounds the zoom: the configured outputs, each of which the back end can crop down to
    // the configuration's raw size (no tuning names a larger output), and the front-end scaler
    // when the host sized it.
    // The horizontal binning shift of the channel's configuration: front-end x coordinates are
    // raw ones shifted by it.
    // The front end's horizontal subsampling of the configuration, as its selection took it
    // from the tuning.
    static uint8_t BinningShiftOf(const sDSCChannelInfo& info) { return info.fhsShift; }
    // What every processing window the controller files carries of the channel: the side-by-side
    // flag and the binning flag.
    static sProcWindowSetArgs WindowArgsOf(const sDSCChannelInfo& info);
    static inline sZoomLimitInputs ZoomLimitInputsOf(const sDSCChannelInfo& info);
    static inline sZoomChannel ZoomChannelOf(const sDSCChannelInfo& info);
    // The sensor tuning's bound on the sensor window at a zoom, for the configuration's raw size;
    // none without the tuning.
    class CTuningCropLimits final : public CSensorCropLimits {
    public:
        CTuningCropLimits(const CSensorTuningParam* tuning, const sDSCChannelInfo& info)
            : m_tuning(tuning),
              m_config(static_cast<uint16_t>(info.configNum)),
              m_width(info.rawWidth),
              m_height(info.rawHeight) {}
        void SensorCropLimitGet(uint32_t zoom, uint16_t* x, uint16_t* y) const override {
            if (m_tuning)
                m_tuning->SensorCropLimitGet(
                    m_config, m_width, m_height,
                    static_cast<uint16_t>(std::min<uint32_t>(zoom, 0xFFFF)), x, y);
        }

    private:
        const CSensorTuningParam* m_tuning;
        uint16_t m_config, m_width, m_height;
    };
    // A channel's zoom geometry of one factor, or of a factor for each output. A zoom that moves
    // the sensor window under the YCC window tells the algorithm control, whose YCC output then
    // does not follow the zoom on its own.
    static inline void YccZoomFollow(C& c, size_t ch, const sZoomGeometry& g);
    static inline sZoomGeometry ZoomGeometryOf(C& c, size_t ch, uint32_t factor, bool notStarted);
    static inline sPerOutputZoomGeometry PerOutputZoomGeometryOf(C& c, size_t ch,
                                                                 const uint16_t (&factors)[3],
                                                                 bool notStarted);
    // Keeps a zoom's geometry in the channel's record and describes it for the capture. `factor`
    // is the zoom's first factor, which the YCC output's scaler window follows; `atConfig` marks
    // the zoom a channel takes with its configuration, which a synchronising capture applies at
    // once instead of at the group's next frame; `notStarted` a zoom given before the channel
    // streams; `backEnd` the back-end scalers' split of a synchronised channel.
    static inline sZoomParam ZoomGeometryTake(sDSCChannelInfo& info, const sZoomGeometry& g,
                                              const sCIspRect (&crops)[2], uint32_t factor,
                                              bool atConfig, bool notStarted,
                                              const uint16_t (&window)[2] = kNoZoomWindow,
                                              const sBESZoom* backEnd = nullptr);
    // Once a zoom is given to the capture, the front-end statistics follow the tile-source
    // output's scaler window onto the sensor. The zoom stands whatever they answer: a refusal is
    // logged.
    static inline void StatZoomUpdate(C& c, size_t ch, const sZoomParam& param);
    // One factor for every output of a streaming channel: the geometry goes to the capture,
    // which applies it at a frame boundary.
    static int ApplyZoomFactor(C& c, size_t ch, uint32_t factor, bool atConfig, bool notStarted,
                               const uint16_t (&window)[2] = kNoZoomWindow);
    // A factor for each output (back end, auxiliary, YCC) of one channel.
    static int ApplyPerOutputZoomFactor(C& c, size_t ch, const uint16_t (&factors)[3],
                                        bool atConfig, bool notStarted,
                                        const uint16_t (&window)[2] = kNoZoomWindow);

    // Where there is a processing-window service, a zoom's chain of crops is filed with it (not
    // as a frame's): the sensor window, front-end crop and window, the two output crops and the
    // YCC window; a zoom with a factor for each output files also output 0's back-end scaler
    // window (crop 14).
    static constexpr size_t kZoomWindowSensor = 0, kZoomWindowFrontEndCrop = 1,
                            kZoomWindowFrontEnd = 2, kZoomWindowOutput0 = 3, kZoomWindowYcc = 6,
                            kZoomWindowScaler = 14;
    static constexpr size_t kYccCaptureWindow = 7;
    static constexpr uint32_t kZoomWindowMask =
        1u << kZoomWindowSensor | 1u << kZoomWindowFrontEndCrop | 1u << kZoomWindowFrontEnd |
        1u << kZoomWindowOutput0 | 1u << (kZoomWindowOutput0 + 1) | 1u << kZoomWindowYcc;
    static inline int ZoomWindowsPublish(const sDSCChannelInfo& info, size_t ch,
                                         const sZoomGeometry& g, const sCIspRect (&crops)[2],
                                         const sCIspRect* scalerWindow = nullptr);
    static int ZoomProcWindowsPublish(C& c, size_t ch, uint32_t factor, bool notStarted);

    // ---- A synchronised group's zoom: a factor for each output of up to four channels ---------
    struct sSyncGroupZoomFactor {
        uint16_t count;
        uint16_t channels[4];
        uint16_t factors[4][3];  // back end, auxiliary, YCC
        uint8_t notStarted[4];
    };
    // The group's geometry goes to the capture at once, each channel's in a block of its own;
    // the capture applies them together at a frame boundary.
    static inline int ApplySynchronziedZoomFactor(C& c, const sSyncGroupZoomFactor& group);
    static inline int ProcessSyncGroupZoomCommand(C& c, const sSyncGroupZoomFactor& group);
    // A multi-camera zoom: entries of a channel and its three factors, factors below 1x taken
    // as 1x. The front cameras (2, 3) form one group, the super-wide (4) one of its own where
    // boot argument 16 keeps it apart, and the others the main group.
    struct sMultiCamZoomEntry {
        uint16_t channel;
        uint16_t factors[3];
    };
    static constexpr size_t kMultiCamZoomEntries = 6;
    static int ProcessMulitCamZoomCommand(C& c, std::span<sMultiCamZoomEntry> entries,
                                          const bool* notStarted);
    static int ProcessZoomCommand(C& c, const sCIspCmdChZoomFactor& command, bool notStarted);
    static int ZoomFactorSet(C& c, size_t ch, sCIspCmdChZoomFactor& p, uint32_t, uint32_t* reply);
    static int MaxZoomFactorGet(C& c, size_t ch, sCIspCmdChZoomFactors& p, uint32_t,
                                uint32_t* reply);
    static int MaxSyncZoomFactorGet(C& c, size_t ch, sCIspCmdChZoomFactors& p, uint32_t,
                                    uint32_t* reply);
    static int CurrentZoomFactorGet(C& c, size_t ch, sCIspCmdChZoomFactors& p, uint32_t,
                                    uint32_t* reply);
    static int ScalerCropSet(C& c, size_t ch, const sCIspCmdChRect& p, uint32_t k);
    template <uint32_t K>
    static int ScalerCropSetOf(C& c, size_t ch, const sCIspCmdChRect& p, uint32_t, uint32_t*) {
        return ScalerCropSet(c, ch, p, K);
    }
    static int PreviewScalerSet(C& c, size_t ch, const sCIspCmdChByte& p, uint32_t, uint32_t*);
    // Outputs 0 and 1 of the back-end scalers and output 2, the colour back end's YCC output.
    // An output switched off forgets its configuration and crop; the switch waits for the
    // frame that takes it.
    static int OutputEnable(C& c, size_t ch, const sCIspCmdChOutputEnable& p, uint32_t, uint32_t*);
    // Raw reprocessing of the host's frames.
    template <bool kOn>
    static int RawFrameProcessSwitch(C& c, size_t ch, Frame*, uint32_t, uint32_t*) {
        const int status = c.RawReprocessEnable(ch, kOn);
        // The lens positions and motion samples of the live stream do not belong to the
        // reprocessed frames, nor theirs to the stream that follows: both services start over
        // either way.
        if (CLensService::instance)
            CLensService::instance->ResetLenXY();
        if (CMotionService::instance)
            CMotionService::instance->Reset();
        return status;
    }
    // ---- Exposure bracketing ------------------------------------------------------------------
    // A classic request: its brackets go to the exposure of a streaming channel, with the frames
    // of the history that it asks for as stills.
    static int BracketingSet(C& c, size_t ch, Frame* f, uint32_t length, uint32_t*);
    // A classic request in EV steps, whose focus step is logged around it; the two-camera
    // request of the infrared master's choice is not a classic one.
    static bool ClassicEvRequest(const bracketing::sVariant& v) {
        return !v.manual && v.id != CISP_CMD_CH_AE_BRACKETING_DUAL_PARAMS_SET;
    }
    // The out-word of a bracketing request that sent nothing.
    static constexpr uint32_t kSpareNotSent = 1;
    // The projector's strobe pattern of a host strobe code: codes 1 to 4 are the dot patterns,
    // 4096 the flood, any other none.
    static constexpr uint32_t kStrobeFlood = 3;
    static constexpr uint32_t StrobePatternOf(uint16_t code) {
        switch (code) {
        case 1:
            return 5;
        case 2:
            return 4;
        case 3:
            return 6;
        case 4:
            return 7;
        case 4096:
            return kStrobeFlood;
        default:
            return 0;
        }
    }
    // The infrared camera's repeating projector sequence: channel 3 only, at most twelve codes,
    // and no two floods in a row, also across the wrap; otherwise nothing is sent (-1).
    static CAETovraIR* InfraredExposure(C& c);
    static int ProjectorRepeatSequenceSet(C& c, size_t ch, Frame* f, uint32_t, uint32_t*);
    // Ends the sequence: the projector stays off.
    static int ProjectorRepeatSequenceCancel(C& c, size_t ch, Frame* f, uint32_t, uint32_t*);
    // The identification projector's brackets for a streaming channel: manual ones (mode 10),
    // probe and depth pairs (mode 11) and the secret probe (mode 12). Without streaming, or
    // without brackets, nothing is sent (out-word 1, 0); more brackets than the exposure's
    // record holds are refused (out-word 1, -1).
    static int ZidProjectorBracketingSet(C& c, size_t ch, Frame* f, uint32_t, uint32_t*);
    // Projector-manual brackets (mode 14) of a streaming channel: an exposure, a gain and the
    // projector's drive per bracket; refused as the identification projector's brackets are.
    static int ProjectorManualBracketingSet(C& c, size_t ch, Frame* f, uint32_t, uint32_t*);
    static int ZidDoubletBracketingSet(C& c, size_t ch, Frame* f, uint32_t, uint32_t*);
    static int ZidSecretValidation(C& c, size_t ch, Frame* f, uint32_t, uint32_t*);
    // A manual exposure and gain with the projector's drive, within the selected configuration's
    // frame rates; the exposure then holds it.
    static int ExposureGainProjectorSet(C& c, size_t ch, Frame* f, uint32_t, uint32_t*);
    // Sends a projector request's brackets to the channel's exposure.
    static int ProjectorBracketsSend(C& c, size_t ch, sAEBracketingParams& p);
    // What one request sent: the exposure's parameters, its status and that of the history's
    // capture, which the request asked for or not.
    struct sBracketSent {
        sAEBracketingParams params;
        bool history;
        int focus;
        int exposure;
        int capture;
        int Status() const { return focus | exposure | capture; }
    };
    // The request's focus windows, placed over the output view, become the statistics' focus
    // windows of the brackets: the channel's, and its partner's too where the partner's pipe
    // gathers its focus statistics. A raw reprocess word of 2 takes none (the host's enable sets
    // only 0 and 1).
    static inline int BracketingCaptureFocusHelper(C& c, size_t ch, const uint8_t* frame,
                                                   const bracketing::sVariant& v,
                                                   bool synchronised);
    static inline void FocusForBrackets(C& c, size_t ch);
    static inline int BracketFocusWindowsSet(C& c, size_t ch,
                                             const sCIspAFBracketCaptureRect* windows,
                                             size_t count);
    static inline sBracketSent BracketSend(C& c, size_t ch, Frame* f,
                                           const bracketing::sVariant& v);
    // The summary of a request, in the form of its variant.
    static inline void BracketLog(C& c, size_t ch, const Frame* f, const bracketing::sVariant& v,
                                  const sBracketSent& sent);
    // The two-camera EV request of RGB cameras.
    static inline int BracketingDualRGBParamSet(C& c, size_t ch, Frame* f,
                                                const bracketing::sVariant& v);
    // The two-camera EV request under the infrared master: an RGB and an infrared camera.
    static inline int BracketingDualRGBIRParamSet(C& c, size_t ch, Frame* f);
    // Frames of the history sent again as stills, as the request's capture block asks.
    static inline int FrameHistoryCapture(C& c, size_t ch,
                                          const sCIspFrameHistoryCaptureBlock& request);
    static constexpr uint32_t kCaptureRequestTag = 0x5A6;
    // The focus deltas go with the next depth-of-field brackets.
    static int FocusDeltaSet(C& c, size_t ch, const sCIspCmdChAeBracketingFocusDelta& p, uint32_t,
                             uint32_t*);
    // The focus searches and holds before the brackets, within the request's time.
    static int BracketingWaitForFocus(C&, size_t, Frame*, uint32_t, uint32_t*);
    // The exposure weighs detected bodies, or stops; the front infrared camera (channel 2) has
    // no body detection and keeps its exposure.
    static constexpr size_t kNoBodyDetectionChannel = 2;
    static int AeControlBodyDetection(C& c, size_t ch, const sCIspCmdChByte& p, uint32_t,
                                      uint32_t*);
    // ---- Lens shading ------------------------------------------------------------------------
    static int LensShadingTableSet(C& c, size_t ch, Frame* f, uint32_t length, uint32_t*) {
        return c.LensShadingTableSet(ch, BytesOf(f), length);
    }
    // ---- Unified bracketing ------------------------------------------------------------------
    // Each bracket names how its camera finds its exposure and what its frame is for. A channel
    // of a multi-camera group brackets through its master; the two- and multi-camera forms
    // through the statistics master while there is one.
    static inline size_t UnifiedTarget(const C& c, size_t ch, uint16_t id);
    // The infrared camera takes its brackets from its projector's sequences.
    static constexpr size_t kInfraredChannel = 3;
    static inline double SecondsSinceBoot();
    // The lens for the brackets: with a time-out the focus searches and holds, else the lens
    // stays at the channel's focus position.
    static inline int UnifiedFocus(C&, size_t, const sCIspUnifiedBracketingHead& head);
    // The capture's frame properties of one camera's brackets.
    static inline int UnifiedFrameProperties(C& c, size_t ch, const uint8_t* types, size_t count);
    template <size_t N>
    static void CaptureTypes(const sCIspUnifiedBracket (&brackets)[N], uint8_t (&types)[N]) {
        for (size_t i = 0; i < N; i++)
            types[i] = brackets[i].captureType;
    }
    // What a unified request leaves on the channel after its brackets went: the mode, the request
    // word, the cameras the stills are for and the history's stills.
    static inline int UnifiedFinish(C& c, size_t ch, const sCIspUnifiedBracketingHead& head,
                                    const sCIspFrameHistoryCaptureBlock& capture, uint32_t mode,
                                    bool sent);
    static int UnifiedBracketingSet(C& c, size_t asked, const sCIspCmdChUnifiedBracketing& request,
                                    uint32_t, uint32_t*);
    static inline void UnifiedSummary(C& c, size_t ch, const sCIspUnifiedBracketingHead& head,
                                      const sCIspFrameHistoryCaptureBlock& capture,
                                      const sAEUnifiedBracketingParams& p, int status);
    // The other cameras of the master's group, which take the slave's brackets.
    template <typename Fn>
    static void ForEachSlave(const C& c, size_t master, Fn&& fn) {
        for (size_t k = 0; k < c.m_channelCount; k++)
            if (k != master && c.m_info[k].capture &&
                CSystemConfigurator::MasterChannelGet(k) == master)
                fn(k);
    }
    static int DualUnifiedBracketingSet(C& c, size_t asked,
                                        const sCIspCmdChDualUnifiedBracketing& request, uint32_t,
                                        uint32_t*);
    static int MultiUnifiedBracketingSet(C& c, size_t asked,
                                         const sCIspCmdChMultiUnifiedBracketing& request, uint32_t,
                                         uint32_t*);
    // ---- Processing blocks behind the algorithm control --------------------------------------
    // A knob of one byte at the payload's start, set or read back.
    template <int (CAlgoControl::*Set)(size_t, uint8_t), bool kAnswerZero = false>
    static int KnobSet(C& c, size_t ch, const sCIspCmdChByte& p, uint32_t, uint32_t*) {
        CAlgoControlFennel* algo = Algo(c);
        if (!algo)
            return -1;
        const int status = (algo->*Set)(ch, p.value);
        return kAnswerZero ? 0 : status;
    }
    template <int (CAlgoControl::*Get)(size_t, uint8_t*), bool kAnswerZero = false>
    static int KnobGet(C& c, size_t ch, sCIspCmdChByte& p, uint32_t, uint32_t* reply) {
        CAlgoControlFennel* algo = Algo(c);
        if (!algo)
            return -1;
        uint8_t knob = 0;
        const int status = (algo->*Get)(ch, &knob);
        p.value = knob;
        *reply = sizeof p;
        return kAnswerZero ? 0 : status;
    }
    // Knobs that differ by use case: the use case at 12, the knob at 16.
    static int SharpnessSet(C& c, size_t ch, sCIspCmdChKnob& p, uint32_t, uint32_t*);
    static int SharpnessGet(C& c, size_t ch, sCIspCmdChKnob& p, uint32_t, uint32_t* reply);
    static int LceKnobSet(C& c, size_t ch, sCIspCmdChKnob& p, uint32_t, uint32_t*);
    static int LceKnobGet(C& c, size_t ch, sCIspCmdChKnob& p, uint32_t, uint32_t* reply);
    // The lens shading: its block in the algorithm control, and the adaptive shading's
    // switches, which go to the channel's lens-shading filter and then to the algorithm control,
    // whose answer counts.
    // The lens shading is component 5 of the Bayer block (the algorithm control's own numbering
    // differs: its 5 is the phase-pixel correction).
    template <bool kOn>
    static int ColorLscSwitch(C& c, size_t ch, Frame*, uint32_t, uint32_t*) {
        constexpr uint32_t kLensShadingBlock = 5;
        return c.m_bayerProc ? c.m_bayerProc->ComponentEnable(ch, kLensShadingBlock, kOn, true)
                             : -1;
    }
    template <int (CLSC::*Filter)(bool, bool), int (CAlgoControl::*Block)(size_t, bool)>
    static int LscSwitch(C& c, size_t ch, const sCIspCmdChByte& p, uint32_t, uint32_t*) {
        const bool on = p.value != 0;
        CLSC* lsc = c.ChannelLensShading(ch);
        CAlgoControlFennel* algo = Algo(c);
        if (!lsc || !algo)
            return -1;
        (lsc->*Filter)(on, true);
        return (algo->*Block)(ch, on);
    }
    // The frame is the profile record, whole.
    static int Als2ProfileSet(C& c, size_t ch, Frame* f, uint32_t length, uint32_t*);
    // The adaptive shading's switch, mode and polynomials reach the lens-shading filter as on
    // every generation, then the Bayer block's adaptive shading, whose answer counts; the test
    // pattern goes the other way round, and the filter's answer counts.
    static int AlsEnable(C& c, size_t ch, sCIspCmdChAlsEnable& p, uint32_t, uint32_t*);
    static int AlsDisable(C& c, size_t ch, Frame*, uint32_t, uint32_t*);
    static int AlsModeSet(C& c, size_t ch, sCIspCmdChByte& p, uint32_t, uint32_t*);
    // A reference's colour-temperature polynomial: its count of coefficients at 16 names what
    // the frame holds from 24, at most four.
    static int AlsPolynomialSet(C& c, size_t ch, sCIspCmdChAlsPolynomialSet& p, uint32_t length,
                                uint32_t*);
    static int AlsTestPatternSet(C& c, size_t ch, sCIspCmdChByte& p, uint32_t, uint32_t*);
    // The chroma noise filter of the stream (start, stop) and of captures.
    template <bool kOn>
    static int CnrSwitch(C& c, size_t ch, Frame*, uint32_t, uint32_t*) {
        if (CAlgoControlFennel* algo = Algo(c))
            algo->CNFEnable(ch, kOn, false);
        return 0;
    }
    static int CnrCaptureEnable(C& c, size_t ch, sCIspCmdChByte& p, uint32_t, uint32_t*);
    // Manual control of a lux-adaptation table: tables 0, 1, 2 and 4 (3 has no knob).
    template <uint32_t kOperationMode>
    static int KnobManualControl(C& c, size_t ch, const sCIspCmdChWord& p, uint32_t, uint32_t*) {
        const auto knob = static_cast<int32_t>(p.value);
        if (knob < 0 || knob == 3 || knob > 4)
            return -1;
        CAlgoControlFennel* algo = Algo(c);
        return algo ? algo->LuxAdaptationOpModeSet(ch, static_cast<uint32_t>(knob), kOperationMode)
                    : -1;
    }
    static int LuxAdaptationInputModeSet(C& c, size_t ch, sCIspCmdChBlockValue& p, uint32_t,
                                         uint32_t*);
    static int LuxAdaptationInputModeGet(C& c, size_t ch, sCIspCmdChBlockValue& p, uint32_t,
                                         uint32_t* reply);
    template <int (CAlgoControl::*Switch)(size_t, uint32_t)>
    static int LuxAdaptationSwitch(C& c, size_t ch, const sCIspCmdChHalf& p, uint32_t, uint32_t*) {
        CAlgoControlFennel* algo = Algo(c);
        return algo ? (algo->*Switch)(ch, p.value) : -1;
    }
    // The raw noise filter's knob adapts to the gain; only block 0 has a table.
    static int GainAdaptationEnable(C& c, size_t ch, sCIspCmdChBlockValue& p, uint32_t, uint32_t*);
    static constexpr size_t kGainAdaptationEntries = algocontrol::kRnfKnobGains;
    static int GainAdaptationTableSet(C& c, size_t ch, const sCIspCmdChGainAdaptationTable& p,
                                      uint32_t, uint32_t*);
    static int GainAdaptationTableGet(C& c, size_t ch, sCIspCmdChGainAdaptationTable& p, uint32_t,
                                      uint32_t* reply);
    // The tile distortion correction: a whole frame carries the preview permission, a shorter
    // one lets the enable stand for it. The two flags are off when the frame stops short of them.
    static int TileGdcEnable(C& c, size_t ch, const sCIspCmdChTileGdcEnable& p, uint32_t length,
                             uint32_t*);
    static int GdcStrengthSet(C& c, size_t ch, const sCIspCmdChGdcStrengthSet& p, uint32_t,
                              uint32_t*);
    // The raw noise filter's radial gains and their radius scale, for the raw block and the
    // vision resizer alike (which takes the scale's low byte). The or of the three statuses.
    static constexpr size_t kRadialGains = CVisionResize::kRadialGainEntries;
    static int RadialGainSet(C& c, size_t ch, const sCIspCmdTovraChRadialGainSet& p, uint32_t,
                             uint32_t*);
    // A lux-adaptation table (0 to 4) of the host: its point count, eight light levels and eight
    // knob levels, and its bias (type and value).
    static constexpr size_t kLaTables = sizeof(sDSCChannelInfo::laTableSet);
    // One hardware block on or off: the block number at 12 names a Bayer or noise/colour
    // component, the algorithm control's noise filter or the vision resizer's phase pixels. Any
    // other block is logged and answered 0.
    template <bool kEnable>
    static int HardwareBlockEnable(C& c, size_t ch, const sCIspCmdChWord& p, uint32_t, uint32_t*);
    static int LaSettingSet(C& c, size_t ch, const sCIspCmdChLaSetting& p, uint32_t, uint32_t*);
    static int LaSettingGet(C& c, size_t ch, sCIspCmdChLaSetting& p, uint32_t, uint32_t* reply);
    // The local tone mapping's processing mode.
    static int LtmProcessingModeSet(C& c, size_t ch, const sCIspCmdChWord& p, uint32_t, uint32_t*);
    // The strongest distortion correction the host's geometry allows.
    static int MaxGdcStrengthGet(C& c, size_t ch, sCIspCmdChMaxGdcStrengthGet& p, uint32_t,
                                 uint32_t* reply);
    template <bool kOn>
    static int RawNoiseFilterSwitch(C& c, size_t ch, Frame*, uint32_t, uint32_t*) {
        CAlgoControlFennel* algo = Algo(c);
        if (!algo)
            return -1;
        const int status = algo->RNFEnable(ch, kOn, true);
        if (status == 0)
            c.m_info[ch].rawNoiseFilter = kOn ? 1 : 0;
        return status;
    }
    static int DpcEnable(C& c, size_t ch, const sCIspCmdChByte& p, uint32_t, uint32_t*);
    // The channel's defect-pixel filter: its overrides, correction mode, start and stop.
    static CDPCTovra* Dpc(C& c, size_t ch) { return c.m_flow ? c.m_flow->DPCGet(ch) : nullptr; }
    static int DpcCtrlValueOverride(C& c, size_t ch, const sCIspCmdTovraChDpcValueOverride& p,
                                    uint32_t, uint32_t*);
    static int DpcMaxDynCountOverride(C& c, size_t ch, const sCIspCmdTovraChDpcValueOverride& p,
                                      uint32_t, uint32_t*);
    // Four 16-bit thresholds, then the byte that says which apply.
    template <int (CDPCTovra::*kSet)(const uint16_t (&)[4], uint8_t)>
    static int DpcThresholdOverride(C& c, size_t ch, const sCIspCmdTovraChDpcThresholdOverride& p,
                                    uint32_t, uint32_t*) {
        CDPCTovra* dpc = Dpc(c, ch);
        if (!dpc)
            return -1;
        uint16_t values[4];
        std::memcpy(values, p.values, sizeof values);
        return (dpc->*kSet)(values, p.apply);
    }
    // Four counts, then the byte that says which apply.
    template <int (CDPCTovra::*kSet)(const uint8_t (&)[4], uint8_t)>
    static int DpcMaxOverride(C& c, size_t ch, const sCIspCmdTovraChDpcMaxOverride& p, uint32_t,
                              uint32_t*) {
        CDPCTovra* dpc = Dpc(c, ch);
        if (!dpc)
            return -1;
        uint8_t values[4];
        std::memcpy(values, p.values, sizeof values);
        return (dpc->*kSet)(values, p.apply);
    }
    static int DpcCorrectionModeSet(C& c, size_t ch, const sCIspCmdChByte& p, uint32_t, uint32_t*);
    template <bool kOn>
    static int DpcRun(C& c, size_t ch, Frame*, uint32_t, uint32_t*) {
        CDPCTovra* dpc = Dpc(c, ch);
        if (!dpc)
            return -1;
        return kOn ? dpc->Start() : dpc->Stop();
    }
    static int LocalHistogramEnable(C& c, size_t ch, const sCIspCmdChByte& p, uint32_t, uint32_t*);
    // ---- Front-end statistics ----------------------------------------------------------------
    static CAlgoControlFEStat* Stat(C& c, size_t ch) {
        return c.m_flow && c.m_info[ch].capture ? c.m_flow->StatInterfaceGet(ch) : nullptr;
    }
    // The out-word of a command that found its window invalid, no configuration selected, or
    // what it starts already started.
    static constexpr uint32_t kSpareNotApplied = 2;
    static int FeStatConfigGet(C& c, size_t ch, sCIspCmdTovraChFeStatConfigGet& p, uint32_t,
                               uint32_t* reply);
    static constexpr size_t kCscGammaEntries = kCIspCscGammaEntries;
    static int CscGammaSet(C& c, size_t ch, const sCIspCmdTovraChCscGammaSet& p, uint32_t,
                           uint32_t*);
    // The host's colour conversion and histogram reach the white balance at once and the
    // statistics block at the next start (the histogram at once too).
    static constexpr size_t kCscWords = 27;
    static int CscConfigSet(C& c, size_t ch, const sCIspCmdTovraChCscConfig& p, uint32_t,
                            uint32_t*);
    static int ColorHistConfigSet(C& c, size_t ch, const sCIspCmdTovraChColorHistConfig& p,
                                  uint32_t, uint32_t*);
    // The statistics block's own colour conversions and histogram, at the offsets the sets take.
    static int CscConfigGet(C& c, size_t ch, sCIspCmdTovraChCscConfig& p, uint32_t,
                            uint32_t* reply);
    static int Csc2ConfigSet(C& c, size_t ch, const sCIspCmdTovraChCsc2Config& p, uint32_t,
                             uint32_t*);
    static int Csc2ConfigGet(C& c, size_t ch, sCIspCmdTovraChCsc2Config& p, uint32_t,
                             uint32_t* reply);
    static int ColorHistConfigGet(C& c, size_t ch, sCIspCmdTovraChColorHistConfig& p, uint32_t,
                                  uint32_t* reply);
    static int YccHistogramEnable(C& c, size_t ch, const sCIspCmdChByte& p, uint32_t, uint32_t*);
    static int AfHorzFiltEnableSet(C& c, size_t ch, const sCIspCmdTovraChAfHorzFiltEnable& p,
                                   uint32_t, uint32_t*);
    static int AfHorzFiltSumModeSet(C& c, size_t ch, const sCIspCmdTovraChAfHorzFiltSumMode& p,
                                    uint32_t, uint32_t*);
    static int AfHorzFiltThdSet(C& c, size_t ch, const sCIspCmdTovraChAfHorzFiltThd& p, uint32_t,
                                uint32_t*);
    static int RawAverageEnable(C& c, size_t ch, const sCIspCmdChByte& p, uint32_t, uint32_t*);
    // The statistics' tile grid over the host's window (thousandths of the picture): kept for
    // the zoom, which follows it, and given to the tiles at once for a selected configuration.
    // A grid without columns or rows has no tile size.
    static constexpr uint32_t kStatComponentTiles = 7;
    static int TileRegionSet(C& c, size_t ch, const sCIspCmdTovraChTileRegion& p, uint32_t,
                             uint32_t*);
    // The colour histogram of the channel's next frame. The statistics write it when that frame
    // arrives, into the controller's own buffer (the host's frame is answered by then, or gone):
    // a streaming channel's capture returns once it is written and the host's answer carries it,
    // or fails when no frame came within the capture's wait; without a stream no frame brings
    // one, and the capture is refused.
    static int ColorHistCapture(C& c, size_t ch, sCIspCmdTovraChColorHistCapture& p, uint32_t,
                                uint32_t* reply);
    // The statistics' pixel output, by the host's source (1 to 9; any other turns it off).
    static int StatPixelOutputSourceSet(C& c, size_t ch, const sCIspCmdChWord& p, uint32_t,
                                        uint32_t*);
    // The picture a pixel-output source gives over a channel's active area, as the host sizes
    // its buffers: width, height, bytes a pixel, the statistics pool and its alignment.
    static constexpr uint32_t kStatPixelOutputAlignment = 64;
    static inline void StatPixelOutputGeometryWrite(sCIspStatPixelOutputGeometry& out,
                                                    const sDSCChannelInfo& source,
                                                    uint32_t pixelSource, size_t poolChannel);
    static int StatPixelOutputInfoGet(C& c, size_t ch, sCIspCmdTovraChStatPixelOutputInfo& p,
                                      uint32_t, uint32_t* reply);
    // The statistics pool that a pixel output fills is sized where the channel has one.
    static inline void StatPixelOutputPoolSize(const sDSCChannelInfo& source,
                                               sDSCChannelInfo& target, uint32_t pixelSource);
    // The edge map: this channel's pixel output from the first source and its partner's
    // (channel 1 for channel 0, channel 0 for every other) from the second, both into this
    // channel's statistics pool; both geometries go back.
    static int EdgeMapConfigure(C& c, size_t ch, sCIspCmdTovraChEdgeMapConfigure& p, uint32_t,
                                uint32_t* reply);
    // The focus statistics' 2-D filter of colour space 0 or 1: the host's count names the
    // coefficients after the record, at most the filter's nine, and the frame must hold them.
    // Another colour space is answered 0 and changes nothing.
    static constexpr size_t kAf2dCoefficients = 9;
    static bool Af2dCountFits(uint16_t count, uint32_t length) {
        return count <= kAf2dCoefficients &&
               sizeof(sCIspCmdTovraChAfFilterCoeff) + 2u * count <= length;
    }
    static int AfFilterCoeffSet(C& c, size_t ch, sCIspCmdTovraChAfFilterCoeff& p, uint32_t length,
                                uint32_t*);
    static int AfFilterCoeffGet(C& c, size_t ch, sCIspCmdTovraChAfFilterCoeff& p, uint32_t length,
                                uint32_t* reply);
    // The focus statistics' horizontal filters: four filters of four coefficients.
    static int AfHorzFiltCoeffSet(C& c, size_t ch, const sCIspCmdTovraChAfHorzFiltCoeff& p,
                                  uint32_t, uint32_t*);
    // The row and column sums (the fixed-pattern noise statistics, component 11): their window,
    // whose height both sums count, and their mode (1 or 2, with all four enables).
    static constexpr uint32_t kStatComponentRowColSum = 11;
    static int RowColSumWindowSet(C& c, size_t ch, const sCIspCmdChNormalizedRect& p, uint32_t,
                                  uint32_t*);
    static int RowColSumEnable(C& c, size_t ch, const sCIspCmdChByte& p, uint32_t, uint32_t*);
    // The host's flash lens-shading calibration (the whole frame) is read at every flash still:
    // the algorithm control reads the controller's copy, which the next calibration replaces.
    static int FlashLscTableSet(C& c, size_t ch, Frame* f, uint32_t length, uint32_t*);
    // ---- Metering windows ----------------------------------------------------------------------
    // The host's windows of the exposure and white-balance statistics. A window index reaches
    // only the table's own slots; an empty window switches its slot off.
    static constexpr uint32_t kHostAEWindowFirst = 4;
    static constexpr uint32_t kWindowSlots = 8;
    template <bool kExposure>
    static int MeteringWindowSet(C& c, size_t ch, const sCIspCmdTovraChWindowParam& p, uint32_t,
                                 uint32_t*) {
        sDSCChannelInfo& info = c.m_info[ch];
        const int32_t index = p.index;
        const uint32_t slot = static_cast<uint32_t>(index) + (kExposure ? kHostAEWindowFirst : 0);
        if (index < 0 || slot >= kWindowSlots)
            return -1;
        sCIspRectNormalized n = p.window;
        const bool off = n.width == 0 || n.height == 0;
        if (!off && NormalizedWindowInvalid(n)) {
            c.m_channelSpare = kSpareNotApplied;
            return -1;
        }
        sCIspRectNormalized& stored = (kExposure ? info.aeWindows : info.awbWindows)[slot];
        stored = n;
        if (!info.configSelected) {
            c.m_channelSpare = kSpareNotApplied;
            return 0;
        }
        CAlgoControlFennel* algo = Algo(c);
        if (!algo)
            return 0;
        auto enable = kExposure ? &CAlgoControl::AEWindowEnable : &CAlgoControl::AWBWindowEnable;
        if (off)
            return (algo->*enable)(ch, 0, slot, false, true);
        // A window for the whole group is the reference camera's: each camera of the rear group
        // meters it as it sees it, at least ten thousandths wide and high. The table keeps the
        // host's window.
        if (p.hdr.IsMultiChannel() && (ch == 0 || ch == 1 || ch == 4)) {
            constexpr uint16_t kLeast = 10;
            n = MapRefCamNormalizedRect2TargetCam(c, ch, n);
            n.width = std::max(n.width, kLeast);
            n.height = std::max(n.height, kLeast);
        }
        const sCIspRect r = kExposure
                                ? MapNormalizedRawRect2Stat(n, info.sensorWidth, info.sensorHeight)
                                : StatWindowMap(n, C::StatViewOf(info));
        auto set = kExposure ? &CAlgoControl::AEWindowSet : &CAlgoControl::AWBWindowSet;
        int status = (algo->*set)(ch, 0, slot, BTRectOf(r), true);
        if (status != 0)
            stored.width = stored.height = 0;
        else
            status = (algo->*enable)(ch, 0, slot, true, true);
        CLogger::Print(kExposure ? "[%s] CH = 0x%x   AE Window Set [#%d: %u, %u, %u, %u] %s\n"
                                 : "[%s] CH = 0x%x   AWB Window Set [#%d: %u, %u, %u, %u] %s\n",
                       c.Name(), static_cast<unsigned>(ch), static_cast<int>(index), r.x, r.y,
                       r.width, r.height, Outcome(status));
        return status;
    }
    template <bool kExposure>
    static int MeteringWindowGet(C& c, size_t ch, sCIspCmdTovraChWindowParam& p, uint32_t,
                                 uint32_t* reply) {
        const sDSCChannelInfo& info = c.m_info[ch];
        const uint32_t slot = static_cast<uint32_t>(p.index) + (kExposure ? kHostAEWindowFirst : 0);
        if (slot >= kWindowSlots || slot < (kExposure ? kHostAEWindowFirst : 0))
            return -1;
        if (!info.configSelected) {
            c.m_channelSpare = kSpareNotApplied;
            return 0;
        }
        CAlgoControlFennel* algo = Algo(c);
        if (!algo)
            return 0;
        sBTRect r{};
        auto get = kExposure ? &CAlgoControl::AEWindowGet : &CAlgoControl::AWBWindowGet;
        const int status = (algo->*get)(ch, 0, slot, &r);
        const sCIspRect stat{static_cast<uint32_t>(std::max(r.x, 0)),
                             static_cast<uint32_t>(std::max(r.y, 0)), r.width, r.height};
        p.window = StatWindow2User(stat, C::StatViewOf(info));
        *reply = sizeof p;
        return status;
    }
    // The host's focus windows, in thousandths of the statistics view, kept in the channel's
    // table: with a configuration selected each is placed on the statistics and switched on (an
    // empty one switched off), and the statistics set-up places the table again. An index beyond
    // the table, an invalid window or no configuration is not applied (out-word 2) and answers 0.
    // A window for the camera group (a multi-channel frame, or the multi-bit switch while the
    // session is open) is the reference camera's: the addressed channel, then every other
    // focus-capable member from channel 0 up, takes it mapped to its own view, and each member's
    // focus filter learns whether the group's window is in place there (its slave-range switch).
    static int FocusWindowSet(C& c, size_t ch, const sCIspCmdTovraChWindowParam& p, uint32_t,
                              uint32_t*) {
        sDSCChannelInfo& info = c.m_info[ch];
        const int32_t index = p.index;
        const sCIspRectNormalized& n = p.window;
        const bool off = n.width == 0 || n.height == 0;
        if (index < 0 || static_cast<uint32_t>(index) >= std::size(info.afWindows) ||
            (!off && NormalizedWindowInvalid(n))) {
            c.m_channelSpare = kSpareNotApplied;
            return 0;
        }
        const auto slot = static_cast<uint32_t>(index);
        const bool group =
            p.hdr.IsMultiChannel() || (c.m_multiBitEnable && c.m_multiCamSession.active);
        if (!group) {
            if (!info.configSelected)
                c.m_channelSpare = kSpareNotApplied;
            else
                FocusWindowStore(c, ch, slot, n);
            return 0;
        }
        FocusWindowOnMember(c, ch, slot, n, true);
        const uint32_t mask = GroupMaskOf(c, ch);
        for (size_t other = 0; other < c.m_channelCount; other++)
            if (other != ch && (mask >> other & 1) && c.ChannelFocus(other))
                FocusWindowOnMember(c, other, slot, n, false);
        return 0;
    }
    // The channels of `ch`'s camera group: the group's mask, or where it has none the board's
    // pair of rear cameras.
    static uint32_t GroupMaskOf(const C& c, size_t ch) {
        const uint8_t g = ch < sMultiCamMembership::kChannels ? c.m_multiCam.group[ch]
                                                              : sMultiCamMembership::kNoGroup;
        const uint32_t mask = g < sMultiCamMembership::kGroups ? c.m_multiCam.groupMask[g] : 0;
        if (mask != 0)
            return mask;
        return PlatformId() == kBoardWideReference ? 0b10001u : 0b00011u;
    }
    static constexpr uint32_t kPropGroupWindowInPlace = 0x727;
    // One member's share of a group's focus window: mapped from the reference camera, kept and
    // placed when valid with a configuration selected; otherwise not applied (out-word 2), and a
    // member other than the addressed one is told the group's window is not in place.
    static void FocusWindowOnMember(C& c, size_t target, uint32_t index,
                                    const sCIspRectNormalized& n, bool addressed);
    // Keeps focus window `index` in the channel's table, counts it in the table's update word and
    // places it on the statistics.
    static void FocusWindowStore(C& c, size_t ch, uint32_t index, const sCIspRectNormalized& n) {
        sDSCChannelInfo& info = c.m_info[ch];
        info.afWindows[index] = n;
        info.afWindowUpdate += index;
        const int status = FocusWindowPlace(c, ch, index);
        CLogger::Print("[%s] CH = 0x%x   AF Window Set [#%d: %u, %u, %u, %u] %s\n",
                       c.ChannelsName(), static_cast<unsigned>(ch), static_cast<int>(index), n.x,
                       n.y, n.width, n.height, status == 0 ? "OK" : "FAILED");
    }
    // The host's focus-now: each focus-capable channel it reaches (the addressed one, then the
    // rest of its group for a group request) with a configuration selected learns whether the
    // request is the group's and runs it; without a configuration the out-word says it was not
    // applied. The answer is 0 whatever the channels did.
    static int FocusNow(C& c, size_t ch, Frame* f, uint32_t length, uint32_t*);
    // The statistics object the channel's focus also reads: the partner's, when the channel's
    // focus comes from the other channel's statistics (channel 0 reads channel 1's, the others
    // 0's).
    static CAlgoControlFEStat* FocusPartnerStat(C& c, size_t ch);
    // The host's window weights: the focus filter takes them, the statistics take the window
    // table with a window on where it is weighted and not empty, and phase detection, when on
    // for the channel, takes the windows and their weights. The focus filter's answer.
    static int ProcessAFWindowWeightSet(C& c, size_t ch, Frame* f, uint32_t length, uint32_t*);
    static int AFWindowWeightSet(C& c, size_t ch, Frame* f, uint32_t length, uint32_t* reply);
    static constexpr int32_t kAFWindowColour = 5;
    // Debug: draws the channel's 16 focus windows over the output that the tile statistics
    // follow, each in thousandths of that output: from where the statistics place them, or from
    // the host's table over processing window 0. Off windows are drawn in colour 3, window 0 in
    // 4, window 15 in 1, the others in `colour`.
    static void DrawAFWindows(C& c, size_t ch, int32_t colour, bool fromStatistics);
    // The face-detection focus window and its scale (0 is taken as 4096); 0xFFFF turns the
    // face-driven focus off. Also on the partner's statistics when the channel's focus reads
    // them. The OR of the window sets.
    static int FocusFaceWindowConfig(C& c, size_t ch, Frame* f, uint32_t length, uint32_t*);
    // The floating focus windows' mask, on the channel's statistics and, when its focus reads
    // them, on the partner's. The OR of the calls.
    static int FocusFloatingWindowConfig(C& c, size_t ch, const sCIspCmdChHalf& p, uint32_t,
                                         uint32_t*);
    // The focus filter's master/slave switches: the lens-service focus (property 6) and the
    // contrast focus (property 7, also kept by the controller). 0.
    static int FocusMasterSlaveApsEnable(C& c, size_t ch, const sCIspCmdChByte& p, uint32_t,
                                         uint32_t*);
    static int FocusMasterSlaveContrastEnable(C& c, size_t ch, const sCIspCmdChByte& p, uint32_t,
                                              uint32_t*);
    // The multi-camera focus behaviour: 1 and 2 make the focus filter's behaviour 1, anything
    // else 0; phase detection takes 6 for 1 and 7 otherwise. The focus filter's answer.
    static int FocusMultiCamBehaviorSet(C& c, size_t ch, const sCIspCmdChWord& p, uint32_t,
                                        uint32_t*);
    static void FocusNowOn(C& c, size_t ch, const sCIspCmdTovraChAFFocusNow& request, bool group);
    // One channel's focus-now: the request is kept, the face statistics follow its subject
    // mode, continuous focus is switched on, and phase detection and the focus filter take it.
    // 1 without a focus filter, else the focus filter's answer.
    static int ProcessFocusNow(C& c, size_t ch, sCIspCmdTovraChAFFocusNow& request);
    // Places focus window `index` of the channel's table on its statistics: through the
    // channel's statistics interface, which reaches both the algorithm control and the flow's
    // statistics filter, as the channel's start does; a channel without a capture filter has
    // only the algorithm control's.
    static int FocusWindowPlace(C& c, size_t ch, uint32_t index) {
        sDSCChannelInfo& info = c.m_info[ch];
        CAlgoControlFEStat* stat = Stat(c, ch);
        CAlgoControlFennel* algo = Algo(c);
        if ((!stat && !algo) || index >= std::size(info.afWindows))
            return -1;
        auto set = [&](const sBTRect& r) {
            return stat ? stat->AFWindowSet(index, r, true)
                        : algo->AFWindowSet(ch, 0, index, r, true);
        };
        auto enable = [&](bool on) {
            return stat ? stat->AFWindowEnable(index, on, true)
                        : algo->AFWindowEnable(ch, 0, index, on, true);
        };
        const sCIspRectNormalized& n = info.afWindows[index];
        info.afWindowEnable[index] = 0;
        if (n.width == 0 || n.height == 0)
            return enable(false);
        const sCIspRect r = StatWindowMap(n, C::StatViewOf(info));
        int status = set(BTRectOf(r));
        if (status == 0)
            status = enable(true);
        info.afWindowEnable[index] = status == 0 ? 1 : 0;
        return status;
    }
    // Where focus window `index` lies on the statistics, in thousandths of their view; without
    // a configuration nothing is answered (out-word 2). A channel whose focus reads its partner's
    // statistics gets the window from the partner's.
    static int FocusWindowGet(C& c, size_t ch, sCIspCmdTovraChWindowParam& p, uint32_t,
                              uint32_t* reply) {
        const sDSCChannelInfo& info = c.m_info[ch];
        if (p.index < 0 || static_cast<uint32_t>(p.index) >= std::size(info.afWindows))
            return -1;
        if (!info.configSelected) {
            c.m_channelSpare = kSpareNotApplied;
            return 0;
        }
        CAlgoControlFEStat* partner = FocusPartnerStat(c, ch);
        CAlgoControlFennel* algo = Algo(c);
        if (!algo && !partner)
            return 0;
        sBTRect r{};
        const auto index = static_cast<uint32_t>(p.index);
        const int status =
            partner ? partner->AFWindowGet(index, &r) : algo->AFWindowGet(ch, 0, index, &r);
        const sCIspRect stat{static_cast<uint32_t>(std::max(r.x, 0)),
                             static_cast<uint32_t>(std::max(r.y, 0)), r.width, r.height};
        p.window = StatWindow2User(stat, C::StatViewOf(info));
        *reply = sizeof p;
        if (c.m_drawAFWindows)
            DrawAFWindows(c, ch, kAFWindowColour, true);
        return status;
    }
    // The raw buffers a stream of the channel takes, and the raw picture they hold: the selected
    // configuration's capture size.
    static int RawBufferCountGet(C& c, size_t ch, sCIspCmdChRawBufferCountGet& p, uint32_t,
                                 uint32_t* reply);
    static int FesCropSizeGet(C& c, size_t ch, sCIspCmdChFesCropSizeGet& p, uint32_t,
                              uint32_t* reply);
    static int FesOutputSizeAutoAdjustEnable(C& c, size_t ch, const sCIspCmdChByte& p, uint32_t,
                                             uint32_t*);
    // ---- Back-end outputs --------------------------------------------------------------------
    static int ScalerChromaSampleOffsetSet(C& c, size_t ch, const sCIspCmdChChromaSampleOffset& p,
                                           uint32_t, uint32_t*);
    // The part of a back-end output that the geometric correction fills. The host's request:
    // 12 raw width, 16 raw height, 20 the two correction words (u16 each), 24-36 the back end's
    // input rectangle, 40-52 the output's rectangle (its x and y the margins on each side, its
    // size the output's), 56 and 60 the output buffer's size, 64 the configuration word. The
    // answer is the valid rectangle at 68.
    static inline algocontrol::sAlgoCtrlBESOutputValidRectGetConfig ValidRectRequest(
        const sCIspCmdChBesOutputValidRectGet& p);
    static int BesOutputValidRectGet(C& c, size_t ch, sCIspCmdChBesOutputValidRectGet& p, uint32_t,
                                     uint32_t* reply);
    // ---- This generation's own: AI camera, depth engine, keypoints, tone mapping -------------
    static int AiCamEnable(C& c, size_t ch, Frame*, uint32_t, uint32_t*);
    static int AiCamDisable(C& c, size_t ch, Frame*, uint32_t, uint32_t*);
    static int AiCamStart(C& c, size_t ch, Frame*, uint32_t, uint32_t*);
    static int AiCamStop(C& c, size_t ch, Frame*, uint32_t, uint32_t*);
    static int AiCamOutputSizeGet(C& c, size_t ch, sCIspCmdChAiCamOutputSize& p, uint32_t,
                                  uint32_t* reply);
    // Highlight recovery of a use case; the capture marks the frames of the rear cameras' still
    // use case for it.
    static int HrEnable(C& c, size_t ch, const sCIspCmdChHrEnable& p, uint32_t, uint32_t*);
    static int LtmStaticClutEnable(C& c, size_t ch, const sCIspCmdChByte& p, uint32_t, uint32_t*);
    // Body detection runs on the rear cameras' pictures only.
    static int BodyDetectionControl(C& c, size_t ch, const sCIspCmdChWord& p, uint32_t, uint32_t*);
    // ---- Data files ----------------------------------------------------------------------------
    // One host file: its kind, where it lies in shared memory and its size. The range is wired
    // before anything reads it; a range that is not the host's shared memory is refused. Also
    using sDataFile = sCIspDataFile;
    enum eDataFileKind : uint32_t {
        kFileSecureBoot = 5,
        kFileProjectorEmitter = 6,
        kFileProjectorModule = 7,
        kFileFocusTestScript = 16,
        kFileProjectorScript = 17,
        kFileRestoreSettings = 18,
        kFileDepthSpots = 19,
        kFileDepthCalibration = 255,
        kFileDepthReferenceFirst = 256,
        kFileDepthReferenceLast = 511,
        // Focus test scripts that the actuator's driver runs after the one it runs now.
        kFileFocusTestScriptFirst = 512,
        kFileFocusTestScriptLast = 544,
    };
    static inline int ProjectorEmitterFile(C& c, size_t ch, const uint8_t* file, uint32_t size);
    static inline int ProjectorModuleFile(C& c, size_t ch, uint8_t* file, uint32_t size);
    // The depth calibration, then its camera data to the capture side.
    static inline int DepthCalibrationFile(C& c, size_t ch, CPDEProc& pde, const uint8_t* file,
                                           uint32_t size);
    static inline int ProcessDataFile(C& c, size_t ch, uint32_t channelWord, const sDataFile& file);
    static int DataFileLoad(C& c, size_t ch, const sCIspCmdChDataFileLoad& p, uint32_t, uint32_t*);
    static int DataFileMultipleLoad(C& c, size_t ch, sCIspCmdChDataFileMultipleLoad& p,
                                    uint32_t length, uint32_t*);

    // ---- The tone mapping's updates -----------------------------------------------------------
    template <int (CLTM::*kSwitch)()>
    static int LtmUpdateSwitch(C& c, size_t ch, Frame*, uint32_t, uint32_t*) {
        CLTM* ltm = c.ChannelLocalToneMapping(ch);
        return ltm ? (ltm->*kSwitch)() : -1;
    }
    static int LtmNShotUpdate(C& c, size_t ch, const sCIspCmdChLtmNShotUpdate& p, uint32_t,
                              uint32_t*);
    // ---- Diagnosis ----------------------------------------------------------------------------
    // Mode 2 prints the channel's exposure filter; the camera has no face-detection network to
    // print. Other modes are refused.
    static int Diagnosis(C& c, size_t ch, const sCIspCmdChWord& p, uint32_t, uint32_t*) {
        return c.PerformDiagnosis(ch, p.value);
    }
    // ---- Video HDR ----------------------------------------------------------------------------
    // The stream's exposures are merged with the multi-band noise reducer's buffers in both of
    // its use cases; the capture takes the mode with them.
    static int VhdrEnable(C& c, size_t ch, const sCIspCmdChVhdrEnable& p, uint32_t, uint32_t*);
    // ---- The temporal noise filter -----------------------------------------------------------
    // Its reference frames come from the image flow for the filter's run. Under side-by-side
    // processing of the selected configuration (whoever chose it) the pictures are half the size.
    static int TemporalFilterStart(C& c, size_t ch, Frame*, uint32_t, uint32_t*);
    static int TemporalFilterStop(C& c, size_t ch, Frame*, uint32_t, uint32_t*) {
        return c.m_info[ch].tfStarted ? c.TemporalFilterStop(ch) : 0;
    }
    // The motion history, sized by the front-end scaler's current output; a history already on
    // is left as it is, and the out-word says so.
    static int MotionHistoryStart(C& c, size_t ch, Frame*, uint32_t, uint32_t*);
    static int MotionHistoryStop(C& c, size_t ch, Frame*, uint32_t, uint32_t*);
    // The temporal filter's four parameter sets (five, five, three and three 16.16 values).
    static int CtfParamSet(C& c, size_t ch, const sCIspCmdTovraChCtfParamSet& p, uint32_t,
                           uint32_t*);
    static int TemporalFilterEnable(C& c, size_t ch, Frame*, uint32_t, uint32_t*);
    static int TemporalFilterDisable(C& c, size_t ch, Frame*, uint32_t, uint32_t*);
    static int TnrAverageStart(C& c, size_t ch, const sCIspCmdChWord& p, uint32_t, uint32_t*);
    // Without the averaging the filter runs with its own configuration again.
    static int TnrAverageStop(C& c, size_t ch, Frame*, uint32_t, uint32_t*);
    static int TnrAverageFrameCountSet(C& c, size_t ch, const sCIspCmdChWord& p, uint32_t,
                                       uint32_t*);
    // ---- Manual control of the processing blocks -----------------------------------------------
    // The host fixes a block's settings in place of its algorithm: white balance, colour matrix,
    // tone curve, local tone mapping and its curve, their update switches, and the capture's own
    // manual bits. Control types above 8 do nothing.
    enum eManualControl : uint32_t {
        kManualWb = 0,
        kManualCcm = 1,
        kManualGtc = 2,
        kManualLtm = 3,
        kManualLtmGtc = 4,
        kManualLtmProperty = 5,
        kManualNone = 6,
        kManualSecondWb = 7,
        kManualCapture = 8,
    };
    static constexpr uint32_t kPropertyCaptureManual = 0x573;
    static constexpr uint32_t kLtmManualMode = 516, kLtmManualValue = 517, kLtmManualWord = 518;
    static int ManualControlEnable(C& c, size_t ch, const sCIspCmdChManualControlEnable& p,
                                   uint32_t, uint32_t*);
    static int ManualControlConfig(C& c, size_t ch, const sCIspCmdChManualControlConfig& p,
                                   uint32_t length, uint32_t*);
    // ---- The back end's stabilisation statistics ----------------------------------------------
    static constexpr uint32_t kPropertyVisControl = algocontrol::kPropVisOn;
    static int VisControl(C& c, size_t ch, const sCIspCmdChVisControl& p, uint32_t, uint32_t*);
    // ---- Vision outputs and phase pixels -----------------------------------------------------
    static uint32_t VisionOutputOf(uint32_t id) { return id >= 1 && id <= 3 ? id : 0; }
    static int VisionResEnable(C& c, size_t ch, const sCIspCmdChVisionResEnable& p, uint32_t,
                               uint32_t*);
    static int VisionResCropSet(C& c, size_t ch, const sCIspCmdChVisionResCropSet& p, uint32_t,
                                uint32_t*);
    static int VisionResSizeSet(C& c, size_t ch, const sCIspCmdChVisionResSizeSet& p, uint32_t,
                                uint32_t*);
    static int IrSelect(C& c, size_t ch, const sCIspCmdChHalf& p, uint32_t, uint32_t*);
    static int PhasePixelEnable(C& c, size_t ch, const sCIspCmdChWord& p, uint32_t, uint32_t*);
    static int RawPdpEnable(C& c, size_t ch, const sCIspCmdChByte& p, uint32_t, uint32_t*);
    // ---- Identity, attention and depth -------------------------------------------------------
    static int ZidStop(C& c, size_t ch, Frame*, uint32_t, uint32_t*);
    static int AttentionEnable(C& c, size_t ch, const sCIspCmdChByte& p, uint32_t, uint32_t*);
    // The host's custom block follows the record; an enable whose frame does not hold it is
    // refused.
    static int AttentionOnlineCustom(C& c, size_t ch, sCIspCmdChAttentionOnlineCustom& p,
                                     uint32_t frameLength, uint32_t*);
    // The depth outputs of the channel's preview and still: the flow's depth buffers are taken
    // once either is on, and a multi-camera preview with depth is a portrait.
    static int PdeOutputEnable(C& c, size_t ch, const sCIspCmdChPdeOutputEnable& p, uint32_t,
                               uint32_t*);
    static int DepthCommand(C& c, size_t ch, Frame* f, uint32_t length, uint32_t* reply);
    static int LtmMetaDataConfig(C& c, size_t ch, const sCIspCmdChByte& p, uint32_t, uint32_t*);
    static int PdeCropSet(C& c, size_t ch, const sCIspCmdChRect& p, uint32_t, uint32_t*);
    static int PdeOutputSizeSet(C& c, size_t ch, const sCIspCmdChPdeOutputSizeSet& p, uint32_t,
                                uint32_t*);
    static int KeyPointConfigSet(C& c, size_t ch, const sCIspCmdChKeyPointConfig& p, uint32_t,
                                 uint32_t*);
    static int KeyPointEnableSet(C& c, size_t ch, const sCIspCmdChByte& p, uint32_t, uint32_t*);
    static int KeyPointConfigGet(C& c, size_t ch, sCIspCmdChKeyPointConfig& p, uint32_t,
                                 uint32_t* reply);
    static int KeyPointEnableGet(C& c, size_t ch, sCIspCmdChByte& p, uint32_t, uint32_t* reply);
};

using G = sGenerationCommands;
