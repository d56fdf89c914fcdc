/*
 * Converts the settings of the ISP's memory interfaces into register writes collected in an
 * action. The manager creates a DMA object the first time GetDma asks for it and finds the DMAs of
 * a source or destination through its sections. A flow typically disables a section, fills in the
 * DMAs it needs, and calls Convert2HWActionForSection; each object then appends its main block,
 * followed by compression, companion and patch words where its kind and capability have them.
 * Settings stay in the objects between conversions, and bits the settings do not cover come from
 * the default register image.
 */
#include "camera/IspEngine/driver/Fennel/CISPLogicalDMAFennel.h"

#include <cstdio>

#include <algorithm>

#include "camera/IspEngine/CIspHWRegConfig.h"
#include "camera/IspEngine/Fennel/CISPRegAction.h"
#include "camera/IspEngine/Fennel/CPIODMA.h"
#include "camera/IspEngine/Fennel/IspSharedMemory.h"
#include "camera/IspEngine/IspEngineTypes.h"
#include "camera/common/util/pixel_format.h"
#include "kfx/core/CLogger.h"
#include "kfx/core/log.h"
#include "kfx/memory/CBundle.h"
#include "kfx/os/heap.h"
#include "platform/arithmetic.h"
#include "platform/memory.h"

namespace {

constexpr uint32_t kPatchPosition = 0x90564;
constexpr uint32_t kPatchLength = 0x90568;
constexpr uint32_t kPatchOff = 0x8010;

// Gives 0 without a default image, so a DMA can be constructed before there is one.
// Convert2HWAction reads the defaults again for that reason.
uint32_t Default(const CIspHWRegConfig* defaults, uint32_t offset) {
    uint32_t value = 0;
    if (defaults) {
        const_cast<CIspHWRegConfig*>(defaults)->ReadRegValue(offset, value);
    }
    return value;
}

// The DMA ids of each register section, as runs of ids. Companion ids among them convert to no
// register words of their own.
struct sIdRun {
    uint16_t first;
    uint16_t last;
};
// Unused runs are zero and would read as a run holding DMA 0, so count has to match the runs
// filled in.
struct sSectionRuns {
    uint8_t count;
    sIdRun runs[5];
};
// Indexed by section number, so the order of rows matters and an empty section still needs its
// row. Section 4 holds {5, 5} and {8, 8}, which SectionDmas expands to ids 5 and 8.
constexpr sSectionRuns kSectionDmas[kIspSectionCount] = {
    {0, {}},
    {1, {{1, 1}}},
    {2, {{0, 0}, {3, 3}}},
    {1, {{6, 6}}},
    {2, {{5, 5}, {8, 8}}},
    {1, {{11, 11}}},
    {2, {{10, 10}, {13, 13}}},
    {1, {{16, 16}}},
    {2, {{15, 15}, {18, 18}}},
    {1, {{20, 20}}},
    {0, {}},
    {1, {{23, 23}}},
    {1, {{25, 25}}},
    {1, {{27, 27}}},
    {1, {{29, 29}}},
    {1, {{31, 31}}},
    {1, {{33, 33}}},
    {1, {{34, 34}}},
    {1, {{35, 42}}},
    {1, {{43, 50}}},
    {1, {{51, 57}}},
    {1, {{58, 64}}},
    {1, {{65, 65}}},
    {1, {{66, 66}}},
    {1, {{67, 71}}},
    {1, {{72, 76}}},
    {0, {}},
    {1, {{77, 81}}},
    {1, {{82, 82}}},
    {1, {{83, 85}}},
    {3, {{86, 91}, {93, 94}, {96, 98}}},
    {2, {{99, 103}, {105, 115}}},
    {2, {{116, 119}, {121, 132}}},
    {5, {{133, 134}, {136, 136}, {138, 138}, {140, 140}, {142, 143}}},
    {1, {{144, 147}}},
    {4, {{148, 149}, {151, 154}, {156, 159}, {161, 165}}},
    {5, {{166, 166}, {168, 171}, {173, 179}, {181, 181}, {183, 184}}},
    {3, {{185, 185}, {187, 187}, {189, 190}}},
    {1, {{191, 192}}},
    {0, {}},
    {2, {{193, 195}, {197, 198}}},
    {1, {{199, 213}}},
    {1, {{214, 231}}},
    {0, {}},
    {1, {{232, 234}}},
    {1, {{235, 237}}},
    {1, {{238, 243}}},
    {1, {{244, 246}}},
    {1, {{247, 249}}},
    {1, {{250, 253}}},
    {1, {{254, 256}}},
    {1, {{257, 259}}},
    {1, {{260, 264}}},
    {0, {}},
    {1, {{265, 276}}},
    {1, {{277, 292}}},
    {1, {{293, 308}}},
    {0, {}},
};

}  // namespace

