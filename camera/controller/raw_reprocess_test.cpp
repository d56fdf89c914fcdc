#include "camera/controller/raw_reprocess.h"

#include <gtest/gtest.h>

#include "camera/abi/host_metadata_capture.h"
#include "camera/abi/host_metadata_lens.h"
#include "camera/flow/services/CLensService.h"
#include "camera/records/sMotionDataMeta.h"
#include "kfx/core/CBuffer.h"
#include "kfx/core/CFilter.h"
#include "kfx/core/CPipe.h"
#include "kfx/testing/FrameworkTest.h"

#include <array>
#include <cstddef>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// A metadata block of `bytes` with the given header version.
struct sBlock {
    std::vector<uint8_t> bytes;
    explicit sBlock(size_t size, uint16_t version = 1818) : bytes(size, 0) {
        Put<uint16_t>(kMetaVersion, version);
    }
    template <class T>
    void Put(size_t at, T value) {
        std::memcpy(bytes.data() + at, &value, sizeof value);
    }
    std::span<const uint8_t> span() const { return bytes; }
};

TEST(RawReprocessMetadata, CalibrationPairsFillTheRingInTurn) {
    sCalibrationPairRing ring = kEmptyCalibrationPairRing;
    for (int i = 0; i < 3; i++) {
        // The pair's four values, where the block's field points.
        constexpr uint32_t kPairAt = 0x100;
        sBlock b(0x200);
        b.Put(kMetaCalibrationPairOffset, kPairAt);
        std::array<float, 4> pair{};
        for (int k = 0; k < 4; k++)
            pair[static_cast<size_t>(k)] = float(10 * i + k);
        b.Put(kPairAt, pair);
        EXPECT_EQ(RawReprocessMetadataProcess(b.span(), ring), 0);
    }
    // Entries 0 and 1, then a third overwrites entry 0.
    EXPECT_EQ(ring.entries[0][0], 20.0f);
    EXPECT_EQ(ring.entries[0][3], 23.0f);
    EXPECT_EQ(ring.entries[1][0], 10.0f);
    EXPECT_EQ(ring.last, 0);
    EXPECT_EQ(ring.next, 1);
}

TEST(RawReprocessMetadata, SamplesAreCountedOnlyWithinTheBlockAndTheRecordsRoom) {
    struct sCase {
        const char* why;
        size_t size;
        uint16_t blockVersion;
        uint32_t stabAt, motionAt;
        uint16_t stabVersion, lens, moves;
        uint32_t wantLens, wantMotion;
        bool mismatch;
    };
    const size_t big = 0x100 + 40808 + 111 * 100;
    const sCase cases[] = {
        {"a record of another version brings nothing", big, 1818, 0x100, 0, 3, 5, 5, 0, 0, true},
        {"counts as given", big, 1818, 0x100, 0, 4, 5, 7, 5, 7, false},
        {"no more than the records hold", big, 1818, 0x100, 0, 4, 600, 200, 510, 111, false},
        {"a block too short for its samples", 0x100 + 8 + 80 * 3, 1818, 0x100, 0, 4, 9, 9, 3, 0,
         false},
        {"a record past the block's end", 0x200, 1818, 0x1000, 0, 4, 1, 1, 0, 0, false},
        {"the motion record of a recent block", 0x400, 300, 0, 0x100, 0, 0, 9, 0, 7, false},
        {"an older block has no motion record", 0x400, 293, 0, 0x100, 0, 0, 9, 0, 0, false},
    };
    for (const sCase& k : cases) {
        SCOPED_TRACE(k.why);
        sBlock b(k.size, k.blockVersion);
        b.Put<uint32_t>(kMetaStabilisationOffset, k.stabAt);
        b.Put<uint32_t>(kMetaMotionOffset, k.motionAt);
        if (k.stabAt != 0 && k.stabAt + 6 <= k.size) {
            b.Put<uint16_t>(k.stabAt, k.stabVersion);
            b.Put<uint16_t>(k.stabAt + 2, k.lens);
            b.Put<uint16_t>(k.stabAt + 4, k.moves);
        }
        if (k.motionAt != 0)
            b.Put<uint16_t>(k.motionAt + 2, k.moves);
        sCalibrationPairRing ring = kEmptyCalibrationPairRing;
        sReprocessSamples got;
        EXPECT_EQ(RawReprocessMetadataProcess(b.span(), ring, &got), 0);
        EXPECT_EQ(got.lensSamples, k.wantLens);
        EXPECT_EQ(got.motionSamples, k.wantMotion);
        EXPECT_EQ(got.versionMismatch, k.mismatch);
        EXPECT_EQ(ring.next, 0xFF) << "no calibration pair in the block";
    }
    // A block shorter than its header is left alone.
    sCalibrationPairRing ring = kEmptyCalibrationPairRing;
    const uint8_t tiny[8] = {};
    EXPECT_EQ(RawReprocessMetadataProcess(tiny, ring), 0);
}

