/*
 * Turns a configuration of the computer-vision pipe into register packets, programs its DMA
 * channels and runs it. Bit 0 of the flags picks the pipe and with it the source, section,
 * register block, channels and result registers, so setConfig has to come before Operate and
 * before the results are read. Operate passes three buffers to the base class's Run, which calls
 * back into configDMA before the start.
 */
#include "camera/IspEngine/Fennel/CIspOperationCvPipeFennel.h"

#include <cstring>

#include "camera/IspEngine/driver/Fennel/CISPLogicalDMAFennel.h"
#include "kfx/core/log.h"

namespace {

constexpr uint8_t kPipe0Sections[] = {50};
constexpr uint8_t kPipe1Sections[] = {51};
constexpr uint32_t kPipe0Dmas[3] = {254, 255, 256};
constexpr uint32_t kPipe1Dmas[3] = {257, 258, 259};
constexpr uint32_t kQueueIndex = 2;
constexpr uint32_t kCompletion = 0xC000;  // sources 14 and 15
constexpr int kWaitTicks = 100;

}  // namespace

CIspOperationCvPipeFennel::CIspOperationCvPipeFennel(const char* name, CObject* parent,
                                                     const Config* config, void* memory,
                                                     uint32_t bytes)
    : CIspOperationFennel(name, parent, 14, kPipe0Sections, 1, memory, bytes, kValueBytes) {
    // Without a configuration the operation stands on pipe 0 with no packets, and setConfig must
    // follow before a run.
    if (config) {
        setConfig(*config);
    }
}

void CIspOperationCvPipeFennel::resetConfig(Config& config) {
    config = {};
}

void CIspOperationCvPipeFennel::setConfig(const Config& c) {
    // Set before anything else, because Block() reads it to place the packets.
    opFlags = static_cast<uint8_t>((c.flags & 1) | (c.flags & 2) | (c.flags & 4));
    if (opFlags & 1) {
        SetSource(15, kPipe1Sections, 1);
    } else {
        SetSource(14, kPipe0Sections, 1);
    }
    // Each configuration replaces the one before. The two packets need 2 + 64 = 66 of the 80 value
    // words.
    ClearPackets();
    uint32_t* head = AddPacket(Block(), 2);
    KFX_ASSERT(head != nullptr);
    head[0] = (c.mode & 7u) << 4;
    head[1] = (c.value14 & 0x3FFFu) | (c.value13 & 0x1FFFu) << 16;
    // The words follow in register order, so a step added or moved shifts all those after it. The
    // code fills 34 of the 64; the other 30 keep the zeros from the base constructor.
    uint32_t* w = AddPacket(Block() + 0x40, 64);
    KFX_ASSERT(w != nullptr);
    uint32_t n = 0;
    w[n++] = (c.inWidth & 0xFFFu) | (c.inHeight & 0x1FFFu) << 16;
    for (uint32_t i = 0; i < 8; i += 2) {
        w[n++] = c.scaler[i] | uint32_t{c.scaler[i + 1]} << 16;
    }
    w[n++] = (c.flags & 4) ? 0 : 1;  // the converter's bypass
    const auto levels = [&](const auto& group) {
        for (auto v : group) {
            // Negative offsets are cut to 17-bit two's complement: -16 becomes 0x1FFF0.
            w[n++] = static_cast<uint32_t>(v) & 0x1FFFF;
        }
    };
    levels(c.inputOffset);
    levels(c.outputOffset);
    levels(c.outputMin);
    levels(c.outputMax);
    for (uint32_t v : c.words) {
        w[n++] = v;
    }
    for (uint16_t v : c.matrix) {
        w[n++] = v;
    }
    w[n++] = (c.flags >> 1) & 1;
    w[n++] = (c.outWidth & 0xFFFu) | (c.outHeight & 0x1FFFu) << 16;
    w[n++] = c.secondPairs[0] | uint32_t{c.secondPairs[1]} << 16;
    w[n++] = c.secondPairs[2] | uint32_t{c.secondPairs[3]} << 16;
}

int CIspOperationCvPipeFennel::configDMA(CISPLogicalDMAManagerFennel* manager,
                                         const _sBufferInfo* infos, uint32_t count) {
    // Turns off what an earlier run left on, also for the other channels of this source and
    // section.
    DisableDmas(manager);
    const uint32_t* ids = opFlags & 1 ? kPipe1Dmas : kPipe0Dmas;
    for (uint32_t slot = 0; slot < 3; slot++) {
        CISPLogicalDMAFennel* dma = manager->GetDma(ids[slot], 0);
        // The slot is compared with the count first, so infos is not read past its end.
        const bool present = slot < count && infos[slot].valid;
        if (present) {
            const _sBufferInfo& info = infos[slot];
            dma->format = info.format;
            dma->packType = slot < 2 ? m_packType : 1;
            dma->width = static_cast<uint16_t>(info.width);
            dma->height = static_cast<uint16_t>(info.height);
            dma->stride = static_cast<uint16_t>(info.stride);
            dma->baseAddress = info.address;
            dma->offsetX = dma->offsetY = 0;
            dma->layoutFlag = 1;
        }
        dma->Enable(present);
    }
    return 0;
}

int CIspOperationCvPipeFennel::Operate(CIspOperationRuntimeResourceFennel& resource,
                                       const sBuffers& buffers, uint32_t packType) {
    // Kept in a member because configDMA, called from within Run, has no parameter for it.
    m_packType = packType;
    resource.completionMask = kCompletion;
    // The fourth buffer gets no DMA channel here; its address travels with the start instead, and
    // only when bit 1 asks for it.
    void* extra = (opFlags & 2) && buffers.buffers[3].valid
                      ? reinterpret_cast<void*>(buffers.buffers[3].address)
                      : nullptr;
    const int result = Run(resource, buffers.buffers, 3, extra, kQueueIndex, kWaitTicks);
    if (result == 1) {
        KFX_ERROR("CvPipe timeout after 100ms %d", result);
    }
    return result;
}

void CIspOperationCvPipeFennel::ReadAllResultFromHW(uint32_t bank, void* data) {
    KFX_ASSERT(bank <= 1);
    KFX_ASSERT(NULL != CIspHWRegConfig::pHWBank[bank]);
    if (!data) {
        return;
    }
    CIspHWRegConfig* hw = CIspHWRegConfig::pHWBank[bank];
    auto word = [hw](uint32_t offset) {
        uint32_t v = 0;
        hw->ReadRegValue(offset, v);
        return v;
    };
    sResult& r = *static_cast<sResult*>(data);
    // Both bases lie 0xF4 past the pipe's Block(). The 64-bit values are split, with the three low
    // words ahead of the three high ones: c[1] takes its low half from base + 28 and its high half
    // from base + 40.
    const uint32_t base = opFlags & 1 ? 0x38584 : 0x2C0F4;
    for (uint32_t k = 0; k < 3; k++) {
        r.a[k] = word(base + 4 * k);
        const uint32_t b = word(base + 12 + 4 * k);
        r.low[k] = static_cast<uint16_t>(b);
        r.high[k] = static_cast<uint16_t>(b >> 16);
        r.c[k] = uint64_t{word(base + 36 + 4 * k)} << 32 | word(base + 24 + 4 * k);
        r.d[k] = uint64_t{word(base + 60 + 4 * k)} << 32 | word(base + 48 + 4 * k);
    }
}
