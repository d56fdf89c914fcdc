/*
 * Serves the host's image-processing commands by unpacking a record and handing its values to
 * whatever owns the setting. Colour calibration is kept in the controller's per-channel record,
 * where the set commands leave values that the get commands later answer from. The lens-shading,
 * tone-curve and algorithm-control commands look up the channel's object and pass on its status,
 * or -1 when there is none. Get commands write their answer over the request record and set the
 * reply length, so inputs such as the use case are read from the same record that carries the
 * answer.
 */
#include "camera/controller/processing_commands.h"

#include <cstddef>
#include <cstring>
#include <iterator>
#include <span>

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
#include "camera/controller/typed_handler.h"
#include "kfx/core/CLogger.h"

namespace processing_commands {
namespace {

// The lens-shading filter's operations wait for their command.
constexpr bool kWait = true;

// Runs `call` on the channel's lens-shading filter before returning, so lambdas may capture the
// handler's locals by reference. Without a channel set or a filter, `call` is not run and the
// answer is -1.
template <class Call>
int OnLensShading(CIspController& c, const sCIspControllerCmdHdrCh& hdr, Call call) {
    CLSC* lsc = c.Channels() ? c.Channels()->ChannelLensShading(hdr.channel) : nullptr;
    return lsc ? call(*lsc) : -1;
}

// The same for the algorithm control, with the channel number handed on because its methods take
// it as well.
template <class Call>
int OnAlgoControl(CIspController& c, const sCIspControllerCmdHdrCh& hdr, Call call) {
    const size_t ch = hdr.channel;
    CAlgoControl* algo = c.Channels() ? c.Channels()->ChannelAlgoControl(ch) : nullptr;
    return algo ? call(*algo, ch) : -1;
}

void Read4(const sCIspCmdChColorCal& r, uint16_t (&to)[4]) {
    for (size_t i = 0; i < 4; i++)
        to[i] = r.values[i];
}

}  // namespace

// ---- Colour calibration ----------------------------------------------------------------------

int ColorCalDataSet(CIspController& c, sCIspCmdChColorCalDataSet& r, uint32_t, uint32_t*) {
    sChannelColorCal& cal = c.ColorCal(r.hdr.channel);
    for (size_t i = 0; i < 2; i++) {
        // A gain of 0x2000 gives 0x10000000 / 0x2000 = 0x8000. A gain of 0 is stored as 0, which
        // also avoids the division by zero.
        const uint16_t gain = r.gains[i];
        // The reciprocal keeps its low 16 bits, as the record holds them.
        cal.gainRecip[i] = gain == 0 ? 0 : static_cast<uint16_t>(0x10000000u / gain);
    }
    return 0;
}

// The module's calibration as its hardware information reports it; none without a module.
static sAbsColorCal ModuleColorCal(CIspController& c, size_t ch, sCICHwInfo* hw) {
    *hw = {};
    // `hw` is cleared again when the read fails, so nothing a failed call may have written reaches
    // the caller. The caller can then read `hw` without checking a status.
    CICBase* capture = c.Capture(ch);
    if (!capture || capture->HwInfoGet(ch, hw, false) != 0)
        *hw = {};
    return AbsColorCalOf(*hw);
}

// The module's relative calibration, zeros for a module that carries none.
int ColorCalDataGet(CIspController& c, sCIspCmdChColorCal& r, uint32_t, uint32_t* replyLength) {
    // `ModuleColorCal` fills `hw` as a side effect. The absolute calibration's `present` decides
    // whether the relative values are answered, and the reply length stops before the record's own
    // `present`, which is left as the host sent it.
    sCICHwInfo hw;
    const bool carried = ModuleColorCal(c, r.hdr.channel, &hw).present != 0;
    for (size_t i = 0; i < 4; i++)
        r.values[i] = carried ? hw.relativeColorCal[i] : uint16_t{0};
    *replyLength = offsetof(sCIspCmdChColorCal, present);
    return 0;
}

// Only the four values are taken. The record's `present` is not read, so this command can set the
// ideal calibration but not withdraw it.
int ColorCalIdealSet(CIspController& c, sCIspCmdChColorCal& r, uint32_t, uint32_t*) {
    sChannelColorCal& cal = c.ColorCal(r.hdr.channel);
    Read4(r, cal.ideal);
    cal.idealSet = true;
    return 0;
}

// The stored values are answered whether or not they were ever set. The host has to look at
// `present` to tell the two apart.
int ColorCalIdealGet(CIspController& c, sCIspCmdChColorCal& r, uint32_t, uint32_t* replyLength) {
    const sChannelColorCal& cal = c.ColorCal(r.hdr.channel);
    for (size_t i = 0; i < 4; i++)
        r.values[i] = cal.ideal[i];
    r.present = static_cast<uint8_t>(cal.idealSet);
    *replyLength = sizeof r;
    return 0;
}

int ColorCalAbsGet(CIspController& c, sCIspCmdChColorCal& r, uint32_t, uint32_t* replyLength) {
    const size_t ch = r.hdr.channel;
    sCICHwInfo hw;
    // The answer is worked out from both sources, the channel's stored record and the module's own
    // calibration. `hw` is needed only because the helper fills it.
    const sAbsColorCal answer = AbsColorCalAnswer(c.ColorCal(ch), ModuleColorCal(c, ch, &hw));
    for (size_t i = 0; i < 4; i++)
        r.values[i] = answer.values[i];
    r.present = static_cast<uint8_t>(answer.present);
    *replyLength = sizeof r;
    return 0;
}

// `present` switches the override on or off, while the values are stored either way. Sending 0
// therefore withdraws the override but still replaces the four numbers.
int ColorCalAbsOverride(CIspController& c, sCIspCmdChColorCal& r, uint32_t, uint32_t*) {
    sChannelColorCal& cal = c.ColorCal(r.hdr.channel);
    Read4(r, cal.absOverride);
    cal.absOverrideSet = r.present != 0;
    return 0;
}

int FullResLscTableSet(CIspController& c, sCIspCmdChFullResLscTable& r, uint32_t, uint32_t*) {
    sChannelColorCal& cal = c.ColorCal(r.hdr.channel);
    // The description is kept third, fourth, first, second.
    static constexpr size_t kFrom[4] = {2, 3, 0, 1};
    // A description of 10, 20, 30, 40 is kept as 30, 40, 10, 20. Code that reads the stored table
    // has to expect that order.
    for (size_t i = 0; i < 4; i++)
        cal.fullResLscTable[i] = r.description[kFrom[i]];
    cal.fullResLscTableSet = true;
    return 0;
}

// ---- Lens shading and tone curve ---------------------------------------------------------------

int HistogramEnable(CIspController& c, sCIspCmdChByte& r, uint32_t, uint32_t*) {
    // The tone curve has no helper like the lens-shading filter's, so the lookup is written out
    // here with the same answer of -1 when the channel has none.
    CToneCurve* curve = c.Channels() ? c.Channels()->ChannelToneCurve(r.hdr.channel) : nullptr;
    return curve ? curve->HistogramOutputEnable(r.value != 0) : -1;
}

int AlsEnable(CIspController& c, sCIspCmdChAlsEnable& r, uint32_t, uint32_t*) {
    const uint32_t method = r.method;
    return OnLensShading(c, r.hdr, [&](CLSC& lsc) {
        return lsc.ALSEnableSet(true, static_cast<eCIspALSMethod>(method), kWait);
    });
}
// The command is a bare header and names no method, but the filter's call takes one, so a fixed
// method goes along with the `false`.
int AlsDisable(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    return OnLensShading(c, frame->hdrCh, [&](CLSC& lsc) {
        return lsc.ALSEnableSet(false, eCIspALSMethod::ColourTemperature, kWait);
    });
}
int AlsModeSet(CIspController& c, sCIspCmdChByte& r, uint32_t, uint32_t*) {
    const uint8_t mode = r.value;
    // Only 1 and 2 pick a pair. Each other value, 0 and 7 alike, selects all references.
    const eALSCOpMode op = mode == 2   ? eALSCOpMode::InnerPair
                           : mode == 1 ? eALSCOpMode::OuterPair
                                       : eALSCOpMode::AllReferences;
    return OnLensShading(c, r.hdr, [&](CLSC& lsc) { return lsc.ALSCOperationModeSet(op, kWait); });
}
int AlsCctManual(CIspController& c, sCIspCmdChAlsCctPair& r, uint32_t, uint32_t*) {
    // The pair record has no names of its own for its two words. Here they are the enable and the
    // temperature, while in `AlsCctLimitSet` they are the low and high limits.
    const uint32_t enable = r.first, cct = r.second;
    return OnLensShading(c, r.hdr,
                         [&](CLSC& lsc) { return lsc.ALSManualCCTSet(enable, cct, kWait); });
}
int AlsPolynomialSet(CIspController& c, sCIspCmdChAlsPolynomialSet& r, uint32_t length, uint32_t*) {
    const uint8_t count = r.count;
    const std::span<uint8_t> tail = TailOf(r, length);
    // The coefficients the host names must lie in its frame.
    if (count > kALSPolyMaxCoefficients || 8u * count > tail.size())
        return -1;
    // Each coefficient takes 8 bytes, so a count of 3 copies 24 bytes and the rest of the array
    // stays zero. The check on the count above also keeps the copy inside this array.
    int64_t coefficients[kALSPolyMaxCoefficients]{};
    std::memcpy(coefficients, tail.data(), 8u * count);
    const uint8_t reference = r.reference;
    const uint32_t cct = r.cct;
    return OnLensShading(c, r.hdr, [&](CLSC& lsc) {
        return lsc.ALSPolynomialTableSet(reference, count, cct, coefficients, kWait);
    });
}
// The host names the reference, and the count, temperature and coefficients come back in the same
// record, with the coefficients in the tail after it. Three coefficients make the reply `sizeof r`
// + 24 bytes.
int AlsPolynomialGet(CIspController& c, sCIspCmdChAlsPolynomialSet& r, uint32_t length,
                     uint32_t* replyLength) {
    return OnLensShading(c, r.hdr, [&](CLSC& lsc) {
        uint8_t count = 0;
        uint32_t cct = 0;
        int64_t coefficients[kALSPolyMaxCoefficients]{};
        const int status = lsc.ALSPolynomialTableGet(r.reference, &count, &cct, coefficients);
        const std::span<uint8_t> tail = TailOf(r, length);
        // The record, tail and reply length are written only after this check. The filter's own
        // error is passed on, and -1 means that its coefficients do not fit the array or the
        // host's frame.
        if (status != 0 || count > kALSPolyMaxCoefficients || 8u * count > tail.size())
            return status != 0 ? status : -1;
        r.count = count;
        r.cct = cct;
        std::memcpy(tail.data(), coefficients, 8u * count);
        *replyLength = static_cast<uint32_t>(sizeof r + 8u * count);
        return 0;
    });
}
int AlsTestPatternSet(CIspController& c, sCIspCmdChByte& r, uint32_t, uint32_t*) {
    // Only 1 selects the left half. Each other value selects the whole pattern.
    const eALSTestPattern pattern =
        r.value == 1 ? eALSTestPattern::LeftHalf : eALSTestPattern::Whole;
    return OnLensShading(c, r.hdr,
                         [&](CLSC& lsc) { return lsc.ALSTestPatternSet(pattern, kWait); });
}
int AlsCctLimitSet(CIspController& c, sCIspCmdChAlsCctPair& r, uint32_t, uint32_t*) {
    const uint32_t low = r.first, high = r.second;
    return OnLensShading(c, r.hdr, [&](CLSC& lsc) { return lsc.ALSCCTLimitSet(low, high, kWait); });
}
int AlsSuspend(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    return OnLensShading(c, frame->hdrCh, [](CLSC& lsc) { return lsc.ALSSuspend(kWait); });
}
int AlsResume(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    return OnLensShading(c, frame->hdrCh, [](CLSC& lsc) { return lsc.ALSResume(kWait); });
}
int AlsFastModeEnable(CIspController& c, sCIspCmdChByte& r, uint32_t, uint32_t*) {
    const bool on = r.value != 0;
    return OnLensShading(c, r.hdr, [&](CLSC& lsc) { return lsc.ALSFastmodeEnable(on, kWait); });
}
int FlashLscEnable(CIspController& c, sCIspCmdChByte& r, uint32_t, uint32_t*) {
    const bool on = r.value != 0;
    return OnLensShading(c, r.hdr, [&](CLSC& lsc) { return lsc.FlashLSCEnable(on, kWait); });
}
int LscModulationEnableSet(CIspController& c, sCIspCmdChByte& r, uint32_t, uint32_t*) {
    // The byte goes to the filter unchanged, here and in the suspend command below, where the
    // on/off commands above reduce it to a bool first.
    const uint8_t value = r.value;
    return OnLensShading(c, r.hdr,
                         [&](CLSC& lsc) { return lsc.LSCModulationEnableSet(value, kWait); });
}
int LscModulationSuspendSet(CIspController& c, sCIspCmdChByte& r, uint32_t, uint32_t*) {
    const uint8_t value = r.value;
    return OnLensShading(c, r.hdr,
                         [&](CLSC& lsc) { return lsc.LSCModulationSuspendSet(value, kWait); });
}
int LscTableSourceSet(CIspController& c, sCIspCmdChByte& r, uint32_t, uint32_t*) {
    const size_t ch = r.hdr.channel;
    // The table source belongs to the capture, not to the filter, so this works on a channel
    // without lens shading and fails only through the capture.
    CICBase* capture = c.Capture(ch);
    return capture ? capture->LSCTableSourceSet(ch, r.value) : -1;
}

// ---- Algorithm control
// ---------------------------------------------------------------------------

int SqrtToneCurveEnable(CIspController& c, sCIspCmdChByte& r, uint32_t, uint32_t*) {
    const bool on = r.value != 0;
    return OnAlgoControl(c, r.hdr,
                         [&](CAlgoControl& a, size_t ch) { return a.SqrtToneCurveEnable(ch, on); });
}

int MbnrEnable(CIspController& c, sCIspCmdChMbnrEnable& r, uint32_t, uint32_t*) {
    const size_t ch = r.hdr.channel;
    const uint32_t useCase = r.useCase;
    const uint32_t mode = r.mode;
    const uint8_t chroma = r.chroma;
    CLogger::Print("ch=%ld,mbnrMode=%d,useCase=%d,enChrom=%d\n", static_cast<long>(ch),
                   static_cast<int>(mode), static_cast<int>(useCase), chroma);
    // Mode 1 runs on buffers of the channel's output size, which the flow takes first.
    if (mode == 1) {
        // A failed request ends the command here, so mode 1 is not switched on without its
        // buffers. The other modes skip this step and go straight to the algorithm control.
        const int status = c.Channels() ? c.Channels()->MBNRBuffersRequest(ch) : -1;
        if (status != 0)
            return status;
    }
    return OnAlgoControl(c, r.hdr, [&](CAlgoControl& a, size_t) {
        return a.MBNREnable(ch, mode, chroma != 0, useCase);
    });
}

int MbnrConfig(CIspController& c, sCIspCmdChMbnrConfig& r, uint32_t, uint32_t*) {
    const uint32_t useCase = r.useCase;
    static_assert(std::size(sCIspCmdChMbnrConfig{}.enable) == algocontrol::kMbnrLevels);
    return OnAlgoControl(c, r.hdr, [&](CAlgoControl& a, size_t ch) {
        int status = 0;
        // A level whose enable byte is 0 is passed over, not sent as a switch-off. With no level
        // enabled nothing is sent and the status is 0.
        for (uint8_t level = 0; level < algocontrol::kMbnrLevels; level++)
            if (r.enable[level] != 0)
                status =
                    a.MBNRConfig(ch, r.strength[level][0], r.strength[level][1], level, useCase);
        return status;
    });
}

int MbnrConfigGet(CIspController& c, sCIspCmdChMbnrConfigGet& r, uint32_t, uint32_t* replyLength) {
    return OnAlgoControl(c, r.hdr, [&](CAlgoControl& a, size_t ch) {
        static_assert(sizeof(algocontrol::sIspMBNRConfigInfo) == sizeof r.useCases[0]);
        int status = 0;
        for (uint32_t useCase = 0; useCase < std::size(r.useCases); useCase++) {
            algocontrol::sIspMBNRConfigInfo info{};
            // The statuses are combined with OR, so one failing use case makes the whole answer
            // non-zero while the others are still read. `info` starts at zero in each round, so no
            // use case shows the values of the one before.
            status |= a.MBNRConfigGet(ch, useCase, &info);
            std::memcpy(r.useCases[useCase], &info, sizeof info);
        }
        *replyLength = sizeof r;
        return status;
    });
}

int RnfStrengthSet(CIspController& c, sCIspCmdChRnfStrength& r, uint32_t, uint32_t*) {
    const uint8_t strength = r.strength;
    const uint32_t useCase = r.useCase;
    return OnAlgoControl(c, r.hdr, [&](CAlgoControl& a, size_t ch) {
        return a.RNFStrengthSet(ch, strength, useCase);
    });
}

int RnfStrengthGet(CIspController& c, sCIspCmdChRnfStrength& r, uint32_t, uint32_t* replyLength) {
    return OnAlgoControl(c, r.hdr, [&](CAlgoControl& a, size_t ch) {
        uint8_t strength = 0;
        // The use case in the record is the input and the strength is the output. The record is
        // filled even when the status reports a failure.
        const int status = a.RNFStrengthGet(ch, &strength, r.useCase);
        r.strength = strength;
        *replyLength = sizeof r;
        return status;
    });
}

int BracketingTuningSet(CIspController& c, sCIspCmdChBracketingTuningSet& host, uint32_t,
                        uint32_t*) {
    const size_t ch = host.hdr.channel;
    const uint8_t count = host.count;
    CLogger::Print("PreBracketing buffer pool type %u bracketCount %u\n",
                   static_cast<unsigned>(host.poolType), count);
    // This comes before the loop below, which indexes the records by the count.
    if (count > kBracketingEntries)
        return -1;
    // The frame history and the algorithm control keep the host's records after the count's own
    // eight bytes.
    sCIspBracketingTuningInfo tuning{};
    tuning.count = count;
    static_assert(sizeof tuning.record == sizeof host.records);
    // All the records are copied, whatever the count says, so entries past the count still carry
    // the host's bytes. The size check above keeps the two layouts in step.
    std::memcpy(tuning.record, host.records, sizeof tuning.record);
    for (size_t i = 0; i < count; i++) {
        const sCIspBracketingTuningRecord& r = tuning.record[i];
        // `m` walks the two-dimensional strength table as ten bytes in a row. `raw` reads the
        // record by byte offset, so the offsets in the log below depend on its layout.
        const uint8_t* m = &r.mbnrStrength[0][0];
        const uint8_t* raw = reinterpret_cast<const uint8_t*>(&r);
        CLogger::Print(
            "tuning sh %d rnf %d lce %d hr %d t %d pdc %d fpc %d mbnr %d %d %d %d %d %d "
            "%d %d %d %d %d %d %d bl %d ltm %d %d\n",
            static_cast<int>(r.tuningWord), r.rnfStrength, r.selections[1], r.tuningOn, r.toneType,
            r.dpcFlags[0], r.dpcFlags[1], r.mbnrMode, r.selections[0], m[0], m[1], m[2], m[3], m[4],
            m[5], m[6], m[7], m[8], m[9], raw[22], raw[23], raw[40], raw[41]);
    }
    // The history is optional and is passed over when the channel has none, while a missing
    // algorithm control makes the answer -1. The history gets the tuning first, so it can hold it
    // even when the command fails. Both receive the address of a local that ends with this call.
    if (CFrameHistory* history = c.FrameHistory(ch))
        history->BracketingTuningSet(ch, reinterpret_cast<const uint8_t*>(&tuning));
    return OnAlgoControl(
        c, host.hdr, [&](CAlgoControl& a, size_t) { return a.BracketingTuningSet(ch, &tuning); });
}

}  // namespace processing_commands
