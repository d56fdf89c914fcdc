// Two ways of making a program instead of loading one: joining loaded programs into one program
// whose sections hold all of theirs, renumbered; and building a one-operation program, with the
// call that runs it, from a raw list of TDs and their data, inside a scratch area.

#include <cstring>

#include "kfx/core/CLogger.h"
#include "kfx/core/containers.h"
#include "kfx/memory/CSharedMemory.h"
#include "kit/kernel/cache.h"
#include "neural/abi/td.h"
#include "neural/common/CTraceBuffer.h"
#include "neural/common/nxr_assert.h"
#include "neural/drivers/tm/CZneTMDrv.h"
#include "neural/engine/program/CNxrProgramEbony.h"
#include "neural/engine/program/program_link.h"
#include "platform/arithmetic.h"
#include "platform/memory.h"

using namespace nxr_td;

uint32_t carveScratchBuffer(uint32_t* cursor, uint32_t* left, uint32_t need, uint32_t alignBits,
                            uint32_t boundaryBits) {
    NXR_ASSERT(cursor && left && *cursor != 0 && alignBits < 32 && boundaryBits < 32 && need != 0);
    const uint64_t at = *cursor;
    const uint64_t alignment = uint64_t{1} << alignBits;
    const uint64_t pad1 = platform::AlignUp(at, alignment) - at;
    if (*left <= pad1 || *left - pad1 < need)
        return 0;
    const uint64_t a = at + pad1;
    const uint64_t block = uint64_t{1} << boundaryBits;
    const uint64_t pad2 =
        (a / block == (a + need - 1) / block) ? 0 : platform::AlignUp(a, block) - a;
    const int64_t rest = int64_t{*left} - int64_t(pad1) - int64_t(pad2);
    if (rest <= 0 || rest < int64_t{need})
        return 0;
    // The block ends below 4 GiB, so that the cursor after it is still an address.
    const uint64_t result = a + pad2;
    if (result >= 0x100000000ull - need)
        return 0;
    *left = static_cast<uint32_t>(rest - need);
    *cursor = static_cast<uint32_t>(result + need);
    return static_cast<uint32_t>(result);
}

namespace {

constexpr uint32_t kLinkTag = 0x50524F47;  // "PROG"
constexpr uint32_t kPage = 4096;
constexpr uint32_t kSectionRound = 256;

// The numbering of a linked program's index space.
enum : uint32_t {
    kLinkedGeneric = 1,
    kLinkedKernel = 2,
    kLinkedTd = 3,
    kLinkedOperation = 4,
    kLinkedProcedure = 5,
    kLinkedTdProp = 6,
    kLinkedFirstBuffer = 7,
};

// The numbering of a built program.
enum : uint32_t {
    kBuiltGeneric = 0,
    kBuiltInputs = 1,
    kBuiltOutputs = 2,
    kBuiltExtras = 3,
    kBuiltKernel = 4,
    kBuiltTdProp = 5,
    kBuiltTd = 6,
    kBuiltOperation = 7,
    kBuiltProcedure = 8,
};

constexpr uint32_t kTileSourceEnable = 0xC800 / 4;
constexpr uint32_t kTileSourceBase = 0xC804 / 4;
constexpr uint32_t kTileDestinationEnable = 0x10800 / 4;
constexpr uint32_t kTileDestinationBase = 0x10804 / 4;
constexpr uint32_t kKernelDmaFirst = 0x18800 / 4;
constexpr uint32_t kKernelDmaStride = 0x80 / 4;

uint8_t* At(uint32_t address, uint32_t size) {
    return static_cast<uint8_t*>(platform::BusPointer(address, size ? size : 1));
}

sCZneBufferDescriptor Section(uint32_t index, uint32_t type, uint32_t address, uint32_t size) {
    sCZneBufferDescriptor d{};
    d.flags = kBufferValid;
    d.bufferIndex = index;
    d.type = type;
    d.buffer = address;
    d.size = size;
    return d;
}

class ImageIndex {
public:
    explicit ImageIndex(CIndexPool* pool, kfx::os::ResourceId mutex)
        : m_pool(pool), m_mutex(mutex) {
        kfx::os::ResourceLock(m_mutex);
        m_index = m_pool->Get();
        kfx::os::ResourceUnlock(m_mutex);
        NXR_ASSERT(m_index < CNxrProgramEbony::kRegisterImages);
    }
    ~ImageIndex() {
        kfx::os::ResourceLock(m_mutex);
        m_pool->Return(m_index);
        kfx::os::ResourceUnlock(m_mutex);
    }
    size_t index() const { return m_index; }

private:
    CIndexPool* m_pool;
    kfx::os::ResourceId m_mutex;
    size_t m_index;
};

}  // namespace

