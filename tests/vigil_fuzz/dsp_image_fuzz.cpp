// The audio DSP's image is data that the firmware loads into the DSP: any bytes must either
// load inside the DSP's window or be refused, without touching memory outside the image, the
// window and the sequence copies.

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "sensorhub/audio/drivers/DspImageLoader.h"

namespace {

class Window final : public DspRegion {
public:
    Window() : DspRegion(0, kSize, 0x24B000000) { mMapped = memory.data(); }
    uint32_t map() override { return 0; }
    static constexpr uint64_t kSize = 16 << 20;
    std::vector<uint8_t> memory = std::vector<uint8_t>(kSize);
};

class Heap final : public DspCopyAllocator {
public:
    void* allocate(size_t bytes) override {
        return bytes < (1 << 20) ? std::malloc(bytes + 1) : nullptr;
    }
    void release(void* block) override { std::free(block); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Window window;
    static Heap heap;
    QuollMapper mapper(window, heap);
    DspImageIdentity identity;
    std::vector<uint8_t> image(data, data + size);
    DspLoadFirmware(DspImageSource(image), mapper, &identity);
    // A second load reuses the copies, as the device does on every enable.
    DspLoadFirmware(DspImageSource(image), mapper, &identity);
    mapper.releaseCopies();
    return 0;
}
