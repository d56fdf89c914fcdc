/*
 * Checks the byte layouts shared with the statistics hardware and the host. Two fixtures each put
 * a header at the start of a zeroed buffer and fill in its offsets; the tests then change header
 * fields and compare where the section accessors point, or whether they refuse. Separate tests pin
 * packed bit fields and the command name table. The expected numbers are written out by hand, so a
 * layout change must be made here too.
 */
#include <gtest/gtest.h>

#include <bit>
#include <functional>
#include <vector>

#include "camera/abi/host_metadata_3a.h"
#include "camera/abi/host_metadata_capture.h"
#include "camera/records/command_names.h"
#include "camera/records/sCaptureFormat.h"
#include "camera/records/sFrameExtraInfo.h"
#include "camera/records/statistics_areas.h"

namespace {

// 16 x 12 tiles, so the misc area starts at 28800.
class Statistics : public testing::Test {
protected:
    static constexpr size_t kMisc = 28800;

    Statistics() {
        stats.tileOffset = kStatTileAreaOffset;
        stats.tileColumns = 16;
        stats.tileRows = 12;
        stats.miscOffset = kMisc;
    }

    size_t OffsetOf(const void* area) const {
        return static_cast<const uint8_t*>(area) - buffer.data();
    }

    // Must stay declared before `stats`, which binds to its storage, and must not be resized. Its
    // zeros leave each optional section off until a test enables it.
    std::vector<uint8_t> buffer = std::vector<uint8_t>(64 * 1024);
    _FE_3A_Stats_Fennel& stats = *reinterpret_cast<_FE_3A_Stats_Fennel*>(buffer.data());
};

TEST_F(Statistics, SectionsThatAreOffTakeNoRoom) {
    stats.rowSumsSize = 1080;
    EXPECT_EQ(OffsetOf(&StatWindowSlotsGet(stats)), kMisc + 4736);
    EXPECT_TRUE(StatRowSumsGet(stats).empty());
    EXPECT_EQ(StatColorHistogramGet(stats), nullptr);

    // Enabled sections push later ones back: row sums of 1080 bytes (270 words) end at 29880, the
    // colour histogram at 46264, the histogram at 49336, and the window slots follow 4736 bytes
    // on, at 54072.
    stats.rowSumsEnabled = stats.colorHistogramEnabled = stats.histogramEnabled = 1;
    EXPECT_EQ(StatRowSumsGet(stats).size(), 270u);
    EXPECT_EQ(OffsetOf(StatColorHistogramGet(stats)->chroma[1]), kMisc + 1080 + 4160 + 256);
    EXPECT_EQ(OffsetOf(StatHistogramGet(stats)), kMisc + 1080 + 16384);
    EXPECT_EQ(OffsetOf(&StatWindowSlotsGet(stats)), kMisc + 1080 + 16384 + 3072 + 4736);
}

TEST_F(Statistics, CompactWindowsCountSharedWindowsOnceAndOnlyEnabledExtensions) {
    stats.aeWindowEnabled[0] = stats.awbWindowEnabled[0] = stats.awbWindowEnabled[3] = 1;
    stats.aeAwbExtendedMask = 0b1010;
    stats.afWindowEnabled[1] = stats.afWindowEnabled[15] = 1;
    stats.afSumMask = 0xFFFF;
    stats.countMask = 0x8000;
    // Window 0, shared by AE and AWB, adds 64 once; window 3 adds 96 with its extension; mask bit
    // 1 adds nothing as that window is off. AF window 1 adds 176, and window 15 adds 200 because
    // it also has a count: 536 in all.
    EXPECT_EQ(StatCompactWindowsSizeGet(stats), 64u + 96 + (128 + 48) + (128 + 48 + 24));
}

TEST_F(Statistics, AHeaderThatPointsOutsideItsBufferIsRefused) {
    constexpr size_t kEnd = kMisc + 2 * 4736;
    EXPECT_TRUE(StatAreasFit(stats, kEnd));
    EXPECT_FALSE(StatAreasFit(stats, kEnd - 1));

    // One fault per header copy, tested against the full 64 KiB so that a refusal isn't due to a
    // short buffer. The huge values also catch 32-bit wrap-around: 0xFFFFFFFC + 4736 would come
    // out as 4732.
    const std::function<void(_FE_3A_Stats_Fennel&)> faults[] = {
        [](auto& s) { s.tileRows = 0xFFFF; },
        [](auto& s) { s.tileOffset += 2; },
        [](auto& s) { s.miscOffset = 0xFFFFFFFC; },
        [](auto& s) { s.thumbnailAddress = 0x1000; },
        [](auto& s) { s.localHistogramSize = 0xFFFFFFFF; },
        [](auto& s) { s.denseAFColumns = s.denseAFRows = 64; },
        [](auto& s) { s.rowSumsEnabled = s.rowSumsSize = 1; },
    };
    for (const auto& fault : faults) {
        auto broken = stats;
        fault(broken);
        EXPECT_FALSE(StatAreasFit(broken, buffer.size())) << "fault " << &fault - faults;
    }
}

// The sections that are on at start, laid out one after another.
class HostMetaData : public testing::Test {
protected:
    HostMetaData() {
        header.sectionCount = kHostSectionCount;
        for (size_t i = 0; i < kHostSectionCount; i++) {
            if (kHostSections[i].enabledAtStart) {
                // Sections that are off keep offset 0, which the accessor must report as absent.
                header.sectionOffset[i] = end;
                end += kHostSections[i].size;
            }
        }
    }

