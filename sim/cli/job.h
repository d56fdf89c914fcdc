#pragma once

// One firmware's main job, as `socsim <firmware>` runs it: boot the image on the emulated core,
// drive the firmware as the host would, print a short account, and say whether the result was
// right. Each job lives in a file of its own in this folder and registers itself:
//
//     int RunWarden(sim::cli::JobContext& context) { ... return 0; }
//     SOCSIM_JOB(warden, "brings the rails up and reports their levels", RunWarden);

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sim/core/chip.h"
#include "sim/core/core.h"
#include "sim/core/emulated/instruction_profile.h"

namespace sim::camera {
class WombatChip;
}  // namespace sim::camera

namespace sim::sensorhub {
class Vl62l0;
}  // namespace sim::sensorhub

namespace sim::kit {
class InterruptController;
}  // namespace sim::kit

namespace sim::world {
class Trajectory;
}

namespace sim::cli {

// The five firmwares that socsim knows by name, built or not.
constexpr std::string_view kFirmwares[] = {"lumen", "vigil", "neuron", "raster", "warden"};

// What the jobs of `socsim all` share besides the chip: the path on which the camera's requests
// reach Warden. Warden's job publishes its camera request channels here, as Warden's addresses;
// the camera's job maps the window through which Lumen reaches them and hands them to Lumen.
struct WardenRequestPath {
    struct Channel {
        uint64_t value = 0;     // The value register, on Warden's bus.
        uint64_t doorbell = 0;  // The set register of its interrupt line, on Warden's bus.
        uint32_t bit = 0;       // The line's bit in it.
    };
    Bus* warden = nullptr;
    std::optional<Channel> clock;
    std::optional<Channel> bandwidth;
    // Each value that reached a value register through the window, in order, with the chip's
    // time when it did.
    struct Value {
        uint64_t address;
        uint32_t value;
        Time at;
    };
    std::vector<Value> values;
    bool cameraStreamed = false;  // The camera's job has streamed its frames.
    bool ready() const { return warden != nullptr && clock && bandwidth; }
};

// What Vigil's and Lumen's jobs share in `socsim all`: the camera link "torvex" between Vigil's
// motion processing and the camera's motion capture, the control link "ispcontrol" through
// which the camera reaches Vigil's I2C service (the motion capture's control endpoint), and the
// projector link "ispkestrel" through which the camera tells Vigil's radar when its projector
// fires (the motion capture's projector endpoint). One RAM block holds both cores' memory, so
// that the links' rings, which the host carves from Lumen's shared memory, lie in both views: at
// `lumenRings` in Lumen's and at Vigil's host-memory address `vigilRings`, torvex's two rings
// first, then the control link's, then the projector link's. Each side rings the other through
// the chip's fabric: Vigil's doorbell page raises the camera's line 103, and the camera's
// notification raises Vigil's line of the link.
struct CameraLinkPath {
    static constexpr uint64_t kRingBytes = 0x2000;  // Each of the six rings.
    static constexpr uint64_t kLinkBytes = 2 * kRingBytes;
    static constexpr uint64_t kControl = kLinkBytes;  // The control link's rings, from the first.
    static constexpr uint64_t kKestrel = 2 * kLinkBytes;  // The projector link's.
    static constexpr uint64_t kBytes = 3 * kLinkBytes;