sCZneCmdProgramLoad* CNxrProgramEbony::linkPrograms(sCZneCmdProgramLoad* const* records,
                                                    uint32_t count) {
    NXR_ASSERT(count >= 2);
    for (uint32_t i = 0; i < count; i++) {
        const sCZneCmdProgramLoad& p = *records[i];
        NXR_ASSERT(p.genericSection.valid() && p.kernelSection.valid() && p.tdSection.valid() &&
                   p.operationSection.valid() && p.procedureSection.valid() &&
                   p.tdPropSection.valid());
    }
    ImageIndex image(pNxrRegIdxPool, mutexGlobal);
    NXRRegs_t* regs = pOutNxr[image.index()];

    // Sizes of the joined sections, each sum rounded to 256.
    using Member = sCZneBufferDescriptor sCZneCmdProgramLoad::*;
    const Member members[] = {
        &sCZneCmdProgramLoad::genericSection,   &sCZneCmdProgramLoad::kernelSection,
        &sCZneCmdProgramLoad::tdSection,        &sCZneCmdProgramLoad::operationSection,
        &sCZneCmdProgramLoad::procedureSection, &sCZneCmdProgramLoad::tdPropSection};
    const uint32_t indices[] = {kLinkedGeneric,   kLinkedKernel,    kLinkedTd,
                                kLinkedOperation, kLinkedProcedure, kLinkedTdProp};
    uint64_t total = kPage;
    uint32_t sizes[6] = {};
    for (size_t s = 0; s < 6; s++) {
        uint64_t sum = 0;
        for (uint32_t i = 0; i < count; i++) {
            total += platform::AlignUp<uint64_t>((records[i]->*members[s]).size, kPage);
            sum += platform::AlignUp<uint64_t>((records[i]->*members[s]).size, kSectionRound);
        }
        sizes[s] = static_cast<uint32_t>(sum);
    }
    NXR_ASSERT(CSharedMemory::instance);
    auto* memory = static_cast<uint8_t*>(CSharedMemory::instance->Malloc(total, kLinkTag, this));
    NXR_ASSERT(memory);
    std::memset(memory, 0, total);
    auto base = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(memory));
    uint32_t cursor = base;
    uint32_t left = static_cast<uint32_t>(total);
    const uint32_t recordAddress = carveScratchBuffer(&cursor, &left, kProgramRecordCopy, 12, 31);
    NXR_ASSERT(recordAddress);
    auto* linked = reinterpret_cast<sCZneCmdProgramLoad*>(At(recordAddress, kProgramRecordCopy));
    for (size_t s = 0; s < 6; s++) {
        const uint32_t address =
            carveScratchBuffer(&cursor, &left, sizes[s] ? sizes[s] : 1, 12, 31);
        NXR_ASSERT(address);
        linked->*members[s] = Section(indices[s], 4, address, sizes[s]);
    }
    uint32_t totalProcedures = 0;
    for (uint32_t i = 0; i < count; i++)
        totalProcedures += SectionView::Of(records[i]->procedureSection).Word(0);

    uint8_t* generic = At(linked->genericSection.buffer, linked->genericSection.size);
    uint8_t* kernel = At(linked->kernelSection.buffer, linked->kernelSection.size);
    uint8_t* tds = At(linked->tdSection.buffer, linked->tdSection.size);
    uint8_t* operations = At(linked->operationSection.buffer, linked->operationSection.size);
    uint8_t* procedures = At(linked->procedureSection.buffer, linked->procedureSection.size);
    uint8_t* tdProps = At(linked->tdPropSection.buffer, linked->tdPropSection.size);
    auto* genericHeader = reinterpret_cast<sCZneCmdProgramGenericSection*>(generic);
    uint32_t procedureAt = 4 + 8 * totalProcedures;

    uint32_t kernelBase = 0, tdBase = 0, tdCountBase = 0, operationBase = 0, procedureBase = 0,
             bufferBase = 0;
    for (uint32_t p = 0; p < count; p++) {
        const sCZneCmdProgramLoad& r = *records[p];
        const SectionView g = SectionView::Of(r.genericSection);
        const uint32_t engines = g.Word(0) < 128 ? g.Word(0) : 128;
        if (engines > genericHeader->maxNxrUsed)
            genericHeader->maxNxrUsed = engines;
        for (uint32_t e = 0; e < engines; e++) {
            const uint32_t ne = g.Word(4 + 4 * uint64_t{e});
            if (ne > genericHeader->nbrOfNe[e])
                genericHeader->nbrOfNe[e] = ne;
        }
        const uint32_t buffers = g.Word(kGenericBuffersAt - 4);
        for (uint32_t b = 0; b < buffers; b++) {
            auto d = g.Get<sCZneBufferDescriptor>(kGenericBuffersAt + 40 * uint64_t{b});
            d.bufferIndex = kLinkedFirstBuffer + bufferBase + b;
            std::memcpy(generic + kGenericBuffersAt + 40 * uint64_t{genericHeader->totalBufferNbr},
                        &d, sizeof(d));
            genericHeader->totalBufferNbr++;
        }
        const SectionView k = SectionView::Of(r.kernelSection);
        std::memcpy(kernel + kernelBase, k.data(), k.size());
        const SectionView t = SectionView::Of(r.tdSection);
        std::memcpy(tds + tdBase, t.data(), t.size());

        // TD properties, last to first, each TD rebased and re-encoded in place.
        const SectionView props = SectionView::Of(r.tdPropSection);
        const uint32_t n = props.Word(0);
        for (uint32_t i = n; i-- > 0;) {
            auto prop = props.Get<sCZneCmdProgramTDProperty>(kTdPropAt + 48 * uint64_t{i});
            prop.offset += tdBase;
            prop.taskId += tdCountBase;
            nxr_TD_HEADER_t header;
            CZneTMDrv::pInstance->ParseTD(tds + prop.offset, prop.len, regs, &header, false);
            for (uint32_t j = 0; j < 8; j++) {
                uint32_t& enable = regs->word[kKernelDmaFirst + kKernelDmaStride * j];
                uint32_t& dmaBase = regs->word[kKernelDmaFirst + kKernelDmaStride * j + 1];
                if (enable & 1) {
                    NXR_TRACE("NXR KernelDMASrc[%d] Enabled with base offset 0x%x", j, dmaBase);
                    dmaBase += kernelBase;
                    NXR_TRACE("NXR KernelDMASrc[%d] Enabled with new base offset 0x%x", j, dmaBase);
                }
            }
            header.Hdr0 = static_cast<uint32_t>(kTID.Replace(header.Hdr0, prop.taskId));
            if (i + 1 < n) {
                const auto next = reinterpret_cast<const sCZneCmdProgramTDProperty*>(
                    tdProps + kTdPropAt + 48 * uint64_t{tdCountBase + i + 1});
                header.Hdr5 = next->offset;
                header.Hdr1 =
                    static_cast<uint32_t>(kNextSize.Replace(header.Hdr1, next->len / 4 - 1));
            }
            size_t room = prop.len;
            NXR_ASSERT(
                CZneTMDrv::pInstance->GenerateTD(tds + prop.offset, &room, regs, &header, false));
            prop.len = static_cast<uint32_t>(room);
            NXR_TRACE("new Td @%p with size %zu", static_cast<void*>(tds + prop.offset), room);
            std::memcpy(tdProps + kTdPropAt + 48 * uint64_t{tdCountBase + i}, &prop, sizeof(prop));
        }
        *reinterpret_cast<uint32_t*>(tdProps) += n;

        // Operations, their TD ranges and BAR buffers renumbered.
        const SectionView ops = SectionView::Of(r.operationSection);
        const uint32_t nOps = ops.Word(0);
        for (uint32_t o = 0; o < nOps; o++) {
            auto op = ops.Get<sCZneCmdProgramOperationProperty>(kOperationsAt + 272 * uint64_t{o});
            auto& nxr = op.data.nxrOp;
            nxr.firstTdSize = static_cast<uint16_t>(
                reinterpret_cast<const sCZneCmdProgramTDProperty*>(
                    tdProps + kTdPropAt + 48 * uint64_t{tdCountBase + nxr.tdStart})
                    ->len);
            nxr.tdStart = static_cast<uint16_t>(nxr.tdStart + tdCountBase);
            nxr.tdEnd = static_cast<uint16_t>(nxr.tdEnd + tdCountBase);
            for (uint32_t j = 0; j < nxr.nbrOfLocalbarSetup && j < EQnsProgramBarMaxIndex; j++) {
                uint32_t index = 0xFFFFFFFF;
                for (uint32_t b = 0; b < buffers; b++)
                    if (g.Get<sCZneBufferDescriptor>(kGenericBuffersAt + 40 * uint64_t{b})
                            .bufferIndex == nxr.bar[j].bufferIndex)
                        index = kLinkedFirstBuffer + bufferBase + b;
                if (index == 0xFFFFFFFF && nxr.bar[j].bufferIndex == r.kernelSection.bufferIndex)
                    index = kLinkedKernel;
                if (index == 0xFFFFFFFF && nxr.bar[j].bufferIndex == r.tdSection.bufferIndex)
                    index = kLinkedTd;
                NXR_ASSERT(-1 != static_cast<int>(index));
                nxr.bar[j].bufferIndex = index;
            }
            std::memcpy(operations + kOperationsAt + 272 * uint64_t{operationBase + o}, &op,
                        sizeof(op));
        }
        *reinterpret_cast<uint32_t*>(operations) += nOps;

        // Procedures, their actions' operations renumbered.
        const SectionView procs = SectionView::Of(r.procedureSection);
        const uint32_t nProcs = procs.Word(0);
        for (uint32_t q = 0; q < nProcs; q++) {
            const auto entry =
                procs.Get<sCZneCmdProgramProcedureProperty>(kProceduresAt + 8 * uint64_t{q});
            NXR_ASSERT(procs.Contains(entry.offset, entry.len));
            uint8_t* item = procedures + procedureAt;
            std::memcpy(item, procs.data() + entry.offset, entry.len);
            const sCZneCmdProgramProcedureProperty placed{procedureAt, entry.len};
            std::memcpy(procedures + kProceduresAt + 8 * uint64_t{procedureBase + q}, &placed,
                        sizeof(placed));
            sCZneCmdProgramProcedureItem header;
            std::memcpy(&header, item, sizeof(header));
            if (header.type == eCZneCmdProgramProcedureContentType_0) {
                auto* first =
                    reinterpret_cast<sCZneProgramEventMaskEntry*>(item + header.entryOffset);
                const uint32_t actions = first->numberOfActions;
                for (uint32_t m = 0; m < header.nbrOfEventMask; m++) {
                    auto* e = first + m;
                    for (uint32_t l = 0; l < actions && l < kMaxActionsPerEntry; l++) {
                        NXR_ASSERT(e->ops[l].actionType == eCZneProgramActionType_start_operation);
                        e->ops[l].operationIndex += operationBase;
                    }
                }
            }
            procedureAt += entry.len;
        }
        *reinterpret_cast<uint32_t*>(procedures) += nProcs;

        kernelBase += platform::AlignUp(r.kernelSection.size, kSectionRound);
        tdBase += platform::AlignUp(r.tdSection.size, kSectionRound);
        tdCountBase += n;
        operationBase += nOps;
        procedureBase += nProcs;
        bufferBase += buffers;
    }
    PLX_cache_clean(memory, total);
    return linked;
}

