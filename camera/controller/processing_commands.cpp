#include "camera/controller/processing_commands.h"

#include <cstring>

#include "camera/abi/bracketing_tuning.h"
#include "camera/algocontrol/CAlgoControl.h"
#include "camera/algocontrol/algocontrol_commands.h"
#include "camera/algocontrol/sAlgoControlChDescr.h"
#include "camera/algorithms/shading/CAdaptiveLS.h"
#include "camera/algorithms/shading/CLSC.h"
#include "camera/algorithms/tone/CToneCurve.h"
#include "camera/backend/FrameHistory/CFrameHistory.h"
#include "camera/capture/CICBase.h"
#include "camera/controller/CIspController.h"
#include "camera/controller/color_calibration.h"
#include "camera/controller/frame_fields.h"
#include "kfx/core/CLogger.h"

namespace processing_commands {
namespace {

// The lens-shading filter's operations wait for their command.
constexpr bool kWait = true;

size_t Channel(const uCIspCmd* frame) {
    return frame->hdrCh.channel;
}

template <class Call>
int OnLensShading(CIspController& c, const uCIspCmd* frame, Call call) {
    CLSC* lsc = c.Channels() ? c.Channels()->ChannelLensShading(Channel(frame)) : nullptr;
    return lsc ? call(*lsc) : -1;
}

template <class Call>
int OnAlgoControl(CIspController& c, const uCIspCmd* frame, Call call) {
    const size_t ch = Channel(frame);
    CAlgoControl* algo = c.Channels() ? c.Channels()->ChannelAlgoControl(ch) : nullptr;
    return algo ? call(*algo, ch) : -1;
}

uint8_t Byte(const uCIspCmd* frame, size_t at) {
    return FrameField<uint8_t>(frame, at);
}
uint32_t Word(const uCIspCmd* frame, size_t at) {
    return FrameField<uint32_t>(frame, at);
}

void Read4(const uCIspCmd* frame, size_t at, uint16_t (&to)[4]) {
    for (size_t i = 0; i < 4; i++)
        to[i] = FrameField<uint16_t>(frame, at + 2 * i);
}

}  // namespace

// ---- Colour calibration ----------------------------------------------------------------------

int ColorCalDataSet(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    sChannelColorCal& cal = c.ColorCal(Channel(frame));
    for (size_t i = 0; i < 2; i++) {
        const uint16_t gain = FrameField<uint16_t>(frame, 12 + 2 * i);
        // The reciprocal keeps its low 16 bits, as the record holds them.
        cal.gainRecip[i] = gain == 0 ? 0 : static_cast<uint16_t>(0x10000000u / gain);
    }
    return 0;
}

// The module's calibration as its hardware information reports it; none without a module.
static sAbsColorCal ModuleColorCal(CIspController& c, size_t ch, sCICHwInfo* hw) {
    *hw = {};
    CICBase* capture = c.Capture(ch);
    if (!capture || capture->HwInfoGet(ch, hw, false) != 0)
        *hw = {};
    return AbsColorCalOf(*hw);
}

// The module's relative calibration, zeros for a module that carries none.
int ColorCalDataGet(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t* replyLength) {
    sCICHwInfo hw;
    const bool carried = ModuleColorCal(c, Channel(frame), &hw).present != 0;
    for (size_t i = 0; i < 4; i++)
        FrameFieldSet(frame, 12 + 2 * i, carried ? hw.relativeColorCal[i] : uint16_t{0});
    *replyLength = 20;
    return 0;
}

int ColorCalIdealSet(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    sChannelColorCal& cal = c.ColorCal(Channel(frame));
    Read4(frame, 12, cal.ideal);
    cal.idealSet = true;
    return 0;
}

int ColorCalIdealGet(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t* replyLength) {
    const sChannelColorCal& cal = c.ColorCal(Channel(frame));
    for (size_t i = 0; i < 4; i++)
        FrameFieldSet(frame, 12 + 2 * i, cal.ideal[i]);
    FrameFieldSet(frame, 20, static_cast<uint8_t>(cal.idealSet));
    *replyLength = 21;
    return 0;
}

int ColorCalAbsGet(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t* replyLength) {
    const size_t ch = Channel(frame);
    sCICHwInfo hw;
    const sAbsColorCal answer = AbsColorCalAnswer(c.ColorCal(ch), ModuleColorCal(c, ch, &hw));
    for (size_t i = 0; i < 4; i++)
        FrameFieldSet(frame, 12 + 2 * i, answer.values[i]);
    FrameFieldSet(frame, 20, static_cast<uint8_t>(answer.present));
    *replyLength = 21;
    return 0;
}

int ColorCalAbsOverride(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    sChannelColorCal& cal = c.ColorCal(Channel(frame));
    Read4(frame, 12, cal.absOverride);
    cal.absOverrideSet = Byte(frame, 20) != 0;
    return 0;
}

int FullResLscTableSet(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    sChannelColorCal& cal = c.ColorCal(Channel(frame));
    // The description is kept as +16, +18, +12, +14.
    static constexpr size_t kFrom[4] = {16, 18, 12, 14};
    for (size_t i = 0; i < 4; i++)
        cal.fullResLscTable[i] = FrameField<uint16_t>(frame, kFrom[i]);
    cal.fullResLscTableSet = true;
    return 0;
}

// ---- Lens shading and tone curve ---------------------------------------------------------------

int HistogramEnable(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    CToneCurve* curve = c.Channels() ? c.Channels()->ChannelToneCurve(Channel(frame)) : nullptr;
    return curve ? curve->HistogramOutputEnable(Byte(frame, 12) != 0) : -1;
}

int AlsEnable(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    return OnLensShading(c, frame, [&](CLSC& lsc) {
        return lsc.ALSEnableSet(true, static_cast<eCIspALSMethod>(Word(frame, 12)), kWait);
    });
}
int AlsDisable(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    return OnLensShading(c, frame, [&](CLSC& lsc) {
        return lsc.ALSEnableSet(false, eCIspALSMethod::ColourTemperature, kWait);
    });
}
int AlsModeSet(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    const uint8_t mode = Byte(frame, 12);
    const eALSCOpMode op = mode == 2   ? eALSCOpMode::InnerPair
                           : mode == 1 ? eALSCOpMode::OuterPair
                                       : eALSCOpMode::AllReferences;
    return OnLensShading(c, frame, [&](CLSC& lsc) { return lsc.ALSCOperationModeSet(op, kWait); });
}
int AlsCctManual(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    return OnLensShading(c, frame, [&](CLSC& lsc) {
        return lsc.ALSManualCCTSet(Word(frame, 12), Word(frame, 16), kWait);
    });
}
int AlsPolynomialSet(CIspController& c, uCIspCmd* frame, uint32_t length, uint32_t*) {
    const uint8_t count = Byte(frame, 16);
    // The coefficients the host names must lie in its frame.
    if (count > kALSPolyMaxCoefficients || 24 + 8u * count > length)
        return -1;
    int64_t coefficients[kALSPolyMaxCoefficients]{};
    std::memcpy(coefficients, FrameBytes(frame, 24), 8u * count);
    return OnLensShading(c, frame, [&](CLSC& lsc) {
        return lsc.ALSPolynomialTableSet(Byte(frame, 12), count, Word(frame, 20), coefficients,
                                         kWait);
    });
}
int AlsPolynomialGet(CIspController& c, uCIspCmd* frame, uint32_t length, uint32_t* replyLength) {
    return OnLensShading(c, frame, [&](CLSC& lsc) {
        uint8_t count = 0;
        uint32_t cct = 0;
        int64_t coefficients[kALSPolyMaxCoefficients]{};
        const int status = lsc.ALSPolynomialTableGet(Byte(frame, 12), &count, &cct, coefficients);
        if (status != 0 || count > kALSPolyMaxCoefficients || 24 + 8u * count > length)
            return status != 0 ? status : -1;
        FrameFieldSet(frame, 16, count);
        FrameFieldSet(frame, 20, cct);
        std::memcpy(FrameBytes(frame, 24), coefficients, 8u * count);
        *replyLength = 24 + 8u * count;
        return 0;
    });
}
int AlsTestPatternSet(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    const eALSTestPattern pattern =
        Byte(frame, 12) == 1 ? eALSTestPattern::LeftHalf : eALSTestPattern::Whole;
    return OnLensShading(c, frame,
                         [&](CLSC& lsc) { return lsc.ALSTestPatternSet(pattern, kWait); });
}
int AlsCctLimitSet(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    return OnLensShading(c, frame, [&](CLSC& lsc) {
        return lsc.ALSCCTLimitSet(Word(frame, 12), Word(frame, 16), kWait);
    });
}
int AlsSuspend(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    return OnLensShading(c, frame, [](CLSC& lsc) { return lsc.ALSSuspend(kWait); });
}
int AlsResume(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    return OnLensShading(c, frame, [](CLSC& lsc) { return lsc.ALSResume(kWait); });
}
int AlsFastModeEnable(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    return OnLensShading(
        c, frame, [&](CLSC& lsc) { return lsc.ALSFastmodeEnable(Byte(frame, 12) != 0, kWait); });
}
int FlashLscEnable(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    return OnLensShading(
        c, frame, [&](CLSC& lsc) { return lsc.FlashLSCEnable(Byte(frame, 12) != 0, kWait); });
}
int LscModulationEnableSet(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    return OnLensShading(
        c, frame, [&](CLSC& lsc) { return lsc.LSCModulationEnableSet(Byte(frame, 12), kWait); });
}
int LscModulationSuspendSet(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    return OnLensShading(
        c, frame, [&](CLSC& lsc) { return lsc.LSCModulationSuspendSet(Byte(frame, 12), kWait); });
}
int LscTableSourceSet(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    const size_t ch = Channel(frame);
    CICBase* capture = c.Capture(ch);
    return capture ? capture->LSCTableSourceSet(ch, Byte(frame, 12)) : -1;
}

// ---- Algorithm control
// ---------------------------------------------------------------------------

int SqrtToneCurveEnable(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    return OnAlgoControl(c, frame, [&](CAlgoControl& a, size_t ch) {
        return a.SqrtToneCurveEnable(ch, Byte(frame, 12) != 0);
    });
}

int MbnrEnable(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    const size_t ch = Channel(frame);
    const uint32_t useCase = Word(frame, 12);
    const uint32_t mode = Word(frame, 16);
    const uint8_t chroma = Byte(frame, 20);
    CLogger::Print("ch=%ld,mbnrMode=%d,useCase=%d,enChrom=%d\n", static_cast<long>(ch),
                   static_cast<int>(mode), static_cast<int>(useCase), chroma);
    // Mode 1 runs on buffers of the channel's output size, which the flow takes first.
    if (mode == 1) {
        const int status = c.Channels() ? c.Channels()->MBNRBuffersRequest(ch) : -1;
        if (status != 0)
            return status;
    }
    return OnAlgoControl(c, frame, [&](CAlgoControl& a, size_t) {
        return a.MBNREnable(ch, mode, chroma != 0, useCase);
    });
}

int MbnrConfig(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    const uint32_t useCase = Word(frame, 12);
    return OnAlgoControl(c, frame, [&](CAlgoControl& a, size_t ch) {
        int status = 0;
        for (uint8_t level = 0; level < algocontrol::kMbnrLevels; level++)
            if (Byte(frame, 26 + level) != 0)
                status = a.MBNRConfig(ch, Byte(frame, 16 + 2 * level), Byte(frame, 17 + 2 * level),
                                      level, useCase);
        return status;
    });
}

int MbnrConfigGet(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t* replyLength) {
    return OnAlgoControl(c, frame, [&](CAlgoControl& a, size_t ch) {
        static_assert(sizeof(algocontrol::sIspMBNRConfigInfo) == 16);
        int status = 0;
        for (uint32_t useCase = 0; useCase < 3; useCase++) {
            algocontrol::sIspMBNRConfigInfo info{};
            status |= a.MBNRConfigGet(ch, useCase, &info);
            std::memcpy(FrameBytes(frame, 12 + 16 * useCase), &info, sizeof info);
        }
        *replyLength = 60;
        return status;
    });
}

int RnfStrengthSet(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    return OnAlgoControl(c, frame, [&](CAlgoControl& a, size_t ch) {
        return a.RNFStrengthSet(ch, Byte(frame, 16), Word(frame, 12));
    });
}

int RnfStrengthGet(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t* replyLength) {
    return OnAlgoControl(c, frame, [&](CAlgoControl& a, size_t ch) {
        uint8_t strength = 0;
        const int status = a.RNFStrengthGet(ch, &strength, Word(frame, 12));
        FrameFieldSet(frame, 16, strength);
        *replyLength = 17;
        return status;
    });
}

int BracketingTuningSet(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    constexpr size_t kCount = 12, kEntries = 16, kPoolType = 1108;
    const size_t ch = Channel(frame);
    const uint8_t count = Byte(frame, kCount);
    CLogger::Print("PreBracketing buffer pool type %u bracketCount %u\n", Word(frame, kPoolType),
                   count);
    if (count > kBracketingEntries)
        return -1;
    // The host's entries follow its count at +16; the frame history and the algorithm control
    // keep them after the count's own eight bytes.
    sCIspBracketingTuningInfo tuning{};
    tuning.count = count;
    static_assert(sizeof tuning.record == kPoolType - kEntries);
    std::memcpy(tuning.record, FrameBytes(frame, kEntries), sizeof tuning.record);
    for (size_t i = 0; i < count; i++) {
        const sCIspBracketingTuningRecord& r = tuning.record[i];
        const uint8_t* m = &r.mbnrStrength[0][0];
        const uint8_t* raw = reinterpret_cast<const uint8_t*>(&r);
        CLogger::Print(
            "tuning sh %d rnf %d lce %d hr %d t %d pdc %d fpc %d mbnr %d %d %d %d %d %d "
            "%d %d %d %d %d %d %d bl %d ltm %d %d\n",
            static_cast<int>(r.tuningWord), r.rnfStrength, r.selections[1], r.tuningOn, r.toneType,
            r.dpcFlags[0], r.dpcFlags[1], r.mbnrMode, r.selections[0], m[0], m[1], m[2], m[3], m[4],
            m[5], m[6], m[7], m[8], m[9], raw[22], raw[23], raw[40], raw[41]);
    }
    if (CFrameHistory* history = c.FrameHistory(ch))
        history->BracketingTuningSet(ch, reinterpret_cast<const uint8_t*>(&tuning));
    return OnAlgoControl(
        c, frame, [&](CAlgoControl& a, size_t) { return a.BracketingTuningSet(ch, &tuning); });
}

}  // namespace processing_commands
