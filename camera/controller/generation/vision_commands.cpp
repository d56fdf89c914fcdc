// The generation controller's channel commands: this generation's own: AI camera, highlight
// recovery, vision outputs, identity, attention, depth and keypoints.

#include "camera/controller/generation/generation_commands.h"

#include <cstring>

#include "camera/controller/face_detection_commands.h"
#include "camera/depth/filter/CPDEProc.h"
#include "camera/faces/detect/CDcnAttnEbony.h"
#include "camera/faces/detect/CFDDcnProcEbony.h"

// ---- This generation's own: AI camera, depth engine, keypoints, tone mapping -------------
int G::AiCamEnable(C& c, size_t ch, Frame*, uint32_t, uint32_t*) {
    CLogger::Print("[%s] CH = 0x%zx Set AiCam Enable\n", c.Name(), ch);
    return 0;
}

int G::AiCamDisable(C& c, size_t ch, Frame*, uint32_t, uint32_t*) {
    CLogger::Print("[%s] CH = 0x%zx Set AiCam Disable\n", c.Name(), ch);
    return 0;
}

int G::AiCamStart(C& c, size_t ch, Frame*, uint32_t, uint32_t*) {
    CLogger::Print("[%s] CH = 0x%zx Set AiCam Start\n", c.Name(), ch);
    return 0;
}

int G::AiCamStop(C& c, size_t ch, Frame*, uint32_t, uint32_t*) {
    CLogger::Print("[%s] CH = 0x%zx Set AiCam Stop\n", c.Name(), ch);
    return 0;
}

int G::AiCamOutputSizeGet(C& c, size_t ch, sCIspCmdChAiCamOutputSize& p, uint32_t,
                          uint32_t* reply) {
    // The AI camera's result and its working memory, fixed by its network.
    constexpr uint32_t kOutputBytes = 4096, kWorkBytes = 512000;
    CLogger::Print("[%s] CH = 0x%zx Get AICAM output size %d %d\n", c.Name(), ch,
                   static_cast<int>(kOutputBytes), static_cast<int>(kWorkBytes));
    // Both sizes are constants, so the answer is the same for every channel and needs no engine to
    // be running.
    p.outputBytes = kOutputBytes;
    p.workBytes = kWorkBytes;
    *reply = sizeof p;
    return 0;
}

// Highlight recovery of a use case; the capture marks the frames of the rear cameras' still
// use case for it.
int G::HrEnable(C& c, size_t ch, const sCIspCmdChHrEnable& p, uint32_t, uint32_t*) {
    constexpr uint32_t kCaptureHighlightMark = 0x572;
    const uint32_t useCase = p.useCase;
    const uint32_t enable = p.enable;
    CAlgoControlFennel* algo = Algo(c);
    // Checked before anything is written, so a refused command leaves both the capture and the
    // channel's record as they were.
    if (!algo)
        return -1;
    int status = 0;
    sDSCChannelInfo& info = c.m_info[ch];
    // This condition guards the mark alone. Channel 0 with use case 0 writes it; channel 2, or use
    // case 1, skips it and still goes on to the record and the algorithm control. A channel
    // without a capture skips it too, and that is no error.
    if (ch != 2 && ch != 3 && useCase == 0 && info.capture)
        status = info.capture->PropertyWrite(ch, kCaptureHighlightMark, enable);
    // The channel keeps one flag, not one for each use case, so the latest command decides it
    // whichever use case it names.
    info.highlightRecovery = enable != 0 ? 1 : 0;
    status |= algo->HREnable(ch, enable != 0, useCase);
    CLogger::Print("[%s] CH = 0x%x   HR Enable  %u usecase %d %s\n", c.Name(),
                   static_cast<unsigned>(ch), enable, static_cast<int>(useCase), Outcome(status));
    return status;
}

int G::LtmStaticClutEnable(C& c, size_t ch, const sCIspCmdChByte& p, uint32_t, uint32_t*) {
    CAlgoControlFennel* algo = Algo(c);
    return algo ? algo->PropertyWrite(ch, algocontrol::kPropStaticClut, p.value) : -1;
}

// Body detection runs on the rear cameras' pictures only.
int G::BodyDetectionControl(C& c, size_t ch, const sCIspCmdChWord& p, uint32_t, uint32_t*) {
    // Tested before the algorithm control is looked up, so channel 2 gets success even where there
    // is none, and the host sees no error for a camera the feature does not cover.
    if (ch == 2)
        return 0;
    CAlgoControlFennel* algo = Algo(c);
    return algo ? algo->PropertyWrite(ch, algocontrol::kPropDpmEn, p.value) : -1;
}

