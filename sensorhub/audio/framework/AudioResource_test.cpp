// The host's blobs: PCM uploads into the asset manager's two slots over the first-fit asset
// memory, and the DSP image in the firmware asset.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "sensorhub/audio/framework/AudioResourceManager.h"

namespace {

template <typename T>
void Append(std::vector<uint8_t>& v, const T& value) {
    const auto* b = reinterpret_cast<const uint8_t*>(&value);
    v.insert(v.end(), b, b + sizeof value);
}

std::vector<uint8_t> PcmBlob(uint16_t id, uint16_t samples, uint16_t version = 2) {
    std::vector<uint8_t> b;
    TovraVGLAudioPCMResourceV2 h{{platform::FourCC("PCMd"), version, id}, 16000, 16, 3, 10, 20,
                                 static_cast<uint16_t>(samples * 2)};
    Append(b, h);
    for (uint16_t i = 0; i < samples; i++)
        Append(b, static_cast<int16_t>(i * 100));
    return b;
}

std::vector<uint8_t> Upload(const std::vector<uint8_t>& blob, int checksumDelta = 0) {
    uint32_t x = 0;
    for (uint8_t c : blob)
        x ^= c;
    std::vector<uint8_t> r;
    Append(r, UploadRecord{x + checksumDelta, 0, blob.size()});
    r.insert(r.end(), blob.begin(), blob.end());
    return r;
}

uint32_t SlotOf(uint32_t id) {
    return id < 2 ? id : TovraVGLAudioResourceManager::kNoSlot;
}

struct Assets {
    alignas(8) uint8_t area[2048]{};
    AssetMemoryManager memory;
    ResourceListenerPool listeners;
    TovraVGLAudioFixedPropertyTable<12> table{&listeners};
    TovraVGLAudioResourceManager manager{table, memory, SlotOf};
    Assets() {
        memory.init(area, sizeof area);
        manager.ready(nullptr);
    }
    SNXStatus Write(const std::vector<uint8_t>& record) {
        return manager.setProperty(ResourceManagerProperties::kUpload, record.data(),
                                   static_cast<uint32_t>(record.size()));
    }
    uint32_t Get(uint32_t id) {
        uint32_t v = 0;
        manager.getProperty(id, &v);
        return v;
    }
};

TEST(AssetMemory, FirstFitInBlocksOfAtLeast128Bytes) {
    alignas(8) static uint8_t area[2048];
    AssetMemoryManager m;
    ASSERT_EQ(m.init(area, sizeof area), kSNXSuccess);
    const auto a = m.allocate(1);
    const auto b = m.allocate(130);
    EXPECT_EQ(a.size, 128u);
    EXPECT_EQ(b.size, 132u);
    EXPECT_EQ(b.address, a.address + 128);
    EXPECT_EQ(m.usedBytes(), 260u);
    // The first block back, then the second just behind it: one free block from the start.
    EXPECT_EQ(m.free(a.address, a.size), kSNXSuccess);
    EXPECT_EQ(m.free(b.address, b.size), kSNXSuccess);
    EXPECT_EQ(m.free(a.address, a.size), kAudioErrorNotPermitted);
    EXPECT_EQ(m.usedBytes(), 0u);
    EXPECT_EQ(m.allocate(260).address, a.address);
    EXPECT_EQ(m.allocate(4096).address, nullptr);
}

TEST(ResourceManager, UploadFillsItsSlotAndTakesAssetMemory) {
    Assets a;
    const auto blob = PcmBlob(1, 100);
    EXPECT_EQ(a.Write(Upload(blob)), kSNXSuccess);
    TovraVGLAudioPCMResource* r = a.manager.getResourceForID(1);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->getDataSize(), 200u);
    EXPECT_EQ(std::memcmp(r->getData(), blob.data() + 18, 200), 0);
    EXPECT_GE(r->getData(), a.area);  // copied into the asset memory, not referenced
    EXPECT_LT(r->getData(), a.area + sizeof a.area);
    EXPECT_EQ(r->sampleRate(), 16000);
    EXPECT_EQ(r->preSilenceFrames(), 10u);
    EXPECT_EQ(a.Get(ResourceManagerProperties::kUsedBytes), 200u);
    EXPECT_EQ(a.Get(ResourceManagerProperties::kFreeBytes), 2048u - 200);
    EXPECT_EQ(a.Get(ResourceManagerProperties::kAssetCount), 2u);
    // A larger clip moves to a new block, and the old one is given back.
    EXPECT_EQ(a.Write(Upload(PcmBlob(1, 200))), kSNXSuccess);
    EXPECT_EQ(a.Get(ResourceManagerProperties::kUsedBytes), 400u);
}

