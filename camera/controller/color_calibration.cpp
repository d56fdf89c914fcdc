/*
 * Turns stored colour calibration into the words the white balance takes. Side-effect-free helpers
 * pick between a module's hardware information and the host's record, and one of them scales the
 * choice into Q14 ratios. Three configuration calls then walk the camera channels that share the
 * given channel's white balance and pass it the results. Module data is queried afresh on each
 * call, while ideals and overrides come from the controller's per-channel records, so a later
 * change to a record reaches the white balance only through another call.
 */
#include "camera/controller/color_calibration.h"

#include <cstring>

#include "camera/algorithms/whitebalance/filter/CAWBTovra.h"
#include "camera/capture/CICBase.h"
#include "camera/controller/CIspController.h"
#include "camera/records/sDualColorReCalData.h"
#include "kfx/core/CLogger.h"

namespace {

constexpr uint16_t kUnity = 0x4000;
// Indexed by bias position, so the order here must stay that of `ideal` and `absOverride`.
constexpr const char* kDefaulted[4] = {
    "WARNING: lowCCTrgBias defaulted to 1.0\n", "WARNING: lowCCTbgBias defaulted to 1.0\n",
    "WARNING: hiCCTrgBias defaulted to 1.0\n", "WARNING: hiCCTbgBias defaulted to 1.0\n"};

}  // namespace

sAbsColorCal AbsColorCalOf(const sCICHwInfo& hw) {
    sAbsColorCal cal{};
    for (size_t i = 0; i < 4; i++)
        cal.values[i] = hw.absColorCal[i];
    cal.present = hw.colorCalKind;
    return cal;
}

sAbsColorCal AbsColorCalAnswer(const sChannelColorCal& cal, const sAbsColorCal& module) {
    sAbsColorCal answer{};
    // An override replaces the module's values as a whole: a 0 inside it is answered as 0, not
    // filled in from the module.
    if (cal.absOverrideSet) {
        for (size_t i = 0; i < 4; i++)
            answer.values[i] = cal.absOverride[i];
        answer.present = 1;
    } else if (module.present != 0) {
        answer = module;
    }
    return answer;
}

std::optional<std::array<uint16_t, 4>> DualColorReCalOf(const sCICHwInfo& hw) {
    // The record sits in the hardware information as raw bytes. Equal sizes guarantee that the
    // copy fills the structure exactly, without reading past the field.
    static_assert(sizeof(sDualColorReCalData) == sizeof(hw.dualColorReCal));
    sDualColorReCalData recal;
    std::memcpy(&recal, hw.dualColorReCal, sizeof recal);
    constexpr uint32_t kReCalPair = 2;
    if (recal.mode == 0)
        return std::nullopt;
    if (recal.mode == kReCalPair)
        return std::array<uint16_t, 4>{recal.ratioRG, recal.ratioBG, recal.ratioRG2,
                                       recal.ratioBG2};
    // The result mixes two sources here: kind 1, for example, takes its first pair from the
    // absolute calibration and ignores `ratioRG` and `ratioBG`.
    return std::array<uint16_t, 4>{hw.absColorCal[0], hw.absColorCal[1], recal.ratioRG2,
                                   recal.ratioBG2};
}

