#pragma once

// Lumen's board support seen from C++: the firmware header that the image carries for the host,
// the start-up's counters, the exception frame and the printer that reports exceptions.

#include <cstddef>
#include <cstdint>

// The header at offset 0x4010 of the image. Texts are NUL-terminated and filled to their size.
struct sFirmwareHeader {
    uint32_t ramBase;
    uint32_t ramSize;
    uint32_t sharedBase;
    uint32_t sharedSize;
    char disclaimer[48];
    char application[16];
    char compileMode[16];
    char linkDate[12];
    char linkTime[20];
    char device[16];
    char release[16];
    char repoNames[32];
    char repoVersions[16];
    char toolchainName[16];
    char toolchainVersion[16];
    char toolchainType[16];
    uint64_t extraHeapMinimum;
};
static_assert(sizeof(sFirmwareHeader) == 0x108);
static_assert(offsetof(sFirmwareHeader, disclaimer) == 0x10);
static_assert(offsetof(sFirmwareHeader, extraHeapMinimum) == 0x100);

// The exception frame, 38 words, lowest address first.
struct sExceptionFrame {
    uint64_t link;
    uint64_t flags;
    uint64_t lr;
    uint64_t sp;
    uint64_t esr;
    uint64_t far;
    uint64_t elr;
    uint64_t spsr;
    uint64_t x[30];
};
static_assert(sizeof(sExceptionFrame) == 38 * 8);

enum eExceptionKind : int {
    kExceptionSynchronous = 0,
    kExceptionIrq = 1,
    kExceptionFiq = 2,
    kExceptionSError = 3
};

using ExceptionPrinter = int (*)(int kind, const sExceptionFrame* frame);

extern "C" {
extern const sFirmwareHeader _firmware_header;
// Counts starts; all ones in the image, so it reads 0 after the first.
extern uint64_t _bsp_restart_cntr;
// Set by Suspend; read by the reset code.
extern volatile uint64_t _suspended;
// Where the host loaded the image, as the boot handshake reported it.
extern uint32_t __bsp_physical_base;

ExceptionPrinter BSP_exception_register(ExceptionPrinter printer);
[[noreturn]] void CommonCExceptionHandler(int kind, const sExceptionFrame* frame);
const char* ARM_GetContextString(unsigned index);
const char* ARM_GetExceptionString(int kind);
void bsp_physical_base_set(uint32_t value);
uint32_t bsp_physical_base();
// Cleans or invalidates the whole data cache.
void arm_do_whole_dcache(bool clean, bool invalidate);
// The firmware image's first address and the end of its data; none on the build machine.
void BSP_image_extent(uintptr_t* start, uintptr_t* end);
// The sizes of the image's two segments and of their sections, in bytes; all 0 on the build
// machine.
struct sImageSizes {
    size_t textSegment, text, cstring, constants;
    size_t dataSegment, data, bss, common, noinit;
};
void BSP_image_sizes(sImageSizes* sizes);
// The shared-memory alias through the cache.
void* BSP_SHARED_CACHED_VIRTUAL_VP(void* address);
// Saves the processor context: 1, and 0 when a resume comes back here.
int _suspend();
// Stops the core for good.
[[noreturn]] void bsp_halt(uint32_t reason);
int GetRepositoryInfo(int index, const char** name, const char** version);
// The extra heap, whose task stacks a backtrace may also walk; none until set.
void BSP_backtrace_bounds_set(uint64_t low, uint64_t high);
void BSP_backtrace_extra_bounds(uint64_t* low, uint64_t* high);
}

// On the build machine, an image linked as Lumen's starts here: the framework heap over its RAM
// below the core dump area and the interrupt entry are set up, then `main` runs.
void BSP_native_start(int (*main)());
