// Holds the register map against the registers that the block drivers, the engine and the front
// end use. The offsets below are the drivers' own, written out here rather than taken from the
// map, so that a slip in the map shows.

#include "camera/abi/isp_register_map.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct sUse {
    uint32_t first;
    uint32_t last;     // inclusive; equal to first for one register
    uint32_t section;  // kIspNoSection: any one section
    const char* user;
};

constexpr uint32_t kAny = kIspNoSection;

// Registers written through a job's image.
constexpr sUse kImageRegisters[] = {
    {0x20084, 0x20088, 18, "statistics pipe 0 table 0 ports"},
    {0x20090, 0x20090, 18, "statistics pipe 0 phase pixels"},
    {0x20250, 0x202C4, 18, "statistics pipe 0 black level"},
    {0x209A8, 0x20A1C, 18, "statistics pipe 0 AF black level"},
    {0x20A30, 0x20A58, 18, "statistics pipe 0 lens shading"},
    {0x20C50, 0x20CC4, 18, "statistics pipe 0 black level, second"},
    {0x24050, 0x248AC, 20, "statistics pipe 0 colour transforms, histograms, focus"},
    {0x266B0, 0x26884, 20, "statistics pipe 0 thumbnails, noise"},
    {0x30090, 0x30090, 19, "statistics pipe 1 phase pixels"},
    {0x34050, 0x348AC, 21, "statistics pipe 1 colour transforms, histograms, focus"},
    {0x3C000, 0x3CA64, 24, "raw scaler 0"},
    {0x3C108, 0x3C1F4, 24, "raw scaler 0 phase pixels"},
    {0x40000, 0x40A64, 25, "raw scaler 1"},
    {0x4000, 0x403C, 26, "raw-stage merge"},
    {0x44000, 0x44710, 27, "raw pre-processing"},
    {0x44530, 0x44558, 27, "raw lens shading"},
    {0x445B0, 0x44624, 27, "white-balance gains"},
    {0x48000, 0x48100, 28, "demosaic"},
    {0x4C000, 0x4CC8C, 30, "resampler, FSCL, MBNR, SBS"},
    {0x50004, 0x50688, 33, "noise processing"},
    {0x54000, 0x54458, 31, "multi-scale processing"},
    {0x58000, 0x58038, 32, "multi-scale output"},
    {0x5C000, 0x5C004, 53, "fusion"},
    {0x60000, 0x600C0, 54, "multi-scale fusion"},
    {0x64000, 0x64508, 36, "back-end scaler 0"},
    {0x70000, 0x70014, 37, "back-end scaler 1"},
    {0x74038, 0x740EC, 38, "back-end warp"},
    {0x68000, 0x685CC, 34, "colour processing"},
    {0x6833C, 0x68340, 34, "colour table 114 ports"},
    {0x68240, 0x6829C, 34, "GOC1"},
    {0x68368, 0x683C4, 34, "GOC2"},
    {0x6C000, 0x6C244, 35, "colour processing output"},
    {0x6C01C, 0x6C01C, 35, "pipe select 21"},
    {0x78000, 0x7840C, 44, "vision pipe 0"},
    {0x78008, 0x78008, 44, "pipe select 0"},
    {0x7C008, 0x7C008, 45, "pipe select 1"},
    {0x7C034, 0x7C034, 45, "vision pipe 1 phase pixels"},
    {0x80000, 0x80180, 46, "key points and key resizer"},
    {0x8000, 0x808C, 52, "hue map"},
    {0x88000, 0x880C8, 49, "NCC control words"},
    {0x2C000, 0x2C13C, 50, "computer-vision pipe 0 and its results"},
    {0x38490, 0x385CC, 51, "computer-vision pipe 1 and its results"},
    {0x7C000, 0x7C004, 45, "vision pipe 1 set-up"},
    {0x7C420, 0x7C434, 45, "vision pipe 1 results"},
    {0x80000, 0x80150, 46, "key points: control words, table and results"},
};

