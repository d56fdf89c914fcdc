#pragma once

// What a rear frame writes into host metadata blocks: its image and the rear record into the
// stereo input area the block names, and the compact copy of out-of-bound depth. The blocks come
// from the host, so every offset in them is checked against the block's size.

#include <cstddef>
#include <cstdint>
#include <span>

#include "camera/abi/depth_engine.h"

namespace rear_host_meta {

// The stereo input area: the frame's image from byte 4, the rear record from byte 1438212.
inline constexpr size_t kStereoImageOffset = 4;
inline constexpr size_t kStereoRecordOffset = 1438212;
inline constexpr size_t kStereoImageBytes = kStereoRecordOffset - kStereoImageOffset;

// Copies the image into the block's stereo input area, as much as the area takes. False when
// the block names no area that fits in it.
bool StereoImagePut(std::span<uint8_t> block, std::span<const uint8_t> image);
// Copies the rear record into the block's stereo input area. False as above.
bool StereoRecordPut(std::span<uint8_t> block, const sCIspCmdChKestrelCalibration& record);

// Builds into `compact` the host metadata of out-of-bound depth from the frame's own block: the
// header with its offset table (reaching the depth section's word at least), the frame's input
// section, then its depth section (zero where the frame has none). Only those two sections are
// named. The bytes written, or 0 when `compact` cannot hold them (it is then untouched).
size_t CompactPut(std::span<const uint8_t> own, std::span<uint8_t> compact);

// Whether a front colour frame's block asks for a scan: the offset at its byte 28 names a u32,
// 16 bytes on and inside the block, that is not 0.
bool ScanRequested(std::span<const uint8_t> block);

// Fills the front pair's structured-light depth where it has none (0x1FFF) from the stereo depth:
// per row, groups of eight 16-bit entries up to the first multiple of 8 at or past `width`; both
// maps advance by `stride` rounded down to even bytes. Nothing past either map's end is touched.
void MergeGaps(std::span<uint8_t> structured, std::span<const uint8_t> stereo, size_t stride,
               uint32_t width, uint32_t height);

}  // namespace rear_host_meta
