// The generation controller's channel commands: the visual-inertial output.

#include "camera/controller/generation/generation_commands.h"

// Carries out the host's commands for a channel's visual-inertial output by passing the fields of
// the command frame to the VIO processor, the algorithm control and the flow. Where there is no
// VIO processor, a command succeeds with 0 and leaves the reply length alone. Queries answer in
// the frame they came in and set the reply length. The handlers meet in the channel's record: the
// down-scale command stores the factor and pyramid levels, the enable reads them to ask for
// buffers, and the input query reads the factor to choose a stride. The enable uses what is stored
// at that moment, so the factor belongs before it.
int G::VioSetConfig(C& c, size_t ch, sCIspCmdChVioConfigSet& p, uint32_t length, uint32_t*) {
    CVioProcFennel* vio = Vio(c);
    if (!vio)
        return 0;
    const uint32_t type = p.type;
    const uint32_t size = p.size;
    // The configuration is read from the frame, which must hold it.
    const std::span<uint8_t> config = TailOf(p, length);
    // The size is what the host claims, the span what really follows the record. With 100 bytes
    // behind it, a size of 100 passes and 101 is refused before the processor sees the pointer.
    if (size > config.size())
        return -1;
    CLogger::Print("[%s] CH = 0x%zx Set VIO action config: type %d, config %p size %d\n", c.Name(),
                   ch, static_cast<int>(type), static_cast<const void*>(config.data()),
                   static_cast<int>(size));
    return vio->SetConfig(ch, static_cast<eCIspVioConfigType>(type), config.data(), size);
}

int G::VioSetBlobSize(C& c, size_t ch, const sCIspCmdChVioBlobSizeSet& p, uint32_t, uint32_t*) {
    CVioProcFennel* vio = Vio(c);
    if (!vio)
        return 0;
    const uint32_t size = p.size;
    CLogger::Print("[%s] CH = 0x%zx Set VIO blob size: %d\n", c.Name(), ch, static_cast<int>(size));
    return vio->SetBlobSize(ch, size);
}

int G::VioSetReserve(C& c, size_t ch, const sCIspCmdChVioMetaReserveSet& p, uint32_t, uint32_t*) {
    CVioProcFennel* vio = Vio(c);
    if (!vio)
        return 0;
    const uint32_t reserve = p.reserve;
    const uint32_t dump = p.dumpSize;
    CLogger::Print("[%s] CH = 0x%zx Set VIO reserveSize: %d dumpSize: %d\n", c.Name(), ch,
                   static_cast<int>(reserve), static_cast<int>(dump));
    return vio->SetReserveSize(ch, reserve, dump);
}

// The output's size; the channel's VIO pool takes buffers of one plane of it.
int G::VioOutputSizeGet(C& c, size_t ch, sCIspCmdChVioOutputSizeGet& p, uint32_t, uint32_t* reply) {
    CVioProcFennel* vio = Vio(c);
    if (!vio)
        return 0;
    const uint32_t size = vio->GetOutputSize(ch);
    CLogger::Print("[%s] CH = 0x%zx Get VIO output size: %d\n", c.Name(), ch,
                   static_cast<int>(size));
    // Asking for the size has a side effect: the pool, where the channel has one, is set up again
    // for the size the host is about to be told, so its buffers and the host's view agree.
    if (CBufferPoolDynamic* pool = c.m_info[ch].pools[static_cast<size_t>(eCIspPoolKind::VIORaw)]) {
        const size_t sizes[1] = {size}, alignments[1] = {64}, strides[1] = {0};
        pool->Configure(1, sizes, alignments, strides);
    }
    p.size = size;
    *reply = sizeof p;
    return 0;
}

int G::VioRunTimeParamSet(C& c, size_t ch, Frame* f, uint32_t, uint32_t*) {
    CVioProcFennel* vio = Vio(c);
    if (!vio)
        return 0;
    sCIspCmdChVioRunTimeParam params;
    std::memcpy(&params, f, sizeof params);
    CLogger::Print("[%s] CH = 0x%zx Set VIO parameters: frameRate %d thresh %d\n", c.Name(), ch,
                   static_cast<int>(params.frameRate), static_cast<int>(params.keyThreshold));
    // The status is kept for the end: the decimation below is brought to the new rate even when
    // the processor refuses the parameters.
    const int status = vio->SetParameters(ch, &params);
    // The pipeline decimation's two VIO slots follow the rate: the first never runs faster
    // than it, the second runs at it.
    if (CPipelineDecimationService* decimation = CPipelineDecimationService::instance) {
        constexpr uint32_t kVioSlot = 21, kVioOutputSlot = 22;
        // A rate of 0 is raised to 1, so neither slot is ever given a rate of 0.
        const uint32_t rate = params.frameRate != 0 ? params.frameRate : 1;
        float current = 0;
        int unused = -1, table = -1;
        // Called for the slot's present rate, not to run it. If nothing is written to current it
        // stays 0, and the slot is left as it is.
        decimation->IsSlotReadyToRun(kVioSlot, ch, 1, &current, unused, 1.0f, table);
        // With a new rate of 10, a slot at 30 is lowered to 10 while one at 5 stays at 5. The
        // output slot below gets 10 in both cases.
        if (current > static_cast<float>(rate)) {
            unused = table = -1;
            decimation->AddOrModifyOneConfig(kVioSlot, ch, 1, rate, unused, table);
        }
        // Both are set back to -1 before each use, so nothing an earlier call left in them reaches
        // this one.
        unused = table = -1;
        decimation->AddOrModifyOneConfig(kVioOutputSlot, ch, 1, rate, unused, table);
    }
    return status;
}