// ---- One DMA ------------------------------------------------------------------------------------

CISPLogicalDMAFennel::CISPLogicalDMAFennel(const char* name, CObject* parent, uint32_t id,
                                           uint8_t compressionOn)
    : CISPLogicalDMA(name, parent), dmaId(id) {
    // The id indexes the per-DMA tables below, so it must be in range before they are read.
    KFX_ASSERT(id < kIspDmaIdCount);
    regOffset = IspDmaBlock(id).start;
    kind = IspDmaKind(id);
    lengthShift = kIspDmaLengthShift[id];
    capability = kIspDmaCapability[id];
    compEnable = compressionOn;
    patchCapable = id == kPatchDma;
    const CIspHWRegConfig* defaults = CIspHWRegConfig::pDefaultHWRegValue;
    defaultControl = Default(defaults, regOffset);
    defaultWord1 = Default(defaults, regOffset + 4) & 0x07FF07FF;
    defaultWord2 = Default(defaults, regOffset + 8) & 0x01FF00FF;
    // Bit 0 says the DMA has companion words. Bit 4 selects the frame form, where bit 3 adds a
    // second pair; otherwise the linear form applies, where bits 1 and 2 add compWordA and
    // compWordB. A capability of 0x19 thus means frame form with the second pair. Later methods
    // test most of these pointers to see which words exist.
    if (capability & 1) {
        m_frameForm = (capability & 0x10) != 0;
        if (m_frameForm) {
            frameWords = static_cast<uint32_t*>(_kfxCalloc(4, 4));
            if (capability & 8) {
                secondPair = static_cast<uint32_t*>(_kfxCalloc(2, 4));
            }
        } else {
            cmpnControl = static_cast<uint32_t*>(_kfxCalloc(3, 4));
            // The length field starts at bit 6, so 0x40 is a length of 1.
            cmpnControl[1] = 0x40;
            cmpnContext = static_cast<uint32_t*>(_kfxCalloc(5, 4));
            if (capability & 2) {
                // In the layout DMACmpnConfig uses, 0x4001 is level 0x40 in bits 8 to 15 with the
                // enable bit set.
                compWordA = static_cast<uint32_t*>(_kfxCalloc(1, 4));
                *compWordA = 0x4001;
            }
            if (capability & 4) {
                compWordB = static_cast<uint32_t*>(_kfxCalloc(1, 4));
                *compWordB = 0x4001;
            }
        }
    }
}

CISPLogicalDMAFennel::~CISPLogicalDMAFennel() {
    // The object owns these arrays. Which of them were allocated depends on the capability, so the
    // whole set is handed over.
    for (uint32_t* words :
         {frameWords, secondPair, cmpnControl, cmpnContext, compWordA, compWordB}) {
        _kfxFree(words);
    }
}

// Switching off also drops the patch, so the next conversion writes its off value. Switching on
// does not bring it back; SetupPatchDma has to be called again.
void CISPLogicalDMAFennel::Enable(bool on) {
    enable = on;
    if (!on) {
        patchEnable = 0;
    }
}

// Selects a row of TileSize. It has an effect only while Compression works out the layout itself,
// that is, before DMACompBfrConfig has been called.
void CISPLogicalDMAFennel::DMACompTileModeConfig(uint8_t mode) {
    tileMode = mode;
}

// The mode and shift set the header size: a tile takes 4 << (shift + mode) bytes, and 1 << mode
// tile rows share one header row.
void CISPLogicalDMAFennel::DMACompHdrModeConfig(uint8_t mode, uint8_t shift, uint8_t flagA,
                                                uint8_t flagB) {
    hdrMode = mode;
    hdrShift = shift;
    compFlagA = flagA;
    compFlagB = flagB;
}

// Supplies a finished layout. From then on Compression takes these values instead of deriving them
// from width, height and format, so they must be given anew when the frame size changes.
void CISPLogicalDMAFennel::DMACompBfrConfig(uint64_t headerStride, uint64_t headerSize,
                                            uint64_t body, uint64_t length_, uint64_t extra) {
    hdrStride = headerStride;
    hdrSize = headerSize;
    bodyAddress = body;
    bodyLength = length_;
    compExtra = extra;
    compLayoutSet = 1;
}

