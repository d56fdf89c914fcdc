#pragma once

// What the programs of the kit firmwares (socsim-vigil, socsim-warden) share: the words of their
// command line and the run of their job, which a failure of the simulation ends with status 1.

#include <iostream>
#include <string>

#include "sim/core/chip.h"
#include "sim/core/failure.h"

namespace sim::cli {

template <typename FirmwareOptions>
void SetMotion(FirmwareOptions& options) {
    if constexpr (requires { options.motion; })
        options.motion = true;
}

// Reads [--native] [--trace] [--gdb] [--log] [--profile] [--motion] [IMAGES] into `options`; an
// unknown
// option prints `usage` and gives false.
template <typename FirmwareOptions>
bool FirmwareOptionsParse(int argc, char** argv, const char* usage, FirmwareOptions& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--native")
            options.native = true;
        else if (argument == "--trace")
            options.trace = true;
        else if (argument == "--gdb")
            options.gdb = true;
        else if (argument == "--log")
            options.log = true;
        else if (argument == "--profile")
            options.profile = true;
        else if (argument == "--motion" && requires { options.motion; })
            SetMotion(options);
        else if (!argument.starts_with("-"))
            options.images = argument;
        else {
            std::cerr << usage;
            return false;
        }
    }
    return true;
}

// Runs `run(options, out, chip)` on a chip of its own; its status, or 1 when the simulation
// failed.
template <typename FirmwareOptions, typename Run>
int FirmwareRun(const FirmwareOptions& options, Run run) {
    try {
        sim::Chip chip;
        const int status = run(options, std::cout, chip);
        std::cout << std::flush;
        return status;
    } catch (const sim::Failure& failure) {
        std::cerr << "socsim: " << failure.what() << "\n";
        return 1;
    }
}

}  // namespace sim::cli
