/*
 * Loads resources from blobs that carry a header and a payload, and hands out the memory of an
 * asset area. The updateWithResource methods check the blob's length against its header, and the
 * PCM and FWdt ones pass the payload to copyResourceData. That copies it into the memory given by
 * relocate or, without such memory, can keep a pointer to the caller's bytes. AssetMemoryManager
 * serves requests first fit from a list of free blocks sorted by address, with list nodes taken
 * from mNodes.
 */
#include "sensorhub/audio/framework/AudioResource.h"

#include <cstring>

#include "sensorhub/audio/framework/AudioLog.h"
#include "sensorhub/audio/framework/AudioStatus.h"
#include "sensorhub/framework/snx.h"

namespace {
constexpr const char* kLogSource = "AudioResource";
}

SNXStatus TovraVGLAudioResource::relocate(uint64_t size, uint8_t* memory) {
    if (writeLocked())
        return AUDIO_COND("!(mLockRefCount > 0)", kAudioErrorLocked);
    // Only the pointer and the capacity change: nothing is copied from the old memory or freed,
    // and mDataSize keeps its value. A payload held by reference is let go.
    mMemory = memory;
    mAllocatedMemoryDataSize = size;
    mReferenced = nullptr;
    return kSNXSuccess;
}

SNXStatus TovraVGLAudioResource::updateDescriptor(const ResourceDescriptor& d) {
    if (d.type == kResourceTypeNone)
        return AUDIO_COND("!(kResourceTypeNone == inDescriptor.type)", kSNXErrorBadArgument);
    if (writeLocked())
        return AUDIO_COND("!(mLockRefCount > 0)", kAudioErrorLocked);
    mDescriptor = d;
    return kSNXSuccess;
}

SNXStatus TovraVGLAudioResource::updateWithResource(uint64_t size, const void* blob) {
    if (!blob || size < sizeof(ResourceDescriptor))
        return AUDIO_COND("!(inResourceDataSize < sizeof(ResourceDescriptor))",
                          kSNXErrorBadArgument);
    ResourceDescriptor d;
    // Copied out instead of read in place, so the blob may have any alignment.
    std::memcpy(&d, blob, sizeof d);
    return updateDescriptor(d);
}

SNXStatus TovraVGLAudioResource::copyResourceData(uint64_t size, const void* data,
                                                  bool allowReference) {
    if (size == 0) {
        // Only the length is cleared; mMemory and its capacity stay for the next copy.
        mDataSize = 0;
        return kSNXSuccess;
    }
    if (mMemory) {
        if (size > mAllocatedMemoryDataSize) {
            SNX_log(1, kLogSource, __LINE__,
                    "TovraVGLAudioResource::%s(..) inResourceDataSize(%lu) > "
                    "mAllocatedMemoryDataSize(%lu)",
                    __func__, static_cast<unsigned long>(size),
                    static_cast<unsigned long>(mAllocatedMemoryDataSize));
            // Nothing has been changed so far, so the earlier content and its size remain.
            return kSNXErrorNoMemory;
        }
        // Data already written in place only needs its size recorded. Otherwise memmove allows the
        // source to overlap mMemory.
        if (data != mMemory)
            std::memmove(mMemory, data, size);
        mDataSize = size;
        return kSNXSuccess;
    }
    if (allowReference) {
        // Only the pointer is kept, so the caller's bytes must live as long as the resource uses
        // them.
        mReferenced = static_cast<const uint8_t*>(data);
        mDataSize = size;
        return kSNXSuccess;
    }
    SNX_log(1, kLogSource, __LINE__,
            "TovraVGLAudioResource::%s(..) unable to copy resource. No memory resource available",
            __func__);
    // The status is success although no bytes are held, so a caller that needs them has to check
    // the size, as FWdtResource does.
    mDataSize = 0;
    return kSNXSuccess;
}

void TovraVGLAudioResource::lock(bool on) {
    // Locks nest: after two lock(true) calls, one lock(false) leaves the count at 1.
    mLockRefCount += on ? 1 : -1;
    if (mLockRefCount < 0)
        AUDIO_COND("!(mLockRefCount < 0)", kSNXErrorGeneral);
}

SNXStatus TovraVGLAudioPCMResource::updateWithResource(uint64_t size, const void* blob) {
    SNXStatus status = TovraVGLAudioResource::updateWithResource(size, blob);
    // The base call has just stored this blob's descriptor. Any other version ends here with
    // success, its fields and data left as they were.
    if (status == kSNXSuccess && mDescriptor.version == 2) {
        TovraVGLAudioPCMResourceV2 h;
        // The sample count is the host's: it must lie in the blob that carries it.
        if (size < sizeof h)
            status = kSNXErrorBadArgument;
        else if (std::memcpy(&h, blob, sizeof h), h.dataSize > size - sizeof h)
            status = kSNXErrorBadArgument;
        else {
            // Reached only when the header fits and the payload lies within the blob. The
            // subtraction in that check cannot wrap, because the size was first found to be at
            // least sizeof h.
            mSampleRate = h.sampleRate;
            mBitDepth = h.bitDepth;
            mPlaybackParameter = h.playbackParameter;
            mPreSilenceFrameCnt = h.PreSilenceFrameCnt;
            mPostSilenceFrameCnt = h.PostSilenceFrameCnt;
            status =
                copyResourceData(h.dataSize, static_cast<const uint8_t*>(blob) + sizeof h, true);
        }
    }
    if (status != kSNXSuccess)
        SNX_log(1, "TovraVGLAudioPCMResource", __LINE__,
                "TovraVGLAudioPCMResource::%s(inResourceDataSize=%lu, inResourceData=%p) failed "
                "[errorCode: 0x%x]",
                __func__, static_cast<unsigned long>(size), blob, status);
    return status;
}

