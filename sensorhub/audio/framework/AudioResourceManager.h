#pragma once

// The nodes that hold the host's blobs: the PCM asset manager 'pcmM' with its two clip slots,
// replaced by uploads written to property 201, and the firmware asset 'qufw' that holds the
// audio DSP's image in a fixed 64 KiB area. Both are base nodes: properties, no power states.

#include <cstdint>

#include "sensorhub/audio/framework/AudioNode.h"
#include "sensorhub/audio/framework/AudioResource.h"

namespace ResourceManagerProperties {
enum : uint32_t {
    kAssetCount = 200,
    kUpload = 201,
    kFreeBytes = 202,
    kUsedBytes = 203,
};
}  // namespace ResourceManagerProperties

// The head of property 201's value; the blob follows.
struct UploadRecord {
    uint32_t checksum;  // XOR of the blob's bytes
    uint32_t reserved;
    uint64_t size;
};
static_assert(sizeof(UploadRecord) == 16);

// The manager's listener records (five at most): its table is the only one that has them.
class ResourceListenerPool final : public PropertyListenerAllocator {
public:
    PropertyListener* allocateListener() override { return mPool.get(); }

private:
    FixedPool<PropertyListener, 5> mPool;
};

class TovraVGLAudioResourceManager final : public TovraVGLAudioNodeBase {
public:
    static constexpr uint32_t kIdentifier = platform::FourCC("pcmM");
    static constexpr uint32_t kClass = platform::FourCC("gRMn");
    static constexpr uint32_t kAssetCount = 2;
    static constexpr uint32_t kNoSlot = 0xFFFF;
    using IndexOf = uint32_t (*)(uint32_t identifier);

    TovraVGLAudioResourceManager(TovraVGLAudioPropertyTable& table, AssetMemoryManager& memory,
                                 IndexOf indexOf);

    SNXStatus ready(RunLoop* loop) override;
    SNXStatus setProperty(uint32_t id, const void* data, uint32_t size) override;
    using TovraVGLAudioNodeBase::setProperty;

    TovraVGLAudioPCMResource* getResourceForID(uint32_t id);
    SNXStatus lockResourceForID(uint32_t id, bool lock);
    uint32_t indexOf(uint32_t identifier) const;

protected:
    SNXStatus _setProperty(uint32_t id, const void* data, uint32_t size) override;
    SNXStatus _updateResourceWithData(uint64_t size, const uint8_t* blob);
    SNXStatus validate(const TovraVGLAudioPCMResource&) { return kSNXSuccess; }

private:
    void publishMemory();

    IndexOf mIndexOf;
    TovraVGLAudioPCMResource mResources[kAssetCount];
    AssetMemoryManager& mMemory;
    bool mChecksumPassed = false;
};

namespace FirmwareAssetProperties {
enum : uint32_t {
    kFirmware = 200,
    kMemoryAllocationSize = 201,
    kFirmwareSize = 202,
    kFirmwareChecksum = 203,
    kReserved = 204,
};
}  // namespace FirmwareAssetProperties

class TovraVGLAudioFirmwareAsset final : public TovraVGLAudioNodeBase {
public:
    static constexpr uint32_t kIdentifier = platform::FourCC("qufw");
    static constexpr uint32_t kClass = platform::FourCC("FWAt");
    static constexpr uint32_t kCapacity = 65536;

    // `area` is the static 64 KiB that holds the image.
    TovraVGLAudioFirmwareAsset(TovraVGLAudioPropertyTable& table, uint8_t* area);

    SNXStatus init(AudioNodeProvider*, RunLoop*) override { return kSNXSuccess; }
    const uint8_t* getFirmwareData() const { return mFirmwareResource.getData(); }
    uint64_t getFirmwareSize() const { return mFirmwareResource.getDataSize(); }

protected:
    SNXStatus _setProperty(uint32_t id, const void* data, uint32_t size) override;
    SNXStatus _readRegister(uint32_t addressSize, const void* address, uint64_t dataSize,
                            void* out) override;
    SNXStatus _writeRegister(uint32_t addressSize, const void* address, uint64_t dataSize,
                             const void* data) override;

private:
    SNXStatus checkAccess(uint32_t addressSize, const void* address, uint64_t dataSize,
                          const void* data, uint32_t* offset);

    FWdtResource mFirmwareResource;
};
