// The host's boot-sequence file is outside input: a file of any bytes converts or is refused,
// and a converted one yields lists of its own records and closing commands only.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "camera/sensors/common/boot_file/boot_sequence_file.h"
#include "kfx/os/heap.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static auto* heap = new uint8_t[16u << 20];
    _kfxHeapInit(heap, 16u << 20);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::unique_ptr<uint8_t[]> file(new uint8_t[size ? size : 1]);
    if (size != 0)
        std::memcpy(file.get(), data, size);
    const sBootSequenceCommands commands{0x0100, 0x04, 0x08, 0x10};
    sBootSequenceLists lists;
    if (BootSequenceFileConvert({file.get(), size}, commands, &lists) !=
        eBootFileStatus::kConverted)
        return 0;
    // Three records make nine bytes; each list holds at most one entry more than its records.
    if (lists.Total() > lists.entries.size() || lists.Total() > size / 3 + 3)
        abort();
    volatile uint32_t sink = 0;
    for (const auto* list : {&lists, &lists, &lists}) {
        for (const sSensorRegister& r : list->Certificate())
            sink = sink ^ r.address ^ r.value;
        for (const sSensorRegister& r : list->Patch())
            sink = sink ^ r.address;
        for (const sSensorRegister& r : list->Extra())
            sink = sink ^ r.value;
    }
    return 0;
}
