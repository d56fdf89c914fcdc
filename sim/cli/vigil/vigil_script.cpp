// The work of `socsim vigil`: the sensor hub boots to ready, the host subscribes to the
// accelerometer, the gyroscope, the compass and the pressure sensor while the device turns, nods
// and rises, and every sample is printed beside the trajectory's truth and checked within the
// sensor's resolution and noise.
//
// Vigil's image runs on the emulated core against the board's models, stepped in virtual time, as
// its scenarios run it; with --native the firmware runs on the build machine's core in this
// process. A kit firmware owns the process it runs in, so this program is Vigil's own, and
// socsim runs it with the images' folder (and --native when asked).

#include <array>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/arithmetic.h"
#include "sensorhub/abi/audio.h"
#include "sensorhub/abi/axis_sample.h"
#include "sensorhub/abi/board_map.h"
#include "sensorhub/abi/camera_link.h"
#include "sensorhub/abi/motion.h"
#include "sensorhub/abi/packet.h"
#include "sensorhub/abi/radar.h"
#include "sim/cli/checks.h"
#include "sim/cli/job_profile.h"
#include "sim/cli/vigil/motion_script.h"
#include "sim/cli/vigil/vigil_script.h"
#include "sim/core/chip.h"
#include "sim/core/emulated/emulated_core.h"
#include "sim/core/failure.h"
#include "sim/core/native_core.h"
#include "sim/devices/sensorhub/board.h"
#include "sim/host/kit/crashlog.h"
#include "sim/host/kit/logs.h"
#include "sim/host/kit/stack_use.h"
#include "sim/host/patch_bay.h"
#include "sim/host/sensorhub/ring.h"
#include "sim/host/sensorhub/vigil_host.h"
#include "sim/world/trajectory.h"

