// A replayed frame's block comes from a host file: the debug-area offset, the area's section
// table and the pyramid levels' descriptions as the host wrote them, and the file's length. The
// frame input must point only inside the file, and every plane it then names must be readable
// whole. The input: the file's length (u32, up to the whole block and area), the area's offset
// (u32), the section table (24 pairs), then the three level descriptions.

#include <cstdint>
#include <cstring>
#include <vector>

#include "camera/faces/scene/CAICamMetaQnfd2.h"
#include "camera/faces/scene/ac_frame_input.h"
#include "kfx/testing/FuzzBytes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kfx::testing::Bytes in{data, size};
    constexpr uint32_t kWhole = kAcMetaBlockBytes + kAcDebugAreaBytes;
    const uint32_t length = in.Take<uint32_t>() % (kWhole + 1);
    const uint32_t area = in.Take<uint32_t>();
    AcDebugHeader header = in.Take<AcDebugHeader>();
    AcReplayLevel levels[3];
    for (AcReplayLevel& l : levels)
        l = in.Take<AcReplayLevel>();

    // The file holds exactly `length` bytes, so a read past it is caught.
    std::vector<uint8_t> file(length);
    AcMetaBlock head{};
    head.version = kAcMetaVersion;
    head.debugOffset = area;
    if (length != 0)
        std::memcpy(file.data(), &head, std::min<size_t>(length, offsetof(AcMetaBlock, faces)));
    const auto put = [&file](uint64_t at, const void* bytes, size_t n) {
        if (at < file.size())
            std::memcpy(file.data() + at, bytes, std::min<uint64_t>(n, file.size() - at));
    };
    put(area, &header, sizeof header);
    for (uint32_t l = 0; l < 3; l++)
        put(uint64_t{area} + header.sections[l].offset + kAcReplayLevels[l].description, &levels[l],
            sizeof levels[l]);

    AcFrameInput input;
    if (AcReplayLoadInput(input, file.data(), file.size()) != 0)
        return 0;
    volatile uint8_t sum = 0;
    for (uint32_t l = 0; l < 3; l++) {
        if (header.sections[l].offset == 0)
            continue;
        const auto* y = reinterpret_cast<const uint8_t*>(input.yPlane[l]);
        const auto* c = reinterpret_cast<const uint8_t*>(input.cPlane[l]);
        for (uint64_t i = 0; i < input.ySize[l]; i += 61)
            sum = sum + y[i];
        if (input.ySize[l])
            sum = sum + y[input.ySize[l] - 1];
        for (uint64_t i = 0; i < input.cSize[l]; i += 61)
            sum = sum + c[i];
        if (input.cSize[l])
            sum = sum + c[input.cSize[l] - 1];
    }
    return 0;
}
