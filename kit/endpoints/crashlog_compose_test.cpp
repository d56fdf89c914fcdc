#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kit/endpoints/crashlog.h"

namespace {

size_t fill_with(void* argument, std::span<std::byte> body) {
    const size_t wanted = reinterpret_cast<uintptr_t>(argument);
    const size_t n = std::min(wanted, body.size());
    std::memset(body.data(), 0xA5, n);
    if (n < wanted)
        plx_crashlog_mark_truncated();
    return n;
}

plx_crashlog_section section(uint32_t tag, size_t bytes) {
    return {tag, 0x100, fill_with, reinterpret_cast<void*>(uintptr_t{bytes}), nullptr, nullptr};
}

PLX_crashlog_header header_at(const std::vector<std::byte>& buffer, size_t offset) {
    PLX_crashlog_header h;
    std::memcpy(&h, buffer.data() + offset, sizeof h);
    return h;
}

// A 1024-byte buffer: the header, sections in 960 bytes of room, padded to 16, and the trailer.
TEST(CrashLogLayout, SectionsPadAndTheLastIsCutToTheRoom) {
    plx_crashlog_section sections[] = {section('Aaaa', 5), section('Bbbb', 600),
                                       section('Cccc', 500), section('Dddd', 1)};
    plx_list<plx_crashlog_section> list;
    for (auto& s : sections)
        list.append(&s);
    std::vector<std::byte> buffer(1024, std::byte{PLX_CRASHLOG_FILL});
    plx_crashlog_set_collecting(true);
    const size_t used = plx_crashlog_compose(buffer, PLX_CRASH_ABORT, list);
    plx_crashlog_set_collecting(false);

    // 32 + (16 + 16) + (16 + 608) + (16 + the 288 left): no room for 'Dddd'; then the trailer.
    EXPECT_EQ(used, 32u + 32 + 624 + 304 + 32);
    EXPECT_EQ(used, buffer.size());
    const PLX_crashlog_header head = header_at(buffer, 0);
    EXPECT_EQ(head.magic, PLX_CRASHLOG_MAGIC);
    EXPECT_EQ(head.length, used);
    EXPECT_EQ(head.flags, PLX_CRASH_ABORT | PLX_crashlog_header::kTruncated);
    EXPECT_EQ(head.incomplete, 0u);
    const PLX_crashlog_header trailer = header_at(buffer, used - 32);
    EXPECT_EQ(std::memcmp(&head, &trailer, sizeof head), 0);

    PLX_crashlog_section_header first;
    std::memcpy(&first, buffer.data() + 32, sizeof first);
    EXPECT_EQ(first.length, 32u);  // 5 bytes of body padded to 16.
    uint32_t untouched;
    std::memcpy(&untouched, buffer.data() + 36, 4);
    EXPECT_EQ(untouched, 0xEFEFEFEFu);             // The header word that nothing writes.
    EXPECT_EQ(buffer[32 + 16 + 5], std::byte{0});  // Padding is zeros.
}

}  // namespace
