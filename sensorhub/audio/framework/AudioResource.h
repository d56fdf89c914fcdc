#pragma once

// Blobs that the host hands to the audio graph, and their holders: a resource keeps a typed
// descriptor, a buffer and a write lock. PCM resources hold clips for the amplifiers' memory
// playback, a firmware-data resource the audio DSP's image. The asset memory manager is the
// small first-fit allocator that the PCM buffers come from.

#include <cstddef>
#include <cstdint>

#include "platform/arithmetic.h"
#include "sensorhub/abi/status.h"

// Locked for writing.
constexpr SNXStatus kAudioErrorLocked = 0xe00002c4;

constexpr uint32_t kResourceTypeNone = platform::FourCC("none");
constexpr uint32_t kResourceTypeFirmwareData = platform::FourCC("FWdt");

struct [[gnu::packed]] ResourceDescriptor {
    uint32_t type;
    uint16_t version;
    uint16_t identifier;  // The PCM asset manager's slot.
};
static_assert(sizeof(ResourceDescriptor) == 8);

// Version 2 of a PCM resource blob; the samples follow.
struct [[gnu::packed]] TovraVGLAudioPCMResourceV2 {
    ResourceDescriptor descriptor;
    uint16_t sampleRate;  // Hz
    uint8_t bitDepth;
    uint8_t playbackParameter;
    uint16_t PreSilenceFrameCnt;
    uint16_t PostSilenceFrameCnt;
    uint16_t dataSize;  // bytes of samples
};
static_assert(sizeof(TovraVGLAudioPCMResourceV2) == 18 &&
              offsetof(TovraVGLAudioPCMResourceV2, dataSize) == 16);

struct [[gnu::packed]] FWdtResourceHeader {
    ResourceDescriptor descriptor;
    uint32_t bufferSize;
};
static_assert(sizeof(FWdtResourceHeader) == 12);

class TovraVGLAudioResource {
public:
    virtual ~TovraVGLAudioResource() = default;
    // Takes (memory, size) as its buffer; refused while write-locked.
    virtual SNXStatus relocate(uint64_t size, uint8_t* memory);
    virtual SNXStatus updateWithResource(uint64_t size, const void* blob);
    virtual SNXStatus copyResourceData(uint64_t size, const void* data, bool allowReference);
    virtual const uint8_t* getData() const { return mMemory ? mMemory : mReferenced; }
    virtual uint64_t getDataSize() const { return mDataSize; }

    const ResourceDescriptor& descriptor() const { return mDescriptor; }
    uint64_t allocatedSize() const { return mAllocatedMemoryDataSize; }
    uint8_t* memory() const { return mMemory; }
    bool writeLocked() const { return mLockRefCount >= 1; }
    // The lock count; a count below 0 is logged and kept.
    void lock(bool on);
    int32_t lockCount() const { return mLockRefCount; }

protected:
    // The descriptor part of an update.
    SNXStatus updateDescriptor(const ResourceDescriptor& d);

    uint64_t mAllocatedMemoryDataSize = 0;
    uint8_t* mMemory = nullptr;
    uint64_t mDataSize = 0;
    const uint8_t* mReferenced = nullptr;
    ResourceDescriptor mDescriptor{};
    int32_t mLockRefCount = 0;
};

class TovraVGLAudioPCMResource : public TovraVGLAudioResource {
public:
    SNXStatus updateWithResource(uint64_t size, const void* blob) override;
    void copyFieldsFrom(const TovraVGLAudioPCMResource& other);

    uint16_t sampleRate() const { return mSampleRate; }
    uint8_t getBitDepth() const { return mBitDepth; }
    uint8_t playbackParameter() const { return mPlaybackParameter; }
    uint64_t preSilenceFrames() const { return mPreSilenceFrameCnt; }
    uint64_t postSilenceFrames() const { return mPostSilenceFrameCnt; }

private:
    uint16_t mSampleRate = 0;
    uint8_t mBitDepth = 0;
    uint8_t mPlaybackParameter = 0;
    uint64_t mPreSilenceFrameCnt = 0;
    uint64_t mPostSilenceFrameCnt = 0;
};

class FWdtResource : public TovraVGLAudioResource {
public:
    SNXStatus updateWithResource(uint64_t size, const void* blob) override;
    SNXStatus copyResourceData(uint64_t size, const void* data, bool allowReference) override;
    SNXStatus updateWithResourceNoDescriptor(uint16_t version, uint16_t identifier, uint64_t size,
                                             const void* data);
    uint32_t checksum() const { return mChecksum; }

private:
    uint32_t mChecksum = 0;
};

// XOR of the first size / 4 little-endian words.
uint32_t WordChecksum(const uint8_t* data, uint64_t size);

// N records handed out and taken back; a record from elsewhere is refused.
template <typename T, uint32_t N>
class FixedPool {
public:
    FixedPool() {
        for (uint32_t i = 0; i < N; i++)
            mFree[i] = &mRecords[N - 1 - i];
        mCount = N;
    }
    T* get() {
        if (mCount == 0)
            return nullptr;
        T* r = mFree[--mCount];
        *r = T{};
        return r;
    }
    bool owns(const T* r) const { return r >= mRecords && r < mRecords + N; }
    bool put(T* r) {
        if (!owns(r) || mCount == N)
            return false;
        mFree[mCount++] = r;
        return true;
    }
    uint32_t available() const { return mCount; }

private:
    T mRecords[N]{};
    T* mFree[N]{};
    uint32_t mCount = 0;
};

// First fit over an address-sorted free list, in blocks of at least 128 bytes, multiples of 4.
class AssetMemoryManager {
public:
    static constexpr uint32_t kNodes = 16;
    struct Block {
        uint8_t* address;
        uint64_t size;
        Block* next;
    };
    struct Grant {
        uint8_t* address;
        uint64_t size;
    };

    SNXStatus init(uint8_t* area, uint64_t size);
    Grant allocate(uint64_t size);
    SNXStatus free(uint8_t* address, uint64_t size);
    uint64_t freeBytes() const { return mFree; }
    uint64_t usedBytes() const { return mUsed; }

private:
    uint64_t mFree = 0;
    uint64_t mUsed = 0;
    FixedPool<Block, kNodes> mNodes;
    Block* mHead = nullptr;
};