class RawReprocessMotion : public kfx::testing::FrameworkTest {};

// The recorded stabiliser positions go to the lens service in um, under the lens position source
// that the block's capture information names, or under 0 without that section.
TEST_F(RawReprocessMotion, RecordedLensPositionsGoToTheLensServiceUnderTheirSource) {
    CLensService lens("lens", nullptr, 64, 0, 0);
    constexpr uint32_t kStabAt = 0x100, kInputAt = 0x200;
    constexpr size_t kInputOffsetWord = offsetof(sCIspMetaDataShared, sectionOffset);
    for (const uint32_t input : {kInputAt, 0u}) {
        SCOPED_TRACE(input);
        lens.ResetLenXY();
        sBlock b(0x400);
        b.Put<uint32_t>(kInputOffsetWord, input);
        if (input != 0)
            b.Put<uint16_t>(input + offsetof(sCIspMetaDataSharedInput, channel), 2);
        b.Put<uint32_t>(kMetaStabilisationOffset, kStabAt);
        b.Put<uint16_t>(kStabAt, kStabilisationVersion);
        b.Put<uint16_t>(kStabAt + 2, 2);
        for (uint32_t i = 0; i < 2; i++) {
            sCIspOisDataSample sample{};
            sample.timestamp = 500 + i;
            sample.position[0] = 256 * 3 + 128;  // 3.5 um
            sample.position[1] = -256 * static_cast<int32_t>(i);
            b.Put(kStabAt + 8 + i * sizeof sample, sample);
        }
        sCalibrationPairRing ring = kEmptyCalibrationPairRing;
        EXPECT_EQ(RawReprocessMetadataProcess(b.span(), ring), 0);
        const size_t source = input != 0 ? 2 : 0;
        ASSERT_EQ(lens.LenXYWritten(source), 2u);
        for (uint64_t i = 0; i < 2; i++) {
            _sLenPositionXY got{};
            ASSERT_EQ(lens.GetLenXYByIndex(source, i, &got), 0);
            EXPECT_EQ(got.timestamp, 500 + i);
            EXPECT_FLOAT_EQ(got.x, 3.5f);
            EXPECT_FLOAT_EQ(got.y, -static_cast<float>(i));
        }
    }
}

