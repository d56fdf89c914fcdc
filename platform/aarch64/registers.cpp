#include "platform/registers.h"

// Plain single loads and stores: the emulated core's monitor decodes their syndrome.
namespace platform {

uint32_t MmioRead32(uint64_t address) {
    uint32_t value;
    asm volatile("ldr %w0, [%1]" : "=r"(value) : "r"(address) : "memory");
    return value;
}
void MmioWrite32(uint64_t address, uint32_t value) {
    asm volatile("str %w0, [%1]" ::"r"(value), "r"(address) : "memory");
}
uint64_t MmioRead64(uint64_t address) {
    uint64_t value;
    asm volatile("ldr %0, [%1]" : "=r"(value) : "r"(address) : "memory");
    return value;
}
void MmioWrite64(uint64_t address, uint64_t value) {
    asm volatile("str %0, [%1]" ::"r"(value), "r"(address) : "memory");
}

}  // namespace platform
