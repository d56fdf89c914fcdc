#include "camera/depth/filter/reference_frame.h"

#include <lz4.h>

#include <climits>
#include <cstring>

namespace depth {
namespace {

uint32_t ReadU32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

uint64_t ReadU64(const uint8_t* p) {
    return uint64_t{ReadU32(p)} | uint64_t{ReadU32(p + 4)} << 32;
}

}  // namespace

int DecodeLZ4(const uint8_t* source, size_t size, uint8_t* destination, size_t capacity) {
    if (source == nullptr || size < kReferenceContainerHeaderBytes)
        return kRefTooShort;
    if (std::memcmp(source, "RefFrame", 8) == 0) {
        if (size < kReferenceSeparatorBytes + kReferenceContainerHeaderBytes)
            return kRefSeparatorTruncated;
        if (ReadU64(source + 8) != 0)
            return kRefSeparatorKind;
        source += kReferenceSeparatorBytes;
        size -= kReferenceSeparatorBytes;
    }
    const uint32_t compressed = ReadU32(source + 12);
    if (std::memcmp(source, "IrZv", 4) != 0 || ReadU32(source + 4) != 1 ||
        compressed != size - kReferenceContainerHeaderBytes)
        return kRefNoContainer;
    const auto decoded = static_cast<int32_t>(ReadU32(source + 8));
    if (decoded > 0 && static_cast<size_t>(decoded) > capacity)
        return kRefTooLarge;
    // The block and the limit go to the decoder as ints; a container larger than that cannot be
    // one the filter's buffer holds.
    if (compressed > INT_MAX)
        return kRefCorruptBlock;
    const int limit = capacity > INT_MAX ? INT_MAX : static_cast<int>(capacity);
    const int length = LZ4_decompress_safe(
        reinterpret_cast<const char*>(source + kReferenceContainerHeaderBytes),
        reinterpret_cast<char*>(destination), static_cast<int>(compressed), limit);
    if (length < 0)
        return kRefCorruptBlock;
    // An empty image is no reference, whatever its header says.
    return length == decoded && length > 0 ? length : kRefSizeMismatch;
}

}  // namespace depth
