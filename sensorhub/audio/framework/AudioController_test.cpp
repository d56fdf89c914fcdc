// The host's door into the graph: every length and inner size of a command is checked against
// what arrived, and no address that the host sends is ever called.

#include "sensorhub/audio/framework/AudioController.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "sensorhub/framework/RunLoop.h"

namespace {

using namespace AudioNodeStates;
using platform::FourCC;

// Graph inherits this privately because base classes are built before members, so the tables exist
// by the time the nodes that take references to them are constructed.
struct Tables {
    TovraVGLAudioFixedPropertyTable<24> micTable, feedTable;
    TovraVGLAudioFixedPropertyTable<11> chainTable;
};

// A node whose register read keeps the address bytes and the size it was called with, so a test
// can compare what came through the controller with what the host packed. The address is copied
// and can still be inspected after the call has ended.
class RegisterNode final : public TovraVGLAudioNode {
public:
    using TovraVGLAudioNode::TovraVGLAudioNode;
    std::vector<uint8_t> address;
    uint64_t dataSize = 0;

protected:
    SNXStatus _readRegister(uint32_t addressSize, const void* a, uint64_t n, void* out) override {
        address.assign(static_cast<const uint8_t*>(a),
                       static_cast<const uint8_t*>(a) + addressSize);
        dataSize = n;
        // Writes n bytes with no limit of its own, so the caller must already have cut n to the
        // room behind out. A 0x1000-byte read passed on uncut would run over the fixture's
        // 228-byte reply.
        std::memset(out, 0xA5, n);
        return kSNXSuccess;
    }
};

bool gCalled = false;
void HostCallback(uint32_t, const ClientPowerRequest*) {
    gCalled = true;
}

class Graph final : public AudioPlatform, private Tables {
public:
    // The order of these calls is what the get-device-id command indexes: mic is 0, feed is 1, lai
    // is 2, and 3 is past the end. lai also goes into the second list because client power
    // requests are aimed at it.
    SNXStatus init(AudioNodeList** nodes, AudioNodeList** managers) override {
        all.AddNode(&mic);
        all.AddNode(&feed);
        all.AddNode(&lai);
        clients.AddNode(&lai);
        *nodes = &all;
        *managers = &clients;
        return kSNXSuccess;
    }
    RunLoop* workLoop() override { return &gMainRunLoop; }

    RegisterNode mic{FourCC("mca0"), FourCC("mcan"), micTable, true};
    TovraVGLAudioNode feed{FourCC("velv"), FourCC("call"), feedTable, false};
    // The null entry ends the set, as no count is passed along with it. A request to lai therefore
    // moves mic alone.
    TovraVGLAudioNodeBase* set[2] = {&mic, nullptr};
    FixedAudioNodeList<3> laiSet{set};
    TovraVGLAudioChain lai{FourCC("lai "), chainTable, laiSet};
    FixedAudioNodeList<36> all;
    FixedAudioNodeList<10> clients;
};

class AudioControllerCommands : public ::testing::Test {
protected:
    // gCalled is global, so a call in one test would otherwise show up in the next. The controller
    // is taken through init, start and systemReady in that order, after which the tests find mic
    // in kReady.
    void SetUp() override {
        gCalled = false;
        ASSERT_EQ(controller.init(&gMainRunLoop), kSNXSuccess);
        ASSERT_EQ(controller.start(&gMainRunLoop), kSNXSuccess);
        controller.systemReady(&gMainRunLoop);
    }

    // Command 0x20: a header whose total length is `total` (default: the payload's), then the
    // payload.
    SNXStatus command(uint32_t type, const std::vector<uint8_t>& payload, int64_t total = -1) {
        // A total that disagrees with the payload makes only the header false; the input size
        // handed to processCommand stays the true one.
        SubPacket h{};
        h.type = type;
        h.totalLength = total < 0 ? static_cast<uint32_t>(sizeof h + payload.size())
                                  : static_cast<uint32_t>(total);
        std::vector<uint8_t> in(sizeof h);
        std::memcpy(in.data(), &h, sizeof h);
        in.insert(in.end(), payload.begin(), payload.end());
        // processCommand takes the room from replySize and leaves the produced size in it, so it
        // is set again for each command. Otherwise the 8 bytes left by a property read would
        // become the next command's room.
        replySize = sizeof reply;
        return controller.processCommand(kAudioHostCommand, in.data(),
                                         static_cast<uint32_t>(in.size()), reply, &replySize);
    }
    // Copies the words in host byte order. On a little-endian machine the id mca0 lies as 30 61 63
    // 6d, the form that the register cases spell out by hand.
    static std::vector<uint8_t> words(std::initializer_list<uint32_t> w) {
        std::vector<uint8_t> out(w.size() * 4);
        std::memcpy(out.data(), std::data(w), out.size());
        return out;
    }

