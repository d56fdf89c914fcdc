// The room that Warden's image takes: its text as llvm-size counts it, and what the host loads
// below the data segment (boot page, text, read-only data, patch bay), whose room ends at the
// data segment's offset, 0x28000.

#include <cstdio>
#include <filesystem>

#include "tests/bench/image_figures.h"

int main() {
    const auto image = bench::ImagesFolder() / "warden.elf";
    if (!std::filesystem::exists(image)) {
        std::printf("(no warden image yet: %s)\n", image.c_str());
        return 0;
    }
    std::printf("warden.text_bytes %lld\n", bench::ReadOnlyBytes(image));
    const long long start = bench::Symbol(image, "_plx_image_start");
    const long long end = bench::Symbol(image, "__init_array_end");
    if (start >= 0 && end >= 0)
        std::printf("warden.below_data_bytes %lld\n", end - start);
    return 0;
}
