#pragma once

// Lumen's processor-level primitives that both targets have: cache maintenance by range, the
// cache's description and the build information of the image's header. The system-register
// primitives (interrupt masks, MMU and cache control, the frame-pointer backtrace) exist on the
// processor only, in aarch64/arm_processor.h.

#include <cstddef>
#include <cstdint>

extern "C" {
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
