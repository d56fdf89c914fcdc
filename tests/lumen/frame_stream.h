#pragma once

// Board 172's rear wide camera streaming to the host: the host's commands answered while it
// serves the frames' buffers, the sensor's 2112 x 1188 configuration with a main output of
// 1920 x 1080 in NV12, and the host's preview and metadata buffers.

#include <cstdio>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "camera/abi/commands.h"
#include "sim/host/lumen/lumen_frames.h"
#include "tests/lumen/board172.h"

namespace lumen_tests {

class FrameStream : public Board172 {
protected:
    // Of the sensor's configurations the nearest to 1920 x 1080.
    static constexpr uint32_t kConfig = 4;
    static constexpr uint32_t kWidth = 1920;
    static constexpr uint32_t kHeight = 1080;
    static constexpr uint32_t kMetaBytes = 64 * 1024;

    // The board booted, the host's commands and its frames on channel 0.
    void StartFrames() {
        StartBoard();
        ASSERT_TRUE(BootUp());
        Connect();
        frames = std::make_unique<sim::host::LumenFrames>(*host, 0);
        answerWithin = sim::Seconds(2);
    }
    // While a command waits for its answer, the frames' buffers are served.
    void Serve() override { frames->Service(); }
    void TearDown() override {
        if (HasFailure() && host)
            std::fprintf(stderr, "%s\n", host->TerminalText().c_str());
        Board172::TearDown();
    }
    // The main output: NV12 of the stream's size, lines of the width.
    uint16_t ConfigureOutput() {
        return Ask(CISP_CMD_CH_OUTPUT_CONFIG_SET, 56, 0,
                   sim::host::Nv12OutputWords(kWidth, kHeight));
    }
    // `count` preview buffers and as many metadata blocks.
    void GiveBuffers(size_t count) {
        frames->GiveStreamBuffers(kWidth, kHeight, kMetaBytes, count);
    }
    // `wanted` more frames with their pictures, within `within`.
    bool StreamFor(size_t wanted, sim::Time within) {
        const uint64_t before = frames->received();
        return RunUntil(
            [&] {
                frames->Service();
                return frames->received() >= before + wanted;
            },
            within);
    }

    std::unique_ptr<sim::host::LumenFrames> frames;
};

}  // namespace lumen_tests
