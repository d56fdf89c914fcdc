/*
 * Drives a complete ISP model over a simulated bus much as firmware would, and checks the
 * registers, RAM and interrupt lines that result. Each test builds its own bench, so nothing
 * carries over between tests. Time moves only when a test runs the clock, so a started job or
 * packet stream stays pending until then, and some tests look at that state in between. Registers
 * that are only set-up are often stored straight into a bank, past its checks; an access or a
 * transfer that the model refuses shows up as a thrown Failure.
 */
#include "sim/devices/camera/isp/isp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>

#include "sim/core/failure.h"
#include "sim/core/memory.h"

namespace sim::camera {
namespace {

// RAM is 0x100000 bytes long, so it ends at 0x40100000; the out-of-range tests place their
// addresses just below that.
constexpr uint64_t kRamBase = 0x4000'0000;

// The ISP keeps references to the clock, the bus and the lines, so it is declared after them and
// destroyed before them.
struct Bench {
    Clock clock;
    Bus bus{"lumen"};
    Ram ram{"dram", 0x100000};
    // A map creates a line when it is first asked for and does not move it when others are added,
    // so references handed out stay valid.
    std::map<unsigned, Line> lines;
    Isp isp{clock, bus, [this](unsigned n) -> Line& { return lines[n]; }};

