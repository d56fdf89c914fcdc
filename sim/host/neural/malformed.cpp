#include "sim/host/neural/malformed.h"

#include <cstring>
#include <stdexcept>

namespace sim::host::neural {
namespace {

// Offsets inside the built sections.
constexpr size_t kGenericBuffers = 520;
constexpr size_t kBufferBytes = 40;
constexpr size_t kTotalBuffers = 516;
constexpr size_t OperationAt(size_t i) {
    return 4 + 272 * i;
}
constexpr size_t BarAt(size_t op, size_t j) {
    return OperationAt(op) + 16 + 8 * j;
}
constexpr size_t TdPropAt(size_t t) {
    return 4 + 48 * t;
}
constexpr size_t ProcedureAt(size_t p) {
    return 4 + 8 * p;
}

uint32_t TdOffset(const Sections& s, size_t t) {
    return WordAt(s.tdProp, TdPropAt(t) + 4);
}
uint32_t ItemAt(const Sections& s, size_t p) {
    return WordAt(s.procedure, ProcedureAt(p));
}

void PutHalf(std::vector<uint8_t>& bytes, size_t offset, uint16_t value) {
    if (offset + 2 > bytes.size())
        throw std::out_of_range("a fault outside its section");
    std::memcpy(&bytes[offset], &value, 2);
}

}  // namespace

uint32_t WordAt(const std::vector<uint8_t>& bytes, size_t offset) {
    if (offset + 4 > bytes.size())
        throw std::out_of_range("a word outside its section");
    uint32_t value;
    std::memcpy(&value, &bytes[offset], 4);
    return value;
}

void PutWord(std::vector<uint8_t>& bytes, size_t offset, uint32_t value) {
    if (offset + 4 > bytes.size())
        throw std::out_of_range("a fault outside its section");
    std::memcpy(&bytes[offset], &value, 4);
}

ProgramSpec MalformationBase() {
    ProgramSpec spec;
    OperationSpec two;
    two.tds = {TdSpec{.length = 64},
               TdSpec{.length = 32, .sourceOffset = 64, .destinationOffset = 64}};
    OperationSpec one;
    one.tds = {TdSpec{.length = 128, .destinationOffset = 256}};
    spec.operations = {two, one};
    spec.procedures = {0, 1};
    return spec;
}

const std::vector<Malformation>& Malformations() {
    using S = Sections;
    using R = sCZneCmdProgramLoad;
    static const std::vector<Malformation> table = {
        {"a section below the shared window", {}, [](R& r) { r.tdSection.buffer = 0x1000; }},
        {"a section that wraps past 4 GiB",
         {},
         [](R& r) {
             r.kernelSection.buffer = 0xFFFFFF00;
             r.kernelSection.size = 0x200;
         }},
        {"a section past the window's end",
         {},
         [](R& r) {
             r.genericSection.buffer = 0xDFFFFF00;
             r.genericSection.size = 0x300;
         }},
        {"no procedure section", {}, [](R& r) { r.procedureSection = {}; }},
        {"a TD section of no address",
         {},
         [](R& r) {
             r.tdSection.buffer = 0;
             r.tdSection.size = 0;
         }},
        {"a kernel section of size 0", {}, [](R& r) { r.kernelSection.size = 0; }},
        {"a kernel-property section without address",
         {},
         [](R& r) {
             r.kernelPropSection.buffer = 0;
             r.kernelPropSection.size = 0;
         }},
        {"two engines", [](S& s) { PutWord(s.generic, 0, 2); }, {}},
        {"nine cores on the engine", [](S& s) { PutWord(s.generic, 4, 9); }, {}},
        {"no generic buffer", [](S& s) { PutWord(s.generic, kTotalBuffers, 0); }, {}},
        {"more generic buffers than the section holds",
         [](S& s) { PutWord(s.generic, kTotalBuffers, 3); },
         {}},
        {"a generic buffer not valid",
         [](S& s) { PutWord(s.generic, kGenericBuffers + kBufferBytes, 0); },
         {}},
        {"a generic buffer of type 6",
         [](S& s) { PutWord(s.generic, kGenericBuffers + 8, 6); },
         {}},
        {"129 operations", [](S& s) { PutWord(s.operation, 0, 129); }, {}},
        {"an operation of no room",
         [](S& s) {
             PutWord(s.operation, 0, 0);
             s.operation.resize(200);
         },
         {}},
        {"an operation of type 4", [](S& s) { PutWord(s.operation, OperationAt(1), 4); }, {}},
        {"an operation on nine cores",
         [](S& s) { PutHalf(s.operation, OperationAt(0) + 10, 9); },
         {}},
        {"a BAR slot 8", [](S& s) { PutWord(s.operation, BarAt(0, 1), 8); }, {}},
        {"nine BAR setups", [](S& s) { PutWord(s.operation, OperationAt(1) + 12, 9); }, {}},
        {"a BAR buffer that matches no buffer",
         [](S& s) { PutWord(s.operation, BarAt(1, 0) + 4, 77); },
         {}},
        {"a BAR buffer that matches two buffers", {}, [](R& r) { r.tdSection.bufferIndex = 0; }},
        {"an operation's TDs past the TD list",
         [](S& s) { PutHalf(s.operation, OperationAt(1) + 8, 5); },
         {}},
        {"an operation whose first TD comes after its last",
         [](S& s) {
             PutHalf(s.operation, OperationAt(0) + 4, 2);
             PutHalf(s.operation, OperationAt(0) + 8, 0);
         },
         {}},
        {"a TD whose header names another task",
         [](S& s) { PutWord(s.td, TdOffset(s, 1), 3 | 1u << 24 | 1u << 25); },
         {}},
        {"a TD whose length differs from its predecessor's",
         [](S& s) { PutWord(s.tdProp, TdPropAt(1) + 8, WordAt(s.tdProp, TdPropAt(1) + 8) - 4); },
         {}},
        {"a TD chain that points elsewhere",
         [](S& s) { PutWord(s.td, TdOffset(s, 0) + 20, TdOffset(s, 1) + 64); },
         {}},
        {"a TD past the TD section's end",
         [](S& s) { PutWord(s.tdProp, TdPropAt(2) + 8, 0x10000); },
         {}},
        {"a TD shorter than its header", [](S& s) { PutWord(s.tdProp, TdPropAt(2) + 8, 20); }, {}},
        {"overlapping TDs",
         [](S& s) { PutWord(s.tdProp, TdPropAt(1) + 4, TdOffset(s, 0) + 4); },
         {}},
        {"more TDs listed than the list holds", [](S& s) { PutWord(s.tdProp, 0, 100); }, {}},
        {"129 procedures", [](S& s) { PutWord(s.procedure, 0, 129); }, {}},
        {"a procedure list longer than its section",
         [](S& s) { PutWord(s.procedure, 0, 100); },
         {}},
        {"a procedure past the section's end",
         [](S& s) { PutWord(s.procedure, ProcedureAt(1) + 4, 0x1000); },
         {}},
        {"a procedure too short to read",
         [](S& s) { PutWord(s.procedure, ProcedureAt(0) + 4, 8); },
         {}},
        {"a procedure of two event masks",
         [](S& s) { PutWord(s.procedure, ItemAt(s, 0) + 8, 2); },
         {}},
        {"a procedure whose event mask lies outside it",
         [](S& s) { PutWord(s.procedure, ItemAt(s, 0) + 16, 0x4000); },
         {}},
        {"a procedure that starts a missing operation",
         [](S& s) { PutWord(s.procedure, ItemAt(s, 1) + 32, 2); },
         {}},
        {"a kernel list longer than its section", [](S& s) { PutWord(s.kernelProp, 0, 5); }, {}},
    };
    return table;
}

namespace {

uint64_t U64(const std::vector<uint8_t>& b, size_t at) {
    uint64_t v;
    if (at + 8 > b.size())
        throw std::out_of_range("a field outside the package");
    std::memcpy(&v, &b[at], 8);
    return v;
}
void PutU64(std::vector<uint8_t>& b, size_t at, uint64_t v) {
    if (at + 8 > b.size())
        throw std::out_of_range("a fault outside the package");
    std::memcpy(&b[at], &v, 8);
}
// The offset of the first program's header, and of its section header k.
size_t ProgramAt(const std::vector<uint8_t>& b) {
    return static_cast<size_t>(U64(b, sizeof(sNxrPackageHeader)));
}
size_t SectionAt(const std::vector<uint8_t>& b, size_t k) {
    const size_t p = ProgramAt(b);
    return p + static_cast<size_t>(U64(b, p + sizeof(sNxrProgramHeader) + 8 * k));
}
// The section of a given type.
size_t SectionOfType(const std::vector<uint8_t>& b, uint32_t type) {
    const uint32_t n =
        WordAt(b, ProgramAt(b) + offsetof(sNxrProgramHeader, section_offset_entry_num));
    for (size_t k = 0; k < n; k++)
        if (WordAt(b, SectionAt(b, k) + offsetof(sNxrSectionHeader, section_id)) == type)
            return SectionAt(b, k);
    throw std::out_of_range("no section of that type");
}

}  // namespace

PackagedProgram PackageBase() {
    PackagedProgram p{.builtinId = 4, .version = kBuiltinVersions[4]};
    p.program.operations[0].tds = {
        TdSpec{.length = 32}, TdSpec{.length = 32, .sourceOffset = 32, .destinationOffset = 32}};
    p.calls = {StoredCall(p.program, 0)};
    return p;
}

const std::vector<PackageMalformation>& PackageMalformations() {
    using B = std::vector<uint8_t>;
    static const std::vector<PackageMalformation> table = {
        {"a package of another magic", [](B& b) { PutWord(b, 0, 0x12345678); }},
        {"a program count past the package", [](B& b) { PutWord(b, 32, 0x10000000); }},
        {"a program offset past the package",
         [](B& b) { PutU64(b, sizeof(sNxrPackageHeader), 1ull << 40); }},
        {"a program of another magic", [](B& b) { PutWord(b, ProgramAt(b), 0); }},
        {"a built-in id of 16",
         [](B& b) {
             PutWord(b, ProgramAt(b) + offsetof(sNxrProgramHeader, builtin_program_id), 16);
         }},
        {"a chip list of 65 entries",
         [](B& b) {
             PutWord(b, ProgramAt(b) + offsetof(sNxrProgramHeader, chip_list_entry_num), 65);
         }},
        {"a section count past the package",
         [](B& b) {
             PutWord(b, ProgramAt(b) + offsetof(sNxrProgramHeader, section_offset_entry_num),
                     0x1000000);
         }},
        {"a section of another magic", [](B& b) { PutWord(b, SectionAt(b, 1), 0); }},
        {"a section of type 8",
         [](B& b) { PutWord(b, SectionAt(b, 2) + offsetof(sNxrSectionHeader, section_id), 8); }},
        {"section data past the package",
         [](B& b) {
             PutU64(b, SectionAt(b, 2) + offsetof(sNxrSectionHeader, dataSize), 1ull << 33);
         }},
        {"section data at an offset past the package",
         [](B& b) {
             PutU64(b, SectionAt(b, 2) + offsetof(sNxrSectionHeader, dataOffset), 1ull << 36);
         }},
        {"no load record",
         [](B& b) {
             PutWord(b,
                     SectionOfType(b, kPackageLoadRecord) + offsetof(sNxrSectionHeader, section_id),
                     kPackageKernel);
         }},
        {"stored calls of a broken size",
         [](B& b) {
             const size_t s = SectionOfType(b, kPackageProcedureCalls);
             PutU64(b, s + offsetof(sNxrSectionHeader, dataSize), 5000);
         }},
        {"a stored call of another procedure",
         [](B& b) {
             const size_t s = SectionOfType(b, kPackageProcedureCalls);
             const size_t data =
                 s + static_cast<size_t>(U64(b, s + offsetof(sNxrSectionHeader, dataOffset)));
             PutWord(b, data + offsetof(sCZneCmdProcedureCall, procedureId), 3);
         }},
        {"a program that the checker refuses",
         [](B& b) {
             const size_t s = SectionOfType(b, kPackageGeneric);
             const size_t data =
                 s + static_cast<size_t>(U64(b, s + offsetof(sNxrSectionHeader, dataOffset)));
             PutWord(b, data, 2);  // two engines
         }},
    };
    return table;
}

}  // namespace sim::host::neural
