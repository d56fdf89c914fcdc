// The data-movement side of the register image: input port sizes and formats, the read channels
// of the two views (and of the SIP inputs), the write channels of the requested outputs and the
// channel masks. The addresses written here are defaults; the driver writes each frame's buffers
// into the same words.

#include <cmath>
#include <cstdio>

#include "camera/depth/config/depth_register_words.h"
#include "camera/depth/config/extracted_preset.h"
#include "camera/depth/config/view_config.h"
#include "camera/depth/engine/RegsUpdate.h"
#include "camera/depth/engine/gms_math.h"

using namespace depth;

namespace {

// Spacing of the default buffers: the address helpers multiply it by a small index k, and the
// product fits 32 bits up to k = 409.
constexpr uint32_t kAddressUnit = 0xA00000;
constexpr uint32_t kMask = regs::kWmaEnable;
constexpr uint32_t kMask2 = regs::kWmaMask2;

// Converts a line length to stride units of 64, rounding up so that a partly filled unit still
// gets room: 1280 gives 20 and 1281 gives 21.
uint32_t St(double n) {
    return static_cast<uint32_t>(Nearest(std::ceil(n / 64)));
}

// Packs a view's size as the port words expect it, height in the upper half and width in the
// lower: 640 x 480 becomes 0x01E00280.
uint32_t Size(const CamParams& c, bool working) {
    return working ? (c.workingHeight & 0xFFFF) << 16 | (c.workingWidth & 0xFFFF)
                   : (c.sensorHeight & 0xFFFF) << 16 | (c.sensorWidth & 0xFFFF);
}

// Thin wrapper over the register image that keeps the bit positions of the channel words in one
// place. It holds a reference, so its writes land directly in the caller's words, and an instance
// can be made wherever one is needed.
struct Dma {
    DepthRegisterWords& r;

    void RmaEnable(unsigned s, bool on = true) { r.SetField(regs::Rma(s), 0, 1, on); }
    // The field is nine bits wide, so it covers bit 16 as well as the code in bits 8-15: 0x104
    // sets code 4 and bit 16, while 1 sets code 1 and clears bit 16.
    void RmaFormat(unsigned s, uint32_t v) { r.SetField(regs::Rma(s) + 0x0C, 8, 9, v); }
    void RmaAddress(unsigned s, uint32_t k) {
        // The address goes in as a count of 64, at bit 6, so bits 6-31 end up holding the plain
        // address: k = 1 stores 0x28000 in the field, which reads back as 0xA00000 in the word.
        r.SetField(regs::Rma(s) + regs::kRmaAddress, 6, 26, k * kAddressUnit >> 6);
    }
    void RmaStride(unsigned s, uint32_t v) {
        r.SetField(regs::Rma(s) + regs::kRmaStride, 6, 24, v);
    }
    void RmaSize(unsigned s, uint32_t w, uint32_t h) {
        r.SetField(regs::Rma(s) + regs::kRmaSize, 0, 14, w);
        r.SetField(regs::Rma(s) + regs::kRmaSize, 16, 14, h);
    }
    void WmaEnable(unsigned s, bool on = true) { r.SetField(regs::Wma(s), 0, 1, on); }
    void WmaAddress(unsigned s, uint32_t k) {
        r.SetField(regs::Wma(s) + regs::kWmaAddress, 6, 26, k * kAddressUnit >> 6);
    }
    void WmaStride(unsigned s, uint32_t v) {
        r.SetField(regs::Wma(s) + regs::kWmaStride, 6, 24, v);
    }
    void WmaSize(unsigned s, uint32_t w, uint32_t h) {
        r.SetField(regs::Wma(s) + regs::kWmaSize, 0, 14, w);
        r.SetField(regs::Wma(s) + regs::kWmaSize, 16, 14, h);
    }
    // A requested output: enabled, with its default address, stride, size and mask bit.
    void Output(unsigned s, uint32_t address, uint32_t stride, uint32_t w, uint32_t h,
                uint32_t maskBit) {
        // maskBit is passed apart from the slot because the two don't follow one rule: slots 0 and
        // 1 use bits 0x002 and 0x001. Passing 0 leaves the mask word as it is, for callers that
        // set the bits themselves.
        WmaEnable(s);
        WmaAddress(s, address);
        WmaStride(s, stride);
        WmaSize(s, w, h);
        r.SetBits(kMask, maskBit);
    }
    void LowNibble(uint32_t offset, uint32_t v) { r.SetField(offset, 0, 4, v); }
    // Bits 0-3 = v with bits 4-6 kept and bit 7 cleared.
    void PortFormat(uint32_t offset, uint32_t v) {
        LowNibble(offset, v);
        r.ClearBits(offset, 0x80);
    }
    // The write channels' format words for integer (not half-float) output.
    void IntegerOutputFormats() {
        r.ClearBits(0x1A008, 3);
        r.ClearBits(0x1A01C, 3);
        r.SetField(0x1A028, 0, 16, 0);
        r.SetField(0x1A00C, 24, 2, 1);
        r.SetField(0x1A020, 24, 2, 2);
        r.SetField(0x1A014, 0, 16, 0x1FFF);
    }
    // Gives the same low nibble 0xD as PortFormat(offset, 0xD) and also keeps bits 4-6, but sets
    // bit 7 where PortFormat clears it.
    void PortFormatFixed(uint32_t offset) { r.Write(offset, (r.Read(offset) & 0xFFFFFFF1) | 0x8D); }
};

}  // namespace

