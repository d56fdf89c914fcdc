/*
 * Answers questions about the image and the processor, and ends the run after an exception. The
 * build texts point straight into the firmware header, and the cache names are picked from fixed
 * tables by the numeric queries. An exception goes first to the registered printer, if there is
 * one, and then to the halt. The printer, the physical base and the extra backtrace bounds are
 * plain shared variables without a lock.
 */
#include "kfx/rtxc/bsp.h"

#include "kfx/rtxc/arm.h"

#include <cstring>

#include "platform/core.h"

constinit uint32_t __bsp_physical_base = 0;

namespace {
constinit ExceptionPrinter printer = nullptr;
constinit uint64_t extraLow = 0, extraHigh = 0;

// A text of a fixed table; an index outside it is a fault of the caller.
const char* Pick(const char* const* table, int count, int index) {
    if (index < 0 || index >= count)
        __builtin_trap();
    return table[index];
}

// The order must follow sExceptionFrame word for word: eight named registers, then X0 to X29, 38
// in all.
constexpr const char* kFrameNames[38] = {
    "LINK", "FLAGS", "LR",  "SP",  "ESR", "FAR", "ELR", "SPSR", "X0",  "X1",  "X2",  "X3",  "X4",
    "X5",   "X6",    "X7",  "X8",  "X9",  "X10", "X11", "X12",  "X13", "X14", "X15", "X16", "X17",
    "X18",  "X19",   "X20", "X21", "X22", "X23", "X24", "X25",  "X26", "X27", "X28", "X29",
};

// The i-th of consecutive NUL-terminated texts in a field of `size` bytes, or null.
const char* Nth(const char* field, size_t size, int index) {
    size_t at = 0;
    for (int i = 0; i < index; i++) {
        while (at < size && field[at])
            at++;
        // Steps over the terminator. In "Lumen\0kfx64_rtxc" index 1 stops at 5 and goes on at 6;
        // reaching the end of the field gives null.
        if (++at >= size)
            return nullptr;
    }
    return at < size ? field + at : nullptr;
}
}  // namespace

extern "C" {

// Returns the printer it replaces, so a caller can put that one back later.
ExceptionPrinter BSP_exception_register(ExceptionPrinter newPrinter) {
    const ExceptionPrinter previous = printer;
    printer = newPrinter;
    return previous;
}

void CommonCExceptionHandler(int kind, const sExceptionFrame* frame) {
    if (printer)
        printer(kind, frame);
    // The reason tells the kinds apart: 0x10 for a synchronous exception up to 0x13 for an SError.
    bsp_halt(0x10 + static_cast<uint32_t>(kind));
}

const char* ARM_GetContextString(unsigned index) {
    return index < 38 ? kFrameNames[index] : nullptr;
}

const char* ARM_GetExceptionString(int kind) {
    static constexpr const char* kKinds[] = {"Synchronous", "IRQ", "FIQ", "SError"};
    return kind >= 0 && kind < 4 ? kKinds[kind] : "--INVALID--";
}

void bsp_physical_base_set(uint32_t value) {
    __bsp_physical_base = value;
}

uint32_t bsp_physical_base() {
    return __bsp_physical_base;
}

int GetRepositoryInfo(int index, const char** name, const char** version) {
    const char* n = Nth(_firmware_header.repoNames, sizeof(_firmware_header.repoNames), index);
    const char* v =
        Nth(_firmware_header.repoVersions, sizeof(_firmware_header.repoVersions), index);
    if (name)
        *name = n;
    if (version)
        *version = v;
    // Both outputs are written even on failure. Past the last name the zero fill yields empty
    // texts, not null, so emptiness is tested too.
    return n && v && *n && *v ? 0 : -1;
}

void BSP_backtrace_bounds_set(uint64_t low, uint64_t high) {
    extraLow = low;
    extraHigh = high;
}

void BSP_backtrace_extra_bounds(uint64_t* low, uint64_t* high) {
    *low = extraLow;
    *high = extraHigh;
}

// The number is an index into the names of BSP_cacheType, so the two must change together; the
// same holds for ArmCacheArchitecture.
int ArmCacheType() {
    return 0;
}
int ArmCacheArchitecture() {
    return 1;
}
int ArmDataCacheSize() {
    return 32768;
}
int ArmDataCacheLineLength() {
    return 64;
}
int ArmInstructionCacheSize() {
    return 32768;
}
int ArmInstructionCacheLineLength() {
    return 64;
}

const char* BSP_cacheType() {
    static constexpr const char* kTypes[] = {"WRITEBACK", "UNKNOWN"};
    return Pick(kTypes, 2, ArmCacheType());
}

const char* BSP_cacheArchitectureType() {
    static constexpr const char* kArchitectures[] = {"UNIFIED", "SEPARATE", "UNKNOWN"};
    return Pick(kArchitectures, 3, ArmCacheArchitecture());
}

const char* BSP_processorMode() {
    return "";
}

const char* GetDisclaimer() {
    return _firmware_header.disclaimer;
}
const char* GetApplication() {
    return _firmware_header.application;
}
const char* GetCompileMode() {
    return _firmware_header.compileMode;
}
const char* GetLinkDate() {
    return _firmware_header.linkDate;
}
const char* GetLinkTime() {
    return _firmware_header.linkTime;
}
const char* GetRelease() {
    return _firmware_header.release;
}
const char* GetDeviceName() {
    return _firmware_header.device;
}
const char* GetToolchainName() {
    return _firmware_header.toolchainName;
}
const char* GetToolchainVersion() {
    return _firmware_header.toolchainVersion;
}
const char* GetToolchainType() {
    return _firmware_header.toolchainType;
}

void bsp_halt(uint32_t reason) {
    platform::Halt(reason);
}

}  // extern "C"
