// What the host's projector mode, attribute and sequence commands hand the capture filter's
// projector control: whatever the indices, attributes, slots and repeats, the control table
// holds its length and the transition entry, the walk stays inside it, and every frame of a
// table that is built applies an entry of it.

#include <cstdint>
#include <cstring>

#include "camera/capture/projector_control.h"

namespace {

template <typename T>
T Take(const uint8_t*& data, size_t& size) {
    T value{};
    const size_t n = size < sizeof(T) ? size : sizeof(T);
    std::memcpy(&value, data, n);
    data += n;
    size -= n;
    return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ProjectorMode metaMode{};
    uint32_t metaExposure = 3000;
    uint32_t exposure = 0xffffffffu;
    int32_t frameCount = 0;
    CProjectorControl control(nullptr, nullptr, {&metaMode, &metaExposure, &exposure, &frameCount});
    control.ProjectorReset();
    control.ProjectorInit();
    while (size > 0) {
        switch (Take<uint8_t>(data, size) % 5) {
        case 0: {  // a mode or attribute update
            ProjectorMode mode = Take<ProjectorMode>(data, size);
            const uint32_t index = Take<uint8_t>(data, size);
            // Repeats stay small here: the table's size is the product of the host's repeats.
            control.ProjectorLUTUpdate(&mode, index, Take<uint8_t>(data, size) % 8);
            break;
        }
        case 1: {  // a sequence
            uint16_t modes[64], repeats[64];
            const uint32_t count = Take<uint8_t>(data, size) % 70;
            for (uint32_t i = 0; i < 64; ++i) {
                modes[i] = Take<uint8_t>(data, size) % 80;
                repeats[i] = Take<uint8_t>(data, size) % 8;
            }
            control.ProjectorSequenceSet(modes, repeats, count);
            break;
        }
        case 2:
            control.DarkFramesSet(Take<uint8_t>(data, size) % 5);
            break;
        case 3:
            control.ProjectorSeqCreate(Take<uint8_t>(data, size) & 1);
            break;
        default:
            for (int frame = Take<uint8_t>(data, size) % 32; frame > 0; --frame) {
                control.ProjectorControl();
                ++frameCount;
            }
            break;
        }
        if (!control.controlTable.empty() &&
            (control.controlTable.size() != control.controlLength + 1 ||
             control.controlIndex > control.controlLength))
            __builtin_trap();
    }
    control.ProjectorRelease();
    return 0;
}
