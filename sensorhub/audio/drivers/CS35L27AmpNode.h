#pragma once

// A speaker amplifier as a node of the audio graph ('amp '): its supply lines are sequenced
// through the board management unit, then the chip is brought up (retried), and from then on the
// graph's transitions set the amplifier state (0-1 off, 2-3 on) asked by up to two requesters.
// Clips uploaded to the PCM asset manager are loaded into the amplifier's memory in timed steps.

#include <cstdint>

#include "sensorhub/audio/drivers/CS35L27Amp.h"
#include "sensorhub/audio/framework/AudioNode.h"
#include "sensorhub/audio/framework/AudioResourceManager.h"
#include "sensorhub/framework/RunLoop.h"
#include "sensorhub/framework/VGLTarget.h"

namespace AmpProperties {
enum : uint32_t {
    kReady = 200,
    kHighestRequest = 201,
    kPlaybackBytes = 202,
    kPlaybackLoadState = 203,
    kPacBytes = 204,
    kPlayCount = 205,
    kPowerUpProgress = 206,
    kIOStatistics = 209,
    kRegisterDump = 210,
    kSdoutDrive = 211,
    kAmpGainPcm = 212,
    kAmpVolPcm = 213,
    kVpbrPacThld = 214,
    kBoostCurrentLimit = 215,
    kMdsyncDrive = 216,
};
}  // namespace AmpProperties

// The node's four timers: each fires `timerFired` on the audio run loop.
// What `setAmpConfig` sets: the amplifier's records, and a memory-playback clip.
enum class CS35L27AmpConfigID : uint32_t {
    BaseAmpConfig = 0,
    ClassGConfig = 1,
    VPBrownOutPreventionConfig = 2,
    MemoryPlaybackData = 3,
};

class AmpTimers {
public:
    enum Timer : uint32_t { kSupplyLine, kBringUp, kPlaybackCheck, kPlaybackLoad, kCount };
    virtual void arm(Timer timer, uint64_t delayUs) = 0;
    virtual void cancel(Timer timer) = 0;

protected:
    ~AmpTimers() = default;
};

// Drives a board management unit line; the completion comes later with its status.
using AmpSupplyLine = SNXStatus (*)(uint32_t line, uint32_t value, VGLBmuCompletion completion,
                                    void* argument);

struct AmpTransition {
    uint32_t transition;
    uint16_t ampState;
};

struct AmpBoardDevice {
    const CS35L27AmpConfig* amp;
    const CS35L27AmpClassGConfig* classG;
    const CS35L27AmpVpbrConfig* vpbr;  // may be absent
    const AmpTransition* transitions;
    uint32_t transitionCount;
    uint32_t mMemoryPlaybackPCMResourceID;  // the PCM asset manager's slot of its clips
};

class CS35L27AmpNode : public TovraVGLAudioNode {
public:
    static constexpr uint32_t kClass = platform::FourCC("amp ");
    static constexpr uint64_t kSupplyRetryUs = 50000;
    static constexpr uint64_t kBringUpDelayUs = 2000;
    static constexpr uint64_t kBringUpRetryUs = 500000;
    static constexpr uint32_t kRetryLimit = 5;

    CS35L27AmpNode(uint32_t id, TovraVGLAudioPropertyTable& table, CS35L27Port* port,
                   const CS35L27Amp::Firmware& firmware, const AmpBoardDevice& board,
                   TovraVGLAudioResourceManager* manager, AmpTimers& timers,
                   AmpSupplyLine supplyLine);

    // Starts the node and attaches the amplifier's bus device: kSNXErrorAbsent without one.
    SNXStatus start() override;
    SNXStatus ready(RunLoop* loop) override;
    using TovraVGLAudioNode::getProperty;
    SNXStatus getProperty(uint32_t id, void* out, uint32_t* size) override;
    SNXStatus setProperty(uint32_t id, const void* data, uint32_t size) override;
    using TovraVGLAudioNode::setProperty;
    SNXStatus checkIfReadyForStateChange(uint32_t client, uint32_t state) override;
    SNXStatus propertyChangeNotification(uint32_t owner, uint32_t property, const void* data,
                                         uint32_t size) override;

    SNXStatus setAmpConfig(uint32_t id, uint32_t size, const void* data);
    SNXStatus setAmpState(uint32_t state, uint32_t requester);
    // The node's timers, on the audio run loop.
    void timerFired(AmpTimers::Timer timer);

    bool isReady() const { return mReady; }
    uint32_t currentAmpState() const { return mCurrentAmpState; }
    CS35L27Amp& amp() { return mAmp; }

protected:
    SNXStatus _performStateChange(uint32_t type, bool* pending) override;
    SNXStatus _setProperty(uint32_t id, const void* data, uint32_t size) override;
    SNXStatus _readRegister(uint32_t addressSize, const void* address, uint64_t dataSize,
                            void* out) override;
    SNXStatus _writeRegister(uint32_t addressSize, const void* address, uint64_t dataSize,
                             const void* data) override;

private:
    static void supplyLineDone(void* node, SNXStatus status);
    void notifyRemoteGPIOCallback(SNXStatus status);
    void sendSupplyLine();
    void bringUp();
    void _handleLoadMemoryPlaybackResourceTimeout();
    SNXStatus updateSpeakerAmpState(uint32_t state);
    SNXStatus enableDevice(bool on);
    uint32_t dumpSize() const;
    SNXStatus fillDump(uint8_t* out);

    CS35L27Amp mAmp;
    AmpBoardDevice mBoard;
    TovraVGLAudioResourceManager* mResourceManager;
    AmpTimers& mTimers;
    AmpSupplyLine mSupplyLine;
    bool mReady = false;
    bool mGlobalEnable = false;
    uint32_t mCurrentSpeakerState = 0xFFFFFFFF;
    uint32_t mCurrentAmpState = 0;
    uint16_t mRequests[2] = {};
    uint32_t mLine = 0, mLineValue = 0;
    uint32_t mSupplyRetries = 0;
    uint32_t mBringUpAttempts = 0;
    bool mThresholdWritten = false;
};

// The node's timers as SNX timers on the audio run loop.
class SNXAmpTimers final : public AmpTimers {
public:
    void attach(CS35L27AmpNode* node, RunLoop* loop);
    void arm(Timer timer, uint64_t delayUs) override;
    void cancel(Timer timer) override;

private:
    struct Entry {
        SNXTimer timer;
        SNXAmpTimers* owner;
        Timer which;
    };
    CS35L27AmpNode* mNode = nullptr;
    Entry mEntries[kCount];
};
