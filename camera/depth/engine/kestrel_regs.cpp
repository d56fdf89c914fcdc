/*
 * Builds register images for the depth engine and copies the part of them that is sent. A table
 * made at compile time lists the sent blocks, and the full copy walks it in order. The reset
 * starts from an all-zero image and writes the non-zero values over it, also in places the table
 * does not cover. The full copy first saves two words of each sent DMA descriptor in the
 * destination, then puts them back before the block leaves the data cache.
 */
#include "camera/depth/engine/kestrel_regs.h"

#include <cstring>

#include "kfx/memory/CMMU.h"

namespace depth {

namespace {

// The order of the add calls is the order of sending. They must yield exactly kPioBlockCount
// entries: 26 up to the block at offset 0, 12 up to the read-DMA head, then 5 read slots, 15 write
// slots and 7 GDR blocks, 65 in all. One more would not compile, as the list is a constant
// expression, but one fewer would leave a block of length 0 at the end.
constexpr std::array<sKestrelBlock, kPioBlockCount> MakePioCopyList() {
    std::array<sKestrelBlock, kPioBlockCount> list{};
    size_t n = 0;
    auto add = [&](uint32_t offset, uint32_t length) { list[n++] = {offset, length}; };
    add(0x01000, 608);
    add(0x01800, 596);
    add(0x02000, 608);
    add(0x02800, 596);
    add(0x09000, 1028);
    add(0x10000, 12336);
    add(0x16000, 128);
    add(0x17000, 2224);
    add(0x19000, 2224);
    add(0x15000, 80);
    for (uint32_t i = 0; i < 10; ++i)
        add(regs::kPsb0 + regs::kPsbStride * i, regs::kPsbLength);
    add(0x1B000, 108);
    add(0x18000, 8);
    add(0x0A000, 1280);
    add(0x0B000, 8);
    add(0x0B800, 8);
    add(0x00000, 144);
    // The reset fills seven of these descriptors; numbers 2 and 6 stay in the image and are not
    // sent.
    for (uint32_t k : {0u, 1u, 3u, 4u, 5u})
        add(regs::kPortDesc0 + regs::kPortDescStride * k, 20);
    add(regs::kPortDescExt0, 36);
    add(regs::kPortDescExt1, 36);
    add(0x1A000, 404);
    add(0x1C000, 48);
    add(0x1C800, 48);
    add(0x1D000, 48);
    add(regs::kRmaHead, 16);
    for (unsigned s : regs::kRmaSentSlots)
        add(regs::Rma(s), 40);
    for (unsigned s = 0; s < regs::kWmaSlotCount; ++s)
        add(regs::Wma(s), regs::WmaLength(s));
    add(0x20000, 736);
    add(regs::kGdrRmaHead, 16);
    add(regs::kGdrCtrl, 104);
    add(regs::kGdrKick, 32);
    add(regs::kGdrStatus, 104);
    add(regs::GdrRma(regs::kGdrRmaSentSlot), 40);
    add(regs::GdrWma(regs::kGdrWmaSentSlot), 44);
    return list;
}

// `last` is included: 0x10 to 0x1C writes four words. Both bounds are byte offsets and should be
// multiples of 4.
void Fill(kestrelRegs_t& r, uint32_t first, uint32_t last, uint32_t value) {
    for (uint32_t o = first; o <= last; o += 4)
        r.at(o) = value;
}

// Word 0 is the frame size (0x51E x 0x450), word 2 all ones.
void ResetPortDescriptor(kestrelRegs_t& r, uint32_t at) {
    r.at(at) = 0x051E0450;
    r.at(at + 8) = 0xFFFFFFFF;
}

// The identity word holds twice the slot number above the unit: slot 3 of unit 0x20 gives
// 0x00060020. Words not written here keep the zero of the initial clear.
void ResetReadDescriptor(kestrelRegs_t& r, uint32_t at, unsigned slot, uint32_t unit) {
    r.at(at + regs::kRmaControl) = 0x08000000;
    r.at(at + regs::kRmaIdentity) = (2 * slot) << 16 | unit;
    r.at(at + 0x0C) = 0x400;
    r.at(at + regs::kRmaAddress) = 0x80000000;
    r.at(at + regs::kRmaSize) = 0x01E00280;  // 640 x 480
}

// `lastWord` is the byte offset of the descriptor's final word, which depends on its length: a
// 52-byte slot passes 48, a 48-byte slot 44.
void ResetWriteDescriptor(kestrelRegs_t& r, uint32_t at, unsigned slot, uint32_t unit,
                          uint32_t lastWord) {
    r.at(at + regs::kWmaControl) = 0x08000000;
    r.at(at + regs::kWmaIdentity) = (2 * slot) << 16 | unit;
    r.at(at + regs::kWmaAddress) = 0x80000000;
    r.at(at + regs::kWmaSize) = 0x01E00280;
    r.at(at + lastWord) = 3;
}

void ResetViews(kestrelRegs_t& r) {
    for (uint32_t pre : {regs::kViewPre0, regs::kViewPre1}) {
        r.at(pre + 0x04) = 0x001FFCFF;
        r.at(pre + 0x08) = 0x005996FF;
        r.at(pre + 0x0C) = r.at(pre + 0x10) = 0x3FFDB6DB;
        r.at(pre + 0x14) = r.at(pre + 0x18) = 0x00016DB7;
        r.at(pre + 0x1C) = 0x001FF800;
        r.at(pre + 0x24) = r.at(pre + 0x28) = 0x01010000;
        r.at(pre + 0x5C) = 0x01010004;
    }
    for (uint32_t dr : {regs::kViewDr0, regs::kViewDr1}) {
        r.at(dr + 0x00) = 0xFFF06000;
        r.at(dr + 0x04) = 0x99;
        r.at(dr + 0x08) = r.at(dr + 0x0C) = 0x83FF3FFF;
        r.at(dr + 0x10) = 0x00380638;
        r.at(dr + 0x14) = 0x00FE06FE;
        r.at(dr + 0x1C) = 0x00380638;
        r.at(dr + 0x20) = 0x03FF050F;
        r.at(dr + 0x24) = 0x0101000B;
        // Five groups of nine words, eight filled alike and the ninth set to 4. The last group
        // ends at 0x1A0 + 5 * 0x24 = 0x254, which is the 596 bytes sent for this block.
        for (uint32_t g = 0; g < 5; ++g) {
            const uint32_t group = dr + 0x1A0 + 0x24 * g;
            Fill(r, group, group + 0x1C, 0x00401004);
            r.at(group + 0x20) = 4;
        }
    }
}

void ResetRg(kestrelRegs_t& r) {
    // Offsets are relative to kRg. The size word at 0xB8 holds each dimension less one: 0x37F and
    // 0x2CF stand for 896 x 720.
    constexpr struct {
        uint32_t offset, value;
    } kRgReset[] = {
        {0x0C, 6},           {0x40, 0x50015801}, {0x44, 0x16B},       {0x58, 0x80002},
        {0x5C, 0x800020},    {0x60, 0x555},      {0xA0, 0x03006918},  {0xA4, 0x0AC00169},
        {0xA8, 0x8484016A},  {0xAC, 0x1212AA00}, {0xB0, 0x03780000},  {0xB4, 0x02C80000},
        {0xB8, 0x02CF037F},  {0xBC, 0xF},        {0xC0, 0x07FF0000},  {0xC4, 0x05DB0000},
        {0xD0, 0x007F0000},  {0xD4, 0x007F0000}, {0xEC, 0x05000032},  {0xFC, 0x04020000},
        {0x11C, 0x82800F06}, {0x128, 0x10001},   {0x154, 0x5F0F0F1F}, {0x158, 0x80202040},
        {0x15C, 0x800080},   {0x160, 0x101},     {0x180, 0x20A38400}, {0x264, 0x037F0000},
        {0x268, 0x02CF0000},
    };
    for (const auto& w : kRgReset)
        r.at(regs::kRg + w.offset) = w.value;
    Fill(r, regs::kRg + 0x280, regs::kRg + 0x2BC, 0xFFFFFFFF);
}

void ResetPsb(kestrelRegs_t& r, uint32_t at) {
    Fill(r, at + 0x10, at + 0x1C, 0x05000000);
    Fill(r, at + 0x20, at + 0x2C, 0x03FF0000);
}

// Every read and write slot gets its reset values here, including those the copy list leaves out:
// of the GDR descriptors only read slot 2 and write slot 4 are sent.
void ResetDmaAndGdr(kestrelRegs_t& r) {
    r.at(0x1A150) = 0xFFFFFFFF;
    r.at(0x1B020) = 0x2201FF7C;
    r.at(0x1B028) = r.at(0x1B02C) = r.at(0x1B048) = 4;
    for (uint32_t fmt : {0x1C000u, 0x1C800u, 0x1D000u}) {
        r.at(fmt + 0x04) = 0x280;
        r.at(fmt + 0x0C) = 0x10001;
        r.at(fmt + 0x10) = 0xFFFF0000;
        r.at(fmt + 0x18) = 0xFFFF;
    }
    r.at(regs::kRmaHead + 0x04) = 0xD53F;
    r.at(regs::kRmaHead + 0x0C) = 3;
    r.at(regs::kGdrRmaHead + 0x04) = 0xCD36;
    r.at(regs::kGdrRmaHead + 0x0C) = 3;
    for (unsigned s = 0; s < 7; ++s)
        ResetReadDescriptor(r, regs::Rma(s), s, 0x20);
    for (unsigned s = 0; s < 14; ++s)
        ResetReadDescriptor(r, regs::GdrRma(s), s, 0x09);
    // The write slots differ in length, so the final word is found from WmaLength: slot 2 has 48
    // bytes and its last word at 44.
    for (unsigned s = 0; s < regs::kWmaSlotCount; ++s)
        ResetWriteDescriptor(r, regs::Wma(s), s, 0x08, regs::WmaLength(s) - 4);
    for (unsigned s = 0; s < 8; ++s) {
        ResetWriteDescriptor(r, regs::GdrWma(s), s, 0x10, 0x28);
        r.at(regs::GdrWma(s) + 0x10) = 0x400;
    }
    r.at(regs::kGdr + 0x2C) = 0xFFFFFFFF;
    r.at(regs::kGdr + 0x138) = 0xF8;
    r.at(regs::kGdr + 0x13C) = 0x400;
    Fill(r, regs::kGdr + 0x150, regs::kGdr + 0x28C, 0xFF);
    Fill(r, regs::kGdr + 0x290, regs::kGdr + 0x2B0, 0x10000);
    r.at(0x22800 + 0x10) = 0x20000000;
    Fill(r, 0x22800 + 0x1C, 0x22800 + 0x24, 0x04000300);
    for (uint32_t k = 0; k < 8; ++k)
        r.at(0x2306C + 0x1C * k) = 0xFFFFFFFF;
}

void CopyBlock(kestrelRegs_t& dst, const kestrelRegs_t& src, sKestrelBlock b) {
    std::memcpy(&dst.at(b.offset), &src.at(b.offset), b.length);
    CMMU::CleanDCache(&dst.at(b.offset), b.length);
}

}  // namespace

// Initialised at compile time, so the list can be used by other static initialisers whatever their
// order.
constinit const std::array<sKestrelBlock, kPioBlockCount> kPioCopyList = MakePioCopyList();

// The clear must come first, since the later steps write only non-zero values and rely on the rest
// being 0. Any previous content of the image is lost.
void kestrelResetValues(kestrelRegs_t& r) {
    std::memset(&r, 0, sizeof(r));
    Fill(r, regs::kPortControl0, regs::kPortControl0 + 0x18, 0x180);
    // Overrides the third of the seven words just filled, so it has to follow the Fill.
    r.at(0x7C) = 0x100;
    for (uint32_t k = 0; k < 7; ++k)
        ResetPortDescriptor(r, regs::kPortDesc0 + regs::kPortDescStride * k);
    ResetPortDescriptor(r, regs::kPortDescExt0);
    ResetPortDescriptor(r, regs::kPortDescExt1);
    for (uint32_t k = 0; k < 14; ++k)
        ResetPortDescriptor(r, regs::kGdrCtrl + 0x74 + 0x20 * k);
    ResetViews(r);
    for (uint32_t i = 0; i < 10; ++i)
        ResetPsb(r, regs::kPsb0 + regs::kPsbStride * i);
    ResetPsb(r, 0x21000);
    ResetPsb(r, 0x21800);
    ResetRg(r);
    r.at(regs::kBlockC000) = 2;
    r.at(regs::kBlockC000 + 0x20) = 0x07800450;
    r.at(regs::kBlockE000) = 0x100C;
    r.at(regs::kDsc + 0x5C) = 1;
    r.at(regs::kGms + 0x00) = 0x20220;
    r.at(regs::kGms + 0x04) = 0xFFF;
    r.at(regs::kGms + 0x0C) = 0x44;
    r.at(regs::kGms + 0x18) = 1;
    r.at(regs::kGms + 0x3C) = r.at(regs::kGms + 0x40) = 0x1F;
    constexpr struct {
        uint32_t offset, value;
    } kDxcReset[] = {{0x04, 0xDD800},  {0x08, 0xD7000},   {0x0C, 0xDD800},   {0x10, 0xD7000},
                     {0x14, 0x100000}, {0x30, 0x800000},  {0x38, 0xFF0000},  {0x40, 0x1000000},
                     {0x54, 0x400000}, {0x58, 0x1000000}, {0x68, 0x1000000}, {0x78, 0x400000}};
    for (const auto& w : kDxcReset)
        r.at(regs::kDxc + w.offset) = w.value;
    // Only these two words of each block differ from zero after a reset.
    for (uint32_t rect : {regs::kRfv, regs::kRgs})
        r.at(rect + 0x10) = r.at(rect + 0x14) = 0x01010001;
    ResetDmaAndGdr(r);
}

void kestrelRegs_memcpy(kestrelRegs_t& dst, const kestrelRegs_t& src, bool targetOnly) {
    // Neither of these two blocks contains a DMA descriptor, so there is nothing to preserve and
    // CopyBlock is enough.
    if (targetOnly) {
        CopyBlock(dst, src, {regs::kRgs, regs::kRgsLength});
        CopyBlock(dst, src, {regs::kPsb8, regs::kPsbLength});
        return;
    }
    // The identity words of each descriptor belong to the hardware side: they survive the copy.
    struct Kept {
        uint32_t offset, identity, owned;
    };
    // One entry for each descriptor that ForEachSentDescriptor visits: 5 read slots, 15 write
    // slots and 2 GDR descriptors. Sending another slot means enlarging this array as well as the
    // copy list.
    std::array<Kept, 22> kept{};
    size_t n = 0;
    // All identities are read before the first block is copied, because the copy overwrites them
    // in `dst`. Offsets 4 and 8 are the same two words in read and write descriptors.
    ForEachSentDescriptor([&](uint32_t d) { kept[n++] = {d, dst.at(d + 4), dst.at(d + 8)}; });
    for (const sKestrelBlock& b : kPioCopyList) {
        std::memcpy(&dst.at(b.offset), &src.at(b.offset), b.length);
        // Restores the words only once their own block has been copied. The block at 0x1E068, 40
        // bytes long, matches just the descriptor of read slot 1; a block without descriptors
        // matches none.
        for (const Kept& k : kept) {
            if (k.offset >= b.offset && k.offset < b.offset + b.length) {
                dst.at(k.offset + 4) = k.identity;
                dst.at(k.offset + 8) = k.owned;
            }
        }
        // The write-back comes after the restore, so memory receives the kept words and not those
        // of `src`. That is why this loop does not use CopyBlock, which writes back straight after
        // copying.
        CMMU::CleanDCache(&dst.at(b.offset), b.length);
    }
}

}  // namespace depth
