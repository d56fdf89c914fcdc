// The microphone path's software nodes: the channel packer, the pump, the history and the voice
// trigger's feed ring, and the channel control that reformats the path.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "sensorhub/audio/framework/AudioIO.h"
#include "sensorhub/audio/framework/AudioMailbox.h"
#include "sensorhub/audio/framework/LPAudioInput.h"
#include "sensorhub/framework/RunLoop.h"
#include "sensorhub/framework/SNXService.h"
#include "sensorhub/framework/endpoints/EndpointAdapter.h"
#include "sensorhub/framework/endpoints/SharedMemoryEndpoint.h"
#include "sim/core/bare_core.h"

namespace {

using namespace AudioNodeStates;
using platform::FourCC;
namespace P = AudioNodeProperties;

TEST(AudioDataPacker, SelectsTheMaskedChannelOfEachFrame) {
    TovraVGLAudioDataPacker packer(4);
    const uint8_t in[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    uint8_t out[4] = {};
    uint32_t inBytes = sizeof in, outBytes = sizeof out;
    packer.pack(in, &inBytes, out, &outBytes);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{5, 6, 13, 14}));
    EXPECT_EQ(inBytes, 16u);
    EXPECT_EQ(outBytes, 4u);
    // A long block goes through the 16-byte groups and stays within the output.
    std::vector<int16_t> frames(4 * 448);
    for (size_t i = 0; i < frames.size(); ++i)
        frames[i] = static_cast<int16_t>(i);
    std::vector<int16_t> mono(448 + 8, -1);
    inBytes = static_cast<uint32_t>(frames.size() * 2);
    outBytes = 448 * 2;
    packer.pack(frames.data(), &inBytes, mono.data(), &outBytes);
    for (int f = 0; f < 448; ++f)
        ASSERT_EQ(mono[f], frames[4 * f + 2]) << f;
    EXPECT_EQ(mono[448], -1);
    EXPECT_EQ(packer.ReInit(8, 10, 1, 2), kSNXErrorBadArgument);
    EXPECT_EQ(packer.ReInit(18, 2, 1, 2), kSNXErrorBadArgument);
}

// An input node that hands out a ramp, 4 channels of 2 bytes.
class RampSource final : public TovraVGLAudioNode {
public:
    using TovraVGLAudioNode::TovraVGLAudioNode;
    uint32_t available = 0;
    int16_t next = 0;
    uint64_t counted = 0;
    bool last = false;  // This batch is the input's last.

protected:
    uint32_t _getInputFramesAvailable(bool* stop) override {
        *stop = last;
        return available;
    }
    SNXStatus _readInputFrames(void* buffer, uint32_t frames, uint64_t* time,
                               uint64_t* sampleTime) override {
        auto* s = static_cast<int16_t*>(buffer);
        for (uint32_t i = 0; i < frames * 4; ++i)
            s[i] = next++;
        available -= frames;
        // The system timer needs a core: the ramp's own count stands in for it.
        *sampleTime = counted += frames;
        *time = counted;
        return kSNXSuccess;
    }
};

// The pump without its timer, which needs the kit: the test runs each pass itself.
class PumpIO final : public TovraVGLAudioEventIO {
public:
    using TovraVGLAudioEventIO::TovraVGLAudioEventIO;
    RunLoopEvent* eventSource() override { return &event; }
    RunLoopEvent event;
};

struct Received {
    static inline std::vector<std::vector<int16_t>> packets;
    static uint32_t feed(uint64_t, const void* packet, uint32_t length, uint64_t, uint64_t) {
        const auto* p = static_cast<const uint8_t*>(packet);
        std::vector<int16_t> samples((length - sizeof(SubPacket)) / 2);
        std::memcpy(samples.data(), p + sizeof(SubPacket), samples.size() * 2);
        packets.push_back(samples);
        return 0;
    }
};

struct Tables {
    TovraVGLAudioFixedPropertyTable<28> src, io, feed, mbox;
    TovraVGLAudioFixedPropertyTable<14> chain;
};

class AudioPath : public ::testing::Test, public AudioNodeProvider, private Tables {
protected:
    AudioNodeList* nodes() override { return &all; }
    AudioNodeList* clientManagers() override { return &managers; }
    SNXServiceRecord* serviceRecord() override { return &record; }

