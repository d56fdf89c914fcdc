/*
 * Runs the depth self-test in a task of its own: zeroed heap blocks hold the results, the matches
 * and a register image, the rear line fit runs first, and the two prediction builds follow. The
 * entry creates the environment, spawns the task and then idles. The results block is not freed,
 * because the host reads it at the printed address.
 */
#include "tests/lumen/depth_geometry/program/depth_geometry_program.h"

#include "kfx/core/CLogger.h"
#include "kfx/core/CTaskPool.h"
#include "kfx/os/heap.h"
#include "kfx/rtxc/CEnvironment.h"
#include "tests/lumen/depth_geometry/program/depth_geometry_results.h"

namespace {

// The fitting set's memory from the framework heap; the fit needs no engine, DMA or PIO.
class HeapFittingMemory final : public CPDEPlatform {
public:
    // Pairs with SharedFree below: an aligned block goes back through the aligned free.
    void* SharedMalloc(size_t bytes, const char*, int) override {
        return _kfxAlignedAlloc(bytes, 64);
    }
    void SharedFree(void* block) override { _kfxAlignedFree(block); }
    uint64_t DmaAddress(const void* pointer) const override {
        return reinterpret_cast<uintptr_t>(pointer);
    }
    void GenericPacket(uint32_t*, uint64_t, uint64_t, uint32_t) const override {}
    int UpdatePIO(const void*, uint32_t, void*, Callback) override { return -1; }
    int RegisterUser(uint32_t) override { return -1; }
    void UnregisterUser(int) override {}
};

void DepthGeometryTask() {
    auto* r = static_cast<sDepthGeometryResults*>(_kfxCalloc(1, sizeof(sDepthGeometryResults)));
    auto* points = static_cast<sCIspGMSPoint*>(_kfxCalloc(kRearFitPoints, sizeof(sCIspGMSPoint)));
    // The register image is all words; zeroed, it is the state a new one starts in.
    auto* regs = static_cast<DepthRegisterWords*>(_kfxCalloc(1, sizeof(DepthRegisterWords)));
    // The code below uses all three pointers unchecked, so it relies on Terminate not returning.
    if (!r || !points || !regs) {
        CLogger::Print("DEPTH GEOMETRY: no memory for the runs\n");
        CTaskPool::instance->Terminate(0);
    }
    HeapFittingMemory memory;
    RearFitRun(memory, points, r->rear);
    // Both builds share one register image, which PredictionWordsBuild clears at each call.
    for (int stereo = 0; stereo < 2; stereo++)
        PredictionWordsBuild(stereo != 0, *regs, r->prediction[stereo]);
    // Set after the last result and before the address is printed; until then the zeroed record
    // shows no marker.
    r->marker = kDepthGeometryMarker;
    CLogger::Print("%s%#lx\n", kDepthGeometryAnnouncement,
                   static_cast<unsigned long>(reinterpret_cast<uintptr_t>(r)));
    CTaskPool::instance->Terminate(0);
}

}  // namespace

extern "C" int depth_geometry_main() {
    CEnvironment* environment =
        CPlatformEnvironment::Create(CPlatformEnvironment::kBootArgs, nullptr, false, false, true);
    CTaskPool::instance->Spawn("MAIN", 64, 16384, &DepthGeometryTask, nullptr, true);
    environment->Idle();
    return 0;
}
