// The generation controller's channel commands: one table of every id that this generation
// serves, in the order this generation's own commands first, then those it shares with the
// earlier generation. Each row's handler reaches the object that the command configures: the
// channel record, the algorithm control, the frame history or the capture filter.

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "camera/IspEngine/agent/CIspEngineAgent.h"
#include "camera/IspEngine/agent/Fennel/CIspEngineAgentBesFennel.h"
#include "camera/abi/channel_info.h"
#include "camera/abi/host_metadata_capture.h"
#include "camera/abi/host_metadata_isp.h"
#include "camera/abi/lens_shading.h"
#include "camera/abi/unified_bracketing.h"
#include "camera/algocontrol/CAlgoControlFEStat.h"
#include "camera/algocontrol/CAlgoControlProc.h"
#include "camera/algocontrol/Fennel/CAlgoControlFennel.h"
#include "camera/algocontrol/algocontrol_commands.h"
#include "camera/algorithms/exposure/filter/CAEBase.h"
#include "camera/algorithms/shading/CLSC.h"
#include "camera/algorithms/shading/shading_records.h"
#include "camera/algorithms/tone/CToneCurve.h"
#include "camera/algorithms/tone/ltm/CLTM.h"
#include "camera/algorithms/tone/ltm/CLTMComputeLTM52.h"
#include "camera/algorithms/whitebalance/filter/CAWBBase.h"
#include "camera/algorithms/whitebalance/filter/CAWBTovra.h"
#include "camera/backend/FrameHistory/CFrameHistory.h"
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
#include "camera/flow/services/CMotionService.h"
#include "camera/flow/services/CProcWindowService.h"
#include "camera/flow/services/CTuningParamService.h"
#include "camera/records/sDualColorReCalData.h"
#include "camera/records/sZoomParam.h"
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

namespace {

// The first payload byte of a channel command.
constexpr size_t kPayload = 12;

const uint8_t* BytesOf(const uCIspCmd* frame) {
    return reinterpret_cast<const uint8_t*>(frame);
}
template <typename T>
T Read(const uCIspCmd* frame, size_t at) {
    T v;
    std::memcpy(&v, BytesOf(frame) + at, sizeof v);
    return v;
}
template <typename T>
void Write(uCIspCmd* frame, size_t at, T v) {
    std::memcpy(reinterpret_cast<uint8_t*>(frame) + at, &v, sizeof v);
}
sCIspRect RectAt(const uCIspCmd* frame, size_t at) {
    return Read<sCIspRect>(frame, at);
}

// The processing modes that the host may ask for: 1 and 2 are kept, any other value means 0.
uint32_t KeptMode(uint32_t mode) {
    return mode == 1 || mode == 2 ? mode : 0;
}

// The front-end scaler's largest output in the current system configuration.
constexpr sFesSize kFesOutputLimit{4224, 3176};

const char* Outcome(int status) {
    return status == 0 ? "" : "--- FAILED!!!";
}

uint32_t PlatformId() {
    return CEnvironment::instance ? CEnvironment::instance->PlatformId() : 0;
}

}  // namespace

// The handlers. Each reads its payload from the frame (whose length the table checked) and
// answers in place.
struct sGenerationCommands {
    using Frame = uCIspCmd;

    static CAlgoControlFennel* Algo(C& c) {
        return c.m_flow ? c.m_flow->AlgoControlGet() : nullptr;
    }
    static CFrameHistory* History(C& c) { return c.m_flow ? c.m_flow->FrameHistoryGet() : nullptr; }

    // Commands that this generation takes and answers without doing anything.
    static int Accepted(C&, size_t, Frame*, uint32_t, uint32_t*) { return 0; }
    // Commands that this generation takes only to refuse them.
    static int Refused(C&, size_t, Frame*, uint32_t, uint32_t*) { return -1; }

    // ---- Configuration, channel information and pool geometry ---------------------------------
    // The pools that stream a configuration, as the configuration answer names them.
    static void ConfigPools(sCIspCmdChCameraConfig& r, size_t ch) {
        using K = eCIspPoolKind;
        constexpr uint32_t kLineAlignment = 64;
        r.previewPoolId = PoolIdOf(ch, K::Preview);
        std::fill(std::begin(r.previewAlignments), std::end(r.previewAlignments), kLineAlignment);
        r.sensorRawPoolId = PoolIdOf(ch, K::SensorRaw);
        std::fill(std::begin(r.sensorRawAlignments), std::end(r.sensorRawAlignments),
                  kLineAlignment);
        r.rawProcPoolId = PoolIdOf(ch, K::RawProc);
        r.yccPoolId = PoolIdOf(ch, K::YCCProcDMA);
        r.capturePoolId = PoolIdOf(ch, K::CaptureOutput);
        r.scaler1PoolId = PoolIdOf(ch, K::PreviewScl1);
        r.renderedRawPoolId = PoolIdOf(ch, K::RenderedRaw);
        r.visionRawPoolId = PoolIdOf(ch, K::VisionResizeRaw);
    }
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
            // TODO(sensors): the sensor tuning's answer for the configuration.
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

    template <typename T>
    static T HwAt(const sCICHwInfo& hw, size_t at) {
        T v;
        std::memcpy(&v, reinterpret_cast<const uint8_t*>(&hw) + at, sizeof v);
        return v;
    }
    // The camera module and the channel's metadata pools; the result is the hardware
    // information's query.
    static int ChannelInfoGet(C& c, size_t ch, Frame* f, uint32_t, uint32_t* reply) {
        CICBase* capture = c.m_info[ch].capture;
        if (!capture)
            return -1;
        sCICHwInfo hw{};
        const int status = capture->HwInfoGet(ch, &hw, true);
        sCIspCmdChInfo r;
        std::memcpy(&r, f, sizeof r);
        r.sensorPresent = HwAt<uint8_t>(hw, 0);
        r.hwInfo2 = HwAt<uint16_t>(hw, 2);
        r.sensorId = HwAt<uint32_t>(hw, 20);
        r.hwInfo24 = HwAt<uint32_t>(hw, 24);
        r.hwInfo28 = HwAt<uint32_t>(hw, 28);
        r.hwInfo44 = HwAt<uint32_t>(hw, 44);
        r.hwInfo48 = HwAt<uint32_t>(hw, 48);
        r.hwInfo56 = HwAt<uint32_t>(hw, 56);
        r.sensorHwWord = HwAt<uint32_t>(hw, 60);
        r.sensorStorageSize = HwAt<uint32_t>(hw, 64);
        r.focusFlags = (r.focusFlags & ~7u) | (HwAt<uint8_t>(hw, 68) & 7u);
        r.focusId = HwAt<uint32_t>(hw, 76);
        r.focusStorageSize = HwAt<uint32_t>(hw, 80);
        r.strobeId = HwAt<uint32_t>(hw, 88);
        r.strobeStorageSize = HwAt<uint32_t>(hw, 92);
        r.hwInfo112 = HwAt<uint32_t>(hw, 112);
        r.focusAddress = HwAt<uint8_t>(hw, 72);
        for (size_t i = 0; i < std::size(r.hwInfo32); i++)
            r.hwInfo32[i] = HwAt<uint16_t>(hw, 32 + 2 * i);
        r.strobePresent = HwAt<uint8_t>(hw, 84);
        r.fixed88[0] = 4;
        r.fixed88[1] = 16;
        r.configCount = HwAt<uint32_t>(hw, 152);
        using K = eCIspPoolKind;
        constexpr size_t kMetaAlignment = 64;
        const int meta = capture->MetaDataSizeGet(ch);
        r.metaPoolId = PoolIdOf(ch, K::Meta);
        r.metaSize = static_cast<uint32_t>(
            platform::AlignUp(static_cast<size_t>(meta > 0 ? meta : 0), kMetaAlignment));
        r.metaAlignment = static_cast<uint32_t>(kMetaAlignment);
        r.metaPlanes = 1;
        r.faceDetectionPoolId = PoolIdOf(ch, K::FaceDetection);
        // TODO(faces): the face detector's output size.
        r.faceDetectionSize = 0;
        r.faceDetectionAlignment = static_cast<uint32_t>(kMetaAlignment);
        r.faceDetectionPlanes = 1;
        std::memcpy(r.hwInfo164, hw.buildIdentification, sizeof r.hwInfo164);
        for (size_t i = 0; i < 2; i++) {
            r.projectorState[i] = HwAt<uint32_t>(hw, 136 + 4 * i);
            r.strobeDurations[i] = HwAt<uint32_t>(hw, 144 + 4 * i);
        }
        r.hwInfo172 = HwAt<uint16_t>(hw, 172);
        std::memcpy(r.hwInfo174, hw.moduleSerialNumber, sizeof r.hwInfo174);
        r.strobeAddress = HwAt<uint8_t>(hw, 85);
        r.fullResMetaPoolId = PoolIdOf(ch, K::FullResMeta);
        r.hwInfo18 = HwAt<uint16_t>(hw, 18);
        r.stabiliserPresent = HwAt<uint8_t>(hw, 109) == 1 ? 1 : 0;
        r.hwInfo192 = HwAt<uint16_t>(hw, 192);
        r.hwInfo196 = HwAt<uint32_t>(hw, 196);
        r.hwInfo200 = HwAt<uint16_t>(hw, 200);
        std::memcpy(r.strobeSerial, hw.strobeSerial, sizeof r.strobeSerial);
        r.hwInfo14 = HwAt<uint8_t>(hw, 14);
        r.hwInfo15 = HwAt<uint8_t>(hw, 15);
        r.hwInfo17 = HwAt<uint8_t>(hw, 17);
        r.lineWidthMax =
            CSystemConfigurator::instance ? CSystemConfigurator::instance->LineWidthMaxGet() : 0;
        r.hwInfo224 = HwAt<uint8_t>(hw, 224);
        r.depthMetaPoolId = PoolIdOf(ch, K::DepthMeta);
        r.depthMetaSize = static_cast<uint32_t>(
            platform::AlignUp(CImageFlow::GetDepthMetaDataBufferSize(ch), kMetaAlignment));
        r.fixed240[0] = r.fixed240[1] = 4;
        std::memcpy(f, &r, sizeof r);
        *reply = sizeof r;
        return status;
    }