bool GetAbsColorCalBias(const sChannelColorCal& cal, const sAbsColorCal& module, uint16_t biases[4],
                        bool print) {
    // `biases` stays unwritten on this path, so a caller has to check the result before it reads
    // the array.
    if (!cal.absOverrideSet && module.present == 0)
        return false;
    const uint16_t* source = cal.absOverrideSet ? cal.absOverride : module.values;
    for (size_t i = 0; i < 4; i++) {
        // Without ideals there is no divisor: all four biases become 1.0, a source of 0 draws no
        // warning, and the function still returns true.
        if (!cal.idealSet) {
            biases[i] = kUnity;
        } else if (source[i] == 0) {
            biases[i] = kUnity;
            if (print)
                CLogger::Print("%s", kDefaulted[i]);
        } else {
            // A source of 0x1000 over an ideal of 0x8000 gives 0x1000 * 0x4000 / 0x8000 = 0x0800,
            // or 0.125. The widening keeps the product within 32 bits, and the test for 0 avoids a
            // division by zero.
            biases[i] = cal.ideal[i] == 0 ? 0
                                          : static_cast<uint16_t>(static_cast<uint32_t>(source[i]) *
                                                                  kUnity / cal.ideal[i]);
        }
    }
    // Comes after the loop because it prints the finished biases.
    if (cal.absOverrideSet && print) {
        CLogger::Print("WARNING: Overriding absolute color cal from NVM\n");
        CLogger::Print("abs nvm:   %04x  %04x  %04x  %04x  %04x\n", module.values[0],
                       module.values[1], module.values[2], module.values[3], module.present);
        CLogger::Print("abs over:  %04x  %04x  %04x  %04x  %04x\n", cal.absOverride[0],
                       cal.absOverride[1], cal.absOverride[2], cal.absOverride[3],
                       cal.absOverrideSet ? 1 : 0);
        CLogger::Print("ideal:     %04x  %04x  %04x  %04x  %04x\n", cal.ideal[0], cal.ideal[1],
                       cal.ideal[2], cal.ideal[3], cal.idealSet ? 1 : 0);
        CLogger::Print("biases:    %04x  %04x  %04x  %04x\n", biases[0], biases[1], biases[2],
                       biases[3]);
    }
    return true;
}

namespace {

// Runs `take`(white balance, i, hardware information of i) for every channel i that the
// channel's white balance serves and that is set up (the channel itself is being set up), and
// answers the status `take` gave last; 0 without a white balance.
template <typename Take>
int ForEachServedModule(CIspController& c, size_t channel, Take take) {
    CAWBBase* base = c.WhiteBalance(channel);
    if (!base)
        return 0;
    auto& awb = static_cast<CAWBTovra&>(*base);
    int status = 0;
    for (size_t i = 0; i < kCameraChannelCount; i++) {
        // The state of `channel` itself is not consulted, so its calibration is passed on even
        // while it still counts as idle.
        const bool ready = i == channel || c.ChannelState(i) != CIspController::kChIdle;
        if (!awb.ChannelInMF(i) || !c.Capture(i) || !ready)
            continue;
        // Cleared for each channel so that nothing of the previous module carries over. A failed
        // query skips the channel and leaves `status` as it was.
        sCICHwInfo hw{};
        if (c.Capture(i)->HwInfoGet(i, &hw, false) == 0)
            take(awb, i, hw, status);
    }
    return status;
}

}  // namespace

int ConfigABSColorCal(CIspController& c, size_t channel) {
    return ForEachServedModule(
        c, channel, [&](CAWBTovra& awb, size_t i, const sCICHwInfo& hw, int& status) {
            uint16_t b[4];
            if (!GetAbsColorCalBias(c.ColorCal(i), AbsColorCalOf(hw), b, c.Globals().printing))
                return;
            status = awb.SensorCalBiasChannelSet(i, b[0], b[1], b[2], b[3]);
            // For `channel` the second call's status replaces the first's, and a later served
            // channel may replace that in turn.
            if (i == channel)
                status = awb.SensorCalBiasSet(i, b[0], b[1], b[2], b[3]);
        });
}

int GetIdealColorCalData(CIspController& c, size_t channel) {
    CAWBBase* base = c.WhiteBalance(channel);
    if (!base)
        return 0;
    auto& awb = static_cast<CAWBTovra&>(*base);
    int status = 0;
    // Neither a capture nor a finished set-up is required here, since the ideals come from the
    // controller's record and not from the module.
    for (size_t i = 0; i < kCameraChannelCount; i++) {
        if (!awb.ChannelInMF(i))
            continue;
        const sChannelColorCal& cal = c.ColorCal(i);
        const uint16_t zero[4] = {};
        const uint16_t* v = cal.idealSet ? cal.ideal : zero;
        status = awb.SensorCalIdealChannelSet(i, v[0], v[1], v[2], v[3]);
    }
    return status;
}

int ConfigDualColorReCalData(CIspController& c, size_t channel) {
    return ForEachServedModule(
        c, channel, [](CAWBTovra& awb, size_t i, const sCICHwInfo& hw, int& status) {
            // A module of kind 0 makes no call, so the status of an earlier channel stands.
            if (const auto v = DualColorReCalOf(hw))
                status = awb.MultiSensorColorCalAbsSet(i, (*v)[0], (*v)[1], (*v)[2], (*v)[3]);
        });
}
