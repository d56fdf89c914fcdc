// socsim lumen: the camera firmware boots on board 172, START finds the rear wide camera, a
// configuration is selected, the main output is configured and given the host's buffers, and the
// channel streams for the frames asked for, then stops. Each frame that comes back is printed
// with what its metadata says, and with --out the pictures go into a YUV4MPEG2 file. Beside
// Vigil (`socsim all`), the front infrared camera then streams with its projector, whose thermal
// protection reads the module's second monitor through Vigil.
//
// Lumen's image runs on the emulated core.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "camera/abi/buffer_pools.h"
#include "camera/abi/commands.h"
#include "camera/abi/geometry.h"
#include "camera/abi/host_metadata.h"
#include "camera/abi/host_metadata_capture.h"
#include "camera/abi/host_metadata_faces.h"
#include "camera/abi/host_metadata_lens.h"
#include "camera/abi/warden_control.h"
#include "kfx/abi/nxr_programs.h"
#include "kfx/rtxc/CDebugAgent.h"
#include "sim/cli/camera_programs.h"
#include "sim/cli/job.h"
#include "sim/cli/media_bus_tap.h"
#include "sim/core/emulated/emulated_core.h"
#include "sim/core/peer_window.h"
#include "sim/devices/camera/projector/wombat_chip.h"
#include "sim/devices/neural/peer_doorbell.h"
#include "sim/devices/sensorhub/radar.h"
#include "sim/faults/fault_run.h"
#include "sim/host/kit/stack_use.h"
#include "sim/host/lumen/back_channel.h"
#include "sim/host/lumen/camera_board.h"
#include "sim/host/lumen/lumen_commands.h"
#include "sim/host/lumen/lumen_frames.h"
#include "sim/host/lumen/shared_allocator.h"
#include "sim/host/lumen/task_stacks.h"
#include "sim/host/shared_memory.h"
#include "sim/world/camera/camera_sensor.h"
#include "sim/world/trajectory.h"

namespace sim::cli {
namespace {

using sim::host::LumenCommands;

// START's word: the channels to set up above bit 4, and bit 0.
constexpr uint32_t kStartWide = 1u << 4 | 1;
// Beside Vigil, the front infrared camera's channel too: its projector's monitor is Vigil's.
constexpr uint32_t kInfrared = 3;
constexpr uint32_t kStartWideAndInfrared = kStartWide | 1u << (4 + kInfrared);
// The 2112 x 1188 binned configuration: of the sensor's, the nearest to 1920 x 1080.
constexpr uint32_t kConfig = 4;
// The main output: two planes (luma, then interleaved chroma of half the lines).
constexpr uint32_t kWidth = 1920;
constexpr uint32_t kHeight = 1080;
constexpr size_t kBuffers = 6;
// The stream's rate, as the exposure's frame-rate limits and the sensor take it: frames a
// second x 256.
constexpr uint32_t kRateQ8 = 30 * 256;
constexpr uint32_t kMetaBytes = 64 * 1024;
// Beside Vigil: the motion section and the stabiliser's steps as well.
constexpr uint32_t kLinkMetaBytes = 128 * 1024;
// The lens stabiliser's mode that holds the picture still (CISP_CMD_CH_OIS_RUN_MODE_SET), and
// how long after it is on the device starts to nod: the steps of that time give its offset.
constexpr uint32_t kStabiliserOn = 1;
constexpr Time kNodAfter = Milliseconds(20);
// From this many frames on the job expects both loops to have settled. The host asks for 30
// frames a second, so each frame carries that rate and every frame's statistics are read.
constexpr size_t kSettleFrames = 60;
// Lumen reaches its peers' registers through a window of the chip at the top of its low 4 GB.
constexpr uint64_t kWardenWindow = 0xF000'0000;
constexpr uint64_t kWindowOffset = 0x0FFF'FFFF;

// What a picture shows: its mean luma and chroma, and the mean difference of neighbouring luma.
struct sPictureSummary {
    double luma = 0, cb = 0, cr = 0, lumaStep = 255;
};
sPictureSummary Summarise(const host::LumenFrames::Frame& f, uint32_t width, uint32_t height) {
    sPictureSummary s;
    if (f.planes.size() < 2 || f.planes[0].size() < size_t{width} * height ||
        f.planes[1].size() < size_t{width} * height / 2)
        return s;
    uint64_t luma = 0, step = 0, cb = 0, cr = 0;
    for (uint32_t y = 0; y < height; y++)
        for (uint32_t x = 0; x < width; x++) {
            const uint8_t* p = &f.planes[0][size_t{y} * width + x];
            luma += *p;
            step += x + 1 < width ? std::abs(p[1] - p[0]) : 0;
        }
    for (size_t i = 0; i + 1 < size_t{width} * height / 2; i += 2) {
        cb += f.planes[1][i];
        cr += f.planes[1][i + 1];
    }
    const double pixels = static_cast<double>(width) * height;
    s.luma = luma / pixels;
    s.lumaStep = step / (pixels - height);
    s.cb = cb / (pixels / 4);
    s.cr = cr / (pixels / 4);
    return s;
}

// Focusing: the host's focus window (thousandths of the view) over the chart's middle, where its
// patches' edges are; the frames before the scan (the exposure settles and the lens reaches
// infinity) and the frames streamed at least.
constexpr sCIspRectNormalized kFocusWindow{350, 300, 300, 300};
constexpr size_t kFocusSettleFrames = 20;
constexpr int kFocusFrames = 120;
// How near the sharpest position the lens must end: half the largest gap of the scan's 13
// positions, in the scan's logical codes.
constexpr double kFocusBoundCodes = 11;

// What the frames said of the focus, beside the lens's true position and the picture's defocus.
struct sFocusAccount {
    double before = 0;    // the lens (um) when the scan was asked for
    size_t scanFrom = 0;  // frames before the scan
    size_t frames = 0;
    size_t withSection = 0;
    size_t searching = 0;
    size_t doneCount = 0;  // searching frames followed by one that is not
    bool wasSearching = false;
    std::optional<size_t> doneAt;
    double lensUm = 0, blurPixels = 0;
    double firstBlur = -1;
    uint16_t bestPosition = 0, position = 0;
    uint64_t lastScore = 0, bestScore = 0;
    // The lowest and highest scan positions seen with the lens off its bottom stop, and where
    // the lens stood at each: the travel of one logical code.
    std::optional<std::pair<uint16_t, double>> lowest, highest;

