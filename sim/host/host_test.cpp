/*
 * Checks the loader-value patching, the arena and the bus-addressed memory that the simulated host
 * builds on, including the inputs each must refuse with Failure.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "sim/core/failure.h"
#include "sim/host/patch_bay.h"
#include "sim/host/shared_memory.h"

namespace sim::host {
namespace {

constexpr uint32_t kStackGuard = 0x53544B47;  // 'STKG'
constexpr uint32_t kFrequency = 0x76384671;   // 'v8Fq'

// 'STKG' with 8 bytes, then 'v8Fq' with 4, as an image carries them.
std::array<uint8_t, 28> TwoRecords() {
    // The first header is at 0 and its value at 8; the second header is at 16 and its value at 24.
    std::array<uint8_t, 28> bytes{};
    const uint32_t header[] = {kStackGuard, 8};
    std::memcpy(bytes.data(), header, 8);
    const uint32_t second[] = {kFrequency, 4, 0};
    std::memcpy(bytes.data() + 16, second, 12);
    return bytes;
}

TEST(PatchBay, OverwritesAValueInPlace) {
    auto bytes = TwoRecords();
    PatchBay bay(bytes);
    bay.Set(kFrequency, uint32_t{24'000'000});
    uint32_t frequency;
    std::memcpy(&frequency, bytes.data() + 24, 4);
    EXPECT_EQ(frequency, 24'000'000u);
    EXPECT_EQ(bay.Value(kStackGuard)->size(), 8u);
    EXPECT_FALSE(bay.Value(0x50524E47));
}

TEST(PatchBay, RefusesWhatDoesNotMatchTheImage) {
    auto bytes = TwoRecords();
    PatchBay bay(bytes);
    EXPECT_THROW(bay.Set(kFrequency, uint64_t{1}), Failure);  // Wrong size.
    EXPECT_THROW(bay.Set(0x50524E47, uint32_t{1}), Failure);  // No such record.
    // A length that runs past the end.
    bytes[20] = 5;
    // Byte 20 is the low byte of the second length. Its value starts at 24 of 28 bytes, so 5 is
    // one too many, and construction already refuses it.
    EXPECT_THROW(PatchBay{bytes}, Failure);
}

TEST(Arena, AlignsAndRunsOutClearly) {
    Arena arena("boot", 0x1000, 0x100);
    EXPECT_EQ(arena.Allocate(10), 0x1000u);
    // The first block ends at 0x100A, and aligning to 64 gives 0x1040. The third ends at 0x1100,
    // exactly the arena's end.
    EXPECT_EQ(arena.Allocate(16, 64), 0x1040u);
    EXPECT_EQ(arena.Allocate(0xB0, 16), 0x1050u);
    EXPECT_THROW(arena.Allocate(1, 1), Failure);
}

TEST(SharedMemory, CopiesRecordsAtBusAddressesWithinRam) {
    Ram ram("shared", 0x1000);
    Bus view("host");
    view.MapRam(0x8000'0000, ram);
    SharedMemory memory(view);
    memory.Write<uint64_t>(0x8000'0008, 0x1122334455667788);
    EXPECT_EQ(ram.data()[8], 0x88);
    EXPECT_EQ(memory.Read<uint32_t>(0x8000'000C), 0x11223344u);
    // Eight bytes from offset 0xFFC would end four past the RAM.
    EXPECT_THROW(memory.Read<uint64_t>(0x8000'0FFC), Failure);
}

}  // namespace
}  // namespace sim::host