// Merges the given fields into the stored words and leaves other bits as they were. The cmpn part
// applies to the linear form and is ignored for a DMA without cmpnControl; the comp part reaches
// whichever of the two comp words exist. Nothing is written to the hardware until conversion.
void CISPLogicalDMAFennel::DMACmpnConfig(const _sCmpnDmaParameterCmpn* cmpn,
                                         const _sCmpnDmaParameterComp* comp) {
    if (cmpn && cmpnControl) {
        // Bits 0 to 2 take the mode and bit 4 the context select, while bit 3 is kept: select 1
        // with mode 3 gives 0x13 in these bits.
        cmpnControl[0] =
            (cmpnControl[0] & ~0x17u) | (cmpn->contextSelect & 1u) << 4 | (cmpn->mode & 7u);
        cmpnControl[1] = (cmpnControl[1] & 0x3Fu) | (cmpn->cmpnLength & 0x3FFFFFFu) << 6;
        cmpnControl[2] = (cmpnControl[2] & ~0x1FFFu) | (cmpn->cmpnValue & 0x1FFFu);
        const uint32_t contexts[4] = {cmpn->context0, cmpn->context1, cmpn->context2,
                                      cmpn->context3};
        // The low six bits of each word survive, and the fifth word is not touched. The contexts
        // reach the registers only if contextChanged is set when AppendLinearForm runs.
        for (uint32_t i = 0; i < 4; i++) {
            cmpnContext[i] = (cmpnContext[i] & 0x3Fu) | (contexts[i] & 0x3FFFFFFu) << 6;
        }
    }
    if (comp) {
        for (uint32_t* word : {compWordA, compWordB}) {
            if (word) {
                *word = (*word & ~0xFF01u) | uint32_t{comp->level} << 8 | (comp->enableBit & 1u);
            }
        }
    }
}

// Ignored for a DMA without the frame form. The words are taken over whole, unlike the merged
// fields of DMACmpnConfig.
void CISPLogicalDMAFennel::DMAFrmCmpnConfig(const _sCmpnDmaParameterFrmCmpn* frame) {
    if (!frameWords || !frame) {
        return;
    }
    for (uint32_t i = 0; i < 4; i++) {
        frameWords[i] = frame->words[i];
    }
    if (secondPair) {
        secondPair[0] = frame->words[4];
        secondPair[1] = frame->words[5];
    }
}

// Keeps the pointer to the table, not its contents, so the table must stay valid until the
// conversion that sends it.
void CISPLogicalDMAFennel::SetupPatchDma(bool on, uint64_t x, uint64_t y, uint64_t len, void* table,
                                         uint64_t tableBytes) {
    patchEnable = on;
    patchX = static_cast<uint32_t>(x);
    patchY = static_cast<uint32_t>(y);
    patchLength = static_cast<uint32_t>(len);
    patchTable = table;
    patchTableBytes = tableBytes;
}

// The offsets follow the word order in BlockWords: the address is word 4 for reads and linear
// writes, but word 5 for frame and wide writes, which have an extra word before the format.
void CISPLogicalDMAFennel::GetDmaInfo(uint32_t& addressRegister, uint32_t& isRead) const {
    switch (kind) {
    case eIspDmaKind::ReadFrame:
    case eIspDmaKind::ReadLinear:
    case eIspDmaKind::ReadWide:
        addressRegister = regOffset + 16, isRead = 1;
        break;
    case eIspDmaKind::WriteFrame:
    case eIspDmaKind::WriteWide:
        addressRegister = regOffset + 20, isRead = 0;
        break;
    case eIspDmaKind::WriteLinear:
        addressRegister = regOffset + 16, isRead = 0;
        break;
    default:
        addressRegister = regOffset, isRead = 1;
        break;
    }
}

// The three shapes differ in form but each covers 128 pixels. The assertion guards the table
// index.
void CISPLogicalDMAFennel::TileSize(uint8_t mode, uint32_t& width_, uint32_t& height_) {
    KFX_ASSERT(mode <= 2);
    static constexpr uint32_t kTiles[3][2] = {{128, 1}, {32, 4}, {16, 8}};
    width_ = kTiles[mode][0];
    height_ = kTiles[mode][1];
}

