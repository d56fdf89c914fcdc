// The calculator's rear producers: the wide-tele presets from their templates, and the passes of
// the multi-pass rear stereo that are not the general chain.

#include <algorithm>
#include <cmath>

#include "camera/depth/config/cam_params.h"
#include "camera/depth/config/depth_register_words.h"
#include "camera/depth/config/extracted_preset.h"
#include "camera/depth/engine/RegsUpdate.h"
#include "camera/depth/engine/rear_presets.h"

using namespace depth;

namespace {

constexpr uint32_t PortDesc(unsigned k) {
    return regs::kPortDesc0 + regs::kPortDescStride * k;
}

// Channel descriptor fields: the address in bits 6-31, the stride in 64-byte units in bits 6-29,
// the width in bits 0-13 and the height in bits 16-29 of the size word.
struct Descriptor {
    // The setters change the referenced image at once, so a Descriptor must not outlive it.
    DepthRegisterWords& r;
    uint32_t base;
    uint32_t address, stride, size;

    // The low six bits are dropped, so an address has to be a multiple of 64.
    void Address(uint32_t bytes) { r.SetField(base + address, 6, 26, bytes >> 6); }
    // Takes 64-byte units, not bytes as Address() does: 10 means 640 bytes.
    void Stride(uint32_t units) { r.SetField(base + stride, 6, 24, units); }
    void Size(uint32_t width, uint32_t height) {
        r.SetField(base + size, 0, 14, width);
        r.SetField(base + size, 16, 14, height);
    }
};

Descriptor Rma(DepthRegisterWords& r, unsigned slot) {
    return {r, regs::Rma(slot), regs::kRmaAddress, regs::kRmaStride, regs::kRmaSize};
}
Descriptor Wma(DepthRegisterWords& r, unsigned slot) {
    return {r, regs::Wma(slot), regs::kWmaAddress, regs::kWmaStride, regs::kWmaSize};
}

// Rounds up, and gives 0 for n = 0. d must not be 0, and n + d - 1 must fit in 32 bits.
uint32_t CeilDiv(uint32_t n, uint32_t d) {
    return (n + d - 1) / d;
}

// The channel format field of the descriptors' fourth word.
constexpr uint32_t kPackedFormat = 0x104;

// Pre-processing unit word 0: mode in bits 29-31.
constexpr unsigned kViewModeLow = 29;
constexpr uint32_t kViewModeResample = 1;
constexpr uint32_t kViewModePassThrough = 2;

constexpr uint32_t kRgControl = 0x090A4;
constexpr uint32_t kS2dViewRead0 = 0x1B028;
constexpr uint32_t kS2dViewRead1 = 0x1B02C;
constexpr uint32_t kS2dEnable = 0x1B038;
constexpr uint32_t kS2dGdrControl = 0x1B020;
constexpr uint32_t kS2dGdrBits = 0x2201FF7C;
constexpr uint32_t kS2dSipInputs = 0x1B00C;
constexpr uint32_t kWmaTiled4 = 0x1A034;
constexpr uint32_t kSip0 = 0x0B000;
constexpr uint32_t kSip1 = 0x0B800;

// The first pass's default buffers.
constexpr uint32_t kFirstPassWideInput = 0x1400000;
// The default buffers of a group lie 0xA00000 bytes apart; a larger plane would run into the next
// one.
constexpr uint32_t kFirstPassTeleInput = 0x1E00000;
constexpr uint32_t kFirstPassWideOutput = 0x2800000;
constexpr uint32_t kFirstPassTeleOutput = 0x3200000;
// The third pass's.
constexpr uint32_t kGdrInput = 0x5000000;
constexpr uint32_t kGdrOutput = 0x5A00000;
constexpr uint32_t kGdrInputStride = 10;  // 640 bytes
// One address per plane, for read slots 3 to 5; the outputs below go to write slots 12 to 14.
constexpr uint32_t kSipInputs[] = {0xF000000, 0xFA00000, 0x10400000};
constexpr uint32_t kSipOutputs[] = {0xC800000, 0xD200000, 0xDC00000};

}  // namespace

