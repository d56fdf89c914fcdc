/*
 * Builds the register packets for vision pipe 1, runs them with a time limit and reads the results
 * back. The static helpers only fill a configuration structure: a reset comes first, then the
 * resize and multi-scale values are laid over it, and setConfig turns the outcome into packets.
 * setConfig also derives opFlags, which later decides the output slot, whether the DMAs are
 * programmed and whether results are read. When a run times out, the state of both pipes in both
 * banks is logged.
 */
#include "camera/IspEngine/Fennel/CIspOperationVisPipeFennel.h"

#include <cstring>

#include "camera/IspEngine/driver/Fennel/CISPLogicalDMAFennel.h"
#include "kfx/core/CLogger.h"
#include "kfx/core/log.h"
#include "platform/arithmetic.h"

namespace {

constexpr uint8_t kSections[] = {45};
constexpr uint32_t kInputDma = 235;
constexpr uint32_t kOutputDma = 237;
constexpr uint32_t kBlock = 0x7C000;
// The stage words run from 0x7C034 to 0x7C438, but the look-up table's control and port (the
// phase-pixel unit's 0x14 and 0x18) lie among them: the words go in two packets around the pair,
// since a write to the control moves the table's index and a write to the port fills an entry.
constexpr uint32_t kStageWords = kBlock + 0x34;
constexpr uint32_t kLutControl = 0x7C048;
constexpr uint32_t kLutPort = 0x7C04C;
constexpr uint32_t kStageWordCount = 258;
constexpr uint32_t kWordsBeforeLut = (kLutControl - kStageWords) / 4;
constexpr uint32_t kWordsAfterLut = kStageWordCount - kWordsBeforeLut - 2;
static_assert(kWordsBeforeLut == 5 && kWordsAfterLut == 251);
constexpr uint32_t kCompletion = 0x30000;
constexpr int kWaitTicks = 100;

// Converts to 16.16 fixed point: 1.5 becomes 98304. A value too large for 32 bits is clamped
// rather than wrapped.
uint32_t Fixed1616(double value) {
    return platform::SaturateCast<uint32_t>(value * 65536.0);
}

}  // namespace

CIspOperationVisPipeFennel::CIspOperationVisPipeFennel(
    const char* name, CObject* parent, const sCIspGeneralProcessGCPrimConf_VisPipesKey* config,
    void* memory, uint32_t bytes)
    : CIspOperationFennel(name, parent, 17, kSections, 1, memory, bytes, kValueBytes) {
    // Without a configuration no packets are built here, and setConfig has to be called before the
    // first Operate.
    if (config) {
        setConfig(*config);
    }
}

// Gives both halves a known start, with the stage held in reset. It wipes the whole structure, so
// it must come before configRes and configMms, whose values it would otherwise erase.
void CIspOperationVisPipeFennel::configReset(sCIspGeneralProcessGCPrimConf_VisPipesKey& c) {
    std::memset(&c, 0, sizeof c);
    for (sCIspGeneralProcessVisPipeHalf& half : c.half) {
        half.stageMode = 8;
        half.stageReset = 1;
        half.mms0 &= ~1u;
        half.stageFlags &= ~1u;
    }
}

// Fills one half and selects its stage. setConfig takes its stage words from half[1] alone, so a
// resize meant for the hardware needs secondHalf true. The multi-scale words, flags, settings and
// table of the half are left as they were.
void CIspOperationVisPipeFennel::configRes(sCIspGeneralProcessGCPrimConf_VisPipesKey& c,
                                           const ResizeConfig& r, bool secondHalf) {
    c.stageSelect = secondHalf ? 2 : 1;
    c.inputWidth = r.inWidth;
    c.inputHeight = r.inHeight;
    sCIspGeneralProcessVisPipeHalf& half = c.half[secondHalf ? 1 : 0];
    half.stageMode = 8;
    // Releases the reset that configReset had set for this half.
    half.stageReset = 0;
    half.downscaleX = r.downscaleX;
    half.downscaleY = r.downscaleY;
    half.outWidth = r.outWidth;
    half.outHeight = r.outHeight;
    half.cropX = r.cropX;
    half.cropY = r.cropY;
    half.stepX = r.stepX;
    half.stepY = r.stepY;
    half.invStepX = r.invStepX;
    half.invStepY = r.invStepY;
}

void CIspOperationVisPipeFennel::configMms(sCIspGeneralProcessGCPrimConf_VisPipesKey& c,
                                           const sCIspGeneralProcessParamVisPipeMMS& mms,
                                           bool secondHalf) {
    // Only the three words are copied. The flag for the multi-scale stage is bit 0 of stageFlags,
    // which the caller sets separately.
    sCIspGeneralProcessVisPipeHalf& half = c.half[secondHalf ? 1 : 0];
    half.mms0 = mms.mms0;
    half.mms1 = mms.mms1;
    half.mms2 = mms.mms2;
}

