/*
 * Maps a temporary counts file shared with the emulator's plugin and turns the difference of two
 * snapshots into a table of functions. Attach sizes and maps the file for one image; before that,
 * Snapshot returns empty counts. Behind the file's header lie two arrays with a 64-bit count for
 * each four-byte slot of the image, first self, then with callees. Functions finds names through
 * the base and symbols of the image attached last, so both snapshots must come from that image.
 */
#include "sim/core/emulated/instruction_profile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>

#include <fmt/format.h>

#include "sim/core/failure.h"
#include "sim/profile/counts_layout.h"

namespace sim::emulated {

bool InstructionProfile::Available() {
    return std::filesystem::exists(SIM_PROFILE_PLUGIN);
}

InstructionProfile::InstructionProfile() {
    char name[] = "/tmp/socsim-profile-XXXXXX";
    fd_ = mkstemp(name);
    if (fd_ < 0)
        Fail("cannot make the profile's counts file");
    // mkstemp has written the real file name over the X's, so the path is taken only after it
    // returns.
    path_ = name;
}

InstructionProfile::~InstructionProfile() {
    Unmap();
    if (fd_ >= 0)
        close(fd_);
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
}

// Does nothing when no file is mapped, so the first Attach can call it too.
void InstructionProfile::Unmap() {
    if (header_)
        munmap(header_, mappedBytes_);
    header_ = nullptr;
    mappedBytes_ = 0;
}

void InstructionProfile::Attach(const Image& image) {
    const uint64_t base = image.linkAddress();
    // Rounded up so that a partial last word has a slot: 10 bytes give (10 + 3) / 4 = 3 slots.
    const uint64_t slots = (image.bytes().size() + 3) / 4;
    if (header_ && header_->base == base && header_->slots == slots)
        return;
    // The old mapping goes before the file shrinks, since touching a mapped page beyond the file's
    // end raises SIGBUS.
    Unmap();
    // Two arrays of `slots` counts follow the header: 3 slots need 2 * 3 * 8 = 48 bytes after it.
    const size_t bytes = sizeof(profile_counts_header) + 2 * slots * sizeof(uint64_t);
    // Truncating to nothing first zeroes what an earlier image counted.
    if (ftruncate(fd_, 0) != 0 || ftruncate(fd_, static_cast<off_t>(bytes)) != 0)
        Fail("cannot size the profile's counts file");
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    if (p == MAP_FAILED)
        Fail("cannot map the profile's counts file");
    header_ = static_cast<profile_counts_header*>(p);
    mappedBytes_ = bytes;
    header_->magic = PROFILE_COUNTS_MAGIC;
    header_->base = base;
    header_->slots = slots;
    base_ = base;
    functions_ = image.Functions();
}

std::string InstructionProfile::PluginArgument() const {
    return fmt::format("{},counts={}", SIM_PROFILE_PLUGIN, path_.string());
}

InstructionProfile::Counts InstructionProfile::Snapshot() const {
    Counts counts;
    if (!header_)
        return counts;
    // The emulator adds to these while the core runs; a snapshot is taken while it waits.
    __atomic_thread_fence(__ATOMIC_ACQUIRE);
    // One header past the start is the first self count; the counts with callees begin `slots`
    // entries later.
    const auto* self = reinterpret_cast<const uint64_t*>(header_ + 1);
    counts.total = header_->total;
    counts.outside = header_->outside;
    counts.self.assign(self, self + header_->slots);
    counts.withCallees.assign(self + header_->slots, self + 2 * header_->slots);
    return counts;
}

std::vector<InstructionProfile::Line> InstructionProfile::Functions(const Counts& from,
                                                                    const Counts& to) const {
    // A slot missing from `a` counts as zero, so a default-constructed `from` gives everything
    // since the image was attached.
    const auto delta = [](const std::vector<uint64_t>& a, const std::vector<uint64_t>& b,
                          size_t i) -> uint64_t {
        const uint64_t before = i < a.size() ? a[i] : 0;
        return i < b.size() ? b[i] - before : 0;
    };
    std::map<std::string, Line> byName;  // Clones of one function (.cold, a second copy) add up.
    Line unnamed{"(no function symbol)"};
    // Slots are visited in rising address order and `next` never moves back, which relies on
    // `functions_` being sorted by address.
    size_t next = 0;  // The first function that may hold the next slot.
    for (size_t i = 0; i < to.self.size(); ++i) {
        const uint64_t self = delta(from.self, to.self, i);
        const uint64_t withCallees = delta(from.withCallees, to.withCallees, i);
        if (!self && !withCallees)
            continue;
        const uint64_t address = base_ + 4 * i;
        // A symbol of size 0 is taken to cover one instruction: at 0x1000 it owns slot 0x1000, and
        // 0x1004 moves on to the next symbol.
        while (next < functions_.size() &&
               address >= functions_[next].address + std::max<uint64_t>(functions_[next].size, 4))
            ++next;
        Line* line = &unnamed;
        // An address in a gap before the next function stays with the unnamed line.
        if (next < functions_.size() && address >= functions_[next].address) {
            const std::string& name = functions_[next].name;
            line = &byName.try_emplace(name, Line{name}).first->second;
        }
        line->self += self;
        line->withCallees += withCallees;
    }
    std::vector<Line> lines;
    for (auto& [name, line] : byName)
        lines.push_back(std::move(line));
    if (unnamed.self || unnamed.withCallees)
        lines.push_back(unnamed);
    // Equal counts are ordered by name, so the same run always prints the same table.
    std::sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) {
        return a.self != b.self ? a.self > b.self : a.function < b.function;
    });
    return lines;
}

std::string InstructionProfile::Report(const Counts& from, const Counts& to, size_t top,
                                       const std::string& title, uint64_t repeats) const {
    // Zero repeats count as one, which keeps the divisions below defined.
    repeats = std::max<uint64_t>(repeats, 1);
    const uint64_t total = (to.total - from.total) / repeats;
    std::string text = fmt::format("{}: {} instructions in the image, {} outside it\n", title,
                                   total, (to.outside - from.outside) / repeats);
    text += fmt::format("{:>12} {:>6} {:>14}  {}\n", "self", "self%", "with callees", "function");
    const std::vector<Line> lines = Functions(from, to);
    for (size_t i = 0; i < lines.size() && i < top; ++i) {
        Line l = lines[i];
        l.self /= repeats;
        l.withCallees /= repeats;
        std::string name = l.function;
        // 87 characters and three dots make exactly the 90 allowed.
        if (name.size() > 90)
            name = name.substr(0, 87) + "...";
        text += fmt::format(
            "{:>12} {:>6.2f} {:>14}  {}\n", l.self,
            total ? 100.0 * static_cast<double>(l.self) / static_cast<double>(total) : 0.0,
            l.withCallees ? fmt::format("{}", l.withCallees) : "-", name);
    }
    return text;
}

}  // namespace sim::emulated
