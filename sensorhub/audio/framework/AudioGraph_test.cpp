// Nodes and chains together: client requests walk a chain up and down the ladder, a node that
// fails mid-step rolls the chain back, and the property path drives the driver hooks.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sensorhub/audio/framework/AudioChain.h"
#include "sensorhub/audio/framework/AudioNode.h"
#include "sensorhub/framework/RunLoop.h"

namespace {

using namespace AudioNodeStates;
namespace P = AudioNodeProperties;
using platform::FourCC;

// Takes the top byte first, so the log shows an id as it is written in the source, padding spaces
// included.
std::string code(uint32_t c) {
    std::string s;
    for (int i = 3; i >= 0; --i)
        s += static_cast<char>(c >> (8 * i));
    return s;
}

// A node's table must be built before the node that fills it.
struct TableFirst {
    TovraVGLAudioFixedPropertyTable<24> table_;
};

// Records every change it is asked to make, in one log shared by the graph.
class DriverNode final : private TableFirst, public TovraVGLAudioNode {
public:
    DriverNode(const char* id, std::vector<std::string>& log)
        : TovraVGLAudioNode(FourCC(id), FourCC("test"), table_, true), log_(log) {}
    // 0 matches no change the tests provoke, so it serves as the setting for a node that works.
    uint32_t failOn = 0;  // A change type that fails.

protected:
    // The change is logged before it can fail, so a refused step still shows in the log. On
    // failure the base class is not reached and the node does not take the step.
    SNXStatus _performStateChange(uint32_t type, bool* pending) override {
        log_.push_back(code(getIdentifier()) + ":" + AudioStateChangeName(type));
        if (type == failOn)
            return kSNXErrorIO;
        return TovraVGLAudioNode::_performStateChange(type, pending);
    }
    SNXStatus _powerUp(bool*) override { return hook("powerUp"); }
    SNXStatus _powerDown(bool*) override { return hook("powerDown"); }
    SNXStatus _startAudio(bool*) override { return hook("start"); }
    SNXStatus _stopAudio(bool*) override { return hook("stop"); }

private:
    // Succeeds without touching the pending flag that the hooks receive, so clearing that flag is
    // left to the code that calls them.
    SNXStatus hook(const char* what) {
        log_.push_back(code(getIdentifier()) + ":" + what);
        return kSNXSuccess;
    }
    std::vector<std::string>& log_;
};

// The callback gets no context pointer, so the results are collected in a static list. It outlives
// a single test and has to be cleared in SetUp.
struct Completion {
    static inline std::vector<SNXStatus> statuses;
    static void called(uint32_t status, const ClientPowerRequest*) { statuses.push_back(status); }
};

// The fixture is itself the provider handed to init, so nodes and chains find each other through
// the lists below.
class AudioGraph : public ::testing::Test, public AudioNodeProvider {
protected:
    AudioNodeList* nodes() override { return &all_; }
    AudioNodeList* clientManagers() override { return &managers_; }

    void SetUp() override {
        Completion::statuses.clear();
        for (DriverNode* n : {&a_, &b_, &c_})
            all_.AddNode(n);
        // The cast gives both entries the same pointer type, without which the braced list has no
        // single element type.
        for (TovraVGLAudioChain* ch : {&chain_, static_cast<TovraVGLAudioChain*>(&sequence_)}) {
            all_.AddNode(ch);
            managers_.AddNode(ch);
        }
        // Every node and chain is in its list before the first init runs, so a lookup through the
        // provider does not depend on the order of init. The three nodes come before the chains in
        // all_.
        for (uint32_t i = 0; i < all_.count(); ++i)
            ASSERT_EQ(all_.at(i)->init(this, &gMainRunLoop), kSNXSuccess);
        // Only the driver nodes are started and made ready; the chains are used straight after
        // init. The nodes stand in kReady when a test begins.
        for (DriverNode* n : {&a_, &b_, &c_}) {
            ASSERT_EQ(n->start(), kSNXSuccess);
            ASSERT_EQ(n->ready(&gMainRunLoop), kSNXSuccess);
        }
        // Drops whatever the bring-up logged, so the tests can compare the whole log.
        log_.clear();
    }

    // The outcome can be seen twice: as the return value and, for a request that is accepted for
    // processing, as a status appended by the completion.
    SNXStatus request(TovraVGLAudioChain& chain, const char* state) {
        ClientPowerRequest r{};
        r.target = chain.getIdentifier();
        r.client = 7;
        r.state = FourCC(state);
        r.completion = reinterpret_cast<uintptr_t>(&Completion::called);
        return chain.setProperty(ChainProperties::kRequest, &r, sizeof r);
    }

