#pragma once

// The platform hooks that the kit calls and Neuron provides: the readable exception report once
// the crash log is written, and the media bus's endpoint-state queries.

#include <cstddef>
#include <cstdint>

class CDMediaBusManager;

using ExcPrintRoutine = int (*)(const char* format, ...);
// The exception printer that the report goes through; set by the platform start-up.
extern ExcPrintRoutine excPrintRtn;
// The environment's debug mode, printed with the report when set.
extern uint8_t* pEnvDbgFlag;
// Called with (1, register frame, asserted flag, 1) after the report, when set.
extern void (*extPrepare4Coredump)(int, const void* frame, uint32_t asserted, int);

// PLX_platform_crashlog_complete: prints the report; 0.
uint32_t PelmoCrashlogComplete(void* buffer, size_t length);

// An endpoint's callback state (0xFFFF when it cannot be had), and the wait for one.
int GetEndPointState(CDMediaBusManager& manager, uint32_t endpoint, uint32_t& state);
int WaitUntilEndPointState(CDMediaBusManager& manager, uint32_t endpoint, uint32_t state);
