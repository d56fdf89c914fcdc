// The room that Warden's image takes: its text as llvm-size counts it, and what the host loads
// below the data segment (boot page, text, read-only data, patch bay), whose room ends at the
// data segment's offset, 0x28000; warden.text_room_bytes is what the text leaves of that room.

#include <cstdio>
#include <filesystem>

#include "tests/bench/image_figures.h"

namespace {

constexpr long long kRoom = 0x28000;

}  // namespace

int main() {
    const auto image = bench::ImagesFolder() / "warden.elf";
    if (!std::filesystem::exists(image)) {
        std::printf("(no warden image yet: %s)\n", image.c_str());
        return 0;
    }
    const long long text = bench::ReadOnlyBytes(image);
    std::printf("warden.text_bytes %lld\n", text);
    std::printf("warden.text_room_bytes %lld\n", kRoom - text);
    const long long start = bench::Symbol(image, "_plx_image_start");
    const long long end = bench::Symbol(image, "__init_array_end");
    if (start >= 0 && end >= 0)
        std::printf("warden.below_data_bytes %lld\n", end - start);
    if (text > kRoom || (start >= 0 && end - start > kRoom)) {
        std::fprintf(stderr, "warden: the image outgrew its room of %lld bytes\n", kRoom);
        return 1;
    }
    return 0;
}
