/*
 * Drives the depth engine: it turns a configuration into a register image, copies that image to
 * the hardware, and points the engine's read and write channels at buffers. Prepare selects and
 * builds through RegsUpdate, then CopyToRegsPIODMA sends the image as a packet list and blocks
 * until the completion callback signals. The channel setters write live registers directly, and
 * several derive their dimensions from the RG and Rgs size words, so those words must be
 * programmed first. PrepareToDMACopy carries part of the live descriptors into an image before it
 * is sent.
 */
#include "camera/depth/engine/CPDEDrv.h"

#include <cstring>
#include <iterator>

#include "camera/depth/engine/depth_config_select.h"
#include "camera/depth/engine/depth_presets.h"
#include "camera/depth/engine/pde_platform.h"
#include "kfx/core/CBuffer.h"
#include "kfx/core/log.h"

using namespace depth;

namespace {

// Size words of the RG and `Rgs` blocks: width - 1 in bits 0-9, height - 1 in bits 16-25.
constexpr Field kSizeWidth{0, 10};
// The template's RG word 0x017F01FF therefore reads as 512 x 384.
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
// Indexed by GDR read channel. The fourteen entries are a permutation of 0 to 13, so no two
// channels share a descriptor; keep that true when changing one.
constexpr uint32_t kGdrRmaSlot[] = {2, 5, 6, 0, 3, 1, 4, 7, 8, 9, 10, 11, 12, 13};
// Write channels 0 and 1 use each other's descriptor. Only the descriptor is swapped: enable bits
// still go by channel number.
constexpr uint32_t WmaSlot(uint32_t ch) {
    return ch == 0 ? 1 : ch == 1 ? 0 : ch;
}

// The name the engine registers under with the hardware-resource service: "FEDP".
constexpr uint32_t kResourceUserTag = uint32_t{'F'} << 24 | 'E' << 16 | 'D' << 8 | 'P';

constexpr uint32_t Low32(uint64_t address) {
    return static_cast<uint32_t>(address);
}

}  // namespace

// Without a platform, or when shared memory runs out, construction still completes with pioPackets
// null, and CopyToRegsPIODMA later answers -1. The driver owns regsUpdate and the packet list,
// which takes 16 bytes, or four words, per block.
CPDEDrv::CPDEDrv(const char* name, CObject* owner, RegisterBlock registers, CPDEPlatform* platform)
    : CDeviceDriver(name, owner, registers),
      m_platform(platform),
      regsUpdate(new RegsUpdate(platform)) {
    std::memcpy(&m_depthConfig, RegsUpdate::GetDepthConfigPreset(1), sizeof(m_depthConfig));
    // The PIO engine reads the packet list from memory, as it reads the images.
    pioPackets = static_cast<uint32_t*>(allocateAligneddMem(kPioBlockCount * 16, 64));
    if (pioPackets)
        std::memset(pioPackets, 0, kPioBlockCount * 16);
    Reset();
    if (m_platform)
        hwUserIndex = m_platform->RegisterUser(kResourceUserTag);
}

// A negative hwUserIndex means there is no registration to give back.
CPDEDrv::~CPDEDrv() {
    if (m_platform && hwUserIndex >= 0)
        m_platform->UnregisterUser(hwUserIndex);
    delete regsUpdate;
    aligned_free(pioPackets);
}

// Over-allocates, rounds up and hides the raw pointer just below the returned address, where
// aligned_free finds it. The alignment must be a power of two and at least the size of a pointer.
// The memory is not cleared.
void* CPDEDrv::allocateAligneddMem(size_t size, size_t alignment) {
    if (!m_platform)
        return nullptr;
    void* raw = m_platform->SharedMalloc(size + alignment + 8, __FILE_NAME__, __LINE__);
    if (!raw)
        return nullptr;
    // Adding alignment + 8 before rounding down leaves more than 8 bytes in front: a raw address
    // of 0x1004 with alignment 64 gives 0x1040, and the pointer sits at 0x1038.
    const uintptr_t aligned =
        (reinterpret_cast<uintptr_t>(raw) + alignment + 8) & ~(uintptr_t{alignment} - 1);
    reinterpret_cast<void**>(aligned)[-1] = raw;
    return reinterpret_cast<void*>(aligned);
}

