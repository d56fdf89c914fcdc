// The lens controller's control tick in the Lumen image on the emulated core, in instructions (one
// instruction is one nanosecond of virtual time), on the wide camera of board 172 streaming with
// its focus and stabiliser chip and its calibrated module, the focus position loop closed:
//   lens.instructions_per_control_tick: what a 1 kHz tick runs with its callees, the timer's half
//     (which starts the sensor read) and the read's completion (the loop's step, which drives the
//     coil), averaged over half a second, the ticks counted from virtual time;
//   lens.board_focus_step_settle_frames: after a 50 um step of the host's focus target, the frame
//     (counted from 1, the first to reach the host after the step) during which the lens comes to
//     stay within 1 um of it.
//
// Prints "name value" lines; without the instruction-counting plugin, a note and no figure.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "camera/abi/commands.h"
#include "sim/core/chip.h"
#include "sim/core/emulated/emulated_core.h"
#include "sim/core/emulated/instruction_profile.h"
#include "sim/host/lumen/camera_board.h"
#include "sim/host/lumen/lumen_commands.h"
#include "sim/host/lumen/lumen_frames.h"
#include "sim/host/lumen/lumen_host.h"

namespace {

constexpr const char* kTick = "CLensControllerDogwood::Tick()";
constexpr const char* kStep = "CLensCtrlDrv::I2CEvent(";
constexpr uint64_t kWindowMs = 500;

[[noreturn]] void Fail(const char* what, const sim::Core& core) {
    std::fprintf(stderr, "lens tick bench: %s\n%s", what, core.Report().c_str());
    std::exit(1);
}

}  // namespace

int main() {
    if (!sim::emulated::InstructionProfile::Available()) {
        std::printf("(no instruction-counting plugin beside the simulator)\n");
        return 0;
    }
    const std::string image = std::string(LUMEN_IMAGES) + "/lumen.bin";
    if (std::FILE* f = std::fopen(image.c_str(), "rb"))
        std::fclose(f);
    else {
        std::printf("(no lumen image yet: %s)\n", image.c_str());
        return 0;
    }
    sim::emulated::InstructionProfile profile;
    sim::Chip chip;
    auto& core = static_cast<sim::emulated::EmulatedCore&>(
        chip.AddCore(std::make_unique<sim::emulated::EmulatedCore>(
            "lumen", chip.clock(), chip.AddBus("lumen"),
            sim::emulated::EmulatedCoreOptions{.profile = &profile})));
    sim::host::CameraBoard board(chip, core);
    sim::host::LumenCommands client(board.host());
    core.Boot({"lumen", image, nullptr});
    const auto ask = [&](uint16_t id, uint32_t length, std::optional<uint16_t> channel,
                         std::vector<std::pair<uint32_t, uint32_t>> words) {
        const auto sent = client.SendAndWait(id, length, channel, words, [&](const auto& answered) {
            chip.RunUntil(sim::Seconds(2), answered);
        });
        if (sent.status() != 0)
            Fail("a camera command failed", core);
    };
    if (!chip.RunUntil(sim::Seconds(1), [&] { return board.host().released(); }))
        Fail("Lumen did not finish its start-up", core);
    ask(CISP_CMD_START, 12, std::nullopt, {{8, 1u << 4 | 1}});
    ask(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, 0, {{12, 4}});
    constexpr uint32_t kWidth = 1920;
    constexpr uint32_t kHeight = 1080;
    ask(CISP_CMD_CH_OUTPUT_CONFIG_SET, 56, 0, sim::host::Nv12OutputWords(kWidth, kHeight));
    sim::host::LumenFrames frames(board.host(), 0);
    frames.GiveStreamBuffers(kWidth, kHeight, 64 * 1024, 6);
    ask(CISP_CMD_CH_START, 12, 0, {});
    const auto serve = [&] {
        frames.Service();
        frames.frames().clear();
        return false;
    };
    if (!chip.RunFor(sim::Seconds(2), [&] {
            serve();
            return frames.received() >= 2;
        }))
        Fail("no frame arrived", core);
    // The loop closed on the lens's rest, then a 50 um step, counted in frames until it holds.
    auto& lens = board.camera().actuator();
    const double target = lens.Height() + 50;
    ask(CISP_CMD_CH_APS_RUN_MODE_SET, 16, 0, {{12, 1}});
    ask(CISP_CMD_CH_APS_POSITION_SET, 16, 0,
        {{12, static_cast<uint32_t>(std::lround(target * 256))}});
    const uint64_t stepFrame = frames.received();
    uint64_t settledFrame = 0;
    chip.RunFor(sim::Milliseconds(500), [&] {
        serve();
        if (std::abs(lens.Height() - target) >= 1.0)
            settledFrame = 0;
        else if (settledFrame == 0)
            settledFrame = frames.received() + 1;
        return false;
    });
    if (settledFrame == 0)
        Fail("the focus step did not settle", core);
    const auto from = profile.Snapshot();
    chip.RunFor(sim::Milliseconds(kWindowMs), serve);
    const auto to = profile.Snapshot();
    uint64_t tick = 0, step = 0;
    for (const auto& line : profile.Functions(from, to)) {
        if (line.function == kTick)
            tick = line.withCallees;
        else if (line.function.starts_with(kStep))
            step += line.withCallees;
    }
    if (tick == 0 || step == 0)
        Fail("the lens controller's tick or the loop's step did not run", core);
    std::printf("lens.instructions_per_control_tick %llu\n",
                static_cast<unsigned long long>((tick + step) / kWindowMs));
    std::printf("lens.board_focus_step_settle_frames %llu\n",
                static_cast<unsigned long long>(settledFrame - stepFrame));
    return 0;
}