    // Members are built in the order they are declared, and this order matters: the log before the
    // nodes that refer to it, the nodes before the sets that point to them, and the tables before
    // the chains that use them.
    std::vector<std::string> log_;
    DriverNode a_{"a   ", log_}, b_{"b   ", log_}, c_{"c   ", log_};
    TovraVGLAudioNodeBase* set_[4] = {&a_, &b_, &c_, nullptr};
    // The order c, a, b is neither the set's order nor its reverse, so a log in this order can
    // only come from the down sequence.
    TovraVGLAudioNodeBase* down_[4] = {&c_, &a_, &b_, nullptr};
    FixedAudioNodeList<3> chainSet_{set_};
    FixedAudioNodeList<3> sequenceSet_{set_};
    FixedAudioNodeList<3> downSequence_{down_};
    TovraVGLAudioFixedPropertyTable<11> chainTable_, sequenceTable_;
    TovraVGLAudioChain chain_{FourCC("ch1 "), chainTable_, chainSet_};
    TovraVGLAudioSequenceChain sequence_{FourCC("sq1 "), sequenceTable_, sequenceSet_,
                                         &downSequence_};
    FixedAudioNodeList<36> all_;
    FixedAudioNodeList<10> managers_;
};

TEST_F(AudioGraph, ARequestWalksTheLadderOneStepAtATimeOverEveryNode) {
    // The chain already stands at idle: no node is asked for anything, but the request still
    // completes. That is the first of the two zero statuses checked at the end.
    EXPECT_EQ(request(chain_, "idle"), kSNXSuccess);
    EXPECT_TRUE(log_.empty());
    EXPECT_EQ(request(chain_, "runn"), kSNXSuccess);
    // All the nodes take one step before the first of them takes the next, so no two nodes are
    // ever more than one rung apart.
    EXPECT_EQ(log_, (std::vector<std::string>{"a   :up2_pw0", "b   :up2_pw0", "c   :up2_pw0",
                                              "a   :up2_pw1", "b   :up2_pw1", "c   :up2_pw1",
                                              "a   :up2_on", "b   :up2_on", "c   :up2_on",
                                              "a   :up2_run", "b   :up2_run", "c   :up2_run"}));
    EXPECT_EQ(chain_.chainState(), kRunning);
    EXPECT_EQ(a_.state(), kRunning);
    EXPECT_EQ(Completion::statuses, (std::vector<SNXStatus>{0, 0}));
}

TEST_F(AudioGraph, ASequenceChainGoesDownInItsOwnOrder) {
    ASSERT_EQ(request(sequence_, "pw0 "), kSNXSuccess);
    log_.clear();
    ASSERT_EQ(request(sequence_, "idle"), kSNXSuccess);
    EXPECT_EQ(log_,
              (std::vector<std::string>{"c   :down2_idl", "a   :down2_idl", "b   :down2_idl"}));
}

TEST_F(AudioGraph, TwoChainsHoldANodeAtTheHigherRequest) {
    ASSERT_EQ(request(chain_, "pw0 "), kSNXSuccess);
    // Both chains hold the same three nodes. The equal request adds a second holder, and the
    // following pw1 raises the nodes above what the first chain asked for.
    ASSERT_EQ(request(sequence_, "pw0 "), kSNXSuccess);
    ASSERT_EQ(request(sequence_, "pw1 "), kSNXSuccess);
    log_.clear();
    // The first chain going back to 'idle' leaves the nodes at the other's 'pw1 '.
    ASSERT_EQ(request(chain_, "idle"), kSNXSuccess);
    EXPECT_TRUE(log_.empty());
    EXPECT_EQ(b_.state(), kStatePreWarm1);
    // Two clients make an answer of three words, 12 bytes, which is just the size that is refused;
    // the 16 bytes of roomy are enough.
    uint32_t states[3] = {};
    uint32_t size = sizeof states;
    // Exactly 4 x (count + 1) bytes are refused; one more fits.
    EXPECT_EQ(b_.getProperty(P::kClientStates, states, &size), kSNXErrorTooLarge);
    uint32_t roomy[4] = {};
    size = sizeof roomy;
    ASSERT_EQ(b_.getProperty(P::kClientStates, roomy, &size), kSNXSuccess);
    // The count comes first, then one state for each client: the first chain is back at kReady
    // while the second still asks for pw1, and the node follows the higher.
    EXPECT_EQ(roomy[0], 2u);
    EXPECT_EQ(roomy[1], kReady);
    EXPECT_EQ(roomy[2], kStatePreWarm1);
}

TEST_F(AudioGraph, ANodeThatFailsMidStepRollsTheChainBack) {
    ASSERT_EQ(request(chain_, "pw1 "), kSNXSuccess);
    // c is the last node of the set, so a and b have already gone up when the step fails.
    c_.failOn = kUpToPowered;
    log_.clear();
    EXPECT_EQ(request(chain_, "pwrd"), kSNXErrorIO);
    // The two nodes that had taken the step are asked back to where the chain stands.
    EXPECT_EQ(log_, (std::vector<std::string>{"a   :up2_on", "b   :up2_on", "c   :up2_on",
                                              "b   :down2_pw1", "a   :down2_pw1"}));
    // The chain's state and its requested state both fall back. The nodes' requested states are
    // checked too, since a leftover pwrd there would disagree with the state they really hold.
    EXPECT_EQ(chain_.chainState(), kStatePreWarm1);
    EXPECT_EQ(chain_.chainRequestedState(), kStatePreWarm1);
    for (DriverNode* n : {&a_, &b_, &c_}) {
        EXPECT_EQ(n->state(), kStatePreWarm1) << code(n->getIdentifier());
        EXPECT_EQ(n->requestedState(), kStatePreWarm1) << code(n->getIdentifier());
    }
    EXPECT_EQ(Completion::statuses.back(), kSNXErrorIO);
    // Not busy for ever: once the node recovers, the same request goes through.
    c_.failOn = 0;
    // The same request would fail or find the chain busy if the rollback had left anything half
    // done.
    EXPECT_EQ(request(chain_, "pwrd"), kSNXSuccess);
    EXPECT_EQ(c_.state(), kPowered);
}

TEST_F(AudioGraph, AFailedStepOfALongerRequestTakesTheChainBackToWhereItStarted) {
    // The walk from kReady to runn needs four steps, and this makes the third one fail.
    c_.failOn = kUpToPowered;
    EXPECT_EQ(request(chain_, "runn"), kSNXErrorIO);
    // 'pw0 ' and 'pw1 ' were taken before the third step failed: both are undone, last first.
    EXPECT_EQ(std::vector<std::string>(log_.end() - 6, log_.end()),
              (std::vector<std::string>{"a   :down2_pw0", "b   :down2_pw0", "c   :down2_pw0",
                                        "a   :down2_idl", "b   :down2_idl", "c   :down2_idl"}));
    EXPECT_EQ(chain_.chainState(), kReady);
    EXPECT_EQ(chain_.chainRequestedState(), kReady);
    for (DriverNode* n : {&a_, &b_, &c_})
        EXPECT_EQ(n->state(), kReady) << code(n->getIdentifier());
    EXPECT_EQ(Completion::statuses.back(), kSNXErrorIO);
}

TEST_F(AudioGraph, RequestsOfTheWrongSizeOrStepAreRefused) {
    // The request record is 48 bytes long. One byte less and one byte more are both refused, so
    // the size has to match exactly.
    uint8_t bytes[49] = {};
    EXPECT_EQ(chain_.setProperty(ChainProperties::kRequest, bytes, 47), kSNXErrorBadArgument);
    EXPECT_EQ(chain_.setProperty(ChainProperties::kRequest, bytes, 49), kSNXErrorBadArgument);
    // A record of the wrong size is refused before anything in it is used, so no completion is
    // called for it.
    EXPECT_TRUE(Completion::statuses.empty());
    // A node asked to jump two steps refuses in the check, before the chain moves.
    EXPECT_EQ(a_.registerClientManager(FourCC("ch1 ")), kSNXSuccess);
    // From kReady the next rung is pw0; kPowered lies beyond pw0 and pw1, so it is refused while
    // the single step is allowed.
    EXPECT_EQ(a_.checkIfReadyForStateChange(FourCC("ch1 "), kPowered), kAudioErrorNotPermitted);
    EXPECT_EQ(a_.checkIfReadyForStateChange(FourCC("ch1 "), kStatePreWarm0), kSNXSuccess);
    // No manager with this id is in the provider's list, so the node does not accept it as a
    // client.
    EXPECT_EQ(a_.registerClientManager(FourCC("zzzz")), kAudioErrorNotFound);
}

TEST_F(AudioGraph, ASequenceOutsideTheNodeSetFailsInit) {
    TovraVGLAudioNodeBase* stray[] = {&a_, &c_, nullptr};
    TovraVGLAudioNodeBase* small[] = {&a_, &b_, nullptr};
    // The set holds a and b, but the down sequence names c, which the chain does not own.
    FixedAudioNodeList<3> set(small), down(stray);
    TovraVGLAudioFixedPropertyTable<11> table;
    // The id is that of a manager the provider already lists. A node answers an unlisted id with a
    // different error, which would hide the one tested here.
    TovraVGLAudioSequenceChain bad(FourCC("ch1 "), table, set, &down);
    EXPECT_EQ(bad.init(this, &gMainRunLoop), kSNXErrorAbsent);
}

TEST_F(AudioGraph, PropertiesDriveTheHardwareHooksAndForceResetClearsThem) {
    // Starts as true so that the check after powerEnable proves the flag was cleared.
    bool pending = true;
    // IO needs power first: the call is refused and the start hook does not run, as the log below
    // shows.
    EXPECT_EQ(a_.startIO(&pending), kSNXErrorNotReady);
    EXPECT_EQ(a_.powerEnable(&pending), kSNXSuccess);
    EXPECT_FALSE(pending);
    EXPECT_EQ(a_.state(), kPowered);
    // Powering up a powered node succeeds without running the hook again; the log holds a single
    // powerUp.
    EXPECT_EQ(a_.powerEnable(&pending), kSNXSuccess);
    EXPECT_EQ(a_.startIO(&pending), kSNXSuccess);
    // Power cannot be taken away while IO runs. The refusal leaves the hook uncalled.
    EXPECT_EQ(a_.powerDisable(&pending), kSNXErrorBusy);
    EXPECT_EQ(log_, (std::vector<std::string>{"a   :powerUp", "a   :start"}));
    log_.clear();
    a_.forceReset();
    // The reset goes down in the reverse of the order up: IO stops before the power is removed.
    EXPECT_EQ(log_, (std::vector<std::string>{"a   :stop", "a   :powerDown"}));
    EXPECT_EQ(a_.state(), kReady);
    EXPECT_FALSE(a_.isPreWarmed());
    EXPECT_FALSE(a_.isIORunning());
    // Frames offered while not running are counted and not taken.
    AudioStreamFormat f{kFormatPCML, 16000, 2, 4};
    ASSERT_EQ(a_.setProperty(P::kUpstreamFormatProperty, &f, sizeof f), kSNXSuccess);
    // The buffer may be null here because frames are not read while the node is not running. The
    // call still reports success.
    EXPECT_EQ(a_.writeOutputFrames(nullptr, 256, 0, 0, 0), kSNXSuccess);
    uint32_t refused = 0;
    ASSERT_EQ(a_.getProperty(P::kRefusedWriteBytes, &refused), kSNXSuccess);
    // Two channels of 4 bytes make 8-byte frames, and 256 x 8 = 2048.
    EXPECT_EQ(refused, 2048u);
}

TEST_F(AudioGraph, LifecycleAndAttachRefuseWhatTheStateDoesNotAllow) {
    // SetUp has already started the node, and a second start is not allowed until it is stopped,
    // which takes it back to kInit.
    EXPECT_EQ(a_.start(), kAudioErrorNotPermitted);
    EXPECT_EQ(a_.stop(), kSNXSuccess);
    EXPECT_EQ(a_.state(), kInit);
    EXPECT_EQ(a_.attach(5), kSNXSuccess);
    EXPECT_EQ(a_.attach(6), kAudioErrorNotPermitted);
    uint32_t to = 0;
    ASSERT_EQ(a_.getProperty(NodeProperties::kAttachedTo, &to), kSNXSuccess);
    EXPECT_EQ(to, 5u);
    // Only the client that attached may detach; a refused attempt leaves the recorded owner at 5.
    EXPECT_EQ(a_.detach(6), kAudioErrorNotPermitted);
    ASSERT_EQ(a_.getProperty(NodeProperties::kAttachedTo, &to), kSNXSuccess);
    EXPECT_EQ(to, 5u);
    EXPECT_EQ(a_.detach(5), kSNXSuccess);
    // With no owner left, even the former one is refused.
    EXPECT_EQ(a_.detach(5), kAudioErrorNotPermitted);
    // A property never written reads as 0 and is not created by the read.
    const uint32_t before = a_.properties().propertyCount();
    // A nonzero start value shows that the read really writes the 0.
    uint32_t v = 1;
    EXPECT_EQ(a_.getProperty(4321, &v), kSNXSuccess);
    EXPECT_EQ(v, 0u);
    EXPECT_EQ(a_.properties().propertyCount(), before);
}

TEST_F(AudioGraph, TheTwelfthUndrainedCompletionIsDropped) {
    struct Flooding final : TovraVGLAudioChain {
        using TovraVGLAudioChain::TovraVGLAudioChain;
        // Posts without draining in between, so the queue has to hold everything that was sent.
        // The statuses count up from 0.
        void flood(int n) {
            ClientPowerRequest r{};
            r.target = 1;
            r.completion = reinterpret_cast<uintptr_t>(&Completion::called);
            for (int i = 0; i < n; ++i)
                postEvent(5, r, static_cast<SNXStatus>(i));
        }
        void drain() { drainEvents(); }
    };
    TovraVGLAudioFixedPropertyTable<11> table;
    FixedAudioNodeList<3> none;
    Flooding chain(FourCC("fl  "), table, none);
    chain.flood(12);
    chain.drain();
    // Posting calls no completion by itself; they arrive with the drain. Of twelve posts eleven
    // are delivered and one is counted as dropped.
    EXPECT_EQ(Completion::statuses.size(), 11u);
    EXPECT_EQ(chain.droppedEvents(), 1u);
}

}  // namespace

