#include "camera/IspEngine/Fennel/IspSharedMemory.h"

void* IspSharedMalloc(size_t bytes, uint32_t tag, const char* file, int line) {
    CIspSharedMemory* memory = CIspSharedMemory::Provider();
    return memory ? memory->Malloc(bytes, tag, file, line) : nullptr;
}

void IspSharedFree(void* block) {
    if (block && CIspSharedMemory::Provider()) {
        CIspSharedMemory::Provider()->Free(block);
    }
}