    // ---- Channel and session -----------------------------------------------------------------
    static int SbsEnable(C& c, size_t ch, Frame* f, uint32_t, uint32_t*) {
        // Taken up by the next configuration select.
        c.m_info[ch].sbsOverride = Read<uint8_t>(f, kPayload);
        return 0;
    }
    static int MultiBitEnableSet(C& c, size_t, Frame* f, uint32_t, uint32_t*) {
        c.m_multiBitEnable = Read<uint8_t>(f, kPayload) != 0;
        return 0;
    }
    static int SlaveCameraProcessingConfig(C& c, size_t ch, Frame* f, uint32_t, uint32_t*) {
        const uint32_t mode = KeptMode(Read<uint32_t>(f, kPayload));
        CAlgoControlFennel* algo = Algo(c);
        CFrameHistory* history = History(c);
        if (!algo || !history)
            return -1;
        algo->SlaveCameraProcessingConfig(ch, mode);
        const int status = history->SlaveCameraProcessingConfig(ch, mode);
        CLogger::Print("[%s] CH = 0x%x Slave Processing Config [%d]\n", c.Name(),
                       static_cast<unsigned>(ch), static_cast<int>(mode));
        return status;
    }
    static int CaptureConfig(C& c, size_t ch, Frame* f, uint32_t, uint32_t*) {
        const uint32_t mode = KeptMode(Read<uint32_t>(f, kPayload));
        CAlgoControlFennel* algo = Algo(c);
        CFrameHistory* history = History(c);
        if (!algo || !history)
            return -1;
        int status = history->CaptureConfig(ch, mode);
        status |= algo->PDCRawEnable(ch, false, Read<uint8_t>(f, 16) != 0);
        status |= algo->FPCDataEnable(ch, false, Read<uint8_t>(f, 17) != 0);
        return status;
    }
    // A general-processing session: the frame history opens it (its id at 14) and the flow
    // runs the channel's processing stage for it; the last session that ends stops that stage
    // on channels 0 and 1. A session outside the controller's table is refused.
    static int GeneralProcessStart(C& c, size_t ch, Frame* f, uint32_t, uint32_t* reply) {
        constexpr uint16_t kTypes = 3;
        const uint16_t type = Read<uint16_t>(f, kPayload);
        CFrameHistory* history = History(c);
        if (type >= kTypes || !history || !c.m_flow)
            return -1;
        uint16_t session = 0xFFFF;
        const uint32_t opened = history->GeneralProcessSessionStart(type, &session);
        Write(f, 14, session);
        *reply = 16;
        if (opened != 0)
            return -1;
        if (session >= C::kGeneralProcessSessions) {
            history->GeneralProcessSessionStop(session, nullptr);
            return -1;
        }
        c.m_generalSessions[session] = {type, 1};
        return c.m_flow->GeneralProcessStart(ch);
    }
    static int GeneralProcessStop(C& c, size_t ch, Frame* f, uint32_t, uint32_t*) {
        const uint16_t session = Read<uint16_t>(f, kPayload);
        CFrameHistory* history = History(c);
        if (session >= C::kGeneralProcessSessions || !history || !c.m_flow)
            return -1;
        uint16_t remaining = 0;
        if (history->GeneralProcessSessionStop(session, &remaining) != 0)
            return -1;
        c.m_generalSessions[session].active = 0;
        if (remaining != 0)
            return 0;
        int status = 0;
        for (size_t k = 0; k < 2 && k < c.m_channelCount; k++)
            status = c.m_flow->GeneralProcessStop(k);
        c.ReleaseGeneralProcessBuffers(c.m_info[ch]);
        return status;
    }
    // ---- A general-processing request ---------------------------------------------------------
    // The request's places in the frame; addresses and sizes are 32-bit, a handle is the host's
    // 64-bit name of the buffer.
    struct sGeneralProcessFrame {
        static constexpr size_t kSession = 12, kParams = 16, kInputFormat = 36, kInputWords = 36;
        static constexpr size_t kInputPlane0 = 48, kInputHandle = 60, kInputPlane1 = 68;
        static constexpr size_t kParamBuffer = 88, kMetaBuffer = 104;
        static constexpr size_t kOutputCount = 120, kStatus = 122, kOutputs = 124;
        static constexpr size_t kOutputBytes = 72, kOutputFormat = 20, kOutputPlane0 = 32,
                                kOutputHandle = 44, kOutputPlane1 = 52;
        static constexpr size_t kMaxOutputs = 5;
    };
    // The request's descriptor as the frame history reads it: the session, the request's number,
    // the five parameters, the input's format words, then one entry an output (the frame's words
    // and the output's linked buffer).
    struct sGeneralProcessDescriptor {
        static constexpr size_t kRequest = 4, kParams = 8, kInputWords = 28, kCount = 48,
                                kOutputs = 56, kOutputBytes = 40, kOutputBuffer = 32;
        static constexpr size_t kBytes =
            kOutputs + sGeneralProcessFrame::kMaxOutputs * kOutputBytes;
        static_assert(kBytes <= CDSControllerFennel::kIODescriptorBytes,
                      "a descriptor fits one buffer of the pool");
    };
    static constexpr uint16_t kGeneralResource = 1, kGeneralInvalid = 2;
    // The slots of the channel record's buffers.
    static constexpr size_t kGeneralInput = 0, kGeneralParams = 1, kGeneralMeta = 2,
                            kGeneralOutput0 = 3;
    // Formats of the input (up to 8) and the outputs (up to 25); 0 and 2 have a second plane.
    static constexpr uint16_t kInputFormats = 9, kOutputFormats = 26;
    static size_t PlanesOf(uint16_t format) { return format == 0 || format == 2 ? 2 : 1; }
    // A host buffer of one or two planes, each an address, a size (`sizeAt` bytes after the
    // address) and, `withPayload`, a filled length after the size, linked as one of the
    // firmware's in `links`; null when a plane does not lie in the host's shared memory or no
    // link is spare.
    template <class Links>
    static CBuffer* GeneralProcessLink(Links* links, const Frame* f, size_t handleAt,
                                       std::initializer_list<size_t> planeAt, bool withPayload,
                                       size_t sizeAt = 4) {
        void* addresses[2] = {};
        uint32_t sizes[2] = {}, strides[2] = {}, payloads[2] = {};
        size_t planes = 0;
        if (!links)
            return nullptr;
        for (size_t at : planeAt) {
            const uint32_t address = Read<uint32_t>(f, at);
            const uint32_t size = Read<uint32_t>(f, at + sizeAt);
            const uint32_t payload = withPayload ? Read<uint32_t>(f, at + sizeAt + 4) : size;
            if (!address || !size || payload > size || !CMMU::InHostWindow(address, size))
                return nullptr;
            addresses[planes] = platform::BusPointer(address, size);
            sizes[planes] = size;
            payloads[planes] = payload;
            planes++;
        }
        const uint64_t handle =
            Read<uint32_t>(f, handleAt) | uint64_t{Read<uint32_t>(f, handleAt + 4)} << 32;
        return links->BufferLink(handle, planes, addresses, sizes, strides, payloads);
    }
    // The parameter buffer's operation list, when it has one: at most 32 entries of 20 bytes from
    // its byte 20, each a known operation on one of the four data sizes, all within the buffer.
    // Its bytes 2 and 3 take the input's and the first output's formats.
    static bool OperationListValid(CBuffer* params, uint16_t inputFormat, uint16_t outputFormat) {
        auto* bytes = static_cast<uint8_t*>(params->PlaneAddress(0));
        const size_t size = params->PlaneSize(0);
        constexpr size_t kListWord = 16, kEntries = 20, kEntryBytes = 20, kMaxEntries = 32;
        constexpr uint16_t kMaxOperation = 48;
        uint32_t at = 0;
        if (!bytes || size < kListWord + 4)
            return false;
        std::memcpy(&at, bytes + kListWord, sizeof at);
        if (at == 0)
            return true;
        if (at > size || size - at < kEntries)
            return false;
        uint8_t* list = bytes + at;
        const size_t count = list[0];
        if (count > kMaxEntries || size - at - kEntries < count * kEntryBytes)
            return false;
        list[2] = static_cast<uint8_t>(inputFormat);
        list[3] = static_cast<uint8_t>(outputFormat);
        for (size_t i = 0; i < count; i++) {
            uint16_t operation, width;
            std::memcpy(&operation, list + kEntries + i * kEntryBytes, 2);
            std::memcpy(&width, list + kEntries + i * kEntryBytes + 2, 2);
            if (operation > kMaxOperation ||
                (width != 0x10 && width != 0x20 && width != 0x40 && width != 0x80))
                return false;
        }
        return true;
    }
    // The request's buffers are linked and checked, a descriptor names the outputs, and the four
    // go to the frame history through the channel's general-process pipe. A request that fails
    // answers -1 with its reason in the status bits; its buffers stay with the channel until the
    // next request or the last session's end.
    static int GeneralProcess(C& c, size_t ch, Frame* f, uint32_t length, uint32_t* reply) {
        using F = sGeneralProcessFrame;
        using D = sGeneralProcessDescriptor;
        sDSCChannelInfo& info = c.m_info[ch];
        CBuffer** held = info.generalProcessBuffers;
        c.ReleaseGeneralProcessBuffers(info);
        if (CTimeProfiler::instance)
            CTimeProfiler::instance->QuickProfilingBegin();
        uint16_t bits = 0;
        const uint16_t session = Read<uint16_t>(f, F::kSession);
        const uint16_t outputs = Read<uint16_t>(f, F::kOutputCount);
        const uint16_t inputFormat = Read<uint16_t>(f, F::kInputFormat);
        // The outputs must lie within the frame, the session must be open.
        if (outputs > F::kMaxOutputs || length < F::kOutputs + outputs * F::kOutputBytes ||
            session >= C::kGeneralProcessSessions || !c.m_generalSessions[session].active ||
            inputFormat >= kInputFormats)
            bits |= kGeneralInvalid;
        // A strip-processing request of a channel that does not stream waits for the engine
        // while the engine is seven requests behind; the requests posted are counted. An engine
        // that counted more than were posted here is not behind.
        constexpr uint32_t kStripSession = 1;
        constexpr int32_t kStripBacklog = 7;
        const bool strip =
            bits == 0 && !info.started && c.m_generalSessions[session].type == kStripSession;
        if (strip) {
            uint32_t processed = 0;
            CIspEngineAgent* agent = c.EngineAgent();
            if (agent && agent->StripProcessingFrameCntGet(&processed) == 0 &&
                static_cast<int32_t>(c.m_stripRequestsPosted - processed) >= kStripBacklog)
                bits |= kGeneralResource;
        }
        const auto outputFormat = [&](size_t i) {
            return Read<uint16_t>(f, F::kOutputs + i * F::kOutputBytes + F::kOutputFormat);
        };
        if (bits == 0) {
            held[kGeneralParams] =
                GeneralProcessLink(c.m_hostLinks, f, F::kParamBuffer + 8, {F::kParamBuffer}, false);
            if (!held[kGeneralParams]) {
                bits |= kGeneralResource;
                if (c.DbgLevelGet() >= kDbgLevelError)
                    CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                                   "%s: pGenProcessInputParamBuffer == 0\n", c.Name());
            } else if (!OperationListValid(held[kGeneralParams], inputFormat,
                                           outputs ? outputFormat(0) : 0))
                bits |= kGeneralInvalid;
        }
        if (bits == 0 && Read<uint32_t>(f, F::kMetaBuffer) != 0) {
            held[kGeneralMeta] =
                GeneralProcessLink(c.m_hostLinks, f, F::kMetaBuffer + 8, {F::kMetaBuffer}, false);
            if (!held[kGeneralMeta]) {
                bits |= kGeneralResource;
                if (c.DbgLevelGet() >= kDbgLevelError)
                    CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                                   "%s: pGenProcessOutputMetaDataBuffer == 0\n", c.Name());
            }
        }
        if (bits == 0) {
            held[kGeneralInput] = PlanesOf(inputFormat) == 2
                                      ? GeneralProcessLink(c.m_hostLinks, f, F::kInputHandle,
                                                           {F::kInputPlane0, F::kInputPlane1}, true)
                                      : GeneralProcessLink(c.m_hostLinks, f, F::kInputHandle,
                                                           {F::kInputPlane0}, true);
            if (!held[kGeneralInput]) {
                bits |= kGeneralResource;
                if (c.DbgLevelGet() >= kDbgLevelError)
                    CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                                   "%s: pGenProcessInputBuffer == 0\n", c.Name());
            }
        }
        for (size_t i = 0; bits == 0 && i < outputs; i++) {
            const size_t at = F::kOutputs + i * F::kOutputBytes;
            const uint16_t format = outputFormat(i);
            if (format >= kOutputFormats) {
                bits |= kGeneralInvalid;
                break;
            }
            CBuffer*& out = held[kGeneralOutput0 + i];
            out = PlanesOf(format) == 2
                      ? GeneralProcessLink(c.m_hostLinks, f, at + F::kOutputHandle,
                                           {at + F::kOutputPlane0, at + F::kOutputPlane1}, true)
                      : GeneralProcessLink(c.m_hostLinks, f, at + F::kOutputHandle,
                                           {at + F::kOutputPlane0}, true);
            if (!out) {
                bits |= kGeneralResource;
                if (c.DbgLevelGet() >= kDbgLevelError)
                    CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                                   "%s: pGenProcessOutputBuffer[%d] == 0\n", c.Name(),
                                   static_cast<int>(i));
            }
        }
        CBuffer* descriptor = nullptr;
        if (bits == 0) {
            // The descriptors live with the back end; without it there is none to take.
            descriptor = c.m_ioDescriptors ? c.m_ioDescriptors->Get(0) : nullptr;
            if (!descriptor) {
                bits |= kGeneralResource;
                if (c.DbgLevelGet() >= kDbgLevelError)
                    CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "%s: pIODescrBuffer == 0\n",
                                   c.Name());
            }
        }
        if (descriptor) {
            auto* d = static_cast<uint8_t*>(descriptor->PlaneAddress(0));
            std::memset(d, 0, D::kBytes);
            std::memcpy(d, &session, sizeof session);
            std::memcpy(d + D::kRequest, &c.m_generalProcessRequests, 4);
            std::memcpy(d + D::kParams, BytesOf(f) + F::kParams, 20);
            std::memcpy(d + D::kInputWords, BytesOf(f) + F::kInputWords, 8);
            const uint32_t count = outputs;
            std::memcpy(d + D::kCount, &count, sizeof count);
            for (size_t i = 0; i < outputs; i++) {
                uint8_t* e = d + D::kOutputs + i * D::kOutputBytes;
                std::memcpy(e, BytesOf(f) + F::kOutputs + i * F::kOutputBytes, D::kOutputBuffer);
                const uintptr_t buffer = reinterpret_cast<uintptr_t>(held[kGeneralOutput0 + i]);
                std::memcpy(e + D::kOutputBuffer, &buffer, sizeof buffer);
            }
            kfxMsg msg{};
            msg.header = KfxHeaderWord(kKfxMsgBuffers, 0, kKfxMsgBufferListSize);
            msg.body.list.count = 4;
            msg.body.list.buffers[0] = held[kGeneralInput];
            msg.body.list.buffers[1] = held[kGeneralParams];
            msg.body.list.buffers[2] = held[kGeneralMeta];
            msg.body.list.buffers[3] = descriptor;
            CPipe* pipe = info.requestPipes[kGeneralProcessPipe];
            if (pipe && pipe->Post(&msg, 0) == 0) {
                // The pipe holds its own references to the four: the frame history has them
                // now, and these go. The outputs stay with the channel.
                for (size_t slot : {kGeneralInput, kGeneralParams, kGeneralMeta})
                    if (held[slot]) {
                        held[slot]->Release();
                        held[slot] = nullptr;
                    }
                descriptor->Release();
                c.m_generalProcessRequests++;
                if (strip)
                    c.m_stripRequestsPosted++;
            } else {
                bits |= kGeneralResource;
                descriptor->Release();
                if (c.DbgLevelGet() >= kDbgLevelError)
                    CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                                   "%s: hGeneralProcessPipe full\n", c.Name());
            }
        }
        Write(f, F::kStatus, bits);
        *reply = F::kOutputs;
        return bits == 0 ? 0 : -1;
    }
    static constexpr size_t kGeneralProcessPipe = 1;  // of the channel's request pipes
    // ---- A generic general-processing request -------------------------------------------------
    // The request's places in the frame. A list is an address, a size and the host's 64-bit
    // name of it; an output plane is an address, a third word and a size, and the output's name
    // follows its first plane.
    struct sGenericProcessFrame {
        static constexpr size_t kStatus = 14, kOutputCount = 16;
        static constexpr size_t kOperationList = 20, kActionList = 36, kMetadata = 52,
                                kListHandle = 8;
        static constexpr size_t kOutputs = 88, kOutputBytes = 72, kOutputFormat = 0,
                                kOutputPlane0 = 12, kOutputHandle = 24, kOutputPlane1 = 32,
                                kPlaneSize = 8;
    };
    // Output formats 0 and 18 have two planes, 1, 3, 16 and 25 one; the others none the request
    // can name.
    static size_t GenericPlanesOf(uint16_t format) {
        switch (format) {
        case 0:
        case 18:
            return 2;
        case 1:
        case 3:
        case 16:
        case 25:
            return 1;
        default:
            return 0;
        }
    }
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
    static void GenericProcessBuffersRelease(CBuffer** buffers, size_t count) {
        for (size_t i = 0; i < count; i++)
            if (buffers[i]) {
                buffers[i]->Release();
                buffers[i] = nullptr;
            }
    }
    // A descriptor's release hook: once the descriptor is back in its pool, whoever held it
    // last (the frame history, a stopped input that dropped it, or the request itself when the
    // post failed), its request's buffers go back.
    static void GenericProcessReturned(void* context, CBuffer* descriptor) {
        auto* request = static_cast<C::sGenericProcessRequest*>(context);
        CBuffer* buffers[C::kGenericProcessBuffers];
        {
            kfx::os::InterruptGuard guard;
            if (descriptor->GetRetain() != CBuffer::kInPool || request->descriptor != descriptor)
                return;
            std::copy(std::begin(request->buffers), std::end(request->buffers), buffers);
            std::fill(std::begin(request->buffers), std::end(request->buffers), nullptr);
            request->descriptor = nullptr;
        }
        GenericProcessBuffersRelease(buffers, std::size(buffers));
    }
    // The record for a descriptor just taken from the pool. A record that still names it is
    // one whose descriptor came back before its hook ran: its buffers go back now.
    static C::sGenericProcessRequest* GenericProcessRecord(C& c, CBuffer* descriptor) {
        C::sGenericProcessRequest* free = nullptr;
        for (C::sGenericProcessRequest& r : c.m_genericRequests) {
            CBuffer* stale[C::kGenericProcessBuffers] = {};
            {
                kfx::os::InterruptGuard guard;
                if (r.descriptor == descriptor) {
                    std::copy(std::begin(r.buffers), std::end(r.buffers), stale);
                    std::fill(std::begin(r.buffers), std::end(r.buffers), nullptr);
                    r.descriptor = nullptr;
                }
            }
            GenericProcessBuffersRelease(stale, std::size(stale));
            if (!r.descriptor && !free)
                free = &r;
        }
        return free;
    }
    // The request's lists go through the general-processing links, its outputs through the video
    // links, and a descriptor naming them all goes to the channel's general-process pipe as the
    // message's one buffer. The linked buffers stay lent until the descriptor's last release.
    // The reason a request stopped is in the status bits at 14 (bit 0 a resource, bit 1 the
    // request), and then every buffer linked for it goes back at once. The answer is the post's
    // status, 0 when the request stopped before it.
    static int GenericProcessRequest(C& c, size_t ch, Frame* f, uint32_t length, uint32_t* reply) {
        using F = sGenericProcessFrame;
        using D = sGenericProcessDescriptor;
        if (CTimeProfiler::instance)
            CTimeProfiler::instance->QuickProfilingBegin();
        uint16_t bits = 0;
        Write(f, F::kStatus, bits);
        *reply = F::kOutputs;
        const uint16_t outputs = Read<uint16_t>(f, F::kOutputCount);
        // The outputs must also lie within the frame.
        if (outputs > C::kGenericProcessMaxOutputs ||
            length < F::kOutputs + outputs * F::kOutputBytes) {
            Write(f, F::kStatus, kGeneralInvalid);
            return 0;
        }
        const bool logged = c.DbgLevelGet() >= kDbgLevelError;
        CBuffer* linked[C::kGenericProcessBuffers] = {};
        const auto list = [&](size_t slot, size_t at, const char* what) {
            linked[slot] = GeneralProcessLink(c.m_hostLinks, f, at + F::kListHandle, {at}, false);
            if (!linked[slot]) {
                bits |= kGeneralResource;
                if (logged)
                    CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "%s: %s == 0\n", c.Name(),
                                   what);
            }
        };
        list(kGenericOperations, F::kOperationList, "operationList");
        if (bits == 0)
            list(kGenericActions, F::kActionList, "actionList");
        if (bits == 0 && Read<uint32_t>(f, F::kMetadata) != 0)
            list(kGenericMeta, F::kMetadata, "outputMetaData");
        for (size_t i = 0; bits == 0 && i < outputs; i++) {
            const size_t at = F::kOutputs + i * F::kOutputBytes;
            const size_t planes = GenericPlanesOf(Read<uint16_t>(f, at + F::kOutputFormat));
            if (planes == 0) {
                bits |= kGeneralInvalid;
                break;
            }
            CBuffer*& out = linked[kGenericOutput0 + i];
            out = planes == 2 ? GeneralProcessLink(c.m_videoLinks, f, at + F::kOutputHandle,
                                                   {at + F::kOutputPlane0, at + F::kOutputPlane1},
                                                   false, F::kPlaneSize)
                              : GeneralProcessLink(c.m_videoLinks, f, at + F::kOutputHandle,
                                                   {at + F::kOutputPlane0}, false, F::kPlaneSize);
            if (!out) {
                bits |= kGeneralResource;
                if (logged)
                    CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "%s: pOutputBuffer[%d] == 0\n",
                                   c.Name(), static_cast<int>(i));
            }
        }
        CBuffer* descriptor = nullptr;
        C::sGenericProcessRequest* record = nullptr;
        if (bits == 0) {
            descriptor = c.m_ioDescriptors ? c.m_ioDescriptors->Get(0) : nullptr;
            record = descriptor ? GenericProcessRecord(c, descriptor) : nullptr;
            if (!record) {
                bits |= kGeneralResource;
                if (descriptor)
                    descriptor->Release();
                descriptor = nullptr;
                if (logged)
                    CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "%s: pIODescrBuffer == 0\n",
                                   c.Name());
            }
        }
        if (bits != 0) {
            GenericProcessBuffersRelease(linked, std::size(linked));
            Write(f, F::kStatus, bits);
            return 0;
        }
        D d{};
        d.operationList = linked[kGenericOperations];
        d.actionList = linked[kGenericActions];
        d.metadata = linked[kGenericMeta];
        d.timeCode = IspTimeCodeGet();
        d.outputCount = outputs;
        std::copy(linked + kGenericOutput0, linked + kGenericOutput0 + outputs, d.outputs);
        std::memcpy(descriptor->PlaneAddress(0), &d, sizeof d);
        // The record takes the request's references; the descriptor's last release gives them
        // back, also when the post fails below.
        std::copy(std::begin(linked), std::end(linked), record->buffers);
        record->descriptor = descriptor;
        descriptor->ReleaseHookSet(record, &GenericProcessReturned);
        kfxMsg msg{};
        msg.header = KfxHeaderWord(kKfxMsgBuffers, 0, kKfxMsgBufferListSize);
        msg.body.list.count = 1;
        msg.body.list.buffers[0] = descriptor;
        CPipe* pipe = c.m_info[ch].requestPipes[kGeneralProcessPipe];
        const int status = pipe ? pipe->Post(&msg, 0) : -1;
        if (status != 0) {
            bits |= kGeneralResource;
            if (logged)
                CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "%s: hGeneralProcessPipe full\n",
                               c.Name());
        }
        descriptor->Release();
        Write(f, F::kStatus, bits);
        return status;
    }
    // ---- Raw reprocessing of one host frame ---------------------------------------------------
    // The request's places in the frame. A buffer is a plane's address, size and line stride
    // (32-bit), then the host's 64-bit name of it; an output has a second plane of its own.
    struct sRawFrameProcessFrame {
        static constexpr size_t kRaw = 12, kRawHandle = 24;
        static constexpr size_t kMeta = 32, kMetaSize = 36, kMetaHandle = 40;
        static constexpr size_t kOutput = 48, kOutputHandle = 60, kOutputPlane1 = 68;
        static constexpr size_t kNoGo = 92;
        static constexpr size_t kSecondMeta = 96, kSecondMetaSize = 100, kSecondMetaHandle = 104;
        static constexpr size_t kLength = 112;
    };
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
    static CBuffer* RawProcessLink(C& c, const Frame* f, size_t handleAt,
                                   std::initializer_list<size_t> planeAt, bool withStride) {
        void* addresses[2] = {};
        uint32_t sizes[2] = {}, strides[2] = {}, payloads[2] = {};
        size_t planes = 0;
        for (size_t at : planeAt) {
            const uint32_t address = Read<uint32_t>(f, at);
            const uint32_t size = Read<uint32_t>(f, at + 4);
            if (!address || !size || !CMMU::InHostWindow(address, size))
                return nullptr;
            addresses[planes] = platform::BusPointer(address, size);
            sizes[planes] = payloads[planes] = size;
            strides[planes] = withStride ? Read<uint32_t>(f, at + 8) : 0;
            planes++;
        }
        const uint64_t handle =
            Read<uint32_t>(f, handleAt) | uint64_t{Read<uint32_t>(f, handleAt + 4)} << 32;
        return c.m_hostLinks->BufferLink(handle, planes, addresses, sizes, strides, payloads);
    }
    // The metadata block's bytes where the host's window holds them; empty otherwise.
    static std::span<uint8_t> HostBlock(uint32_t address, uint32_t size) {
        if (!address || size < sizeof(sCIspMetaDataShared) || !CMMU::InHostWindow(address, size))
            return {};
        return {static_cast<uint8_t*>(platform::BusPointer(address, size)), size};
    }
    // The host hands a raw frame back with its metadata: the settings in force then are
    // restored, and the frame goes to the capture's reprocessing input with its output buffer.
    // A metadata block or buffer outside the host's shared memory is refused before anything
    // is linked or changed.
    static int RawFrameProcess(C& c, size_t ch, Frame* f, uint32_t, uint32_t*) {
        using F = sRawFrameProcessFrame;
        sDSCChannelInfo& info = c.m_info[ch];
        const auto address = [&](size_t at) {
            return reinterpret_cast<void*>(static_cast<uintptr_t>(Read<uint32_t>(f, at)));
        };
        CLogger::Print("Raw processing, pRaw = %p, meta = %p, output = %p\n", address(F::kRaw),
                       address(F::kMeta), address(F::kOutput));
        const std::span<uint8_t> meta =
            HostBlock(Read<uint32_t>(f, F::kMeta), Read<uint32_t>(f, F::kMetaSize));
        const uint32_t secondAddress = Read<uint32_t>(f, F::kSecondMeta);
        const std::span<uint8_t> second =
            HostBlock(secondAddress, Read<uint32_t>(f, F::kSecondMetaSize));
        CPipe* pipe = info.requestPipes[kReprocessPipe];
        if (meta.empty() || (secondAddress != 0 && second.empty()) || !pipe) {
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                           "[%s] CH = 0x%zx raw processing: metadata outside shared memory\n",
                           c.Name(), ch);
            return -1;
        }
        // Every buffer is linked before anything is restored, so that a refused request
        // changes nothing.
        CBuffer* linked[4] = {};  // raw, metadata, output, second metadata
        const auto release = [&] {
            for (CBuffer*& b : linked)
                if (b) {
                    b->Release();
                    b = nullptr;
                }
        };
        linked[0] = RawProcessLink(c, f, F::kRawHandle, {F::kRaw}, true);
        linked[1] = RawProcessLink(c, f, F::kMetaHandle, {F::kMeta}, false);
        if (secondAddress != 0)
            linked[3] = RawProcessLink(c, f, F::kSecondMetaHandle, {F::kSecondMeta}, false);
        if (!linked[0] || !linked[1] || (secondAddress != 0 && !linked[3])) {
            release();
            return -1;
        }
        // The host's output format, read once: format 0 has two planes, formats above 24 no
        // buffer.
        auto* output = HostSectionGet<sCIspMetaDataSharedOutput>(meta);
        const bool withOutput = Read<uint32_t>(f, F::kOutput) != 0 && output;
        const uint16_t format = withOutput ? output->formatCode : 0;
        if (withOutput && format < kReprocessOutputFormats) {
            linked[2] = format == 0 ? RawProcessLink(c, f, F::kOutputHandle,
                                                     {F::kOutput, F::kOutputPlane1}, true)
                                    : RawProcessLink(c, f, F::kOutputHandle, {F::kOutput}, true);
            if (!linked[2]) {
                release();
                return -1;
            }
        }
        RawReprocessMetadataProcess(meta, CalibrationPairRing());
        if (secondAddress != 0)
            RawReprocessMetadataProcess(second, CalibrationPairRing());
        if (withOutput) {
            // The back end reads its own code; the channel keeps the host's.
            info.reprocessOutputFormat = format;
            output->formatCode = BackEndFormatOf(format);
        }
        int status = c.RawReprocessConfigurationUpdate(ch, meta, false);
        if (CLSC* shading = c.ChannelLensShading(ch))
            status |= shading->ConfigRawReprocessLSC(nullptr, linked[1], nullptr, true);
        kfxMsg msg{};
        msg.header = KfxHeaderWord(kKfxMsgBuffers, 0, kKfxMsgBufferListSize);
        msg.body.list.count = 3;
        msg.body.list.buffers[0] = linked[0];
        msg.body.list.buffers[1] = linked[1];
        msg.body.list.buffers[2] = linked[2];
        const int posted = pipe->Post(&msg, 0);
        if (posted != 0)
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                           "[%s] CH = 0x%zx raw processing: reprocessing pipe full\n", c.Name(),
                           ch);
        // The pipe holds its own references to what it took.
        release();
        constexpr int kSettleTicks = 10;
        kfx::os::TaskDelay(kSettleTicks);
        CAlgoControlFennel* algo = Algo(c);
        if (posted == 0 && Read<uint16_t>(f, F::kNoGo) == 0 && algo)
            status |= algo->ReProcessingGo(ch);
        return posted != 0 ? -1 : status;
    }
    static constexpr size_t kReprocessPipe = 0;  // of the channel's request pipes
    // ---- The visual-inertial output ------------------------------------------------------------
    // Without the VIO processor each command answers 0 and does nothing.
    static CVioProcFennel* Vio(C& c) { return c.m_flow ? c.m_flow->VioProcGet() : nullptr; }
    static int VioSetConfig(C& c, size_t ch, Frame* f, uint32_t length, uint32_t*) {
        CVioProcFennel* vio = Vio(c);
        if (!vio)
            return 0;
        constexpr size_t kConfig = 20;
        const uint32_t type = Read<uint32_t>(f, kPayload);
        const uint32_t size = Read<uint32_t>(f, kPayload + 4);
        // The configuration is read from the frame, which must hold it.
        if (size > length - kConfig)
            return -1;
        CLogger::Print("[%s] CH = 0x%zx Set VIO action config: type %d, config %p size %d\n",
                       c.Name(), ch, static_cast<int>(type),
                       static_cast<const void*>(BytesOf(f) + kConfig), static_cast<int>(size));
        return vio->SetConfig(ch, static_cast<eCIspVioConfigType>(type), BytesOf(f) + kConfig,
                              size);
    }
    static int VioSetBlobSize(C& c, size_t ch, Frame* f, uint32_t, uint32_t*) {
        CVioProcFennel* vio = Vio(c);
        if (!vio)
            return 0;
        const uint32_t size = Read<uint32_t>(f, kPayload);
        CLogger::Print("[%s] CH = 0x%zx Set VIO blob size: %d\n", c.Name(), ch,
                       static_cast<int>(size));
        return vio->SetBlobSize(ch, size);
    }
    static int VioSetReserve(C& c, size_t ch, Frame* f, uint32_t, uint32_t*) {
        CVioProcFennel* vio = Vio(c);
        if (!vio)
            return 0;
        const uint32_t reserve = Read<uint32_t>(f, kPayload);
        const uint32_t dump = Read<uint32_t>(f, kPayload + 4);
        CLogger::Print("[%s] CH = 0x%zx Set VIO reserveSize: %d dumpSize: %d\n", c.Name(), ch,
                       static_cast<int>(reserve), static_cast<int>(dump));
        return vio->SetReserveSize(ch, reserve, dump);
    }
    // The output's size; the channel's VIO pool takes buffers of one plane of it.
    static int VioOutputSizeGet(C& c, size_t ch, Frame* f, uint32_t, uint32_t* reply) {
        CVioProcFennel* vio = Vio(c);
        if (!vio)
            return 0;
        const uint32_t size = vio->GetOutputSize(ch);
        CLogger::Print("[%s] CH = 0x%zx Get VIO output size: %d\n", c.Name(), ch,
                       static_cast<int>(size));
        if (CBufferPoolDynamic* pool =
                c.m_info[ch].pools[static_cast<size_t>(eCIspPoolKind::VIORaw)]) {
            const size_t sizes[1] = {size}, alignments[1] = {64}, strides[1] = {0};
            pool->Configure(1, sizes, alignments, strides);
        }
        Write(f, kPayload, size);
        *reply = kPayload + 4;
        return 0;
    }
    static int VioRunTimeParamSet(C& c, size_t ch, Frame* f, uint32_t, uint32_t*) {
        CVioProcFennel* vio = Vio(c);
        if (!vio)
            return 0;
        sCIspCmdChVioRunTimeParam params;
        std::memcpy(&params, f, sizeof params);
        CLogger::Print("[%s] CH = 0x%zx Set VIO parameters: frameRate %d thresh %d\n", c.Name(), ch,
                       static_cast<int>(params.frameRate), static_cast<int>(params.keyThreshold));
        const int status = vio->SetParameters(ch, &params);
        // The pipeline decimation's two VIO slots follow the rate: the first never runs faster
        // than it, the second runs at it.
        if (CPipelineDecimationService* decimation = CPipelineDecimationService::instance) {
            constexpr uint32_t kVioSlot = 21, kVioOutputSlot = 22;
            const uint32_t rate = params.frameRate != 0 ? params.frameRate : 1;
            float current = 0;
            int unused = -1, table = -1;
            decimation->IsSlotReadyToRun(kVioSlot, ch, 1, &current, unused, 1.0f, table);
            if (current > static_cast<float>(rate)) {
                unused = table = -1;
                decimation->AddOrModifyOneConfig(kVioSlot, ch, 1, rate, unused, table);
            }
            unused = table = -1;
            decimation->AddOrModifyOneConfig(kVioOutputSlot, ch, 1, rate, unused, table);
        }
        return status;
    }
    // Enabled, the VIO filter takes the channel's frames and the video flow feeds it; a scaled
    // input reads the auxiliary scaler's pyramid, whose buffers the enable asks for in the format
    // of the output that the tile statistics follow.
    static int VioEnableSet(C& c, size_t ch, Frame* f, uint32_t, uint32_t*) {
        CVioProcFennel* vio = Vio(c);
        if (!vio)
            return 0;
        CAlgoControlFennel* algo = Algo(c);
        const uint32_t enable = Read<uint32_t>(f, kPayload);
        int status = vio->SetEnable(ch, enable);
        if (algo)
            status |= algo->VIOEnable(ch, enable != 0);
        status |= enable ? c.m_flow->BindVio(ch) | c.m_flow->BindVFlowOutputVio(ch)
                         : c.m_flow->UnbindVio(ch) | c.m_flow->UnbindVFlowOutputVio(ch);
        if (enable) {
            const sDSCChannelInfo& info = c.m_info[ch];
            constexpr uint16_t kOneX = 1024;
            if (info.vioDownScale != kOneX) {
                size_t width = 0, height = 0;
                c.GetMaxFESOutputSize(width, height);
                const size_t source = info.tileStatSource < 3 ? info.tileStatSource : 0;
                constexpr bool kScale0 = false;
                status |= c.m_flow->RequestAuxsclPYRBuffers(
                    ch, width, height, info.pyramidChroma != 0, info.pyramidLevels,
                    info.output[source].format, kScale0);
            }
            if (algo)
                status |= algo->AuxSclPyrConfig(ch, info.pyramidEnabled != 0,
                                                info.pyramidChroma != 0, info.pyramidLevels);
        }
        CLogger::Print("[%s] CH = 0x%zx set enable: %d\n", c.Name(), ch, static_cast<int>(enable));
        return status;
    }
    // The input's size and stride: the preview output's stride at 1x, else the pyramid level's.
    static int VioInputConfigGet(C& c, size_t ch, Frame* f, uint32_t, uint32_t* reply) {
        CAlgoControlFennel* algo = Algo(c);
        if (!Vio(c))
            return 0;
        if (!algo)
            return -1;
        const sDSCChannelInfo& info = c.m_info[ch];
        algocontrol::sPyrVioOutputConfigInfo config{};
        const int status = algo->PYRVIOOutputConfig(ch, &config, info.vioDownScale);
        const uint32_t factor = info.vioDownScale >> 10;
        const size_t level = factor < 4 ? 0 : factor == 4 ? 1 : factor == 8 ? 2 : 3;
        const size_t stride = info.vioDownScale == 1024
                                  ? c.m_flow->PreviewOutputStrideGet(ch, info.tileStatSource)
                                  : c.m_flow->AuxSclPYRYOutputStrideGet(level);
        CLogger::Print("[%s] CH = 0x%zx VIO input format %d [%d, %d], stride[%d] %zu rc= %d\n",
                       c.Name(), ch, static_cast<int>(Read<uint32_t>(f, kPayload)),
                       static_cast<int>(config.width), static_cast<int>(config.height),
                       static_cast<int>(level), stride, status);
        Write(f, 16, config.width);
        Write(f, 20, static_cast<uint32_t>(stride));
        Write(f, 24, config.height);
        *reply = 28;
        return status;
    }
    // A factor of 1, 2, 4, 8 or 16 (1/1024) below 0x4400; any other becomes 2048. Unless the host
    // configured the auxiliary scaler's pyramid, the factor chooses its level.
    static int VioDownScaleFactorSet(C& c, size_t ch, Frame* f, uint32_t, uint32_t*) {
        if (!Vio(c))
            return 0;
        sDSCChannelInfo& info = c.m_info[ch];
        uint16_t factor = Read<uint16_t>(f, kPayload);
        const bool faces = Read<uint8_t>(f, kPayload + 2) != 0;
        const uint32_t whole = factor >> 10;
        if (factor >= 0x4400 ||
            (whole != 1 && whole != 2 && whole != 4 && whole != 8 && whole != 16)) {
            if (c.DbgLevelGet() >= kDbgLevelError)
                CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                               "unsupported downscale factor=%#x,%d!\n",
                               static_cast<unsigned>(factor), static_cast<int>(factor));
            factor = 2048;
            Write(f, kPayload, factor);
        }
        info.vioDownScale = factor;
        if (!info.pyramidEnabled) {
            const uint32_t scale = factor >> 10;
            info.pyramidLevels = faces         ? 4
                                 : scale == 1  ? 0
                                 : scale == 4  ? 2
                                 : scale == 8  ? 3
                                 : scale == 16 ? 4
                                               : 1;
        }
        int status = 0;
        if (CVideoFlowFennel* flow = c.m_flow->VideoFlowGet())
            status = flow->SetVIODownScaleFactor(ch, factor);
        CLogger::Print("[%s] CH = 0x%zx VIO down scaling factor=%#x,%d bEnableFD=%d\n", c.Name(),
                       ch, static_cast<unsigned>(factor), static_cast<int>(factor), faces ? 1 : 0);
        return status;
    }
    static int CameraProcessingConfig(C& c, size_t ch, Frame* f, uint32_t, uint32_t*) {
        CAlgoControlFennel* algo = Algo(c);
        if (!algo)
            return -1;
        const uint32_t mode = Read<uint32_t>(f, kPayload);
        const int status = algo->CameraProcessingConfig(ch, mode);
        CLogger::Print("[%s] CH = 0x%x Cam Processing Config [%d]\n", c.Name(),
                       static_cast<unsigned>(ch), static_cast<int>(mode));
        return status;
    }
    // The camera's devices check the selected configuration: the projector while the capture's
    // validation bit (19 of property 0x5A2) is set, after a frame when it already was, then the
    // sensor and the power supply. The answer is 1 at 12 when none found a fault, and the OR of
    // their findings at 16.
    static constexpr uint32_t kValidationProperty = 0x5A2;
    static constexpr uint32_t kValidationBit = 1u << 19;
    static int ValidateConfig(C& c, size_t ch, Frame* f, uint32_t, uint32_t* reply) {
        CICBase* capture = c.ChannelCapture(ch);
        if (!capture)
            return -1;
        sCICInfo info{};
        capture->InfoGet(ch, &info);
        uint32_t property = 0;
        capture->PropertyRead(ch, kValidationProperty, &property);
        capture->PropertyWrite(ch, kValidationProperty, property | kValidationBit);
        // A frame of the current rate (8.8 frames a second) in ticks.
        if ((property & kValidationBit) != 0 && info.frameRate != 0)
            kfx::os::TaskDelay(1024000u / info.frameRate);
        uint32_t projector = 0, sensor = 0, power = 0;
        capture->ProjectorValidateConfig(ch, info.frameCount, &projector);
        capture->PropertyWrite(ch, kValidationProperty, property & ~kValidationBit);
        capture->SensorValidateConfig(ch, &sensor);
        capture->PowerSupplyValidateConfig(ch, &power);
        const uint32_t faults = projector | sensor | power;
        Write<uint32_t>(f, kPayload, faults == 0 ? 1 : 0);
        Write<uint32_t>(f, 16, faults);
        *reply = 20;
        CLogger::Print("[%s] CH = 0x%x Validate:%d (Projector=%d Sensor=%d PowerSupply=%d)\n",
                       c.Name(), static_cast<unsigned>(ch), faults == 0 ? 1 : 0,
                       static_cast<int>(projector), static_cast<int>(sensor),
                       static_cast<int>(power));
        return 0;
    }
    // The compression of the strip-processing engine's input and output, as the frame holds it.
    static int GeneralProcessCompressConfig(C& c, size_t, Frame* f, uint32_t, uint32_t*) {
        CIspEngineAgent* agent = c.EngineAgent();
        if (!agent)
            return -1;
        return agent->StripProcessingCompressConfigSet(
            reinterpret_cast<sCIspCmdChGeneralProcessCompressConfig*>(f));
    }

    // ---- Crops, zoom and the front-end scaler ------------------------------------------------
    static int MsSwitchoverZoomFactorGet(C& c, size_t ch, Frame* f, uint32_t, uint32_t* reply) {
        // The channel word names the camera of the session, not a channel of its own.
        const uint32_t camera = Read<uint16_t>(f, 8);
        Write<uint16_t>(f, kPayload,
                        SwitchoverZoomFactor(PlatformId(), camera, c.m_info[ch].multiCamFovDelta));
        *reply = kPayload + 2;
        return 0;
    }
    // A window of the reference camera (thousandths of its raw image) as camera `target` of the
    // group sees it: scaled about the centre by the cameras' field-of-view ratios (1/1024). The
    // group's mode is the board's default: on board 175 the wide camera (bit 4) is the
    // reference, elsewhere the rear pair's first (bit 0).
    static constexpr uint32_t kBoardWideReference = 175;
    static sCIspRectNormalized MapRefCamNormalizedRect2TargetCam(const C& c, size_t target,
                                                                 const sCIspRectNormalized& in) {
        const uint32_t mode = PlatformId() == kBoardWideReference ? 0x11 : 0x03;
        const auto fov = [&](size_t ch, size_t k) -> float {
            return ch < c.m_channelCount ? c.m_info[ch].multiCamFovDelta[k] : 0.0f;
        };
        const auto ratio = [](float num, float den) { return den != 0.0f ? num / den : 1.0f; };
        float d = 1.0f;
        if (mode & 0x10) {
            if (target == 0)
                d = ratio(1024.0f, fov(0, 1));
            else if (target == 1)
                d = ratio(1048576.0f, fov(1, 0) * fov(1, 1));
        } else if (mode & 0x01) {
            if (target == 1)
                d = ratio(1024.0f, fov(1, 0));
            else if (target == 4)
                d = fov(4, 1) / 1024.0f;
        } else {
            if (target == 0)
                d = fov(0, 0) / 1024.0f;
            else if (target == 4)
                d = fov(4, 0) * fov(4, 1) / 1048576.0f;
        }
        sCIspRectNormalized out = in;
        CProcWindowService::MapRawNormalizedRect(d, in, &out);
        return out;
    }
    // The region of interest of the cameras' own control (exposure and focus on the sensor):
    // the host's window for this channel, or, for the whole group, mapped to each camera.
    static int CameraControlRoiOn(C& c, size_t ch, const sCIspRectNormalized& n) {
        CICBase* capture = c.ChannelCapture(ch);
        if (!capture)
            return -1;
        sBTRect rect{n.x, n.y, n.width, n.height};
        const int status = capture->CameraControlROISet(ch, &rect);
        // TODO(focus): with phase-detection focus enabled on the channel (`CPDAF::isEnabled`),
        // `CPDAF::setVisibleRect` (channel, rect, sensor kind < 119).
        return status;
    }
    static int CameraControlRoiSet(C& c, size_t ch, Frame* f, uint32_t, uint32_t*) {
        const sCIspRectNormalized n = Read<sCIspRectNormalized>(f, kPayload);
        // A window the validator refuses changes nothing; its answer (1) is the command's, and
        // the out-word says the window was invalid.
        if (NormalizedWindowInvalid(n)) {
            c.m_channelSpare = kSpareNotApplied;
            return 1;
        }
        const bool group =
            Read<int32_t>(f, 8) < 0 || (c.m_multiBitEnable && c.m_multiCamSession.active);
        if (!group)
            return CameraControlRoiOn(c, ch, n);
        const uint8_t g = ch < sMultiCamMembership::kChannels ? c.m_multiCam.group[ch]
                                                              : sMultiCamMembership::kNoGroup;
        uint32_t mask = g < sMultiCamMembership::kGroups ? c.m_multiCam.groupMask[g] : 0;
        if (mask == 0)
            mask = PlatformId() == kBoardWideReference ? 0b10001u : 0b00011u;
        int status = 0;
        for (size_t target = 0; target < c.m_channelCount; target++)
            if (mask >> target & 1)
                status =
                    CameraControlRoiOn(c, target, MapRefCamNormalizedRect2TargetCam(c, target, n));
        return status;
    }
    // The back end keeps the field of view centred: its scaler's property, kept on the channel.
    static constexpr uint32_t kBesPropertyCentredFov = 0x808;
    static int CentredFovEnable(C& c, size_t ch, Frame* f, uint32_t, uint32_t*) {
        CAlgoControlFennel* algo = Algo(c);
        if (!algo)
            return -1;
        const bool on = Read<uint16_t>(f, kPayload) != 0;
        const int status = algo->PropertyWrite(ch, kBesPropertyCentredFov, on ? 1 : 0);
        c.m_info[ch].centredFov = on ? 1 : 0;
        return status;
    }
    static int SecondaryScalerSourceSet(C& c, size_t ch, Frame* f, uint32_t, uint32_t*) {
        const bool cascade = Read<uint32_t>(f, kPayload) == 1;
        c.m_info[ch].synchronisedZoom = cascade ? 1 : 0;
        if (CAlgoControlFennel* algo = Algo(c))
            algo->AuxSclCascadeEnable(ch, cascade ? 1 : 0);
        if (CProcWindowService::instance)
            CProcWindowService::instance->AuxSclCascadeEn(ch, cascade);
        return 0;
    }
    // A channel joins or leaves the host's multi-camera use; from the second member on, the
    // exposure and white-balance filters learn every channel's group.
    // While the host's multi-camera session is open, the session says which channels work
    // together and the enable is ignored.
    static int MultiCamEnableSet(C& c, size_t ch, Frame* f, uint32_t, uint32_t*) {
        if (c.m_multiCamSession.active) {
            if (c.DbgLevelGet() >= kDbgLevelWarning)
                CLogger::Error("WRN: ", __FILE_NAME__, __LINE__,
                               "MultiCamSession Active, ignore old API, Cnt %d activeChMask %x\n",
                               static_cast<int>(c.m_multiCamSession.count),
                               static_cast<unsigned>(c.m_multiCamSession.mask));
            return 0;
        }
        const bool on = Read<uint8_t>(f, kPayload) != 0;
        c.m_info[ch].multiCamMember = on ? 1 : 0;
        switch (MultiCamEnable(c.m_multiCam, ch, on)) {
        case eMultiCamChange::kRefused:
            return -1;
        case eMultiCamChange::kNone:
            return 0;
        case eMultiCamChange::kSessionSet:
            break;
        }
        constexpr uint8_t kSessionCount = 2;
        int status = 0;
        if (CAEBase* ae = c.ChannelExposure(ch))
            status = ae->MultiCamSessionSet(ch, kSessionCount, c.m_multiCam.group);
        if (CAWBBase* awb = c.ChannelWhiteBalance(ch))
            status = awb->MultiCamSessionSet(ch, kSessionCount, c.m_multiCam.group);
        return status;
    }
    // The exposure ratio of this camera to its master (Q8), or the module's calibrated one where
    // the two are close: the capture, the exposure filter, the algorithm control and the
    // occlusion detector take it.
    static int AeMasterSlaveRatioSet(C& c, size_t ch, Frame* f, uint32_t, uint32_t*) {
        constexpr uint32_t kCaptureRatio = 0x534, kExposureRatio = 0x10F;
        constexpr float kOne = 256.0f;
        const float requested = static_cast<float>(Read<uint32_t>(f, kPayload)) / kOne;
        float ratio = requested;
        CICBase* capture = c.m_info[ch].capture;
        sCICHwInfo hw{};
        if (capture && capture->HwInfoGet(ch, &hw, false) == 0) {
            sDualColorReCalData recal;
            std::memcpy(&recal, hw.dualColorReCal, sizeof recal);
            ratio = MasterSlaveRatio(requested, recal.mode != 0, recal.aeRatio);
        }
        const auto value = static_cast<uint32_t>(std::lround(ratio * kOne));
        int status = capture ? capture->PropertyWrite(ch, kCaptureRatio, value) : -1;
        CAEBase* ae = c.ChannelExposure(ch);
        status |= ae ? ae->PropertyWrite(ch, kExposureRatio, value, kfx::os::kWaitForever) : -1;
        if (CAlgoControlFennel* algo = Algo(c))
            status |= algo->AEMasterSlaveRatioSet(ch, ratio);
        if (FOD* fod = c.m_flow ? c.m_flow->FODGet() : nullptr)
            fod->SetSyncExposureRatio(ratio);
        CLogger::Print("[%s] CH = 0x%x   AE M/S ratio [%6.4f]->[%6.4f] %s\n", c.Name(),
                       static_cast<unsigned>(ch), static_cast<double>(requested),
                       static_cast<double>(ratio), Outcome(status));
        return status;
    }
    // ---- Crops and the front-end scaler ------------------------------------------------------
    static sFesSensor FesSensorOf(const sDSCChannelInfo& info) {
        sFesSensor s;
        s.width = info.sensorWidth;
        s.height = info.sensorHeight;
        s.sideBySide = info.sbsEnable != 0;
        s.reference = info.reference;
        return s;
    }
    static void ComputeSinglePipelineMaxFESOutputSize(sDSCChannelInfo& info) {
        const sFesSize max = SinglePipelineMaxFESOutputSize(FesSensorOf(info), kFesOutputLimit);
        info.maxFesOutputWidth = static_cast<uint16_t>(max.width);
        info.maxFesOutputHeight = static_cast<uint16_t>(max.height);
    }
    // The front-end scaler's output size. A stopped channel's capture takes it with the window
    // at once; outputs without a crop of their own crop the whole output.
    static int ProcessFESSizeCommand(C& c, size_t ch, uint32_t width, uint32_t height) {
        sDSCChannelInfo& info = c.m_info[ch];
        CAlgoControlFennel* algo = Algo(c);
        if (!algo)
            return -1;
        info.fesOutputWidth = static_cast<uint16_t>(width);
        info.fesOutputHeight = static_cast<uint16_t>(height);
        int status = algo->FSCLOutputSizeSet(ch, info.fesOutputWidth, info.fesOutputHeight);
        if (!info.started && info.capture) {
            sBTRect window = BTRectOf(info.fesCrop);
            status |=
                info.capture->FSCLSizeSet(ch, &window, info.fesOutputWidth, info.fesOutputHeight);
        }
        for (uint32_t k = 0; k < 2; k++) {
            if (info.cropRequested[k])
                continue;
            info.outputCrop[k].width = info.oneXCrop[k].width = width;
            info.outputCrop[k].height = info.oneXCrop[k].height = height;
            status |= algo->Zoom1xCropSet(ch, BTRectOf(info.oneXCrop[k]), k);
        }
        if (!info.cropRequested[2])
            info.yccWindow = {0, info.yccWindow.y, width, height};
        info.fesOutputSizeSet = 1;
        return status;
    }
    // A host crop that changed is filed with the processing windows as crop `index` (as a zoom
    // files its chain), so that a window mapped between the outputs sees the crops in use.
    static void CropWindowFile(const sDSCChannelInfo& info, size_t ch, size_t index,
                               const sCIspRect& rect) {
        CProcWindowService* windows = CProcWindowService::instance;
        if (!windows)
            return;
        sProcWindowRect rects{};
        rects.crop[index] = BTRectOf(rect);
        sProcWindowSetArgs args = WindowArgsOf(info);
        args.cropMask = 1u << index;
        args.sizeMask = 0;
        windows->ProcWindowSet(ch, 0, rects, sProcWindowSize{}, args);
    }
    // What the front-end scaler reads; it is also its window at zoom 1x.
    static int ProcessFESCropCommand(C& c, size_t ch, const sCIspRect& rect) {
        sDSCChannelInfo& info = c.m_info[ch];
        CAlgoControlFennel* algo = Algo(c);
        if (!algo)
            return -1;
        info.fesCrop = info.oneXFesWindow = rect;
        sBTRect window = BTRectOf(rect);
        int status = algo->FSCLCropSet(ch, window);
        if (info.capture) {
            info.capture->Zoom1xFESCropSet(ch, &window);
            if (!info.started)
                status |= info.capture->FSCLSizeSet(ch, &window, info.fesOutputWidth,
                                                    info.fesOutputHeight);
        }
        // The stream's pictures pass the front-end scaler from here on.
        if (CProcWindowService* windows = CProcWindowService::instance)
            windows->FsclEnableSet(ch, true, false);
        CropWindowFile(info, ch, kZoomWindowFrontEnd, rect);
        CLogger::Print(
            "[%s] CH = 0x%x  FES CROP -> [%d, %d][%d, %d] sensor [%d, %d], FSCL output [%d, %d]\n",
            c.Name(), static_cast<unsigned>(ch), static_cast<int>(rect.x), static_cast<int>(rect.y),
            static_cast<int>(rect.width), static_cast<int>(rect.height),
            static_cast<int>(info.sensorWidth), static_cast<int>(info.sensorHeight),
            info.fesOutputWidth, info.fesOutputHeight);
        return status;
    }
    // Back-end crop `k` (output 0 or 1). A streaming channel's capture pauses while the crop
    // changes, so that no frame is processed with half the new geometry.
    static int ProcessBESCropCommand(C& c, size_t ch, const sCIspRect& rect, uint32_t k) {
        sDSCChannelInfo& info = c.m_info[ch];
        CAlgoControlFennel* algo = Algo(c);
        if (!algo)
            return -1;
        const sCIspRect& asked = info.cropRequest[k];
        CLogger::Print(
            "[%s] CH = 0x%x  BES[%d] CROP -> [%d, %d][%d, %d] within [%d, %d][%d, %d]  original "
            "crop = [%d %d %d %d]\n",
            c.Name(), static_cast<unsigned>(ch), static_cast<int>(k), static_cast<int>(rect.x),
            static_cast<int>(rect.y), static_cast<int>(rect.width), static_cast<int>(rect.height),
            0, 0, static_cast<int>(info.fesOutputSizeSet ? info.fesOutputWidth : info.sensorWidth),
            static_cast<int>(info.fesOutputSizeSet ? info.fesOutputHeight : info.sensorHeight),
            static_cast<int>(asked.x), static_cast<int>(asked.y), static_cast<int>(asked.width),
            static_cast<int>(asked.height));
        int status = 0;
        if (!(rect == info.outputCrop[k])) {
            eStreamingMode mode = eStreamingMode::DmaAndOnTheFly;
            const bool pause = info.started && info.capture;
            if (pause) {
                info.capture->StreamingModeGet(ch, &mode, true);
                info.capture->StreamingModeSet(ch, eStreamingMode::None, true);
            }
            info.outputCrop[k] = rect;
            // TODO(faces): the face detector's crop follows the output crops.
            if (!info.outputConfigPending)
                status = c.CropRegionSet(ch);
            if (pause)
                info.capture->StreamingModeSet(ch, mode, true);
            info.oneXCrop[k] = rect;
            status |= algo->Zoom1xCropSet(ch, BTRectOf(rect), k);
            CropWindowFile(info, ch, kZoomWindowOutput0 + k, rect);
        } else if (!info.started) {
            status = algo->ScalerCropSet(ch, BTRectOf(info.outputCrop[k]), k);
        }
        return status;
    }
    // The YCC window: stored on a streaming channel (the next zoom or configuration applies it),
    // given to the colour back end on a stopped one.
    static int ProcessYCCCropCommand(C& c, size_t ch, const sCIspRect& rect) {
        sDSCChannelInfo& info = c.m_info[ch];
        CAlgoControlFennel* algo = Algo(c);
        if (!algo)
            return -1;
        const sCIspRect& asked = info.cropRequest[2];
        CLogger::Print(
            "[%s] CH = 0x%x  YCC CROP -> [%d, %d][%d, %d]  original crop = [%d %d %d %d]\n",
            c.Name(), static_cast<unsigned>(ch), static_cast<int>(rect.x), static_cast<int>(rect.y),
            static_cast<int>(rect.width), static_cast<int>(rect.height), static_cast<int>(asked.x),
            static_cast<int>(asked.y), static_cast<int>(asked.width),
            static_cast<int>(asked.height));
        const bool changed = !(rect == info.yccWindow);
        info.yccWindow = rect;
        if (info.started)
            return 0;
        if (changed) {
            CropWindowFile(info, ch, kZoomWindowYcc, rect);
            const sBTRect crop = BTRectOf(rect);
            if (info.capture)
                info.capture->ProcWindowSizeSet(ch, kProcWindowYCC, &crop, nullptr);
        }
        return algo->ClrProcCropSet(ch, BTRectOf(info.yccWindow), 0);
    }
    // Re-maps every crop request through the smallest front-end output that covers them all.
    static int ApplyFESAdjustment(C& c, size_t ch) {
        sDSCChannelInfo& info = c.m_info[ch];
        bool valid[3];
        for (size_t i = 0; i < 3; i++)
            valid[i] = info.cropRequested[i] != 0;
        const sFesSizing sizing =
            OptimizeFESSize(FesSensorOf(info), info.cropRequest, valid,
                            std::span(&info.fourthWindow, info.fourthWindowEnabled ? 1 : 0));
        if (!sizing.any)
            return 0;
        int status = ProcessFESSizeCommand(c, ch, sizing.output.width, sizing.output.height);
        status |= ProcessFESCropCommand(c, ch, sizing.crop);
        const sFesSize out{info.fesOutputWidth, info.fesOutputHeight};
        for (uint32_t k = 0; k < 3; k++) {
            if (!valid[k])
                continue;
            const sCIspRect crop = FesAdjustedCrop(info.cropRequest[k], info.reference,
                                                   info.fesCrop, out, k == 2 && info.yccAlign);
            status =
                k < 2 ? ProcessBESCropCommand(c, ch, crop, k) : ProcessYCCCropCommand(c, ch, crop);
        }
        return status;
    }
    // A crop beyond the front-end scaler's output is logged; the hardware clips it.
    static void CropBoundsCheck(C& c, size_t ch, const char* what, const sCIspRect& r) {
        const sDSCChannelInfo& info = c.m_info[ch];
        if (uint64_t{r.x} + r.width <= info.fesOutputWidth &&
            uint64_t{r.y} + r.height <= info.fesOutputHeight)
            return;
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                       "Invalid %s crop [%d %d %d %d]  FES output [%d %d] ch = %d!\n", what,
                       static_cast<int>(r.x), static_cast<int>(r.y), static_cast<int>(r.width),
                       static_cast<int>(r.height), info.fesOutputWidth, info.fesOutputHeight,
                       static_cast<int>(ch));
    }
    template <uint32_t K>
    static int CropSet(C& c, size_t ch, Frame* f, uint32_t, uint32_t*) {
        sDSCChannelInfo& info = c.m_info[ch];
        const sCIspRect rect = RectAt(f, kPayload);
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
    static int CropGet(C& c, size_t ch, Frame* f, uint32_t, uint32_t* reply) {
        const sDSCChannelInfo& info = c.m_info[ch];
        const sCIspRect& crop = info.cropRequest[K];
        sCIspRect input{};
        input.width = info.fesOutputSizeSet ? uint32_t{info.fesOutputWidth} : info.sensorWidth;
        input.height = info.fesOutputSizeSet ? uint32_t{info.fesOutputHeight} : info.sensorHeight;
        Write(f, kPayload, crop);
        Write(f, kPayload + sizeof crop, input);
        *reply = kPayload + 2 * sizeof crop;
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
    static int YccDmaOutConfigSet(C& c, size_t ch, Frame* f, uint32_t length, uint32_t*) {
        sDSCChannelInfo& info = c.m_info[ch];
        const uint32_t stride = Read<uint32_t>(f, kPayload);
        const uint32_t range = Read<uint32_t>(f, 16);
        const uint32_t height = Read<uint32_t>(f, 20);
        const uint32_t format = Read<uint32_t>(f, 24);
        // An older host's frame ends before the compression byte: its output is uncompressed.
        constexpr size_t kCompression = 28;
        const bool compressed = length > kCompression && Read<uint8_t>(f, kCompression) != 0;
        info.yccAlign = compressed ? 1 : 0;
        info.yccFormat = format;
        int status = 0;
        if (compressed) {
            if (info.fesOutputSizeSet && info.fesAutoAdjust) {
                sCIspRect aligned = info.yccWindow;
                aligned.x &= ~31u;
                aligned.y &= ~7u;
                status |= ProcessYCCCropCommand(c, ch, aligned);
            }
            const sCIspRect& w = info.yccWindow;
            if (w.x % 32 != 0 || w.y % 8 != 0)
                CLogger::Error("WRN: ", __FILE_NAME__, __LINE__,
                               "YCC compression constraint not met! crop = [%d %d %d %d] ch = %d\n",
                               static_cast<int>(w.x), static_cast<int>(w.y),
                               static_cast<int>(w.width), static_cast<int>(w.height),
                               static_cast<int>(ch));
        }
        if (CBufferPoolDynamic* pool = info.pools[static_cast<size_t>(eCIspPoolKind::YCCProcDMA)]) {
            const size_t sizes[2] = {size_t{stride} * height, size_t{stride} * (height / 2)};
            const size_t strides[2] = {stride, stride};
            const size_t alignments[2] = {64, 64};
            pool->Configure(2, sizes, alignments, strides);
        }
        info.yccEnabled = 1;
        status |= c.ZoomReapply(ch);
        status |= c.OutputColorRangeConfig(ch, range, kOutputMain);
        for (size_t o = 0; o < 2; o++)
            info.output[o].range = range;
        // Older hosts send no compression byte: the format stays the colour back end's.
        if (length >= 32) {
            CAlgoControlFennel* algo = Algo(c);
            if (!algo)
                return -1;
            status |= algo->ClrProcOutputFormatSet(ch, format, compressed);
            status |= algo->ClrProcOutputEnable(ch, true, info.started ? info.zoomSequence : 0);
        }
        return status;
    }
    static int YccCaptureDmaOutConfigSet(C& c, size_t ch, Frame* f, uint32_t, uint32_t*) {
        sDSCChannelInfo& info = c.m_info[ch];
        const uint32_t stride = Read<uint32_t>(f, kPayload);
        const uint32_t range = Read<uint32_t>(f, 16);
        const uint32_t height = Read<uint32_t>(f, 20);
        const auto kind = static_cast<size_t>(eCIspPoolKind::CaptureOutputYCC);
        if (CBufferPoolDynamic* pool = info.pools[kind]) {
            const size_t size = size_t{stride} * height, strides = stride, alignment = 64;
            pool->Configure(1, &size, &alignment, &strides);
        }
        int status = c.OutputColorRangeConfig(ch, range, kOutputCapture);
        CAlgoControlFennel* algo = Algo(c);
        if (!algo)
            return -1;
        status |= algo->ClrProcOutputEnable(ch, true, info.started ? info.zoomSequence : 0);
        return status;
    }
    static int YccCropSet(C& c, size_t ch, Frame* f, uint32_t, uint32_t*) {
        sDSCChannelInfo& info = c.m_info[ch];
        const sCIspRect rect = RectAt(f, kPayload);
        info.cropRequest[2] = rect;
        info.cropRequested[2] = 1;
        if (info.fesOutputSizeSet) {
            CropBoundsCheck(c, ch, "YCC", rect);
            if (info.fesAutoAdjust) {
                ApplyFESAdjustment(c, ch);
                return 0;
            }
        }
        ProcessYCCCropCommand(c, ch, rect);
        return 0;
    }
    // The YCC capture output's crop: the capture's window 6 takes it, a channel that does not
    // stream yet files it with the processing windows, and the front end's window holds it from
    // then on (through the front-end sizing when the host lets the crops re-map).
    static int YccCaptureCropSet(C& c, size_t ch, Frame* f, uint32_t, uint32_t*) {
        sDSCChannelInfo& info = c.m_info[ch];
        info.fourthWindow = RectAt(f, kPayload);
        info.fourthWindowEnabled = 1;
        const sBTRect crop = BTRectOf(info.fourthWindow);
        const int status =
            info.capture ? info.capture->ProcWindowSizeSet(ch, kProcWindowFourth, &crop, nullptr)
                         : -1;
        if (!info.started && CProcWindowService::instance) {
            sProcWindowRect rects{};
            rects.crop[kYccCaptureWindow] = crop;
            sProcWindowSetArgs args = WindowArgsOf(info);
            args.cropMask = 1u << kYccCaptureWindow;
            args.sizeMask = 0;
            CProcWindowService::instance->ProcWindowSet(ch, 0, rects, sProcWindowSize{}, args);
        }
        if (info.fesOutputSizeSet && info.fesAutoAdjust)
            ApplyFESAdjustment(c, ch);
        return status;
    }
    static int FesCropSet(C& c, size_t ch, Frame* f, uint32_t, uint32_t*) {
        const sCIspRect rect = RectAt(f, kPayload);
        ComputeSinglePipelineMaxFESOutputSize(c.m_info[ch]);
        return ProcessFESCropCommand(c, ch, rect);
    }
    static int FesOutputSizeSet(C& c, size_t ch, Frame* f, uint32_t, uint32_t*) {
        const uint32_t width = Read<uint32_t>(f, kPayload), height = Read<uint32_t>(f, 16);
        // The sizes reach 16-bit fields of the scaler: larger ones are refused, not cut.
        if (width == 0 || height == 0 || width > 0xFFFF || height > 0xFFFF)
            return -1;
        ComputeSinglePipelineMaxFESOutputSize(c.m_info[ch]);
        return ProcessFESSizeCommand(c, ch, width, height);
    }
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
    static sProcWindowSetArgs WindowArgsOf(const sDSCChannelInfo& info) {
        sProcWindowSetArgs args;
        args.bypass = info.sbsEnable != 0;
        args.binning = BinningShiftOf(info) != 0;
        return args;
    }
    static sZoomLimitInputs ZoomLimitInputsOf(const sDSCChannelInfo& info) {
        sZoomLimitInputs in;
        in.platform = PlatformId();
        in.chip = ChipIDGet();
        in.sensor = info.sensorId;
        in.configuration = info.configNum;
        for (size_t o = 0; o < 2; o++) {
            in.output[o][0] = info.output[o].width;
            in.output[o][1] = info.output[o].height;
            in.maxOutput[o][0] = info.rawWidth;
            in.maxOutput[o][1] = info.rawHeight;
        }
        const bool raw = info.rawWidth != 0 && info.rawHeight != 0;
        in.primaryOutput = raw && info.output[0].configured;
        in.secondaryOutput = raw && info.output[1].configured;
        in.frontEnd =
            info.fesOutputSizeSet && info.fesOutputWidth != 0 && info.fesOutputHeight != 0;
        in.frontEndWidth = info.oneXFesWindow.width;
        in.frontEndHeight = info.oneXFesWindow.height;
        in.scalerWidth = in.binnedWidth = info.fesOutputWidth;
        in.scalerHeight = info.fesOutputHeight;
        in.sbsEnable = info.sbsEnable != 0;
        return in;
    }
    static sZoomChannel ZoomChannelOf(const sDSCChannelInfo& info) {
        sZoomChannel z;
        z.chip = ChipIDGet();
        z.fhsShift = BinningShiftOf(info);
        z.rawWidth = info.rawWidth;
        z.rawHeight = info.rawHeight;
        z.sbsEnable = info.sbsEnable != 0;
        z.frontEndSizeSet = info.fesOutputSizeSet != 0;
        z.fesOutputWidth = info.fesOutputWidth;
        z.fesOutputHeight = info.fesOutputHeight;
        z.sensorWindow = info.sensorWindow;
        // Until the host crops, the front end and both outputs see the whole picture at 1x.
        const sCIspRect whole{0, 0, info.rawWidth, info.rawHeight};
        z.oneXFrontEndWindow = info.oneXFesWindow.width != 0 ? info.oneXFesWindow : whole;
        z.yccWindow = info.yccWindow;
        z.yccEnable = info.yccEnabled != 0;
        z.yccAlign = info.yccAlign != 0;
        z.synchronisedZoom = info.synchronisedZoom != 0;
        // No command places the third processing window: it stays disabled.
        z.fourthWindow = info.fourthWindow;
        z.fourthEnable = info.fourthWindowEnabled != 0;
        for (size_t o = 0; o < 2; o++) {
            z.oneXCrop[o] = info.oneXCrop[o].width != 0 ? info.oneXCrop[o] : whole;
            z.output[o][0] = info.output[o].width;
            z.output[o][1] = info.output[o].height;
            z.outputEnable[o] = info.output[o].configured != 0;
        }
        // Where the configuration's tuning lets the zoom crop, and to what alignment.
        z.cropOption = info.cropOption;
        z.limits = ComputeMaxZoomFactor(ZoomLimitInputsOf(info));
        return z;
    }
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
    static void YccZoomFollow(C& c, size_t ch, const sZoomGeometry& g) {
        if (!g.clearYccZoom || !c.m_flow)
            return;
        if (CAlgoControlFennel* algo = c.m_flow->AlgoControlGet())
            algo->ClrProcOutputZoomUpdate(ch, 1);
    }
    static sZoomGeometry ZoomGeometryOf(C& c, size_t ch, uint32_t factor, bool notStarted) {
        const sDSCChannelInfo& info = c.m_info[ch];
        const CTuningCropLimits limits(c.ConfigTuning(info), info);
        sZoomChannel z = ZoomChannelOf(info);
        z.sensorCropLimits = &limits;
        const sZoomGeometry g = MapZoomFactor(z, factor, notStarted);
        YccZoomFollow(c, ch, g);
        return g;
    }
    static sPerOutputZoomGeometry PerOutputZoomGeometryOf(C& c, size_t ch,
                                                          const uint16_t (&factors)[3],
                                                          bool notStarted) {
        const sDSCChannelInfo& info = c.m_info[ch];
        const CTuningCropLimits limits(c.ConfigTuning(info), info);
        sZoomChannel z = ZoomChannelOf(info);
        z.sensorCropLimits = &limits;
        const sPerOutputZoomGeometry g = MapPerOutputZoomFactor(z, factors, notStarted);
        YccZoomFollow(c, ch, g.common);
        return g;
    }
    // Keeps a zoom's geometry in the channel's record and describes it for the capture. `factor`
    // is the zoom's first factor, which the YCC output's scaler window follows; `atConfig` marks
    // the zoom a channel takes with its configuration, which a synchronising capture applies at
    // once instead of at the group's next frame; `notStarted` a zoom given before the channel
    // streams; `backEnd` the back-end scalers' split of a synchronised channel.
    static sZoomParam ZoomGeometryTake(sDSCChannelInfo& info, const sZoomGeometry& g,
                                       const sCIspRect (&crops)[2], uint32_t factor, bool atConfig,
                                       bool notStarted, const uint16_t (&window)[2] = kNoZoomWindow,
                                       const sBESZoom* backEnd = nullptr) {
        info.zoomSequence++;
        info.sensorWindow = g.sensorWindow;
        info.frontEndCrop = g.frontEndCrop;
        info.fesCrop = g.frontEndWindow;
        for (size_t o = 0; o < 2; o++)
            info.outputCrop[o] = crops[o];
        // Side by side and unsized by the host, the front-end scaler writes the window it reads,
        // taken back through the binning shift.
        if (info.sbsEnable != 0 && !info.fesOutputSizeSet) {
            info.fesOutputWidth =
                static_cast<uint16_t>(g.frontEndWindow.width >> BinningShiftOf(info));
            info.fesOutputHeight = static_cast<uint16_t>(g.frontEndWindow.height);
        }
        sZoomParam param{};
        param.sensorRegionValid = SensorWindowTaken(info.cropOption, atConfig, notStarted);
        param.sensorRegion = BTRectOf(g.sensorWindow);
        param.zoomCropValid = true;
        param.zoomCrop = BTRectOf(g.frontEndCrop);
        param.fsclValid = true;
        param.fsclInRect = BTRectOf(g.frontEndWindow);
        param.fsclOutSize = {info.fesOutputWidth, info.fesOutputHeight};
        param.besCropValid = true;
        for (size_t o = 0; o < 2; o++)
            param.besCropRect[o] = BTRectOf(crops[o]);
        // The still output keeps the crop it has: the host's, else its whole picture.
        param.besCropRect[kOutputCapture] =
            BTRectOf(info.captureCrop.width && info.captureCrop.height
                         ? info.captureCrop
                         : sCIspRect{0, 0, info.sensorWidth, info.sensorHeight});
        // A synchronised channel's back-end scalers read the sizes and windows of their split.
        if (backEnd && info.synchronisedZoom)
            for (size_t o = 0; o < 2; o++) {
                param.besOutSize[o] = {backEnd->scalerSize[o][0], backEnd->scalerSize[o][1]};
                param.besCropAux[o] = BTRectOf(backEnd->scalerWindow[o]);
            }
        // Each output's scaler reads its whole output, or with the output zoom mode the middle
        // of it by its ratio: the zoom window's for outputs 0 and 1, the first factor for the
        // YCC output.
        param.besOutWindowValid = true;
        const uint32_t ratios[kBackEndOutputCount] = {window[0], window[1], factor};
        for (size_t o = 0; o < kBackEndOutputCount; o++)
            param.besOutWindow[o] =
                BTRectOf(ScalerInputWindow(info.output[o].width, info.output[o].height,
                                           info.outputZoomMode ? ratios[o] : uint32_t{kOneX}));
        param.applyNow = atConfig;
        // The channel's second synchronised-zoom byte: no command sets it, so it stays clear.
        param.synchronisedZoom = false;
        param.sequence = info.zoomSequence;
        // TODO(faces): the face detector's crop follows the zoom.
        return param;
    }
    // Once a zoom is given to the capture, the front-end statistics follow the tile-source
    // output's scaler window onto the sensor. The zoom stands whatever they answer: a refusal is
    // logged.
    static void StatZoomUpdate(C& c, size_t ch, const sZoomParam& param) {
        const sDSCChannelInfo& info = c.m_info[ch];
        CAlgoControlFEStat* stat =
            info.capture && c.m_flow ? c.m_flow->StatInterfaceGet(ch) : nullptr;
        if (!stat || !info.configSelected)
            return;
        const size_t source = info.tileStatSource == 2   ? kOutputCapture
                              : info.tileStatSource == 1 ? kOutputScl1
                                                         : kOutputMain;
        sZoomStatInputs in = C::StatGridInputs(info);
        const sBTRect& w = param.besOutWindow[source];
        in.sourceWindow = {static_cast<uint32_t>(std::max(w.x, 0)),
                           static_cast<uint32_t>(std::max(w.y, 0)), w.width, w.height};
        const sZoomStatWindow s = ZoomStatWindow(in);
        const sBTRect frontEnd = BTRectOf(s.frontEnd);
        if (stat->StatZoomUpdate(s.outputWidth, s.outputHeight, frontEnd, s.tileWidth, s.tileHeight,
                                 BTRectOf(s.tiles), frontEnd, BTRectOf(s.histogram),
                                 BTRectOf(s.thumbnail), s.thumbColumns, s.thumbRows) != 0)
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                           "[%s] ch %zu statistics do not follow the zoom\n", c.Name(), ch);
    }
    // One factor for every output of a streaming channel: the geometry goes to the capture,
    // which applies it at a frame boundary.
    static int ApplyZoomFactor(C& c, size_t ch, uint32_t factor, bool atConfig, bool notStarted,
                               const uint16_t (&window)[2] = kNoZoomWindow) {
        sDSCChannelInfo& info = c.m_info[ch];
        if (!info.capture)
            return -1;
        const sZoomGeometry g = ZoomGeometryOf(c, ch, factor, notStarted);
        sZoomParam param =
            ZoomGeometryTake(info, g, g.outputCrop, factor, atConfig, notStarted, window);
        const int status = info.capture->ZoomUpdate(ch, &param);
        StatZoomUpdate(c, ch, param);
        return status;
    }
    // A factor for each output (back end, auxiliary, YCC) of one channel.
    static int ApplyPerOutputZoomFactor(C& c, size_t ch, const uint16_t (&factors)[3],
                                        bool atConfig, bool notStarted,
                                        const uint16_t (&window)[2] = kNoZoomWindow) {
        sDSCChannelInfo& info = c.m_info[ch];
        if (!info.capture)
            return -1;
        const sPerOutputZoomGeometry g = PerOutputZoomGeometryOf(c, ch, factors, notStarted);
        sZoomParam param = ZoomGeometryTake(info, g.common, g.backEnd.crop, factors[0], atConfig,
                                            notStarted, window, &g.backEnd);
        const int status = info.capture->ZoomUpdate(ch, &param);
        StatZoomUpdate(c, ch, param);
        return status;
    }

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
    static int ZoomWindowsPublish(const sDSCChannelInfo& info, size_t ch, const sZoomGeometry& g,
                                  const sCIspRect (&crops)[2],
                                  const sCIspRect* scalerWindow = nullptr) {
        CProcWindowService* windows = CProcWindowService::instance;
        if (!windows)
            return 0;
        sProcWindowRect rects{};
        rects.crop[kZoomWindowSensor] = BTRectOf(g.sensorWindow);
        rects.crop[kZoomWindowFrontEndCrop] = BTRectOf(g.frontEndCrop);
        rects.crop[kZoomWindowFrontEnd] = BTRectOf(g.frontEndWindow);
        for (size_t o = 0; o < 2; o++)
            rects.crop[kZoomWindowOutput0 + o] = BTRectOf(crops[o]);
        rects.crop[kZoomWindowYcc] = BTRectOf(g.yccWindow);
        sProcWindowSetArgs args = WindowArgsOf(info);
        args.cropMask = kZoomWindowMask;
        if (scalerWindow) {
            rects.crop[kZoomWindowScaler] = BTRectOf(*scalerWindow);
            args.cropMask |= 1u << kZoomWindowScaler;
        }
        args.sizeMask = 0;
        return windows->ProcWindowSet(ch, 0, rects, sProcWindowSize{}, args);
    }
    static int ZoomProcWindowsPublish(C& c, size_t ch, uint32_t factor, bool notStarted) {
        const sDSCChannelInfo& info = c.m_info[ch];
        const sZoomGeometry g = ZoomGeometryOf(c, ch, factor, notStarted);
        return ZoomWindowsPublish(info, ch, g, g.outputCrop);
    }

    // ---- A synchronised group's zoom: a factor for each output of up to four channels ---------
    struct sSyncGroupZoomFactor {
        uint16_t count;
        uint16_t channels[4];
        uint16_t factors[4][3];  // back end, auxiliary, YCC
        uint8_t notStarted[4];
    };
    // The group's geometry goes to the capture at once, each channel's in a block of its own;
    // the capture applies them together at a frame boundary.
    static int ApplySynchronziedZoomFactor(C& c, const sSyncGroupZoomFactor& group) {
        sChannelZoomParam blocks[4]{};
        CICBase* first = nullptr;
        for (size_t i = 0; i < group.count; i++) {
            sDSCChannelInfo& info = c.m_info[group.channels[i]];
            const bool notStarted = group.notStarted[i] != 0;
            const sPerOutputZoomGeometry g =
                PerOutputZoomGeometryOf(c, group.channels[i], group.factors[i], notStarted);
            blocks[i].channel = static_cast<uint8_t>(group.channels[i]);
            blocks[i].zoom = ZoomGeometryTake(info, g.common, g.backEnd.crop, group.factors[i][0],
                                              false, notStarted, kNoZoomWindow, &g.backEnd);
            if (!first)
                first = info.capture;
        }
        if (!first)
            return -1;
        // The cameras of the synchronising wrapper take the group's zoom in its task; a camera
        // of its own capture filter is asked directly.
        const auto count = static_cast<uint8_t>(group.count);
        int status = c.m_flow ? c.m_flow->MultiCamZoomUpdate(count, blocks) : -1;
        if (status == -1)
            status =
                first->MultiCamZoomUpdate(count, reinterpret_cast<sMultiCamZoomCmdParam*>(blocks));
        if (status != 0)
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                           "[%s] multi-cam zoom of %u channels not taken (%d)\n", c.Name(),
                           static_cast<unsigned>(group.count), status);
        for (size_t i = 0; i < group.count; i++)
            StatZoomUpdate(c, group.channels[i], blocks[i].zoom);
        return status;
    }
    static int ProcessSyncGroupZoomCommand(C& c, const sSyncGroupZoomFactor& group) {
        int status = ApplySynchronziedZoomFactor(c, group);
        for (size_t i = 0; i < group.count; i++) {
            const size_t ch = group.channels[i];
            sDSCChannelInfo& info = c.m_info[ch];
            const uint16_t(&f)[3] = group.factors[i];
            // A channel that does not stream takes its factors with its configuration.
            if (group.notStarted[i]) {
                std::copy(std::begin(f), std::end(f), info.pendingZoom);
                info.perOutputZoom = 1;
                info.zoomPending = 1;
            }
            const sPerOutputZoomGeometry g =
                PerOutputZoomGeometryOf(c, ch, f, group.notStarted[i] != 0);
            status |=
                ZoomWindowsPublish(info, ch, g.common, g.backEnd.crop, &g.backEnd.scalerWindow[0]);
            CLogger::Print("[%s] CH = %d  Set multi-cam zoom factor [BES %.2f AUX %.2f YCC %.2f]\n",
                           c.Name(), static_cast<int>(ch), static_cast<double>(f[0]) / kOneX,
                           static_cast<double>(f[1]) / kOneX, static_cast<double>(f[2]) / kOneX);
        }
        return status;
    }
    // A multi-camera zoom: entries of a channel and its three factors, factors below 1x taken
    // as 1x. The front cameras (2, 3) form one group, the super-wide (4) one of its own where
    // boot argument 16 keeps it apart, and the others the main group.
    struct sMultiCamZoomEntry {
        uint16_t channel;
        uint16_t factors[3];
    };
    static constexpr size_t kMultiCamZoomEntries = 6;
    static int ProcessMulitCamZoomCommand(C& c, std::span<sMultiCamZoomEntry> entries,
                                          const bool* notStarted) {
        constexpr size_t kBootArgCameras = 16;
        constexpr uint32_t kSeparateSuperWide = 1u << 1;
        uint32_t cameras = 0;
        const bool separate = CEnvironment::instance &&
                              CEnvironment::instance->BootArg(kBootArgCameras, &cameras) == 0 &&
                              (cameras & kSeparateSuperWide) != 0;
        sSyncGroupZoomFactor groups[3]{};  // B, A, C: the order they are applied in
        for (size_t e = 0; e < entries.size() && e < kMultiCamZoomEntries; e++) {
            sMultiCamZoomEntry& entry = entries[e];
            if (entry.channel >= c.m_channelCount)
                return -1;
            for (uint16_t& f : entry.factors)
                f = std::max(f, kOneX);
            const size_t ch = entry.channel;
            sDSCChannelInfo& info = c.m_info[ch];
            info.lastMultiCamEntry[0] = entry.channel;
            std::copy(std::begin(entry.factors), std::end(entry.factors),
                      info.lastMultiCamEntry + 1);
            info.multiCamEntryValid = 1;
            sSyncGroupZoomFactor& g = ch == 2 || ch == 3    ? groups[2]
                                      : ch == 4 && separate ? groups[1]
                                                            : groups[0];
            if (g.count == std::size(g.channels))
                return -1;
            g.channels[g.count] = entry.channel;
            std::copy(std::begin(entry.factors), std::end(entry.factors), g.factors[g.count]);
            g.notStarted[g.count++] = notStarted[e] ? 1 : 0;
        }
        int status = 0;
        for (const sSyncGroupZoomFactor& g : groups)
            if (g.count != 0)
                status |= ProcessSyncGroupZoomCommand(c, g);
        return status;
    }
    static int ProcessZoomCommand(C& c, const uint8_t (&command)[16], bool notStarted) {
        uint32_t word;
        uint16_t factor;
        std::memcpy(&word, command + 8, sizeof word);
        std::memcpy(&factor, command + kPayload, sizeof factor);
        const size_t named = word & 0xFFFF;
        struct sTarget {
            size_t channel;
            uint32_t factor;
        } targets[2] = {{named, factor}, {}};
        size_t count = 1;
        uint16_t window[2] = {kOneX, kOneX};
        const bool twoCameras = (word & 0x80000000u) != 0;
        if (twoCameras) {
            // Two cameras: the wide one takes the factor, the tele one what is left beyond its
            // field-of-view ratio.
            if (named >= c.m_channelCount || c.m_channelCount < 2)
                return -1;
            const uint32_t fov = c.m_info[named].multiCamFovDelta[1];
            const sTwoCameraFactors f = TwoCameraFactors(factor, fov);
            targets[0] = {0, f.wide};
            targets[1] = {1, f.tele};
            count = 2;
            // The zoom window: what the crops of the camera in use realise, seen from the wide
            // camera.
            const bool tele = f.tele > kOneX;
            const size_t used = tele ? 1 : 0;
            const sZoomGeometry g = ZoomGeometryOf(
                c, used, std::max(tele ? f.tele : f.wide, uint32_t{kOneX}), notStarted);
            const sZoomWindow w = TwoCameraZoomWindow(ZoomChannelOf(c.m_info[used]), g, fov, tele);
            window[0] = w.ratio[0];
            window[1] = w.ratio[1];
        }
        int status = 0;
        for (size_t i = 0; i < count; i++) {
            const auto [ch, z] = targets[i];
            if (ch >= c.m_channelCount)
                return -1;
            sDSCChannelInfo& info = c.m_info[ch];
            if (info.started) {
                status |= ApplyZoomFactor(c, ch, z, false, notStarted, window);
            } else {
                info.pendingZoom[0] = info.pendingZoom[1] = info.pendingZoom[2] =
                    static_cast<uint16_t>(z);
                info.perOutputZoom = 0;
                info.zoomPending = 1;
                if (twoCameras)
                    std::copy(std::begin(window), std::end(window), info.zoomWindow);
            }
            status |= ZoomProcWindowsPublish(c, ch, std::max(z, uint32_t{kOneX}), notStarted);
            CLogger::Print("[%s] CH = %d  Set Zoom factor [%.2f]\n", c.Name(), static_cast<int>(ch),
                           static_cast<double>(z) / kOneX);
        }
        return status;
    }
    static int ZoomFactorSet(C& c, size_t ch, Frame* f, uint32_t, uint32_t* reply) {
        // Below 1x means 1x; the host reads back what was taken.
        const uint16_t factor = std::max(Read<uint16_t>(f, kPayload), kOneX);
        Write(f, kPayload, factor);
        *reply = kPayload + 2;
        // A second scaler that reads the first's output zooms both outputs as one group.
        if (c.m_info[ch].synchronisedZoom) {
            sMultiCamZoomEntry entry{static_cast<uint16_t>(ch), {factor, factor, factor}};
            const bool notStreaming = !c.m_info[ch].started;
            ProcessMulitCamZoomCommand(c, std::span(&entry, 1), &notStreaming);
            return 0;
        }
        uint8_t command[16];
        std::memcpy(command, BytesOf(f), sizeof command);
        // The channels that keep this command zoom by it from now on, not by their last group
        // zoom: an output configured within the stream takes this one again.
        const bool all = (Read<uint32_t>(f, 8) & 0x80000000u) != 0;
        for (size_t k = 0; k < c.m_channelCount; k++)
            if (all ? k < 2 : k == ch) {
                std::memcpy(c.m_info[k].lastZoomCommand, command, sizeof command);
                c.m_info[k].multiCamEntryValid = 0;
            }
        ProcessZoomCommand(c, command, !c.m_info[ch].started);
        return 0;
    }
    static int MaxZoomFactorGet(C& c, size_t ch, Frame* f, uint32_t, uint32_t* reply) {
        const sMaxZoomFactor l = ComputeMaxZoomFactor(ZoomLimitInputsOf(c.m_info[ch]));
        const uint16_t most = l.limit[sMaxZoomFactor::kOverall];
        Write(f, kPayload, most);
        Write(f, 14, kOneX);
        *reply = 16;
        CLogger::Print("[%s] CH = %d  Zoom factor [%d, %d], %s\n", c.Name(), static_cast<int>(ch),
                       most, kOneX, "");
        return 0;
    }
    static int MaxSyncZoomFactorGet(C& c, size_t ch, Frame* f, uint32_t, uint32_t* reply) {
        if (c.m_channelCount < 2)
            return -1;
        // The tele camera's largest zoom seen from the wide one, at least the wide one's own.
        const auto most = [&](size_t k) {
            return ComputeMaxZoomFactor(ZoomLimitInputsOf(c.m_info[k]))
                .limit[sMaxZoomFactor::kOverall];
        };
        const uint32_t tele = (uint32_t{c.m_info[ch].multiCamFovDelta[0]} * most(1)) >> 10;
        const uint16_t factor = static_cast<uint16_t>(std::max<uint32_t>(tele, most(0)));
        Write(f, kPayload, factor);
        Write(f, 14, kOneX);
        *reply = 16;
        CLogger::Print("[%s] CH = %d  Sync Zoom factor [%d, %d], %s\n", c.Name(),
                       static_cast<int>(ch), factor, kOneX, "");
        return 0;
    }
    static int CurrentZoomFactorGet(C& c, size_t ch, Frame* f, uint32_t, uint32_t* reply) {
        const sDSCChannelInfo& info = c.m_info[ch];
        // What the front end realises: its window at 1x over its window now, the smaller axis.
        const uint32_t h = ScaleRatio(info.oneXFesWindow.width, info.fesCrop.width);
        const uint32_t v = ScaleRatio(info.oneXFesWindow.height, info.fesCrop.height);
        const uint32_t z = info.oneXFesWindow.width == 0 ? kOneX : std::min(h, v);
        Write(f, kPayload, CurrentZoomFactor(z, kOneX));
        Write(f, 14, CurrentZoomFactor(z, kOneX));
        *reply = 16;
        return 0;
    }
    static int ScalerCropSet(C& c, size_t ch, Frame* f, uint32_t, uint32_t*, uint32_t k) {
        sDSCChannelInfo& info = c.m_info[ch];
        const sCIspRect rect = RectAt(f, kPayload);
        if (rect == info.scalerCrop[k])
            return 0;
        CAlgoControlFennel* algo = Algo(c);
        if (!algo)
            return -1;
        info.scalerCrop[k] = rect;
        return algo->ScalerCropSet(ch, BTRectOf(rect), k);
    }
    template <uint32_t K>
    static int ScalerCropSetOf(C& c, size_t ch, Frame* f, uint32_t length, uint32_t* reply) {
        return ScalerCropSet(c, ch, f, length, reply, K);
    }
    static int PreviewScalerSet(C& c, size_t ch, Frame* f, uint32_t, uint32_t*) {
        const uint8_t output = Read<uint8_t>(f, kPayload);
        if (output > 2)
            return -1;
        c.m_info[ch].tileStatSource = output;
        // TODO(faces): the face detector's mapping follows the tile statistics' output.
        return 0;
    }
    // Outputs 0 and 1 of the back-end scalers and output 2, the colour back end's YCC output.
    // An output switched off forgets its configuration and crop; the switch waits for the
    // frame that takes it.
    static int OutputEnable(C& c, size_t ch, Frame* f, uint32_t, uint32_t*) {
        sDSCChannelInfo& info = c.m_info[ch];
        const uint32_t index = Read<uint32_t>(f, kPayload);
        const bool on = Read<uint8_t>(f, 16) != 0;
        if (index > 2)
            return -1;
        CAlgoControlFennel* algo = Algo(c);
        if (!algo)
            return -1;
        CLogger::Print("[%s] CH = 0x%x   OutputIndex %d: En=%d\n", c.Name(),
                       static_cast<unsigned>(ch), static_cast<int>(index), on ? 1 : 0);
        const bool was = index < 2 ? info.output[index].configured != 0 : info.yccEnabled != 0;
        if (index < 2) {
            algo->OutputStreamEnable(ch, index, on, info.zoomSequence);
            info.output[index].configured = on ? 1 : 0;
        } else {
            algo->ClrProcOutputEnable(ch, on, info.zoomSequence);
            info.yccEnabled = on ? 1 : 0;
        }
        if (!on)
            info.cropRequested[index] = 0;
        if (was && !on)
            algo->WaitOutputStreamChangeReady(ch);
        return 0;
    }
    // Raw reprocessing of the host's frames.
    template <bool kOn>
    static int RawFrameProcessSwitch(C& c, size_t ch, Frame*, uint32_t, uint32_t*) {
        const int status = c.RawReprocessEnable(ch, kOn);
        // TODO(lens): the lens service's position is reset as reprocessing starts or stops.
        // The motion samples of the live stream do not belong to the reprocessed frames, nor
        // theirs to the stream that follows: the motion service starts over either way.
        if (CMotionService::instance)
            CMotionService::instance->Reset();
        return status;
    }
    // ---- Exposure bracketing ------------------------------------------------------------------
    // A classic request: its brackets go to the exposure of a streaming channel, with the frames
    // of the history that it asks for as stills.
    static int BracketingSet(C& c, size_t ch, Frame* f, uint32_t length, uint32_t*) {
        const bracketing::sVariant* v = bracketing::VariantOf(f->hdr.id);
        if (!v || length < v->length)
            return -1;
        const sDSCChannelInfo& info = c.m_info[ch];
        const uint32_t count = bracketing::CountOf(*v, BytesOf(f));
        if (ClassicEvRequest(*v))
            CLogger::Print(
                "[%s: %.6f] Set AF for bracketing. isStreaming %d paramsCount %d TimeCapture %d \n",
                c.Name(), SecondsSinceBoot(), info.started ? 1 : 0, static_cast<int>(count),
                bracketing::HistoryEnabled(*v, BytesOf(f)) ? 1 : 0);
        // A channel that does not stream takes no brackets, and says that none went.
        if (!info.started || count == 0) {
            c.m_channelSpare = kSpareNotSent;
            return 0;
        }
        // Under the infrared master the two-camera request is an RGB and infrared pair.
        constexpr size_t kInfraredMaster = 2;
        if (v->id == CISP_CMD_CH_AE_BRACKETING_DUAL_PARAMS_SET)
            return CSystemConfigurator::MasterChannelGet(ch) == kInfraredMaster
                       ? BracketingDualRGBIRParamSet(c, ch, f)
                       : BracketingDualRGBParamSet(c, ch, f, *v);
        if (v->id == CISP_CMD_CH_AE_BRACKETING_SDOF_DUAL_PARAMS_SET)
            return BracketingDualRGBParamSet(c, ch, f, *v);
        sBracketSent sent = BracketSend(c, ch, f, *v);
        BracketLog(c, ch, f, *v, sent);
        return sent.Status();
    }
    // A classic request in EV steps, whose focus step is logged around it; the two-camera
    // request of the infrared master's choice is not a classic one.
    static bool ClassicEvRequest(const bracketing::sVariant& v) {
        return !v.manual && v.id != CISP_CMD_CH_AE_BRACKETING_DUAL_PARAMS_SET;
    }
    // The out-word of a bracketing request that sent nothing.
    static constexpr uint32_t kSpareNotSent = 1;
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
    static int BracketingCaptureFocusHelper(C& c, size_t ch, const uint8_t* frame,
                                            const bracketing::sVariant& v) {
        const sDSCChannelInfo& info = c.m_info[ch];
        constexpr uint32_t kReprocessStill = 2;
        if (info.rawReprocessEnable == kReprocessStill)
            return 0;
        // TODO(focus): the focus filter focuses and holds for the brackets, its partner following
        // when the request names every channel and the partner's focus follows this one's.
        // TODO(lens): the lens devices take the channel's focus-lens mode when it is 1 or 8.
        const size_t count = bracketing::FocusWindowCountOf(v, frame);
        if (count == 0)
            return 0;
        CFEStat* units[2] = {c.ChannelStatistics(ch),
                             info.secondaryStatAF ? c.PartnerStatistics(ch) : nullptr};
        const sCIspRect view = C::StatViewOf(info);
        int bits = 0;
        for (size_t i = 0; i < count; i++) {
            const bracketing::sCIspAFBracketCaptureRect w = bracketing::FocusWindowOf(v, frame, i);
            const sBTRect r = BTRectOf(StatWindowMap(w.rect, view));
            for (CFEStat* unit : units)
                if (unit)
                    bits |= unit->AFWindow4BracketCaptureSet(static_cast<int>(w.index), r, true);
        }
        for (CFEStat* unit : units)
            if (unit)
                bits |= unit->AFWindow4BracketCaptureConfigured(true);
        return bits;
    }
    static sBracketSent BracketSend(C& c, size_t ch, Frame* f, const bracketing::sVariant& v) {
        sDSCChannelInfo& info = c.m_info[ch];
        const uint8_t* bytes = BytesOf(f);
        sBracketSent sent{};
        sent.history = bracketing::HistoryEnabled(v, bytes);
        sent.focus = BracketingCaptureFocusHelper(c, ch, bytes, v);
        sent.params = bracketing::ParamsOf(v, bytes, info.bracketingMode, info.focusDeltas,
                                           Read<int32_t>(f, 8) < 0);
        info.bracketSequence = bracketing::NextSequence(info.bracketSequence, sent.history);
        if (ClassicEvRequest(v))
            CLogger::Print("[%s: %.6f] Set AF for Bracketing Done\n", c.Name(), SecondsSinceBoot());
        CAEBase* ae = c.ChannelExposure(ch);
        sent.exposure = ae ? ae->BracketingParamsSet(ch, &sent.params) : -1;
        if (sent.history)
            sent.capture = FrameHistoryCapture(c, ch, f, bracketing::kHistoryBlock);
        return sent;
    }
    // The summary of a request, in the form of its variant.
    static void BracketLog(C& c, size_t ch, const Frame* f, const bracketing::sVariant& v,
                           const sBracketSent& sent) {
        const sAEBracketingParams& p = sent.params;
        const unsigned channel = static_cast<unsigned>(ch);
        const int count = p.count, mode = static_cast<int>(p.mode);
        const int maxInt = static_cast<int>(p.maxExposureMs);
        const int retain = Read<uint16_t>(f, bracketing::kHistoryBlock + 12);
        const int frames = Read<uint16_t>(f, bracketing::kHistoryBlock + 14);
        const unsigned ae = static_cast<unsigned>(sent.exposure);
        const unsigned tm = static_cast<unsigned>(sent.capture);
        const char* outcome = Outcome(sent.Status());
        constexpr size_t kEvAfWindow = 38, kGainBias = 238;
        constexpr int32_t kStabilised = 3, kDualStabilised = 8;
        const size_t brackets = std::min<size_t>(p.count, kAEMaxBrackets);
        if (v.manual && !v.dual) {
            CLogger::Print(
                "[%s] CH = 0x%x AE Bracketing Set [#%d, mode %d],%s TM [%d retain %d "
                "num %d] AE %u, TM %u\n",
                c.Name(), channel, count, mode, outcome, sent.history ? 1 : 0, retain, frames, ae,
                tm);
            for (size_t i = 0; i < brackets; i++)
                CLogger::Print(" Bracketing [#%d, Exposure %d, Gain 0x%x]\n", static_cast<int>(i),
                               static_cast<int>(ExplicitExposureUs(p, i)), p.gain[i]);
        } else if (v.manual) {
            CLogger::Print("[%s] CH = 0x%x   AE Dual Manual Bracketing Set [#%d, mode %d], %s\n",
                           c.Name(), channel, count, mode, outcome);
            for (size_t i = 0; i < brackets; i++)
                CLogger::Print(
                    " Dual Manual Bracketing [#%d, M Exp %d, M Gain 0x%x, S Exp %d, S "
                    "Gain 0x%x]\n",
                    static_cast<int>(i), static_cast<int>(ExplicitExposureUs(p, i)), p.gain[i],
                    static_cast<int>(p.exposure2Us[i]), p.gain2[i]);
        } else if (v.mode == kStabilised) {
            CLogger::Print(
                "[%s] CH = 0x%x   OIS AE Bracketing Set [count #%d, mode %d, MaxInt %d, "
                "maxGain 0x%x], afWin #%d %s TM brackets [en %d retain %d numFrames %d] "
                "AE %u, TM %u\n",
                c.Name(), channel, count, mode, maxInt, p.maxGain,
                static_cast<int>(Read<uint16_t>(f, kEvAfWindow)), outcome, sent.history ? 1 : 0,
                retain, frames, ae, tm);
        } else if (v.mode == kDualStabilised) {
            const size_t master = CSystemConfigurator::MasterChannelGet(ch);
            for (size_t i = 0; i < brackets; i++)
                CLogger::Print(
                    "[%s] CH = %x %x Dual OIS AE Bracketing Set [count #%d, mode %d, "
                    "type [%u, %u], MaxInt %d, maxGain 0x%x], afWin #%dTM %d [%d %d] "
                    "%s\n",
                    c.Name(), channel, static_cast<unsigned>(master), count, mode,
                    static_cast<unsigned>(static_cast<uint16_t>(p.ev[i])),
                    static_cast<unsigned>(static_cast<uint16_t>(p.ev2[i])), maxInt, p.maxGain,
                    static_cast<int>(Read<uint16_t>(f, kEvAfWindow)), sent.history ? 1 : 0, retain,
                    frames, outcome);
        } else if (v.dual) {
            CLogger::Print(
                "[%s] CH = 0x%x %zu AE DUAL Bracketing Set [count #%d, mode %d, GB 0x%x, "
                "MaxInt %d, maxGain 0x%x], afWin #%dTM %d [%d %d] %s\n",
                c.Name(), channel, CSystemConfigurator::MasterChannelGet(ch), count, mode,
                Read<uint16_t>(f, kGainBias), maxInt, p.maxGain,
                static_cast<int>(Read<uint16_t>(f, kEvAfWindow)), sent.history ? 1 : 0, retain,
                frames, outcome);
        } else {
            CLogger::Print(
                "[%s] CH = 0x%x AE Bracketing Set [count #%d, mode %d, GB 0x%x, MaxInt "
                "%d, maxGain 0x%x]\n",
                c.Name(), channel, count, mode, Read<uint16_t>(f, kGainBias), maxInt, p.maxGain);
            CLogger::Print("\t\t afWin #%d\n", static_cast<int>(Read<uint16_t>(f, kEvAfWindow)));
            CLogger::Print("\t\t TM brackets [en %d retain %d numFrames %d] AE %u, TM %u, %s\n",
                           sent.history ? 1 : 0, retain, frames, ae, tm, outcome);
        }
    }
    // The two-camera EV request of RGB cameras.
    static int BracketingDualRGBParamSet(C& c, size_t ch, Frame* f, const bracketing::sVariant& v) {
        const sBracketSent sent = BracketSend(c, ch, f, v);
        BracketLog(c, ch, f, v, sent);
        return sent.Status();
    }
    // The two-camera EV request under the infrared master: an RGB and an infrared camera.
    static int BracketingDualRGBIRParamSet(C& c, size_t ch, Frame* f) {
        sDSCChannelInfo& info = c.m_info[ch];
        const uint8_t* bytes = BytesOf(f);
        const bracketing::sVariant& v =
            *bracketing::VariantOf(CISP_CMD_CH_AE_BRACKETING_DUAL_PARAMS_SET);
        const bool history = bracketing::HistoryEnabled(v, bytes);
        const sAEBracketingParams p =
            bracketing::RgbIrParamsOf(bytes, info.bracketingMode, Read<int32_t>(f, 8) < 0);
        for (size_t i = 0; i < p.count; i++)
            CLogger::Print("[%s] CH = 0x%x:RGB+IR BKT mode %d: IR pat[%i] = %d\n", c.Name(),
                           static_cast<unsigned>(ch), static_cast<int>(p.mode), static_cast<int>(i),
                           static_cast<int>(p.projectorPattern[i]));
        info.bracketSequence = bracketing::NextSequence(info.bracketSequence, history);
        CAEBase* ae = c.ChannelExposure(ch);
        int status = ae ? ae->BracketingParamsSet(ch, &p) : -1;
        if (history)
            status |= FrameHistoryCapture(c, ch, f, bracketing::kHistoryBlock);
        CLogger::Print(
            "[%s] CH = 0x%x %zu AE RGB+IR Bracketing Set [count #%d, mode %d, GB 0x%x, MaxInt "
            "%d, maxGain 0x%x], afWin #%dTM %d [%d %d] %s\n",
            c.Name(), static_cast<unsigned>(ch), CSystemConfigurator::MasterChannelGet(ch),
            static_cast<int>(p.count), static_cast<int>(p.mode), Read<uint16_t>(f, 238),
            static_cast<int>(p.maxExposureMs), p.maxGain, static_cast<int>(Read<uint16_t>(f, 38)),
            history ? 1 : 0, static_cast<int>(Read<uint16_t>(f, bracketing::kHistoryBlock + 12)),
            static_cast<int>(Read<uint16_t>(f, bracketing::kHistoryBlock + 14)), Outcome(status));
        return status;
    }
    // Frames of the history sent again as stills, as the block at `at` of the frame asks.
    static int FrameHistoryCapture(C& c, size_t ch, const Frame* f, size_t at) {
        const sDSCChannelInfo& info = c.m_info[ch];
        CFrameHistory* history = History(c);
        if (!history)
            return -1;
        const sCIspCmdChFrameHistoryCapture block = FrameHistoryCaptureAt(f, at);
        const uint32_t word = block.channelWord;
        sFrameHistorySnapShot shot = SnapShotOf(
            block, std::min<size_t>(block.count, sCIspCmdChFrameHistoryCapture::kFrames));
        shot.mode = bracketing::ModeOf(info.bracketingMode);
        shot.bktag = info.bracketSequence;
        CLogger::Print(
            "TM Capture: ch:0x%x num:%u retain:%u fstype:%u ts:%u mode:%u bktag:0x%x "
            "rqtype:%u\n",
            word, shot.num, shot.retain, shot.fstype, static_cast<unsigned>(shot.ts), shot.mode,
            shot.bktag, shot.rqtype);
        for (size_t i = 0; i < shot.num; i++)
            CLogger::Print("-- frameIdx[%d]:%u frameType[%d]:%u\n", static_cast<int>(i),
                           shot.frameIdx[i], static_cast<int>(i), shot.frameType[i]);
        if (info.capture)
            info.capture->PropertyWrite(ch, kCaptureRequestTag, block.Tag());
        const size_t target = (word & 0x80000000u) ? ch : CSystemConfigurator::MasterChannelGet(ch);
        return history->SnapShot(target, &shot) == 0 ? 0 : -1;
    }
    static constexpr uint32_t kCaptureRequestTag = 0x5A6;
    // The focus deltas go with the next depth-of-field brackets.
    static int FocusDeltaSet(C& c, size_t ch, Frame* f, uint32_t, uint32_t*) {
        sDSCChannelInfo& info = c.m_info[ch];
        std::memcpy(info.focusDeltas, BytesOf(f), sizeof info.focusDeltas);
        uint16_t count = 0;
        std::memcpy(&count, info.focusDeltas + kPayload, sizeof count);
        if (count > kAEMaxBrackets) {
            // The table holds twelve deltas a camera.
            count = kAEMaxBrackets;
            std::memcpy(info.focusDeltas + kPayload, &count, sizeof count);
        }
        for (uint16_t i = 0; i < count; i++)
            CLogger::Print("[%s] CH = 0x%x AE Bracketing focus delta Set #%u [%d, %d]\n", c.Name(),
                           static_cast<unsigned>(ch), static_cast<unsigned>(i),
                           static_cast<int>(Read<int16_t>(f, 14 + 2 * i)),
                           static_cast<int>(Read<int16_t>(f, 38 + 2 * i)));
        return 0;
    }
    // The focus searches and holds before the brackets, within the time at 16.
    static int BracketingWaitForFocus(C&, size_t, Frame*, uint32_t, uint32_t*) {
        // TODO(focus): `FocusAndSuspendForBracketParams` (channel, the u32 at 16) on the
        // channel's focus filter (`CImageFlow::AFGet`); without the filter nothing waits.
        return -1;
    }
    // The exposure weighs detected bodies, or stops; the front infrared camera (channel 2) has
    // no body detection and keeps its exposure.
    static constexpr size_t kNoBodyDetectionChannel = 2;
    static int AeControlBodyDetection(C& c, size_t ch, Frame* f, uint32_t, uint32_t*) {
        if (ch == kNoBodyDetectionChannel)
            return 0;
        CAEBase* ae = c.ChannelExposure(ch);
        if (!ae)
            return -1;
        return ae->AeBodyDetectionSet(ch, Read<uint8_t>(f, kPayload));
    }
    // ---- Lens shading ------------------------------------------------------------------------
    static int LensShadingTableSet(C& c, size_t ch, Frame* f, uint32_t length, uint32_t*) {
        return c.LensShadingTableSet(ch, BytesOf(f), length);
    }
    // ---- Unified bracketing ------------------------------------------------------------------
    // Each bracket names how its camera finds its exposure and what its frame is for. A channel
    // of a multi-camera group brackets through its master; the two- and multi-camera forms
    // through the statistics master while there is one.
    static size_t UnifiedTarget(const C& c, size_t ch, uint16_t id) {
        size_t target = ch;
        if (c.m_info[ch].multiCamMember) {
            const size_t master = CSystemConfigurator::MasterChannelGet(ch);
            target = master < c.m_channelCount ? master : ch;
        }
        const CSystemConfigurator* s = CSystemConfigurator::instance;
        if (id != CISP_CMD_CH_UNIFIED_BRACKETING_PARAMS_SET && s &&
            s->StatsMasterModeGet() != CISP_STATS_MASTER_MODE_NONE && s->StatsMasterGet() >= 0 &&
            static_cast<size_t>(s->StatsMasterGet()) < c.m_channelCount)
            target = static_cast<size_t>(s->StatsMasterGet());
        return target;
    }
    // The infrared camera takes its brackets from its projector's sequences.
    static constexpr size_t kInfraredChannel = 3;
    static double SecondsSinceBoot() {
        const uint32_t frequency = IspTimestampFrequency();
        return frequency ? static_cast<double>(IspTimeCodeGet()) / frequency : 0.0;
    }
    // The lens for the brackets: with a time-out the focus searches and holds, else the lens
    // stays at the channel's focus position.
    static int UnifiedFocus(C&, size_t, const sCIspUnifiedBracketingHead& head) {
        if (head.focusTimeOutMs < 1) {
            // TODO(lens): the lens controller's drive holds the channel's focus position
            // (property 1314), for channels 0 and 1 when the request names the group.
            return 0;
        }
        // TODO(focus): the focus filter searches for the brackets within the time-out, then the
        // bracket window of `head.focusWindow` and `head.focusRect` is set.
        return 0;
    }
    // The capture's frame properties of one camera's brackets.
    static int UnifiedFrameProperties(C& c, size_t ch, const uint8_t* types, size_t count) {
        CICBase* capture = c.ChannelCapture(ch);
        if (!capture)
            return -1;
        uint8_t properties[kAEMaxBrackets] = {};
        std::copy_n(types, std::min(count, kAEMaxBrackets), properties);
        return capture->UBCaptureFramePropertySet(ch, properties, nullptr,
                                                  static_cast<uint8_t>(count));
    }
    template <size_t N>
    static void CaptureTypes(const sCIspUnifiedBracket (&brackets)[N], uint8_t (&types)[N]) {
        for (size_t i = 0; i < N; i++)
            types[i] = brackets[i].captureType;
    }
    // What a unified request leaves on the channel after its brackets went: the mode, the request
    // word, the cameras the stills are for and the history's stills.
    static int UnifiedFinish(C& c, size_t ch, const Frame* f, size_t captureAt, uint32_t mode,
                             bool sent) {
        sDSCChannelInfo& info = c.m_info[ch];
        const int32_t word = Read<int32_t>(f, 8);
        const bool history =
            Read<uint8_t>(f, captureAt + 40) != 0 || word < 0;  // the capture block's enable
        info.bracketingMode = static_cast<int32_t>(mode);
        info.bracketSequence = bracketing::NextSequence(info.bracketSequence, history);
        if (!sent)
            info.bracketSequence &= ~0x10000u;
        int status = 0;
        if (info.capture)
            status |= info.capture->PropertyWrite(ch, kCaptureRequestTag,
                                                  bracketing::UnifiedChannelMask(word, ch));
        if (history)
            status |= FrameHistoryCapture(c, ch, f, captureAt);
        return status;
    }
    static int UnifiedBracketingSet(C& c, size_t asked, Frame* f, uint32_t, uint32_t*) {
        const size_t ch = UnifiedTarget(c, asked, f->hdr.id);
        const auto r = Read<sCIspCmdChUnifiedBracketing>(f, 0);
        const size_t count = bracketing::UnifiedCountOf(r.head);
        if (!c.m_info[ch].started || ch == kInfraredChannel || count == 0) {
            c.m_channelSpare = kSpareNotSent;
            return 0;
        }
        int status = UnifiedFocus(c, ch, r.head);
        const sAEUnifiedBracketingParams p =
            bracketing::UnifiedParamsOf(r.head, r.brackets, nullptr, false);
        CAEBase* ae = c.ChannelExposure(ch);
        const int exposure = ae ? ae->UnifiedBracketingParamsSet(ch, &p) : -1;
        status |= exposure;
        uint8_t types[kCIspUnifiedBrackets];
        CaptureTypes(r.brackets, types);
        status |= UnifiedFrameProperties(c, ch, types, count);
        const int capture = UnifiedFinish(c, ch, f, offsetof(sCIspCmdChUnifiedBracketing, capture),
                                          p.mode, exposure == 0);
        status |= capture;
        UnifiedSummary(c, ch, f, offsetof(sCIspCmdChUnifiedBracketing, capture), p, status);
        for (size_t i = 0; i < count; i++) {
            const sCIspUnifiedBracket& b = r.brackets[i];
            CLogger::Print("  -- UB AeParam[%d] = eR 0x%x, sfR 0x%x, eTp %d, cTp %d, sfRM %d\n",
                           static_cast<int>(i),
                           static_cast<unsigned>(static_cast<uint16_t>(b.evRatio)),
                           static_cast<unsigned>(static_cast<uint16_t>(b.secondaryRatio)),
                           b.exposureType, b.captureType, b.secondaryType);
        }
        return status;
    }
    static void UnifiedSummary(C& c, size_t ch, const Frame* f, size_t captureAt,
                               const sAEUnifiedBracketingParams& p, int status) {
        const bool history = Read<uint8_t>(f, captureAt + 40) != 0;
        CLogger::Print(
            "[%s] CH = 0x%x UB Set [count #%d, mode %d] %sTM brackets [retain %d numFrames %d] af "
            "%d\n",
            c.Name(), static_cast<unsigned>(ch), static_cast<int>(p.count),
            static_cast<int>(p.mode), Outcome(status),
            history ? static_cast<int>(Read<uint16_t>(f, captureAt + 12)) : 0,
            history ? static_cast<int>(Read<uint16_t>(f, captureAt + 14)) : 0,
            static_cast<int>(Read<uint32_t>(f, 16)));
    }
    // The other cameras of the master's group, which take the slave's brackets.
    template <typename Fn>
    static void ForEachSlave(const C& c, size_t master, Fn&& fn) {
        for (size_t k = 0; k < c.m_channelCount; k++)
            if (k != master && c.m_info[k].capture &&
                CSystemConfigurator::MasterChannelGet(k) == master)
                fn(k);
    }
    static int DualUnifiedBracketingSet(C& c, size_t asked, Frame* f, uint32_t, uint32_t*) {
        const size_t ch = UnifiedTarget(c, asked, f->hdr.id);
        const auto r = Read<sCIspCmdChDualUnifiedBracketing>(f, 0);
        const size_t count = bracketing::UnifiedCountOf(r.head);
        if (!c.m_info[ch].started || ch == kInfraredChannel || count == 0) {
            c.m_channelSpare = kSpareNotSent;
            return 0;
        }
        bool infraredSlave = false;
        ForEachSlave(c, ch, [&](size_t k) { infraredSlave |= k == kInfraredChannel; });
        int status = UnifiedFocus(c, ch, r.head);
        const sAEUnifiedBracketingParams p =
            bracketing::UnifiedParamsOf(r.head, r.master, r.slave, infraredSlave);
        CAEBase* ae = c.ChannelExposure(ch);
        const int exposure = ae ? ae->UnifiedBracketingParamsSet(ch, &p) : -1;
        status |= exposure;
        uint8_t types[kCIspUnifiedBrackets];
        CaptureTypes(r.master, types);
        status |= UnifiedFrameProperties(c, ch, types, count);
        CaptureTypes(r.slave, types);
        ForEachSlave(c, ch,
                     [&](size_t k) { status |= UnifiedFrameProperties(c, k, types, count); });
        constexpr size_t kCapture = offsetof(sCIspCmdChDualUnifiedBracketing, capture);
        status |= UnifiedFinish(c, ch, f, kCapture, p.mode, exposure == 0);
        UnifiedSummary(c, ch, f, kCapture, p, status);
        for (size_t i = 0; i < count; i++) {
            const sCIspUnifiedBracket& m = r.master[i];
            const sCIspUnifiedBracket& s = r.slave[i];
            CLogger::Print(
                "  -- DUAL UB AeMaster[%d] = eR %d, sfeR %d, eTyp %d, cTyp %d, sfevMd %d\n",
                static_cast<int>(i), m.evRatio, m.secondaryRatio, m.exposureType, m.captureType,
                m.secondaryType);
            CLogger::Print(
                "  -- DUAL UB Ae Slave[%d] = eR %d, sfeR %d, eTyp %d, cTyp %d, sferMd %d, p %d\n",
                static_cast<int>(i), s.evRatio, s.secondaryRatio, s.exposureType, s.captureType,
                s.secondaryType, s.pattern);
        }
        return status;
    }
    static int MultiUnifiedBracketingSet(C& c, size_t asked, Frame* f, uint32_t, uint32_t*) {
        const size_t ch = UnifiedTarget(c, asked, f->hdr.id);
        const auto r = Read<sCIspCmdChMultiUnifiedBracketing>(f, 0);
        const sAEMultiChUnifiedBracketingParams p = bracketing::MultiUnifiedParamsOf(r);
        if (!c.m_info[ch].started || ch == kInfraredChannel || p.frameCount == 0) {
            c.m_channelSpare = kSpareNotSent;
            return 0;
        }
        // Each camera's frames are those of the channel of its kind: a camera that is not here
        // refuses the request before anything is sent.
        for (size_t k = 0; k < p.channelCount; k++)
            if (!c.ChannelCapture(r.cameras[k].cameraType))
                return -1;
        CLogger::Print(
            "[%s: %.6f] Set AF and LensControler for bracketing. afTimeOutInMillisec %u\n",
            c.Name(), SecondsSinceBoot(), r.head.focusTimeOutMs);
        int status = UnifiedFocus(c, ch, r.head);
        CLogger::Print("[%s: %.6f] Set AF and LensControler Done\n", c.Name(), SecondsSinceBoot());
        CAEBase* ae = c.ChannelExposure(ch);
        const int exposure = ae ? ae->MultiChUnifiedBracketingParamsSet(ch, &p) : -1;
        status |= exposure;
        for (size_t k = 0; k < p.channelCount; k++)
            status |= UnifiedFrameProperties(c, r.cameras[k].cameraType, r.cameras[k].captureType,
                                             p.frameCount);
        constexpr size_t kCapture = offsetof(sCIspCmdChMultiUnifiedBracketing, capture);
        status |= UnifiedFinish(c, ch, f, kCapture, p.mode, exposure == 0);
        CLogger::Print("[%s] CH = 0x%x MUB AEParams Set [ch# %d, count #%d, mode %d] %s af %d\n",
                       c.Name(), static_cast<unsigned>(ch), static_cast<int>(p.channelCount),
                       static_cast<int>(p.frameCount), static_cast<int>(p.mode), Outcome(status),
                       static_cast<int>(r.head.focusTimeOutMs));
        for (size_t k = 0; k < p.channelCount; k++) {
            CLogger::Print("- ch %d:\n", static_cast<int>(r.cameras[k].cameraType));
            for (size_t i = 0; i < p.frameCount; i++) {
                const sCIspMultiUnifiedBracket& b = r.cameras[k].brackets[i];
                CLogger::Print(
                    "-- ev/pat 0x%x, 0x%x, tp %d,%d,ctp %d,SR %d,g %f,eT %d,f %d,gL %f, rf %u, "
                    "sawb %u\n",
                    static_cast<unsigned>(static_cast<uint16_t>(b.evRatio)),
                    static_cast<unsigned>(static_cast<uint16_t>(b.pattern)), b.targetType,
                    b.secondaryType, r.cameras[k].captureType[i], b.secondaryOption,
                    static_cast<double>(b.gain), static_cast<int>(b.exposureUs), b.focusWait,
                    static_cast<double>(b.gain > 0.0f ? std::log2(b.gain) : 0.0f), b.reflow,
                    b.whiteBalance);
            }
        }
        return status;
    }
    // ---- Processing blocks behind the algorithm control --------------------------------------
    // A knob of one byte at the payload's start, set or read back.
    template <int (CAlgoControl::*Set)(size_t, uint8_t), bool kAnswerZero = false>
    static int KnobSet(C& c, size_t ch, Frame* f, uint32_t, uint32_t*) {
        CAlgoControlFennel* algo = Algo(c);
        if (!algo)
            return -1;
        const int status = (algo->*Set)(ch, Read<uint8_t>(f, kPayload));
        return kAnswerZero ? 0 : status;
    }
    template <int (CAlgoControl::*Get)(size_t, uint8_t*), bool kAnswerZero = false>
    static int KnobGet(C& c, size_t ch, Frame* f, uint32_t, uint32_t* reply) {
        CAlgoControlFennel* algo = Algo(c);
        if (!algo)
            return -1;
        uint8_t knob = 0;
        const int status = (algo->*Get)(ch, &knob);
        Write(f, kPayload, knob);
        *reply = kPayload + 1;
        return kAnswerZero ? 0 : status;
    }
    // Knobs that differ by use case: the use case at 12, the knob at 16.
    static int SharpnessSet(C& c, size_t ch, Frame* f, uint32_t, uint32_t*) {
        if (CAlgoControlFennel* algo = Algo(c))
            algo->SHKnobSet(ch, Read<uint8_t>(f, 16), Read<uint32_t>(f, kPayload));
        return 0;
    }
    static int SharpnessGet(C& c, size_t ch, Frame* f, uint32_t, uint32_t* reply) {
        uint8_t knob = 0;
        if (CAlgoControlFennel* algo = Algo(c))
            algo->SHKnobGet(ch, &knob, Read<uint32_t>(f, kPayload));
        Write(f, 16, knob);
        *reply = 17;
        return 0;
    }
    static int LceKnobSet(C& c, size_t ch, Frame* f, uint32_t, uint32_t*) {
        if (CAlgoControlFennel* algo = Algo(c))
            algo->LCEKnobSet(ch, Read<uint8_t>(f, 16), Read<uint32_t>(f, kPayload));
        return 0;
    }
    static int LceKnobGet(C& c, size_t ch, Frame* f, uint32_t, uint32_t* reply) {
        uint8_t knob = 0;
        if (CAlgoControlFennel* algo = Algo(c))
            algo->LCEKnobGet(ch, &knob, Read<uint32_t>(f, kPayload));
        Write(f, 16, knob);
        *reply = 17;
        return 0;
    }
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
    static int LscSwitch(C& c, size_t ch, Frame* f, uint32_t, uint32_t*) {
        const bool on = Read<uint8_t>(f, kPayload) != 0;
        CLSC* lsc = c.ChannelLensShading(ch);
        CAlgoControlFennel* algo = Algo(c);
        if (!lsc || !algo)
            return -1;
        (lsc->*Filter)(on, true);
        return (algo->*Block)(ch, on);
    }
    // The frame is the profile record, whole.
    static int Als2ProfileSet(C& c, size_t ch, Frame* f, uint32_t length, uint32_t*) {
        const auto* set = reinterpret_cast<const sCIspCmdChAls2ProfileSet*>(f);
        CLSC* lsc = c.ChannelLensShading(ch);
        CAlgoControlFennel* algo = Algo(c);
        if (!lsc || !algo)
            return -1;
        lsc->ALS2ProfileSet(set, length);
        return algo->ALS2ProfileSet(ch, set);
    }
    // The adaptive shading's switch, mode and polynomials reach the lens-shading filter as on
    // every generation, then the Bayer block's adaptive shading, whose answer counts; the test
    // pattern goes the other way round, and the filter's answer counts.
    static int AlsEnable(C& c, size_t ch, Frame* f, uint32_t, uint32_t*) {
        const uint32_t method = Read<uint32_t>(f, kPayload);
        if (CLSC* lsc = c.ChannelLensShading(ch))
            lsc->ALSEnableSet(true, static_cast<eCIspALSMethod>(method), true);
        return c.m_bayerProc ? c.m_bayerProc->ALSEnableSet(ch, true, method) : -1;
    }
    static int AlsDisable(C& c, size_t ch, Frame*, uint32_t, uint32_t*) {
        // The Bayer block is told the thumbnail method with the switch off.
        constexpr uint32_t kBayerMethodOff = 2;
        if (CLSC* lsc = c.ChannelLensShading(ch))
            lsc->ALSEnableSet(false, eCIspALSMethod::ColourTemperature, true);
        return c.m_bayerProc ? c.m_bayerProc->ALSEnableSet(ch, false, kBayerMethodOff) : -1;
    }
    static int AlsModeSet(C& c, size_t ch, Frame* f, uint32_t, uint32_t*) {
        // Modes 1 (the outer pair of references) and 2 (the inner pair) are kept; any other
        // uses all references.
        uint8_t mode = Read<uint8_t>(f, kPayload);
        if (mode != 1 && mode != 2)
            mode = 0;
        if (CLSC* lsc = c.ChannelLensShading(ch))
            lsc->ALSCOperationModeSet(static_cast<eALSCOpMode>(mode), true);
        return c.m_bayerProc ? c.m_bayerProc->ALSCOperationModeSet(ch, mode) : -1;
    }
    // A reference's colour-temperature polynomial: its count of coefficients at 16 names what
    // the frame holds from 24, at most four.
    static int AlsPolynomialSet(C& c, size_t ch, Frame* f, uint32_t length, uint32_t*) {
        constexpr size_t kCoefficientsAt = 24;
        const uint8_t reference = Read<uint8_t>(f, kPayload), count = Read<uint8_t>(f, 16);
        const uint32_t cct = Read<uint32_t>(f, 20);
        if (count > kALSPolyMaxCoefficients || kCoefficientsAt + 8u * count > length)
            return -1;
        int64_t coefficients[kALSPolyMaxCoefficients]{};
        std::memcpy(coefficients, BytesOf(f) + kCoefficientsAt, 8u * count);
        if (CLSC* lsc = c.ChannelLensShading(ch))
            lsc->ALSPolynomialTableSet(reference, count, cct, coefficients, true);
        return c.m_bayerProc
                   ? c.m_bayerProc->ALSPolynomialTableSet(ch, reference, count, cct, coefficients)
                   : -1;
    }
    static int AlsTestPatternSet(C& c, size_t ch, Frame* f, uint32_t, uint32_t*) {
        const bool leftHalf = Read<uint8_t>(f, kPayload) == 1;
        if (c.m_bayerProc)
            c.m_bayerProc->ALSTestPatternSet(ch, leftHalf ? 1 : 0, true);
        CLSC* lsc = c.ChannelLensShading(ch);
        return lsc ? lsc->ALSTestPatternSet(
                         leftHalf ? eALSTestPattern::LeftHalf : eALSTestPattern::Whole, true)
                   : -1;
    }
    // The chroma noise filter of the stream (start, stop) and of captures.
    template <bool kOn>
    static int CnrSwitch(C& c, size_t ch, Frame*, uint32_t, uint32_t*) {
        if (CAlgoControlFennel* algo = Algo(c))
            algo->CNFEnable(ch, kOn, false);
        return 0;
    }
    static int CnrCaptureEnable(C& c, size_t ch, Frame* f, uint32_t, uint32_t*) {
        if (CAlgoControlFennel* algo = Algo(c))
            algo->CNFEnable(ch, Read<uint8_t>(f, kPayload) != 0, true);
        return 0;
    }
    // Manual control of a lux-adaptation table: tables 0, 1, 2 and 4 (3 has no knob).
    template <uint32_t kOperationMode>
    static int KnobManualControl(C& c, size_t ch, Frame* f, uint32_t, uint32_t*) {
        const int32_t knob = Read<int32_t>(f, kPayload);
        if (knob < 0 || knob == 3 || knob > 4)
            return -1;
        CAlgoControlFennel* algo = Algo(c);
        return algo ? algo->LuxAdaptationOpModeSet(ch, static_cast<uint32_t>(knob), kOperationMode)
                    : -1;
    }
    static int LuxAdaptationInputModeSet(C& c, size_t ch, Frame* f, uint32_t, uint32_t*) {
        CAlgoControlFennel* algo = Algo(c);
        return algo ? algo->LuxAdaptationInputModeSet(ch, Read<uint16_t>(f, 14) == 1 ? 1 : 0) : -1;
    }
    static int LuxAdaptationInputModeGet(C& c, size_t ch, Frame* f, uint32_t, uint32_t* reply) {
        CAlgoControlFennel* algo = Algo(c);
        if (!algo)
            return -1;
        uint32_t scale = 0;
        const int status = algo->LuxAdaptationInputModeGet(ch, &scale);
        Write<uint16_t>(f, 14, scale == 1 ? 1 : 0);
        *reply = 16;
        return status;
    }
    template <int (CAlgoControl::*Switch)(size_t, uint32_t)>
    static int LuxAdaptationSwitch(C& c, size_t ch, Frame* f, uint32_t, uint32_t*) {
        CAlgoControlFennel* algo = Algo(c);
        return algo ? (algo->*Switch)(ch, Read<uint16_t>(f, kPayload)) : -1;
    }
    // The raw noise filter's knob adapts to the gain; only block 0 has a table.
    static int GainAdaptationEnable(C& c, size_t ch, Frame* f, uint32_t, uint32_t*) {
        if (Read<uint16_t>(f, kPayload) != 0)
            return 0;
        CAlgoControlFennel* algo = Algo(c);
        return algo ? algo->RNFKnobGainAdaptationEnable(ch, Read<uint16_t>(f, 14) != 0) : -1;
    }
    static constexpr size_t kGainAdaptationEntries = algocontrol::kRnfKnobGains;
    static int GainAdaptationTableSet(C& c, size_t ch, Frame* f, uint32_t, uint32_t*) {
        if (Read<uint16_t>(f, kPayload) != 0)
            return 0;
        const uint16_t count = Read<uint16_t>(f, 14);
        if (count > kGainAdaptationEntries)
            return -1;
        uint16_t gains[kGainAdaptationEntries];
        uint8_t knobs[kGainAdaptationEntries];
        std::memcpy(gains, BytesOf(f) + 16, sizeof gains);
        std::memcpy(knobs, BytesOf(f) + 32, sizeof knobs);
        CAlgoControlFennel* algo = Algo(c);
        return algo ? algo->RNFKnobGainAdaptationTableSet(ch, count, gains, knobs) : -1;
    }
    static int GainAdaptationTableGet(C& c, size_t ch, Frame* f, uint32_t, uint32_t* reply) {
        if (Read<uint16_t>(f, kPayload) != 0)
            return 0;
        CAlgoControlFennel* algo = Algo(c);
        if (!algo)
            return -1;
        uint16_t count = 0;
        uint16_t gains[kGainAdaptationEntries]{};
        uint8_t knobs[kGainAdaptationEntries]{};
        const int status = algo->RNFKnobGainAdaptationTableGet(ch, &count, gains, knobs);
        Write(f, 14, count);
        std::memcpy(reinterpret_cast<uint8_t*>(f) + 16, gains, sizeof gains);
        std::memcpy(reinterpret_cast<uint8_t*>(f) + 32, knobs, sizeof knobs);
        *reply = 40;
        return status;
    }
    // The tile distortion correction: a 20-byte frame carries the preview permission at 15,
    // a shorter one lets the enable stand for it. The flags at 13 and 14 are off when the frame
    // stops short of them.
    static int TileGdcEnable(C& c, size_t ch, Frame* f, uint32_t length, uint32_t*) {
        const auto flag = [&](size_t at) { return at < length && Read<uint8_t>(f, at) != 0; };
        const bool enable = flag(kPayload);
        const bool permit = flag(length == 20 ? 15 : kPayload);
        c.m_info[ch].tileGdc = enable || permit ? 1 : 0;
        if (CAlgoControlFennel* algo = Algo(c))
            algo->TileGDCEnable(ch, enable, permit, flag(13), flag(14));
        return 0;
    }
    static int GdcStrengthSet(C& c, size_t ch, Frame* f, uint32_t, uint32_t*) {
        if (CAlgoControlFennel* algo = Algo(c))
            algo->TileGDCStrengthSet(ch, Read<float>(f, kPayload), Read<float>(f, 16));
        return 0;
    }
    // The raw noise filter's radial gains and their radius scale, for the raw block and the
    // vision resizer alike (which takes the scale's low byte). The or of the three statuses.
    static constexpr size_t kRadialGains = CVisionResize::kRadialGainEntries;
    static constexpr uint16_t kRadialGainLength = 14 + 2 * kRadialGains;
    static int RadialGainSet(C& c, size_t ch, Frame* f, uint32_t, uint32_t*) {
        sDSCChannelInfo& info = c.m_info[ch];
        const uint16_t scale = Read<uint16_t>(f, kPayload);
        uint16_t gains[kRadialGains];
        std::memcpy(gains, BytesOf(f) + 14, sizeof gains);
        info.radialGainScale = scale;
        int status = c.m_bayerProc ? c.m_bayerProc->RNFRadiusScaleSet(ch, scale) : -1;
        status |= c.m_bayerProc ? c.m_bayerProc->RNFRadialGainsInit(ch, gains) : -1;
        CVisionResize* resize = c.m_flow ? c.m_flow->VisionResizeGet(ch) : nullptr;
        status |= resize ? resize->RadialGainInit(static_cast<uint8_t>(scale), gains) : -1;
        info.radialGainSet = 1;
        return status;
    }
    // A lux-adaptation table (0 to 4) of the host: its point count, eight light levels and eight
    // knob levels from 14, and its bias (type and value) at 40.
    static constexpr size_t kLaTables = sizeof(sDSCChannelInfo::laTableSet);
    static constexpr uint16_t kLaSettingLength = 44;
    static int LaSettingSet(C& c, size_t ch, Frame* f, uint32_t, uint32_t*) {
        const uint16_t id = Read<uint16_t>(f, kPayload);
        CAlgoControlFennel* algo = Algo(c);
        if (id >= kLaTables || !algo)
            return -1;
        sLATable table{};
        table.numPoints = Read<uint8_t>(f, 14);
        std::memcpy(table.lightLevel, BytesOf(f) + 16, sizeof table.lightLevel);
        std::memcpy(table.knobLevel, BytesOf(f) + 32, sizeof table.knobLevel);
        const sLATableBias bias{Read<uint16_t>(f, 40), Read<uint16_t>(f, 42)};
        const int status = algo->LuxAdaptationTableSet(ch, id, &table, &bias);
        if (status == 0)
            c.m_info[ch].laTableSet[id] = 1;
        return status;
    }
    static int LaSettingGet(C& c, size_t ch, Frame* f, uint32_t, uint32_t* reply) {
        const uint16_t id = Read<uint16_t>(f, kPayload);
        CAlgoControlFennel* algo = Algo(c);
        if (id >= kLaTables || !algo)
            return -1;
        sLATable table{};
        sLATableBias bias{};
        const int status = algo->LuxAdaptationTableGet(ch, id, &table, &bias);
        if (status != 0)
            return status;
        Write(f, 14, table.numPoints);
        std::memcpy(reinterpret_cast<uint8_t*>(f) + 16, table.lightLevel, sizeof table.lightLevel);
        std::memcpy(reinterpret_cast<uint8_t*>(f) + 32, table.knobLevel, sizeof table.knobLevel);
        Write(f, 40, static_cast<uint16_t>(bias.biasType));
        Write(f, 42, bias.value);
        *reply = kLaSettingLength;
        return 0;
    }
    // The local tone mapping's processing mode.
    static int LtmProcessingModeSet(C& c, size_t ch, Frame* f, uint32_t, uint32_t*) {
        if (CAlgoControlFennel* algo = Algo(c))
            algo->LTMProcModeSet(ch, Read<uint32_t>(f, kPayload));
        // TODO(focus): the focus filter's property 0x74a follows the mode (1 when it is 1).
        return 0;
    }
    // The strongest distortion correction the host's geometry allows, at 80.
    static constexpr size_t kMaxGdcStrengthAt = 80;
    static int MaxGdcStrengthGet(C& c, size_t ch, Frame* f, uint32_t, uint32_t* reply) {
        const auto geometry = Read<algocontrol::sAlgoCtrlMaxGDCStrengthGetConfig>(f, kPayload);
        float strength = 0;
        if (CAlgoControlFennel* algo = Algo(c))
            algo->MaxGDCStrengthGet(ch, geometry, &strength);
        Write(f, kMaxGdcStrengthAt, strength);
        *reply = kMaxGdcStrengthAt + sizeof(float);
        return 0;
    }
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
    static int DpcEnable(C& c, size_t ch, Frame* f, uint32_t, uint32_t*) {
        CAlgoControlFennel* algo = Algo(c);
        return algo ? algo->DPCEnable(ch, Read<uint8_t>(f, kPayload) != 0, true) : -1;
    }
    // The channel's defect-pixel filter: its overrides, correction mode, start and stop.
    static CDPCTovra* Dpc(C& c, size_t ch) { return c.m_flow ? c.m_flow->DPCGet(ch) : nullptr; }
    static int DpcCtrlValueOverride(C& c, size_t ch, Frame* f, uint32_t, uint32_t*) {
        CDPCTovra* dpc = Dpc(c, ch);
        return dpc ? dpc->CtrlValueOverride(Read<uint32_t>(f, kPayload),
                                            Read<uint8_t>(f, kPayload + 4) != 0)
                   : -1;
    }
    static int DpcMaxDynCountOverride(C& c, size_t ch, Frame* f, uint32_t, uint32_t*) {
        CDPCTovra* dpc = Dpc(c, ch);
        return dpc ? dpc->MaxDynCountOverride(Read<uint32_t>(f, kPayload),
                                              Read<uint8_t>(f, kPayload + 4) != 0)
                   : -1;
    }
    // Four 16-bit thresholds, then the byte that says which apply.
    template <int (CDPCTovra::*kSet)(const uint16_t (&)[4], uint8_t)>
    static int DpcThresholdOverride(C& c, size_t ch, Frame* f, uint32_t, uint32_t*) {
        CDPCTovra* dpc = Dpc(c, ch);
        if (!dpc)
            return -1;
        uint16_t values[4];
        for (size_t i = 0; i < 4; i++)
            values[i] = Read<uint16_t>(f, kPayload + 2 * i);
        return (dpc->*kSet)(values, Read<uint8_t>(f, kPayload + 8));
    }
    // Four counts, then the byte that says which apply.
    template <int (CDPCTovra::*kSet)(const uint8_t (&)[4], uint8_t)>
    static int DpcMaxOverride(C& c, size_t ch, Frame* f, uint32_t, uint32_t*) {
        CDPCTovra* dpc = Dpc(c, ch);
        if (!dpc)
            return -1;
        uint8_t values[4];
        for (size_t i = 0; i < 4; i++)
            values[i] = Read<uint8_t>(f, kPayload + i);
        return (dpc->*kSet)(values, Read<uint8_t>(f, kPayload + 4));
    }
    static int DpcCorrectionModeSet(C& c, size_t ch, Frame* f, uint32_t, uint32_t*) {
        CDPCTovra* dpc = Dpc(c, ch);
        return dpc ? dpc->CorrectionModeSet(Read<uint8_t>(f, kPayload)) : -1;
    }
    template <bool kOn>
    static int DpcRun(C& c, size_t ch, Frame*, uint32_t, uint32_t*) {
        CDPCTovra* dpc = Dpc(c, ch);
        if (!dpc)
            return -1;
        return kOn ? dpc->Start() : dpc->Stop();
    }
    static int LocalHistogramEnable(C& c, size_t ch, Frame* f, uint32_t, uint32_t*) {
        c.m_info[ch].localHistogram = Read<uint8_t>(f, kPayload) != 0 ? 1 : 0;
        return 0;
    }
    // ---- Front-end statistics ----------------------------------------------------------------
    static CAlgoControlFEStat* Stat(C& c, size_t ch) {
        return c.m_flow && c.m_info[ch].capture ? c.m_flow->StatInterfaceGet(ch) : nullptr;
    }
    // The out-word of a command that found its window invalid, no configuration selected, or
    // what it starts already started.
    static constexpr uint32_t kSpareNotApplied = 2;
    static int FeStatConfigGet(C& c, size_t ch, Frame* f, uint32_t, uint32_t* reply) {
        // Answered only for a selected configuration, whose statistics buffers it describes.
        if (!c.m_info[ch].configSelected) {
            c.m_channelSpare = kSpareNotApplied;
            return 0;
        }
        CAlgoControlFEStat* stat = Stat(c, ch);
        if (!stat)
            return -1;
        sCFEStatConfig config{};
        const int status = stat->ConfigGet(&config);
        Write(f, kPayload, static_cast<uint32_t>(PoolIdOf(ch, static_cast<eCIspPoolKind>(4))));
        Write(f, 16, config.bufferSize);
        Write(f, 20, config.alignment);
        *reply = 24;
        return status;
    }
    static constexpr size_t kCscGammaEntries = 257;
    static int CscGammaSet(C& c, size_t ch, Frame* f, uint32_t, uint32_t*) {
        CAlgoControlFEStat* stat = Stat(c, ch);
        if (!stat)
            return -1;
        sDSCChannelInfo& info = c.m_info[ch];
        std::memcpy(info.cscGamma, BytesOf(f) + kPayload, sizeof info.cscGamma);
        const int status = stat->CSCGammaSet(info.cscGamma, kCscGammaEntries);
        info.cscGammaPending = 1;
        return status;
    }
    // The host's colour conversion and histogram reach the white balance at once and the
    // statistics block at the next start (the histogram at once too).
    static constexpr size_t kCscWords = 27;
    static int CscConfigSet(C& c, size_t ch, Frame* f, uint32_t, uint32_t*) {
        sDSCChannelInfo& info = c.m_info[ch];
        std::memcpy(&info.cscConfig, BytesOf(f) + kPayload, 2 * kCscWords);
        info.cscChanged = 1;
        return c.WhiteBalanceColourUpdate(ch, true, false);
    }
    static int ColorHistConfigSet(C& c, size_t ch, Frame* f, uint32_t, uint32_t*) {
        sDSCChannelInfo& info = c.m_info[ch];
        sCFEStatColorHistConfig& h = info.colorHistConfig;
        h.panA = Read<uint32_t>(f, 12);
        h.panB = Read<uint32_t>(f, 16);
        h.zoomA = Read<uint16_t>(f, 20);
        h.zoomB = Read<uint16_t>(f, 22);
        std::memcpy(h.lumaThresholds, BytesOf(f) + 24, sizeof h.lumaThresholds);
        std::memcpy(h.nibbles, BytesOf(f) + 54, sizeof h.nibbles);
        info.colorHistChanged = 1;
        CAlgoControlFEStat* stat = Stat(c, ch);
        const int set = stat ? stat->ColorHistConfigSet(h) : 0;
        const int update = c.WhiteBalanceColourUpdate(ch, false, true);
        return set != 0 ? set : update;
    }
    // The statistics block's own colour conversions and histogram, at the offsets the sets take.
    static int CscConfigGet(C& c, size_t ch, Frame* f, uint32_t, uint32_t* reply) {
        CAlgoControlFEStat* stat = Stat(c, ch);
        if (!stat)
            return -1;
        sCFEStatCSCConfig config{};
        const int status = stat->CSCConfigGet(&config);
        std::memcpy(reinterpret_cast<uint8_t*>(f) + kPayload, &config, 2 * kCscWords);
        *reply = kPayload + 2 * kCscWords;
        return status;
    }
    static constexpr size_t kCsc2Bytes = sizeof(sCFEStatCSC2Config);
    static int Csc2ConfigSet(C& c, size_t ch, Frame* f, uint32_t, uint32_t*) {
        CAlgoControlFEStat* stat = Stat(c, ch);
        if (!stat)
            return -1;
        sDSCChannelInfo& info = c.m_info[ch];
        std::memcpy(&info.csc2Config, BytesOf(f) + kPayload, kCsc2Bytes);
        stat->CSC2ConfigSet(info.csc2Config);
        auto* awb = static_cast<CAWBTovra*>(c.ChannelWhiteBalance(ch));
        return awb ? awb->CSC2ConfigUpdate(ch, &info.csc2Config) : 0;
    }
    static int Csc2ConfigGet(C& c, size_t ch, Frame* f, uint32_t, uint32_t* reply) {
        CAlgoControlFEStat* stat = Stat(c, ch);
        if (!stat)
            return -1;
        sCFEStatCSC2Config config{};
        const int status = stat->CSC2ConfigGet(&config);
        std::memcpy(reinterpret_cast<uint8_t*>(f) + kPayload, &config, kCsc2Bytes);
        *reply = kPayload + kCsc2Bytes;
        return status;
    }
    static int ColorHistConfigGet(C& c, size_t ch, Frame* f, uint32_t, uint32_t* reply) {
        CAlgoControlFEStat* stat = Stat(c, ch);
        if (!stat)
            return -1;
        sCFEStatColorHistConfig h{};
        const int status = stat->ColorHistConfigGet(&h);
        Write(f, 12, h.panA);
        Write(f, 16, h.panB);
        Write(f, 20, h.zoomA);
        Write(f, 22, h.zoomB);
        std::memcpy(reinterpret_cast<uint8_t*>(f) + 24, h.lumaThresholds, sizeof h.lumaThresholds);
        std::memcpy(reinterpret_cast<uint8_t*>(f) + 54, h.nibbles, sizeof h.nibbles);
        *reply = 70;
        return status;
    }
    static int YccHistogramEnable(C& c, size_t ch, Frame* f, uint32_t, uint32_t*) {
        constexpr uint32_t kYccHistogramBlock = 18;
        return c.m_noiClrProc ? c.m_noiClrProc->ComponentEnable(ch, kYccHistogramBlock,
                                                                Read<uint8_t>(f, kPayload) != 0, 1)
                              : -1;
    }
    static int AfHorzFiltEnableSet(C& c, size_t ch, Frame* f, uint32_t, uint32_t*) {
        CAlgoControlFEStat* stat = Stat(c, ch);
        return stat
                   ? stat->AFHorzFiltEnableSet(Read<uint8_t>(f, 12) != 0, Read<uint8_t>(f, 13) != 0,
                                               Read<uint8_t>(f, 14) != 0, Read<uint8_t>(f, 15) != 0)
                   : -1;
    }
    static int AfHorzFiltSumModeSet(C& c, size_t ch, Frame* f, uint32_t, uint32_t*) {
        CAlgoControlFEStat* stat = Stat(c, ch);
        return stat ? stat->AFHorzFiltSumModeSet(Read<uint16_t>(f, 12), Read<uint8_t>(f, 14) != 0,
                                                 Read<uint8_t>(f, 15) != 0,
                                                 Read<uint8_t>(f, 16) != 0,
                                                 Read<uint8_t>(f, 17) != 0)
                    : -1;
    }
    static int AfHorzFiltThdSet(C& c, size_t ch, Frame* f, uint32_t, uint32_t*) {
        CAlgoControlFEStat* stat = Stat(c, ch);
        return stat ? stat->AFHorzFiltThdSet(Read<uint16_t>(f, 12), Read<uint16_t>(f, 14),
                                             Read<uint16_t>(f, 16), Read<uint16_t>(f, 18))
                    : -1;
    }
    static int RawAverageEnable(C& c, size_t ch, Frame* f, uint32_t, uint32_t*) {
        CAlgoControlFEStat* stat = Stat(c, ch);
        if (!stat)
            return -1;
        const bool on = Read<uint8_t>(f, kPayload) != 0;
        c.m_info[ch].rawAverage = on ? 1 : 0;
        return stat->RawAvgModeEnable(on);
    }
    // The statistics' tile grid over the host's window (thousandths of the picture): kept for
    // the zoom, which follows it, and given to the tiles at once for a selected configuration.
    // A grid without columns or rows has no tile size.
    static constexpr uint32_t kStatComponentTiles = 7;
    static int TileRegionSet(C& c, size_t ch, Frame* f, uint32_t, uint32_t*) {
        sDSCChannelInfo& info = c.m_info[ch];
        const sCIspRectNormalized n = Read<sCIspRectNormalized>(f, kPayload);
        const uint16_t columns = Read<uint16_t>(f, 20), rows = Read<uint16_t>(f, 22);
        if (NormalizedWindowInvalid(n)) {
            c.m_channelSpare = kSpareNotApplied;
            return -1;
        }
        if (columns == 0 || rows == 0)
            return -1;
        info.statTiles[0] = columns;
        info.statTiles[1] = rows;
        info.statWindow[0] = n.x;
        info.statWindow[1] = n.y;
        info.statWindow[2] = n.width;
        info.statWindow[3] = n.height;
        if (!info.configSelected) {
            c.m_channelSpare = kSpareNotApplied;
            return 0;
        }
        CAlgoControlFEStat* stat = Stat(c, ch);
        if (!stat)
            return 0;
        const sCIspRect r = StatWindowMap(n, C::StatViewOf(info));
        const int status = stat->ComponentRegionSet(kStatComponentTiles, BTRectOf(r), true);
        stat->TileIntervalSet(static_cast<uint16_t>(r.width / columns & ~3u),
                              static_cast<uint16_t>(r.height / rows & ~3u), true);
        return status;
    }
    // The colour histogram of the channel's next frame. The statistics write it when that frame
    // arrives, into the controller's own buffer (the host's frame is answered by then, or gone):
    // a streaming channel's capture returns once it is written and the host's answer carries it,
    // or fails when no frame came within the capture's wait; without a stream no frame brings
    // one, and the capture is refused.
    static constexpr uint16_t kColorHistCaptureLength = kPayload + C::kColorHistBytes;
    static int ColorHistCapture(C& c, size_t ch, Frame* f, uint32_t, uint32_t* reply) {
        CAlgoControlFEStat* stat = Stat(c, ch);
        if (!stat || !c.m_info[ch].started)
            return -1;
        uint32_t*& histogram = c.m_colorHistCapture[ch];
        if (!histogram)
            histogram = static_cast<uint32_t*>(_kfxMalloc(C::kColorHistBytes));
        if (!histogram)
            return -1;
        // A stop lets the capture go without a frame: the host then reads zeros, never what an
        // earlier capture or the heap left here.
        std::memset(histogram, 0, C::kColorHistBytes);
        const int status = stat->ColorHistCapture(histogram);
        if (status != 0)
            return status;
        std::memcpy(reinterpret_cast<uint8_t*>(f) + kPayload, histogram, C::kColorHistBytes);
        *reply = kColorHistCaptureLength;
        return 0;
    }
    // The statistics' pixel output, by the host's source (1 to 9; any other turns it off).
    static int StatPixelOutputSourceSet(C& c, size_t ch, Frame* f, uint32_t, uint32_t*) {
        sDSCChannelInfo& info = c.m_info[ch];
        info.statPixelSource = StatPixelOutputSrcConvert(Read<uint32_t>(f, kPayload));
        CAlgoControlFEStat* stat = Stat(c, ch);
        return stat ? stat->StatPixelOutputConfig(0, static_cast<uint32_t>(info.statPixelSource))
                    : -1;
    }
    // The picture a pixel-output source gives over a channel's active area, as the host sizes
    // its buffers: width, height, bytes a pixel, the statistics pool and its alignment.
    static constexpr uint32_t kStatPixelOutputAlignment = 64;
    static void StatPixelOutputGeometryWrite(Frame* f, size_t at, const sDSCChannelInfo& source,
                                             uint32_t pixelSource, size_t poolChannel) {
        sStatPixelOutputInfo info{};
        StatPixelOutputWidthRatioGet(source.sensorWidth, source.sensorHeight, pixelSource, &info);
        Write(f, at, info.width);
        Write(f, at + 4, info.height);
        Write(f, at + 8, static_cast<uint16_t>(info.bytes));
        Write(f, at + 12, PoolIdOf(poolChannel, static_cast<eCIspPoolKind>(4)));
        Write(f, at + 16, kStatPixelOutputAlignment);
    }
    static int StatPixelOutputInfoGet(C& c, size_t ch, Frame* f, uint32_t, uint32_t* reply) {
        StatPixelOutputGeometryWrite(f, 16, c.m_info[ch], Read<uint32_t>(f, kPayload), ch);
        *reply = 36;
        return 0;
    }
    // The statistics pool that a pixel output fills is sized where the channel has one.
    static void StatPixelOutputPoolSize(const sDSCChannelInfo& source, sDSCChannelInfo& target,
                                        uint32_t pixelSource) {
        if (CBufferPoolDynamic* pool = target.pools[4])
            StatPixelOutputBufferConfigure(*pool, source.sensorWidth, source.sensorHeight,
                                           pixelSource);
    }
    // The edge map: this channel's pixel output from the first source and its partner's
    // (channel 1 for channel 0, channel 0 for every other) from the second, both into this
    // channel's statistics pool; the geometries go back at 20 and 40.
    static int EdgeMapConfigure(C& c, size_t ch, Frame* f, uint32_t, uint32_t* reply) {
        const size_t other = ch == 0 ? 1 : 0;
        if (other >= c.m_channelCount)
            return -1;
        sDSCChannelInfo& self = c.m_info[ch];
        sDSCChannelInfo& partner = c.m_info[other];
        self.edgeMap = 1;
        const uint32_t first = Read<uint32_t>(f, kPayload), second = Read<uint32_t>(f, 16);
        const int32_t firstSource = StatPixelOutputSrcConvert(first);
        const int32_t secondSource = StatPixelOutputSrcConvert(second);
        StatPixelOutputGeometryWrite(f, 20, self, first, ch);
        *reply = 40;
        CAlgoControlFEStat* stat = Stat(c, ch);
        int status = stat ? stat->StatPixelOutputConfig(0, static_cast<uint32_t>(firstSource)) : -1;
        if (status != 0)
            return status;
        StatPixelOutputPoolSize(self, self, first);
        StatPixelOutputGeometryWrite(f, 40, partner, second, other);
        *reply = 60;
        CAlgoControlFEStat* partnerStat = Stat(c, other);
        status = partnerStat
                     ? partnerStat->StatPixelOutputConfig(0, static_cast<uint32_t>(secondSource))
                     : -1;
        if (status != 0)
            return status;
        StatPixelOutputPoolSize(partner, self, second);
        return 0;
    }
    // The focus statistics' 2-D filter of colour space 0 or 1: the host's count at 16 names the
    // coefficients at 18, at most the filter's nine, and the frame must hold them. Another
    // colour space is answered 0 and changes nothing.
    static constexpr size_t kAf2dCoefficients = 9;
    static constexpr size_t kAf2dCoefficientsAt = 18;
    static constexpr uint16_t kAf2dLeastLength = kAf2dCoefficientsAt;
    static bool Af2dCountFits(uint16_t count, uint32_t length) {
        return count <= kAf2dCoefficients && kAf2dCoefficientsAt + 2u * count <= length;
    }
    static int AfFilterCoeffSet(C& c, size_t ch, Frame* f, uint32_t length, uint32_t*) {
        const uint32_t space = Read<uint32_t>(f, kPayload);
        if (space > 1)
            return 0;
        const uint16_t count = Read<uint16_t>(f, 16);
        if (!Af2dCountFits(count, length))
            return -1;
        CAlgoControlFEStat* stat = Stat(c, ch);
        if (!stat)
            return -1;
        int16_t coefficients[kAf2dCoefficients]{};
        std::memcpy(coefficients, BytesOf(f) + kAf2dCoefficientsAt, 2u * count);
        return stat->AF2DFilterCoefSet(space, count, coefficients);
    }
    static int AfFilterCoeffGet(C& c, size_t ch, Frame* f, uint32_t length, uint32_t* reply) {
        const uint32_t space = Read<uint32_t>(f, kPayload);
        if (space > 1)
            return 0;
        const uint16_t count = Read<uint16_t>(f, 16);
        if (!Af2dCountFits(count, length))
            return -1;
        CAlgoControlFEStat* stat = Stat(c, ch);
        if (!stat)
            return -1;
        int16_t coefficients[kAf2dCoefficients]{};
        const int status = stat->AF2DFilterCoefGet(space, count, coefficients);
        std::memcpy(reinterpret_cast<uint8_t*>(f) + kAf2dCoefficientsAt, coefficients, 2u * count);
        *reply = static_cast<uint32_t>(kAf2dCoefficientsAt + 2u * count);
        return status;
    }
    // The focus statistics' horizontal filters: four filters of four coefficients.
    static constexpr uint16_t kAfHorzCoefLength = kPayload + 2 * 16;
    static int AfHorzFiltCoeffSet(C& c, size_t ch, Frame* f, uint32_t, uint32_t*) {
        CAlgoControlFEStat* stat = Stat(c, ch);
        if (!stat)
            return -1;
        int16_t coefficients[4][4];
        std::memcpy(coefficients, BytesOf(f) + kPayload, sizeof coefficients);
        return stat->AFHorzFiltCoefSet(coefficients);
    }
    // The row and column sums (the fixed-pattern noise statistics, component 11): their window,
    // whose height both sums count, and their mode (1 or 2, with all four enables).
    static constexpr uint32_t kStatComponentRowColSum = 11;
    static int RowColSumWindowSet(C& c, size_t ch, Frame* f, uint32_t, uint32_t*) {
        sDSCChannelInfo& info = c.m_info[ch];
        const sCIspRectNormalized n = Read<sCIspRectNormalized>(f, kPayload);
        const bool empty = n.width == 0 || n.height == 0;
        if (!empty && NormalizedWindowInvalid(n)) {
            c.m_channelSpare = kSpareNotApplied;
            return -1;
        }
        info.rowColSumWindow = n;
        if (!info.configSelected) {
            c.m_channelSpare = kSpareNotApplied;
            return 0;
        }
        CAlgoControlFEStat* stat = Stat(c, ch);
        if (!stat || empty)
            return 0;
        const sCIspRect r = StatWindowMap(n, C::StatViewOf(info));
        // Two 16-bit zeros, then the row and the column count.
        const sCFEStatFPNSSize size{{0, r.height, r.height}};
        return stat->FPNSSizeSet(BTRectOf(r), size, true);
    }
    static int RowColSumEnable(C& c, size_t ch, Frame* f, uint32_t, uint32_t*) {
        sDSCChannelInfo& info = c.m_info[ch];
        CAlgoControlFEStat* stat = Stat(c, ch);
        if (!stat)
            return -1;
        uint8_t mode = Read<uint8_t>(f, kPayload);
        // Any other mode keeps the sums as they are: on again in mode 2, or off.
        if (mode > 2)
            mode = info.rowColSum ? 2 : 0;
        if (mode == 0) {
            info.rowColSum = 0;
            return stat->ComponentEnable(kStatComponentRowColSum, false, true);
        }
        info.rowColSum = 1;
        // The mode, then the four enables a byte each.
        sCFEStatFPNSConfig config{};
        config.field[0] = mode;
        config.field[1] = 0x01010101;
        stat->FPNSConfigSet(config, true);
        return stat->ComponentEnable(kStatComponentRowColSum, true, true);
    }
    // The host's flash lens-shading calibration (the whole frame) is read at every flash still:
    // the algorithm control reads the controller's copy, which the next calibration replaces.
    static int FlashLscTableSet(C& c, size_t ch, Frame* f, uint32_t length, uint32_t*) {
        if (!c.m_bayerProc)
            return -1;
        // The flash table is read with the main calibration's grid, which may be larger than
        // the host's frame: the copy has room for the largest grid, zero beyond the frame.
        const size_t bytes =
            std::max<size_t>(length, kLSCConfigureHeaderBytes + 2 * kLSMaxGridPoints);
        auto* copy = static_cast<uint8_t*>(_kfxMalloc(bytes));
        if (!copy)
            return -1;
        std::memcpy(copy, f, length);
        std::memset(copy + length, 0, bytes - length);
        const int status = c.m_bayerProc->FlashLsParamsFullImageSet(ch, copy);
        if (status != 0) {
            _kfxFree(copy);
            return status;
        }
        _kfxFree(c.m_flashLscTable[ch]);
        c.m_flashLscTable[ch] = copy;
        return status;
    }
    // ---- Metering windows ----------------------------------------------------------------------
    // The host's windows of the exposure and white-balance statistics. A window index reaches
    // only the table's own slots; an empty window switches its slot off.
    static constexpr uint32_t kHostAEWindowFirst = 4;
    static constexpr uint32_t kWindowSlots = 8;
    template <bool kExposure>
    static int MeteringWindowSet(C& c, size_t ch, Frame* f, uint32_t, uint32_t*) {
        sDSCChannelInfo& info = c.m_info[ch];
        const int32_t index = Read<int32_t>(f, kPayload);
        const uint32_t slot = static_cast<uint32_t>(index) + (kExposure ? kHostAEWindowFirst : 0);
        if (index < 0 || slot >= kWindowSlots)
            return -1;
        sCIspRectNormalized n = Read<sCIspRectNormalized>(f, 16);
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
        if (Read<int32_t>(f, 8) < 0 && (ch == 0 || ch == 1 || ch == 4)) {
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
    static int MeteringWindowGet(C& c, size_t ch, Frame* f, uint32_t, uint32_t* reply) {
        const sDSCChannelInfo& info = c.m_info[ch];
        const uint32_t slot = Read<uint32_t>(f, kPayload) + (kExposure ? kHostAEWindowFirst : 0);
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
        Write(f, 16, StatWindow2User(stat, C::StatViewOf(info)));
        *reply = 24;
        return status;
    }
    // The raw buffers a stream of the channel takes, and the raw picture they hold: the selected
    // configuration's capture size.
    static int RawBufferCountGet(C& c, size_t ch, Frame* f, uint32_t, uint32_t* reply) {
        const sDSCChannelInfo& info = c.m_info[ch];
        const uint32_t width = info.rawWidth, height = info.rawHeight;
        Write(f, kPayload, static_cast<uint8_t>(C::LocalStreamingBufferCount(info)));
        Write(f, 16, width);
        Write(f, 20, height);
        CLogger::Print("[%s] CH = 0x%x rawWidth %d, rawHeight %d\n", c.Name(),
                       static_cast<unsigned>(ch), static_cast<int>(width),
                       static_cast<int>(height));
        *reply = 24;
        return 0;
    }
    static int FesCropSizeGet(C& c, size_t ch, Frame* f, uint32_t, uint32_t* reply) {
        const sDSCChannelInfo& info = c.m_info[ch];
        Write(f, kPayload, info.fesCrop);
        Write<uint32_t>(f, 28, info.fesOutputWidth);
        Write<uint32_t>(f, 32, info.fesOutputHeight);
        *reply = 36;
        return 0;
    }
    static int FesOutputSizeAutoAdjustEnable(C& c, size_t ch, Frame* f, uint32_t, uint32_t*) {
        c.m_info[ch].fesAutoAdjust = Read<uint8_t>(f, kPayload);
        return 0;
    }

    // ---- Back-end outputs --------------------------------------------------------------------
    static int ScalerChromaSampleOffsetSet(C& c, size_t ch, Frame* f, uint32_t, uint32_t*) {
        CAlgoControlFennel* algo = Algo(c);
        if (!algo)
            return -1;
        algo->ChromaSampleOffsetSet(ch, Read<uint8_t>(f, kPayload), Read<uint8_t>(f, 13),
                                    KeptMode(Read<uint32_t>(f, 16)));
        return 0;
    }
    // The part of a back-end output that the geometric correction fills. The host's request:
    // 12 raw width, 16 raw height, 20 the two correction words (u16 each), 24-36 the back end's
    // input rectangle, 40-52 the output's rectangle (its x and y the margins on each side, its
    // size the output's), 56 and 60 the output buffer's size, 64 the configuration word. The
    // answer is the valid rectangle at 68.
    static constexpr size_t kValidRectAt = 68;
    static algocontrol::sAlgoCtrlBESOutputValidRectGetConfig ValidRectRequest(const Frame* f) {
        algocontrol::sAlgoCtrlBESOutputValidRectGetConfig r{};
        r.geometry.rawWidth = Read<uint32_t>(f, 12);
        r.geometry.rawHeight = Read<uint32_t>(f, 16);
        r.geometry.gdcWord[0] = Read<uint16_t>(f, 20);
        r.geometry.gdcWord[1] = Read<uint16_t>(f, 22);
        r.geometry.mapped = Read<sBTRect>(f, 24);
        r.geometry.rect = Read<sBTRect>(f, 40);
        r.geometry.outWidth = Read<uint32_t>(f, 56);
        r.geometry.outHeight = Read<uint32_t>(f, 60);
        r.configWord = Read<uint32_t>(f, 64);
        return r;
    }
    static int BesOutputValidRectGet(C& c, size_t ch, Frame* f, uint32_t, uint32_t* reply) {
        CAlgoControlFennel* algo = Algo(c);
        if (!algo)
            return -1;
        algocontrol::sAlgoCtrlBESOutputValidRectGetConfig r = ValidRectRequest(f);
        sBTRect& out = r.geometry.rect;
        const bool margins = out.x != 0 || out.y != 0;
        if (margins && c.m_info[ch].fesAutoAdjust)
            ValidRectMarginsAdjust(r.geometry.mapped, out, c.m_info[ch].sbsEnable != 0);
        sCIspRect valid{};
        algo->BESOutputValidRectGet(ch, r, &valid);
        Write(f, kValidRectAt, valid);
        *reply = kValidRectAt + sizeof valid;
        return 0;
    }

    // ---- This generation's own: AI camera, depth engine, keypoints, tone mapping -------------
    static int AiCamEnable(C& c, size_t ch, Frame*, uint32_t, uint32_t*) {
        CLogger::Print("[%s] CH = 0x%zx Set AiCam Enable\n", c.Name(), ch);
        return 0;
    }
    static int AiCamDisable(C& c, size_t ch, Frame*, uint32_t, uint32_t*) {
        CLogger::Print("[%s] CH = 0x%zx Set AiCam Disable\n", c.Name(), ch);
        return 0;
    }
    static int AiCamStart(C& c, size_t ch, Frame*, uint32_t, uint32_t*) {
        CLogger::Print("[%s] CH = 0x%zx Set AiCam Start\n", c.Name(), ch);
        return 0;
    }
    static int AiCamStop(C& c, size_t ch, Frame*, uint32_t, uint32_t*) {
        CLogger::Print("[%s] CH = 0x%zx Set AiCam Stop\n", c.Name(), ch);
        return 0;
    }
    static int AiCamOutputSizeGet(C& c, size_t ch, Frame* f, uint32_t, uint32_t* reply) {
        // The AI camera's result and its working memory, fixed by its network.
        constexpr uint32_t kOutputBytes = 4096, kWorkBytes = 512000;
        CLogger::Print("[%s] CH = 0x%zx Get AICAM output size %d %d\n", c.Name(), ch,
                       static_cast<int>(kOutputBytes), static_cast<int>(kWorkBytes));
        Write(f, kPayload, kOutputBytes);
        Write(f, 16, kWorkBytes);
        *reply = 20;
        return 0;
    }
    // Highlight recovery of a use case; the capture marks the frames of the rear cameras' still
    // use case for it.
    static int HrEnable(C& c, size_t ch, Frame* f, uint32_t, uint32_t*) {
        constexpr uint32_t kCaptureHighlightMark = 0x572;
        const uint32_t useCase = Read<uint32_t>(f, kPayload);
        const uint32_t enable = Read<uint32_t>(f, 16);
        CAlgoControlFennel* algo = Algo(c);
        if (!algo)
            return -1;
        int status = 0;
        sDSCChannelInfo& info = c.m_info[ch];
        if (ch != 2 && ch != 3 && useCase == 0 && info.capture)
            status = info.capture->PropertyWrite(ch, kCaptureHighlightMark, enable);
        info.highlightRecovery = enable != 0 ? 1 : 0;
        status |= algo->HREnable(ch, enable != 0, useCase);
        CLogger::Print("[%s] CH = 0x%x   HR Enable  %u usecase %d %s\n", c.Name(),
                       static_cast<unsigned>(ch), enable, static_cast<int>(useCase),
                       Outcome(status));
        return status;
    }
    static int LtmStaticClutEnable(C& c, size_t ch, Frame* f, uint32_t, uint32_t*) {
        CAlgoControlFennel* algo = Algo(c);
        return algo ? algo->PropertyWrite(ch, algocontrol::kPropStaticClut,
                                          Read<uint8_t>(f, kPayload))
                    : -1;
    }
    // Body detection runs on the rear cameras' pictures only.
    static int BodyDetectionControl(C& c, size_t ch, Frame* f, uint32_t, uint32_t*) {
        if (ch == 2)
            return 0;
        CAlgoControlFennel* algo = Algo(c);
        return algo ? algo->PropertyWrite(ch, algocontrol::kPropDpmEn, Read<uint32_t>(f, kPayload))
                    : -1;
    }
    // ---- Data files ----------------------------------------------------------------------------
    // One host file: its kind, where it lies in shared memory and its size. The range is wired
    // before anything reads it; a range that is not the host's shared memory is refused. Also
    // `sCIspCmdChDataFileLoad`, as the command carries it after its channel word.
    struct sDataFile {
        uint32_t kind;
        uint32_t address;
        uint32_t size;
    };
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
    static int ProjectorEmitterFile(C& c, size_t ch, const uint8_t* file, uint32_t size) {
        constexpr uint32_t kSerialBytes = 18;
        CICBase* capture = c.m_info[ch].capture;
        if (!capture || size < 2 + kSerialBytes)
            return -1;
        int status = capture->ProjectorSerialNumSet(ch, 0, file + 2, kSerialBytes);
        CLogger::Print("[%s] CH = 0x%x DataFile Marten SN %u %s\n", c.Name(),
                       static_cast<unsigned>(ch), kSerialBytes, Outcome(status));
        if (status != 0)
            return status;
        uint16_t current;
        std::memcpy(&current, file, sizeof current);
        uint32_t record[5] = {current, 0, 0, 0, 0};
        status = capture->ProjectorCalCurrentSet(ch, record);
        CLogger::Print("[%s] CH = 0x%x DataFile Calibrated Current[2] %u %s\n", c.Name(),
                       static_cast<unsigned>(ch), current, Outcome(status));
        return status;
    }
    static int ProjectorModuleFile(C& c, size_t ch, uint8_t* file, uint32_t size) {
        constexpr uint32_t kLengthAt = 0x3C, kParams = 0x40;
        CICBase* capture = c.m_info[ch].capture;
        if (!capture || size < kParams)
            return -1;
        uint32_t length;
        std::memcpy(&length, file + kLengthAt, sizeof length);
        // The parameters the file names lie in the file.
        if (length > size - kParams)
            return -1;
        const int status = capture->PloverParamsSet(ch, file + kParams, length);
        CLogger::Print("[%s] CH = 0x%x DataFile Calibrated Params %s\n", c.Name(),
                       static_cast<unsigned>(ch), Outcome(status));
        return status;
    }
    static int ProcessDataFile(C& c, size_t ch, uint32_t channelWord, const sDataFile& file) {
        CLogger::Print("[%s] CH = 0x%x  Data File Load [%d %d] %x\n", c.Name(), channelWord,
                       static_cast<int>(file.kind), static_cast<int>(file.size), file.address);
        if (file.kind >= 1 && file.kind <= 4)
            return 0;
        CMMU* mmu = CMMU::instance;
        if (file.size == 0 || !mmu)
            return -1;
        // Only a range within the host's shared memory is wired and read.
        if (!CMMU::InHostWindow(file.address, file.size)) {
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                           "[%s] CH = 0x%zx data file [%#x, %u bytes] outside shared memory\n",
                           c.Name(), ch, file.address, file.size);
            return -1;
        }
        const auto* range = reinterpret_cast<const void*>(static_cast<uintptr_t>(file.address));
        if (mmu->WireShared(range, file.size, CMMU::kOwnRegion, __LINE__) != 0)
            return -1;
        auto* bytes =
            static_cast<uint8_t*>(platform::BusPointer(uint64_t{file.address}, file.size));
        CICBase* capture = c.m_info[ch].capture;
        int status = -1;
        const bool laterFocusScript =
            file.kind >= kFileFocusTestScriptFirst && file.kind <= kFileFocusTestScriptLast;
        switch (laterFocusScript ? uint32_t{kFileFocusTestScript} : file.kind) {
        case kFileSecureBoot:
            status =
                capture ? capture->SensorSecureBootSequenceSet(ch, file.size, file.address) : -1;
            break;
        case kFileProjectorEmitter:
            status = ProjectorEmitterFile(c, ch, bytes, file.size);
            break;
        case kFileProjectorModule:
            status = ProjectorModuleFile(c, ch, bytes, file.size);
            break;
        case kFileFocusTestScript:
            // TODO(lens): the focus actuator's driver runs the test script, told whether it is a
            // later one (`laterFocusScript`).
            status = 0;
            break;
        case kFileProjectorScript:
            status = capture ? capture->ProjectorScriptSet(ch, file.size, file.address) : -1;
            break;
        case kFileRestoreSettings:
            // Read at the next restore; the range stays wired for it.
            c.m_info[ch].restoreFileAddress = file.address;
            c.m_info[ch].restoreFileSize = file.size;
            return 0;
        default:
            // TODO(depth): the depth processor takes its spot database, calibration and
            // reference files (19, 255, 256 to 511).
            status = -1;
            break;
        }
        mmu->UnwireShared(range, file.size, CMMU::kOwnRegion, __LINE__);
        return status;
    }
    static int DataFileLoad(C& c, size_t ch, Frame* f, uint32_t, uint32_t*) {
        const sDataFile file{Read<uint32_t>(f, kPayload), Read<uint32_t>(f, 16),
                             Read<uint32_t>(f, 20)};
        return ProcessDataFile(c, ch, Read<uint32_t>(f, 8), file);
    }
    static int DataFileMultipleLoad(C& c, size_t ch, Frame* f, uint32_t length, uint32_t*) {
        constexpr size_t kEntries = 16, kEntryBytes = 12;
        const uint32_t count = Read<uint32_t>(f, kPayload);
        // The entries lie in the frame.
        if (count > (length - kEntries) / kEntryBytes)
            return -1;
        int status = 0;
        for (uint32_t i = 0; i < count; i++) {
            const size_t at = kEntries + i * kEntryBytes;
            const sDataFile file{Read<uint32_t>(f, at), Read<uint32_t>(f, at + 4),
                                 Read<uint32_t>(f, at + 8)};
            status = ProcessDataFile(c, ch, Read<uint32_t>(f, 8), file);
        }
        return status;
    }

    // ---- The tone mapping's updates -----------------------------------------------------------
    template <int (CLTM::*kSwitch)()>
    static int LtmUpdateSwitch(C& c, size_t ch, Frame*, uint32_t, uint32_t*) {
        CLTM* ltm = c.ChannelLocalToneMapping(ch);
        return ltm ? (ltm->*kSwitch)() : -1;
    }
    static int LtmNShotUpdate(C& c, size_t ch, Frame* f, uint32_t, uint32_t*) {
        CLTM* ltm = c.ChannelLocalToneMapping(ch);
        return ltm ? ltm->ltmNShotUpdate(Read<uint16_t>(f, kPayload)) : -1;
    }
    // ---- Diagnosis ----------------------------------------------------------------------------
    // Mode 2 prints the channel's exposure filter; the camera has no face-detection network to
    // print. Other modes are refused.
    static int Diagnosis(C& c, size_t ch, Frame* f, uint32_t, uint32_t*) {
        return c.PerformDiagnosis(ch, Read<uint32_t>(f, kPayload));
    }
    // ---- Video HDR ----------------------------------------------------------------------------
    // The stream's exposures are merged with the multi-band noise reducer's buffers in both of
    // its use cases; the capture takes the mode with them.
    static int VhdrEnable(C& c, size_t ch, Frame* f, uint32_t, uint32_t*) {
        sDSCChannelInfo& info = c.m_info[ch];
        CAlgoControlFennel* algo = Algo(c);
        const bool enable = Read<uint8_t>(f, kPayload) != 0;
        int status = 0;
        info.vhdrEnable = enable ? 1 : 0;
        if (enable) {
            status |= algo ? c.MBNRBuffersRequest(ch) : -1;
            constexpr uint32_t kMbnrMode = 1;
            for (uint32_t useCase : {0u, 1u})
                status |= algo ? algo->MBNREnable(ch, kMbnrMode, true, useCase) : -1;
        }
        status |= info.capture ? info.capture->VHDREnable(ch, enable) : -1;
        return status;
    }
    // ---- The temporal noise filter -----------------------------------------------------------
    // Its reference frames come from the image flow for the filter's run. Under side-by-side
    // processing of the selected configuration (whoever chose it) the pictures are half the size.
    static int TemporalFilterStart(C& c, size_t ch, Frame*, uint32_t, uint32_t*) {
        const sDSCChannelInfo& info = c.m_info[ch];
        if (info.tfStarted) {
            c.m_channelSpare = kSpareNotApplied;
            return 0;
        }
        const unsigned shift = info.sbsEnable ? 1 : 0;
        size_t width = info.maxFesOutputWidth, height = info.maxFesOutputHeight;
        // Until the host sized the front-end scaler, the largest one pipeline gives.
        if (width == 0 || height == 0) {
            const sFesSize max = SinglePipelineMaxFESOutputSize(FesSensorOf(info), kFesOutputLimit);
            width = info.sensorWidth ? max.width : 0;
            height = info.sensorHeight ? max.height : 0;
        }
        const bool shared = c.ShouldEnableSharedCTFPool(ch);
        if (shared)
            c.GetMaxFESOutputSize(width, height);
        return c.TemporalFilterStart(ch, (width + shift) >> shift, (height + shift) >> shift,
                                     shared);
    }
    static int TemporalFilterStop(C& c, size_t ch, Frame*, uint32_t, uint32_t*) {
        return c.m_info[ch].tfStarted ? c.TemporalFilterStop(ch) : 0;
    }
    // The motion history, sized by the front-end scaler's current output; a history already on
    // is left as it is, and the out-word says so.
    static int MotionHistoryStart(C& c, size_t ch, Frame*, uint32_t, uint32_t*) {
        const sDSCChannelInfo& info = c.m_info[ch];
        if (info.tfMotionHistory) {
            c.m_channelSpare = kSpareNotApplied;
            return 0;
        }
        return c.TemporalFilterMotionHistoryStart(ch, info.fesOutputWidth, info.fesOutputHeight);
    }
    static int MotionHistoryStop(C& c, size_t ch, Frame*, uint32_t, uint32_t*) {
        const sDSCChannelInfo& info = c.m_info[ch];
        return c.TemporalFilterMotionHistoryStop(ch, info.fesOutputWidth, info.fesOutputHeight);
    }
    // The temporal filter's four parameter sets (five, five, three and three 16.16 values).
    static constexpr size_t kCtfParamAt[4] = {12, 32, 52, 64};
    static constexpr uint16_t kCtfParamLength = 64 + 3 * 4;
    static int CtfParamSet(C& c, size_t ch, Frame* f, uint32_t, uint32_t*) {
        CAlgoControlFennel* algo = Algo(c);
        if (!algo)
            return -1;
        uint32_t parts[4][5]{};
        static constexpr size_t kCounts[4] = {5, 5, 3, 3};
        for (size_t k = 0; k < 4; k++)
            std::memcpy(parts[k], BytesOf(f) + kCtfParamAt[k], kCounts[k] * sizeof(uint32_t));
        return algo->CTFParamSet(ch, parts[0], parts[1], parts[2], parts[3]);
    }
    static int TemporalFilterEnable(C& c, size_t ch, Frame*, uint32_t, uint32_t*) {
        sDSCChannelInfo& info = c.m_info[ch];
        CAlgoControlFennel* algo = Algo(c);
        if (!info.tfStarted) {
            if (c.DbgLevelGet() >= kDbgLevelError)
                CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                               "Temporal filtering is not started yet!\n");
            return -1;
        }
        if (!algo)
            return -1;
        const int status = algo->TFEnable(ch, true, true);
        if (status == 0)
            info.tfEnabled = 1;
        return status;
    }
    static int TemporalFilterDisable(C& c, size_t ch, Frame*, uint32_t, uint32_t*) {
        CAlgoControlFennel* algo = Algo(c);
        const int status = algo ? algo->TFEnable(ch, false, true) : -1;
        if (status == 0)
            c.m_info[ch].tfEnabled = 0;
        return status;
    }
    static int TnrAverageStart(C& c, size_t ch, Frame* f, uint32_t, uint32_t*) {
        CAlgoControlFennel* algo = Algo(c);
        if (!algo || Read<uint32_t>(f, kPayload) != 1)
            return -1;
        return algo->TFTNRAverageEnable(ch, true, 1);
    }
    // Without the averaging the filter runs with its own configuration again.
    static int TnrAverageStop(C& c, size_t ch, Frame*, uint32_t, uint32_t*) {
        const sDSCChannelInfo& info = c.m_info[ch];
        CAlgoControlFennel* algo = Algo(c);
        if (!algo)
            return -1;
        algo->TFTNRAverageEnable(ch, false, 1);
        return algo->TFConfig(ch, info.tfFilterSize[0], info.tfFilterSize[1],
                              info.tfMotionHistory != 0, true);
    }
    static int TnrAverageFrameCountSet(C& c, size_t ch, Frame* f, uint32_t, uint32_t*) {
        CAlgoControlFennel* algo = Algo(c);
        return algo ? algo->TFTNRAverageFrameCountSet(ch, Read<uint32_t>(f, kPayload)) : -1;
    }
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
    static constexpr size_t kManualValues = 16;
    static int ManualControlEnable(C& c, size_t ch, Frame* f, uint32_t, uint32_t*) {
        const uint32_t type = Read<uint32_t>(f, kPayload);
        const uint32_t raw = Read<uint32_t>(f, 16);
        const uint32_t mode = KeptMode(raw);
        CAlgoControlFennel* algo = Algo(c);
        CLTM* ltm = c.ChannelLocalToneMapping(ch);
        CToneCurve* curve = c.ChannelToneCurve(ch);
        const auto updates = [raw](CAFilterBase* filter) {
            return filter ? (raw == 1 ? filter->UpdateSuspend(true) : filter->UpdateResume(true))
                          : -1;
        };
        int status = 0;
        switch (type) {
        case kManualWb:
        case kManualCcm:
            status = algo ? algo->ManualControlEnable(ch, type, mode) : -1;
            break;
        case kManualGtc:
            status = algo ? algo->ManualControlEnable(ch, type, mode) | updates(curve) : -1;
            break;
        case kManualLtm:
        case kManualLtmGtc:
            status = algo ? algo->ManualControlEnable(ch, type, mode) | updates(ltm) : -1;
            break;
        case kManualLtmProperty:
            status = ltm ? ltm->PropertyWrite(kLtmManualMode, mode, -1) : -1;
            break;
        case kManualSecondWb:
            status = algo ? algo->ManualControlEnable(ch, 5, mode) : -1;
            break;
        case kManualCapture: {
            CICBase* capture = c.m_info[ch].capture;
            uint32_t word = 0;
            status = capture ? capture->PropertyRead(ch, kPropertyCaptureManual, &word) : -1;
            word = (word & 0x3FFFFFFFu) | (raw == 2 ? 0x80000000u : 0u);
            if (status == 0)
                status = capture->PropertyWrite(ch, kPropertyCaptureManual, word);
            break;
        }
        default:
            break;
        }
        CLogger::Print("[%s] CH = 0x%x Set mode %u, type %u. %s\n", c.Name(),
                       static_cast<unsigned>(ch), mode, type, Outcome(status));
        return status;
    }
    static int ManualControlConfig(C& c, size_t ch, Frame* f, uint32_t length, uint32_t*) {
        const uint32_t type = Read<uint32_t>(f, kPayload);
        CAlgoControlFennel* algo = Algo(c);
        CLTM* ltm = c.ChannelLocalToneMapping(ch);
        const uint8_t* values = BytesOf(f) + kManualValues;
        const size_t room = length - kManualValues;
        // The values a type takes lie in the frame; they are copied before the frame is answered.
        alignas(8) uint8_t copy[2 * algocontrol::kGammaEntries];
        const auto take = [&](size_t bytes) -> const void* {
            if (bytes > room || bytes > sizeof copy)
                return nullptr;
            std::memcpy(copy, values, bytes);
            return copy;
        };
        switch (type) {
        case kManualWb:
        case kManualSecondWb: {
            const auto* gains = static_cast<const uint16_t*>(take(3 * sizeof(uint16_t)));
            return algo && gains ? algo->ManualControlConfigWB(ch, gains, type == kManualSecondWb)
                                 : -1;
        }
        case kManualCcm: {
            const auto* matrix = static_cast<const int16_t*>(take(9 * sizeof(int16_t)));
            return algo && matrix ? algo->ManualControlConfigCCM(ch, matrix) : -1;
        }
        case kManualGtc:
        case kManualLtmGtc: {
            const auto* table =
                static_cast<const uint16_t*>(take(algocontrol::kGammaEntries * sizeof(uint16_t)));
            if (!algo || !table)
                return -1;
            return type == kManualGtc ? algo->ManualControlConfigGTC(ch, table)
                                      : algo->ManualControlConfigLTMGTC(ch, table);
        }
        case kManualLtm: {
            // A flag at 16, a count at 18 and six bytes an entry from 20.
            constexpr size_t kLtmEntries = 20, kLtmEntryBytes = 6;
            const uint16_t count = Read<uint16_t>(f, 18);
            if (!algo || length < kLtmEntries ||
                size_t{count} * kLtmEntryBytes > length - kLtmEntries)
                return -1;
            return algo->ManualControlConfigLTM(ch, Read<uint8_t>(f, 16) != 0, count,
                                                BytesOf(f) + kLtmEntries);
        }
        case kManualLtmProperty: {
            const auto* value = static_cast<const uint16_t*>(take(sizeof(uint16_t)));
            return ltm && value ? ltm->PropertyWrite(kLtmManualValue, *value, -1) : -1;
        }
        case kManualNone: {
            const auto* value = static_cast<const uint32_t*>(take(sizeof(uint32_t)));
            return ltm && value ? ltm->PropertyWrite(kLtmManualWord, *value, -1) : -1;
        }
        case kManualCapture: {
            CICBase* capture = c.m_info[ch].capture;
            uint32_t word = 0;
            int status = capture ? capture->PropertyRead(ch, kPropertyCaptureManual, &word) : -1;
            word = (word & ~1u) | (Read<uint8_t>(f, 16) & 1u);
            if (status == 0)
                status = capture->PropertyWrite(ch, kPropertyCaptureManual, word);
            return status;
        }
        default:
            return 0;
        }
    }
    // ---- The back end's stabilisation statistics ----------------------------------------------
    static constexpr uint32_t kPropertyVisControl = algocontrol::kPropVisOn;
    static int VisControl(C& c, size_t ch, Frame* f, uint32_t, uint32_t*) {
        CAlgoControlFennel* algo = Algo(c);
        if (!algo)
            return -1;
        const bool statistics = Read<uint32_t>(f, kPayload) != 0;
        const bool second = Read<uint32_t>(f, 16) != 0;
        c.m_info[ch].visStatistics = statistics ? 1 : 0;
        return algo->PropertyWrite(ch, kPropertyVisControl,
                                   (statistics ? 1u : 0u) + (second ? 2u : 0u));
    }
    // ---- Vision outputs and phase pixels -----------------------------------------------------
    static uint32_t VisionOutputOf(uint32_t id) { return id >= 1 && id <= 3 ? id : 0; }
    static int VisionResEnable(C& c, size_t ch, Frame* f, uint32_t, uint32_t*) {
        CAlgoControlFennel* algo = Algo(c);
        return algo ? algo->VisionResEnable(ch, Read<uint8_t>(f, kPayload) != 0,
                                            VisionOutputOf(Read<uint32_t>(f, 16)))
                    : -1;
    }
    static int VisionResCropSet(C& c, size_t ch, Frame* f, uint32_t, uint32_t*) {
        CAlgoControlFennel* algo = Algo(c);
        return algo ? algo->VisionResCropSet(ch, BTRectOf(RectAt(f, kPayload)),
                                             VisionOutputOf(Read<uint32_t>(f, 28)))
                    : -1;
    }
    static int VisionResSizeSet(C& c, size_t ch, Frame* f, uint32_t, uint32_t*) {
        CAlgoControlFennel* algo = Algo(c);
        return algo ? algo->VisionResSizeSet(ch, Read<uint16_t>(f, kPayload), Read<uint16_t>(f, 14),
                                             VisionOutputOf(Read<uint32_t>(f, 16)))
                    : -1;
    }
    static int IrSelect(C& c, size_t ch, Frame* f, uint32_t, uint32_t*) {
        constexpr uint32_t kPropertyIrSelect = 0xE00;
        const uint16_t type = Read<uint16_t>(f, kPayload);
        CICBase* capture = c.m_info[ch].capture;
        const int status = capture ? capture->PropertyWrite(ch, kPropertyIrSelect, type) : -1;
        CLogger::Print("[%s] CH = 0x%x   IR Select  [Type %u] %s\n", c.Name(),
                       static_cast<unsigned>(ch), type, Outcome(status));
        return status;
    }
    static int PhasePixelEnable(C& c, size_t ch, Frame* f, uint32_t, uint32_t*) {
        CAlgoControlFennel* algo = Algo(c);
        if (!algo)
            return -1;
        const uint32_t mask = Read<uint32_t>(f, kPayload);
        bool flags[7];
        for (size_t i = 0; i < 7; i++)
            flags[i] = (mask >> i & 1) != 0;
        return algo->PhasePixelEnable(ch, flags);
    }
    static int RawPdpEnable(C& c, size_t ch, Frame* f, uint32_t, uint32_t*) {
        CAlgoControlFennel* algo = Algo(c);
        return algo ? algo->RawPDPEnable(ch, Read<uint8_t>(f, kPayload)) : -1;
    }
    // ---- Identity, attention and depth -------------------------------------------------------
    static int ZidStop(C& c, size_t ch, Frame*, uint32_t, uint32_t*) {
        CAEBase* ae = c.ChannelExposure(ch);
        const int status = ae ? ae->ZIDStop(ch) : -1;
        // TODO(faces): the face-detection and detection networks' identity properties go to 0.
        CLogger::Print("[%s] CH = 0x%zx ZIDStop\n", c.Name(), ch);
        return status;
    }
    static int AttentionEnable(C& c, size_t ch, Frame*, uint32_t, uint32_t*) {
        // TODO(faces): the detection network takes the attention switch.
        CLogger::Print("[%s] CH = 0x%x Attn not avaiable \n", c.Name(), static_cast<unsigned>(ch));
        return 0;
    }
    // The host's custom block follows at +20; an enable whose frame does not hold it is refused.
    static int AttentionOnlineCustom(C& c, size_t ch, Frame* f, uint32_t frameLength, uint32_t*) {
        constexpr size_t kCustomAt = 20, kCustomBytes = 128;
        const uint32_t enable = Read<uint32_t>(f, kPayload);
        const uint32_t length = Read<uint32_t>(f, 16);
        CLogger::Print("[%s] CH = 0x%x FD/MT Online Custom. Enable %d L %d\n", c.Name(),
                       static_cast<unsigned>(ch), static_cast<int>(enable),
                       static_cast<int>(length));
        if (enable != 0 && frameLength < kCustomAt + kCustomBytes)
            return -1;
        uint64_t version = 0;
        float scales[3] = {};
        if (enable != 0) {
            version = Read<uint64_t>(f, kCustomAt);
            for (size_t i = 0; i < 3; i++)
                scales[i] = Read<float>(f, kCustomAt + 8 + 4 * i);
        }
        CLogger::Print(" \t version %d attenThreshScale %.1f irDistScale %.1f irDistOffset %.1f \n",
                       static_cast<int>(version), static_cast<double>(scales[0]),
                       static_cast<double>(scales[1]), static_cast<double>(scales[2]));
        return 0;
    }
    // The depth outputs of the channel's preview and still: the flow's depth buffers are taken
    // once either is on, and a multi-camera preview with depth is a portrait.
    static int PdeOutputEnable(C& c, size_t ch, Frame* f, uint32_t, uint32_t*) {
        CAlgoControlFennel* algo = Algo(c);
        CFrameHistory* history = History(c);
        if (!algo || !history)
            return -1;
        const bool preview = Read<uint8_t>(f, kPayload) != 0;
        const bool still = Read<uint8_t>(f, kPayload + 1) != 0;
        if (preview || still)
            c.m_flow->AllocatePDEBuffers();
        int status = algo->PDEEnable(ch, preview, still);
        status |= history->PDEEnable(ch, preview, still);
        if (CSystemConfigurator* config = CSystemConfigurator::instance)
            config->IsPortraitModeSet(c.m_multiCamSession.active && preview);
        CLogger::Print("[%s] CH = 0x%x  enable preview %d still %d %s\n", c.Name(),
                       static_cast<unsigned>(ch), preview ? 1 : 0, still ? 1 : 0, Outcome(status));
        return status;
    }
    static int DepthCommand(C& c, size_t ch, Frame* f, uint32_t, uint32_t*) {
        // TODO(depth): the depth engine configures its outputs and pools and takes and answers
        // its calibration.
        CLogger::Error("WRN: ", __FILE_NAME__, __LINE__, "[%s] CH = 0x%zx CMD = %#04x: no depth\n",
                       c.Name(), ch, static_cast<unsigned>(f->hdr.id));
        return -1;
    }

    static int LtmMetaDataConfig(C& c, size_t ch, Frame* f, uint32_t, uint32_t*) {
        CAlgoControlFennel* algo = Algo(c);
        return algo ? algo->LTMMetaDataConfig(ch, Read<uint8_t>(f, kPayload) != 0) : -1;
    }
    static int PdeCropSet(C& c, size_t ch, Frame* f, uint32_t, uint32_t*) {
        CAlgoControlFennel* algo = Algo(c);
        if (!algo)
            return -1;
        const sCIspRect r = RectAt(f, kPayload);
        const sBTRect rect{static_cast<int32_t>(r.x), static_cast<int32_t>(r.y), r.width, r.height};
        return algo->VisionResCropSet(ch, rect, 0);
    }
    static int PdeOutputSizeSet(C& c, size_t ch, Frame* f, uint32_t, uint32_t*) {
        CAlgoControlFennel* algo = Algo(c);
        return algo ? algo->VisionResSizeSet(ch, Read<uint16_t>(f, kPayload), Read<uint16_t>(f, 14),
                                             0)
                    : -1;
    }
    static int KeyPointConfigSet(C& c, size_t ch, Frame* f, uint32_t, uint32_t*) {
        CAlgoControlFennel* algo = Algo(c);
        return algo ? algo->KeyPointConfigSet(ch, Read<uint16_t>(f, 12), Read<uint16_t>(f, 14),
                                              Read<uint16_t>(f, 16), Read<uint16_t>(f, 18))
                    : -1;
    }
    static int KeyPointEnableSet(C& c, size_t ch, Frame* f, uint32_t, uint32_t*) {
        CAlgoControlFennel* algo = Algo(c);
        return algo ? algo->KeyPointEnableSet(ch, Read<uint8_t>(f, kPayload) != 0) : -1;
    }
    static int KeyPointConfigGet(C& c, size_t ch, Frame* f, uint32_t, uint32_t* reply) {
        CAlgoControlFennel* algo = Algo(c);
        if (!algo)
            return -1;
        uint16_t v[4]{};
        const int status = algo->KeyPointConfigGet(ch, v);
        for (size_t i = 0; i < 4; i++)
            Write(f, kPayload + 2 * i, v[i]);
        CLogger::Print("[%s] CH = 0x%x   Keypoint Config Get %u, %u, %u, %u %s\n", c.Name(),
                       static_cast<unsigned>(ch), v[0], v[1], v[2], v[3], Outcome(status));
        *reply = 20;
        return status;
    }
    static int KeyPointEnableGet(C& c, size_t ch, Frame* f, uint32_t, uint32_t* reply) {
        CAlgoControlFennel* algo = Algo(c);
        if (!algo)
            return -1;
        bool on = false;
        const int status = algo->KeyPointEnableGet(ch, &on);
        Write<uint8_t>(f, kPayload, on ? 1 : 0);
        CLogger::Print("[%s] CH = 0x%x   Keypoint Enable Get %u %s\n", c.Name(),
                       static_cast<unsigned>(ch), on ? 1u : 0u, Outcome(status));
        *reply = 13;
        return status;
    }
};