// Fills out, which needs room for 17 words, and returns how many of them to write. A companion
// returns 0 although out[0] is set, as Convert2HWAction reads that word in any case.
uint32_t CISPLogicalDMAFennel::BlockWords(uint32_t* out) const {
    // Just bit 0 comes from enable, and the rest of the word keeps its default.
    uint32_t control = (defaultControl & ~1u) | (enable & 1u);
    if (ctrlMode != -1) {
        control = (control & ~0xCu) | (static_cast<uint32_t>(ctrlMode) & 3) << 2;
    }
    out[0] = control;
    if (kind == eIspDmaKind::Companion) {
        return 0;
    }
    // A disabled DMA needs nothing but its control word with bit 0 clear; its other registers are
    // left as they are.
    if (!enable) {
        return 1;
    }
    const uint32_t w1 = defaultWord1 & 0x07FF07FF;
    const uint32_t w2 = defaultWord2 & 0x01FF00FF;
    // Format 5 with packType 1 and both flags 0 gives 0x10502. The flags are not masked, so they
    // must be 0 or 1: a fmtFlagA of 2 would set bit 19, which belongs to fmtFlagB.
    const uint32_t f = 2 | (format & 0xFF) << 8 | (packType & 1) << 16 | uint32_t{fmtFlagA} << 18 |
                       uint32_t{fmtFlagB} << 19;
    // Drops the low six bits, so a buffer should start on a 64-byte boundary: 0x80001234 would
    // reach the register as 0x80001200.
    const uint32_t a = static_cast<uint32_t>(baseAddress) & ~0x3Fu;
    // With compression on, the plain stride is 0 and the compression block carries the header
    // stride. Otherwise the value is cut down to a multiple of 64, so 1000 becomes 960.
    const uint32_t s = compEnable ? 0 : stride & 0xFFC0u;
    const uint32_t l = uint32_t{layoutFlag} << 20 | (layoutNibble & 0xFu) << 16 | layoutValue;
    const uint32_t offsets = (offsetY & 0x1FFF) << 16 | (offsetX & 0x1FFF);
    // 640 by 480 packs to 0x01E00280, lines in the upper half.
    const uint32_t size = (height & 0x3FFFu) << 16 | (width & 0x3FFFu);
    switch (kind) {
    case eIspDmaKind::ReadFrame: {
        const uint32_t w[] = {control, w1, w2, f, a, s, offsets, size, l};
        std::copy(std::begin(w), std::end(w), out);
        return 9;
    }
    case eIspDmaKind::ReadLinear:
    case eIspDmaKind::WriteLinear: {
        // The length is counted in units of 1 << lengthShift bytes, and a remainder is dropped:
        // with a shift of 6, 4096 bytes become 64 units, but 100 bytes become 1.
        const uint32_t w[] = {control,           w1, w2, 0, a, (length >> lengthShift) & 0x3FFFFFF,
                              m_defaultWord6 & 1};
        std::copy(std::begin(w), std::end(w), out);
        return 7;
    }
    case eIspDmaKind::ReadWide: {
        // The wide form gives offsets and sizes a word each, where the frame form packs two into
        // one.
        const uint32_t w[] = {control,           w1,    w2,     f, a, s, offsetX & 0xFFFFF,
                              offsetY & 0xFFFFF, width, height, l};
        std::copy(std::begin(w), std::end(w), out);
        return 11;
    }
    case eIspDmaKind::WriteFrame: {
        // Word 3 holds the window flags, which moves the format and all words behind it one place
        // further than in a read. The window comes last, as a start pair and an end pair.
        const uint32_t w[] = {control,
                              w1,
                              w2,
                              uint32_t{windowFlagA} | uint32_t{windowFlagB} << 1,
                              f,
                              a,
                              s,
                              offsets,
                              size,
                              l,
                              m_defaultWord10 & 3,
                              (cropY0 & 0x1FFFu) << 16 | (cropX0 & 0x1FFFu),
                              (cropY1 & 0x3FFFu) << 16 | (cropX1 & 0x3FFFu)};
        std::copy(std::begin(w), std::end(w), out);
        return 13;
    }
    case eIspDmaKind::WriteWide: {
        // The window is ordered differently from the frame form: both X values come first, then
        // both Y values. Word 3 is 0 here instead of the window flags.
        const uint32_t w[] = {control,
                              w1,
                              w2,
                              0,
                              f,
                              a,
                              s,
                              offsetX & 0xFFFFF,
                              offsetY & 0xFFFFF,
                              width,
                              height,
                              l,
                              m_defaultWord12 & 3,
                              cropX0,
                              cropX1,
                              cropY0,
                              cropY1};
        std::copy(std::begin(w), std::end(w), out);
        return 17;
    }
    default:
        return 1;
    }
}

// Sends a run of consecutive registers in whichever way the action works. The limit of 17 words,
// the size of the largest block, applies to the list of single writes and not to PIO mode.
void CISPLogicalDMAFennel::Append(CISPRegActionFennel* action, uint32_t offset,
                                  const uint32_t* words, uint32_t count) const {
    if (count == 0) {
        return;
    }
    if (action->PioMode()) {
        action->AddContentsUisngPio(offset, words, count);
        return;
    }
    CISPRegAction::sWrite writes[17];
    KFX_ASSERT(count <= 17);
    for (uint32_t i = 0; i < count; i++) {
        writes[i] = {offset + 4 * i, words[i]};
    }
    action->AddWrites(writes, count);  // a batch without room is dropped whole
}