    Bench() { bus.MapRam(kRamBase, ram); }
    // The offset is in bytes from the start of RAM, while the returned pointer steps in 32-bit
    // words.
    uint32_t* Memory(uint64_t offset) { return reinterpret_cast<uint32_t*>(ram.data() + offset); }
    void Write(uint64_t address, uint32_t value) { bus.Write(address, value, 4); }
    uint32_t Read(uint64_t address) { return static_cast<uint32_t>(bus.Read(address, 4)); }
    void Run(Time t) { clock.AdvanceTo(clock.now() + t); }
    // The window registers hold addresses shifted right by 4: 0x22B80000 stands for 0x22B800000,
    // which is bank 0, and the next one for bank 1.
    void SetWindows(uint64_t pio) {
        Write(pio + 0x24, 0x22B80000);
        Write(pio + 0x28, 0x22B90000);
        Write(pio + 0x2C, 0x22BA0000);
        Write(pio + 0x08, 0x3F);
    }
    // Table 0 of section 18: 257 entries, one component, ports at 0x20084 and 0x20088.
    static constexpr uint64_t kControl = Isp::kBank0 + 0x20084;
    static constexpr uint64_t kData = kControl + 4;
};

TEST(IspBank, TablePortAutoIncrementsAndWraps) {
    Bench b;
    // Auto-increment on, index 0, first component.
    b.Write(Bench::kControl, 0x10000);
    for (uint32_t i = 0; i < 257; i++) {
        b.Write(Bench::kData, 1000 + i);
    }
    EXPECT_EQ(b.Read(Bench::kControl), 0x10000u) << "index back at 0 after 257 writes";
    // The 258th write replaces entry 0, while entry 256 must keep the 1256 written just before the
    // wrap.
    b.Write(Bench::kData, 7);
    EXPECT_EQ(b.isp.bank(0).TableEntry(0, 0, 0), 7u);
    EXPECT_EQ(b.isp.bank(0).TableEntry(0, 0, 256), 1256u);
    // Starting at 255, three reads cover the last two entries and then entry 0, which now holds 7.
    b.Write(Bench::kControl, 0x10000 | 255);
    EXPECT_EQ(b.Read(Bench::kData), 1255u);
    EXPECT_EQ(b.Read(Bench::kData), 1256u);
    EXPECT_EQ(b.Read(Bench::kData), 7u) << "reads wrap too";
    b.Write(Bench::kControl, 5);
    b.Read(Bench::kData);
    EXPECT_EQ(b.Read(Bench::kControl), 5u) << "without auto-increment the index stays";
    EXPECT_EQ(b.isp.bank(1).TableEntry(0, 0, 0), 0u) << "each bank has its own tables";
}

TEST(IspBank, SelectsComponentsOfATable) {
    Bench b;
    const sIspTableInfo& t = kIspTables[114];  // three components
    const uint64_t control = Isp::kBank1 + t.controlPort;
    // Select 3 means component 2 counted from 0; the rest is auto-increment and index 4.
    b.Write(control, 0x3010000 | 4);
    b.Write(control + 4, 99);
    EXPECT_EQ(b.isp.bank(1).TableEntry(114, 2, 4), 99u);
    EXPECT_EQ(b.isp.bank(1).TableEntry(114, 0, 4), 0u);
    EXPECT_THROW(b.Write(control, 0x4010000), Failure) << "no fourth component";
    // The entry count itself is the first index out of range.
    EXPECT_THROW(b.Write(control, t.entries), Failure) << "no such entry";
}

// A phase-pixel table takes the front end's bank-by-bank loading and the engine's walk from
// index 0 alike, over the same entries.
TEST(IspBank, PhasePixelPortsTakeABankAndAnEntry) {
    Bench b;
    const uint64_t control = Isp::kBank0 + 0x30090 + 0x14;  // statistics pipe 1, table 18
    ASSERT_EQ(kIspTables[18].controlPort, 0x30090u + 0x14);
    // For this kind of port the value means bank 0, entry 0. The 1156 writes that follow are 4
    // banks of 289, so each entry ends up holding its own flat index.
    b.Write(control, 0x10000);
    for (uint32_t i = 0; i < 1156; i++) {
        b.Write(control + 4, i);
    }
    b.Write(control, 2u << 10 | 5);
    EXPECT_EQ(b.Read(control + 4), 2 * 289u + 5);
    EXPECT_EQ(b.Read(control), 2u << 10 | 6) << "moved on without the auto-increment flag";
    // The last entry of bank 1, flat index 577; the second write below must land on 578, the first
    // entry of bank 2.
    b.Write(control, 1u << 10 | 288);
    b.Write(control + 4, 77);
    b.Write(control + 4, 78);
    EXPECT_EQ(b.isp.bank(0).TableEntry(18, 0, 289 + 288), 77u);
    EXPECT_EQ(b.isp.bank(0).TableEntry(18, 0, 2 * 289), 78u) << "on into the next bank";
    // Reads as bank 0, entry 289, one past the last.
    EXPECT_THROW(b.Write(control, 289), Failure) << "a bank has 289 entries";
}

TEST(IspBank, RefusesRegistersThatDoNotExist) {
    Bench b;
    EXPECT_THROW(b.Read(Isp::kBank0 + 0x1D00), Failure) << "between two sections";
    EXPECT_THROW(b.Write(Isp::kBank1 + 0x95560, 1), Failure) << "past the DMA area";
    // This is the first word of a live block, which belongs to no section and so depends on no
    // power domain.
    EXPECT_NO_THROW(b.Write(Isp::kBank0 + 0x10000, 1)) << "front-end pipes are live registers";
}

TEST(IspPower, SwitchingTheDomainOffWipesAndGuardsItsSections) {
    Bench b;
    // Taking the table from the section's own list keeps the port and the section together
    // whatever number the table has.
    const sIspTableInfo& t = kIspTables[kIspSections[25].tables[0]];
    b.Write(Isp::kBank0 + t.controlPort, 0x10000);
    b.Write(Isp::kBank0 + t.controlPort + 4, 42);
    b.Write(Isp::kBank0 + 0x40000, 5);
    b.Write(Isp::kBank0 + 0x20090, 6);  // section 18, always powered
    b.Write(Isp::kPowerBase + 8 * 7, 0x3F0);
    EXPECT_EQ(b.Read(Isp::kPowerBase + 8 * 7) & 0xFF, 0u);
    EXPECT_THROW(b.Read(Isp::kBank0 + 0x40000), Failure) << "section 25 is unpowered";
    // Power coming back does not bring content back: the 5 and the 42 written above must both read
    // as 0.
    b.Write(Isp::kPowerBase + 8 * 7, 0x3FF);
    EXPECT_EQ(b.Read(Isp::kPowerBase + 8 * 7) & 0xFF, 0xFFu);
    EXPECT_EQ(b.Read(Isp::kBank0 + 0x40000), 0u);
    // Looks at the entry directly, so the check does not depend on where the table's port index
    // stands after the power cycle.
    EXPECT_EQ(b.isp.bank(0).TableEntry(kIspSections[25].tables[0], 0, 0), 0u);
    EXPECT_EQ(b.Read(Isp::kBank0 + 0x20090), 6u) << "other sections keep their content";
}

TEST(PioEngine, UpdatesRegistersAndTablesFromClassicAndGenericPackets) {
    Bench b;
    b.SetWindows(Isp::kPio0);
    uint32_t* stream = b.Memory(0);
    // Classic: two registers of bank 1 at 0x20250; generic: three words into table 0's data port.
    stream[0] = 1 | (0x20250 & 0x3FFFC) | (1u << 18) | (1u << 30);
    // The header before these two values picks window 1, and so bank 1, with bit 18.
    stream[1] = 11;
    stream[2] = 12;
    const uint64_t entries = kRamBase + 0x800;
    b.Memory(0x800)[0] = 21, b.Memory(0x800)[1] = 22, b.Memory(0x800)[2] = 23;
    const uint64_t port = 0x20088;
    // The memory address is split over two words: its low 8 bits go in the top byte of this one,
    // the rest in the low 28 bits of the next. The port's low 4 bits fill the top of that next
    // word and its remaining bits the third.
    stream[3] = 7 | 1u << 14 | 1u << 17 | 4u << 18 | static_cast<uint32_t>(entries << 24);
    stream[4] =
        (static_cast<uint32_t>(entries >> 8) & 0x0FFFFFFF) | static_cast<uint32_t>(port << 28);
    stream[5] = static_cast<uint32_t>(port >> 4);
    // A length in bytes: three table words.
    stream[6] = 12;
    // All three words go to the same data port, so the table must be at index 0 with
    // auto-increment on for them to land in entries 0 to 2.
    b.Write(Isp::kBank0 + 0x20084, 0x10000);
    b.Write(Isp::kPio0 + 0x4C, kRamBase);
    b.Write(Isp::kPio0 + 0x50, 0);
    EXPECT_EQ(b.Read(Isp::kPio0 + 0x0C) & 0x3F, 2u);
    // The stream's length in words sits from bit 8 up: three for the classic packet and four for
    // the generic one.
    b.Write(Isp::kPio0 + 0x54, 7u << 8 | 1u << 4 | 1);
    EXPECT_EQ(b.Read(Isp::kPio0 + 0x0C) & 0x3F, 1u) << "busy";
    // The packets take effect only as the clock runs, which is why the engine could be seen busy
    // above.
    b.Run(Microseconds(10));
    EXPECT_EQ(b.isp.bank(1).Get(0x20250), 11u);
    EXPECT_EQ(b.isp.bank(1).Get(0x20254), 12u);
    EXPECT_EQ(b.isp.bank(0).TableEntry(0, 0, 2), 23u);
    // Idle again, with one completion counted from bit 16 up.
    EXPECT_EQ(b.Read(Isp::kPio0 + 0x0C), 2u | 1u << 16);
    EXPECT_TRUE(b.lines[Isp::kPioLine0].high());
    // Writing the interrupt status back to itself clears the bits that were set, and the line
    // drops.
    b.Write(Isp::kPio0 + 0x04, b.Read(Isp::kPio0 + 0x04));
    EXPECT_FALSE(b.lines[Isp::kPioLine0].high());
}

TEST(PioEngine, ReadsATableBackAndCountsCompletionsModulo64) {
    Bench b;
    b.SetWindows(Isp::kPio1);
    for (uint32_t e = 0; e < 257; e++) {
        // Each entry holds three times its index, so a word copied to the wrong place would show.
        b.isp.bank(1).SetTableEntry(0, 0, e, e * 3);
    }
    const uint64_t to = kRamBase + 0x1000;
    const uint64_t port = 0x20088;  // table 0's data port in window 1, bank 1
    uint32_t* packet = b.Memory(0);
    // Memory comes first and the port second, as in a packet that writes a table, although the
    // data flows the other way here.
    packet[0] = 7 | 1u << 14 | 1u << 17 | 1u << 21 | 4u << 18 | static_cast<uint32_t>(to << 24);
    packet[1] = (static_cast<uint32_t>(to >> 8) & 0x0FFFFFFF) | static_cast<uint32_t>(port << 28);
    packet[2] = static_cast<uint32_t>(port >> 4);
    // The whole of table 0, 257 words or 1028 bytes.
    packet[3] = 257 * 4;
    // The completion count is 6 bits wide, so 65 runs leave it at 65 - 64 = 1.
    for (int n = 0; n < 65; n++) {
        // Sets auto-increment before the first run and starts each run at entry 0.
        b.Write(Isp::kBank1 + 0x20084, 0x10000);
        b.Write(Isp::kPio1 + 0x4C, kRamBase);
        b.Write(Isp::kPio1 + 0x54, 4u << 8 | 1u << 4 | 2u << 1 | 1);
        b.Run(Microseconds(5));
    }
    EXPECT_EQ(b.Memory(0x1000)[1], 3u);
    EXPECT_EQ(b.Memory(0x1000)[256], 768u);
    EXPECT_EQ((b.Read(Isp::kPio1 + 0x0C) >> 16) & 0x3F, 1u) << "65 completions";
}

TEST(PioEngine, CanRefuseStallAndLoseInterrupts) {
    Bench b;
    b.SetWindows(Isp::kPio0);
    b.isp.pio(0).RefuseCommands(true);
    // Neither the idle value 2 nor the busy value 1: the engine offers no room for a command.
    EXPECT_EQ(b.Read(Isp::kPio0 + 0x0C) & 0x3F, 0u);
    EXPECT_THROW(b.Write(Isp::kPio0 + 0x54, 1), Failure) << "a command given anyway";
    b.isp.pio(0).RefuseCommands(false);
    b.Memory(0)[0] = 1 | (0x20090 & 0x3FFFC);
    b.Memory(0)[1] = 77;
    b.Write(Isp::kPio0 + 0x4C, kRamBase);
    // The stall is set before the command, so the command is accepted but its register is still 0
    // after a whole millisecond.
    b.isp.pio(0).Stall(true);
    b.Write(Isp::kPio0 + 0x54, 2u << 8 | 1u << 4 | 1);
    b.Run(Milliseconds(1));
    EXPECT_EQ(b.isp.bank(0).Get(0x20090), 0u);
    // Has to be set before the stall is lifted, or the completion would raise the line.
    b.isp.pio(0).LoseInterrupts(true);
    // The pending command now finishes without being given again.
    b.isp.pio(0).Stall(false);
    b.Run(Microseconds(5));
    EXPECT_EQ(b.isp.bank(0).Get(0x20090), 77u);
    // The completion is counted even though its interrupt is lost, so a driver that polls the
    // count can still notice it.
    EXPECT_EQ((b.Read(Isp::kPio0 + 0x0C) >> 16) & 0x3F, 1u);
    EXPECT_FALSE(b.lines[Isp::kPioLine0].high());
}

TEST(PioEngine, PacketsOutsideRamFailTheRun) {
    Bench b;
    b.SetWindows(Isp::kPio0);
    // Only 8 bytes of RAM are left from here, but the command below asks for 4 words, or 16 bytes.
    b.Write(Isp::kPio0 + 0x4C, kRamBase + 0xFFFF8);
    b.Write(Isp::kPio0 + 0x54, 4u << 8 | 1);
    // The command itself is accepted; the failure comes when the engine fetches the packets.
    EXPECT_THROW(b.Run(Microseconds(5)), Failure);
}

TEST(IspJobs, GoStartsASourceWhoseDoneBitRaisesLine86) {
    Bench b;
    std::vector<Isp::Job> starts;
    b.isp.onStart = [&](const Isp::Job& job) { starts.push_back(job); };
    // Sources from 22 up have their bits in the second register, so source 27 is bit 27 - 22 = 5.
    b.Write(Isp::kBank0 + 0x90, 1u << 5);                // back-end done enable, source 27
    b.Write(Isp::kBank0 + 0x124 + 4 * 27, 1u << 13);     // secondary: destination 573
    // Go registers are one word per source, so this one is at 0x340. It is written through bank 0
    // although bit 1 makes the job run from bank 1.
    b.Write(Isp::kBank0 + 0x2D4 + 4 * 27, 1u << 1 | 1);  // bank 1
    EXPECT_EQ(b.Read(Isp::kBank0 + 0x2D4 + 4 * 27) & 1, 0u) << "the go bit reads 0 at once";
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].bank, 1u);
    // The job's sections come from both the source and the secondary destination chosen above.
    EXPECT_EQ(starts[0].sections, (std::vector<uint32_t>{32, 37}));
    EXPECT_TRUE(b.isp.running(27));
    b.Run(b.isp.jobTime);
    EXPECT_FALSE(b.isp.running(27));
    EXPECT_EQ(b.Read(Isp::kBank0 + 0x98), 1u << 5);
    EXPECT_TRUE(b.lines[86].high());
    b.Write(Isp::kBank0 + 0x98, 1u << 5);
    EXPECT_FALSE(b.lines[86].high());
    b.Write(Isp::kPowerBase + 8 * 7, 0x3F0);
    // The refusal comes at the go write itself, before any time passes.
    EXPECT_THROW(b.Write(Isp::kBank0 + 0x2D4 + 4 * 27, 1), Failure) << "section 37 is unpowered";
}

