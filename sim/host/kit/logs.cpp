/*
 * Walks the raw bytes of a structured-log slot entry by entry and record by record, rendering each
 * record's arguments to strings on the way; a separate step joins those with ticks, level and
 * format text into lines. Lengths read from the slot are compared with the bytes that remain
 * before they are used, so a truncated slot yields fewer records or arguments. System-log lines
 * arrive already decoded and only need formatting.
 */
#include "sim/host/kit/logs.h"

#include <cstdio>
#include <cstring>

namespace sim::host::kit {
namespace {

// 56 bits, low first: 3 of level, 44 of ticks, 9 of payload length.
constexpr size_t kHeader = 7;
// Two tag bytes and a 32-bit record count.
constexpr size_t kEntryHeader = 6;

std::string Hex(std::span<const uint8_t> bytes) {
    std::string text;
    char two[4];
    for (uint8_t b : bytes) {
        std::snprintf(two, sizeof two, "%02x", b);
        text += two;
    }
    return text;
}

// The arguments of an encoded block: flags, count, the items, then the strings' bytes.
std::vector<std::string> DecodeArguments(std::span<const uint8_t> block) {
    std::vector<std::string> out;
    if (block.size() < 2)
        return out;
    const uint8_t count = block[1];
    size_t at = 2;
    struct Pending {
        size_t index;
        uint16_t offset, length;
    };
    // A string item holds only an offset and length into an area whose start is known once all
    // items are walked, so its slot in the output is reserved now and filled afterwards.
    std::vector<Pending> strings;
    for (uint8_t i = 0; i < count && at + 2 <= block.size(); ++i) {
        const uint8_t type = block[at] >> 4, size = block[at + 1];
        at += 2;
        if (at + size > block.size())
            break;
        const std::span<const uint8_t> data = block.subspan(at, size);
        if (type == 0 && size <= 8) {
            uint64_t value = 0;
            std::memcpy(&value, data.data(), size);
            char text[48];
            std::snprintf(text, sizeof text, "%llu (0x%llx)",
                          static_cast<unsigned long long>(value),
                          static_cast<unsigned long long>(value));
            out.push_back(text);
        } else if (type == 2 && size == 4) {
            Pending p{out.size(), 0, 0};
            std::memcpy(&p.offset, data.data(), 2);
            std::memcpy(&p.length, data.data() + 2, 2);
            strings.push_back(p);
            out.emplace_back();
        } else {
            out.push_back(Hex(data));
        }
        at += size;
    }
    // The string area follows the items.
    const std::span<const uint8_t> area = block.subspan(std::min(at, block.size()));
    // A string reaching outside the area keeps its empty placeholder, so later arguments hold
    // their positions.
    for (const Pending& p : strings)
        if (p.offset + p.length <= area.size())
            out[p.index] =
                "\"" +
                std::string(reinterpret_cast<const char*>(area.data()) + p.offset, p.length) + "\"";
    return out;
}

}  // namespace

std::string FormatSystemLog(const std::vector<SystemLogLine>& lines) {
    std::string out;
    // The low three flag bits are the level; bit 31 marks the text as cut.
    for (const SystemLogLine& line : lines)
        out += line.location + " [" + std::to_string(line.flags & 7) + "] " + line.text +
               ((line.flags & (1u << 31)) ? " (cut)" : "") + "\n";
    return out;
}

std::vector<StructuredRecord> DecodeStructuredSlot(std::span<const uint8_t> slot) {
    std::vector<StructuredRecord> records;
    size_t at = 0;
    while (at + kEntryHeader <= slot.size()) {
        const uint8_t a = slot[at], b = slot[at + 1];
        uint32_t count;
        std::memcpy(&count, slot.data() + at + 2, 4);
        at += kEntryHeader;
        // A zero count ends the walk, so a zeroed tail adds no records.
        if (!count)
            break;
        for (uint32_t i = 0; i < count && at + kHeader <= slot.size(); ++i) {
            uint64_t header = 0;
            // Seven bytes go into the low end of a zeroed word, which relies on a little-endian
            // host.
            std::memcpy(&header, slot.data() + at, kHeader);
            const size_t payload = (header >> 47) & 0x1FF;
            // The payload starts with a 4-byte format offset, so less than 4 is invalid. The next
            // record can't be located without a good length; the records decoded so far are
            // returned.
            if (payload < 4 || at + kHeader + payload > slot.size())
                return records;
            StructuredRecord r{
                a, b, static_cast<uint32_t>(header & 7), (header >> 3) & ((uint64_t{1} << 44) - 1),
                0, {}};
            std::memcpy(&r.format, slot.data() + at + kHeader, 4);
            r.arguments = DecodeArguments(slot.subspan(at + kHeader + 4, payload - 4));
            records.push_back(std::move(r));
            at += kHeader + payload;
        }
    }
    return records;
}

std::string FormatStructuredLog(const std::vector<StructuredRecord>& records,
                                const FormatResolver& resolve) {
    std::string out;
    for (const StructuredRecord& r : records) {
        char head[64];
        std::snprintf(head, sizeof head, "%llu [%u] ", static_cast<unsigned long long>(r.ticks),
                      r.level);
        std::string format = resolve ? resolve(r.format) : std::string();
        if (format.empty()) {
            char id[24];
            std::snprintf(id, sizeof id, "format@0x%x", r.format);
            format = id;
        }
        // Arguments follow the format text and are not substituted into its placeholders.
        out += head + format;
        for (const std::string& argument : r.arguments)
            out += " " + argument;
        out += "\n";
    }
    return out;
}

}  // namespace sim::host::kit
