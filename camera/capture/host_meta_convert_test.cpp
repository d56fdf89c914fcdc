#include "camera/capture/host_meta_convert.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <vector>

#include "camera/abi/host_metadata_3a.h"
#include "camera/abi/host_metadata_capture.h"
#include "camera/abi/host_metadata_isp.h"
#include "kfx/os/heap.h"
#include "kfx/testing/FrameworkTest.h"

using namespace host_meta;

namespace {

constexpr size_t kInput = 0, kOutput = 1, kAE = 2, kRawProc = 7, kSIFR = 54;
constexpr size_t kLocalHistogram = static_cast<size_t>(sCIspMetaDataSharedLocalHistogram::kField);

// A block of the filter's default layout, or with extra sections enabled.
struct Block {
    explicit Block(uint16_t version, std::initializer_list<size_t> extra = {}) {
        table.Init({});
        for (size_t s : extra)
            table.Enable(s, true);
        bytes.assign(table.TotalSize(), 0);
        EXPECT_TRUE(table.HeaderWrite(bytes, true));
        std::memcpy(bytes.data(), &version, sizeof(version));
    }
    template <typename T>
    void Put(size_t section, size_t byte, T value) {
        std::memcpy(bytes.data() + table.Offset(section) + byte, &value, sizeof(T));
    }
    template <typename T>
    T At(size_t section, size_t byte) const {
        T value;
        std::memcpy(&value, bytes.data() + table.Offset(section) + byte, sizeof(T));
        return value;
    }
    CHostBlock View() { return CHostBlock(bytes); }
    CHostMetaSections table;
    std::vector<uint8_t> bytes;
};

}  // namespace

TEST(HostMetaConvert, FieldsOutsideTheBlockReadAsZeroAndAreNotWritten) {
    Block block(kHostMetaDataVersion);
    block.Put<uint32_t>(kInput, 0, 0x12345678);
    // A section whose offset lies beyond the block is absent.
    uint32_t far = static_cast<uint32_t>(block.bytes.size() + 16);
    std::memcpy(block.bytes.data() + offsetof(sCIspMetaDataShared, sectionOffset) + 4 * kAE, &far,
                4);
    CHostBlock view = block.View();
    EXPECT_EQ(view.Get<uint32_t>(kInput, 0), 0x12345678u);
    EXPECT_FALSE(view.Has(kAE));
    EXPECT_EQ(view.Get<uint32_t>(kAE, 0), 0u);
    // The last section's field that runs past the end.
    const size_t last = block.bytes.size() - block.table.Offset(10);
    EXPECT_EQ(view.Get<uint64_t>(10, last - 4), 0u);
    view.Set<uint64_t>(10, last - 4, ~uint64_t{0});
    EXPECT_EQ(block.bytes.back(), 0) << "nothing written past the end";
}

// The record accessors find a field where its record's layout puts it, in packed and nested
// records and in arrays, and keep the block's bounds.
TEST(HostMetaConvert, RecordFieldsAreReadAndWrittenAtTheirRecordsOffsets) {
    EXPECT_EQ(FieldOffset(&sCIspMetaDataSharedAE::ispGain),
              offsetof(sCIspMetaDataSharedAE, ispGain));
    EXPECT_EQ(FieldOffset(&sCIspMetaDataSharedInput::compandType),
              offsetof(sCIspMetaDataSharedInput, compandType));
    EXPECT_EQ(FieldOffset(&sCIspRect16::height), offsetof(sCIspRect16, height));

    Block block(kHostMetaDataVersion);
    block.Put<uint16_t>(kInput, offsetof(sCIspMetaDataSharedInput, sensorRegion.height), 1188);
    block.Put<uint16_t>(kAE, offsetof(sCIspMetaDataSharedAE, tileWeights[3]), 77);
    block.Put<uint32_t>(kAE, offsetof(sCIspMetaDataSharedAE, evMinusRatio), 0x00030002);
    CHostBlock view = block.View();
    EXPECT_EQ(view.Get(&sCIspMetaDataSharedInput::sensorRegion, &sCIspRect16::height), 1188);
    EXPECT_EQ(view.Get(&sCIspMetaDataSharedAE::tileWeights, 3), 77);
    EXPECT_EQ(view.Get(&sCIspMetaDataSharedAE::tileWeights, 512), 0) << "beyond the array";
    EXPECT_EQ(view.Get<uint16_t>(&sCIspMetaDataSharedAE::evMinusRatio), 2) << "its first two bytes";
    view.Set(&sCIspMetaDataSharedAE::ispGain, 0xA5A5A5A5u);
    EXPECT_EQ(block.At<uint32_t>(kAE, offsetof(sCIspMetaDataSharedAE, ispGain)), 0xA5A5A5A5u);
    // A section whose record runs past the block's end: its fields there read as 0.
    std::vector<uint8_t> cut(block.bytes.begin(), block.bytes.begin() + block.table.Offset(kAE) +
                                                      offsetof(sCIspMetaDataSharedAE, ispGain) + 2);
    CHostBlock cutView(cut);
    EXPECT_TRUE(cutView.Has<sCIspMetaDataSharedAE>());
    EXPECT_EQ(cutView.Get(&sCIspMetaDataSharedAE::ispGain), 0u);
    EXPECT_EQ(cutView.Get<uint16_t>(&sCIspMetaDataSharedAE::ispGain), 0xA5A5);
}