// DMA registers, written by the logical DMAs and read back by the engine.
constexpr sUse kDmaRegisters[] = {
    {0x90000, 0x90020, 16, "DMA 33"},
    {0x90048, 0x90070, 52, "DMA 260"},
    {0x900E8, 0x9022C + 32, kAny, "sensor-interface input DMAs"},
    {0x90250, 0x9026C + 0x20, 18, "statistics pipe 0 DMA and lens-shading DMA"},
    {0x90320, 0x9033C + 0x20, 19, "statistics pipe 1 DMA and lens-shading DMA"},
    {0x903F0, 0x9046C, 24, "raw scaler 0 DMAs"},
    {0x90470, 0x90490, 27, "raw pre-processing DMA"},
    {0x90514, 0x90534, 46, "patch DMA"},
    {0x90564, 0x90568, 46, "patch registers"},
    {0x90680, 0x906B0, 2, "thumbnail DMA of pipe 0"},
    {0x906B4, 0x906E4, 2, "sensor-interface 0 output DMA"},
    {0x90744, 0x90744, 2, "side-band output 0 DMA"},
    {0x90A00, 0x90A00, kAny, "sensor-interface 4 output DMA"},
    {0x90A5C, 0x90A5C, kAny, "side-band output 4 DMA"},
    {0x90A78, 0x90A78, 18, "statistics pipe 0 second DMA"},
    {0x90BF0, 0x90BF0, 18, "statistics pipe 0 output DMA"},
    {0x90CF4, 0x90CF4, 19, "statistics pipe 1 second DMA"},
    {0x90E6C, 0x90E6C, 19, "statistics pipe 1 output DMA"},
    {0x90F70, 0x91074, 25, "raw scaler 1 DMAs"},
    {0x94000, 0x94044, 27, "raw pre-processing DMAs"},
    {0x94090, 0x940F8, 30, "resampler DMAs"},
    {0x940FC, 0x940FC, 33, "noise-processing DMAs, where its driver looks up its section"},
    {0x94A0C, 0x94A8C, 27, "raw pre-processing DMAs, second"},
    {0x94AC4, 0x94BB0, 30, "resampler DMAs, second"},
    {0x94738, 0x94868, 36, "back-end scaler DMAs"},
    {0x94850, 0x94868, 36, "DMA 178"},
    {0x94E24, 0x94F40, 36, "back-end scaler DMAs, second"},
    {0x94E78, 0x94E7C, 36, "back-end result words"},
    {0x94ED4, 0x94ED8, 36, "back-end result words"},
    {0x94F9C, 0x95088, 35, "colour output DMAs"},
    {0x94FF0, 0x94FF4, 35, "colour result words"},
    {0x9506C, 0x95070, 35, "colour result words"},
    {0x95150, 0x95154, 37, "back-end scaler 1 result words"},
    {0x951AC, 0x951B0, 37, "back-end scaler 1 result words"},
};

// Registers that the front end drives while the engine runs jobs: no bulk copy may write them.
constexpr sUse kLiveRegisters[] = {
    {0x000C, 0x0028, kAny, "interrupt enable and status, AXI errors"},
    {0x005C, 0x0060, kAny, "interrupt line 38"},
    {0x0084, 0x0088, kAny, "interrupt line 53"},
    {0x0094, 0x0098, kAny, "source completion status"},
    {0x00F0, 0x00F8, kAny, "timer and time code"},
    {0x00FC, 0x0124, kAny, "sensor-interface time codes"},
    {0x0124, 0x02D0, kAny, "destination words"},
    {0x02D4, 0x02D4 + 4 * 35, kAny, "go registers"},
    {0x048C, 0x0520, kAny, "side-band control, input and pipe selection, busy flags"},
    {0x0524, 0x0674, kAny, "sensor-interface and side-band interrupts"},
    {0x06D8, 0x074C, kAny, "front-end pipe DMA and AFE interrupts"},
    {0x07F4, 0x07F4, kAny, "back-end AXI errors"},
    {0x08B4, 0x08F8, kAny, "input and pipe selection"},
    {0xC000, 0xC000 + 0x88 * 5 - 4, kAny, "sensor interfaces"},
    {0x10000, 0x1FFFC, kAny, "front-end pipes and side band"},
    {0x28000, 0x28000, kAny, "AFE unit 0"},
    {0x38000, 0x38000, kAny, "AFE unit 1"},
};