// Derives the scaler's fixed-point values from a crop window in pixels. For a crop 1920 wide and
// an output 640 wide, the step is 3.0, stored as 196608, and its inverse is stored as 21845. Crop
// and output sizes must be non-zero, because both are used as divisors.
void CIspOperationVisPipeFennel::getResizeConfig(ResizeConfig& out, const ResizeUserConfig& in) {
    out.inWidth = in.inWidth;
    out.inHeight = in.inHeight;
    out.outWidth = in.outWidth;
    out.outHeight = in.outHeight;
    // Three fraction bits: a crop start of 10.5 pixels becomes 84.
    out.cropX = platform::SaturateCast<uint32_t>(in.cropX * 8.0f);
    out.cropY = platform::SaturateCast<uint32_t>(in.cropY * 8.0f);
    const float stepX = static_cast<float>(static_cast<double>(in.cropWidth) / in.outWidth);
    const float stepY = static_cast<float>(static_cast<double>(in.cropHeight) / in.outHeight);
    out.stepX = Fixed1616(stepX);
    out.stepY = Fixed1616(stepY);
    out.invStepX = Fixed1616(1.0f / stepX);
    out.invStepY = Fixed1616(1.0f / stepY);
    // Both flags follow from either axis, so shrinking the width alone marks the height as well. A
    // step of exactly 1.0 is not a downscale.
    out.downscaleX = out.downscaleY = stepX > 1.0f || stepY > 1.0f;
}

// Rebuilds all packets from the shared words and half[1]. The earlier packets are dropped first,
// so a call replaces the previous configuration entirely.
void CIspOperationVisPipeFennel::setConfig(const sCIspGeneralProcessGCPrimConf_VisPipesKey& c) {
    const sCIspGeneralProcessVisPipeHalf& half = c.half[1];
    // Bit 0 is set for every configuration, and bit 1 copies the second-output flag. Operate,
    // configDMA and ReadAllResultFromHW test bit 0, so they depend on this having run.
    opFlags = static_cast<uint8_t>(1 | (half.stageFlags & 2));
    ClearPackets();
    uint32_t* head = AddPacket(kBlock, 2);
    uint32_t* before = AddPacket(kStageWords, kWordsBeforeLut);
    uint32_t* after = AddPacket(kLutPort + 4, kWordsAfterLut);
    KFX_ASSERT(head != nullptr && before != nullptr && after != nullptr);
    head[0] = c.stageSelect & 3;
    head[1] = half.stageMode & 0xF;
    // Stage word k of 0x7C034 onwards; the table's control and port are no stage words.
    auto word = [before, after](uint32_t k) -> uint32_t& {
        KFX_ASSERT(k < kWordsBeforeLut || k >= kWordsBeforeLut + 2);
        // Word 4 is before[4] at 0x7C044, and word 7 is after[0] at 0x7C050, the first address
        // past the port.
        return k < kWordsBeforeLut ? before[k] : after[k - kWordsBeforeLut - 2];
    };
    uint32_t n = 0;
    word(n++) = (c.inputWidth & 0x3FFFu) | (c.inputHeight & 0x1FFFu) << 16;
    // The order here is the register order. Moving an entry moves its value to another register.
    const uint32_t fields[] = {half.stageReset, half.downscaleX, half.downscaleY, half.outWidth,
                               half.outHeight,  half.cropX,      half.cropY,      half.stepX,
                               half.stepY,      half.invStepX,   half.invStepY,   half.mms0,
                               half.mms1,       half.mms2,       half.stageFlags};
    for (uint32_t v : fields) {
        // Words 1 to 4 take stageReset to outWidth. At 5 the count jumps over the control and the
        // port, so outHeight goes to word 7 and stageFlags ends up in word 17.
        if (n == kWordsBeforeLut) {
            n += 2;
        }
        word(n++) = v;
    }
    // n is 18 here, already past the gap, so no second jump is needed. Words 18 to 257 take
    // settings[0] to settings[239].
    for (uint32_t i = 0; n < kStageWordCount; i++) {
        word(n++) = half.settings[i];
    }
    if (half.stageFlags & 4) {
        uint32_t* control = AddPacket(kLutControl, 1);
        uint32_t* lut = AddPacket(kLutPort, 1156, true);
        KFX_ASSERT(control != nullptr && lut != nullptr);
        // The control packet is added ahead of the port packet, because the index must be placed
        // before the entries are written.
        control[0] = 0x10000;
        std::memcpy(lut, half.lut, sizeof half.lut);
    }
}