// Presets 14 and 15 differ in the 16:9 words alone. An id without a case leaves the image
// untouched and still returns 0.
int RegsUpdateImpl::ProduceRearSDoFConfig() {
    DepthRegisterWords& image = Words();
    switch (m_config->presetId) {
    case 14:
        RegsUpdate_RearSdofV8xWideTele(image);
        RegsUpdate_RearSdofScaleRgs(*m_config, image);
        break;
    case 15:
        RegsUpdate_RearSdofV8xWideTele(image);
        // Has to stand between the other two calls: it overwrites template words, and the scaling
        // reads its window from the finished image.
        RegsUpdate_RearSdofWideOverrides(image);
        RegsUpdate_RearSdofScaleRgs(*m_config, image);
        break;
    case 27:
        RearStereoTeleWideCtm1stPass();
        break;
    case 28:
        RearStereoTeleWideCtm2ndPass();
        break;
    default:
        break;
    }
    return 0;
}

void RegsUpdateImpl::RearStereoTeleWideCtm1stPass() {
    RearStereoTeleWideCtm1stPassTemplate(Words());
}

void RegsUpdateImpl::RearStereoTeleWideCtm2ndPass() {
    RearStereoTeleWideCtm2ndPassTemplate(Words());
}

int RegsUpdateImpl::ProduceRearStereoFirstPass(const sCIspCmdChKestrelCalibration& calibration,
                                               const PCEDepthConfig& config) {
    // outWidth and outHeight are read after this call, so it stays first.
    CorrectOutputResForMultiPass(config);
    DepthRegisterWords& r = Words();
    const uint32_t width2 = calibration.width2;
    const uint32_t height2 = calibration.height2;
    const uint32_t width3 = calibration.width3;
    const uint32_t height3 = calibration.height3;

    // One scale for both images: the harmonic mean of the two ratios.
    const double r1 = static_cast<double>(outHeight) / width2;
    const double r2 = static_cast<double>(outWidth) / height2;
    // Output height is set against input width and output width against input height, because the
    // axes swap on the way. A 640 by 480 camera with outWidth 384 and outHeight 512 gives 0.8
    // twice, so f = 0.8. Unequal ratios are pulled towards the smaller: 1 and 0.5 give 2/3.
    const double f = 2 * r1 * r2 / (r1 + r2);
    const double positions[7] = {-3, -2, -1, 0, 1, 2, 3};
    double taps[7];
    cubicCoeff(positions, f, 7, taps);
    // The taps for -3 to -1 are not written to the registers, so this relies on a kernel that is
    // symmetric about 0.
    const double* t = taps + 3;  // positions 0 to 3

    // Unit 1 takes the camera of width3 and height3, unit 0 that of width2 and height2.
    struct View {
        unsigned unit;
        uint32_t w, h;
    } const kViews[] = {{1, width3, height3}, {0, width2, height2}};
    for (const View& v : kViews) {
        const uint32_t base = ViewPreBase(v.unit);
        r.ClearBits(base, 1u | 7u << 8);
        r.SetField(base, kViewModeLow, 3, kViewModeResample);
        // Last column and row, not sizes: 640 is stored as 639, and a size of 0 would wrap.
        r.SetField(base + 0x04, 0, 11, v.w - 1);
        r.SetField(base + 0x04, 11, 11, v.h - 1);
        // The scaled size less one: with f = 0.8, 640 becomes 512 and is stored as 511.
        r.SetField(base + 0x08, 0, 12, static_cast<uint32_t>(Nearest(f * v.w) - 1));
        r.SetField(base + 0x08, 12, 12, static_cast<uint32_t>(Nearest(f * v.h) - 1));
        // 0.5 / f is where the centre of the first output pixel falls in the input, from which 1.5
        // is taken. For f = 0.8 this gives 0.625 - 1.5 = -0.875, a negative phase.
        const uint32_t phase = static_cast<uint32_t>(FixedPoint(0.5 / f - 1.5, 17));
        // Input pixels per output pixel, 1.25 for f = 0.8. With 17 fraction bits in an 18-bit
        // field it has to stay below 2, so f must be above 0.5.
        const uint32_t step = static_cast<uint32_t>(FixedPoint(1 / f, 17));
        for (uint32_t w : {0x0Cu, 0x10u})
            r.SetField(base + w, 0, 30, phase);
        for (uint32_t w : {0x14u, 0x18u})
            r.SetField(base + w, 0, 18, step);
        r.SetField(base + 0x1C, 0, 11, 0);
        r.SetField(base + 0x1C, 11, 11, v.h - 1);
        r.Write(base + 0x24, 0x01010000);
        r.Write(base + 0x28, 0x01010000);
        r.Write(base + 0x5C, 0x01010004);
        // The same four taps are stored twice, with 17 and with 18 fraction bits, and the four
        // words after them are cleared.
        for (unsigned j = 0; j < 4; ++j) {
            r.SetField(base + 0x2C + 4 * j, 0, 19, static_cast<uint32_t>(FixedPoint(t[j], 17)));
            r.SetField(base + 0x3C + 4 * j, 0, 20, static_cast<uint32_t>(FixedPoint(t[j], 18)));
            r.SetField(base + 0x4C + 4 * j, 0, 20, 0);
        }
    }

    // View 0 alone gets bit 12, the same split as in the first-pass template's DR words.
    r.SetBits(ViewDrBase(0), 1u << 12);
    r.ClearBits(ViewDrBase(0), 1u << 17);
    r.ClearBits(ViewDrBase(1), 1u << 12 | 1u << 17);
    r.ClearBits(kRgControl, 1u << 28);
    r.SetField(kS2dViewRead0, 0, 3, 1);
    r.SetField(kS2dViewRead1, 0, 3, 1);
    r.SetField(regs::kS2dDrRead, 0, 4, 0);

    for (uint32_t w : {0x74u, 0x78u}) {
        r.SetField(w, 0, 4, 3);
        r.ClearBits(w, 1u << 7 | 1u << 8);
    }
    for (uint32_t w : {0x7Cu, 0x80u, 0x84u, 0x88u, 0x8Cu})
        r.ClearBits(w, 1u << 8);
    r.ClearBits(regs::kKickRead0, 1);
    r.ClearBits(regs::kKickRead1, 1);

    r.Write(PortDesc(0), height2 << 16 | width2);
    r.Write(PortDesc(1), height3 << 16 | width3);

    // Five bytes for four pixels, rounded up to 64-byte units. The wider camera sets the stride
    // for both: 672 pixels give 3360 / 256, rounded up to 14 units or 896 bytes.
    const uint32_t z = CeilDiv(5 * std::max(width2, width3), 4 * 64);
    struct Input {
        unsigned slot;
        uint32_t address, w, h;
    } const kInputs[] = {{0, kFirstPassWideInput, width2, height2},
                         {1, kFirstPassTeleInput, width3, height3}};
    for (const Input& in : kInputs) {
        Descriptor d = Rma(r, in.slot);
        r.SetBits(d.base, 1);
        r.SetField(d.base + 0x0C, 8, 9, 1);
        d.Address(in.address);
        d.Stride(z);
        d.Size(in.w, in.h);
    }

    // The scaled images, tiled in 16 x 16 blocks.
    struct Output {
        unsigned slot;
        uint32_t address, w, h;
    } const kOutputs[] = {{3, kFirstPassWideOutput, width2, height2},
                          {4, kFirstPassTeleOutput, width3, height3}};
    for (const Output& out : kOutputs) {
        // A camera of size 0 makes the scale infinite or NaN; the fields saturate.
        const uint32_t b = static_cast<uint32_t>(Nearest(std::ceil(f * out.h / 16)));
        // The block count along the height, b, sets the stride and the width field, and the one
        // along the width, c, the height field. For 640 by 480 and f = 0.8, b = 24 and c = 32, so
        // the stride is 48 units and the size 1536 by 32.
        const uint32_t c = static_cast<uint32_t>(Nearest(std::ceil(f * out.w / 16)));
        Descriptor d = Wma(r, out.slot);
        r.SetBits(d.base, 1);
        d.Address(out.address);
        d.Stride(2 * b);
        d.Size(64 * b, c);
        r.SetBits(d.base + 0x28, 1);
    }

    constexpr uint32_t kChannelBits = 0x3Fu | 7u << 8;
    r.SetBits(regs::kWmaTiled3, 1);
    r.SetBits(kWmaTiled4, 1);
    // Bits 3 and 4 stand for write slots 3 and 4. Bits outside the mask survive: 0x7720 would
    // become 0x7018.
    for (uint32_t w : {regs::kWmaEnable, regs::kWmaMask2}) {
        r.ClearBits(w, kChannelBits);
        r.SetBits(w, 1u << 3 | 1u << 4);
    }
    r.ClearBits(regs::kWmaClearA, kChannelBits);
    r.ClearBits(regs::kWmaClearB, kChannelBits);

    for (uint32_t w : {regs::kDxc, regs::kRfv, regs::kRgs, kS2dEnable})
        r.ClearBits(w, 1);
    return 0;
}