// Works out where the compressed frame's header and body lie, either from the supplied layout or
// from the frame size, with the header at baseAddress and the body right behind it.
CISPLogicalDMAFennel::sCompression CISPLogicalDMAFennel::Compression(
    uint32_t defaultControlWord) const {
    sCompression c{};
    const uint32_t base = static_cast<uint32_t>(baseAddress);
    if (compLayoutSet) {
        c.headerStride = hdrStride;
        c.headerSize = hdrSize;
        c.body = bodyAddress;
        c.bodyLength = bodyLength;
        c.extra = compExtra & 0x0FFFFFFF;
    } else {
        uint32_t tileWidth = 0, tileHeight = 0;
        TileSize(tileMode, tileWidth, tileHeight);
        // The offsets count on both sides of the frame: width 640 with offsetX 16 is laid out as
        // 672 pixels.
        const uint64_t w = width + 2ull * offsetX;
        const uint64_t h = height + 2ull * offsetY;
        const uint64_t tilesX = platform::DivideRoundUp<uint64_t>(w, tileWidth);
        const uint64_t tilesY = platform::DivideRoundUp<uint64_t>(h, tileHeight);
        // The header stride is rounded up to 128 bytes. For 640 by 480 with tileMode 2, hdrMode 1
        // and hdrShift 0 there are 40 by 60 tiles; 40 * 8 = 320 rounds up to 384, and 30 header
        // rows make a header of 11520 bytes.
        c.headerStride = (tilesX * (4ull << (hdrShift + hdrMode)) + 127) & ~127ull;
        c.headerSize = platform::DivideRoundUp<uint64_t>(tilesY, 1ull << hdrMode) * c.headerStride;
        c.body = base + c.headerSize;
        const uint64_t bits = DMAPixelCountGet(static_cast<eDMAPixelFormat>(format));
        // Rounds bits up to bytes and then to 128 bytes: 640 by 480 at 8 bits is 307200, already a
        // multiple. The mask also limits the result to 30 bits.
        c.bodyLength = ((h * w * bits + 7) / 8 + 127) & 0x3FFFFF80;
        c.extra = 0;
    }
    c.headerEnd = (base + c.headerSize) & ~0x7Full;
    // Replaces the low four bits of the default: enable in bit 0, compFlagA in bit 1, hdrMode in
    // bits 2 and 3.
    c.control = (defaultControlWord & ~0xFu) | (hdrMode & 3u) << 2 | (compFlagA & 1u) << 1 |
                (compEnable & 1u);
    return c;
}

// Also called with compEnable at 0 when the DMA has a compression block; bit 0 of the control word
// is then clear, so the block is explicitly switched off.
void CISPLogicalDMAFennel::AppendCompression(CISPRegActionFennel* action,
                                             const CIspHWRegConfig* defaults) const {
    const bool reading = kind == eIspDmaKind::ReadFrame || kind == eIspDmaKind::ReadWide;
    // The block starts right behind the words of BlockWords: 9, 11, 13 or 17 words of four bytes.
    // A change to those counts has to be repeated here.
    const uint32_t at = regOffset + (kind == eIspDmaKind::ReadFrame    ? 36
                                     : kind == eIspDmaKind::ReadWide   ? 44
                                     : kind == eIspDmaKind::WriteFrame ? 52
                                                                       : 68);
    if (reading) {
        // The control word is the fourth of the read block but the first of the write block, so
        // its default is read from at + 12 here and from at below.
        const sCompression c = Compression(Default(defaults, at + 12));
        const uint32_t words[9] = {static_cast<uint32_t>(c.body) & ~0x7Fu,
                                   static_cast<uint32_t>(c.body + c.bodyLength) & ~0x7Fu,
                                   static_cast<uint32_t>(c.headerEnd),
                                   c.control,
                                   static_cast<uint32_t>(c.headerStride) & 0x3FFFFFFC,
                                   0,
                                   0,
                                   0,
                                   0};
        Append(action, at, words, 9);
    } else {
        const sCompression c = Compression(Default(defaults, at));
        // The block is sent as one run, so the words at 24 and 28, for which there is no setting,
        // are filled from the defaults to leave no gap.
        const uint32_t words[10] = {c.control,
                                    static_cast<uint32_t>(c.headerStride) & 0x3FFFFFFC,
                                    static_cast<uint32_t>(c.body) & ~0x7Fu,
                                    static_cast<uint32_t>(c.body + c.bodyLength) & ~0x7Fu,
                                    static_cast<uint32_t>(c.headerEnd),
                                    (compFlagB & 1u) << 1,
                                    Default(defaults, at + 24),
                                    Default(defaults, at + 28),
                                    static_cast<uint32_t>(c.extra),
                                    0};
        Append(action, at, words, 10);
    }
}

