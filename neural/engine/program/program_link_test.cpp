// Programs made instead of loaded: two programs joined into one, whose sections hold all of theirs
// renumbered and which loads as a program of its own; and a one-operation program built from raw
// TDs inside a scratch area, with the call that runs it, and refused when the area is too small.

#include "neural/engine/program/program_link.h"

#include <cstring>
#include <memory>

#include "kfx/memory/CSharedMemory.h"
#include "kfx/os/heap.h"
#include "kfx/testing/SharedMemoryHost.h"
#include "neural/abi/td.h"
#include "neural/drivers/td/CZneTDDrv.h"
#include "neural/drivers/td/td_codec.h"
#include "neural/drivers/tm/CZneTMDrv.h"
#include "neural/engine/program/CNxrProgramEbony.h"
#include "sim/host/neural/malformed.h"
#include "sim/host/neural/program_builder.h"
#include "tests/neural_fixture/NeuralTest.h"

namespace {

using namespace neural_testing;
using namespace nxr_td;
namespace builder = sim::host::neural;

constexpr uint64_t kEngine = 0x2'6BC0'0000;

// Shared memory whose host gives blocks of the test's memory, with the engine's drivers.
struct sHost {
    kfx::testing::SharedMemoryHost shared{[](uint32_t length) {
        return static_cast<void*>(TestPointer(TestAllocate(length, 4096)));
    }};
    std::unique_ptr<CZneTMDrv> tm{createCZneTMDrv("ZneTMDrv", nullptr, kEngine)};
    std::unique_ptr<CZneTDDrv> td{createCZneTDDrv("ZneTDDrv", nullptr, kEngine)};
};

sCZneCmdProgramLoad PlaceInTestMemory(const builder::Sections& sections) {
    return builder::Place(
        sections, {
                      .allocate = [](uint64_t size,
                                     uint64_t alignment) { return TestAllocate(size, alignment); },
                      .write =
                          [](uint64_t address, std::span<const uint8_t> bytes) {
                              std::memcpy(TestPointer(address), bytes.data(), bytes.size());
                          },
                  });
}

uint32_t Word(const sCZneBufferDescriptor& d, uint32_t at) {
    uint32_t w;
    std::memcpy(&w, TestPointer(d.buffer) + at, 4);
    return w;
}
template <typename T>
T At(const sCZneBufferDescriptor& d, uint64_t at) {
    T t;
    std::memcpy(&t, TestPointer(d.buffer) + at, sizeof(T));
    return t;
}
template <typename T>
T At(uint32_t address) {
    T t;
    std::memcpy(&t, TestPointer(address), sizeof(T));
    return t;
}

NXRRegs_t image;
nxr_TD_HEADER_t Decode(uint32_t address, uint32_t length) {
    nxr_TD_HEADER_t header{};
    EXPECT_TRUE(
        CZneTMDrv::pInstance->ParseTD(TestPointer(address), length, &image, &header, false));
    return header;
}

// TDs that each copy 16 bytes; `extraWords` pads them, 65 to the 332 bytes of the form that the
// codec writes, so that they can be re-encoded in place.
builder::ProgramSpec WithTds(uint32_t tds, uint32_t extraWords = 0) {
    builder::ProgramSpec spec;
    spec.operations[0].tds.clear();
    for (uint32_t k = 0; k < tds; k++)
        spec.operations[0].tds.push_back({.length = 16,
                                          .sourceOffset = 16 * k,
                                          .destinationOffset = 16 * k,
                                          .extraWords = extraWords});
    return spec;
}

TEST(ScratchArea, BlocksAreAlignedKeptInsideBoundariesAndRefusedWhole) {
    struct sCase {
        uint32_t cursor, left, need, alignBits, boundaryBits;
        uint32_t address, leftAfter;  // address 0: refused, cursor and bytes left unchanged
    } cases[] = {
        {0x1000, 64, 64, 6, 31, 0x1000, 0},                     // exactly the bytes left
        {0x1000, 64, 65, 6, 31, 0, 64},                         // one byte more
        {0x3FF0, 0x100, 64, 4, 14, 0x4000, 0x100 - 0x10 - 64},  // moved to the boundary
        {0x3FF0, 0x40, 64, 4, 14, 0, 0x40},                     // and then too short
        {0x1001, 0x100, 16, 6, 31, 0x1040, 0x100 - 0x3F - 16},  // aligned up
        {0x1001, 0x3F, 1, 6, 31, 0, 0x3F},                      // the padding takes it all
        {0xFFFFFFC0, 0x40, 0x40, 6, 31, 0, 0x40},               // would end past 4 GiB
    };
    for (const sCase& c : cases) {
        uint32_t cursor = c.cursor, left = c.left;
        EXPECT_EQ(carveScratchBuffer(&cursor, &left, c.need, c.alignBits, c.boundaryBits),
                  c.address)
            << std::hex << c.cursor << " " << c.need;
        EXPECT_EQ(left, c.leftAfter) << std::hex << c.cursor << " " << c.need;
        EXPECT_EQ(cursor, c.address ? c.address + c.need : c.cursor) << std::hex << c.cursor;
    }
}

NEURAL_TEST(ProgramLink, TwoProgramsJoinRenumberedAndLoadAsOne) {
    sHost host;
    // The MMU takes its lock on the first shared block it wires and keeps it: the levels are
    // compared from after that.
    CSharedMemory::instance->Free(CSharedMemory::instance->Malloc(1, 0));
    kfx::pelmo::testing::CurrentRig().checkLevels = false;
    const kfx::pelmo::testing::sLevels start = kfx::pelmo::testing::Levels();
    const builder::Sections a = builder::Build(WithTds(2, 65));
    const builder::Sections b = builder::Build(WithTds(3, 65));
    sCZneCmdProgramLoad first = PlaceInTestMemory(a);
    sCZneCmdProgramLoad second = PlaceInTestMemory(b);
    sCZneCmdProgramLoad* const records[] = {&first, &second};
    std::unique_ptr<CNxrProgram> linker{createCNxrProgram("link", nullptr)};
    const sCZneCmdProgramLoad* linked = linker->linkPrograms(records, 2);
    ASSERT_NE(linked, nullptr);

    // One shared block of a page and each section's pages; the record at its start.
    uint64_t expectedTotal = 4096;
    for (const sCZneCmdProgramLoad* r : records)
        for (const sCZneBufferDescriptor* d :
             {&r->genericSection, &r->kernelSection, &r->tdSection, &r->operationSection,
              &r->procedureSection, &r->tdPropSection})
            expectedTotal += (d->size + 4095) / 4096 * 4096;
    ASSERT_EQ(host.shared.given.size(), 2u);
    EXPECT_GE(host.shared.lengths[1], expectedTotal);
    EXPECT_EQ(static_cast<const void*>(linked), host.shared.given[1]);
    const sCZneBufferDescriptor* sections[] = {&linked->genericSection,   &linked->kernelSection,
                                               &linked->tdSection,        &linked->operationSection,
                                               &linked->procedureSection, &linked->tdPropSection};
    for (uint32_t s = 0; s < 6; s++) {
        EXPECT_TRUE(sections[s]->valid()) << s;
        EXPECT_EQ(sections[s]->bufferIndex, s + 1) << s;
        EXPECT_EQ(sections[s]->buffer % 4096, 0u) << s;
    }
    EXPECT_FALSE(linked->kernelPropSection.valid());
    const auto round = [](uint32_t n) { return (n + 255) / 256 * 256; };
    EXPECT_EQ(linked->tdSection.size, round(first.tdSection.size) + round(second.tdSection.size));

    // Generic buffers of both, numbered from 7 in program order.
    EXPECT_EQ(Word(linked->genericSection, 0), 1u);
    EXPECT_EQ(Word(linked->genericSection, kGenericBuffersAt - 4), 4u);
    for (uint32_t k = 0; k < 4; k++)
        EXPECT_EQ(At<sCZneBufferDescriptor>(linked->genericSection, kGenericBuffersAt + 40 * k)
                      .bufferIndex,
                  7 + k);

    // TDs 0-1 are the first program's, 2-4 the second's moved by the first's rounded section;
    // each carries its new task id and, inside its program, points at the next one.
    ASSERT_EQ(Word(linked->tdPropSection, 0), 5u);
    const uint32_t tdBase = round(first.tdSection.size);
    for (uint32_t i = 0; i < 5; i++) {
        const auto prop = At<sCZneCmdProgramTDProperty>(linked->tdPropSection, kTdPropAt + 48 * i);
        const sCZneBufferDescriptor& origin = i < 2 ? first.tdPropSection : second.tdPropSection;
        const auto before =
            At<sCZneCmdProgramTDProperty>(origin, kTdPropAt + 48 * (i < 2 ? i : i - 2));
        EXPECT_EQ(prop.taskId, i);
        EXPECT_EQ(prop.offset, before.offset + (i < 2 ? 0 : tdBase)) << i;
        const nxr_TD_HEADER_t h = Decode(linked->tdSection.buffer + prop.offset, prop.len);
        EXPECT_EQ(kTID.Get(h.Hdr0), i);
        if (i != 1 && i != 4) {
            const auto next =
                At<sCZneCmdProgramTDProperty>(linked->tdPropSection, kTdPropAt + 48 * (i + 1));
            EXPECT_EQ(h.Hdr5, next.offset) << i;
            EXPECT_EQ(kNextSize.Get(h.Hdr1), next.len / 4 - 1) << i;
        }
    }

    // Operation 1 runs TDs 2-4; its buffers are the second program's generic buffers, the joined
    // TD section and the joined kernel section.
    ASSERT_EQ(Word(linked->operationSection, 0), 2u);
    const auto op0 = At<sCZneCmdProgramOperationProperty>(linked->operationSection, kOperationsAt);
    const auto op1 =
        At<sCZneCmdProgramOperationProperty>(linked->operationSection, kOperationsAt + 272);
    EXPECT_EQ(op0.data.nxrOp.tdStart, 0);
    EXPECT_EQ(op0.data.nxrOp.tdEnd, 1);
    EXPECT_EQ(op1.data.nxrOp.tdStart, 2);
    EXPECT_EQ(op1.data.nxrOp.tdEnd, 4);
    EXPECT_EQ(op1.data.nxrOp.firstTdSize,
              At<sCZneCmdProgramTDProperty>(linked->tdPropSection, kTdPropAt + 48 * 2).len);
    const auto opB = At<sCZneCmdProgramOperationProperty>(second.operationSection, kOperationsAt);
    ASSERT_EQ(op1.data.nxrOp.nbrOfLocalbarSetup, opB.data.nxrOp.nbrOfLocalbarSetup);
    for (uint32_t j = 0; j < opB.data.nxrOp.nbrOfLocalbarSetup; j++) {
        const uint32_t was = opB.data.nxrOp.bar[j].bufferIndex;
        const uint32_t expected = was == builder::kTdIndex       ? 3u
                                  : was == builder::kKernelIndex ? 2u
                                                                 : 7u + 2u + was;
        EXPECT_EQ(op1.data.nxrOp.bar[j].bufferIndex, expected) << j;
        EXPECT_EQ(op1.data.nxrOp.bar[j].barIndex, opB.data.nxrOp.bar[j].barIndex) << j;
    }

    // Procedure 1 starts operation 1.
    ASSERT_EQ(Word(linked->procedureSection, 0), 2u);
    for (uint32_t q = 0; q < 2; q++) {
        const auto entry =
            At<sCZneCmdProgramProcedureProperty>(linked->procedureSection, kProceduresAt + 8 * q);
        const auto item = At<sCZneCmdProgramProcedureItem>(linked->procedureSection, entry.offset);
        ASSERT_EQ(item.type, eCZneCmdProgramProcedureContentType_0);
        const auto mask = At<sCZneProgramEventMaskEntry>(linked->procedureSection,
                                                         entry.offset + item.entryOffset);
        EXPECT_EQ(mask.ops[0].operationIndex, q);
    }

    // The joined program is a valid program: it loads, with both operations.
    std::unique_ptr<CNxrProgram> loaded{createCNxrProgram("linked", nullptr)};
    ASSERT_TRUE(loaded->SetProgram(linked, false));
    EXPECT_EQ(static_cast<CNxrProgramEbony*>(loaded.get())->OperationCount(), 2u);
    EXPECT_TRUE(loaded->UnSetProgram());
    CSharedMemory::instance->Free(const_cast<sCZneCmdProgramLoad*>(linked));
    loaded.reset();
    linker.reset();
    EXPECT_EQ(kfx::pelmo::testing::Levels(), start) << "the link left something behind";
}

// Raw TDs of a built program, one list entry each, with 16 bytes of input and output each.
struct sRaw {
    std::vector<CNxrProgram::_sBufListScratch> tds, kernels, outputs, inputs, extras;
    explicit sRaw(uint32_t n) {
        const builder::Sections s = builder::Build(WithTds(n));
        const auto td = static_cast<uint32_t>(TestAllocate(s.td.size(), 1024));
        std::memcpy(TestPointer(td), s.td.data(), s.td.size());
        for (uint32_t i = 0; i < n; i++) {
            const uint32_t offset = builder::WordAt(s.tdProp, 4 + 48 * i + 4);
            const uint32_t length = builder::WordAt(s.tdProp, 4 + 48 * i + 8);
            tds.push_back({td + offset, length});
            const uint64_t input = TestAllocate(16, 64);
            for (uint32_t k = 0; k < 16; k++)
                TestPointer(input)[k] = static_cast<uint8_t>(0x40 + 16 * i + k);
            inputs.push_back({input, 16});
            outputs.push_back({0, 0});
            kernels.push_back({0, 0});
            extras.push_back({0, 0});
        }
        outputs.back() = {TestAllocate(16, 64), 16};
    }
    bool Build(CNxrProgram& program, sCZneCmdProgramLoad* record, sCZneCmdProcedureCall* call,
               uint32_t scratch, uint32_t size) {
        return program.BuildAProgramFromScratch(
            record, call, scratch, size, static_cast<uint32_t>(tds.size()), tds.data(),
            kernels.data(), outputs.data(), inputs.data(), extras.data());
    }
};

NEURAL_TEST(ProgramLink, BuiltProgramChainsItsTdsAndBindsItsBuffers) {
    sHost host;
    sRaw raw(2);
    std::unique_ptr<CNxrProgram> program{createCNxrProgram("built", nullptr)};
    auto* record = static_cast<sCZneCmdProgramLoad*>(_kfxCalloc(1, kProgramRecordCopy));
    auto* call = static_cast<sCZneCmdProcedureCall*>(_kfxCalloc(1, sizeof(sCZneCmdProcedureCall)));
    const auto scratch = static_cast<uint32_t>(TestAllocate(0x10000, 0x4000));
    ASSERT_TRUE(raw.Build(*program, record, call, scratch, 0x10000));

    // Generic section first, then inputs, outputs, extras (1024 bytes when none) and kernel.
    EXPECT_EQ(record->genericSection.buffer, scratch);
    EXPECT_EQ(record->genericSection.size, 640u);
    EXPECT_EQ(Word(record->genericSection, 0), 1u);
    EXPECT_EQ(Word(record->genericSection, 4), 16u);
    // Each entry rounded to 64.
    const uint32_t sizes[3] = {128, 64, 1024};
    ASSERT_EQ(call->nbfOfbuffers, 4u);
    for (uint32_t b = 0; b < 3; b++) {
        const auto d =
            At<sCZneBufferDescriptor>(record->genericSection, kGenericBuffersAt + 40 * b);
        EXPECT_EQ(d.bufferIndex, b + 1);
        EXPECT_EQ(d.type, b);
        EXPECT_EQ(d.size, sizes[b]);
        EXPECT_EQ(call->buffers[b].buffer, d.buffer);
    }
    EXPECT_EQ(call->buffers[3].bufferIndex, 4u);
    EXPECT_EQ(record->tdPropSection.bufferIndex, 5u);
    EXPECT_EQ(record->tdSection.bufferIndex, 6u);
    EXPECT_EQ(record->tdSection.buffer % 0x4000, 0u);

    // TD 0 points at TD 1 through the TD section's slot; only TD 1 ends the run.
    const auto in = At<sCZneBufferDescriptor>(record->genericSection, kGenericBuffersAt);
    ASSERT_EQ(Word(record->tdPropSection, 0), 2u);
    for (uint32_t i = 0; i < 2; i++) {
        const auto prop = At<sCZneCmdProgramTDProperty>(record->tdPropSection, kTdPropAt + 48 * i);
        const nxr_TD_HEADER_t h = Decode(record->tdSection.buffer + prop.offset, prop.len);
        EXPECT_EQ(kTID.Get(h.Hdr0), i);
        EXPECT_EQ(kNetID.Get(h.Hdr0), 1u);
        EXPECT_EQ(kLNID.Get(h.Hdr0), i);
        EXPECT_EQ(kLogEvent.Get(h.Hdr2), i == 1 ? 0x20u : 0u);
        EXPECT_EQ(kTileSourceSelector.Get(h.Hdr6), 8u);
        EXPECT_EQ(kKernelSelector.Get(h.Hdr6), 3u);
        // The input went to its block of generic buffer 0, which the TD's base now names.
        EXPECT_EQ(image.word[0xC804 / 4], 64 * i);
        EXPECT_EQ(TestPointer(in.buffer)[64 * i], 0x40 + 16 * i);
        EXPECT_EQ(kTileDestinationSelector.Get(h.Hdr6), i == 1 ? 9u : 1u);
        if (i == 0) {
            const auto next = At<sCZneCmdProgramTDProperty>(record->tdPropSection, kTdPropAt + 48);
            EXPECT_EQ(kNextTdSelector.Get(h.Hdr6), 12u);
            EXPECT_EQ(h.Hdr5, next.offset);
            EXPECT_EQ(kNextSize.Get(h.Hdr1), next.len / 4 - 1);
        }
    }
    const auto op = At<sCZneCmdProgramOperationProperty>(record->operationSection, kOperationsAt);
    EXPECT_EQ(op.data.nxrOp.tdEnd, 1);
    EXPECT_EQ(op.data.nxrOp.firstTdSize,
              At<sCZneCmdProgramTDProperty>(record->tdPropSection, kTdPropAt).len);
    EXPECT_EQ(op.data.nxrOp.bar[4].bufferIndex, 6u);
    const auto item = At<sCZneCmdProgramProcedureItem>(record->procedureSection, 12);
    EXPECT_EQ(item.entryOffset, 36u);

    // A lone TD ends the run and chains to nothing.
    sRaw one(1);
    ASSERT_TRUE(one.Build(*program, record, call, scratch, 0x10000));
    const auto prop = At<sCZneCmdProgramTDProperty>(record->tdPropSection, kTdPropAt);
    const nxr_TD_HEADER_t h = Decode(record->tdSection.buffer + prop.offset, prop.len);
    EXPECT_EQ(kLNID.Get(h.Hdr0), 0u);
    EXPECT_EQ(kLogEvent.Get(h.Hdr2), 0x20u);
    EXPECT_NE(kNextTdSelector.Get(h.Hdr6), 12u);

    // Areas too small for one of the blocks are refused.
    for (uint32_t size : {100u, 640u + 64u, 0x4000u, 0x4000u + 16u})
        EXPECT_FALSE(raw.Build(*program, record, call, scratch, size)) << size;
    _kfxFree(record);
    _kfxFree(call);
}

}  // namespace
