#pragma once

// The audio service "vgl-audio": it owns the audio graph (the node list and the client-manager
// list that the static configuration fills), drives every node through init, start and
// system-ready, and is the host's door into the graph: attach and detach nodes, read and write
// their properties and registers, client power requests for the chains.

#include "sensorhub/abi/audio.h"
#include "sensorhub/audio/framework/AudioChain.h"
#include "sensorhub/audio/framework/AudioNode.h"
#include "sensorhub/framework/SNXService.h"

// What the controller asks of the image's static audio configuration.
class AudioPlatform {
public:
    // Fills the two lists with the static objects and brings up the shared audio resources.
    virtual SNXStatus init(AudioNodeList** nodes, AudioNodeList** clientManagers) = 0;
    // The "audio" run loop on which every node works.
    virtual RunLoop* workLoop() = 0;

protected:
    ~AudioPlatform() = default;
};

namespace ControllerProperties {
enum : uint32_t {
    kIdentifier = 100,
    kNodeCount = 101,
    kClientManagerCount = 102,
    kVersion = 103,
    kBuildLabel = 104,
    kBoardName = 105,
    kVoiceTriggerFeed = 106,
    kStored = 107,
    kClientManagers = 108,
    kVelvetInfoProperty = 109,
    kReserved = 110,
};
}  // namespace ControllerProperties

// Where the feed node 'velv' keeps the voice trigger's {callback, context} record.
constexpr uint32_t kFeedCallbackProperty = 202;

class TovraVGLAudioController final : public SNXService, public AudioNodeProvider {
public:
    static constexpr uint32_t kZombieMode = 1u << 31;

    explicit TovraVGLAudioController(AudioPlatform& platform);

    SNXStatus init(RunLoop* loop) override;
    SNXStatus start(RunLoop* loop) override;
    void systemReady(RunLoop* loop) override;
    SNXStatus getProperty(uint32_t id, void* out, uint32_t* size, void* client) override;
    SNXStatus setProperty(uint32_t id, const void* value, uint32_t size, void* client) override;
    SNXStatus processCommand(uint32_t message, const void* data, uint32_t size, void* reply,
                             uint32_t* replySize) override;
    void endpointNotificationCallback(SharedMemoryEndpoint* endpoint, uint32_t event, SNXArg a,
                                      SNXArg b) override;

    // Node-level operations, for firmware and for the host's sub-commands.
    SNXStatus getDeviceProperty(uint32_t device, uint32_t property, void* out, uint32_t* size);
    SNXStatus setDeviceProperty(uint32_t device, uint32_t property, const void* data,
                                uint32_t size);
    SNXStatus readRegister(uint32_t device, uint32_t addressSize, const void* address,
                           uint64_t dataSize, void* out);
    SNXStatus writeRegister(uint32_t device, uint32_t addressSize, const void* address,
                            uint64_t dataSize, const void* data);

    // Registers the graph with "wakehint" once; its deliveries reach every node's wakeHint.
    SNXStatus registerForWakeHint() override;

    AudioNodeList* nodes() override { return mNodes; }
    AudioNodeList* clientManagers() override { return mClientManagers; }
    SNXServiceRecord* serviceRecord() override { return record; }
    SharedMemoryEndpoint* serviceEndpoint() override { return endpoint; }
    RunLoop* workLoop() const { return mWorkLoop; }
    uint32_t debugFlags() const { return mDebugFlags; }

private:
    using Handler = SNXStatus (TovraVGLAudioController::*)(const uint8_t* payload, uint32_t size,
                                                           void* reply, uint32_t* replySize);
    struct SubCommand {
        uint32_t type;
        Handler handler;
    };
    static const SubCommand kSubCommands[];

    bool zombie() const { return (mDebugFlags & kZombieMode) != 0; }
    void walk(SNXStatus (*function)(TovraVGLAudioNodeBase*, uintptr_t, uintptr_t, uintptr_t,
                                    uintptr_t),
              uintptr_t a = 0, uintptr_t b = 0, uintptr_t c = 0);
    static void wakeHintCallback(SNXArg argument, SNXServiceRecord* record, const void* header,
                                 uint32_t headerLength, const void* data, uint32_t length,
                                 uint32_t flags);
    void _wakeHint();

    // A host write that carries a request record: its callback words are cleared.
    SNXStatus setDevicePropertyFromHost(uint32_t device, uint32_t property, const void* data,
                                        uint32_t size);

    SNXStatus _processSNXCommand(const void* data, uint32_t size, void* reply, uint32_t* replySize);
    SNXStatus _processCommandSignalWicket(const void* data, uint32_t size);
    SNXStatus _processCommandClientPowerRequest(const void* data, uint32_t size);
    SNXStatus _processCommandClientPlayHapticRequest(const void* data, uint32_t size);
    SNXStatus _processCommandClientRequest(uint32_t property, const void* data, uint32_t size);
    SNXStatus _commandPing(const uint8_t*, uint32_t, void*, uint32_t*);
    SNXStatus _commandGetDeviceId(const uint8_t*, uint32_t, void*, uint32_t*);
    SNXStatus _commandDeviceAttach(const uint8_t*, uint32_t, void*, uint32_t*);
    SNXStatus _commandDeviceDetach(const uint8_t*, uint32_t, void*, uint32_t*);
    SNXStatus _commandDeviceGetProperty(const uint8_t*, uint32_t, void*, uint32_t*);
    SNXStatus _commandDeviceSetProperty(const uint8_t*, uint32_t, void*, uint32_t*);
    SNXStatus _commandRegisterAccess(const uint8_t*, uint32_t, void*, uint32_t*);
    SNXStatus _commandDebug(const uint8_t*, uint32_t, void*, uint32_t*);

    AudioPlatform& mPlatform;
    RunLoop* mWorkLoop = nullptr;
    AudioNodeList* mNodes = nullptr;
    AudioNodeList* mClientManagers = nullptr;
    uint8_t mWakeHintRegistered = 0;
    uint32_t mDebugFlags = 0;
    TovraVGLAudioFixedPropertyTable<15> mPropertyTable;
    char mVersion[6] = "01.07";
    char mBuildLabel[61] = {};
    char mBoardName[16] = {};
};
