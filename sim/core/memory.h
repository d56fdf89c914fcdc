#pragma once

// RAM. Each block lives in an anonymous shared file, so that an emulated core (another process)
// maps the very same pages and shared memory costs nothing; no file on disk outlives a run.
//
// On the native core the firmware uses bus addresses as pointers, so its blocks are mapped in
// place: at host address == bus address. Under AddressSanitizer that works from 0x01000000 to
// 0x7F000000.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace sim {

class Ram {
public:
    static constexpr uint64_t kInPlaceLow = 0x0100'0000;
    static constexpr uint64_t kInPlaceHigh = 0x7F00'0000;

    // `inPlace` maps the block at that host address; without it the system chooses. The size is
    // rounded up to whole pages. Fails the run when the memory cannot be had.
    Ram(std::string name, uint64_t size, std::optional<uint64_t> inPlace = std::nullopt);
    ~Ram();
    Ram(const Ram&) = delete;
    Ram& operator=(const Ram&) = delete;

    const std::string& name() const { return name_; }
    uint64_t size() const { return size_; }
    uint8_t* data() const { return data_; }
    std::span<uint8_t> bytes() const { return {data_, size_}; }
    // The file behind it, for a process that maps it too (as /proc/self/fd/N after inheriting it).
    // The block starts `kFileOffset` bytes into the file: an emulator that maps the whole file
    // writes its own boot data (QEMU's device tree, 1 MB) at the start, and must not hit RAM.
    int fd() const { return fd_; }
    static constexpr uint64_t kFileOffset = 2 << 20;

    // For a child forked from the process that made the blocks (a fuzz target's input run from a
    // booted firmware): every block of this process keeps, from here on, the child's writes to
    // itself, copied on write, and its file goes on holding what it held at the fork, for the
    // parent and the next child. A process that shares the files (an emulated core) sees none of
    // the child's writes after this.
    static void KeepWritesPrivate();

private:
    std::string name_;
    uint64_t size_;
    int fd_ = -1;
    uint8_t* data_ = nullptr;
    // The blocks that live in this process, newest first.
    Ram* next_ = nullptr;
    static Ram* blocks_;
};

}  // namespace sim
