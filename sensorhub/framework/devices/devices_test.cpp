// The device wrappers over fake lower-level devices.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <functional>
#include <memory>

#include "sensorhub/framework/devices/ManagedDevice.h"
#include "sensorhub/framework/devices/TouchDeviceStream.h"
#include "sim/core/bare_core.h"

namespace {

// Runs `body` as firmware on a bare native core: the wrappers mask interrupts around their rings.
void RunOnCore(std::function<void()> body) {
    sim::RunOnBareCore(std::move(body), sim::Seconds(1));
}

struct FakePort : ManagedPort {
    std::vector<std::string> calls;
    void reset() override { calls.push_back("reset"); }
    void registerInterrupt(uint32_t, void (*)(void*), void*) override { calls.push_back("irq"); }
    void configure(uint32_t) override { calls.push_back("configure"); }
    void setRate(uint32_t rate, uint32_t framing) override {
        calls.push_back("rate " + std::to_string(rate) + " " + std::to_string(framing));
    }
    void power(bool on) override { calls.push_back(on ? "power on" : "power off"); }
    void clock(bool on) override { calls.push_back(on ? "clock on" : "clock off"); }
    void startStreamB() override { calls.push_back("start B"); }
    void stopStreamB() override { calls.push_back("stop B"); }
    void startStreamA() override { calls.push_back("start A"); }
    void stopStreamA() override { calls.push_back("stop A"); }
};

class Port final : public ManagedDevice {
public:
    using ManagedDevice::ManagedDevice;
    SNXStatus transfer(const void*, uint32_t) override { return kSNXSuccess; }
};

TEST(ManagedDevice, PowersOnceForAllUsersAndReappliesTheRate) {
    FakePort fake;
    Port port(5, &fake, 38400);
    ASSERT_EQ(port.setParameter(ManagedDevice::kNoPowerHold, 1), kSNXSuccess);
    port.startStreamA();
    port.startStreamB();
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"power on", "clock on", "rate 38400 1",
                                                    "start A", "start B"}));
    fake.calls.clear();
    ASSERT_EQ(port.setParameter(ManagedDevice::kRate, 115200), kSNXSuccess);
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"stop B", "stop A", "rate 115200 1", "start B",
                                                    "start A"}));
    fake.calls.clear();
    port.stopStreamA();
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"stop A"}));
    port.stopStreamB();
    port.stopStreamB();  // Without users: nothing.
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"stop A", "stop B", "clock off", "power off"}));
    EXPECT_EQ(port.powerUsers(), 0u);
    EXPECT_EQ(port.holds(true), 0u);
    uint32_t v = 0;
    EXPECT_EQ(port.getParameter(ManagedDevice::kRate, &v), kSNXSuccess);
    EXPECT_EQ(v, 115200u);
    EXPECT_EQ(port.setParameter(7, 1), kSNXErrorBadArgument);
}

// A device that hands out the bytes it holds and takes what is written.
struct FakeStream : PLX_dev {
    std::vector<uint8_t> pending;
    std::vector<uint8_t> written;
    uint32_t limit = 1000;
};

PLX_status fake_control(PLX_dev*, uint32_t, PLX_dev_argument, PLX_dev_argument) {
    return PLX_OK;
}
PLX_status fake_transfer(PLX_dev* device, uint32_t direction, void* buffer, size_t* n) {
    auto& d = *static_cast<FakeStream*>(device);
    auto* bytes = static_cast<uint8_t*>(buffer);
    if (direction == 1) {
        const size_t k = std::min(*n, d.pending.size());
        std::memcpy(bytes, d.pending.data(), k);
        d.pending.erase(d.pending.begin(), d.pending.begin() + k);
        *n = k;
    } else {
        const size_t k = std::min<size_t>(*n, d.limit);
        d.written.insert(d.written.end(), bytes, bytes + k);
        *n = k;
    }
    return PLX_OK;
}
const PLX_dev_method_table kFakeMethods{.control = fake_control, .transfer = fake_transfer};

TEST(TouchDeviceStream, RingKeepsOneByteFreeAndDropsWhenFull) {
    static bool finished = false;
    RunOnCore([] {
        uint8_t ring[32];
        TouchDeviceStream stream(ring, sizeof ring);
        FakeStream device;
        device.methods = &kFakeMethods;
        stream.device = &device;
        stream.init();
        // The write position stops one short of the read position at 0.
        stream.setPositions(0, 22);
        device.pending.assign(20, 0xAB);
        TouchDeviceStream::dataReceived(&stream);
        EXPECT_EQ(stream.writePosition(), 31u);
        // Full: each pass drops up to 8 bytes.
        TouchDeviceStream::dataReceived(&stream);
        EXPECT_GE(stream.statistics().words[10], 1u);
        // A read with the write position ahead returns what lies before it.
        stream.setPositions(28, 4);
        uint8_t out[16];
        uint64_t n = sizeof out;
        stream.read(out, &n);
        EXPECT_EQ(n, 4u);  // To the end of the ring.
        EXPECT_EQ(stream.readPosition(), 0u);
        n = sizeof out;
        stream.read(out, &n);
        EXPECT_EQ(n, 4u);
        // Byte-wise writes, one transfer per byte.
        device.limit = 1;
        const uint8_t text[3] = {1, 2, 3};
        uint64_t length = 3;
        stream.write(text, &length, 1);
        EXPECT_EQ(length, 3u);
        EXPECT_EQ(device.written, (std::vector<uint8_t>{1, 2, 3}));
        finished = true;
    });
    EXPECT_TRUE(finished);
}

}  // namespace