// Programs the input from slot 0 and the output from slot 2; slot 1 has no channel here. Returns
// -1 when a present buffer has a format or an alignment that cannot be expressed.
int CIspOperationVisPipeFennel::configDMA(CISPLogicalDMAManagerFennel* manager,
                                          const _sBufferInfo* infos, uint32_t count) {
    DisableDmas(manager);
    if (!(opFlags & 1)) {
        return 0;
    }
    auto program = [](CISPLogicalDMAFennel* dma, const _sBufferInfo& info, bool input) {
        uint32_t format;
        uint32_t pixel;
        const uint32_t code = info.format;
        // Format 0 counts in bytes. For an input, bit 6 is masked off before the comparison, so
        // 0x48 counts as code 8 and passes; for an output, any code above 7 does.
        if (code == 0 || (input ? (code & 0x3F) > 7 : code > 7)) {
            format = 0, pixel = 1;
        } else if (code == 1) {
            format = 4, pixel = 2;
        } else if (code >= 4 && code <= 7) {
            format = 8 - code, pixel = 2;  // codes 4 to 7: formats 4, 3, 2, 1
        } else {
            return false;  // codes 2 and 3 have no format here
        }
        // The base address must be a multiple of 64, so the remainder moves into the horizontal
        // offset, counted in pixels. Address 0x1030 with 2-byte pixels gives base 0x1000 and
        // offset 24. An odd remainder has no whole pixel offset and is refused.
        const uint32_t rest = static_cast<uint32_t>(info.address % 64);
        if (rest % pixel != 0) {
            return false;
        }
        dma->format = format;
        // Only an input with bit 6 set gets pack type 0: code 0x48 does, code 8 does not.
        dma->packType = input ? ((code > 1 && (code & 0x40)) ? 0 : 1) : 1;
        dma->width = static_cast<uint16_t>(info.width);
        dma->height = static_cast<uint16_t>(info.height);
        dma->stride = static_cast<uint16_t>(info.stride);
        dma->baseAddress = info.address & ~uint64_t{63};
        dma->offsetX = rest / pixel;
        dma->offsetY = 0;
        dma->layoutFlag = 1;
        return true;
    };
    CISPLogicalDMAFennel* in = manager->GetDma(kInputDma, 0);
    CISPLogicalDMAFennel* out = manager->GetDma(kOutputDma, 0);
    const bool inPresent = count > 0 && infos[0].valid;
    const bool outPresent = count > 2 && infos[2].valid;
    // Both channels are checked before either is enabled, so a bad output buffer does not leave
    // the input running alone.
    if ((inPresent && !program(in, infos[0], true)) ||
        (outPresent && !program(out, infos[2], false))) {
        return -1;
    }
    in->Enable(inPresent);
    out->Enable(outPresent);
    return 0;
}

int CIspOperationVisPipeFennel::Operate(CIspOperationRuntimeResourceFennel& resource,
                                        const _sBufferInfo& input, const _sBufferInfo* outputs,
                                        uint32_t outputCount, void* result) {
    _sBufferInfo slots[3] = {};
    slots[0] = input;
    slots[0].valid = 1;
    if (outputCount > 0) {
        // The slot must match the one configDMA reads, which is 2 while bit 0 of opFlags is set.
        // Only outputs[0] is used, and with no outputs the output channel stays off.
        slots[opFlags & 1 ? 2 : 1] = outputs[0];
        slots[opFlags & 1 ? 2 : 1].valid = 1;
    }
    resource.completionMask = kCompletion;
    const int status = Run(resource, slots, 3, result, 0, kWaitTicks);
    if (status == 1) {
        // The pipe's state for the developer; the operation fails rather than stopping the
        // firmware, and its resource is released as usual.
        LogTimeout(status);
    }
    return status;
}

