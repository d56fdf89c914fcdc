// The projector section of a frame's host metadata, and the two over-temperature notices that go
// with it.

#include "camera/abi/host_metadata_capture.h"

#include <cstdint>
#include "camera/bases/CStrobeDriver/CStrobeDriver.h"
#include "camera/capture/projector_control.h"
#include "kfx/core/CLogger.h"

namespace {

constexpr uint16_t kProjectorSectionHeader = 0x100a;
constexpr uint32_t kNtcHotNotice = 8;
constexpr uint32_t kMonitorHotNotice = 9;

// Degrees C in signed fixed point with five fraction bits, truncated toward zero; a value past
// the word's range saturates.
int32_t Fixed5(float degrees) {
    // Five fraction bits means a factor of 32: 41.7 becomes 1334.4 and is stored as 1334, while
    // -0.05 becomes -1.6 and is stored as -1.
    const float v = degrees * 32.0f;
    // Only NaN differs from itself. It would fail both range tests below and reach the cast, which
    // has no defined result for it.
    if (!(v == v))
        return 0;
    // 2147483520 is the largest float below 2^31, so whatever gets past these two tests fits an
    // int32_t.
    if (v >= 2147483520.0f)
        return INT32_MAX;
    if (v <= -2147483648.0f)
        return INT32_MIN;
    return static_cast<int32_t>(v);
}

uint16_t ClassOf(uint16_t code) {
    if (code == 0)
        return 8;
    return code == CProjectorControl::kDotPatternCode ? 3 : 1;
}

// The illumination type of the capture filter's own metadata for a pattern code.
uint32_t IlluminationTypeOf(uint16_t code) {
    // Codes 2 and 5 share a type. Code 0 and unlisted codes give 0, which ProjectorMetaUpdate
    // treats as no illumination when it works out the fired field.
    switch (code) {
    case 1:
        return 5;
    case 2:
    case 5:
        return 4;
    case 3:
        return 6;
    case 4:
        return 7;
    case CProjectorControl::kDotPatternCode:
        return 3;
    default:
        return 0;
    }
}

}  // namespace

// The section is filled in two passes: with control false the throttle and error words are handed
// over and cleared, with control true the rest is written. Neither pass touches the other's
// fields.
void CProjectorControl::ProjectorMetaUpdate(bool control, sCIspMetaDataSharedProjector* section) {
    if (!m_driver || !section)
        return;
    if (!control) {
        // ProjectorErrorFilter sets the top bit as a "new throttle" mark. Clearing just that bit
        // makes each event show up once, though the amounts stay in the word.
        const uint32_t throttle = throttleWord & 0x80000000u ? throttleWord : 0;
        throttleWord &= ~0x80000000u;
        section->throttle = throttle;
        section->errorWord1 = errorWord1;
        section->errorWord2 = errorWord2;
        if ((projectorFlags & kPrintMeta) && (throttle || errorWord1 || errorWord2))
            CLogger::Print("ProjectorError Meta: %x %08x%08x\n", throttle, errorWord1, errorWord2);
        errorWord1 = errorWord2 = 0;
        return;
    }
    section->header = kProjectorSectionHeader;
    sProjectorTemperature t{};
    t.skipRead = 1;
    m_driver->ProjectorTemperatureReadGet(&t);
    section->idleNtc = Fixed5(t.idleNtc);
    section->activeNtc = Fixed5(t.activeNtc);
    section->idleDie = Fixed5(t.idleDie);
    section->activeDie = Fixed5(t.activeDie);
    section->standbyNtc = Fixed5(t.standbyNtc);
    section->standbyDie = Fixed5(t.standbyDie);
    section->monitorTemperature = Fixed5(t.monitorTemp);
    // Flipping the sign bit makes signed temperatures sort as unsigned values: -1 C is sent as
    // 0x7fffffe0, 0 C as 0x80000000 and 50 C as 0x80000640.
    if (t.overTempFlags & 2)
        Notify(kNtcHotNotice, static_cast<uint32_t>(section->activeNtc) ^ 0x80000000u);
    if (t.overTempFlags & 4)
        Notify(kMonitorHotNotice, static_cast<uint32_t>(section->monitorTemperature) ^ 0x80000000u);

    const bool firedFlag = currentControl && (currentControl->flags & IRProjectorControl::kFired);
    // metaIlluminationType is read here before this pass updates it further down, so it still
    // holds an earlier value; moving that update up would change the result.
    section->fired = (armed && firedFlag) || metaIlluminationType != 0 ? 1 : 0;

    ProjectorMode mode = ModeInEffect();
    uint16_t code = 0, secondary = 0;
    m_driver->IsPDECompatible(&mode, nullptr, &code, &secondary);
    section->patternCode = code;
    section->secondaryCode = secondary;
    // ProjectorConfigCheck(0) completes this same ring slot but leaves patternCode alone, so the
    // code has to be stored before that check runs.
    history[historyNext].patternCode = code;
    section->illuminationClass = ClassOf(code);
    section->position = currentControl && firedFlag && currentControl->repeat != 0
                            ? static_cast<uint16_t>(currentControl->position)
                            : 0;
    section->reserved8 = 0;
    section->pulseWidth = mode.pulseWidth;
    for (int g = 0; g < 3; ++g)
        section->current[g] = mode.group[g].current;
    section->current3 = mode.group[3].current;
    section->current4 = mode.group[4].current;
    section->filler =
        currentControl && (currentControl->flags & IRProjectorControl::kFiller) ? 1 : 0;
    // Without a control table the exposure and illumination type are left as they are. With one, a
    // zero pulse width still leaves the exposure untouched.
    if (!controlTable.empty()) {
        if (mode.pulseWidth != 0)
            *m_frame.metaExposure = mode.pulseWidth;
        metaIlluminationType = IlluminationTypeOf(code);
    }
    if (projectorFlags & kPrintTemperature)
        CLogger::Print(
            "ProjectorTemp: %d - {%0.3f, %0.3f, %0.3f}, {%0.3f, %0.3f, %0.3f}, %0.1f, %0.1f "
            "@%llu\n",
            *m_frame.frameCount, section->standbyNtc / 32.0, section->idleNtc / 32.0,
            section->activeNtc / 32.0, section->standbyDie / 32.0, section->idleDie / 32.0,
            section->activeDie / 32.0, section->monitorTemperature / 32.0,
            static_cast<double>(sensorTemperature), static_cast<unsigned long long>(frameStartUs));
    if (projectorFlags & kPrintMeta)
        CLogger::Print("ProjectorCntl Meta(%d): %d - %d, %d, %d, {%d, %d, %d, %d, %d}, %x, %d\n",
                       *m_frame.frameCount, section->fired, section->illuminationClass, code,
                       secondary, section->current[0], section->current[1], section->current[2],
                       section->current3, section->current4, section->filler, section->pulseWidth);
}
