#include "sensorhub/audio/framework/AudioResourceManager.h"

#include <cstring>

#include "sensorhub/audio/framework/AudioLog.h"
#include "sensorhub/framework/RunLoop.h"

namespace {
constexpr const char* kLogSource = "AudioResourceManager";

uint32_t ByteChecksum(const uint8_t* data, uint64_t size) {
    uint32_t x = 0;
    for (uint64_t i = 0; i < size; i++)
        x ^= data[i];
    return x;
}
}  // namespace

TovraVGLAudioResourceManager::TovraVGLAudioResourceManager(TovraVGLAudioPropertyTable& table,
                                                           AssetMemoryManager& memory,
                                                           IndexOf indexOf)
    : TovraVGLAudioNodeBase(kIdentifier, kClass, table, false), mIndexOf(indexOf), mMemory(memory) {
    setValue(ResourceManagerProperties::kAssetCount, kAssetCount);
}

void TovraVGLAudioResourceManager::publishMemory() {
    setValue(ResourceManagerProperties::kFreeBytes, static_cast<uint32_t>(mMemory.freeBytes()));
    setValue(ResourceManagerProperties::kUsedBytes, static_cast<uint32_t>(mMemory.usedBytes()));
}

SNXStatus TovraVGLAudioResourceManager::ready(RunLoop*) {
    publishMemory();
    return kSNXSuccess;
}

uint32_t TovraVGLAudioResourceManager::indexOf(uint32_t identifier) const {
    return mIndexOf ? mIndexOf(identifier) : identifier;
}

TovraVGLAudioPCMResource* TovraVGLAudioResourceManager::getResourceForID(uint32_t id) {
    const uint32_t index = indexOf(id);
    return index < kAssetCount ? &mResources[index] : nullptr;
}

SNXStatus TovraVGLAudioResourceManager::lockResourceForID(uint32_t id, bool lock) {
    LockGuard guard(&mLock);
    TovraVGLAudioPCMResource* r = getResourceForID(id);
    if (!r)
        return AUDIO_COND("!(index < AssetCount)", kSNXErrorBadArgument);
    r->lock(lock);
    return kSNXSuccess;
}

// The amplifiers hear of every upload whose checksum held, whatever the update gave; the write
// itself answers the update's status.
SNXStatus TovraVGLAudioResourceManager::setProperty(uint32_t id, const void* data, uint32_t size) {
    if (!data)
        return AUDIO_NULL("inPropertyData", kSNXErrorBadArgument);
    LockGuard guard(&mLock);
    mChecksumPassed = false;
    const SNXStatus status = _setProperty(id, data, size);
    if (status == kSNXSuccess || mChecksumPassed) {
        const PropertyDescriptor* d = mPropertyTable.find(id);
        for (const PropertyListener* l = d ? d->listeners : nullptr; l; l = l->next)
            if (TovraVGLAudioNodeBase* listener = findNode(l->identifier))
                listener->propertyChangeNotification(getIdentifier(), id, data, size);
    }
    return status;
}

SNXStatus TovraVGLAudioResourceManager::_setProperty(uint32_t id, const void* data, uint32_t size) {
    if (!data)
        return AUDIO_NULL("inPropertyData", kSNXErrorBadArgument);
    if (id == ResourceManagerProperties::kAssetCount)
        return kSNXErrorUnsupported;
    if (id != ResourceManagerProperties::kUpload)
        return TovraVGLAudioNodeBase::_setProperty(id, data, size);

    // The record's size is the host's: it must lie in the bytes written.
    UploadRecord record;
    if (size < sizeof record)
        return AUDIO_COND("!(inPropertyDataSize < sizeof(UploadRecord))", kSNXErrorBadArgument);
    std::memcpy(&record, data, sizeof record);
    if (record.size > size - sizeof record)
        return AUDIO_COND("!(record.size > inPropertyDataSize - sizeof(UploadRecord))",
                          kSNXErrorBadArgument);
    const uint8_t* blob = static_cast<const uint8_t*>(data) + sizeof record;
    if (ByteChecksum(blob, record.size) != record.checksum)
        return AUDIO_COND("!(checksum == record.checksum)", kSNXErrorBadArgument);
    mChecksumPassed = true;
    return AUDIO_EXP("_updateResourceWithData(record.size, blob)",
                     _updateResourceWithData(record.size, blob));
}

