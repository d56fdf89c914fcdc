/*
 * Hands out and takes back shared memory, from the installed provider if there is one, else from
 * the framework. The choice is made anew at each call, so a block must be freed under the same
 * provider that allocated it.
 */
#include "camera/IspEngine/Fennel/IspSharedMemory.h"

#include "kfx/memory/CSharedMemory.h"

void* IspSharedMalloc(size_t bytes, uint32_t tag, const char* file, int line) {
    if (CIspSharedMemory* memory = CIspSharedMemory::Provider()) {
        return memory->Malloc(bytes, tag, file, line);
    }
    if (CSharedMemory::instance) {
        return CSharedMemory::instance->Malloc(bytes, tag, nullptr, nullptr, kCacheModeCached, file,
                                               line);
    }
    return nullptr;
}

void IspSharedFree(void* block) {
    if (!block) {
        return;
    }
    if (CIspSharedMemory* memory = CIspSharedMemory::Provider()) {
        memory->Free(block);
    } else if (CSharedMemory::instance) {
        CSharedMemory::instance->Free(block);
    }
}
