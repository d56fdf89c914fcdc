// The generation controller's channel commands: the processing blocks behind the algorithm control,
// and their manual control.

#include "camera/controller/generation/generation_commands.h"
#include "camera/focus/filter/CAFBase.h"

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

int G::LuxAdaptationInputModeGet(C& c, size_t ch, sCIspCmdChBlockValue& p, uint32_t,
                                 uint32_t* reply) {
    CAlgoControlFennel* algo = Algo(c);
    if (!algo)
        return -1;
    uint32_t scale = 0;
    const int status = algo->LuxAdaptationInputModeGet(ch, &scale);
    p.value = scale == 1 ? 1 : 0;
    *reply = sizeof p;
    return status;
}

// The raw noise filter's knob adapts to the gain; only block 0 has a table.
int G::GainAdaptationEnable(C& c, size_t ch, sCIspCmdChBlockValue& p, uint32_t, uint32_t*) {
    if (p.block != 0)
        return 0;
    CAlgoControlFennel* algo = Algo(c);
    return algo ? algo->RNFKnobGainAdaptationEnable(ch, p.value != 0) : -1;
}

int G::GainAdaptationTableSet(C& c, size_t ch, const sCIspCmdChGainAdaptationTable& p, uint32_t,
                              uint32_t*) {
    if (p.block != 0)
        return 0;
    const uint16_t count = p.count;
    if (count > kGainAdaptationEntries)
        return -1;
    uint16_t gains[kGainAdaptationEntries];
    uint8_t knobs[kGainAdaptationEntries];
    std::memcpy(gains, p.gains, sizeof gains);
    std::memcpy(knobs, p.knobs, sizeof knobs);
    CAlgoControlFennel* algo = Algo(c);
    return algo ? algo->RNFKnobGainAdaptationTableSet(ch, count, gains, knobs) : -1;
}

int G::GainAdaptationTableGet(C& c, size_t ch, sCIspCmdChGainAdaptationTable& p, uint32_t,
                              uint32_t* reply) {
    if (p.block != 0)
        return 0;
    CAlgoControlFennel* algo = Algo(c);
    if (!algo)
        return -1;
    uint16_t count = 0;
    uint16_t gains[kGainAdaptationEntries]{};
    uint8_t knobs[kGainAdaptationEntries]{};
    const int status = algo->RNFKnobGainAdaptationTableGet(ch, &count, gains, knobs);
    p.count = count;
    std::memcpy(p.gains, gains, sizeof gains);
    std::memcpy(p.knobs, knobs, sizeof knobs);
    *reply = sizeof p;
    return status;
}

// The tile distortion correction: a whole frame carries the preview permission, a shorter one
// lets the enable stand for it. The two flags are off when the frame stops short of them.
int G::TileGdcEnable(C& c, size_t ch, const sCIspCmdChTileGdcEnable& p, uint32_t length,
                     uint32_t*) {
    const auto flag = [&](const uint8_t& field) {
        const size_t at = static_cast<size_t>(&field - reinterpret_cast<const uint8_t*>(&p));
        return at < length && field != 0;
    };
    const bool enable = flag(p.enable);
    const bool permit = flag(length == sizeof p ? p.permit : p.enable);
    c.m_info[ch].tileGdc = enable || permit ? 1 : 0;
    if (CAlgoControlFennel* algo = Algo(c))
        algo->TileGDCEnable(ch, enable, permit, flag(p.first), flag(p.second));
    return 0;
}

int G::GdcStrengthSet(C& c, size_t ch, const sCIspCmdChGdcStrengthSet& p, uint32_t, uint32_t*) {
    if (CAlgoControlFennel* algo = Algo(c))
        algo->TileGDCStrengthSet(ch, p.preview, p.still);
    return 0;
}

int G::RadialGainSet(C& c, size_t ch, const sCIspCmdTovraChRadialGainSet& p, uint32_t, uint32_t*) {
    sDSCChannelInfo& info = c.m_info[ch];
    const uint16_t scale = p.scale;
    uint16_t gains[kRadialGains];
    static_assert(sizeof gains == sizeof p.gains);
    std::memcpy(gains, p.gains, sizeof gains);
    info.radialGainScale = scale;
    int status = c.m_bayerProc ? c.m_bayerProc->RNFRadiusScaleSet(ch, scale) : -1;
    status |= c.m_bayerProc ? c.m_bayerProc->RNFRadialGainsInit(ch, gains) : -1;
    CVisionResize* resize = c.m_flow ? c.m_flow->VisionResizeGet(ch) : nullptr;
    status |= resize ? resize->RadialGainInit(static_cast<uint8_t>(scale), gains) : -1;
    info.radialGainSet = 1;
    return status;
}

