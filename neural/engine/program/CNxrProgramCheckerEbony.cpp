#include "neural/engine/program/CNxrProgramCheckerEbony.h"

#include <cstdarg>
#include <cstdio>

#include "kfx/core/CLogger.h"
#include "kfx/memory/CMMU.h"
#include "kfx/pelmo/wiring.h"
#include "platform/memory.h"

namespace {

constexpr const char* kUnit = "CNxrProgramCheckerEbony";

// One rule's line: the coloured verification tag, then the text.
void Verification(unsigned long line, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
void Verification(unsigned long line, const char* format, ...) {
    char text[256];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof(text), format, arguments);
    va_end(arguments);
    CLogger::Error("ERR: ", kUnit, line, "\x1b[31m[VERIFICATION]\x1b[39m %s", text);
}

// A line without the tag.
#define PLAIN(...) CLogger::Error("ERR: ", kUnit, __LINE__, __VA_ARGS__)
#define V(...) Verification(__LINE__, __VA_ARGS__)

uint32_t GenericCount(const SectionView& generic) {
    return generic.Word(offsetof(sCZneCmdProgramGenericSection, totalBufferNbr));
}

sCZneBufferDescriptor GenericBuffer(const SectionView& generic, uint32_t k) {
    return generic.Get<sCZneBufferDescriptor>(kGenericBuffersAt + uint64_t{k} * 40);
}

sCZneCmdProgramTDProperty TdProp(const SectionView& tdProp, uint32_t t) {
    return tdProp.Get<sCZneCmdProgramTDProperty>(kTdPropAt + uint64_t{t} * 48);
}

sCZneCmdProgramOperationProperty Operation(const SectionView& operations, uint32_t i) {
    return operations.Get<sCZneCmdProgramOperationProperty>(kOperationsAt + uint64_t{i} * 272);
}

void DumpBars(const sCZneCmdProgramOperationNXRProperty& op, const SectionView& generic,
              const sCZneBufferDescriptor& td, const sCZneBufferDescriptor* kernel) {
    const uint32_t bars = op.nbrOfLocalbarSetup < EQnsProgramBarMaxIndex ? op.nbrOfLocalbarSetup
                                                                         : EQnsProgramBarMaxIndex;
    for (uint32_t j = 0; j < bars; j++)
        PLAIN("BAR[%d] barIndex %d : bufferIndex %d", j, op.bar[j].barIndex, op.bar[j].bufferIndex);
    const uint32_t n = GenericCount(generic);
    for (uint32_t k = 0; k < n && k < ECZneProgramMaxBuf; k++)
        PLAIN("Generic : [%d] bufferIndex %d", k, GenericBuffer(generic, k).bufferIndex);
    PLAIN("TD : bufferIndex %d", td.bufferIndex);
    if (kernel)
        PLAIN("Kernel : bufferIndex %d", kernel->bufferIndex);
}

}  // namespace

uint32_t OperationCountOf(const SectionView& operations) {
    const uint32_t tot = operations.Word(0);
    return tot == 0 ? 1 : tot;
}

bool verifyProgramSection(const sCZneCmdProgramLoad& record) {
    // The window's bounds in 64 bits: no sum wraps, and a section must not start below it.
    const uint64_t base = sys_shared_base;
    const uint64_t end = sys_shared_base + sys_shared_size;
    const sCZneBufferDescriptor* sections[] = {
        &record.genericSection,   &record.kernelSection,    &record.tdSection,
        &record.operationSection, &record.procedureSection, &record.kernelPropSection,
        &record.tdPropSection,
    };
    bool inside = true;
    for (const sCZneBufferDescriptor* s : sections) {
        if (s->buffer == 0 && s->size == 0)
            continue;
        const uint64_t first = s->buffer;
        const uint64_t last = first + s->size;
        if (first < base || last > end)
            inside = false;
    }
    if (inside)
        return true;
    const auto e = static_cast<uint32_t>(end);
    PLAIN("genericSection.buffer=0x%x,    genericSection.size=%d,    maxAddr=0x%x\n",
          record.genericSection.buffer, record.genericSection.size, e);
    PLAIN("kernelSection.buffer=0x%x,     kernelSection.size=%d,     maxAddr=0x%x\n",
          record.kernelSection.buffer, record.kernelSection.size, e);
    PLAIN("tdSection.buffer=0x%x,         tdSection.size=%d,         maxAddr=0x%x\n",
          record.tdSection.buffer, record.tdSection.size, e);
    PLAIN("operationSection.buffer=0x%x,  operationSection.size=%d,  maxAddr=0x%x\n",
          record.operationSection.buffer, record.operationSection.size, e);
    PLAIN("procedureSection.buffer=0x%x,  procedureSection.size=%d,  maxAddr=0x%x\n",
          record.procedureSection.buffer, record.procedureSection.size, e);
    PLAIN("kernelPropSection.buffer=0x%x, kernelPropSection.size=%d, maxAddr=0x%x\n",
          record.kernelPropSection.buffer, record.kernelPropSection.size, e);
    PLAIN("tdPropSection.buffer=0x%x,     tdPropSection.size=%d,     maxAddr=0x%x\n",
          record.tdPropSection.buffer, record.tdPropSection.size, e);
    PLAIN("buffer address out of boundary, load_program failed");
    return false;
}

