#include "sim/devices/camera/frontend/sensor_interfaces.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "sim/core/failure.h"
#include "sim/core/memory.h"

namespace sim::camera {
namespace {

constexpr uint64_t kRamBase = 0x4000'0000;
constexpr uint32_t kGo = 0x2D4;

struct Bench {
    Clock clock;
    Bus bus{"lumen"};
    Ram ram{"dram", 0x10000};
    std::map<unsigned, Line> lines;
    Isp isp{clock, bus, [this](unsigned n) -> Line& { return lines[n]; }};
    SensorInterfaces interfaces{clock, bus, isp};

    Bench() { bus.MapRam(kRamBase, ram); }
    // Input DMA k in `bank`: enabled, RAW8, at `address` with `stride`, `width` x `height`.
    void Describe(unsigned k, unsigned bank, uint64_t address, uint32_t stride, uint32_t width,
                  uint32_t height) {
        IspBank& b = isp.bank(bank);
        const uint32_t base = SensorInterfaces::InputDmaOffset(k);
        b.Set(base, 1);
        b.Set(base + 0x0C, 0);
        b.Set(base + 0x10, static_cast<uint32_t>(address));
        b.Set(base + 0x14, stride);
        b.Set(base + 0x1C, width | height << 16);
    }
    void Go(unsigned source, uint32_t value) {
        bus.Write(Isp::kBank0 + kGo + 4 * source, value | 1, 4);
    }
    void Run(Time t) { clock.AdvanceTo(clock.now() + t); }
};

TEST(InputDma, ReadsTheLinesOfTheFrameFromMemoryInTheGosBank) {
    Bench b;
    for (unsigned i = 0; i < 0x200; i++) {
        b.ram.data()[0x1000 + i] = static_cast<uint8_t>(i * 3);
    }
    // Two lines of 40 bytes on a 128-byte stride, through DMA 2 in bank 1.
    b.Describe(2, 1, kRamBase + 0x1000, 0x80, 40, 2);
    b.Go(7, 1u << 1 | 1u << 4);
    EXPECT_TRUE(b.interfaces.reads(2).empty()) << "the read takes time";
    b.Run(SensorInterfaces::kReadTime);
    ASSERT_EQ(b.interfaces.reads(2).size(), 1u);
    const auto& read = b.interfaces.reads(2)[0];
    EXPECT_EQ(read.width, 40u);
    EXPECT_EQ(read.height, 2u);
    ASSERT_EQ(read.bytes.size(), 80u);
    EXPECT_EQ(read.bytes[39], static_cast<uint8_t>(39 * 3));
    EXPECT_EQ(read.bytes[40], static_cast<uint8_t>(0x80 * 3))
        << "the second line starts a stride on";
    EXPECT_TRUE(b.interfaces.reads(0).empty());
}

TEST(InputDma, ParkedOrDisabledReadsNothingAndAFrameOutsideRamFails) {
    Bench b;
    b.Describe(0, 0, kRamBase, 0x40, 64, 4);
    b.Go(5, 0);  // no destination: parked
    b.isp.bank(0).Set(SensorInterfaces::InputDmaOffset(1), 0);
    b.Go(6, 1u << 4);  // DMA 1 disabled
    b.Run(SensorInterfaces::kReadTime);
    EXPECT_TRUE(b.interfaces.reads(0).empty());
    EXPECT_TRUE(b.interfaces.reads(1).empty());

    b.Describe(0, 0, kRamBase + 0xFF00, 0x40, 64, 8);  // runs past the end of RAM
    b.Go(5, 1u << 4);
    EXPECT_THROW(b.Run(SensorInterfaces::kReadTime), Failure);
}

TEST(InputDma, ThroughASensorInterfaceTheOutputDmaWritesTheLinesAndTheSourceCompletes) {
    Bench b;
    for (unsigned i = 0; i < 0x100; i++) {
        b.ram.data()[0x1000 + i] = static_cast<uint8_t>(i * 5 + 1);
    }
    // Two lines of 64 bytes read through DMA 2, written by interface 1's output DMA on a
    // 128-byte stride.
    b.Describe(2, 0, kRamBase + 0x1000, 0x40, 64, 2);
    IspBank& bank = b.isp.bank(0);
    constexpr uint32_t kOutput1 = 0x90794;
    bank.Set(kOutput1, 1);
    bank.Set(kOutput1 + 0x10, 0);  // RAW8
    bank.Set(kOutput1 + 0x14, static_cast<uint32_t>(kRamBase + 0x4000));
    bank.Set(kOutput1 + 0x18, 0x80);
    bank.Set(kOutput1 + 0x20, 64 | 2u << 16);
    const size_t jobs = b.isp.jobs().size();
    b.Go(7, 1u << (4 + 1));  // destination 536: sensor interface 1
    b.Run(SensorInterfaces::kReadTime);
    EXPECT_EQ(b.ram.data()[0x4000 + 63], static_cast<uint8_t>(63 * 5 + 1));
    EXPECT_EQ(b.ram.data()[0x4000 + 0x80], static_cast<uint8_t>(64 * 5 + 1))
        << "the second line a stride on";
    EXPECT_EQ(b.ram.data()[0x4000 + 0x40], 0) << "nothing past a line";
    EXPECT_EQ(bank.Get(0x6CC) & 1u << 3, 1u << 3) << "interface 1's DMA done";
    EXPECT_EQ(bank.Get(0x94) & 1u << 7, 1u << 7) << "the data source done";
    EXPECT_EQ(b.isp.jobs().size(), jobs) << "no ISP job writes over the frame";
}

// A disabled interface receives none of the camera's frames, armed or not, yet tells each frame's
// start and end.
TEST(SensorInterface, ADisabledInterfaceCapturesNothingButTellsTheFramesStartAndEnd) {
    Bench b;
    const SensorInterfaces::Stream stream{Milliseconds(10), Milliseconds(8)};
    b.interfaces.Start(0, stream);
    b.Go(0, 1u << 4);
    const uint32_t status = SensorInterfaces::StatusOffset(0);
    b.Run(Milliseconds(11));  // the first frame starts a period on
    EXPECT_EQ(b.isp.bank(0).Get(status), SensorInterfaces::kFrameStart);
    b.Run(Milliseconds(8));
    EXPECT_EQ(b.isp.bank(0).Get(status),
              SensorInterfaces::kFrameStart | SensorInterfaces::kFrameEnd);
    EXPECT_TRUE(b.interfaces.frames(0).empty());
    EXPECT_TRUE(b.interfaces.armed(0)) << "the arm waits for a frame the interface receives";
    b.interfaces.Stop(0);
}

// Interface 1 enabled only through the second window counts its banks from there: a go's bank 0
// writes through the second window's output DMA and bank 1 through the first's. Enabled through
// neither, it captures nothing.
TEST(SensorInterface, AnInterfaceEnabledThroughTheSecondWindowCountsItsBanksFromThere) {
    Bench b;
    constexpr unsigned kTele = 1;
    constexpr uint32_t kControl1 = 0xC000 + 0x88;
    constexpr uint32_t kOutput1 = 0x90794;
    const auto output = [&](unsigned bank, uint32_t at) {
        IspBank& r = b.isp.bank(bank);
        r.Set(kOutput1, 1);
        r.Set(kOutput1 + 0x10, 0);  // RAW8
        r.Set(kOutput1 + 0x14, static_cast<uint32_t>(kRamBase + at));
        r.Set(kOutput1 + 0x18, 0x40);
        r.Set(kOutput1 + 0x20, 16 | 1u << 16);
    };
    output(1, 0x2000);
    output(0, 0x3000);
    const SensorInterfaces::Stream stream{Milliseconds(10), Milliseconds(8)};
    b.interfaces.Start(kTele, stream);
    b.Go(kTele, 1u << (4 + kTele));  // bank 0
    b.Run(Milliseconds(10));
    EXPECT_TRUE(b.interfaces.frames(kTele).empty()) << "not enabled in either window";

    b.isp.bank(1).Set(kControl1, 1);
    b.Go(kTele, 1u << (4 + kTele));  // its bank 0: the second window
    b.Run(Milliseconds(10));
    b.Go(kTele, 1u << (4 + kTele) | 1u << 1);  // its bank 1: the first window, the next frame
    b.Run(Milliseconds(20));
    b.interfaces.Stop(kTele);
    std::vector<uint64_t> written;
    for (const auto& f : b.interfaces.frames(kTele)) {
        if (f.written)
            written.push_back(f.address);
    }
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[0], kRamBase + 0x2000);
    EXPECT_EQ(written[1], kRamBase + 0x3000);
}

// A camera stalled within a captured frame keeps the source busy and sends nothing more: the frame
// is neither ended nor written until the stall is taken back; then it ends at once and the next
// frame starts a blanking later.
TEST(SensorInterface, ACameraStalledWithinACapturedFrameEndsItOnlyWhenTheStallIsTakenBack) {
    Bench b;
    constexpr unsigned kTele = 1;
    constexpr uint32_t kControl1 = 0xC000 + 0x88;
    constexpr uint32_t kOutput1 = 0x90794;
    IspBank& r = b.isp.bank(1);
    r.Set(kOutput1, 1);
    r.Set(kOutput1 + 0x10, 0);  // RAW8
    r.Set(kOutput1 + 0x14, static_cast<uint32_t>(kRamBase + 0x2000));
    r.Set(kOutput1 + 0x18, 0x40);
    r.Set(kOutput1 + 0x20, 16 | 1u << 16);
    r.Set(kControl1, 1);
    const auto busy = [&] { return (b.isp.bank(0).Get(SensorInterfaces::kBusy) >> kTele) & 1; };
    const uint32_t status = SensorInterfaces::StatusOffset(kTele);
    b.interfaces.Start(kTele, {Milliseconds(10), Milliseconds(8)});
    b.interfaces.HoldFrameEnd(kTele, true);
    b.Go(kTele, 1u << (4 + kTele));
    b.Run(Milliseconds(45));
    ASSERT_EQ(b.interfaces.frames(kTele).size(), 1u) << "no frame starts behind the stall";
    EXPECT_TRUE(b.interfaces.frameEndHeld(kTele));
    EXPECT_FALSE(b.interfaces.frames(kTele)[0].written);
    EXPECT_EQ(busy(), 1u);
    EXPECT_EQ(b.isp.bank(0).Get(status) & SensorInterfaces::kFrameEnd, 0u);

    b.interfaces.HoldFrameEnd(kTele, false);
    b.Run(Microseconds(1));
    EXPECT_FALSE(b.interfaces.frameEndHeld(kTele));
    EXPECT_TRUE(b.interfaces.frames(kTele)[0].written);
    EXPECT_EQ(busy(), 0u);
    EXPECT_NE(b.isp.bank(0).Get(status) & SensorInterfaces::kFrameEnd, 0u);
    b.Run(Microseconds(1990));
    EXPECT_EQ(b.interfaces.frames(kTele).size(), 1u);
    b.Run(Microseconds(20));
    EXPECT_EQ(b.interfaces.frames(kTele).size(), 2u) << "the camera streams on";
    b.interfaces.Stop(kTele);
}

// A stream stopped and started again during a stall runs on a single chain of frames once the
// stall is taken back.
TEST(SensorInterface, AStreamStartedAgainDuringAStallRunsOnOneChainOfFramesAfterIt) {
    Bench b;
    constexpr unsigned kTele = 1;
    b.isp.bank(1).Set(0xC000 + 0x88, 1);
    b.interfaces.Start(kTele, {Milliseconds(10), Milliseconds(8)});
    b.interfaces.HoldFrameEnd(kTele, true);
    b.Go(kTele, 1u << (4 + kTele));
    b.Run(Milliseconds(15));
    ASSERT_TRUE(b.interfaces.frameEndHeld(kTele));
    b.interfaces.Stop(kTele);
    b.interfaces.Start(kTele, {Milliseconds(10), Milliseconds(8)});
    b.Run(Milliseconds(5));
    b.interfaces.HoldFrameEnd(kTele, false);
    const size_t before = b.interfaces.frames(kTele).size();
    b.Run(Milliseconds(100));
    EXPECT_LE(b.interfaces.frames(kTele).size() - before, 11u) << "two chains of frame starts";
    b.interfaces.Stop(kTele);
}

// Both vision statistics blocks answer in both banks, the resizer's output DMA among them (the
// firmware reads it before it programs a frame). A streamed frame raises the resize's done on line
// 84 only when the frame's bank has a resizer output on; the status clears by writing the bit back.
TEST(VisionStatistics, AFrameEndingWithTheResizerOutputOnRaisesTheResizeDone) {
    Bench b;
    constexpr uint64_t kBanks[] = {Isp::kBank0, Isp::kBank1};
    for (const uint64_t bank : kBanks) {
        for (const uint32_t block : kVisionStatisticsBlock) {
            for (const uint32_t offset : {0x000u, 0x3E4u, 0x40Cu, 0x812Cu, 0x18494u,
                                          kVisionResizerOutputDma, 0x190FCu + 0x58u}) {
                b.bus.Write(bank + block + offset, 0x5, 4);
                EXPECT_EQ(b.bus.Read(bank + block + offset, 4), 0x5u) << std::hex << offset;
            }
        }
    }
    constexpr uint32_t kEnable = 0x74;
    b.isp.bank(0).Set(kEnable, Isp::kVisionResizeDone);
    for (const uint32_t block : kVisionStatisticsBlock) {
        b.isp.bank(0).Set(block + kVisionResizerOutputDma, 0);
        b.isp.bank(1).Set(block + kVisionResizerOutputDma, 0);
    }
    b.isp.bank(1).Set(kVisionStatisticsBlock[1] + kVisionResizerOutputDma, 1);
    b.isp.bank(0).Set(0xC000, 1);  // interface 0 on
    const SensorInterfaces::Stream stream{Milliseconds(10), Milliseconds(8)};
    b.interfaces.Start(0, stream);
    b.Go(0, 1u << 4);  // bank 0: no resizer output on
    b.Run(Milliseconds(10));
    ASSERT_FALSE(b.interfaces.frames(0).empty());
    EXPECT_EQ(b.isp.bank(0).Get(Isp::kVisionResizeStatus) & Isp::kVisionResizeDone, 0u);
    EXPECT_FALSE(b.lines[84].high());

    b.Go(0, 1u << 4 | 1u << 1);  // bank 1: the second block's resizer output on
    b.Run(Milliseconds(20));
    b.interfaces.Stop(0);
    EXPECT_TRUE(b.isp.bank(0).Get(Isp::kVisionResizeStatus) & Isp::kVisionResizeDone);
    EXPECT_TRUE(b.lines[84].high());
    EXPECT_EQ(b.isp.visionResizes(0), 0u);
    EXPECT_EQ(b.isp.visionResizes(1), 1u);
    b.bus.Write(Isp::kBank0 + Isp::kVisionResizeStatus, Isp::kVisionResizeDone, 4);
    EXPECT_FALSE(b.lines[84].high());
}

// A frame routed to front-end pipe 2 (destination 542) leaves its thumbnail in memory when the
// pipe's thumbnail and its DMA are on, and the pipe's done bit follows the write: at once, after a
// slow write-back, or never when withheld. A pipe whose thumbnail is off writes nothing.
TEST(FrontEndPipe, WritesTheThumbnailOfARoutedFrameThenRaisesItsDoneBit) {
    constexpr unsigned kPipe = 2;
    constexpr uint32_t kThumbDma = 0x90680 + 0xE0 * kPipe;
    constexpr uint32_t kThumbControl = 0x10000 + 0x4000 * kPipe + 0xF8;
    constexpr uint32_t kDone = 1u << (2 * kPipe + 1);
    struct Case {
        const char* what;
        bool on;
        Time writeBack;
        bool withheld;
    } cases[] = {
        {"at once", true, 0, false},
        {"after a slow write-back", true, Microseconds(500), false},
        {"withheld", true, 0, true},
        {"thumbnail off", false, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bench b;
        b.Describe(0, 0, kRamBase, 0x40, 64, 2);
        IspBank& bank = b.isp.bank(0);
        bank.Set(kThumbControl, c.on ? 1 : 0);
        bank.Set(kThumbDma, 1);
        bank.Set(kThumbDma + 0x10, 4u << 8);  // 16 bits a point
        bank.Set(kThumbDma + 0x14, static_cast<uint32_t>(kRamBase + 0x8000));
        bank.Set(kThumbDma + 0x18, 0x40);
        bank.Set(kThumbDma + 0x20, 8 | 3u << 16);  // 8 points, 3 lines
        b.interfaces.ThumbnailWriteBack(kPipe, c.writeBack, c.withheld);
        b.Go(5, 1u << (9 + kPipe));
        b.Run(SensorInterfaces::kReadTime);
        if (!c.on) {
            EXPECT_TRUE(b.interfaces.thumbnails().empty());
            EXPECT_EQ(bank.Get(0x6DC), 0u);
            continue;
        }
        EXPECT_EQ(b.interfaces.thumbnails().size(), c.writeBack ? 0u : 1u);
        b.Run(c.writeBack);
        ASSERT_EQ(b.interfaces.thumbnails().size(), 1u);
        const SensorInterfaces::Thumbnail& t = b.interfaces.thumbnails()[0];
        EXPECT_EQ(t.pipe, kPipe);
        EXPECT_EQ(t.bytes, 2 * 0x40u + 16);
        EXPECT_EQ(t.done, !c.withheld);
        EXPECT_EQ(bank.Get(0x6DC) & kDone, c.withheld ? 0 : kDone);
        const uint8_t* at = b.ram.data() + 0x8000;
        EXPECT_EQ(at[15], SensorInterfaces::ThumbnailByte(kPipe, 0, 15));
        EXPECT_EQ(at[0x40], SensorInterfaces::ThumbnailByte(kPipe, 0, 16))
            << "the second line a stride on";
        EXPECT_EQ(at[16], 0) << "nothing past a line";
    }
}

TEST(FrontEndPipe, AThumbnailOutsideRamFails) {
    Bench b;
    b.Describe(0, 0, kRamBase, 0x40, 64, 2);
    IspBank& bank = b.isp.bank(0);
    bank.Set(0x10000 + 0xF8, 1);
    bank.Set(0x90680, 1);
    bank.Set(0x90680 + 0x10, 4u << 8);
    bank.Set(0x90680 + 0x14, static_cast<uint32_t>(kRamBase + 0xFF00));
    bank.Set(0x90680 + 0x18, 0x40);
    bank.Set(0x90680 + 0x20, 8 | 8u << 16);
    b.Go(5, 1u << 9);
    EXPECT_THROW(b.Run(SensorInterfaces::kReadTime), Failure);
}

}  // namespace
}  // namespace sim::camera
