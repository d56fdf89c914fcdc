// The light sensors' register commands: counts are held to the request and the reply.

#include <gtest/gtest.h>

#include <vector>

#include "sensorhub/framework/Utilities.h"

namespace {

class FakeLightSensor final : public ALSVGLDriver {
public:
    std::vector<uint8_t> written;
    SNXStatus registerRead(uint32_t reg, void* buffer, uint32_t count) override {
        auto* bytes = static_cast<uint8_t*>(buffer);
        for (uint32_t i = 0; i < count; ++i)
            bytes[i] = static_cast<uint8_t>(reg + i);
        return kSNXSuccess;
    }
    SNXStatus registerWrite(uint32_t, const void* bytes, uint32_t count) override {
        const auto* b = static_cast<const uint8_t*>(bytes);
        written.assign(b, b + count);
        return kSNXSuccess;
    }
};

TEST(ALSVGLDriver, RegisterCommandsStayWithinTheirBuffers) {
    FakeLightSensor sensor;
    const uint8_t read4[] = {0x10, 0, 4};
    const uint8_t read8[] = {0x10, 0, 8};
    uint8_t reply[4] = {};
    uint32_t size = sizeof reply;
    ASSERT_EQ(sensor.processCommand(2, read4, sizeof read4, reply, &size), kSNXSuccess);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(reply[3], 0x13);
    // More bytes than the reply holds: refused, nothing written past it.
    size = sizeof reply;
    EXPECT_EQ(sensor.processCommand(2, read8, sizeof read8, reply, &size), kSNXErrorBadArgument);
    EXPECT_EQ(size, 0u);
    // A write takes its bytes from the request, a count of 200 as 128, never more than it holds.
    std::vector<uint8_t> write = {0x20, 0, 200};
    write.resize(3 + 128, 0xAB);
    size = 0;
    ASSERT_EQ(sensor.processCommand(3, write.data(), write.size(), nullptr, &size), kSNXSuccess);
    EXPECT_EQ(sensor.written.size(), 128u);
    EXPECT_EQ(sensor.processCommand(3, write.data(), 3 + 16, nullptr, &size), kSNXErrorBadArgument);
}

}  // namespace
