// Neuron's program server and a camera-side peer built on the framework's media-bus manager, on
// two cores of one chip: the peer's image always runs on an emulated core, Neuron on either kind.
// The host sets up both ends of media-bus endpoint 0; the peer pings, announces its buffers (a
// remap each), sends its requests as buffer messages, gets a description, loads, calls and
// unloads a built-in program, takes its buffers back (an unmap each) and closes the endpoint.

#include <cstdio>
#include <filesystem>
#include <regex>

#include "sim/host/neural/malformed.h"
#include "tests/mediabus/peer/peer_map.h"
#include "tests/mediabus/rig/peer_core.h"
#include "tests/neural/neuron_fixture.h"

namespace mediabus_tests {
namespace {

using neuron_tests::Milliseconds;
using neuron_tests::Seconds;
namespace builder = sim::host::neural;
namespace peer = mediabus_peer;

constexpr uint32_t kSharedTag = 0x4550534D;  // the media bus's own shared buffers

std::string Line(const char* format, auto... values) {
    char text[160];
    std::snprintf(text, sizeof(text), format, values...);
    return text;
}

class MediaBus : public neuron_tests::Neuron {
protected:
    void SetUp() override {
        Neuron::SetUp();
        if (!IsSkipped() && !std::filesystem::exists(PeerImage()))
            GTEST_SKIP() << PeerImage().string()
                         << " is not built; `make build` builds the images for the emulated core";
    }

    // Boots Neuron, gives it a package and its end of the endpoint, then boots the peer with
    // the other end, the built-in program to ask for and the number of calls to make.
    void StartBoth(const builder::PackagedProgram& program, uint32_t askFor, uint32_t calls) {
        board = std::make_unique<builder::NeuronBoard>(
            chip(), bus(), core(), kind() == sim::CoreKind::kNative, kPeerMemory);
        peerCore = std::make_unique<PeerCore>(chip(), *board);
        // Neuron rings this peer only at the doorbell registers its board names.
        Patch(&PeerCore::NameDoorbell);
        Boot();
        ASSERT_TRUE(BootUp());

        const std::vector<uint8_t> package = builder::BuildPackage({program});
        const uint64_t packageAddress = board->Allocate(package.size(), 256);
        board->Write(packageAddress, package);
        packageRecord = Header<sCZneCmdQFPP>(CZNE_CMD_LOAD_QFPP);
        packageRecord.package = builder::Buffer(0, 0, static_cast<uint32_t>(packageAddress),
                                                static_cast<uint32_t>(package.size()));
        ASSERT_EQ(Status(Ask(packageRecord)), kCZneStatusDone);

        ASSERT_EQ(Status(Ask(peerCore->NeuronEnd(CZNE_CMD_IPC_ENDPOINT_SET2))), kCZneStatusDone)
            << board->Terminal();
        peerCore->Boot(PeerImage(), askFor, calls);
        ASSERT_TRUE(PeerDone()) << peerCore->Terminal() << board->Terminal();
    }

    static uint16_t Status(const std::optional<std::vector<uint8_t>>& answer) {
        return answer ? builder::NeuronBoard::Status(*answer) : uint16_t{0xFFFF};
    }

    testing::AssertionResult PeerDone() {
        return RunUntil([this] { return peerCore->Done(); }, Seconds(3));
    }
    static std::filesystem::path PeerImage() { return sim::ImageDirectory() / "mediabus_peer.bin"; }
    // The handles that the peer's shared buffers got, in the order it asked for them.
    std::vector<uint32_t> Handles() const {
        std::vector<uint32_t> handles;
        const std::string text = peerCore->Terminal();
        const std::regex shared("PEER: shared [0-9]+ bytes: 0, handle (0x[0-9a-f]+)");
        for (auto m = std::sregex_iterator(text.begin(), text.end(), shared);
             m != std::sregex_iterator(); ++m)
            handles.push_back(static_cast<uint32_t>(std::stoul((*m)[1], nullptr, 16)));
        return handles;
    }

    std::string ReplyLine(uint32_t user, uint16_t type, uint32_t status, uint32_t buffers) const {
        return Line("PEER: reply to %#x: type %u status %u buffers %u", user, type, status,
                    buffers);
    }