// Accepts null, but otherwise only pointers from allocateAligneddMem, because it reads the word in
// front of the block.
void CPDEDrv::aligned_free(void* p) {
    if (p && m_platform)
        m_platform->SharedFree(static_cast<void**>(p)[-1]);
}

// An unknown format and packing pair returns false and leaves the current pack mode alone.
bool CPDEDrv::SetInputFormat(uint32_t format, uint32_t packType, uint32_t value) {
    const std::optional<sPackMode> pack = InputPackMode(format, packType);
    if (!pack)
        return false;
    regsUpdate->SetPackMode(pack->bits, pack->flagA, false, value);
    return true;
}

namespace {
// The split phase-detection image: the one preset built without a calibration.
constexpr uint32_t kSplitPdPreset = 20;
}  // namespace

// Selects, builds, optionally caches and optionally sends one configuration, returning 0 or the
// first failing step's code. m_depthConfig is changed before any check, so it keeps the new
// selection even when the call fails.
int CPDEDrv::Prepare(const sCIspCmdChKestrelCalibration* calibration, uint32_t regsType,
                     uint32_t mode, uint32_t width, uint32_t height, bool cropValid, int32_t x0,
                     int32_t y0, int32_t x1, int32_t y1, bool updateCache) {
    // A type that selects no preset builds the active configuration as it stands and sends it.
    const std::optional<sConfigSelection> selection =
        SelectConfiguration(regsType, mode, width, height);
    ApplyConfiguration(m_depthConfig, selection,
                       sFrameWindow{mode, width, height, cropValid, x0, y0, x1, y1});
    // The test uses the preset just applied, so a missing calibration is accepted only when the
    // selection, or the configuration already active, is the split preset.
    if (calibration == nullptr && m_depthConfig.presetId != kSplitPdPreset)
        return kRegsProducerMissing;
    // A cache-only type is built just when updateCache asks for it. Otherwise the build is
    // skipped, and if the selection also sends, the image comes from the cache.
    const bool skip = selection && selection->buildOnlyForCache && !updateCache;
    const bool send = !selection || selection->send;
    int result = 0;
    if (!skip) {
        result = calibration ? regsUpdate->CreateRegistersList(*calibration, m_depthConfig)
                             : regsUpdate->CreateUncalibratedRegistersList(m_depthConfig);
        // An image that failed to build would program the engine with a half-made
        // configuration: it is neither cached nor sent.
        if (result != 0) {
            KFX_ERROR("register image of type %u (preset %u) failed: %d\n", regsType,
                      m_depthConfig.presetId, result);
            return result;
        }
        // Runs after the failure check, so a failed build cannot replace an image cached earlier
        // for this preset.
        if (updateCache)
            regsUpdate->CopyToCache(m_depthConfig.presetId);
    }
    if (send) {
        // skip doubles as the source choice: a skipped build sends the cached image, a fresh build
        // sends the one just made.
        const int sent = CopyToRegsPIODMA(m_depthConfig.presetId, skip);
        if (sent != 0)
            return sent;
    }
    return result;
}

// Edits the image through RegsUpdate and sends it at once without the cache. m_depthConfig is
// untouched, so a later Prepare does not learn of this mode from it.
int CPDEDrv::SetSplitPDMode(uint32_t width, uint32_t height, uint32_t stride, bool, uint32_t valueA,
                            uint32_t valueB, bool wideMode) {
    regsUpdate->SetSplitPDMode(width, height, stride, wideMode ? 2 : 0, valueA, valueB);
    return CopyToRegsPIODMA(kSplitPdPreset, false);
}