// Works in layers: settings shared by the presets first, then the requested outputs and the SIP
// channels, and last a block per preset that replaces some of those words. Moving a preset block
// up would let the general writes undo it. Returns 0, or -1 for an input bit depth without a table
// row.
int RegsUpdateImpl::ProduceDmaConfig(const PCEDepthConfig& config) {
    DepthRegisterWords& r = Words();
    Dma d{r};
    const uint32_t id = config.presetId;
    const CamParams& cam0 = m_calibration.cams[0];
    const CamParams& cam1 = m_calibration.cams[1];
    const bool stereo = isAllStereo(id);
    // p is the view read at working size on port 1, q the one read at sensor size on port 0. By
    // default they are cameras 1 and 0; swapped views or an all-stereo preset exchange them.
    const CamParams& p = !config.swapViews && !stereo ? cam1 : cam0;
    const CamParams& q = !config.swapViews && !stereo ? cam0 : cam1;

    r.Write(regs::kPortDesc0, Size(q, false));
    r.Write(regs::kPortDesc0 + regs::kPortDescStride, Size(p, true));
    d.LowNibble(0x74, 2);
    d.PortFormat(0x78, 0xD);
    for (uint32_t w = 0x3C; w <= 0x54; w += 4)
        r.ClearBits(w, 1);
    r.ClearBits(0x00, 3);

    // These presets read both views in 16-line groups at working size, camera 0 on channel 0
    // whatever p and q are. A 640 x 480 view gives size 2560 x 30 and stride 80. Presets 29 and 30
    // replace the sizes and strides again further down.
    if (PresetIn(id, {22, 25, 29, 30})) {
        for (uint32_t w : {0x1B028u, 0x1B02Cu}) {
            r.SetBits(w, 4);
            r.ClearBits(w, 2);
        }
        d.RmaSize(1, (4 * cam1.workingWidth) % 4096, cam1.workingHeight / 16);
        d.RmaStride(1, (cam1.workingWidth + 7) / 8);
        d.RmaSize(0, (4 * cam0.workingWidth) % 4096, cam0.workingHeight / 16);
        d.RmaStride(0, (cam0.workingWidth + 7) / 8);
    } else {
        for (uint32_t w : {0x1B028u, 0x1B02Cu})
            r.ClearBits(w, 4);
        d.RmaSize(0, q.sensorWidth, q.sensorHeight);
        d.RmaStride(0, St(packValue));
        // The second view is read in lines of L units, m image lines each.
        const uint32_t u = p.workingWidth >> 1;
        // A stride must be a whole number of 64s, so m image lines are joined until their length
        // is one. Working width 640 gives u = 320, l = 320 and m = 1; width 648 gives u = 324, l =
        // 5184, m = 16, a size width of 2592 and a stride of 81.
        const uint32_t l = Algo::Lcm(u, 64);
        // A width below 2 makes u zero; the test avoids dividing by it and leaves a size of 0 x 0.
        const uint32_t m = u ? l / u : 0;
        d.RmaSize(1, m * (p.workingWidth >> 2), m ? p.workingHeight / m : 0);
        d.RmaStride(1, l >> 6);
    }
    for (uint32_t w : {0x1B028u, 0x1B02Cu})
        r.ClearBits(w, 1);
    d.RmaEnable(0);
    d.RmaEnable(1);
    d.RmaAddress(0, 1);
    d.RmaAddress(1, 2);
    d.RmaFormat(1, 0x104);
    // Bit 16 holds the inverse of packFlagA. The code written to this word further down must leave
    // the bit alone.
    r.SetField(regs::Rma(0) + 0x0C, 16, 1, packFlagA ? 0 : 1);

    if (!fp16) {
        d.IntegerOutputFormats();
    } else {
        r.SetBits(0x1A008, 3);
        r.SetBits(0x1A01C, 3);
        r.SetField(0x1A020, 24, 2, 2);
        r.SetField(0x1A00C, 24, 2, 2);
    }

    struct Format {
        uint32_t bits, code, port;
    } constexpr kFormats[] = {{10, 1, 3}, {12, 4, 5}, {13, 4, 7}, {14, 4, 9}, {15, 4, 11}};
    // Stays null when no row matches inputBits. The function then returns -1 with the words above
    // already changed, so a failed call doesn't leave the register image as it was.
    const Format* format = nullptr;
    for (const Format& f : kFormats)
        if (f.bits == inputBits)
            format = &f;
    if (!format) {
        std::printf("Input bits %d is not supported!\n", static_cast<int>(inputBits));
        return -1;
    }
    // Eight bits here rather than the nine of RmaFormat(), which would overwrite bit 16 set from
    // packFlagA.
    r.SetField(regs::Rma(0) + 0x0C, 8, 8, format->code);
    // Replaces the provisional 2 written near the top: 10-bit input gives 3, or 2 with packFlagB
    // set.
    d.LowNibble(0x74, format->port - (packFlagB ? 1 : 0));

    const uint32_t w0 = cam0.workingWidth;
    const uint32_t h2 = cam0.workingHeight >> 1;
    const CamParams& target = m_cams.cams[0];
    // Size for outputs 0, 1 and 2: the caller's output size when cropping, otherwise the target
    // camera's working size.
    const uint32_t w = config.cropToOutput ? outWidth : target.workingWidth;
    const uint32_t h = config.cropToOutput ? outHeight : target.workingHeight;
    const uint16_t mask = config.outputMask;
    // Output 3 fills two write slots, one per view, which share the single mask bit 0x008.
    // Output() isn't used, so the slots get no default address here.
    if (mask & 1u << 3) {
        d.WmaEnable(3);
        d.WmaEnable(4);
        d.WmaStride(4, St(p.workingWidth >> 1));
        d.WmaStride(3, St(viewInWidth >> 1));
        d.WmaSize(4, p.workingWidth >> 2, p.workingHeight);
        d.WmaSize(3, viewInWidth >> 2, viewInHeight);
        r.SetBits(kMask, 0x008);
        r.SetBits(regs::kWmaTiled3, 1);
    }
    // Outputs 8, 9 and 10 are half the working size of camera 0. For 640 x 480, slots 8 and 9 get
    // 320 x 240 with stride 10, and slot 10 gets 160 x 240 with stride 5.
    if (mask & 1u << 8)
        d.Output(8, 3, St(2 * (w0 >> 1)), w0 >> 1, h2, 0x100);
    if (mask & 1u << 9)
        d.Output(9, 8, St(2 * (w0 >> 1)), w0 >> 1, h2, 0x200);
    if (mask & 1u << 10)
        d.Output(10, 9, St(w0 >> 1), w0 >> 2, h2, 0x400);
    // The mask bits of outputs 1 and 0 are crossed: slot 1 sets 0x001 and slot 0 sets 0x002.
    // Deriving them from the slot number would switch on the wrong output.
    if (mask & 1u << 1)
        d.Output(1, 4, St(2.0 * w), w, h, 0x001);
    if (mask & 1u << 2)
        d.Output(2, 7, St(w), w / 2, h, 0x004);
    if (mask & 1u << 0)
        d.Output(0, 5, St(2.0 * w), w, h, 0x002);
    // A single line of 8000 entries; its stride of 1000 units is 64000, or 8 for each entry.
    if (mask & 1u << 5)
        d.Output(5, 6, 1000, 8000, 1, 0x020);
    // Output 4 has no write slot set up here, just its mask bit and bit 0 of 0x1A034. Presets 12
    // and 13 clear both again below.
    if (mask & 1u << 4) {
        r.SetBits(kMask, 0x010);
        r.SetBits(0x1A034, 1);
    }
    r.ClearBits(0x1C000, 1);
    r.SetBits(kMask2, 1u << 0 | 1u << 1 | 1u << 8);

    if (sipEnable) {
        const uint32_t sw = w0 >> 1;
        // The three SIP outputs pass mask bit 0 because their bits 12-14 are set together once the
        // slots are filled.
        d.Output(12, 20, St(2 * sw), sw, h2, 0);
        r.SetBits(regs::Wma(12) + 0x28, 2);
        d.Output(13, 21, St(2 * sw), sw, h2, 0);
        r.SetBits(regs::Wma(13) + 0x28, 2);
        d.Output(14, 22, St(sw), w0 >> 2, h2, 0);
        r.SetBits(regs::Wma(14) + 0x0C, 1);
        r.SetBits(regs::Wma(14) + 0x28, 2);
        for (unsigned k = 2; k <= 4; ++k)
            r.Write(regs::kPortDesc0 + regs::kPortDescStride * k, h2 << 16 | sw);
        r.SetBits(kMask, 7u << 12);
        for (uint32_t word : {0x48u, 0x4Cu, 0x50u, 0x54u})
            r.ClearBits(word, 1);
        r.SetBits(0x80, 0xF);
        r.SetBits(0x84, 0xF);
        d.LowNibble(0x88, 0xE);
        // Read channels 3 and 4 share one layout and channel 5 has half its width and stride. With
        // a camera 0 width of 640 that is 320 entries at stride 10 against 160 at stride 5.
        for (unsigned s : {3u, 4u, 5u}) {
            d.RmaAddress(s, s == 3 ? 24 : s == 4 ? 25 : 26);
            d.RmaStride(s, s == 5 ? St(sw) : St(2 * sw));
            d.RmaSize(s, s == 5 ? w0 >> 2 : sw, h2);
            d.RmaFormat(s, 0x104);
            d.RmaEnable(s);
        }
        r.SetBits(0x1B00C, 1u << 5);
    }

    // From here on the requested outputs can be overruled. Preset 11 clears mask bits 0-5 and 8-10
    // and sets bit 4, so outputs asked for above lose their bits there, while SIP bits 12-14
    // survive.
    if (id == 11) {
        ProduceFrontRgbIr1stPassOverrides(config);
    } else if (id == 12 || id == 13) {
        // Both sides are padded to a multiple of 16 because the view is read in 16-line groups: a
        // width of 648 becomes 656, giving a size width of 2624 and a stride of 82.
        const uint32_t a = 16 * ((p.workingWidth + 15) / 16);
        const uint32_t b = 16 * ((p.workingHeight + 15) / 16);
        r.Write(regs::kPortDesc0 + regs::kPortDescStride, b << 16 | a);
        d.PortFormatFixed(0x78);
        d.RmaSize(1, 4 * a, b / 16);
        d.RmaStride(1, a / 8);
        d.WmaEnable(3);
        // The scaled width is rounded up to a multiple of 8 before lines are joined as for channel
        // 1 above. Width 1300 at scale 0.5 gives 656, so u = 328, l = 2624, m = 8, a size width of
        // 1312 and a stride of 41.
        const uint32_t c =
            static_cast<uint32_t>(Nearest(8 * std::ceil(m_shift.viewScale * q.sensorWidth / 8)));
        const uint32_t e =
            static_cast<uint32_t>(Nearest(8 * std::ceil(m_shift.viewScale * q.sensorHeight / 8)));
        const uint32_t u = c / 2;
        const uint32_t l = Algo::Lcm(u, 64);
        const uint32_t m = u ? l / u : 0;
        // The height is rounded up here, so a last group with fewer than m lines is still counted.
        d.WmaSize(3, m * (c / 4),
                  m ? static_cast<uint32_t>(Nearest(std::ceil(static_cast<float>(e) / m))) : 0);
        d.WmaStride(3, l >> 6);
        r.SetBits(regs::kWmaTiled3, 1);
        r.ClearBits(0x1A034, 1);
        r.ClearBits(kMask, 0x010);
    } else if (id == 22 || id == 25) {
        if (id == 25) {
            for (uint32_t word : {0x10000u, 0x16000u, 0x19000u, 0x1B038u, 0x1B048u, 0x0B800u})
                r.ClearBits(word, 1);
        }
        // Camera 0 goes to port 0 and camera 1 to port 1, both at working size, to match the
        // channel sizes chosen for these presets above.
        r.Write(regs::kPortDesc0, Size(cam0, true));
        r.Write(regs::kPortDesc0 + regs::kPortDescStride, Size(cam1, true));
        d.PortFormatFixed(0x74);
        d.PortFormatFixed(0x78);
        r.ClearBits(kMask, 0x018);
        r.SetField(0x1A02C, 0, 2, 2);
        r.Write(0x1A084, r.Read(0x1A084) & 0xFFFFF8C0);
        r.Write(0x1A088, r.Read(0x1A088) & 0xFFFFF8C0);
        // Replaces the low six bits by bit 5 alone and adds bits 8-10, which drops bits 0 and 1
        // set for every preset earlier.
        r.Write(kMask2, (r.Read(kMask2) & 0xFFFFFFC0) | 0x720);
        d.WmaEnable(0, false);
        // Slot 1 is switched on whether or not output 1 was requested.
        d.WmaEnable(1);
        d.WmaAddress(1, 8);
        const uint32_t t = (cam0.workingHeight + 15) / 16;
        d.WmaStride(1, 2 * t);
        const uint32_t size = regs::Wma(1) + regs::kWmaSize;
        // The picture is stored on its side: the height field gets width / 16 and the width field
        // gets t * 64. For 640 x 480, t is 30, so the word holds 1920 x 40, and the stride of 60
        // units is 2 for each of the 1920 entries. The masks keep bits 14, 15, 30 and 31 of the
        // old word.
        r.Write(size, (r.Read(size) & 0xC000C000) |
                          ((((cam0.workingWidth & 0x3FFF0) << 12) | (t & 0xFF) << 6) & 0x3FFF3FFF));
        r.SetBits(regs::Wma(1) + 0x28, 1);
        d.WmaEnable(2, false);
    } else if (id == 29 || id == 30) {
        // Both views are read at sensor size here, so the port words, sizes, strides and formats
        // set for these presets above are all written again.
        r.Write(regs::kPortDesc0 + regs::kPortDescStride, Size(cam1, false));
        r.Write(regs::kPortDesc0, Size(cam0, false));
        d.PortFormat(0x74, 3);
        d.PortFormat(0x78, 3);
        // 1.25 per pixel is four 10-bit pixels in five bytes. The wider view decides, so one
        // stride serves both channels: a width of 1280 gives 1600 / 64 = 25.
        const uint32_t stride = static_cast<uint32_t>(
            Nearest(std::ceil(1.25 * std::max(cam0.sensorWidth, cam1.sensorWidth) / 64)));
        d.RmaEnable(0);
        d.RmaSize(0, cam0.sensorWidth, cam0.sensorHeight);
        d.RmaStride(0, stride);
        // Code 1 is the 10-bit code of kFormats, used whatever inputBits says. The nine-bit write
        // also clears the bit taken from packFlagA.
        d.RmaFormat(0, 1);
        d.RmaEnable(1);
        d.RmaSize(1, cam1.sensorWidth, cam1.sensorHeight);
        d.RmaStride(1, stride);
        d.RmaFormat(1, 1);
        r.Write(0x1A084, r.Read(0x1A084) & 0xFFFFF8C0);
        r.Write(0x1A088, r.Read(0x1A088) & 0xFFFFF8C0);
        d.WmaEnable(3, false);
        d.WmaEnable(4, false);
        d.WmaEnable(0, false);
        // Clears bits 3-5, then sets bits 0-2, 5 and 8-10, so outputs 3 and 4 are masked off even
        // if they were requested.
        r.Write(kMask, (r.Read(kMask) & 0xFFFFFFC7) | 0x727);
        r.SetField(0x1A02C, 0, 2, 2);
        r.Write(kMask2, (r.Read(kMask2) & 0xFFFFFFC0) | 0x720);
        d.WmaEnable(2);
        r.ClearBits(regs::Wma(2), 1u << 27);
        r.ClearBits(regs::Wma(1), 1u << 27);
        if (sipEnable)
            d.WmaEnable(1, false);
        for (uint32_t word : {0xD8u, 0xECu, 0x100u, 0x114u, 0x128u, 0x13Cu, 0x160u})
            r.Write(word, 0);
        r.SetBits(0x1A0B0, 2);
        for (uint32_t word : {0x1F078u, 0x1F0ACu})
            r.Write(word, r.Read(word) & 0xFF80FF80);
        r.ClearBits(0x1F0A4, 3);
        r.ClearBits(0x1F0D4, 3);
    } else {
        r.ClearBits(kMask2, 1u << 4);
    }
    return 0;
}