TEST(IspJobs, MovesDataOfEnabledDmasAndRefusesOnesOutsideRam) {
    Bench b;
    // DMA 33 reads a 64-byte line into section 16; DMA 34 (section 17) writes it out.
    const sIspSegmentInfo& in = IspDmaBlock(33);
    const sIspSegmentInfo& out = IspDmaBlock(34);
    ASSERT_EQ(IspDmaKind(34), eIspDmaKind::ReadFrame) << "both of source 10's DMAs read";
    IspBank& bank = b.isp.bank(0);
    // Fills in a reading DMA's block: on, address, a stride of 64 bytes, and a size of 2 lines by
    // 32.
    auto program = [&](const sIspSegmentInfo& block, uint64_t address) {
        bank.Set(block.start, 1);
        bank.Set(block.start + 16, static_cast<uint32_t>(address));
        bank.Set(block.start + 20, 64);
        bank.Set(block.start + 28, 2u << 16 | 32);
    };
    program(in, kRamBase + 0x100);
    program(out, kRamBase + 0x200);
    b.Write(Isp::kBank0 + 0x2D4 + 4 * 10, 1);
    b.Run(b.isp.jobTime);
    EXPECT_EQ(b.isp.completed(), 1u);
    // The first line fits in the last 64 bytes, but the second starts at 0xFFFC0 + 0x40 =
    // 0x100000, exactly where RAM ends.
    program(out, kRamBase + 0xFFFC0);
    // Clears source 10's done bit from the first job before the source is started again.
    b.Write(Isp::kBank0 + 0x94, 1u << 10);
    b.Write(Isp::kBank0 + 0x2D4 + 4 * 10, 1);
    EXPECT_THROW(b.Run(b.isp.jobTime), Failure) << "two lines from the last 64 bytes of RAM";
}