// Changes scale and crop without resending the whole image. It returns 0 without touching a
// register when ApplyScaleCrop reports nothing to apply.
int CPDEDrv::SetDepthScaleCrop(const sCIspCmdChKestrelCalibration& calibration, uint32_t regsType,
                               uint32_t width, uint32_t height, bool cropValid, int32_t x0,
                               int32_t y0, int32_t x1, int32_t y1) {
    if (!ApplyScaleCrop(m_depthConfig, regsType,
                        sFrameWindow{0, width, height, cropValid, x0, y0, x1, y1}))
        return 0;
    const int result = regsUpdate->UpdateRegistersForTargetCamera(calibration, m_depthConfig);
    if (result != 0 || !regsUpdate->Impl().HasImages())
        return result;  // the live target-camera blocks stay as they were
    // The target camera's blocks go straight into the live registers.
    const kestrelRegs_t& image = regsUpdate->Impl().Image();
    // Block lengths are in bytes, hence the step of 4. These are direct register writes, with no
    // packet list and no wait for completion.
    for (const sKestrelBlock block : {sKestrelBlock{regs::kRgs, regs::kRgsLength},
                                      sKestrelBlock{regs::kPsb8, regs::kPsbLength}})
        for (uint32_t offset = block.offset; offset < block.offset + block.length; offset += 4)
            Write(offset, image.at(offset));
    return 0;
}

// Returns -1 if the image, platform or packet list is missing or the transfer cannot be queued;
// otherwise it returns the result of the wait. Waiting here also keeps the shared packet list and
// the image from being rewritten by this call's caller while the transfer reads them.
int CPDEDrv::CopyToRegsPIODMA(uint32_t preset, bool fromCache) {
    kestrelRegs_t* image = regsUpdate->GetRegisters(preset, fromCache);
    if (!image || !m_platform || !pioPackets)
        return -1;
    // Must come before the transfer is queued, as it edits the image that the engine will read.
    PrepareToDMACopy(*image);
    constexpr uint64_t kBit32 = uint64_t{1} << 32;
    const uint64_t imageAddress = m_platform->DmaAddress(image);
    for (size_t i = 0; i < kPioBlockCount; ++i) {
        const sKestrelBlock block = kPioCopyList[i];
        // Each packet takes four words. The source address has bit 32 cleared, so 0x123456000 is
        // passed as 0x23456000, and the destination is relative to the PIO base window.
        m_platform->GenericPacket(&pioPackets[4 * i], (imageAddress + block.offset) & ~kBit32,
                                  kDepthEngineBase + block.offset - kPioBase1Window, block.length);
    }
    // Resetting before queueing matters: a completion may arrive before UpdatePIO returns, and a
    // later reset would erase its signal and leave Wait blocked.
    pioDone.Reset();
    if (m_platform->UpdatePIO(pioPackets, kPioBlockCount * 4, this, PCEPIOCompleteCmd) != 0)
        return -1;
    return pioDone.Wait();
}

// Receives the driver pointer that was handed to UpdatePIO, so the driver must outlive a queued
// transfer.
void CPDEDrv::PCEPIOCompleteCmd(void* driver) {
    static_cast<CPDEDrv*>(driver)->pioDone.Signal();
}

// Channels beyond the slot table are ignored. The table skips descriptor 2, so channel 2 uses
// descriptor 3. The low six address bits are dropped, which makes an unaligned address point to
// the start of its 64-byte unit.
void CPDEDrv::SetRMAChannel(uint32_t ch, uint64_t address, uint32_t) {
    if (ch >= std::size(kRmaSlot))
        return;
    Write(regs::Rma(kRmaSlot[ch]) + regs::kRmaAddress, Low32(address) & kAddressMask);
}

// Only channels 0 and 1 are accepted, where channel and descriptor number agree, so no table is
// needed. The mask rounds the stride down to a multiple of 64.
void CPDEDrv::SetRMAStride(uint32_t ch, uint32_t stride) {
    if (ch > 1)
        return;
    Write(regs::Rma(ch) + regs::kRmaStride, stride & 0x3FFFFFC0);
}

