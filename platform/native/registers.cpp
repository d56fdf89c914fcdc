#include "platform/registers.h"

#include <cstdio>
#include <cstdlib>

#include "platform/native/mmio.h"

namespace platform::native {
namespace {
thread_local MmioBus* current_bus = nullptr;
}

void SetMmioBus(MmioBus* bus) { current_bus = bus; }
MmioBus* CurrentMmioBus() { return current_bus; }

[[noreturn]] static void NoBus(uint64_t address) {
    std::fprintf(stderr, "register access at 0x%llx with no bus\n",
                 static_cast<unsigned long long>(address));
    std::abort();
}

}  // namespace platform::native

namespace platform {

uint32_t MmioRead32(uint64_t address) {
    auto* bus = native::CurrentMmioBus();
    if (!bus) native::NoBus(address);
    return static_cast<uint32_t>(bus->Read(address, 4));
}
void MmioWrite32(uint64_t address, uint32_t value) {
    auto* bus = native::CurrentMmioBus();
    if (!bus) native::NoBus(address);
    bus->Write(address, value, 4);
}
uint64_t MmioRead64(uint64_t address) {
    auto* bus = native::CurrentMmioBus();
    if (!bus) native::NoBus(address);
    return bus->Read(address, 8);
}
void MmioWrite64(uint64_t address, uint64_t value) {
    auto* bus = native::CurrentMmioBus();
    if (!bus) native::NoBus(address);
    bus->Write(address, value, 8);
}
}  // namespace platform