// The fused samples that a frame was taken with go back to the motion capture's input as motion
// records, one buffer each; raw ones stay behind, and without a free buffer nothing is posted.
TEST_F(RawReprocessMotion, FusedSamplesGoToTheMotionInputAsRecords) {
    constexpr uint32_t kMotionAt = 0x100;
    sBlock b(0x400, 300);
    b.Put<uint32_t>(kMetaMotionOffset, kMotionAt);
    b.Put<uint16_t>(kMotionAt + 2, 3);
    for (uint16_t i = 0; i < 3; i++) {
        sCIspMotionDataSample h{};
        h.timestamp = 1000 + i;
        h.type = i == 1 ? 0 : 2;
        h.quaternion[0] = 1 << 30;  // w = 1
        h.quaternion[1] = 1 << 28;  // x = 0.25
        h.gravity[2] = -(1 << 16);  // z = -1
        b.Put(kMotionAt + 8 + i * sizeof h, h);
    }
    const size_t sizes[1] = {sizeof(sMotionDataMeta)}, alignments[1] = {8}, strides[1] = {0};
    auto pool =
        std::make_unique<CBufferPoolStatic>("MotionIn", nullptr, 4, 1, sizes, alignments, strides);
    auto pipe = std::make_unique<CPipe>("MotionIn", nullptr, 3);
    // A pipe without a consumer keeps nothing; one that records what it takes stands in.
    struct Taker : CFilter {
        Taker() : CFilter("Taker", nullptr, 60, 1, 0, 0) {
            Spawn(4096, 0, nullptr);
            Setup();
            Start();
        }
        ~Taker() override { CIOObject::TearDown(); }
        void BufferProcessor(size_t, size_t count, CBuffer** buffers, size_t, void*) override {
            for (size_t i = 0; i < count; i++) {
                sMotionDataMeta m;
                std::memcpy(&m, buffers[i]->PlaneAddress(0), sizeof m);
                taken.push_back(m);
                buffers[i]->Release();
            }
        }
        std::vector<sMotionDataMeta> taken;
    };
    Taker taker;
    ASSERT_EQ(taker.BindInput(0, pipe.get()), 0);
    sCalibrationPairRing ring = kEmptyCalibrationPairRing;
    EXPECT_EQ(RawReprocessMetadataProcess(b.span(), ring, nullptr, {pool.get(), pipe.get()}), 0);
    RunOthers();
    ASSERT_EQ(taker.taken.size(), 2u);
    EXPECT_EQ(taker.taken[0].timestamp, 1000u);
    EXPECT_EQ(taker.taken[1].timestamp, 1002u);
    EXPECT_EQ(taker.taken[0].kind, sMotionDataMeta::kKindDecoded);
    EXPECT_DOUBLE_EQ(taker.taken[0].attitude.w, 1.0);
    EXPECT_DOUBLE_EQ(taker.taken[0].attitude.x, 0.25);
    EXPECT_FLOAT_EQ(taker.taken[0].gravity.z, -1.0f);
    EXPECT_EQ(pool->BufferInPoolGet(), 4u) << "every buffer came back";
}

// A frame taken from a 4000 x 3000 sensor region at (16, 8), its ISP input crop at (100, 50)
// in that region, the scaler reading (300, 150) of the sensor at 1920 x 1080 and writing
// 1920 x 1080, and two output crops.
sCIspMetaDataSharedInput TakenFrame() {
    sCIspMetaDataSharedInput f{};
    f.captureSize = {4032, 3024};
    f.sensorRegion = {16, 8, 4000, 3000};
    f.ispCrop = {100, 50, 3800, 2900};
    f.frontEndCrop = {300, 150, 1920, 1080};
    f.frontEndOutputSize = {1920, 1080};
    f.outputCrop = {0, 0, 1920, 1080};
    f.secondOutputCrop = {480, 270, 960, 540};
    f.cropSelector = 1;
    f.sensorConfigMode = 0;
    return f;
}