// Only channel 0 changes the address, but the size, stride and mode writes below happen for any
// channel number.
void CPDEDrv::SetRMAChannelDR(uint32_t ch, uint64_t address, uint32_t, uint32_t stride) {
    if (ch == 0)
        Write(regs::Rma(0) + regs::kRmaAddress, Low32(address) & kAddressMask);
    const uint32_t rg = Read(regs::kRgSize);
    const uint32_t w = SizeWidth(rg);
    const uint32_t h = SizeHeight(rg);
    // Half the RG width by twice its height: an RG size of 512 x 384 is written as 768 << 16 |
    // 256.
    Write(regs::Rma(0) + regs::kRmaSize, (2 * h) << 16 | (w >> 1));
    Write(regs::kPortDesc0, (2 * h) << 16 | (((w >> 1) << 2) & 0x3FF));
    Write(regs::Rma(0) + regs::kRmaStride, stride);
    Write(regs::kS2dDrRead, 0);
    // Replaces the low four bits and keeps the rest of the port's control word.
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
    // The halves are returned as stored, without the + 1 that the RG size word needs.
    const uint32_t v = Read(regs::kPortDesc0 + regs::kPortDescStride * ch);
    width = v & 0xFFFF;
    height = v >> 16;
}

// ProgramWriteChannel only adds enable bits, so channels from an earlier setup stay enabled until
// this clears them. Call it before programming a new set, not after.
void CPDEDrv::ResetWMAChannels() {
    Write(regs::kWmaEnable, 0);
    Write(regs::kWmaMask2, 0);
    Write(regs::kWmaClearA, 0);
    Write(regs::kWmaClearB, 0);
}

// Takes address, stride and size from plane 0, and ignores a null buffer. Channels 0 and 1 go to
// the tiled setter.
void CPDEDrv::SetWMAChannel(uint32_t ch, const CBuffer* buffer, uint32_t offset) {
    if (!buffer)
        return;
    const auto address = reinterpret_cast<uintptr_t>(buffer->PlaneAddress(0));
    if (ch <= 1)
        SetWMAChannelBufferTiled(ch, address, buffer->Stride(0), 0, offset);
    else
        SetWMAChannelBuffer(ch, address, buffer->Stride(0), buffer->PlaneSize(0), offset);
}

// The channel number picks the enable bit and the slot picks the descriptor, so both are passed:
// channel 0 sets bit 0 but fills descriptor 1. Other channels' bits survive because both masks are
// read back first.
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
    // Height is cut to 12 bits for tiled channels and 11 for plain ones, so a plain height of 2048
    // would be stored as 0.
    const uint32_t heightField = height & ((1u << heightBits) - 1);
    Write(d + regs::kWmaSize, heightField << 16 | (width & 0x3FFF));
    Write(d + regs::kWmaAddress, address & kAddressMask);
}

void CPDEDrv::SetWMAChannelBufferTiled(uint32_t ch, uint64_t address, uint32_t stride, uint32_t,
                                       uint32_t offset) {
    constexpr uint32_t kTiledHeightBits = 12;
    const uint32_t target = Low32(address) + offset;
    if (ch == 0 || ch == 1) {
        // The caller's stride is used, but width and height come from the current Rgs output size.
        const uint32_t v = Read(regs::kRgsOutputSize);
        ProgramWriteChannel(ch, WmaSlot(ch), target, stride, SizeWidth(v), SizeHeight(v),
                            kTiledHeightBits);
    } else if (ch == 3) {
        const uint32_t v = Read(regs::kRgSize);
        Write(regs::kWmaTiled3, Read(regs::kWmaTiled3) | 1);
        // Ignores the caller's stride and uses the width plus 32, rounded down to a multiple of
        // 64: for 512 that is 544, then 512.
        const uint32_t tileStride = (static_cast<uint32_t>(kSizeWidth.Get(v)) + 33) & 0x7C0;
        ProgramWriteChannel(ch, 3, target, tileStride, SizeWidth(v) >> 1, 2 * SizeHeight(v),
                            kTiledHeightBits);
    }
}

