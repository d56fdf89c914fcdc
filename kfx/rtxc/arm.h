#pragma once

// Lumen's processor-level primitives: interrupt masks, MMU and cache control, cache maintenance
// by line and by range, the frame-pointer backtrace, and the build information of the image's
// header. The system-register primitives exist on the processor only.

#include <cstddef>
#include <cstdint>

extern "C" {
#if defined(__aarch64__)
void ArmEnableInterrupts();
// 1 when IRQs were unmasked before, so a caller unmasks them again only if it masked them.
int ArmDisableInterrupts();
int ArmGetInterruptState();
void ArmEnableAsynchExceptions();
void ArmDisableAsynchExceptions();
void ArmEnableMmu();
void ArmDisableMmu();
void ArmInvalidateTlb();
void ArmSetVectorBase(uint64_t base);
uint64_t ArmGetVectorBase();
void SetEL1MAIR(uint64_t value);
void ArmSetTranslationControlRegisterEL1(uint64_t value);
uint64_t ArmGetTranslationControlRegisterEL1();
void ArmSetTranslationTableBaseAddress(uint64_t address);
uint64_t ArmGetTranslationTableBaseAddress();
void ArmEnableInstructionCache();
void ArmDisableInstructionCache();
void ArmEnableDataCache();
void ArmDisableDataCache();
void ArmInvalidateInstructionCache();
void ArmEnableBranchPrediction();
void ArmDisableBranchPrediction();
void ArmInvalidateDataCacheEntryByMVA(const void* address);
void ArmCleanDataCacheEntryByMVA(const void* address);
void ArmCleanDataCachePAUEntryByMVA(const void* address);
void ArmCleanInvalidateDataCacheEntryByMVA(const void* address);
void ArmInvalidateDataCacheEntryBySetWay(uint64_t setWay);
void ArmCleanInvalidateDataCacheEntryBySetWay(uint64_t setWay);
void ArmCleanDataCacheEntryBySetWay(uint64_t setWay);
void ArmProcessorFeature(uint64_t* features);
// Sets the vector base to the relocated vector table.
void BSP_remap();
void BSP_init();
// The return addresses of the callers' frames, outermost last; the count stored.
int backtrace(uint64_t* buffer, int max);
#endif

// By line over [address, address + length); each returns the address.
const void* WriteBackInvalidateDataCacheRange(const void* address, size_t length);
const void* WriteBackDataCacheRange(const void* address, size_t length);
const void* InvalidateDataCacheRange(const void* address, size_t length);

int ArmCacheType();
int ArmCacheArchitecture();
int ArmDataCacheSize();
int ArmDataCacheLineLength();
int ArmInstructionCacheSize();
int ArmInstructionCacheLineLength();
const char* BSP_cacheType();
const char* BSP_cacheArchitectureType();
const char* BSP_processorMode();

// The texts of the firmware header.
const char* GetDisclaimer();
const char* GetApplication();
const char* GetCompileMode();
const char* GetLinkDate();
const char* GetLinkTime();
const char* GetRelease();
const char* GetDeviceName();
const char* GetToolchainName();
const char* GetToolchainVersion();
const char* GetToolchainType();
}
