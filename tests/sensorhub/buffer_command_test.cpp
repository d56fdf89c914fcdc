// Commands whose request and reply lie in the host's own memory: the endpoint maps both buffers,
// the service answers into the reply buffer and the response names it and the bytes produced.

#include <cstring>
#include <vector>

#include "sensorhub/abi/packet.h"
#include "sensorhub/abi/status.h"
#include "tests/sensorhub/vigil_fixture.h"

namespace vigil_tests {
namespace {

constexpr uint16_t kGetProperty = 10;
constexpr uint16_t kFirstFrameworkMessage = 256;  // Codes from here on are not a peer's to send.

class BufferCommands : public Vigil {
protected:
    // One packet of one buffer command; `payload` is the sub-packet's whole payload.
    std::vector<uint8_t> Packet(uint16_t code, uint16_t tag, const std::vector<uint8_t>& payload) {
        std::vector<uint8_t> bytes(sizeof(SNXPacketHeader) + sizeof(SNXSubPacketHeader));
        bytes[0] = kSNXPacketVersion;
        SNXSubPacketHeader h{};
        h.length = static_cast<uint32_t>(payload.size());
        h.version = kSNXPacketVersion;
        h.type = static_cast<uint8_t>(kSubPacketBufferCommand << 4);
        h.code = code;
        h.tag = tag;
        std::memcpy(bytes.data() + sizeof(SNXPacketHeader), &h, sizeof h);
        bytes.insert(bytes.end(), payload.begin(), payload.end());
        return bytes;
    }
    static std::vector<uint8_t> Request(uint64_t input, uint32_t inputSize, uint64_t output,
                                        uint32_t outputSize) {
        SNXBufferCommand c{};
        c.input = input;
        c.inputSize = inputSize;
        c.output = output;
        c.outputSize = outputSize;
        std::vector<uint8_t> bytes(sizeof c);
        std::memcpy(bytes.data(), &c, sizeof c);
        return bytes;
    }
    std::optional<sim::host::sensorhub::Response> Send(uint16_t code,
                                                       const std::vector<uint8_t>& payload) {
        const uint16_t tag = ++tag_;
        host->SendRecord(kAccel, kAccelId, Packet(code, tag, payload));
        if (!RunUntil([&] { return host->ResponseTo(kAccel, tag).has_value(); }, Milliseconds(200)))
            return std::nullopt;
        return host->ResponseTo(kAccel, tag);
    }
    static SNXBufferReply Reply(const sim::host::sensorhub::Response& r) {
        SNXBufferReply reply{};
        EXPECT_EQ(r.reply.size(), sizeof reply);
        std::memcpy(&reply, r.reply.data(), std::min(r.reply.size(), sizeof reply));
        return reply;
    }
    uint16_t tag_ = 0x700;
};

// A property read through host buffers that start inside their pages gives the same answer as
// the ordinary command; the reply buffer holds it and nothing past it is written.
TEST_P(BufferCommands, TheReplyLandsInTheHostsBuffer) {
    Start();
    ASSERT_TRUE(BootUp());
    const auto direct = Get(kAccel, kAccelId, 48);
    ASSERT_TRUE(direct.has_value());
    ASSERT_EQ(direct->status, 0u);
    ASSERT_EQ(direct->reply.size(), 4u);

    const uint64_t input = arena->Allocate(0x2000, 0x1000) + 0x10;
    const uint64_t output = arena->Allocate(0x2000, 0x1000) + 0xFF0;  // Across a page's end.
    shared->Write<uint32_t>(input, 48);
    shared->Fill(output, 64, 0xEE);
    const auto r = Send(kGetProperty, Request(input, 4, output, 64));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->status, 0u);
    const SNXBufferReply reply = Reply(*r);
    EXPECT_EQ(reply.output, output);
    EXPECT_EQ(reply.produced, 4u);
    const auto written = shared->Bytes(output, 8);
    EXPECT_EQ(std::vector<uint8_t>(written.begin(), written.begin() + 4), direct->reply);
    EXPECT_EQ(std::vector<uint8_t>(written.begin() + 4, written.end()),
              std::vector<uint8_t>(4, 0xEE));

    // A property that the service does not have: an error, and no reply buffer named.
    shared->Write<uint32_t>(input, 0xFFFF);
    const auto refused = Send(kGetProperty, Request(input, 4, output, 64));
    ASSERT_TRUE(refused.has_value());
    EXPECT_NE(refused->status, 0u);
    EXPECT_EQ(Reply(*refused).output, 0u);
}

// What the endpoint refuses before the service sees it; the next command is served.
TEST_P(BufferCommands, MalformedRequestsAreRefused) {
    Start();
    ASSERT_TRUE(BootUp());
    const uint64_t input = arena->Allocate(0x1000, 0x1000);
    shared->Write<uint32_t>(input, 48);
    const std::vector<uint8_t> good = Request(input, 4, 0, 0);
    const struct {
        const char* what;
        uint16_t code;
        std::vector<uint8_t> payload;
        SNXStatus status;
    } cases[] = {
        {"shorter than a request", kGetProperty, std::vector<uint8_t>(good.begin(), good.end() - 1),
         kSNXErrorBadArgument},
        {"a framework message", kFirstFrameworkMessage, good, kSNXErrorUnsupported},
        {"input in the first page", kGetProperty, Request(0x10, 4, 0, 0), kSNXErrorNoResources},
        {"output outside the host's memory", kGetProperty, Request(input, 4, board::kRamBase, 64),
         kSNXErrorNoResources},
    };
    for (const auto& c : cases) {
        const auto r = Send(c.code, c.payload);
        ASSERT_TRUE(r.has_value()) << c.what;
        EXPECT_EQ(r->status, c.status) << c.what;
    }
    const auto r = Send(kGetProperty, good);  // No reply buffer: the answer is not kept.
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->status, 0u);
    EXPECT_EQ(Reply(*r).output, 0u);
}

}  // namespace
SCENARIO_ON_BOTH_CORES(BufferCommands);
}  // namespace vigil_tests
