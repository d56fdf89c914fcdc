// The host sets the neural accelerator's endpoint with rings that the accelerator's end serves:
// the camera's client announces its sixteen program blocks in the host's shared memory, takes the
// answers on the ring interrupt that the accelerator's doorbell raises and clears that interrupt
// as the host named it; unsetting the endpoint withdraws and frees every block. The face network,
// once its models are enabled, describes and loads its program over the same rings, and an
// accelerator that forgets the program or stops answering leaves the camera answering its host
// and every block free again at the end.

#include <cstdint>
#include <memory>

#include "camera/abi/commands.h"
#include "tests/lumen/board172.h"
#include "tests/lumen/faces/accelerator_peer.h"

namespace lumen_tests {
namespace {

class NxrEndpoint : public Board172Started {
protected:
    void Serve() override {
        if (peer)
            peer->Poll();
    }
    std::vector<std::pair<uint32_t, uint32_t>> Rings() const {
        return {{12, static_cast<uint32_t>(toCamera)},
                {16, AcceleratorPeer::kRingBytes},
                {20, static_cast<uint32_t>(fromCamera)},
                {24, AcceleratorPeer::kRingBytes}};
    }
    // Runs until the peer has nothing more to answer and the camera took all it was given.
    void Settle() {
        for (int i = 0; i < 200; i++) {
            RunFor(sim::Microseconds(500));
            if (!peer->Poll() && peer->Drained())
                return;
        }
    }

