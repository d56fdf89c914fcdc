// The generation controller's channel commands: the tone mapping's updates, diagnosis, video HDR
// and the temporal noise filter.

#include "camera/controller/generation/generation_commands.h"

int G::LtmNShotUpdate(C& c, size_t ch, const sCIspCmdChLtmNShotUpdate& p, uint32_t, uint32_t*) {
    CLTM* ltm = c.ChannelLocalToneMapping(ch);
    return ltm ? ltm->ltmNShotUpdate(p.shots) : -1;
}

// ---- Video HDR ----------------------------------------------------------------------------
// The stream's exposures are merged with the multi-band noise reducer's buffers in both of
// its use cases; the capture takes the mode with them.
int G::VhdrEnable(C& c, size_t ch, const sCIspCmdChVhdrEnable& p, uint32_t, uint32_t*) {
    sDSCChannelInfo& info = c.m_info[ch];
    CAlgoControlFennel* algo = Algo(c);
    const bool enable = p.enable != 0;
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
int G::TemporalFilterStart(C& c, size_t ch, Frame*, uint32_t, uint32_t*) {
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
    return c.TemporalFilterStart(ch, (width + shift) >> shift, (height + shift) >> shift, shared);
}

// The motion history, sized by the front-end scaler's current output; a history already on
// is left as it is, and the out-word says so.
int G::MotionHistoryStart(C& c, size_t ch, Frame*, uint32_t, uint32_t*) {
    const sDSCChannelInfo& info = c.m_info[ch];
    if (info.tfMotionHistory) {
        c.m_channelSpare = kSpareNotApplied;
        return 0;
    }
    return c.TemporalFilterMotionHistoryStart(ch, info.fesOutputWidth, info.fesOutputHeight);
}

int G::MotionHistoryStop(C& c, size_t ch, Frame*, uint32_t, uint32_t*) {
    const sDSCChannelInfo& info = c.m_info[ch];
    return c.TemporalFilterMotionHistoryStop(ch, info.fesOutputWidth, info.fesOutputHeight);
}

int G::CtfParamSet(C& c, size_t ch, const sCIspCmdTovraChCtfParamSet& p, uint32_t, uint32_t*) {
    CAlgoControlFennel* algo = Algo(c);
    if (!algo)
        return -1;
    // The groups are copied out of the frame, where they lie unaligned.
    uint32_t parts[4][5]{};
    std::copy(std::begin(p.first), std::end(p.first), parts[0]);
    std::copy(std::begin(p.second), std::end(p.second), parts[1]);
    std::copy(std::begin(p.third), std::end(p.third), parts[2]);
    std::copy(std::begin(p.fourth), std::end(p.fourth), parts[3]);
    return algo->CTFParamSet(ch, parts[0], parts[1], parts[2], parts[3]);
}

int G::TemporalFilterEnable(C& c, size_t ch, Frame*, uint32_t, uint32_t*) {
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

int G::TemporalFilterDisable(C& c, size_t ch, Frame*, uint32_t, uint32_t*) {
    CAlgoControlFennel* algo = Algo(c);
    const int status = algo ? algo->TFEnable(ch, false, true) : -1;
    if (status == 0)
        c.m_info[ch].tfEnabled = 0;
    return status;
}

int G::TnrAverageStart(C& c, size_t ch, const sCIspCmdChWord& p, uint32_t, uint32_t*) {
    CAlgoControlFennel* algo = Algo(c);
    if (!algo || p.value != 1)
        return -1;
    return algo->TFTNRAverageEnable(ch, true, 1);
}

// Without the averaging the filter runs with its own configuration again.
int G::TnrAverageStop(C& c, size_t ch, Frame*, uint32_t, uint32_t*) {
    const sDSCChannelInfo& info = c.m_info[ch];
    CAlgoControlFennel* algo = Algo(c);
    if (!algo)
        return -1;
    algo->TFTNRAverageEnable(ch, false, 1);
    return algo->TFConfig(ch, info.tfFilterSize[0], info.tfFilterSize[1], info.tfMotionHistory != 0,
                          true);
}

int G::TnrAverageFrameCountSet(C& c, size_t ch, const sCIspCmdChWord& p, uint32_t, uint32_t*) {
    CAlgoControlFennel* algo = Algo(c);
    return algo ? algo->TFTNRAverageFrameCountSet(ch, p.value) : -1;
}
