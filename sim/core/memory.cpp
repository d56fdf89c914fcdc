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
    size_ = (size + page - 1) / page * page;
    auto fail = [&](const char* what) {
        char text[160];
        std::snprintf(text, sizeof text, "RAM %s (0x%llx bytes): %s: %s", name_.c_str(),
                      static_cast<unsigned long long>(size_), what, std::strerror(errno));
        Fail(text);
    };
    if (inPlace && (*inPlace < kInPlaceLow || *inPlace + size_ > kInPlaceHigh || *inPlace % page)) {
        errno = EINVAL;
        fail("cannot be mapped at its own address");
    }
    fd_ = memfd_create(name_.c_str(), MFD_CLOEXEC);
    if (fd_ < 0) {
        fail("memfd_create");
    }
    if (ftruncate(fd_, static_cast<off_t>(size_ + kFileOffset)) != 0) {
        close(fd_);
        fail("ftruncate");
    }
    void* want = inPlace ? reinterpret_cast<void*>(*inPlace) : nullptr;
    const int flags = MAP_SHARED | (inPlace ? MAP_FIXED_NOREPLACE : 0);
    void* got = mmap(want, size_, PROT_READ | PROT_WRITE, flags, fd_, kFileOffset);
    if (got == MAP_FAILED || (inPlace && got != want)) {
        if (got != MAP_FAILED) {
            munmap(got, size_);
        }
        close(fd_);
        fail(inPlace ? "the address is taken" : "mmap");
    }
    data_ = static_cast<uint8_t*>(got);
}

Ram::~Ram() {
    munmap(data_, size_);
    close(fd_);
}

}  // namespace sim
