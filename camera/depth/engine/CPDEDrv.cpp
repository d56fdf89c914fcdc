#include "camera/depth/engine/CPDEDrv.h"

#include <cstring>
#include <iterator>

#include "camera/depth/engine/depth_presets.h"
#include "kfx/core/CBuffer.h"

using namespace depth;

namespace {

// Size words of the RG and `Rgs` blocks: width - 1 in bits 0-9, height - 1 in bits 16-25.
constexpr Field kSizeWidth{0, 10};
constexpr Field kSizeHeight{16, 10};
constexpr uint32_t SizeWidth(uint32_t v) {
    return static_cast<uint32_t>(kSizeWidth.Get(v)) + 1;
}
constexpr uint32_t SizeHeight(uint32_t v) {
    return static_cast<uint32_t>(kSizeHeight.Get(v)) + 1;
}

constexpr uint32_t kAddressMask = ~0x3Fu;  // DMA buffers are 64-byte aligned

// Descriptor slot of each read channel, GDR read channel and GDR write channel.
constexpr uint32_t kRmaSlot[] = {0, 1, 3, 4, 5};
constexpr uint32_t kGdrRmaSlot[] = {2, 5, 6, 0, 3, 1, 4, 7, 8, 9, 10, 11, 12, 13};
constexpr uint32_t WmaSlot(uint32_t ch) {
    return ch == 0 ? 1 : ch == 1 ? 0 : ch;
}

constexpr uint32_t Low32(uint64_t address) {
    return static_cast<uint32_t>(address);
}

}  // namespace

CPDEDrv::CPDEDrv(const char* name, CObject* owner, RegisterBlock registers)
    : CDeviceDriver(name, owner, registers) {
    std::memcpy(&m_depthConfig, GetDepthConfigPreset(1), sizeof(m_depthConfig));
    Reset();
}

void CPDEDrv::SetRMAChannel(uint32_t ch, uint64_t address, uint32_t) {
    if (ch >= std::size(kRmaSlot))
        return;
    Write(regs::Rma(kRmaSlot[ch]) + regs::kRmaAddress, Low32(address) & kAddressMask);
}

void CPDEDrv::SetRMAStride(uint32_t ch, uint32_t stride) {
    if (ch > 1)
        return;
    Write(regs::Rma(ch) + regs::kRmaStride, stride & 0x3FFFFFC0);
}

void CPDEDrv::SetRMAChannelDR(uint32_t ch, uint64_t address, uint32_t, uint32_t stride) {
    if (ch == 0)
        Write(regs::Rma(0) + regs::kRmaAddress, Low32(address) & kAddressMask);
    const uint32_t rg = Read(regs::kRgSize);
    const uint32_t w = SizeWidth(rg);
    const uint32_t h = SizeHeight(rg);
    Write(regs::Rma(0) + regs::kRmaSize, (2 * h) << 16 | (w >> 1));
    Write(regs::kPortDesc0, (2 * h) << 16 | (((w >> 1) << 2) & 0x3FF));
    Write(regs::Rma(0) + regs::kRmaStride, stride);
    Write(regs::kS2dDrRead, 0);
    Write(regs::kPortControl0, (Read(regs::kPortControl0) & ~0xFu) | 0xD);
    Write(regs::kViewPreMode, 0x40000001);
}

void CPDEDrv::DMATrigger(uint32_t kick) {
    switch (kick) {
    case kPdeKickRead0:
        Write(regs::kKickRead0, 1);
        break;
    case kPdeKickRead1:
        Write(regs::kKickRead1, 1);
        break;
    case kPdeKickGdr:
        Write(regs::kGdrKick, 1);
        break;
    case kPdeKickBothReads:
        Write(regs::kKickRead0, 1);
        Write(regs::kKickRead1, 1);
        break;
    case kPdeKickCombined:
        Write(regs::kKickCombinedA, 1);
        Write(regs::kKickCombinedB, 1);
        Write(regs::kKickCombinedC, 1);
        break;
    default:
        break;
    }
}

void CPDEDrv::GetRMASize(uint32_t ch, uint32_t& width, uint32_t& height) const {
    // Only the ports of read channels 0 and 1 have a size; others answer 0 x 0.
    width = height = 0;
    if (ch > 1)
        return;
    const uint32_t v = Read(regs::kPortDesc0 + regs::kPortDescStride * ch);
    width = v & 0xFFFF;
    height = v >> 16;
}

