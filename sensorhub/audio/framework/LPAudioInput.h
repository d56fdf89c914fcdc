#pragma once

// The chain 'lpai' that owns the always-on microphone path, and the path's channel control:
// which microphone channels exist, which are streamed, which one feeds the voice trigger and
// which go into the history. A new control reformats every node of the path and re-programs the
// two channel packers.

#include "sensorhub/abi/audio.h"
#include "sensorhub/audio/framework/AudioChain.h"
#include "sensorhub/audio/framework/AudioDataPacker.h"

namespace LPAudioInputProperties {
enum : uint32_t {
    kMarker = 300,
    kChannelControl = 301,
    kStreamDescription = 302,
};
}  // namespace LPAudioInputProperties

// The nodes whose formats follow the channel control.
struct LPAudioInputPath {
    TovraVGLAudioNode* input;  // The microphone's serial-audio input.
    TovraVGLAudioNode* io;
    TovraVGLAudioNode* mailbox;
    TovraVGLAudioNode* feed;
    TovraVGLAudioNode* meter;
    TovraVGLAudioDataPacker* historyPacker;
    TovraVGLAudioDataPacker* voiceTriggerPacker;
};

// The channel masks that a control leaves after limiting them to the available channels.
struct ChannelSelection {
    uint32_t enabled;
    uint32_t voiceTrigger;  // Channel 0 when none of the asked one is available.
    uint32_t history;       // The voice-trigger channel when none is available.
};
ChannelSelection lpai_normalise(const VGLChannelControl& control);

class LPAudioInput final : public TovraVGLAudioSequenceChain {
public:
    static constexpr uint32_t kClass = platform::FourCC("lpai");

    LPAudioInput(uint32_t id, TovraVGLAudioPropertyTable& table, AudioNodeList& nodes,
                 AudioNodeList* defaultDown, const LPAudioInputPath& path);

    SNXStatus setChannelControl(const VGLChannelControl& control) override;
    const VGLChannelControl& channelControl() const { return mControl; }

protected:
    SNXStatus _setProperty(uint32_t id, const void* data, uint32_t size) override;

private:
    LPAudioInputPath mPath;
    AudioStreamFormat mStream{kFormatPCML, 16000, 4, 2};
    VGLChannelControl mControl{0xF, 0xF, 0x4, 0x1};
};
