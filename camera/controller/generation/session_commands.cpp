// The generation controller's channel commands: the channel's session: side-by-side, slave
// processing, capture and processing configurations, general processing's start and stop.

#include "camera/controller/generation/generation_commands.h"

// ---- Channel and session -----------------------------------------------------------------
int G::SbsEnable(C& c, size_t ch, const sCIspCmdChSbsEnable& p, uint32_t, uint32_t*) {
    // Taken up by the next configuration select.
    c.m_info[ch].sbsOverride = p.mode;
    return 0;
}

// Kept for the whole controller, not for the channel. FocusNow reads it: a request whose header
// names a single channel still goes to the group when this is set and a multi-camera session is
// active.
int G::MultiBitEnableSet(C& c, size_t, const sCIspCmdChMultiBitEnableSet& p, uint32_t, uint32_t*) {
    c.m_multiBitEnable = p.enable != 0;
    return 0;
}

// The mode goes to both the algorithm control and the frame history, and neither is told unless
// both exist. They get the value that KeptMode returns, which is also the one logged.
int G::SlaveCameraProcessingConfig(C& c, size_t ch, const sCIspCmdChProcessingConfig& p, uint32_t,
                                   uint32_t*) {
    const uint32_t mode = KeptMode(p.mode);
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

int G::CaptureConfig(C& c, size_t ch, const sCIspCmdChCaptureConfig& p, uint32_t, uint32_t*) {
    const uint32_t mode = KeptMode(p.mode);
    CAlgoControlFennel* algo = Algo(c);
    CFrameHistory* history = History(c);
    if (!algo || !history)
        return -1;
    // The two raw data switches follow even where the history reports a failure. The results are
    // merged by OR, so a nonzero answer tells that a step failed but not which.
    int status = history->CaptureConfig(ch, mode);
    status |= algo->PDCRawEnable(ch, false, p.pdcRawEnable != 0);
    status |= algo->FPCDataEnable(ch, false, p.fpcDataEnable != 0);
    return status;
}

// A general-processing session: the frame history opens it (its id is answered) and the flow
// runs the channel's processing stage for it; the last session that ends stops that stage
// on channels 0 and 1. A session outside the controller's table is refused.
int G::GeneralProcessStart(C& c, size_t ch, sCIspCmdChGeneralProcessStart& p, uint32_t,
                           uint32_t* reply) {
    constexpr uint16_t kTypes = 3;
    const uint16_t type = p.type;
    CFrameHistory* history = History(c);
    if (type >= kTypes || !history || !c.m_flow)
        return -1;
    uint16_t session = 0xFFFF;
    const uint32_t opened = history->GeneralProcessSessionStart(type, &session);
    // The id goes back even when the open fails; it is then 0xFFFF unless the history wrote
    // another value.
    p.session = session;
    *reply = sizeof p;
    if (opened != 0)
        return -1;
    // The history has opened a session that the controller's table cannot index. It is closed
    // again here, since no later stop could name it: GeneralProcessStop refuses ids beyond the
    // table.
    if (session >= C::kGeneralProcessSessions) {
        history->GeneralProcessSessionStop(session, nullptr);
        return -1;
    }
    c.m_generalSessions[session] = {type, 1};
    return c.m_flow->GeneralProcessStart(ch);
}

int G::GeneralProcessStop(C& c, size_t ch, const sCIspCmdChGeneralProcessStop& p, uint32_t,
                          uint32_t*) {
    const uint16_t session = p.session;
    CFrameHistory* history = History(c);
    if (session >= C::kGeneralProcessSessions || !history || !c.m_flow)
        return -1;
    uint16_t remaining = 0;
    if (history->GeneralProcessSessionStop(session, &remaining) != 0)
        return -1;
    c.m_generalSessions[session].active = 0;
    // Other sessions still use the stage and its buffers, so the command ends here while one
    // remains. At 0 the stage is stopped first and the buffers are released after it.
    if (remaining != 0)
        return 0;
    int status = 0;
    for (size_t k = 0; k < 2 && k < c.m_channelCount; k++)
        status = c.m_flow->GeneralProcessStop(k);
    c.ReleaseGeneralProcessBuffers(c.m_info[ch]);
    return status;
}

// Unlike the slave's command, this hands on the host's mode as it stands and does not involve the
// frame history.
int G::CameraProcessingConfig(C& c, size_t ch, const sCIspCmdChProcessingConfig& p, uint32_t,
                              uint32_t*) {
    CAlgoControlFennel* algo = Algo(c);
    if (!algo)
        return -1;
    const uint32_t mode = p.mode;
    const int status = algo->CameraProcessingConfig(ch, mode);
    CLogger::Print("[%s] CH = 0x%x Cam Processing Config [%d]\n", c.Name(),
                   static_cast<unsigned>(ch), static_cast<int>(mode));
    return status;
}

int G::ValidateConfig(C& c, size_t ch, sCIspCmdChValidateConfig& p, uint32_t, uint32_t* reply) {
    CICBase* capture = c.ChannelCapture(ch);
    if (!capture)
        return -1;
    sCICInfo info{};
    capture->InfoGet(ch, &info);
    uint32_t property = 0;
    capture->PropertyRead(ch, kValidationProperty, &property);
    // The other bits of the property are kept. The delay below tests the value read before this
    // write, so it applies where the bit was already set: at 30 frames a second (7680) it is
    // 1024000 / 7680 = 133 ticks.
    capture->PropertyWrite(ch, kValidationProperty, property | kValidationBit);
    // A frame of the current rate (8.8 frames a second) in ticks.
    if ((property & kValidationBit) != 0 && info.frameRate != 0)
        kfx::os::TaskDelay(1024000u / info.frameRate);
    uint32_t projector = 0, sensor = 0, power = 0;
    capture->ProjectorValidateConfig(ch, info.frameCount, &projector);
    capture->PropertyWrite(ch, kValidationProperty, property & ~kValidationBit);
    capture->SensorValidateConfig(ch, &sensor);
    capture->PowerSupplyValidateConfig(ch, &power);
    // Faults are a result, not a failure of the command, which still returns 0. With projector 1
    // and power 4 the host reads faults 5 and valid 0.
    const uint32_t faults = projector | sensor | power;
    p.valid = faults == 0 ? 1 : 0;
    p.faults = faults;
    *reply = sizeof p;
    CLogger::Print("[%s] CH = 0x%x Validate:%d (Projector=%d Sensor=%d PowerSupply=%d)\n", c.Name(),
                   static_cast<unsigned>(ch), faults == 0 ? 1 : 0, static_cast<int>(projector),
                   static_cast<int>(sensor), static_cast<int>(power));
    return 0;
}

// The compression of the strip-processing engine's input and output, as the frame holds it.
int G::GeneralProcessCompressConfig(C& c, size_t, Frame* f, uint32_t, uint32_t*) {
    CIspEngineAgent* agent = c.EngineAgent();
    if (!agent)
        return -1;
    return agent->StripProcessingCompressConfigSet(
        reinterpret_cast<sCIspCmdChGeneralProcessCompressConfig*>(f));
}
