/*
 * Backs each block of RAM with an anonymous file and maps it shared, either at a requested host
 * address or wherever the system puts it. The constructor links the block into a list for the
 * whole process and the destructor takes it out. KeepWritesPrivate walks that list in a forked
 * child and swaps each mapping for a private one.
 */
#include "sim/core/memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "sim/core/failure.h"

namespace sim {

Ram::Ram(std::string name, uint64_t size, std::optional<uint64_t> inPlace)
    : name_(std::move(name)) {
    const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    // With pages of 4096 bytes, a size of 5000 becomes 9095 / 4096 * 4096 = 8192.
    size_ = (size + page - 1) / page * page;
    auto fail = [&](const char* what) {
        char text[160];
        std::snprintf(text, sizeof text, "RAM %s (0x%llx bytes): %s: %s", name_.c_str(),
                      static_cast<unsigned long long>(size_), what, std::strerror(errno));
        Fail(text);
    };
    if (inPlace && (*inPlace < kInPlaceLow || *inPlace + size_ > kInPlaceHigh || *inPlace % page)) {
        // No system call has failed here, so errno is set by hand for the text that fail builds
        // from it.
        errno = EINVAL;
        fail("cannot be mapped at its own address");
    }
    fd_ = memfd_create(name_.c_str(), MFD_CLOEXEC);
    if (fd_ < 0) {
        fail("memfd_create");
    }
    if (ftruncate(fd_, static_cast<off_t>(size_ + kFileOffset)) != 0) {
        // The destructor does not run for a block whose constructor fails, so the file is closed
        // here.
        close(fd_);
        fail("ftruncate");
    }
    void* want = inPlace ? reinterpret_cast<void*>(*inPlace) : nullptr;
    const int flags = MAP_SHARED | (inPlace ? MAP_FIXED_NOREPLACE : 0);
    void* got = mmap(want, size_, PROT_READ | PROT_WRITE, flags, fd_, kFileOffset);
    // A kernel that does not know MAP_FIXED_NOREPLACE takes the address as a hint and may map
    // elsewhere, which counts as a failure too.
    if (got == MAP_FAILED || (inPlace && got != want)) {
        if (got != MAP_FAILED) {
            munmap(got, size_);
        }
        close(fd_);
        fail(inPlace ? "the address is taken" : "mmap");
    }
    data_ = static_cast<uint8_t*>(got);
    next_ = blocks_;
    blocks_ = this;
}

Ram::~Ram() {
    // Walking the links rather than the blocks lets the newest block, held by blocks_ itself, be
    // unlinked like the others.
    for (Ram** at = &blocks_; *at != nullptr; at = &(*at)->next_) {
        if (*at == this) {
            *at = next_;
            break;
        }
    }
    munmap(data_, size_);
    close(fd_);
}

Ram* Ram::blocks_ = nullptr;

void Ram::KeepWritesPrivate() {
    for (Ram* r = blocks_; r != nullptr; r = r->next_) {
        // The same file at the same address, mapped privately: what the child reads is what the
        // block held, and what it writes stays in its own pages.
        void* got = mmap(r->data_, r->size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_FIXED,
                         r->fd_, kFileOffset);
        // The address must stay the same, since pointers from data() remain in use. Blocks made
        // after this call are mapped shared again.
        if (got != r->data_) {
            char text[160];
            std::snprintf(text, sizeof text, "RAM %s: no private mapping: %s", r->name_.c_str(),
                          std::strerror(errno));
            Fail(text);
        }
    }
}

}  // namespace sim