void CPDEDrv::ResetWMAChannels() {
    Write(regs::kWmaEnable, 0);
    Write(regs::kWmaMask2, 0);
    Write(regs::kWmaClearA, 0);
    Write(regs::kWmaClearB, 0);
}

void CPDEDrv::SetWMAChannel(uint32_t ch, const CBuffer* buffer, uint32_t offset) {
    if (!buffer)
        return;
    const auto address = reinterpret_cast<uintptr_t>(buffer->PlaneAddress(0));
    if (ch <= 1)
        SetWMAChannelBufferTiled(ch, address, buffer->Stride(0), 0, offset);
    else
        SetWMAChannelBuffer(ch, address, buffer->Stride(0), buffer->PlaneSize(0), offset);
}

void CPDEDrv::ProgramWriteChannel(uint32_t ch, uint32_t slot, uint32_t address, uint32_t stride,
                                  uint32_t width, uint32_t height, uint32_t heightBits) {
    const uint32_t bit = 1u << ch;
    const uint32_t enable = Read(regs::kWmaEnable) | bit;
    const uint32_t mask2 = Read(regs::kWmaMask2) | bit;
    const uint32_t d = regs::Wma(slot);
    Write(regs::kWmaEnable, enable);
    Write(regs::kWmaMask2, mask2);
    Write(d + regs::kWmaControl, 1);
    Write(d + regs::kWmaStride, stride);
    const uint32_t heightField = height & ((1u << heightBits) - 1);
    Write(d + regs::kWmaSize, heightField << 16 | (width & 0x3FFF));
    Write(d + regs::kWmaAddress, address & kAddressMask);
}

void CPDEDrv::SetWMAChannelBufferTiled(uint32_t ch, uint64_t address, uint32_t stride, uint32_t,
                                       uint32_t offset) {
    constexpr uint32_t kTiledHeightBits = 12;
    const uint32_t target = Low32(address) + offset;
    if (ch == 0 || ch == 1) {
        const uint32_t v = Read(regs::kRgsOutputSize);
        ProgramWriteChannel(ch, WmaSlot(ch), target, stride, SizeWidth(v), SizeHeight(v),
                            kTiledHeightBits);
    } else if (ch == 3) {
        const uint32_t v = Read(regs::kRgSize);
        Write(regs::kWmaTiled3, Read(regs::kWmaTiled3) | 1);
        const uint32_t tileStride = (static_cast<uint32_t>(kSizeWidth.Get(v)) + 33) & 0x7C0;
        ProgramWriteChannel(ch, 3, target, tileStride, SizeWidth(v) >> 1, 2 * SizeHeight(v),
                            kTiledHeightBits);
    }
}

void CPDEDrv::SetWMAChannelBuffer(uint32_t ch, uint64_t address, uint32_t stride, uint32_t size,
                                  uint32_t offset) {
    constexpr uint32_t kPlainHeightBits = 11;
    const uint32_t target = Low32(address) + offset;
    const uint32_t rg = Read(regs::kRgSize);
    const uint32_t rgs = Read(regs::kRgsOutputSize);
    switch (ch) {
    case 5:
        // The GMS point list: a line of 8-byte points after a 64-byte head.
        ProgramWriteChannel(ch, 5, target, size - 64, size / 8 - 8, 1, kPlainHeightBits);
        break;
    case 8:
    case 9:
        ProgramWriteChannel(ch, ch, target, stride, SizeWidth(rg), SizeHeight(rg),
                            kPlainHeightBits);
        break;
    case 10:
        ProgramWriteChannel(ch, ch, target, stride, ((rg >> 1) & 0x1FF) + 1, SizeHeight(rg),
                            kPlainHeightBits);
        break;
    case 12:
    case 13:
        ProgramWriteChannel(ch, ch, target, stride, SizeWidth(rgs), SizeHeight(rgs),
                            kPlainHeightBits);
        break;
    case 14:
        ProgramWriteChannel(ch, ch, target, stride, SizeWidth(rgs) >> 1, SizeHeight(rgs),
                            kPlainHeightBits);
        break;
    default:
        break;
    }
}