    std::unique_ptr<AcceleratorPeer> peer;
    uint64_t toCamera = 0, fromCamera = 0;
};

TEST_P(NxrEndpoint, ProgramBlocksAreAnnouncedOnTheRingsAndAllComeBack) {
    toCamera = host->Allocate(AcceleratorPeer::kRingBytes, 0x1000);
    fromCamera = host->Allocate(AcceleratorPeer::kRingBytes, 0x1000);
    peer = std::make_unique<AcceleratorPeer>(bus(), controller, toCamera, fromCamera);
    const size_t before = host->allocator().outstanding();

    ASSERT_EQ(Ask(CISP_CMD_IPC_ENDPOINT_SET, 36, std::nullopt, Rings()).status, 0);
    Settle();
    EXPECT_EQ(peer->model.counts().remaps, 16u) << "one block per built-in program";
    EXPECT_EQ(host->allocator().outstanding(), before + 16);
    EXPECT_TRUE(peer->Drained()) << "the camera read its ring on the interrupt";
    EXPECT_FALSE(controller.Raised(AcceleratorPeer::kRingLine))
        << "and cleared the interrupt through the register the host named";

    ASSERT_EQ(Ask(CISP_CMD_IPC_ENDPOINT_UNSET, 36, std::nullopt, Rings()).status, 0);
    Settle();
    EXPECT_EQ(peer->model.counts().unmaps, 16u);
    EXPECT_EQ(host->allocator().outstanding(), before) << "every block freed";
}

TEST_P(NxrEndpoint, TheFaceNetworkLoadsItsProgramAndLetsGoWhateverTheAcceleratorDoes) {
    enum class Fault { kNone, kForgets, kStalls };
    toCamera = host->Allocate(AcceleratorPeer::kRingBytes, 0x1000);
    fromCamera = host->Allocate(AcceleratorPeer::kRingBytes, 0x1000);
    for (const Fault fault : {Fault::kNone, Fault::kForgets, Fault::kStalls}) {
        SCOPED_TRACE(static_cast<int>(fault));
        peer = std::make_unique<AcceleratorPeer>(bus(), controller, toCamera, fromCamera);
        const size_t before = host->allocator().outstanding();
        ASSERT_EQ(Ask(CISP_CMD_IPC_ENDPOINT_SET, 36, std::nullopt, Rings()).status, 0);
        Settle();
        if (fault == Fault::kForgets)
            peer->model.Forget(0);
        peer->model.Stall(fault == Fault::kStalls);

        // Enabling the face models sets the face network up on the accelerator's program 0.
        answerWithin = sim::Seconds(3);
        EXPECT_NE(Ask(CISP_CMD_CH_PROPERTY_WRITE, 20, 0, {{12, 0x1808}, {16, 1}}).status, 0xFFFF);
        Settle();
        const auto& counts = peer->model.counts();
        EXPECT_GE(counts.descriptions, 1u);
        if (fault == Fault::kNone) {
            EXPECT_EQ(counts.loads, 1u);
            EXPECT_EQ(counts.refused, 0u);
        } else if (fault == Fault::kForgets) {
            EXPECT_EQ(counts.loads, 0u) << "a program without a description is not loaded";
            EXPECT_GE(counts.refused, 1u);
        } else {
            EXPECT_GE(counts.stalled, 1u);
        }
        // The camera still answers its host.
        EXPECT_EQ(Ask(CISP_CMD_CH_PROPERTY_WRITE, 20, 0, {{12, 0x6301}, {16, 0}}).status, 0);

        peer->model.Stall(false);
        ASSERT_EQ(Ask(CISP_CMD_IPC_ENDPOINT_UNSET, 36, std::nullopt, Rings()).status, 0);
        Settle();
        EXPECT_EQ(host->allocator().outstanding(), before) << "every block freed";
        peer.reset();
    }
}

// The host's face-detection enable with the face network's bit reaches the face and attention
// networks through the image flow, which then set their programs up on the accelerator; the channel
// reports its detection enabled and the flow's buffer size, and the disable returns it to idle.
TEST_P(NxrEndpoint, TheHostsFaceDetectionEnableSetsTheFaceNetworkUp) {
    toCamera = host->Allocate(AcceleratorPeer::kRingBytes, 0x1000);
    fromCamera = host->Allocate(AcceleratorPeer::kRingBytes, 0x1000);
    peer = std::make_unique<AcceleratorPeer>(bus(), controller, toCamera, fromCamera);
    const size_t before = host->allocator().outstanding();
    ASSERT_EQ(Ask(CISP_CMD_IPC_ENDPOINT_SET, 36, std::nullopt, Rings()).status, 0);
    Settle();
    ASSERT_EQ(peer->model.counts().loads, 0u);

    answerWithin = sim::Seconds(3);
    constexpr uint32_t kFaceNetwork = 2;
    ASSERT_EQ(Ask(CISP_CMD_CH_FACE_DETECTION_ENABLE, 13, 0, {{12, kFaceNetwork}}).status, 0);
    Settle();
    EXPECT_GE(peer->model.counts().descriptions, 1u);
    EXPECT_EQ(peer->model.counts().loads, 4u)
        << "the face network's program and the attention network's three are loaded";
    auto config = Ask(CISP_CMD_CH_FACE_DETECTION_CONFIG_GET, 28, 0);
    ASSERT_EQ(config.status, 0);
    ASSERT_GE(config.bytes.size(), 28u);
    EXPECT_EQ(config.Word(0x0C), 1u) << "enabled";
    EXPECT_EQ(config.Word(0x18), 12672u);
    EXPECT_EQ(Ask(CISP_CMD_CH_FACE_DETECTION_START, 12, 0).status, 0);
    EXPECT_NE(Ask(CISP_CMD_CH_FACE_DETECTION_DISABLE, 12, 0).status, 0) << "started";
    EXPECT_EQ(Ask(CISP_CMD_CH_FACE_DETECTION_STOP, 12, 0).status, 0);
    EXPECT_EQ(Ask(CISP_CMD_CH_FACE_DETECTION_DISABLE, 12, 0).status, 0);
    config = Ask(CISP_CMD_CH_FACE_DETECTION_CONFIG_GET, 28, 0);
    ASSERT_GE(config.bytes.size(), 28u);
    EXPECT_EQ(config.Word(0x0C), 0u) << "idle again";

    ASSERT_EQ(Ask(CISP_CMD_IPC_ENDPOINT_UNSET, 36, std::nullopt, Rings()).status, 0);
    Settle();
    EXPECT_EQ(host->allocator().outstanding(), before) << "every block freed";
}

SCENARIO_ON_BOTH_CORES(NxrEndpoint);

}  // namespace
}  // namespace lumen_tests
