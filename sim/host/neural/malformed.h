#pragma once

// Programs that break one rule each: a base program and a table of faults that a host's tool, a
// damaged file or a hostile host could put into it. Each fault changes the built sections, the
// load record after placement, or both; a firmware must refuse every one.

#include <functional>
#include <vector>

#include "sim/host/neural/program_builder.h"

namespace sim::host::neural {

// Two operations (of two TDs and one TD) and a procedure for each.
ProgramSpec MalformationBase();

struct Malformation {
    const char* what;
    std::function<void(Sections&)> sections;           // or empty
    std::function<void(sCZneCmdProgramLoad&)> record;  // after placement, or empty
};
const std::vector<Malformation>& Malformations();

// Packages that break one rule each, built from one good package of one program.
PackagedProgram PackageBase();
struct PackageMalformation {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> change;
};
const std::vector<PackageMalformation>& PackageMalformations();

// Word access to a built section, for faults and tests.
uint32_t WordAt(const std::vector<uint8_t>& bytes, size_t offset);
void PutWord(std::vector<uint8_t>& bytes, size_t offset, uint32_t value);

}  // namespace sim::host::neural