bool CNxrProgramEbony::BuildAProgramFromScratch(
    sCZneCmdProgramLoad* program, sCZneCmdProcedureCall* call, uint32_t scratch,
    uint32_t scratchSize, uint32_t n, const _sBufListScratch* tdList,
    const _sBufListScratch* kernels, const _sBufListScratch* outputs,
    const _sBufListScratch* inputs, const _sBufListScratch* extras) {
    NXR_ASSERT(nullptr != program);
    NXR_ASSERT(nullptr != call);
    NXR_ASSERT(tdList && kernels && outputs && inputs && extras);
    NXR_ASSERT(n != 0);
    std::memset(program, 0, kProgramRecordCopy);
    std::memset(call, 0, sizeof(*call));
    ImageIndex image(pNxrRegIdxPool, mutexGlobal);
    NXRRegs_t* regs = pOutNxr[image.index()];
    uint32_t cursor = scratch;
    uint32_t left = scratchSize;

    // Generic section and its three buffers.
    const uint32_t genericAddress = carveScratchBuffer(&cursor, &left, 640, 0, 31);
    if (!genericAddress)
        return false;
    program->genericSection = Section(kBuiltGeneric, 4, genericAddress, 640);
    auto* generic = reinterpret_cast<sCZneCmdProgramGenericSection*>(At(genericAddress, 640));
    generic->maxNxrUsed = 1;
    generic->nbrOfNe[0] = 16;
    generic->totalBufferNbr = 3;
    auto* genericBuffers =
        reinterpret_cast<sCZneBufferDescriptor*>(At(genericAddress, 640) + kGenericBuffersAt);
    const _sBufListScratch* lists[3] = {inputs, outputs, extras};
    for (uint32_t b = 0; b < 3; b++) {
        uint64_t bytes = 0;
        for (uint32_t i = 0; i < n; i++)
            bytes += platform::AlignUp<uint64_t>(lists[b][i].size, 64);
        if (b == 2 && bytes == 0)
            bytes = 1024;
        const uint32_t address =
            carveScratchBuffer(&cursor, &left, static_cast<uint32_t>(bytes), 6, 31);
        if (!address)
            return false;
        genericBuffers[b] = Section(kBuiltInputs + b, b, address, static_cast<uint32_t>(bytes));
    }
    // Kernel section.
    uint64_t kernelBytes = 0;
    for (uint32_t i = 0; i < n; i++)
        kernelBytes += platform::AlignUp<uint64_t>(kernels[i].size, 64);
    const uint32_t kernelAddress = carveScratchBuffer(
        &cursor, &left, static_cast<uint32_t>(kernelBytes ? kernelBytes : 64), 6, 31);
    if (!kernelAddress)
        return false;
    program->kernelSection =
        Section(kBuiltKernel, 3, kernelAddress, static_cast<uint32_t>(kernelBytes));
    call->nbfOfbuffers = 4;
    for (uint32_t b = 0; b < 3; b++)
        call->buffers[b] = genericBuffers[b];
    call->buffers[3] = program->kernelSection;

    // TD properties.
    const uint32_t propBytes = 4 + 48 * n;
    const uint32_t propAddress = carveScratchBuffer(&cursor, &left, propBytes, 6, 31);
    if (!propAddress)
        return false;
    program->tdPropSection = Section(kBuiltTdProp, 4, propAddress, propBytes);
    auto* props = At(propAddress, propBytes);
    *reinterpret_cast<uint32_t*>(props) = n;

    uint32_t inputCursor = genericBuffers[0].buffer, inputLeft = genericBuffers[0].size;
    uint32_t outputCursor = genericBuffers[1].buffer, outputLeft = genericBuffers[1].size;
    uint32_t kernelCursor = kernelAddress, kernelLeft = static_cast<uint32_t>(kernelBytes);
    uint32_t previous = 0, previousSize = 0;
    for (uint32_t i = 0; i < n; i++) {
        NXR_ASSERT(tdList[i].size);
        const uint32_t room = CZneTMDrv::GetMaxTDSize();
        const uint32_t tdAddress = carveScratchBuffer(&cursor, &left, room, i == 0 ? 14 : 6, 14);
        if (!tdAddress)
            return false;
        nxr_TD_HEADER_t header;
        CZneTMDrv::pInstance->ParseTD(
            At(static_cast<uint32_t>(tdList[i].address), static_cast<uint32_t>(tdList[i].size)),
            tdList[i].size, regs, &header, false);
        if (regs->word[kTileSourceEnable] & 1) {
            NXR_TRACE("NXR TileDMASrc Enabled with base Addr 0x%x", regs->word[kTileSourceBase]);
            if (inputs[i].size == 0) {
                header.Hdr6 = static_cast<uint32_t>(kTileSourceSelector.Replace(header.Hdr6, 0));
                regs->word[kTileSourceBase] = 0;
            } else {
                const uint32_t block = carveScratchBuffer(
                    &inputCursor, &inputLeft, static_cast<uint32_t>(inputs[i].size), 6, 31);
                NXR_ASSERT(0 != block);
                std::memcpy(At(block, static_cast<uint32_t>(inputs[i].size)),
                            At(static_cast<uint32_t>(inputs[i].address),
                               static_cast<uint32_t>(inputs[i].size)),
                            inputs[i].size);
                regs->word[kTileSourceBase] = block - genericBuffers[0].buffer;
                header.Hdr6 = static_cast<uint32_t>(kTileSourceSelector.Replace(header.Hdr6, 8));
            }
            NXR_TRACE("NXR TileDMASrc Enabled with new base Addr 0x%x",
                      regs->word[kTileSourceBase]);
        }
        if (regs->word[kTileDestinationEnable] & 1) {
            NXR_TRACE("NXR TileDMADst Enabled with base Addr 0x%x",
                      regs->word[kTileDestinationBase]);
            if (outputs[i].size == 0) {
                header.Hdr6 =
                    static_cast<uint32_t>(kTileDestinationSelector.Replace(header.Hdr6, 1));
                regs->word[kTileDestinationBase] = 0;
            } else {
                const uint32_t block = carveScratchBuffer(
                    &outputCursor, &outputLeft, static_cast<uint32_t>(outputs[i].size), 6, 31);
                NXR_ASSERT(0 != block);
                std::memset(At(block, static_cast<uint32_t>(outputs[i].size)), 0, outputs[i].size);
                regs->word[kTileDestinationBase] = block - genericBuffers[1].buffer;
                header.Hdr6 =
                    static_cast<uint32_t>(kTileDestinationSelector.Replace(header.Hdr6, 9));
            }
            NXR_TRACE("NXR TileDMADst Enabled with new base Addr 0x%x",
                      regs->word[kTileDestinationBase]);
        }
        header.Hdr2 = static_cast<uint32_t>(kLogEvent.Replace(header.Hdr2, i + 1 == n ? 0x20 : 0));
        header.Hdr0 = (header.Hdr0 & 0xFC000000u) | i | 1u << 16 | (i ? 1u : 0u) << 24;
        header.Hdr6 = static_cast<uint32_t>(
            kENE.Replace(header.Hdr6, EnabledCores(regs->word[kCommonConfigWord])));
        if (kernels[i].size == 0) {
            header.Hdr6 = static_cast<uint32_t>(kKernelSelector.Replace(header.Hdr6, 3));
        } else {
            const uint32_t block = carveScratchBuffer(
                &kernelCursor, &kernelLeft, static_cast<uint32_t>(kernels[i].size), 6, 31);
            NXR_ASSERT(0 != block);
            std::memcpy(At(block, static_cast<uint32_t>(kernels[i].size)),
                        At(static_cast<uint32_t>(kernels[i].address),
                           static_cast<uint32_t>(kernels[i].size)),
                        kernels[i].size);
            const uint32_t k = block - kernelAddress;
            header.Hdr6 = static_cast<uint32_t>(kKernelSelector.Replace(header.Hdr6, 11));
            const uint32_t first = regs->word[kKernelDmaFirst + 1];
            for (uint32_t j = 0; j < 8; j++)
                if (regs->word[kKernelDmaFirst + kKernelDmaStride * j] & 1) {
                    uint32_t& dmaBase = regs->word[kKernelDmaFirst + kKernelDmaStride * j + 1];
                    NXR_TRACE("NXR KernelDMASrc[%d] Enabled with base Addr 0x%x", j, dmaBase);
                    dmaBase = dmaBase + k - first;
                    NXR_TRACE("NXR KernelDMASrc[%d] Enabled with new base Addr 0x%x", j, dmaBase);
                }
        }
        size_t size = room;
        NXR_ASSERT(
            CZneTMDrv::pInstance->GenerateTD(At(tdAddress, room), &size, regs, &header, false));
        PLX_cache_clean(At(tdAddress, room), size);
        NXR_TRACE("new Td @%p with size %zu", static_cast<void*>(At(tdAddress, room)), size);
        if (i == 0)
            program->tdSection = Section(kBuiltTd, 4, tdAddress, 0);
        const uint32_t offset = tdAddress - program->tdSection.buffer;
        if (i > 0) {
            uint8_t* prev = At(previous, previousSize);
            NXR_ASSERT(nullptr != prev);
            nxr_TD_HEADER_t prevHeader;
            CZneTMDrv::pInstance->ParseTD(prev, previousSize, regs, &prevHeader, false);
            prevHeader.Hdr5 = offset;
            prevHeader.Hdr1 =
                static_cast<uint32_t>(kNextSize.Replace(prevHeader.Hdr1, size / 4 - 1));
            prevHeader.Hdr6 = static_cast<uint32_t>(kNextTdSelector.Replace(prevHeader.Hdr6, 12));
            size_t tempSize = previousSize;
            NXR_ASSERT(CZneTMDrv::pInstance->GenerateTD(prev, &tempSize, regs, &prevHeader, false));
            NXR_ASSERT(tempSize == previousSize);
        }
        sCZneCmdProgramTDProperty prop{};
        prop.taskId = 0;
        prop.offset = offset;
        prop.len = static_cast<uint32_t>(size);
        std::memcpy(props + kTdPropAt + 48 * uint64_t{i}, &prop, sizeof(prop));
        program->tdSection.size = cursor - program->tdSection.buffer;
        previous = tdAddress;
        previousSize = static_cast<uint32_t>(size);
    }

    const uint32_t operationAddress = carveScratchBuffer(&cursor, &left, 276, 6, 31);
    if (!operationAddress)
        return false;
    program->operationSection = Section(kBuiltOperation, 4, operationAddress, 276);
    uint8_t* operation = At(operationAddress, 276);
    std::memset(operation, 0, 276);
    *reinterpret_cast<uint32_t*>(operation) = 1;
    auto* op = reinterpret_cast<sCZneCmdProgramOperationProperty*>(operation + 4);
    op->opType = kOperationNxr;
    op->data.nxrOp.tdStart = 0;
    op->data.nxrOp.firstTdSize = static_cast<uint16_t>(
        reinterpret_cast<const sCZneCmdProgramTDProperty*>(props + kTdPropAt)->len);
    op->data.nxrOp.tdEnd = static_cast<uint16_t>(n - 1);
    op->data.nxrOp.nbrOfNe = 8;
    op->data.nxrOp.nbrOfLocalbarSetup = 5;
    const sCZneCmdProgramBarSetup bars[5] = {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 6}};
    std::memcpy(op->data.nxrOp.bar, bars, sizeof(bars));

    const uint32_t procedureAddress = carveScratchBuffer(&cursor, &left, 256, 6, 31);
    if (!procedureAddress)
        return false;
    program->procedureSection = Section(kBuiltProcedure, 4, procedureAddress, 256);
    uint8_t* procedure = At(procedureAddress, 256);
    std::memset(procedure, 0, 256);
    *reinterpret_cast<uint32_t*>(procedure) = 1;
    const sCZneCmdProgramProcedureProperty entry{12, 244};
    std::memcpy(procedure + 4, &entry, sizeof(entry));
    const sCZneCmdProgramProcedureItem item{1, 0, 1, 0, 36};
    std::memcpy(procedure + 12, &item, sizeof(item));
    auto* mask = reinterpret_cast<sCZneProgramEventMaskEntry*>(procedure + 12 + 36);
    mask->numberOfActions = 1;
    mask->ops[0].actionType = eCZneProgramActionType_start_operation;
    mask->ops[0].operationIndex = 0;
    return true;
}
