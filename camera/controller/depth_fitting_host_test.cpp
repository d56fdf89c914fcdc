/*
 * Runs the adapter against a client that records commands instead of sending them. The test plays
 * the host by calling a recorded command's completion, which leads back through the adapter to the
 * fixture's list of answers.
 */
#include "camera/controller/depth_fitting_host.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "camera/abi/depth_engine.h"
#include "kfx/os/heap.h"
#include "kfx/testing/FrameworkTest.h"
#include "kfx/testing/SharedMemoryHost.h"

namespace {

// The back channel without a host: it keeps what it was asked to send.
struct RecordingBackChannel : CRPCClient {
    RecordingBackChannel() : CRPCClient("RPCDaemon", nullptr, 10, nullptr, 0) {}
    int SendUserRequest(_sRPCUserRequestCmd* request) override {
        // Recorded before the refusal is decided, so a refused command is in the list too.
        sent.push_back(request);
        return refuse ? -1 : 0;
    }
    std::vector<_sRPCUserRequestCmd*> sent;
    bool refuse = false;
};

class DepthFittingBackChannel : public kfx::testing::FrameworkTest {
protected:
    void SetUp() override {
        FrameworkTest::SetUp();
        shared = std::make_unique<kfx::testing::SharedMemoryHost>(
            [](uint32_t n) { return _kfxCalloc(1, n); });
    }
    void TearDown() override {
        // The blocks are freed while the framework is still up, and before the reset destroys the
        // list that names them.
        for (void* block : shared->given)
            _kfxFree(block);
        shared.reset();
        FrameworkTest::TearDown();
    }
    static void Done(void* context, uint32_t status) {
        static_cast<DepthFittingBackChannel*>(context)->answers.push_back(status);
    }
    sPdeFittingRequest Request() {
        sPdeFittingRequest r;
        r.bufferCount = 6;
        // Each buffer differs, so a mix-up would show: k = 5 gives address 0x6000 and size 600,
        // and only k = 1 has flag 0.
        for (uint32_t k = 0; k < 6; k++)
            r.buffers[k] = {0x1000 * (k + 1), 100 * (k + 1), k == 1 ? 0u : 1u};
        r.completion = &Done;
        r.context = this;
        return r;
    }
    std::unique_ptr<kfx::testing::SharedMemoryHost> shared;
    std::vector<uint32_t> answers;
};

// Procedure 13 with the filter's buffers as they stand, answered asynchronously to the filter;
// one request at a time, and one the back channel does not take keeps nothing.
TEST_F(DepthFittingBackChannel, OneRequestAtATimeReachesTheHostAndItsAnswerTheFilter) {
    auto owned = std::make_unique<RecordingBackChannel>();
    RecordingBackChannel& backChannel = *owned;
    CPDEFittingBackChannel adapter(backChannel);
    // The refused send must release the slot, or the accepted one after it would fail.
    backChannel.refuse = true;
    EXPECT_EQ(adapter.SendFittingRequest(Request()), -1);
    backChannel.refuse = false;
    ASSERT_EQ(adapter.SendFittingRequest(Request()), 0);
    EXPECT_EQ(adapter.SendFittingRequest(Request()), -1) << "the first waits for the host";
    // The refused and the accepted command; the third request found the slot busy and never
    // reached the client.
    ASSERT_EQ(backChannel.sent.size(), 2u);
    const _sRPCUserRequestCmd& c = *backChannel.sent[1];
    EXPECT_EQ(c.requestId, kCIspRpcDepthFitting);
    EXPECT_EQ(c.asynchronous, 1);
    ASSERT_EQ(c.bufferCount, 6u);
    EXPECT_EQ(c.buffers[5].address, 0x6000u);
    EXPECT_EQ(c.buffers[5].size, 600u);
    EXPECT_EQ(c.buffers[1].flags, 0u);
    // Stands in for the host's answer: the 7 has to reach the fixture and the slot has to become
    // free.
    c.completion(backChannel.sent[1], 7);
    EXPECT_EQ(answers, std::vector<uint32_t>{7});
    sPdeFittingRequest tooMany = Request();
    // Six buffers were accepted, seven are over the limit. The rejection must not claim the slot,
    // which the next send proves.
    tooMany.bufferCount = 7;
    EXPECT_EQ(adapter.SendFittingRequest(tooMany), -1);
    EXPECT_EQ(adapter.SendFittingRequest(Request()), 0) << "an answered request frees the slot";
    // Answers the last request so that none is pending when the adapter is destroyed.
    backChannel.sent.back()->completion(backChannel.sent.back(), 0);
}

}  // namespace