// Picks dimensions by channel from the size words currently in the registers. The size argument
// matters only to channel 5, and channels without a case are left unprogrammed.
void CPDEDrv::SetWMAChannelBuffer(uint32_t ch, uint64_t address, uint32_t stride, uint32_t size,
                                  uint32_t offset) {
    constexpr uint32_t kPlainHeightBits = 11;
    const uint32_t target = Low32(address) + offset;
    const uint32_t rg = Read(regs::kRgSize);
    const uint32_t rgs = Read(regs::kRgsOutputSize);
    switch (ch) {
    // A 4160-byte buffer gives a stride of 4096 and 4160 / 8 - 8 = 512 points. Both subtractions
    // are unsigned, so the size must be larger than 64.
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
        // Halves the stored width - 1 and then adds 1, which rounds an odd width up: 511 gives
        // 256. Channel 14 below rounds down instead.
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

// Repoints a tiled channel without changing its stride or size, so those must already be set, for
// instance by SetWMAChannelBufferTiled.
void CPDEDrv::setMemForOutputTileWma(uint32_t ch, uint64_t address) {
    if (ch != 0 && ch != 1 && ch != 3 && ch != 4)
        return;
    const uint32_t bit = 1u << ch;
    Write(regs::kWmaEnable, Read(regs::kWmaEnable) | bit);
    Write(regs::kWmaMask2, Read(regs::kWmaMask2) | bit);
    const uint32_t d = regs::Wma(WmaSlot(ch));
    Write(d + regs::kWmaControl, 1);
    // The address is written only if the control bit reads back as set. The old low six bits are
    // kept, unlike in ProgramWriteChannel, which zeroes them.
    if (Read(d + regs::kWmaControl) & 1) {
        const uint32_t old = Read(d + regs::kWmaAddress);
        Write(d + regs::kWmaAddress, (Low32(address) & kAddressMask) | (old & 0x3F));
    }
}

// Returns the low 22 bits of a channel's counter. A disabled channel answers 0 instead of a
// leftover count, except channel 5, whose counter is returned whether or not it is enabled.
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
    // The descriptors are rotated by one: channel 0 uses descriptor 1, channel 6 uses 7, and
    // channel 7 wraps to 0.
    const uint32_t slot = ch == 7 ? 0 : ch + 1;
    Write(regs::GdrWma(slot) + regs::kWmaAddress, Low32(address) & kAddressMask);
}

// Three of these words are the ones StoreRMADoneStatus saves, so take that snapshot first if the
// status is still needed.
void CPDEDrv::DMAResetStatus() {
    for (uint32_t status : {regs::kWmaStatusA, regs::kWmaStatusB, regs::kGdrStatusC,
                            regs::kTopStatus, regs::kGdrStatusA, regs::kGdrStatusB})
        Write(status, 0xFFFFFFFF);
}

void CPDEDrv::StoreRMADoneStatus() {
    doneStatus[0] = Read(regs::kTopStatus);
    doneStatus[1] = Read(regs::kGdrStatusA);
    doneStatus[2] = Read(regs::kGdrStatusB);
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

// Describes the output grid in image coordinates. Sizes and strides are read from write
// descriptors 8 and 10, so those channels must have been programmed before. Results are cut to 16
// bits.
sSplitPdMeta CPDEDrv::GetSplitPdMetaData(uint16_t originX, uint16_t originY) const {
    const bool fine = ((Read(regs::kViewPreMode) >> 8) & 7) == 7;
    const uint32_t s = fine ? 32 : 16;
    // The margin is 60 for a cell of 16 and 120 for a cell of 32. With origin 0, cell 16 and a
    // width of 64, left is 60 and right is 60 + 1024 = 1084.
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

// Overwrites two words of each sent descriptor in the image with their live values, so that the
// copy writes back what the engine already holds. The image is edited in place, including one that
// came from the cache.
void CPDEDrv::PrepareToDMACopy(kestrelRegs_t& image) const {
    ForEachSentDescriptor([&](uint32_t d) {
        image.at(d + 4) = Read(d + 4);
        image.at(d + 8) = Read(d + 8);
    });
}