// The front pair's first pass reads the colour frame a quarter turned on read channel 1 and
// writes the turned view on write slot 4.
int RegsUpdateImpl::ProduceFrontRgbIr1stPassOverrides(const PCEDepthConfig& config) {
    DepthRegisterWords& r = Words();
    Dma d{r};
    const uint32_t w = config.inputWidth;
    const uint32_t h = config.inputHeight;
    constexpr int32_t kTurnedPhase = -90864;
    constexpr uint32_t kUnitStep = 131072;  // scale 1 in 1/131072
    constexpr uint32_t kModeResample = 1;
    constexpr uint32_t kModePassThrough = 2;

    const uint32_t pre1 = ViewPreBase(1);
    // The window fields hold the last index, one less than the size, with the turned width h in
    // the low part and w above it.
    r.SetField(pre1 + 0x08, 0, 12, h - 1);
    r.SetField(pre1 + 0x08, 12, 12, w - 1);
    r.SetField(pre1 + 0x04, 0, 11, h - 1);
    r.SetField(pre1 + 0x04, 11, 11, w - 1);
    r.SetField(pre1 + 0x1C, 0, 11, 0);
    r.SetField(pre1 + 0x1C, 11, 11, w - 1);
    r.SetField(pre1, 29, 3, kModeResample);
    r.ClearBits(pre1, 1);
    for (uint32_t word : {0x0Cu, 0x10u})
        r.SetField(pre1 + word, 0, 30, static_cast<uint32_t>(kTurnedPhase));
    for (uint32_t word : {0x14u, 0x18u})
        r.SetField(pre1 + word, 0, 18, kUnitStep);
    SetViewPreSmoothingTaps(r, 1);
    r.SetField(ViewPreBase(0), 29, 3, kModePassThrough);
    r.SetBits(ViewPreBase(0), 1);

    r.Write(regs::Rma(0) + 0x0C, 0);
    r.ClearBits(0x090A4, 1u << 28);
    r.Write(regs::kPortDesc0 + regs::kPortDescStride, w << 16 | h);
    r.SetBits(ViewDrBase(0), 1u << 12 | 1u << 17);
    r.ClearBits(ViewDrBase(1), 1u << 17);
    r.SetBits(ViewDrBase(1), 1u << 12);
    r.ClearBits(0x1B028, 1);
    r.SetBits(0x1B028, 4);
    r.ClearBits(0x1B02C, 4);
    r.SetBits(0x1B02C, 1);
    r.Write(regs::kPortDesc0, 0);
    r.ClearBits(0x3C, 1);
    r.ClearBits(0x40, 1);

    // Channel 0 has no part in this pass: it is disabled and its format, stride, size and port
    // words are zeroed so that nothing of the general setup remains in them.
    d.RmaEnable(0, false);
    r.Write(regs::Rma(0) + regs::kRmaStride, 0);
    r.Write(regs::Rma(0) + regs::kRmaSize, 0);
    d.RmaEnable(1);
    d.RmaSize(1, h, w);
    if (packFlagA && inputBits == 10) {
        d.RmaFormat(1, 1);
        d.LowNibble(0x78, 3);
        d.RmaStride(1, St(packValue));
    } else {
        d.RmaFormat(1, 0x104);
        d.LowNibble(0x78, 0xF);
        // Two bytes per pixel in units of 64, which is h / 32: 480 gives 15.
        d.RmaStride(1, h >> 5);
    }
    r.ClearBits(0x78, 0x80);

    // The turned view is written w wide and h high, padded to 16 and stored in 16-line groups.
    // Size and stride follow the formulas presets 12 and 13 use to read channel 1, so a change on
    // one side needs the same change on the other.
    const uint32_t a = 16 * ((w + 15) / 16);
    const uint32_t b = 16 * ((h + 15) / 16);
    d.WmaEnable(4);
    d.WmaSize(4, (4 * a) % 4096, b / 16);
    r.SetBits(regs::Wma(4) + 0x28, 1);
    d.WmaAddress(4, 3);
    d.WmaStride(4, St(8.0 * a));

    r.ClearBits(regs::kWmaTiled3, 1);
    r.SetBits(0x1A034, 1);
    // Clears bits 0-5 and 8-10 and sets bit 4 in both words, leaving output 4 as the one selected
    // among those bits.
    for (uint32_t word : {kMask, kMask2})
        r.Write(word, (r.Read(word) & 0xFFFFF8C0) | 0x10);
    for (uint32_t word : {0x1A084u, 0x1A088u})
        r.Write(word, r.Read(word) & 0xFFFFF8C0);
    return 0;
}

