// The face post-processing's cost on the emulated core, in instructions (one instruction is one
// nanosecond of virtual time): faces.instructions_per_postprocessed_frame, one frame of the face
// decoder (dequantisation, recurrent layer, heads, decoding and selection) on the synthetic
// configuration, averaged over the self-test's frames; faces.instructions_per_attention_frame,
// one frame of the attention half (scores, landmarks, box refinement, occlusion grid) on the
// built-in configuration.
//
// Prints "name value" lines.

#include <cstdio>
#include <memory>

#include "sim/host/lumen/self_test_figures.h"
#include "tests/lumen/faces/program/faces_results.h"

int main() {
    return sim::host::SelfTestFigures(
        "faces_post", kFacesPostAnnouncement, sim::Seconds(10),
        [](sim::host::SharedMemory& memory, uint64_t address) {
            const auto r =
                std::make_unique<sFacesPostResults>(memory.Read<sFacesPostResults>(address));
            if (r->marker != kFacesPostMarker || r->processed != r->frames)
                return 1;
            std::printf("faces.instructions_per_postprocessed_frame %llu\n",
                        static_cast<unsigned long long>(r->processNs / r->frames));
            if (r->attentionProcessed != r->frames)
                return 1;
            std::printf("faces.instructions_per_attention_frame %llu\n",
                        static_cast<unsigned long long>(r->attentionNs / r->frames));
            return 0;
        });
}
