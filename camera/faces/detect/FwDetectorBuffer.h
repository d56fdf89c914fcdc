#pragma once

// The view that every routine of the face-detector library takes on a tensor, and the library's
// shared definitions. The library never allocates: its callers hand in the configuration, a state
// blob and the result record, and a routine that fails logs one "ERR: " line and returns false.

#include <cstdint>

enum FwDetectorBufferPixelFormatType : uint32_t {
    kFwDetectorFormatNone = 0,
    kFwDetectorFormatU8 = 1,
    kFwDetectorFormatU10Packed = 2,  // four samples in five bytes
    kFwDetectorFormatU16 = 3,
    kFwDetectorFormatF32 = 6,
};

// Bytes of one element of a pixel format (0 to 7).
uint32_t FwDetectorBytesPerElement(uint32_t format);

// A stored value v stands for scale * v + offset.
struct FwDetectorBuffer {
    uint64_t data;
    uint32_t rows;
    uint32_t columns;
    uint32_t rowBytes;
    uint32_t pixelFormat;  // FwDetectorBufferPixelFormatType
    float scale;
    float offset;

    static FwDetectorBuffer Empty() { return {0, 0, 0, 0, kFwDetectorFormatNone, 1.0f, 0.0f}; }
    // A dense float matrix of `rows` x `columns`.
    static FwDetectorBuffer Floats(const float* p, uint32_t rows, uint32_t columns) {
        return {reinterpret_cast<uint64_t>(p), rows, columns, columns * 4u,
                kFwDetectorFormatF32,          1.0f, 0.0f};
    }
    float* F32() const { return reinterpret_cast<float*>(data); }
    const uint8_t* U8() const { return reinterpret_cast<const uint8_t*>(data); }
    uint32_t Bytes() const { return rows * rowBytes; }
    bool SameShape(const FwDetectorBuffer& o) const {
        return rows == o.rows && columns == o.columns;
    }
};
static_assert(sizeof(FwDetectorBuffer) == 32);

// The library's version, carried by every result record it writes.
const char* fwDetectorVersion();

// The platform a result was computed for (0 is none; see the network filters' platform table).
using SysPlatformId = uint32_t;
