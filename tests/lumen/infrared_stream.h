#pragma once

// Board 172's front infrared camera streaming on channel 3 beside the wide camera's frames: the
// host takes the frames of both, lights the projector with its flood and dot pattern, and starts
// and stops the channel.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "camera/abi/commands.h"
#include "tests/lumen/frame_stream.h"

namespace lumen_tests {

class InfraredStream : public FrameStream {
protected:
    static constexpr uint32_t kInfrared = 3;
    // The VD56G0's full 1104 x 1312 configuration.
    static constexpr uint32_t kInfraredConfig = 0;
    static constexpr uint32_t kFloodMode = 1, kPatternMode = 5, kSequenceEnd = 64;

    void SetUp() override {
        StartFrames();
        infraredFrames = std::make_unique<sim::host::LumenFrames>(*host, kInfrared);
        infraredFrames->SetKeepMetadata(true);
    }
    void Serve() override {
        frames->Service();
        infraredFrames->Service();
    }
    // The projector allowed on, its sequence set and switched on: the flood and the dot pattern
    // in turn, one frame each, or the flood alone.
    void ProjectorOn(bool patternToo = true) {
        ASSERT_EQ(Ask(CISP_CMD_CH_PROJECTOR_ALLOW_ON, 12, kInfrared), 0);
        // Modes at offset 12, two bytes each; their repeats at offset 140.
        ASSERT_EQ(Ask(CISP_CMD_CH_PROJECTOR_SEQUENCE_SET, 268, kInfrared,
                      patternToo
                          ? std::vector<std::pair<uint32_t, uint32_t>>{{12, kFloodMode |
                                                                                kPatternMode << 16},
                                                                       {16, kSequenceEnd},
                                                                       {140, 1 | 1u << 16}}
                          : std::vector<std::pair<uint32_t, uint32_t>>{{12, kFloodMode |
                                                                                kSequenceEnd << 16},
                                                                       {140, 1}}),
                  0);
        ASSERT_EQ(Ask(CISP_CMD_CH_PROJECTOR_ON, 16, kInfrared, {{12, 1}}), 0);
    }
    bool InfraredStreamsFor(size_t wanted) {
        const uint64_t before = infraredFrames->received();
        return RunUntil(
            [&] {
                Serve();
                return infraredFrames->received() >= before + wanted;
            },
            camera->infrared().FramePeriod() * (2 * wanted + 20));
    }
    // The channel stopped and the cameras' set-up undone; the host keeps the buffers it gets back.
    void Stop() {
        infraredFrames->SetRecycling(false);
        ASSERT_EQ(Ask(CISP_CMD_CH_STOP, 12, kInfrared), 0);
        ASSERT_EQ(Ask(CISP_CMD_STOP, 12, std::nullopt, {{8, StartWord(1u << kInfrared)}}), 0);
    }

    std::unique_ptr<sim::host::LumenFrames> infraredFrames;
};

}  // namespace lumen_tests
