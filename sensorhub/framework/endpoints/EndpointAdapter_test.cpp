// A packet endpoint's adapter with a service that keeps a command's context to complete it from a
// later pass: while that command is in progress the client's next commands are answered busy at
// once, the kept one is answered with its own code and tag when its service completes it, and the
// client's next command is served again; every command gets exactly one answer.

#include "sensorhub/framework/endpoints/EndpointAdapter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "sensorhub/abi/packet.h"
#include "sensorhub/abi/status.h"
#include "sensorhub/framework/endpoints/SharedMemoryEndpoint.h"
#include "sim/core/bare_core.h"

namespace {

struct Answer {
    uint16_t code;
    uint16_t tag;
    uint32_t status;
};

// An endpoint that keeps the answers the adapter sends.
struct AnswerTakingEndpoint final : SharedMemoryEndpoint {
    AnswerTakingEndpoint() : SharedMemoryEndpoint(0xFFF1, "adapter-test", 0) {}
    void start(RunLoop*) override {}
    uint32_t send(uint32_t, const SNXIovec* pieces, uint32_t count, uint32_t, uint32_t) override {
        std::vector<uint8_t> bytes;
        for (uint32_t i = 0; i < count; ++i) {
            const auto* p = static_cast<const uint8_t*>(pieces[i].base);
            bytes.insert(bytes.end(), p, p + pieces[i].length);
        }
        SNXSubPacketHeader h;
        if (bytes.size() < sizeof(SNXPacketHeader) + sizeof h + 4)
            return 0;
        std::memcpy(&h, bytes.data() + sizeof(SNXPacketHeader), sizeof h);
        Answer a{h.code, h.tag, 0};
        std::memcpy(&a.status, bytes.data() + sizeof(SNXPacketHeader) + sizeof h, 4);
        answers.push_back(a);
        return 1;
    }
    std::vector<Answer> answers;
};

// Code 40 is kept for a later pass; every other code is answered at once.
constexpr uint16_t kKept = 40;
SNXMessageContext* kept = nullptr;
uint32_t handled = 0;
void Handler(SNXService*, SNXArg, SNXArg, SNXArg, SNXArg, SNXMessageContext* context, SNXArg) {
    ++handled;
    if (context->message == kKept)
        kept = context;
    else
        SNX_message_complete(context, kSNXSuccess, nullptr, 0);
}

std::vector<uint8_t> Packet(std::initializer_list<std::pair<uint16_t, uint16_t>> commands) {
    std::vector<uint8_t> p(sizeof(SNXPacketHeader));
    SNXPacketHeader head;
    SNX_packet_header_init(&head, 1, 0);
    std::memcpy(p.data(), &head, sizeof head);
    for (const auto& [code, tag] : commands) {
        SNXSubPacketHeader h;
        SNX_subpacket_header_init(&h, code, 4, kSubPacketCommand, tag);
        const size_t at = p.size();
        p.resize(at + sizeof h + 4);
        std::memcpy(p.data() + at, &h, sizeof h);
    }
    return p;
}

TEST(EndpointAdapter, ACommandInProgressAnswersTheClientsNextOnesBusyAndIsAnsweredItself) {
    static AnswerTakingEndpoint endpoint;
    PacketEndpointAdapter<1> adapter(&endpoint);
    endpoint.setAdapter(&adapter);
    SNXServiceRecord record{"keeper", 0, &Handler, nullptr, 0, 0, 7, 0};
    adapter.addClient(&record, 7);
    kept = nullptr;
    handled = 0;
    sim::RunOnBareCore(
        [&] {
            const std::vector<uint8_t> first = Packet({{kKept, 1}, {41, 2}});
            adapter.receive(7, first.data(), static_cast<uint32_t>(first.size()), 0);
            ASSERT_NE(kept, nullptr);
            EXPECT_EQ(handled, 1u) << "the second command does not reach the service";
            const std::vector<uint8_t> second = Packet({{41, 3}, {kKept, 4}});
            adapter.receive(7, second.data(), static_cast<uint32_t>(second.size()), 0);
            EXPECT_EQ(handled, 1u);
            ASSERT_EQ(endpoint.answers.size(), 3u);
            for (size_t i = 0; i < 3; i++) {
                EXPECT_EQ(endpoint.answers[i].status, kSNXErrorBusy) << i;
                EXPECT_EQ(endpoint.answers[i].tag, i + 2) << i;
            }
            EXPECT_EQ(endpoint.answers[0].code, 41 | kSNXResponseBit);

            SNX_message_complete(kept, kSNXSuccess, nullptr, 0);
            ASSERT_EQ(endpoint.answers.size(), 4u);
            EXPECT_EQ(endpoint.answers[3].code, kKept | kSNXResponseBit);
            EXPECT_EQ(endpoint.answers[3].tag, 1);
            EXPECT_EQ(endpoint.answers[3].status, kSNXSuccess);

            const std::vector<uint8_t> third = Packet({{41, 5}});
            adapter.receive(7, third.data(), static_cast<uint32_t>(third.size()), 0);
            EXPECT_EQ(handled, 2u);
            ASSERT_EQ(endpoint.answers.size(), 5u);
            EXPECT_EQ(endpoint.answers[4].tag, 5);
            EXPECT_EQ(endpoint.answers[4].status, kSNXSuccess);
        },
        sim::Seconds(1));
    endpoint.setAdapter(nullptr);
}

}  // namespace
