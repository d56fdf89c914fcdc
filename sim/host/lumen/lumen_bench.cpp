// Lumen's figures on the emulated core, in instructions (one instruction is one nanosecond of
// virtual time): its kernel's semaphore and queue round trips and a command to an object's task,
// the start-up from reset to the end of its report, the instructions a frame of a stream that
// runs exposure, white balance and focus, the frames one scan takes to end, the most the framework
// heap held while the camera started and streamed, the work of two cameras streaming at once, and
// that of the front colour and the front infrared camera, the latter also with its frames going to
// face detection.
//
// Prints "name value" lines. With --profile it prints instead where the kernel benchmark's
// instructions go, by function, and those of one frame of the infrared stream with face detection.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "camera/abi/buffer_pools.h"
#include "camera/abi/commands.h"
#include "camera/abi/depth_engine.h"
#include "kfx/abi/bench_results.h"
#include "kfx/abi/memory_map.h"
#include "sim/core/chip.h"
#include "sim/core/emulated/emulated_core.h"
#include "sim/devices/lumen/lumen_models.h"
#include "sim/host/lumen/camera_board.h"
#include "sim/host/lumen/lumen_commands.h"
#include "sim/host/lumen/lumen_frames.h"
#include "sim/host/lumen/lumen_host.h"
#include "sim/host/lumen/task_stacks.h"
#include "tests/lumen/faces/accelerator_peer.h"
#include "tests/lumen/structured_light_files.h"

namespace {

constexpr uint64_t kSharedBase = 0x1000'0000;
constexpr uint64_t kSharedSize = 0x0800'0000;

struct LumenChip {
    sim::Chip chip;
    sim::Ram& ram;
    sim::Bus& bus;
    sim::lumen::InterruptController controller;
    sim::lumen::DoorbellBlock doorbells{controller};
    sim::lumen::ClockRegister clockRegister{24};
    sim::lumen::ControlRegister control;
    sim::lumen::PerformanceMonitor performance;
    sim::emulated::EmulatedCore* core;