    // Every exchange that the peer started was answered (the ping, three remaps, the buffer
    // messages of three requests and of the calls, and three unmaps), none failed, every buffer
    // went back to the host and both ends closed at once, Neuron's holding none of the peer's
    // buffers; the package goes too.
    void ExpectNothingHeld(uint32_t calls) {
        const std::string text = peerCore->Terminal();
        EXPECT_NE(text.find(Line("total command acked = %u\n", 10 + calls)), std::string::npos)
            << text;
        EXPECT_NE(text.find("total command failed = 0"), std::string::npos) << text;
        const std::vector<uint32_t> handles = Handles();
        EXPECT_EQ(handles.size(), 3u) << text;
        for (uint32_t handle : handles)
            EXPECT_NE(text.find(Line("PEER: gave back handle %#x: 0", handle)), std::string::npos)
                << text;
        EXPECT_EQ(peerCore->host->allocator().CountTagged(kSharedTag), 0u);
        EXPECT_NE(text.find("PEER: endpoint unset: 0"), std::string::npos) << text;
        EXPECT_EQ(Status(Ask(peerCore->NeuronEnd(CZNE_CMD_IPC_ENDPOINT_UNSET2), Milliseconds(100))),
                  kCZneStatusDone)
            << board->Terminal();
        auto unload = packageRecord;
        unload.header.id = CZNE_CMD_UNLOAD_QFPP;
        EXPECT_EQ(Status(Ask(unload)), kCZneStatusDone);
    }

    std::unique_ptr<PeerCore> peerCore;
    sCZneCmdQFPP packageRecord{};
};

TEST_P(MediaBus, PeerGetsADescriptionLoadsCallsAndUnloads) {
    const builder::PackagedProgram program = builder::PackageBase();
    // More calls than either side's media bus has command indices (80): each one's exchange
    // must come back answered for the next to start.
    constexpr uint32_t kCalls = 100;
    ASSERT_NO_FATAL_FAILURE(StartBoth(program, program.builtinId, kCalls));
    const std::string text = peerCore->Terminal();

    EXPECT_NE(text.find("PEER: endpoint set: 0"), std::string::npos) << text;
    // Each request is answered with its reply type, done; the description and the context are
    // in the peer's block.
    EXPECT_NE(text.find(ReplyLine(peer::kDescriptionUser, CNXR_SUB_PACKET_REPLY_DESCRIPTION, 0, 1)),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(Line("PEER: description version %#x, %zu procedures",
                             builder::kBuiltinVersions[program.builtinId],
                             program.program.procedures.size())),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(ReplyLine(peer::kLoadUser, CNXR_SUB_PACKET_REPLY_LOADED, 0, 1)),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("PEER: loaded program 4294967295"), std::string::npos) << text;
    EXPECT_NE(text.find(ReplyLine(peer::kCallUser, CNXR_SUB_PACKET_REPLY_PROCEDURE_DONE, 0, 3)),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(Line("PEER: calls done: %u of %u", kCalls, kCalls)), std::string::npos)
        << text;
    EXPECT_NE(text.find(ReplyLine(peer::kUnloadUser, CNXR_SUB_PACKET_REPLY_UNLOADED, 0, 1)),
              std::string::npos)
        << text;

    // The call ran on Neuron's engine over the peer's buffers: the output is the program's.
    const std::vector<uint32_t> handles = Handles();
    ASSERT_EQ(handles.size(), 3u) << text;
    std::vector<uint8_t> input(peer::kDataBytes);
    for (uint32_t i = 0; i < input.size(); i++)
        input[i] = peer::InputByte(i);
    EXPECT_EQ(board->Read(uint64_t{handles[2]} * 0x4000, peer::kDataBytes),
              builder::ExpectedOutput(program.program, 0, input,
                                      std::vector<uint8_t>(peer::kDataBytes, 0)));
    ExpectNothingHeld(kCalls);
    EXPECT_EQ(board->Terminal().find("ERROR"), std::string::npos) << board->Terminal();
}

TEST_P(MediaBus, RequestsForAProgramOutsideThePackageAreRefusedWithAReply) {
    const builder::PackagedProgram program = builder::PackageBase();
    const uint32_t absent = program.builtinId + 5;
    ASSERT_NO_FATAL_FAILURE(StartBoth(program, absent, 1));
    const std::string text = peerCore->Terminal();
    // Each reply hands back the buffers of its request: the call's input and output too.
    const struct {
        uint32_t user;
        uint16_t reply;
        uint32_t buffers;
    } cases[] = {
        {peer::kDescriptionUser, CNXR_SUB_PACKET_REPLY_DESCRIPTION, 1},
        {peer::kLoadUser, CNXR_SUB_PACKET_REPLY_LOADED, 1},
        {peer::kCallUser, CNXR_SUB_PACKET_REPLY_PROCEDURE_DONE, 3},
        {peer::kUnloadUser, CNXR_SUB_PACKET_REPLY_UNLOADED, 1},
    };
    for (const auto& c : cases)
        EXPECT_NE(text.find(ReplyLine(c.user, c.reply, kSubPacketRefused, c.buffers)),
                  std::string::npos)
            << c.reply << "\n"
            << text;
    EXPECT_NE(text.find("PEER: calls done: 0 of 1"), std::string::npos) << text;
    ExpectNothingHeld(1);
}

SCENARIO_ON_BOTH_CORES(MediaBus);

}  // namespace
}  // namespace mediabus_tests