// The four words go to at and the second pair right behind them. Bit 0 of the first word decides
// whether a cmpn action is queued, and a config action with the DMA's control word is added only
// when a stream is assigned.
void CISPLogicalDMAFennel::AppendFrameForm(CISPRegActionFennel* action, uint32_t at,
                                           uint32_t control) const {
    Append(action, at, frameWords, 4);
    if (frameWords[0] & 1) {
        action->QueueCmpnAction(at, frameWords[0]);
        if (streamId != -1) {
            action->QueueConfigAction(regOffset, control, streamId);
        }
    }
    if (secondPair) {
        Append(action, at + 16, secondPair, 2);
    }
}

// Starts behind the seven words of a linear block and moves on past the optional words. With both
// present cmpnControl lands at regOffset + 40, with neither at regOffset + 28.
void CISPLogicalDMAFennel::AppendLinearForm(CISPRegActionFennel* action, uint32_t control) {
    uint32_t at = regOffset + 28;
    if (compWordA) {
        Append(action, at, compWordA, 1);
        at += 4;
    }
    if (compWordB) {
        Append(action, at, compWordB, 1);
        // Advances by two words although one is written, so the register after compWordB is left
        // alone.
        at += 8;
    }
    Append(action, at, cmpnControl, 3);
    if (cmpnControl[0] & 7) {
        action->QueueCmpnAction(at, cmpnControl[0] & 7);
        if (streamId != -1) {
            action->QueueConfigAction(regOffset, control, streamId);
        }
    }
    // The contexts are sent once per change, and the flag is cleared so that later conversions do
    // not write them again. They normally follow the three control words; ids 91 and 94 have them
    // further on.
    if (contextChanged) {
        Append(action, at + (dmaId == 91 ? 60 : dmaId == 94 ? 32 : 12), cmpnContext, 5);
        contextChanged = 0;
    }
}

void CISPLogicalDMAFennel::AppendPatch(CISPRegActionFennel* action) const {
    // The off value is written explicitly, so that a patch from an earlier job does not stay
    // active.
    if (!patchEnable) {
        const uint32_t off = kPatchOff;
        Append(action, kPatchPosition, &off, 1);
        return;
    }
    CLogger::Print("Here we setup the PatchDma for id %u\n", dmaId);
    // Bit 0 enables the patch, x takes bits 1 to 11 and y bits 12 to 22: x 16 and y 8 give 0x8021.
    const uint32_t position = (patchY & 0x7FF) << 12 | (patchX & 0x7FF) << 1 | 1;
    const uint32_t len = patchLength & 0xFFF;
    Append(action, kPatchPosition, &position, 1);
    Append(action, kPatchLength, &len, 1);
    // The table is counted in 32-bit words, so bytes beyond a multiple of four are not sent.
    action->AddPioPacketForATable(static_cast<const uint32_t*>(patchTable),
                                  static_cast<uint32_t>(patchTableBytes / 4), kPatchTable, 0);
}

void CISPLogicalDMAFennel::Convert2HWAction(CISPRegActionFennel* action) {
    // Replaces the values from the constructor, so a default image set since then takes effect.
    // Words 6, 10 and 12 are loaded here and not in the constructor, and BlockWords uses them for
    // the linear and writing kinds.
    const CIspHWRegConfig* defaults = CIspHWRegConfig::pDefaultHWRegValue;
    defaultControl = Default(defaults, regOffset);
    defaultWord1 = Default(defaults, regOffset + 4) & 0x07FF07FF;
    defaultWord2 = Default(defaults, regOffset + 8) & 0x01FF00FF;
    m_defaultWord6 = Default(defaults, regOffset + 24);
    m_defaultWord10 = Default(defaults, regOffset + 40);
    m_defaultWord12 = Default(defaults, regOffset + 48);
    uint32_t words[17];
    const uint32_t count = BlockWords(words);
    const uint32_t control = words[0];
    Append(action, regOffset, words, count);
    // A disabled DMA ends with its control word. The patch step below lies outside this test, so
    // the patch registers are written in both cases.
    if (enable && kind != eIspDmaKind::Companion) {
        const bool compressed = IspDmaHasCompression(dmaId);
        switch (kind) {
        case eIspDmaKind::ReadFrame:
        case eIspDmaKind::ReadWide:
            if (compressed) {
                AppendCompression(action, defaults);
            }
            if (kind == eIspDmaKind::ReadFrame && (capability & 1)) {
                // Behind a compression block of 9 words the frame form begins at 36 + 36 = 72,
                // otherwise at 36. AppendFrameForm reads frameWords untested, so a frame DMA with
                // capability bit 0 must have bit 4 as well.
                AppendFrameForm(action, regOffset + (compressed ? 72 : 36), control);
            }
            break;
        case eIspDmaKind::WriteFrame:
        case eIspDmaKind::WriteWide:
            if (compressed) {
                AppendCompression(action, defaults);
            }
            if (kind == eIspDmaKind::WriteFrame && (capability & 1)) {
                // Likewise for writes: 13 words of block and 10 of compression put the frame form
                // at 52 + 40 = 92.
                AppendFrameForm(action, regOffset + (compressed ? 92 : 52), control);
            }
            break;
        default:  // the linear kinds
            if (capability & 1) {
                AppendLinearForm(action, control);
            }
            break;
        }
    }
    if (patchCapable) {
        AppendPatch(action);
    }
}

