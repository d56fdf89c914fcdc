/*
 * Sets up the two view pre-scalers, the disparity view words and the point-search windows.
 * ProduceBaseConfig first gives both views a common setup from one camera, then lets
 * OwnCameraViews or StereoViews overwrite parts of it, so a field those helpers leave alone keeps
 * its common value. Sizes are stored as size - 1, and scales, phases and taps become fixed-point
 * numbers on the way into the registers. ProduceDrConfig and ProduceGmsConfig are separate and
 * keep some bits of what the registers already held.
 */
#include "camera/depth/config/view_config.h"

#include <cmath>

#include "camera/depth/config/extracted_preset.h"

namespace {

// Values for the three-bit mode field in bits 29 to 31 of a pre-scaler's control word; bit 0 of
// that word is the enable.
constexpr uint32_t kModeResample = 1;
constexpr uint32_t kModePassThrough = 2;
constexpr uint32_t kModePolyphase = 5;

// Fixed smoothing taps of the stereo presets.
constexpr double kSmoothing[4] = {0.3991, 0.242, 0.054, 0.0044};

uint32_t SensorHeight(const CamParams& cam) {
    return cam.sensorHeight & 0xFFFF;
}

void SetMode(DepthRegisterWords& regs, unsigned view, uint32_t mode) {
    regs.SetField(ViewPreBase(view), 29, 3, mode);
}
void SetEnable(DepthRegisterWords& regs, unsigned view, bool on) {
    regs.SetField(ViewPreBase(view), 0, 1, on);
}

// An input of 640 x 480 packs to 479 << 11 | 639 = 0xEFA7F. Word 0x1C repeats the last row beside
// a zero.
void SetInputSize(DepthRegisterWords& regs, unsigned view, uint32_t width, uint32_t height) {
    const uint32_t base = ViewPreBase(view);
    regs.SetField(base + 0x04, 0, 11, width - 1);
    regs.SetField(base + 0x04, 11, 11, height - 1);
    regs.SetField(base + 0x1C, 0, 11, 0);
    regs.SetField(base + 0x1C, 11, 11, height - 1);
}

// Fields as written: size - 1.
void SetOutputFields(DepthRegisterWords& regs, unsigned view, uint32_t widthField,
                     uint32_t heightField) {
    const uint32_t base = ViewPreBase(view);
    regs.SetField(base + 0x08, 0, 12, widthField);
    regs.SetField(base + 0x08, 12, 12, heightField);
}

// Both numbers carry 17 fraction bits. A step of 0.625 becomes 0x14000, and the 18-bit field needs
// steps below 2. A negative phase is held as 30-bit two's complement, so -1 is 0x3FFE0000.
void SetPhaseStep(DepthRegisterWords& regs, unsigned view, double phase, double step) {
    const uint32_t base = ViewPreBase(view);
    const auto p = static_cast<uint32_t>(RoundHalfAway(phase * 131072.0));
    regs.SetField(base + 0x0C, 0, 30, p);
    regs.SetField(base + 0x10, 0, 30, p);
    const auto s = static_cast<uint32_t>(RoundHalfAway(step * 131072.0));
    regs.SetField(base + 0x14, 0, 18, s);
    regs.SetField(base + 0x18, 0, 18, s);
}

void SetConstants(DepthRegisterWords& regs, unsigned view) {
    const uint32_t base = ViewPreBase(view);
    regs.Write(base + 0x24, 0x01010000);
    regs.Write(base + 0x28, 0x01010000);
    regs.Write(base + 0x5C, 0x01010004);
}

// Takes the centre tap and the three to one side of a symmetric filter; kSmoothing sums to about 1
// when its last three count twice. The same taps are stored at two scales, so 0.3991 becomes 52311
// in the first row and 104622 in the second, while the third row is zeroed.
void SetTaps(DepthRegisterWords& regs, unsigned view, const double taps[4]) {
    const uint32_t base = ViewPreBase(view);
    for (unsigned k = 0; k < 4; k++) {
        regs.SetField(base + 0x2C + 4 * k, 0, 19,
                      static_cast<uint32_t>(RoundHalfAway(taps[k] * 131072.0)));
        regs.SetField(base + 0x3C + 4 * k, 0, 20,
                      static_cast<uint32_t>(RoundHalfAway(taps[k] * 262144.0)));
        regs.SetField(base + 0x4C + 4 * k, 0, 20, 0);
    }
}

// Presets 29 and 30: each view resamples its own camera by the sensor scale.
void OwnCameraViews(DepthRegisterWords& regs, const ViewConfigInputs& in) {
    // Phase and step are not written in this function, so the ones from ProduceBaseConfig remain.
    const double s = in.sensorScale;
    for (unsigned view = 0; view < 2; view++) {
        const CamParams& cam = *in.cameras[view];
        SetMode(regs, view, kModeResample);
        SetEnable(regs, view, false);
        SetInputSize(regs, view, cam.sensorWidth, SensorHeight(cam));
        SetOutputFields(regs, view,
                        static_cast<uint32_t>(Nearest(std::trunc(s * cam.sensorWidth - 1))),
                        static_cast<uint32_t>(Nearest(std::trunc(s * SensorHeight(cam) - 1))));
        // The array holds the sample positions going in and the coefficients coming out. Index 3
        // is position 0, so taps + 3 hands SetTaps the centre and one side.
        double taps[7] = {-3, -2, -1, 0, 1, 2, 3};
        cubicCoeff(taps, s, 7, taps);
        SetTaps(regs, view, taps + 3);
        SetConstants(regs, view);
        regs.ClearBits(ViewPreBase(view), 0x700);
    }
}

// Runs after the common setup and relies on it: outside presets 22 and 25, view 0 keeps the enable
// bit and view 1 keeps the cubic taps written there.
void StereoViews(DepthRegisterWords& regs, const ViewConfigInputs& in) {
    if (PresetIn(in.preset, {22, 25})) {
        SetMode(regs, 0, kModePolyphase);
        SetEnable(regs, 0, true);
        SetTaps(regs, 1, kSmoothing);
    } else {
        SetMode(regs, 0, kModeResample);
    }
    // View 0 takes its size from calibration camera 1 here, whatever swapViews selected earlier.
    const CamParams& cam = *in.cameras[1];
    SetInputSize(regs, 0, cam.sensorWidth, SensorHeight(cam));
    // Rounds the scaled size up to a multiple of 8 before subtracting 1: 1278 at a scale of 0.5 is
    // 639, which rounds to 640 and is stored as 639.
    auto outField = [&](uint32_t size) {
        return static_cast<uint32_t>(Nearest(8 * std::ceil(in.viewScale * size / 8) - 1));
    };
    SetOutputFields(regs, 0, outField(cam.sensorWidth), outField(SensorHeight(cam)));
    SetPhaseStep(regs, 0, 0.5 / in.viewScale - 1.5, 1 / in.viewScale);
    SetMode(regs, 1, kModePolyphase);
    SetEnable(regs, 1, true);
    FillViewPrePolyphase(regs, 0, 0.0);
    SetTaps(regs, 0, kSmoothing);
}

}  // namespace

