/*
 * Turns temperature codes, calibration data or a manual voltage into the bias in vspad and sends
 * it to the rail in millivolts. InitFromCalibration has to run first, as ProcessNewFrameTemp
 * refuses frames until it has. Calibration and SetVSPAD go through a 12-bit DAC code, while a
 * frame's temperature goes through the quadratic and sets vspad directly. Both write the same
 * field, so a manual bias lasts until the next frame processed with debug bit 0 clear.
 */
#include "camera/capture/tof_vbd_loop.h"

#include <bit>
#include <cmath>

#include "camera/bases/CImageSensor/tof_records.h"
#include "kfx/core/CLogger.h"

namespace {

// Code to degrees C, 5 degrees a segment from -15 at code 0.
constexpr uint8_t kBreakpoints[22] = {0,   12,  24,  37,  48,  61,  72,  85,  98,  109, 122,
                                      134, 146, 158, 171, 182, 195, 206, 219, 231, 243, 255};

// Code 4095 gives 2.5 * 3 = 7.5 V, which BiasOfMagnitude turns into -17 - 7.5 - 0.074 = -24.574 V.
// Code 0 gives -17.074 V.
float MagnitudeOfCode(float code) {
    return code / CTofVbdCtrlLoop::kDacFullScale * CTofVbdCtrlLoop::kDacVolts *
           CTofVbdCtrlLoop::kDivider;
}

float BiasOfMagnitude(float magnitude) {
    return static_cast<float>(static_cast<double>(CTofVbdCtrlLoop::kRailOffset - magnitude) +
                              CTofVbdCtrlLoop::kRailTrim);
}

}  // namespace

float CTofVbdCtrlLoop::CodeToCelsius(uint8_t code) {
    if (code == 0) {
        return -15.0f;
    }
    // Finds the first breakpoint at or above the code and interpolates back from it. Code 30 lies
    // between 24 and 37, so g = 3 and the result is (3 - 7/13) * 5 - 15, about -2.7.
    size_t g = 21;
    if (code <= kBreakpoints[1]) {
        g = 1;
    } else {
        for (size_t i = 2; i <= 21; i++) {
            if (kBreakpoints[i] >= code) {
                g = i;
                break;
            }
        }
    }
    const float lo = kBreakpoints[g - 1];
    const float hi = kBreakpoints[g];
    return (static_cast<float>(g) - (hi - static_cast<float>(code)) / (hi - lo)) * 5.0f - 15.0f;
}

int CTofVbdCtrlLoop::SetVSet(uint16_t code) {
    // Only the low 10 bits count: 0 gives -1.4 V and 1023 about 1.39 V.
    vset = static_cast<float>(code & 0x3FF) * 0.00273f - 1.4f;
    vsetValid = 1;
    return 0;
}

void CTofVbdCtrlLoop::RailSet(TofBiasRail* rail) const {
    if (rail != nullptr) {
        rail->SpadBiasSet(vspad * 1000.0f);
    }
}

int CTofVbdCtrlLoop::SetVSPAD(float volts, TofBiasRail* rail) {
    const float raised = volts - kRailOffset;
    // Inverts BiasOfMagnitude and MagnitudeOfCode, then goes forward again from the rounded code,
    // so vspad holds what the DAC can give. -20 V becomes code 1598 and about -20.001 V. The
    // clamps limit the bias to -24.574 to -17.074 V.
    float x = static_cast<float>(static_cast<double>(raised) - kRailTrim) / -kDivider;
    if (x > kDacVolts) {
        x = kDacVolts;
    }
    if (x < 0.0f) {
        x = 0.0f;
    }
    const auto code = static_cast<uint32_t>(std::lround(x / kDacVolts * kDacFullScale)) & 0xFFF;
    vspadMagnitude = MagnitudeOfCode(static_cast<float>(code));
    startMagnitude = vspadMagnitude;
    vspad = BiasOfMagnitude(vspadMagnitude);
    RailSet(rail);
    return 0;
}

int CTofVbdCtrlLoop::ProcessNewFrameTemp(uint32_t frameNumber, uint32_t, uint8_t code,
                                         uint32_t debugFlags, TofBiasRail* rail) {
    if (initialised == 0) {
        return 1;
    }
    // Returns before the history is touched, so frames skipped here do not enter the mean.
    if ((debugFlags & 1) != 0) {
        CLogger::Print("VBD D=%x RAW=%u V=%f\n", debugFlags, frameNumber,
                       static_cast<double>(vspad));
        CLogger::Print("VBD Debug: Skipping VSPAD update!\n");
        return 0;
    }
    const float celsius = CodeToCelsius(code);
    // The sum is kept running by dropping the sample about to be overwritten. Slots not yet filled
    // hold 0, so the first 30 frames need no special case.
    historySum -= history[historyIndex];
    history[historyIndex] = celsius;
    historySum += celsius;
    historyIndex = (historyIndex + 1) % kHistoryLength;
    if (historyCount < kHistoryLength) {
        historyCount++;
    }
    const float mean = historySum / static_cast<float>(historyCount);
    // A mean equal to the threshold still uses the normal set.
    const float* c = mean > static_cast<float>(threshold) ? hotCoefficients : coefficients;
    vspad = -(c[0] + mean * c[1] + mean * (mean * c[2]));
    CLogger::Print("VBD D=%x RAW=%u TEMP=%f,%f V=%f\n", debugFlags, frameNumber,
                   static_cast<double>(celsius), static_cast<double>(mean),
                   static_cast<double>(vspad));
    RailSet(rail);
    return 0;
}

void CTofVbdCtrlLoop::InitFromCalibration(const sTofCalData& cal, TofBiasRail* rail) {
    SetVSet(cal.vset);
    // A die word of 0 leaves the bias and the rail as they are; otherwise the bits above the low
    // four are the DAC code.
    if (cal.die != 0) {
        vspadMagnitude = MagnitudeOfCode(static_cast<float>(cal.die >> 4));
        startMagnitude = vspadMagnitude;
        vspad = BiasOfMagnitude(vspadMagnitude);
        RailSet(rail);
    }
    for (size_t i = 0; i < 3; i++) {
        hotCoefficients[i] = std::bit_cast<float>(cal.words[i]);
    }
    coefficients[0] = cal.p0;
    coefficients[1] = cal.p1;
    coefficients[2] = cal.p2;
    threshold = cal.byte;
    factor = 1.0f;
    // Clears the history on the first call only, so a repeated calibration changes the
    // coefficients without losing the mean.
    if (initialised == 0) {
        for (float& sample : history) {
            sample = 0;
        }
        historySum = 0;
        historyIndex = 0;
        historyCount = 0;
        startMagnitude = vspadMagnitude;
        initialised = 1;
    }
}