namespace {

enum class eBlockTarget : uint8_t { Bayer, NoiseColour, AlgoControl, VisionPhasePixels };

struct sHardwareBlock {
    uint32_t block;
    eBlockTarget target;
    uint32_t component;  // In the target's own numbering.
};

constexpr sHardwareBlock kHardwareBlocks[] = {
    {0, eBlockTarget::Bayer, 0},          {1, eBlockTarget::Bayer, 1},
    {3, eBlockTarget::Bayer, 3},          {5, eBlockTarget::Bayer, 5},
    {6, eBlockTarget::Bayer, 6},          {8, eBlockTarget::Bayer, 8},
    {11, eBlockTarget::Bayer, 13},        {12, eBlockTarget::Bayer, 14},
    {13, eBlockTarget::Bayer, 11},        {14, eBlockTarget::Bayer, 12},
    {15, eBlockTarget::AlgoControl, 44},  {103, eBlockTarget::NoiseColour, 10},
    {106, eBlockTarget::NoiseColour, 14}, {300, eBlockTarget::VisionPhasePixels, 0},
};

}  // namespace

template <bool kEnable>
int G::HardwareBlockEnable(C& c, size_t ch, const sCIspCmdChWord& p, uint32_t, uint32_t*) {
    const uint32_t block = p.value;
    const sHardwareBlock* row = nullptr;
    for (const sHardwareBlock& r : kHardwareBlocks)
        if (r.block == block)
            row = &r;
    if (!row) {
        if (c.DbgLevelGet() >= kDbgLevelError)
            CLogger::Print("%s: Unsupported command request; CMD id = 0x%x\n", c.Name(), block);
        return 0;
    }
    switch (row->target) {
    case eBlockTarget::Bayer:
        return c.m_bayerProc ? c.m_bayerProc->ComponentEnable(ch, row->component, kEnable, true)
                             : -1;
    case eBlockTarget::NoiseColour:
        return c.m_noiClrProc ? c.m_noiClrProc->ComponentEnable(ch, row->component, kEnable, true)
                              : -1;
    case eBlockTarget::AlgoControl: {
        CAlgoControlFennel* algo = Algo(c);
        return algo ? algo->ComponentEnable(ch, row->component, kEnable, true) : -1;
    }
    case eBlockTarget::VisionPhasePixels: {
        CVisionResize* resize = c.m_flow ? c.m_flow->VisionResizeGet(ch) : nullptr;
        return resize ? resize->PDPEnable(kEnable) : -1;
    }
    }
    return -1;
}

template int G::HardwareBlockEnable<true>(C&, size_t, const sCIspCmdChWord&, uint32_t, uint32_t*);
template int G::HardwareBlockEnable<false>(C&, size_t, const sCIspCmdChWord&, uint32_t, uint32_t*);

int G::LaSettingSet(C& c, size_t ch, const sCIspCmdChLaSetting& p, uint32_t, uint32_t*) {
    const uint16_t id = p.table;
    CAlgoControlFennel* algo = Algo(c);
    if (id >= kLaTables || !algo)
        return -1;
    sLATable table{};
    table.numPoints = p.numPoints;
    std::memcpy(table.lightLevel, p.lightLevel, sizeof table.lightLevel);
    std::memcpy(table.knobLevel, p.knobLevel, sizeof table.knobLevel);
    const sLATableBias bias{p.biasType, p.biasValue};
    const int status = algo->LuxAdaptationTableSet(ch, id, &table, &bias);
    if (status == 0)
        c.m_info[ch].laTableSet[id] = 1;
    return status;
}

int G::LaSettingGet(C& c, size_t ch, sCIspCmdChLaSetting& p, uint32_t, uint32_t* reply) {
    const uint16_t id = p.table;
    CAlgoControlFennel* algo = Algo(c);
    if (id >= kLaTables || !algo)
        return -1;
    sLATable table{};
    sLATableBias bias{};
    const int status = algo->LuxAdaptationTableGet(ch, id, &table, &bias);
    if (status != 0)
        return status;
    p.numPoints = table.numPoints;
    std::memcpy(p.lightLevel, table.lightLevel, sizeof p.lightLevel);
    std::memcpy(p.knobLevel, table.knobLevel, sizeof p.knobLevel);
    p.biasType = static_cast<uint16_t>(bias.biasType);
    p.biasValue = bias.value;
    *reply = sizeof p;
    return 0;
}

// The local tone mapping's processing mode.
int G::LtmProcessingModeSet(C& c, size_t ch, const sCIspCmdChWord& p, uint32_t, uint32_t*) {
    if (CAlgoControlFennel* algo = Algo(c))
        algo->LTMProcModeSet(ch, p.value);
    // The focus filter's digital-flash rule follows the mode (1 when it is 1).
    constexpr uint32_t kPropDigitalFlashRule = 0x74A;
    if (CAFBase* af = c.ChannelFocus(ch))
        af->PropertyWrite(ch, kPropDigitalFlashRule, p.value == 1 ? 1 : 0, true);
    return 0;
}

