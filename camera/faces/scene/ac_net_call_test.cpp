// A scene program's call through the client to the accelerator's model: the procedure's buffers
// come from the stage's lists by kind, the model writes its scripted tensor into the output the
// list named, and the reply carries the context and frame back.

#include "camera/faces/scene/ac_net_call.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "kfx/os/kernel.h"
#include "kfx/testing/FrameworkTest.h"
#include "kfx/testing/LoggedLines.h"
#include "tests/lumen/faces/nxr_test_peer.h"

namespace {

class AcNetCall : public kfx::testing::FrameworkTest {};

constexpr uint32_t kProgram = 11;
constexpr uint32_t kUser = 0x71666432;
std::atomic<uint32_t> g_cookie{0}, g_replies{0};

void Done(void* record, uint32_t size, void*) {
    if (record && size >= sizeof(sNxrIpcProgramCallParam)) {
        g_cookie = static_cast<const sNxrIpcProgramCallParam*>(record)->subPacket.cookie;
        g_replies++;
    }
}

TEST_F(AcNetCall, TheListsFillTheProceduresBuffersAndTheReplyNamesTheContext) {
    nxr_testing::ClientRig rig;
    CNxrModelInfo model{};
    model.builtinProgramId = kProgram;
    model.userId = kUser;
    CDcnProcEbony::NetBufferLists lists{};
    sNxrIpcProgramCallParam call{};
    const CNxrSharedMemoryHandle none{};
    {
        kfx::testing::LoggedLines logged(kfx::testing::LoggedLines::kPrints);
        EXPECT_EQ(AcTrkNetProcessor(lists, call, model, none, 1, 0, 7), -1);
        EXPECT_NE(logged.Text().find("nxrclient not ready"), std::string::npos);
    }
    ASSERT_EQ(rig.Set(), 0);
    using M = sim::neural::ProgramServerModel;
    rig.peer->model.DescribeProgram(
        kProgram, {kNxrModelContracts::versions[kProgram],
                   {{M::kIntermediate, 256}, {M::kInput, 128}, {M::kInput, 64}, {M::kOutput, 32}}});
    rig.peer->model.Script(kProgram, std::vector<uint8_t>(32, 0x7F));
    ASSERT_EQ(CDcnProcEbony::NetInitialize(model, &Done, nullptr, nullptr), 0);

    uint32_t handle = 0;
    auto* block = static_cast<uint8_t*>(CNxrClient::instance->GetIpcSharedBuffer(4096, handle));
    ASSERT_NE(block, nullptr);
    const CNxrSharedMemoryHandle shared{block, 4096, handle};
    const auto at = [block](size_t offset) { return reinterpret_cast<uint64_t>(block + offset); };
    // Scratch; tracker buffers 2 and 0 in that order; tracker buffer 3.
    const uint64_t scratch[1] = {at(0)}, inputs[2] = {at(1024), at(2048)}, outputs[1] = {at(3072)};
    lists = {{inputs, outputs, scratch}, {2, 1, 1}};
    ASSERT_EQ(AcTrkNetProcessor(lists, call, model, shared, 3, 0, 0x12345), 0);
    EXPECT_EQ(call.bufferCount, 5u);
    const uint64_t expected[5] = {0, at(0), at(1024), at(2048), at(3072)};
    const uint64_t sizes[5] = {0, 256, 128, 64, 32};
    for (int j = 1; j < 5; j++) {
        EXPECT_EQ(call.addresses[j], expected[j]) << j;
        EXPECT_EQ(call.sizes[j], sizes[j]) << j;
        EXPECT_EQ(call.handles[j], handle) << j;
    }
    EXPECT_EQ(call.subPacket.cmd, CNXR_SUB_PACKET_CMD_PROCEDURE_CALL);
    EXPECT_EQ(call.subPacket.size, kSubPacketCallReply);
    EXPECT_EQ(call.subPacket.cookie, 3u << 16 | 0x2345u);
    for (int i = 0; i < 100 && g_replies == 0; i++)
        kfx::os::TaskDelay(2);
    ASSERT_EQ(g_replies, 1u);
    EXPECT_EQ(g_cookie, 3u << 16 | 0x2345u);
    EXPECT_EQ(block[3072], 0x7F) << "the output the list named";
    EXPECT_EQ(block[1024], 0) << "an input is left alone";

    // Lists shorter than the procedure: what they lack is address 0, and the mismatch is logged.
    {
        kfx::testing::LoggedLines logged(kfx::testing::LoggedLines::kPrints);
        lists = {{inputs, outputs, scratch}, {1, 1, 1}};
        ASSERT_EQ(AcTrkNetProcessor(lists, call, model, shared, 0, 0, 1), 0);
        EXPECT_EQ(call.addresses[3], 0u);
        EXPECT_NE(logged.Text().find("AcTrkNetProcessor buf size (1, 1, 1) is not matched to "
                                     "mInfo.desc.procedures[0].numIoBuffers 4"),
                  std::string::npos)
            << logged.Text();
    }
    // A procedure the program does not describe is not called.
    const uint32_t calls = rig.peer->model.counts().calls;
    EXPECT_EQ(AcTrkNetProcessor(lists, call, model, shared, 0, 5, 1), -1);
    for (int i = 0; i < 20; i++)
        kfx::os::TaskDelay(2);
    EXPECT_EQ(rig.peer->model.counts().calls, calls + 1) << "only the shorter call went out";
}

}  // namespace
