// A replayed frame brings back the tracker's saved state from a host file: section table and
// data as they stand. The container must restore only what lies inside the data area and matches
// its own sections, and the tracker must go on running a frame on whatever was restored. The
// input: the section count and table, then the data area (zeros once the input runs out).

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "camera/faces/scene/AcAlgorithmContainer.h"
#include "kfx/os/heap.h"
#include "kfx/testing/FuzzBytes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kfx::testing::Bytes in{data, size};
    static std::vector<uint8_t> heap;
    if (heap.empty()) {
        heap.resize(size_t{16} << 20);
        _kfxHeapInit(heap.data(), heap.size());
    }
    auto container = std::make_unique<AcAlgorithmContainer>(0);
    if (container->StartTrk() != kAcOk)
        return 0;
    AcTrkNetBufferPointers& p = container->TrkPointers();
    std::vector<uint8_t> instance(p.instance.size), exemplar(p.exemplar.size),
        kernel(p.kernel.size), score(p.score.size);
    p.instance.base = instance.data();
    p.exemplar.base = exemplar.data();
    p.kernel.base = kernel.data();
    p.score.base = score.data();

    auto blob = std::make_unique<sCIspQnfdDebugTrkExtState>();
    blob->count = in.Take<uint32_t>();
    for (auto& s : blob->sections) {
        s.offset = in.Take<uint32_t>();
        s.length = in.Take<uint32_t>();
    }
    for (uint8_t& b : blob->data)
        b = in.Take<uint8_t>();
    container->TrkRestoreExtState(blob.get());

    AcTrkControl control{};
    control.originalWidth = 608;
    control.originalHeight = 448;
    control.pyramid = {
        0, 3, {608, 304, 152, 0}, {448, 224, 112, 0}, {{608, 608}, {304, 304}, {152, 152}}};
    auto result = std::make_unique<AcResult>();
    auto crops = std::make_unique<AcTrkNetInputCropControls>();
    AcTrkDetScheduleInfo schedule{};
    container->TrkGetDetScheduleInfo(schedule);
    if (container->TrkPreProcess(control, *result, *crops) == kAcOk)
        container->TrkPostProcess(control, *result);
    container->TrkSaveExtState(blob.get());
    return 0;
}