namespace sim::vigil_job {
namespace {

namespace board = vgl::board;
using cli::Checks;
using host::sensorhub::Report;
using world::Trajectory;
using world::Vector3;

constexpr double kFixed = 65536.0;
constexpr double kDegree = M_PI / 180;
// Made up, not measured: a hand's nod for the camera's lens stabiliser to take out, 2 mrad about
// a body axis between x and y at 2 Hz, within the samples checked here; beside the camera, from
// when the camera's stabiliser holds its reference.
constexpr Time kNodFrom = Milliseconds(2500);
constexpr Vector3 kNodAxis{0.8, 0.6, 0};
constexpr double kNodRadians = 0.002;
constexpr double kNodHz = 2;

struct Sensor {
    const char* name;
    uint32_t endpoint;
    uint32_t client;
    uint16_t code;
    uint32_t interval;
    const char* unit;
    double tolerance;  // Per axis, in the unit: resolution plus the service's noise.
};

// The accelerometer in g (±8 g: 1/4096 per count, noise ±7/65536, the filter's settling), the
// gyroscope in °/s (1/16.384 per count, noise ±1997/65536), the compass in µT (0.075 per count,
// noise ±2457/65536), the pressure in Pa (whole Pa, the chip's formula in single precision).
const Sensor kSensors[] = {
    {"accel", 0x21, 0x10000002, kCodeAccelSample, 20000, "g", 0.004},
    {"gyro", 0x22, 0x10000003, kCodeGyroSample, 20000, "deg/s", 0.12},
    {"compass", 0x23, 0x10000011, kCodeCompassSample, 20000, "uT", 0.15},
    {"pressure", 0x24, 0x10000013, kCodeDataNotification, 40000, "Pa", 3.0},
};

std::string Format(const char* format, ...) {
    char text[200];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    return text;
}

// The measured value and the truth of one sample, on each axis.
struct Sample {
    double t;
    Vector3 measured;
    Vector3 truth;
    int axes;
};

Sample Evaluate(const Sensor& s, const Report& r, const Trajectory& trajectory) {
    const Time at = Microseconds(r.header.timestamp);
    Sample out{r.header.timestamp / 1e6, {}, {}, 3};
    if (s.code == kCodeDataNotification) {
        PressurePayload p;
        std::memcpy(&p, r.payload.data(), sizeof p);
        out.measured = {p.pressure / kFixed * 1000, 0, 0};
        // The sample's time is one interval before the data-ready that carried it.
        out.truth = {trajectory.Pressure(at + Microseconds(s.interval)), 0, 0};
        out.axes = 1;
        return out;
    }
    AxisSamplePayload p;
    std::memcpy(&p, r.payload.data(), sizeof p);
    out.measured = {p.x / kFixed, p.y / kFixed, p.z / kFixed};
    if (s.code == kCodeAccelSample) {
        const Vector3 f = trajectory.SpecificForce(at);
        out.truth = {f[0] / Trajectory::kGravity, f[1] / Trajectory::kGravity,
                     f[2] / Trajectory::kGravity};
    } else if (s.code == kCodeGyroSample) {
        const Vector3 w = trajectory.AngularRate(at);
        out.truth = {w[0] / kDegree, w[1] / kDegree, w[2] / kDegree};
        // 3997 in place of 65536 / 16.384 = 4000 per count.
        for (double& v : out.truth)
            v *= 3997.0 / 4000.0;
    } else {
        out.truth = trajectory.MagneticField(at);
    }
    return out;
}

// Whatever the job's outcome, once it ends: the crash log the firmware left, decoded, and with
// --log the firmware's system log as the host read it.
class Epilogue {
public:
    Epilogue(std::ostream& out, host::kit::KitHost& kit, bool log)
        : out_(out), kit_(kit), log_(log) {}
    Epilogue(const Epilogue&) = delete;
    Epilogue& operator=(const Epilogue&) = delete;
    ~Epilogue() {
        kit_.Poll();
        if (const auto& crash = kit_.crashLog(); crash && crash->kind() < PLX_CRASH_HOST_SNAPSHOT)
            out_ << "--- crash log of vigil ---\n" << host::kit::FormatCrashLog(*crash);
        if (log_)
            out_ << "--- system log of vigil ---\n" << host::kit::FormatSystemLog(kit_.systemLog());
    }

private:
    std::ostream& out_;
    host::kit::KitHost& kit_;
    bool log_;
};

// The loader's values: the calibration switch and the random generator's seed.
void Patch(host::PatchBay& bay) {
    bay.Set(platform::FourCC("nCal"), uint8_t{1});
    std::array<uint8_t, 48> seed{};
    for (size_t i = 0; i < seed.size(); ++i)
        seed[i] = static_cast<uint8_t>(0x5A ^ (i * 37));
    bay.Set(platform::FourCC("rSED"), seed);
}

// On the build machine's core the threads run on stacks of that machine: the emulated core's
// only.
void CheckStacks(Chip& chip, host::sensorhub::VigilHost& host, Checks& checks, std::ostream& out) {
    out << "\nstacks\n";
    const auto stacks =
        host::kit::ReadStackUses(host.kit(), [&](const std::function<bool()>& done, Time within) {
            return static_cast<bool>(chip.RunFor(within, done));
        });
    if (checks.Check(stacks && !stacks->empty(), "the threads' stack watermarks are read"))
        for (const auto& use : *stacks)
            checks.Check(use.WithinThreeQuarters(), host::kit::Describe(use));
}

// A WAV file of 16-bit samples: the RIFF header, then the interleaved frames.
bool WriteWav(const std::filesystem::path& path, const std::vector<int16_t>& samples,
              uint32_t channels, uint32_t rate) {
    std::ofstream file(path, std::ios::binary);
    auto u32 = [&](uint32_t v) { file.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { file.write(reinterpret_cast<const char*>(&v), 2); };
    const uint32_t bytes = static_cast<uint32_t>(samples.size() * 2);
    file.write("RIFF", 4);
    u32(36 + bytes);
    file.write("WAVEfmt ", 8);
    u32(16);
    u16(1);  // PCM
    u16(static_cast<uint16_t>(channels));
    u32(rate);
    u32(rate * channels * 2);
    u16(static_cast<uint16_t>(channels * 2));
    u16(16);
    file.write("data", 4);
    u32(bytes);
    file.write(reinterpret_cast<const char*>(samples.data()), bytes);
    return static_cast<bool>(file);
}

// The microphones' path: the listening chain and then the low-power input run for a second;
// every live record that reaches the host must continue the ramp and carry the tone that the
// microphones hear, and the level meter must read the tone's level.
int RunMicrophones(const Options& options, std::ostream& out, Chip& chip,
                   host::sensorhub::VigilHost& host, const world::Sound& sound, Checks& checks) {
    constexpr uint32_t kAudio = 0x28;
    auto ask = [&](uint32_t client, uint16_t code,
                   const std::vector<uint8_t>& data) -> std::optional<host::sensorhub::Response> {
        const uint16_t tag = host.Command(kAudio, client, code, data);
        if (!chip.RunFor(Milliseconds(500),
                         [&] { return host.ResponseTo(kAudio, tag).has_value(); }))
            return std::nullopt;
        return host.ResponseTo(kAudio, tag);
    };
    uint32_t id = 0;
    for (uint32_t c = 0x10000000; c < 0x10000021 && !id; ++c) {
        std::vector<uint8_t> property(4);
        const uint32_t state = 100;
        std::memcpy(property.data(), &state, 4);
        if (auto r = ask(c, 10, property); r && r->status == 0)
            id = c;
    }
    if (!checks.Check(id != 0, "vgl-audio answers on its endpoint"))
        return 1;
    auto power = [&](const char* chain, const char* state) {
        ClientPowerRequest r{};
        r.target = platform::FourCC(chain);
        r.state = platform::FourCC(state);
        std::vector<uint8_t> bytes(sizeof r);
        std::memcpy(bytes.data(), &r, sizeof r);
        auto answer = ask(id, kAudioClientPowerRequest, bytes);
        return answer && answer->status == 0;
    };
    checks.Check(power("lai ", "runn"), "'lai ' runs the microphone path");
    chip.RunFor(Milliseconds(100));
    host.Drain(kAudio);
    checks.Check(host.ReportsOf(kAudio, kAudioRecordLive).empty(),
                 "no live audio while only 'lai ' runs");
    checks.Check(power("lpai", "runn"), "'lpai' runs");
    chip.RunFor(Seconds(1));
    host.Drain(kAudio);
    const auto history = host.ReportsOf(kAudio, kAudioRecordHistory);
    const auto live = host.ReportsOf(kAudio, kAudioRecordLive);
    checks.Check(history.size() == 1, Format("one history packet (%zu)", history.size()));
    std::vector<int16_t> samples;
    for (const auto& r : live)
        for (size_t at = 56; at + 2 <= r.payload.size(); at += 2) {
            int16_t v;
            std::memcpy(&v, r.payload.data() + at, 2);
            samples.push_back(v);
        }
    // Channels 2 and 3 carry the ramp, which gives each frame's number; channels 0 and 1 must
    // then hold the tone's sample of that very frame.
    constexpr uint32_t kChannels = board::kMicrophoneChannels;
    const size_t frames = samples.size() / kChannels;
    size_t breaks = 0, wrong = 0;
    for (size_t f = 0; f < frames; ++f) {
        const int16_t* frame = &samples[f * kChannels];
        const uint32_t number = static_cast<uint16_t>(frame[2]) / 2u;
        if (f > 0 && static_cast<uint16_t>(frame[2] - samples[(f - 1) * kChannels + 2]) != 2)
            ++breaks;
        if (static_cast<uint16_t>(frame[3] - frame[2]) != 1)
            ++breaks;
        // The ramp repeats every 32768 frames, a whole number of the tone's periods.
        for (uint32_t c = 0; c < 2; ++c)
            wrong += frame[c] != sound.Sample(c, number, board::kMicrophoneRate, kChannels);
    }
    out << Format("\nmicrophones: %zu live records, %zu frames (%.3f s at %u Hz)\n", live.size(),
                  frames, static_cast<double>(frames) / board::kMicrophoneRate,
                  board::kMicrophoneRate);
    checks.Check(frames >= board::kMicrophoneRate * 9 / 10,
                 Format("microphones: %zu frames in 1 s", frames));
    checks.Check(breaks == 0,
                 Format("microphones: the ramp is bit-exact and gapless (%zu breaks)", breaks));
    checks.Check(wrong == 0 && frames > 0,
                 Format("microphones: the tone is bit-exact (%zu samples differ)", wrong));
    // The level meter's mean square of the tone: (amplitude x 10^1.25 / 32768)^2 / 2.
    std::vector<uint8_t> query(12, 0);
    const uint32_t meterNode = platform::FourCC("rms "), levels = 206;
    std::memcpy(query.data(), &meterNode, 4);
    std::memcpy(query.data() + 4, &levels, 4);
    SubPacket h{};
    h.type = kAudioCommandDeviceGetProperty;
    h.totalLength = static_cast<uint32_t>(sizeof h + query.size());
    std::vector<uint8_t> command(sizeof h);
    std::memcpy(command.data(), &h, sizeof h);
    command.insert(command.end(), query.begin(), query.end());
    const auto meter = ask(id, kAudioHostCommand, command);
    const double oracle = std::pow(sound.amplitude() * std::pow(10.0, 1.25) / 32768, 2) / 2;
    float level = 0;
    if (meter && meter->status == 0 && meter->reply.size() >= 8)
        std::memcpy(&level, meter->reply.data() + 4, 4);
    checks.Check(std::fabs(level - oracle) <= oracle * 0.02,
                 Format("rms 206, channel 0: %.2f (tone %.2f, within 2 %%)", level, oracle));
    if (!options.audio.empty())
        checks.Check(
            WriteWav(options.audio, samples, board::kMicrophoneChannels, board::kMicrophoneRate),
            "the stream is written to " + options.audio.string());
    return 0;
}

// The camera's side of the link, as the chip's fabric carries it: each ring of the camera's
// doorbell page raises the camera's line, every motion sample that Vigil wrote into the
// camera's ring before it rang is kept as it crossed, for the camera's job to check, and so is
// the time of each ring that brought the camera answers on the control link.
class CameraLinkTap {
public:
    CameraLinkTap(cli::CameraLinkPath& link, host::SharedMemory& shared, const Clock& clock)
        : link_(link), shared_(shared), clock_(clock) {}

    void Rang(uint64_t offset, uint32_t value) {
        ++link_.doorbells;
        Take();
        const host::sensorhub::HostRing control(shared_,
                                                link_.vigilRings + cli::CameraLinkPath::kControl,
                                                cli::CameraLinkPath::kRingBytes);
        if (const uint32_t end = control.writeIndex(); end != controlAt_) {
            controlAt_ = end;
            link_.controlAnswers.push_back(clock_.now());
        }
        if (link_.raiseCamera)
            link_.raiseCamera(static_cast<unsigned>(offset / 4), value);
    }

private:
    // The items between the last one taken and the ring's write offset, as its reader would
    // find them.
    void Take() {
        using host::sensorhub::HostRing;
        constexpr uint32_t kHeader = HostRing::kHeader, kGranule = HostRing::kGranule;
        constexpr uint32_t kItemHeader = 16;
        const uint64_t ring = link_.vigilRings;
        const HostRing view(shared_, ring, cli::CameraLinkPath::kRingBytes);
        const uint32_t size = view.capacity();
        const uint32_t end = view.writeIndex();
        if (size == 0 || size > cli::CameraLinkPath::kRingBytes - kHeader || end >= size)
            return;
        const auto rounded = [](uint32_t n) { return (n + kGranule - 1) / kGranule * kGranule; };
        for (unsigned guard = 0; at_ != end && guard < size / kGranule; ++guard) {
            uint32_t item = at_;
            if (item + kItemHeader > size ||
                item + rounded(kItemHeader + shared_.Read<uint32_t>(ring + kHeader + item + 4)) >
                    size)
                item = 0;  // A wrap marker: the item lies at the start.
            const uint32_t length = shared_.Read<uint32_t>(ring + kHeader + item + 4);
            const uint32_t next = item + rounded(kItemHeader + length);
            if (length > size || next > size)
                return;
            ++link_.messages;
            Keep(ring + kHeader + item + kItemHeader, length);
            at_ = next == size ? 0 : next;
        }
    }
    void Keep(uint64_t at, uint32_t length) {
        constexpr uint32_t kSample = sizeof(SNXPacketHeader) + sizeof(SNXSubPacketHeader);
        if (length < kSample + sizeof(QVOISSampleRecord))
            return;
        const auto header = shared_.Read<SNXSubPacketHeader>(at + sizeof(SNXPacketHeader));
        if (header.code != kCodeMotionSample)
            return;
        const auto record = shared_.Read<QVOISSampleRecord>(at + kSample);
        cli::CameraLinkPath::Sample sample{};
        sample.time = record.sampleTime;
        std::memcpy(sample.attitude, record.attitude, sizeof sample.attitude);
        std::memcpy(sample.rate, record.rate, sizeof sample.rate);
        link_.samples.push_back(sample);
    }

    cli::CameraLinkPath& link_;
    host::SharedMemory& shared_;
    const Clock& clock_;
    uint32_t at_ = 0;
    uint32_t controlAt_ = 0;
};

// The host brings the camera link "torvex" up through torvexcontrol: the rings and the doorbell
// (property 211), the stream on (208); then the motion processing's zero temperature model,
// without which there is no OIS record, and the OIS stream to the camera on (212).
bool CameraLinkUp(Chip& chip, host::sensorhub::VigilHost& host, cli::CameraLinkPath& link,
                  Checks& checks) {
    constexpr uint32_t kMisc = 0x20, kTorvexControl = 1, kTorvexLink = 0;
    constexpr uint32_t kQva = 0x26, kQvaId = 0x10000016;
    // The camera's doorbell: the word of its controller's software-raise block that holds line
    // 103, bit 7.
    constexpr uint64_t kCameraDoorbellWord = 0xC;
    constexpr uint32_t kCameraDoorbellBit = 1u << (103 % 32);
    auto ask = [&](uint32_t endpoint, uint32_t client, uint16_t code,
                   const std::vector<uint8_t>& data) {
        const uint16_t tag = host.Command(endpoint, client, code, data);
        chip.RunFor(Milliseconds(100), [&] { return host.ResponseTo(endpoint, tag).has_value(); });
        const auto r = host.ResponseTo(endpoint, tag);
        return r ? r->status : 0xFFFFFFFFu;
    };
    auto words = [](std::initializer_list<uint32_t> values) {
        std::vector<uint8_t> bytes;
        for (uint32_t v : values)
            for (int i = 0; i < 4; ++i)
                bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
        return bytes;
    };
    LinkRingSetup setup{};
    setup.link = kTorvexLink;
    setup.doorbellAddress = board::kCameraDoorbellPage + kCameraDoorbellWord;
    setup.doorbellValue = kCameraDoorbellBit;
    setup.outgoingRing = link.vigilRings;
    setup.outgoingSize = cli::CameraLinkPath::kRingBytes;
    setup.interrupt = board::kLineCameraLinks[kTorvexLink];
    setup.incomingRing = link.vigilRings + cli::CameraLinkPath::kRingBytes;
    setup.incomingSize = cli::CameraLinkPath::kRingBytes;
    std::vector<uint8_t> rings = words({211});
    const auto* bytes = reinterpret_cast<const uint8_t*>(&setup);
    rings.insert(rings.end(), bytes, bytes + sizeof setup);
    bool up = checks.Check(ask(kMisc, kTorvexControl, 4, rings) == 0,
                           "torvex: the camera's rings and doorbell are set up");
    up = checks.Check(ask(kMisc, kTorvexControl, 4, words({208, kTorvexLink, 1})) == 0,
                      "torvex: the link streams") &&
         up;
    std::vector<uint8_t> model(28, 0);
    model[0] = kQVCommandGyroBiasLinearFit;
    up = checks.Check(ask(kQva, kQvaId, kQVMessageCommand, model) == 0,
                      "qva: zero temperature model") &&
         up;
    up = checks.Check(ask(kMisc, kTorvexControl, 4, words({212, kTorvexLink, 1})) == 0,
                      "torvex: the OIS stream to the camera is on") &&
         up;
    // The control link "ispcontrol", over which the camera reaches Vigil's I2C service, and the
    // projector link "ispkestrel", over which it tells the radar when its projector fires: their
    // rings behind torvex's, Vigil's answers ringing the same line of the camera.
    const auto linkUp = [&](uint32_t number, uint64_t first) {
        LinkRingSetup more = setup;
        more.link = number;
        more.outgoingRing = link.vigilRings + first;
        more.interrupt = board::kLineCameraLinks[number];
        more.incomingRing = more.outgoingRing + cli::CameraLinkPath::kRingBytes;
        std::vector<uint8_t> moreRings = words({211});
        const auto* moreBytes = reinterpret_cast<const uint8_t*>(&more);
        moreRings.insert(moreRings.end(), moreBytes, moreBytes + sizeof more);
        return ask(kMisc, kTorvexControl, 4, moreRings) == 0 &&
               ask(kMisc, kTorvexControl, 4, words({208, number, 1})) == 0;
    };
    constexpr uint32_t kControlLink = 1, kKestrelLink = 2;
    link.controlUp = checks.Check(linkUp(kControlLink, cli::CameraLinkPath::kControl),
                                  "ispcontrol: the camera's control rings are set up and the link "
                                  "is on");
    link.kestrelUp = checks.Check(linkUp(kKestrelLink, cli::CameraLinkPath::kKestrel),
                                  "ispkestrel: the camera's projector rings are set up and the "
                                  "link is on");
    // The camera notifies Vigil by raising the link's line through the software-raise word of
    // Vigil's controller that holds it.
    constexpr uint64_t kSoftwareRaise = 0x900;
    const auto raise = [](uint32_t line) {
        return std::pair{board::kInterruptControllerBase + kSoftwareRaise + 4 * (line / 32),
                         1u << (line % 32)};
    };
    std::tie(link.vigilDoorbell, link.vigilDoorbellValue) =
        raise(board::kLineCameraLinks[kTorvexLink]);
    std::tie(link.controlDoorbell, link.controlDoorbellValue) =
        raise(board::kLineCameraLinks[kControlLink]);
    std::tie(link.kestrelDoorbell, link.kestrelDoorbellValue) =
        raise(board::kLineCameraLinks[kKestrelLink]);
    // The radar on "prox": scanning in its mode 3 with each scan's raw report, whose coexistence
    // bytes say what the radar knew of the projector as the scan started; or off.
    constexpr uint32_t kProx = 0x2a, kProxClient = 0;
    link.radarScans = [ask](bool scanning) {
        constexpr uint8_t kRawReports = 0x02, kMode = 3;
        return scanning ? ask(kProx, kProxClient, 7, {0x51, kRawReports}) == 0 &&
                              ask(kProx, kProxClient, 7, {0x50, kMode}) == 0
                        : ask(kProx, kProxClient, 7, {0x50, 0}) == 0;
    };
    host.OnReport([&link](const host::sensorhub::Report& r) {
        if (r.endpoint != kProx || r.header.code != kCodeDataNotification ||
            r.payload.size() != sizeof(RadarRawReport) || r.payload[0] != 0xa1)
            return;
        RadarRawReport raw;
        std::memcpy(&raw, r.payload.data(), sizeof raw);
        RadarCoexistenceSnapshot c;
        std::memcpy(&c, raw.coexistence, sizeof c);
        link.radarReports.push_back({raw.header.scanStart, c.sessionOn != 0, c.windowOpen != 0,
                                     c.lastOn, c.lastOff, c.windowOpenTime, c.windowCloseTime});
    });
    link.ping = [&chip, &host]() -> std::optional<std::vector<uint8_t>> {
        const auto command = [&](uint16_t code, std::vector<uint8_t> data) {
            const uint16_t tag = host.Command(kMisc, kTorvexControl, code, data);
            chip.RunFor(Milliseconds(100), [&] { return host.ResponseTo(kMisc, tag).has_value(); });
            return host.ResponseTo(kMisc, tag);
        };
        const auto sent = command(0, {kTorvexLink, 'f', 'r', 'o', 'm', ' ', 'v', 'g', 'l'});
        if (!sent || sent->status != 0)
            return std::nullopt;
        chip.RunFor(Milliseconds(20));
        const auto record = command(27, {kTorvexLink});
        if (!record || record->status != 0)
            return std::nullopt;
        return record->reply;
    };
    link.linkUp = up;
    return up;
}

}  // namespace

int RunVigil(const Options& options, std::ostream& out, Chip& chip) {
    cli::JobProfile profile(options.profile && !options.native, out, "vigil");
    Checks checks(out);
    Bus& bus = chip.AddBus("vigil");
    // The camera link, when the camera's job has carved its rings.
    cli::CameraLinkPath* const link = options.cameraLink && options.cameraLink->block &&
                                              options.cameraLink->ringsOffset && !options.native
                                          ? options.cameraLink
                                          : nullptr;
    const uint64_t hostBytes =
        board::kHostMemorySize - (link ? cli::CameraLinkPath::kBytes : uint64_t{0});
    Core* added;
    if (options.native) {
        added = &chip.AddCore(std::make_unique<NativeCore>("vigil", chip.clock(), bus));
        bus.MapRam(board::kRamBase, chip.AddRam("vigil", board::kRamSize, board::kRamBase));
        bus.MapRam(board::kHostMemoryBase,
                   chip.AddRam("host", board::kHostMemorySize, board::kHostMemoryBase));
    } else {
        emulated::EmulatedCoreOptions coreOptions;
        coreOptions.waitForDebugger = options.gdb;
        coreOptions.profile = profile.profile();
        if (options.gdb)
            out << "socsim: vigil waits for gdb-multiarch on localhost:1234" << std::endl;
        added = &chip.AddCore(
            std::make_unique<emulated::EmulatedCore>("vigil", chip.clock(), bus, coreOptions));
        // The emulated core takes its RAM as one block: the host's part is mapped behind. Beside
        // the camera, the block is the camera's too, and the top of the host's memory is the
        // camera link's rings, which the host carved from the camera's shared memory.
        if (link) {
            Ram& ram = *link->block;
            bus.MapRam(board::kRamBase, ram, link->vigilOffset, board::kRamSize);
            bus.MapRam(board::kHostMemoryBase, ram, link->vigilOffset + board::kRamSize, hostBytes);
            bus.MapRam(board::kHostMemoryBase + hostBytes, ram, link->ringsOffset,
                       cli::CameraLinkPath::kBytes);
            link->vigilRings = board::kHostMemoryBase + hostBytes;
        } else {
            Ram& ram = chip.AddRam("ram", board::kRamSize + board::kHostMemorySize);
            bus.MapRam(board::kRamBase, ram, 0, board::kRamSize);
            bus.MapRam(board::kHostMemoryBase, ram, board::kRamSize, board::kHostMemorySize);
        }
    }
    Core& core = *added;
    if (options.trace)
        chip.trace().SendTo(&out);

    // Level, turning about its vertical axis at 40 °/s and rising at 0.3 m/s², from the start,
    // and nodding from 2.5 s on; for the motion job, still, tilting, turning and tumbling in a
    // field of its own.
    Trajectory trajectory;
    if (options.motion) {
        MotionTrajectory(trajectory);
    } else {
        trajectory.Rotate(0, {0, 0, 40 * kDegree});
        trajectory.Accelerate(0, {0, 0, 0.3});
        trajectory.setMagneticField({18, 6, -42});
        // Beside the camera its job starts the nod: a nod started here would change the past.
        if (!link)
            trajectory.Nod(kNodFrom, kNodAxis, kNodRadians, kNodHz);
    }
    trajectory.setTemperature(27);

    // The microphones hear a 1 kHz tone on two channels and a ramp on the other two.
    sensorhub::VigilBoard::Options boardOptions;
    boardOptions.sound = world::Sound::ToneAndRamp(1000, 16384);
    sensorhub::VigilBoard vigilBoard(chip.clock(), bus, core, trajectory, boardOptions);
    host::SharedMemory shared(bus);
    host::Arena arena("host", board::kHostMemoryBase, hostBytes);
    std::optional<CameraLinkTap> tap;
    if (link) {
        tap.emplace(*link, shared, chip.clock());
        vigilBoard.cameraDoorbells.OnRing(
            [&tap](uint64_t offset, uint32_t value) { tap->Rang(offset, value); });
    }
    host::sensorhub::VigilHost host(chip.clock(), vigilBoard.mailbox, shared, arena);
    const Epilogue epilogue(out, host.kit(), options.log);
    // Beside other jobs, the board stays until they have all ended.
    const cli::Linger linger(options.linger);
    if (options.native) {
        host::PatchBay bay(host::NativePatchBay());
        Patch(bay);
        core.Boot({.name = "vigil", .entry = options.nativeEntry});
    } else {
        const std::filesystem::path image = options.images / "vigil.bin";
        if (!std::filesystem::exists(image)) {
            out << "vigil: " << image.string() << " is missing; `make build` builds the images\n";
            return 1;
        }
        core.Boot({.name = "vigil",
                   .image = image,
                   .loadAddress = board::kRamBase,
                   .patch = [](std::span<uint8_t> bytes) {
                       host::PatchBay bay(bytes);
                       Patch(bay);
                   }});
    }
    if (core.stopped()) {
        out << "vigil: " << core.stopReason() << "\n";
        return 1;
    }
    out << "vigil: boot (" << (options.native ? "build machine's core" : "emulated core") << ")\n";
    if (!chip.RunFor(Seconds(1), [&] { return host.kit().handshakeDone(); })) {
        out << "vigil: no handshake\n" << core.Report();
        return 1;
    }
    if (const auto* emulated = dynamic_cast<const emulated::EmulatedCore*>(&core))
        out << Format("vigil: handshake after %llu instructions\n",
                      static_cast<unsigned long long>(emulated->instructions()));

    const auto ready = [&] {
        bool line = false;
        for (const auto& l : host.kit().systemLog())
            line |= l.text.find("===( VGL IS READY )===") != std::string::npos;
        return line && host.readyEndpoints().size() == 20;
    };
    if (!chip.RunFor(Seconds(3), ready)) {
        out << "vigil: did not start\n" << core.Report();
        return 1;
    }
    out << Format("vigil: ready at %.6f s, %zu endpoints set up\n", chip.clock().now() / 1e9,
                  host.readyEndpoints().size());
    if (link) {
        link->trajectory = &trajectory;
        link->nod = [&trajectory](Time from) {
            trajectory.Nod(from, kNodAxis, kNodRadians, kNodHz);
        };
        link->monitor = &vigilBoard.monitor.chip;
        link->radar = &vigilBoard.radar;
        CameraLinkUp(chip, host, *link, checks);
        link->vigil = &bus;
    }

    if (options.motion) {
        RunMotion(chip, host, trajectory, checks, out);
        if (!options.native)
            CheckStacks(chip, host, checks, out);
        out << (checks.failures() ? "vigil: FAILED\n" : "vigil: all checks passed\n");
        return checks.failures() ? 1 : 0;
    }
    for (const Sensor& s : kSensors) {
        std::vector<uint8_t> value(8);
        const uint32_t id = 0;
        std::memcpy(value.data(), &id, 4);
        std::memcpy(value.data() + 4, &s.interval, 4);
        const uint16_t tag = host.Command(s.endpoint, s.client, 4, value);
        if (!chip.RunFor(Milliseconds(100),
                         [&] { return host.ResponseTo(s.endpoint, tag).has_value(); })) {
            out << "vigil: no answer subscribing to " << s.name << "\n" << core.Report();
            return 1;
        }
        checks.Check(host.ResponseTo(s.endpoint, tag)->status == 0,
                     Format("%s subscribed at %u us", s.name, s.interval));
    }
    const RunResult sampling = chip.RunFor(Seconds(3));
    if (sampling.kind != RunResult::kDeadline) {
        out << "vigil: stopped while sampling: " << sampling.message << "\n" << core.Report();
        return 1;
    }
    for (const Sensor& s : kSensors)
        host.Drain(s.endpoint);

    for (const Sensor& s : kSensors) {
        const auto reports = host.ReportsOf(s.endpoint, s.code);
        out << "\n" << s.name << " (" << s.unit << "), " << reports.size() << " samples\n";
        size_t checked = 0, within = 0;
        double worst = 0;
        uint64_t lastTime = 0;
        bool ordered = true;
        for (size_t i = 0; i < reports.size(); ++i) {
            const uint64_t t = reports[i].header.timestamp;
            ordered &= t > lastTime;
            lastTime = t;
            // Past the accelerometer filter's settling, on every sensor the same.
            if (i < 10)
                continue;
            const Sample sample = Evaluate(s, reports[i], trajectory);
            double error = 0;
            for (int a = 0; a < sample.axes; ++a)
                error = std::fmax(error, std::fabs(sample.measured[a] - sample.truth[a]));
            ++checked;
            within += error <= s.tolerance;
            worst = std::fmax(worst, error);
            if (checked <= 4 || i + 1 == reports.size()) {
                if (sample.axes == 1)
                    out << Format("  t=%9.6f  %10.2f   truth %10.2f\n", sample.t,
                                  sample.measured[0], sample.truth[0]);
                else
                    out << Format("  t=%9.6f  %9.4f %9.4f %9.4f   truth %9.4f %9.4f %9.4f\n",
                                  sample.t, sample.measured[0], sample.measured[1],
                                  sample.measured[2], sample.truth[0], sample.truth[1],
                                  sample.truth[2]);
            }
        }
        const double expected = 3e6 / s.interval;
        checks.Check(reports.size() >= expected * 0.9 && reports.size() <= expected * 1.1,
                     Format("%s: %zu samples in 3 s at %u us", s.name, reports.size(), s.interval));
        checks.Check(ordered, Format("%s: samples in order, none repeated", s.name));
        checks.Check(checked > 0 && within == checked,
                     Format("%s: %zu of %zu within %.3f %s of the truth (worst %.4f)", s.name,
                            within, checked, s.tolerance, s.unit, worst));
    }
    if (!options.native)
        CheckStacks(chip, host, checks, out);
    if (!options.audio.empty())
        RunMicrophones(options, out, chip, host, vigilBoard.sound, checks);
    out << (checks.failures() ? "vigil: FAILED\n" : "vigil: all checks passed\n");
    return checks.failures() ? 1 : 0;
}

}  // namespace sim::vigil_job
