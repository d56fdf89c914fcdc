// The generation controller's channel commands: the processing blocks behind the algorithm control,
// and their manual control.

#include "camera/controller/generation/generation_commands.h"

// Knobs that differ by use case: the use case at 12, the knob at 16.
int G::SharpnessSet(C& c, size_t ch, sCIspCmdChKnob& p, uint32_t, uint32_t*) {
    if (CAlgoControlFennel* algo = Algo(c))
        algo->SHKnobSet(ch, p.knob, p.useCase);
    return 0;
}

int G::SharpnessGet(C& c, size_t ch, sCIspCmdChKnob& p, uint32_t, uint32_t* reply) {
    uint8_t knob = 0;
    if (CAlgoControlFennel* algo = Algo(c))
        algo->SHKnobGet(ch, &knob, p.useCase);
    p.knob = knob;
    *reply = sizeof p;
    return 0;
}

int G::LceKnobSet(C& c, size_t ch, sCIspCmdChKnob& p, uint32_t, uint32_t*) {
    if (CAlgoControlFennel* algo = Algo(c))
        algo->LCEKnobSet(ch, p.knob, p.useCase);
    return 0;
}

int G::LceKnobGet(C& c, size_t ch, sCIspCmdChKnob& p, uint32_t, uint32_t* reply) {
    uint8_t knob = 0;
    if (CAlgoControlFennel* algo = Algo(c))
        algo->LCEKnobGet(ch, &knob, p.useCase);
    p.knob = knob;
    *reply = sizeof p;
    return 0;
}