// Saves the memory behind an enabled DMA as height times stride bytes, with tags that describe it.
// When that product is 0 the file is still created and tagged but gets no data.
void CISPLogicalDMAFennel::Dump(CBundle* bundle, uint32_t dir) {
    if (!bundle || !enable) {
        return;
    }
    char name[16];
    const int length = std::snprintf(name, sizeof name, "dma_%u", dmaId);
    const uint32_t bytes = uint32_t{height} * stride;
    const int file = bundle->CreateFile(name, static_cast<unsigned>(length), bytes, dir, 0);
    if (file < 0) {
        return;
    }
    const auto id = static_cast<unsigned>(file);
    if (bytes) {
        const auto* data = static_cast<const char*>(platform::BusPointer(baseAddress, bytes));
        bundle->WriteFile(id, bytes, data, 0, 1);
    }
    uint32_t addressRegister = 0, isRead = 0;
    GetDmaInfo(addressRegister, isRead);
    bundle->SetTag(id, 0, dmaId);
    bundle->SetTag(id, 1, stride);
    bundle->SetTag(id, 2, height);
    bundle->SetTag(id, 3, addressRegister);
    bundle->SetTag(id, 4, isRead);
}

// Prints the main block as memory-write commands for the chosen bank, without the compression,
// companion or patch words. Default words 6, 10 and 12 are those of the last conversion.
void CISPLogicalDMAFennel::Dump2(CFile* file, bool bank1) {
    if (!file || kind == eIspDmaKind::Companion) {
        return;
    }
    uint32_t words[17];
    const uint32_t count = BlockWords(words);
    for (uint32_t i = 0; i < count; i++) {
        file->Print("mem -32 $ISP_BANK_%d_ADDR+0x%x  0x%x ;\n", bank1 ? 1 : 0, regOffset + 4 * i,
                    words[i]);
    }
}

// ---- The manager --------------------------------------------------------------------------------

CISPLogicalDMAManagerFennel::CISPLogicalDMAManagerFennel(const char* name, CObject* parent)
    : CObject(name, parent) {
    // The memory is sized for the largest write of the patch table and must exist before the
    // action, which is constructed on it.
    m_patchMemoryBytes = CPIODMA::GenPIOTableWriteMaximumSize(CISPLogicalDMAFennel::kPatchTable);
    pPatchDmaSettingSharedMemory =
        IspSharedMalloc(m_patchMemoryBytes, IspTag("PDMA"), __FILE_NAME__, __LINE__);
    KFX_ASSERT(nullptr != pPatchDmaSettingSharedMemory);
    m_action = new CISPRegActionFennel(name, this, kPairCapacity, 0x100000,
                                       pPatchDmaSettingSharedMemory, m_patchMemoryBytes, false);
}

CISPLogicalDMAManagerFennel::~CISPLogicalDMAManagerFennel() {
    // The action goes before the shared memory it was given, which is freed last.
    delete m_action;
    for (CISPLogicalDMAFennel*& dma : m_dmas) {
        delete dma;
        dma = nullptr;
    }
    IspSharedFree(pPatchDmaSettingSharedMemory);
}

// Sets compEnable on an existing DMA too, so calling it with 0 just to look something up turns
// compression off. Existing reads without changing anything.
CISPLogicalDMAFennel* CISPLogicalDMAManagerFennel::GetDma(_eISPHWFennelDMAId id,
                                                          uint8_t compEnable) {
    KFX_ASSERT(id < kIspDmaIdCount);
    if (!m_dmas[id]) {
        char name[CObject::kNameLength];
        m_dmas[id] = new CISPLogicalDMAFennel(NameAppend(name, "DMA_", static_cast<int>(id)), this,
                                              id, compEnable);
    }
    m_dmas[id]->compEnable = compEnable;
    return m_dmas[id];
}

// Returns null for a DMA that GetDma has not yet created.
CISPLogicalDMAFennel* CISPLogicalDMAManagerFennel::Existing(uint32_t id) const {
    KFX_ASSERT(id < kIspDmaIdCount);
    return m_dmas[id];
}

