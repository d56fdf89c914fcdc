/*
 * Runs the fitting loop once in a task and leaves the results in heap memory for the host to read.
 * rear_fit_main creates the environment and spawns RearFitTask, which allocates the record, lets
 * RearFitRun fill it, and prints its address.
 */
#include "tests/lumen/rear_fit/program/rear_fit_program.h"

#include "kfx/core/CLogger.h"
#include "kfx/core/CTaskPool.h"
#include "kfx/os/heap.h"
#include "kfx/rtxc/CEnvironment.h"
#include "tests/lumen/rear_fit/program/rear_fit_frames.h"

namespace {

// The fitting set's memory from the framework heap; the fit needs no engine, DMA or PIO.
class HeapFittingMemory final : public CPDEPlatform {
public:
    void* SharedMalloc(size_t bytes, const char*, int) override {
        return _kfxAlignedAlloc(bytes, 64);
    }
    void SharedFree(void* block) override { _kfxAlignedFree(block); }
    // The pointer's own value serves as the address, with no translation.
    uint64_t DmaAddress(const void* pointer) const override {
        return reinterpret_cast<uintptr_t>(pointer);
    }
    void GenericPacket(uint32_t*, uint64_t, uint64_t, uint32_t) const override {}
    // Reports failure and never calls the callback.
    int UpdatePIO(const void*, uint32_t, void*, Callback) override { return -1; }
    int RegisterUser(uint32_t) override { return -1; }
    void UnregisterUser(int) override {}
};

void RearFitTask() {
    // Zeroed, so the marker is not there until the run has finished. The record is not freed,
    // since the host reads it after this task has ended.
    auto* r = static_cast<sRearFitResults*>(_kfxCalloc(1, sizeof(sRearFitResults)));
    auto* points = static_cast<sCIspGMSPoint*>(_kfxCalloc(kRearFitPoints, sizeof(sCIspGMSPoint)));
    if (!r || !points) {
        CLogger::Print("REAR FIT: no memory for the frames\n");
        CTaskPool::instance->Terminate(0);
    }
    HeapFittingMemory memory;
    RearFitRun(memory, points, *r);
    r->marker = kRearFitMarker;
    // Printed last: once the host sees the complete line, it reads the record at this hexadecimal
    // address.
    CLogger::Print("%s%#lx\n", kRearFitAnnouncement,
                   static_cast<unsigned long>(reinterpret_cast<uintptr_t>(r)));
    CTaskPool::instance->Terminate(0);
}

}  // namespace

extern "C" int rear_fit_main() {
    CEnvironment* environment =
        CPlatformEnvironment::Create(CPlatformEnvironment::kBootArgs, nullptr, false, false, true);
    CTaskPool::instance->Spawn("MAIN", 64, 16384, &RearFitTask, nullptr, true);
    environment->Idle();
    return 0;
}