void CPDEDrv::setMemForOutputTileWma(uint32_t ch, uint64_t address) {
    if (ch != 0 && ch != 1 && ch != 3 && ch != 4)
        return;
    const uint32_t bit = 1u << ch;
    Write(regs::kWmaEnable, Read(regs::kWmaEnable) | bit);
    Write(regs::kWmaMask2, Read(regs::kWmaMask2) | bit);
    const uint32_t d = regs::Wma(WmaSlot(ch));
    Write(d + regs::kWmaControl, 1);
    if (Read(d + regs::kWmaControl) & 1) {
        const uint32_t old = Read(d + regs::kWmaAddress);
        Write(d + regs::kWmaAddress, (Low32(address) & kAddressMask) | (old & 0x3F));
    }
}

uint32_t CPDEDrv::GetWMADataCounter(uint32_t ch) const {
    constexpr uint32_t kCounterMask = 0x3FFFFF;
    constexpr uint32_t kGmsPoints = 5;
    if (ch >= kPdeWmaCount)
        return 0;
    const uint32_t counter = Read(regs::kWmaCounter0 + 8 * ch) & kCounterMask;
    if (ch == kGmsPoints)
        return counter;
    return (Read(regs::kWmaEnable) >> ch) & 1 ? counter : 0;
}

void CPDEDrv::GDRSetRMAChannel(uint32_t ch, uint64_t address, uint32_t) {
    if (ch >= std::size(kGdrRmaSlot))
        return;
    Write(regs::GdrRma(kGdrRmaSlot[ch]) + regs::kRmaAddress, Low32(address) & kAddressMask);
}

void CPDEDrv::GDRSetWMAChannel(uint32_t ch, uint64_t address, uint32_t) {
    if (ch > 7)
        return;
    const uint32_t slot = ch == 7 ? 0 : ch + 1;
    Write(regs::GdrWma(slot) + regs::kWmaAddress, Low32(address) & kAddressMask);
}

void CPDEDrv::DMAResetStatus() {
    for (uint32_t status : {regs::kWmaStatusA, regs::kWmaStatusB, regs::kGdrStatusC,
                            regs::kTopStatus, regs::kGdrStatusA, regs::kGdrStatusB})
        Write(status, 0xFFFFFFFF);
}

void CPDEDrv::StoreRMADoneStatus() {
    m_doneStatus[0] = Read(regs::kTopStatus);
    m_doneStatus[1] = Read(regs::kGdrStatusA);
    m_doneStatus[2] = Read(regs::kGdrStatusB);
}

void CPDEDrv::GetRgROI0(uint32_t& a, uint32_t& b) const {
    a = Read(regs::kRgRoi0A);
    b = Read(regs::kRgRoi0B);
}

void CPDEDrv::GetRGSize(uint32_t& width, uint32_t& height) const {
    const uint32_t v = Read(regs::kRgSize);
    width = SizeWidth(v);
    height = SizeHeight(v);
}

uint32_t CPDEDrv::GetPSBDepthBin0() const {
    return Read(regs::kPsbDepthBin0);
}

sSplitPdMeta CPDEDrv::GetSplitPdMetaData(uint16_t originX, uint16_t originY) const {
    const bool fine = ((Read(regs::kViewPreMode) >> 8) & 7) == 7;
    const uint32_t s = fine ? 32 : 16;
    const uint32_t t = (60 * s) >> 4;
    const uint32_t size = Read(regs::Wma(8) + regs::kWmaSize);
    const uint32_t w = size & 0x3FFF;
    const uint32_t h = (size >> 16) & 0x3FFF;
    auto u16 = [](uint32_t v) { return static_cast<uint16_t>(v); };
    return {
        .left = u16(originX + t),
        .top = u16(originY + t),
        .right = u16(originX + t + w * s),
        .bottom = u16(originY + t + h * s),
        .width = u16(w),
        .height = u16(h),
        .strideA = u16(Read(regs::Wma(8) + regs::kWmaStride)),
        .strideB = u16(Read(regs::Wma(10) + regs::kWmaStride)),
        .phase = u16(16 - 32 * Read(regs::kRgScaleWord)),
        .scale = u16(s << 9),
    };
}

void CPDEDrv::PrepareToDMACopy(kestrelRegs_t& image) const {
    ForEachSentDescriptor([&](uint32_t d) {
        image.at(d + 4) = Read(d + 4);
        image.at(d + 8) = Read(d + 8);
    });
}
