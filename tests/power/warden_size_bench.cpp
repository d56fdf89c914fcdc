// The room that Warden's code takes: the text of the firmware's own code as built for the
// images, and the text of the whole image once it is linked.

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

// The total text of an ELF file or an archive of them, as llvm-size reports it.
long TextBytes(const std::filesystem::path& file) {
    const std::string command = "llvm-size-19 -t '" + file.string() + "' 2>/dev/null | tail -1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return -1;
    long text = -1;
    if (std::fscanf(pipe, "%ld", &text) != 1)
        text = -1;
    pclose(pipe);
    return text;
}

}  // namespace

int main() {
    // This program is build/native/bench/warden_size_bench.
    const std::filesystem::path build =
        std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path().parent_path();
    const auto image = build / "images" / "warden.elf";
    const auto library = build / "aarch64" / "power" / "libpower.a";
    if (std::filesystem::exists(image)) {
        std::printf("warden.text_bytes %ld\n", TextBytes(image));
    } else {
        std::printf("(no warden image yet: %s)\n", image.c_str());
    }
    if (std::filesystem::exists(library)) {
        std::printf("warden.own_code_text_bytes %ld\n", TextBytes(library));
    }
    return 0;
}