using G = sGenerationCommands;

sProcWindowSetArgs C::ChannelWindowArgs(size_t channel) {
    return channel < m_channelCount ? G::WindowArgsOf(m_info[channel]) : sProcWindowSetArgs{};
}

// The host's multi-camera zoom: a count, then up to six entries of a channel and its three
// factors. Every entry must lie within the frame and name a channel of this controller before
// any is taken; the factors taken (at least 1x) are written back into the frame.
int C::MultiCamZoom(uCIspCmd* frame, uint32_t length) {
    constexpr size_t kEntries = offsetof(sCIspCmdMultiCamZoom, entry);
    static_assert(sizeof(G::sMultiCamZoomEntry) == sizeof(sCIspCmdMultiCamZoomEntry));
    uint16_t count;
    std::memcpy(&count, BytesOf(frame) + offsetof(sCIspCmdMultiCamZoom, count), sizeof count);
    const size_t taken = std::min<size_t>(count, G::kMultiCamZoomEntries);
    if (length < kEntries + taken * sizeof(G::sMultiCamZoomEntry))
        return -1;
    G::sMultiCamZoomEntry entries[G::kMultiCamZoomEntries];
    bool notStarted[G::kMultiCamZoomEntries];
    uint8_t* bytes = reinterpret_cast<uint8_t*>(frame) + kEntries;
    std::memcpy(entries, bytes, taken * sizeof entries[0]);
    for (size_t e = 0; e < taken; e++) {
        if (entries[e].channel >= m_channelCount)
            return -1;
        notStarted[e] = !m_info[entries[e].channel].started;
    }
    const int status = G::ProcessMulitCamZoomCommand(*this, std::span(entries, taken), notStarted);
    std::memcpy(bytes, entries, taken * sizeof entries[0]);
    return status;
}

