// The camera firmware's use of Neuron's built-in programs over the media bus: the host loads a
// package and sets up the camera's endpoint, and the camera gets a program's description, takes
// its handles, calls its procedure and gives the handles back; malformed packages set nothing up
// and hold nothing, and the next good package serves.

#include "sim/host/neural/camera_peer.h"
#include "sim/host/neural/malformed.h"
#include "tests/neural/neuron_fixture.h"

namespace neuron_tests {
namespace {

class NeuronCamera : public Neuron {
protected:
    void SetUpCamera() {
        Start();
        ASSERT_TRUE(BootUp());
        peer = std::make_unique<builder::CameraPeer>(*board);
    }
    // Loads a package and sets the camera's endpoint; the two statuses.
    std::pair<uint16_t, uint16_t> Offer(const std::vector<uint8_t>& package) {
        packageAddress = board->Allocate(package.size(), 256);
        board->Write(packageAddress, package);
        auto load = Header<sCZneCmdQFPP>(CZNE_CMD_LOAD_QFPP);
        load.package = builder::Buffer(0, 0, static_cast<uint32_t>(packageAddress),
                                       static_cast<uint32_t>(package.size()));
        packageRecord = load;
        const auto loaded = Ask(load);
        const auto set = Ask(peer->Endpoint(CZNE_CMD_IPC_ENDPOINT_SET2));
        return {loaded ? builder::NeuronBoard::Status(*loaded) : uint16_t{0xFFFF},
                set ? builder::NeuronBoard::Status(*set) : uint16_t{0xFFFF}};
    }
    std::pair<uint16_t, uint16_t> Withdraw() {
        const auto unset = Ask(peer->Endpoint(CZNE_CMD_IPC_ENDPOINT_UNSET2), Milliseconds(100));
        auto unload = packageRecord;
        unload.header.id = CZNE_CMD_UNLOAD_QFPP;
        const auto unloaded = Ask(unload);
        return {unset ? builder::NeuronBoard::Status(*unset) : uint16_t{0xFFFF},
                unloaded ? builder::NeuronBoard::Status(*unloaded) : uint16_t{0xFFFF}};
    }
    std::optional<builder::CameraPeer::Reply> Ask2(
        uint16_t cmd, uint32_t user, uint32_t id, uint8_t procedure,
        const std::vector<builder::CameraPeer::Buffer>& b) {
        peer->Request(cmd, user, id, procedure, b);
        if (!RunUntil(
                [&] {
                    peer->Poll();
                    return peer->ReplyTo(user).has_value();
                },
                Milliseconds(50)))
            return std::nullopt;
        return peer->ReplyTo(user);
    }
    void Remap(const std::vector<builder::CameraPeer::Buffer>& buffers) {
        const uint32_t answers = peer->remapAnswers;
        for (const auto& b : buffers)
            peer->Remap(b);
        ASSERT_TRUE(RunUntil(
            [&] {
                peer->Poll();
                return peer->remapAnswers == answers + buffers.size();
            },
            Milliseconds(50)));
        ASSERT_EQ(peer->remapFailures, 0u);
    }

