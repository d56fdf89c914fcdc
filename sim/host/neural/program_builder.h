#pragma once

// Programs, procedure calls and program packages as a host's compiler and tools would make them,
// for tests and for the host's client. A program here is a model of our own: each TD of a
// neural-accelerator operation copies `length` bytes of the call's input (BAR slot 0) to its
// output (BAR slot 1), and the engine model adds (task id + 1) to every byte on the way. Sections
// come out as bytes; placing them in shared memory gives the load record that the host sends.

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "kfx/abi/nxr_programs.h"
#include "neural/abi/package.h"
#include "neural/abi/program.h"

namespace sim::host::neural {

// The BAR slots that built operations bind, and the selectors of their TDs.
inline constexpr uint32_t kInputSlot = 0;
inline constexpr uint32_t kOutputSlot = 1;
inline constexpr uint32_t kTdSlot = 2;
inline constexpr uint32_t kKernelSlot = 3;
// The buffer index space of built programs: generic buffers keep their own indices.
inline constexpr uint32_t kGenericSectionIndex = 100;
inline constexpr uint32_t kKernelIndex = 200;
inline constexpr uint32_t kTdIndex = 201;
inline constexpr uint32_t kOperationIndex = 202;
inline constexpr uint32_t kProcedureIndex = 203;
inline constexpr uint32_t kKernelPropIndex = 204;
inline constexpr uint32_t kTdPropIndex = 205;

struct TdSpec {
    uint32_t length = 64;            // bytes the TD copies
    uint32_t sourceOffset = 0;       // from the input buffer
    uint32_t destinationOffset = 0;  // into the output buffer
    uint32_t dbgEvents = 0x68;       // the header's debug-event bits as the compiler writes them
    bool extendedHeader = false;
    uint32_t activeNe = 3;    // 2-bit field of the common configuration word
    int ene = -1;             // the header's ENE; -1: the one that matches activeNe
    uint32_t extraWords = 0;  // padding registers in a further group, to size the TD
};

struct OperationSpec {
    uint32_t opType = 0;
    std::vector<TdSpec> tds{TdSpec{}};
    uint16_t nbrOfNe = 8;
    // BAR entries (slot, buffer index); empty: input, output, TD section and kernel, as above.
    std::vector<std::pair<uint32_t, uint32_t>> bars;
};

struct BufferSpec {
    uint32_t index;
    uint32_t type;  // 0 to 5
    uint32_t size;
};

struct ProgramSpec {
    std::vector<BufferSpec> buffers{{0, 0, 4096}, {1, 1, 4096}};
    std::vector<OperationSpec> operations{OperationSpec{}};
    // Procedure p runs operation procedures[p].
    std::vector<uint32_t> procedures{0};
    uint32_t kernelBytes = 256;
    uint32_t maxNxrUsed = 1;
    uint32_t nbrOfNe0 = 8;
};

// A program's sections.
struct Sections {
    std::vector<uint8_t> generic, kernel, td, operation, procedure, kernelProp, tdProp;
};
Sections Build(const ProgramSpec& spec);

// The bytes a TD of `spec` takes, and its total in a built operation.
uint32_t TdBytes(const TdSpec& spec);

// Where the host puts things: an address for `size` bytes aligned to `alignment`, and the write
// of bytes at an address.
struct Placement {
    std::function<uint64_t(uint64_t size, uint64_t alignment)> allocate;
    std::function<void(uint64_t address, std::span<const uint8_t> bytes)> write;
};

// Writes the sections and returns the load record that describes them.
sCZneCmdProgramLoad Place(const Sections& sections, const Placement& placement);
// The load record of sections placed at `base` one after another, in the order of Sections
// (generic, kernel, TD, operation, procedure, kernel-property, TD-property), each 256-aligned.
sCZneCmdProgramLoad RecordAt(const Sections& sections, uint32_t base, uint32_t* end = nullptr);

sCZneBufferDescriptor Buffer(uint32_t index, uint32_t type, uint32_t address, uint32_t size);

// A procedure call of the host.
sCZneCmdProcedureCall Call(uint32_t programId, uint32_t processId, uint32_t procedure,
                           uint32_t priority, uint64_t uuid,
                           std::vector<sCZneBufferDescriptor> buffers,
                           sCZneBufferDescriptor stats = {});

// ---- Packages ------------------------------------------------------------------------------

// The description versions that the camera's client expects of each built-in program.
inline constexpr uint32_t kBuiltinVersions[16] = {
    0x020d0000, 0,          0x020a0000, 0x010a0000, 0x01070002, 0x01020000, 0x01020000, 0x01010703,
    0x01020000, 0x01080700, 0x01030700, 0x01030700, 0x01010703, 0x01040000, 0x01010500, 0,
};

struct PackagedProgram {
    uint32_t builtinId;
    uint32_t version;
    uint32_t compilerVersion = 0x00010203;
    ProgramSpec program;
    // The stored procedure calls, one per procedure, buffers by index.
    std::vector<sCZneCmdProcedureCall> calls;
    // Section types in the order they are listed (4 is the load record, 7 the calls).
    std::vector<uint32_t> order{4, 0, 6, 5, 2, 3, 7, 1};
};
std::vector<uint8_t> BuildPackage(const std::vector<PackagedProgram>& programs);

// The stored call of a packaged program's procedure p: its generic buffers 0 and 1.
sCZneCmdProcedureCall StoredCall(const ProgramSpec& program, uint32_t procedure);

// What a program of `spec` writes into its output for an input, by the engine model's rule: the
// expected output of procedure `procedure`, with the output's other bytes as they were.
std::vector<uint8_t> ExpectedOutput(const ProgramSpec& spec, uint32_t procedure,
                                    std::span<const uint8_t> input, std::vector<uint8_t> output);

}  // namespace sim::host::neural