sLSParamsCropped C::LensShadingCropOf(size_t channel) const {
    const sDSCChannelInfo& info = m_info[channel];
    CImageSensor* sensor = info.capture ? info.capture->ImageSensorGet() : nullptr;
    const sCImageSensorConfig* mode = sensor && info.configNum < sensor->ConfigCountGet()
                                          ? sensor->ConfigGet(static_cast<int>(info.configNum))
                                          : nullptr;
    // A binned configuration halves each binned direction; its readout starts at the offsets
    // of the full-resolution array.
    const uint16_t hs = mode && mode->binW ? 1 : 0;
    const uint16_t vs = mode && mode->binH ? 1 : 0;
    const uint32_t offsetX = mode ? mode->readoutOffsetX : 0;
    const uint32_t offsetY = mode ? mode->readoutOffsetY : 0;
    // The sensor window that the zoom programmed, else the whole raw image.
    const sCIspRect crop = info.sensorWindow.width && info.sensorWindow.height
                               ? info.sensorWindow
                               : sCIspRect{0, 0, info.rawWidth, info.rawHeight};
    sLSParamsCropped p{};
    p.windowX = (crop.x << hs) + offsetX;
    p.windowY = (crop.y << vs) + offsetY;
    p.windowWidth = crop.width << hs;
    p.windowHeight = crop.height << vs;
    p.horizontalShift = hs;
    p.verticalShift = vs;
    if (info.lscTable) {
        sCIspCmdTovraChLSCConfigure header;
        std::memcpy(&header, info.lscTable, kLSCConfigureHeaderBytes);
        p.referenceWidth = header.width;
        p.referenceHeight = header.height;
    }
    p.outputWidth = crop.width;
    p.outputHeight = crop.height;
    const bool window = info.fesCrop.width && info.fesCrop.height;
    p.fesX = window ? info.fesCrop.x : 0;
    p.fesY = window ? info.fesCrop.y : 0;
    p.fesWidth = window ? info.fesCrop.width : crop.width;
    p.fesHeight = window ? info.fesCrop.height : crop.height;
    p.resampledWidth = static_cast<uint16_t>(p.outputWidth);
    p.resampledHeight = static_cast<uint16_t>(p.outputHeight);
    return p;
}