    void SetUp() override {
        Received::packets.clear();
        for (TovraVGLAudioNode* n : nodesOfPath())
            all.AddNode(n);
        all.AddNode(&lpai);
        managers.AddNode(&lpai);
        mbox.setGatingClient(FourCC("lpai"));
        const AudioStreamFormat f{kFormatPCML, 16000, 4, 2};
        for (TovraVGLAudioNode* n : std::vector<TovraVGLAudioNode*>{&source, &io})
            n->setProperty(P::kDownstreamFormatProperty, &f, sizeof f);
        for (TovraVGLAudioNode* n : std::vector<TovraVGLAudioNode*>{&io, &feed, &mbox})
            n->setProperty(P::kUpstreamFormatProperty, &f, sizeof f);
        for (uint32_t i = 0; i < all.count(); ++i)
            ASSERT_EQ(all.at(i)->init(this, &gMainRunLoop), kSNXSuccess) << i;
        for (uint32_t i = 0; i < all.count(); ++i)
            all.at(i)->start();
        const AudioDataCallbackRecord cb{reinterpret_cast<uintptr_t>(&Received::feed), 0};
        ASSERT_EQ(feed.setProperty(DataCallbackProperties::kCallback, &cb, sizeof cb), kSNXSuccess);
    }

    // The pump's event was added to the loop by init.
    void TearDown() override { gMainRunLoop.removeSource(io.eventSource()); }

    std::vector<TovraVGLAudioNode*> nodesOfPath() { return {&source, &io, &feed, &mbox}; }

    SNXStatus request(const char* state) {
        ClientPowerRequest r{};
        r.target = FourCC("lpai");
        r.state = FourCC(state);
        return lpai.setProperty(ChainProperties::kRequest, &r, sizeof r);
    }

    SNXServiceRecord record = SNX_record("vgl-audio", nullptr);
    TovraVGLAudioDataPacker historyPacker{1}, voicePacker{4};
    TovraVGLAudioNodeBase* ioUp[1] = {&source};
    // The mailbox delivers through the framework, whose time stamps need a core: the device
    // scenarios cover it, and here the pump feeds the voice trigger's ring alone.
    TovraVGLAudioNodeBase* ioDown[1] = {&feed};
    TovraVGLAudioNodeBase* sinkUp[1] = {&io};
    RampSource source{FourCC("mca0"), FourCC("mcan"), src, true,
                      AudioNodeConnections{nullptr, ioDown, 0, nullptr, 0}};
    alignas(4) uint8_t staging[3584] = {};
    PumpIO io{FourCC("in0 "),
              FourCC("io  "),
              Tables::io,
              AudioNodeConnections{nullptr, ioDown, 1, ioUp, 1},
              staging,
              sizeof staging,
              1};
    uint8_t ring[4 * 3620] = {};
    TovraVGLDataCallback feed{
        FourCC("velv"), Tables::feed, AudioNodeConnections{nullptr, nullptr, 0, sinkUp, 1},
        ring,           3620,         4,
        &voicePacker};
    alignas(8) uint8_t packet[20 + 36 + 3584] = {};
    uint8_t historyStorage[512 * 128] = {};
    TovraVGLAudioLocalCircularBuffer history;
    TovraVGLAudioOnDemandMailbox mbox{FourCC("mbx0"),
                                      Tables::mbox,
                                      AudioNodeConnections{nullptr, nullptr, 0, sinkUp, 1},
                                      packet,
                                      3584,
                                      FourCC("in0 "),
                                      &history,
                                      &historyPacker,
                                      historyStorage,
                                      128,
                                      512};
    TovraVGLAudioNodeBase* set[5] = {&source, &io, &mbox, &feed, nullptr};
    TovraVGLAudioNodeBase* down[5] = {&io, &source, &mbox, &feed, nullptr};
    FixedAudioNodeList<6> setList{set}, downList{down};
    LPAudioInput lpai{
        FourCC("lpai"), chain, setList, &downList,
        LPAudioInputPath{&source, &io, &mbox, &feed, &mbox, &historyPacker, &voicePacker}};
    FixedAudioNodeList<36> all;
    FixedAudioNodeList<10> managers;
};

TEST_F(AudioPath, APassMovesTheRampToTheFeedBitExactAndTheRingWrapsAfterFour) {
    ASSERT_EQ(request("runn"), kSNXSuccess);
    ASSERT_EQ(io.state(), kRunning);
    // Fewer than one eighth of the staging buffer waits for the next event.
    source.available = 55;
    io.eventEntry();
    EXPECT_TRUE(Received::packets.empty());
    int16_t expected = 2;  // Channel 2 of the first frame.
    for (int pass = 0; pass < 5; ++pass) {
        source.available = 448;
        io.eventEntry();
        ASSERT_EQ(Received::packets.size(), static_cast<size_t>(pass + 1));
        const auto& p = Received::packets.back();
        ASSERT_EQ(p.size(), 448u);
        for (int16_t s : p) {
            ASSERT_EQ(s, expected) << "pass " << pass;
            expected += 4;
        }
    }
    // The fifth packet reused the first slot of the ring.
    EXPECT_EQ(feed.index(), 1u);
    uint32_t cycles = 0;
    ASSERT_EQ(io.getProperty(P::kBytesRead, &cycles), kSNXSuccess);
    EXPECT_EQ(cycles, 5u * 448 * 8);
    // Back down, the pump stops moving data.
    ASSERT_EQ(request("pwrd"), kSNXSuccess);
    source.available = 448;
    io.eventEntry();
    EXPECT_EQ(Received::packets.size(), 5u);
}

