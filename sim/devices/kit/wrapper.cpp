/*
 * Splits one register block between two owners: four core-control offsets are plain storage in a
 * map, and every other offset goes unchanged to the interrupt controller.
 */
#include "sim/devices/kit/wrapper.h"

namespace sim::kit {

ProcessorWrapper::ProcessorWrapper(std::string name, Line& interrupt)
    : Device(name), controller_(name + " interrupt controller", interrupt) {}

bool ProcessorWrapper::IsCoreControl(uint64_t offset) {
    return offset == 0x40 || offset == 0x80 || offset == 0x400 || offset == 0x80C;
}

// Uses find because operator[] would insert an entry; an offset not yet written, or one that is
// not core control, gives 0.
uint32_t ProcessorWrapper::coreControl(uint64_t offset) const {
    auto found = coreControl_.find(offset);
    return found == coreControl_.end() ? 0 : found->second;
}

uint32_t ProcessorWrapper::Read(uint64_t offset) {
    if (IsCoreControl(offset))
        return coreControl(offset);
    return controller_.Read(offset);
}

void ProcessorWrapper::Write(uint64_t offset, uint32_t value) {
    if (IsCoreControl(offset)) {
        coreControl_[offset] = value;
        return;
    }
    controller_.Write(offset, value);
}

}  // namespace sim::kit
