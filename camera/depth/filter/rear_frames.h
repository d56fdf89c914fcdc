#pragma once

// What the rear pairs' passes read of a frame's buffers: the frame's record, the image's bytes and
// the depth section of the host block that goes with it.

#include <cstdint>
#include <span>

#include "camera/abi/host_metadata.h"
#include "camera/abi/host_metadata_isp.h"
#include "camera/records/sMetaData.h"
#include "kfx/core/CBuffer.h"

namespace rear_frames {

// The frame's record, or null when the buffer cannot hold one.
inline const sMetaData* RearMeta(const CBuffer* buffer) {
    if (buffer == nullptr || buffer->PlaneAddress(0) == nullptr ||
        buffer->PlaneSize(0) < sizeof(sMetaData))
        return nullptr;
    return static_cast<const sMetaData*>(buffer->PlaneAddress(0));
}

// The bytes the image holds: its payload, or the whole plane when none was set.
inline uint32_t ImageBytes(const CBuffer* buffer) {
    return buffer->Payload(0) ? buffer->Payload(0) : buffer->PlaneSize(0);
}

inline sCIspMetaDataSharedDepth* RearDepthBlock(const CBuffer* hostMeta) {
    if (hostMeta == nullptr || hostMeta->PlaneAddress(0) == nullptr)
        return nullptr;
    std::span<uint8_t> block(static_cast<uint8_t*>(hostMeta->PlaneAddress(0)),
                             hostMeta->PlaneSize(0));
    return HostSectionGet<sCIspMetaDataSharedDepth>(block);
}

}  // namespace rear_frames
