#pragma once

// The time-of-flight sensor's self-test register fields. Lists A, B and C are the sensor's; the
// five DNL lists are SYNTHETIC stand-ins of the maker's shape (74 fields each): every field the
// firmware reads back into a DNL frame, with made-up values that differ by list, and the rest
// filled with made-up settings of a block the sensor does not otherwise use. They cannot drive a
// real sensor.

#include <array>
#include <cstddef>
#include <cstdint>

namespace imx590 {

// {register, width in bits, shift, value}; a width of 8 or more is the whole byte.
struct sBistField {
    uint16_t reg;
    uint16_t width;
    uint16_t shift;
    uint16_t value;
};

constexpr std::array<sBistField, 6> kBistListA = {{{0x30EB, 4, 0, 0x05},
                                                   {0x30EB, 4, 0, 0x0C},
                                                   {0x300A, 8, 0, 0xFF},
                                                   {0x300B, 8, 0, 0xFF},
                                                   {0x30EB, 4, 0, 0x05},
                                                   {0x30EB, 4, 0, 0x09}}};
constexpr std::array<sBistField, 2> kBistListB = {{{0x5E88, 7, 0, 0x50}, {0x5E88, 1, 7, 0x01}}};
constexpr std::array<sBistField, 13> kBistListC = {{{0x0939, 5, 0, 0x01},
                                                    {0x093A, 8, 0, 0x21},
                                                    {0x093B, 8, 0, 0x10},
                                                    {0x093D, 5, 0, 0x00},
                                                    {0x093E, 8, 0, 0xFE},
                                                    {0x093F, 8, 0, 0xE8},
                                                    {0x6B00, 1, 0, 0x00},
                                                    {0x484B, 8, 0, 0x30},
                                                    {0x0065, 8, 0, 0xFF},
                                                    {0x094F, 8, 0, 0xFF},
                                                    {0x492C, 3, 0, 0x03},
                                                    {0x492C, 1, 4, 0x01},
                                                    {0x5EC3, 1, 0, 0x01}}};

constexpr size_t kDnlLists = 5;
constexpr size_t kDnlFields = 74;
using DnlList = std::array<sBistField, kDnlFields>;

// Each variant's two patch fields, applied to every list before the frames are prepared.
constexpr std::array<std::array<sBistField, 2>, 3> kDnlPatches = {{
    {{{0x0950, 4, 4, 13}, {0x0950, 4, 0, 1}}},
    {{{0x0950, 4, 4, 2}, {0x0950, 4, 0, 1}}},
    {{{0x0950, 4, 4, 1}, {0x0950, 4, 0, 3}}},
}};

// SYNTHETIC: list k.
constexpr DnlList DnlListMake(uint16_t k) {
    constexpr sBistField kRead[] = {
        {0x0064, 2, 0, 0}, {0x0065, 8, 0, 0}, {0x0131, 8, 0, 0}, {0x0300, 8, 0, 0},
        {0x0301, 8, 0, 0}, {0x0939, 6, 0, 0}, {0x093A, 8, 0, 0}, {0x093B, 8, 0, 0},
        {0x093D, 6, 0, 0}, {0x093E, 8, 0, 0}, {0x093F, 8, 0, 0}, {0x094E, 2, 0, 0},
        {0x094F, 8, 0, 0}, {0x0950, 4, 0, 0}, {0x0950, 4, 4, 0}, {0x0952, 5, 0, 0},
        {0x0953, 5, 0, 0}, {0xD2A8, 4, 0, 0}, {0xD2A9, 8, 0, 0}, {0xD2AA, 4, 0, 0},
        {0xD2AB, 8, 0, 0}, {0xD2AC, 4, 0, 0}, {0xD2AD, 8, 0, 0}, {0xD2AE, 4, 0, 0},
        {0xD2AF, 8, 0, 0},
    };
    DnlList list{};
    size_t n = 0;
    for (const sBistField& f : kRead) {
        const uint16_t mask = f.width >= 8 ? 0xFF : static_cast<uint16_t>((1u << f.width) - 1);
        list[n] = f;
        list[n].value = static_cast<uint16_t>((0x35 * (n + 1) + 0x11 * k) & mask);
        n++;
    }
    for (uint16_t i = 0; n < kDnlFields; i++, n++) {
        list[n] = {static_cast<uint16_t>(0x4A00 + i), 8, 0,
                   static_cast<uint16_t>((0x10 * k + 3 * i) & 0xFF)};
    }
    return list;
}

constexpr std::array<DnlList, kDnlLists> kDnlListData = {
    DnlListMake(0), DnlListMake(1), DnlListMake(2), DnlListMake(3), DnlListMake(4)};

}  // namespace imx590
