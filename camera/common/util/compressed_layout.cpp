/*
 * Builds the layout record of a compressed plane and reads it back from a pool one 64-bit word at
 * a time. The raw layout goes through the general builder. Reads of a whole record go through the
 * single-word getter, which checks the pool, plane, index and type. A refused read answers 0,
 * which a caller cannot tell from a stored 0.
 */
#include "camera/common/util/compressed_layout.h"

#include <cstring>

#include "camera/abi/buffer_pools.h"
#include "kfx/core/CLogger.h"
#include "kfx/core/CObject.h"

namespace {

// Counts the 64-bit fields that precede `compressType`, eight in all, so index 8 is already
// refused. The block copy below relies on these fields being contiguous.
constexpr size_t kLayoutWords = offsetof(sCompressBufferConfig, compressType) / sizeof(uint64_t);

}  // namespace

sCompressBufferConfig CompressedLayout(uint64_t tileMode, uint64_t headerMode, uint64_t dataOffset,
                                       uint64_t pitch, uint64_t dataSize, uint64_t headerOffset,
                                       uint64_t headerSize, uint64_t headerMode2) {
    return {tileMode,   headerMode,  dataOffset,
            pitch,      dataSize,    headerOffset,
            headerSize, headerMode2, CISP_COMPRESS_TYPE_COMP,
            0};
}

uint64_t CompressedPlaneBytes(const sCompressBufferConfig& c) {
    return c.dataOffset + c.dataSize + c.headerSize;
}

sCompressBufferConfig CompressedRawLayout(uint64_t headerStride, uint64_t lines,
                                          uint64_t payloadBytes) {
    const uint64_t headers = headerStride * lines;
    // The payload goes in the header region and the line headers in the data region. With 128
    // bytes for 1080 lines, `dataSize` and `headerOffset` are both 138240.
    return CompressedLayout(0, 0, 0, headerStride, headers, headers, payloadBytes, 0);
}

uint64_t CompressedLayoutWordGet(const CBufferPool* pool, size_t plane, size_t index,
                                 int debugLevel) {
    const sCompressBufferConfig* description = pool ? pool->Compression() : nullptr;
    if (!description) {
        if (debugLevel >= kDbgLevelWarning)
            CLogger::Error("WRN: ", __FILE_NAME__, __LINE__,
                           "compressConfig didn't be initialized\n");
        return 0;
    }
    // The plane bound must come first, since the type test indexes the description with it.
    if (plane >= kBufferMaxPlanes || index >= kLayoutWords ||
        description[plane].compressType != CISP_COMPRESS_TYPE_COMP) {
        if (debugLevel >= kDbgLevelError)
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "Wrong BufferPool compress type\n");
        return 0;
    }
    uint64_t word = 0;
    std::memcpy(&word, reinterpret_cast<const uint8_t*>(&description[plane]) + index * sizeof word,
                sizeof word);
    return word;
}

sCompressBufferConfig CompressedLayoutGet(const CBufferPool* pool, size_t plane, int debugLevel) {
    uint64_t words[kLayoutWords];
    // Each word repeats the checks, so a refused plane logs eight times.
    for (size_t i = 0; i < kLayoutWords; ++i)
        words[i] = CompressedLayoutWordGet(pool, plane, i, debugLevel);
    sCompressBufferConfig c{};
    std::memcpy(&c, words, sizeof words);
    // Set even when the words were refused, so the type does not show whether a layout was found.
    c.compressType = CISP_COMPRESS_TYPE_COMP;
    return c;
}