std::vector<uint32_t> SegmentsHolding(uint32_t offset) {
    std::vector<uint32_t> found;
    for (uint32_t n = 0; n < kIspSegmentCount; n++) {
        if (offset >= kIspSegments[n].start && offset <= kIspSegments[n].last) {
            found.push_back(n);
        }
    }
    return found;
}

const std::vector<sIspSectionRanges>& WriteRanges() {
    static const std::vector<sIspSectionRanges> all = [] {
        std::vector<sIspSectionRanges> out(kIspSectionCount);
        for (uint32_t s = 0; s < kIspSectionCount; s++) {
            EXPECT_TRUE(IspSectionWriteRanges(s, out[s])) << "section " << s;
        }
        return out;
    }();
    return all;
}

bool InWriteRange(uint32_t offset) {
    for (const sIspSectionRanges& ranges : WriteRanges()) {
        for (uint32_t i = 0; i < ranges.count; i++) {
            if (ranges.ranges[i].Contains(offset)) {
                return true;
            }
        }
    }
    return false;
}

bool Excluded(uint32_t offset) {
    for (const sIspRegisterRange& r : kIspExclusions) {
        if (r.Contains(offset)) {
            return true;
        }
    }
    return false;
}

void ExpectInOneSegment(const sUse& use) {
    for (uint32_t offset = use.first; offset <= use.last; offset += 4) {
        const std::vector<uint32_t> found = SegmentsHolding(offset);
        ASSERT_EQ(found.size(), 1u) << use.user << " at 0x" << std::hex << offset;
        if (use.section != kAny) {
            EXPECT_EQ(kIspSegments[found[0]].section, use.section)
                << use.user << " at 0x" << std::hex << offset;
        }
    }
}

TEST(IspRegisterMap, EveryDriverRegisterLiesInExactlyOneSegment) {
    for (const sUse& use : kImageRegisters) {
        ExpectInOneSegment(use);
    }
    for (const sUse& use : kDmaRegisters) {
        ExpectInOneSegment(use);
    }
}

TEST(IspRegisterMap, DriverRegistersReachTheHardwareByBulkCopy) {
    // Only the critical-path registers are held back, for the execution loop to copy at start.
    std::vector<sUse> uses(std::begin(kImageRegisters), std::end(kImageRegisters));
    uses.insert(uses.end(), std::begin(kDmaRegisters), std::end(kDmaRegisters));
    {
        for (const sUse& use : uses) {
            for (uint32_t offset = use.first; offset <= use.last; offset += 4) {
                const bool critical =
                    offset >= kIspCriticalPathStart && offset <= kIspCriticalPathLast;
                EXPECT_EQ(Excluded(offset), critical) << use.user << " at 0x" << std::hex << offset;
                EXPECT_EQ(InWriteRange(offset), !critical)
                    << use.user << " at 0x" << std::hex << offset;
            }
        }
    }
}

TEST(IspRegisterMap, LiveAndStartRegistersLieOutsideTheWrittenRanges) {
    for (const sUse& use : kLiveRegisters) {
        for (uint32_t offset = use.first; offset <= use.last; offset += 4) {
            EXPECT_FALSE(InWriteRange(offset)) << use.user << " at 0x" << std::hex << offset;
            EXPECT_EQ(IspSectionOfOffset(offset), kIspNoSection) << use.user;
        }
    }
    // The pipe-select words of the configuration block are written by WritePipeSelToHW alone.
    for (uint32_t reg : kIspPipeSelectRegisters) {
        if (reg < 0x1000) {
            EXPECT_FALSE(InWriteRange(reg)) << std::hex << reg;
        }
    }
}

