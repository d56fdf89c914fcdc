// socsim lumen: the camera firmware boots on board 172, START finds the rear wide camera, a
// configuration is selected and the channel streams for the frames asked for, then stops; the
// account says what came back to the host.
//
// Lumen's image runs on the emulated core.

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "camera/abi/commands.h"
#include "sim/cli/job.h"
#include "sim/core/emulated/emulated_core.h"
#include "sim/host/lumen/camera_board.h"
#include "sim/host/lumen/lumen_commands.h"

namespace sim::cli {
namespace {

// START's word: the channels to set up above bit 4, and bit 0.
constexpr uint32_t kStartWide = 1u << 4 | 1;
// The 2112 x 1188 binned configuration at 240 frames a second.
constexpr uint32_t kConfig = 4;

int RunLumen(JobContext& context) {
    std::ostream& out = context.out();
    if (context.options().native) {
        out << "lumen: runs on the emulated core only\n";
        return 2;
    }
    auto& core = static_cast<emulated::EmulatedCore&>(context.AddCore("lumen"));
    host::CameraBoard board(context.chip(), core);
    host::LumenCommands client(board.host());
    context.Boot(core);
    int failures = 0;
    const auto check = [&](bool ok, const std::string& what) {
        out << "  " << (ok ? "ok   " : "FAIL ") << what << "\n";
        failures += !ok;
        return ok;
    };
    // Sends one command and waits for its answer; its status, or nothing.
    const auto ask = [&](uint16_t id, uint32_t length, std::optional<uint16_t> channel,
                         std::vector<std::pair<uint32_t, uint32_t>> words) -> std::optional<int> {
        if (client.Send(id, length, channel, words) == 0)
            return std::nullopt;
        std::optional<int> status;
        context.RunUntil(
            [&] {
                for (const auto& answer : client.TakeAnswers())
                    status = answer.status;
                return status.has_value();
            },
            Seconds(2), "a command's answer");
        return status;
    };

    out << "lumen: boot on board 172 (emulated core)\n";
    context.RunUntil(
        [&] {
            return board.host().released() &&
                   board.host().TerminalText().find("mmu logger") != std::string::npos;
        },
        Seconds(1), "the start-up");
    out << "lumen: released after " << core.instructions() << " instructions\n";
    if (!check(ask(CISP_CMD_CONFIG_GET, 28, std::nullopt, {}) == 0, "the controller answers"))
        return 1;
    const size_t level = board.host().outstandingAllocations();
    const Time start = context.chip().clock().now();
    check(ask(CISP_CMD_START, 12, std::nullopt, {{8, kStartWide}}) == 0 && board.sensor().Powered(),
          "START finds the wide camera's IMX403 on channel 0 and powers it");
    check(ask(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, 0, {{12, kConfig}}) == 0,
          "configuration 4 (2112 x 1188, 240 frames a second) is selected");
    check(ask(CISP_CMD_CH_START, 12, 0, {}) == 0 && board.sensor().Streaming(),
          "the channel starts and the sensor streams");
    const int frames = context.options().frames;
    const uint64_t before = core.instructions();
    const size_t written = board.WrittenFrames();
    context.RunUntil([&] { return board.WrittenFrames() >= written + frames; },
                     board.sensor().FramePeriod() * (frames + 4), "the frames");
    const size_t streamed = board.WrittenFrames() - written;
    out << "lumen: " << streamed << " frames written into the flow's raw buffers in "
        << (context.chip().clock().now() - start) / Microseconds(1) << " us from START, "
        << (core.instructions() - before) / (streamed ? streamed : 1) << " instructions a frame\n";
    check(streamed >= static_cast<size_t>(frames), "every frame asked for was captured");
    check(ask(CISP_CMD_CH_STOP, 12, 0, {}) == 0 && !board.sensor().Streaming(),
          "the channel stops and the sensor with it");
    check(ask(CISP_CMD_STOP, 12, std::nullopt, {{8, kStartWide}}) == 0 &&
              board.host().outstandingAllocations() == level,
          "STOP gives every shared block back to the host");
    // The frames stay inside the firmware: its output to the host is not built.
    out << "lumen: no frames reach the host yet; the firmware does not send its output to it\n";
    if (!context.options().out.empty())
        out << "lumen: " << context.options().out.string() << " not written: no frames to write\n";
    return failures == 0 ? 0 : 1;
}

}  // namespace

SOCSIM_JOB(lumen, "starts the camera on board 172, streams and stops", RunLumen);

}  // namespace sim::cli
