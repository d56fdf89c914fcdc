// What the host's projector mode, attribute and sequence commands hand the capture filter's
// projector control: whatever the indices, attributes, slots and repeats, the control table
// holds its length and the transition entry, the walk stays inside it, and every frame of a
// table that is built applies an entry of it.

#include <cstdint>
#include <cstring>

#include "camera/capture/projector_control.h"
#include "kfx/testing/FuzzBytes.h"

namespace {}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kfx::testing::Bytes in{data, size};
    ProjectorMode metaMode{};
    uint32_t metaExposure = 3000;
    uint32_t exposure = 0xffffffffu;
    int32_t frameCount = 0;
    CProjectorControl control(nullptr, nullptr, {&metaMode, &metaExposure, &exposure, &frameCount});
    control.ProjectorReset();
    control.ProjectorInit();
    while (!in.Empty()) {
        switch (in.Take<uint8_t>() % 5) {
        case 0: {  // a mode or attribute update
            ProjectorMode mode = in.Take<ProjectorMode>();
            const uint32_t index = in.Take<uint8_t>();
            // Repeats stay small here: the table's size is the product of the host's repeats.
            control.ProjectorLUTUpdate(&mode, index, in.Take<uint8_t>() % 8);
            break;
        }
        case 1: {  // a sequence
            uint16_t modes[64], repeats[64];
            const uint32_t count = in.Take<uint8_t>() % 70;
            for (uint32_t i = 0; i < 64; ++i) {
                modes[i] = in.Take<uint8_t>() % 80;
                repeats[i] = in.Take<uint8_t>() % 8;
            }
            control.ProjectorSequenceSet(modes, repeats, count);
            break;
        }
        case 2:
            control.DarkFramesSet(in.Take<uint8_t>() % 5);
            break;
        case 3:
            control.ProjectorSeqCreate(in.Take<uint8_t>() & 1);
            break;
        default:
            for (int frame = in.Take<uint8_t>() % 32; frame > 0; --frame) {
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