TEST(IspRegisterMap, ExcludedRegistersAreOutsideWriteRangesButInsideSections) {
    for (const sIspRegisterRange& cut : kIspExclusions) {
        EXPECT_TRUE(cut.length == 0x40 || cut.length == 0x24 || cut.length == 0x14 ||
                    cut.length == 8);
        for (uint32_t offset = cut.start; offset <= cut.last; offset += 4) {
            EXPECT_EQ(SegmentsHolding(offset).size(), 1u) << std::hex << offset;
            EXPECT_FALSE(InWriteRange(offset)) << std::hex << offset;
        }
    }
}

TEST(IspRegisterMap, SegmentsAreDisjointAndMergeOnlyWithinASection) {
    for (uint32_t n = 0; n < kIspSegmentCount; n++) {
        const sIspSegmentInfo& s = kIspSegments[n];
        EXPECT_EQ(s.last, s.start + s.length - 4) << n;
        EXPECT_EQ(s.start % 4, 0u) << n;
        EXPECT_LE(s.start + s.length, kIspRegisterSpaceBytes) << n;
        for (uint32_t m = n + 1; m < kIspSegmentCount; m++) {
            const sIspSegmentInfo& t = kIspSegments[m];
            EXPECT_TRUE(s.start + s.length <= t.start || t.start + t.length <= s.start)
                << n << " and " << m;
        }
    }
    // Every segment belongs to the section that lists it, and only to that one.
    std::vector<int> owner(kIspSegmentCount, -1);
    for (uint32_t sec = 0; sec < kIspSectionCount; sec++) {
        const sIspSectionInfo& info = kIspSections[sec];
        ASSERT_LE(info.segmentCount, kIspMaxSectionSegments);
        for (uint32_t i = 0; i < info.segmentCount; i++) {
            EXPECT_EQ(owner[info.segments[i]], -1);
            owner[info.segments[i]] = static_cast<int>(sec);
            EXPECT_EQ(kIspSegments[info.segments[i]].section, sec);
        }
        // A merged range holds nothing of another section.
        const sIspSectionRanges raw = IspSectionRawRanges(sec);
        for (uint32_t i = 0; i < raw.count; i++) {
            for (uint32_t offset = raw.ranges[i].start; offset <= raw.ranges[i].last; offset += 4) {
                const uint32_t other = IspSectionOfOffset(offset);
                EXPECT_TRUE(other == sec || other == kIspNoSection)
                    << sec << " " << std::hex << offset;
            }
        }
    }
    for (uint32_t n = 0; n < kIspSegmentCount; n++) {
        EXPECT_NE(owner[n], -1) << n;
    }
}

TEST(IspRegisterMap, TablePortsLieInTheirSegmentAndAreDistinct) {
    std::vector<int> owner(kIspTableCount, -1);
    for (uint32_t sec = 0; sec < kIspSectionCount; sec++) {
        for (uint32_t i = 0; i < kIspSections[sec].tableCount; i++) {
            owner[kIspSections[sec].tables[i]] = static_cast<int>(sec);
        }
    }
    for (uint32_t t = 0; t < kIspTableCount; t++) {
        const sIspTableInfo& table = kIspTables[t];
        EXPECT_EQ(owner[t], static_cast<int>(table.section)) << t;
        const sIspSegmentInfo& segment = kIspSegments[table.segment];
        EXPECT_EQ(segment.section, table.section) << t;
        EXPECT_TRUE(table.controlPort >= segment.start && table.controlPort + 4 <= segment.last)
            << t;
        EXPECT_EQ(table.elements, table.entries * table.components) << t;
        EXPECT_GE(IspTableStorageBytes(table), table.elements * 4) << t;
        for (uint32_t u = t + 1; u < kIspTableCount; u++) {
            EXPECT_GT(kIspTables[u].controlPort > table.controlPort
                          ? kIspTables[u].controlPort - table.controlPort
                          : table.controlPort - kIspTables[u].controlPort,
                      4u)
                << t << " and " << u;
        }
    }
}

