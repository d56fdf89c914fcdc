#include "camera/capture/module_data.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "kfx/testing/FrameworkTest.h"

namespace {

class CaptureModuleData : public kfx::testing::FrameworkTest {};

// A host block: a header whose length says 8 bytes of data, and bytes behind them that the
// wiring did not take in.
struct alignas(8) sHostBlock {
    sSensorModuleDeviceData header{};
    std::array<uint8_t, 64> data{};
};
constexpr size_t kWired = sizeof(sSensorModuleDeviceData) + 8;

TEST_F(CaptureModuleData, TheSensorsReadTheWiredBytesWhateverTheHostWritesLater) {
    sHostBlock block;
    block.header.sensorId = 0x0403;
    block.header.length = 8;
    block.data.fill(0x33);
    HeapArray<uint8_t> storage;

    // The host makes its data longer after the wiring: the copy keeps the wired length.
    block.header.length = 64;
    const sSensorModuleDeviceData* copy = capture_module_data::Copy(&block, kWired, storage);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(static_cast<const void*>(copy), static_cast<const void*>(&block));
    EXPECT_EQ(copy->sensorId, 0x0403u);
    EXPECT_EQ(copy->length, 8u);
    ASSERT_EQ(copy->Image().size(), 8u);
    EXPECT_EQ(copy->Image()[7], 0x33);

    // The next discovery reads the data again, into the same copy: a sensor that kept the
    // earlier one still points at valid bytes.
    block.data[0] = 0x44;
    EXPECT_EQ(capture_module_data::Copy(&block, kWired, storage), copy);
    EXPECT_EQ(copy->Image()[0], 0x44);
    EXPECT_EQ(copy->length, 8u);
}

TEST_F(CaptureModuleData, NoCopyWithoutAWholeHeader) {
    sHostBlock block;
    HeapArray<uint8_t> storage;
    EXPECT_EQ(capture_module_data::Copy(&block, sizeof(sSensorModuleDeviceData) - 1, storage),
              nullptr);
    EXPECT_EQ(capture_module_data::Copy(nullptr, kWired, storage), nullptr);
}

}  // namespace