TEST(HostMetaConvert, ReplayTakesOnlyBlackLevelOffsetsInRange) {
    Block block(kHostMetaDataVersion);
    struct Channel {
        int32_t base, first, second, third;
        int32_t wantFirst, wantSecond, wantThird;
    };
    const Channel channels[4] = {
        {10, 200, 5, 6, 10, 5, 6},               // 200 is beyond the range
        {11, -128, -128, 128, -128, -128, 128},  // the bounds are in range
        {12, 3, -129, 7, 3, 12, 12},             // the third needs the second's lower bound
        {13, 4, 5, 129, 4, 5, 13},
    };
    for (size_t c = 0; c < 4; c++) {
        block.Put<int32_t>(kRawProc, 312 + 4 * c, channels[c].base);
        block.Put<int32_t>(kRawProc, 348 + 4 * c, channels[c].first);
        block.Put<int32_t>(kRawProc, 364 + 4 * c, channels[c].second);
        block.Put<int32_t>(kRawProc, 380 + 4 * c, channels[c].third);
    }
    auto meta = std::make_unique<sMetaData>();
    sReplayOutputs out;
    ReplayMetaConvert(block.View(), {}, out, *meta);
    for (size_t c = 0; c < 4; c++) {
        SCOPED_TRACE(c);
        EXPECT_EQ(meta->blackLevelSet[kBlackLevelAveraged][c], channels[c].base);
        EXPECT_EQ(meta->blackLevelSet[kBlackLevelAveragedSifr][c], channels[c].wantFirst);
        EXPECT_EQ(meta->blackLevelSet[kBlackLevelCurrent][c], channels[c].wantSecond);
        EXPECT_EQ(meta->blackLevelSet[kBlackLevelCurrentSifr][c], channels[c].wantThird);
    }
    EXPECT_TRUE(out.versionMatches);
    EXPECT_TRUE(meta->frameKindRefresh);
}

TEST(HostMetaConvert, ReplayExposureFollowsTheConfigurationAndTheFormatsGain) {
    sCImageSensorConfig config{};
    config.pixelClock = 600'000'000;
    config.frameLength = 3000;
    config.blackLevel = 64;
    config.pixelFormat = eFEPixelFormat::Raw10;
    sReplayInputs in;
    in.config = &config;
    in.lineTimeUs = 10.0f;
    for (const uint16_t version : {uint16_t{2331}, uint16_t{2332}}) {
        SCOPED_TRACE(version);
        Block block(version);
        block.Put<uint32_t>(kInput, 48, 30 * 256);  // 30 frames a second
        block.Put<uint32_t>(kInput, 376, 64);
        block.Put<uint32_t>(kAE, 0, 10000);  // microseconds
        block.Put<uint16_t>(kAE, 4, 512);
        block.Put<uint16_t>(kAE, 6, 300);
        block.Put<uint32_t>(kAE, 5252, 600);
        block.Put<uint32_t>(kAE, 5256, 400);
        auto meta = std::make_unique<sMetaData>();
        sReplayOutputs out;
        ReplayMetaConvert(block.View(), in, out, *meta);
        EXPECT_EQ(out.frameRate, 30u * 256);
        EXPECT_EQ(meta->ae.exposure, 6'000'000u) << "10 ms at 600 MHz";
        EXPECT_EQ(meta->rangeGain, 1024 * 256 / (1024 - 64));
        EXPECT_EQ(meta->sensorBlackLevel, 64 << 6);
        EXPECT_EQ(meta->ae.vFrameSize, 3334u) << "33.3 ms of 10 us lines, above the 3000";
        EXPECT_EQ(meta->ae.analogGain, 512);
        // Without the range gain: 300 / 256 of it, or the ratio 600 / 400 of it.
        const uint32_t gain =
            version == 2331 ? 300 * 256 / meta->rangeGain : 600 * 65536 / 400 / meta->rangeGain;
        EXPECT_EQ(meta->ae.digitalGain, gain);
        EXPECT_EQ(meta->ae.ispGain, version == 2331 ? 256u : 400u);
        EXPECT_FALSE(meta->sifrPresent) << "no second-exposure section";
        EXPECT_EQ(out.sifrSkipRatio, 0u);
        EXPECT_FALSE(out.versionMatches);
    }
}

// A reprocessed frame's ISP gain comes from the whole 32-bit total gain, held at 16 bits.
TEST(HostMetaConvert, AReprocessedFramesGainTakesTheWholeTotalGain) {
    constexpr uint32_t kRangeGain = 1024;  // x4
    const struct {
        uint32_t total;
        uint16_t gain;
    } cases[] = {{600, 150}, {70000, 17500}, {0x00FFFFFF, 0xFFFF}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.total);
        Block block(kHostMetaDataVersion);
        block.Put<uint32_t>(kAE, 5252, c.total);
        EXPECT_EQ(ReprocessDigitalGain(block.View(), kRangeGain), c.gain);
        EXPECT_EQ(ReprocessDigitalGain(block.View(), 0), 0) << "no range gain";
    }
}

