#pragma once

// Builds a block's default register list at compile time: {register offset, value} pairs as
// LoadRegisterSettings walks them. The chip maker's lists are not ours; these are synthetic, of
// the stated length, and hold every value that the drivers' descriptions name:
//
// - spans of whole registers, each written once with the neutral value 0 unless a named row
//   gives its value (table ports inside a span are left to the fills);
// - table fills: the table's control word (index 0, auto-increment, one component or all), then
//   runs of writes to its data port with a value that is neutral for that table. The last fill
//   of a list takes whatever writes the stated length leaves, wrapping over the table's entries.
//
// Real lists replace these without a change of code: the drivers see only the pairs.

#include <array>
#include <cstddef>
#include <cstdint>

#include "camera/abi/isp_register_map.h"

namespace isp_defaults {

struct sSpan {
    uint32_t first;
    uint32_t last;  // inclusive
};

struct sRow {
    uint32_t offset;
    uint32_t value;
};

// Entry i of the fill of one component is value + step x (i mod entries), capped at cap.
struct sFill {
    uint32_t table;
    uint32_t component;  // 0: every component; k: component k - 1 only
    uint32_t value;
    uint32_t step;
    uint32_t cap;
};

constexpr bool IsTablePort(uint32_t offset) {
    for (const sIspTableInfo& t : kIspTables) {
        if (offset == t.controlPort || offset == t.controlPort + 4) {
            return true;
        }
    }
    return false;
}

constexpr uint32_t SpanPairs(const sSpan* spans, size_t count) {
    uint32_t pairs = 0;
    for (size_t s = 0; s < count; s++) {
        for (uint32_t o = spans[s].first; o <= spans[s].last; o += 4) {
            pairs += IsTablePort(o) ? 0 : 1;
        }
    }
    return pairs;
}

// Pairs of every fill but the last, which takes the rest.
constexpr uint32_t FillPairs(const sFill* fills, size_t count) {
    uint32_t pairs = 0;
    for (size_t f = 0; f + 1 < count; f++) {
        pairs += 1 + kIspTables[fills[f].table].entries;
    }
    return pairs;
}

template <size_t Pairs, size_t Spans, size_t Rows, size_t Fills>
constexpr std::array<uint32_t, 2 * Pairs> Build(const sSpan (&spans)[Spans],
                                                const sRow (&rows)[Rows],
                                                const sFill (&fills)[Fills]) {
    std::array<uint32_t, 2 * Pairs> out{};
    size_t n = 0;
    auto put = [&](uint32_t offset, uint32_t value) {
        out[n++] = offset;
        out[n++] = value;
    };
    for (const sSpan& span : spans) {
        for (uint32_t o = span.first; o <= span.last; o += 4) {
            if (IsTablePort(o)) {
                continue;
            }
            uint32_t value = 0;
            for (const sRow& row : rows) {
                if (row.offset == o) {
                    value = row.value;
                }
            }
            put(o, value);
        }
    }
    for (size_t f = 0; f < Fills; f++) {
        const sFill& fill = fills[f];
        const sIspTableInfo& t = kIspTables[fill.table];
        const uint32_t select = t.components == 1 ? 0 : fill.component;
        put(t.controlPort, (select << 24) | 0x10000);
        const size_t writes = f + 1 < Fills ? t.entries : Pairs - n / 2;
        for (size_t i = 0; i < writes; i++) {
            const uint64_t v = fill.value + uint64_t{fill.step} * (i % t.entries);
            put(t.controlPort + 4, static_cast<uint32_t>(v < fill.cap ? v : fill.cap));
        }
    }
    return out;
}

}  // namespace isp_defaults
