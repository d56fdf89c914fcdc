// The GPU firmware's figures:
//   raster.text_bytes: the code of the image (its boot code and text; the firmware's and the
//     kit's libraries when no image is built), against the 0x48000 bytes before the data segment;
//   raster.instructions_per_command.depth_1 and .depth_64: instructions that the firmware's own
//     code runs per compute command, one command in flight or 64, counted by callgrind over the
//     in-process firmware (build-machine instructions; the register accesses' model is left out).

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "sim/host/gpu/rig.h"

namespace {

using namespace raster::abi;
namespace fs = std::filesystem;

// Runs `commands` compute commands with `depth` of them in flight at a time.
int Child(uint32_t depth, uint32_t commands) {
    sim::gpu::Rig rig;
    rig.Build();
    if (!rig.Boot())
        return 1;
    auto& q = rig.host.AddQueue(kTypeCompute, 0, 128);
    uint32_t done = 0;
    while (done < commands) {
        const uint32_t batch = std::min(depth, commands - done);
        for (uint32_t i = 0; i < batch; i++)
            rig.host.PushWork(q, rig.host.ComputeStream(1 + (done + i) % 1000));
        rig.host.Submit(q);
        done += batch;
        const uint32_t want = q.stampValue;
        if (!rig.RunUntil([&] { return rig.host.Stamp(q) == want; }, sim::Milliseconds(50)))
            return 1;
    }
    return 0;
}

std::string Run(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, p)) > 0)
            out.append(buffer, n);
        pclose(p);
    }
    return out;
}

// The instructions of functions of the firmware (namespace raster) in a callgrind run.
long long FirmwareInstructions(const fs::path& self, uint32_t depth, uint32_t commands) {
    const fs::path out =
        fs::temp_directory_path() / ("raster-bench-" + std::to_string(getpid()) + ".out");
    // This valgrind cannot read the compiler's debug information: run a copy without it, whose
    // symbol table still names the functions.
    const fs::path copy = fs::temp_directory_path() / ("raster-bench-" + std::to_string(getpid()));
    if (std::system(
            ("llvm-strip-19 --strip-debug -o " + copy.string() + " " + self.string()).c_str()) != 0)
        return -1;
    const std::string run = "valgrind --tool=callgrind --callgrind-out-file=" + out.string() + " " +
                            copy.string() + " --child " + std::to_string(depth) + " " +
                            std::to_string(commands) + " >/dev/null 2>&1";
    const int ran = std::system(run.c_str());
    fs::remove(copy);
    if (ran != 0)
        return -1;
    const std::string table =
        Run("callgrind_annotate --threshold=100 --inclusive=no " + out.string() + " 2>/dev/null");
    fs::remove(out);
    long long total = 0;
    std::istringstream lines(table);
    for (std::string line; std::getline(lines, line);) {
        line.erase(0, line.find_first_not_of(' '));
        const auto colon = line.find(':');
        if (colon == std::string::npos || line.find("raster::", colon) == std::string::npos ||
            line.find("sim::", colon) != std::string::npos)
            continue;
        std::string number;
        for (char ch : line.substr(0, line.find_first_of(" (")))
            if (ch != ',')
                number += ch;
        if (!number.empty() && std::isdigit(static_cast<unsigned char>(number[0])))
            total += std::stoll(number);
    }
    return total;
}

long long TextBytes(const fs::path& build) {
    const fs::path image = build / "images" / "raster.elf";
    const fs::path a64 = build / "aarch64";
    std::string files;
    if (fs::exists(image)) {
        files = image.string();
    } else {
        for (const char* lib : {"gpu/libraster.a", "gpu/kit/libraster_kit.a", "kit/libkit.a",
                                "platform/libplatform.a"})
            if (fs::exists(a64 / lib))
                files += " " + (a64 / lib).string();
    }
    if (files.empty())
        return -1;
    const std::string table = Run("llvm-size-19 -A " + files + " 2>/dev/null");
    long long total = 0;
    std::istringstream lines(table);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string name;
        long long size;
        if (fields >> name >> size && (name.rfind(".text", 0) == 0 || name == ".plx_boot"))
            total += size;
    }
    return total;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--child")
        return Child(static_cast<uint32_t>(std::stoul(argv[2])),
                     static_cast<uint32_t>(std::stoul(argv[3])));
    const fs::path self = fs::read_symlink("/proc/self/exe");
    // build/<preset>/bench/raster_bench: the build folder is two levels up.
    const fs::path build = self.parent_path().parent_path().parent_path();
    int status = 0;
    const long long text = TextBytes(build);
    if (text >= 0)
        std::cout << "raster.text_bytes " << text << "\n";
    else
        std::cout << "raster: no AArch64 build to measure the text of\n";
    for (uint32_t depth : {1u, 64u}) {
        constexpr uint32_t kCommands = 128;
        const long long with = FirmwareInstructions(self, depth, kCommands);
        const long long without = FirmwareInstructions(self, depth, 0);
        if (with < 0 || without < 0) {
            std::cout << "raster: callgrind did not run (a build without sanitizers is needed)\n";
            status = 1;
            break;
        }
        std::cout << "raster.instructions_per_command.depth_" << depth << " "
                  << (with - without) / kCommands << "\n";
    }
    return status;
}