// Expands the section's runs, both ends included, into single ids and returns their number. The
// caller provides the room; callers here use kIspDmaIdCount entries, enough for a section of any
// size.
uint32_t CISPLogicalDMAManagerFennel::SectionDmas(uint32_t section, uint16_t* ids) {
    KFX_ASSERT(section < kIspSectionCount);
    uint32_t n = 0;
    const sSectionRuns& runs = kSectionDmas[section];
    for (uint32_t r = 0; r < runs.count; r++) {
        const sIdRun& run = runs.runs[r];
        for (uint32_t id = run.first; id <= run.last; id++) {
            ids[n++] = static_cast<uint16_t>(id);
        }
    }
    return n;
}

// A source's row is padded with a marker for no section, which is skipped. Callers provide room
// for two sections.
uint32_t CISPLogicalDMAManagerFennel::SourceSections(uint32_t source, uint8_t* sections) {
    KFX_ASSERT(source < kDataSourceCount);
    uint32_t n = 0;
    for (uint8_t s : kIspSourceSections[source]) {
        if (s != kIspNoSectionOfBlock) {
            sections[n++] = s;
        }
    }
    return n;
}

uint32_t CISPLogicalDMAManagerFennel::DestinationSections(uint32_t destination, uint8_t* sections) {
    KFX_ASSERT(destination <= kDataDestinationLast);
    // Destinations below the first block have no sections. The early return also keeps the
    // subtraction that forms the table index from wrapping round.
    if (destination < kDataDestinationFirstBlock) {
        return 0;
    }
    uint32_t n = 0;
    for (uint8_t s : kIspDestinationSections[destination - kDataDestinationFirstBlock]) {
        if (s != kIspNoSectionOfBlock) {
            sections[n++] = s;
        }
    }
    return n;
}

// Creates DMAs that do not exist yet, and this matters: Convert2HWActionForSection passes over
// missing ones, whereas a DMA created and disabled here gets its control word written with the
// enable bit clear.
void CISPLogicalDMAManagerFennel::DisableAllDMABySection(uint32_t section) {
    uint16_t ids[kIspDmaIdCount];
    const uint32_t n = SectionDmas(section, ids);
    for (uint32_t i = 0; i < n; i++) {
        CISPLogicalDMAFennel* dma = GetDma(ids[i], 0);
        dma->compEnable = 0;
        dma->Enable(false);
    }
}

void CISPLogicalDMAManagerFennel::DisableAllDMABySource(uint32_t source) {
    uint8_t sections[2];
    const uint32_t n = SourceSections(source, sections);
    for (uint32_t i = 0; i < n; i++) {
        DisableAllDMABySection(sections[i]);
    }
}

void CISPLogicalDMAManagerFennel::DisableAllDMAByDestination(uint32_t destination) {
    uint8_t sections[4];
    const uint32_t n = DestinationSections(destination, sections);
    for (uint32_t i = 0; i < n; i++) {
        DisableAllDMABySection(sections[i]);
    }
}

// Clears the flag on existing DMAs and creates none. The registers change only with a later
// conversion.
void CISPLogicalDMAManagerFennel::DisableAll() {
    for (CISPLogicalDMAFennel* dma : m_dmas) {
        if (dma) {
            dma->enable = 0;
        }
    }
}

void CISPLogicalDMAManagerFennel::Convert2HWActionForSection(uint32_t section) {
    uint16_t ids[kIspDmaIdCount];
    const uint32_t n = SectionDmas(section, ids);
    for (uint32_t i = 0; i < n; i++) {
        // A DMA that was never asked for is passed over, so its registers keep what they held.
        if (m_dmas[ids[i]]) {
            m_dmas[ids[i]]->Convert2HWAction(m_action);
        }
    }
}

void CISPLogicalDMAManagerFennel::DumpDMABySection(uint32_t section, CBundle* bundle,
                                                   uint32_t dir) {
    uint16_t ids[kIspDmaIdCount];
    const uint32_t n = SectionDmas(section, ids);
    for (uint32_t i = 0; i < n; i++) {
        if (m_dmas[ids[i]]) {
            m_dmas[ids[i]]->Dump(bundle, dir);
        }
    }
}

void CISPLogicalDMAManagerFennel::DumpAction(CBundle* bundle, uint32_t dir) {
    m_action->DumpAction(bundle, dir);
}

// Adds up height times stride, the amount Dump writes, for the enabled DMAs of the section: two of
// 640 by 480 with stride 640 give 614400.
uint64_t CISPLogicalDMAManagerFennel::GetWholeDMASizeBySection(uint32_t section) const {
    uint16_t ids[kIspDmaIdCount];
    const uint32_t n = SectionDmas(section, ids);
    uint64_t total = 0;
    for (uint32_t i = 0; i < n; i++) {
        const CISPLogicalDMAFennel* dma = m_dmas[ids[i]];
        if (dma && dma->enable) {
            total += uint64_t{dma->height} * dma->stride;
        }
    }
    return total;
}