TEST(HostMetaConvert, ABracketFrameTakesItsPropertyAndReflowPairAndAnIndexBeyondIsRefused) {
    Block block(kHostMetaDataVersion);
    block.Put<uint8_t>(kAE, 12, 1);
    sReplayInputs in;
    in.propertyCount = 2;
    in.propertyBytes[1] = 0x55;
    in.propertyPairs[1][0] = 1;  // white balance of the frame's own, and still to come
    in.propertyPairs[1][1] = 1;
    in.propertyPairs[0][1] = 1;
    auto meta = std::make_unique<sMetaData>();
    for (const auto& [index, valid, option, reflow, pending] :
         {std::tuple{1, true, 0x55, true, true}, std::tuple{0, true, 0, false, true},
          std::tuple{12, false, 0, false, false}}) {
        SCOPED_TRACE(index);
        block.Put<uint8_t>(kAE, 13, static_cast<uint8_t>(index));
        *meta = {};
        // What the frame before left, and the exposure's own word beside them.
        meta->awbReflowEn = meta->awbReflowPending = true;
        meta->ae.gainCapWord = 0xABCD1234;
        sReplayOutputs out;
        out.propertyCount = in.propertyCount;
        ReplayMetaConvert(block.View(), in, out, *meta);
        EXPECT_EQ(out.propertyIndexValid, valid);
        EXPECT_EQ(meta->ae.sifrOption, option);
        EXPECT_EQ(meta->awbReflowEn, reflow);
        EXPECT_EQ(meta->awbReflowPending, pending);
        EXPECT_EQ(meta->ae.gainCapWord, 0xABCD1234u);
    }
}

TEST(HostMetaConvert, TheSecondExposureAndItsOverride) {
    Block block(kHostMetaDataVersion, {kSIFR});
    block.Put<uint16_t>(kSIFR, 0, 1);
    block.Put<uint32_t>(kSIFR, 12, 500);
    block.Put<uint16_t>(kSIFR, 16, 1024);
    auto meta = std::make_unique<sMetaData>();
    for (const auto& [override, present] :
         {std::pair{0u, true}, std::pair{0x80000000u, false}, std::pair{0xC0000000u, true}}) {
        SCOPED_TRACE(override);
        sReplayInputs in;
        in.sifrOverride = override;
        sReplayOutputs out;
        ReplayMetaConvert(block.View(), in, out, *meta);
        EXPECT_EQ(meta->sifrPresent, present);
        EXPECT_EQ(out.sifrSkipRatio, 1u);
        EXPECT_EQ(meta->ae.sifrExposureUs, 500u);
        EXPECT_EQ(meta->ae.sifrAnalogGain, 1024);
    }
}

// A camera that replays its lead takes it from the recording, whichever it was; another keeps
// the lead the frame path gives it.
TEST(HostMetaConvert, ACameraReplayingItsLeadTakesItFromTheRecording) {
    Block block(kHostMetaDataVersion);
    auto meta = std::make_unique<sMetaData>();
    for (const auto& [fromRecording, recorded, lead] :
         {std::tuple{true, 1, true}, std::tuple{true, 0, false}, std::tuple{false, 0, true}}) {
        SCOPED_TRACE(testing::Message() << fromRecording << recorded);
        block.Put<uint8_t>(kInput, offsetof(sCIspMetaDataSharedInput, isMaster),
                           static_cast<uint8_t>(recorded));
        *meta = {};
        meta->isMaster = meta->isMetaMaster = !recorded;
        sReplayInputs in;
        in.leadFromRecording = fromRecording;
        sReplayOutputs out;
        ReplayMetaConvert(block.View(), in, out, *meta);
        EXPECT_EQ(meta->isMaster, lead);
        EXPECT_EQ(meta->isMetaMaster, lead);
    }
}