// Each upload either changes its slot or says why not.
TEST(ResourceManager, RefusedUploadsReturnTheirStatusAndChangeNothing) {
    auto shortSamples = PcmBlob(0, 10);
    shortSamples.resize(shortSamples.size() - 2);  // header says 20 bytes, 18 follow
    auto headerOnly = PcmBlob(0, 0);
    headerOnly.resize(17);
    auto overlong = Upload(PcmBlob(0, 10));
    overlong.resize(overlong.size() - 4);  // record size past the bytes written
    struct Case {
        const char* name;
        std::vector<uint8_t> record;
        SNXStatus status;
    };
    const std::vector<Case> cases = {
        {"wrong checksum", Upload(PcmBlob(0, 10), 1), kSNXErrorBadArgument},
        {"no such slot", Upload(PcmBlob(5, 10)), kSNXErrorBadArgument},
        {"17-byte blob", Upload(headerOnly), kSNXErrorBadArgument},
        {"samples past the blob", Upload(shortSamples), kSNXErrorBadArgument},
        {"record past the write", overlong, kSNXErrorBadArgument},
        {"shorter than a record", std::vector<uint8_t>(8), kSNXErrorBadArgument},
        {"too large for the asset memory", Upload(PcmBlob(0, 1500)), kSNXErrorNoMemory},
    };
    for (const auto& c : cases) {
        Assets a;
        EXPECT_EQ(a.Write(c.record), c.status) << c.name;
        EXPECT_EQ(a.manager.getResourceForID(0)->getDataSize(), 0u) << c.name;
        EXPECT_EQ(a.manager.getResourceForID(0)->descriptor().type, 0u) << c.name;
    }

    // A locked slot keeps its clip, and the upload says so.
    Assets a;
    ASSERT_EQ(a.Write(Upload(PcmBlob(0, 10))), kSNXSuccess);
    ASSERT_EQ(a.manager.lockResourceForID(0, true), kSNXSuccess);
    EXPECT_EQ(a.Write(Upload(PcmBlob(0, 50))), kAudioErrorLocked);
    EXPECT_EQ(a.manager.getResourceForID(0)->getDataSize(), 20u);
    ASSERT_EQ(a.manager.lockResourceForID(0, false), kSNXSuccess);
    EXPECT_EQ(a.manager.lockResourceForID(0, false), kSNXSuccess);
    EXPECT_EQ(a.manager.getResourceForID(0)->lockCount(), -1);
    EXPECT_EQ(a.manager.lockResourceForID(7, true), kSNXErrorBadArgument);
    // A version-1 blob carries only its descriptor.
    EXPECT_EQ(a.Write(Upload(PcmBlob(1, 10, 1))), kSNXSuccess);
    EXPECT_EQ(a.manager.getResourceForID(1)->descriptor().version, 1);
    EXPECT_EQ(a.manager.getResourceForID(1)->getDataSize(), 0u);
}

TEST(FirmwareAsset, HoldsTheImageAndReadsWithinIt) {
    static uint8_t area[TovraVGLAudioFirmwareAsset::kCapacity];
    TovraVGLAudioFixedPropertyTable<12> table;
    TovraVGLAudioFirmwareAsset asset(table, area);
    std::vector<uint8_t> image(65537, 0);
    EXPECT_EQ(asset.setProperty(FirmwareAssetProperties::kFirmware, image.data(), 65537),
              kSNXErrorOverrun);
    image.resize(65536);
    image[0] = 0x11;
    image[4] = 0x22;
    EXPECT_EQ(asset.setProperty(FirmwareAssetProperties::kFirmware, image.data(), 65536),
              kSNXSuccess);
    uint32_t v = 0;
    asset.getProperty(FirmwareAssetProperties::kFirmwareSize, &v);
    EXPECT_EQ(v, 65536u);
    asset.getProperty(FirmwareAssetProperties::kFirmwareChecksum, &v);
    EXPECT_EQ(v, 0x11u ^ 0x22u);
    EXPECT_EQ(asset.setProperty(FirmwareAssetProperties::kFirmwareSize, &v, 4),
              kAudioErrorNotWritable);

    uint8_t out[8];
    uint32_t at = 0;
    EXPECT_EQ(asset.readRegister(4, &at, 4, out), kSNXSuccess);
    EXPECT_EQ(out[0], 0x11);
    EXPECT_EQ(asset.readRegister(4, &at, 6, out), kSNXErrorBadArgument);
    at = 65532;
    EXPECT_EQ(asset.readRegister(4, &at, 4, out), kSNXSuccess);
    EXPECT_EQ(asset.readRegister(4, &at, 8, out), kSNXErrorBadArgument);
}

}  // namespace
