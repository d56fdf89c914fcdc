// socsim-vigil: Vigil's own program, which `socsim vigil` runs. A kit firmware owns the process
// it runs in, so the firmware's native build lives here and not in socsim.

#include <iostream>
#include <string>

#include "sensorhub/image/vigil.h"
#include "sim/cli/vigil/vigil_script.h"
#include "sim/core/chip.h"
#include "sim/core/failure.h"

// The firmware never ends: its threads and run loops live until the process exits, which a leak
// check would report.
extern "C" const char* __lsan_default_options() {
    return "detect_leaks=0";
}

// socsim-vigil [--native] [--log] [IMAGES]: IMAGES is the folder of the images, build/images by
// default.
int main(int argc, char** argv) {
    sim::vigil_job::Options options{.images = SOCSIM_IMAGES, .nativeEntry = &vigil_native_entry};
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
        else if (!argument.starts_with("-"))
            options.images = argument;
        else {
            std::cerr
                << "usage: socsim-vigil [--native] [--trace] [--gdb] [--log] [images folder]\n";
            return 2;
        }
    }
    try {
        sim::Chip chip;
        const int status = sim::vigil_job::RunVigil(options, std::cout, chip);
        std::cout << std::flush;
        return status;
    } catch (const sim::Failure& failure) {
        std::cerr << "socsim: " << failure.what() << "\n";
        return 1;
    }
}
