// Lumen's image size: lumen.text_bytes, the code of build/images/lumen.elf (its text sections
// and its boot code), as the size lister counts it.

#include <cstdio>
#include <filesystem>

#include "tests/bench/image_figures.h"

int main() {
    const auto image = bench::ImagesFolder() / "lumen.elf";
    if (!std::filesystem::exists(image)) {
        std::printf("(no lumen image yet: %s)\n", image.c_str());
        return 0;
    }
    std::printf("lumen.text_bytes %lld\n", bench::TextBytes(image));
    return 0;
}
