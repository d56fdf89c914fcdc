// Vigil's figures:
//   vigil.text_bytes: the code of the image, against 0xDC000 with room for the motion, audio and
//     proximity subsystems (vigil.text_room_bytes is what is left);
//   vigil.wakeups_per_second: how often the idle firmware's core is woken, booted and ready with
//     no client, over ten virtual seconds from a second after ready (the amplifiers load their own
//     firmware in the first half-second, one bus transfer per word, each ending in an interrupt);
//   vigil.instructions_per_sample: instructions that the firmware (its framework and the kit) runs
//     per accelerometer sample delivered to the host at 800 Hz, counted by callgrind over the
//     in-process firmware (build-machine instructions), less an idle run of the same length;
//   vigil.instructions_per_fused_sample: the same per six-axis report of "devmotion6" at 200 Hz
//     (the sensors, the bias estimation, the attitude filter and the report), once the bias is
//     known, less an idle run.
//   vigil.instructions_per_audio_frame: the same per microphone frame (4 channels at 16 kHz)
//     that reaches the host while the low-power input path runs.

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "platform/arithmetic.h"
#include "sensorhub/abi/audio.h"
#include "sensorhub/abi/board_map.h"
#include "sensorhub/abi/packet.h"
#include "sensorhub/image/vigil.h"
#include "sim/core/chip.h"
#include "sim/core/emulated/emulated_core.h"
#include "sim/core/native_core.h"
#include "sim/devices/sensorhub/board.h"
#include "sim/host/patch_bay.h"
#include "sim/host/sensorhub/vigil_host.h"
#include "tests/bench/image_figures.h"

namespace {

namespace fs = std::filesystem;
namespace board = vgl::board;

constexpr uint64_t kTextBudget = 0xDC000;

// One Vigil on its board, booted to ready: in this process, or its image on the emulated core.
struct Rig {
    explicit Rig(fs::path image = {}) : image(std::move(image)) {}
    fs::path image;
    sim::Chip chip;
    sim::Bus& bus = chip.AddBus("vigil");
    sim::Core& core = chip.AddCore(
        image.empty() ? std::unique_ptr<sim::Core>(
                            std::make_unique<sim::NativeCore>("vigil", chip.clock(), bus))
                      : std::make_unique<sim::emulated::EmulatedCore>("vigil", chip.clock(), bus));
    sim::world::Trajectory trajectory;
    std::unique_ptr<sim::sensorhub::VigilBoard> board;
    std::unique_ptr<sim::host::SharedMemory> shared;
    std::unique_ptr<sim::host::Arena> arena;
    std::unique_ptr<sim::host::sensorhub::VigilHost> host;