    std::unique_ptr<builder::CameraPeer> peer;
    uint64_t packageAddress = 0;
    sCZneCmdQFPP packageRecord{};
};

constexpr uint32_t kBlock = sizeof(sNxrProgramDescription2) + sizeof(sNxrProgramContext);

TEST_P(NeuronCamera, GetsADescriptionLoadsCallsAndUnloads) {
    SetUpCamera();
    const builder::PackagedProgram program = builder::PackageBase();
    ASSERT_EQ(Offer(builder::BuildPackage({program})), std::make_pair(uint16_t{0}, uint16_t{0}))
        << board->Terminal();
    const auto block = peer->Share(kBlock);
    const auto input = peer->Share(4096);
    const auto output = peer->Share(4096);
    Remap({block, input, output});

    const auto description = Ask2(CNXR_SUB_PACKET_CMD_GET_DESCRIPTION, 0x11, 4, 0, {block});
    ASSERT_TRUE(description);
    EXPECT_EQ(description->subPacket.cmd, CNXR_SUB_PACKET_REPLY_DESCRIPTION);
    EXPECT_EQ(description->subPacket.status, kSubPacketDone);
    EXPECT_EQ(description->length, kSubPacketSent);
    const auto d = board->shared.Read<sNxrProgramDescription2>(block.address);
    EXPECT_EQ(d.numProcedures, 1u);
    EXPECT_EQ(d.procedures[0].numIoBuffers, 2u);
    EXPECT_EQ(d.version, builder::kBuiltinVersions[4]);

    const auto loaded = Ask2(CNXR_SUB_PACKET_CMD_LOAD_PROGRAM, 0x12, 4, 0, {block});
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->subPacket.cmd, CNXR_SUB_PACKET_REPLY_LOADED);
    const auto context = board->shared.Read<sNxrProgramContext>(block.address + kContextAfterV2);
    EXPECT_NE(context.programId, ECZneCmdId_Invalid);
    EXPECT_NE(context.processId, -1);

    std::vector<uint8_t> in(4096);
    for (size_t i = 0; i < in.size(); i++)
        in[i] = static_cast<uint8_t>(7 * i + 1);
    board->Write(input.address, in);
    const auto called =
        Ask2(CNXR_SUB_PACKET_CMD_PROCEDURE_CALL, 0x13, 4, 0, {block, input, output});
    ASSERT_TRUE(called);
    EXPECT_EQ(called->subPacket.cmd, CNXR_SUB_PACKET_REPLY_PROCEDURE_DONE);
    EXPECT_EQ(called->subPacket.status, kSubPacketDone);
    EXPECT_EQ(called->handles.size(), 3u);
    EXPECT_EQ(board->Read(output.address, 4096),
              builder::ExpectedOutput(program.program, 0, in, std::vector<uint8_t>(4096, 0)));

