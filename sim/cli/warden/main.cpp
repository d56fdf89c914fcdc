// socsim-warden: Warden's own program, which `socsim warden` runs. A kit firmware owns the
// process it runs in, so the firmware's native build lives here and not in socsim.

#include <filesystem>
#include <iostream>

#include "power/image/warden.h"
#include "sim/cli/firmware_main.h"
#include "sim/cli/warden/warden_script.h"

// The firmware never ends: its threads and work queues live until the process exits, which a
// leak check would report.
extern "C" const char* __lsan_default_options() {
    return "detect_leaks=0";
}

int main(int argc, char** argv) {
    sim::warden_job::Options options{.images = SOCSIM_IMAGES, .nativeEntry = &warden_native_entry};
    if (!sim::cli::FirmwareOptionsParse(argc, argv,
                                        "usage: socsim-warden [--native] [--gdb] [--trace] [--log] "
                                        "[--profile] [images folder]\n",
                                        options))
        return 2;
    if (!options.native && !std::filesystem::exists(options.images / "warden.bin")) {
        std::cout << "warden: " << (options.images / "warden.bin").string()
                  << " is missing; `make build` builds the images\n";
        return 1;
    }
    return sim::cli::FirmwareRun(options, &sim::warden_job::RunWarden);
}
