#pragma once

#include <cstddef>
#include <cstdint>

#include "camera/common/util/CProvider.h"
#include "kfx/core/CObject.h"

// Implemented by the back channel's client. Calls block until the host answers, take the client's
// own lock, and return the host's result: 0 is success.
class CHostFiles : public CProvider<CHostFiles> {
public:
    static constexpr size_t kMaxNameLength = 192;

    virtual bool IsBackChannelOpen() const = 0;
    virtual int FileRead(const char* name, uint32_t nameLength, void* buffer, uint32_t size,
                         uint32_t offset) = 0;
    virtual int FileWrite(const char* name, uint32_t nameLength, const void* buffer, uint32_t size,
                          bool append) = 0;
    virtual int FileSizeGet(const char* name, uint32_t nameLength, uint32_t* size) = 0;

protected:
    ~CHostFiles() = default;
};

// Reads and writes files on the host, for debugging and tuning. Any task may call it. Everything
// fails while the back channel is closed.
class CDebugUtility : public CObject {
public:
    static inline constinit CDebugUtility* instance = nullptr;

    CDebugUtility(const char* name, CObject* parent);
    ~CDebugUtility() override;

    // The instance's, or kDbgLevelError when there is none.
    static int InstanceDbgLevel();

    // These return true for success.
    static bool loadDataFile(const char* name, size_t maxNameLength, void* buffer, uint32_t size);
    static bool saveDataFile(const char* name, size_t maxNameLength, const void* buffer,
                             uint32_t size);
    static bool getFileSize(const char* name, size_t maxNameLength, uint32_t& size);

    // These format the name, cut to 127 characters, and return 0 or -1.
    [[gnu::format(printf, 3, 4)]] static int fileWrite(const void* buffer, uint32_t size,
                                                       const char* format, ...);
    [[gnu::format(printf, 3, 4)]] static int fileRead(void* buffer, uint32_t size,
                                                      const char* format, ...);
    [[gnu::format(printf, 2, 3)]] static int fileInfo(uint32_t* size, const char* format, ...);
    // For dumps that nobody waits for: -1 only when there is no instance.
    [[gnu::format(printf, 3, 4)]] static int saveDebugFile(const void* buffer, uint32_t size,
                                                           const char* format, ...);
};
