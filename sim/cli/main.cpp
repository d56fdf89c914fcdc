// socsim: boots a firmware image on the emulated core, runs its main job as the host would, and
// exits 0 only when the result was right.

#include <CLI/CLI.hpp>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "sim/cli/job.h"
#include "sim/core/failure.h"

// The function-level try turns a std::exception that gets past the inner handlers, such as one
// thrown while the options are set up, into a message and status 1. Bad arguments and a job's
// sim::Failure are caught further in, because each needs its own exit path.
int main(int argc, char** argv) try {
    CLI::App app{
        "Boots a coprocessor's firmware image on the emulated core and runs its main job "
        "as the host would. Exits 0 only when the result was right."};
    sim::cli::Options options;
    // Must be set before --images is registered: capture_default_str takes the value the variable
    // holds at that moment for the help text.
    options.images = SOCSIM_IMAGES;
    std::string firmware;
    // One list serves both the validator and the help footer, so a name added to kFirmwares is
    // accepted and described without further change here.
    std::vector<std::string> names(std::begin(sim::cli::kFirmwares),
                                   std::end(sim::cli::kFirmwares));
    names.push_back("all");
    app.add_option("firmware", firmware, "The firmware whose job to run, or all of them at once")
        ->required()
        ->check(CLI::IsMember(names));
    app.add_flag("--log", options.log, "Print the firmware's log, in virtual time");
    app.add_flag("--trace", options.trace, "Print register accesses and host messages");
    app.add_flag("--gdb", options.gdb, "Start the core stopped and wait for gdb-multiarch");
    app.add_flag("--native", options.native,
                 "Run the firmware on the build machine's core rather than its image on the "
                 "emulated core");
    app.add_flag("--motion", options.motion,
                 "Vigil: the fused attitude and gyroscope bias that the host receives, beside the "
                 "truth");
    app.add_flag("--profile", options.profile,
                 "Print where the emulated core's instructions went, by function: for the whole "
                 "job and for one of its phases (a frame)");
    app.add_option("--images", options.images, "Where the images are")->capture_default_str();
    app.add_option("--frames", options.frames, "Frames to stream (lumen)")
        ->check(CLI::Range(1, 100000))
        ->capture_default_str();
    app.add_flag("--focus", options.focus,
                 "Lumen: focus once, from infinity, on a chart at --distance, and check it");
    app.add_option("--distance", options.distance, "The chart's distance in metres (lumen --focus)")
        ->check(CLI::Range(0.08, 1000.0))
        ->capture_default_str();
    app.add_option("--out", options.out, "A .y4m file for the frames that reach the host (lumen)");
    app.add_option("--audio", options.audio,
                   "A .wav file for the microphones' stream that reaches the host (vigil)");

    const std::map<std::string, sim::cli::NeuronFault> faults{
        {"none", sim::cli::NeuronFault::kNone},
        {"slow", sim::cli::NeuronFault::kSlow},
        {"refuses", sim::cli::NeuronFault::kRefuses},
        {"stalls", sim::cli::NeuronFault::kStalls}};
    // The transformer turns the word into the enum value before it is stored, ignoring case: SLOW
    // gives kSlow. An unknown word is a parse error.
    app.add_option("--neuron-fault", options.neuronFault,
                   "all: Neuron beside the camera is slow, refuses the face detector or stalls")
        ->transform(CLI::CheckedTransformer(faults, CLI::ignore_case));

    std::string jobs = "Jobs:\n";
    for (const std::string& name : names) {
        const sim::cli::Job* job = sim::cli::FindJob(name);
        // Pads names to eight columns, so neuron gets two spaces. The subtraction is unsigned: a
        // name longer than eight characters would wrap it to a huge count.
        jobs += "  " + name + std::string(8 - name.size(), ' ') +
                (job != nullptr ? std::string(job->summary) : "(not in this build yet)") + "\n";
    }
    app.footer(jobs);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // CLI11 reports --help through a ParseError as well. exit() prints the help or the error
        // and gives the matching status, 0 for help.
        return app.exit(error);
    }
    // Unusable combinations end with 2, which keeps them apart from the 1 of a failed job.
    if (options.gdb && (options.native || firmware == "all")) {
        std::cerr << "socsim: --gdb waits on one emulated core: name one firmware, without "
                     "--native\n";
        return 2;
    }
    if (options.profile && (options.native || firmware == "all")) {
        std::cerr << "socsim: --profile counts one emulated core: name one firmware, without "
                     "--native\n";
        return 2;
    }
    const sim::cli::Job* job = sim::cli::FindJob(firmware);
    // A name can pass the validator and still have no job, since the list of names does not depend
    // on which jobs are registered.
    if (job == nullptr) {
        std::cerr << "socsim: the " << firmware << " job is not part of this build yet\n";
        return 2;
    }
    sim::cli::JobContext context(options, std::cout, std::cerr);
    int status = 1;
    try {
        status = job->run(context);
    } catch (const sim::Failure& failure) {
        std::cerr << "socsim: " << failure.what() << "\n";
        status = 1;
    }
    // Reached after a normal return and after a sim::Failure alike; the status is already settled
    // by then.
    context.Finish();
    return status;
} catch (const std::exception& error) {
    std::cerr << "socsim: " << error.what() << "\n";
    return 1;
}