TEST_F(AudioPath, AnInputThatReportsItsLastFramesStopsThePathsIOAfterDeliveringThem) {
    ASSERT_EQ(request("runn"), kSNXSuccess);
    // Marked running at the pump, the whole path is.
    ASSERT_EQ(io.setProperty(P::kIORunning, 1u), kSNXSuccess);
    for (TovraVGLAudioNode* n : std::vector<TovraVGLAudioNode*>{&source, &io, &feed})
        ASSERT_TRUE(n->isIORunning()) << n->getIdentifier();
    source.available = 448;
    source.last = true;
    io.eventEntry();
    ASSERT_EQ(Received::packets.size(), 1u);
    EXPECT_EQ(Received::packets[0].size(), 448u);
    // The pump's own property and its upstream and downstream nodes' all drop.
    for (TovraVGLAudioNode* n : std::vector<TovraVGLAudioNode*>{&source, &io, &feed})
        EXPECT_FALSE(n->isIORunning()) << n->getIdentifier();
}

TEST_F(AudioPath, TheHistoryGoesOutOldestFirstInOneOrTwoPieces) {
    TovraVGLAudioLocalCircularBuffer h;
    uint8_t storage[16];
    TovraVGLAudioDataPacker all(0xF);
    ASSERT_EQ(all.ReInit(8, 8, 0xF, 2), kSNXSuccess);
    ASSERT_EQ(h.init(&record, &all, storage, 8, 2), kSNXSuccess);
    SNXIovec pieces[2];
    EXPECT_EQ(h.pieces(pieces), 1u);
    EXPECT_EQ(pieces[0].length, 0u);
    const uint8_t a[8] = {1, 1, 1, 1, 1, 1, 1, 1},
                  b[16] = {2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3};
    h.write(a, 8, 10, 8);
    EXPECT_EQ(h.pieces(pieces), 1u);
    EXPECT_EQ(pieces[0].length, 8u);
    h.write(b, 16, 20, 24);
    ASSERT_EQ(h.pieces(pieces), 2u);
    EXPECT_EQ(pieces[0].length + pieces[1].length, 16u);
    EXPECT_EQ(static_cast<const uint8_t*>(pieces[0].base)[0], 2);
    EXPECT_EQ(static_cast<const uint8_t*>(pieces[1].base)[0], 3);
    EXPECT_EQ(h.timestamp(), 20u);
}

TEST_F(AudioPath, TheChannelControlReformatsThePathAndRefusesTwoTriggerChannels) {
    const VGLChannelControl two{0xF, 0x6, 0x4, 0x2};
    ASSERT_EQ(lpai.setChannelControl(two), kSNXSuccess);
    EXPECT_EQ(io.upstreamFormat().channels, 2u);
    EXPECT_EQ(feed.upstreamFormat().channels, 2u);
    EXPECT_EQ(historyPacker.inFrameBytes(), 4u);
    EXPECT_EQ(voicePacker.inFrameBytes(), 4u);
    // The reduced frame holds channels 1 and 2: the trigger gets channel 2, the history 1.
    const int16_t frames[2][2] = {{101, 201}, {102, 202}};
    int16_t out[2] = {};
    uint32_t inBytes = sizeof frames, outBytes = sizeof out;
    voicePacker.pack(frames, &inBytes, out, &outBytes);
    ASSERT_EQ(outBytes, sizeof out);
    EXPECT_EQ(out[0], 201);
    EXPECT_EQ(out[1], 202);
    inBytes = sizeof frames, outBytes = sizeof out;
    historyPacker.pack(frames, &inBytes, out, &outBytes);
    EXPECT_EQ(out[0], 101);
    EXPECT_EQ(out[1], 102);
    const VGLChannelControl outside{0x3, 0xF, 0x4, 0x8};
    ASSERT_EQ(lpai.setChannelControl(outside), kSNXSuccess);
    EXPECT_EQ(lpai.channelControl().enabledChannels, 0x3u);
    EXPECT_EQ(lpai.channelControl().voiceTriggerChannels, 0x1u);
    EXPECT_EQ(lpai.channelControl().historyChannels, 0x1u);
    // Two trigger channels, or a trigger or history channel the path does not carry.
    const VGLChannelControl refused[] = {
        {0xF, 0xF, 0x6, 0x1}, {0xF, 0x3, 0x4, 0x1}, {0xF, 0x3, 0x1, 0x8}};
    for (const VGLChannelControl& bad : refused) {
        EXPECT_EQ(lpai.setChannelControl(bad), kSNXErrorBadArgument);
        EXPECT_EQ(lpai.channelControl().enabledChannels, 0x3u);
        EXPECT_EQ(lpai.channelControl().voiceTriggerChannels, 0x1u);
        EXPECT_EQ(io.upstreamFormat().channels, 2u);
    }
    uint8_t shortWrite[15] = {};
    EXPECT_EQ(lpai.setProperty(LPAudioInputProperties::kChannelControl, shortWrite, 15),
              kSNXErrorBadArgument);
}

