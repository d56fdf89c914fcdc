/*
 * Copies sections into and out of host metadata blocks and patches one depth map from another. The
 * functions keep no shared state: each works directly on the spans its caller passes. The stereo
 * copies and the compact builder find their sections through HostSectionBytesGet and take an empty
 * span to mean the section is absent, while the scan test follows its offset by hand. Values move
 * by memcpy, so the blocks need no alignment.
 */
#include "camera/depth/filter/rear_host_meta.h"

#include <algorithm>
#include <cstring>

#include "camera/abi/host_metadata.h"
#include "camera/abi/host_metadata_isp.h"

namespace rear_host_meta {

namespace {

// StereoRecordPut tests only that the section was found, so the record's end has to fit the
// section's size here.
static_assert(kStereoRecordOffset + sizeof(sCIspCmdChKestrelCalibration) <=
              sizeof(sCIspMetaDataSharedDPM));

constexpr size_t kHeaderBytes = offsetof(sCIspMetaDataShared, sectionOffset);
constexpr size_t kInputIndex = static_cast<size_t>(eCISPMetaDataField::Input);
constexpr size_t kDepthIndex = static_cast<size_t>(eCISPMetaDataField::Depth);
constexpr size_t kInputBytes = kHostSections[kInputIndex].size;
constexpr size_t kDepthBytes = sizeof(sCIspMetaDataSharedDepth);

}  // namespace

bool StereoImagePut(std::span<uint8_t> block, std::span<const uint8_t> image) {
    const std::span<uint8_t> area = HostSectionBytesGet(block, eCISPMetaDataField::DPM);
    if (area.empty())
        return false;
    // The image ends where the record begins.
    std::memcpy(area.data() + kStereoImageOffset, image.data(),
                std::min(image.size(), kStereoImageBytes));
    return true;
}

bool StereoRecordPut(std::span<uint8_t> block, const sCIspCmdChKestrelCalibration& record) {
    const std::span<uint8_t> area = HostSectionBytesGet(block, eCISPMetaDataField::DPM);
    if (area.empty())
        return false;
    std::memcpy(area.data() + kStereoRecordOffset, &record, sizeof record);
    return true;
}

size_t CompactPut(std::span<const uint8_t> own, std::span<uint8_t> compact) {
    sCIspMetaDataShared header{};
    const bool named = own.size() >= sizeof header;
    if (named)
        std::memcpy(&header, own.data(), sizeof header);
    // At least kDepthIndex + 1 slots, so that the Depth offset has a place in the table, and at
    // most what the struct's table holds. A block too short for a header counts as 0 sections and
    // gets the minimum.
    const size_t n =
        std::clamp<size_t>(named ? header.sectionCount : 0, kDepthIndex + 1, kHostSectionCount);
    const size_t inputAt = kHeaderBytes + 4 * n;
    const size_t depthAt = inputAt + kInputBytes;
    const size_t bytes = depthAt + kDepthBytes;
    if (compact.size() < bytes)
        return 0;
    std::memset(compact.data(), 0, bytes);
    sCIspMetaDataShared to{};
    std::memcpy(&to, &header, kHeaderBytes);
    to.sectionCount = static_cast<uint32_t>(n);
    std::fill(std::begin(to.sectionOffset), std::end(to.sectionOffset), 0u);
    to.sectionOffset[kInputIndex] = static_cast<uint32_t>(inputAt);
    to.sectionOffset[kDepthIndex] = static_cast<uint32_t>(depthAt);
    // Stops at inputAt: the header fields and the n table words go out, and table entries past n
    // do not.
    std::memcpy(compact.data(), &to, inputAt);
    if (const auto input = HostSectionBytesGet(own, eCISPMetaDataField::Input); !input.empty())
        std::memcpy(compact.data() + inputAt, input.data(), kInputBytes);
    if (const auto depth = HostSectionBytesGet(own, eCISPMetaDataField::Depth); !depth.empty())
        std::memcpy(compact.data() + depthAt, depth.data(), kDepthBytes);
    return bytes;
}

bool ScanRequested(std::span<const uint8_t> block) {
    constexpr size_t kWordAt = 28, kFlagAt = 16;
    uint32_t at = 0;
    if (block.size() < kWordAt + sizeof at)
        return false;
    std::memcpy(&at, block.data() + kWordAt, sizeof at);
    // Comparing `at` with the size first keeps the subtraction from wrapping. In a 100-byte block,
    // 80 passes, with the flag in bytes 96 to 99, and 81 is refused.
    if (at == 0 || at > block.size() || block.size() - at < kFlagAt + sizeof(uint32_t))
        return false;
    uint32_t flag = 0;
    std::memcpy(&flag, block.data() + at + kFlagAt, sizeof flag);
    return flag != 0;
}

void MergeGaps(std::span<uint8_t> structured, std::span<const uint8_t> stereo, size_t stride,
               uint32_t width, uint32_t height) {
    constexpr uint16_t kGap = 0x1FFF;  // an entry the structured light found no depth for
    const size_t step = stride & ~size_t{1};
    // A width of 640 stays 640, while 641 becomes 648.
    const size_t entries = (static_cast<size_t>(width) + 7) & ~size_t{7};
    const size_t end = std::min(structured.size(), stereo.size());
    for (size_t row = 0; row < height; ++row) {
        const size_t base = row * step;
        for (size_t i = 0; i < entries; ++i) {
            const size_t at = base + 2 * i;
            // Ends the whole merge, not just the row. The second test rejects a lone last byte:
            // with end 101, at 100 leaves one byte, too few for an entry.
            if (at >= end || end - at < 2)
                return;
            uint16_t v = 0;
            std::memcpy(&v, structured.data() + at, sizeof v);
            if (v == kGap)
                std::memcpy(structured.data() + at, stereo.data() + at, sizeof v);
        }
    }
}

}  // namespace rear_host_meta
