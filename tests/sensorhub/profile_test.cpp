// The profile service seen from the host: the host ring that it copies trace records into.

#include "sensorhub/abi/status.h"
#include "tests/sensorhub/vigil_fixture.h"

namespace vigil_tests {
namespace {

constexpr uint32_t kProfileId = 0x10000004;

class Profile : public Vigil {};

// The host names the ring's capacity in the ring's own header: one larger than the buffer it gave
// is refused and the ring stays off; a capacity that fits turns it on, and a flush copies the
// queued records into it behind the header.
TEST_P(Profile, RingMustFitItsBuffer) {
    Start();
    ASSERT_TRUE(BootUp());
    constexpr uint32_t kSize = 0x1000;
    const uint64_t ring = arena->Allocate(kSize, 0x1000);
    const auto enable = [&](uint32_t capacity) {
        shared->Write<uint32_t>(ring + 128, capacity);
        std::vector<uint8_t> value = U32(1);
        for (uint8_t b : U32(kSize))
            value.push_back(b);
        for (uint8_t b : Bytes(ring))
            value.push_back(b);
        return Set(kProfile, kProfileId, 212, value);
    };
    const auto tooLarge = enable(kSize);
    ASSERT_TRUE(tooLarge);
    EXPECT_EQ(tooLarge->status, kSNXErrorBadArgument);
    EXPECT_EQ(Get(kProfile, kProfileId, 212)->reply, U32(0));
    const auto fits = enable(kSize - 192);
    ASSERT_TRUE(fits);
    EXPECT_EQ(fits->status, 0u);
    EXPECT_EQ(Get(kProfile, kProfileId, 212)->reply, U32(1));
    const auto flushed = Ask(kProfile, kProfileId, 34, {});
    ASSERT_TRUE(flushed);
    EXPECT_EQ(flushed->status, 0u);
    // The write position, in whole 48-byte records, within the capacity.
    ASSERT_TRUE(RunUntil([&] { return shared->Read<uint32_t>(ring + 64) != 0; }, Seconds(1)));
    const uint32_t position = shared->Read<uint32_t>(ring + 64);
    EXPECT_EQ(position % 48, 0u);
    EXPECT_LT(position, kSize - 192);
}

}  // namespace
SCENARIO_ON_BOTH_CORES(Profile);
}  // namespace vigil_tests
