/*
 * Encodes a program description into section bytes, and wraps those bytes either in a load record
 * or in a package file. Build makes the sections; Place gives them addresses through the caller's
 * allocator and fills the record, and RecordAt runs the same Place with an allocator that only
 * counts. BuildPackage joins the two for each program and goes back to patch offsets and sizes
 * once they are known. ExpectedOutput works from the same description without the bytes, so the
 * copy rule it applies must stay in step with what TdBody encodes.
 */
#include "sim/host/neural/program_builder.h"

#include <cstring>
#include <stdexcept>

namespace sim::host::neural {
namespace {

constexpr uint32_t kTdAlignment = 64;

template <typename T>
void Append(std::vector<uint8_t>& bytes, const T& value) {
    const auto* p = reinterpret_cast<const uint8_t*>(&value);
    bytes.insert(bytes.end(), p, p + sizeof(T));
}

void AppendWord(std::vector<uint8_t>& bytes, uint32_t word) {
    Append(bytes, word);
}

void Pad(std::vector<uint8_t>& bytes, size_t alignment) {
    // A size that is already a multiple, 0 included, gets no padding.
    while (bytes.size() % alignment)
        bytes.push_back(0);
}

uint32_t GroupWord(uint32_t address, uint32_t words) {
    // The count is stored less one from bit 26 up, which leaves six bits: a group holds 1 to 64
    // words, and a count of 0 would wrap. Three words at 0xC800 give 2 << 26 | 0xC800 =
    // 0x0800C800.
    return (words - 1) << 26 | address;
}

// Lays out register groups, each a group word followed by as many values as it announces; a count
// that differs from the values appended would make a reader take data for the next group word.
// Without extra words the body is nine words, 36 bytes.
std::vector<uint8_t> TdBody(const TdSpec& td) {
    std::vector<uint8_t> body;
    // The common configuration: its word at byte 0x20 gives the active cores.
    AppendWord(body, GroupWord(0x20, 1));
    AppendWord(body, (td.activeNe & 3) << 19);
    AppendWord(body, GroupWord(0xC800, 3));
    // A TD of length 0 keeps the same groups with their first word 0, so its size does not depend
    // on its length.
    AppendWord(body, td.length ? 1 : 0);
    AppendWord(body, td.sourceOffset);
    AppendWord(body, td.length);
    AppendWord(body, GroupWord(0x10800, 2));
    AppendWord(body, td.length ? 1 : 0);
    AppendWord(body, td.destinationOffset);
    // A group word can count no more than 64 registers, so the filler is split. 100 extra words
    // become groups of 64 and 36 and take 102 words with their two group words.
    for (uint32_t left = td.extraWords; left;) {
        const uint32_t n = left > 64 ? 64 : left;
        AppendWord(body, GroupWord(0x4800, n));
        for (uint32_t i = 0; i < n; i++)
            AppendWord(body, 0);
        left -= n;
    }
    return body;
}

sCZneBufferDescriptor Descriptor(uint32_t index, uint32_t type, uint32_t address, uint32_t size) {
    sCZneBufferDescriptor d{};
    d.flags = kBufferValid;
    d.bufferIndex = index;
    d.type = type;
    d.buffer = address;
    d.size = size;
    return d;
}

}  // namespace

// The header is seven words, or eight when extended, and must match the number of words that Build
// appends. A plain TD takes 28 + 36 = 64 bytes, an extended one 68.
uint32_t TdBytes(const TdSpec& spec) {
    return (spec.extendedHeader ? 32 : 28) + static_cast<uint32_t>(TdBody(spec).size());
}

Sections Build(const ProgramSpec& spec) {
    Sections s;
    // Generic section.
    sCZneCmdProgramGenericSection generic{};
    generic.maxNxrUsed = spec.maxNxrUsed;
    generic.nbrOfNe[0] = spec.nbrOfNe0;
    // This count must equal the number of descriptors appended right behind the section's fixed
    // part.
    generic.totalBufferNbr = static_cast<uint32_t>(spec.buffers.size());
    Append(s.generic, generic);
    for (const BufferSpec& b : spec.buffers)
        Append(s.generic, Descriptor(b.index, b.type, 0, b.size));

    // Kernel data; its property list is empty (the compiler lists no kernel of its own).
    for (uint32_t i = 0; i < spec.kernelBytes; i++)
        s.kernel.push_back(static_cast<uint8_t>(i * 7 + 1));
    AppendWord(s.kernelProp, 0);

    // TDs: each operation's chain, 64-byte aligned, one TD-property entry each.
    std::vector<sCZneCmdProgramTDProperty> props;
    std::vector<sCZneCmdProgramOperationProperty> operations;
    for (const OperationSpec& op : spec.operations) {
        sCZneCmdProgramOperationProperty property{};
        property.opType = op.opType;
        auto& nxr = property.data.nxrOp;
        // TD numbers run on through all operations, and the end is inclusive. Operations of two
        // and three TDs get 0 to 1 and 2 to 4.
        nxr.tdStart = static_cast<uint16_t>(props.size());
        nxr.tdEnd = static_cast<uint16_t>(props.size() + op.tds.size() - 1);
        nxr.nbrOfNe = op.nbrOfNe;
        std::vector<std::pair<uint32_t, uint32_t>> bars = op.bars;
        if (bars.empty()) {
            // With a single buffer, input and output both bind to it; with none, both bind index
            // 0.
            const uint32_t input = spec.buffers.empty() ? 0 : spec.buffers[0].index;
            const uint32_t output = spec.buffers.size() > 1 ? spec.buffers[1].index : input;
            bars = {{kInputSlot, input},
                    {kOutputSlot, output},
                    {kTdSlot, kTdIndex},
                    {kKernelSlot, kKernelIndex}};
        }
        nxr.nbrOfLocalbarSetup = static_cast<uint32_t>(bars.size());
        for (size_t j = 0; j < bars.size() && j < EQnsProgramBarMaxIndex; j++)
            nxr.bar[j] = {bars[j].first, bars[j].second};

        // Offsets first, so that each header can name its successor.
        std::vector<uint32_t> offsets;
        // Starts from the end of the TDs of earlier operations, so offsets count from the start of
        // the whole section. A 68-byte TD at 0 puts the next one at 128.
        uint32_t at = static_cast<uint32_t>(s.td.size());
        for (const TdSpec& td : op.tds) {
            at = (at + kTdAlignment - 1) / kTdAlignment * kTdAlignment;
            offsets.push_back(at);
            at += TdBytes(td);
        }
        nxr.firstTdSize = op.tds.empty() ? 0 : static_cast<uint16_t>(TdBytes(op.tds[0]));
        for (size_t k = 0; k < op.tds.size(); k++) {
            const TdSpec& td = op.tds[k];
            const bool last = k + 1 == op.tds.size();
            const uint32_t length = TdBytes(td);
            // The two-bit field stands for 1, 2, 4 or 8 cores, and the mask gets one bit for each:
            // 0 gives 0x1, 1 gives 0x3, 2 gives 0xF, and 3 gives (1 << 8) - 1 = 0xFF. An explicit
            // ene overrides this, so a header can be made that disagrees with its body.
            const uint32_t ene =
                td.ene >= 0 ? static_cast<uint32_t>(td.ene) : (1u << (1u << (td.activeNe & 3))) - 1;
            uint32_t header[8] = {};
            // The task id restarts at 0 in each operation. Bit 24 marks every TD after the first
            // and bit 25 the last, so a lone TD has only bit 25.
            header[0] = static_cast<uint32_t>(k) | (k ? 1u : 0u) << 24 | (last ? 1u : 0u) << 25;
            // The successor's size in words, less one: a 64-byte TD gives 15 << 16. The last TD
            // has no successor, so its size and offset are both 0.
            header[1] = last ? 0 : (TdBytes(op.tds[k + 1]) / 4 - 1) << 16;
            header[2] = last ? 0x2022 : 0x2000;
            header[3] = td.dbgEvents;
            header[4] = td.extendedHeader ? 1u << 24 : 0;
            header[5] = last ? 0 : offsets[k + 1];
            // Each four-bit selector is 8 plus its BAR slot. With the slots as defined the low
            // half is 0xA98B, and a mask of 0xFF makes the word 0x00FFA98B.
            header[6] = (8 + kKernelSlot) | (8 + kInputSlot) << 4 | (8 + kOutputSlot) << 8 |
                        (8 + kTdSlot) << 12 | (ene & 0xFF) << 16;
            // Fills the alignment gap with zeros. From here on exactly TdBytes(td) bytes must
            // follow, or the offsets computed above no longer point at headers.
            s.td.resize(offsets[k], 0);
            for (uint32_t i = 0; i < (td.extendedHeader ? 8u : 7u); i++)
                AppendWord(s.td, header[i]);
            const auto body = TdBody(td);
            s.td.insert(s.td.end(), body.begin(), body.end());
            sCZneCmdProgramTDProperty prop{};
            prop.taskId = static_cast<uint32_t>(k);
            prop.offset = offsets[k];
            prop.len = length;
            props.push_back(prop);
        }
        operations.push_back(property);
    }
    // Lists of this kind begin with their entry count, so the count is written before the entries.
    AppendWord(s.tdProp, static_cast<uint32_t>(props.size()));
    for (const auto& p : props)
        Append(s.tdProp, p);
    AppendWord(s.operation, static_cast<uint32_t>(operations.size()));
    for (const auto& o : operations)
        Append(s.operation, o);

    // Procedures: one type-0 item each, one event-mask entry with one start-operation action.
    const uint32_t n = static_cast<uint32_t>(spec.procedures.size());
    AppendWord(s.procedure, n);
    // Each item is 20 bytes followed by one event-mask entry. The offsets count from the start of
    // the section, past the count word and the 8-byte properties: with two procedures the first
    // item is at 4 + 16 = 20 and the second at 20 + itemBytes.
    const uint32_t itemBytes = 20 + sizeof(sCZneProgramEventMaskEntry);
    for (uint32_t p = 0; p < n; p++)
        Append(s.procedure, sCZneCmdProgramProcedureProperty{4 + 8 * n + p * itemBytes, itemBytes});
    for (uint32_t p = 0; p < n; p++) {
        Append(s.procedure, sCZneCmdProgramProcedureItem{1, 0, 1, 0, 20});
        sCZneProgramEventMaskEntry entry{};
        entry.numberOfActions = 1;
        entry.ops[0].actionType = eCZneProgramActionType_start_operation;
        entry.ops[0].operationIndex = spec.procedures[p];
        Append(s.procedure, entry);
    }
    return s;
}

sCZneBufferDescriptor Buffer(uint32_t index, uint32_t type, uint32_t address, uint32_t size) {
    return Descriptor(index, type, address, size);
}

sCZneCmdProgramLoad Place(const Sections& sections, const Placement& placement) {
    sCZneCmdProgramLoad record{};
    record.id = 0x200;
    auto put = [&](const std::vector<uint8_t>& bytes, uint32_t index) {
        // An empty section takes no memory, and its all-zero descriptor lacks the valid flag.
        if (bytes.empty())
            return sCZneBufferDescriptor{};
        const uint64_t address = placement.allocate(bytes.size(), 256);
        // A descriptor holds a 32-bit address, so a start beyond that is refused before anything
        // is written there.
        if (address >> 32)
            throw std::runtime_error("a section above 4 GiB");
        placement.write(address, bytes);
        return Descriptor(index, 4, static_cast<uint32_t>(address),
                          static_cast<uint32_t>(bytes.size()));
    };
    // The order of these calls is the order of allocation, and so the layout that RecordAt
    // promises; reordering them moves sections.
    record.genericSection = put(sections.generic, kGenericSectionIndex);
    record.kernelSection = put(sections.kernel, kKernelIndex);
    record.tdSection = put(sections.td, kTdIndex);
    record.operationSection = put(sections.operation, kOperationIndex);
    record.procedureSection = put(sections.procedure, kProcedureIndex);
    record.kernelPropSection = put(sections.kernelProp, kKernelPropIndex);
    record.tdPropSection = put(sections.tdProp, kTdPropIndex);
    record.programId = 0xFFFFFFFF;
    return record;
}

sCZneCmdProgramLoad RecordAt(const Sections& sections, uint32_t base, uint32_t* end) {
    uint32_t at = base;
    Placement placement{
        .allocate =
            [&](uint64_t size, uint64_t alignment) {
                // Rounds up first, then moves past the section. From base 0, a first section of
                // 300 bytes ends at 300 and the next one starts at 512. `end` gets the end of the
                // last section, not rounded.
                at = static_cast<uint32_t>((at + alignment - 1) / alignment * alignment);
                const uint32_t address = at;
                at += static_cast<uint32_t>(size);
                return uint64_t{address};
            },
        .write = [](uint64_t, std::span<const uint8_t>) {},
    };
    const sCZneCmdProgramLoad record = Place(sections, placement);
    if (end)
        *end = at;
    return record;
}

sCZneCmdProcedureCall Call(uint32_t programId, uint32_t processId, uint32_t procedure,
                           uint32_t priority, uint64_t uuid,
                           std::vector<sCZneBufferDescriptor> buffers,
                           sCZneBufferDescriptor stats) {
    sCZneCmdProcedureCall call{};
    call.id = 0x204;
    call.programId = programId;
    call.processId = processId;
    call.procedureId = procedure;
    call.priority = priority;
    call.uuid = uuid;
    call.nbfOfbuffers = static_cast<uint32_t>(buffers.size());
    call.statsBuffer = stats;
    for (size_t i = 0; i < buffers.size() && i < kMaxCallBuffers; i++)
        call.buffers[i] = buffers[i];
    return call;
}

// The stored call knows its buffers by index, type and size only: their addresses, the program and
// process ids, the priority and the uuid are all 0.
sCZneCmdProcedureCall StoredCall(const ProgramSpec& program, uint32_t procedure) {
    std::vector<sCZneBufferDescriptor> buffers;
    for (const BufferSpec& b : program.buffers)
        buffers.push_back(Descriptor(b.index, b.type, 0, b.size));
    return Call(0, 0, procedure, 0, 0, buffers);
}

std::vector<uint8_t> BuildPackage(const std::vector<PackagedProgram>& programs) {
    std::vector<uint8_t> package;
    sNxrPackageHeader header{};
    header.magic = kPackageMagic;
    header.major = 1;
    header.program_offset_entry_num = static_cast<uint32_t>(programs.size());
    Append(package, header);
    // The offset tables are reserved as zeros and filled in later. Positions are kept as indices,
    // since the vector grows and may move its storage, which would invalidate a pointer.
    const size_t offsetsAt = package.size();
    package.resize(package.size() + 8 * programs.size());
    for (size_t p = 0; p < programs.size(); p++) {
        const PackagedProgram& program = programs[p];
        Pad(package, 64);
        const uint64_t programAt = package.size();
        std::memcpy(&package[offsetsAt + 8 * p], &programAt, 8);
        const Sections s = Build(program.program);
        sCZneCmdProgramLoad record = RecordAt(s, 0);
        // The package places the sections it carries; the kernel-property list is not one of
        // them, so the packaged record has none.
        record.kernelPropSection = {};
        // The load record is carried at a fixed size, with zeros behind it.
        std::vector<uint8_t> recordBytes(kProgramRecordCopy, 0);
        std::memcpy(recordBytes.data(), &record, sizeof(record));
        std::vector<uint8_t> calls;
        for (const auto& call : program.calls)
            Append(calls, call);
        // Returns a reference to data that lives for this pass of the loop, which avoids copying a
        // section. Every id without a case of its own gives the stored calls.
        auto dataOf = [&](uint32_t id) -> const std::vector<uint8_t>& {
            switch (id) {
            case kPackageGeneric:
                return s.generic;
            case kPackageKernel:
                return s.kernel;
            case kPackageOperation:
                return s.operation;
            case kPackageProcedure:
                return s.procedure;
            case kPackageLoadRecord:
                return recordBytes;
            case kPackageTdProp:
                return s.tdProp;
            case kPackageTd:
                return s.td;
            default:
                return calls;
            }
        };
        sNxrProgramHeader ph{};
        ph.magic = kProgramMagic;
        ph.builtin_program_id = program.builtinId;
        ph.version = program.version;
        ph.compiler_version = program.compilerVersion;
        ph.program_load_version = 1;
        ph.chip_list_entry_num = 1;
        ph.chip_list[0] = 0x000B2007;
        ph.section_offset_entry_num = static_cast<uint32_t>(program.order.size());
        Append(package, ph);
        const size_t sectionOffsetsAt = package.size();
        package.resize(package.size() + 8 * program.order.size());
        for (size_t k = 0; k < program.order.size(); k++) {
            Pad(package, 64);
            // Section offsets count from the program's header, whereas program offsets count from
            // the start of the package.
            const uint64_t sectionAt = package.size() - programAt;
            std::memcpy(&package[sectionOffsetsAt + 8 * k], &sectionAt, 8);
            const auto& data = dataOf(program.order[k]);
            sNxrSectionHeader sh{};
            sh.magic = kSectionMagic;
            sh.section_id = program.order[k];
            sh.alignment = 256;
            sh.dataSize = data.size();
            // The header goes in with its offset and size still 0 to hold the place, and is
            // written again once padding has settled where the data start.
            Append(package, sh);
            // The data on a 256-byte boundary of the package, as the engine's DMA wants it.
            Pad(package, 256);
            // Counted from the section header. A header at package byte 320 with data at 512 has
            // an offset of 192; 100 bytes of data then make its size 292.
            sh.dataOffset = package.size() - programAt - sectionAt;
            sh.size = sh.dataOffset + data.size();
            std::memcpy(&package[programAt + sectionAt], &sh, sizeof(sh));
            package.insert(package.end(), data.begin(), data.end());
        }
        sNxrProgramHeader filled = ph;
        // The size runs from the program's header to the end of its last section's data, without
        // the padding that follows.
        filled.size = package.size() - programAt;
        std::memcpy(&package[programAt], &filled, sizeof(filled));
    }
    Pad(package, 256);
    return package;
}

std::vector<uint8_t> ExpectedOutput(const ProgramSpec& spec, uint32_t procedure,
                                    std::span<const uint8_t> input, std::vector<uint8_t> output) {
    // With a single operation the procedure number is not looked at; otherwise an unknown
    // procedure throws.
    const uint32_t single = spec.operations.size() == 1 ? 0 : spec.procedures.at(procedure);
    const OperationSpec& op = spec.operations.at(single);
    // TDs apply in order, so where two write the same output byte the later one wins. The sum
    // wraps at 256: input 0xFF through the first TD gives 0. The input must hold sourceOffset +
    // length bytes, as only the output is bounds-checked.
    for (size_t k = 0; k < op.tds.size(); k++) {
        const TdSpec& td = op.tds[k];
        for (uint32_t i = 0; i < td.length; i++)
            output.at(td.destinationOffset + i) =
                static_cast<uint8_t>(input[td.sourceOffset + i] + k + 1);
    }
    return output;
}

}  // namespace sim::host::neural
