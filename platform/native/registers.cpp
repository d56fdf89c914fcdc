#include "platform/registers.h"

#include "platform/native/processor.h"

// A register access is a call into the simulated core, which passes it to its bus.
namespace platform {

uint32_t MmioRead32(uint64_t address) {
    return static_cast<uint32_t>(native::CurrentProcessor().Read(address, 4));
}
void MmioWrite32(uint64_t address, uint32_t value) {
    native::CurrentProcessor().Write(address, value, 4);
}
uint64_t MmioRead64(uint64_t address) {
    return native::CurrentProcessor().Read(address, 8);
}
void MmioWrite64(uint64_t address, uint64_t value) {
    native::CurrentProcessor().Write(address, value, 8);
}

}  // namespace platform