TEST(RawReprocessGeometry, TheFramesGeometryReplacesTheChannelsWhenItsSizesDiffer) {
    const sCIspMetaDataSharedInput frame = TakenFrame();
    const sReprocessChannelSize same{4032, 3024, 1920, 1080};
    sReprocessGeometry g;
    // The same sizes leave the channel's geometry, but the tile source follows the frame.
    EXPECT_FALSE(RawReprocessGeometry(frame, 2569, same, false, g));
    EXPECT_EQ(g.tileSource, 1);
    EXPECT_FALSE(RawReprocessGeometry(frame, kTileSourceVersion, same, false, g));
    EXPECT_EQ(g.tileSource, 0) << "older blocks name no tile source";
    // Another front-end output, another raw size, or a forced update apply it.
    const struct {
        const char* why;
        sReprocessChannelSize channel;
        bool force;
    } applied[] = {{"front-end output", {4032, 3024, 1280, 720}, false},
                   {"raw size", {2016, 1512, 1920, 1080}, false},
                   {"forced", same, true}};
    for (const auto& a : applied) {
        SCOPED_TRACE(a.why);
        ASSERT_TRUE(RawReprocessGeometry(frame, 2569, a.channel, a.force, g));
        EXPECT_EQ(g.fesWindow, (sCIspRect{200, 100, 1920, 1080})) << "within the crop";
        EXPECT_EQ(g.frontEndCrop, (sCIspRect{116, 58, 3800, 2900})) << "on the sensor";
        EXPECT_EQ(g.sensorWindow, (sCIspRect{0, 0, 4000, 3000}));
        EXPECT_EQ(g.fesOutputWidth, 1920);
        EXPECT_EQ(g.fesOutputHeight, 1080);
        EXPECT_EQ(g.outputCrop[1], (sCIspRect{480, 270, 960, 540}));
        EXPECT_FALSE(g.sensorImage);
        EXPECT_EQ(g.rawWidth, a.channel.rawWidth) << "the raw size stays the channel's";
    }
    // A block whose rectangles are empty keeps the channel's geometry.
    sCIspMetaDataSharedInput blank = frame;
    blank.frontEndCrop = {};
    EXPECT_FALSE(RawReprocessGeometry(blank, 2569, same, true, g));
    // A sensor mode above 3 sizes the sensor image and the raw size by the sensor region.
    sCIspMetaDataSharedInput binned = frame;
    binned.sensorConfigMode = 4;
    ASSERT_TRUE(RawReprocessGeometry(binned, 2569, same, true, g));
    EXPECT_TRUE(g.sensorImage);
    EXPECT_EQ(g.rawWidth, 4000);
    EXPECT_EQ(g.rawHeight, 3000);
}

TEST(RawReprocessGeometry, AnOlderBlockKeepsItsWindowOnTheFullFrameOrProcessedItWhole) {
    const sCIspMetaDataSharedInput frame = TakenFrame();
    const sReprocessChannelSize same{4032, 3024, 1920, 1080};
    sReprocessGeometry g;
    // An older block's window lies the crop's offset further in.
    sCIspMetaDataSharedInput older = frame;
    older.frontEndCrop = {400, 200, 1920, 1080};
    ASSERT_TRUE(RawReprocessGeometry(older, kLegacyGeometryVersion - 1, same, true, g));
    EXPECT_EQ(g.fesWindow, (sCIspRect{200, 100, 1920, 1080}));
    // Of version 1047, only from the two early firmware versions.
    std::strcpy(older.fwVersion, "CedarISP-14.63.03");
    ASSERT_TRUE(RawReprocessGeometry(older, kLegacyGeometryVersion, same, true, g));
    EXPECT_EQ(g.fesWindow, (sCIspRect{200, 100, 1920, 1080}));
    std::strcpy(older.fwVersion, "CedarISP-14.65.00");
    ASSERT_TRUE(RawReprocessGeometry(older, kLegacyGeometryVersion, same, true, g));
    EXPECT_EQ(g.fesWindow, (sCIspRect{300, 150, 1920, 1080})) << "the current form";
    // A text that fills its field without an end is compared within the field.
    std::memset(older.fwVersion, 'C', sizeof older.fwVersion);
    EXPECT_FALSE(LegacyGeometry(older, kLegacyGeometryVersion));

    // Processed whole: window, crop, output and output 0's crop are the raw image, which
    // differs from the channel's front-end output and so applies.
    sCIspMetaDataSharedInput whole = frame;
    whole.legacyFullFrame = 1;
    ASSERT_TRUE(RawReprocessGeometry(whole, kLegacyGeometryVersion - 1, same, false, g));
    EXPECT_EQ(g.fesWindow, (sCIspRect{0, 0, 4032, 3024}));
    EXPECT_EQ(g.frontEndCrop, (sCIspRect{16, 8, 4032, 3024}));
    EXPECT_EQ(g.fesOutputWidth, 4032);
    EXPECT_EQ(g.fesOutputHeight, 3024);
    EXPECT_EQ(g.outputCrop[0], (sCIspRect{0, 0, 4032, 3024}));
    EXPECT_EQ(g.outputCrop[1], (sCIspRect{480, 270, 960, 540}));
    ASSERT_TRUE(RawReprocessGeometry(whole, 2569, same, true, g));
    EXPECT_EQ(g.fesWindow, (sCIspRect{200, 100, 1920, 1080})) << "a current block has no flag";
}

}  // namespace