int G::MaxGdcStrengthGet(C& c, size_t ch, sCIspCmdChMaxGdcStrengthGet& p, uint32_t,
                         uint32_t* reply) {
    const sCIspGdcStrengthGeometry& g = p.geometry;
    algocontrol::sAlgoCtrlMaxGDCStrengthGetConfig geometry{};
    geometry.rawWidth = g.rawWidth;
    geometry.rawHeight = g.rawHeight;
    geometry.gdcWord[0] = g.gdcWord[0];
    geometry.gdcWord[1] = g.gdcWord[1];
    geometry.mapped = g.mapped;
    geometry.rect = g.rect;
    geometry.outWidth = g.outWidth;
    geometry.outHeight = g.outHeight;
    float strength = 0;
    if (CAlgoControlFennel* algo = Algo(c))
        algo->MaxGDCStrengthGet(ch, geometry, &strength);
    p.strength = strength;
    *reply = sizeof p;
    return 0;
}

int G::DpcEnable(C& c, size_t ch, const sCIspCmdChByte& p, uint32_t, uint32_t*) {
    CAlgoControlFennel* algo = Algo(c);
    return algo ? algo->DPCEnable(ch, p.value != 0, true) : -1;
}

int G::DpcCtrlValueOverride(C& c, size_t ch, const sCIspCmdTovraChDpcValueOverride& p, uint32_t,
                            uint32_t*) {
    CDPCTovra* dpc = Dpc(c, ch);
    return dpc ? dpc->CtrlValueOverride(p.value, p.apply != 0) : -1;
}

int G::DpcMaxDynCountOverride(C& c, size_t ch, const sCIspCmdTovraChDpcValueOverride& p, uint32_t,
                              uint32_t*) {
    CDPCTovra* dpc = Dpc(c, ch);
    return dpc ? dpc->MaxDynCountOverride(p.value, p.apply != 0) : -1;
}

int G::DpcCorrectionModeSet(C& c, size_t ch, const sCIspCmdChByte& p, uint32_t, uint32_t*) {
    CDPCTovra* dpc = Dpc(c, ch);
    return dpc ? dpc->CorrectionModeSet(p.value) : -1;
}

int G::LocalHistogramEnable(C& c, size_t ch, const sCIspCmdChByte& p, uint32_t, uint32_t*) {
    c.m_info[ch].localHistogram = p.value != 0 ? 1 : 0;
    return 0;
}

int G::ManualControlEnable(C& c, size_t ch, const sCIspCmdChManualControlEnable& p, uint32_t,
                           uint32_t*) {
    const uint32_t type = p.type;
    const uint32_t raw = p.mode;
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

int G::ManualControlConfig(C& c, size_t ch, const sCIspCmdChManualControlConfig& p, uint32_t length,
                           uint32_t*) {
    const uint32_t type = p.type;
    CAlgoControlFennel* algo = Algo(c);
    CLTM* ltm = c.ChannelLocalToneMapping(ch);
    constexpr size_t kValues = offsetof(sCIspCmdChManualControlConfig, first);
    const uint8_t* values = &p.first;
    const size_t room = length - kValues;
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
        // A flag and a count, then the entries.
        const auto& ltmConfig = reinterpret_cast<const sCIspCmdChManualLtmConfig&>(p);
        constexpr size_t kLtmEntries = sizeof(sCIspCmdChManualLtmConfig);
        if (!algo || length < kLtmEntries ||
            size_t{ltmConfig.count} * kCIspManualLtmEntryBytes > length - kLtmEntries)
            return -1;
        return algo->ManualControlConfigLTM(
            ch, ltmConfig.enable != 0, ltmConfig.count,
            reinterpret_cast<const uint8_t*>(&ltmConfig) + kLtmEntries);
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
        word = (word & ~1u) | (p.first & 1u);
        if (status == 0)
            status = capture->PropertyWrite(ch, kPropertyCaptureManual, word);
        return status;
    }
    default:
        return 0;
    }
}

int G::VisControl(C& c, size_t ch, const sCIspCmdChVisControl& p, uint32_t, uint32_t*) {
    CAlgoControlFennel* algo = Algo(c);
    if (!algo)
        return -1;
    const bool statistics = p.statistics != 0;
    const bool second = p.second != 0;
    c.m_info[ch].visStatistics = statistics ? 1 : 0;
    return algo->PropertyWrite(ch, kPropertyVisControl,
                               (statistics ? 1u : 0u) + (second ? 2u : 0u));
}
