#pragma once

// A synthetic audio DSP image, carried in Vigil's image in place of the real DSP firmware, which
// is not part of this system. It has the shipped image's shape: 52,384 bytes, a marker, ten
// segments (a 582-write pre-load sequence, eight memory segments of the shipped sizes and
// addresses filled with a pattern, a one-write post-load sequence), the table at 0xCB40 and the
// trailer. The DSP model runs no code, so nothing in it is meant to execute.

#include <cstdint>
#include <span>

constexpr uint32_t kSyntheticDspImageSize = 52384;
constexpr uint32_t kSyntheticRegpreWrites = 0x1230 / 8;
constexpr uint32_t kSyntheticRegisterBase = 0xE80000;  // where its sequences write, in the window

// Write i of the pre-load sequence writes (base + 4i, kSyntheticRegpreValue | i); the post-load
// write follows them.
constexpr uint32_t kSyntheticRegpreValue = 0x5E000000;
constexpr uint32_t kSyntheticRegpostValue = 0x0000D0E5;

std::span<const uint8_t> SyntheticDspImage();

// The pattern byte at offset i of memory segment s (0 … 7).
constexpr uint8_t SyntheticSegmentByte(uint32_t s, uint32_t i) {
    return static_cast<uint8_t>(i * 131 + s * 17 + (i >> 8));
}
