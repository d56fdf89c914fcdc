// Vigil under a host that names hostile buffers: outside its memory, over its edges, in Vigil's
// own RAM, wrapping, or of a huge length. An endpoint's shared buffer is the host's answer in the
// set-up hand-shake; a buffer that cannot be mapped there stops Vigil with its crash log, naming
// the step, rather than letting it lay its rings out wherever the host pointed. A ring that a
// service takes by property is refused, and Vigil answers on.

#include <cstdint>
#include <string>
#include <vector>

#include "kit/abi/crashlog.h"
#include "sensorhub/abi/endpoint.h"
#include "sensorhub/abi/status.h"
#include "tests/faults/hostile_addresses.h"
#include "tests/faults/stack_margin.h"
#include "tests/sensorhub/vigil_fixture.h"

namespace vigil_tests {
namespace {

constexpr uint32_t kProfileId = 0x10000004;
// The gyroscope endpoint's buffer: rings A and B of the default 16 KiB each.
constexpr uint64_t kGyroBuffer = 0x8000;

fault_tests::AddressWindows Windows() {
    return {.hostBase = board::kHostMemoryBase,
            .hostSize = board::kHostMemorySize,
            .firmwareBase = board::kRamBase,
            .firmwareSize = board::kRamSize};
}

class VigilHostAddresses : public Vigil {
protected:
    // The host hands shape `index` to the gyroscope endpoint as its buffer. The hand-shake names
    // an address only, of 48 bits: the shapes that change a length (7 and 8) do not arise there.
    void RefusedInHandshake(size_t index) {
        const auto ranges = fault_tests::HostileRanges(Windows(), kGyroBuffer);
        ASSERT_LT(index, ranges.size());
        const fault_tests::HostileRange& r = ranges[index];
        SCOPED_TRACE(r.shape);
        ASSERT_EQ(r.length, kGyroBuffer) << "the hand-shake names no length";
        Start();
        host->HandOverBufferAt(kGyro, r.address);
        ExpectStop();
        ASSERT_TRUE(RunUntil([&] { return core().stopped(); }, Seconds(3)))
            << "Vigil took a buffer at " << std::hex << r.address << "\n"
            << LogText();
        host->kit().Poll();
        ASSERT_TRUE(host->kit().crashLog()) << core().Report();
        const auto& log = *host->kit().crashLog();
        EXPECT_EQ(log.kind(), PLX_CRASH_ABORT);
        EXPECT_NE(log.message.find("[MailboxSharedMemoryEndpoint:239]"), std::string::npos)
            << log.message;
        fault_tests::ExpectCrashLogStacksWithin(kind(), log);
        // Nothing of the gyroscope's rings was announced.
        for (const auto& [number, payload] : host->transcript()) {
            const uint8_t type = EndpointMessageType(payload);
            if (number == kGyro)
                EXPECT_TRUE(type != kEndpointRingA && type != kEndpointRingB &&
                            type != kEndpointRingC)
                    << std::hex << payload;
        }
    }

    std::optional<sim::host::sensorhub::Response> ProfileRing(uint64_t address, uint32_t bytes) {
        std::vector<uint8_t> value = U32(1);
        for (uint8_t b : U32(bytes))
            value.push_back(b);
        for (uint8_t b : Bytes(address))
            value.push_back(b);
        return Set(kProfile, kProfileId, 212, value);
    }
};

#define HANDSHAKE_SHAPE(index)                          \
    TEST_P(VigilHostAddresses, HandshakeShape##index) { \
        RefusedInHandshake(index);                      \
    }
HANDSHAKE_SHAPE(0)
HANDSHAKE_SHAPE(1)
HANDSHAKE_SHAPE(2)
HANDSHAKE_SHAPE(3)
HANDSHAKE_SHAPE(4)
HANDSHAKE_SHAPE(5)
HANDSHAKE_SHAPE(6)
HANDSHAKE_SHAPE(9)
HANDSHAKE_SHAPE(10)
HANDSHAKE_SHAPE(11)

TEST_P(VigilHostAddresses, ServicesRefuseHostileRingsAndAnswerOn) {
    Start();
    ASSERT_TRUE(BootUp());
    constexpr uint32_t kRingBytes = 0x1000;
    for (const auto& r : fault_tests::HostileRanges(Windows(), kRingBytes)) {
        SCOPED_TRACE(r.shape);
        const auto refused = ProfileRing(r.address, static_cast<uint32_t>(r.length));
        ASSERT_TRUE(refused) << LogText();
        EXPECT_NE(refused->status, 0u);
        const auto state = Get(kProfile, kProfileId, 212);
        ASSERT_TRUE(state);
        EXPECT_EQ(state->reply, U32(0));
    }
    // A ring in the host's memory is taken and written.
    const uint64_t ring = arena->Allocate(kRingBytes, 0x1000);
    shared->Write<uint32_t>(ring + 128, kRingBytes - 192);
    const auto taken = ProfileRing(ring, kRingBytes);
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->status, 0u);
    const auto flushed = Ask(kProfile, kProfileId, 34, {});
    ASSERT_TRUE(flushed);
    ASSERT_TRUE(RunUntil([&] { return shared->Read<uint32_t>(ring + 64) != 0; }, Seconds(1)));
    fault_tests::ExpectKitStacksWithin(kind(), host->kit(),
                                       [this](const std::function<bool()>& done, sim::Time within) {
                                           return static_cast<bool>(RunUntil(done, within));
                                       });
}

}  // namespace
SCENARIO_ON_BOTH_CORES(VigilHostAddresses);
}  // namespace vigil_tests
