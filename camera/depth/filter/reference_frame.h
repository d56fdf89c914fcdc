#pragma once

// The container around a structured-light reference image as the host loads it (its 20-byte
// trailer already cut off): an optional 512-byte "RefFrame" separator header, then either an
// "IrZv" container holding one LZ4 block or the raw image itself.
//
//   separator: "RefFrame", u64 kind (0), 496 reserved bytes
//   container: "IrZv", u32 version (1), u32 decoded size, u32 compressed size (= size - 64),
//              48 reserved bytes, then the compressed block
//
// Every field is read byte by byte, so the data needs no alignment.

#include <cstddef>
#include <cstdint>

namespace depth {

inline constexpr size_t kReferenceSeparatorBytes = 512;
inline constexpr size_t kReferenceContainerHeaderBytes = 64;
// The depth filter's buffer for one decoded reference.
inline constexpr size_t kDecodedReferenceBytes = 797696;

enum eReferenceDecode : int {
    kRefTooShort = -1,            // fewer than 64 bytes
    kRefSeparatorTruncated = -2,  // separator header but fewer than 576 bytes in all
    kRefSeparatorKind = -3,       // separator kind other than 0
    kRefNoContainer = -4,         // not an "IrZv" container of version 1 and matching size
    kRefCorruptBlock = -5,        // the compressed block does not decode
    kRefSizeMismatch = -6,        // it decodes to another size than the header says
    kRefTooLarge = -7,            // the header's decoded size exceeds the capacity
};

// Decodes the reference at `source` into `destination` (room for `capacity` bytes): the decoded
// size when positive, else an eReferenceDecode. Only reports; -4 lets the caller take the data as
// a raw image.
int DecodeLZ4(const uint8_t* source, size_t size, uint8_t* destination, size_t capacity);

}  // namespace depth
