#pragma once

// Where a firmware's instructions go on the emulated core. QEMU loads a counting plugin
// (sim/profile) that adds every instruction of the image to its own count, and every call's
// instructions to the function it entered, in a file that this class maps; a snapshot can be
// taken whenever the core waits on the simulator, which is at every device access, so a phase of
// a job (a frame, a round trip) is the difference of two snapshots.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "sim/core/emulated/image.h"

struct profile_counts_header;

namespace sim::emulated {

class InstructionProfile {
public:
    // Whether the plugin was built beside the simulator.
    static bool Available();

    InstructionProfile();
    ~InstructionProfile();
    InstructionProfile(const InstructionProfile&) = delete;
    InstructionProfile& operator=(const InstructionProfile&) = delete;

    // Counts the instructions of `image` from now on. The counts go on across a reset into the
    // same image; another image starts them afresh.
    void Attach(const Image& image);
    // QEMU's -plugin argument.
    std::string PluginArgument() const;

    struct Counts {
        uint64_t total = 0;    // In the image.
        uint64_t outside = 0;  // Elsewhere: the monitor, and code outside the image.
        std::vector<uint64_t> self;
        std::vector<uint64_t> withCallees;
    };
    Counts Snapshot() const;

    struct Line {
        std::string function;
        uint64_t self = 0;
        uint64_t withCallees = 0;  // 0 when no call entered it.
    };
    // The functions of what ran from `from` to `to`, most instructions first.
    std::vector<Line> Functions(const Counts& from, const Counts& to) const;
    // The first `top` of them as a table, with a header line that says what it covers; each
    // count divided by `repeats`, for a phase that ran that many times.
    std::string Report(const Counts& from, const Counts& to, size_t top, const std::string& title,
                       uint64_t repeats = 1) const;

private:
    void Unmap();

    std::filesystem::path path_;
    int fd_ = -1;
    profile_counts_header* header_ = nullptr;
    size_t mappedBytes_ = 0;
    uint64_t base_ = 0;
    std::vector<Image::Symbol> functions_;
};

}  // namespace sim::emulated
