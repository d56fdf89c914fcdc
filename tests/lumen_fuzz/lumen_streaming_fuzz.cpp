// The host's commands and raw ring entries while Lumen streams, on a freshly started Lumen for each
// input: board 172's wide camera streams its 2112 x 1188 configuration to a main output of
// 640 x 360, with six preview and metadata buffers that the host serves. The host holds the stream
// at 30 frames a second: at the configuration's own 240 nearly every step met the end of a frame,
// and the models' work on eight times as many frames was most of an input's time. Each frame is
// still the whole configuration; what the slower stream gives up is a frame's end between most
// pairs of steps, an input of 24 steps meeting two to four. Then each step's first byte picks
// what comes: a command on IO, framed as the command target frames them; or a raw entry on IO,
// DEBUG or BUF_H2T, twelve bytes as the host writes them (the address folded into the host's
// memory, its length and flags as they stand), after up to 64 bytes written where it points. Each
// step runs the stream for a few milliseconds. Whatever they hold, the firmware must answer or
// refuse them without stopping or touching memory it was not given. The commands that power the
// firmware down, reset it or put it to sleep on purpose are left out, whether they come framed or
// as a raw frame on IO.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "camera/abi/commands.h"
#include "sim/fuzz/booted_process.h"
#include "sim/host/lumen/camera_board.h"
#include "sim/host/lumen/lumen_commands.h"
#include "sim/host/lumen/lumen_frames.h"
#include "tests/lumen_fuzz/host_command.h"
#include "tests/lumen_fuzz/lumen_rig.h"

namespace {

using namespace lumen_fuzz;

constexpr const char* kChannels[] = {"IO", "DEBUG", "BUF_H2T"};
constexpr uint32_t kWidth = 640;
constexpr uint32_t kHeight = 360;
constexpr uint32_t kFramesASecond = 30;

struct StreamingRig {
    Rig rig{Config(), false};
    // Made after the blocks it is wired to, and gone before them.
    std::unique_ptr<sim::host::WideCamera172> camera;
    sim::host::LumenCommands client{*rig.host};
    sim::host::LumenFrames frames{*rig.host, 0};

    StreamingRig() {
        camera = std::make_unique<sim::host::WideCamera172>(rig.chip.clock(), rig.bus, *rig.isp,
                                                            *rig.spmi, rig.ispGates, rig.ispPads);
        rig.Boot();
        StartStream();
    }

    static sim::host::LumenHost::Config Config() {
        sim::host::LumenHost::Config config;
        sim::host::WideCamera172::Describe(config);
        return config;
    }

    // Sends a command and waits a while for its answer, serving the frames.
    void Command(uint16_t id, uint32_t words,
                 const std::vector<std::pair<uint32_t, uint32_t>>& body, sim::Time within) {
        if (!client.Send(id, words * 4, 0, body)) {
            Run(sim::Milliseconds(1));
            return;
        }
        rig.Until(
            [&] {
                frames.Service();
                return !client.TakeAnswers().empty();
            },
            within);
    }
    void Run(sim::Time duration) {
        rig.Until(
            [&] {
                frames.Service();
                return false;
            },
            duration);
    }

    void StartStream() {
        // Channel 0 set up.
        const std::pair<uint32_t, uint32_t> start[] = {{8, 1u << 4 | 1}};
        if (client.Send(CISP_CMD_START, 12, std::nullopt, start))
            rig.Until([&] { return !client.TakeAnswers().empty(); }, sim::Seconds(1));
        Command(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 4, {{12, 4}}, sim::Seconds(1));
        Command(CISP_CMD_CH_OUTPUT_CONFIG_SET, 14, sim::host::Nv12OutputWords(kWidth, kHeight),
                sim::Seconds(1));
        frames.GiveStreamBuffers(kWidth, kHeight, 64 * 1024, 6);
        camera->scene().lux = 1.5e7;
        Command(CISP_CMD_CH_START, 3, {}, sim::Seconds(1));
        Command(CISP_CMD_CH_SENSOR_FRAME_RATE_SET, 4, {{12, kFramesASecond * 256}},
                sim::Seconds(1));
        Run(camera->sensor().FramePeriod() * 4);
    }
};

void Run(StreamingRig& s, const uint8_t* data, size_t size) {
    constexpr uint64_t kQuarter = kSharedSize / 4;
    std::span<const uint8_t> input(data, size);
    for (int steps = 0; steps < 24 && input.size() >= 4; steps++) {
        const uint8_t kind = input[0];
        input = input.subspan(1);
        if (kind % 2 == 0) {
            if (const std::optional<HostCommand> c = ReadCommand(input))
                s.Command(c->id, c->words, c->body, sim::Milliseconds(5));
            continue;
        }
        if (input.size() < 13)
            break;
        const char* channel = kChannels[input[0] % std::size(kChannels)];
        sim::host::LumenHost::Entry entry;
        std::memcpy(&entry, input.data() + 1, sizeof entry);
        input = input.subspan(1 + sizeof entry);
        // Entries name word-aligned addresses in the host's memory, above what it gave already,
        // with room for the block written there before the window ends.
        std::array<uint8_t, 64> block{};
        entry.address = static_cast<uint32_t>(kSharedBase + 3 * kQuarter +
                                              entry.address % (kQuarter - block.size())) &
                        ~3u;
        const size_t bytes = std::min(input.size(), block.size());
        std::memcpy(block.data(), input.data(), bytes);
        s.rig.host->Write(entry.address, block);
        input = input.subspan(bytes);
        // A raw frame on IO long enough to carry a command that stops the firmware on purpose
        // ends the input: the firmware answers it by powering down, resetting or sleeping.
        constexpr size_t kId = offsetof(sCIspControllerCmdHdr, id);
        if (channel == kChannels[0] && entry.length >= sizeof(sCIspControllerCmdHdr) &&
            StopsOnPurpose(static_cast<uint16_t>(block[kId] | block[kId + 1] << 8)))
            break;
        if (!s.rig.host->SendEntry(channel, entry)) {
            s.Run(sim::Milliseconds(1));
            continue;
        }
        s.Run(sim::Milliseconds(3));
    }
    s.Run(sim::Milliseconds(10));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    sim::fuzz::FromBootedState<StreamingRig>({data, size},
                                             [](StreamingRig& s, std::span<const uint8_t> input) {
                                                 Run(s, input.data(), input.size());
                                             });
    return 0;
}
