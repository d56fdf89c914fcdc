/*
 * Fills a register image for the rear wide-tele pair from constant tables, then fits the rectifier
 * to the requested size. Each template replaces whole words in three steps: the table of single
 * words, the view words, and the read and write channels, so whatever those words held before is
 * lost. The 16:9 table rewrites some words of the single-pass template and has to follow it. The
 * scaling step works differently: it reads the RG window back from the image and changes bit
 * fields, so it comes last, once the window words are in place.
 */
#include "camera/depth/engine/rear_presets.h"

#include "camera/depth/config/extracted_preset.h"
#include "camera/depth/engine/kestrel_regs.h"

using namespace depth;

namespace {

// SYNTHETIC. The templates' tuning words (the `Dsc` tables, the pre-processing, `Psb`, RG,
// `Prediction`, `Rfv` and `Rgs` coefficients) are not known here; those words keep the Tarpon
// image's values. The tables below hold the words that set the pair's sizes, modes, channels and
// enables.
struct RegWrite {
    uint32_t offset;
    uint32_t value;
};

// The height takes the upper half and the width the lower: Size(640, 480) is 0x01E00280. A width
// of 65536 or more would spill into the height.
constexpr uint32_t Size(uint32_t width, uint32_t height) {
    return height << 16 | width;
}

// A read or write channel of a template: slot, default address, stride word and size word.
struct Channel {
    // An index for regs::Rma or regs::Wma, so the same number names different blocks in a read
    // table and in a write table.
    unsigned slot;
    uint32_t address;
    // Bytes as they stand, because the field counts 64-byte units from bit 6: 0x380 is 14 units,
    // or 896 bytes.
    uint32_t stride;
    uint32_t size;
};

constexpr uint32_t kEnable = 1;

// Writes go out in table order, so if an offset appears twice the later value stays.
void Apply(DepthRegisterWords& r, const RegWrite* writes, size_t count) {
    for (size_t k = 0; k < count; ++k)
        r.Write(writes[k].offset, writes[k].value);
}
template <size_t N>
void Apply(DepthRegisterWords& r, const RegWrite (&writes)[N]) {
    Apply(r, writes, N);
}

// Slots that the table does not name keep what the image already holds, enable bit included.
template <size_t N>
void ReadChannels(DepthRegisterWords& r, const Channel (&channels)[N]) {
    for (const Channel& c : channels) {
        const uint32_t base = regs::Rma(c.slot);
        // The control word is replaced whole: its other bits become zero.
        r.Write(base + regs::kRmaControl, kEnable);
        r.Write(base + regs::kRmaAddress, c.address);
        r.Write(base + regs::kRmaStride, c.stride);
        r.Write(base + regs::kRmaSize, c.size);
    }
}

template <size_t N>
void WriteChannels(DepthRegisterWords& r, const Channel (&channels)[N]) {
    for (const Channel& c : channels) {
        const uint32_t base = regs::Wma(c.slot);
        r.Write(base + regs::kWmaControl, kEnable);
        r.Write(base + regs::kWmaAddress, c.address);
        r.Write(base + regs::kWmaStride, c.stride);
        r.Write(base + regs::kWmaSize, c.size);
    }
}

// Both view units share the pre-processing word, but the DR words may differ: the first pass sets
// bit 12 for unit 0 and not for unit 1.
void ViewWords(DepthRegisterWords& r, uint32_t pre, uint32_t dr0, uint32_t dr1) {
    r.Write(ViewPreBase(0), pre);
    r.Write(ViewPreBase(1), pre);
    r.Write(ViewDrBase(0), dr0);
    r.Write(ViewDrBase(1), dr1);
}

constexpr uint32_t kPortDesc1 = regs::kPortDesc0 + regs::kPortDescStride;
constexpr uint32_t PortDesc(unsigned k) {
    return regs::kPortDesc0 + regs::kPortDescStride * k;
}
constexpr uint32_t kRfvSize = regs::kRfv + 0x08;
constexpr uint32_t kSip0 = 0x0B000;
constexpr uint32_t kSip1 = 0x0B800;

constexpr RegWrite kSinglePass[] = {
    {regs::kTopCtrl, 0},
    {regs::kKickRead0, 0},
    {regs::kKickRead1, 0},
    {0x00074, 1},
    {0x00078, 1},
    {regs::kPortDesc0, Size(640, 480)},
    {kPortDesc1, Size(672, 480)},
    {0x09040, 0x26011C01},
    {regs::kRgRoi0A, 0x01380000},
    {regs::kRgRoi0B, 0x00E80000},
    {regs::kRgSize, 0x00EF013F},
    {kSip0, 0},
    {kSip1, 0},
    {regs::kGms, 0x0412143F},
    {regs::kRfv, 0x003C70A2},
    {kRfvSize, 0x00EF013F},
    {regs::kRgs, 0x00007023},
    {regs::kRgsOutputSize, 0x00EF013F},
    {regs::kWmaEnable, 0x725},
    {regs::kWmaMask2, 0x725},
    {0x1B038, 1},
    {0x1B03C, 0x012CB1D1},
    {0x1B040, 0},
};
// The sizes repeat those of port descriptors 0 and 1 in kSinglePass; change them together.
constexpr Channel kSinglePassReads[] = {
    {0, 0xA00000, 0x380, Size(640, 480)},
    {1, 0x1400000, 0x380, Size(672, 480)},
};
constexpr Channel kSinglePassWrites[] = {
    {1, 0x4600000, 0x280, Size(320, 240)}, {2, 0x5000000, 0x140, Size(160, 240)},
    {5, 0x3C00000, 0xFA00, 0x11F40},       {8, 0x1E00000, 0x280, Size(320, 240)},
    {9, 0x2800000, 0x280, Size(320, 240)}, {10, 0x3200000, 0x140, Size(160, 240)},
};

// These go over kSinglePass, which also writes 0x09040, so the order decides which value stays.
// Read in the layout of Size(), 0x01680280 is 640 by 360 and 0x00B40140 is 320 by 180.
constexpr RegWrite kWideOverrides[] = {
    {0x000B0, 0x01680280}, {0x000C4, 0x016802A0}, {0x01004, 0x000B3A7F}, {0x01008, 0x0016727F},
    {0x0101C, 0x000B3800}, {0x0201C, 0x000B3800}, {0x02004, 0x000B3A9F}, {0x02008, 0x0016729F},
    {0x09040, 0x26011401}, {0x090B4, 0x00AC0000}, {0x090B8, 0x00B3013F}, {0x090C4, 0x01670000},
    {0x09268, 0x00B30000}, {0x1E05C, 0x01680280}, {0x1E084, 0x016802A0}, {0x10008, 0x00016800},
    {0x10020, 0x00016800}, {0x10010, 0x001E5800}, {0x10028, 0x001E5800}, {0x10018, 0x0001A800},
    {0x10030, 0x0001A800}, {0x10034, 0x400},      {0x10038, 0x400},      {0x1003C, 0x400},
    {0x10040, 0x400},      {0x15024, 0x00A00014}, {0x1502C, 0x00A00014}, {0x17008, 0x00B3013F},
    {0x19008, 0x00B3013F}, {0x1903C, 0x0056009C}, {0x19040, 0x078A0744}, {0x19044, 0x007600BC},
    {0x19048, 0x400},      {0x1904C, 0x400},      {0x1906C, 0x400},      {0x19070, 0x400},
    {0x19058, 0x00002D00}, {0x19060, 0x0007C300}, {0x19068, 0x00003D00}, {0x1F094, 0x00B40140},
    {0x1F1F0, 0x00B40140}, {0x1F220, 0x00B40140}, {0x1F0C8, 0x00B400A0}, {0x1F250, 0x00B400A0},
};

// The mask 0x7720 has bits 5, 8, 9, 10, 12, 13 and 14 set, which are the slots of
// kFirstPassWrites. A channel added there needs its bit in both mask words too.
constexpr RegWrite kFirstPass[] = {
    {regs::kTopCtrl, 0},
    {regs::kKickRead0, 0},
    {regs::kKickRead1, 0},
    {0x00074, 3},
    {0x00078, 3},
    {regs::kPortDesc0, Size(640, 480)},
    {kPortDesc1, Size(672, 480)},
    {0x09040, 0x24011A01},
    {regs::kRgRoi0A, 0x01380000},
    {regs::kRgRoi0B, 0x00E80000},
    {regs::kRgSize, 0x00EF013F},
    {kSip0, 0x00060001},
    {kSip1, 0},
    {regs::kGms, 0x0410113F},
    {regs::kRfv, 0x003C70A2},
    {kRfvSize, 0x00EF0199},
    {regs::kRgs, 0x00207022},
    {regs::kRgsOutputSize, 0x00EF013F},
    {regs::kWmaEnable, 0x7720},
    {regs::kWmaMask2, 0x7720},
    {0x1B038, 0},
    {0x1B03C, 0},
    {0x1B040, 0},
};
constexpr Channel kFirstPassReads[] = {
    {0, 0xA00000, 0x600, Size(640, 480)},
    {1, 0x1400000, 0x600, Size(672, 480)},
};
constexpr Channel kFirstPassWrites[] = {
    {5, 0x3C00000, 0xFA00, 0x11F40},        {8, 0x1E00000, 0x280, Size(320, 240)},
    {9, 0x2800000, 0x280, Size(320, 240)},  {10, 0x3200000, 0x140, Size(160, 240)},
    {12, 0x4600000, 0x280, Size(320, 240)}, {13, 0x5000000, 0x280, Size(320, 240)},
    {14, 0x5A00000, 0x140, Size(160, 240)},
};

// Ports 3 to 5 go with read slots 3 to 5, and the mask 0x7000 with write slots 12 to 14. Port 5 is
// 320 wide although read channel 5 is 160 wide.
constexpr RegWrite kSecondPass[] = {
    {regs::kKickCombinedA, 0},
    {regs::kKickCombinedB, 0},
    {regs::kKickCombinedC, 0},
    {0x00054, 0},
    {0x00080, 0xF},
    {0x00084, 0xF},
    {0x00088, 0xE},
    {PortDesc(3), Size(320, 240)},
    {PortDesc(4), Size(320, 240)},
    {PortDesc(5), Size(320, 240)},
    {0x09040, 0x3F012E01},
    {regs::kRgRoi0A, 0x01F70000},
    {regs::kRgRoi0B, 0x01780000},
    {regs::kRgSize, 0x017F01FF},
    {kSip0, 0},
    {kSip1, 0x00070101},
    {kSip1 + 4, 0x018D3220},
    {regs::kGms, 0x00000B00},
    {regs::kRfv, 0x001C70A2},
    {kRfvSize, 0x00EF0199},
    {regs::kRgs, 0x00007022},
    {regs::kRgsOutputSize, 0x00EF013F},
    {regs::kWmaEnable, 0x7000},
    {regs::kWmaMask2, 0x7000},
    {0x1B038, 0},
    {0x1B03C, 0},
    {0x1B040, 0},
};
constexpr Channel kSecondPassReads[] = {
    {3, 0xA00000, 0x280, Size(320, 240)},
    {4, 0x1400000, 0x280, Size(320, 240)},
    {5, 0x1E00000, 0x140, Size(160, 240)},
};
constexpr Channel kSecondPassWrites[] = {
    {12, 0x2800000, 0x280, Size(320, 240)},
    {13, 0x3200000, 0x280, Size(320, 240)},
    {14, 0x3C00000, 0x140, Size(160, 240)},
};

// A signed 10-bit field of the RG window words.
int32_t Signed10(uint32_t word, unsigned low) {
    // Bit 9 is the sign, so the range is -512 to 511: 0x138 gives 312 and 0x3FF gives 1023 - 1024
    // = -1.
    const int32_t v = static_cast<int32_t>(word >> low & 0x3FF);
    return v & 0x200 ? v - 0x400 : v;
}

// Words of the `Rgs` block, from its base.
constexpr uint32_t kRgsScaleWords[] = {0x98, 0xA8, 0xF4, 0x104};
constexpr uint32_t kRgsShiftXWords[] = {0xA0, 0xFC};
constexpr uint32_t kRgsShiftYWords[] = {0xAC, 0x108};
constexpr uint32_t kRgsHalfWindowWords[] = {0x2C, 0x30, 0x34, 0x38};
// Takes the same two halves as the words above, but in 10-bit fields instead of 11-bit ones.
constexpr uint32_t kRgsHalfWindowNarrow = 0x3C;
constexpr uint32_t kRgsResamplerScale0 = 0x214;
// Eight resamplers at this step put the scale words at 0x214 to 0x2F4 from the block's base.
constexpr uint32_t kRgsResamplerStride = 0x20;
constexpr unsigned kRgsResamplers = 8;
constexpr uint32_t kRgsInputWindow = 0x90;
constexpr uint32_t kRgsInputWindowLow = 0x7F6;
constexpr uint32_t kRgsHalfWidth = 0x54;
constexpr uint32_t kRgsHalfHeight = 0x58;
constexpr uint32_t kRgsInputSize = 0x08;
constexpr uint32_t kRgsMode = 3;

}  // namespace