    Ram* block = nullptr;      // Lumen's part from 0, Vigil's from `vigilOffset`.
    uint64_t vigilOffset = 0;  // Of Vigil's RAM and host memory in the block.
    uint64_t ringsOffset = 0;  // Of the two rings in the block; set by the camera's job.
    uint64_t lumenRings = 0;   // Their address in Lumen's view: Vigil's ring, then the camera's.
    uint64_t vigilRings = 0;   // In Vigil's view; set by Vigil's job.
    Bus* vigil = nullptr;      // Vigil's view, once its board is there.
    // The camera's line 103: set from Vigil's doorbell, as its software-raise words would.
    std::function<void(unsigned word, uint32_t bits)> raiseCamera;
    // What Vigil's register for the camera's notification is, as the host tells the camera.
    uint64_t vigilDoorbell = 0;
    uint32_t vigilDoorbellValue = 0;
    bool linkUp = false;  // Vigil's link has its rings and streams.
    // The control link: Vigil's register for the camera's notification on it, and whether Vigil
    // set it up.
    uint64_t controlDoorbell = 0;
    uint32_t controlDoorbellValue = 0;
    bool controlUp = false;
    // The projector link, likewise.
    uint64_t kestrelDoorbell = 0;
    uint32_t kestrelDoorbellValue = 0;
    bool kestrelUp = false;
    // Vigil's proximity radar: its chip, the host's switch of its scans (a mode with a report of
    // each scan's raw values, or off; whether the radar took it), and, of each reported scan, when
    // it started and what the radar's coexistence manager held then of the projector's
    // on and off and its windows (µs of Vigil's clock).
    const sensorhub::Vl62l0* radar = nullptr;
    std::function<bool(bool scanning)> radarScans;
    struct RadarScan {
        uint64_t start;
        bool projectorOn, windowOpen;
        uint64_t lastOn, lastOff, windowOpenTime, windowCloseTime;
    };
    std::vector<RadarScan> radarReports;
    // The projector module's temperature monitor on Vigil's bus 0, once Vigil's board is there:
    // the camera's job gives it the module's temperature and reads what it was asked.
    camera::WombatChip* monitor = nullptr;
    // The chip's time of each request that the camera rang into the control link, and of each
    // ring from Vigil that brought answers on it: the time the camera's bus transfers spent with
    // Vigil.
    std::vector<Time> controlRequests, controlAnswers;
    bool cameraStreamed = false;  // The camera's job is done with the link.
    // Each motion sample that Vigil wrote into the camera's ring, as it crossed.
    struct Sample {
        uint64_t time;  // µs of Vigil's clock
        float attitude[4];
        float rate[3];
    };
    std::vector<Sample> samples;
    uint64_t messages = 0;                          // Of every kind, samples among them.
    uint64_t doorbells = 0;                         // Vigil's rings of the camera's line.
    const world::Trajectory* trajectory = nullptr;  // The motion that Vigil's sensors see.
    // Starts the trajectory's nod at a time to come, for the camera's lens stabiliser to take out
    // once it holds its reference.
    std::function<void(Time from)> nod;
    // Vigil's host pings the camera over the link (torvexcontrol command 0) and reads the ping
    // record back (command 27): its 89 bytes, or nothing when no valid record came.
    std::function<std::optional<std::vector<uint8_t>>()> ping;
    bool ready() const { return linkUp && vigil != nullptr; }
};

// What Lumen's and Neuron's jobs share in `socsim all`: the media bus between the camera's client
// of the neural accelerator and Neuron's program server. One RAM block holds both cores' memory
// (with Vigil's), and a window of it lies in both views: the first `kWindowBytes` of the part of
// Lumen's shared memory that serves the camera firmware's requests is the top of the client's
// part of Neuron's host memory. A block the camera's host gave out is
// known to Neuron by the same handle, at its address in Neuron's view. Each side rings the other
// through the chip's fabric: the camera writes Neuron's raise word of its ring interrupt (104),
// and Neuron the camera's of line 102.
struct MediaBusPath {
    static constexpr uint64_t kWindowBytes = 0x0300'0000;
    static constexpr uint64_t kRingBytes = 0x4000;  // Each of the two rings, header included.
    Ram* block = nullptr;
    uint64_t neuronOffset = 0;  // Of Neuron's RAM and host memory in the block.
    // The window: the bottom of the firmware's part of Lumen's shared memory, which serves its
    // requests from the bottom up; its address in Lumen's view and its offset in the block, set
    // by the camera's job once its host has made that part.
    uint64_t lumenWindow = 0;
    uint64_t windowOffset = 0;
    uint64_t neuronWindow = 0;  // The window in Neuron's view; set by Neuron's job.
    // The rings in Lumen's view, the window's first block: the one Neuron writes, then the one
    // it reads.
    uint64_t lumenRings = 0;
    uint64_t ToNeuron(uint64_t lumen) const { return lumen - lumenWindow + neuronWindow; }
    Bus* lumen = nullptr;   // Lumen's view, once its board is there.
    Bus* neuron = nullptr;  // Neuron's.
    // Neuron's interrupt controller, whose raise words the camera reaches.
    kit::InterruptController* neuronInterrupts = nullptr;
    // A block that the camera's host gave out, by its handle: its address and length in Lumen's
    // view; set by the camera's job.
    std::function<std::optional<std::pair<uint64_t, uint32_t>>(uint32_t handle)> lumenBlock;
    bool neuronUp = false;       // Neuron serves the camera's programs on its end of the rings.
    bool identifying = false;    // The camera's host runs a face identification.
    bool engineResumed = false;  // A slow Neuron's engine runs again.
    bool cameraDone = false;     // The camera's job is done with the media bus.
    // Told each time either side rings the other; the instructions each core has run.
    std::function<void()> rang;
    std::function<uint64_t()> cameraInstructions, neuronInstructions;
};

// What Neuron does wrong beside the camera in `socsim all`: it holds no face detector (refuses
// it), its engine stops for good once the camera's face identification starts (stalls), or stops
// for longer than the camera waits and then runs again (slow).
enum class NeuronFault { kNone, kSlow, kRefuses, kStalls };

struct Options {
    bool log = false;      // Print the firmware's log, in virtual time.
    bool trace = false;    // Print register accesses and host messages as they happen.
    bool gdb = false;      // Start the emulated core stopped, for gdb-multiarch.
    bool native = false;   // Run the firmware on the build machine's core instead of its image.
    bool motion = false;   // Vigil: the motion processing's job in place of the sensors'.
    bool profile = false;  // Count where the emulated core's instructions go, by function.
    // Lumen: the camera focuses once on a chart `distance` metres away, from infinity.
    bool focus = false;
    double distance = 0.5;
    std::filesystem::path images;
    int frames = 30;              // Frames to stream, for a camera's job.
    std::filesystem::path out;    // Where a camera's job writes the frames that reached the host.
    std::filesystem::path audio;  // Where Vigil's job writes the microphones' stream (WAV).
    NeuronFault neuronFault = NeuronFault::kNone;  // `socsim all`: Neuron beside the camera.
    // Set while the job runs beside the others on one chip (`socsim all`): the path of the
    // camera's requests, and what to wait for before the job's board goes.
    WardenRequestPath* wardenPath = nullptr;
    CameraLinkPath* cameraLink = nullptr;
    MediaBusPath* mediaBus = nullptr;
    std::function<void()> linger;
};

class JobContext {
public:
    JobContext(Options options, std::ostream& out, std::ostream& err);
    // On a chip that other jobs share: progress and the trace are the sharer's.
    JobContext(Options options, std::ostream& out, std::ostream& err, Chip& shared);