void C::LensShadingTablesRelease(size_t channel) {
    sDSCChannelInfo& info = m_info[channel];
    _kfxFree(info.lscTable);
    _kfxFree(info.lscTablePrevious);
    info.lscTable = info.lscTablePrevious = nullptr;
    info.lscConfigured = 0;
}

// The capture filter's window of the still output: the host's crop, at the output's size once
// it has one. Each frame the filter prepares carries it to the back end.
int C::StillWindowSet(size_t channel) {
    const sDSCChannelInfo& info = m_info[channel];
    CICBase* capture = info.capture;
    if (!capture)
        return -1;
    const sBTRect crop = BTRectOf(info.captureCrop);
    const sOutputConfig& out = info.output[kOutputCapture];
    const sRectSize size{out.width, out.height};
    return capture->ProcWindowSizeSet(
        channel, static_cast<eProcWindow>(uint32_t{kProcWindowOutput0} + kOutputCapture), &crop,
        out.width && out.height ? &size : nullptr);
}

// The capture filter's processing windows take the crops as they now are: outputs 0 and 1 with
// their crops (once they have one) and sizes, then the YCC and fourth windows.
int C::ProcWindowsUpdate(size_t channel) {
    const sDSCChannelInfo& info = m_info[channel];
    CICBase* capture = info.capture;
    if (!capture)
        return -1;
    int status = 0;
    for (uint32_t k = 0; k < 2; k++) {
        const sBTRect crop = BTRectOf(info.outputCrop[k]);
        const sRectSize size{info.output[k].width, info.output[k].height};
        const bool cropped = crop.width && crop.height;
        status |= capture->ProcWindowSizeSet(
            channel, static_cast<eProcWindow>(uint32_t{kProcWindowOutput0} + k),
            cropped ? &crop : nullptr, size.width && size.height ? &size : nullptr);
    }
    const sBTRect ycc = BTRectOf(info.yccWindow), fourth = BTRectOf(info.fourthWindow);
    status |= capture->ProcWindowSizeSet(channel, kProcWindowYCC, &ycc, nullptr);
    status |= capture->ProcWindowSizeSet(channel, kProcWindowFourth, &fourth, nullptr);
    return status;
}

