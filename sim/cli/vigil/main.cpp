// socsim-vigil: Vigil's own program, which `socsim vigil` runs. A kit firmware owns the process
// it runs in, so the firmware's native build lives here and not in socsim.

#include <string_view>
#include <vector>

#include "sensorhub/image/vigil.h"
#include "sim/cli/firmware_main.h"
#include "sim/cli/vigil/vigil_script.h"

// The firmware never ends: its threads and run loops live until the process exits, which a leak
// check would report.
extern "C" const char* __lsan_default_options() {
    return "detect_leaks=0";
}

// socsim-vigil [--native] [--log] [--motion] [IMAGES]: IMAGES is the folder of the images,
// build/images by default.
int main(int argc, char** argv) {
    sim::vigil_job::Options options{.images = SOCSIM_IMAGES, .nativeEntry = &vigil_native_entry};
    // --audio PATH is Vigil's own; the rest are every firmware's.
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--audio" && i + 1 < argc)
            options.audio = argv[++i];
        else
            rest.push_back(argv[i]);
    }
    if (!sim::cli::FirmwareOptionsParse(
            static_cast<int>(rest.size()), rest.data(),
            "usage: socsim-vigil [--native] [--trace] [--gdb] [--log] [--profile] [--motion] "
            "[--audio out.wav] [images folder]\n",
            options))
        return 2;
    return sim::cli::FirmwareRun(options, &sim::vigil_job::RunVigil);
}
