#pragma once

// Writes blocks of firmware memory to files on the host through the back channel, and carries a
// self-test of the host's file service.

#include <cstddef>
#include <cstdint>

#include "kfx/core/CObject.h"
#include "kfx/os/kernel.h"

class CDebugUtility : public CObject {
public:
    static constexpr uint32_t kBlockTag = 0x46575254;  // "FWRT"
    static constexpr uint32_t kTestTag = 0x4D495343;   // "MISC"
    static constexpr size_t kNameLength = 128;

    CDebugUtility(const char* name, CObject* parent);
    ~CDebugUtility() override;

    static int InstanceDbgLevel();
    // The host writes `size` bytes at `data`, which lie in shared memory, into the named file.
    bool saveDataFile(const char* name, uint32_t nameLimit, const void* data, uint32_t size);
    // Copies `data` into shared memory first; the name is a format.
    bool fileWrite(const void* data, uint32_t size, const char* nameFormat, ...)
        __attribute__((format(printf, 4, 5)));

    static constinit CDebugUtility* instance;

private:
    kfx::os::ResourceId m_mutex = 0;
    char m_name[kNameLength] = {};
};

// The host file service's self-test: five files sized, read and written back, a hundred times.
// False at the first check that fails.
bool CDebugUtilityRPCTest();
