#pragma once

// The module memory that a sensor shows through a window one page at a time: a page is selected
// (the select step is the sensor's: a page write alone, or a load and a ready poll besides), then
// read through the window. Every sensor driver with such a memory reads it through `Read`.

#include <algorithm>
#include <cstdint>

namespace sensor_memory {

struct sPagedLayout {
    uint32_t pageSize = 64;
    // Where a request starts at 0 and is whole pages, each page is read at once; otherwise in
    // groups of `group` bytes (a group that starts off a page boundary may run past it) or, with
    // `groupsEndAtPage`, in groups that end where their page does.
    uint32_t group = 4;
    bool groupsEndAtPage = false;
    // Whether the first group selects its page where it does not start on a page boundary (a
    // sensor that leaves this off reads its first group from the page already selected).
    bool selectFirst = true;
    // Whether a failed step ends the read; otherwise every step is made and the first failure is
    // answered.
    bool stopOnFailure = false;
};

// Reads `length` bytes from `offset` (the caller keeps them within the memory and its copy):
// `select(page)` and `read(windowOffset, at, count)` answer 0 for success. Answers 0 or the first
// failure.
template <class Select, class WindowRead>
int Read(const sPagedLayout& layout, uint32_t offset, uint32_t length, Select&& select,
         WindowRead&& read) {
    const uint32_t page = layout.pageSize;
    int first = 0;
    const auto step = [&](int status) {
        first = first != 0 ? first : status;
        return status == 0 || !layout.stopOnFailure;
    };
    if (offset == 0 && length % page == 0) {
        for (uint32_t at = 0; at < length; at += page) {
            if (!step(select(at / page)) || !step(read(0u, at, page))) {
                return first;
            }
        }
        return first;
    }
    const uint32_t end = offset + length;
    for (uint32_t at = offset; at < end;) {
        if (((at == offset && layout.selectFirst) || at % page == 0) && !step(select(at / page))) {
            return first;
        }
        uint32_t count = std::min(layout.group, end - at);
        if (layout.groupsEndAtPage) {
            count = std::min(count, page - at % page);
        }
        if (!step(read(at % page, at, count))) {
            return first;
        }
        at += count;
    }
    return first;
}

}  // namespace sensor_memory
