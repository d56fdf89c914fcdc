// The layout of a crash log: header, sections and trailer. Everything here runs with interrupts
// masked in a firmware that may be broken: no lock, no allocation.

#include <algorithm>

#include "kit/endpoints/crashlog.h"
#include "platform/arithmetic.h"

namespace {

constexpr size_t kSectionAlignment = 16;

// Only a crash log in the making is marked; a writer called at any other time just writes less.
bool collecting = false;
bool truncated = false;

PLX_crashlog_header* header_of(std::span<std::byte> buffer) {
    return reinterpret_cast<PLX_crashlog_header*>(buffer.data());
}

}  // namespace

void plx_crashlog_mark_truncated() {
    if (collecting)
        truncated = true;
}

bool plx_crashlog_truncated() {
    return truncated;
}

void plx_crashlog_set_collecting(bool on) {
    collecting = on;
    if (on)
        truncated = false;
}

size_t plx_crashlog_compose(std::span<std::byte> buffer, uint32_t kind,
                            const plx_list<plx_crashlog_section>& sections) {
    auto* header = header_of(buffer);
    *header = {
        .magic = PLX_CRASHLOG_MAGIC,
        .version = PLX_CRASHLOG_VERSION,
        .length = sizeof(PLX_crashlog_header),
        .flags = (kind & PLX_crashlog_header::kKindMask) | PLX_crashlog_header::kWriting,
        .second_pc = 0,
        .second_kind = 0,
        .incomplete = 0xFFFFFFFF,
    };
    if (buffer.size() > 2 * sizeof(PLX_crashlog_header)) {
        // The header and the trailer take 32 bytes each.
        size_t room =
            platform::AlignDown(buffer.size() - 2 * sizeof(PLX_crashlog_header), kSectionAlignment);
        for (const plx_crashlog_section* s = sections.head; s; s = s->next) {
            if (room < sizeof(PLX_crashlog_section_header)) {
                plx_crashlog_mark_truncated();
                break;
            }
            std::byte* at = buffer.data() + header->length;
            // The word at offset 4 is left as it is: it keeps the buffer's fill.
            auto* section = reinterpret_cast<PLX_crashlog_section_header*>(at);
            section->tag = s->tag;
            section->version = s->version;
            section->length = sizeof(PLX_crashlog_section_header);
            header->length += sizeof(PLX_crashlog_section_header);
            room -= sizeof(PLX_crashlog_section_header);

            std::span<std::byte> body(at + sizeof(PLX_crashlog_section_header), room);
            size_t written = s->writer(s->argument, body);
            if (written >= room) {
                plx_crashlog_mark_truncated();
                written = room;
            }
            if (!written)
                continue;
            const size_t padded = platform::AlignUp(written, kSectionAlignment);
            std::fill(body.begin() + written, body.begin() + padded, std::byte{0});
            section->length += padded;
            header->length += padded;
            room -= padded;
        }
    }
    plx_crashlog_finish(buffer);
    return header->length;
}

void plx_crashlog_finish(std::span<std::byte> buffer) {
    auto* header = header_of(buffer);
    if (header->length + sizeof(PLX_crashlog_header) > buffer.size())
        return;
    header->incomplete = 0;
    header->length += sizeof(PLX_crashlog_header);
    header->flags &= ~PLX_crashlog_header::kWriting;
    if (truncated && collecting)
        header->flags |= PLX_crashlog_header::kTruncated;
    std::copy_n(buffer.data(), sizeof(PLX_crashlog_header),
                buffer.data() + header->length - sizeof(PLX_crashlog_header));
}