    const auto unloaded = Ask2(CNXR_SUB_PACKET_CMD_UNLOAD_PROGRAM, 0x14, 4, 0, {block});
    ASSERT_TRUE(unloaded);
    EXPECT_EQ(unloaded->subPacket.cmd, CNXR_SUB_PACKET_REPLY_UNLOADED);
    EXPECT_EQ(board->shared.Read<sNxrProgramContext>(block.address + kContextAfterV2).programId,
              ECZneCmdId_Invalid);
    // A call that passes the server's checks but names the unloaded program is refused by the
    // program manager: it is still answered, refused, with every buffer handed back.
    const auto stale = Ask2(CNXR_SUB_PACKET_CMD_PROCEDURE_CALL, 0x15, 4, 0, {block, input, output});
    ASSERT_TRUE(stale);
    EXPECT_EQ(stale->subPacket.cmd, CNXR_SUB_PACKET_REPLY_PROCEDURE_DONE);
    EXPECT_EQ(stale->subPacket.status, kSubPacketRefused);
    EXPECT_EQ(stale->handles.size(), 3u);
    EXPECT_EQ(Withdraw(), std::make_pair(uint16_t{0}, uint16_t{0}));
}

// A version-1 description lists a program's generic buffers: all of them for most programs, the
// buffers of its highest procedure for the tracking and attribute programs; the version follows.
TEST_P(NeuronCamera, VersionOneDescriptionsListTheProgramsBuffers) {
    SetUpCamera();
    builder::PackagedProgram plain = builder::PackageBase();
    plain.program.buffers = {{0, 0, 4096}, {1, 1, 4096}, {2, 2, 512}};
    plain.calls = {builder::StoredCall(plain.program, 0)};
    builder::PackagedProgram tracking{.builtinId = 6, .version = builder::kBuiltinVersions[6]};
    tracking.program.buffers.clear();
    for (uint32_t b = 0; b < 16; b++)
        tracking.program.buffers.push_back({b, b < 2 ? b : 2, 4096 + 256 * b});
    tracking.calls = {builder::StoredCall(tracking.program, 0)};
    ASSERT_EQ(Offer(builder::BuildPackage({plain, tracking})),
              std::make_pair(uint16_t{0}, uint16_t{0}))
        << board->Terminal();
    const auto block = peer->Share(kContextAfterV1 + sizeof(sNxrProgramContext));
    const auto small = peer->Share(kContextAfterV1 - 4);
    Remap({block, small});

    struct sCase {
        uint32_t id;
        std::vector<uint32_t> buffers;  // generic buffers, in order
        uint32_t version;
    };
    const sCase cases[] = {{4, {0, 1, 2}, builder::kBuiltinVersions[4]},
                           {6, {0, 13, 14, 15}, builder::kBuiltinVersions[6]}};
    uint32_t user = 0x60;
    for (const sCase& c : cases) {
        const builder::PackagedProgram& p = c.id == 4 ? plain : tracking;
        const auto reply = Ask2(CNXR_SUB_PACKET_CMD_GET_DESCRIPTION_V1, ++user, c.id, 0, {block});
        ASSERT_TRUE(reply) << c.id;
        EXPECT_EQ(reply->subPacket.cmd, CNXR_SUB_PACKET_REPLY_DESCRIPTION) << c.id;
        EXPECT_EQ(reply->subPacket.status, kSubPacketDone) << c.id;
        const auto d = board->shared.Read<sNxrProgramDescription>(block.address);
        ASSERT_EQ(d.numIoBuffers, c.buffers.size()) << c.id;
        for (size_t k = 0; k < c.buffers.size(); k++) {
            const builder::BufferSpec& expected = p.program.buffers[c.buffers[k]];
            EXPECT_EQ(d.buffers[k].bufferIndex, expected.index) << c.id << " " << k;
            EXPECT_EQ(d.buffers[k].type, expected.type) << c.id << " " << k;
            EXPECT_EQ(d.buffers[k].size, expected.size) << c.id << " " << k;
        }
        EXPECT_EQ(d.buffers[c.buffers.size()].size, 0u) << "the rest is cleared";
        EXPECT_EQ(d.version, c.version) << c.id;
    }
    // A program not in the package, and a block too small for the description, are refused.
    for (const auto& [id, buffer] : {std::pair{9u, block}, std::pair{4u, small}}) {
        const auto reply = Ask2(CNXR_SUB_PACKET_CMD_GET_DESCRIPTION_V1, ++user, id, 0, {buffer});
        ASSERT_TRUE(reply) << id;
        EXPECT_EQ(reply->subPacket.status, kSubPacketRefused) << id;
        // The status lies behind the 48 bytes of a request: a refusal carries it.
        EXPECT_EQ(reply->length, kSubPacketCallReply) << id;
        EXPECT_EQ(reply->handles.size(), 1u) << id;
    }
    EXPECT_EQ(Withdraw(), std::make_pair(uint16_t{0}, uint16_t{0}));
}

TEST_P(NeuronCamera, RefusesBrokenRequestsWithAReply) {
    SetUpCamera();
    ASSERT_EQ(Offer(builder::BuildPackage({builder::PackageBase()})).second, 0u);
    const auto small = peer->Share(1024);
    const auto block = peer->Share(kBlock);
    const auto data = peer->Share(4096);
    Remap({small, block, data});
    // A block too small for the description, a reply type sent as a request, an unknown program,
    // a procedure out of range and a call of a program that was never loaded: each is answered,
    // refused, and hands back every buffer it came with, so that the endpoint can close.
    struct Case {
        uint16_t cmd;
        uint32_t id;
        uint8_t procedure;
        std::vector<builder::CameraPeer::Buffer> buffers;
        uint16_t reply;
    };
    const Case cases[] = {
        {CNXR_SUB_PACKET_CMD_GET_DESCRIPTION, 4, 0, {small}, CNXR_SUB_PACKET_REPLY_DESCRIPTION},
        {CNXR_SUB_PACKET_REPLY_LOADED, 4, 0, {block}, CNXR_SUB_PACKET_REPLY_LOADED},
        {CNXR_SUB_PACKET_CMD_LOAD_PROGRAM, 9, 0, {block}, CNXR_SUB_PACKET_REPLY_LOADED},
        {CNXR_SUB_PACKET_CMD_PROCEDURE_CALL, 4, 16, {block}, CNXR_SUB_PACKET_REPLY_PROCEDURE_DONE},
        {CNXR_SUB_PACKET_CMD_PROCEDURE_CALL,
         9,
         0,
         {block, data, data},
         CNXR_SUB_PACKET_REPLY_PROCEDURE_DONE},
    };
    uint32_t user = 0x40;
    for (const Case& c : cases) {
        const auto reply = Ask2(c.cmd, ++user, c.id, c.procedure, c.buffers);
        ASSERT_TRUE(reply) << c.cmd;
        EXPECT_EQ(reply->subPacket.cmd, c.reply) << c.cmd;
        EXPECT_EQ(reply->subPacket.status, kSubPacketRefused) << c.cmd;
        EXPECT_EQ(reply->handles.size(), c.buffers.size()) << c.cmd;
    }
    EXPECT_EQ(Withdraw(), std::make_pair(uint16_t{0}, uint16_t{0}));
}

// The engine stops under more of the camera's calls than the server has room for, sent at once or
// one by one. The calls it took are answered when the engine runs again, or refused when the host
// closes the camera's end while the engine still stalls; the others are refused at once. Every
// buffer comes back and the host's unset and unload are answered each time, and the next
// package's call runs.
TEST_P(NeuronCamera, CallsMadeWhileTheEngineStallsAreAllAnsweredAndTheHostIsServed) {
    SetUpCamera();
    const builder::PackagedProgram program = builder::PackageBase();
    constexpr uint32_t kCalls = 12;
    constexpr uint32_t kRoom = 4;  // calls the server holds at once
    const auto block = peer->Share(kBlock);
    std::vector<std::pair<builder::CameraPeer::Buffer, builder::CameraPeer::Buffer>> io;
    for (uint32_t c = 0; c < kCalls; c++)
        io.emplace_back(peer->Share(4096), peer->Share(4096));
    uint32_t user = 0x100;
    const std::pair<bool, bool> rounds[] = {
        {true, true}, {true, false}, {false, true}, {false, false}};
    for (const auto& [atOnce, resumesFirst] : rounds) {
        SCOPED_TRACE(std::string(atOnce ? "at once, " : "one by one, ") +
                     (resumesFirst ? "the engine runs again before the unset"
                                   : "the unset comes while the engine stalls"));
        ASSERT_EQ(Offer(builder::BuildPackage({program})),
                  std::make_pair(uint16_t{0}, uint16_t{0}));
        std::vector<builder::CameraPeer::Buffer> all{block};
        for (const auto& [in, out] : io)
            all.insert(all.end(), {in, out});
        Remap(all);
        ASSERT_TRUE(Ask2(CNXR_SUB_PACKET_CMD_GET_DESCRIPTION, ++user, 4, 0, {block}));
        ASSERT_TRUE(Ask2(CNXR_SUB_PACKET_CMD_LOAD_PROGRAM, ++user, 4, 0, {block}));
        for (uint32_t c = 0; c < kCalls; c++) {
            board->Write(io[c].first.address, std::vector<uint8_t>(4096, static_cast<uint8_t>(c)));
            board->Write(io[c].second.address, std::vector<uint8_t>(4096, 0));
        }
        board->engine.SetStalled(true);
        const uint32_t first = user + 1;
        for (uint32_t c = 0; c < kCalls; c++) {
            peer->Request(CNXR_SUB_PACKET_CMD_PROCEDURE_CALL, ++user, 4, 0,
                          {block, io[c].first, io[c].second});
            if (!atOnce)
                RunUntil([&] { return peer->Poll(), false; }, Milliseconds(2));
        }
        auto replies = [&] {
            peer->Poll();
            uint32_t n = 0;
            for (uint32_t c = 0; c < kCalls; c++)
                n += peer->ReplyTo(first + c).has_value();
            return n;
        };
        // What the server has no room for is refused without waiting for the engine.
        EXPECT_TRUE(RunUntil([&] { return replies() == kCalls - kRoom; }, Milliseconds(100)));
        RunUntil([&] { return replies() > kCalls - kRoom; }, Milliseconds(100));
        EXPECT_EQ(replies(), kCalls - kRoom) << "a call of the stalled engine was answered";
        std::pair<uint16_t, uint16_t> withdrawn{};
        if (resumesFirst) {
            board->engine.SetStalled(false);
            EXPECT_TRUE(RunUntil([&] { return replies() == kCalls; }, Milliseconds(100)));
            withdrawn = Withdraw();
        } else {
            withdrawn = Withdraw();
            EXPECT_EQ(replies(), kCalls);
            board->engine.SetStalled(false);
        }
        EXPECT_EQ(withdrawn, std::make_pair(uint16_t{0}, uint16_t{0})) << board->Terminal();
        for (uint32_t c = 0; c < kCalls; c++) {
            const auto reply = peer->ReplyTo(first + c);
            ASSERT_TRUE(reply) << c;
            EXPECT_EQ(reply->subPacket.cmd, CNXR_SUB_PACKET_REPLY_PROCEDURE_DONE) << c;
            EXPECT_EQ(reply->handles.size(), 3u) << c;
            const bool ran = c < kRoom && resumesFirst;
            EXPECT_EQ(reply->subPacket.status, ran ? kSubPacketDone : kSubPacketRefused) << c;
            if (ran)
                EXPECT_EQ(
                    board->Read(io[c].second.address, 4096),
                    builder::ExpectedOutput(program.program, 0,
                                            std::vector<uint8_t>(4096, static_cast<uint8_t>(c)),
                                            std::vector<uint8_t>(4096, 0)))
                    << c;
        }
    }
    // The engine, its stuck work aborted, runs the next package's call.
    ASSERT_EQ(Offer(builder::BuildPackage({program})), std::make_pair(uint16_t{0}, uint16_t{0}));
    Remap({block, io[0].first, io[0].second});
    ASSERT_TRUE(Ask2(CNXR_SUB_PACKET_CMD_GET_DESCRIPTION, ++user, 4, 0, {block}));
    ASSERT_TRUE(Ask2(CNXR_SUB_PACKET_CMD_LOAD_PROGRAM, ++user, 4, 0, {block}));
    const auto called =
        Ask2(CNXR_SUB_PACKET_CMD_PROCEDURE_CALL, ++user, 4, 0, {block, io[0].first, io[0].second});
    ASSERT_TRUE(called) << board->Terminal();
    EXPECT_EQ(called->subPacket.status, kSubPacketDone);
    EXPECT_EQ(Withdraw(), std::make_pair(uint16_t{0}, uint16_t{0}));
}

TEST_P(NeuronCamera, TheEndpointClosesWhateverIdTheUnsetNames) {
    SetUpCamera();
    ASSERT_EQ(Offer(builder::BuildPackage({builder::PackageBase()})),
              std::make_pair(uint16_t{0}, uint16_t{0}));
    // The endpoint is set as endpoint 0 whatever id the frame carries; an unset naming another
    // id, or none that exists, closes it all the same, so that it can be set again.
    for (uint32_t id : {2u, 9u}) {
        auto unset = peer->Endpoint(CZNE_CMD_IPC_ENDPOINT_UNSET2);
        unset.endpoint = id;
        const auto unsetAnswer = Ask(unset, Milliseconds(100));
        ASSERT_TRUE(unsetAnswer) << id;
        EXPECT_EQ(builder::NeuronBoard::Status(*unsetAnswer), kCZneStatusDone) << id;
        const auto set = Ask(peer->Endpoint(CZNE_CMD_IPC_ENDPOINT_SET2));
        ASSERT_TRUE(set) << id;
        EXPECT_EQ(builder::NeuronBoard::Status(*set), kCZneStatusDone) << id << board->Terminal();
    }
    EXPECT_EQ(Withdraw(), std::make_pair(uint16_t{0}, uint16_t{0}));
}

TEST_P(NeuronCamera, AnUnsetUnwiresTheRingsTheSetWiredWhateverRingsItNames) {
    SetUpCamera();
    ASSERT_EQ(Offer(builder::BuildPackage({builder::PackageBase()})),
              std::make_pair(uint16_t{0}, uint16_t{0}));
    // The unset frame's ring words are the host's: ones that name memory past the host's, or a
    // length that runs past it, must not be what the firmware unwires.
    const struct {
        uint64_t readRing;
        uint32_t writeLength;
    } rows[] = {{0xAE00'0000, builder::CameraPeer::kRingBytes}, {0, 0xAF00'0000}};
    for (const auto& row : rows) {
        auto unset = peer->Endpoint(CZNE_CMD_IPC_ENDPOINT_UNSET2);
        unset.readRing = row.readRing;
        unset.writeRingLength = row.writeLength;
        const auto unsetAnswer = Ask(unset, Milliseconds(100));
        ASSERT_TRUE(unsetAnswer) << std::hex << row.readRing << board->Terminal();
        EXPECT_EQ(builder::NeuronBoard::Status(*unsetAnswer), kCZneStatusDone);
        const auto set = Ask(peer->Endpoint(CZNE_CMD_IPC_ENDPOINT_SET2));
        ASSERT_TRUE(set) << std::hex << row.readRing;
        EXPECT_EQ(builder::NeuronBoard::Status(*set), kCZneStatusDone) << board->Terminal();
    }
    EXPECT_EQ(Withdraw(), std::make_pair(uint16_t{0}, uint16_t{0}));
}

TEST_P(NeuronCamera, RefusesEveryMalformedPackageAndServesTheNextGoodOne) {
    SetUpCamera();
    const builder::PackagedProgram base = builder::PackageBase();
    for (const builder::PackageMalformation& fault : builder::PackageMalformations()) {
        std::vector<uint8_t> package = builder::BuildPackage({base});
        fault.change(package);
        const auto [loaded, set] = Offer(package);
        EXPECT_EQ(loaded, kCZneStatusDone) << fault.what;
        EXPECT_EQ(set, kCZneStatusFailed) << fault.what;
        EXPECT_EQ(Withdraw(), std::make_pair(uint16_t{0}, uint16_t{0})) << fault.what;
    }
    // The good package serves.
    ASSERT_EQ(Offer(builder::BuildPackage({base})), std::make_pair(uint16_t{0}, uint16_t{0}));
    const auto block = peer->Share(kBlock);
    Remap({block});
    const auto loaded = Ask2(CNXR_SUB_PACKET_CMD_LOAD_PROGRAM, 0x77, 4, 0, {block});
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->subPacket.status, kSubPacketDone);
    // Nothing was held: besides the package's one program, all 255 other program ids are free.
    const sCZneCmdProgramLoad record = board->Place(builder::Build(builder::ProgramSpec{}));
    uint32_t loads = 0;
    while (loads < 300 && LoadRecord(record).programId != ECZneCmdId_Invalid)
        loads++;
    EXPECT_EQ(loads, 255u);
}

SCENARIO_ON_BOTH_CORES(NeuronCamera);

}  // namespace
}  // namespace neuron_tests