// A computer-vision pipe's job reads its two planes and writes only its output: the planes keep
// their pixels.
TEST(IspJobs, AComputerVisionPipeLeavesThePlanesItReads) {
    Bench b;
    IspBank& bank = b.isp.bank(0);
    constexpr uint64_t kLuma = kRamBase + 0x1000, kChroma = kRamBase + 0x2000,
                       kOut = kRamBase + 0x3000;
    // In a writing DMA's block the address, stride and size each sit one word later than in a
    // reading one's, hence the choice on readsMemory.
    const auto frame = [&](uint32_t dma, uint64_t address, uint32_t stride, uint32_t width,
                           uint32_t lines) {
        const sIspSegmentInfo& block = IspDmaBlock(dma);
        const bool reads = block.readsMemory != 0;
        bank.Set(block.start, 1);
        bank.Set(block.start + 4 * (reads ? 4 : 5), static_cast<uint32_t>(address));
        bank.Set(block.start + 4 * (reads ? 5 : 6), stride);
        bank.Set(block.start + 4 * (reads ? 7 : 8), lines << 16 | width);
    };
    frame(254, kLuma, 64, 32, 16);
    frame(255, kChroma, 64, 32, 8);
    frame(256, kOut, 64, 16, 8);
    const auto p = [&](uint32_t n, uint32_t v) { bank.Set(0x2C040 + 4 * n, v); };
    // Words 0 and 31 repeat the sizes given to the luma and output DMAs: 32 by 16 in, 16 by 8 out.
    p(0, 16u << 16 | 32);
    p(3, 16384u << 16 | 32768);
    p(4, 16384u << 16 | 32768);
    p(31, 8u << 16 | 16);
    // Covers both planes and stops right where the output starts, so a stray write into either
    // plane changes the count below.
    std::fill_n(b.ram.data() + 0x1000, 0x2000, uint8_t{77});
    b.Write(Isp::kBank0 + 0x2D4 + 4 * 14, 1);
    b.Run(b.isp.jobTime);
    ASSERT_EQ(b.isp.completed(), 1u);
    EXPECT_EQ(std::count(b.ram.data() + 0x1000, b.ram.data() + 0x3000, uint8_t{77}), 0x2000)
        << "the luma and chroma planes are as they were";
    EXPECT_EQ(b.ram.data()[0x3000 + 3], 255) << "the output is written";
}