    Graph graph;
    TovraVGLAudioController controller{graph};
    uint8_t reply[228] = {};
    uint32_t replySize = 0;
};

TEST_F(AudioControllerCommands, MalformedPacketsAreRefusedWithTheProtocolError) {
    // One byte less than the 36-byte header, so there is no complete header to take a type or a
    // length from.
    uint8_t short35[35] = {};
    replySize = sizeof reply;
    EXPECT_EQ(controller.processCommand(kAudioHostCommand, short35, 35, reply, &replySize),
              kSNXErrorBadArgument);
    // A register payload has the node id in bytes 0 to 3, the address size from byte 4, the
    // address from byte 11 and the data size right after it. The row with address size 3 names
    // node 1, which is not in the graph, and still expects the unsupported error: the size is
    // judged before the node is looked up.
    const struct {
        const char* what;
        uint32_t type;
        // Attach needs two words, a node and a client, and its cut-short row sends one. The
        // set-property row declares 64 bytes of data and brings 4.
        std::vector<uint8_t> payload;
        // With -1 the header is truthful and the row has to fail on its payload. The one explicit
        // total claims 436 bytes where 40 arrive.
        int64_t total;
        SNXStatus status;
    } kCases[] = {
        {"unknown sub-command", 0xC3000008, {}, -1, kSNXErrorBadArgument},
        {"total length past the input", kAudioCommandGetDeviceId, words({0}), 36 + 400,
         kSNXErrorBadArgument},
        {"index cut short", kAudioCommandGetDeviceId, {1, 0}, -1, kSNXErrorBadArgument},
        {"attach cut short", kAudioCommandDeviceAttach, words({FourCC("mca0")}), -1,
         kSNXErrorBadArgument},
        {"set-property data past the payload", kAudioCommandDeviceSetProperty,
         words({FourCC("mca0"), 200, 64, 1}), -1, kSNXErrorBadArgument},
        {"register address size 3",
         kAudioCommandRegisterAccess,
         {1, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0},
         -1,
         kSNXErrorUnsupported},
        {"register data size past the payload",
         kAudioCommandRegisterAccess,
         {0x30, 0x61, 0x63, 0x6d, 1, 0, 1, 0, 0, 0, 0, 0x10, 200, 0, 0, 0, 1},
         -1,
         kSNXErrorBadArgument},
        {"register address past the payload",
         kAudioCommandRegisterAccess,
         {0x30, 0x61, 0x63, 0x6d, 8, 0, 0, 0, 0, 0, 0, 1, 2},
         -1,
         kSNXErrorBadArgument},
        {"no such node", kAudioCommandDeviceAttach, words({FourCC("none"), 1}), -1,
         kSNXErrorAbsent},
        {"a property the node does not have", kAudioCommandDeviceSetProperty,
         words({FourCC("mca0"), 4321, 4, 1}), -1, kSNXErrorBadArgument},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(command(c.type, c.payload, c.total), c.status) << c.what;
}

TEST_F(AudioControllerCommands, DeviceAccessAnswersWithinItsReply) {
    ASSERT_EQ(command(kAudioCommandGetDeviceId, words({2})), kSNXSuccess);
    EXPECT_EQ(SNX_read<uint32_t>(reply), FourCC("lai "));
    ASSERT_EQ(command(kAudioCommandGetDeviceId, words({3})), kSNXSuccess);
    // An index past the last node is no error: the command succeeds and the id reads as all ones.
    EXPECT_EQ(SNX_read<uint32_t>(reply), 0xFFFFFFFFu);
    EXPECT_EQ(command(kAudioCommandDeviceAttach, words({FourCC("mca0"), 9})), kSNXSuccess);
    // Attaching is exclusive even towards the owner: client 9 is told busy on its own second try.
    EXPECT_EQ(command(kAudioCommandDeviceAttach, words({FourCC("mca0"), 9})), kSNXErrorBusy);
    // Another client cannot detach the node: it stays attached to its owner and keeps running.
    EXPECT_EQ(command(kAudioCommandDeviceDetach, words({FourCC("mca0"), 8})),
              kAudioErrorNotPermitted);
    EXPECT_EQ(command(kAudioCommandDeviceAttach, words({FourCC("mca0"), 8})), kSNXErrorBusy);
    EXPECT_EQ(graph.mic.state(), kReady);
    EXPECT_EQ(command(kAudioCommandDeviceDetach, words({FourCC("mca0"), 9})), kSNXSuccess);
    // Client 8 can take the node now, which shows that the owner's detach released it.
    EXPECT_EQ(command(kAudioCommandDeviceAttach, words({FourCC("mca0"), 8})), kSNXSuccess);
    ASSERT_EQ(command(kAudioCommandDeviceGetProperty, words({FourCC("mca0"), 100, 0})),
              kSNXSuccess);
    // The reply is a size word followed by the value, 4 + 4 bytes.
    EXPECT_EQ(replySize, 8u);
    EXPECT_EQ(SNX_read<uint32_t>(reply), 4u);
    EXPECT_EQ(SNX_read<uint32_t>(reply, 4), kReady);
    // A read of 2 bytes at a 1-byte address reaches the node with exactly that.
    ASSERT_EQ(command(kAudioCommandRegisterAccess,
                      {0x30, 0x61, 0x63, 0x6d, 1, 0, 0, 0, 0, 0, 0, 0x42, 2, 0, 0, 0}),
              kSNXSuccess);
    EXPECT_EQ(graph.mic.address, std::vector<uint8_t>{0x42});
    EXPECT_EQ(graph.mic.dataSize, 2u);
    // A read larger than the reply is cut to the reply.
    ASSERT_EQ(command(kAudioCommandRegisterAccess,
                      {0x30, 0x61, 0x63, 0x6d, 1, 0, 0, 0, 0, 0, 0, 0x42, 0, 0x10, 0, 0}),
              kSNXSuccess);
    // The command asked for 0x1000 = 4096 bytes; the node sees 228, the room that command() put in
    // replySize.
    EXPECT_EQ(graph.mic.dataSize, sizeof reply);
    // Unknown controller properties read as 0 without being created: a write of the id read
    // still finds no property and goes to the service's own.
    uint32_t v = 7, size = 4;
    EXPECT_EQ(controller.getProperty(500, &v, &size, nullptr), kSNXSuccess);
    // v started as 7, so the read must have written the 0.
    EXPECT_EQ(v, 0u);
    EXPECT_EQ(controller.setProperty(500, &v, 4, nullptr), kSNXErrorUnsupported);
    // Room for a count and ten ids, the capacity of the graph's clients list.
    uint32_t list[11] = {};
    size = 8;
    // One manager makes an answer of two words, yet 8 bytes are refused: the room has to be larger
    // than 4 x (count + 1), not equal to it.
    EXPECT_EQ(controller.getProperty(108, list, &size, nullptr), kSNXErrorTooLarge);
    size = sizeof list;
    ASSERT_EQ(controller.getProperty(108, list, &size, nullptr), kSNXSuccess);
    EXPECT_EQ(list[0], 1u);
    EXPECT_EQ(list[1], FourCC("lai "));
}

TEST_F(AudioControllerCommands, NoAddressFromTheHostIsEverCalled) {
    ClientPowerRequest r{};
    r.target = FourCC("lai ");
    r.state = FourCC("pw0 ");
    // A real function of the completion's type: a call through this address would set gCalled
    // instead of crashing, so the check below can see it.
    r.completion = reinterpret_cast<uintptr_t>(&HostCallback);
    r.callbackA = r.callbackB = reinterpret_cast<uintptr_t>(&HostCallback);
    EXPECT_EQ(controller.processCommand(kAudioClientPowerRequest, &r, sizeof r, reply, &replySize),
              kSNXSuccess);
    // The request did its work, so gCalled staying false is not the result of a refused request.
    EXPECT_EQ(graph.mic.state(), kStatePreWarm0);
    EXPECT_FALSE(gCalled);
    // The same record through the generic property path.
    r.state = FourCC("pw1 ");
    std::vector<uint8_t> payload = words({FourCC("lai "), 202, sizeof r});
    payload.insert(payload.end(), reinterpret_cast<uint8_t*>(&r),
                   reinterpret_cast<uint8_t*>(&r) + sizeof r);
    EXPECT_EQ(command(kAudioCommandDeviceSetProperty, payload), kSNXSuccess);
    // pw1 is the next rung above pw0, so the second request leaves a change of its own to check.
    EXPECT_EQ(graph.mic.state(), kStatePreWarm1);
    EXPECT_FALSE(gCalled);
    // The voice trigger's feed record holds a callback: the host may give none, by either door.
    const uint64_t record[2] = {reinterpret_cast<uintptr_t>(&HostCallback), 0};
    // Power requests succeed with their addresses left uncalled; a feed record that carries an
    // address is refused outright.
    EXPECT_EQ(controller.setProperty(106, record, sizeof record, nullptr), kAudioErrorNotPermitted);
    // On this node id 202 takes the 16-byte feed record, while on lai it took a power request:
    // what an id means depends on the node.
    payload = words({FourCC("velv"), 202, sizeof record});
    payload.insert(payload.end(), reinterpret_cast<const uint8_t*>(record),
                   reinterpret_cast<const uint8_t*>(record) + sizeof record);
    EXPECT_EQ(command(kAudioCommandDeviceSetProperty, payload), kAudioErrorNotPermitted);
    // A request shorter than its record is refused.
    EXPECT_EQ(controller.processCommand(kAudioClientPowerRequest, &r, 47, reply, &replySize),
              kSNXErrorBadArgument);
}

}  // namespace