bool verifyGenericSection(const SectionView& section) {
    const uint32_t maxNxrUsed = section.Word(0);
    if (maxNxrUsed != kEbonyMaxNxr) {
        V("maxNxrUsed %d :: Ebony maxNxrUsed should be %d!", maxNxrUsed, kEbonyMaxNxr);
        return false;
    }
    const uint32_t ne0 = section.Word(offsetof(sCZneCmdProgramGenericSection, nbrOfNe));
    if (ne0 > kEbonyMaxNe) {
        V("Generic NXR[%d] nbrOfNe %d exceeds Ebony max NE %d!", 0, ne0, kEbonyMaxNe);
        return false;
    }
    const uint32_t n = GenericCount(section);
    if (n < 1 || n > ECZneProgramMaxBuf) {
        V("totalBufferNbr %d :: range should 0 < # < ECZneProgramMaxBuf (%d)!", n,
          ECZneProgramMaxBuf);
        return false;
    }
    const uint64_t needed = kGenericBuffersAt + uint64_t{40} * n;
    if (section.size() < needed) {
        V("Generic section (%lu) is smaller than actual (%lu)!",
          static_cast<unsigned long>(section.size()), static_cast<unsigned long>(needed));
        return false;
    }
    for (uint32_t k = 0; k < n; k++) {
        const sCZneBufferDescriptor b = GenericBuffer(section, k);
        if (!b.valid()) {
            V("Generic section buffer[%d] is not valid!", k);
            return false;
        }
        if (b.type >= kGenericBufferTypes) {
            V("Generic section buffer[%d] is wrong type %d!", k, b.type);
            return false;
        }
    }
    return true;
}

bool verifyKernelPropSection(const SectionView& section) {
    const uint32_t tot = section.Word(0);
    if (uint64_t{kKernelPropAt} + uint64_t{16} * tot > section.size()) {
        V("KernelProp list of %d entries does not fit section size %lu!", tot,
          static_cast<unsigned long>(section.size()));
        return false;
    }
    uint64_t previousEnd = 0;
    for (uint32_t i = 0; i < tot; i++) {
        const auto entry =
            section.Get<sCZneCmdProgramKernelProperty>(kKernelPropAt + 16 * uint64_t{i});
        if (i > 0 && entry.offset < previousEnd) {
            const auto previous =
                section.Get<sCZneCmdProgramKernelProperty>(kKernelPropAt + 16 * uint64_t{i - 1});
            V("KernelProp[%d] offset 0x%x is overlapped with the previous offset 0x%x len %d!", i,
              entry.offset, previous.offset, previous.len);
            return false;
        }
        if (uint64_t{entry.offset} + entry.len > section.size()) {
            V("KernelProp[%d] exceeds limit (offset, len) (0x%x, %d) section size %lu!", i,
              entry.offset, entry.len, static_cast<unsigned long>(section.size()));
            return false;
        }
        previousEnd = uint64_t{entry.offset} + entry.len;
    }
    return true;
}