// A phase-pixel unit's settings fill its registers but for the index and data pair at 0x14 and
// 0x18, which is its table's port; a port on T2 and T3 (0xE8, 0xEC) had the settings and the
// table overwrite each other.
TEST(IspRegisterMap, PhasePixelTablesTakeTheirUnitsPortBetweenItsSettings) {
    struct sUnit {
        uint32_t base;
        uint32_t table;
    };
    constexpr sUnit kUnits[] = {{0x20090, 1},  {0x30090, 18},  {0x3C108, 38},
                                {0x40108, 53}, {0x78034, 133}, {0x7C034, 136}};
    for (const sUnit& unit : kUnits) {
        SCOPED_TRACE(unit.table);
        EXPECT_EQ(kIspTables[unit.table].controlPort, unit.base + 0x14);
        EXPECT_EQ(kIspTables[unit.table].entries, 1156u);
        for (uint32_t offset = unit.base; offset <= unit.base + 0xEC; offset += 4) {
            if (offset == unit.base + 0x14 || offset == unit.base + 0x18)
                continue;
            for (const sIspTableInfo& table : kIspTables) {
                EXPECT_NE(table.controlPort, offset) << std::hex << offset;
                EXPECT_NE(table.controlPort + 4, offset) << std::hex << offset;
            }
        }
    }
}

TEST(IspRegisterMap, PartsCoverTheirSectionAndPart58SitsInSection24) {
    for (uint32_t p = 0; p < kIspPartCount; p++) {
        const sIspPartInfo& part = kIspParts[p];
        EXPECT_LE(part.rangeCount, kIspMaxPartRanges);
        for (uint32_t i = 0; i < part.rangeCount; i++) {
            for (uint32_t offset = part.ranges[i].start; offset <= part.ranges[i].last;
                 offset += 4) {
                const uint32_t sec = IspSectionOfOffset(offset);
                EXPECT_TRUE(sec == part.section || sec == kIspNoSection) << p << std::hex << offset;
            }
        }
    }
    // Section 24's own part leaves the phase-pixel registers to part 58.
    for (uint32_t i = 0; i < kIspParts[24].rangeCount; i++) {
        EXPECT_FALSE(kIspParts[24].ranges[i].Contains(0x3C108));
    }
}

TEST(IspRegisterMap, ComponentDmasMatchTheirForm) {
    for (uint32_t idx = 0; idx < kIspComponentDmaCount; idx++) {
        const sIspComponentDmaInfo& c = kIspComponentDmas[idx];
        const uint8_t capability = kIspDmaCapability[c.dmaId];
        ASSERT_TRUE(capability & 1) << c.dmaId;
        const eIspDmaKind kind = IspDmaKind(c.dmaId);
        if (capability & 0x10) {
            EXPECT_TRUE(kind == eIspDmaKind::ReadFrame || kind == eIspDmaKind::WriteFrame)
                << c.dmaId;
            const uint32_t after = kind == eIspDmaKind::ReadFrame
                                       ? (IspDmaHasCompression(c.dmaId) ? 72 : 36)
                                       : (IspDmaHasCompression(c.dmaId) ? 92 : 52);
            EXPECT_EQ(c.contextSelect, IspDmaBlock(c.dmaId).start + after) << c.dmaId;
        } else {
            EXPECT_TRUE(kind == eIspDmaKind::ReadLinear || kind == eIspDmaKind::WriteLinear)
                << c.dmaId;
            const uint32_t after = 28 + (capability & 2 ? 4 : 0) + (capability & 4 ? 8 : 0);
            EXPECT_EQ(c.contextSelect, IspDmaBlock(c.dmaId).start + after) << c.dmaId;
            const uint32_t contexts = c.dmaId == 91 ? 60 : c.dmaId == 94 ? 32 : 12;
            EXPECT_EQ(c.contexts, c.contextSelect + contexts) << c.dmaId;
        }
        EXPECT_EQ(c.streamId, IspDmaBlock(c.dmaId).start);
        // Component DMAs 0 to 6 share their contexts with 12, 17 and 7 to 11.
        constexpr uint32_t kPartners[] = {12, 17, 7, 8, 9, 10, 11};
        EXPECT_EQ(c.partner, idx < 7 ? kPartners[idx] : kIspNoPartner) << idx;
        for (uint32_t offset = c.contextSelect; offset <= c.contextSelect + 8; offset += 4) {
            const std::vector<uint32_t> found = SegmentsHolding(offset);
            ASSERT_EQ(found.size(), 1u) << c.dmaId;
            EXPECT_EQ(kIspSegments[found[0]].section, IspDmaBlock(c.dmaId).section) << c.dmaId;
        }
    }
}

