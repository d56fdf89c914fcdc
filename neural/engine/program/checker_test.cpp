// The program checker against built programs: a good program and call pass, and every program of
// the table of faults, and every call that does not fit its program, is refused.

#include "neural/engine/program/CNxrProgramCheckerEbony.h"

#include <cstring>

#include "sim/host/neural/malformed.h"
#include "tests/neural_fixture/NeuralTest.h"

namespace {

using namespace neural_testing;
namespace builder = sim::host::neural;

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

NEURAL_TEST(ProgramChecker, RefusesEveryProgramOfTheTableOfFaults) {
    const builder::ProgramSpec base = builder::MalformationBase();
    ASSERT_TRUE(verifyProgramSection(PlaceInTestMemory(builder::Build(base))));
    ASSERT_TRUE(verifyProgram(PlaceInTestMemory(builder::Build(base))));
    for (const builder::Malformation& fault : builder::Malformations()) {
        builder::Sections sections = builder::Build(base);
        if (fault.sections)
            fault.sections(sections);
        sCZneCmdProgramLoad record = PlaceInTestMemory(sections);
        if (fault.record)
            fault.record(record);
        EXPECT_FALSE(verifyProgramSection(record) && verifyProgram(record)) << fault.what;
    }
}

NEURAL_TEST(ProgramChecker, AdjacentTdsAndAFullGenericListPass) {
    // Two TDs back to back (the second starts where the first ends) and 512 generic buffers.
    builder::ProgramSpec spec;
    spec.operations[0].tds = {builder::TdSpec{.length = 16}, builder::TdSpec{.length = 16}};
    spec.buffers.clear();
    for (uint32_t i = 0; i < ECZneProgramMaxBuf; i++)
        spec.buffers.push_back({i < builder::kKernelIndex ? i : 1000 + i, i % 6, 64});
    builder::Sections s = builder::Build(spec);
    const uint32_t first = builder::WordAt(s.tdProp, 4 + 4);
    const uint32_t length = builder::WordAt(s.tdProp, 4 + 8);
    // Move the second TD to the first's end, and make the chain say so.
    std::vector<uint8_t> second(s.td.begin() + builder::WordAt(s.tdProp, 52 + 4), s.td.end());
    s.td.resize(first + length);
    s.td.insert(s.td.end(), second.begin(), second.end());
    builder::PutWord(s.tdProp, 52 + 4, first + length);
    builder::PutWord(s.td, first + 20, first + length);
    EXPECT_TRUE(verifyProgram(PlaceInTestMemory(s)));
}

NEURAL_TEST(ProgramChecker, ACallMustNameTheProgramsBuffersAtTheirSize) {
    const builder::ProgramSpec spec;  // buffers 0 and 1 of 4096 bytes
    const sCZneCmdProgramLoad record = PlaceInTestMemory(builder::Build(spec));
    auto call = [](std::vector<sCZneBufferDescriptor> buffers) {
        return builder::Call(0, 0, 0, 2, 1, std::move(buffers));
    };
    const auto in = builder::Buffer(0, 0, 0x1000'0000, 4096);
    const auto out = builder::Buffer(1, 1, 0x1000'2000, 4097);
    EXPECT_TRUE(verifyProcedure(record, call({in, out})));
    EXPECT_TRUE(verifyProcedure(record, call({out})));

    struct Case {
        const char* what;
        std::vector<sCZneBufferDescriptor> buffers;
    };
    auto with = [](sCZneBufferDescriptor b, auto change) {
        change(b);
        return b;
    };
    const Case refused[] = {
        {"no buffer", {}},
        {"a buffer not valid", {with(in, [](auto& b) { b.flags = 0; })}},
        {"a buffer of no size", {with(in, [](auto& b) { b.size = 0; })}},
        {"one byte too small", {with(in, [](auto& b) { b.size = 4095; })}},
        {"the kernel's index", {with(in, [](auto& b) { b.bufferIndex = builder::kKernelIndex; })}},
        {"the TD section's index", {with(in, [](auto& b) { b.bufferIndex = builder::kTdIndex; })}},
        {"an index of no buffer", {with(in, [](auto& b) { b.bufferIndex = 9; })}},
    };
    for (const Case& c : refused)
        EXPECT_FALSE(verifyProcedure(record, call(c.buffers))) << c.what;
    sCZneCmdProcedureCall tooMany = call({in});
    tooMany.nbfOfbuffers = 65;
    EXPECT_FALSE(verifyProcedure(record, tooMany));
}

NEURAL_TEST(ProgramChecker, AGenericIndexListedTwiceIsRefusedForCallsAndBars) {
    builder::ProgramSpec spec;
    spec.buffers = {{0, 0, 64}, {1, 1, 64}, {1, 2, 64}};
    const sCZneCmdProgramLoad record = PlaceInTestMemory(builder::Build(spec));
    EXPECT_FALSE(verifyBAR(record));
    EXPECT_FALSE(verifyProcedure(
        record, builder::Call(0, 0, 0, 2, 1, {builder::Buffer(1, 1, 0x1000'0000, 64)})));
}

}  // namespace