void CIspOperationVisPipeFennel::LogTimeout(int status) const {
    auto word = [](uint32_t bank, uint32_t offset) {
        uint32_t v = 0;
        // A bank that is not mapped reads as 0, so a zero in the log does not prove that the
        // register was zero.
        if (CIspHWRegConfig::pHWBank[bank]) {
            CIspHWRegConfig::pHWBank[bank]->ReadRegValue(offset, v);
        }
        return v;
    };
    KFX_ERROR_ALWAYS("VisPipe timeout after 100ms %d", status);
    KFX_ERROR_ALWAYS("VisPipe lastbank %u bankCount (%u %u)", LastBank(), BankCount(0),
                     BankCount(1));
    const char* names[] = {"VisPipe BusySrcFE %u",      "VisPipe BusySrcBE %u",
                           "VisPipe BusyDstFE %u",      "VisPipe BusyDstBE %u",
                           "VisPipe srcDoneFeIrqEn %u", "VisPipe srcDoneBeIrqEn %u",
                           "VisPipe srcDoneFeIrq %u",   "VisPipe srcDoneBeIrq %u"};
    // Matched to the names above by position, so both lists must change together. These are read
    // from bank 0 only.
    const uint32_t offsets[] = {0x514, 0x518, 0x51C, 0x520, 0x8C, 0x90, 0x94, 0x98};
    for (uint32_t i = 0; i < 8; i++) {
        KFX_ERROR_ALWAYS(names[i], word(0, offsets[i]));
    }
    // The stage status words of vision pipes 0 and 1 in both banks.
    const uint32_t stage[] = {0x34, 0x128, 0x1E0, 0x23C, 0x24C, 0x3E4, 0x40C, 0x1F0, 0x21C};
    struct sLines {
        const char* pair[4];
        const char* single;
    };
    // Indexed by bank, then pipe: in "pdp0(1)" the 0 is the pipe and the 1 is the bank.
    static constexpr sLines kLines[2][2] = {
        {{{"VisPipe pdp0(0) %u dpr0(0) %u", "VisPipe pre0(0) %u lut0(0) %u",
           "VisPipe vnf0(0) %u res0(0) %u", "VisPipe ygoc0(0) %u rvc0(0) %u"},
          "VisPipe mms0(0) %u"},
         {{"VisPipe pdp1(0) %u dpr1(0) %u", "VisPipe pre1(0) %u lut1(0) %u",
           "VisPipe vnf1(0) %u res1(0) %u", "VisPipe ygoc1(0) %u rvc1(0) %u"},
          "VisPipe mms1(0) %u"}},
        {{{"VisPipe pdp0(1) %u dpr0(1) %u", "VisPipe pre0(1) %u lut0(1) %u",
           "VisPipe vnf0(1) %u res0(1) %u", "VisPipe ygoc0(1) %u rvc0(1) %u"},
          "VisPipe mms0(1) %u"},
         {{"VisPipe pdp1(1) %u dpr1(1) %u", "VisPipe pre1(1) %u lut1(1) %u",
           "VisPipe vnf1(1) %u res1(1) %u", "VisPipe ygoc1(1) %u rvc1(1) %u"},
          "VisPipe mms1(1) %u"}},
    };
    for (uint32_t bank = 0; bank < 2; bank++) {
        for (uint32_t pipe = 0; pipe < 2; pipe++) {
            const uint32_t b = pipe ? 0x7C000 : 0x78000;
            auto v = [&](uint32_t i) { return word(bank, b + stage[i]); };
            const sLines& text = kLines[bank][pipe];
            KFX_ERROR_ALWAYS(text.pair[0], v(0), v(1));
            KFX_ERROR_ALWAYS(text.pair[1], v(2), v(3));
            KFX_ERROR_ALWAYS(text.pair[2], v(4), v(5));
            KFX_ERROR_ALWAYS(text.single, v(6));
            KFX_ERROR_ALWAYS(text.pair[3], v(7), v(8));
        }
    }
}

void CIspOperationVisPipeFennel::ReadAllResultFromHW(uint32_t bank, void* data) {
    KFX_ASSERT(bank <= 1);
    KFX_ASSERT(NULL != CIspHWRegConfig::pHWBank[bank]);
    // A caller that wants no results passes null, which is accepted silently.
    if (!data) {
        return;
    }
    sResult& r = *static_cast<sResult*>(data);
    // Cleared first, so that a run without bit 0 of opFlags reports zeros rather than old values.
    r = {};
    if (!(opFlags & 1)) {
        return;
    }
    CIspHWRegConfig* hw = CIspHWRegConfig::pHWBank[bank];
    auto word = [hw](uint32_t offset) {
        uint32_t v = 0;
        hw->ReadRegValue(offset, v);
        return v;
    };
    r.first = word(0x7C420);
    const uint32_t split = word(0x7C424);
    r.low = static_cast<uint16_t>(split);
    r.high = static_cast<uint16_t>(split >> 16);
    // The upper half sits at the higher address: 1 in 0x7C42C and 0x10 in 0x7C428 give
    // 0x100000010.
    r.second = uint64_t{word(0x7C42C)} << 32 | word(0x7C428);
    r.third = uint64_t{word(0x7C434)} << 32 | word(0x7C430);
}
