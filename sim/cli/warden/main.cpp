// socsim-warden: Warden's own program, which `socsim warden` runs. A kit firmware owns the
// process it runs in, so the firmware's native build lives here and not in socsim.

#include <filesystem>
#include <iostream>
#include <string>

#include "power/image/warden.h"
#include "sim/cli/warden/warden_script.h"
#include "sim/core/chip.h"
#include "sim/core/failure.h"

// The firmware never ends: its threads and work queues live until the process exits, which a
// leak check would report.
extern "C" const char* __lsan_default_options() {
    return "detect_leaks=0";
}

int main(int argc, char** argv) {
    sim::warden_job::Options options{.images = SOCSIM_IMAGES, .nativeEntry = &warden_native_entry};
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--native")
            options.native = true;
        else if (argument == "--gdb")
            options.gdb = true;
        else if (argument == "--trace")
            options.trace = true;
        else if (argument == "--log")
            options.log = true;
        else if (!argument.starts_with("-"))
            options.images = argument;
        else {
            std::cerr
                << "usage: socsim-warden [--native] [--gdb] [--trace] [--log] [images folder]\n";
            return 2;
        }
    }
    if (!options.native && !std::filesystem::exists(options.images / "warden.bin")) {
        std::cout << "warden: " << (options.images / "warden.bin").string()
                  << " is missing; `make build` builds the images\n";
        return 1;
    }
    try {
        sim::Chip chip;
        const int status = sim::warden_job::RunWarden(options, std::cout, chip);
        std::cout << std::flush;
        return status;
    } catch (const sim::Failure& failure) {
        std::cerr << "socsim: " << failure.what() << "\n";
        return 1;
    }
}
