// socsim all: the five firmwares on one chip, each on an emulated core of its own, doing its main
// job at once, as `socsim <name>` drives it alone; the camera's requests for memory bandwidth
// and clock reach the Warden image itself, through a window in Lumen's view of the chip;
// Vigil's camera link "torvex" and the camera's motion capture share their rings and ring each
// other's line, so that Vigil's OIS samples reach the camera, where the wide module's lens
// stabiliser takes out the nod that the device starts once it is on, and its requests come back;
// and the control link "ispcontrol" carries the camera's I2C requests to the projector module's
// temperature monitor on Vigil's bus 0, which the projector's thermal protection reads while the
// front infrared camera streams with it; and the projector link "ispkestrel" carries the
// projector's on and off and its quiet windows to Vigil's radar, which scans only inside them.
//
// Each job is a script that waits on the chip. Here the scripts run as fibres: a script's wait
// hands back to the loop below, which runs the chip until some script's condition holds or its
// deadline passes, and resumes that script; so every wait keeps its own deadline in virtual time
// while the five cores run side by side. A script that ends keeps its board until all have ended.

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <limits>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "neural/image/neuron.h"
#include "platform/native/fibre.h"
#include "sensorhub/abi/board_map.h"
#include "sim/cli/job.h"
#include "sim/cli/vigil/vigil_script.h"
#include "sim/cli/warden/warden_script.h"
#include "sim/core/failure.h"
#include "sim/host/lumen/camera_board.h"

namespace sim::cli {
namespace {

using platform::native::Fibre;

// Warden first, so that its request channels are there when the camera asks; the rest in the
// order of `socsim --help`.
constexpr std::string_view kOrder[] = {"warden", "lumen", "vigil", "neuron", "raster"};
// Frames the camera streams here, fewer than alone: five cores share the machine's time.
constexpr int kCameraFrames = 10;
// Host code on a fibre: deep enough for the jobs' scripts and their models, under the sanitizers.
constexpr size_t kScriptStack = 8 << 20;

class Scripts final : public ChipShare {
public:
    Scripts(Chip& chip, const Options& options, std::ostream& err)
        : chip_(chip), options_(options), err_(err) {
        chip_.Share(this);
        // The camera's, Vigil's and Neuron's memory in one block, so that the views hold the
        // links' rings and the media bus's window.
        cameraLink_.vigilOffset = host::CameraBoard::RamBytes();
        mediaBus_.neuronOffset =
            cameraLink_.vigilOffset + vgl::board::kRamSize + vgl::board::kHostMemorySize;
        cameraLink_.block =
            &chip_.AddRam("lumen+vigil+neuron", mediaBus_.neuronOffset + neuron_image::kRamSize +
                                                    neuron_image::kHostMemorySize);
        mediaBus_.block = cameraLink_.block;
    }
    ~Scripts() override { chip_.Share(nullptr); }

    void Add(std::string_view name) {
        auto& s = *scripts_.emplace_back(std::make_unique<Script>());
        s.name = name;
        s.owner = this;
        s.fibre = std::make_unique<Fibre>(&Script::Enter, &s, kScriptStack);
    }

    // Runs every script to its end.
    void Run() {
        for (auto& s : scripts_)
            Resume(*s);
        const bool progress = isatty(STDERR_FILENO) == 1;
        if (progress)
            chip_.OnProgress(Milliseconds(100), [this](Time now) {
                std::string running;
                for (const auto& s : scripts_)
                    if (!s->finished && !s->lingering)
                        running += " " + s->name;
                err_ << "\r\033[K" << FormatSeconds(now) << " virtual seconds, running:" << running
                     << std::flush;
            });
        while (Waiting() != 0) {
            Time deadline = std::numeric_limits<Time>::max();
            for (auto& s : scripts_)
                if (s->waiting)
                    deadline = std::min(deadline, s->deadline);
            const RunResult result = chip_.RunUntil(deadline, [this] {
                for (auto& s : scripts_)
                    if (s->waiting && s->Done())
                        return true;
                return false;
            });
            Script* owner = result.kind == RunResult::kStopped ? OwnerOf(result.core) : nullptr;
            if (result.kind == RunResult::kStopped)
                chip_.Retire(*result.core);  // Its script hears of it; the others go on.
            for (auto& s : scripts_) {
                if (!s->waiting)
                    continue;
                if (s->Done())
                    s->result = {};
                else if (s.get() == owner)
                    s->result = result;
                else if (chip_.clock().now() >= s->deadline)
                    s->result = {RunResult::kDeadline, nullptr,
                                 "the deadline at " + FormatTime(s->deadline) + " passed"};
                else
                    continue;
                Resume(*s);
            }
        }
        if (progress) {
            err_ << "\r\033[K" << std::flush;
            chip_.OnProgress(0, {});
        }
    }

