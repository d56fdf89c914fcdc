#pragma once

// SYNTHETIC: the camera's built-in programs as a package of our own programs, with the buffers
// the camera's client is built for (an 8-bit image of 64 KB in, 64 KB of 8-bit features out and
// 16 KB of scratch) and the description versions it expects. Each copies the image's first bytes
// through the engine; the real networks are not part of this system. Neuron's job loads them
// beside the camera, and the camera's job checks each call's output against them.

#include <cstdint>
#include <vector>

#include "sim/host/neural/program_builder.h"

namespace sim::cli {

// `withDetector` false leaves out program 0, the face detector.
inline std::vector<host::neural::PackagedProgram> CameraPrograms(bool withDetector) {
    std::vector<host::neural::PackagedProgram> programs;
    for (const uint32_t id : {0u, 2u, 3u, 8u}) {
        if (id == 0 && !withDetector)
            continue;
        host::neural::PackagedProgram p{.builtinId = id,
                                        .version = host::neural::kBuiltinVersions[id]};
        p.program.buffers = {{0, 0, 65536}, {1, 1, 65536}, {2, 2, 16384}};
        p.calls = {host::neural::StoredCall(p.program, 0)};
        programs.push_back(std::move(p));
    }
    return programs;
}

}  // namespace sim::cli
