#include "camera/controller/blur_metric_host.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kfx/os/heap.h"
#include "kfx/testing/FrameworkTest.h"
#include "kfx/testing/SharedMemoryHost.h"

namespace {

// The back channel without a host: it keeps what it was asked to send.
struct RecordingBackChannel : CRPCClient {
    RecordingBackChannel() : CRPCClient("RPCDaemon", nullptr, 10, nullptr, 0) {}
    int SendUserRequest(_sRPCUserRequestCmd* request) override {
        sent.push_back(*request);
        origins.push_back(request);
        return refuse ? -1 : 0;
    }
    int FileWrite(const char* name, uint32_t nameLength, const void*, uint32_t size,
                  bool append) override {
        files.push_back({std::string(name, nameLength), size, append});
        return 0;
    }
    struct sFile {
        std::string name;
        uint32_t size;
        bool append;
    };
    std::vector<_sRPCUserRequestCmd> sent;
    std::vector<_sRPCUserRequestCmd*> origins;
    std::vector<sFile> files;
    bool refuse = false;
};

class BlurMetricBackChannel : public kfx::testing::FrameworkTest {
protected:
    static void Done(void* context, uint32_t cookie, uint32_t status) {
        static_cast<BlurMetricBackChannel*>(context)->answers.push_back({cookie, status});
    }
    static sBlurMHostRequest Request(bool asynchronous, uint32_t cookie) {
        sBlurMHostRequest r{};
        r.type = CBlurMHost::kRequestType;
        r.bufferCount = 4;
        r.buffers[0] = {0x1000, 591796, 0};
        for (uint32_t k = 1; k < 4; k++)
            r.buffers[k] = {0x2000 * k, 100 * k, 1};
        r.asynchronous = asynchronous;
        r.semaphore = 77;
        r.completion = &Done;
        r.cookie = cookie;
        return r;
    }

    void SetUp() override {
        FrameworkTest::SetUp();
        shared = std::make_unique<kfx::testing::SharedMemoryHost>(
            [](uint32_t n) { return _kfxCalloc(1, n); });
        backChannel = std::make_unique<RecordingBackChannel>();
        adapter = std::make_unique<CBlurMBackChannel>(*backChannel);
    }
    void TearDown() override {
        adapter.reset();
        backChannel.reset();
        for (void* block : shared->given)
            _kfxFree(block);
        shared.reset();
        FrameworkTest::TearDown();
    }

    std::unique_ptr<kfx::testing::SharedMemoryHost> shared;
    std::unique_ptr<RecordingBackChannel> backChannel;
    std::unique_ptr<CBlurMBackChannel> adapter;
    std::vector<std::pair<uint32_t, uint32_t>> answers;
};

// The host's enable mask, the file writes and both kinds of request reach the back channel as
// the blur metric gave them; an asynchronous answer reaches the request's own completion.
TEST_F(BlurMetricBackChannel, RequestsFilesAndTheMaskGoThroughTheBackChannel) {
    backChannel->EnableSet(CBlurMHost::kBlurMRequestsBit | 1);
    EXPECT_EQ(adapter->RpcEnableMask(), CBlurMHost::kBlurMRequestsBit | 1);
    EXPECT_EQ(adapter->FileWrite("CH0-00000007-pos12.ctx", nullptr, 591796), 0);
    ASSERT_EQ(backChannel->files.size(), 1u);
    EXPECT_EQ(backChannel->files[0].name, "CH0-00000007-pos12.ctx");
    EXPECT_EQ(backChannel->files[0].size, 591796u);
    EXPECT_FALSE(backChannel->files[0].append);

    sBlurMHostRequest blocking = Request(false, 0);
    ASSERT_EQ(adapter->SendUserRequest(blocking), 0);
    sBlurMHostRequest later = Request(true, 41);
    later.context = this;
    ASSERT_EQ(adapter->SendUserRequest(later), 0);
    ASSERT_EQ(backChannel->sent.size(), 2u);
    for (const _sRPCUserRequestCmd& sent : backChannel->sent) {
        EXPECT_EQ(sent.requestId, CBlurMHost::kRequestType);
        ASSERT_EQ(sent.bufferCount, 4u);
        EXPECT_EQ(sent.buffers[0].address, 0x1000u);
        EXPECT_EQ(sent.buffers[0].size, 591796u);
        EXPECT_EQ(sent.buffers[0].flags, 0u);
        EXPECT_EQ(sent.buffers[3].address, 0x6000u);
        EXPECT_EQ(sent.buffers[3].flags, 1u);
    }
    EXPECT_EQ(backChannel->sent[0].asynchronous, 0);
    EXPECT_EQ(backChannel->sent[0].semaphore, 77u) << "the blocking caller's semaphore";
    EXPECT_EQ(backChannel->sent[1].asynchronous, 1);
    ASSERT_NE(backChannel->sent[1].completion, nullptr);
    backChannel->sent[1].completion(backChannel->origins[1], 6);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0], (std::pair<uint32_t, uint32_t>{41, 6}));
}

// Each channel's metric may have one request on the host; a request beyond the slots, or one
// that the back channel does not take, is refused and keeps no slot.
TEST_F(BlurMetricBackChannel, ARequestThatFindsNoRoomIsRefused) {
    sBlurMHostRequest r = Request(true, 1);
    r.context = this;
    backChannel->refuse = true;
    EXPECT_EQ(adapter->SendUserRequest(r), -1);
    backChannel->refuse = false;
    for (size_t i = 0; i < CBlurMBackChannel::kSlots; i++)
        ASSERT_EQ(adapter->SendUserRequest(r), 0) << i;
    EXPECT_EQ(adapter->SendUserRequest(r), -1) << "every slot waits for the host";
    backChannel->sent.back().completion(backChannel->origins.back(), 0);
    EXPECT_EQ(adapter->SendUserRequest(r), 0) << "an answered request frees its slot";
    r.bufferCount = 5;
    EXPECT_EQ(adapter->SendUserRequest(r), -1);
}

}  // namespace