    static void Settings(sim::host::PatchBay& bay) {
        bay.Set(platform::FourCC("nCal"), uint8_t{1});
        std::array<uint8_t, 48> seed{};
        for (size_t i = 0; i < seed.size(); ++i)
            seed[i] = static_cast<uint8_t>(0x5A ^ (i * 37));
        bay.Set(platform::FourCC("rSED"), seed);
    }
    bool Boot() {
        if (image.empty()) {
            bus.MapRam(board::kRamBase, chip.AddRam("vigil", board::kRamSize, board::kRamBase));
            bus.MapRam(board::kHostMemoryBase,
                       chip.AddRam("host", board::kHostMemorySize, board::kHostMemoryBase));
        } else {
            // The emulated core takes its RAM as one block: the host's part is mapped behind.
            sim::Ram& ram = chip.AddRam("ram", board::kRamSize + board::kHostMemorySize);
            bus.MapRam(board::kRamBase, ram, 0, board::kRamSize);
            bus.MapRam(board::kHostMemoryBase, ram, board::kRamSize, board::kHostMemorySize);
        }
        board = std::make_unique<sim::sensorhub::VigilBoard>(chip.clock(), bus, core, trajectory);
        shared = std::make_unique<sim::host::SharedMemory>(bus);
        arena = std::make_unique<sim::host::Arena>("host", board::kHostMemoryBase,
                                                   board::kHostMemorySize);
        host = std::make_unique<sim::host::sensorhub::VigilHost>(chip.clock(), board->mailbox,
                                                                 *shared, *arena);
        if (image.empty()) {
            sim::host::PatchBay bay(sim::host::NativePatchBay());
            Settings(bay);
            core.Boot({.name = "vigil", .entry = &vigil_native_entry});
        } else {
            core.Boot({.name = "vigil",
                       .image = image,
                       .loadAddress = board::kRamBase,
                       .patch = [](std::span<uint8_t> bytes) {
                           sim::host::PatchBay bay(bytes);
                           Settings(bay);
                       }});
        }
        return static_cast<bool>(chip.RunFor(sim::Seconds(3), [&] {
            bool ready = false;
            for (const auto& l : host->kit().systemLog())
                ready |= l.text.find("===( VGL IS READY )===") != std::string::npos;
            return ready && host->readyEndpoints().size() == 20;
        }));
    }
    bool Subscribe(uint32_t endpoint, uint32_t client, uint32_t interval) {
        std::vector<uint8_t> value(8, 0);
        std::memcpy(value.data() + 4, &interval, 4);
        const uint16_t tag = host->Command(endpoint, client, 4, value);
        return static_cast<bool>(chip.RunFor(
            sim::Milliseconds(100), [&] { return host->ResponseTo(endpoint, tag).has_value(); }));
    }
};

// The microphone path's two chains to 'runn' through the audio service's client requests.
bool RunMicrophones(Rig& rig) {
    constexpr uint32_t kAudio = 0x28;
    auto ask = [&](uint32_t client, uint16_t code, const std::vector<uint8_t>& data) {
        const uint16_t tag = rig.host->Command(kAudio, client, code, data);
        rig.chip.RunFor(sim::Milliseconds(200),
                        [&] { return rig.host->ResponseTo(kAudio, tag).has_value(); });
        const auto r = rig.host->ResponseTo(kAudio, tag);
        return r && r->status == 0;
    };
    uint32_t id = 0;
    const std::vector<uint8_t> state = {100, 0, 0, 0};
    for (uint32_t c = 0x10000000; c < 0x10000021 && !id; ++c)
        if (ask(c, 10, state))
            id = c;
    for (const char* chain : {"lai ", "lpai"}) {
        ClientPowerRequest r{};
        r.target = platform::FourCC(chain);
        r.state = platform::FourCC("runn");
        std::vector<uint8_t> bytes(sizeof r);
        std::memcpy(bytes.data(), &r, sizeof r);
        if (!id || !ask(id, kAudioClientPowerRequest, bytes))
            return false;
    }
    return true;
}

enum ChildMode { kIdle = 0, kSampling = 1, kFusing = 2, kMicrophones = 3 };

// Idle, with the accelerometer at 1250 µs, fusing at 5000 µs, or with the microphone path
// running, for `seconds`; prints the samples, reports or frames delivered.
int Child(int mode, double seconds) {
    Rig rig;
    if (!rig.Boot())
        return 1;
    if (mode == kSampling && !rig.Subscribe(0x21, 0x10000002, 1250))
        return 1;
    if (mode == kMicrophones && !RunMicrophones(rig))
        return 1;
    if (mode == kFusing) {
        // A zero temperature model (command 10 of message 32), then "devmotion6" at 5000 µs.
        std::vector<uint8_t> model(28, 0);
        model[0] = 10;
        const uint16_t tag = rig.host->Command(0x26, 0x10000016, 32, model);
        rig.chip.RunFor(sim::Milliseconds(100),
                        [&] { return rig.host->ResponseTo(0x26, tag).has_value(); });
        if (!rig.Subscribe(0x31, 0x10000015, 5000))
            return 1;
    }
    rig.chip.RunFor(sim::Nanoseconds(static_cast<uint64_t>(seconds * 1e9)));
    if (mode == kMicrophones) {
        rig.host->Drain(0x28);
        size_t frames = 0;
        for (const auto& r : rig.host->ReportsOf(0x28, kAudioRecordLive))
            frames += (r.payload.size() - 56) / (2 * board::kMicrophoneChannels);
        std::fprintf(stderr, "samples %zu\n", frames);
        return 0;
    }
    const uint32_t endpoint = mode == kFusing ? 0x31 : 0x21;
    rig.host->Drain(endpoint);
    std::fprintf(
        stderr, "samples %zu\n",
        rig.host->ReportsOf(endpoint, mode == kFusing ? kCodeDataNotification : kCodeAccelSample)
            .size());
    return 0;
}

// The firmware's functions in a callgrind run: the framework's, the drivers' and the kit's.
bool FirmwareFunction(const std::string& name) {
    static const char* const kPrefixes[] = {
        "SNX",      "VGL",     "BMI262",       "Accel",    "Gyro",
        "Combo",    "Nimbus",  "TovraAxis",    "Sensor",   "SCM",
        "SnxIO",    "SPISCM",  "RingEndpoint", "Mailbox",  "EndpointAdapter",
        "iop_ring", "RunLoop", "Systick",      "PingPong", "History",
        "PLX_",     "plx_",    "AxisLowPass",  "QV",       "Tovra",
        "MCA",      "LPAudio", "Shim",         "audio_"};
    for (const char* p : kPrefixes)
        if (name.rfind(p, 0) == 0 || name.find(std::string(" ") + p) != std::string::npos ||
            name.find(std::string("::") + p) != std::string::npos)
            return name.find("sim::") == std::string::npos;
    return false;
}

// Firmware instructions and the samples of one child run.
std::pair<long long, long long> Count(const fs::path& self, int mode, double seconds) {
    const fs::path base = fs::temp_directory_path() / ("vigil-bench-" + std::to_string(getpid()));
    const fs::path out = base.string() + "." + std::to_string(mode);
    const fs::path copy = base.string() + ".exe";
    if (std::system(
            ("llvm-strip-19 --strip-debug -o " + copy.string() + " " + self.string()).c_str()))
        return {-1, 0};
    const fs::path log = base.string() + ".log";
    const std::string run = "valgrind --tool=callgrind --callgrind-out-file=" + out.string() + " " +
                            copy.string() + " --child " + std::to_string(mode) + " " +
                            std::to_string(seconds) + " >/dev/null 2>" + log.string();
    const int ran = std::system(run.c_str());
    fs::remove(copy);
    long long samples = 0;
    const std::string text = bench::CommandOutput("grep '^samples' " + log.string());
    std::sscanf(text.c_str(), "samples %lld", &samples);
    fs::remove(log);
    if (ran != 0)
        return {-1, 0};
    const std::string table = bench::CommandOutput(
        "callgrind_annotate --threshold=100 --inclusive=no " + out.string() + " 2>/dev/null");
    fs::remove(out);
    long long total = 0;
    std::istringstream lines(table);
    for (std::string line; std::getline(lines, line);) {
        line.erase(0, line.find_first_not_of(' '));
        const auto colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        std::string function = line.substr(colon + 1);
        if (const auto bracket = function.find(" ["); bracket != std::string::npos)
            function.resize(bracket);
        if (!FirmwareFunction(function))
            continue;
        std::string number;
        for (char ch : line.substr(0, line.find_first_of(" (")))
            if (ch != ',')
                number += ch;
        if (!number.empty() && std::isdigit(static_cast<unsigned char>(number[0])))
            total += std::stoll(number);
    }
    return {total, samples};
}

double WakeupsPerSecond() {
    Rig rig;
    if (!rig.Boot())
        return -1;
    rig.chip.RunFor(sim::Seconds(1));
    uint64_t wakeups = 0;
    rig.core.interrupt().Watch([&](bool high) { wakeups += high; });
    constexpr double kSeconds = 10;
    rig.chip.RunFor(sim::Seconds(10));
    return wakeups / kSeconds;
}

// The audio service's device-id query, whose host-command handling the image builds for size, on
// the emulated core: virtual nanoseconds (one per firmware instruction, with the mailbox's and
// the run loop's share) from the host's command to its response, the mean of 100; -1 without the
// image or when the service does not answer.
double EmulatedAudioCommandNs(const fs::path& image) {
    if (!fs::exists(image))
        return -1;
    Rig rig(image);
    if (!rig.Boot())
        return -1;
    rig.chip.RunFor(sim::Seconds(1));
    constexpr uint32_t kAudio = 0x28;
    auto ask = [&](uint32_t client, uint16_t code, const std::vector<uint8_t>& data) {
        const uint16_t tag = rig.host->Command(kAudio, client, code, data);
        rig.chip.RunFor(sim::Milliseconds(100),
                        [&] { return rig.host->ResponseTo(kAudio, tag).has_value(); });
        return rig.host->ResponseTo(kAudio, tag);
    };
    uint32_t id = 0;
    for (uint32_t c = 0x10000000; c < 0x10000021 && !id; ++c)
        if (const auto r = ask(c, 10, {100, 0, 0, 0}); r && r->status == 0)
            id = c;
    if (!id)
        return -1;
    SubPacket query{};
    query.type = kAudioCommandGetDeviceId;
    query.totalLength = sizeof query + 4;
    std::vector<uint8_t> bytes(sizeof query + 4, 0);
    std::memcpy(bytes.data(), &query, sizeof query);
    constexpr int kQueries = 100;
    uint64_t total = 0;
    for (int i = 0; i < kQueries; ++i) {
        const uint64_t start = rig.chip.clock().now();
        const auto r = ask(id, kAudioHostCommand, bytes);
        if (!r || r->status != 0)
            return -1;
        total += rig.chip.clock().now() - start;
    }
    return static_cast<double>(total) / kQueries;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--child")
        return Child(std::stoi(argv[2]), std::stod(argv[3]));
    const fs::path self = fs::read_symlink("/proc/self/exe");
    // build/<preset>/bench/vigil_bench: the build folder is two levels up.
    const fs::path build = self.parent_path().parent_path().parent_path();
    const long long text = bench::TextBytes(build / "images" / "vigil.elf");
    if (text >= 0) {
        std::cout << "vigil.text_bytes " << text << "\n";
        std::cout << "vigil.text_room_bytes " << static_cast<long long>(kTextBudget) - text << "\n";
    } else {
        std::cout << "vigil: no image to measure the text of (make aarch64 builds it)\n";
    }
    std::cout << "vigil.wakeups_per_second " << WakeupsPerSecond() << "\n";
    if (const double ns = EmulatedAudioCommandNs(build / "images" / "vigil.bin"); ns >= 0)
        std::cout << "vigil.emulated_audio_command_ns " << ns << "\n";
    else
        std::cout << "vigil: no emulated audio command figure (make aarch64 builds the image)\n";
    constexpr double kSeconds = 1;
    const auto [busy, samples] = Count(self, kSampling, kSeconds);
    const auto [idle, none] = Count(self, kIdle, kSeconds);
    const auto [audio, frames] = Count(self, kMicrophones, kSeconds);
    (void)none;
    if (busy < 0 || idle < 0 || samples <= 0) {
        std::cout << "vigil: callgrind did not run; no instruction count\n";
        return 0;
    }
    std::cout << "vigil.instructions_per_sample " << (busy - idle) / samples << "\n";
    if (audio < 0 || frames <= 0)
        std::cout << "vigil: the microphone path did not run; no instruction count\n";
    else
        std::cout << "vigil.instructions_per_audio_frame " << (audio - idle) / frames << "\n";
    // Fusing over three seconds: the reports start once the bias is known, about a second in;
    // the count is per report, the idle run's share taken off.
    constexpr double kFusingSeconds = 3;
    const auto [fusing, reports] = Count(self, kFusing, kFusingSeconds);
    const auto [idle3, none3] = Count(self, kIdle, kFusingSeconds);
    (void)none3;
    if (fusing < 0 || idle3 < 0 || reports <= 0) {
        std::cout << "vigil: no fused reports to count\n";
        return 0;
    }
    std::cout << "vigil.instructions_per_fused_sample " << (fusing - idle3) / reports << "\n";
    return 0;
}
