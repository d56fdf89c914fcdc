#include "camera/flow/graph/FlowSharedMemory.h"

namespace {
// The source name and line that every block of the flow is recorded under at the host.
constexpr const char* kOwnerFile = "CImageFlowFennel";
constexpr int kOwnerLine = 143;
}  // namespace

void* FlowSharedMalloc(size_t size, uint32_t tag, CObject* owner, eCacheMode mode) {
    if (CFlowSharedMemory* memory = CFlowSharedMemory::Provider())
        return memory->Malloc(size, tag, owner, mode, kOwnerFile, kOwnerLine);
    if (CSharedMemory::instance)
        return CSharedMemory::instance->Malloc(size, tag, owner, nullptr, mode, kOwnerFile,
                                               kOwnerLine);
    return nullptr;
}

void FlowSharedFree(void* block) {
    if (!block)
        return;
    if (CFlowSharedMemory* memory = CFlowSharedMemory::Provider())
        memory->Free(block);
    else if (CSharedMemory::instance)
        CSharedMemory::instance->Free(block, 0);
}