bool verifyProcedureSection(const SectionView& section, uint32_t operations) {
    const uint32_t tot = section.Word(0);
    if (tot > maxProcPerProgram) {
        V("Procedure number %d exceeds MAX procedure number (%d)!", tot, maxProcPerProgram);
        return false;
    }
    if (uint64_t{kProceduresAt} + uint64_t{8} * tot > section.size()) {
        V("Procedure list of %d entries does not fit section size %lu!", tot,
          static_cast<unsigned long>(section.size()));
        return false;
    }
    uint64_t previousEnd = 0;
    for (uint32_t i = 0; i < tot; i++) {
        const auto entry =
            section.Get<sCZneCmdProgramProcedureProperty>(kProceduresAt + 8 * uint64_t{i});
        if (i > 0 && entry.offset < previousEnd) {
            const auto previous =
                section.Get<sCZneCmdProgramProcedureProperty>(kProceduresAt + 8 * uint64_t{i - 1});
            V("Procedure[%d] offset 0x%x is overlapped with the previous offset 0x%x len %d!", i,
              entry.offset, previous.offset, previous.len);
            return false;
        }
        const uint64_t end = uint64_t{entry.offset} + entry.len;
        if (end > section.size()) {
            V("Procedure[%d] exceeds limit (offset, len) (0x%x, %d) section size %lu!", i,
              entry.offset, entry.len, static_cast<unsigned long>(section.size()));
            return false;
        }
        previousEnd = end;
        // What a loaded program reads of the item, inside the item.
        const SectionView item(section.data() + entry.offset, entry.len);
        if (item.size() < kProcedureItemMinimum) {
            V("Procedure[%d] item of %d bytes is too short!", i, entry.len);
            return false;
        }
        const auto header = item.Get<sCZneCmdProgramProcedureItem>(0);
        if (header.type == eCZneCmdProgramProcedureContentType_0) {
            if (header.nbrOfEventMask != 1) {
                V("Procedure[%d] nbrOfEventMask %d should be 1!", i, header.nbrOfEventMask);
                return false;
            }
            if (!item.Contains(uint64_t{header.entryOffset} + 12, 4)) {
                V("Procedure[%d] event-mask entry at 0x%x lies outside the item!", i,
                  header.entryOffset);
                return false;
            }
            const uint32_t operationIndex = item.Word(uint64_t{header.entryOffset} + 12);
            if (operations > 1 && operationIndex >= operations) {
                V("Procedure[%d] operationIndex %d exceeds operation number %d!", i, operationIndex,
                  operations);
                return false;
            }
        } else if (header.type == eCZneCmdProgramProcedureContentType_2) {
            if (!item.Contains(kProcedureActionCountAt, 4)) {
                V("Procedure[%d] action list lies outside the item!", i);
                return false;
            }
        }
    }
    return true;
}

bool verifyOperationSection(const SectionView& section) {
    const uint32_t n = section.Word(0);
    // A section of no operation is loaded as one of one: its operation must be there.
    const uint64_t needed = kOperationsAt + uint64_t{272} * (n == 0 ? 1 : n);
    if (section.size() < needed) {
        V("Operation section (%lu) is smaller than actual (%lu)!",
          static_cast<unsigned long>(section.size()), static_cast<unsigned long>(needed));
        return false;
    }
    if (n > maxOperationPerProgram) {
        V("Operation number %d exceeds MAX Operation number (%d)!", n, maxOperationPerProgram);
        return false;
    }
    for (uint32_t i = 0; i < n; i++) {
        const auto op = Operation(section, i);
        if (op.opType >= kOperationTypes) {
            V("Operation[%d] wrong opType %d!", i, op.opType);
            return false;
        }
        if (op.opType != kOperationNxr)
            continue;
        const auto& nxr = op.data.nxrOp;
        if (nxr.nbrOfNe > kEbonyMaxNe) {
            V("Operation[%d] nbrOfNe %d exceeds Ebony max NE %d!", i, nxr.nbrOfNe, kEbonyMaxNe);
            return false;
        }
        if (nxr.nbrOfLocalbarSetup > EQnsProgramBarMaxIndex) {
            V("Operation[%d] nbrOfLocalbarSetup %d exceeds EQnsProgramBarMaxIndex %d!", i,
              nxr.nbrOfLocalbarSetup, EQnsProgramBarMaxIndex);
            return false;
        }
        for (uint32_t j = 0; j < nxr.nbrOfLocalbarSetup; j++)
            if (nxr.bar[j].barIndex >= kEbonyBarSlots) {
                V("Operation[%d] bar[%d] index %d exceeds Ebony bar slots %d!", i, j,
                  nxr.bar[j].barIndex, kEbonyBarSlots);
                return false;
            }
        const uint32_t count = uint32_t{nxr.tdEnd} - nxr.tdStart + 1;
        if (count >= 0x10000) {
            V("Number of TDs (%d) in one operation exceeds TQ's limit (%d)\n", count,
              kMaxTdPerOperation);
            return false;
        }
    }
    return true;
}