// A DMA, the kind its use gives it, and what it moves.
struct sDirection {
    uint32_t dmaId;
    eIspDmaKind kind;
    const char* role;
};

template <size_t N>
void ExpectDirections(const sDirection (&directions)[N]) {
    for (const sDirection& d : directions) {
        EXPECT_EQ(IspDmaKind(d.dmaId), d.kind) << d.dmaId << " " << d.role;
    }
}

// The raw scalers' DMAs and the raw input DMAs, in the direction their data moves: each scaler
// reads the raw picture and its static defect list and writes its dynamic defect list and its
// output stream.
TEST(IspRegisterMap, RawScalerDmasMoveDataTheirWay) {
    constexpr sDirection kDirections[] = {
        {23, eIspDmaKind::ReadFrame, "raw input"},
        {25, eIspDmaKind::ReadFrame, "raw input, data source 6 and the second read"},
        {27, eIspDmaKind::ReadFrame, "raw input, data source 7"},
        {29, eIspDmaKind::ReadFrame, "raw input, data source 8"},
        {31, eIspDmaKind::ReadFrame, "raw input, data source 9"},
        {86, eIspDmaKind::ReadFrame, "raw input, data source 24"},
        {133, eIspDmaKind::ReadFrame, "raw input, data source 28"},
        {68, eIspDmaKind::ReadLinear, "scaler 0 static defect list"},
        {69, eIspDmaKind::WriteLinear, "scaler 0 dynamic defect list"},
        {70, eIspDmaKind::WriteFrame, "scaler 0 output stream"},
        {73, eIspDmaKind::ReadLinear, "scaler 1 static defect list"},
        {74, eIspDmaKind::WriteLinear, "scaler 1 dynamic defect list"},
        {75, eIspDmaKind::WriteWide, "scaler 1 output stream"},
        {234, eIspDmaKind::WriteFrame, "vision pipe picture"},
    };
    ExpectDirections(kDirections);
    // The defect lists and the scaler's output stay in the scaler's own DMA registers.
    for (uint32_t id : {68u, 69u, 70u}) {
        EXPECT_GE(IspDmaBlock(id).start, 0x903F0u) << id;
        EXPECT_LE(IspDmaBlock(id).last, 0x9046Cu) << id;
    }
    for (uint32_t id : {72u, 73u, 74u, 75u, 76u}) {
        EXPECT_GE(IspDmaBlock(id).start, 0x90F70u) << id;
        EXPECT_LE(IspDmaBlock(id).last, 0x91074u) << id;
    }
}