void SetViewPreSmoothingTaps(DepthRegisterWords& regs, unsigned view) {
    SetTaps(regs, view, kSmoothing);
}

ViewInputSize ProduceBaseConfig(DepthRegisterWords& regs, const ViewConfigInputs& in) {
    // ProduceRgConfig writes 0x0D6B into this same half-word for all-stereo presets, so the later
    // of the two producers decides its value.
    if (in.bitExact) {
        regs.ClearBits(0x09008, 0xFFFF);
        if ((regs.Read(0x09008) & 0xFFFF) == 0) {
            regs.SetBits(0x17000, 1u << 21);
            regs.SetBits(0x19000, 1u << 21);
        }
    }
    const CamParams& L = *in.cameras[in.swapViews ? 1 : 0];
    const double s = in.sensorScale;
    const double o = in.view0PhaseOffset;
    ViewInputSize size{};
    // Only an exact scale of 1 with no offset passes pixels through. The returned size then is the
    // sensor size, otherwise the working size, and the preset branches below do not change it.
    if (s == 1 && o == 0) {
        SetMode(regs, 0, kModePassThrough);
        size = {L.sensorWidth, SensorHeight(L)};
    } else {
        SetMode(regs, 0, kModeResample);
        size = {L.workingWidth, L.workingHeight};
    }
    const double a = 1 / s;
    double taps[4] = {0, 1, 2, 3};
    cubicCoeff(taps, in.viewScale, 4, taps);
    for (unsigned view = 0; view < 2; view++) {
        SetInputSize(regs, view, L.sensorWidth, SensorHeight(L));
        SetOutputFields(regs, view, L.workingWidth - 1, L.workingHeight - 1);
        // Both scales must be non-zero. For s = 0.8, a is 1.25 and the phase is 0.625 - 1.5 =
        // -0.875; a view 0 offset of 2 adds 2.5, giving 1.625.
        SetPhaseStep(regs, view, 0.5 * a - 1.5 + (view == 0 ? a * o : 0.0), a);
        SetConstants(regs, view);
        SetTaps(regs, view, taps);
    }
    regs.ClearBits(0x1B030, 0x2A);
    regs.WriteHalf(0x01826, 0x0101);
    regs.WriteHalf(0x02826, 0x0101);
    SetEnable(regs, 0, true);
    SetMode(regs, 1, kModePassThrough);
    SetEnable(regs, 1, true);
    // The + 2 addresses the upper half of each word, so the lower half keeps its content.
    for (uint32_t i = 0; i < 10; i++) {
        const uint32_t unit = 0x04000 + 0x800 * i;
        for (uint32_t w = 0; w < 4; w++) {
            regs.WriteHalf(unit + 0x10 + 4 * w + 2, static_cast<uint16_t>(L.workingWidth - 1));
            regs.WriteHalf(unit + 0x20 + 4 * w + 2, static_cast<uint16_t>(L.workingHeight - 1));
        }
    }
    if (in.psbEnable)
        regs.ClearBits(0x1B010, 0x3);
    // These overrides must come last, since they replace modes, sizes and taps set above. Presets
    // 29 and 30 take the first branch even when allStereo is set.
    if (PresetIn(in.preset, {29, 30}))
        OwnCameraViews(regs, in);
    else if (in.allStereo)
        StereoViews(regs, in);
    return size;
}