bool verifyTdSection(const SectionView& tdProp, const SectionView& td) {
    const uint32_t n = tdProp.Word(0);
    const uint64_t needed = kTdPropAt + uint64_t{48} * n;
    if (tdProp.size() < needed) {
        V("TdProp section (%lu) is smaller than actual (%lu)!",
          static_cast<unsigned long>(tdProp.size()), static_cast<unsigned long>(needed));
        return false;
    }
    uint64_t previousEnd = 0;
    for (uint32_t i = 0; i < n; i++) {
        const auto entry = TdProp(tdProp, i);
        if (i > 0 && entry.offset < previousEnd) {
            const auto previous = TdProp(tdProp, i - 1);
            V("TD[%d] offset 0x%x is overlapped with the previous offset 0x%x len %d!", i,
              entry.offset, previous.offset, previous.len);
            return false;
        }
        if (uint64_t{entry.offset} + entry.len > td.size()) {
            V("TD[%d] exceeds limit (offset, len) (0x%x, %d) section size %lu!", i, entry.offset,
              entry.len, static_cast<unsigned long>(td.size()));
            return false;
        }
        previousEnd = uint64_t{entry.offset} + entry.len;
        // A TD shorter than its header cannot be read: refused.
        const uint32_t hdr4 = td.Word(uint64_t{entry.offset} + 16);
        const uint32_t tde = nxr_td::kTDE.Get(hdr4) ? 1 : 0;
        if (entry.len < (tde ? kTdHeaderExtendedBytes : kTdHeaderBytes)) {
            V("TD[%d] len %d is smaller than nxr_TD_HEADER_t (TDE %d)!", i, entry.len, tde);
            return false;
        }
    }
    return true;
}

bool verifyTDs(const SectionView& tdProp, const SectionView& td, const SectionView& operations) {
    const uint32_t n = tdProp.Word(0);
    const uint32_t ops = operations.Word(0);
    for (uint32_t i = 0; i < ops; i++) {
        const auto op = Operation(operations, i);
        if (op.opType != kOperationNxr)
            continue;
        const uint32_t s = op.data.nxrOp.tdStart;
        const uint32_t e = op.data.nxrOp.tdEnd;
        if (!(s <= e && s < n && e < n)) {
            V("TD index wrong : OP[%d] start:end (%d:%d) TD total %d", i, s, e, n);
            return false;
        }
        for (uint32_t t = s; t <= e; t++) {
            const uint32_t k = t - s;
            const auto prop = TdProp(tdProp, t);
            const uint32_t headerTid = td.Word(prop.offset) & 0xFFFF;
            if (headerTid != prop.taskId || headerTid != k) {
                V("TD[%d] (headerTID:TdPropTID:index)=(%d:%d:%d)", t, headerTid, prop.taskId, k);
                return false;
            }
            if (t > s) {
                const auto previous = TdProp(tdProp, t - 1);
                const uint32_t nextSize = td.Get<uint8_t>(uint64_t{previous.offset} + 6);
                if (4 * nextSize + 4 != prop.len) {
                    V("TD[%d] len(%d) != prev Hdr1.f.NextSize(%d)", t, prop.len, nextSize);
                    return false;
                }
                const uint32_t nextPointer = td.Word(uint64_t{previous.offset} + 20);
                if (nextPointer != prop.offset) {
                    V("TD[%d] offset(0x%x) != prev Hdr5.f.NextPointer(0x%x)", t, prop.offset,
                      nextPointer);
                    return false;
                }
            }
        }
    }
    return true;
}