// Copies the format fields only; the descriptor, the data and the lock count stay this resource's
// own.
void TovraVGLAudioPCMResource::copyFieldsFrom(const TovraVGLAudioPCMResource& other) {
    mSampleRate = other.mSampleRate;
    mBitDepth = other.mBitDepth;
    mPlaybackParameter = other.mPlaybackParameter;
    mPreSilenceFrameCnt = other.mPreSilenceFrameCnt;
    mPostSilenceFrameCnt = other.mPostSilenceFrameCnt;
}

// XORs whole 32-bit words and leaves out a tail of one to three bytes: for size 10 it covers bytes
// 0 to 7. Fewer than 4 bytes give 0.
uint32_t WordChecksum(const uint8_t* data, uint64_t size) {
    uint32_t x = 0;
    for (uint64_t i = 0; i + 4 <= size; i += 4)
        x ^= SNX_read<uint32_t>(data, i);
    return x;
}

SNXStatus FWdtResource::updateWithResource(uint64_t size, const void* blob) {
    FWdtResourceHeader h;
    if (!blob || size < sizeof h)
        return AUDIO_COND("!(inResourceDataSize < sizeof(FWdtResourceHeader))",
                          kSNXErrorBadArgument);
    std::memcpy(&h, blob, sizeof h);
    // The size is known to be at least sizeof h here, so the subtraction cannot wrap.
    if (h.bufferSize > size - sizeof h)
        return AUDIO_COND("!(inResourceDataSize < sizeof(FWdtResourceHeader) + bufferSize)",
                          kSNXErrorBadArgument);
    return copyResourceData(h.bufferSize, static_cast<const uint8_t*>(blob) + sizeof h, true);
}

SNXStatus FWdtResource::copyResourceData(uint64_t size, const void* data, bool allowReference) {
    const SNXStatus status = TovraVGLAudioResource::copyResourceData(size, data, allowReference);
    if (status != kSNXSuccess)
        return status;
    // The base also answers success for size 0 and when it had nowhere to put the data. Both are
    // caught here, so a header with bufferSize 0 fails and mChecksum keeps its old value.
    if (!getData() || getDataSize() == 0)
        return AUDIO_COND("!(getData() && getDataSize() > 0)", kSNXErrorBadArgument);
    mChecksum = WordChecksum(getData(), getDataSize());
    return kSNXSuccess;
}

SNXStatus FWdtResource::updateWithResourceNoDescriptor(uint16_t version, uint16_t identifier,
                                                       uint64_t size, const void* data) {
    // The data comes without a header, so the descriptor is built from the arguments.
    const SNXStatus status = updateDescriptor({kResourceTypeFirmwareData, version, identifier});
    if (status != kSNXSuccess) {
        AUDIO_EXP("TovraVGLAudioResource::updateWithResource(descriptor)", status);
        return kSNXSuccess;
    }
    if (!data || size == 0)
        return AUDIO_COND("!(inData && inDataSize)", kSNXErrorBadArgument);
    return copyResourceData(size, data, true);
}

SNXStatus AssetMemoryManager::init(uint8_t* area, uint64_t size) {
    // The whole area starts as one free block.
    mHead = mNodes.get();
    if (!mHead)
        return kSNXErrorNoMemory;
    *mHead = {area, size, nullptr};
    mFree = size;
    mUsed = 0;
    return kSNXSuccess;
}

AssetMemoryManager::Grant AssetMemoryManager::allocate(uint64_t size) {
    // Rounded up to a multiple of 4, with 128 as the least: 1 becomes 128 and 130 becomes 132. The
    // grant carries the rounded size, which is the one to pass to free so that the counters
    // balance.
    const uint64_t want = size < 128 ? 128 : (size + 3) & ~uint64_t{3};
    // Holding the link that leads to a block lets the head and later blocks be unlinked the same
    // way.
    for (Block** link = &mHead; *link; link = &(*link)->next) {
        Block* b = *link;
        if (b->size < want)
            continue;
        Grant g{b->address, want};
        if (b->size == want) {
            *link = b->next;
            mNodes.put(b);
        } else {
            // Taking from the front keeps the node and its place in the address order: a 1000-byte
            // block asked for 130 keeps 868 bytes, starting 132 higher.
            b->address += want;
            b->size -= want;
        }
        mFree -= want;
        mUsed += want;
        return g;
    }
    return {nullptr, 0};
}

SNXStatus AssetMemoryManager::free(uint8_t* address, uint64_t size) {
    if (!address || size == 0)
        return AUDIO_COND("!(inAddress && inSize)", kSNXErrorBadArgument);
    Block* previous = nullptr;
    Block* b = mHead;
    while (b && b->address < address) {
        previous = b;
        b = b->next;
    }
    // After the walk, previous is the last free block below the address and b the first at or
    // above it. An equal start means the range is already free.
    if (b && b->address == address)
        return AUDIO_COND("!(block->address == inAddress)", kAudioErrorNotPermitted);
    if (previous && previous->address + previous->size == address) {
        // Growing the lower neighbour needs no node: 128 free bytes followed by 132 freed ones
        // become one block of 260.
        previous->size += size;
    } else if (previous && previous->address + previous->size > address) {
        // Also catches a second free of a range that was already joined into previous.
        return AUDIO_COND("!(previous overlaps inAddress)", kAudioErrorNotPermitted);
    } else {
        // Taken before the list or the counters change, so running out of nodes leaves both as
        // they were and the range still counts as used.
        Block* n = mNodes.get();
        if (!n)
            return AUDIO_NULL("node", kSNXErrorNoMemory);
        *n = {address, size, b};
        (previous ? previous->next : mHead) = n;
    }
    mFree += size;
    mUsed -= size;
    return kSNXSuccess;
}