    explicit LumenChip(sim::emulated::InstructionProfile* profile = nullptr)
        : ram(chip.AddRam("lumen", kLumenRamSize + kSharedSize)), bus(chip.AddBus("lumen")) {
        bus.MapRam(kLumenRamBase, ram, 0, kLumenRamSize);
        bus.MapRam(kSharedBase, ram, kLumenRamSize, kSharedSize);
        bus.Map(sim::lumen::kInterruptControllerBase, sim::lumen::kInterruptControllerSize,
                controller);
        bus.Map(sim::lumen::kDoorbellBase, sim::lumen::kDoorbellSize, doorbells);
        bus.Map(sim::lumen::kClockBase, sim::lumen::kClockSize, clockRegister);
        bus.Map(sim::lumen::kControlBase, sim::lumen::kControlSize, control);
        bus.Map(sim::lumen::kPerformanceBase, sim::lumen::kPerformanceSize, performance);
        core = &static_cast<sim::emulated::EmulatedCore&>(
            chip.AddCore(std::make_unique<sim::emulated::EmulatedCore>(
                "lumen", chip.clock(), bus,
                sim::emulated::EmulatedCoreOptions{.profile = profile})));
        controller.output().Watch([this](bool high) { core->interrupt().Set(high); });
        core->timerOutput().Watch([this](bool high) { controller.SetTimer(0, high); });
    }
};

[[noreturn]] void Fail(const char* what, const sim::Core& core) {
    std::fprintf(stderr, "lumen bench: %s\n%s", what, core.Report().c_str());
    std::exit(1);
}

// Runs the kernel's benchmark image to its end and returns its results. With `profile`, prints
// where its instructions went, per round: the image runs no device between its start-up and its
// results, so the table covers all three round trips of a round and the start-up besides.
sBenchResults RunKernelBench(sim::emulated::InstructionProfile* profile = nullptr) {
    LumenChip c(profile);
    c.core->Boot({"rtxc_bench", std::string(LUMEN_IMAGES) + "/rtxc_bench.bin", nullptr});
    sim::host::SharedMemory memory(c.bus);
    const uint64_t at = kLumenRamBase + kBenchResultsOffset;
    const sim::emulated::InstructionProfile::Counts start =
        profile ? profile->Snapshot() : sim::emulated::InstructionProfile::Counts{};
    const sim::RunResult result = c.chip.RunUntil(
        sim::Seconds(2), [&] { return memory.Read<uint32_t>(at) == kBenchResultsMarker; });
    if (!result)
        Fail("the kernel benchmark did not finish", *c.core);
    const auto r = memory.Read<sBenchResults>(at);
    if (profile) {
        std::printf("%s", profile
                              ->Report(start, profile->Snapshot(), 20,
                                       "one round of the kernel's semaphore, queue and command "
                                       "round trips (mean of " +
                                           std::to_string(r.rounds) + ", start-up included)",
                                       r.rounds)
                              .c_str());
    }
    return r;
}

void KernelRoundTrips() {
    const sBenchResults r = RunKernelBench();
    std::printf("rtxc.semaphore_round_trip %llu\n",
                static_cast<unsigned long long>(r.semaphoreRoundTripNs / r.rounds));
    std::printf("rtxc.queue_round_trip %llu\n",
                static_cast<unsigned long long>(r.queueRoundTripNs / r.rounds));
    std::printf("kfx.command_round_trip %llu\n",
                static_cast<unsigned long long>(r.commandRoundTripNs / r.rounds));
}

void Boot() {
    // On board 172, whose system configurator the image makes as it starts.
    sim::Chip chip;
    auto& core = static_cast<sim::emulated::EmulatedCore&>(
        chip.AddCore(std::make_unique<sim::emulated::EmulatedCore>("lumen", chip.clock(),
                                                                   chip.AddBus("lumen"))));
    sim::host::CameraBoard board(chip, core);
    core.Boot({"lumen", std::string(LUMEN_IMAGES) + "/lumen.bin", nullptr});
    const sim::RunResult result = chip.RunUntil(sim::Seconds(1), [&] {
        return board.host().released() &&
               board.host().TerminalText().find("mmu logger") != std::string::npos;
    });
    if (!result)
        Fail("Lumen did not finish its start-up", core);
    std::printf("lumen.boot_instructions %llu\n",
                static_cast<unsigned long long>(core.instructions()));
}

// The framework heap's high-water mark in bytes, as the debug agent's heap report gives it
// ("allocated wm: N"), or nothing when the agent did not answer with one.
std::optional<unsigned long long> HeapPeak(sim::Chip& chip, sim::host::LumenHost& host) {
    constexpr uint16_t kHeapReport = 20;
    const auto text = sim::host::LumenDebugReport(
        host, kHeapReport, [&](const std::function<bool()>& done, sim::Time within) {
            return static_cast<bool>(chip.RunFor(within, done));
        });
    const size_t at = text ? text->find("allocated wm:") : std::string::npos;
    if (at == std::string::npos)
        return std::nullopt;
    return std::strtoull(text->c_str() + at + std::strlen("allocated wm:"), nullptr, 10);
}

// The wide camera on board 172 streaming its main output to the host: virtual time from START to
// the first frame back at the host, the instructions the firmware runs per frame while the channel
// streams, and the framework heap's peak by then.
void Stream() {
    sim::Chip chip;
    auto& core = static_cast<sim::emulated::EmulatedCore&>(
        chip.AddCore(std::make_unique<sim::emulated::EmulatedCore>("lumen", chip.clock(),
                                                                   chip.AddBus("lumen"))));
    sim::host::CameraBoard board(chip, core);
    sim::host::LumenCommands client(board.host());
    core.Boot({"lumen", std::string(LUMEN_IMAGES) + "/lumen.bin", nullptr});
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
    const sim::Time start = chip.clock().now();
    ask(CISP_CMD_START, 12, std::nullopt, {{8, 1u << 4 | 1}});
    ask(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, 0, {{12, 4}});
    // Focus runs on the stream: a chart half a metre away, a focus window over its middle and,
    // once the channel streams, one scan.
    board.scene().pattern = sim::world::Scene::Chart;
    board.scene().subjectMetres = 0.5;
    ask(CISP_CMD_TOVRA_CH_AF_WINDOW_PARAM_SET, 24, 0,
        {{12, 0}, {16, 350 | 300u << 16}, {20, 300 | 300u << 16}});
    // A 1920 x 1080 main output in two planes, with six picture and metadata buffers.
    constexpr uint32_t kWidth = 1920;
    constexpr uint32_t kHeight = 1080;
    ask(CISP_CMD_CH_OUTPUT_CONFIG_SET, 56, 0, sim::host::Nv12OutputWords(kWidth, kHeight));
    sim::host::LumenFrames frames(board.host(), 0);
    frames.GiveStreamBuffers(kWidth, kHeight, 64 * 1024, 6);
    // The module's lens-shading calibration, with which the stream takes local tone mapping.
    const sim::host::CommandWords shading = sim::host::EvenShadingCalibration();
    ask(CISP_CMD_TOVRA_CH_COLOR_LSC_TABLE_SET, shading.length, 0, shading.words);
    // Exposure and white balance run on the stream.
    ask(CISP_CMD_CH_AE_START, 12, 0, {});
    ask(CISP_CMD_CH_AWB_START, 12, 0, {});
    // At 30 frames a second, as `socsim lumen` streams: the exposure's limits and the sensor's
    // rate, so that the statistics are read on every frame.
    constexpr uint32_t kRateQ8 = 30 * 256;
    ask(CISP_CMD_CH_AE_FRAME_RATE_MAX_SET, 16, 0, {{12, kRateQ8}});
    ask(CISP_CMD_CH_AE_FRAME_RATE_MIN_SET, 16, 0, {{12, kRateQ8}});
    ask(CISP_CMD_CH_START, 12, 0, {});
    ask(CISP_CMD_CH_SENSOR_FRAME_RATE_SET, 16, 0, {{12, kRateQ8}});
    ask(CISP_CMD_CH_AF_ONE_SHOT, 12, 0, {});
    // The frames from the scan's request to the first whose focus block no longer reports it,
    // and the instructions run from the first frame that reports the scan to that one.
    uint64_t sinceScan = 0;
    bool searched = false;
    std::optional<uint64_t> framesToFocus;
    uint64_t scanStartFrame = 0, scanStartInstructions = 0, scanInstructions = 0;
    const auto received = [&](uint64_t n) {
        return chip.RunFor(sim::Seconds(2), [&] {
            frames.Service();
            for (const auto& f : frames.frames()) {
                sinceScan++;
                if (!f.hasFocus || framesToFocus)
                    continue;
                if (f.focusSearching && !searched) {
                    searched = true;
                    scanStartFrame = sinceScan;
                    scanStartInstructions = core.instructions();
                } else if (!f.focusSearching && searched) {
                    framesToFocus = sinceScan;
                    scanInstructions = core.instructions() - scanStartInstructions;
                }
            }
            frames.frames().clear();
            return frames.received() >= n;
        });
    };
    if (!received(1))
        Fail("no frame arrived", core);
    const sim::Time first = chip.clock().now();
    constexpr size_t kFrames = 60;
    const uint64_t before = core.instructions();
    if (!received(1 + kFrames))
        Fail("the stream stalled", core);
    std::printf("lumen.start_to_first_frame_us %llu\n",
                static_cast<unsigned long long>((first - start) / sim::Microseconds(1)));
    std::printf("lumen.instructions_per_frame %llu\n",
                static_cast<unsigned long long>((core.instructions() - before) / kFrames));
    if (!framesToFocus)
        Fail("the scan did not end within the stream", core);
    std::printf("lumen.frames_to_focus %llu\n", static_cast<unsigned long long>(*framesToFocus));
    // The frame's budget holds with focus running: over the frames of the scan alone.
    const uint64_t scanFrames = *framesToFocus - scanStartFrame;
    if (scanFrames == 0)
        Fail("the scan ran on no frame", core);
    const uint64_t perScanFrame = scanInstructions / scanFrames;
    std::printf("lumen.instructions_per_frame_focusing %llu\n",
                static_cast<unsigned long long>(perScanFrame));
    constexpr uint64_t kFrameBudget = 5'000'000;
    if (perScanFrame > kFrameBudget)
        Fail("a frame with focus running takes more than 5,000,000 instructions", core);
    const auto peak = HeapPeak(chip, board.host());
    if (!peak)
        Fail("the debug agent gave no heap report", core);
    std::printf("lumen.heap_peak_bytes %llu\n", *peak);
}

// Board 172's wide and tele cameras streaming at once, each at 30 frames a second with its own
// main output: the instructions the firmware runs per frame time, that is for one frame of each.
void TwoCameraStream() {
    sim::Chip chip;
    auto& core = static_cast<sim::emulated::EmulatedCore&>(
        chip.AddCore(std::make_unique<sim::emulated::EmulatedCore>("lumen", chip.clock(),
                                                                   chip.AddBus("lumen"))));
    // Two streaming channels' raw buffers take some 152 MB of the host's shared memory.
    constexpr uint64_t kSharedForTwoChannels = 152ull << 20;
    sim::host::CameraBoard board(chip, core, nullptr, kSharedForTwoChannels);
    sim::host::LumenCommands client(board.host());
    core.Boot({"lumen", std::string(LUMEN_IMAGES) + "/lumen.bin", nullptr});
    constexpr uint32_t kWidth = 1920;
    constexpr uint32_t kHeight = 1080;
    std::vector<std::unique_ptr<sim::host::LumenFrames>> frames;
    const auto serve = [&] {
        for (auto& f : frames) {
            f->Service();
            f->frames().clear();
        }
    };
    const auto ask = [&](uint16_t id, uint32_t length, std::optional<uint16_t> channel,
                         std::vector<std::pair<uint32_t, uint32_t>> words) {
        const auto sent = client.SendAndWait(id, length, channel, words, [&](const auto& answered) {
            chip.RunUntil(sim::Seconds(2), [&] {
                serve();
                return answered();
            });
        });
        if (sent.status() != 0) {
            std::fprintf(stderr, "lumen bench: command 0x%04x on channel %d answered %d\n", id,
                         channel ? int{*channel} : -1, sent.status() ? int{*sent.status()} : -1);
            Fail("a camera command of the two-camera stream failed", core);
        }
    };
    if (!chip.RunUntil(sim::Seconds(1), [&] { return board.host().released(); }))
        Fail("Lumen did not finish its start-up", core);
    ask(CISP_CMD_START, 12, std::nullopt, {{8, 0b11u << 4 | 1}});
    // The wide camera's 2112 x 1188 configuration and the tele's binned one of that size.
    constexpr std::pair<uint16_t, uint32_t> kChannels[] = {{0, 4}, {1, 3}};
    constexpr uint32_t kRateQ8 = 30 * 256;
    for (const auto& [channel, config] : kChannels) {
        ask(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, channel, {{12, config}});
        ask(CISP_CMD_CH_OUTPUT_CONFIG_SET, 56, channel,
            sim::host::Nv12OutputWords(kWidth, kHeight));
        frames.push_back(std::make_unique<sim::host::LumenFrames>(board.host(), channel));
        frames.back()->GiveStreamBuffers(kWidth, kHeight, 64 * 1024, 3);
        ask(CISP_CMD_CH_AE_START, 12, channel, {});
        ask(CISP_CMD_CH_AE_FRAME_RATE_MAX_SET, 16, channel, {{12, kRateQ8}});
        ask(CISP_CMD_CH_AE_FRAME_RATE_MIN_SET, 16, channel, {{12, kRateQ8}});
    }
    for (const auto& [channel, config] : kChannels)
        ask(CISP_CMD_CH_START, 12, channel, {});
    for (const auto& [channel, config] : kChannels)
        ask(CISP_CMD_CH_SENSOR_FRAME_RATE_SET, 16, channel, {{12, kRateQ8}});
    const auto received = [&](uint64_t n) {
        return chip.RunFor(sim::Seconds(4), [&] {
            serve();
            return frames[0]->received() >= n && frames[1]->received() >= n;
        });
    };
    if (!received(1))
        Fail("no frame of both cameras arrived", core);
    constexpr size_t kFrames = 60;
    const uint64_t before = core.instructions();
    const uint64_t wide = frames[0]->received();
    const uint64_t tele = frames[1]->received();
    if (!received(std::max(wide, tele) + kFrames))
        Fail("the two streams stalled", core);
    const uint64_t each = std::min(frames[0]->received() - wide, frames[1]->received() - tele);
    std::printf("lumen.instructions_per_frame_two_cameras %llu\n",
                static_cast<unsigned long long>((core.instructions() - before) / each));
}

// One of board 172's front cameras streaming its main output on `channel` in configuration
// `config`, through the front cameras' wrapper: the instructions the firmware runs per frame, as
// the figure `figure`.
// The host's side of a structured-light stream on `channel`: a calibration of three
// distortion-free cameras, six raw references of the dot pattern at 20 to 45 C (the emitter at
// 31 C), a 640 x 480 depth output with its five pools, the raw frames in packed 10-bit, and pools
// that keep the outputs a flood frame leaves unwritten.
template <typename Ask>
void DepthSetUp(sim::host::CameraBoard& board, sim::host::LumenFrames& frames, const Ask& ask,
                uint16_t channel) {
    sim::host::LumenHost& host = board.host();
    board.camera().emitter().ambient = board.camera().emitter().degrees = 31.0;
    sCIspCmdChKestrelCalibration c{};
    structured_light::Pinholes(c);
    const auto calibration = static_cast<uint32_t>(host.Allocate(sizeof c));
    host.Write(calibration, c);
    ask(CISP_CMD_CH_DATA_FILE_LOAD, 24, channel,
        {{12, 0xFF}, {16, calibration}, {20, static_cast<uint32_t>(sizeof c)}});
    constexpr uint32_t kImageBytes = 4096, kTrailerBytes = 20;
    for (uint32_t index = 0; index < 6; ++index) {
        const auto at = static_cast<uint32_t>(host.Allocate(kImageBytes + kTrailerBytes));
        host.Fill(at, kImageBytes, static_cast<uint8_t>(index));
        host.Write<uint32_t>(at + kImageBytes, index);
        host.Write<uint32_t>(at + kImageBytes + 4, 1);  // the row of sub-mode 1
        host.Write<double>(at + kImageBytes + 8, 20.0 + 5 * index);
        host.Write<uint32_t>(at + kImageBytes + 16, 0);
        ask(CISP_CMD_CH_DATA_FILE_LOAD, 24, channel,
            {{12, 0x100 + index}, {16, at}, {20, kImageBytes + kTrailerBytes}});
    }
    ask(CISP_CMD_CH_PDE_OUTPUT_CONFIG, 24, channel, {{12, 3}, {16, 480u << 16 | 640}, {20, 0}});
    ask(CISP_CMD_CH_PDE_OUTPUT_ENABLE, 16, channel, {{12, 1}});
    ask(CISP_CMD_CH_SIF_PIXEL_FORMAT_SET, 20, channel, {{12, 0x0101}});
    constexpr uint32_t kOutputBytes = 4096;
    for (uint32_t k = 0; k < 5; k++) {
        const uint32_t kind = static_cast<uint32_t>(eCIspPoolKind::PDEShifts0) + k;
        ask(CISP_CMD_CH_BUFFER_POOL_CONFIG_SET, 156, channel,
            {{12, kind}, {16, kOutputBytes}, {0x90, 64}, {0x94, 1}});
        frames.Give(kind, {{kOutputBytes}, {0}}, 4);
    }
    ask(CISP_CMD_CH_BUFFER_RECYCLE_MODE_SET, 16, channel, {{12, 1}});
    ask(CISP_CMD_CH_BUFFER_RECYCLE_START, 12, channel, {});
}

// `projector`: the infrared camera's projector lights the flood and the dot pattern in turn.
// `depth`: besides, the host loads a calibration and references of the dot pattern, and each
// frame lit with it runs the depth engine's job.
// `faces`: the neural accelerator's end sits on the host's rings, the channel's face detection is
// enabled with the face network and the host runs a face identification, so the frames go to the
// network; the figure counts from the first frame that made a program call, and the program calls
// the counted frames made are printed per frame beside it.
// With `profile`, prints where the counted frames' instructions went instead of the figure.
void FrontCameraStream(uint16_t channel, uint32_t config, const char* figure,
                       bool projector = false, bool depth = false, bool faces = false,
                       sim::emulated::InstructionProfile* profile = nullptr) {
    sim::Chip chip;
    sim::Bus& bus = chip.AddBus("lumen");
    auto& core = static_cast<sim::emulated::EmulatedCore&>(
        chip.AddCore(std::make_unique<sim::emulated::EmulatedCore>(
            "lumen", chip.clock(), bus, sim::emulated::EmulatedCoreOptions{.profile = profile})));
    sim::host::CameraBoard board(chip, core);
    sim::host::LumenCommands client(board.host());
    core.Boot({"lumen", std::string(LUMEN_IMAGES) + "/lumen.bin", nullptr});
    const uint16_t kFront = channel;
    constexpr uint32_t kWidth = 1920;
    constexpr uint32_t kHeight = 1080;
    sim::host::LumenFrames frames(board.host(), kFront);
    std::unique_ptr<lumen_tests::AcceleratorPeer> peer;
    const auto service = [&] {
        frames.Service();
        frames.frames().clear();
        if (peer)
            peer->Poll();
    };
    const auto ask = [&](uint16_t id, uint32_t length, std::optional<uint16_t> channel,
                         std::vector<std::pair<uint32_t, uint32_t>> words) {
        const auto sent = client.SendAndWait(id, length, channel, words, [&](const auto& answered) {
            chip.RunUntil(sim::Seconds(3), [&] {
                service();
                return answered();
            });
        });
        if (sent.status() != 0)
            Fail("a command of the front camera's stream failed", core);
    };
    if (!chip.RunUntil(sim::Seconds(1), [&] { return board.host().released(); }))
        Fail("Lumen did not finish its start-up", core);
    ask(CISP_CMD_START, 12, std::nullopt, {{8, 1u << (4 + kFront) | 1}});
    if (faces) {
        constexpr uint32_t kRingBytes = lumen_tests::AcceleratorPeer::kRingBytes;
        const uint64_t toCamera = board.host().Allocate(kRingBytes, 0x1000);
        const uint64_t fromCamera = board.host().Allocate(kRingBytes, 0x1000);
        peer = std::make_unique<lumen_tests::AcceleratorPeer>(bus, board.interrupts(), toCamera,
                                                              fromCamera);
        ask(CISP_CMD_IPC_ENDPOINT_SET, 36, std::nullopt,
            {{12, static_cast<uint32_t>(toCamera)},
             {16, kRingBytes},
             {20, static_cast<uint32_t>(fromCamera)},
             {24, kRingBytes}});
    }
    ask(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, kFront, {{12, config}});
    ask(CISP_CMD_CH_OUTPUT_CONFIG_SET, 56, kFront, sim::host::Nv12OutputWords(kWidth, kHeight));
    if (faces) {
        constexpr uint32_t kFaceNetwork = 2;
        ask(CISP_CMD_CH_FACE_DETECTION_ENABLE, 13, kFront, {{12, kFaceNetwork}});
    }
    frames.GiveStreamBuffers(kWidth, kHeight, 64 * 1024, 4);
    if (depth)
        DepthSetUp(board, frames, ask, kFront);
    if (projector) {
        constexpr uint32_t kSequenceEnd = 64;
        ask(CISP_CMD_CH_PROJECTOR_ALLOW_ON, 12, kFront, {});
        ask(CISP_CMD_CH_PROJECTOR_SEQUENCE_SET, 268, kFront,
            {{12, 1 | 5u << 16}, {16, kSequenceEnd}, {140, 1 | 1u << 16}});
        ask(CISP_CMD_CH_PROJECTOR_ON, 16, kFront, {{12, 1}});
    }
    ask(CISP_CMD_CH_START, 12, kFront, {});
    const auto received = [&](uint64_t n) {
        return chip.RunFor(sim::Seconds(4), [&] {
            service();
            return frames.received() >= n;
        });
    };
    if (!received(1))
        Fail("no frame of the front camera arrived", core);
    uint32_t callsBefore = 0;
    if (faces) {
        // Any identification mode sends the frames to the face network; 0 is the first.
        ask(CISP_CMD_CH_ZID_START, 28, kFront, {{12, 0}});
        if (!chip.RunFor(sim::Seconds(4), [&] {
                service();
                return peer->model.counts().calls > 0;
            }))
            Fail("no frame of the identification made a program call", core);
        // From the next frame on.
        if (!received(frames.received() + 1))
            Fail("the front camera's stream stalled", core);
        callsBefore = peer->model.counts().calls;
    }
    constexpr size_t kFrames = 30;
    const sim::emulated::InstructionProfile::Counts start =
        profile ? profile->Snapshot() : sim::emulated::InstructionProfile::Counts{};
    const uint64_t before = core.instructions();
    const uint64_t first = frames.received();
    if (!received(first + kFrames))
        Fail("the front camera's stream stalled", core);
    if (projector) {
        bool lit = false;
        for (const auto& w : board.camera().projector().log())
            lit |= w.reg == 0x49 && w.value != 0;
        if (!lit)
            Fail("the projector was never lit", core);
    }
    if (depth && board.depthEngine().jobs() == 0)
        Fail("no frame ran the depth engine's job", core);
    if (faces && peer->model.counts().calls == callsBefore)
        Fail("the counted frames made no program call", core);
    const uint64_t counted = frames.received() - first;
    if (profile) {
        std::printf("%s", profile
                              ->Report(start, profile->Snapshot(), 20,
                                       std::string(figure) + ", one frame (mean of " +
                                           std::to_string(counted) + ")",
                                       counted)
                              .c_str());
        return;
    }
    std::printf("%s %llu\n", figure,
                static_cast<unsigned long long>((core.instructions() - before) / counted));
    // Nearly all of a face frame is its reply's post-processing, so the figure moves with the
    // share of frames whose call went out.
    if (faces)
        std::printf("lumen.program_calls_per_frame_faces %.2f\n",
                    static_cast<double>(peer->model.counts().calls - callsBefore) /
                        static_cast<double>(counted));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "--profile") {
        if (!sim::emulated::InstructionProfile::Available()) {
            std::fprintf(stderr, "lumen bench: the counting plugin is not built\n");
            return 1;
        }
        sim::emulated::InstructionProfile profile;
        RunKernelBench(&profile);
        sim::emulated::InstructionProfile frameProfile;
        FrontCameraStream(3, 0, "lumen.instructions_per_frame_faces", /*projector=*/false,
                          /*depth=*/false, /*faces=*/true, &frameProfile);
        return 0;
    }
    KernelRoundTrips();
    Boot();
    Stream();
    TwoCameraStream();
    // The IMX514's binned 2016 x 1136 configuration on channel 2; the VD56G0's full 1104 x 1312
    // one on channel 3.
    FrontCameraStream(2, 3, "lumen.instructions_per_frame_front_camera");
    FrontCameraStream(3, 0, "lumen.instructions_per_frame_infrared_camera");
    FrontCameraStream(3, 0, "lumen.instructions_per_frame_projector", /*projector=*/true);
    FrontCameraStream(3, 0, "lumen.instructions_per_depth_frame", /*projector=*/true,
                      /*depth=*/true);
    FrontCameraStream(3, 0, "lumen.instructions_per_frame_faces", /*projector=*/false,
                      /*depth=*/false, /*faces=*/true);
    return 0;
}
