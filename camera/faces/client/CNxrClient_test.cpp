// The client against the program server's model over a real media bus: descriptions and loads
// wait for their replies, calls come back to the registered call-back with their cookie, and
// what the client must refuse is refused without a message.

#include "camera/faces/client/CNxrClient.h"

#include <gtest/gtest.h>

#include <memory>

#include "kfx/testing/FrameworkTest.h"
#include "tests/lumen/faces/nxr_test_peer.h"

namespace {

using nxr_testing::ClientRig;

// Each test body owns its rig: the host's shared memory must go while tasks still run.
class NxrClientTest : public kfx::testing::FrameworkTest {};

struct sReplies {
    int calls = 0;
    uint32_t cookie = 0;
    uint32_t result = 99;
    uint32_t buffers = 0;
    int downs = 0;
};

void OnData(void* record, uint32_t size, void* context) {
    auto* r = static_cast<sReplies*>(context);
    ASSERT_EQ(size, sizeof(sNxrIpcProgramCallParam));
    const auto* call = static_cast<const sNxrIpcProgramCallParam*>(record);
    r->calls++;
    r->cookie = call->subPacket.cookie;
    r->result = call->subPacket.status;
    r->buffers = call->bufferCount;
}

void OnDown(void* context) {
    static_cast<sReplies*>(context)->downs++;
}

constexpr uint32_t kUser = 0x66646972;

TEST_F(NxrClientTest, DescribesLoadsAndCallsAProgram) {
    auto rig = std::make_unique<ClientRig>();
    CNxrClient& c = *rig->client;
    EXPECT_FALSE(CNxrClient::Ready());
    ASSERT_EQ(rig->Set(), 0);
    EXPECT_TRUE(CNxrClient::Ready());
    EXPECT_EQ(rig->Set(), 0) << "a second set changes nothing";
    sReplies replies;
    ASSERT_EQ(c.RegIpcSapCallBack(kUser, 0, &OnData, &replies, &OnDown), 0);

    auto model = std::make_unique<CNxrModelInfo>();
    ASSERT_EQ(c.GetProgramDescription(kUser, 0, 0, &model->desc), 0);
    EXPECT_EQ(model->desc.version, kNxrModelContracts::versions[0]);
    EXPECT_EQ(rig->peer->model.counts().descriptions, 1u);
    // A description already received is copied without a message.
    ASSERT_EQ(c.GetProgramDescription(kUser, 0, 0, &model->desc), 0);
    EXPECT_EQ(rig->peer->model.counts().descriptions, 1u);
    ASSERT_EQ(c.LoadProgram(kUser, 0, 0, &model->context), 0);
    EXPECT_EQ(model->context.programId, 0u);
    ASSERT_TRUE(CNxrClient::InfoProgramDesc(model->desc, *model, 0));
    EXPECT_EQ(model->maxInputSize, 65536u);
    EXPECT_EQ(model->maxOutputSize, 65536u);
    EXPECT_EQ(model->maxIntermediateSize, 16384u);

    uint32_t handle = 0;
    auto* shared = static_cast<uint8_t*>(c.GetIpcSharedBuffer(0x30000, handle));
    ASSERT_NE(shared, nullptr);
    sNxrIpcProgramCallParam call{};
    call.bufferCount = 3;
    for (uint32_t i = 1; i < 3; i++) {
        call.addresses[i] = reinterpret_cast<uint64_t>(shared + (i - 1) * 0x10000);
        call.sizes[i] = 0x10000;
        call.handles[i] = handle;
    }
    call.subPacket.size = kSubPacketCallReply;
    call.subPacket.builtinProgramId = 0;
    call.subPacket.cookie = 0x0003'0042;
    rig->peer->model.Script(0, {7});
    // Buffer 1 is the program's input, buffer 2 its output.
    rig->peer->model.DescribeProgram(0, {kNxrModelContracts::versions[0],
                                         {{sim::neural::ProgramServerModel::kInput, 0x10000},
                                          {sim::neural::ProgramServerModel::kOutput, 0x10000}}});
    ASSERT_EQ(c.CallProcedure(kUser, 0, 0, &call), 0);
    EXPECT_EQ(call.subPacket.cmd, CNXR_SUB_PACKET_CMD_PROCEDURE_CALL);
    EXPECT_EQ(call.sizes[0], kNxrProgramBlockBytes);
    Sleep(5);
    EXPECT_EQ(replies.calls, 1);
    EXPECT_EQ(replies.cookie, 0x0003'0042u) << "the cookie comes back unchanged";
    EXPECT_EQ(replies.result, 0u);
    EXPECT_EQ(replies.buffers, 3u);
    EXPECT_EQ(shared[0x10000], 7) << "the output holds the scripted tensor";
    EXPECT_EQ(shared[0], 0) << "the input is left alone";
    EXPECT_EQ(c.RequestsSent(3), 1u);
    EXPECT_EQ(c.RepliesReceived(3), 1u);
    EXPECT_EQ(c.Outstanding(), 0);

    // Taking the endpoint down runs the down call-backs in the caller's task and frees every
    // shared buffer: the host gets back what it gave.
    EXPECT_EQ(c.IpcEndpointUnset(0), 0);
    EXPECT_EQ(replies.downs, 1);
    EXPECT_FALSE(CNxrClient::Ready());
    EXPECT_EQ(rig->host->freed.size(), rig->host->given.size());
    EXPECT_EQ(c.IpcEndpointUnset(0), 0) << "an endpoint that is not set";
    EXPECT_EQ(c.IpcEndpointSet(4, 0, 0, 0, 0, 0, 0, 0, 0, 0), -1);
}

TEST_F(NxrClientTest, RefusesWhatCannotBeSent) {
    auto rig = std::make_unique<ClientRig>();
    CNxrClient& c = *rig->client;
    ASSERT_EQ(rig->Set(), 0);
    sReplies replies;
    for (int i = 0; i < 16; i++)
        ASSERT_EQ(c.RegIpcSapCallBack(kUser + i, 0, &OnData, &replies, nullptr), 0);
    EXPECT_EQ(c.RegIpcSapCallBack(kUser + 16, 0, &OnData, &replies, nullptr), -1) << "a 17th";
    EXPECT_EQ(c.RegIpcSapCallBack(kUser, 0, &OnData, &replies, nullptr), 0)
        << "the first again keeps its one entry";

    sNxrIpcProgramCallParam call{};
    call.bufferCount = 1;
    // A program that is not loaded is refused, and nothing goes to the accelerator.
    EXPECT_EQ(c.CallProcedure(kUser, 0, 0, &call), -1);
    EXPECT_EQ(c.CallProcedure(kUser, 0, 16, &call), -1) << "no such program";
    auto model = std::make_unique<CNxrModelInfo>();
    EXPECT_EQ(c.GetProgramDescription(kUser, 0, 16, &model->desc), -1);
    // A program that the accelerator does not have is answered as refused: the load never
    // succeeds.
    EXPECT_NE(c.LoadProgram(kUser, 0, 1, &model->context), 0);
    Sleep(5);
    EXPECT_EQ(rig->peer->model.counts().calls, 0u);
    EXPECT_EQ(replies.calls, 0);

    // The bypass answers a call in the client's task with the caller's own record.
    ASSERT_EQ(c.LoadProgram(kUser, 0, 0, &model->context), 0);
    EXPECT_EQ(c.PropertyWrite(CNxrClient::kBypassProperty, 5), 0);
    uint32_t value = 9;
    EXPECT_EQ(c.PropertyRead(CNxrClient::kBypassProperty, &value), 0);
    EXPECT_EQ(value, 1u);
    call.subPacket.cookie = 0x1234;
    EXPECT_EQ(c.CallProcedure(kUser, 0, 0, &call), 0);
    EXPECT_EQ(replies.calls, 1);
    EXPECT_EQ(replies.cookie, 0x1234u);
    EXPECT_EQ(rig->peer->model.counts().calls, 0u);
    EXPECT_EQ(c.RequestsSent(3), 1u) << "a bypassed call still counts";
    EXPECT_EQ(c.PropertyRead(CNxrClient::kReservedProperty, &value), 0);
    EXPECT_EQ(value, 0u);
    EXPECT_EQ(c.PropertyRead(0x1234, &value), 0);
    EXPECT_EQ(value, 0u);
}

// A stalled accelerator: the waiting caller is released with a failure once the reply is
// overdue, and a later try that the accelerator answers succeeds.
TEST_F(NxrClientTest, AStalledAcceleratorReleasesTheWaiter) {
    auto rig = std::make_unique<ClientRig>();
    CNxrClient& c = *rig->client;
    ASSERT_EQ(rig->Set(), 0);
    sReplies replies;
    ASSERT_EQ(c.RegIpcSapCallBack(kUser, 0, &OnData, &replies, nullptr), 0);
    rig->peer->model.Stall(true);
    auto model = std::make_unique<CNxrModelInfo>();
    EXPECT_EQ(c.GetProgramDescription(kUser, 0, 0, &model->desc), CNxrClient::kReplyTimedOut);
    EXPECT_EQ(rig->peer->model.counts().descriptions, 1u);
    Sleep(300);
    EXPECT_EQ(c.Outstanding(), 0) << "the timer took the overdue request off";
    rig->peer->model.Stall(false);
    EXPECT_EQ(c.GetProgramDescription(kUser, 0, 0, &model->desc), 0) << "asked again";
    EXPECT_EQ(rig->peer->model.counts().descriptions, 2u);
    EXPECT_EQ(model->desc.version, kNxrModelContracts::versions[0]);
}

}  // namespace