// Enabled, the VIO filter takes the channel's frames and the video flow feeds it; a scaled
// input reads the auxiliary scaler's pyramid, whose buffers the enable asks for in the format
// of the output that the tile statistics follow.
int G::VioEnableSet(C& c, size_t ch, const sCIspCmdChVioEnableSet& p, uint32_t, uint32_t*) {
    CVioProcFennel* vio = Vio(c);
    if (!vio)
        return 0;
    CAlgoControlFennel* algo = Algo(c);
    const uint32_t enable = p.enable;
    int status = vio->SetEnable(ch, enable);
    if (algo)
        status |= algo->VIOEnable(ch, enable != 0);
    // The plain | makes both calls even if one fails. The language does not fix which runs first,
    // so neither may rely on the other.
    status |= enable ? c.m_flow->BindVio(ch) | c.m_flow->BindVFlowOutputVio(ch)
                     : c.m_flow->UnbindVio(ch) | c.m_flow->UnbindVFlowOutputVio(ch);
    if (enable) {
        const sDSCChannelInfo& info = c.m_info[ch];
        constexpr uint16_t kOneX = 1024;
        // At exactly 1x the input is the preview output, as in VioInputConfigGet, and no pyramid
        // buffers are needed.
        if (info.vioDownScale != kOneX) {
            size_t width = 0, height = 0;
            c.GetMaxFESOutputSize(width, height);
            // Sources 0 to 2 index the outputs; a larger value falls back to output 0 and keeps
            // the index in range.
            const size_t source = info.tileStatSource < 3 ? info.tileStatSource : 0;
            constexpr bool kScale0 = false;
            status |= c.m_flow->RequestAuxsclPYRBuffers(ch, width, height, info.pyramidChroma != 0,
                                                        info.pyramidLevels,
                                                        info.output[source].format, kScale0);
        }
        if (algo)
            status |= algo->AuxSclPyrConfig(ch, info.pyramidEnabled != 0, info.pyramidChroma != 0,
                                            info.pyramidLevels);
    }
    CLogger::Print("[%s] CH = 0x%zx set enable: %d\n", c.Name(), ch, static_cast<int>(enable));
    return status;
}

// The input's size and stride: the preview output's stride at 1x, else the pyramid level's.
int G::VioInputConfigGet(C& c, size_t ch, sCIspCmdChVioInputConfigGet& p, uint32_t,
                         uint32_t* reply) {
    CAlgoControlFennel* algo = Algo(c);
    if (!Vio(c))
        return 0;
    if (!algo)
        return -1;
    const sDSCChannelInfo& info = c.m_info[ch];
    algocontrol::sPyrVioOutputConfigInfo config{};
    const int status = algo->PYRVIOOutputConfig(ch, &config, info.vioDownScale);
    const uint32_t factor = info.vioDownScale >> 10;
    // The level is one less than the pyramid levels the factor needs: 4096 is 4x and reads level
    // 1, 16384 is 16x and reads level 3.
    const size_t level = factor < 4 ? 0 : factor == 4 ? 1 : factor == 8 ? 2 : 3;
    // The test is on the exact factor, not its whole part: 1536 also has whole part 1, yet takes
    // the stride of pyramid level 0.
    const size_t stride = info.vioDownScale == 1024
                              ? c.m_flow->PreviewOutputStrideGet(ch, info.tileStatSource)
                              : c.m_flow->AuxSclPYRYOutputStrideGet(level);
    CLogger::Print("[%s] CH = 0x%zx VIO input format %d [%d, %d], stride[%d] %zu rc= %d\n",
                   c.Name(), ch, static_cast<int>(p.format), static_cast<int>(config.width),
                   static_cast<int>(config.height), static_cast<int>(level), stride, status);
    p.width = config.width;
    p.stride = static_cast<uint32_t>(stride);
    p.height = config.height;
    *reply = sizeof p;
    return status;
}

// A factor of 1, 2, 4, 8 or 16 (1/1024) below 0x4400; any other becomes 2048. Unless the host
// configured the auxiliary scaler's pyramid, the factor chooses its level.
int G::VioDownScaleFactorSet(C& c, size_t ch, sCIspCmdChVioDownScaleFactorSet& p, uint32_t,
                             uint32_t*) {
    if (!Vio(c))
        return 0;
    sDSCChannelInfo& info = c.m_info[ch];
    uint16_t factor = p.factor;
    const bool faces = p.faceDetection != 0;
    const uint32_t whole = factor >> 10;
    // The shift drops the fraction: 3072 gives 3 and is replaced, while 4608 gives 4 and is kept
    // with its fraction.
    if (factor >= 0x4400 || (whole != 1 && whole != 2 && whole != 4 && whole != 8 && whole != 16)) {
        if (c.DbgLevelGet() >= kDbgLevelError)
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                           "unsupported downscale factor=%#x,%d!\n", static_cast<unsigned>(factor),
                           static_cast<int>(factor));
        factor = 2048;
        // An unsupported factor does not fail the command; the replacement is put in the record so
        // that the frame shows what was taken.
        p.factor = factor;
    }
    info.vioDownScale = factor;
    if (!info.pyramidEnabled) {
        const uint32_t scale = factor >> 10;
        // Face detection takes four levels whatever the factor. Otherwise 2x is the case left for
        // the final 1.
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
    CLogger::Print("[%s] CH = 0x%zx VIO down scaling factor=%#x,%d bEnableFD=%d\n", c.Name(), ch,
                   static_cast<unsigned>(factor), static_cast<int>(factor), faces ? 1 : 0);
    return status;
}
