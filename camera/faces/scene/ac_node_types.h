#pragma once

// What the AI camera's scene nodes (detector, saliency, tracker, attributes) share: their status
// codes, the tensor view they read network outputs through, and the model record every node adds
// to a frame's result. The nodes are plain functions over opaque handles; they allocate only when
// they are created and initialised, and one caller uses a node at a time.

#include <cstdint>
#include <cstring>

#include "camera/abi/ai_camera_result.h"
#include "kfx/os/heap.h"

// Status of every node function.
enum : int32_t {
    kAcOk = 0,
    kAcBadArgument = -4,  // missing handle, node or argument, bad configuration, wrong call order
    kAcNoRoom = -5,       // a work area too small for the connected-region search
    kAcBadState = -7,     // wrong state version or call order
    kAcBadDefault = -8,   // a built-in configuration of the wrong length, a flag not allowed now
};

// Element types of tensors.
enum : uint32_t {
    kBmTypeS8 = 0,
    kBmTypeU8 = 1,
    kBmTypeNone = 2,
    kBmTypeF32 = 6,
    kBmTypeF16 = 7,
};

// Bytes of one element of a tensor type (0 for unknown or none).
uint32_t BmElementBytes(uint32_t type);

// A tensor view: element (r, c) lies at data + r * stride + c * element size. A network output
// of C channels and feature height H has C * H rows; channel k takes rows k*H to k*H + H - 1.
struct BmBuffer {
    uint8_t* data;
    uint32_t height;
    uint32_t width;
    uint32_t stride;
    uint32_t type;

    int8_t S8(uint32_t r, uint32_t c) const {
        return static_cast<int8_t>(data[size_t{r} * stride + c]);
    }
    float* F32Row(uint32_t r) const { return reinterpret_cast<float*>(data + size_t{r} * stride); }
};

using AcRect = AcBox;  // x, y, w, h

inline constexpr uint32_t RoundUp64(uint32_t v) {
    return (v + 63u) & ~63u;
}

// IEEE half precision to single, subnormals, infinities and NaN included.
float AcHalfToFloat(uint16_t h);

// Adds a model record ("det", "trk", "attr") to a result: -4 when it already holds four.
int32_t AcResultAddModel(AcResult& result, const char* name, const char versionText[20]);

// The version text of a configuration image: its first 20 bytes.
inline void AcCopyVersion(char* to, const char from[20]) {
    std::memcpy(to, from, 20);
}

// Zeroed arrays of plain records on the framework heap (null when it is full), freed by AcFree.
template <typename T>
T* AcNewArray(size_t count) {
    return static_cast<T*>(_kfxCalloc(count ? count : 1, sizeof(T)));
}
inline void AcFree(void* p) {
    _kfxFree(p);
}