// The low three bits become 4 for the listed stereo presets and 3 without stereo; other stereo
// presets leave the registers as they are.
int ProduceDrConfig(DepthRegisterWords& regs, uint32_t preset, bool allStereo) {
    const uint32_t v0 = ViewDrBase(0);
    const uint32_t v1 = ViewDrBase(1);
    if (allStereo) {
        if (!PresetIn(preset, {21, 24, 29, 30}))
            return 0;
        // Bits 3 to 19 survive: the template's 0x3FE18702 becomes 0xFFF18704.
        regs.Write(v0, (regs.Read(v0) & 0x000FFFF8) | 0xFFF00004);
        regs.SetField(v1, 0, 3, 4);
        regs.WriteHalf(0x01824, 11);
        regs.WriteHalf(0x02824, 11);
        return 0;
    }
    regs.Write(v0, (regs.Read(v0) & 0x000FFFF8) | 0xFFF00003);
    regs.SetField(v1, 0, 3, 3);
    return 0;
}

int ProduceGmsConfig(DepthRegisterWords& regs, const GmsInputs& in) {
    constexpr uint32_t kGms = 0x15000;
    // The mask keeps bits outside the fields being set. Starting from 0xB00 with parameters A = 11
    // and B = 2, the word becomes 0x04020B3F.
    regs.Write(kGms, (regs.Read(kGms) & 0xE8E0E0C0) | (in.gmsParamB & 0x1F) << 16 |
                         (in.gmsParamA & 0x1F) << 8 | 0x0400003F);
    regs.SetField(kGms + 0x04, 0, 14, 1);
    regs.SetField(kGms + 0x08, 0, 11, in.gmsLimit & 0x3FF);
    regs.SetField(kGms + 0x0C, 5, 2, 2);
    regs.SetField(kGms + 0x1C, 0, 10, 1);
    regs.SetField(kGms + 0x40, 0, 5, 0x1F);
    uint16_t windows[8];
    // These presets ignore gmsRoi and use half the working size with a border of 5: 640 x 480
    // gives 5 to 315 and 5 to 235.
    if (PresetIn(in.preset, {13, 22, 25, 29, 30})) {
        const auto a =
            static_cast<uint16_t>(Nearest(std::trunc(in.camera0->workingWidth / 2.0 - 5)));
        const auto b =
            static_cast<uint16_t>(Nearest(std::trunc(in.camera0->workingHeight / 2.0 - 5)));
        const uint16_t centred[8] = {5, a, 5, b, 5, a, 5, b};
        for (unsigned i = 0; i < 8; i++)
            windows[i] = centred[i];
    } else {
        for (unsigned i = 0; i < 8; i++)
            windows[i] = in.gmsRoi[i];
    }
    // The minimum goes in the low half and the maximum in the high half, so (5, 315) is written as
    // 0x013B0005.
    for (unsigned w = 0; w < 4; w++)
        regs.Write(kGms + 0x20 + 4 * w, static_cast<uint32_t>(windows[2 * w]) |
                                            static_cast<uint32_t>(windows[2 * w + 1]) << 16);
    return 0;
}