// The back-end and vision DMAs in the direction their data moves: the colour block writes its
// statistics runs and its uncompressed output planes (windowed), the pyramid replay reads both
// planes of its picture, the vision pipes' operations read their input and write their pictures,
// the key-point writer and the cross-correlation's result are linear writers. The statistics
// pipes write their pixel output as a frame and their regions as runs; the temporal filter writes
// its outputs; the hue map reads both planes of its source. The Bayer block writes its two pixel
// outputs as runs, and the colour block reads its local tone curves. The compression block of a
// raw input and the lengths of a compressed back-end frame move no data of their own.
TEST(IspRegisterMap, BackEndAndVisionDmasMoveDataTheirWay) {
    constexpr sDirection kDirections[] = {
        {77, eIspDmaKind::WriteLinear, "Bayer block pixel output"},
        {78, eIspDmaKind::WriteLinear, "Bayer block second pixel output"},
        {79, eIspDmaKind::ReadFrame, "raw pre-processing frame reader"},
        {145, eIspDmaKind::ReadFrame, "colour block local tone curves"},
        {24, eIspDmaKind::Companion, "compression block of raw input 23"},
        {146, eIspDmaKind::WriteLinear, "colour block statistics, first run"},
        {147, eIspDmaKind::WriteLinear, "colour block statistics, second run"},
        {154, eIspDmaKind::WriteFrame, "colour block luma output, compressed"},
        {164, eIspDmaKind::WriteFrame, "colour block luma output"},
        {165, eIspDmaKind::WriteFrame, "colour block chroma output"},
        {173, eIspDmaKind::Companion, "lengths of the compressed chroma tile read"},
        {193, eIspDmaKind::ReadFrame, "pyramid replay input, plane 0"},
        {194, eIspDmaKind::ReadFrame, "pyramid replay input, plane 1"},
        {235, eIspDmaKind::ReadFrame, "vision pipe 1 operation input"},
        {237, eIspDmaKind::WriteFrame, "vision pipe 1 operation output"},
        {238, eIspDmaKind::ReadFrame, "key-point operation input"},
        {239, eIspDmaKind::WriteLinear, "vision key points"},
        {240, eIspDmaKind::WriteFrame, "vision auxiliary picture"},
        {250, eIspDmaKind::ReadFrame, "cross-correlation template image"},
        {251, eIspDmaKind::ReadFrame, "cross-correlation search image"},
        {252, eIspDmaKind::WriteLinear, "cross-correlation result"},
        {236, eIspDmaKind::WriteLinear, "vision pipe 1 operation output, second slot"},
        {36, eIspDmaKind::WriteFrame, "statistics buffer 0 pixel output"},
        {44, eIspDmaKind::WriteFrame, "statistics buffer 1 pixel output"},
        {52, eIspDmaKind::WriteLinear, "statistics buffer 0 region 0"},
        {53, eIspDmaKind::WriteLinear, "statistics buffer 0 region 1"},
        {55, eIspDmaKind::WriteLinear, "statistics buffer 0 region 2"},
        {56, eIspDmaKind::WriteLinear, "statistics buffer 0 region 3"},
        {38, eIspDmaKind::WriteLinear, "statistics buffer 0 region 4"},
        {54, eIspDmaKind::WriteLinear, "statistics buffer 0 region 5"},
        {59, eIspDmaKind::WriteLinear, "statistics buffer 1 region 0"},
        {60, eIspDmaKind::WriteLinear, "statistics buffer 1 region 1"},
        {62, eIspDmaKind::WriteLinear, "statistics buffer 1 region 2"},
        {63, eIspDmaKind::WriteLinear, "statistics buffer 1 region 3"},
        {46, eIspDmaKind::WriteLinear, "statistics buffer 1 region 4"},
        {61, eIspDmaKind::WriteLinear, "statistics buffer 1 region 5"},
        {138, eIspDmaKind::WriteFrame, "temporal filter output"},
        {140, eIspDmaKind::WriteFrame, "temporal filter second output"},
        {161, eIspDmaKind::Companion, "lengths of the compressed chroma output"},
        {168, eIspDmaKind::Companion, "lengths of the compressed luma tile read"},
        {260, eIspDmaKind::ReadWide, "hue map source, second plane"},
        {261, eIspDmaKind::ReadFrame, "hue map source, first plane"},
    };
    ExpectDirections(kDirections);
    // The statistics pipes' pixel outputs are their output DMAs; the lens-shading table readers
    // sit in front of them.
    EXPECT_EQ(IspDmaBlock(36).start, 0x90BF0u);
    EXPECT_EQ(IspDmaBlock(44).start, 0x90E6Cu);
    EXPECT_EQ(IspDmaKind(40), eIspDmaKind::ReadFrame);
    EXPECT_EQ(IspDmaBlock(40).start, 0x9026Cu);
    EXPECT_EQ(IspDmaKind(48), eIspDmaKind::ReadFrame);
    EXPECT_EQ(IspDmaBlock(48).start, 0x9033Cu);
    // The Bayer block's DMAs stay in the register runs its default list covers.
    EXPECT_EQ(IspDmaBlock(77).start, 0x90470u);
    EXPECT_LE(IspDmaBlock(77).last, 0x90490u);
    for (uint32_t id : {78u, 79u}) {
        EXPECT_GE(IspDmaBlock(id).start, 0x94000u) << id;
        EXPECT_LE(IspDmaBlock(id).last, 0x94044u) << id;
    }
    // A compressed back-end frame's length and header length are words 2 and 3 of the block
    // after it.
    for (uint32_t id : {156u, 161u, 168u, 173u}) {
        EXPECT_GE(IspDmaBlock(id).length, 16u) << id;
    }
}