bool checkBarEachNxrOp(const sCZneCmdProgramOperationNXRProperty& op, const SectionView& generic,
                       const sCZneBufferDescriptor& td, const sCZneBufferDescriptor* kernel) {
    if (op.nbrOfLocalbarSetup > MAX_BAR_SLOTS) {
        V("Operation BAR setup number %d is exceed MAX_BAR_SLOTS %d!", op.nbrOfLocalbarSetup,
          MAX_BAR_SLOTS);
        return false;
    }
    const uint32_t n = GenericCount(generic);
    for (uint32_t j = 0; j < op.nbrOfLocalbarSetup; j++) {
        const uint32_t b = op.bar[j].bufferIndex;
        if (op.bar[j].barIndex >= kEbonyBarSlots) {
            V("BAR[%d] index %d should <= %d!", j, op.bar[j].barIndex, kEbonyBarSlots);
            return false;
        }
        uint32_t matches = 0;
        bool twice = false;
        if (td.bufferIndex == b)
            matches++;
        if (kernel && kernel->bufferIndex == b)
            twice = matches++ > 0;
        for (uint32_t k = 0; k < n && !twice; k++)
            if (GenericBuffer(generic, k).bufferIndex == b)
                twice = matches++ > 0;
        if (twice) {
            V("BAR[%d] bufferIndex %d is matched with buffers more than one!", j, b);
            DumpBars(op, generic, td, kernel);
            return false;
        }
        if (matches == 0) {
            V("BAR[%d] bufferIndex %d is NOT matched with any buffer!", j, b);
            DumpBars(op, generic, td, kernel);
            return false;
        }
    }
    return true;
}

bool verifyBAR(const sCZneCmdProgramLoad& record) {
    const SectionView generic = SectionView::Of(record.genericSection);
    const SectionView operations = SectionView::Of(record.operationSection);
    // What the matching relies on: buffers to match, a TD section and a kernel with a size.
    if (generic.empty() || GenericCount(generic) == 0 || record.tdSection.size == 0 ||
        (record.kernelSection.valid() && record.kernelSection.size == 0) || operations.empty()) {
        V("BAR check without generic buffers, TD section or kernel size");
        return false;
    }
    const sCZneBufferDescriptor* kernel =
        record.kernelSection.valid() ? &record.kernelSection : nullptr;
    const uint32_t ops = operations.Word(0);
    for (uint32_t i = 0; i < ops; i++) {
        const auto op = Operation(operations, i);
        if (op.opType != kOperationNxr)
            continue;
        if (!checkBarEachNxrOp(op.data.nxrOp, generic, record.tdSection, kernel)) {
            V("Operation[%d] BAR setup is wrong!", i);
            return false;
        }
    }
    return true;
}

bool verifyProgram(const sCZneCmdProgramLoad& r) {
    auto fail = [](const char* message) {
        PLAIN("%s", message);
        return false;
    };
    // Every section the host names is read where it lies: it must lie whole in shared memory.
    for (const sCZneBufferDescriptor* section :
         {&r.genericSection, &r.kernelSection, &r.tdSection, &r.operationSection,
          &r.procedureSection, &r.kernelPropSection, &r.tdPropSection, &r.opDbgSection,
          &r.procPropSection}) {
        if (section->present() && !CMMU::InHostWindow(section->buffer, section->size))
            return fail("[X] section outside shared memory");
    }
    if (!r.genericSection.present())
        return fail("[No] Generic Section");
    if (!r.tdSection.present())
        return fail("[No] TD Section");
    if (!r.tdPropSection.present())
        return fail("[No] TD Prop Section");
    if (!r.operationSection.present())
        return fail("[No] Operation Section");
    if (!r.procedureSection.present())
        return fail("[No] Procedure Section");
    const SectionView operations = SectionView::Of(r.operationSection);
    if (!verifyGenericSection(SectionView::Of(r.genericSection)))
        return fail("[X] verifyGenericSection");
    if (!verifyOperationSection(operations))
        return fail("[X] verifyOperationSection");
    if (!verifyProcedureSection(SectionView::Of(r.procedureSection), OperationCountOf(operations)))
        return fail("[X] verifyProcedureSection");
    if (r.kernelPropSection.valid()) {
        if (r.kernelPropSection.buffer == 0)
            return fail("[X] kernelPropSection is valid but no buffer!");
        if (!verifyKernelPropSection(SectionView::Of(r.kernelPropSection)))
            return fail("[X] verifyKernelPropSection");
    }
    if (r.kernelSection.valid() && r.kernelSection.buffer == 0)
        return fail("[X] kernelSection is valid but no buffer!");
    const SectionView tdProp = SectionView::Of(r.tdPropSection);
    const SectionView td = SectionView::Of(r.tdSection);
    if (!verifyTdSection(tdProp, td))
        return fail("[X] verifyTdPropSection");
    if (!verifyTDs(tdProp, td, operations))
        return fail("[X] verifyTDs");
    if (!verifyBAR(r))
        return fail("[X] verifyBAR");
    return true;
}