int RegsUpdateImpl::ProduceRearStereoThirdPass() {
    CorrectOutputResForMultiPass(*m_config);
    DepthRegisterWords& r = Words();
    // Works at half the output size, with the block sizes rounded up to multiples of 8: an
    // outHeight of 500 gives hh = 250 and c8 = 256.
    const uint32_t hh = outHeight / 2u;
    const uint32_t hw = outWidth / 2u;
    const uint32_t c8 = 8 * CeilDiv(hh, 8);
    const uint32_t e8 = 8 * CeilDiv(hw, 8);

    r.SetBits(kS2dGdrControl, kS2dGdrBits);

    const uint32_t gdr = regs::kGdr;
    r.ClearBits(gdr, 1u | 1u << 4 | 1u << 5);
    r.SetBits(gdr, 1u << 1);
    r.SetField(gdr + 0x04, 0, 4, 0);
    r.SetField(gdr + 0x08, 0, 4, 0xC);
    for (uint32_t w : {0x0Cu, 0x10u}) {
        r.SetField(gdr + w, 0, 11, 0);
        // Last index, so hw and hh must be at least 1.
        r.SetField(gdr + w, 16, 11, hw - 1);
    }
    for (uint32_t w : {0x14u, 0x18u}) {
        r.SetField(gdr + w, 0, 10, 0);
        r.SetField(gdr + w, 16, 10, hh - 1);
    }

    r.SetBits(regs::kGdrRmaHead, 1);
    Descriptor in{r, regs::GdrRma(2), regs::kRmaAddress, regs::kRmaStride, regs::kRmaSize};
    r.ClearBits(in.base, 1u | 7u << 2 | 0xFFu << 8 | 1u << 27);
    r.SetBits(in.base, 1);
    r.SetField(in.base + 0x0C, 8, 9, kPackedFormat);
    in.Address(kGdrInput);
    // Fixed, unlike the output's stride. At the two bytes per element used there, 640 bytes hold
    // c8 up to 320.
    in.Stride(kGdrInputStride);
    // The rounded height goes into the width half of the word, because the plane lies turned by
    // its axes. The output below has the same turn but takes the exact hw and hh.
    r.Write(in.base + regs::kRmaSize, e8 << 16 | c8);

    Descriptor out{r, regs::GdrWma(4), regs::kWmaAddress, regs::kWmaStride, regs::kWmaSize};
    r.ClearBits(out.base, 0x1Fu | 0xFFu << 8 | 1u << 27);
    r.SetBits(out.base, 1);
    r.SetField(out.base + 0x10, 8, 9, kPackedFormat);
    out.Address(kGdrOutput);
    // Computed from the rounded c8, not from hh: 256 gives 8 units, or 512 bytes.
    out.Stride(CeilDiv(2 * c8, 64));
    r.Write(out.base + regs::kWmaSize, hw << 16 | hh);

    const uint32_t ctrl = regs::kGdrCtrl;
    r.ClearBits(ctrl, 1u << 2 | 1u << 6);
    r.SetField(ctrl, 16, 14, 0);
    for (uint32_t w : {0x04u, 0x08u, 0x0Cu})
        r.SetField(ctrl + w, 0, 14, 4);
    r.ClearBits(regs::kGdrKick, 1);
    r.SetBits(regs::kGdrKick + 0x08, 0xF);
    r.Write(regs::kGdrKick + 0x0C, e8 << 16 | c8);

    const uint32_t status = regs::kGdrStatus;
    r.SetField(status, 0, 8, 0x10);
    r.SetField(status, 16, 8, 0);
    r.Write(status + 0x04, 16);
    r.SetField(status + 0x08, 0, 8, 0);
    r.SetField(status + 0x0C, 0, 8, 0);

    // No resampling here: both views go to pass-through, and bit 17, which the first pass clears,
    // is set.
    for (unsigned v = 0; v < 2; ++v) {
        r.SetField(ViewPreBase(v), kViewModeLow, 3, kViewModePassThrough);
        r.SetBits(ViewDrBase(v), 1u << 17);
    }
    return 0;
}

