#include "sim/devices/camera/frontend/sensor_interfaces.h"

#include <gtest/gtest.h>

#include <map>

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

}  // namespace
}  // namespace sim::camera