int G::VisionResEnable(C& c, size_t ch, const sCIspCmdChVisionResEnable& p, uint32_t, uint32_t*) {
    CAlgoControlFennel* algo = Algo(c);
    // This handler and the crop and size ones below translate the host's output number with the
    // same VisionOutputOf, so one number means the same output in all three.
    return algo ? algo->VisionResEnable(ch, p.enable != 0, VisionOutputOf(p.output)) : -1;
}

int G::VisionResCropSet(C& c, size_t ch, const sCIspCmdChVisionResCropSet& p, uint32_t, uint32_t*) {
    CAlgoControlFennel* algo = Algo(c);
    return algo ? algo->VisionResCropSet(ch, BTRectOf(p.rect), VisionOutputOf(p.output)) : -1;
}

int G::VisionResSizeSet(C& c, size_t ch, const sCIspCmdChVisionResSizeSet& p, uint32_t, uint32_t*) {
    CAlgoControlFennel* algo = Algo(c);
    return algo ? algo->VisionResSizeSet(ch, p.width, p.height, VisionOutputOf(p.output)) : -1;
}

int G::IrSelect(C& c, size_t ch, const sCIspCmdChHalf& p, uint32_t, uint32_t*) {
    constexpr uint32_t kPropertyIrSelect = 0xE00;
    const uint16_t type = p.value;
    CICBase* capture = c.m_info[ch].capture;
    // A missing capture becomes the status instead of an early return, so the refusal is logged as
    // well.
    const int status = capture ? capture->PropertyWrite(ch, kPropertyIrSelect, type) : -1;
    CLogger::Print("[%s] CH = 0x%x   IR Select  [Type %u] %s\n", c.Name(),
                   static_cast<unsigned>(ch), type, Outcome(status));
    return status;
}

int G::PhasePixelEnable(C& c, size_t ch, const sCIspCmdChWord& p, uint32_t, uint32_t*) {
    CAlgoControlFennel* algo = Algo(c);
    if (!algo)
        return -1;
    const uint32_t mask = p.value;
    bool flags[7];
    // Bit i of the mask becomes flag i, as the shift binds tighter than the &. A mask of 0x05 sets
    // flags 0 and 2; bits from 7 upwards are ignored.
    for (size_t i = 0; i < 7; i++)
        flags[i] = (mask >> i & 1) != 0;
    return algo->PhasePixelEnable(ch, flags);
}

int G::RawPdpEnable(C& c, size_t ch, const sCIspCmdChByte& p, uint32_t, uint32_t*) {
    CAlgoControlFennel* algo = Algo(c);
    return algo ? algo->RawPDPEnable(ch, p.value) : -1;
}

// ---- Identity, attention and depth -------------------------------------------------------
int G::ZidStop(C& c, size_t ch, Frame*, uint32_t, uint32_t*) {
    CAEBase* ae = c.ChannelExposure(ch);
    // The exposure control's answer alone is returned. The steps after it run even when it is
    // missing or refuses, so the capture, face detector and attention network are still told to
    // stop.
    const int status = ae ? ae->ZIDStop(ch) : -1;
    // The capture and the two networks below are each optional, and the absence of one does not
    // keep the others from being told.
    if (CICBase* capture = c.m_info[ch].capture)
        capture->VisionModeSet(0);
    if (CFDDcnProcEbony* faces = CFDDcnProcEbony::instance)
        faces->PropertyWrite(ch, kPropertyFaceIdRunning, 0);
    if (CDcnAttnEbony* attention = CDcnAttnEbony::instance)
        attention->PropertyWrite(ch, kPropertyAttentionIdRunning, 0);
    CLogger::Print("[%s] CH = 0x%zx ZIDStop\n", c.Name(), ch);
    return status;
}

int G::AttentionEnable(C& c, size_t ch, const sCIspCmdChByte& p, uint32_t, uint32_t*) {
    CDcnAttnEbony* attention = CDcnAttnEbony::instance;
    // A missing attention network is logged and answered with 0, unlike the handlers that return
    // -1 without an algorithm control.
    if (!attention) {
        CLogger::Print("[%s] CH = 0x%x Attn not avaiable \n", c.Name(), static_cast<unsigned>(ch));
        return 0;
    }
    attention->PropertyWrite(ch, kPropertyAttentionSwitch, p.value);
    CLogger::Print("[%s] CH = 0x%x Attn Enable %d\n", c.Name(), static_cast<unsigned>(ch),
                   static_cast<int>(p.value));
    return 0;
}

