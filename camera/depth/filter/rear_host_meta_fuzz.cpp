// A rear or front frame's host metadata block, whatever its header says: the stereo input area's
// copies and the compact copy stay inside the blocks they write, the compact copy names only what
// it holds, and a front colour frame's scan ask is read inside its block. The same bytes as two
// depth maps of any width, height and stride: the front pair's merge stays inside them.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "camera/abi/host_metadata.h"
#include "camera/abi/host_metadata_isp.h"
#include "camera/depth/filter/rear_host_meta.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The first byte picks the compact block's size, the rest is the frame's block; the block
    // is padded up to a stereo input area now and then, so that its copies are reached.
    if (size < 1)
        return 0;
    const size_t compactBytes = size_t{data[0]} * 8;
    std::vector<uint8_t> block(data + 1, data + size);
    if (data[0] & 1)
        block.resize(block.size() + sizeof(sCIspMetaDataSharedDPM));
    static const sCIspCmdChKestrelCalibration record{};
    const uint8_t image[64] = {1, 2, 3};
    rear_host_meta::ScanRequested(block);
    rear_host_meta::StereoImagePut(block, image);
    rear_host_meta::StereoRecordPut(block, record);

    std::vector<uint8_t> compact(compactBytes);
    const size_t n = rear_host_meta::CompactPut(block, compact);
    if (n > compact.size())
        __builtin_trap();
    if (n != 0) {
        sCIspMetaDataShared header{};
        std::memcpy(&header, compact.data(), std::min(sizeof header, compact.size()));
        for (size_t i = 0; i < kHostSectionCount; ++i) {
            const bool kept = i == static_cast<size_t>(eCISPMetaDataField::Input) ||
                              i == static_cast<size_t>(eCISPMetaDataField::Depth);
            if (i < header.sectionCount && header.sectionOffset[i] != 0 &&
                (!kept || header.sectionOffset[i] + kHostSections[i].size > n))
                __builtin_trap();
        }
    }
    if (size >= 8) {
        uint32_t geometry[2];
        std::memcpy(geometry, data, sizeof geometry);
        std::vector<uint8_t> structured(data + 8, data + size);
        const std::vector<uint8_t> stereo(data + 8 + (size - 8) / 2, data + size);
        rear_host_meta::MergeGaps(structured, stereo, geometry[0] & 0xFFF, geometry[1] & 0x3FF,
                                  geometry[1] >> 22);
    }
    return 0;
}
