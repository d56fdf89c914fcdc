/*
 * Builds the message for a refused access and looks up stored register values.
 */
#include "sim/core/device.h"

#include <cstdio>

#include "sim/core/failure.h"

namespace sim {

void Device::Refuse(uint64_t offset, std::string_view why) const {
    char where[32];
    std::snprintf(where, sizeof where, "0x%llx", static_cast<unsigned long long>(offset));
    Fail(name_ + ": " + std::string(why) + " at offset " + where);
}

uint32_t RegisterFile::Get(uint64_t offset) const {
    auto found = registers_.find(offset);
    // Uses find, since indexing would add unwritten offsets to registers().
    return found == registers_.end() ? 0 : found->second;
}

}  // namespace sim