TEST(HostMetaConvert, EachFormatRunsTheUpgradeStepsFromItsOwnOn) {
    struct Case {
        uint16_t version;
        bool step1, step7;
        uint16_t cropX;  // step 2 clears it, step 12 takes the read-out start off
        bool step13;
        bool unityRatio;  // the exposure ratio is set only in the formats up to 29
    };
    constexpr uint16_t kCleared = static_cast<uint16_t>(0 - 30);
    const Case cases[] = {
        {20, true, true, kCleared, true, true},
        {29, true, true, kCleared, true, true},
        {30, true, true, kCleared, true, false},
        {256, true, true, kCleared, true, false},
        {257, false, true, kCleared, true, false},
        {1000, false, false, 100 - 30, true, false},
        {kHostMetaDataVersion, false, false, 100, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        Block block(c.version);
        block.Put<uint32_t>(kAE, 1700, 512);
        block.Put<uint32_t>(kInput, 0, 0x247);
        block.Put<uint8_t>(kRawProc, 160, 9);
        block.Put<uint32_t>(kRawProc, 312, 77);
        block.Put<uint16_t>(kInput, 404, 100);
        block.Put<uint16_t>(kInput, 508, 30);
        CHostBlock view = block.View();
        FormatUpgrade(view);
        EXPECT_EQ(block.At<uint16_t>(kInput, 400), c.step1 ? 5 : 0);
        EXPECT_EQ(block.At<uint16_t>(kOutput, 4138), c.step7 ? 257 : 0);
        EXPECT_EQ(block.At<uint8_t>(kRawProc, 160), 0) << "step 11 for this sensor, always";
        EXPECT_EQ(block.At<uint16_t>(kInput, 404), c.cropX);
        EXPECT_EQ(block.At<uint32_t>(kRawProc, 312), c.step13 ? 0u : 77u);
        EXPECT_EQ(block.At<uint32_t>(kAE, 1700), c.unityRatio ? 256u : 512u);
    }
}

// Each upgrade step runs for its own newest format and not for the format after it: the field
// it writes (seeded 7) is written at the bound and kept one format later.
TEST(HostMetaConvert, EachUpgradeStepRunsUpToItsOwnNewestFormat) {
    constexpr size_t kNoiseFilter = static_cast<size_t>(sCIspMetaDataSharedNoiseFilter::kField);
    struct Case {
        const char* step;
        uint16_t lastFormat;
        size_t section, byte;
        uint8_t bytes;
        uint32_t upgraded;
    };
    const Case cases[] = {
        {"b: front-end crop width from the capture width", 258, kInput, 408, 2, 640},
        {"c: noise filter's HDR ratio", 259, kRawProc, 148, 4, 256},
        {"d: noise filter's analogue gain", 263, kRawProc, 152, 2, 0x300},
        {"e: noise filter block's HDR ratio", 282, kNoiseFilter, 160, 2, 256},
        {"f: black-level offset adjustment", 290, kRawProc, 80, 2, 0},
        {"g: output crop width from the output width", 294, kOutput, 4134, 2, 1000},
        {"i: noise filter's scene brightness", 773, kNoiseFilter, 176, 4, 0x12345},
        {"j: black-level gain", 782, kRawProc, 216, 2, 0xDEFF00 / 0xFFFF},
    };
    for (const Case& c : cases) {
        for (const uint16_t version : {c.lastFormat, static_cast<uint16_t>(c.lastFormat + 1)}) {
            SCOPED_TRACE(testing::Message() << c.step << ", format " << version);
            Block block(version, {kNoiseFilter});
            block.Put<uint16_t>(kInput, 24, 640);   // capture width
            block.Put<uint16_t>(kAE, 4, 0x300);     // analogue gain
            block.Put<uint32_t>(kAE, 28, 0x12345);  // scene brightness
            block.Put<uint16_t>(kOutput, 4, 1000);  // output width
            if (c.bytes == 2)
                block.Put<uint16_t>(c.section, c.byte, 7);
            else
                block.Put<uint32_t>(c.section, c.byte, 7);
            CHostBlock view = block.View();
            FormatUpgrade(view);
            const uint32_t got = c.bytes == 2 ? block.At<uint16_t>(c.section, c.byte)
                                              : block.At<uint32_t>(c.section, c.byte);
            EXPECT_EQ(got, version == c.lastFormat ? c.upgraded : 7u);
        }
    }
}

TEST(HostMetaConvert, Format1047GetsTheCropCorrectionOnlyFromTheOldReleases) {
    for (const auto& [release, corrected] :
         {std::pair{"CedarISP-14.64.00", true}, std::pair{"CedarISP-14.63.03", true},
          std::pair{"CedarISP-14.65.00", false}}) {
        SCOPED_TRACE(release);
        Block block(1047);
        std::memcpy(block.bytes.data() + block.table.Offset(kInput) + 96, release,
                    std::strlen(release));
        block.Put<uint16_t>(kInput, 404, 100);
        block.Put<uint16_t>(kInput, 508, 30);
        CHostBlock view = block.View();
        FormatUpgrade(view);
        EXPECT_EQ(block.At<uint16_t>(kInput, 404), corrected ? 70 : 100);
    }
}

// The relayout's copy of the payload comes from the framework heap.
class HostMetaRelayout : public kfx::testing::FrameworkTest {};

TEST_F(HostMetaRelayout, ReLayoutMovesEachSectionToTheFiltersOffsetsOrRefusesASmallBuffer) {
    // A block that an older layout wrote: sections 0 and 2 only, 2 right behind the header.
    CHostMetaSections table;
    table.Init({});
    std::vector<uint8_t> bytes(table.TotalSize(), 0);
    sCIspMetaDataShared header{};
    header.version = kHostMetaDataVersion;
    header.sectionCount = 3;
    header.sectionOffset[kAE] = 268;
    header.sectionOffset[kInput] = 268 + 5260;
    std::memcpy(bytes.data(), &header, sizeof(header));
    const size_t length = 268 + 5260 + 760;
    for (size_t i = 0; i < 5260; i++)
        bytes[268 + i] = static_cast<uint8_t>(i * 7 + 1);
    for (size_t i = 0; i < 760; i++)
        bytes[268 + 5260 + i] = static_cast<uint8_t>(i * 3 + 2);

    std::vector<uint8_t> small(bytes.begin(), bytes.begin() + static_cast<long>(length));
    const std::vector<uint8_t> before = small;
    CHostMetaSections refused = table;
    EXPECT_EQ(OffsetAdjust(small, length, refused), -1) << "the new layout needs more room";
    EXPECT_EQ(small, before);

    ASSERT_EQ(OffsetAdjust(bytes, length, table), 0);
    CHostBlock view(bytes);
    EXPECT_EQ(view.SectionCount(), kHostSectionCount);
    EXPECT_EQ(view.Offset(kInput), 268u);
    for (size_t i = 0; i < 760; i += 97)
        EXPECT_EQ(view.Get<uint8_t>(kInput, i), static_cast<uint8_t>(i * 3 + 2)) << i;
    for (size_t i = 0; i < 5260; i += 501)
        EXPECT_EQ(view.Get<uint8_t>(kAE, i), static_cast<uint8_t>(i * 7 + 1)) << i;

    header.sectionCount = 63;
    std::memcpy(bytes.data(), &header, sizeof(header));
    EXPECT_EQ(OffsetAdjust(bytes, length, table), -1) << "more sections than a block has";

    // A section recorded at or past the payload's end holds nothing of it, and one just short of
    // the end only what is left: nothing is read past the payload, and the others move intact.
    for (const size_t at : {length, length + 100, length - 8}) {
        SCOPED_TRACE(at);
        std::vector<uint8_t> recorded(table.TotalSize() + 0x10000, 0);
        sCIspMetaDataShared h = header;
        h.sectionCount = 3;
        h.sectionOffset[kOutput] = static_cast<uint32_t>(at);
        std::memcpy(recorded.data(), &h, sizeof h);
        for (size_t i = 0; i < 5260; i++)
            recorded[268 + i] = static_cast<uint8_t>(i * 7 + 1);
        for (size_t i = 0; i < 760; i++)
            recorded[268 + 5260 + i] = static_cast<uint8_t>(i * 3 + 2);
        // The payload's copy is as long as the host made it, so a read past it is a read past
        // the copy.
        CHostMetaSections laid;
        laid.Init({});
        ASSERT_EQ(OffsetAdjust(recorded, length, laid), 0);
        CHostBlock moved(recorded);
        for (size_t i = 0; i < 760; i += 97)
            EXPECT_EQ(moved.Get<uint8_t>(kInput, i), static_cast<uint8_t>(i * 3 + 2)) << i;
        for (size_t i = 0; i < 5260; i += 501)
            EXPECT_EQ(moved.Get<uint8_t>(kAE, i), static_cast<uint8_t>(i * 7 + 1)) << i;
        if (at < length)
            for (size_t i = 0; i < length - at; i++)
                EXPECT_EQ(moved.Get<uint8_t>(kOutput, i), static_cast<uint8_t>((i + 752) * 3 + 2))
                    << "the last bytes of section 0 as section 1's";
    }
}

// A section whose place the payload does not fill holds nothing of another section's bytes: one
// the recording lacks though the filter's table has it, one recorded past the payload's end, and
// the tail of one recorded just short of it. (Section 1 comes right after section 0 in the new
// layout, where the recording kept section 2.) A section recorded where the new layout puts it
// keeps its bytes.
TEST_F(HostMetaRelayout, ASectionThePayloadDoesNotFillHoldsNothingOfAnother) {
    constexpr size_t kLength = 268 + 5260 + 760;
    for (const size_t at : {size_t{0}, kLength, kLength + 100, kLength - 8}) {
        SCOPED_TRACE(at);
        CHostMetaSections laid;
        laid.Init({});
        std::vector<uint8_t> recorded(laid.TotalSize() + 0x10000, 0);
        sCIspMetaDataShared h{};
        h.version = kHostMetaDataVersion;
        h.sectionCount = 3;
        h.sectionOffset[kAE] = 268;
        h.sectionOffset[kInput] = 268 + 5260;
        h.sectionOffset[kOutput] = static_cast<uint32_t>(at);
        std::memcpy(recorded.data(), &h, sizeof h);
        for (size_t i = 0; i < 5260; i++)
            recorded[268 + i] = static_cast<uint8_t>(i * 7 + 1);
        for (size_t i = 0; i < 760; i++)
            recorded[268 + 5260 + i] = static_cast<uint8_t>(i * 3 + 2);
        ASSERT_EQ(OffsetAdjust(recorded, kLength, laid), 0);
        ASSERT_NE(laid.Offset(kOutput), 0u) << "the filter's layout has section 1";
        CHostBlock moved(recorded);
        const size_t kept = at && at < kLength ? kLength - at : 0;
        size_t foreign = 0;
        for (size_t i = kept; i < laid.Size(kOutput); i++)
            foreign += moved.Get<uint8_t>(kOutput, i) != 0;
        EXPECT_EQ(foreign, 0u) << "bytes of section 1's " << laid.Size(kOutput) << " past the "
                               << kept << " the payload gave it";
    }

    // Section 0 recorded at its own place, section 2 behind it.
    CHostMetaSections laid;
    laid.Init({});
    std::vector<uint8_t> recorded(laid.TotalSize(), 0);
    sCIspMetaDataShared h{};
    h.version = kHostMetaDataVersion;
    h.sectionCount = 3;
    h.sectionOffset[kInput] = static_cast<uint32_t>(laid.Offset(kInput));
    h.sectionOffset[kAE] = static_cast<uint32_t>(laid.Offset(kInput) + 760);
    std::memcpy(recorded.data(), &h, sizeof h);
    for (size_t i = 0; i < 760 + 5260; i++)
        recorded[laid.Offset(kInput) + i] = static_cast<uint8_t>(i * 5 + 3);
    ASSERT_EQ(OffsetAdjust(recorded, laid.Offset(kInput) + 760 + 5260, laid), 0);
    CHostBlock moved(recorded);
    for (size_t i = 0; i < 760; i += 59)
        EXPECT_EQ(moved.Get<uint8_t>(kInput, i), static_cast<uint8_t>(i * 5 + 3)) << i;
    for (size_t i = 0; i < 5260; i += 401)
        EXPECT_EQ(moved.Get<uint8_t>(kAE, i), static_cast<uint8_t>((760 + i) * 5 + 3)) << i;
}

// A heap that cannot hold the payload's copy refuses the block: neither the block nor the table
// is touched, and the same block is laid out once the heap has room.
TEST_F(HostMetaRelayout, AHeapWithoutRoomForTheCopyRefusesTheBlockUntouched) {
    CHostMetaSections table;
    table.Init({});
    std::vector<uint8_t> bytes(table.TotalSize(), 0);
    sCIspMetaDataShared header{};
    header.version = kHostMetaDataVersion;
    header.sectionCount = 3;
    header.sectionOffset[kAE] = 268;
    header.sectionOffset[kInput] = 268 + 5260;
    std::memcpy(bytes.data(), &header, sizeof(header));
    const size_t length = 268 + 5260 + 760;
    for (size_t i = 268; i < length; i++)
        bytes[i] = static_cast<uint8_t>(i * 7 + 1);
    // Fill the heap until not even the smallest block is left.
    std::vector<void*> held;
    for (size_t size = 1u << 20; size != 0; size /= 2)
        while (void* block = _kfxMalloc(size))
            held.push_back(block);
    ASSERT_FALSE(held.empty());
    const std::vector<uint8_t> before = bytes;
    CHostMetaSections refused = table;
    EXPECT_EQ(OffsetAdjust(bytes, length, refused), -1);
    EXPECT_EQ(bytes, before);
    EXPECT_EQ(refused.TotalSize(), table.TotalSize());
    EXPECT_EQ(refused.Offset(kInput), table.Offset(kInput));
    for (void* block : held)
        _kfxFree(block);
    ASSERT_EQ(OffsetAdjust(bytes, length, refused), 0);
    EXPECT_EQ(CHostBlock(bytes).Get<uint8_t>(kInput, 0), before[268 + 5260]);
}

TEST(HostMetaConvert, TheReplayedFrameKeepsItsFieldsWhereBothBlocksHaveThem) {
    constexpr size_t kFaces = 35;
    Block in(kHostMetaDataVersion, {kFaces});
    Block out(kHostMetaDataVersion, {kFaces});
    in.Put<uint32_t>(kInput, 516, 0xAABBCCDD);
    in.Put<uint8_t>(kInput, 42, 0);  // no strobe
    in.Put<uint32_t>(kAE, 3064, 99);
    out.Put<uint32_t>(kAE, 3064, 5);
    in.Put<uint16_t>(kFaces, 0, 1);
    in.Put<uint32_t>(kFaces, 9252, 7);
    out.Put<uint16_t>(kFaces, 0, 2);  // another kind of face record
    CHostBlock a = in.View(), b = out.View();
    ReplayHostCopy(a, b);
    EXPECT_EQ(out.At<uint32_t>(kInput, 516), 0xAABBCCDDu);
    EXPECT_EQ(out.At<uint32_t>(kAE, 3064), 0u) << "no strobe: no flash value";
    EXPECT_EQ(out.At<uint32_t>(kFaces, 9252), 0u);

    out.Put<uint16_t>(kFaces, 0, 1);
    in.Put<uint8_t>(kInput, 42, 1);
    ReplayHostCopy(a, b);
    EXPECT_EQ(out.At<uint32_t>(kFaces, 9252), 7u);
    EXPECT_EQ(out.At<uint32_t>(kAE, 3064), 99u);
}

// Each range that a replayed frame carries into the outgoing block, by its first and last byte,
// with the byte after it the outgoing block's own (ranges that touch are one row).
TEST(HostMetaConvert, TheReplayedFrameCarriesEachRangeWholeAndNothingPastIt) {
    constexpr size_t kProjector = 28, kFaces = 35, kAttention = 40, kDepth = 44;
    const struct {
        size_t section, first, last;
        bool after = true;  // the byte after lies in the section
    } ranges[] = {
        {kProjector, 0, 115, false}, {kDepth, 28, 43},     {kDepth, 56, 73},
        {kFaces, 9008, 9259},        {kFaces, 9272, 9279}, {kFaces, 9288, 9299},
        {kAttention, 764, 971},      {kRawProc, 292, 311}, {kSIFR, 28, 35},
        {kInput, 504, 507},          {kInput, 516, 543},   {kInput, 592, 595},
        {kInput, 608, 611},          {kInput, 636, 639},   {kInput, 664, 675},
        {kInput, 684, 695},          {kInput, 749, 749},   {kInput, 756, 756},
        {kAE, 3064, 3067},           {kAE, 5224, 5225},
    };
    const std::initializer_list<size_t> extra = {kProjector, kFaces, kAttention, kDepth, kSIFR};
    Block in(kHostMetaDataVersion, extra);
    Block out(kHostMetaDataVersion, extra);
    constexpr uint8_t kOwn = 0xEE;  // never one of the recording's bytes
    for (const auto& r : ranges) {
        const size_t end = r.last + 2;
        for (size_t i = r.first; i < end && (r.after || i <= r.last); i++) {
            in.Put<uint8_t>(r.section, i, static_cast<uint8_t>(i % 200 + 1));
            out.Put<uint8_t>(r.section, i, kOwn);
        }
    }
    // The face and attention records are of one kind in both; the recording's strobe fired.
    for (Block* block : {&in, &out}) {
        block->Put<uint16_t>(kFaces, 0, 1);
        block->Put<uint16_t>(kAttention, 0, 1);
    }
    in.Put<uint8_t>(kInput, 42, 1);
    CHostBlock a = in.View(), b = out.View();
    ReplayHostCopy(a, b);
    for (const auto& r : ranges) {
        SCOPED_TRACE(testing::Message()
                     << "section " << r.section << ", " << r.first << " to " << r.last);
        EXPECT_EQ(out.At<uint8_t>(r.section, r.first), in.At<uint8_t>(r.section, r.first));
        EXPECT_EQ(out.At<uint8_t>(r.section, r.last), in.At<uint8_t>(r.section, r.last));
        if (r.after)
            EXPECT_EQ(out.At<uint8_t>(r.section, r.last + 1), kOwn);
    }
}

TEST(HostMetaConvert, ReprocessingTakesTheFramesFormatAndAWindowInsideItsPicture) {
    sCImageSensorConfig config{};
    config.width = 4032;
    config.height = 3024;
    sReprocessInputs in;
    in.config = &config;
    in.channel = 1;
    in.outputFrameCounter = 4;
    struct Case {
        int16_t code;
        uint8_t format;
    };
    for (const Case c : {Case{0, 7}, Case{4, 15}, Case{7, 1}, Case{8, 0}, Case{-1, 0}}) {
        SCOPED_TRACE(c.code);
        Block block(kHostMetaDataVersion, {kLocalHistogram});
        block.Put<int16_t>(kInput, 400, c.code);
        block.Put<uint8_t>(kInput, 46, 3);
        block.Put<uint8_t>(kInput, 47, 2);  // the shading table's source, not the number's
        block.Put<uint16_t>(kOutput, 4, 1000);
        block.Put<uint16_t>(kOutput, 6, 800);
        block.Put<uint16_t>(kOutput, 4130, 900);
        block.Put<uint16_t>(kOutput, 4134, 200);  // beyond the picture's width
        constexpr size_t kCounts = offsetof(sCIspMetaDataSharedLocalHistogram, counts);
        block.Put<uint16_t>(kLocalHistogram, kCounts, 0xEE);
        auto meta = std::make_unique<sMetaData>();
        sReprocessOutputs out;
        CHostBlock view = block.View();
        ReprocessMetaConvert(view, in, out, *meta);
        EXPECT_EQ(static_cast<uint8_t>(meta->rawFormat.pixelFormat), c.format);
        EXPECT_EQ(meta->channel, 1);
        EXPECT_EQ(meta->configIndex, 3);
        EXPECT_EQ(meta->rawWidth, 4032u);
        EXPECT_EQ(out.outputFrameCounter, 5);
        EXPECT_EQ(meta->frameNumber, 5u);
        EXPECT_EQ(meta->besCropAux[0], (sBTRect{0, 0, 1000, 800}));
        EXPECT_EQ(block.At<uint16_t>(kLocalHistogram, kCounts), 0)
            << "the local histograms are computed again";
        EXPECT_TRUE(meta->reprocessed);
        EXPECT_EQ(meta->ltcParamIn, 0) << "no local tone table of the host's";
    }
}

// A reprocessed frame is marked skipping when its local tone curves were off, whatever the colour
// block's other flags, or when the frame counter wraps.
TEST(HostMetaConvert, AReprocessedFrameSkipsWhenItsLocalToneCurvesWereOff) {
    constexpr size_t kColor = static_cast<size_t>(sCIspMetaDataSharedColor::kField);
    Block block(kHostMetaDataVersion, {kColor});
    struct Case {
        uint8_t ltc, clut;
        int32_t counter;
        bool skipping;
    };
    for (const Case c : {Case{0, 0, 4, true}, Case{0, 1, 4, true}, Case{1, 0, 4, false},
                         Case{1, 1, 4, false}, Case{1, 0, -1, true}}) {
        SCOPED_TRACE(testing::Message() << int{c.ltc} << int{c.clut} << c.counter);
        block.Put<uint8_t>(kColor, offsetof(sCIspMetaDataSharedColor, ltcOn), c.ltc);
        block.Put<uint8_t>(kColor, offsetof(sCIspMetaDataSharedColor, clutOn), c.clut);
        sReprocessInputs in;
        in.outputFrameCounter = c.counter;
        auto meta = std::make_unique<sMetaData>();
        sReprocessOutputs out;
        CHostBlock view = block.View();
        ReprocessMetaConvert(view, in, out, *meta);
        EXPECT_EQ(meta->skipping, c.skipping);
    }
}

// A reprocessed frame's working white-balance gains: with the held shading table's parameters
// changed they are normalised by the spread of the final gains, else they stay as recorded.
TEST(HostMetaConvert, ReprocessedGainsAreNormalisedOnlyWhenTheParametersChanged) {
    sCImageSensorConfig config{};
    sReprocessInputs in;
    in.config = &config;
    Block block(kHostMetaDataVersion);
    constexpr size_t kGains = offsetof(sCIspMetaDataSharedRawProc, finalGains);
    block.Put<uint16_t>(kRawProc, kGains + offsetof(sBTRGB16, r), 1024);
    block.Put<uint16_t>(kRawProc, kGains + offsetof(sBTRGB16, g), 2048);
    block.Put<uint16_t>(kRawProc, kGains + offsetof(sBTRGB16, b), 4096);
    struct Case {
        bool changed;
        uint16_t norm;
        sBTRGGB16 gains;
    };
    for (const Case c :
         {Case{true, 16384, {256, 512, 512, 1024}}, Case{false, 4096, {1024, 2048, 2048, 4096}}}) {
        SCOPED_TRACE(c.changed);
        in.hrTable = c.changed;
        auto meta = std::make_unique<sMetaData>();
        sReprocessOutputs out;
        CHostBlock view = block.View();
        ReprocessMetaConvert(view, in, out, *meta);
        EXPECT_EQ(meta->awb.normFactor, c.norm);
        EXPECT_EQ(meta->wbGainAdj.r, c.gains.r);
        EXPECT_EQ(meta->wbGainAdj.gr, c.gains.gr);
        EXPECT_EQ(meta->wbGainAdj.gb, c.gains.gb);
        EXPECT_EQ(meta->wbGainAdj.b, c.gains.b);
    }
}

// A frame sent back with the host's own local tone table runs on curves in the engine's scale.
TEST(HostMetaConvert, ReprocessingWithTheHostsToneTableTakesItsCurveScale) {
    sCImageSensorConfig config{};
    sReprocessInputs in;
    in.config = &config;
    constexpr size_t kLtm = static_cast<size_t>(eCISPMetaDataField::LTM);
    for (const uint16_t strided : {0, 1}) {
        SCOPED_TRACE(strided);
        Block block(kHostMetaDataVersion, {kLtm});
        block.Put<uint16_t>(kLtm, offsetof(sCIspMetaDataSharedLTM, valid), 1);
        block.Put<uint16_t>(kLtm, offsetof(sCIspMetaDataSharedLTM, strided), strided);
        auto meta = std::make_unique<sMetaData>();
        sReprocessOutputs out;
        CHostBlock view = block.View();
        ReprocessMetaConvert(view, in, out, *meta);
        EXPECT_EQ(meta->ltcParamIn, strided ? sMetaData::kLtcCurveScale : 0);
    }
}

// A block without a statistics section gets the table's place for it, or the place behind the
// table's sections where the table has it off; one that has a place, or cannot hold the section
// there, keeps its header.
TEST(HostMetaConvert, ABlockWithoutStatisticsGetsTheirPlaceWhereItFits) {
    constexpr size_t kStatistics = 11;
    constexpr uint32_t kSize = 4096;
    CHostMetaSections on, off;
    on.Init({.statisticsSize = kSize, .statisticsOn = true});
    off.Init({.statisticsSize = kSize, .statisticsOn = false});
    ASSERT_NE(on.Offset(kStatistics), 0u);
    const uint32_t behind = (off.TotalSize() + 3) & ~uint32_t{3};
    struct sRow {
        const char* what;
        const CHostMetaSections& table;
        size_t blockBytes;
        uint32_t given;  // the header's offset before
        uint32_t expected;
    } rows[] = {
        {"the table's place", on, on.TotalSize(), 0, on.Offset(kStatistics)},
        {"behind the table's sections", off, behind + kSize, 0, behind},
        {"a block one byte short", off, behind + kSize - 1, 0, 0},
        {"a place of its own", on, on.TotalSize(), 1000, 1000},
    };
    for (const sRow& row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<uint8_t> bytes(row.blockBytes, 0);
        sCIspMetaDataShared header{};
        header.version = kHostMetaDataVersion;
        header.sectionCount = kHostSectionCount;
        header.sectionOffset[kStatistics] = row.given;
        std::memcpy(bytes.data(), &header, sizeof header);
        StatisticsPlace(bytes, row.table);
        std::memcpy(&header, bytes.data(), sizeof header);
        EXPECT_EQ(header.sectionOffset[kStatistics], row.expected);
    }
}