SNXStatus TovraVGLAudioResourceManager::_updateResourceWithData(uint64_t size,
                                                                const uint8_t* blob) {
    TovraVGLAudioPCMResource incoming;
    SNXStatus status = incoming.updateWithResource(size, blob);
    if (status != kSNXSuccess)
        return AUDIO_EXP("resource.updateWithResource(inSize, inData)", status);
    const uint32_t index = indexOf(incoming.descriptor().identifier);
    if (index >= kAssetCount)
        return AUDIO_COND("!(index >= AssetCount)", kSNXErrorBadArgument);
    TovraVGLAudioPCMResource& target = mResources[index];
    if (target.writeLocked())
        return AUDIO_COND("!(target.isWriteLocked())", kAudioErrorLocked);

    const uint64_t needed = incoming.getDataSize();
    if (target.allocatedSize() < needed) {
        const AssetMemoryManager::Grant g = mMemory.allocate(needed);
        if (!g.address || g.size < needed)
            return AUDIO_NULL("newMemory", kSNXErrorNoMemory);
        uint8_t* old = target.memory();
        const uint64_t oldSize = target.allocatedSize();
        status = target.relocate(g.size, g.address);
        if (status != kSNXSuccess)
            return status;
        if (old)
            mMemory.free(old, oldSize);
        publishMemory();
    }
    status = validate(incoming);
    if (status != kSNXSuccess)
        return status;
    status = target.TovraVGLAudioResource::updateWithResource(sizeof(ResourceDescriptor), blob);
    if (status == kSNXSuccess)
        status = target.copyResourceData(needed, incoming.getData(), false);
    if (status == kSNXSuccess)
        target.copyFieldsFrom(incoming);
    return status;
}

TovraVGLAudioFirmwareAsset::TovraVGLAudioFirmwareAsset(TovraVGLAudioPropertyTable& table,
                                                       uint8_t* area)
    : TovraVGLAudioNodeBase(kIdentifier, kClass, table, false) {
    mFirmwareResource.relocate(kCapacity, area);
    setValue(FirmwareAssetProperties::kMemoryAllocationSize, kCapacity);
}

SNXStatus TovraVGLAudioFirmwareAsset::_setProperty(uint32_t id, const void* data, uint32_t size) {
    if (!data)
        return AUDIO_NULL("inPropertyData", kSNXErrorBadArgument);
    if (id >= FirmwareAssetProperties::kMemoryAllocationSize &&
        id <= FirmwareAssetProperties::kReserved)
        return AUDIO_COND("read-only property", kAudioErrorNotWritable);
    if (id != FirmwareAssetProperties::kFirmware)
        return kSNXSuccess;
    if (size > kCapacity)
        return AUDIO_COND("!(inSize > kMemoryAllocationSize)", kSNXErrorOverrun);
    const SNXStatus status = mFirmwareResource.updateWithResourceNoDescriptor(0, 0, size, data);
    if (status != kSNXSuccess)
        return AUDIO_EXP("mFirmwareResource.updateWithResourceNoDescriptor(0, 0, size, data)",
                         status);
    setValue(FirmwareAssetProperties::kFirmwareSize,
             static_cast<uint32_t>(mFirmwareResource.getDataSize()));
    setValue(FirmwareAssetProperties::kFirmwareChecksum, mFirmwareResource.checksum());
    return kSNXSuccess;
}

SNXStatus TovraVGLAudioFirmwareAsset::checkAccess(uint32_t addressSize, const void* address,
                                                  uint64_t dataSize, const void* data,
                                                  uint32_t* offset) {
    if (addressSize != 4 || dataSize % 4 != 0 || !address || !data)
        return AUDIO_COND("!(inAddressSize == 4 && inDataSize % 4 == 0 && inAddress && inData)",
                          kSNXErrorBadArgument);
    std::memcpy(offset, address, 4);
    if (*offset > getFirmwareSize() || dataSize > getFirmwareSize() - *offset)
        return AUDIO_COND("!(offset + inDataSize > getFirmwareSize())", kSNXErrorBadArgument);
    return kSNXSuccess;
}

SNXStatus TovraVGLAudioFirmwareAsset::_readRegister(uint32_t addressSize, const void* address,
                                                    uint64_t dataSize, void* out) {
    uint32_t offset = 0;
    const SNXStatus status = checkAccess(addressSize, address, dataSize, out, &offset);
    if (status == kSNXSuccess)
        std::memcpy(out, getFirmwareData() + offset, dataSize);
    return status;
}

SNXStatus TovraVGLAudioFirmwareAsset::_writeRegister(uint32_t addressSize, const void* address,
                                                     uint64_t dataSize, const void* data) {
    uint32_t offset = 0;
    const SNXStatus status = checkAccess(addressSize, address, dataSize, data, &offset);
    // The image lies in the asset's own buffer, which the constructor gave it.
    if (status == kSNXSuccess)
        std::memcpy(const_cast<uint8_t*>(getFirmwareData()) + offset, data, dataSize);
    return status;
}