// The host's custom block follows the record; an enable whose frame does not hold it is refused.
int G::AttentionOnlineCustom(C& c, size_t ch, sCIspCmdChAttentionOnlineCustom& p,
                             uint32_t frameLength, uint32_t*) {
    const uint32_t enable = p.enable;
    const uint32_t length = p.length;
    CLogger::Print("[%s] CH = 0x%x FD/MT Online Custom. Enable %d L %d\n", c.Name(),
                   static_cast<unsigned>(ch), static_cast<int>(enable), static_cast<int>(length));
    // The test uses the length of the frame itself; the length the host wrote in the record is
    // only logged. A disable needs no block and passes with the bare record.
    if (enable != 0 && frameLength < sizeof p + sizeof(sCIspAttentionCustom))
        return -1;
    // These start at zero so that the log line, shared by both cases, prints zeros for a disable.
    uint64_t version = 0;
    float scales[3] = {};
    if (enable != 0) {
        sCIspAttentionCustom custom;
        // Copied rather than cast, because the bytes behind the record need not be aligned for the
        // block's 64-bit and float fields.
        std::memcpy(&custom, TailOf(p, frameLength).data(), sizeof custom);
        version = custom.version;
        scales[0] = custom.attentionThresholdScale;
        scales[1] = custom.irDistanceScale;
        scales[2] = custom.irDistanceOffset;
    }
    CLogger::Print(" \t version %d attenThreshScale %.1f irDistScale %.1f irDistOffset %.1f \n",
                   static_cast<int>(version), static_cast<double>(scales[0]),
                   static_cast<double>(scales[1]), static_cast<double>(scales[2]));
    return 0;
}

// The depth outputs of the channel's preview and still: the flow's depth buffers are taken
// once either is on, and a multi-camera preview with depth is a portrait.
int G::PdeOutputEnable(C& c, size_t ch, const sCIspCmdChPdeOutputEnable& p, uint32_t, uint32_t*) {
    CAlgoControlFennel* algo = Algo(c);
    CFrameHistory* history = History(c);
    // Both are required before anything is allocated or switched, since the two must be given the
    // same pair of flags.
    if (!algo || !history)
        return -1;
    const bool preview = p.preview != 0;
    const bool still = p.still != 0;
    // Taken before the enables below, so the buffers are there when the first depth output starts.
    // Switching both off releases nothing here.
    if (preview || still)
        c.m_flow->AllocatePDEBuffers();
    int status = algo->PDEEnable(ch, preview, still);
    status |= history->PDEEnable(ch, preview, still);
    // The mode is given without a channel, so the latest command decides it for all of them. The
    // still output alone does not make a portrait: in an active session, preview 0 with still 1
    // passes false, despite a call name that reads like a question.
    if (CSystemConfigurator* config = CSystemConfigurator::instance)
        config->IsPortraitModeSet(c.m_multiCamSession.active && preview);
    CLogger::Print("[%s] CH = 0x%x  enable preview %d still %d %s\n", c.Name(),
                   static_cast<unsigned>(ch), preview ? 1 : 0, still ? 1 : 0, Outcome(status));
    return status;
}

int G::DepthCommand(C& c, size_t ch, Frame* f, uint32_t length, uint32_t* reply) {
    // The frame was checked against the command's size before it came here.
    if (f->hdr.id == CISP_CMD_CH_PDE_OUTPUT_CONFIG && CPDEProc::instance) {
        const auto* p = reinterpret_cast<const sCIspCmdChPdeOutputConfig*>(f);
        sPDEOutputConfig config;
        // Ties the engine's structure to the bytes in the command, so a change to one side alone
        // stops the build instead of shifting fields. The copy also gives the engine an aligned
        // object.
        static_assert(sizeof config == sizeof p->config);
        std::memcpy(&config, p->config, sizeof config);
        return CPDEProc::instance->OutputConfig(ch, config);
    }
    // The calibration in force and what it gave the engine, answered in the frame.
    if (f->hdr.id == CISP_CMD_CH_PDE_CALDATA_GET && CPDEProc::instance) {
        const int status = CPDEProc::instance->CalDataGet(ch, reinterpret_cast<uint8_t*>(f));
        // The reply length is set on success alone; after a failure the host gets the status
        // without calibration bytes being announced.
        if (status == 0)
            *reply = static_cast<uint32_t>(kPdeCalReplyBytes);
        return status;
    }
    // A whole calibration after the header; a shorter frame would be read past its end.
    if (f->hdr.id == CISP_CMD_CH_PDE_CALDATA_SET && CPDEProc::instance) {
        if (length < sizeof(sCIspCmdChPdeCalDataSet))
            return -1;
        return CPDEProc::instance->CalDataSet(ch, reinterpret_cast<const uint8_t*>(f));
    }
    // A known depth command also ends here when there is no depth engine, since each branch above
    // tests for the engine along with the command.
    CLogger::Error("WRN: ", __FILE_NAME__, __LINE__, "[%s] CH = 0x%zx CMD = %#04x: no depth\n",
                   c.Name(), ch, static_cast<unsigned>(f->hdr.id));
    return -1;
}

