/*
 * Turns a module's hardware information into the values a channel is set up with, and separately
 * into the focus limits for the capture filter. The first conversion starts from neutral defaults
 * and returns them unchanged without a sensor; the second returns nothing unless an actuator has a
 * real range. Both only read the record and keep no state.
 */
#include "camera/controller/generation/channel_hardware.h"

#include "camera/common/util/pixel_format.h"

namespace {

constexpr uint32_t kRecipNumerator = 1u << 28;
constexpr uint16_t kUnity = 0x4000;

constexpr uint8_t kFocusActuator = 1 << 0;
constexpr uint8_t kFocusPositionControl = 1 << 1;
constexpr uint8_t kFocusSecondFlag = 1 << 2;

}  // namespace

sChannelHardware ChannelHardwareOf(const sCICHwInfo* hw) {
    sChannelHardware h;
    if (!hw || !hw->sensorPresent)
        return h;
    h.sensorId = hw->sensorModel;
    h.firstPixel = BayerFirstPixelConvert(static_cast<eFEFirstPixelType>(hw->firstPixel));
    uint16_t ratio[2] = {hw->relativeColorCal[0], hw->relativeColorCal[1]};
    // One ratio outside the band discards both. The band also keeps zero away from the division
    // below and its quotient within 16 bits: the smallest ratio, 13107, gives 20480.
    const auto believed = [](uint16_t r) { return r >= kCalRatioMin && r <= kCalRatioMax; };
    if (!believed(ratio[0]) || !believed(ratio[1]))
        ratio[0] = ratio[1] = kUnity;
    for (size_t i = 0; i < 2; i++)
        h.gainRecip[i] = static_cast<uint16_t>(kRecipNumerator / ratio[i]);
    // The limits are stored unshifted and without a range check, unlike in NativeFocusLimitsOf.
    if (hw->focusFlags & kFocusActuator) {
        h.nativeFocusValid = 1;
        h.nativeFocusMin = hw->focusMinimum;
        h.nativeFocusMax = hw->focusMaximum;
    }
    h.focusPositionControl = (hw->focusFlags & kFocusPositionControl) ? 1 : 0;
    h.focusSecondFlag = (hw->focusFlags & kFocusSecondFlag) ? 1 : 0;
    h.sensorKind = hw->sensorKind;
    h.splitPDSize = hw->splitPDSize;
    h.splitPDEnable = hw->splitPDSize != 0 ? 1 : 0;
    h.splitPDLineAlign = static_cast<uint16_t>(hw->splitPDLineAlign);
    h.moduleByte = hw->moduleByte;
    h.moduleWord = hw->hostValueD;
    return h;
}

std::optional<sNativeFocusLimits> NativeFocusLimitsOf(const sCICHwInfo& hw) {
    if (!hw.sensorPresent || !(hw.focusFlags & kFocusActuator) ||
        hw.focusMaximum <= hw.focusMinimum)
        return std::nullopt;
    // A shift beyond the word leaves nothing of the limit.
    const auto shifted = [](uint16_t v, uint8_t s) {
        // Widened before the shift, then cut: 900 << 7 is 115200, which leaves 49664.
        return static_cast<uint16_t>(s < 16 ? uint32_t{v} << s : 0);
    };
    return sNativeFocusLimits{shifted(hw.focusMinimum, hw.focusMinimumShift),
                              shifted(hw.focusMaximum, hw.focusMaximumShift)};
}
