// socsim-vigil: Vigil's own program, which `socsim vigil` runs. A kit firmware owns the process
// it runs in, so the firmware's native build lives here and not in socsim.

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
    if (!sim::cli::FirmwareOptionsParse(
            argc, argv,
            "usage: socsim-vigil [--native] [--trace] [--gdb] [--log] [--motion] [images folder]\n",
            options))
        return 2;
    return sim::cli::FirmwareRun(options, &sim::vigil_job::RunVigil);
}