TEST(IspAfeUnits, AFrameEndRunsTheBanksUnitsAndTheirDmas) {
    Bench b;
    IspBank& bank1 = b.isp.bank(1);
    IspBank& bank0 = b.isp.bank(0);
    // Bank 1: unit 1 extracts into RAM; unit 0 is programmed but bypassed.
    std::fill_n(reinterpret_cast<uint8_t*>(b.Memory(0x1000)), 0x200, uint8_t{0xAB});
    // A nonzero input size is what marks a unit as programmed: 64 wide, 32 high.
    bank1.Set(kAfeUnit[1] + kAfeInputSize, 64 | 32u << 16);
    bank1.Set(kAfeDma[1], 1);
    // The address is held in bits 6 to 31, so the low six bits set here must not shift the plane.
    bank1.Set(kAfeDma[1] + 0x10, static_cast<uint32_t>(kRamBase + 0x1000) | 0x3F);
    // The size counts 4-byte words, so the plane is 256 bytes, half of the area filled with 0xAB.
    bank1.Set(kAfeDma[1] + 0x14, 0x100 / 4);
    bank1.Set(kAfeUnit[0] + kAfeInputSize, 64 | 32u << 16);
    bank1.Set(kAfeUnit[0] + kAfeExtractionControl, 1);
    // Bank 0: unit 0 runs without its DMA.
    bank0.Set(kAfeUnit[0] + kAfeInputSize, 64 | 32u << 16);
    // The enables are written in bank 0, though the frame that follows ends in bank 1.
    b.Write(Isp::kBank0 + 0x64, 0x600);  // both units' frame ends enabled

    b.isp.AfeFrameEnd(1, 0);
    EXPECT_EQ(b.Read(Isp::kBank0 + Isp::kAfeFrameStatus), Isp::kAfeFrameDone[1]);
    EXPECT_EQ(b.Read(Isp::kBank0 + Isp::kAfeDmaStatus[1]) & 1, 1u);
    EXPECT_EQ(b.Read(Isp::kBank0 + Isp::kAfeDmaStatus[0]) & 1, 0u);
    EXPECT_TRUE(b.lines[83].high());
    const auto* plane = reinterpret_cast<const uint8_t*>(b.Memory(0x1000));
    EXPECT_EQ(plane[0], 0u);
    EXPECT_EQ(plane[0xFF], 0u);
    EXPECT_EQ(plane[0x100], 0xABu) << "the DMA writes its size and no more";
    EXPECT_EQ(b.isp.afePlanes(1), 1u);

    // Clears both frame-end bits, so that the next check sees only what the bank 0 frame raises.
    b.Write(Isp::kBank0 + Isp::kAfeFrameStatus, 0x600);
    // Bank 0 has unit 0's DMA off, so the frame is counted and its line rises, but no plane is
    // written.
    b.isp.AfeFrameEnd(0, 0);
    EXPECT_EQ(b.Read(Isp::kBank0 + Isp::kAfeFrameStatus), Isp::kAfeFrameDone[0]);
    EXPECT_TRUE(b.lines[82].high());
    EXPECT_EQ(b.isp.afeFrames(0), 1u);
    EXPECT_EQ(b.isp.afePlanes(0), 0u);

    // With what the phase pixels see, the plane holds their records, for the bank's frame.
    unsigned viewed = 9;
    b.isp.phaseView = [&](unsigned interface) {
        viewed = interface;
        return std::optional<PhaseView>{{1.0, 1.0}};
    };
    b.isp.AfeFrameEnd(1, 2);
    EXPECT_EQ(viewed, 2u) << "the view of the interface whose frame ended";
    // Close to the end of the 256-byte plane, so a match shows that the records reach that far and
    // not just the start.
    const PhaseRecord r = ReadPhaseRecord(
        std::span<const uint8_t, kPhaseRecordBytes>(plane + 0xF8, kPhaseRecordBytes));
    EXPECT_EQ(r.d, 512);
    EXPECT_EQ(r.m, 2048);
    // The plane still holds the last frame's records; having no view must clear them and not leave
    // them standing.
    b.isp.phaseView = [](unsigned) { return std::optional<PhaseView>{}; };
    b.isp.AfeFrameEnd(1, 0);
    EXPECT_EQ(plane[0xF8 + 2], 0u) << "no view: the plane is cleared";

    // Leaves 64 bytes of RAM for a plane of 256.
    bank1.Set(kAfeDma[1] + 0x10, static_cast<uint32_t>(kRamBase + 0xFFFC0));
    EXPECT_THROW(b.isp.AfeFrameEnd(1, 0), Failure) << "a plane past the end of RAM";
}