TEST(IspRegisterMap, LinearLengthShiftsBelongToLinearDmas) {
    for (uint32_t id = 0; id < kIspDmaIdCount; id++) {
        if (kIspDmaLengthShift[id] != 0) {
            const eIspDmaKind kind = IspDmaKind(id);
            EXPECT_TRUE(kind == eIspDmaKind::ReadLinear || kind == eIspDmaKind::WriteLinear) << id;
        }
    }
    for (uint16_t id : kIspCompressionDmas) {
        const eIspDmaKind kind = IspDmaKind(id);
        EXPECT_TRUE(kind == eIspDmaKind::ReadFrame || kind == eIspDmaKind::ReadWide ||
                    kind == eIspDmaKind::WriteFrame || kind == eIspDmaKind::WriteWide)
            << id;
        // Its compression block follows it.
        const sIspSegmentInfo& block = IspDmaBlock(id);
        const std::vector<uint32_t> next = SegmentsHolding(block.start + block.length);
        ASSERT_EQ(next.size(), 1u) << id;
        EXPECT_EQ(kIspSegments[next[0]].section, block.section) << id;
    }
}

// The flows give each statistics region its length in bytes. Regions 3 and 4 count their length
// register in their buffer's units as the other regions do, so that the conversion, the engine's
// DMA check and the ISP model read one range; counted in bytes, they would write two or four
// times their region. The DMAs that the check's unit list names but that are frame blocks decode
// a frame's lines and stride: no unit applies to them.
TEST(IspRegisterMap, LinearDmasCountTheirLengthsInTheirUnits) {
    struct sUnit {
        uint32_t dmaId;
        uint32_t shift;
        const char* role;
    };
    constexpr sUnit kUnits[] = {
        {52, 2, "statistics buffer 0 region 0"}, {53, 2, "statistics buffer 0 region 1"},
        {55, 1, "statistics buffer 0 region 2"}, {56, 1, "statistics buffer 0 region 3"},
        {38, 2, "statistics buffer 0 region 4"}, {54, 0, "statistics buffer 0 region 5"},
        {59, 2, "statistics buffer 1 region 0"}, {60, 2, "statistics buffer 1 region 1"},
        {62, 1, "statistics buffer 1 region 2"}, {63, 1, "statistics buffer 1 region 3"},
        {46, 2, "statistics buffer 1 region 4"}, {61, 0, "statistics buffer 1 region 5"},
        {77, 0, "Bayer block pixel output"},     {78, 0, "Bayer block second pixel output"},
    };
    for (const sUnit& u : kUnits) {
        EXPECT_EQ(IspDmaKind(u.dmaId), eIspDmaKind::WriteLinear) << u.dmaId << " " << u.role;
        EXPECT_EQ(static_cast<uint32_t>(kIspDmaLengthShift[u.dmaId]), u.shift)
            << u.dmaId << " " << u.role;
    }
    constexpr sDirection kFrames[] = {
        {37, eIspDmaKind::WriteFrame, "statistics pipe 0 frame writer"},
        {45, eIspDmaKind::WriteFrame, "statistics pipe 1 frame writer"},
        {65, eIspDmaKind::ReadFrame, "raw output 0 frame reader"},
        {66, eIspDmaKind::WriteFrame, "raw output 1 frame writer"},
        {79, eIspDmaKind::ReadFrame, "raw pre-processing frame reader"},
        {248, eIspDmaKind::ReadFrame, "vision descriptors frame reader"},
    };
    ExpectDirections(kFrames);
}

}  // namespace