int RegsUpdateImpl::ProduceRearStereoThirdPassWithCtm() {
    CorrectOutputResForMultiPass(*m_config);
    DepthRegisterWords& r = Words();
    // Counts of 16 output pixels, rounded up; times 8 below, they give half the output size as a
    // multiple of 8.
    const uint32_t a = CeilDiv(outWidth, 16);
    const uint32_t b = CeilDiv(outHeight, 16);

    r.ClearBits(kSip0, 1);
    r.SetBits(kSip1, 1u | 1u << 8 | 7u << 16);
    r.ClearBits(kSip1, 1u << 19);
    // These fields make up 0x018D3220, and the bits set in the word before them are those of
    // 0x00070101: the values that the second-pass template writes whole.
    r.SetField(kSip1 + 4, 0, 6, 32);
    r.SetField(kSip1 + 4, 8, 8, 50);
    r.SetField(kSip1 + 4, 16, 10, 397);

    // A landscape configuration puts the width count into the height field.
    const bool landscape = m_config->inputHeight < m_config->inputWidth;
    // For a 640 by 480 output, a = 40 and b = 30: landscape gives o = 320 and t = 240, otherwise o
    // = 240 and t = 320. Equal input sides count as not landscape.
    const uint32_t o = 8 * (landscape ? a : b);
    const uint32_t t = 8 * (landscape ? b : a);

    for (unsigned k = 3; k <= 5; ++k)
        r.Write(PortDesc(k), o << 16 | t);
    r.SetBits(0x80, 0xF);
    r.SetBits(0x84, 0xF);
    r.SetField(0x88, 0, 4, 0xE);
    for (uint32_t w : {regs::kKickCombinedA, regs::kKickCombinedB, regs::kKickCombinedC, 0x54u})
        r.ClearBits(w, 1);

    // The third plane is half as wide, so half the stride serves it: t = 320 gives 10, 10 and 5
    // units, the same strides as in the second-pass template.
    struct Plane {
        uint32_t stride, width;
    } const kPlanes[] = {{CeilDiv(2 * t, 64), t}, {CeilDiv(2 * t, 64), t}, {CeilDiv(t, 64), t / 2}};
    for (unsigned k = 0; k < 3; ++k) {
        Descriptor d = Rma(r, 3 + k);
        r.SetBits(d.base, 1);
        r.SetField(d.base + 0x0C, 8, 9, kPackedFormat);
        d.Address(kSipInputs[k]);
        d.Stride(kPlanes[k].stride);
        // t is a multiple of 8, so t / 2 is already a multiple of 4 and the mask leaves it as it
        // is. It would matter if the rounding of t changed.
        d.Size(k == 2 ? kPlanes[k].width & ~3u : kPlanes[k].width, o);
    }
    for (unsigned k = 0; k < 3; ++k) {
        Descriptor d = Wma(r, 12 + k);
        if (k < 2) {
            r.SetBits(d.base, 1);
        } else {
            // The third output is switched off, yet its address, stride and size are still filled
            // in.
            r.ClearBits(d.base, 1);
            r.ClearBits(d.base + 0x0C, 1);
        }
        d.Address(kSipOutputs[k]);
        d.Stride(kPlanes[k].stride);
        d.Size(kPlanes[k].width, o);
        r.SetBits(d.base + 0x28, 1u << 1);
    }

    r.SetField(regs::kRgsOutputSize, 0, 10, t - 1);
    r.SetField(regs::kRgsOutputSize, 16, 10, o - 1);
    // The value 3 in bits 12 to 14 turns on slots 12 and 13 and turns off 14, in step with the
    // loop above.
    r.SetField(regs::kWmaEnable, 12, 3, 3);
    r.SetField(kS2dSipInputs, 5, 3, 3);
    return 0;
}