    struct Script {
        std::string name;
        Scripts* owner = nullptr;
        std::unique_ptr<Fibre> fibre;
        std::ostringstream out;
        int status = 1;
        bool finished = false;
        bool lingering = false;
        bool waiting = false;
        Time deadline = 0;
        const std::function<bool()>* done = nullptr;
        RunResult result;
        std::vector<Core*> cores;

        bool Done() const { return done != nullptr && *done && (*done)(); }
        static void Enter(void* argument) {
            auto& s = *static_cast<Script*>(argument);
            s.status = s.owner->RunJob(s);
        }
    };
    const std::vector<std::unique_ptr<Script>>& scripts() const { return scripts_; }

    bool InScript() const override { return current_ != nullptr; }
    RunResult Wait(Time deadline, const std::function<bool()>& done) override {
        Script& s = *current_;
        s.waiting = true;
        s.deadline = deadline;
        s.done = &done;
        current_ = nullptr;
        main_->SwitchTo();
        return s.result;
    }

    WardenRequestPath& path() { return path_; }

private:
    static std::string FormatSeconds(Time t) {
        char text[32];
        std::snprintf(text, sizeof text, "%.2f", t / 1e9);
        return text;
    }

    size_t Waiting() const {
        return static_cast<size_t>(std::count_if(scripts_.begin(), scripts_.end(),
                                                 [](const auto& s) { return s->waiting; }));
    }
    bool AllLingering() const {
        return std::all_of(scripts_.begin(), scripts_.end(),
                           [](const auto& s) { return s->finished || s->lingering; });
    }
    Script* OwnerOf(const Core* core) {
        for (auto& s : scripts_)
            if (std::find(s->cores.begin(), s->cores.end(), core) != s->cores.end())
                return s.get();
        return nullptr;
    }

    // Runs `s` until it waits or ends; the cores it added meanwhile are its own.
    void Resume(Script& s) {
        main_ = &Fibre::Current();
        current_ = &s;
        s.waiting = false;
        s.done = nullptr;
        const size_t before = chip_.cores().size();
        s.fibre->SwitchTo();
        current_ = nullptr;
        for (size_t i = before; i < chip_.cores().size(); i++)
            s.cores.push_back(chip_.cores()[i].get());
        s.finished = s.fibre->finished();
    }

    // What to wait for before a script's board goes: the others' ends.
    void Linger(Script& s) {
        s.lingering = true;
        chip_.RunFor(Seconds(3600), [this] { return AllLingering(); });
    }

    int RunJob(Script& s) {
        Options options = options_;
        options.frames = std::min(options.frames, kCameraFrames);
        options.wardenPath = &path_;
        options.cameraLink = &cameraLink_;
        options.mediaBus = &mediaBus_;
        options.linger = [this, &s] { Linger(s); };
        try {
            if (s.name == "vigil")
                return vigil_job::RunVigil({.log = options.log,
                                            .images = options.images,
                                            .linger = options.linger,
                                            .cameraLink = &cameraLink_},
                                           s.out, chip_);
            if (s.name == "warden")
                return warden_job::RunWarden({.log = options.log,
                                              .images = options.images,
                                              .wardenPath = &path_,
                                              .linger = options.linger},
                                             s.out, chip_);
            const Job* job = FindJob(s.name);
            if (job == nullptr) {
                s.out << s.name << ": not part of this build\n";
                return 1;
            }
            JobContext context(options, s.out, s.out, chip_);
            const int status = job->run(context);
            context.Finish();
            return status;
        } catch (const Failure& failure) {
            s.out << "socsim: " << failure.what() << "\n";
            return 1;
        }
    }

    Chip& chip_;
    Options options_;
    std::ostream& err_;
    std::vector<std::unique_ptr<Script>> scripts_;
    Script* current_ = nullptr;
    Fibre* main_ = nullptr;
    WardenRequestPath path_;
    CameraLinkPath cameraLink_;
    MediaBusPath mediaBus_;
};

}  // namespace

int RunAll(JobContext& context) {
    if (context.options().native) {
        context.out() << "all: the firmwares share one chip on the emulated core only\n";
        return 2;
    }
    Chip chip;
    Scripts scripts(chip, context.options(), std::cerr);
    for (std::string_view name : kOrder)
        scripts.Add(name);
    scripts.Run();
    std::ostream& out = context.out();
    int failed = 0;
    for (const auto& s : scripts.scripts()) {
        out << "== " << s->name << "\n" << s->out.str();
        failed += s->status != 0;
    }
    out << "\n";
    for (const auto& s : scripts.scripts())
        out << "  " << s->name << std::string(8 - s->name.size(), ' ')
            << (s->status == 0 ? "passed" : "FAILED") << "\n";
    out << "all: " << scripts.scripts().size() - failed << " passed, " << failed << " failed, in "
        << chip.clock().now() / Milliseconds(1) << " virtual ms\n";
    return failed == 0 ? 0 : 1;
}

SOCSIM_JOB(all,
           "runs the five firmwares' jobs at once on one chip; the camera's requests reach "
           "Warden",
           RunAll);

}  // namespace sim::cli