int C::CropRegionSet(size_t channel) {
    sDSCChannelInfo& info = m_info[channel];
    CAlgoControlFennel* algo = m_flow ? m_flow->AlgoControlGet() : nullptr;
    if (!algo || !m_bayerProc)
        return -1;
    int status = 0;
    // The back-end scalers' crops, once the channel has any.
    for (uint32_t k = 0; k < 2; k++)
        if (info.outputCrop[k].width && info.outputCrop[k].height)
            status |= algo->ScalerCropSet(channel, BTRectOf(info.outputCrop[k]), k);
    // The still output's crop, once the host gave one, and the capture filter's window of it.
    if (info.captureCrop.width && info.captureCrop.height) {
        status |= algo->ScalerCropSet(channel, BTRectOf(info.captureCrop), kOutputCapture);
        status |= StillWindowSet(channel);
    }
    if (info.procWindowUpdate) {
        status |= ProcWindowsUpdate(channel);
        info.procWindowUpdate = 0;
    }
    // A reprocessed frame brings its own geometry, so its windows are set for each.
    if (!info.statWindowsSet || info.rawReprocessEnable == 1) {
        status |= StatWindowsSet(channel);
        info.statWindowsSet = 1;
    }
    // The channel's shading runs in the calibration's regular gains.
    constexpr eLSMode kShadingMode = eLSMode::Regular;
    CLSC* lsc = ChannelLensShading(channel);
    if (info.lscConfigured) {
        const sLSParamsCropped crop = LensShadingCropOf(channel);
        status |= lsc ? lsc->LSParamsCroppedImageSet(crop, true) : -1;
        status |= m_bayerProc->LSParamsCroppedImageSet(channel, &crop);
    }
    if (lsc)
        status |= lsc->LensShadingModeSet(kShadingMode, true);
    status |= m_bayerProc->LensShadingModeSet(channel, static_cast<uint32_t>(kShadingMode));
    status |= ProcWindowRegionSet(channel);
    // Side by side the front end's halves are set up with the sensor's; a scaler the host
    // never sized keeps passing the sensor image on.
    if (info.sbsEnable == 0 && info.fesOutputSizeSet && info.fesCrop.width && info.fesCrop.height) {
        status |= algo->FSCLCropSet(channel, BTRectOf(info.fesCrop));
        status |= algo->FSCLOutputSizeSet(channel, info.fesOutputWidth, info.fesOutputHeight);
    }
    return status;
}