    uint32_t end = sizeof(sCIspMetaDataShared);
    std::vector<uint8_t> buffer = std::vector<uint8_t>(16960);
    std::span<uint8_t> block{buffer};
    sCIspMetaDataShared& header = *reinterpret_cast<sCIspMetaDataShared*>(buffer.data());
};

TEST_F(HostMetaData, DefaultSectionsLieWhereTheHostExpectsThem) {
    EXPECT_EQ(end, 16960u);
    EXPECT_EQ(HostSectionGet<sCIspMetaDataSharedInput>(block), static_cast<void*>(&block[268]));
    EXPECT_EQ(HostSectionGet<sCIspMetaDataSharedAE>(block), static_cast<void*>(&block[5308]));
    EXPECT_EQ(HostSectionGet<sCIspMetaDataSharedAWB>(block), static_cast<void*>(&block[14220]));
    EXPECT_EQ(HostSectionBytesGet(block, eCISPMetaDataField::Reserved29).data(), &block[16504]);
    EXPECT_EQ(HostSectionGet<sCIspMetaDataSharedSIFR>(block), nullptr);
}

TEST_F(HostMetaData, ASectionThatDoesNotFitIsAbsent) {
    uint32_t& offset = header.sectionOffset[static_cast<size_t>(eCISPMetaDataField::AE)];
    // In turn: inside the header, misaligned, four bytes past the end (11704 + 5260 = 16964), and
    // an offset whose end wraps in 32 bits.
    for (uint32_t bad : {4u, 5310u, 16960u - 5256, 0xFFFFFFFCu}) {
        offset = bad;
        EXPECT_EQ(HostSectionGet<sCIspMetaDataSharedAE>(block), nullptr) << bad;
    }
    offset = 16960 - 5260;
    EXPECT_NE(HostSectionGet<sCIspMetaDataSharedAE>(block), nullptr);

    // The AE offset is still valid here, but its index is no longer below the count.
    header.sectionCount = 2;
    EXPECT_EQ(HostSectionGet<sCIspMetaDataSharedAE>(block), nullptr);
    EXPECT_EQ(HostSectionGet<sCIspMetaDataSharedInput>(std::span<const uint8_t>{}), nullptr);
}

// offsetof cannot reach bit fields, and the host sees these words.
TEST(PackedWords, FieldsLieOnTheirBits) {
    const sCaptureFormat format{1,
                                eStreamingMode::SifDma,
                                eFEPixelFormat::Raw14,
                                eFEFirstPixelType::BlueGreen,
                                eFEPixelPackType::Unpacked,
                                eDMACompandExpandType::Expand,
                                1,
                                1,
                                0};
    // Fields fill from the lowest bit up. In the sync word, 0x123456 takes bits 0 to 23, the 2
    // starts at bit 24 and the final 1 is bit 31.
    EXPECT_EQ(std::bit_cast<uint64_t>(format), 0x0001'0121'0203'0701u);
    EXPECT_EQ(std::bit_cast<uint32_t>(sFrameSyncWord{0x123456, 2, 0, 1}), 0x8212'3456u);
    EXPECT_EQ(std::bit_cast<uint32_t>(sMultiPassProcessing{3, 2, 1, 4, 1, 0, 1, 0}), 0x0005'4123u);
}

TEST(Commands, AllHaveNames) {
    int named = 0;
    for (unsigned long id = 0; id <= 0xFFFF; id++) {
        named += GetString_eCIspCmdID(id) != nullptr ? 1 : 0;
    }
    EXPECT_EQ(named, 857);
    EXPECT_STREQ(GetString_eCIspCmdID(0x0107), "CISP_CMD_CH_CAMERA_CONFIG_SELECT");
    // The low 16 bits match a named command, so a lookup that truncated the id would find it.
    EXPECT_EQ(GetString_eCIspCmdID(0x10107), nullptr);
}

}  // namespace
