#include "neural/drivers/td/td_codec.h"

#include <cstring>

#include "kfx/core/CLogger.h"

namespace nxr_td {
namespace {

struct sGroup {
    uint32_t address;
    uint32_t words;
};
// The groups that a generated TD carries, in order.
constexpr sGroup kGroups[] = {
    {0x0, 11},    {0x4800, 9},  {0x8800, 5},  {0xC800, 9},  {0x10800, 5},
    {0x18800, 3}, {0x18880, 3}, {0x18900, 3}, {0x18980, 3}, {0x18A00, 3},
    {0x18A80, 3}, {0x18B00, 3}, {0x18B80, 3},
};
static_assert(sizeof(kGroups) / sizeof(kGroups[0]) == 13);

uint32_t Word(const uint8_t* bytes, size_t offset) {
    uint32_t w;
    std::memcpy(&w, bytes + offset, 4);
    return w;
}

}  // namespace

eParse Parse(const uint8_t* td, size_t size, NXRRegs_t* image, nxr_TD_HEADER_t* header,
             bool verbose, bool log) {
    *header = {};
    if (size < kTdHeaderBytes)
        return eParse::kShort;
    std::memcpy(header, td, kTdHeaderBytes);
    size_t used = kTdHeaderBytes;
    if (kTDE.Get(header->Hdr4)) {
        if (size < sizeof(nxr_TD_HEADER_t))
            return eParse::kShort;
        header->Hdr7 = Word(td, kTdHeaderBytes);
        used = sizeof(nxr_TD_HEADER_t);
    }
    if (verbose && log)
        CLogger::Print("td size %zu while usedSize %d\n", size, static_cast<int>(used));
    while (used < size) {
        if (used + 4 > size)
            return eParse::kGroupOverrunsTd;
        const uint32_t command = Word(td, used);
        const uint32_t count = static_cast<uint32_t>(kGroupCount.Get(command)) + 1;
        const uint32_t first = static_cast<uint32_t>(kGroupAddress.Get(command)) / 4;
        if (log)
            CLogger::Print("regCount %d\n", static_cast<int>(count - 1));
        if (used + 4 + 4 * size_t{count} > size)
            return eParse::kGroupOverrunsTd;
        if (size_t{first} + count > kRegisterWords)
            return eParse::kGroupOverrunsImage;
        for (uint32_t i = 0; i < count; i++) {
            image->word[first + i] = Word(td, used + 4 + 4 * i);
            if (verbose && log)
                CLogger::Print("reg addr 0x%x with value 0x%x\n",
                               static_cast<uint32_t>(kGroupAddress.Get(command)) + 4 * i,
                               image->word[first + i]);
        }
        used += 4 * size_t{count} + 4;
        if (verbose && log)
            CLogger::Print("td size %zu while usedSize %d\n", size, static_cast<int>(used));
    }
    return eParse::kOk;
}

bool Generate(uint8_t* out, size_t room, size_t* written, const NXRRegs_t& image,
              const nxr_TD_HEADER_t& header) {
    const size_t h = HeaderBytesOf(header);
    if (h > room)
        return false;
    std::memcpy(out, &header, h);
    size_t at = h;
    for (const sGroup& group : kGroups) {
        const size_t bytes = 4 * (size_t{group.words} + 1);
        if (at + bytes > room)
            return false;
        const uint32_t command = static_cast<uint32_t>(kGroupCount.Put(group.words - 1) |
                                                       kGroupAddress.Put(group.address));
        std::memcpy(out + at, &command, 4);
        std::memcpy(out + at + 4, &image.word[group.address / 4], 4 * size_t{group.words});
        at += bytes;
    }
    *written = at;
    return true;
}

}  // namespace nxr_td
