// The room that Warden's image takes: its text as llvm-size counts it, and what the host loads
// below the data segment (boot page, text, read-only data, patch bay), whose room ends at the
// data segment's offset, 0x28000.

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

long Run(const std::string& command) {
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return -1;
    long value = -1;
    if (std::fscanf(pipe, "%li", &value) != 1)
        value = -1;
    pclose(pipe);
    return value;
}

// The total text of an ELF file, as llvm-size reports it.
long TextBytes(const std::filesystem::path& file) {
    return Run("llvm-size-19 -t '" + file.string() + "' 2>/dev/null | tail -1");
}

// The address of a symbol of an ELF file.
long Symbol(const std::filesystem::path& file, const char* name) {
    return Run("llvm-nm-19 '" + file.string() + "' 2>/dev/null | awk '$3 == \"" + name +
               "\" { print \"0x\" $1 }'");
}

}  // namespace

int main() {
    // This program is build/native/bench/warden_size_bench.
    const std::filesystem::path build =
        std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path().parent_path();
    const auto image = build / "images" / "warden.elf";
    if (!std::filesystem::exists(image)) {
        std::printf("(no warden image yet: %s)\n", image.c_str());
        return 0;
    }
    std::printf("warden.text_bytes %ld\n", TextBytes(image));
    const long start = Symbol(image, "_plx_image_start");
    const long end = Symbol(image, "__init_array_end");
    if (start >= 0 && end >= 0)
        std::printf("warden.below_data_bytes %ld\n", end - start);
    return 0;
}
