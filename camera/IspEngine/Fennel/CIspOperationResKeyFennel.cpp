/*
 * Turns a resize and key-point configuration into register packets, runs it and reads the 5 x 5
 * result back from the registers. The packets built by setConfig stay in the object, so one
 * configuration can serve several runs. For each run the caller's buffers are sorted into slots,
 * and a slot's valid mark decides whether its DMA is programmed and enabled. The status bit put
 * into the resource's completion mask is the one the completion callback tests.
 */
#include "camera/IspEngine/Fennel/CIspOperationResKeyFennel.h"

#include <cstring>

#include "camera/IspEngine/driver/Fennel/CISPLogicalDMAFennel.h"
#include "kfx/core/log.h"

namespace {

constexpr uint8_t kSections[] = {46};
// Indexed by slot and not in numeric order: slot 1 is DMA 240, while slot 2, the linear one, is
// DMA 239.
constexpr uint32_t kDmas[6] = {238, 240, 239, 241, 242, 243};
constexpr uint32_t kLinearSlot = 2;
constexpr uint32_t kControl = 0x80000;
constexpr uint32_t kTableControl = 0x8002C;
constexpr uint32_t kTablePort = 0x80030;
constexpr uint32_t kNoTable = 1u << 9;
constexpr uint32_t kCompletion = 1u << 18;

}  // namespace

CIspOperationResKeyFennel::CIspOperationResKeyFennel(
    const char* name, CObject* parent, const sCIspGeneralProcessGCPrimConf_SnapperResKey* config,
    void* memory, uint32_t bytes)
    : CIspOperationFennel(name, parent, 18, kSections, 1, memory, bytes, kValueBytes) {
    if (config) {
        setConfig(*config);
    }
}

void CIspOperationResKeyFennel::resetConfig(sCIspGeneralProcessGCPrimConf_SnapperResKey& c) {
    std::memset(&c, 0, sizeof c);
    c.mode = 1;
    c.control = 1;
}

void CIspOperationResKeyFennel::setConfig(const sCIspGeneralProcessGCPrimConf_SnapperResKey& c) {
    ClearPackets();
    uint32_t* w = AddPacket(kControl, 85);
    KFX_ASSERT(w != nullptr);
    uint32_t n = 0;
    w[n++] = (c.inWidth & 0x1FFFu) | (c.inHeight & 0x1FFFu) << 16;
    w[n++] = (c.outWidth & 0x1FFFu) | (c.outHeight & 0x1FFFu) << 16;
    // The mode word carries the 20-bit mode bit by bit; the second mode word its 19 bits.
    uint32_t mode = 0;
    for (uint32_t bit = 0; bit < 20; bit++) {
        mode |= ((c.mode >> bit) & 1u) << bit;
    }
    w[n++] = mode;
    w[n++] = c.mode2 & 0x7FFFF;
    w[n++] = (c.pairA[0] & 0x7FFu) | (c.pairA[1] & 0xFFFu) << 16;
    w[n++] = (c.pairB[0] & 0x1FFu) | (c.pairB[1] & 0x3FFu) << 16;
    w[n++] = c.word20 & 0xFFFFF;
    w[n++] = c.flags;
    w[n++] = c.control;
    for (int16_t v : c.coefficients) {
        // The cast keeps a negative coefficient's sign out of the upper half of the word: -2 is
        // sent as 0x0000FFFE.
        w[n++] = static_cast<uint16_t>(v);
    }
    // The block's size words repeat to the end of the run.
    while (n < 85) {
        // The first pass has n = 34, after nine words and 25 coefficients, so even words repeat
        // the input size and odd words the output size.
        w[n] = w[n % 2];
        n++;
    }
    if (!(c.mode & kNoTable)) {
        uint32_t* control = AddPacket(kTableControl, 1);
        uint32_t* table = AddPacket(kTablePort, 65, true);
        KFX_ASSERT(control != nullptr && table != nullptr);
        control[0] = 0;
        for (uint32_t i = 0; i < 65; i++) {
            table[i] = c.table[i];
        }
    }
}

void CIspOperationResKeyFennel::CommonInit(const sCIspGeneralProcessGCPrimConf_SnapperResKey* c,
                                           void*, uint32_t) {
    // A null configuration leaves the packets of the last setConfig in place.
    if (c) {
        setConfig(*c);
    }
}

int CIspOperationResKeyFennel::configDMA(CISPLogicalDMAManagerFennel* manager,
                                         const _sBufferInfo* infos, uint32_t count) {
    // Everything goes off first, so a failure part way through leaves the slots not yet reached
    // disabled.
    DisableDmas(manager);
    for (uint32_t slot = 0; slot < 6; slot++) {
        CISPLogicalDMAFennel* dma = manager->GetDma(kDmas[slot], 0);
        const bool present = slot < count && infos[slot].valid;
        if (present) {
            if (!ProgramCommon(dma, infos[slot], slot == kLinearSlot)) {
                return -1;
            }
            if (slot == kLinearSlot) {
                // The length is taken from the channel's own stride, so this has to follow
                // ProgramCommon.
                dma->length = dma->stride;
            }
        }
        dma->Enable(present);
    }
    return 0;
}

int CIspOperationResKeyFennel::Operate(CIspOperationRuntimeResourceFennel& resource,
                                       const _sBufferInfo* buffers, const uint32_t* indices,
                                       uint32_t count, void* result) {
    _sBufferInfo slots[kSlots] = {};
    for (uint32_t i = 0; i < count; i++) {
        KFX_ASSERT(indices[i] < kSlots);
        // When an index occurs twice, the later buffer replaces the earlier one. Slots that are
        // not named stay zeroed and so count as absent.
        slots[indices[i]] = buffers[i];
        slots[indices[i]].valid = 1;
    }
    // Set before Run, since the job can complete as soon as it has been started.
    resource.completionMask = kCompletion;
    return Run(resource, slots, 6, result, 0, -1);
}

int CIspOperationResKeyFennel::ISRKeyProcDone(void* resource, uint32_t status, uint32_t source,
                                              uint32_t requestIndex, uint32_t tag) {
    // A status without bit 18 belongs to other work: 0x30000, the vision pipe's bits, gives 1 here
    // and signals nothing.
    if (!(status & kCompletion)) {
        return 1;
    }
    return CIspOperationRuntimeResourceFennel::Completion(resource, status, source, requestIndex,
                                                          tag);
}

void CIspOperationResKeyFennel::ReadAllResultFromHW(uint32_t bank, void* data) {
    KFX_ASSERT(bank <= 1);
    KFX_ASSERT(NULL != CIspHWRegConfig::pHWBank[bank]);
    if (!data) {
        KFX_ERROR("Readback context is null");
        return;
    }
    CIspHWRegConfig* hw = CIspHWRegConfig::pHWBank[bank];
    auto word = [hw](uint32_t offset) {
        uint32_t v = 0;
        hw->ReadRegValue(offset, v);
        return v;
    };
    sResult& r = *static_cast<sResult*>(data);
    r.words[0] = word(0x80118);
    r.words[1] = word(0x80104);
    for (uint32_t i = 0; i < 5; i++) {
        for (uint32_t j = 0; j < 5; j++) {
            // The registers run column by column and the array is filled row by row: the second
            // register, 0x800A4 (i = 0, j = 1), lands in matrix[5], and 0x800B4 (i = 1, j = 0) in
            // matrix[1].
            r.matrix[5 * j + i] = static_cast<int16_t>(word(0x800A0 + 4 * (5 * i + j)));
        }
    }
}
