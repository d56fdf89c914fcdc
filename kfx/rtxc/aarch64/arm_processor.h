#pragma once

// Lumen's system-register primitives, which exist on the processor only: interrupt masks, MMU and
// cache control, cache maintenance by line and by set/way, and the frame-pointer backtrace. Only
// code of the images includes this; the rest of kfx/rtxc/arm.h serves both targets.

#include <cstdint>

#include "kfx/rtxc/arm.h"

extern "C" {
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
}