void RegsUpdate_RearSdofV8xWideTele(DepthRegisterWords& r) {
    Apply(r, kSinglePass);
    ViewWords(r, 0x40000001, 0xFFF00703, 0xFFF00703);
    // The pre-processing taps: a unit first tap, the others zero; the upper bits stay.
    for (unsigned v = 0; v < 2; ++v) {
        const uint32_t base = ViewPreBase(v);
        // Four words with 19-bit taps come first, then eight words with 20-bit taps.
        for (uint32_t tap = 0x2C; tap <= 0x38; tap += 4)
            r.SetField(base + tap, 0, 19, tap == 0x2C ? 1 : 0);
        for (uint32_t tap = 0x3C; tap <= 0x58; tap += 4)
            r.SetField(base + tap, 0, 20, tap == 0x3C ? 1 : 0);
    }
    ReadChannels(r, kSinglePassReads);
    WriteChannels(r, kSinglePassWrites);
}

// Not a template by itself: it sets no read or write channels through the channel tables and
// relies on the single-pass words being there.
void RegsUpdate_RearSdofWideOverrides(DepthRegisterWords& r) {
    Apply(r, kWideOverrides);
}

void RearStereoTeleWideCtm1stPassTemplate(DepthRegisterWords& r) {
    Apply(r, kFirstPass);
    ViewWords(r, 0x40000000, 0xFFF01004, 0xFFF00004);
    ReadChannels(r, kFirstPassReads);
    WriteChannels(r, kFirstPassWrites);
}