bool verifyProcedure(const sCZneCmdProgramLoad& record, const sCZneCmdProcedureCall& call) {
    const SectionView generic = SectionView::Of(record.genericSection);
    const uint32_t n = call.nbfOfbuffers;
    if (n < 1 || n > kMaxCallBuffers) {
        V("sCZneCmdProcedureCall nbfOfbuffers %d (range 1 <= # <= 64)!", n);
        return false;
    }
    const uint32_t total = GenericCount(generic);
    if (total == 0 || total > ECZneProgramMaxBuf)
        return false;
    auto dump = [&] {
        for (uint32_t b = 0; b < n; b++)
            PLAIN("sCZneCmdProcedureCall [%d] : bufferIndex %d", b, call.buffers[b].bufferIndex);
        for (uint32_t g = 0; g < total; g++)
            PLAIN("Generic : [%d] bufferIndex %d", g, GenericBuffer(generic, g).bufferIndex);
        PLAIN("TD : bufferIndex %d", record.tdSection.bufferIndex);
        if (record.kernelSection.valid())
            PLAIN("Kernel : bufferIndex %d", record.kernelSection.bufferIndex);
    };
    for (uint32_t b = 0; b < n; b++) {
        const sCZneBufferDescriptor& buffer = call.buffers[b];
        const uint32_t x = buffer.bufferIndex;
        if (!buffer.valid() || buffer.size == 0) {
            V("sCZneCmdProcedureCall buffer[%d] is not valid!", b);
            return false;
        }
        if (record.kernelSection.valid() && record.kernelSection.bufferIndex == x) {
            V("sCZneCmdProcedureCall buffer[%d]:index[%d] SHOULD not match with Kernel!", b, x);
            dump();
            return false;
        }
        if (record.tdSection.bufferIndex == x) {
            V("sCZneCmdProcedureCall buffer[%d]:index[%d] SHOULD not match with TD!", b, x);
            dump();
            return false;
        }
        bool matched = false;
        for (uint32_t g = 0; g < total; g++) {
            const sCZneBufferDescriptor programBuffer = GenericBuffer(generic, g);
            if (programBuffer.bufferIndex != x)
                continue;
            if (matched) {
                V("sCZneCmdProcedureCall buffer[%d]:index[%d] is matched more than one!", b, x);
                dump();
                return false;
            }
            matched = true;
            if (!programBuffer.valid() || programBuffer.size == 0) {
                V("sCZneCmdProcedureCall buffer[%d]:index[%d]=>Generic:buffer[%d]. But not valid!",
                  b, x, g);
                return false;
            }
            if (buffer.size < programBuffer.size) {
                V("sCZneCmdProcedureCall buffer[%d]:index[%d](%d)=>Generic:buffer[%d](%d). But "
                  "wrong size!",
                  b, x, buffer.size, g, programBuffer.size);
                return false;
            }
        }
        if (!matched) {
            V("sCZneCmdProcedureCall buffer[%d]:index[%d] is not matched with any of buffers!", b,
              x);
            dump();
            return false;
        }
    }
    return true;
}

SectionView SectionView::Of(const sCZneBufferDescriptor& descriptor) {
    return OfRange(descriptor.buffer, descriptor.size);
}

SectionView SectionView::OfRange(uint32_t address, uint32_t size) {
    if (address == 0 || size == 0)
        return {};
    return {static_cast<const uint8_t*>(platform::BusPointer(address, size)), size};
}
