// A program's sections are written by the host: whatever bytes they hold, the checker must accept
// or refuse them without reading outside them. The input holds the sections in the order of the
// checks (generic, operation, procedure, kernel property, TD property, TD), each after a two-byte
// little-endian length, so that every section reaches the checks with the size the host gave.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "neural/engine/program/CNxrProgramCheckerEbony.h"
#include "neural/engine/program/section_view.h"

namespace {

// Each section in a buffer of its own, so that the sanitizer sees any read past its end.
struct Section {
    std::unique_ptr<uint8_t[]> bytes;
    uint32_t size = 0;
    SectionView View() const { return {bytes.get(), size}; }
};

Section Next(const uint8_t*& data, size_t& left) {
    Section s;
    if (left < 2) {
        left = 0;
        return s;
    }
    size_t size = data[0] | size_t{data[1]} << 8;
    data += 2;
    left -= 2;
    size = std::min(size, left);
    s.bytes.reset(new uint8_t[size ? size : 1]);
    std::memcpy(s.bytes.get(), data, size);
    s.size = static_cast<uint32_t>(size);
    data += size;
    left -= size;
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Section generic = Next(data, size);
    const Section operation = Next(data, size);
    const Section procedure = Next(data, size);
    const Section kernelProp = Next(data, size);
    const Section tdProp = Next(data, size);
    const Section td = Next(data, size);
    // Each check reads its own sections, so each runs whatever the others found; the TD chains
    // are walked only once their properties and the operations that name them passed, as a load
    // does: an operation count that the section cannot hold is refused before any walk.
    (void)verifyGenericSection(generic.View());
    const bool operations = verifyOperationSection(operation.View());
    (void)verifyProcedureSection(procedure.View(), OperationCountOf(operation.View()));
    (void)verifyKernelPropSection(kernelProp.View());
    if (verifyTdSection(tdProp.View(), td.View()) && operations)
        (void)verifyTDs(tdProp.View(), td.View(), operation.View());
    return 0;
}
