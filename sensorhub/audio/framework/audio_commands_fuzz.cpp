// The host's commands of the audio service are outside input. Byte 0 picks the command
// (0x20-0x26), the rest is its request; a request that carries a callback address must never
// have it called, and nothing may read past the request or write past the reply.

#include <cstdint>
#include <cstring>
#include <vector>

#include "kit/firmware.h"
#include "sensorhub/audio/framework/AudioController.h"
#include "sensorhub/audio/framework/AudioMailbox.h"
#include "sensorhub/framework/RunLoop.h"

namespace {

int no_main(int) {
    return 0;
}
constexpr PLX_firmware_config kConfig{.main = no_main, .version = "vigil-audio-fuzz"};

using platform::FourCC;

struct Tables {
    TovraVGLAudioFixedPropertyTable<24> input, feed;
    TovraVGLAudioFixedPropertyTable<11> chain;
};

// A small graph: a node the chains drive, the voice trigger's feed and a chain of both.
class Graph final : public AudioPlatform, private Tables {
public:
    SNXStatus init(AudioNodeList** nodes, AudioNodeList** managers) override {
        all.AddNode(&input);
        all.AddNode(&feed);
        all.AddNode(&chain);
        clients.AddNode(&chain);
        *nodes = &all;
        *managers = &clients;
        return kSNXSuccess;
    }
    RunLoop* workLoop() override { return &gMainRunLoop; }

    TovraVGLAudioNode input{FourCC("mca0"), FourCC("mcan"), Tables::input, true};
    TovraVGLAudioNodeBase* up[1] = {&input};
    uint8_t ring[2 * 64] = {};
    TovraVGLDataCallback feed{
        FourCC("velv"), Tables::feed, AudioNodeConnections{nullptr, nullptr, 0, up, 1}, ring, 64, 2,
        nullptr};
    TovraVGLAudioNodeBase* set[2] = {&input, nullptr};
    FixedAudioNodeList<2> chainSet{set};
    TovraVGLAudioChain chain{FourCC("lai "), Tables::chain, chainSet};
    FixedAudioNodeList<8> all;
    FixedAudioNodeList<4> clients;
};

}  // namespace

PLX_DEFINE_FIRMWARE(kConfig);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    Graph graph;
    TovraVGLAudioController controller(graph);
    if (controller.init(&gMainRunLoop) != kSNXSuccess)
        return 0;
    controller.start(&gMainRunLoop);
    controller.systemReady(&gMainRunLoop);
    // The request in a buffer of its own size, so that a read past it is seen.
    std::vector<uint8_t> request(data + 1, data + size);
    std::vector<uint8_t> reply(228);
    uint32_t replySize = static_cast<uint32_t>(reply.size());
    controller.processCommand(0x20 + data[0] % 7, request.data(),
                              static_cast<uint32_t>(request.size()), reply.data(), &replySize);
    if (replySize > reply.size())
        __builtin_trap();
    return 0;
}
