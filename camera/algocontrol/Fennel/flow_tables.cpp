/*
 * Translates the frame's format codes, destination mask and DMA use flags into the numbers the
 * flow takes, using constant tables and no state. Each lookup has its own answer for an input
 * outside its table: -1 for a format, group 0 for a use flag and id 0 for a statistics DMA. The
 * tables are indexed by position, so the order of their rows is part of the contract with the
 * callers.
 */
#include "camera/algocontrol/Fennel/flow_tables.h"

namespace algocontrol::fennel {

sDmaFormat ColourOutputDmaFormat(uint32_t format) {
    switch (format) {
    case 0:
        return {20, 1};
    case 1:
        return {16, 1};
    case 18:
        return {21, 1};
    case 19:
        return {21, 0};
    case 25:
        return {19, 1};
    case 26:
        return {17, 0};
    case 27:
        return {18, 1};
    default:
        return {-1, 1};
    }
}

int32_t BackEndDmaFormat(uint32_t outFormat) {
    constexpr int32_t kMap[] = {16, 18, 17, 19, 20, 21, 5};
    return outFormat < sizeof(kMap) / sizeof(kMap[0]) ? kMap[outFormat] : -1;
}

int32_t RawDmaFormat(uint32_t code) {
    constexpr int32_t kMap[] = {0, 1, 2, 3, 9, -1, -1, 18, -1, -1, -1, 16, -1, -1, 10, 4};
    return code < sizeof(kMap) / sizeof(kMap[0]) ? kMap[code] : -1;
}

// Bits change places, so the mask can't be passed on as it is: 0x80FD becomes 0x2FD, with mask bit
// 15 landing on 3 and bit 7 on 9. Word bits 10 and 11 are no move's target, which leaves them free
// for the statistics enables.
uint32_t DestinationWord(uint32_t m, bool stats0, bool stats1, bool withOptional) {
    struct sMove {
        uint8_t from;
        uint8_t to;
    };
    constexpr sMove kMoves[] = {{0, 0}, {1, 1}, {2, 2},  {15, 3}, {3, 4},   {4, 5},   {5, 6},
                                {6, 7}, {7, 9}, {8, 13}, {9, 15}, {10, 17}, {11, 18}, {12, 19}};
    uint32_t w = 0;
    for (const sMove& move : kMoves)
        w |= (m >> move.from & 1u) << move.to;
    w |= static_cast<uint32_t>(stats0) << 10 | static_cast<uint32_t>(stats1) << 11;
    if (withOptional)
        w |= (m >> 16 & 1u) << 22;
    return w;
}

namespace {

// Preview and still DMA of each use flag; {0, 0} for none.
struct sDmaRow {
    sFlowDma preview;
    sFlowDma still;
};
// Row n belongs to use flag n. An empty pair is zeroed and so reads as group 0; test the group and
// not the id, because {4, 0} and {5, 0} are real DMAs. A row left out would shift the later flags
// and still compile, with the tail filled by zeros.
constexpr sDmaRow kDmaRows[kDmaEntries] = {
    {{1, 1}, {1, 1}},
    {{1, 2}, {1, 2}},
    {},
    {},
    {{1, 6}, {1, 6}},
    {{1, 7}, {1, 7}},
    {},
    {},
    {{3, 1}, {3, 1}},
    {{6, 5}, {6, 5}},
    {{6, 6}, {6, 6}},
    {{6, 1}, {6, 1}},
    {{9, 6}, {9, 6}},
    {{9, 9}, {9, 9}},
    {{3, 2}, {3, 2}},
    {{3, 4}, {3, 4}},
    {{6, 4}, {6, 4}},
    {{7, 5}, {}},
    {{7, 4}, {7, 4}},
    {{9, 8}, {9, 8}},
    {{1, 3}, {1, 3}},
    {{1, 8}, {1, 8}},
    {{}, {4, 0}},
    {{}, {4, 4}},
    {{4, 5}, {4, 5}},
    {{}, {5, 0}},
    {{6, 3}, {6, 3}},
    {{}, {6, 7}},
    {{11, 4}, {11, 4}},
    {{8, 3}, {}},
    {{8, 4}, {}},
    {{8, 6}, {}},
    {{8, 8}, {}},
    {{8, 10}, {}},
    {{8, 12}, {}},
    {},
    {{8, 5}, {}},
    {{8, 7}, {}},
    {{8, 9}, {}},
    {{8, 11}, {}},
    {{8, 13}, {}},
    {{8, 2}, {8, 2}},
};

}  // namespace

sFlowDma DmaOfEntry(size_t entry, bool still) {
    if (entry >= kDmaEntries)
        return {};
    return still ? kDmaRows[entry].still : kDmaRows[entry].preview;
}

uint8_t StatDmaId(size_t set, size_t flag) {
    // The second set's ids are the first set's plus 15, flag by flag.
    constexpr uint8_t kIds[2][kStatDmaFlags] = {{1, 9, 10, 12, 13, 4, 11},
                                                {16, 24, 25, 27, 28, 19, 26}};
    return set < 2 && flag < kStatDmaFlags ? kIds[set][flag] : 0;
}

}  // namespace algocontrol::fennel