// An endpoint whose adapter keeps what each send was given.
struct RecordingAdapter final : EndpointAdapter {
    RecordingAdapter() : EndpointAdapter(nullptr, nullptr, 0) {}
    uint32_t send(SNXServiceRecord*, uint32_t, uint32_t sendFlags, const SNXIovec* pieces,
                  uint32_t count) override {
        flags.push_back(sendFlags);
        bytes.emplace_back();
        for (uint32_t i = 0; i < count; ++i) {
            const auto* p = static_cast<const uint8_t*>(pieces[i].base);
            bytes.back().insert(bytes.back().end(), p, p + pieces[i].length);
        }
        return 1;
    }
    std::vector<uint32_t> flags;
    std::vector<std::vector<uint8_t>> bytes;
};
// Runs `body` as firmware on a bare native core: packets carry the system timer's time.
void RunOnCore(std::function<void()> body) {
    sim::RunOnBareCore(std::move(body), sim::Seconds(1));
}

struct QuietEndpoint final : SharedMemoryEndpoint {
    QuietEndpoint() : SharedMemoryEndpoint(0xFFF0, "audio-history-test", 0) {}
    void start(RunLoop*) override {}
    uint32_t send(uint32_t, const SNXIovec*, uint32_t, uint32_t, uint32_t) override { return 1; }
};

TEST_F(AudioPath, HistoryPacketsCarryTheirLengthsSequenceAndSendFlags) {
    // Endpoints stay listed for the program's life.
    static QuietEndpoint endpoint;
    RecordingAdapter adapter;
    endpoint.setAdapter(&adapter);
    TovraVGLAudioLocalCircularBuffer h;
    uint8_t storage[100];
    TovraVGLAudioDataPacker all(0xF);
    ASSERT_EQ(all.ReInit(4, 4, 0xF, 2), kSNXSuccess);
    ASSERT_EQ(h.init(&record, &all, storage, 4, 25), kSNXSuccess);
    uint8_t frames[96];
    for (int i = 0; i < 96; ++i)
        frames[i] = static_cast<uint8_t>(i);
    h.write(frames, 96, 7, 96);

    RunOnCore([&] {
        for (bool sequenced : {false, true, true})
            EXPECT_EQ(audio_send_history(h, &endpoint, sequenced), kSNXSuccess);
    });
    ASSERT_EQ(adapter.bytes.size(), 3u);
    // The plain form may wait in the host's history ring while it sleeps.
    EXPECT_EQ(adapter.flags[0], kSendHistory | kSendBypassHistory);
    const auto& plain = adapter.bytes[0];
    ASSERT_EQ(plain.size(), 24u + 20 + 96);
    EXPECT_EQ(SNX_read<uint32_t>(plain.data(), 0), 116u);
    EXPECT_EQ(SNX_read<uint16_t>(plain.data(), 6), kAudioRecordLive);
    EXPECT_EQ(SNX_read<uint32_t>(plain.data(), 24 + 16), 116u);
    EXPECT_EQ(plain[44 + 95], 95);
    // The sequenced form counts the SubPacket but not the stream block in its header.
    const auto& first = adapter.bytes[1];
    ASSERT_EQ(first.size(), 24u + 36 + 20 + 96);
    EXPECT_EQ(SNX_read<uint32_t>(first.data(), 0), 96u + 36);
    EXPECT_EQ(SNX_read<uint16_t>(first.data(), 6), kAudioRecordHistory);
    const auto packet = SNX_read<SubPacket>(first.data() + 24);
    EXPECT_EQ(packet.type, 5u);
    EXPECT_EQ(packet.totalLength, 36u);
    EXPECT_EQ(SNX_read<uint32_t>(first.data(), 24 + 36 + 16), 116u);
    EXPECT_EQ(SNX_read<SubPacket>(adapter.bytes[2].data() + 24).sequence, packet.sequence + 1);
    endpoint.setAdapter(nullptr);
}

}  // namespace
