// The generation controller's channel commands: one table of every id that this generation
// serves, in the order this generation's own commands first, then those it shares with the
// earlier generation. Each row's handler reaches the object that the command configures: the
// channel record, the algorithm control, the frame history or the capture filter.

#include <cstring>

#include "camera/algocontrol/Fennel/CAlgoControlFennel.h"
#include "camera/backend/FrameHistory/CFrameHistory.h"
#include "camera/board/CSystemConfigurator.h"
#include "camera/controller/generation/CDSControllerFennel.h"
#include "camera/controller/generation/generation_geometry.h"
#include "camera/flow/graph/CImageFlowFennel.h"
#include "camera/flow/services/CProcWindowService.h"
#include "kfx/core/CLogger.h"
#include "kfx/rtxc/CEnvironment.h"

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

    static CAlgoControlFennel* Algo(C& c) { return c.m_flow ? c.m_flow->AlgoControlGet() : nullptr; }
    static CFrameHistory* History(C& c) { return c.m_flow ? c.m_flow->FrameHistoryGet() : nullptr; }

    // Commands that this generation takes and answers without doing anything.
    static int Accepted(C&, size_t, Frame*, uint32_t, uint32_t*) { return 0; }
    // Commands that this generation takes only to refuse them.
    static int Refused(C&, size_t, Frame*, uint32_t, uint32_t*) { return -1; }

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

    // ---- Crops, zoom and the front-end scaler ------------------------------------------------
    static int MsSwitchoverZoomFactorGet(C& c, size_t ch, Frame* f, uint32_t, uint32_t* reply) {
        // The channel word names the camera of the session, not a channel of its own.
        const uint32_t camera = Read<uint16_t>(f, 8);
        Write<uint16_t>(f, kPayload,
                        SwitchoverZoomFactor(PlatformId(), camera, c.m_info[ch].multiCamFovDelta));
        *reply = kPayload + 2;
        return 0;
    }
    static int SecondaryScalerSourceSet(C& c, size_t ch, Frame* f, uint32_t, uint32_t*) {
        const bool cascade = Read<uint32_t>(f, kPayload) == 1;
        c.m_info[ch].secondaryCascade = cascade ? 1 : 0;
        if (CAlgoControlFennel* algo = Algo(c))
            algo->AuxSclCascadeEnable(ch, cascade ? 1 : 0);
        if (CProcWindowService::instance)
            CProcWindowService::instance->AuxSclCascadeEn(ch, cascade);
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
        return algo ? algo->VisionResSizeSet(ch, Read<uint16_t>(f, kPayload),
                                             Read<uint16_t>(f, 14), 0)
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
    {CISP_CMD_CH_ZID_ENABLE, 12, &G::Accepted},
    {CISP_CMD_CH_AICAM_ENABLE, 12, &G::AiCamEnable},
    {CISP_CMD_CH_AICAM_DISABLE, 12, &G::AiCamDisable},
    {CISP_CMD_CH_AICAM_START, 12, &G::AiCamStart},
    {CISP_CMD_CH_AICAM_STOP, 12, &G::AiCamStop},
    {CISP_CMD_CH_AICAM_GET_OUTPUT_SIZE, 12, &G::AiCamOutputSizeGet},
    {CISP_CMD_CH_LTM_META_DATA_CONFIG, 13, &G::LtmMetaDataConfig},
    {CISP_CMD_CH_PDE_CROP_SET, 28, &G::PdeCropSet},
    {CISP_CMD_CH_PDE_OUTPUT_SIZE_SET, 16, &G::PdeOutputSizeSet},
    {CISP_CMD_CH_KEYPOINT_CONFIG_SET, 20, &G::KeyPointConfigSet},
    {CISP_CMD_CH_KEYPOINT_ENABLE_SET, 13, &G::KeyPointEnableSet},
    {CISP_CMD_CH_KEYPOINT_CONFIG_GET, 12, &G::KeyPointConfigGet},
    {CISP_CMD_CH_KEYPOINT_ENABLE_GET, 12, &G::KeyPointEnableGet},
    // ---- Channel, configuration and session --------------------------------------------------
    {CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, &CmdCameraConfigSelect},
    {CISP_CMD_CH_BUFFER_RETURN, 12, &CmdBufferReturn},
    {CISP_CMD_CH_BUFFER_POOL_CONFIG_GET, 16, &CmdBufferPoolConfigGet},
    {CISP_CMD_CH_CAMERA_CONFIG_FLUSH, 12, &G::Accepted},
    {CISP_CMD_CH_SBS_ENABLE, 13, &G::SbsEnable},
    {CISP_CMD_CH_SLAVE_CAMERA_PROCESSING_CONFIG, 16, &G::SlaveCameraProcessingConfig},
    {CISP_CMD_CH_MULTI_BIT_ENABLE_SET, 13, &G::MultiBitEnableSet},
    {CISP_CMD_CH_CAPTURE_CONFIG, 18, &G::CaptureConfig},
    {CISP_CMD_CH_CAMERA_PROCESSING_CONFIG, 16, &G::CameraProcessingConfig},
    // ---- Exposure and white balance ----------------------------------------------------------
    {CISP_CMD_CH_AE_START, 12, &CmdAEStart},
    {CISP_CMD_CH_AE_STOP, 12, &CmdAEStop},
    {CISP_CMD_CH_AWB_START, 12, &CmdAWBStart},
    {CISP_CMD_CH_AWB_STOP, 12, &CmdAWBStop},
    // ---- Crops, zoom and the front-end scaler ------------------------------------------------
    {CISP_CMD_CH_MS_SWITCHOVER_ZOOM_FACTOR_GET, 12, &G::MsSwitchoverZoomFactorGet},
    {CISP_CMD_CH_SECONDARY_SCALER_SOURCE_SET, 16, &G::SecondaryScalerSourceSet},
    {CISP_CMD_CH_FES_CROP_SIZE_GET, 12, &G::FesCropSizeGet},
    {CISP_CMD_CH_FES_OUTPUT_SIZE_AUTO_ADJUST_ENABLE, 13, &G::FesOutputSizeAutoAdjustEnable},
    // ---- Back-end outputs --------------------------------------------------------------------
    {CISP_CMD_CH_OUTPUT_CONFIG_SET, 52, &CmdOutputConfigSet},
    {CISP_CMD_CH_OUTPUT_CONFIG_SCL1_SET, 52, &CmdOutputConfigScl1Set},
    {CISP_CMD_CH_SCALER_CHROMA_SAMPLE_OFFSET_SET, 20, &G::ScalerChromaSampleOffsetSet},
    // ---- Noise, temporal filter and defect tables --------------------------------------------
    // The temporal filter's tables and modes, the binning compensation filter and the sensor
    // noise model come from the tuning on this generation: the host's are refused.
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