// The frame is the profile record, whole.
int G::Als2ProfileSet(C& c, size_t ch, Frame* f, uint32_t length, uint32_t*) {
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
int G::AlsEnable(C& c, size_t ch, sCIspCmdChAlsEnable& p, uint32_t, uint32_t*) {
    const uint32_t method = p.method;
    if (CLSC* lsc = c.ChannelLensShading(ch))
        lsc->ALSEnableSet(true, static_cast<eCIspALSMethod>(method), true);
    return c.m_bayerProc ? c.m_bayerProc->ALSEnableSet(ch, true, method) : -1;
}

int G::AlsDisable(C& c, size_t ch, Frame*, uint32_t, uint32_t*) {
    // The Bayer block is told the thumbnail method with the switch off.
    constexpr uint32_t kBayerMethodOff = 2;
    if (CLSC* lsc = c.ChannelLensShading(ch))
        lsc->ALSEnableSet(false, eCIspALSMethod::ColourTemperature, true);
    return c.m_bayerProc ? c.m_bayerProc->ALSEnableSet(ch, false, kBayerMethodOff) : -1;
}

int G::AlsModeSet(C& c, size_t ch, sCIspCmdChByte& p, uint32_t, uint32_t*) {
    // Modes 1 (the outer pair of references) and 2 (the inner pair) are kept; any other
    // uses all references.
    uint8_t mode = p.value;
    if (mode != 1 && mode != 2)
        mode = 0;
    if (CLSC* lsc = c.ChannelLensShading(ch))
        lsc->ALSCOperationModeSet(static_cast<eALSCOpMode>(mode), true);
    return c.m_bayerProc ? c.m_bayerProc->ALSCOperationModeSet(ch, mode) : -1;
}

// A reference's colour-temperature polynomial: its count of coefficients at 16 names what
// the frame holds from 24, at most four.
int G::AlsPolynomialSet(C& c, size_t ch, sCIspCmdChAlsPolynomialSet& p, uint32_t length,
                        uint32_t*) {
    const uint8_t reference = p.reference, count = p.count;
    const uint32_t cct = p.cct;
    const std::span<uint8_t> tail = TailOf(p, length);
    if (count > kALSPolyMaxCoefficients || 8u * count > tail.size())
        return -1;
    int64_t coefficients[kALSPolyMaxCoefficients]{};
    std::memcpy(coefficients, tail.data(), 8u * count);
    if (CLSC* lsc = c.ChannelLensShading(ch))
        lsc->ALSPolynomialTableSet(reference, count, cct, coefficients, true);
    return c.m_bayerProc
               ? c.m_bayerProc->ALSPolynomialTableSet(ch, reference, count, cct, coefficients)
               : -1;
}

int G::AlsTestPatternSet(C& c, size_t ch, sCIspCmdChByte& p, uint32_t, uint32_t*) {
    const bool leftHalf = p.value == 1;
    if (c.m_bayerProc)
        c.m_bayerProc->ALSTestPatternSet(ch, leftHalf ? 1 : 0, true);
    CLSC* lsc = c.ChannelLensShading(ch);
    return lsc ? lsc->ALSTestPatternSet(
                     leftHalf ? eALSTestPattern::LeftHalf : eALSTestPattern::Whole, true)
               : -1;
}

int G::CnrCaptureEnable(C& c, size_t ch, sCIspCmdChByte& p, uint32_t, uint32_t*) {
    if (CAlgoControlFennel* algo = Algo(c))
        algo->CNFEnable(ch, p.value != 0, true);
    return 0;
}

int G::LuxAdaptationInputModeSet(C& c, size_t ch, sCIspCmdChBlockValue& p, uint32_t, uint32_t*) {
    CAlgoControlFennel* algo = Algo(c);
    return algo ? algo->LuxAdaptationInputModeSet(ch, p.value == 1 ? 1 : 0) : -1;
}

int G::LuxAdaptationInputModeGet(C& c, size_t ch, Frame* f, uint32_t, uint32_t* reply) {
    CAlgoControlFennel* algo = Algo(c);
    if (!algo)
        return -1;
    uint32_t scale = 0;
    const int status = algo->LuxAdaptationInputModeGet(ch, &scale);
    Write<uint16_t>(f, 14, scale == 1 ? 1 : 0);
    *reply = 16;
    return status;
}

// The raw noise filter's knob adapts to the gain; only block 0 has a table.
int G::GainAdaptationEnable(C& c, size_t ch, sCIspCmdChBlockValue& p, uint32_t, uint32_t*) {
    if (p.block != 0)
        return 0;
    CAlgoControlFennel* algo = Algo(c);
    return algo ? algo->RNFKnobGainAdaptationEnable(ch, p.value != 0) : -1;
}

int G::GainAdaptationTableSet(C& c, size_t ch, Frame* f, uint32_t, uint32_t*) {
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

int G::GainAdaptationTableGet(C& c, size_t ch, Frame* f, uint32_t, uint32_t* reply) {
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
int G::TileGdcEnable(C& c, size_t ch, Frame* f, uint32_t length, uint32_t*) {
    const auto flag = [&](size_t at) { return at < length && Read<uint8_t>(f, at) != 0; };
    const bool enable = flag(kPayload);
    const bool permit = flag(length == 20 ? 15 : kPayload);
    c.m_info[ch].tileGdc = enable || permit ? 1 : 0;
    if (CAlgoControlFennel* algo = Algo(c))
        algo->TileGDCEnable(ch, enable, permit, flag(13), flag(14));
    return 0;
}

int G::GdcStrengthSet(C& c, size_t ch, Frame* f, uint32_t, uint32_t*) {
    if (CAlgoControlFennel* algo = Algo(c))
        algo->TileGDCStrengthSet(ch, Read<float>(f, kPayload), Read<float>(f, 16));
    return 0;
}

int G::RadialGainSet(C& c, size_t ch, Frame* f, uint32_t, uint32_t*) {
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

int G::LaSettingSet(C& c, size_t ch, Frame* f, uint32_t, uint32_t*) {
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

int G::LaSettingGet(C& c, size_t ch, Frame* f, uint32_t, uint32_t* reply) {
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
int G::LtmProcessingModeSet(C& c, size_t ch, Frame* f, uint32_t, uint32_t*) {
    if (CAlgoControlFennel* algo = Algo(c))
        algo->LTMProcModeSet(ch, Read<uint32_t>(f, kPayload));
    // TODO(focus): the focus filter's property 0x74a follows the mode (1 when it is 1).
    return 0;
}

int G::MaxGdcStrengthGet(C& c, size_t ch, Frame* f, uint32_t, uint32_t* reply) {
    const auto geometry = Read<algocontrol::sAlgoCtrlMaxGDCStrengthGetConfig>(f, kPayload);
    float strength = 0;
    if (CAlgoControlFennel* algo = Algo(c))
        algo->MaxGDCStrengthGet(ch, geometry, &strength);
    Write(f, kMaxGdcStrengthAt, strength);
    *reply = kMaxGdcStrengthAt + sizeof(float);
    return 0;
}

int G::DpcEnable(C& c, size_t ch, Frame* f, uint32_t, uint32_t*) {
    CAlgoControlFennel* algo = Algo(c);
    return algo ? algo->DPCEnable(ch, Read<uint8_t>(f, kPayload) != 0, true) : -1;
}

int G::DpcCtrlValueOverride(C& c, size_t ch, Frame* f, uint32_t, uint32_t*) {
    CDPCTovra* dpc = Dpc(c, ch);
    return dpc ? dpc->CtrlValueOverride(Read<uint32_t>(f, kPayload),
                                        Read<uint8_t>(f, kPayload + 4) != 0)
               : -1;
}

int G::DpcMaxDynCountOverride(C& c, size_t ch, Frame* f, uint32_t, uint32_t*) {
    CDPCTovra* dpc = Dpc(c, ch);
    return dpc ? dpc->MaxDynCountOverride(Read<uint32_t>(f, kPayload),
                                          Read<uint8_t>(f, kPayload + 4) != 0)
               : -1;
}

int G::DpcCorrectionModeSet(C& c, size_t ch, Frame* f, uint32_t, uint32_t*) {
    CDPCTovra* dpc = Dpc(c, ch);
    return dpc ? dpc->CorrectionModeSet(Read<uint8_t>(f, kPayload)) : -1;
}

int G::LocalHistogramEnable(C& c, size_t ch, Frame* f, uint32_t, uint32_t*) {
    c.m_info[ch].localHistogram = Read<uint8_t>(f, kPayload) != 0 ? 1 : 0;
    return 0;
}

int G::ManualControlEnable(C& c, size_t ch, Frame* f, uint32_t, uint32_t*) {
    const uint32_t type = Read<uint32_t>(f, kPayload);
    const uint32_t raw = Read<uint32_t>(f, 16);
    const uint32_t mode = KeptMode(raw);
    CAlgoControlFennel* algo = Algo(c);
    CLTM* ltm = c.ChannelLocalToneMapping(ch);
    CToneCurve* curve = c.ChannelToneCurve(ch);
    const auto updates = [raw](CAFilterBase* filter) {
        return filter ? (raw == 1 ? filter->UpdateSuspend(true) : filter->UpdateResume(true)) : -1;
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
    CLogger::Print("[%s] CH = 0x%x Set mode %u, type %u. %s\n", c.Name(), static_cast<unsigned>(ch),
                   mode, type, Outcome(status));
    return status;
}

int G::ManualControlConfig(C& c, size_t ch, Frame* f, uint32_t length, uint32_t*) {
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
        return algo && gains ? algo->ManualControlConfigWB(ch, gains, type == kManualSecondWb) : -1;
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
        if (!algo || length < kLtmEntries || size_t{count} * kLtmEntryBytes > length - kLtmEntries)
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

int G::VisControl(C& c, size_t ch, Frame* f, uint32_t, uint32_t*) {
    CAlgoControlFennel* algo = Algo(c);
    if (!algo)
        return -1;
    const bool statistics = Read<uint32_t>(f, kPayload) != 0;
    const bool second = Read<uint32_t>(f, 16) != 0;
    c.m_info[ch].visStatistics = statistics ? 1 : 0;
    return algo->PropertyWrite(ch, kPropertyVisControl,
                               (statistics ? 1u : 0u) + (second ? 2u : 0u));
}
