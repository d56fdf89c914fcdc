// socsim: boots a firmware image on the emulated core, runs its main job as the host would, and
// exits 0 only when the result was right.

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <filesystem>
#include <iostream>
#include <string>

#include "sim/cli/job.h"
#include "sim/core/failure.h"

namespace {

// build/images, beside the build/bin that holds this program.
std::filesystem::path DefaultImages() {
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        return "build/images";
    }
    return self.parent_path().parent_path() / "images";
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{
        "Boots a coprocessor's firmware image on the emulated core and runs its main job "
        "as the host would. Exits 0 only when the result was right."};
    app.require_subcommand(1, 1);
    sim::cli::Options options;
    options.images = DefaultImages();
    app.add_flag("--log", options.log, "Print the firmware's log, in virtual time");
    app.add_flag("--trace", options.trace, "Print register accesses and host messages");
    app.add_flag("--gdb", options.gdb, "Start the core stopped and wait for gdb-multiarch");
    app.add_option("--images", options.images, "Where the images are")->capture_default_str();

    for (std::string_view firmware : sim::cli::kFirmwares) {
        const sim::cli::Job* job = sim::cli::FindJob(firmware);
        app.add_subcommand(std::string(firmware),
                           job != nullptr ? std::string(job->summary) : "(not in this build yet)");
    }

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        return app.exit(error);
    }
    const std::string firmware = app.get_subcommands().front()->get_name();
    const sim::cli::Job* job = sim::cli::FindJob(firmware);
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
    context.Finish();
    return status;
}
