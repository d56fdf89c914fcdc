#include "neural/common/CDebugUtility.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "kfx/core/CLogger.h"
#include "kfx/core/CRTOSObjectPool.h"
#include "kfx/memory/CSharedMemory.h"
#include "neural/common/CRPCClient.h"
#include "neural/common/nxr_assert.h"

constinit CDebugUtility* CDebugUtility::instance = nullptr;

CDebugUtility::CDebugUtility(const char* name, CObject* parent) : CObject(name, parent) {
    NXR_ASSERT(nullptr == instance);
    if (CResourcePool::instance)
        m_mutex = CResourcePool::instance->ObjectAcquire();
    NXR_ASSERT(m_mutex != 0);
    instance = this;
}

CDebugUtility::~CDebugUtility() {
    if (m_mutex && CResourcePool::instance)
        CResourcePool::instance->Return(m_mutex);
    if (instance == this)
        instance = nullptr;
}

int CDebugUtility::InstanceDbgLevel() {
    return instance ? instance->DbgLevelGet() : 10;
}

bool CDebugUtility::saveDataFile(const char* name, uint32_t nameLimit, const void* data,
                                 uint32_t size) {
    const uint32_t length = static_cast<uint32_t>(strnlen(name, nameLimit));
    if (!CRPCClient::instance ||
        CRPCClient::instance->FileWrite(name, length, data, size, false) != 0) {
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "CRPCClient is not up yet\n");
        return false;
    }
    return true;
}

bool CDebugUtility::fileWrite(const void* data, uint32_t size, const char* nameFormat, ...) {
    if (!data || size == 0) {
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "FileWrite invalid file %s", nameFormat);
        return false;
    }
    kfx::os::ResourceLock(m_mutex);
    va_list arguments;
    va_start(arguments, nameFormat);
    std::vsnprintf(m_name, sizeof(m_name), nameFormat, arguments);
    va_end(arguments);
    bool ok = false;
    void* block =
        CSharedMemory::instance ? CSharedMemory::instance->Malloc(size, kBlockTag, this) : nullptr;
    if (block) {
        std::memcpy(block, data, size);
        ok = saveDataFile(m_name, sizeof(m_name), block, size);
        CSharedMemory::instance->Free(block);
    }
    kfx::os::ResourceUnlock(m_mutex);
    return ok;
}

bool CDebugUtilityRPCTest() {
    struct sFile {
        const char* name;
        uint32_t limit;
        uint32_t expected;
    };
    static constexpr sFile kFiles[] = {
        {"operationbuf.bin", 16, 320}, {"actionbuf.bin", 13, 832}, {"iobuf0.bin", 10, 256000},
        {"iobuf1.bin", 10, 1433600},   {"iobuf2.bin", 10, 200704},
    };
    CDebugUtility* created = nullptr;
    if (!CDebugUtility::instance)
        created = new CDebugUtility("myDbg", nullptr);
    bool ok = true;
    for (int pass = 0; pass < 100 && ok; pass++) {
        for (const sFile& file : kFiles) {
            uint32_t size = 0;
            if (!CRPCClient::instance ||
                CRPCClient::instance->FileInfo(file.name, file.limit, &size) != 0) {
                CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "CRPCClient is down\n");
                ok = NXR_CHECK(false && "rc == true");
                break;
            }
            if (!NXR_CHECK(size == file.expected)) {
                ok = false;
                break;
            }
            void* data = CSharedMemory::instance
                             ? CSharedMemory::instance->Malloc(size, CDebugUtility::kTestTag)
                             : nullptr;
            if (!NXR_CHECK(data != nullptr)) {
                ok = false;
                break;
            }
            std::memset(data, 0, size);
            if (CRPCClient::instance->FileRead(file.name, file.limit, data, size, 0) != 0) {
                CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "CRPCClient is not up yet\n");
                CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "Load %s failed", file.name);
                CSharedMemory::instance->Free(data);
                ok = false;
                break;
            }
            CDebugUtility::instance->fileWrite(data, size, "ref%d/%s", pass, file.name);
            CSharedMemory::instance->Free(data);
        }
    }
    delete created;
    return ok;
}
