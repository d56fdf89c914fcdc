/*
 * Carries named files to and from the host over CHostFiles. The formatting calls build the name in
 * a stack buffer and pass it to the load, save and size calls, which look the provider up afresh
 * each time, so a channel that opens or closes later is noticed. The object itself holds no file
 * state: its instance supplies the debug level and lets saveDebugFile run.
 */
#include "camera/common/util/CDebugUtility.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "kfx/core/log.h"

namespace {

constexpr size_t kFormattedNameSize = 128;

// Formats the variable arguments that follow `format` into a local `name`.
#define FORMAT_NAME(name, format)                          \
    char name[kFormattedNameSize];                         \
    va_list arguments;                                     \
    va_start(arguments, format);                           \
    std::vsnprintf(name, sizeof(name), format, arguments); \
    va_end(arguments)

// Folds a missing provider and a closed channel into null, so callers test one thing.
CHostFiles* OpenHostFiles() {
    CHostFiles* files = CHostFiles::Provider();
    return files && files->IsBackChannelOpen() ? files : nullptr;
}

// Stops at the terminator, at the caller's limit or at 192, whichever comes first, so a name that
// fills its array needs no terminator.
uint32_t NameLength(const char* name, size_t limit) {
    uint32_t length = 0;
    while (length < std::min(limit, CHostFiles::kMaxNameLength) && name[length] != '\0')
        length++;
    return length;
}

}  // namespace

CDebugUtility::CDebugUtility(const char* name, CObject* parent) : CObject(name, parent) {
    instance = this;
}

CDebugUtility::~CDebugUtility() {
    instance = nullptr;
}

int CDebugUtility::InstanceDbgLevel() {
    return instance ? instance->DbgLevelGet() : kDbgLevelError;
}

bool CDebugUtility::loadDataFile(const char* name, size_t maxNameLength, void* buffer,
                                 uint32_t size) {
    CHostFiles* files = OpenHostFiles();
    if (files && files->FileRead(name, NameLength(name, maxNameLength), buffer, size, 0) == 0)
        return true;
    // Reached when the channel is closed and also when the host answers with a nonzero result.
    KFX_LINE_IF(InstanceDbgLevel(), kDbgLevelError, "ERR: ", "CRPCClient is not up yet\n");
    return false;
}

bool CDebugUtility::saveDataFile(const char* name, size_t maxNameLength, const void* buffer,
                                 uint32_t size) {
    CHostFiles* files = OpenHostFiles();
    return files &&
           files->FileWrite(name, NameLength(name, maxNameLength), buffer, size, false) == 0;
}

bool CDebugUtility::getFileSize(const char* name, size_t maxNameLength, uint32_t& size) {
    CHostFiles* files = OpenHostFiles();
    uint32_t reported = 0;
    const bool found =
        files && files->FileSizeGet(name, NameLength(name, maxNameLength), &reported) == 0;
    // A failed query gives 0, whatever the host call left in `reported`.
    size = found ? reported : 0;
    return found;
}

int CDebugUtility::fileWrite(const void* buffer, uint32_t size, const char* format, ...) {
    if (!buffer || size == 0) {
        // The name is not formatted yet at this point, so the bare format is logged.
        KFX_ERROR_ALWAYS("FileWrite invalid file %s", format);
        return -1;
    }
    FORMAT_NAME(name, format);
    return saveDataFile(name, sizeof(name), buffer, size) ? 0 : -1;
}

int CDebugUtility::fileRead(void* buffer, uint32_t size, const char* format, ...) {
    if (!buffer || size == 0) {
        KFX_ERROR_ALWAYS("FileRead invalid file %s", format);
        return -1;
    }
    FORMAT_NAME(name, format);
    return loadDataFile(name, sizeof(name), buffer, size) ? 0 : -1;
}

int CDebugUtility::fileInfo(uint32_t* size, const char* format, ...) {
    FORMAT_NAME(name, format);
    return getFileSize(name, sizeof(name), *size) ? 0 : -1;
}

int CDebugUtility::saveDebugFile(const void* buffer, uint32_t size, const char* format, ...) {
    if (!instance)
        return -1;
    FORMAT_NAME(name, format);
    // A failed write still returns 0, as the result is not looked at.
    saveDataFile(name, sizeof(name), buffer, size);
    return 0;
}