// The host's lens-shading calibration goes to the shading filter and the Bayer block, each of
// which keeps reading it: a copy the channel owns, never the host's frame.
int C::LensShadingTableSet(size_t channel, const uint8_t* frame, size_t bytes) {
    sDSCChannelInfo& info = m_info[channel];
    CLSC* lsc = ChannelLensShading(channel);
    if (!lsc || !m_bayerProc || bytes < kLSCConfigureHeaderBytes)
        return -1;
    auto* copy = static_cast<uint8_t*>(_kfxMalloc(bytes));
    if (!copy)
        return -1;
    std::memcpy(copy, frame, bytes);
    const int filter = lsc->LSParamsFullImageSet(
        reinterpret_cast<const sCIspCmdTovraChLSCConfigure*>(copy), bytes);
    const int bayer = m_bayerProc->LsParamsFullImageSet(channel, copy, bytes);
    if (filter != 0 && bayer != 0) {
        _kfxFree(copy);
        return filter | bayer;
    }
    // The table before stays only while one of the two still reads it.
    _kfxFree(info.lscTablePrevious);
    info.lscTablePrevious = filter == 0 && bayer == 0 ? nullptr : info.lscTable;
    if (!info.lscTablePrevious)
        _kfxFree(info.lscTable);
    info.lscTable = copy;
    info.lscConfigured = filter == 0 && bayer == 0 ? 1 : info.lscConfigured;
    return filter | bayer;
}

int C::ProcWindowRegionSet(size_t channel) {
    const sDSCChannelInfo& info = m_info[channel];
    if (!m_bayerProc || !m_noiClrProc)
        return -1;
    const sBTRect sensor{0, 0, info.sensorWidth, info.sensorHeight};
    int status = 0;
    for (uint32_t component : {0u, 6u, 5u, 3u, 4u})
        status |= m_bayerProc->ComponentRegionSet(channel, component, sensor, true);
    status |= m_bayerProc->RNFOptCenterSet(channel, static_cast<uint16_t>(info.sensorWidth / 2),
                                           static_cast<uint16_t>(info.sensorHeight / 2));
    // The front-end scaler passes the sensor image on, through the binning shift, until the host
    // sizes its output; side by side each half is processed.
    const bool sideBySide = info.sbsEnable != 0;
    const sBTRect scaler = info.fesOutputWidth && info.fesOutputHeight
                               ? sBTRect{0, 0, info.fesOutputWidth, info.fesOutputHeight}
                               : sBTRect{0, 0, info.binnedWidth, info.sensorHeight};
    constexpr uint32_t kNoiseRegion = 18;
    status |=
        m_noiClrProc->ComponentRegionSet(channel, kNoiseRegion, sideBySide ? sensor : scaler, true);
    const sBTRect half = sideBySide ? sBTRect{0, 0, scaler.width / 2, scaler.height / 2} : scaler;
    status |= UpdateLTMParam(channel, half);
    for (uint32_t component : {4u, 8u, 12u})
        status |= m_noiClrProc->ComponentRegionSet(channel, component, half, true);
    // An infrared sensor's vision resizer reads the largest centred part of the sensor's picture
    // with the aspect of its output, unless it was given a crop or an output of its own.
    CVisionResize* resizer = m_flow ? m_flow->VisionResizeGet(channel) : nullptr;
    if (info.hardware.sensorKind == kSensorTypeInfrared && resizer) {
        constexpr uint16_t kIrWidth = 216, kIrHeight = 256;
        if (!resizer->OutputSizeGiven())
            status |= resizer->OutputSizeSet(kIrWidth, kIrHeight);
        if (!resizer->InputCropGiven()) {
            const sBTRect crop = InfraredCrop(info.sensorWidth, info.sensorHeight);
            status |= resizer->InputCropSet(&crop);
        }
    }
    return status;
}

sBTRect C::InfraredCrop(uint32_t sensorWidth, uint32_t sensorHeight) {
    constexpr float kIrWidth = 216, kIrHeight = 256;
    const float scale = std::min(static_cast<float>(sensorWidth) / kIrWidth,
                                 static_cast<float>(sensorHeight) / kIrHeight);
    const auto width = static_cast<uint32_t>(scale * kIrWidth) & ~1u;
    const auto height = static_cast<uint32_t>(scale * kIrHeight) & ~1u;
    return {static_cast<int32_t>(((sensorWidth - width) / 2) & ~1u),
            static_cast<int32_t>(((sensorHeight - height) / 2) & ~1u), width, height};
}

namespace {

// The local tone mapping's driver knows only off and on. It runs in both pipe modes of the flow
// type (2: on the partner's shared statistics, 4: on the channel's own); a mode of 0 leaves it
// off.
constexpr eLTMMode LtmDriverMode(uint16_t ltmMode) {
    return ltmMode == 0 ? eLTMMode::Off : eLTMMode::On;
}

}  // namespace

// The local tone mapping's grid of blocks over the region, where the region is large enough
// for one, and its gain compensation; its filter takes a new geometry or mode only when it
// changed.
int C::UpdateLTMParam(size_t channel, const sBTRect& region) {
    sDSCChannelInfo& info = m_info[channel];
    constexpr uint32_t kLeastWidth = 544, kLeastHeight = 416;
    if (!m_noiClrProc)
        return -1;
    int status = 0;
    if (region.width >= kLeastWidth && region.height >= kLeastHeight) {
        const sLtmBlockGeometry grid =
            CLTMComputeLTM52::GetLTMBlockSize(region.width, region.height);
        status = m_noiClrProc->LTMGridConfig(
            channel, static_cast<int32_t>(grid.phaseX), static_cast<int32_t>(grid.phaseY),
            static_cast<uint16_t>(grid.blockWidth), static_cast<uint16_t>(grid.blockHeight), true);
    }
    status |= m_noiClrProc->LTMCompGainConfig(channel, static_cast<uint16_t>(region.width >> 3),
                                              static_cast<uint16_t>(region.height >> 3), true);
    const auto width = static_cast<uint16_t>(region.width);
    const auto height = static_cast<uint16_t>(region.height);
    CLTM* ltm = ChannelLocalToneMapping(channel);
    if (!ltm ||
        (width == info.ltmWidth && height == info.ltmHeight && info.ltmMode == info.ltmLastMode))
        return status;
    status |= ltm->InitParamsSet(width, height, LtmDriverMode(info.ltmMode));
    if (info.ltmEnabled)
        status |= ltm->ParamsReset(width, height);
    info.ltmWidth = width;
    info.ltmHeight = height;
    info.ltmLastMode = info.ltmMode;
    return status;
}

// A video-HDR stream registers its exposures on quarter-size images of the sensor's, and takes
// the auxiliary scaler's pyramid (chroma, four levels) as the pyramid property sets it.
int C::VhdrConfigurationApply(size_t channel) {
    const sDSCChannelInfo& info = m_info[channel];
    CAlgoControlFennel* algo = m_flow->AlgoControlGet();
    constexpr uint32_t kPyramidLevels = 4;
    int status = algo ? algo->AuxSclPyrConfig(channel, true, true, kPyramidLevels) : -1;
    status |= m_flow->RequestVHDRRegistrationBuffers(channel, info.sensorWidth / 4,
                                                     info.sensorHeight / 4);
    return status;
}

int C::ChannelConfigurationApply(size_t channel) {
    sDSCChannelInfo& info = m_info[channel];
    CAlgoControlFennel* algo = m_flow->AlgoControlGet();
    // A module of kind 2 (none of the sensors here is one) streams its pictures as they come: the
    // algorithm control takes its kind as the processing mode, and nothing of the configuration
    // is applied.
    constexpr uint32_t kUnprocessedKind = 2;
    if (info.hardware.sensorKind == kUnprocessedKind) {
        if (algo)
            algo->CameraProcessingConfig(channel, kUnprocessedKind);
        return 0;
    }
    // The statistics read the stream as it arrives, whatever mode the host left them in.
    constexpr uint32_t kStatsOnTheFly = 2;
    if (CFEStat* stat = ChannelStatistics(channel);
        stat && stat->ModeSet(kStatsOnTheFly, true) != 0)
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "[%s] ch %zu statistics mode not set\n",
                       Name(), channel);
    // A second statistics stream takes the partner's unit.
    if (SecondaryStatPipeConfig(channel) != 0)
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                       "[%s] ch %zu second statistics pipe not set up\n", Name(), channel);
    TraceEvent(FWMARK_EVENT_DSC_OUTPUTCONFIG_SET);
    // The back end and the capture take the outputs' configurations again.
    if (OutputConfigSet(channel) != 0)
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "[%s] ch %zu outputs not configured\n",
                       Name(), channel);
    TraceEvent(FWMARK_EVENT_DSC_CROP_SET);
    if (CropRegionSet(channel) != 0)
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "[%s] ch %zu crops not set\n", Name(),
                       channel);
    if (StaticDPCSetup(channel) != 0)
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "[%s] ch %zu static defects not set\n",
                       Name(), channel);
    // TODO(focus): with phase-detection pixels on the channel, the phase-detection focus takes
    // the configuration's description (`CPDAF::configure`).
    if (info.vhdrEnable && VhdrConfigurationApply(channel) != 0)
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "[%s] ch %zu VHDR registration failed\n",
                       Name(), channel);
    // The configurator learns the channel's 3A master: the wide camera where its statistics are
    // every camera's, else the channel itself.
    CSystemConfigurator::Master3AChannelSet(
        channel, CIspController::UseWideAsStats3AMaster(m_syncMode) ? 0 : channel);
    TraceEvent(FWMARK_EVENT_DSC_CONFIG_APPLIED);
    // A zoom kept for the stream goes over the crops just set.
    const uint16_t pending = info.pendingZoom[0];
    const bool zoomed =
        info.zoomPending || std::any_of(std::begin(info.pendingZoom), std::end(info.pendingZoom),
                                        [](uint16_t f) { return f != G::kOneX; });
    if (zoomed && info.capture) {
        // A synchronised channel's zoom goes the multi-camera way, a factor for each output.
        const int status =
            info.synchronisedZoom || info.perOutputZoom
                ? G::ApplyPerOutputZoomFactor(*this, channel, info.pendingZoom, true, true,
                                              info.zoomWindow)
                : G::ApplyZoomFactor(*this, channel, pending, true, true, info.zoomWindow);
        if (status != 0)
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "[%s] ch %zu zoom %u not applied\n",
                           Name(), channel, static_cast<unsigned>(pending));
    }
    info.pendingZoom[0] = info.pendingZoom[1] = info.pendingZoom[2] = G::kOneX;
    info.zoomWindow[0] = info.zoomWindow[1] = G::kOneX;
    info.perOutputZoom = 0;
    info.zoomPending = 0;
    if (FlowConfigurationApply(channel) != 0)
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "[%s] ch %zu flow configuration failed\n",
                       Name(), channel);
    TraceEvent(FWMARK_EVENT_DSC_3A_ENABLE);
    AlgorithmsRestore(channel);
    // TODO(focus): the channel's focus filter starts, and the partner's too when the focus
    // statistics run on the partner's pipe; the last start's status is the answer. Until then
    // nothing that the answer reports can fail: the steps above only log.
    return 0;
}

void C::ReleaseGeneralProcessBuffers(sDSCChannelInfo& info) {
    for (CBuffer*& buffer : info.generalProcessBuffers) {
        if (buffer)
            buffer->Release();
        buffer = nullptr;
    }
}

int C::StaticDPCSetup(size_t channel) {
    const sDSCChannelInfo& info = m_info[channel];
    CICBase* capture = info.capture;
    CAlgoControlFennel* algo = m_flow->AlgoControlGet();
    if (!capture || !algo)
        return -1;
    // Capture types 3 (the still's) and 0 (the stream's) take the table of the selected
    // configuration: no command here chooses another one for the still.
    constexpr uint32_t kStillCapture = 3, kStreamCapture = 0;
    const uint32_t config = info.configNum;
    sCImageSensorStaticDefecTableInfo table{};
    uint32_t count = 0;
    capture->SensorDefectTableGet(channel, config, &table, &count, nullptr, false);
    algo->DefectivePixelTableConfig(channel, table.table, static_cast<uint32_t>(table.byteCount),
                                    kStillCapture, config);
    table = {};
    count = 0;
    capture->SensorDefectTableGet(channel, config, &table, &count, nullptr, false);
    if (CDPCTovra* dpc = m_flow->DPCGet(channel))
        dpc->StaticDefectsTableSet(table.table, table.table ? count : 0);
    return algo->DefectivePixelTableConfig(
        channel, table.table, static_cast<uint32_t>(table.byteCount), kStreamCapture, config);
}

namespace {
// Statistics components that a flow connection switches.
constexpr uint32_t kStatBlackLevel = 1, kStatLinearisation = 12;

// The statistics of a flow connection take their black level from its own stage, not from the
// linearisation.
int FlowComponentsEnable(CAlgoControlFEStat& stat) {
    return stat.ComponentEnable(kStatLinearisation, false, true) |
           stat.ComponentEnable(kStatBlackLevel, true, true);
}
}  // namespace

// How often the exposure and the tone curve run for the configuration: the exposure on every
// frame but on every fourth of the one sensor mode that streams too fast for it, the tone curve
// once for every 60 frames a second of the configuration's rate. The statistics pipes take the
// components of the flow connection.
//
// The exposure's EV-minus starts off. A connection whose statistics reach the tone mapping turns
// it on with the tuning's ratio for that connection: short exposures are taken darker by up to
// the ratio, and the local tone mapping makes the frame's ratio up.
int C::FlowConfigurationApply(size_t channel) {
    const sDSCChannelInfo& info = m_info[channel];
    constexpr uint32_t kFastSensor = 356, kFastConfiguration = 9;
    constexpr uint32_t kSixtyFramesQ8 = 60 * 256;
    constexpr uint32_t kAEEVMinusEnable = 260, kAEEVMinusMaxRatio = 261;
    int status = 0;
    CAEBase* ae = ChannelExposure(channel);
    if (ae) {
        const bool fast = info.sensorId == kFastSensor && info.configNum == kFastConfiguration;
        status |= ae->PropertyWrite(channel, kAEEVMinusEnable, 0, kfx::os::kWaitForever);
        status |= ae->ProcessFreqSet(channel, fast ? 4 : 1, true);
    }
    if (CToneCurve* curve = ChannelToneCurve(channel))
        status |= curve->ProcessFreqSet(
            static_cast<uint16_t>((info.maxFrameRate + kSixtyFramesQ8 / 2) / kSixtyFramesQ8), true);
    // A raw reprocessing stream's statistics come through the algorithm control.
    status |= m_flow->MakeFlowConnection(channel, info.statPipeMode, info.streamingMode == 3,
                                         info.rawReprocessEnable == 1);
    // The statistics' black level comes from the capture, not from their linearisation.
    if (info.capture)
        status |= info.capture->StatsUseSlinForBLC(channel, false);
    const uint32_t type = info.statPipeMode;
    const CSensorTuningParam* tuning = ConfigTuning(info);
    // Only a capture filter sends a channel statistics. A shared white-balance connection and
    // unknown ones change nothing.
    CAlgoControlFEStat* stat = info.capture ? m_flow->StatInterfaceGet(channel) : nullptr;
    const bool toneConnection = type == kFlowConnectionSharedTone ||
                                type == kFlowConnectionSinglePipe ||
                                type == kFlowConnectionDualPipe;
    if ((type == kFlowConnectionDefault || toneConnection) && stat)
        status |= FlowComponentsEnable(*stat);
    if (toneConnection && ae) {
        // Without a tuning the ratio is 1 (256): the exposure is taken as it is.
        constexpr uint32_t kUnityRatio = 256;
        const uint32_t ratio = tuning ? tuning->EVMinusGet(type) : kUnityRatio;
        status |= ae->PropertyWrite(channel, kAEEVMinusMaxRatio, ratio, kfx::os::kWaitForever);
        status |= ae->PropertyWrite(channel, kAEEVMinusEnable, 1, kfx::os::kWaitForever);
    }
    // A shared tone connection sets the partner's pipe up, and so does focus on the second pipe.
    if (type == kFlowConnectionSharedTone)
        status |= SecondaryStatPipeSetup(channel);
    if (info.secondaryStatAF)
        status |= SecondaryStatPipeSetup(channel);
    return status;
}

namespace {

constexpr size_t StatPartnerOf(size_t channel) {
    return channel == 0 ? 1 : 0;
}

// The statistics' linearisation as the second pipe's focus statistics start from it: 257 points
// of the straight line over the 16-bit range.
// The statistics task reads it after the call: it lives for good.
uint32_t* DefaultSlinTable() {
    static auto table = [] {
        std::array<uint32_t, 257> t{};
        for (uint32_t i = 0; i < t.size(); i++)
            t[i] = std::min<uint32_t>(i * 256, 0xFFFF);
        return t;
    }();
    return table.data();
}

}  // namespace

int C::SecondaryStatPipeConfig(size_t channel) {
    sDSCChannelInfo& info = m_info[channel];
    CAlgoControlFEStat* own = OwnStatistics(channel);
    if (!own)
        return 0;
    int status = FEStatPipeInit(channel, *own);
    // The partner's second stream had this channel's unit: it computes this channel's again.
    if (info.secondaryStatsBound) {
        m_flow->DualStatBindingReset(channel);
        m_flow->BindFEStatPrimary(channel);
        info.secondaryStatsBound = 0;
    }
    if (!info.dualStats) {
        m_flow->BindFEStatSecondary(channel, false, false);
        return status;
    }
    const size_t partner = StatPartnerOf(channel);
    CAlgoControlFEStat* other =
        partner < m_channelCount ? m_flow->StatInterfaceGet(partner) : nullptr;
    // Without a partner that is set up the binding is refused and nothing changes.
    if (!other || m_flow->BindFEStatSecondary(channel, true, info.secondaryStatAF != 0) != 0)
        return -1;
    FEStatPipeInit(channel, *other);
    StatWindowsSet(channel, *other);
    m_info[partner].secondaryStatsBound = 1;
    uint32_t mode = 0;
    status = own->ModeGet(&mode);
    if (status == 0)
        other->ModeSet(mode, true);
    if (info.secondaryStatAF) {
        constexpr uint16_t kSlinPoints = 257;
        other->SlinMemSet(DefaultSlinTable(), kSlinPoints, 0);
    }
    return status;
}

int C::SecondaryStatPipeSetup(size_t channel) {
    const sDSCChannelInfo& info = m_info[channel];
    const size_t partner = StatPartnerOf(channel);
    CAlgoControlFEStat* stat =
        partner < m_channelCount ? m_flow->StatInterfaceGet(partner) : nullptr;
    if (!stat)
        return -1;
    constexpr uint32_t kComponentBlackLevel = 1, kComponentFocusOnly = 12;
    int status = 0;
    if (info.statPipeMode == kFlowConnectionSharedTone) {
        status |= stat->ComponentEnable(kComponentFocusOnly, false, true);
        status |= stat->ComponentEnable(kComponentBlackLevel, true, true);
    }
    if (info.secondaryStatAF) {
        // Focus sums alone: the unit's other stages and its decimation's clipping are off.
        status |= stat->ComponentEnable(kComponentFocusOnly, true, true);
        for (const uint32_t component : {1u, 0u, 8u, 2u})
            status |= stat->ComponentEnable(component, false, true);
        status |= stat->DecimationClipPreserveSet(false);
        status |= stat->AFBayerYSumModeSet(0xFFFF, 0, 0);
        status |= stat->AFCountValidPixEnableSet(false);
        status |= stat->AFSumEnableSet(true);
        status |= stat->AFSum2EnableSet(true);
        status |= stat->AFCamYOutputFunctionSet(0, 0, 0, 0);
    }
    return status;
}

// A stop stops the exposure and white-balance filters with the stream; they start again as the
// host last set them.
void C::AlgorithmsRestore(size_t channel) {
    const sDSCChannelInfo& info = m_info[channel];
    if (AEEnable(channel, info.aeEnabled != 0) != 0 ||
        AWBEnable(channel, info.awbEnabled != 0) != 0)
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "[%s] ch %zu AE/AWB not started\n", Name(),
                       channel);
}

int C::RawReprocessConfigurationApply(size_t channel) {
    sDSCChannelInfo& info = m_info[channel];
    info.streamingMode = 0;
    m_flow->StatAlgoControlEnable(channel, true);
    m_flow->StreamingModeSet(channel, 0, false, true);
    UpdateSetFileParams(channel);
    if (CropRegionSet(channel) != 0)
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "[%s] ch %zu crops not set\n", Name(),
                       channel);
    if (StaticDPCSetup(channel) != 0)
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "[%s] ch %zu static defects not set\n",
                       Name(), channel);
    if (FlowConfigurationApply(channel) != 0)
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "[%s] ch %zu flow configuration failed\n",
                       Name(), channel);
    AlgorithmsRestore(channel);
    // TODO(focus): the channel's focus filter starts with its configuration.
    return 0;
}

int C::RawReprocessConfigurationUpdate(size_t channel, std::span<const uint8_t> meta, bool force) {
    sDSCChannelInfo& info = m_info[channel];
    CAlgoControlFennel* algo = m_flow ? m_flow->AlgoControlGet() : nullptr;
    if (!algo)
        return -1;
    // Without the output section the strength is that of the multi-pass use case.
    const auto* output = HostSectionGet<sCIspMetaDataSharedOutput>(meta);
    const uint32_t useCase = !output || output->inMultiPass != 0 ? 1 : 0;
    // The frame's half-resolution pass is the side-by-side mode it was taken in.
    if (const auto* input = HostSectionGet<sCIspMetaDataSharedInput>(meta)) {
        const bool sideBySide = input->halfResPass != 0;
        if (sideBySide != (info.sbsEnable != 0)) {
            info.sbsEnable = sideBySide ? 1 : 0;
            force = true;
        }
    }
    int status = 0;
    const auto* raw = HostSectionGet<sCIspMetaDataSharedRawProc>(meta);
    constexpr uint16_t kMBNRVersion = 1818;
    const uint16_t version = meta.size() >= sizeof(uint16_t) ? meta[0] | meta[1] << 8 : 0;
    if (raw && version >= kMBNRVersion) {
        // A failure skips the enables of the use cases after it, unless a later buffer request
        // succeeds.
        int s = 0;
        for (uint32_t i = 0; i < std::size(raw->mbnr); i++) {
            const sCIspMBNRConfig& u = raw->mbnr[i];
            if (u.mode == 1)
                s = MBNRBuffersRequest(channel);
            if (s == 0)
                s = algo->MBNREnable(channel, u.mode, u.enable != 0, i);
            for (uint8_t j = 0; j < std::size(u.values); j++)
                s |= algo->MBNRConfig(channel, u.values[j][0], u.values[j][1], j, i);
        }
        status |= s;
    }
    const bool sideBySide = info.sbsEnable != 0;
    if (raw)
        status |= algo->RNFStrengthSet(channel, raw->rnfKnob, useCase);
    if (info.capture)
        status |= info.capture->SBSEnable(channel, sideBySide);
    status |= algo->SBSEnable(channel, sideBySide);
    status |= algo->OutputStreamEnable(channel, 0, true, 0);
    // The geometry the frame was taken with, when it differs from the channel's.
    if (const auto* input = HostSectionGet<sCIspMetaDataSharedInput>(meta)) {
        sReprocessGeometry g;
        const bool apply = RawReprocessGeometry(
            *input, version,
            {info.rawWidth, info.rawHeight, info.fesOutputWidth, info.fesOutputHeight}, force, g);
        info.tileStatSource = g.tileSource;
        if (apply) {
            if (g.sensorImage) {
                info.sensorWidth = g.rawWidth;
                info.sensorHeight = g.rawHeight;
                info.rawWidth = g.rawWidth;
                info.rawHeight = g.rawHeight;
            }
            info.outputCrop[0] = g.outputCrop[0];
            info.outputCrop[1] = g.outputCrop[1];
            info.fesCrop = g.fesWindow;
            info.fesOutputWidth = g.fesOutputWidth;
            info.fesOutputHeight = g.fesOutputHeight;
            // The front-end scaler takes the frame's own window and output.
            info.fesOutputSizeSet = 1;
            info.sensorWindow = g.sensorWindow;
            info.frontEndCrop = g.frontEndCrop;
            status |= CropRegionSet(channel);
        }
    }
    return status;
}

int C::PerformDiagnosis(size_t channel, uint32_t mode) {
    constexpr uint32_t kDiagnosisPrint = 2;
    if (mode != kDiagnosisPrint)
        return -1;
    if (CAEBase* ae = ChannelExposure(channel))
        ae->Info();
    return 0;
}

int C::TemporalFilterStart(size_t channel, size_t width, size_t height, bool shared) {
    sDSCChannelInfo& info = m_info[channel];
    CAlgoControlFennel* algo = m_flow ? m_flow->AlgoControlGet() : nullptr;
    // A reference line holds its samples at no fewer than 14 bits, and 32 bytes beyond.
    constexpr uint32_t kLeastBits = 14, kLineExtra = 32, kLineAlignment = 64;
    const uint32_t bits = GetCTFDataBitDepth(info.rawFormat);
    const size_t stride =
        ((width * std::max(bits, kLeastBits) + 7) / 8 + kLineExtra + kLineAlignment - 1) &
        ~size_t{kLineAlignment - 1};
    const uint32_t format = bits >= kLeastBits ? 3 : 2;
    if (!algo || width == 0 || height == 0 ||
        m_flow->CTFBufferMalloc(channel, stride * height, stride, shared) != 0) {
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                       "TF reference frame memory unavailable!\n");
        return -1;
    }
    info.tfStride = static_cast<uint32_t>(stride);
    int status = algo->BufConfig(channel, format, true);
    info.tfStarted = 1;
    status |= algo->TFConfig(channel, info.tfFilterSize[0], info.tfFilterSize[1],
                             info.tfMotionHistory != 0, true);
    return status;
}

int C::TemporalFilterStop(size_t channel) {
    sDSCChannelInfo& info = m_info[channel];
    CAlgoControlFennel* algo = m_flow ? m_flow->AlgoControlGet() : nullptr;
    int status = 0;
    if (info.tfEnabled && algo) {
        // The filter reads no reference frames from here on.
        constexpr uint32_t kNoReference = 255;
        algo->TFEnable(channel, false, true);
        status = algo->BufConfig(channel, kNoReference, true);
        info.tfEnabled = 0;
    }
    if (info.tfStarted && m_flow) {
        m_flow->CTFBufferFree(channel);
        info.tfStride = 0;
        info.tfStarted = 0;
    }
    return status;
}

int C::TemporalFilterMotionHistoryStart(size_t channel, size_t, size_t) {
    m_info[channel].tfMotionHistory = 1;
    return 0;
}

int C::TemporalFilterMotionHistoryStop(size_t channel, size_t, size_t) {
    m_info[channel].tfMotionHistory = 0;
    return 0;
}

bool C::ShouldEnableSharedCTFPool(size_t) const {
    const sSharedCTFPoolState state{m_multiCamSession.mode, m_multiCamSession.rawGroupSize,
                                    m_activeChCnt, m_activeChMask};
    return SharedCTFPoolWanted(m_multiCamSession.groupOf, state);
}

int C::FrontEndAdjust(size_t channel) {
    if (channel >= m_channelCount)
        return -1;
    const sDSCChannelInfo& info = m_info[channel];
    return info.fesOutputSizeSet && info.fesAutoAdjust ? G::ApplyFESAdjustment(*this, channel) : 0;
}

void C::AuxPyramidSet(size_t channel, bool enable, bool chroma, uint8_t levels) {
    if (channel >= m_channelCount)
        return;
    sDSCChannelInfo& info = m_info[channel];
    info.pyramidEnabled = enable;
    info.pyramidChroma = chroma;
    info.pyramidLevels = levels;
}

void C::MultiCamSessionLeave(size_t channel) {
    if (channel >= m_channelCount)
        return;
    m_info[channel].multiCamMember = 0;
    // No session list: every channel of the filters' table is in no session, and each works on
    // its own statistics. The synchronised group's channels go with the session.
    constexpr uint8_t kSessionCount = sMultiCamMembership::kChannels;
    if (CAEBase* ae = ChannelExposure(channel))
        ae->MultiCamSessionSet(channel, kSessionCount, nullptr);
    if (CAWBBase* awb = ChannelWhiteBalance(channel))
        awb->MultiCamSessionSet(channel, kSessionCount, nullptr);
    m_activeSyncGroupChMask = 0;
}

void C::MultiCamSessionSet(bool active, uint32_t count, uint32_t mask, const uint8_t* groupOf) {
    constexpr size_t kChannels = sMultiCamMembership::kChannels;
    if (active) {
        m_multiCamSession.active = true;
        m_multiCamSession.count = count;
        m_multiCamSession.mask = mask;
        for (size_t ch = 0; ch < kChannels; ch++)
            m_multiCamSession.groupOf[ch] = groupOf ? groupOf[ch] : sMultiCamMembership::kNoGroup;
        return;
    }
    // The session's channels leave it: each works on its own statistics again. A channel
    // without a sensor has no filters to tell.
    for (size_t ch = 0; ch < m_channelCount && ch < kChannels; ch++) {
        if (!(m_activeChMask >> ch & 1))
            continue;
        if (!SensorPresent(ch)) {
            if (DbgLevelGet() >= kDbgLevelWarning)
                CLogger::Error("WRN: ", __FILE_NAME__, __LINE__,
                               "\x1b[31m\"FATAL: ch[%d] sensor not available\"\x1b[39m\n",
                               static_cast<int>(ch));
            continue;
        }
        if (CAEBase* ae = ChannelExposure(ch))
            ae->MultiCamSessionSet(ch, kChannels, nullptr);
        if (CAWBBase* awb = ChannelWhiteBalance(ch))
            awb->MultiCamSessionSet(ch, kChannels, nullptr);
        m_flow->StatAlgoControlReset(ch);
    }
    m_multiCamSession = {};
    m_activeChMask = 0;
    m_activeChCnt = 0;
}

void C::GetMaxFESOutputSize(size_t& width, size_t& height) const {
    width = height = 0;
    bool outsideGroup = m_activeChMask == 0;
    for (size_t ch = 0; ch < m_channelCount && ch < sMultiCamMembership::kChannels; ch++) {
        if (!(m_activeChMask >> ch & 1))
            continue;
        outsideGroup |= m_multiCam.group[ch] == sMultiCamMembership::kNoGroup;
        // The configuration's binned capture until the host's front-end commands size the
        // scaler's largest output.
        const sDSCChannelInfo& info = m_info[ch];
        const bool sized = info.maxFesOutputWidth != 0 && info.maxFesOutputHeight != 0;
        width = std::max<size_t>(width, sized ? info.maxFesOutputWidth : info.binnedWidth);
        height = std::max<size_t>(height, sized ? info.maxFesOutputHeight : info.sensorHeight);
    }
    if (outsideGroup) {
        CSystemConfigurator* config = CSystemConfigurator::instance;
        width = config ? config->ImageWidthMaxGet() : kFesOutputLimit.width;
        height = config ? config->ImageHeightMaxGet() : kFesOutputLimit.height;
    }
    CLogger::Print(
        "GetMaxFESOutputSize():W=%ld,H=%ld,bHasNoneSyncCh=%d,activeChMask=%#x,"
        "activeChCnt=%d\n",
        static_cast<long>(width), static_cast<long>(height), outsideGroup ? 1 : 0, m_activeChMask,
        static_cast<int>(m_activeChCnt));
}