TEST(IspJobs, FillsResultTablesOfTheJobsSections) {
    Bench b;
    // Must be set before the job's time is up, so that its completion is kept back until
    // ReleaseHeld.
    b.isp.HoldCompletions(true);
    b.Write(Isp::kBank0 + 0x2D4 + 4 * 14, 1u << 1 | 1);  // source 14: section 50
    b.Run(b.isp.jobTime);
    EXPECT_EQ(b.Read(Isp::kBank0 + 0x94), 0u) << "held";
    EXPECT_EQ(b.isp.held(), 1u);
    b.isp.ReleaseHeld();
    EXPECT_EQ(b.Read(Isp::kBank0 + 0x94), 1u << 14);
    const sIspSectionInfo& info = kIspSections[50];
    // Looks in bank 1, the one the go word chose, at the first register of every result group; its
    // upper half carries the job's count.
    for (uint32_t g = 0; g < info.resultGroupCount; g++) {
        const sIspResultRange& r = kIspResultGroups[info.resultGroups[g]].ranges[0];
        EXPECT_EQ(b.isp.bank(1).Get(r.start) >> 16, 1u) << "written by the first job";
    }
}

TEST(IspTime, TimeCodeCountsAtTheDividedRate) {
    Bench b;
    // Bit 31 starts the count. The 18000 counts expected after 3 ms make 6 counts per microsecond.
    b.Write(Isp::kBank0 + 0xF0, 1u << 31 | 2);
    b.Run(Milliseconds(3));
    EXPECT_EQ(b.Read(Isp::kBank0 + 0xF4), 18000u);
    EXPECT_EQ(b.Read(Isp::kBank0 + 0xF8), 0u);
    // The same rate without bit 31 stops the count, which must keep its value and not go back to
    // 0.
    b.Write(Isp::kBank0 + 0xF0, 2);
    b.Run(Milliseconds(3));
    EXPECT_EQ(b.Read(Isp::kBank0 + 0xF4), 18000u) << "stopped";
}

}  // namespace
}  // namespace sim::camera