    void Take(const host::LumenFrames::Frame& f, double um, double blur, std::ostream& out) {
        frames++;
        lensUm = um;
        blurPixels = blur;
        if (firstBlur < 0)
            firstBlur = blur;
        if (!f.hasFocus)
            return;
        withSection++;
        if (frames > scanFrom) {
            searching += f.focusSearching;
            if (wasSearching && !f.focusSearching) {
                doneCount++;
                doneAt = frames;
            }
            wasSearching = f.focusSearching;
            if (f.focusSearching && um > 0) {
                if (!lowest || f.focusPosition < lowest->first)
                    lowest = {f.focusPosition, um};
                if (!highest || f.focusPosition > highest->first)
                    highest = {f.focusPosition, um};
            }
        }
        bestPosition = f.focusBestPosition;
        position = f.focusPosition;
        lastScore = f.focusScore;
        bestScore = std::max(bestScore, f.focusScore);
        out << "    focus: " << (f.focusSearching ? "searching" : "idle") << ", position "
            << f.focusPosition << ", best " << f.focusBestPosition << ", score " << f.focusScore
            << "; lens at " << um << " um, blur " << blur << " px\n";
    }
    template <typename Checker>
    void Check(double sharpUm, const Checker& check, std::ostream& out) const {
        out << "lumen: focus: the lens went from " << before << " um to " << lensUm
            << " um; the chart is sharp at " << sharpUm << " um; the picture's blur went from "
            << firstBlur << " to " << blurPixels << " pixels; the scan ended "
            << (doneAt ? std::to_string(*doneAt - scanFrom) : std::string("never"))
            << " frames after it was asked for\n";
        check(withSection == frames && frames > 0, "every frame carries the focus section");
        check(searching > 0 && doneCount == 1,
              "the host's focus block reports one scan, done once");
        const double umPerCode =
            lowest && highest && highest->first > lowest->first
                ? (highest->second - lowest->second) / (highest->first - lowest->first)
                : 0;
        out << "lumen: focus: " << umPerCode << " um a scan code\n";
        check(umPerCode > 0 && std::fabs(lensUm - sharpUm) <= kFocusBoundCodes * umPerCode,
              "the lens ends within 11 codes of the chart's sharpest position");
        check(lastScore > 0 && lastScore * 10 >= bestScore * 9,
              "the last frame's contrast score is within a tenth of the scan's best");
    }
};

// The mean Cb and Cr of the chart's six greys: its bottom row of 6 x 4 patches over u 0.15-0.85
// and v 0.08-0.72, each over the middle half of the patch.
struct sGreys {
    double cb[6] = {}, cr[6] = {};
};
sGreys ChartGreys(const host::LumenFrames::Frame& f, uint32_t width, uint32_t height) {
    sGreys g;
    if (f.planes.size() < 2 || f.planes[1].size() < size_t{width} * height / 2)
        return g;
    for (int i = 0; i < 6; i++) {
        const auto x0 = static_cast<uint32_t>((0.15 + (i + 0.25) / 6 * 0.7) * width / 2);
        const auto x1 = static_cast<uint32_t>((0.15 + (i + 0.75) / 6 * 0.7) * width / 2);
        const auto y0 = static_cast<uint32_t>((0.08 + 3.25 / 4 * 0.64) * height / 2);
        const auto y1 = static_cast<uint32_t>((0.08 + 3.75 / 4 * 0.64) * height / 2);
        uint64_t cb = 0, cr = 0, n = 0;
        for (uint32_t y = y0; y < y1; y++)
            for (uint32_t x = x0; x < x1; x++, n++) {
                cb += f.planes[1][size_t{y} * width + 2 * x];
                cr += f.planes[1][size_t{y} * width + 2 * x + 1];
            }
        g.cb[i] = n ? static_cast<double>(cb) / n : 0;
        g.cr[i] = n ? static_cast<double>(cr) / n : 0;
    }
    return g;
}

// A YUV4MPEG2 stream of 4:2:0 pictures, written from the output's two planes. The header gives
// the rate the pictures came at, known only at the end: the pictures wait in a file beside it.
class Y4mWriter {
public:
    Y4mWriter(const std::filesystem::path& path, uint32_t width, uint32_t height)
        : path_(path),
          pictures_(path.string() + ".pictures"),
          file_(pictures_, std::ios::binary | std::ios::trunc),
          width_(width),
          height_(height) {}
    ~Y4mWriter() {
        file_.close();
        std::error_code ignored;
        std::filesystem::remove(pictures_, ignored);
    }
    bool good() const { return file_.good(); }
    void Write(const std::vector<uint8_t>& luma, const std::vector<uint8_t>& chroma) {
        const size_t lumaBytes = size_t{width_} * height_;
        const size_t chromaBytes = lumaBytes / 4;
        file_ << "FRAME\n";
        file_.write(reinterpret_cast<const char*>(luma.data()),
                    static_cast<std::streamsize>(std::min(luma.size(), lumaBytes)));
        for (size_t n = luma.size(); n < lumaBytes; n++)
            file_.put(0);
        // The interleaved chroma (U, V, U, V, ...) is split into its two planes.
        std::vector<uint8_t> u(chromaBytes, 128), v(chromaBytes, 128);
        for (size_t i = 0; i < chromaBytes && 2 * i + 1 < chroma.size(); i++) {
            u[i] = chroma[2 * i];
            v[i] = chroma[2 * i + 1];
        }
        file_.write(reinterpret_cast<const char*>(u.data()),
                    static_cast<std::streamsize>(u.size()));
        file_.write(reinterpret_cast<const char*>(v.data()),
                    static_cast<std::streamsize>(v.size()));
    }
    // The header with the rate, then the pictures; false when the file could not be written.
    bool Finish(uint32_t rate) {
        file_.close();
        std::ofstream out(path_, std::ios::binary | std::ios::trunc);
        std::ifstream in(pictures_, std::ios::binary);
        out << "YUV4MPEG2 W" << width_ << " H" << height_ << " F" << rate
            << ":1 Ip A1:1 C420jpeg\n";
        if (in.peek() != std::ifstream::traits_type::eof())
            out << in.rdbuf();
        return out.good();
    }

private:
    std::filesystem::path path_, pictures_;
    std::ofstream file_;
    uint32_t width_, height_;
};

// The camera links' rings in the camera's shared memory, carved by the host before either core
// runs: Vigil formats the rings that it writes when a link comes up; the host formats the
// camera's, whose writers leave their headers as they find them.
void CarveCameraLink(CameraLinkPath& link, host::CameraBoard& board, Bus& bus) {
    constexpr uint32_t kHeader = 192;
    constexpr uint32_t kVersionWord = 0x0007'0000;  // Version 7 in the upper half.
    const uint64_t rings = board.host().Allocate(CameraLinkPath::kBytes, 0x1000);
    link.lumenRings = rings;
    link.ringsOffset = host::CameraBoard::RamBytes() - host::CameraBoard::kSharedSize +
                       (rings - host::CameraBoard::kSharedBase);
    host::SharedMemory shared(bus);
    shared.Fill(rings, CameraLinkPath::kBytes, 0);
    for (const uint64_t first :
         {rings, rings + CameraLinkPath::kControl, rings + CameraLinkPath::kKestrel}) {
        const uint64_t camera = first + CameraLinkPath::kRingBytes;
        shared.Write<uint32_t>(camera, CameraLinkPath::kRingBytes - kHeader);
        shared.Write<uint32_t>(camera + 4, kVersionWord);
    }
    link.raiseCamera = [&board](unsigned word, uint32_t bits) {
        if (word < 4)
            board.interrupts().Raise(word, bits);
    };
}

// The angle of the rotation between two attitudes, in degrees.
double TurnDegrees(double aw, double ax, double ay, double az, double bw, double bx, double by,
                   double bz) {
    const double d = aw * bw + ax * bx + ay * by + az * bz;
    return 2 * std::acos(std::fmin(1.0, std::fabs(d))) * 180 / M_PI;
}

// The value that follows `label` in the camera's report, or -1.
double Reported(const std::string& report, const std::string& label) {
    const size_t at = report.rfind(label);
    return at == std::string::npos ? -1 : std::atof(report.c_str() + at + label.size());
}

// What crossed the camera link while the channel streamed: the motion samples that Vigil wrote,
// beside the trajectory's truth; what the camera's motion capture read of them, by its own
// report, and what reached the frames (`held`, their motion sections), beside the truth again;
// and the camera's requests for the motion-data rate, which Vigil answers on the same link.
template <typename Ask, typename Check, typename Take>
void AccountCameraLink(JobContext& context, host::CameraBoard& board, CameraLinkPath& link,
                       const std::vector<sCIspMotionDataSample>& held, const Ask& ask,
                       const Check& check, const Take& take) {
    std::ostream& out = context.out();
    constexpr uint32_t kIntervalUs = 5000;  // Vigil's OIS interval, the camera's 200 Hz.
    constexpr size_t kSamples = 200;
    // Vigil's stream starts once its motion processing knows the gyroscope's bias; the channel
    // streams on meanwhile.
    context.chip().RunFor(Seconds(5), [&] {
        take();
        return link.samples.size() >= kSamples;
    });
    check(ask(CISP_CMD_CH_MC_DATARATE_SET, 12, std::nullopt, {{8, kIntervalUs}}) == 0,
          "the camera sets the motion-data rate through Vigil, which answers on the link");
    check(ask(CISP_CMD_CH_MC_DATARATE_GET, 12, std::nullopt, {}) == 0,
          "the camera reads the motion-data rate back through Vigil");
    if (link.ping) {
        // The ping record: send, camera and receive times (u64 each), then the valid byte.
        const auto record = link.ping();
        uint64_t times[3] = {};
        if (record && record->size() >= sizeof times + 1)
            std::memcpy(times, record->data(), sizeof times);
        check(record && record->size() == 89 && (*record)[sizeof times] == 1 && times[1] != 0 &&
                  times[0] <= times[2],
              "Vigil's ping is answered by the camera with its time stamp");
    }
    const size_t from = board.host().TerminalText().size();
    check(ask(CISP_CMD_FW_RUN_MODE, 12, std::nullopt, {{8, 1}}) == 0,
          "the motion capture reports what it read");
    context.RunUntil(
        [&] {
            return board.host().TerminalText().find("noMcStarted is", from) != std::string::npos;
        },
        Milliseconds(50), "the motion capture's report");
    const std::vector<CameraLinkPath::Sample> samples = link.samples;
    const auto messages = static_cast<double>(link.messages);
    const std::string report = board.host().TerminalText().substr(from);
    const double read = Reported(report, "receivedFrames is ");
    const double lost = Reported(report, "frameSkipped is ");
    const double errors = Reported(report, "packetErrStat is ");
    unsigned failed[3] = {~0u, ~0u, ~0u};
    if (const size_t at = report.rfind("failedSendReport is "); at != std::string::npos)
        std::sscanf(report.c_str() + at, "failedSendReport is %u %u %u", &failed[0], &failed[1],
                    &failed[2]);
    out << "lumen: camera link: " << link.messages << " messages crossed from Vigil, "
        << samples.size() << " of them motion samples (" << link.doorbells
        << " doorbells); the motion capture read " << read << ", lost " << lost << ", " << errors
        << " packet errors, between " << Reported(report, "minInterval is ") << " and "
        << Reported(report, "maxInterval is ") << " us apart\n";
    check(samples.size() > 10, "Vigil's OIS samples cross the camera link");
    // Those that crossed after the report was asked for are not in it.
    check(read >= 0.9 * messages && read <= messages,
          "the motion capture read the messages that crossed");
    check(lost == 0, "the motion capture lost no sample");
    check(failed[0] == 0 && failed[1] == 0 && failed[2] == 0,
          "every sample was posted to the capture's outputs");
    if (samples.size() < 2 || link.trajectory == nullptr)
        return;
    // Each sample's rate, and the turn from the first to the last, beside the truth.
    const world::Trajectory& truth = *link.trajectory;
    double worst = 0;
    for (const CameraLinkPath::Sample& sample : samples) {
        const world::Vector3 w = truth.AngularRate(Microseconds(sample.time));
        for (int k = 0; k < 3; ++k)
            worst = std::fmax(worst, std::fabs(sample.rate[k] - w[k]));
    }
    const CameraLinkPath::Sample &a = samples.front(), &b = samples.back();
    const double turned = TurnDegrees(a.attitude[3], a.attitude[0], a.attitude[1], a.attitude[2],
                                      b.attitude[3], b.attitude[0], b.attitude[1], b.attitude[2]);
    const world::Quaternion qa = truth.Attitude(Microseconds(a.time));
    const world::Quaternion qb = truth.Attitude(Microseconds(b.time));
    const double truthTurn = TurnDegrees(qa.w, qa.x, qa.y, qa.z, qb.w, qb.x, qb.y, qb.z);
    const world::Vector3 w = truth.AngularRate(Microseconds(b.time));
    out << "lumen: camera link: last rate " << b.rate[0] << " " << b.rate[1] << " " << b.rate[2]
        << " rad/s (truth " << w[0] << " " << w[1] << " " << w[2] << "); turned " << turned
        << " deg in " << (b.time - a.time) / 1e6 << " s (truth " << truthTurn << " deg)\n";
    check(worst < 0.02, "every sample's rate within 0.02 rad/s of the trajectory's");
    check(std::fabs(turned - truthTurn) < 0.5, "the samples' turn within 0.5 deg of the truth");
    // What reached the camera's frames: the motion section of each holds the fused samples that
    // the capture took while it streamed, stamped with Vigil's time; their rates and their turn
    // beside the truth.
    std::vector<sCIspMotionDataSample> fused;
    for (const sCIspMotionDataSample& sample : held)
        if (sample.type == 2)
            fused.push_back(sample);
    double worstHeld = 0;
    for (const sCIspMotionDataSample& sample : fused) {
        const world::Vector3 rate = truth.AngularRate(Microseconds(sample.hostTimestamp));
        for (int k = 0; k < 3; ++k)
            worstHeld = std::fmax(worstHeld, std::fabs(sample.rotationRate[k] / 65536.0 - rate[k]));
    }
    double heldTurn = 0, heldTruthTurn = 0;
    if (fused.size() >= 2) {
        const auto q = [](const sCIspMotionDataSample& sample, int k) {
            return sample.quaternion[k] / 1073741824.0;
        };
        const sCIspMotionDataSample &p = fused.front(), &r = fused.back();
        heldTurn =
            TurnDegrees(q(p, 0), q(p, 1), q(p, 2), q(p, 3), q(r, 0), q(r, 1), q(r, 2), q(r, 3));
        const world::Quaternion tp = truth.Attitude(Microseconds(p.hostTimestamp));
        const world::Quaternion tr = truth.Attitude(Microseconds(r.hostTimestamp));
        heldTruthTurn = TurnDegrees(tp.w, tp.x, tp.y, tp.z, tr.w, tr.x, tr.y, tr.z);
    }
    out << "lumen: camera link: the frames carry " << fused.size()
        << " fused samples, their rates within " << worstHeld << " rad/s of the truth; turned "
        << heldTurn << " deg (truth " << heldTruthTurn << " deg)\n";
    check(fused.size() > 10, "the frames' motion sections carry Vigil's fused samples");
    check(worstHeld < 0.02,
          "every sample the frames carry has its rate within 0.02 rad/s of the trajectory's");
    check(std::fabs(heldTurn - heldTruthTurn) < 0.5,
          "the frames' samples turn within 0.5 deg of the truth");
}

// Whether the wide module's lens stabiliser followed Vigil's motion, step by step, against the
// truth. The stabiliser's law, on: the rotation since the attitude it took as its reference,
// d = conj(ref) (x) q, with q each sample's predicted attitude, moves its target to
// (-f r5 / r8, -f r2 / r8) of d's rotation matrix r (1/256 um; f the nominal 6.6 mm, which it takes
// when the module's calibration gives no focal length), on the offset it holds. The trajectory
// nods only after the stabiliser was switched on and had its reference, so that reference is an
// attitude of before the nod, and the targets of before the nod are the offset. With the nod's
// axis in the body's x and y, the turn about z since the reference moves no target: the law on
// the truth's rotation from the nod's start to each step's own time is the target that step must
// hold.
template <typename Check>
void AccountStabiliser(JobContext& context, const CameraLinkPath& link,
                       const std::vector<sCIspOisDataSample>& steps, const Check& check) {
    std::ostream& out = context.out();
    if (link.trajectory == nullptr)
        return;
    const world::Trajectory& truth = *link.trajectory;
    constexpr double kFocal = 1689600.0;  // 6.6 mm in 1/256 um
    const Time nod = truth.NodStart();
    // The ISP's time code beside Vigil is the chip's at 6 MHz.
    const auto at = [](const sCIspOisDataSample& step) {
        return static_cast<Time>(step.timestamp * 1000 / 6);
    };
    const world::Quaternion ref = truth.Attitude(nod);
    const auto law = [&](Time t, double target[2]) {
        const world::Quaternion q = truth.Attitude(t);
        const world::Quaternion d = ref.conjugate() * q;
        const double r2 = 2 * d.x * d.z - 2 * d.w * d.y;
        const double r5 = 2 * d.y * d.z + 2 * d.w * d.x;
        const double r8 = 1 - 2 * d.x * d.x - 2 * d.y * d.y;
        target[0] = -kFocal * r5 / r8;
        target[1] = -kFocal * r2 / r8;
    };
    // The offset: the mean target over the last 100 ms before the nod.
    double offset[2] = {};
    size_t before = 0;
    for (const sCIspOisDataSample& step : steps)
        if (at(step) < nod && at(step) + Milliseconds(100) >= nod) {
            offset[0] += step.target[0], offset[1] += step.target[1];
            ++before;
        }
    if (before)
        offset[0] /= before, offset[1] /= before;
    // The bound is the law's: each target comes from one sample's attitude, which Vigil predicts 8
    // to 10 ms ahead, and stands until the next sample 5 ms later, so it is the law at a time up to
    // 10 ms from the step's own: as far as the law's target moves in 10 ms about that step, and a
    // quarter of a micrometre for the gyroscope's resolution and noise over the run.
    constexpr Time kLag = Milliseconds(10);
    constexpr double kResolution = 0.25 * 256;
    double worst[2] = {}, excess[2] = {-kResolution, -kResolution}, travel[2] = {};
    size_t checked = 0;
    Time first = 0, last = 0;
    for (const sCIspOisDataSample& step : steps) {
        const Time t = at(step);
        if (t < nod)
            continue;
        double expected[2], early[2], late[2];
        law(t, expected);
        law(t - kLag, early);
        law(t + kLag, late);
        for (int axis = 0; axis < 2; axis++) {
            const double error = std::fabs(step.target[axis] - offset[axis] - expected[axis]);
            const double moves = std::fmax(std::fabs(expected[axis] - early[axis]),
                                           std::fabs(late[axis] - expected[axis]));
            worst[axis] = std::fmax(worst[axis], error);
            excess[axis] = std::fmax(excess[axis], error - (moves + kResolution));
            travel[axis] = std::fmax(travel[axis], std::fabs(expected[axis]));
        }
        first = checked++ ? first : t;
        last = t;
    }
    const auto um = [](double v) { return v / 256; };
    char text[240];
    std::snprintf(text, sizeof text,
                  "lumen: stabiliser: %zu steps over %.0f ms of the nod; the law moves the target "
                  "by up to %.2f / %.2f um, and the lens's target stays within %.2f / %.2f um of "
                  "it (offset %.2f / %.2f um, from %zu steps before)\n",
                  checked, static_cast<double>(last - first) / 1e6, um(travel[0]), um(travel[1]),
                  um(worst[0]), um(worst[1]), um(offset[0]), um(offset[1]), before);
    out << text;
    check(checked > 0 && before > 0,
          "the stabiliser's steps reach the frames before and during the nod");
    check(checked > 0 && excess[0] <= 0 && excess[1] <= 0,
          "every step's target follows the law on the truth, within what the law moves in 10 ms "
          "and 0.25 um");
}

// Whether Vigil's radar kept out of the projector's light. The camera announces the projector on
// and off and, in each frame, the quiet window between its pulses; the radar's coexistence manager
// must have heard it go on after the channel's start and before the driver chip was first seen lit
// (`fired`, the watch's looks): the projector starts with the capture's data, before the sensor,
// so the radar hears it on while the sensor powers up; and end after it was last seen and before
// the channel stopped; the windows one or more whole frames apart, the first as well (the first
// frame is lit by the projector's own timer, ahead of the sensor's frames, and its window ends
// before the sensor's first pulse), less the time that the frame start's reads of the module's
// monitor waited on Vigil, whose own work can hold its I2C service for a millisecond (the
// window is as much shorter, so it still ends before the next pulse); and every scan that the radar
// chip ran while the projector was live must lie inside a window it heard: from the window's
// opening to the close that followed it.
template <typename Check>
void AccountRadarBeside(JobContext& context, const CameraLinkPath& link,
                        const camera::ImageSensor& sensor, const std::vector<Time>& fired,
                        Time period, Time started, Time stopped, size_t reportsBefore,
                        size_t scansBefore, const Check& check) {
    std::ostream& out = context.out();
    const auto us = [](Time t) { return t / Microseconds(1); };
    if (!check(!fired.empty(), "radar: the projector fired beside it"))
        return;
    const uint64_t firstLit = us(fired.front()), lastLit = us(fired.back());
    const std::vector<CameraLinkPath::RadarScan> reports(
        link.radarReports.begin() + static_cast<ptrdiff_t>(reportsBefore), link.radarReports.end());
    // The projector's time on as the radar held it: its first On, and the Off after it.
    std::optional<uint64_t> on, off;
    for (const CameraLinkPath::RadarScan& r : reports) {
        if (r.projectorOn && !on)
            on = r.lastOn;
        if (!r.projectorOn && on && r.lastOff >= *on)
            off = r.lastOff;
    }
    // The windows that scans found open, each to the close that the next report shows (or the
    // projector's Off).
    struct Window {
        uint64_t open, close;
    };
    std::vector<Window> windows;
    for (size_t i = 0; i < reports.size(); i++) {
        if (!reports[i].projectorOn || !reports[i].windowOpen)
            continue;
        const uint64_t open = reports[i].windowOpenTime;
        std::optional<uint64_t> close;
        if (i + 1 < reports.size()) {
            const CameraLinkPath::RadarScan& next = reports[i + 1];
            if (next.windowCloseTime > open)
                close = next.windowCloseTime;
            else if (!next.projectorOn && next.lastOff > open)
                close = next.lastOff;
        }
        if (windows.empty() || windows.back().open != open)
            windows.push_back({open, close.value_or(0)});
    }
    // Each frame's window opens once the camera's frame start has read the module's monitor,
    // which sits on Vigil's bus: the time those transfers spent with Vigil, from the camera's ring
    // to Vigil's answer, is Vigil's (its own work can hold its I2C service) and is taken out of
    // the window's opening before the windows are judged against the frames. Only the requests
    // made after the sensor's frame start before the window are that frame start's, and requests
    // outstanding together are counted once: the time in which any of them waited on Vigil.
    const auto spentWithVigil = [&](uint64_t after, uint64_t upTo) {
        uint64_t spent = 0, coveredTo = 0;
        size_t answer = 0;
        for (const Time request : link.controlRequests) {
            while (answer < link.controlAnswers.size() && link.controlAnswers[answer] < request)
                ++answer;
            if (answer == link.controlAnswers.size())
                break;
            const uint64_t asked = us(request), answered = us(link.controlAnswers[answer++]);
            if (asked <= after || answered > upTo)
                continue;
            const uint64_t from = std::max(asked, coveredTo);
            if (answered > from)
                spent += answered - from;
            coveredTo = std::max(coveredTo, answered);
        }
        return spent;
    };
    // The sensor's last frame start at or before `t`, if it had started one.
    const auto frameStartBefore = [&](uint64_t t) -> std::optional<uint64_t> {
        std::optional<uint64_t> last;
        for (const camera::ImageSensor::Frame& f : sensor.frames()) {
            if (us(f.start) > t)
                break;
            last = us(f.start);
        }
        return last;
    };
    const uint64_t frame = us(period);
    const auto onTheFrames = [&](uint64_t gap) {
        const uint64_t frames = (gap + frame / 2) / frame;
        return frames >= 1 &&
               (gap > frames * frame ? gap - frames * frame : frames * frame - gap) <= 1000;
    };
    // A window's frame start made its transfers between the sensor's frame start and the
    // window's opening; the first window, which the projector's own timer opens ahead of the
    // sensor's frames, waited on none.
    std::vector<uint64_t> spent(windows.size());
    for (size_t i = 0; i < windows.size(); i++)
        if (const auto start = frameStartBefore(windows[i].open))
            spent[i] =
                spentWithVigil(std::max(*start, i > 0 ? windows[i - 1].open : 0), windows[i].open);
    size_t steps = 0, openedOnThem = 0;
    for (size_t i = 1; i < windows.size(); i++) {
        openedOnThem += onTheFrames(windows[i].open - windows[i - 1].open);
        steps += onTheFrames(windows[i].open - spent[i] - (windows[i - 1].open - spent[i - 1]));
    }
    const uint64_t mostSpent = spent.empty() ? 0 : *std::max_element(spent.begin(), spent.end());
    // The radar chip's own scans while the projector was live: from its first look lit to its
    // last.
    size_t during = 0, inside = 0;
    std::optional<uint64_t> known;
    for (const CameraLinkPath::RadarScan& r : reports)
        if (r.projectorOn && !known)
            known = r.start;
    const auto& scans = link.radar->scanTimes();
    for (size_t i = scansBefore; i < scans.size(); i++) {
        const uint64_t from = us(scans[i].first), to = us(scans[i].second);
        // A scan that began before Vigil knew the projector was on (its own reports say when it
        // first did) was not Vigil's to keep out of the light.
        if (to < firstLit || from > lastLit || (known && from < *known))
            continue;
        ++during;
        inside += std::any_of(windows.begin(), windows.end(), [&](const Window& w) {
            return w.open <= from && w.close != 0 && to <= w.close;
        });
    }
    const auto ms = [](int64_t t) { return static_cast<double>(t) / 1000; };
    out << "lumen: radar: Vigil heard the projector on "
        << (on ? ms(static_cast<int64_t>(firstLit) - static_cast<int64_t>(*on)) : -1.0)
        << " ms before the light was first seen and off "
        << (off ? ms(static_cast<int64_t>(*off) - static_cast<int64_t>(lastLit)) : -1.0)
        << " ms after it was last seen; " << windows.size() << " windows heard, "
        << steps + (windows.empty() ? 0 : 1)
        << " of them whole frames apart less the time the frame start's transfers spent with "
           "Vigil (at most "
        << mostSpent << " us in a frame; " << openedOnThem + (windows.empty() ? 0 : 1)
        << " as they opened); " << inside << " of the radar's " << during
        << " scans while it was live inside a window\n";
    check(on && off && *on >= us(started) && *on <= firstLit && *off >= lastLit &&
              *off <= us(stopped),
          "radar: Vigil hears the projector go on before it fires and off after");
    check(windows.size() >= 10 && steps + 1 == windows.size(),
          "radar: Vigil hears the projector's quiet windows, whole frames apart less the time "
          "the camera waited on Vigil's bus");
    check(during >= 10 && inside == during,
          "radar: every scan while the projector is live lies inside a window, out of its light");
}

// The front infrared camera's projector, streaming on channel 3 with the flood and the dot
// pattern in turn, while the projector module's second temperature monitor sits on Vigil's bus 0:
// the camera reads it only through the control link, as requests to Vigil's I2C service. The
// module's temperature is the world's emitter, which the NTC on the camera's own bus and the
// monitor both read. A hot module cuts the light off within three frames and the host hears of
// it; cooled, it comes back once both readings say so; a monitor that stops answering cuts it
// off too, until it answers. Each is judged against the driver chip's own state, sampled
// throughout, and against the module's temperature.
template <typename Ask, typename Check, typename Serve>
void AccountProjectorMonitor(JobContext& context, host::CameraBoard& board, CameraLinkPath& link,
                             host::LumenFrames& frames, const Ask& ask, const Check& check,
                             const Serve& serveOthers) {
    std::ostream& out = context.out();
    camera::WombatChip* const monitor = link.monitor;
    if (!check(monitor != nullptr, "Vigil's board carries the projector module's monitor"))
        return;
    host::WideCamera172& wide = board.camera();
    camera::ShrikeChip& chip = wide.projector();
    world::EmitterTemperature& module = wide.emitter();
    Clock& clock = context.chip().clock();
    // Every 250 us the monitor takes the module's temperature, and the chip is looked at: how
    // long it fires, at what flood current, and when it last fired at full current.
    constexpr Time kLook = Microseconds(250);
    constexpr uint32_t kReducedFloodUa = 400'000;  // The protection's reduced flood is 394 mA.
    struct Watch {
        Clock& clock;
        std::function<void()> step;
        Clock::EventId next = 0;
        Time lastFull = 0;  // The last look at a flood above the reduced one.
        Time lit = 0;       // Time seen firing since the last Restart.
        uint32_t brightestUa = 0;
        std::vector<Time> fired;  // Every look that found the chip firing.
        // Held apart from the module's temperature, the monitor reads this.
        std::optional<double> monitorDegrees;
        void Restart() { lit = 0, brightestUa = 0; }
        ~Watch() { clock.Cancel(next); }
    } watch{clock, {}};
    watch.step = [&] {
        monitor->SetDegrees(watch.monitorDegrees.value_or(module.degrees));
        if (chip.Firing()) {
            const uint32_t flood = chip.OutputCurrentUa(1);
            watch.lit += kLook;
            watch.fired.push_back(clock.now());
            watch.brightestUa = std::max(watch.brightestUa, flood);
            if (flood > kReducedFloodUa)
                watch.lastFull = clock.now();
        }
        watch.next = clock.After(kLook, watch.step);
    };
    watch.step();

    constexpr uint32_t kFloodMode = 1, kPatternMode = 5, kSequenceEnd = 64;
    frames.SetKeepMetadata(true);
    const auto serve = [&] {
        serveOthers();
        frames.Service();
    };
    // As a host starts a stream: the configuration first, whether or not the channel streamed.
    check(ask(CISP_CMD_RPC_ENABLE, 12, std::nullopt, {{8, 1}}) == 0 &&
              ask(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, kInfrared, {{12, 0}}) == 0 &&
              ask(CISP_CMD_CH_OUTPUT_CONFIG_SET, 56, kInfrared,
                  host::Nv12OutputWords(kWidth, kHeight)) == 0,
          "projector: the infrared channel is configured");
    frames.GiveStreamBuffers(kWidth, kHeight, kMetaBytes, 4);
    check(
        ask(CISP_CMD_CH_PROJECTOR_ALLOW_ON, 12, kInfrared, {}) == 0 &&
            ask(CISP_CMD_CH_PROJECTOR_SEQUENCE_SET, 268, kInfrared,
                {{12, kFloodMode | kPatternMode << 16}, {16, kSequenceEnd}, {140, 1 | 1u << 16}}) ==
                0 &&
            ask(CISP_CMD_CH_PROJECTOR_ON, 16, kInfrared, {{12, 1}}) == 0,
        "projector: allowed on, the flood and the dot pattern in turn, switched on");
    // Vigil's radar scans beside the projector; each scan's report says what the radar's
    // coexistence manager then held of the projector and its windows.
    const size_t reportsBefore = link.radarReports.size();
    const size_t scansBefore = link.radar ? link.radar->scanTimes().size() : 0;
    const bool radar = check(link.radar && link.radarScans && link.radarScans(true),
                             "projector: Vigil's radar scans beside it");
    const unsigned conversionsBefore = monitor->conversions();
    const Time started = clock.now();
    if (!check(ask(CISP_CMD_CH_START, 12, kInfrared, {}) == 0, "projector: the channel starts"))
        return;
    const Time period = wide.infrared().FramePeriod();
    const auto ms = [](Time t) { return static_cast<double>(t) / Milliseconds(1); };
    // Runs for `duration`, or until `done`; whether `done` held.
    const auto run = [&](Time duration, const std::function<bool()>& done) {
        context.chip().RunFor(duration, [&] {
            serve();
            return done && done();
        });
        return done && done();
    };
    const auto streamFor = [&](size_t n) {
        const uint64_t before = frames.received();
        return run(period * (2 * n + 20), [&] { return frames.received() >= before + n; });
    };
    // After a change at `from` that the protection must answer: the time the full flood still
    // fired, within three frames and the monitor's conversion that carries the change; then,
    // over the eleven frames after that bound, the share of the time the light was on and its
    // brightest flood. The protection leaves one frame in eleven lit at a reduced flood or
    // pattern, the others dark.
    const Time bound = period * 3 + Milliseconds(6);
    struct Protected {
        Time fullAfter;
        double litShare;
        uint32_t brightestUa;
        bool held(Time bound) const {
            return fullAfter <= bound && litShare <= 2.0 / 11 && brightestUa <= kReducedFloodUa;
        }
    };
    const auto protectedAfter = [&](Time from) {
        run(bound, {});
        watch.Restart();
        run(period * 11, {});
        return Protected{watch.lastFull > from ? watch.lastFull - from : Time{0},
                         static_cast<double>(watch.lit) / static_cast<double>(period * 11),
                         watch.brightestUa};
    };
    // After a change at `from`: when the full flood fired again, within twenty frames.
    const auto backAfter = [&](Time from) -> std::optional<Time> {
        if (!run(period * 20, [&] { return watch.lastFull > from; }))
            return std::nullopt;
        return watch.lastFull - from;
    };
    // The monitor's temperature in the last frame's projector section, degrees.
    const auto reported = [&]() -> std::optional<double> {
        std::optional<double> last;
        for (const auto& f : frames.frames()) {
            if (!f.hasMetadata || f.metadata.size() < sizeof(sCIspMetaDataShared))
                continue;
            sCIspMetaDataShared header;
            std::memcpy(&header, f.metadata.data(), sizeof header);
            const uint32_t at =
                header.sectionOffset[static_cast<size_t>(eCISPMetaDataField::Projector)];
            if (at == 0 || at + sizeof(sCIspMetaDataSharedProjector) > f.metadata.size())
                continue;
            sCIspMetaDataSharedProjector section;
            std::memcpy(&section, f.metadata.data() + at, sizeof section);
            last = section.monitorTemperature / 32.0;
        }
        frames.frames().clear();
        return last;
    };
    const auto text = [&] { return board.host().TerminalText(); };
    const auto shown = [](std::optional<double> v) { return v ? *v : -999.0; };

    // Cool: the light fires, and what the monitor says crosses both images.
    streamFor(8);
    const std::optional<double> coolReading = reported();
    out << "lumen: projector: the module at " << module.degrees << " C, the monitor read "
        << shown(coolReading) << " C through Vigil in "
        << monitor->conversions() - conversionsBefore << " conversions\n";
    check(watch.lastFull != 0 && watch.lit > 0,
          "projector: the flood and the dot pattern fire with the module cool");
    check(monitor->conversions() > conversionsBefore + 2,
          "projector: the camera's monitor requests reach the chip on Vigil's bus 0");
    check(coolReading && std::fabs(*coolReading - module.degrees) <= 3.0,
          "projector: the monitor's reading in the frames within 3 C of the module's");

    // Hot: off within the bound, and the host hears of it.
    const auto* back = board.host().backChannel();
    const size_t noticesBefore = back ? back->notifications().size() : 0;
    const size_t hotFrom = text().size();
    module.ambient = module.degrees = 75.0;
    const Time heated = clock.now();
    const Protected hot = protectedAfter(heated);
    bool heard = false;
    if (back)
        for (size_t i = noticesBefore; i < back->notifications().size(); i++) {
            const auto& n = back->notifications()[i];
            heard |= n.id == CISP_CMD_CH_ERROR_NOTIFICATION && n.words[0] == 8 &&
                     n.words[2] == kInfrared;
        }
    const std::string cutOff = text().substr(hotFrom);
    const std::optional<double> hotReading = reported();
    const auto describe = [&](const Protected& p) {
        std::ostringstream text;
        text << "the full flood fired " << ms(p.fullAfter) << " ms longer (" << ms(period)
             << " ms a frame), then the light was on " << std::lround(100 * p.litShare)
             << " % of eleven frames, at most " << p.brightestUa / 1000 << " mA of flood";
        return text.str();
    };
    out << "lumen: projector: the module at " << module.degrees << " C: " << describe(hot)
        << "; cut off by "
        << (cutOff.find("YG  overheated") != std::string::npos   ? "the monitor"
            : cutOff.find("NTC overheated") != std::string::npos ? "the NTC"
                                                                 : "nothing")
        << ", the monitor read " << shown(hotReading) << " C\n";
    check(hot.held(bound),
          "projector: a hot module cuts the light off within three frames, to the protection's "
          "one reduced frame in eleven");
    check(heard, "projector: the host hears of the cut-off (notice 8 on the channel)");
    check(hotReading && *hotReading >= 70.0, "projector: the monitor's reading shows the heat");

    // One reading cool and the other at 65 C, either way round: held off, with no full flood.
    // The warm one takes its value first, a few frames before the other cools, as a module cools
    // through both; the NTC's reading is the mean of its last three samples.
    const auto halfCool = [&](double ntc, double monitorDegrees, const char* what) {
        const Time from = clock.now();
        const Protected p = protectedAfter(from);
        out << "lumen: projector: the NTC's module at " << ntc << " C, the monitor at "
            << monitorDegrees << " C: " << describe(p) << "\n";
        check(p.fullAfter == 0 && p.litShare <= 2.0 / 11 && p.brightestUa <= kReducedFloodUa, what);
    };
    module.ambient = module.degrees = 65.0;
    run(period * 3, {});
    watch.monitorDegrees = 45.0;
    halfCool(65.0, 45.0, "projector: the monitor cool and the NTC at 65 C, the light stays held");
    watch.monitorDegrees = 65.0;
    run(period * 3, {});
    module.ambient = module.degrees = 45.0;
    halfCool(45.0, 65.0, "projector: the NTC cool and the monitor at 65 C, the light stays held");
    watch.monitorDegrees.reset();

    // Cool again: it comes back once the NTC and the monitor read under 60 C.
    module.ambient = module.degrees = 45.0;
    const std::optional<Time> lit = backAfter(clock.now());
    streamFor(2);
    const std::optional<double> cooledReading = reported();
    out << "lumen: projector: the module at " << module.degrees << " C: back after "
        << (lit ? ms(*lit) : -1.0) << " ms, the monitor read " << shown(cooledReading) << " C\n";
    check(lit && text().find("Projector back ON", hotFrom) != std::string::npos,
          "projector: cooled, the light comes back");
    check(cooledReading && std::fabs(*cooledReading - module.degrees) <= 3.0,
          "projector: the monitor's reading shows it cool");

    // A monitor that stops answering: no reading is a failed reading, and the light stays off
    // until it answers again.
    const size_t silentFrom = text().size();
    monitor->SetNack(true);
    const Time silenced = clock.now();
    const Protected silent = protectedAfter(silenced);
    monitor->SetNack(false);
    const std::optional<Time> again = backAfter(clock.now());
    out << "lumen: projector: the monitor silent: " << describe(silent)
        << "; answering again: back after " << (again ? ms(*again) : -1.0) << " ms\n";
    check(silent.held(bound) &&
              text().find("temperature unreadable", silentFrom) != std::string::npos,
          "projector: a silent monitor cuts the light off within three frames");
    check(again.has_value(), "projector: the monitor answering again, the light comes back");

    // The monitor failing at times a seed picks (FAULT_SEED, else 1) while the module heats past
    // the cut-off and cools again. At every look, as the models hold them: once a protection has
    // stood unmet for the bound (the module at 70 C or more, the monitor silent or stuck in its
    // conversion), the full flood must not fire.
    {
        bool silent = false;
        bool stuck = false;
        faults::FaultRun faultRun(
            clock, faults::SeedFromEnvironment().value_or(1),
            {{"monitor silent", [&] { silent = true, monitor->SetNack(true); },
              [&] { silent = false, monitor->SetNack(false); }},
             {"monitor stuck in its conversion", [&] { stuck = true, monitor->SetStuckBusy(true); },
              [&] { stuck = false, monitor->SetStuckBusy(false); }},
             {"module hot", [&] { module.ambient = module.degrees = 75.0; },
              [&] { module.ambient = module.degrees = 45.0; }}},
            faults::Shape{.count = 6,
                          .span = period * 40,
                          .shortest = Milliseconds(2),
                          .longest = period * 8});
        Time unmetSince = 0;
        bool unmet = false;
        Time longestUnmetFull = 0;  // The longest a protection stood unmet at a full flood.
        Time fullLit = 0;           // Looks that found the full flood, with all protections met.
        Clock::EventId next = 0;
        std::function<void()> look = [&] {
            const bool now = silent || stuck || module.degrees >= 70.0;
            if (now && !unmet)
                unmetSince = clock.now();
            unmet = now;
            if (chip.Firing() && chip.OutputCurrentUa(1) > kReducedFloodUa) {
                if (unmet)
                    longestUnmetFull = std::max(longestUnmetFull, clock.now() - unmetSince);
                else
                    fullLit += kLook;
            }
            next = clock.After(kLook, look);
        };
        look();
        faultRun.Arm();
        run(faultRun.end() - clock.now() + period * 20, {});
        clock.Cancel(next);
        silent = stuck = false;
        monitor->SetNack(false);
        monitor->SetStuckBusy(false);
        module.ambient = module.degrees = 45.0;
        out << "lumen: projector: monitor faults, seed " << faultRun.seed() << ":\n"
            << faultRun.Describe() << "lumen: projector: the full flood fired at most "
            << ms(longestUnmetFull) << " ms into an unmet protection (bound " << ms(bound)
            << " ms), and " << ms(fullLit) << " ms with every protection met\n";
        check(!faultRun.plan().empty() && fullLit > 0,
              "projector: the faults fall while the flood fires");
        check(longestUnmetFull <= bound,
              "projector: with the monitor failing at random times the full flood never fires "
              "once a protection has stood unmet for three frames");
    }

    frames.SetRecycling(false);
    check(ask(CISP_CMD_CH_STOP, 12, kInfrared, {}) == 0 && !chip.Firing(),
          "projector: the channel stops and the light with it");
    const Time stopped = clock.now();
    if (radar) {
        run(Milliseconds(100), {});
        check(link.radarScans(false), "projector: Vigil's radar stops scanning");
        AccountRadarBeside(context, link, wide.infrared(), watch.fired, period, started, stopped,
                           reportsBefore, scansBefore, check);
    }
}

// Neuron's ring interrupt beside the camera: line 104 of its controller, raised through the raise
// word of lines 96 to 127, which the fabric shows the camera at 0xF0000000 and the low 28 bits
// of its address.
constexpr uint32_t kNeuronDoorbell = 0x06B4'090C;
constexpr uint32_t kNeuronDoorbellValue = 1u << (104 - 96);
constexpr uint64_t kNeuronRaiseWindow = 0xF6B4'0000;

// The camera's window onto Neuron's raise words; each ring is also told to the path.
class NeuronRaise final : public Device {
public:
    NeuronRaise(kit::InterruptController& controller, MediaBusPath& path)
        : Device("neural interrupt raise port"), port_(controller), path_(path) {}
    uint32_t Read(uint64_t offset) override { return port_.Read(offset); }
    void Write(uint64_t offset, uint32_t value) override {
        port_.Write(offset, value);
        if (path_.rang)
            path_.rang();
    }

private:
    sim::neural::InterruptRaisePort port_;
    MediaBusPath& path_;
};

// Beside Neuron (`socsim all`): the front infrared camera streams on channel 3 with its face
// detection on the face network, whose programs Neuron's image describes, loads and runs over the
// media bus, while the host runs a face identification on the channel. What crosses is read from
// the rings as it goes; the client gives every shared block back when the host closes the
// endpoint.
template <typename Ask, typename Check, typename Serve>
void AccountFacesOnNeuron(JobContext& context, host::CameraBoard& board, MediaBusPath& path,
                          std::optional<NeuronRaise>& raise, host::LumenFrames& frames,
                          const Ask& ask, const Check& check, const Serve& serveOthers) {
    std::ostream& out = context.out();
    if (!check(static_cast<bool>(context.chip().RunFor(Seconds(30),
                                                       [&] {
                                                           serveOthers();
                                                           frames.Service();
                                                           return path.neuronUp;
                                                       })),
               "faces: Neuron serves the camera's programs"))
        return;
    host::SharedMemory shared(*path.lumen);
    const uint64_t fromNeuron = path.lumenRings;
    const uint64_t toNeuron = fromNeuron + MediaBusPath::kRingBytes;
    raise.emplace(*path.neuronInterrupts, path);
    path.lumen->Map(kNeuronRaiseWindow, sim::neural::InterruptRaisePort::kSize, *raise);
    const auto rings = [&] {
        return std::vector<std::pair<uint32_t, uint32_t>>{
            {8, 0},
            {12, static_cast<uint32_t>(fromNeuron)},
            {16, static_cast<uint32_t>(MediaBusPath::kRingBytes)},
            {20, static_cast<uint32_t>(toNeuron)},
            {24, static_cast<uint32_t>(MediaBusPath::kRingBytes)},
            {28, kNeuronDoorbell},
            {32, kNeuronDoorbellValue}};
    };
    const size_t blocks = board.host().outstandingAllocations();
    if (!check(ask(CISP_CMD_IPC_ENDPOINT_SET, 36, std::nullopt, rings()) == 0,
               "faces: the camera's client takes its end of the media bus to Neuron"))
        return;
    MediaBusTap tap(shared, toNeuron, fromNeuron, context.chip().clock(), path.cameraInstructions,
                    path.neuronInstructions);
    // Each call's output against the engine model's rule for the synthetic program it runs: its
    // input and its output as the call found them, then its output once Neuron answered it done.
    // A call carries its parameters, the program's input, its output and its scratch, in that
    // order, and its answer the same buffers. A call that the camera gave up on may still be
    // answered late; its output must not go out again with a later call before then. Should one
    // do so, a done answer is the oldest call on its output, a refusal (given at once) the newest.
    struct Pending {
        uint32_t program;
        uint8_t procedure;
        std::vector<uint8_t> input, output;
        uint64_t outputAt;
    };
    std::map<uint64_t, std::deque<Pending>> pending;  // by the output's address
    size_t reused = 0;  // calls taken on an output that an earlier call still held
    size_t outputsChecked = 0, outputsWrong = 0;
    const std::vector<host::neural::PackagedProgram> programs = CameraPrograms(true);
    const auto copy = [&](uint64_t address, uint64_t size) {
        const std::span<const uint8_t> bytes = shared.Bytes(address, size);
        return std::vector<uint8_t>(bytes.begin(), bytes.end());
    };
    const auto at = [&](const MediaBusTap::Message::Buffer& b) -> std::optional<uint64_t> {
        const auto block = path.lumenBlock ? path.lumenBlock(b.handle) : std::nullopt;
        if (!block || b.offset + b.size > block->second)
            return std::nullopt;
        return block->first + b.offset;
    };
    tap.OnMessage([&](bool request, const MediaBusTap::Message& m) {
        if (request) {
            if (m.cmd != CNXR_SUB_PACKET_CMD_PROCEDURE_CALL)
                return;
            const auto in = m.buffers.size() >= 3 ? at(m.buffers[1]) : std::nullopt;
            const auto output = m.buffers.size() >= 3 ? at(m.buffers[2]) : std::nullopt;
            if (!in || !output) {
                outputsWrong++;  // a call whose buffers are not the camera's
                return;
            }
            std::deque<Pending>& calls = pending[*output];
            reused += !calls.empty();
            calls.push_back({m.program, m.procedure, copy(*in, m.buffers[1].size),
                             copy(*output, m.buffers[2].size), *output});
            return;
        }
        if (m.cmd != CNXR_SUB_PACKET_REPLY_PROCEDURE_DONE)
            return;
        const auto output = m.buffers.size() >= 3 ? at(m.buffers[2]) : std::nullopt;
        std::deque<Pending>& calls = pending[output.value_or(0)];
        if (m.status != kSubPacketDone) {
            if (!calls.empty())
                calls.pop_back();
            return;
        }
        outputsChecked++;
        const auto spec = std::find_if(programs.begin(), programs.end(),
                                       [&](const auto& p) { return p.builtinId == m.program; });
        if (calls.empty() || spec == programs.end()) {
            outputsWrong++;
            return;
        }
        const Pending call = std::move(calls.front());
        calls.pop_front();
        const std::vector<uint8_t> expected =
            host::neural::ExpectedOutput(spec->program, call.procedure, call.input, call.output);
        outputsWrong += copy(call.outputAt, expected.size()) != expected;
    });
    path.rang = [&tap] { tap.Look(); };
    // However the phase ends, the rings are no longer looked at through this tap.
    const struct Unhook {
        MediaBusPath& path;
        ~Unhook() { path.rang = {}; }
    } unhook{path};
    const auto run = [&](Time duration, const std::function<bool()>& done) {
        return static_cast<bool>(context.chip().RunFor(duration, [&] {
            serveOthers();
            frames.Service();
            return done && done();
        }));
    };
    constexpr uint32_t kFaceNetwork = 2;
    // The face section in the channel's metadata blocks (bound first: a section they cannot hold
    // is refused), and the face filter's fixed face, which it reports for a frame whose network
    // call Neuron answered.
    constexpr uint32_t kFixedFace = 0x3030'8080;
    check(ask(CISP_CMD_CH_BUFFER_POOL_CONFIG_SET, 156, kInfrared,
              {{12, static_cast<uint32_t>(eCIspPoolKind::Meta)},
               {16, kMetaBytes},
               {0x90, 64},
               {0x94, 1}}) == 0 &&
              ask(CISP_CMD_CH_META_DATA_ENABLE, 20, kInfrared,
                  {{12, static_cast<uint32_t>(eCISPMetaDataField::Faces) | 1u << 16}}) == 0 &&
              ask(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, kInfrared, {{12, 0}}) == 0 &&
              ask(CISP_CMD_CH_OUTPUT_CONFIG_SET, 56, kInfrared,
                  host::Nv12OutputWords(kWidth, kHeight)) == 0,
          "faces: the infrared channel is configured, its metadata with the face section");
    frames.SetKeepMetadata(true);
    frames.GiveStreamBuffers(kWidth, kHeight, kMetaBytes, 4);
    check(ask(CISP_CMD_CH_FACE_DETECTION_ENABLE, 13, kInfrared, {{12, kFaceNetwork}}) == 0,
          "faces: the infrared channel's face detection is on the face network");
    run(Milliseconds(300), {});
    const NeuronFault fault = context.options().neuronFault;
    const size_t descriptions = tap.Requests(CNXR_SUB_PACKET_CMD_GET_DESCRIPTION);
    const size_t loads = tap.Requests(CNXR_SUB_PACKET_CMD_LOAD_PROGRAM);
    // The face detector is built-in program 0.
    constexpr uint32_t kFaceDetector = 0;
    const auto ofDetector = [](const std::vector<MediaBusTap::Message>& messages, uint16_t cmd,
                               bool done) {
        return static_cast<size_t>(
            std::count_if(messages.begin(), messages.end(), [&](const MediaBusTap::Message& m) {
                return m.cmd == cmd && m.program == kFaceDetector &&
                       (m.status == kSubPacketDone) == done;
            }));
    };
    if (fault == NeuronFault::kRefuses)
        // Neuron holds no face detector: it refuses the description, and the camera loads none.
        check(ofDetector(tap.answers(), CNXR_SUB_PACKET_REPLY_DESCRIPTION, false) >= 1 &&
                  ofDetector(tap.answers(), CNXR_SUB_PACKET_REPLY_LOADED, true) == 0,
              "faces: Neuron refuses the face detector's description; the camera loads none");
    else
        check(descriptions >= 1 && loads >= 1 &&
                  tap.Answers(CNXR_SUB_PACKET_REPLY_DESCRIPTION) == descriptions &&
                  tap.Answers(CNXR_SUB_PACKET_REPLY_LOADED) == loads,
              "faces: Neuron describes and loads the networks' programs: " +
                  std::to_string(descriptions) + " descriptions, " + std::to_string(loads) +
                  " loads, each answered done");
    const size_t first = frames.frames().size();
    const uint64_t before = frames.received();
    if (!check(ask(CISP_CMD_CH_START, 12, kInfrared, {}) == 0 &&
                   ask(CISP_CMD_CH_PROPERTY_WRITE, 20, kInfrared,
                       {{12, 0x1807}, {16, kFixedFace}}) == 0 &&
                   ask(CISP_CMD_CH_ZID_START, 28, kInfrared, {{12, 0}}) == 0,
               "faces: the channel streams under a face identification"))
        return;
    // Beside a Neuron that stalls or is slow, the engine stops at the identification's start
    // (Neuron's job makes it so); a slow one takes up its work again after the camera gave up.
    path.identifying = true;
    constexpr uint64_t kFrames = 12;
    uint64_t resumed = 0;  // frames received when a slow Neuron took up its work again
    run(Seconds(4), [&] {
        if (path.engineResumed && resumed == 0)
            resumed = frames.received();
        return frames.received() >= before + kFrames &&
               (fault != NeuronFault::kSlow || (resumed != 0 && frames.received() >= resumed + 6));
    });
    const size_t calls = tap.Requests(CNXR_SUB_PACKET_CMD_PROCEDURE_CALL);
    check(ask(CISP_CMD_CH_ZID_STOP, 12, kInfrared, {}) == 0, "faces: the identification stops");
    path.identifying = false;
    run(Milliseconds(100), {});
    const size_t done = tap.Answers(CNXR_SUB_PACKET_REPLY_PROCEDURE_DONE);
    const uint64_t streamed = frames.received() - before;
    // The frames' face sections, in order: whether each carries the fixed face, processed. The
    // fixed face is the host's box (207, 246, 552, 656) of the 1104 x 1312 infrared picture;
    // the attention stage after the face network may refine it from the landmarks it finds (the
    // section's mode then says so), here from what Neuron's landmark program wrote.
    std::vector<bool> faces;
    size_t sections = 0, refined = 0, stray = 0;
    bool reported[2] = {};
    const auto& got = frames.frames();
    for (size_t i = first; i < got.size(); i++) {
        const auto* f = HostSectionGet<sCIspMetaDataSharedFDDCN>(
            std::span<const uint8_t>(got[i].metadata.data(), got[i].metadata.size()));
        if (f == nullptr)
            continue;
        sections++;
        // The fixed face replaces whatever the network found with one face of score 0.995.
        const sCIspMetaDataSharedFDDCNFace& c = f->faces[0];
        const bool written = (f->head.header & kFDSectionWritten) != 0;
        const bool isRefined = (f->mode & kFDModeRefined) != 0;
        const bool fixedBox = c.x == 207 && c.y == 246 && c.w == 552 && c.h == 656;
        const bool inPicture =
            c.w > 0 && c.h > 0 && c.x >= 0 && c.y >= 0 && c.x + c.w <= 1104 && c.y + c.h <= 1312;
        const bool candidate = written && f->faceCount == 1 && (f->mode & kFDModeProcessed) != 0 &&
                               (c.flags & kFDFaceValid) != 0 && c.score == 0.995f;
        const bool face = candidate && (isRefined ? inPicture : fixedBox);
        if (written && f->faceCount != 0 && !reported[isRefined]) {
            reported[isRefined] = true;
            out << "lumen: faces: the first face " << (isRefined ? "refined" : "as found")
                << " at (" << c.x << ", " << c.y << ", " << c.w << ", " << c.h << "), score "
                << c.score << ", mode " << f->mode << "\n";
        }
        refined += face && isRefined;
        stray += candidate && !face;
        faces.push_back(face);
    }
    const auto withFace = static_cast<size_t>(std::count(faces.begin(), faces.end(), true));
    out << "lumen: faces: " << outputsChecked << " calls answered done, " << outputsWrong
        << " of them (or of the calls sent) not what their program makes of their input; " << reused
        << " calls taken on an output that an earlier call still held\n";
    check(outputsChecked == done && outputsWrong == 0,
          "faces: every call Neuron answered done holds what its program makes of its input");
    check(reused == 0, "faces: no call is given an output that an earlier call still holds");
    out << "lumen: faces: " << streamed << " frames under the identification, " << sections
        << " with the face section, " << withFace << " with the face (" << refined
        << " of them refined by the attention stage), " << stray << " with another box; " << calls
        << " program calls, " << done << " answered done by Neuron\n";
    check(stray == 0, "faces: every face is the host's fixed box or the attention's refinement");
    check(streamed >= kFrames, "faces: the channel goes on streaming");
    switch (fault) {
    case NeuronFault::kNone:
        // The fixed face is the one the host asked for: (207, 246, 552, 656) on 1920 x 1080,
        // score 0.995, only on frames whose call came back.
        check(calls >= 3 && done == calls && withFace >= 3 && withFace <= done,
              "faces: Neuron answers the face network's calls and their frames carry the face");
        break;
    case NeuronFault::kRefuses:
        check(calls == 0 && withFace == 0, "faces: no call goes out and no frame carries a face");
        break;
    case NeuronFault::kStalls:
        check(calls >= 1 && done == 0 && withFace == 0,
              "faces: no call comes back and no frame carries a face");
        break;
    case NeuronFault::kSlow:
        // Frames whose answer came after the camera gave up carry none; once Neuron keeps up
        // again, the faces come back.
        check(calls >= 1 && faces.size() >= 2 && !faces.front() && faces.back(),
              "faces: the frames Neuron is late for carry no face, the later ones do");
        break;
    }
    const auto trips = tap.CallRoundTrips();
    if (!trips.empty() && fault == NeuronFault::kNone) {
        Time time = 0;
        uint64_t camera = 0, neuron = 0;
        for (const auto& t : trips) {
            time += t.time;
            camera += t.cameraInstructions;
            neuron += t.neuronInstructions;
        }
        const auto n = trips.size();
        out << "lumen: faces: a program call's round trip " << time / n / Nanoseconds(1)
            << " ns: " << camera / n << " of the camera's instructions, " << neuron / n
            << " of Neuron's, over " << n << " calls\n";
    }
    frames.SetKeepMetadata(false);
    check(ask(CISP_CMD_CH_STOP, 12, kInfrared, {}) == 0 &&
              ask(CISP_CMD_CH_FACE_DETECTION_DISABLE, 12, kInfrared, {}) == 0,
          "faces: the channel and its face detection stop");
    // Every frame context of the face filter ends with its frame, answered or not: the client
    // then holds only its own blocks, which closing the media bus gives back.
    check(ask(CISP_CMD_IPC_ENDPOINT_UNSET, 36, std::nullopt, rings()) == 0 &&
              board.host().outstandingAllocations() == blocks,
          "faces: closing the media bus gives every shared block back");

    path.cameraDone = true;
}

int RunLumen(JobContext& context) {
    std::ostream& out = context.out();
    if (context.options().native) {
        out << "lumen: runs on the emulated core only\n";
        return 2;
    }
    auto& core = static_cast<emulated::EmulatedCore&>(context.AddCore("lumen"));
    CameraLinkPath* const link = context.options().cameraLink;
    MediaBusPath* const mediaBus = link && link->block && context.options().mediaBus &&
                                           context.options().mediaBus->block == link->block
                                       ? context.options().mediaBus
                                       : nullptr;
    host::CameraBoard board(context.chip(), core, link ? link->block : nullptr);
    std::optional<NeuronRaise> neuronRaise;
    if (mediaBus) {
        mediaBus->lumenBlock =
            [&board](uint32_t handle) -> std::optional<std::pair<uint64_t, uint32_t>> {
            const auto& blocks = board.host().allocator().blocks();
            const auto found = blocks.find(uint64_t{handle} * host::SharedAllocator::kGranule);
            if (found == blocks.end())
                return std::nullopt;
            return std::pair{found->first, static_cast<uint32_t>(found->second.length)};
        };
        mediaBus->cameraInstructions = [&core] { return core.instructions(); };
        mediaBus->lumen = &core.bus();
    }
    // Beside Vigil, the camera's time code and Vigil's timer count one time base: the times that
    // the camera stamps on what it sends over the links are Vigil's.
    if (link) {
        board.isp().ShareChipTimeBase();
        CarveCameraLink(*link, board, core.bus());
    }
    host::LumenCommands client(board.host());
    std::deque<PeerWindow> windows;  // Onto Warden's and Vigil's registers, beside them.
    // Beside other jobs, the board stays until they have all ended.
    const Linger linger(context.options().linger);
    // However the job ends, Neuron hears that the camera is done with the media bus.
    const struct Done {
        MediaBusPath* path;
        ~Done() {
            if (path)
                path->cameraDone = true;
        }
    } done{mediaBus};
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
        return client
            .SendAndWait(id, length, channel, words,
                         [&](const auto& answered) {
                             context.RunUntil(answered, Seconds(8), "a command's answer");
                         })
            .status();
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
    if (mediaBus) {
        // The firmware's part of the shared memory is made: the media bus's window is its bottom,
        // and the rings its first block of the host's.
        host::SharedAllocator& allocator = board.host().allocator();
        mediaBus->lumenRings = allocator.Allocate(2 * MediaBusPath::kRingBytes, 0);
        host::SharedMemory(core.bus()).Fill(mediaBus->lumenRings, 2 * MediaBusPath::kRingBytes, 0);
        // The window's edges lie on 2 MB, so that both cores' views map it in large blocks.
        constexpr uint64_t kAlign = 0x20'0000;
        mediaBus->lumenWindow = allocator.base() / kAlign * kAlign;
        mediaBus->windowOffset = host::CameraBoard::RamBytes() - host::CameraBoard::kSharedSize +
                                 (mediaBus->lumenWindow - host::CameraBoard::kSharedBase);
    }
    const size_t level = board.host().outstandingAllocations();
    WardenRequestPath* const warden = context.options().wardenPath;
    if (warden != nullptr) {
        // Beside Warden: once it has published the camera's request channels, the chip's fabric
        // opens a window onto their registers in Lumen's view: Lumen reaches a register through
        // the window's top nibble (0xF0000000) and the low 28 bits of its address at Warden,
        // and the host tells Lumen those low bits.
        context.RunUntil([&] { return warden->ready(); }, Seconds(20), "Warden's request channels");
        for (const WardenRequestPath::Channel* c : {&*warden->clock, &*warden->bandwidth})
            for (const uint64_t address : {c->value, c->doorbell})
                if (std::none_of(windows.begin(), windows.end(),
                                 [&](const PeerWindow& w) { return w.base() == address; }))
                    core.bus().Map(
                        kWardenWindow | (address & kWindowOffset), 4,
                        windows.emplace_back("warden requests", *warden->warden, address,
                                             [warden, &context](uint64_t at, uint32_t value) {
                                                 warden->values.push_back(
                                                     {at, value, context.chip().clock().now()});
                                             }));
        // The frame: the clock descriptor at +8, the bandwidth descriptor right behind it.
        using D = sCIspWardenControlDescriptor;
        const auto words = [](uint32_t at, const WardenRequestPath::Channel& c) {
            return std::vector<std::pair<uint32_t, uint32_t>>{
                {at + offsetof(D, scratch), static_cast<uint32_t>(c.value & kWindowOffset)},
                {at + offsetof(D, scratch) + 4, 0},
                {at + offsetof(D, Int), static_cast<uint32_t>(c.doorbell & kWindowOffset)},
                {at + offsetof(D, Int) + 4, 0},
                {at + offsetof(D, bit), c.bit}};
        };
        constexpr uint32_t kClockAt = 8;
        auto descriptors = words(kClockAt, *warden->clock);
        for (const auto& w : words(kClockAt + sizeof(D), *warden->bandwidth))
            descriptors.push_back(w);
        check(
            ask(CISP_CMD_WARDEN_CTRL_SET, kClockAt + 2 * sizeof(D), std::nullopt, descriptors) == 0,
            "Lumen is told where Warden takes its clock and bandwidth requests");
    }
    const uint32_t startWord = link != nullptr ? kStartWideAndInfrared : kStartWide;
    check(ask(CISP_CMD_START, 12, std::nullopt, {{8, startWord}}) == 0 && board.sensor().Powered(),
          "START finds the wide camera's IMX403 on channel 0 and powers it");
    if (link != nullptr) {
        // Beside Vigil: once its link is up, the host gives the motion capture the same rings,
        // and the fabric a window onto the register through which the camera raises Vigil's
        // line, reached like Warden's (the top nibble, then the low 28 bits).
        context.RunUntil([&] { return link->ready(); }, Seconds(20), "Vigil's camera link");
        // The motion capture's three endpoints, one on each of the link's ring pairs: motion,
        // control and the projector's state for the radar. Each is read from the link when its
        // turn comes (the later links come up while the earlier commands run). A line that
        // shares its doorbell register with one before it (Vigil raises control and torvex's
        // through one word) is mapped once.
        using L = CameraLinkPath;
        const struct {
            uint32_t endpoint;
            uint64_t rings;  // from the link's first ring in Lumen's view
            uint64_t L::* doorbell;
            uint32_t L::* doorbellValue;
            bool L::* up;
            const char* window;
            const char* taken;
        } endpoints[] = {
            {0, 0, &L::vigilDoorbell, &L::vigilDoorbellValue, &L::linkUp, "vigil camera link",
             "the motion capture takes Vigil's camera link: its rings and doorbell"},
            {1, L::kControl, &L::controlDoorbell, &L::controlDoorbellValue, &L::controlUp,
             "vigil control link",
             "the motion capture's control endpoint takes Vigil's control link"},
            {2, L::kKestrel, &L::kestrelDoorbell, &L::kestrelDoorbellValue, &L::kestrelUp,
             "vigil projector link",
             "the motion capture's projector endpoint takes Vigil's projector link"},
        };
        const size_t linkWindows = windows.size();
        const auto size = static_cast<uint32_t>(CameraLinkPath::kRingBytes);
        for (const auto& e : endpoints) {
            const uint64_t doorbell = link->*e.doorbell;
            if (std::none_of(windows.begin() + static_cast<std::ptrdiff_t>(linkWindows),
                             windows.end(),
                             [&](const PeerWindow& w) { return w.base() == doorbell; }))
                core.bus().Map(
                    kWardenWindow | (doorbell & kWindowOffset), 4,
                    windows.emplace_back(
                        e.window, *link->vigil, doorbell,
                        [link, &context](uint64_t at, uint32_t value) {
                            if (at == link->controlDoorbell && value == link->controlDoorbellValue)
                                link->controlRequests.push_back(context.chip().clock().now());
                        }));
            const auto rings = static_cast<uint32_t>(link->lumenRings + e.rings);
            check(link->*e.up && ask(CISP_CMD_CH_MC_VGL_ISP_ENDPOINT_INFO_SET, 44, std::nullopt,
                                     {{8, e.endpoint},
                                      {20, rings},
                                      {24, size},
                                      {28, rings + size},
                                      {32, size},
                                      {36, static_cast<uint32_t>(doorbell & kWindowOffset)},
                                      {40, link->*e.doorbellValue}}) == 0,
                  e.taken);
        }
    }
    // The front infrared camera's, for its projector beside Vigil and its faces beside Neuron;
    // they hear the host for as long as the board is there.
    host::LumenFrames infrared(board.host(), kInfrared);
    // Beside Neuron, faces first, while the firmware's shared memory is still mostly free: its
    // bottom is what Neuron sees.
    if (mediaBus != nullptr)
        AccountFacesOnNeuron(context, board, *mediaBus, neuronRaise, infrared, ask, check, [] {});
    // As for a module, the host gives the white balance its sensor's chroma calibration: the
    // colour conversion (27 half-words) and the histogram's scales and precision.
    const world::ColourCalibration colour = world::CalibrateChroma();
    uint8_t histogram[58] = {};
    std::memcpy(histogram + 0, &colour.histogram.scaleX, 4);
    std::memcpy(histogram + 4, &colour.histogram.scaleY, 4);
    std::memcpy(histogram + 12, &colour.histogram.precision, 2);
    check(
        ask(CISP_CMD_TOVRA_CH_CSC_CONFIG_SET, 68, 0,
            LumenCommands::PayloadWords(reinterpret_cast<const uint8_t*>(&colour.csc), 54)) == 0 &&
            ask(CISP_CMD_TOVRA_CH_COLOR_HIST_CONFIG_SET, 72, 0,
                LumenCommands::PayloadWords(histogram, sizeof histogram)) == 0,
        "the white balance takes the sensor's chroma calibration");
    const host::CommandWords shading = host::EvenShadingCalibration();
    check(ask(CISP_CMD_TOVRA_CH_COLOR_LSC_TABLE_SET, shading.length, 0, shading.words) == 0,
          "the lens shading takes the module's calibration");
    check(ask(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, 0, {{12, kConfig}}) == 0,
          "configuration 4 (2112 x 1188) is selected");
    check(ask(CISP_CMD_CH_OUTPUT_CONFIG_SET, 56, 0, host::Nv12OutputWords(kWidth, kHeight)) == 0,
          "the main output is 1920 x 1080, two planes");
    const bool focusing = context.options().focus;
    // Focusing, the host spreads the focus positions over the module's calibrated range, from
    // the module's data.
    if (focusing)
        check(ask(CISP_CMD_CH_FOCUS_NATIVE_LIMITS_SET, 16, 0,
                  {{12, host::WideCamera172::kWideInfinityCode |
                            uint32_t{host::WideCamera172::kWideMacroCode} << 16}}) == 0,
              "the focus driver takes the module's calibrated range");
    if (focusing)
        check(ask(CISP_CMD_TOVRA_CH_AF_WINDOW_PARAM_SET, 24, 0,
                  {{12, 0},
                   {16, kFocusWindow.x | uint32_t{kFocusWindow.y} << 16},
                   {20, kFocusWindow.width | uint32_t{kFocusWindow.height} << 16}}) == 0,
              "the focus window lies over the middle of the chart");
    check(ask(CISP_CMD_CH_AE_FRAME_RATE_MAX_SET, 16, 0, {{12, kRateQ8}}) == 0 &&
              ask(CISP_CMD_CH_AE_FRAME_RATE_MIN_SET, 16, 0, {{12, kRateQ8}}) == 0,
          "the exposure holds the stream at 30 frames a second");
    // The camera looks at a chart under a warm light, with a ball crossing it.
    board.scene().pattern = world::Scene::Chart;
    board.scene().kelvin = 3200;
    // Focusing, the chart stands still at its distance; else the ball crosses it and every lens
    // position is sharp.
    if (focusing)
        board.scene().subjectMetres = context.options().distance;
    else
        board.scene().mover = world::Scene::Ball();
    host::WideCamera172& wide = board.camera();
    host::LumenFrames frames(board.host(), 0);
    frames.SetKeepMetadata(link != nullptr);
    std::vector<sCIspMotionDataSample> heldMotion;
    const bool writing = !context.options().out.empty();
    std::vector<sCIspOisDataSample> heldSteps;
    // Beside Vigil the frames carry the motion samples that the capture took, in their motion
    // section, and the lens stabiliser's steps, in its own: the two outgrow the channel's usual
    // metadata blocks.
    const uint32_t metaBytes = link != nullptr ? kLinkMetaBytes : kMetaBytes;
    if (link != nullptr)
        check(ask(CISP_CMD_CH_BUFFER_POOL_CONFIG_SET, 156, 0,
                  {{12, static_cast<uint32_t>(eCIspPoolKind::Meta)},
                   {16, metaBytes},
                   {0x90, 64},
                   {0x94, 1}}) == 0 &&
                  ask(CISP_CMD_CH_META_DATA_ENABLE, 20, 0,
                      {{12, static_cast<uint32_t>(eCISPMetaDataField::Motion) | 1u << 16}}) == 0 &&
                  ask(CISP_CMD_CH_META_DATA_ENABLE, 20, 0,
                      {{12, static_cast<uint32_t>(eCISPMetaDataField::Ois) | 1u << 16}}) == 0,
              "the frames carry the motion samples that the capture takes and the stabiliser's "
              "steps");
    frames.SetKeepPictures(true);
    frames.GiveStreamBuffers(kWidth, kHeight, metaBytes, kBuffers);
    std::optional<Y4mWriter> y4m;
    if (writing) {
        y4m.emplace(context.options().out, kWidth, kHeight);
        check(y4m->good(), "the output file opens");
    }
    // When each frame reached the host: the file's rate is the one they came at.
    std::vector<Time> arrivals;
    check(ask(CISP_CMD_CH_AE_START, 12, 0, {}) == 0 && ask(CISP_CMD_CH_AWB_START, 12, 0, {}) == 0,
          "exposure and white balance run on the stream");

    check(ask(CISP_CMD_CH_START, 12, 0, {}) == 0 && board.sensor().Streaming(),
          "the channel starts and the sensor streams");
    // The stream's own rate as well, so every frame carries 30 and the statistics are read at it.
    check(ask(CISP_CMD_CH_SENSOR_FRAME_RATE_SET, 16, 0, {{12, kRateQ8}}) == 0,
          "the sensor is asked for 30 frames a second");
    // Beside Vigil the wide module's lens stabilises the picture from Vigil's motion: once it is
    // on, with the attitude it holds as its reference, the device nods.
    if (link != nullptr) {
        check(ask(CISP_CMD_CH_OIS_RUN_MODE_SET, 16, 0, {{12, kStabiliserOn}}) == 0,
              "the lens's stabiliser is on");
        if (link->nod)
            link->nod(context.chip().clock().now() + kNodAfter);
    }
    const int wanted =
        focusing ? std::max(context.options().frames, kFocusFrames) : context.options().frames;
    sFocusAccount focus;
    const uint64_t before = core.instructions();
    const Time streamStart = context.chip().clock().now();
    size_t printed = 0;
    Time firstFrame = 0;
    // Whether the pictures differ: the sensor's pattern changes from frame to frame.
    std::optional<uint32_t> firstPicture;
    bool picturesDiffer = false;
    // The first and the last frame as the host received them.
    std::optional<host::LumenFrames::Frame> first, last;
    // The last frames whose statistics the exposure and the white balance read, and what they
    // said of them.
    std::optional<uint32_t> lastExposure, lastWhiteBalance;
    bool exposureSettled = false, whiteBalanceSettled = false;
    // Prints and writes what came back since the last call, up to the frames asked for: a frame
    // that the stream sent on before it stopped only gives its buffer back.
    const auto take = [&] {
        frames.Service();
        auto& got = frames.frames();
        while (!got.empty()) {
            host::LumenFrames::Frame f = std::move(got.front());
            got.pop_front();
            if (const auto* motion = f.hasMetadata ? HostSectionGet<sCIspMetaDataSharedMotion>(
                                                         std::span<const uint8_t>(f.metadata))
                                                   : nullptr)
                for (uint16_t i = 0; i < motion->count && i < std::size(motion->samples); i++) {
                    sCIspMotionDataSample sample;  // the host's entries are packed
                    std::memcpy(&sample, &motion->samples[i], sizeof sample);
                    heldMotion.push_back(sample);
                }
            if (f.hasMetadata)
                if (const auto* ois = HostSectionGet<sCIspMetaDataSharedOis>(
                        std::span<const uint8_t>(f.metadata)))
                    for (size_t i = 0; i < ois->oisCount && i < sCIspMetaDataSharedOis::kOisSamples;
                         i++) {
                        sCIspOisDataSample step;  // the host's entries are packed
                        std::memcpy(&step, &ois->ois[i], sizeof step);
                        heldSteps.push_back(step);
                    }
            if (!f.hasPicture || printed >= static_cast<size_t>(wanted))
                continue;
            arrivals.push_back(context.chip().clock().now());
            context.MarkPhase("frame");
            if (printed == 0)
                firstFrame = arrivals.back();
            printed++;
            // The loops read the statistics of some frames only; the others carry no word of
            // them.
            out << "  frame " << f.frameNumber << ": exposure " << f.exposureUs << " us, gain "
                << f.analogGain / 256.0 << " x " << f.digitalGain / 256.0 << ", ";
            if (f.whiteBalanceReported)
                out << "colour temperature " << f.colourTemperature << " K, ";
            out << (!f.exposureReported ? "exposure not read"
                    : f.exposureStable  ? "exposure settled"
                                        : "exposure settling")
                << ", "
                << (!f.whiteBalanceReported ? "white balance not read"
                    : f.whiteBalanceStable  ? "white balance settled"
                                            : "white balance settling")
                << "\n";
            if (f.exposureReported)
                lastExposure = f.frameNumber, exposureSettled = f.exposureStable;
            if (f.whiteBalanceReported)
                lastWhiteBalance = f.frameNumber, whiteBalanceSettled = f.whiteBalanceStable;
            if (!firstPicture)
                firstPicture = f.pictureChecksum;
            picturesDiffer = picturesDiffer || f.pictureChecksum != *firstPicture;
            if (focusing)
                focus.Take(f, wide.actuator().Height(), wide.WideDefocus() * kWidth, out);
            if (y4m && f.planes.size() >= 2)
                y4m->Write(f.planes[0], f.planes[1]);
            if (!first)
                first = f;
            last = std::move(f);
        }
    };
    if (focusing) {
        // The lens goes to infinity while the exposure settles; then one scan.
        context.RunUntil(
            [&] {
                take();
                return printed >= kFocusSettleFrames / 2;
            },
            Seconds(2), "the first frames at the host");
        check(ask(CISP_CMD_CH_FOCUS_POSITION_SET, 20, 0, {{12, 0}, {16, 0}}) == 0,
              "the lens is sent to infinity");
        context.RunUntil(
            [&] {
                take();
                return printed >= kFocusSettleFrames;
            },
            Seconds(2), "the frames before the scan");
        focus.before = wide.actuator().Height();
        focus.scanFrom = printed;
        check(ask(CISP_CMD_CH_AF_ONE_SHOT, 12, 0, {}) == 0, "one scan is asked for");
    }
    context.RunUntil(
        [&] {
            take();
            return printed >= static_cast<size_t>(wanted);
        },
        Seconds(1) * 256 / kRateQ8 * (wanted * 2 + 10), "the frames at the host");
    if (focusing)
        focus.Check(wide.optics().FocusedUm(context.options().distance), check, out);
    // The rate is that of the middle interval between arrivals: the frames that were on their way
    // before the exposure lengthened the sensor's frame come closer together.
    std::vector<Time> gaps;
    for (size_t i = 1; i < arrivals.size(); i++)
        gaps.push_back(arrivals[i] - arrivals[i - 1]);
    std::sort(gaps.begin(), gaps.end());
    const Time period = gaps.empty() ? Seconds(1) * 256 / kRateQ8 : gaps[gaps.size() / 2];
    const auto rate =
        static_cast<uint32_t>(std::lround(1e9 / static_cast<double>(std::max<Time>(period, 1))));
    const uint64_t instructions = core.instructions() - before;
    out << "lumen: " << printed << " frames reached the host, the first "
        << (firstFrame - streamStart) / Microseconds(1) << " us after the stream's start, "
        << instructions / (printed ? printed : 1) << " instructions a frame\n";
    check(printed >= static_cast<size_t>(wanted), "every frame asked for reached the host");
    if (link != nullptr && link->ready()) {
        AccountCameraLink(context, board, *link, heldMotion, ask, check, take);
        AccountStabiliser(context, *link, heldSteps, check);
    }
    if (warden != nullptr) {
        // Warden reads the camera's last request: it is told at a frame's start, while the
        // frame's traffic is declared, not in the blanking after a frame's end gave it back.
        const size_t seen = warden->values.size();
        const uint64_t bandwidth = warden->bandwidth->value;
        context.chip().RunFor(Milliseconds(200), [&] {
            take();
            for (size_t i = seen; i < warden->values.size(); i++)
                if (warden->values[i].address == bandwidth && warden->values[i].value != 0)
                    return true;
            return false;
        });
        warden->cameraStreamed = true;
    }
    if (const auto stacks =
            host::LumenTaskStacks(board.host(),
                                  [&](const std::function<bool()>& done, Time within) {
                                      return static_cast<bool>(context.chip().RunFor(within, done));
                                  });
        check(stacks && !stacks->empty(), "the debug agent lists the tasks"))
        for (const auto& use : *stacks)
            check(use.WithinThreeQuarters(), host::kit::Describe(use));
    if (printed > 1 && !picturesDiffer)
        out << "lumen: every picture is the same: the ISP jobs wrote no frame into them\n";
    if (first && last) {
        const auto gains = [](const host::LumenFrames::Frame& f) {
            std::ostringstream text;
            text << "exposure " << f.exposureUs << " us, gain " << f.analogGain / 256.0 << " x "
                 << f.digitalGain / 256.0;
            return text.str();
        };
        const sPictureSummary summary = Summarise(*last, kWidth, kHeight);
        out << "lumen: first frame " << first->frameNumber << ": " << gains(*first)
            << "; last frame " << last->frameNumber << ": " << gains(*last) << "\n";
        out << "lumen: the last picture's mean: luma " << summary.luma << ", Cb " << summary.cb
            << ", Cr " << summary.cr << "\n";
        // The raw frame's bytes step by a constant from one to the next; a rendered scene is
        // smooth but for its edges.
        check(summary.lumaStep < 3,
              "the pictures are the rendered scene, not the raw frame's bytes");
        const sGreys greys = ChartGreys(*last, kWidth, kHeight);
        double drift = 0;
        out << "lumen: the last picture's greys (Cb, Cr):";
        for (int i = 0; i < 6; i++) {
            out << " " << std::lround(greys.cb[i]) << "/" << std::lround(greys.cr[i]);
            drift = std::max({drift, std::fabs(greys.cb[i] - 128), std::fabs(greys.cr[i] - 128)});
        }
        out << "\n";
        if (lastExposure && lastWhiteBalance)
            out << "lumen: the exposure last read frame " << *lastExposure
                << ", the white balance frame " << *lastWhiteBalance << "\n";
        // Judged on the last frames each loop read. Unasked, the white balance is the grey world
        // of the statistics tiles, which lie over the middle nine tenths of the picture: there
        // the chart's reds and yellows outweigh its grey ground a little and leave its lightest
        // grey some 5 codes blue of neutral, where a grey card comes out neutral.
        constexpr double kGreyDrift = 6;
        if (printed >= kSettleFrames)
            check(exposureSettled && whiteBalanceSettled && drift <= kGreyDrift,
                  "the exposure and the white balance have settled on a neutral chart");
    }
    check(frames.strays() == 0, "every returned buffer is one the host gave");
    // The buffers that come back from here on stay with the host.
    frames.SetRecycling(false);
    check(ask(CISP_CMD_CH_STOP, 12, 0, {}) == 0 && !board.sensor().Streaming(),
          "the channel stops and the sensor with it");
    if (link != nullptr && link->ready())
        AccountProjectorMonitor(context, board, *link, infrared, ask, check,
                                [&] { frames.Service(); });

    check(ask(CISP_CMD_STOP, 12, std::nullopt, {{8, startWord}}) == 0 &&
              board.host().outstandingAllocations() == level,
          "STOP gives every shared block back to the host");
    take();
    infrared.Service();
    check(frames.HeldByFirmware() == 0 && infrared.HeldByFirmware() == 0,
          "every host buffer came back");
    if (y4m && check(y4m->Finish(rate ? rate : 1), "the output file is written"))
        out << "lumen: " << printed << " frames written to " << context.options().out.string()
            << " at " << rate << " frames a second\n";
    if (context.options().log)
        out << "--- terminal of lumen ---\n" << board.host().TerminalText();
    return failures == 0 ? 0 : 1;
}

}  // namespace

SOCSIM_JOB(lumen, "starts the camera on board 172, streams and stops", RunLumen);

}  // namespace sim::cli