int C::RawReprocessEnable(size_t channel, bool enable) {
    if (channel >= m_channelCount || !m_info[channel].flowReady)
        return -1;
    sDSCChannelInfo& info = m_info[channel];
    // The streaming machine takes no raw start on a side that streams. With direct starts it
    // never learns of the sensor's stream, so the channel's record refuses the start before the
    // capture is started again under the running stream.
    if (enable && info.started) {
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                       "[%s] CH = 0x%x   Raw reprocessing refused: the channel streams\n", Name(),
                       static_cast<unsigned>(channel));
        return -1;
    }
    info.rawReprocessEnable = enable ? 1 : 0;
    m_currentChannel = channel;
    const uint32_t start = SideA(channel) ? 6 : 8;
    // The machine's raw start starts the channel's flow, whose capture must be starting by then:
    // the machine runs the event before the post returns.
    if (enable && info.capture)
        info.capture->CaptureStart(channel);
    const int status = StreamingPost(enable ? start : start + 1);
    CSystemConfigurator* config = CSystemConfigurator::instance;
    if (enable) {
        if (!info.inStandby && config)
            config->LoadRawReprocessingTunables(channel);
    } else {
        if (!info.inStandby && config)
            config->UnloadRawReprocessingTunables(channel);
        m_flow->RestoreDefautFlowConnection(channel, info.statPipeMode);
        // The reprocessing streamed the host's frames in its own mode, statistics through the
        // algorithm control. The sensor's next stream takes the configuration's mode back, as
        // its selection gave it: in that mode the start gives the capture its raw buffers.
        info.streamingMode = StreamingModeOf(channel, ConfigTuning(info));
        m_flow->StreamingModeSet(channel, info.streamingMode, info.dualStats != 0, false);
    }
    CLogger::Print("[%s] CH = 0x%x   Raw reprocessing %s %s\n", Name(),
                   static_cast<unsigned>(channel), enable ? "on" : "off", Outcome(status));
    return status;
}

// This generation's rows come first: an id that both generations serve takes the first row.
// Least lengths count the whole frame.
const C::sChannelCommand C::kChannelCommands[] = {
    // ---- This generation's own ---------------------------------------------------------------
    // Highlight recovery has no block of its own on this generation.
    {CISP_CMD_CH_HR_START, 12, &G::Accepted},
    {CISP_CMD_CH_HR_STOP, 12, &G::Accepted},
    {CISP_CMD_CH_HR_UPDATE_SUSPEND, 12, &G::Accepted},
    {CISP_CMD_CH_HR_UPDATE_RESUME, 12, &G::Accepted},
    {CISP_CMD_CH_HR_PARAMS_SET, 12, &G::Refused},
    {CISP_CMD_CH_HR_ENABLE, 20, &G::HrEnable},
    {CISP_CMD_CH_ZID_ENABLE, 12, &G::Accepted},
    {CISP_CMD_CH_AICAM_ENABLE, 12, &G::AiCamEnable},
    {CISP_CMD_CH_AICAM_DISABLE, 12, &G::AiCamDisable},
    {CISP_CMD_CH_AICAM_START, 12, &G::AiCamStart},
    {CISP_CMD_CH_AICAM_STOP, 12, &G::AiCamStop},
    {CISP_CMD_CH_AICAM_GET_OUTPUT_SIZE, 12, &G::AiCamOutputSizeGet},
    {CISP_CMD_CH_LTM_META_DATA_CONFIG, 13, &G::LtmMetaDataConfig},
    {CISP_CMD_CH_LTM_UPDATE_SUSPEND, 12, &G::LtmUpdateSwitch<&CLTM::ltmUpdateSuspend>},
    {CISP_CMD_CH_LTM_UPDATE_RESUME, 12, &G::LtmUpdateSwitch<&CLTM::ltmUpdateResume>},
    {CISP_CMD_CH_LTM_UPDATE_START, 12, &G::LtmUpdateSwitch<&CLTM::ltmUpdateStart>},
    {CISP_CMD_CH_LTM_UPDATE_STOP, 12, &G::LtmUpdateSwitch<&CLTM::ltmUpdateStop>},
    {CISP_CMD_CH_LTM_N_SHOT_UPDATE, 14, &G::LtmNShotUpdate},
    {CISP_CMD_CH_ZID_STOP, 12, &G::ZidStop},
    {CISP_CMD_CH_ATTN_ENABLE, 13, &G::AttentionEnable},
    {CISP_CMD_CH_ATTN_ONLINE_CUSTOM, 20, &G::AttentionOnlineCustom},
    {CISP_CMD_CH_PDE_OUTPUT_ENABLE, 14, &G::PdeOutputEnable},
    {CISP_CMD_CH_PDE_CALDATA_GET, 12, &G::DepthCommand},
    {CISP_CMD_CH_PDE_OUTPUT_CONFIG, 24, &G::DepthCommand},
    {CISP_CMD_CH_PDE_CALDATA_SET, 12, &G::DepthCommand},
    {CISP_CMD_CH_PDE_IR_SELECT, 14, &G::IrSelect},
    {CISP_CMD_CH_VIS_CONTROL, 20, &G::VisControl},
    // The back end has no stabilisation parameters to set.
    {CISP_CMD_CH_VIS_ALG_PARAMETER, 28, &G::Refused},
    {CISP_CMD_CH_CFOV_ENABLE, 14, &G::CentredFovEnable},
    {CISP_CMD_CH_VISION_RES_ENABLE, 20, &G::VisionResEnable},
    {CISP_CMD_CH_VISION_RES_CROP_SET, 32, &G::VisionResCropSet},
    {CISP_CMD_CH_VISION_RES_SIZE_SET, 20, &G::VisionResSizeSet},
    // Fingerprint-occlusion detection: the camera has no detector.
    {CISP_CMD_CH_FOD_ENABLE, 13, &G::Refused},
    {CISP_CMD_CH_FOD_ENABLE_GET, 12, &G::Refused},
    {CISP_CMD_CH_LTM_STATIC_CLUT_ENABLE, 13, &G::LtmStaticClutEnable},
    {CISP_CMD_CH_BODY_DETECITON_CONTROL, 16, &G::BodyDetectionControl},
    {CISP_CMD_CH_PDE_CROP_SET, 28, &G::PdeCropSet},
    {CISP_CMD_CH_PDE_OUTPUT_SIZE_SET, 16, &G::PdeOutputSizeSet},
    {CISP_CMD_CH_KEYPOINT_CONFIG_SET, 20, &G::KeyPointConfigSet},
    {CISP_CMD_CH_KEYPOINT_ENABLE_SET, 13, &G::KeyPointEnableSet},
    {CISP_CMD_CH_KEYPOINT_CONFIG_GET, 12, &G::KeyPointConfigGet},
    {CISP_CMD_CH_KEYPOINT_ENABLE_GET, 12, &G::KeyPointEnableGet},
    // ---- Channel, configuration and session --------------------------------------------------
    {CISP_CMD_CH_RAW_FRAME_PROCESS, G::sRawFrameProcessFrame::kLength, &G::RawFrameProcess},
    {CISP_CMD_CH_RAW_FRAME_PROCESS_START, 12, &G::RawFrameProcessSwitch<true>},
    {CISP_CMD_CH_RAW_FRAME_PROCESS_STOP, 12, &G::RawFrameProcessSwitch<false>},
    {CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, &CmdCameraConfigSelect},
    {CISP_CMD_CH_BUFFER_RETURN, 12, &CmdBufferReturn},
    {CISP_CMD_CH_BUFFER_POOL_CONFIG_GET, 16, &CmdBufferPoolConfigGet},
    {CISP_CMD_CH_CAMERA_CONFIG_CURRENT_GET, sizeof(sCIspCmdChCameraConfig),
     &G::CameraConfigGet<true>},
    {CISP_CMD_CH_CAMERA_CONFIG_GET, sizeof(sCIspCmdChCameraConfig), &G::CameraConfigGet<false>},
    {CISP_CMD_CH_INFO_GET, sizeof(sCIspCmdChInfo), &G::ChannelInfoGet},
    {CISP_CMD_CH_CAMERA_CONFIG_FLUSH, 12, &G::Accepted},
    {CISP_CMD_CH_DATA_FILE_LOAD, 24, &G::DataFileLoad},
    {CISP_CMD_CH_DATA_FILE_MULTIPLE_LOAD, 16, &G::DataFileMultipleLoad},
    {CISP_CMD_CH_MULTI_CAM_ENABLE, 13, &G::MultiCamEnableSet},
    {CISP_CMD_CH_AE_MS_RATIO_SET, 16, &G::AeMasterSlaveRatioSet},
    {CISP_CMD_CH_GENERAL_PROCESS, 124, &G::GeneralProcess},
    {CISP_CMD_CH_GENERAL_PROCESS_GENERIC_REQUEST, G::sGenericProcessFrame::kOutputs,
     &G::GenericProcessRequest},
    {CISP_CMD_CH_VIO_SET_CONFIG, 20, &G::VioSetConfig},
    {CISP_CMD_CH_VIO_SET_BLOB_SIZE, 16, &G::VioSetBlobSize},
    {CISP_CMD_CH_VIO_SET_META_RESERVE, 20, &G::VioSetReserve},
    {CISP_CMD_CH_VIO_GET_OUTPUT_SIZE, 16, &G::VioOutputSizeGet},
    {CISP_CMD_CH_VIO_SET_RUN_TIME_PARAM, sizeof(sCIspCmdChVioRunTimeParam), &G::VioRunTimeParamSet},
    {CISP_CMD_CH_VIO_SET_ENABLE, 16, &G::VioEnableSet},
    {CISP_CMD_CH_VIO_INPUT_CONFIG_GET, 28, &G::VioInputConfigGet},
    {CISP_CMD_CH_VIO_DOWN_SCALE_FACTOR_SET, 15, &G::VioDownScaleFactorSet},
    {CISP_CMD_CH_GENERAL_PROCESS_START, 16, &G::GeneralProcessStart},
    {CISP_CMD_CH_GENERAL_PROCESS_STOP, 14, &G::GeneralProcessStop},
    {CISP_CMD_CH_SBS_ENABLE, 13, &G::SbsEnable},
    {CISP_CMD_CH_SLAVE_CAMERA_PROCESSING_CONFIG, 16, &G::SlaveCameraProcessingConfig},
    {CISP_CMD_CH_MULTI_BIT_ENABLE_SET, 13, &G::MultiBitEnableSet},
    {CISP_CMD_CH_CAPTURE_CONFIG, 18, &G::CaptureConfig},
    {CISP_CMD_CH_CAMERA_PROCESSING_CONFIG, 16, &G::CameraProcessingConfig},
    {CISP_CMD_CH_ISP_MANUAL_CONTROL_ENABLE, 20, &G::ManualControlEnable},
    {CISP_CMD_CH_ISP_MANUAL_CONTROL_CONFIG, 17, &G::ManualControlConfig},
    {CISP_CMD_CH_VALIDATE_CONFIG, 20, &G::ValidateConfig},
    {CISP_CMD_CH_GENERAL_PROCESS_COMPRESS_CONFIG, sizeof(sCIspCmdChGeneralProcessCompressConfig),
     &G::GeneralProcessCompressConfig},
    // ---- Exposure bracketing -----------------------------------------------------------------
    {CISP_CMD_CH_AE_BRACKETING_PARAMS_SET, 292, &G::BracketingSet},
    {CISP_CMD_CH_AE_BRACKETING_SDOF_PARAMS_SET, 292, &G::BracketingSet},
    {CISP_CMD_CH_AE_BRACKETING_MANUAL_SET, 292, &G::BracketingSet},
    {CISP_CMD_CH_AE_BRACKETING_SDOF_MANUAL_SET, 292, &G::BracketingSet},
    {CISP_CMD_CH_AE_BRACKETING_OISPARAMS_SET, 292, &G::BracketingSet},
    {CISP_CMD_CH_AE_BRACKETING_SDOF_OISPARAMS_SET, 292, &G::BracketingSet},
    {CISP_CMD_CH_AE_BRACKETING_DUAL_MANUAL_SET, 408, &G::BracketingSet},
    {CISP_CMD_CH_AE_BRACKETING_SDOF_DUAL_MANUAL_SET, 408, &G::BracketingSet},
    {CISP_CMD_CH_AE_BRACKETING_DUAL_OISPARAMS_SET, 316, &G::BracketingSet},
    {CISP_CMD_CH_AE_BRACKETING_SDOF_DUAL_OISPARAMS_SET, 316, &G::BracketingSet},
    {CISP_CMD_CH_AE_BRACKETING_SDOF_DUAL_PARAMS_SET, 316, &G::BracketingSet},
    {CISP_CMD_CH_AE_BRACKETING_DUAL_PARAMS_SET, 316, &G::BracketingSet},
    {CISP_CMD_CH_UNIFIED_BRACKETING_PARAMS_SET, sizeof(sCIspCmdChUnifiedBracketing),
     &G::UnifiedBracketingSet},
    {CISP_CMD_CH_DUAL_UNIFIED_BRACKETING_PARAMS_SET, sizeof(sCIspCmdChDualUnifiedBracketing),
     &G::DualUnifiedBracketingSet},
    {CISP_CMD_CH_MULTI_UNIFIED_BRACKETING_PARAMS_SET, sizeof(sCIspCmdChMultiUnifiedBracketing),
     &G::MultiUnifiedBracketingSet},
    {CISP_CMD_CH_AE_BRACKETING_FOCUS_DELTA_SET, 64, &G::FocusDeltaSet},
    {CISP_CMD_CH_AE_BRACKETING_WAIT_FOR_FOCUS_PARAMS_SET, 20, &G::BracketingWaitForFocus},
    {CISP_CMD_CH_AE_CONTROL_BODY_DETECTION, 13, &G::AeControlBodyDetection},
    // ---- Crops, zoom and the front-end scaler ------------------------------------------------
    {CISP_CMD_CH_CROP_GET, 12, &G::CropGet<0>},
    {CISP_CMD_CH_CROP_SET, 28, &G::CropSet<0>},
    {CISP_CMD_CH_MAX_ZOOM_FACTOR_GET, 12, &G::MaxZoomFactorGet},
    {CISP_CMD_CH_ZOOM_FACTOR_SET, 14, &G::ZoomFactorSet},
    {CISP_CMD_CH_CURRENT_ZOOM_FACTOR_GET, 12, &G::CurrentZoomFactorGet},
    {CISP_CMD_CH_MAX_SYNC_ZOOM_FACTOR_GET, 12, &G::MaxSyncZoomFactorGet},
    {CISP_CMD_CH_SCALER_CROP_SET, 28, &G::ScalerCropSetOf<0>},
    {CISP_CMD_CH_CROP_SCL1_GET, 12, &G::CropGet<1>},
    {CISP_CMD_CH_CROP_SCL1_SET, 28, &G::CropSet<1>},
    {CISP_CMD_CH_SCALER_CROP_SCL1_SET, 28, &G::ScalerCropSetOf<1>},
    {CISP_CMD_CH_PREVIEW_SCALER_SET, 13, &G::PreviewScalerSet},
    {CISP_CMD_CH_MS_SWITCHOVER_ZOOM_FACTOR_GET, 12, &G::MsSwitchoverZoomFactorGet},
    {CISP_CMD_CH_SECONDARY_SCALER_SOURCE_SET, 16, &G::SecondaryScalerSourceSet},
    {CISP_CMD_CH_CAMERA_CONTROL_ROI_SET, 20, &G::CameraControlRoiSet},
    {CISP_CMD_CH_FES_CROP_SET, 28, &G::FesCropSet},
    {CISP_CMD_CH_FES_OUTPUT_SIZE_SET, 20, &G::FesOutputSizeSet},
    {CISP_CMD_CH_FES_CROP_SIZE_GET, 12, &G::FesCropSizeGet},
    {CISP_CMD_CH_FES_OUTPUT_SIZE_AUTO_ADJUST_ENABLE, 13, &G::FesOutputSizeAutoAdjustEnable},
    {CISP_CMD_CH_RAW_BUFFER_COUNT_GET, 12, &G::RawBufferCountGet},
    // ---- Back-end outputs --------------------------------------------------------------------
    {CISP_CMD_CH_SCALER_CHROMA_SAMPLE_OFFSET_SET, 20, &G::ScalerChromaSampleOffsetSet},
    {CISP_CMD_CH_YCC_DMAOUT_CONFIG_SET, 28, &G::YccDmaOutConfigSet},
    {CISP_CMD_CH_YCC_CAPTURE_DMAOUT_CONFIG_SET, 24, &G::YccCaptureDmaOutConfigSet},
    {CISP_CMD_CH_YCC_DMAOUT_CROP_SET, 28, &G::YccCropSet},
    {CISP_CMD_CH_YCC_CAPTURE_DMAOUT_CROP_SET, 28, &G::YccCaptureCropSet},
    {CISP_CMD_CH_OUTPUT_ENABLE, 17, &G::OutputEnable},
    {CISP_CMD_CH_BES_OUTPUT_VALID_RECT_GET, 84, &G::BesOutputValidRectGet},
    // ---- Front-end statistics ----------------------------------------------------------------
    {CISP_CMD_TOVRA_CH_FESTAT_CONFIG_GET, 24, &G::FeStatConfigGet},
    {CISP_CMD_TOVRA_CH_CSC_CONFIG_SET, 12 + 2 * G::kCscWords, &G::CscConfigSet},
    {CISP_CMD_TOVRA_CH_CSC_CONFIG_GET, 12 + 2 * G::kCscWords, &G::CscConfigGet},
    {CISP_CMD_TOVRA_CH_CSC2_CONFIG_SET, 12 + G::kCsc2Bytes, &G::Csc2ConfigSet},
    {CISP_CMD_TOVRA_CH_CSC2_CONFIG_GET, 12 + G::kCsc2Bytes, &G::Csc2ConfigGet},
    {CISP_CMD_TOVRA_CH_COLOR_HIST_CONFIG_SET, 70, &G::ColorHistConfigSet},
    {CISP_CMD_TOVRA_CH_COLOR_HIST_CONFIG_GET, 70, &G::ColorHistConfigGet},
    {CISP_CMD_TOVRA_CH_COLOR_LSC_TABLE_SET, kLSCConfigureHeaderBytes, &G::LensShadingTableSet},
    {CISP_CMD_TOVRA_CH_CSC_GAMMA_SET, 12 + 2 * G::kCscGammaEntries, &G::CscGammaSet},
    {CISP_CMD_TOVRA_CH_AFHORZFILT_ENABLE_SET, 16, &G::AfHorzFiltEnableSet},
    {CISP_CMD_TOVRA_CH_AFHORZFILT_SUMMODE_SET, 18, &G::AfHorzFiltSumModeSet},
    {CISP_CMD_TOVRA_CH_AFHORZFILT_THD_SET, 20, &G::AfHorzFiltThdSet},
    {CISP_CMD_TOVRA_CH_RAW_AVERAGE_ENABLE, 13, &G::RawAverageEnable},
    {CISP_CMD_TOVRA_CH_TILE_REGION_SET, 24, &G::TileRegionSet},
    {CISP_CMD_TOVRA_CH_COLOR_HIST_CAPTURE, G::kColorHistCaptureLength, &G::ColorHistCapture},
    {CISP_CMD_TOVRA_CH_STATPIXELDMAOUTPUT_SOURCE_SET, 16, &G::StatPixelOutputSourceSet},
    {CISP_CMD_TOVRA_CH_STATPIXELDMAOUTPUT_INFO_GET, 36, &G::StatPixelOutputInfoGet},
    {CISP_CMD_TOVRA_CH_AFFILTER_COEFF_SET, G::kAf2dLeastLength, &G::AfFilterCoeffSet},
    {CISP_CMD_TOVRA_CH_AFFILTER_COEFF_GET, G::kAf2dLeastLength, &G::AfFilterCoeffGet},
    {CISP_CMD_TOVRA_CH_EDGE_MAP_CONFIGURE, 60, &G::EdgeMapConfigure},
    {CISP_CMD_TOVRA_CH_AFHORZFILT_COEFF_SET, G::kAfHorzCoefLength, &G::AfHorzFiltCoeffSet},
    {CISP_CMD_TOVRA_CH_ROW_COL_SUM_WINDOW_PARAM_SET, 20, &G::RowColSumWindowSet},
    {CISP_CMD_TOVRA_CH_ROW_COL_SUM_ENABLE, 13, &G::RowColSumEnable},
    {CISP_CMD_TOVRA_CH_FLASH_LSC_TABLE_SET, kLSCConfigureHeaderBytes, &G::FlashLscTableSet},
    // ---- Metering windows --------------------------------------------------------------------
    {CISP_CMD_TOVRA_CH_AE_WINDOW_PARAM_SET, 24, &G::MeteringWindowSet<true>},
    {CISP_CMD_TOVRA_CH_AE_WINDOW_PARAM_GET, 16, &G::MeteringWindowGet<true>},
    {CISP_CMD_TOVRA_CH_AWB_WINDOW_PARAM_GET, 16, &G::MeteringWindowGet<false>},
    {CISP_CMD_TOVRA_CH_AWB_WINDOW_PARAM_SET, 24, &G::MeteringWindowSet<false>},
    // ---- Processing blocks -------------------------------------------------------------------
    {CISP_CMD_CH_SCALER_SHARPNESS_SET, 13, &G::KnobSet<&CAlgoControl::ScalerSharpnessKnobSet>},
    {CISP_CMD_CH_SCALER_SHARPNESS_GET, 13, &G::KnobGet<&CAlgoControl::ScalerSharpnessKnobGet>},
    {CISP_CMD_CH_SHARPNESS_SET, 17, &G::SharpnessSet},
    {CISP_CMD_CH_SHARPNESS_GET, 17, &G::SharpnessGet},
    {CISP_CMD_CH_COLOR_LSC_START, 12, &G::ColorLscSwitch<true>},
    {CISP_CMD_CH_COLOR_LSC_STOP, 12, &G::ColorLscSwitch<false>},
    {CISP_CMD_CH_NOISE_REDUCTION_SET, 13, &G::KnobSet<&CAlgoControl::NFKnobSet, true>},
    {CISP_CMD_CH_NOISE_REDUCTION_GET, 13, &G::KnobGet<&CAlgoControl::NFKnobGet, true>},
    {CISP_CMD_CH_KNOB_MANUAL_CONTROL_ENABLE, 16, &G::KnobManualControl<0>},
    {CISP_CMD_CH_KNOB_MANUAL_CONTROL_DISABLE, 16, &G::KnobManualControl<1>},
    {CISP_CMD_CH_BE_LA_INPUTMODE_SET, 16, &G::LuxAdaptationInputModeSet},
    {CISP_CMD_CH_BE_LA_INPUTMODE_GET, 16, &G::LuxAdaptationInputModeGet},
    {CISP_CMD_CH_BE_LA_SUSPEND, 14, &G::LuxAdaptationSwitch<&CAlgoControl::LuxAdaptationSuspend>},
    {CISP_CMD_CH_BE_LA_RESUME, 14, &G::LuxAdaptationSwitch<&CAlgoControl::LuxAdaptationResume>},
    {CISP_CMD_CH_CNR_SET, 13, &G::KnobSet<&CAlgoControl::CNFKnobSet, true>},
    {CISP_CMD_CH_CNR_GET, 13, &G::KnobGet<&CAlgoControl::CNFKnobGet, true>},
    {CISP_CMD_CH_CNR_START, 12, &G::CnrSwitch<true>},
    {CISP_CMD_CH_CNR_STOP, 12, &G::CnrSwitch<false>},
    {CISP_CMD_CH_GAIN_ADAPTATION_ENABLE, 16, &G::GainAdaptationEnable},
    {CISP_CMD_CH_GAIN_ADAPTATION_TABLE_SET, 40, &G::GainAdaptationTableSet},
    {CISP_CMD_CH_GAIN_ADAPTATION_TABLE_GET, 40, &G::GainAdaptationTableGet},
    {CISP_CMD_CH_CNR_CAPTURE_ENABLE, 13, &G::CnrCaptureEnable},
    {CISP_CMD_CH_LCE_KNOB_SET, 17, &G::LceKnobSet},
    {CISP_CMD_CH_LCE_KNOB_GET, 17, &G::LceKnobGet},
    {CISP_CMD_CH_TILE_GDC_ENABLE, 13, &G::TileGdcEnable},
    {CISP_CMD_CH_GDC_STRENGTH_SET, 20, &G::GdcStrengthSet},
    {CISP_CMD_CH_BE_LASETTING_SET, G::kLaSettingLength, &G::LaSettingSet},
    {CISP_CMD_CH_BE_LASETTING_GET, G::kLaSettingLength, &G::LaSettingGet},
    {CISP_CMD_CH_LTM_PROCESSING_MODE_SET, 16, &G::LtmProcessingModeSet},
    {CISP_CMD_CH_MAX_GDC_STRENGTH_GET, G::kMaxGdcStrengthAt + sizeof(float), &G::MaxGdcStrengthGet},
    {CISP_CMD_TOVRA_CH_LOCAL_HISTOGRAM_ENABLE, 13, &G::LocalHistogramEnable},
    {CISP_CMD_CH_YCCHISTOGRAM_ENABLE, 13, &G::YccHistogramEnable},
    {CISP_CMD_TOVRA_CH_SNF_START, 12, &G::RawNoiseFilterSwitch<true>},
    {CISP_CMD_TOVRA_CH_SNF_STOP, 12, &G::RawNoiseFilterSwitch<false>},
    {CISP_CMD_TOVRA_CH_SNF_SET, 13, &G::KnobSet<&CAlgoControl::RNFKnobSet>},
    {CISP_CMD_TOVRA_CH_SNF_GET, 13, &G::KnobGet<&CAlgoControl::RNFKnobGet>},
    {CISP_CMD_TOVRA_CH_SNF_RADIAL_GAIN_SET, G::kRadialGainLength, &G::RadialGainSet},
    {CISP_CMD_TOVRA_CH_DPC_ENABLE, 13, &G::DpcEnable},
    // The defect-pixel filter's overrides, mode and run: the flow has no defect-pixel filter.
    {CISP_CMD_TOVRA_CH_DPC_CTRLVALUE_OVERRIDE, 17, &G::DpcCtrlValueOverride},
    {CISP_CMD_TOVRA_CH_DPC_MAX_DYN_COUNT_OVERRIDE, 17, &G::DpcMaxDynCountOverride},
    {CISP_CMD_TOVRA_CH_DPC_DYN_THRESHOLD0_OVERRIDE, 21,
     &G::DpcThresholdOverride<&CDPCTovra::DynThreshold0Override>},
    {CISP_CMD_TOVRA_CH_DPC_DYN_THRESHOLD1_OVERRIDE, 21,
     &G::DpcThresholdOverride<&CDPCTovra::DynThreshold1Override>},
    {CISP_CMD_TOVRA_CH_DPC_DESP_THRESHOLD0_OVERRIDE, 21,
     &G::DpcThresholdOverride<&CDPCTovra::DespThreshold0Override>},
    {CISP_CMD_TOVRA_CH_DPC_DESP_THRESHOLD1_OVERRIDE, 21,
     &G::DpcThresholdOverride<&CDPCTovra::DespThreshold1Override>},
    {CISP_CMD_TOVRA_CH_DPC_MAX_CORNER_OVERRIDE, 17,
     &G::DpcMaxOverride<&CDPCTovra::MaxCornerOverride>},
    {CISP_CMD_TOVRA_CH_DPC_MAX_EDGE_OVERRIDE, 17, &G::DpcMaxOverride<&CDPCTovra::MaxEdgeOverride>},
    {CISP_CMD_TOVRA_CH_DPC_MAX_CENTER_OVERRIDE, 17,
     &G::DpcMaxOverride<&CDPCTovra::MaxCenterOverride>},
    {CISP_CMD_TOVRA_CH_DPC_CORRECTION_MODE_SET, 13, &G::DpcCorrectionModeSet},
    {CISP_CMD_TOVRA_CH_DPC_START, 12, &G::DpcRun<true>},
    {CISP_CMD_TOVRA_CH_DPC_STOP, 12, &G::DpcRun<false>},
    {CISP_CMD_TOVRA_CH_PHASEPIXEL_ENABLE, 16, &G::PhasePixelEnable},
    {CISP_CMD_TOVRA_CH_RAW_PDP_ENABLE, 13, &G::RawPdpEnable},
    {CISP_CMD_CH_ALS2_PROFILE_SET, sizeof(sCIspCmdChAls2ProfileSet), &G::Als2ProfileSet},
    {CISP_CMD_CH_ALS_ENABLE, 16, &G::AlsEnable},
    {CISP_CMD_CH_ALS_DISABLE, 12, &G::AlsDisable},
    {CISP_CMD_CH_ALS_MODE_SET, 13, &G::AlsModeSet},
    {CISP_CMD_CH_ALS_POLYNOMIAL_SET, 24, &G::AlsPolynomialSet},
    {CISP_CMD_CH_ALS_TEST_PATTERN_SET, 13, &G::AlsTestPatternSet},
    {CISP_CMD_CH_ALS_FASTMODE_ENABLE, 13,
     &G::LscSwitch<&CLSC::ALSFastmodeEnable, &CAlgoControl::ALSFastmodeEnable>},
    {CISP_CMD_CH_FLASH_LSC_ENABLE, 13,
     &G::LscSwitch<&CLSC::FlashLSCEnable, &CAlgoControl::FlashLSCEnable>},
    {CISP_CMD_CH_VHDR_ENABLE, 13, &G::VhdrEnable},
    {CISP_CMD_CH_DIAG, 16, &G::Diagnosis},
    // ---- Noise, temporal filter and defect tables --------------------------------------------
    // The temporal filter's tables and modes, the binning compensation filter and the sensor
    // noise model come from the tuning on this generation: the host's are refused.
    {CISP_CMD_TOVRA_CH_TEMPORAL_FILTER_START, 12, &G::TemporalFilterStart},
    {CISP_CMD_TOVRA_CH_TEMPORAL_FILTER_STOP, 12, &G::TemporalFilterStop},
    {CISP_CMD_TOVRA_CH_MOTION_HISTORY_START, 12, &G::MotionHistoryStart},
    {CISP_CMD_TOVRA_CH_MOTION_HISTORY_STOP, 12, &G::MotionHistoryStop},
    {CISP_CMD_TOVRA_CH_TEMPORAL_FILTER_ENABLE, 12, &G::TemporalFilterEnable},
    {CISP_CMD_TOVRA_CH_TEMPORAL_FILTER_DISABLE, 12, &G::TemporalFilterDisable},
    {CISP_CMD_TOVRA_CH_TNR_AVERAGE_START, 16, &G::TnrAverageStart},
    {CISP_CMD_TOVRA_CH_TNR_AVERAGE_STOP, 12, &G::TnrAverageStop},
    {CISP_CMD_TOVRA_CH_TNR_AVERAGE_FRAME_COUNT_SET, 16, &G::TnrAverageFrameCountSet},
    {CISP_CMD_TOVRA_CH_CTF_PARAM_SET, G::kCtfParamLength, &G::CtfParamSet},
    {CISP_CMD_TOVRA_CH_TEMPORAL_FILTER_CONFIG_SET, 12, &G::Refused},
    {CISP_CMD_TOVRA_CH_TEMPORAL_FILTER_CONFIG_GET, 12, &G::Refused},
    {CISP_CMD_TOVRA_CH_TEMPORAL_FILTER_GAIN_SET, 12, &G::Refused},
    {CISP_CMD_TOVRA_CH_TEMPORAL_FILTER_GAIN_GET, 12, &G::Refused},
    {CISP_CMD_TOVRA_CH_MOTION_LUT_SET, 12, &G::Refused},
    {CISP_CMD_TOVRA_CH_MOTION_LUT_GET, 12, &G::Refused},
    {CISP_CMD_TOVRA_CH_LUMA_LUT_SET, 12, &G::Refused},
    {CISP_CMD_TOVRA_CH_LUMA_LUT_GET, 12, &G::Refused},
    {CISP_CMD_TOVRA_CH_TNR_MODE_SET, 12, &G::Refused},
    {CISP_CMD_TOVRA_CH_TNR_MODE_GET, 12, &G::Refused},
    {CISP_CMD_TOVRA_CH_TNR_INTERPOLATION_ENABLE, 12, &G::Refused},
    {CISP_CMD_TOVRA_CH_TNR_LSC_GAIN_SET, 12, &G::Accepted},
    {CISP_CMD_TOVRA_CH_TNR_CORE_PARAM_SET, 12, &G::Refused},
    {CISP_CMD_TOVRA_CH_TNR_ALG_SET, 12, &G::Refused},
    {CISP_CMD_TOVRA_CH_TNR_TURNING_PARAM_SET, 12, &G::Refused},
    {CISP_CMD_TOVRA_CH_BINNING_COMPENSATION_FILTER_START, 12, &G::Refused},
    {CISP_CMD_TOVRA_CH_BINNING_COMPENSATION_FILTER_STOP, 12, &G::Refused},
    {CISP_CMD_TOVRA_CH_BINNING_COMPENSATION_FILTER_MANUAL_MODE_SET, 12, &G::Refused},
    {CISP_CMD_TOVRA_CH_SNF_NOISE_MODEL_SET, 12, &G::Refused},
    {CISP_CMD_TOVRA_CH_DPC_LUX2KNOB_TABLE_SET, 12, &G::Accepted},
    {CISP_CMD_TOVRA_CH_DPC_KNOB2SETTINGS_TABLE_SET, 12, &G::Accepted},
};
const size_t C::kChannelCommandCount = std::size(kChannelCommands);

int C::ZoomReapply(size_t channel) {
    using G = sGenerationCommands;
    if (channel >= m_channelCount || !m_info[channel].started)
        return 0;
    // The front pair zooms as a group of its own, the other cameras as the main group.
    const auto front = [](size_t ch) { return ch == 2 || ch == 3; };
    if (m_info[channel].multiCamEntryValid) {
        G::sMultiCamZoomEntry entries[G::kMultiCamZoomEntries];
        bool notStarted[G::kMultiCamZoomEntries];
        size_t n = 0;
        for (size_t k = 0; k < m_channelCount && n < G::kMultiCamZoomEntries; k++) {
            const sDSCChannelInfo& info = m_info[k];
            if (!info.multiCamEntryValid || front(k) != front(channel))
                continue;
            entries[n] = {
                info.lastMultiCamEntry[0],
                {info.lastMultiCamEntry[1], info.lastMultiCamEntry[2], info.lastMultiCamEntry[3]}};
            notStarted[n++] = !info.started;
        }
        return G::ProcessMulitCamZoomCommand(*this, std::span(entries, n), notStarted);
    }
    // A zoom command kept carries its id; before the first there is nothing to take again.
    uint16_t id = 0;
    std::memcpy(&id, m_info[channel].lastZoomCommand + 4, sizeof id);
    if (id != CISP_CMD_CH_ZOOM_FACTOR_SET)
        return 0;
    return G::ProcessZoomCommand(*this, m_info[channel].lastZoomCommand, true);
}

int C::ProcWindowsFile(size_t channel, uint32_t factor, bool notStarted) {
    return sGenerationCommands::ZoomProcWindowsPublish(*this, channel, factor, notStarted);
}