int G::LtmMetaDataConfig(C& c, size_t ch, const sCIspCmdChByte& p, uint32_t, uint32_t*) {
    CAlgoControlFennel* algo = Algo(c);
    return algo ? algo->LTMMetaDataConfig(ch, p.value != 0) : -1;
}

int G::PdeCropSet(C& c, size_t ch, const sCIspCmdChRect& p, uint32_t, uint32_t*) {
    CAlgoControlFennel* algo = Algo(c);
    if (!algo)
        return -1;
    const sCIspRect& r = p.rect;
    const sBTRect rect{static_cast<int32_t>(r.x), static_cast<int32_t>(r.y), r.width, r.height};
    // Depth is output 0 of the vision outputs, so this crop and the size below use the same calls
    // as the VisionRes handlers, with the number fixed and not translated.
    return algo->VisionResCropSet(ch, rect, 0);
}

int G::PdeOutputSizeSet(C& c, size_t ch, const sCIspCmdChPdeOutputSizeSet& p, uint32_t, uint32_t*) {
    CAlgoControlFennel* algo = Algo(c);
    return algo ? algo->VisionResSizeSet(ch, p.width, p.height, 0) : -1;
}

int G::KeyPointConfigSet(C& c, size_t ch, const sCIspCmdChKeyPointConfig& p, uint32_t, uint32_t*) {
    CAlgoControlFennel* algo = Algo(c);
    // The four values go in the order of the record, and KeyPointConfigGet returns them in that
    // order.
    return algo ? algo->KeyPointConfigSet(ch, p.values[0], p.values[1], p.values[2], p.values[3])
                : -1;
}

int G::KeyPointEnableSet(C& c, size_t ch, const sCIspCmdChByte& p, uint32_t, uint32_t*) {
    CAlgoControlFennel* algo = Algo(c);
    return algo ? algo->KeyPointEnableSet(ch, p.value != 0) : -1;
}

int G::KeyPointConfigGet(C& c, size_t ch, sCIspCmdChKeyPointConfig& p, uint32_t, uint32_t* reply) {
    CAlgoControlFennel* algo = Algo(c);
    if (!algo)
        return -1;
    // Zeroed so that a query which fills nothing in answers zeros, not leftover stack contents.
    // The reply is sent on failure too, and the status tells the host whether to use it.
    uint16_t v[4]{};
    const int status = algo->KeyPointConfigGet(ch, v);
    // The copy is sized by the record's array, which must therefore be no larger than the four
    // 16-bit values here.
    std::memcpy(p.values, v, sizeof p.values);
    CLogger::Print("[%s] CH = 0x%x   Keypoint Config Get %u, %u, %u, %u %s\n", c.Name(),
                   static_cast<unsigned>(ch), v[0], v[1], v[2], v[3], Outcome(status));
    *reply = sizeof p;
    return status;
}

int G::KeyPointEnableGet(C& c, size_t ch, sCIspCmdChByte& p, uint32_t, uint32_t* reply) {
    CAlgoControlFennel* algo = Algo(c);
    if (!algo)
        return -1;
    bool on = false;
    const int status = algo->KeyPointEnableGet(ch, &on);
    // The answer is 1 or 0, never the byte the host once wrote: the set command takes any non-zero
    // value as on, so a 5 cannot be read back.
    p.value = on ? 1 : 0;
    CLogger::Print("[%s] CH = 0x%x   Keypoint Enable Get %u %s\n", c.Name(),
                   static_cast<unsigned>(ch), on ? 1u : 0u, Outcome(status));
    *reply = sizeof p;
    return status;
}