void RearStereoTeleWideCtm2ndPassTemplate(DepthRegisterWords& r) {
    Apply(r, kSecondPass);
    ViewWords(r, 0x20000001, 0x3FE38702, 0x3FE38702);
    ReadChannels(r, kSecondPassReads);
    WriteChannels(r, kSecondPassWrites);
}

void RegsUpdate_RearSdofScaleRgs(const PCEDepthConfig& config, DepthRegisterWords& r) {
    const double rw = config.sensorCropWidth;
    const double rh = config.sensorCropHeight;
    const double fw = config.targetWidth;
    const double fh = config.targetHeight;
    const uint32_t windowX = r.Read(regs::kRgRoi0A);
    const uint32_t windowY = r.Read(regs::kRgRoi0B);
    // f and l are the window's low corner, cx and cy its extent. The single-pass words 0x01380000
    // and 0x00E80000 give f = 0, cx = 312, l = 0, cy = 232.
    const int32_t f = Signed10(windowX, 0);
    const int32_t cx = Signed10(windowX, 16) - f;
    const int32_t l = Signed10(windowY, 0);
    const int32_t cy = Signed10(windowY, 16) - l;

    // The window counts as 8 wider and higher than its extent: 312 + 8 = 320, so a target of 640
    // gives g = 2. If the window words were still zero, g would be fw / 8, which is why a template
    // must run first.
    double g = fw / (cx + 8);
    double m = fh / (cy + 8);
    // The first part centres the target in the crop, the second moves the window's corner to it.
    // With crop and target both 640 wide, f = 0 and g = 2, ox is 0 + 3.5 * 2 = 7.
    double ox = (rw - fw) / 2 + (3.5 - f) * g;
    double oy = (rh - fh) / 2 + (3.5 - l) * m;
    // One scale for both axes, the larger; the other axis is centred again.
    if (g < m) {
        // At scale m the window spans m * (cx + 8) pixels, and the difference from the crop is
        // split between both sides. For a 320 by 240 window and a 640 by 600 crop and target, g =
        // 2 and m = 2.5, so ox = 8.75 + (640 - 800) / 2 = -71.25.
        ox = (3.5 - f) * m + (rw - m * (cx + 8)) / 2;
        g = m;
    } else if (m < g) {
        oy = (3.5 - l) * g + (rh - g * (cy + 8)) / 2;
        m = g;
    }
    const double s = g;

    const uint32_t base = regs::kRgs;
    // With 24 fraction bits in a 26-bit field the scale has to stay below 4.
    for (uint32_t w : kRgsScaleWords)
        r.SetField(base + w, 0, 26, static_cast<uint32_t>(FixedPoint(s, 24)));
    // The shift can be negative; the cast to uint32_t keeps its two's complement bits for the
    // field.
    for (uint32_t w : kRgsShiftXWords)
        r.SetField(base + w, 0, 25, static_cast<uint32_t>(FixedPoint(ox, 12)));
    for (uint32_t w : kRgsShiftYWords)
        r.SetField(base + w, 0, 25, static_cast<uint32_t>(FixedPoint(oy, 12)));

    // Half of the widened window: 160 and 120 for a 320 by 240 one.
    const uint32_t hx = static_cast<uint32_t>((cx + 8) / 2);
    const uint32_t hy = static_cast<uint32_t>((cy + 8) / 2);
    for (uint32_t w : kRgsHalfWindowWords) {
        r.SetField(base + w, 0, 11, hx);
        r.SetField(base + w, 16, 11, hy);
    }
    r.SetField(base + kRgsHalfWindowNarrow, 0, 10, hx);
    r.SetField(base + kRgsHalfWindowNarrow, 16, 10, hy);

    // The same scale again with 17 fraction bits, so it must be written whenever the 24-bit one
    // changes.
    for (unsigned k = 0; k < kRgsResamplers; ++k)
        r.SetField(base + kRgsResamplerScale0 + kRgsResamplerStride * k, 0, 23,
                   static_cast<uint32_t>(FixedPoint(s, 17)));

    const uint32_t cropWidth = config.sensorCropWidth;
    const uint32_t cropHeight = config.sensorCropHeight;
    // 11 bits hold at most 2047, so the crop can be up to 2038 wide here.
    r.SetField(base + kRgsInputWindow, 16, 11, cropWidth + 9);
    r.SetField(base + kRgsInputWindow, 0, 11, kRgsInputWindowLow);
    r.SetField(base + kRgsHalfWidth, 0, 18, cropWidth / 2);
    r.SetField(base + kRgsHalfHeight, 0, 18, cropHeight / 2);
    // Size minus one in 10 bits allows crops up to 1024; a crop of 0 would wrap round to the
    // largest value.
    r.SetField(base + kRgsInputSize, 0, 10, cropWidth - 1);
    r.SetField(base + kRgsInputSize, 16, 10, cropHeight - 1);
    // The low three bits of the single-pass template's 0x7023 are already 3, so after that
    // template the word does not change.
    r.SetField(base, 0, 3, kRgsMode);
}
