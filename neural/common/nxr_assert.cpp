/*
 * Logs a failed check's place and text, then aborts with the same.
 */
#include "neural/common/nxr_assert.h"

#include "kit/devices/platform.h"

void nxrAssertStop(const char* file, unsigned long line, const char* text) {
    CLogger::Assert("ASSERT: ", file, line, "%s\n", text);
    PLX_abort("ASSERT: %s:%lu %s", file, line, text);
}
