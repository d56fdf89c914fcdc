/*
 * Drives SideBandPorts through the ISP's registers and checks the status words, header words, RAM
 * bytes and packet records that result. Bench holds a small simulated machine, and its Route and
 * Dma helpers program a working path. The tests then send packets over that path, remove parts of
 * it, shrink or stop the DMA, or inject faults.
 */
#include "sim/devices/camera/frontend/side_band.h"

#include <gtest/gtest.h>

#include <array>
#include <map>

#include "sim/core/memory.h"

namespace sim::camera {
namespace {

constexpr uint64_t kRamBase = 0x4000'0000;
// The registers, as the side-band drivers program them.
constexpr uint32_t kInput = 0x1C19C, kOutput = 0x1C140, kStride = 0xA4, kControl = 0x48C;
constexpr uint32_t kDma[] = {0x90744, 0x90824, 0x90904, 0x909E4, 0x90A5C};
constexpr uint32_t kStatus = 0x654;

// The members are built in the order they are declared, and isp takes clock, bus and the line
// look-up while ports takes bus and isp, so that order has to stay. A std::map keeps its elements
// in place as it grows, so a Line reference handed to the ISP stays valid when further lines are
// added.
struct Bench {
    Clock clock;
    Bus bus{"lumen"};
    Ram ram{"dram", 0x10000};
    std::map<unsigned, Line> lines;
    Isp isp{clock, bus, [this](unsigned n) -> Line& { return lines[n]; }};
    SideBandPorts ports{bus, isp};

    Bench() { bus.MapRam(kRamBase, ram); }
    IspBank& bank() { return isp.bank(0); }
    // Input port p takes stream `id` through selector `index` to output d, and goes.
    void Route(unsigned p, unsigned index, uint8_t id, unsigned d) {
        bank().Set(kInput + kStride * p, 1);
        // Bit 2 is set as well, though SideBandPorts::Route does not read it. Index 1 lands in the
        // word at block + 8.
        bank().Set(kInput + kStride * p + 4 + 4 * index, 1u | 1u << 2 | d << 3 | uint32_t{id} << 6);
        // Overwrites the whole control word, so a second call for the same port drops the
        // destination routed before.
        bank().Set(kControl + 4 * p, 1u | 1u << (4 + d));
    }
    // Output d's DMA on, `bytes` of room at `address`.
    void Dma(unsigned d, uint64_t address, uint32_t bytes) {
        bank().Set(kDma[d], 1);
        bank().Set(kDma[d] + 0x10, static_cast<uint32_t>(address));
        bank().Set(kDma[d] + 0x14, bytes / 8);
    }
    uint32_t Status(unsigned d) { return bank().Get(kStatus + 8 * d); }
};

// The bytes run from 0xA0 to 0xC7. None is 0, so a zero found in RAM marks a place the DMA did not
// write.
constexpr std::array<uint8_t, 40> Packet() {
    std::array<uint8_t, 40> p{};
    for (size_t i = 0; i < p.size(); i++)
        p[i] = static_cast<uint8_t>(0xA0 + i);
    return p;
}

TEST(SideBand, APacketOfASelectedStreamIsWrittenAndAnnouncedWithItsHeader) {
    Bench b;
    b.Route(4, 1, 9, 2);
    b.Dma(2, kRamBase + 0x1040, 64);
    b.ports.FrameStart(4, 9);
    EXPECT_EQ(b.Status(2), SideBandPorts::kFrameStart);
    const auto packet = Packet();
    b.ports.Receive(4, 9, packet);
    EXPECT_EQ(b.Status(2), SideBandPorts::kFrameStart | SideBandPorts::kPacket);
    EXPECT_EQ(b.bank().Get(kOutput + kStride * 2 + 0x2C), 9u) << "the stream id";
    EXPECT_EQ(b.bank().Get(kOutput + kStride * 2 + 0x30), 3u) << "40 bytes in 16-byte units";
    EXPECT_TRUE(std::equal(packet.begin(), packet.end(), b.ram.data() + 0x1040));
    EXPECT_EQ(b.ram.data()[0x1040 + packet.size()], 0) << "nothing past the packet";
}

// What keeps a packet from an output: each case takes one step of the route away.
TEST(SideBand, APacketWithoutItsWholeRouteReachesNoOutput) {
    // The first two cases change only what is sent and leave the registers alone. The "no go" case
    // keeps the route bit of output 2 (1 << 6), so the missing bit 0 alone must stop the packet.
    const struct {
        const char* what;
        uint32_t offset;  // cleared to 0, or written with `value`
        uint32_t value;
        uint8_t stream;
        unsigned backEnd;
    } cases[] = {
        {"another stream", 0, 0, 10, 4},
        {"another back end", 0, 0, 9, 3},
        {"port disabled", kInput + kStride * 4, 0, 9, 4},
        {"no go", kControl + 4 * 4, 1u << 6, 9, 4},
        {"destination not routed", kControl + 4 * 4, 1, 9, 4},
        {"selector not selected", kInput + kStride * 4 + 8, 1u << 2 | 2u << 3 | 9u << 6, 9, 4},
    };
    for (const auto& c : cases) {
        // A new bench for each case keeps status bits and packet records from carrying over.
        Bench b;
        b.Route(4, 1, 9, 2);
        b.Dma(2, kRamBase, 64);
        if (c.offset != 0)
            b.bank().Set(c.offset, c.value);
        b.ports.FrameStart(c.backEnd, c.stream);
        b.ports.Receive(c.backEnd, c.stream, Packet());
        EXPECT_EQ(b.Status(2), 0u) << c.what;
        EXPECT_TRUE(b.ports.packets().empty()) << c.what;
        EXPECT_EQ(b.ram.data()[0], 0) << c.what;
    }
}

TEST(SideBand, TheDmaWritesOnlyAsFarAsItsRoomAndNotAtAllWhenOff) {
    Bench b;
    b.Route(0, 0, 8, 0);
    b.Dma(0, kRamBase + 0x100, 16);
    b.ports.Receive(0, 8, Packet());
    EXPECT_EQ(b.ram.data()[0x100 + 15], 0xA0 + 15);
    EXPECT_EQ(b.ram.data()[0x100 + 16], 0) << "16 bytes of room";
    EXPECT_EQ(b.bank().Get(kOutput + 0x30), 3u) << "the header gives the packet's own length";

    b.bank().Set(kDma[0], 0);
    // Status bits add up until they are cleared, so the first packet's bit has to go before the
    // second packet can prove anything.
    b.bank().Set(kStatus, 0);
    b.ports.Receive(0, 8, Packet());
    EXPECT_EQ(b.Status(0), SideBandPorts::kPacket) << "announced, though written nowhere";
    EXPECT_EQ(b.ports.packets().back().written, 0u);
}

// The loss is used up by the first packet before the error is armed, so each fault meets one
// packet and the third arrives normally.
TEST(SideBand, ALostPacketRaisesNothingAndAFailedOneRaisesItsErrors) {
    Bench b;
    b.Route(1, 0, 8, 3);
    b.Dma(3, kRamBase, 64);
    b.ports.LosePackets(1);
    b.ports.Receive(1, 8, Packet());
    EXPECT_EQ(b.Status(3), 0u);
    b.ports.FailNextPacket(0x8);
    b.ports.Receive(1, 8, Packet());
    EXPECT_EQ(b.Status(3), 0x8u);
    b.bank().Set(kStatus + 8 * 3, 0);
    b.ports.Receive(1, 8, Packet());
    EXPECT_EQ(b.Status(3), SideBandPorts::kPacket) << "the faults were for one packet each";
}

}  // namespace
}  // namespace sim::camera
