// The face post-processing's cost on the emulated core, in instructions (one instruction is one
// nanosecond of virtual time): faces.instructions_per_postprocessed_frame, one frame of the face
// decoder (dequantisation, recurrent layer, heads, decoding and selection) on the synthetic
// configuration, averaged over the self-test's frames; faces.instructions_per_attention_frame,
// one frame of the attention half (scores, landmarks, box refinement, occlusion grid) on the
// built-in configuration.
//
// Prints "name value" lines.

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "sim/core/chip.h"
#include "sim/core/emulated/emulated_core.h"
#include "sim/host/lumen/camera_board.h"
#include "sim/host/lumen/lumen_host.h"
#include "sim/host/shared_memory.h"
#include "tests/lumen/faces/program/faces_results.h"

int main() {
    const std::string image = std::string(LUMEN_IMAGES) + "/faces_post.bin";
    if (std::FILE* f = std::fopen(image.c_str(), "rb"))
        std::fclose(f);
    else {
        std::printf("(no faces_post image yet: %s)\n", image.c_str());
        return 0;
    }
    sim::Chip chip;
    auto& bus = chip.AddBus("lumen");
    auto& core = static_cast<sim::emulated::EmulatedCore&>(
        chip.AddCore(std::make_unique<sim::emulated::EmulatedCore>("lumen", chip.clock(), bus)));
    sim::host::CameraBoard board(chip, core);
    core.Boot({"faces_post", image, nullptr});
    size_t at = std::string::npos;
    const sim::RunResult result = chip.RunUntil(sim::Seconds(10), [&] {
        at = board.host().TerminalText().find(kFacesPostAnnouncement);
        return at != std::string::npos &&
               board.host().TerminalText().find('\n', at) != std::string::npos;
    });
    if (!result) {
        std::fprintf(stderr, "faces bench: the self-test did not finish\n%s",
                     core.Report().c_str());
        return 1;
    }
    const std::string text = board.host().TerminalText();
    const uint64_t address =
        std::strtoull(text.c_str() + at + sizeof(kFacesPostAnnouncement) - 1, nullptr, 16);
    sim::host::SharedMemory memory(bus);
    const auto r = std::make_unique<sFacesPostResults>(memory.Read<sFacesPostResults>(address));
    if (r->marker != kFacesPostMarker || r->processed != r->frames)
        return 1;
    std::printf("faces.instructions_per_postprocessed_frame %llu\n",
                static_cast<unsigned long long>(r->processNs / r->frames));
    if (r->attentionProcessed != r->frames)
        return 1;
    std::printf("faces.instructions_per_attention_frame %llu\n",
                static_cast<unsigned long long>(r->attentionNs / r->frames));
    return 0;
}