namespace {

// A size word's width (bits 0-9) and height (bits 16-25), each one less than the size. The fields
// are read unsigned: a 640 x 480 output holds 639 there, which a signed reading would make a
// negative width.
struct WindowSize {
    uint32_t w, h;
};
// Undoes the minus-one coding: a stored 639 gives 640, and ten bits reach at most 1024.
WindowSize DecodeSize(uint32_t word) {
    return {(word & 0x3FF) + 1, (word >> 16 & 0x3FF) + 1};
}

}  // namespace

// Takes its sizes from the register image instead of the calibration, so the two size words and
// both port words must be written before this call. Of the read channels it sets just the default
// addresses.
int RegsUpdateImpl::ProduceRearSDoFDmaConfig() {
    DepthRegisterWords& r = Words();
    Dma d{r};
    for (uint32_t w = regs::kKickRead0; w <= 0x54; w += 4)
        r.ClearBits(w, 1);
    r.ClearBits(regs::kTopCtrl, 3);
    d.RmaAddress(0, 1);
    d.RmaAddress(1, 2);

    if (!fp16) {
        d.IntegerOutputFormats();
    } else {
        r.SetBits(0x1A008, 3);
        r.SetBits(0x1A01C, 3);
        r.SetField(0x1A020, 24, 2, 0);
        r.SetField(0x1A00C, 24, 2, 1);
        r.SetField(0x1A014, 0, 16, 0xFFFF);
        r.SetField(0x1A028, 0, 16, 0xFFFF);
    }

    const WindowSize rg = DecodeSize(r.Read(regs::kRgSize));
    const WindowSize rgs = DecodeSize(r.Read(regs::kRgsOutputSize));
    const uint32_t port0 = r.Read(regs::kPortDesc0);
    const uint32_t port1 = r.Read(regs::kPortDesc0 + regs::kPortDescStride);
    const int32_t p0w = static_cast<int16_t>(port0 & 0xFFFF);
    const int32_t p0h = static_cast<int16_t>(port0 >> 16);
    const int32_t p1w = static_cast<int16_t>(port1 & 0xFFFF);
    const int32_t p1h = static_cast<int16_t>(port1 >> 16);
    const uint16_t mask = m_config->outputMask;
    if (mask & 1u << 3) {
        d.WmaEnable(3);
        d.WmaEnable(4);
        // Slot 3 follows port 0 and slot 4 follows port 1, at half the port's width and height: a
        // 1280 x 960 port gives 640 x 480 with stride 10.
        d.WmaStride(3, St(p0w / 2));
        d.WmaStride(4, St(p1w / 2));
        d.WmaSize(3, static_cast<uint32_t>(p0w / 2), static_cast<uint32_t>(p0h / 2));
        d.WmaSize(4, static_cast<uint32_t>(p1w / 2), static_cast<uint32_t>(p1h / 2));
        r.SetBits(kMask, 0x008);
        r.SetBits(regs::kWmaTiled3, 1);
    }
    // Slots, default addresses and mask bits match ProduceDmaConfig(); outputs 8-10 take the first
    // decoded size and outputs 0-2 the second.
    if (mask & 1u << 8)
        d.Output(8, 3, St(2.0 * rg.w), rg.w, rg.h, 0x100);
    if (mask & 1u << 9)
        d.Output(9, 8, St(2.0 * rg.w), rg.w, rg.h, 0x200);
    if (mask & 1u << 10)
        d.Output(10, 9, St(rg.w), rg.w / 2, rg.h, 0x400);
    if (mask & 1u << 1)
        d.Output(1, 4, St(2.0 * rgs.w), rgs.w, rgs.h, 0x001);
    if (mask & 1u << 2)
        d.Output(2, 7, St(rgs.w), rgs.w / 2, rgs.h, 0x004);
    if (mask & 1u << 0)
        d.Output(0, 5, St(2.0 * rgs.w), rgs.w, rgs.h, 0x002);
    if (mask & 1u << 5)
        d.Output(5, 6, 1000, 8000, 1, 0x020);
    if (mask & 1u << 4) {
        r.SetBits(kMask, 0x010);
        r.SetBits(0x1A034, 1);
    }
    r.ClearBits(0x1C000, 1);
    r.SetBits(kMask2, 1u << 0 | 1u << 1 | 1u << 8);
    return 0;
}