    const Options& options() const { return options_; }
    Chip& chip() { return *chip_; }
    // The account of the job, for the person who ran it.
    std::ostream& out() { return out_; }

    // An emulated core on a bus of its own, named after the firmware, with its image checked and
    // loaded; fails the run clearly when the image is missing or damaged. The caller maps models
    // and RAM on core.bus() before booting with Boot().
    Core& AddCore(std::string_view firmware);
    void Boot(Core& core);
    std::filesystem::path ImageOf(std::string_view firmware) const;

    // Runs the chip until `done`, showing progress on long runs; a stopped core or the deadline
    // fails the run with the cores' reports.
    void RunUntil(const std::function<bool()>& done, Time within, std::string_view what);

    // With --profile: the counts of each emulated core now, as one more end of `phase` (a
    // frame, a round trip). The account gives the mean phase from its first end to its last.
    void MarkPhase(std::string_view phase);

    // Prints the logs and the profile when asked to; called once the job ends, whatever the
    // outcome.
    void Finish();

private:
    Options options_;
    std::ostream& out_;
    std::ostream& err_;
    std::unique_ptr<Chip> own_;
    Chip* chip_;
    std::vector<Core*> cores_;  // This job's, for its logs.

    struct Profiled {
        Core* core;
        std::unique_ptr<emulated::InstructionProfile> profile;
        struct Phase {
            std::string name;
            emulated::InstructionProfile::Counts first, last;
            uint64_t ends = 0;
        };
        std::vector<Phase> phases;
    };
    std::vector<Profiled> profiled_;
};

// Runs `program`, built beside socsim, with `arguments`, passing on its account to the job's
// output; returns its exit status. The arguments go to the program as they are, through no shell.
// For a kit firmware, which owns the process it runs in.
int RunProgramBeside(JobContext& context, std::string_view program,
                     const std::vector<std::string>& arguments);

// Waits, when it goes, for whatever the caller asked to wait for.
class Linger {
public:
    explicit Linger(const std::function<void()>& wait) : wait_(wait) {}
    Linger(const Linger&) = delete;
    Linger& operator=(const Linger&) = delete;
    ~Linger() {
        if (wait_)
            wait_();
    }

private:
    const std::function<void()>& wait_;
};

struct Job {
    std::string_view firmware;
    std::string_view summary;
    int (*run)(JobContext& context);
};

bool RegisterJob(const Job& job);
const Job* FindJob(std::string_view firmware);

}  // namespace sim::cli

#define SOCSIM_JOB(firmware, summary, function)                \
    [[maybe_unused]] static const bool socsim_job_##firmware = \
        ::sim::cli::RegisterJob({#firmware, summary, &function})