namespace {

// Listeners hear a property's accepted writes only; only a table with an allocator has records.
TEST(AudioNodeListeners, HearAcceptedWritesOnceEach) {
    // Hands out two records and then null, and counts them, so a test can tell a new registration
    // from one that was found again.
    struct Pool final : PropertyListenerAllocator {
        PropertyListener records[2]{};
        int used = 0;
        PropertyListener* allocateListener() override {
            return used < 2 ? &records[used++] : nullptr;
        }
    } pool;
    struct Listener final : TovraVGLAudioNodeBase {
        using TovraVGLAudioNodeBase::TovraVGLAudioNodeBase;
        int heard = 0;
        SNXStatus propertyChangeNotification(uint32_t, uint32_t, const void*, uint32_t) override {
            ++heard;
            return kSNXSuccess;
        }
    };
    struct Graph final : AudioNodeProvider {
        AudioNodeList* nodes() override { return &all; }
        AudioNodeList* clientManagers() override { return &none; }
        FixedAudioNodeList<4> all;
        FixedAudioNodeList<1> none;
    } graph;
    // Only the owner's table is given the pool. The record for a listener comes from the table of
    // the node that is listened to, so the listener's own table needs none.
    TovraVGLAudioFixedPropertyTable<11> ownerTable(&pool), listenerTable, plainTable;
    TovraVGLAudioNodeBase owner(FourCC("pcmM"), FourCC("gRMn"), ownerTable, true);
    Listener listener(FourCC("arc "), FourCC("amp "), listenerTable, false);
    TovraVGLAudioNodeBase plain(FourCC("plan"), FourCC("plan"), plainTable, true);
    for (TovraVGLAudioNodeBase* n :
         std::vector<TovraVGLAudioNodeBase*>{&owner, &listener, &plain}) {
        graph.all.AddNode(n);
        ASSERT_EQ(n->init(&graph, &gMainRunLoop), kSNXSuccess);
    }
    // The listener names the owner by id, so both have to be in the graph's list before this call.
    ASSERT_EQ(listener.registerPropertyChangeNotificationFrom(FourCC("pcmM"), 201), kSNXSuccess);
    ASSERT_EQ(listener.registerPropertyChangeNotificationFrom(FourCC("pcmM"), 201), kSNXSuccess);
    EXPECT_EQ(pool.used, 1);  // The second registration found the first.
    // plain is the node to be listened to here and its table has no allocator, so there is nowhere
    // to keep the registration.
    EXPECT_EQ(plain.registerPropertyChangeNotificationFor(FourCC("arc "), 201), kSNXErrorGeneral);
    ASSERT_EQ(owner.setProperty(201, 7u), kSNXSuccess);
    // Registering twice still gives one notification for each accepted write.
    EXPECT_EQ(listener.heard, 1);
    // Property 201 holds a 4-byte value. The 2-byte write is refused, and the listener count stays
    // at 1.
    const uint8_t shortValue[2] = {};
    EXPECT_EQ(owner.setProperty(201, shortValue, 2), kSNXErrorBadArgument);
    EXPECT_EQ(listener.heard, 1);
}

}  // namespace
