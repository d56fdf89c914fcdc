#include "sensorhub/audio/framework/LPAudioInput.h"

#include <cstring>

#include "sensorhub/audio/framework/AudioLog.h"
#include "sensorhub/framework/snx.h"

namespace {

constexpr const char* kLogSource = "LPAudioInput";
namespace P = AudioNodeProperties;
namespace L = LPAudioInputProperties;

// The packers index the reduced frame, which holds only the enabled channels, in channel
// order: a microphone channel's position there is the number of enabled channels below it.
uint32_t frame_positions(uint32_t channels, uint32_t enabled) {
    uint32_t positions = 0;
    uint32_t next = 0;
    for (uint32_t c = 0; c < 32; ++c)
        if (enabled >> c & 1) {
            if (channels >> c & 1)
                positions |= 1u << next;
            ++next;
        }
    return positions;
}

}  // namespace

ChannelSelection lpai_normalise(const VGLChannelControl& c) {
    const uint32_t available = c.availableChannels;
    ChannelSelection s;
    s.enabled = c.enabledChannels & available;
    s.voiceTrigger = c.voiceTriggerChannels & available;
    if (!s.voiceTrigger)
        s.voiceTrigger = 1;
    s.history = c.historyChannels & available;
    if (!s.history)
        s.history = s.voiceTrigger;
    return s;
}

LPAudioInput::LPAudioInput(uint32_t id, TovraVGLAudioPropertyTable& table, AudioNodeList& nodes,
                           AudioNodeList* defaultDown, const LPAudioInputPath& path)
    : TovraVGLAudioSequenceChain(id, table, nodes, defaultDown), mPath(path) {
    setValue(NodeProperties::kClass, kClass);
    setValue(L::kMarker, 1);
    mPropertyTable[L::kChannelControl].setData(&mControl, sizeof mControl,
                                               PropertyDescriptor::kReadWrite);
    mPropertyTable[L::kStreamDescription].setData(&mStream, sizeof mStream,
                                                  PropertyDescriptor::kReadWrite);
}

SNXStatus LPAudioInput::_setProperty(uint32_t id, const void* data, uint32_t size) {
    if (id != L::kChannelControl)
        return TovraVGLAudioSequenceChain::_setProperty(id, data, size);
    if (!data || sizeof(VGLChannelControl) > size)
        return AUDIO_COND("!(sizeof(VGLChannelControl) > inPropertyDataSize)",
                          kSNXErrorBadArgument);
    VGLChannelControl control;
    std::memcpy(&control, data, sizeof control);
    return setChannelControl(control);
}

SNXStatus LPAudioInput::setChannelControl(const VGLChannelControl& in) {
    if (__builtin_popcount(in.voiceTriggerChannels) != 1)
        return AUDIO_COND("1 == __builtin_popcount(inChannelControl->voiceTriggerChannels)",
                          kSNXErrorBadArgument);
    if (std::memcmp(&in, &mControl, sizeof in) == 0)
        return kSNXSuccess;
    const ChannelSelection s = lpai_normalise(in);
    // A voice-trigger or history channel the path does not carry would be fed silence.
    if ((s.voiceTrigger & ~s.enabled) != 0)
        return AUDIO_COND("0 == (voiceTriggerChannels & ~enabledChannels)", kSNXErrorBadArgument);
    if ((s.history & ~s.enabled) != 0)
        return AUDIO_COND("0 == (historyChannels & ~enabledChannels)", kSNXErrorBadArgument);
    const uint32_t n = static_cast<uint32_t>(__builtin_popcount(s.enabled));
    AudioStreamFormat stream;
    uint32_t size = sizeof stream;
    if (const SNXStatus st = mPath.input->getProperty(P::kDownstreamFormatProperty, &stream, &size))
        return AUDIO_EXP(
            "sMicInputMCA.getProperty(AudioNodeProperties::kDownstreamFormatProperty,"
            " &streamDescription, &streamDescriptionSize)",
            st);
    stream.channels = n;
    const struct {
        TovraVGLAudioNode* node;
        uint32_t property;
        const char* text;
    } kWrites[] = {
        {mPath.input, P::kDownstreamFormatProperty,
         "sMicInputMCA.setProperty(AudioNodeProperties::kDownstreamFormatProperty,"
         " &streamDescription, streamDescriptionSize)"},
        {mPath.io, P::kUpstreamFormatProperty,
         "io0.setProperty(AudioNodeProperties::kUpstreamFormatProperty, &streamDescription,"
         " streamDescriptionSize)"},
        {mPath.io, P::kDownstreamFormatProperty,
         "io0.setProperty(AudioNodeProperties::kDownstreamFormatProperty, &streamDescription,"
         " streamDescriptionSize)"},
        {mPath.mailbox, P::kUpstreamFormatProperty,
         "mbx0.setProperty(AudioNodeProperties::kUpstreamFormatProperty, &streamDescription,"
         " streamDescriptionSize)"},
        {mPath.feed, P::kUpstreamFormatProperty,
         "velv.setProperty(AudioNodeProperties::kUpstreamFormatProperty, &streamDescription,"
         " streamDescriptionSize)"},
        {mPath.meter, P::kUpstreamFormatProperty,
         "rms.setProperty(AudioNodeProperties::kUpstreamFormatProperty, &streamDescription,"
         " streamDescriptionSize)"},
    };
    for (const auto& w : kWrites)
        if (const SNXStatus st = w.node->setProperty(w.property, &stream, sizeof stream))
            return AUDIO_EXP(w.text, st);
    mStream = stream;
    const uint32_t b = stream.bytesPerSample;
    // Any change of the enabled set moves the channels' positions in the frame.
    const bool reshaped = s.enabled != mControl.enabledChannels;
    if (reshaped || s.history != mControl.historyChannels)
        if (const SNXStatus st = mPath.historyPacker->ReInit(
                b * n, b * static_cast<uint32_t>(__builtin_popcount(s.history)),
                frame_positions(s.history, s.enabled), b))
            return AUDIO_EXP(
                "sHistBufferDataPacker.ReInit(streamDescription.mBytesPerChannel * "
                "enabledChannelCount, streamDescription.mBytesPerChannel * "
                "__builtin_popcount(historyChannels), historyChannels, "
                "streamDescription.mBytesPerChannel)",
                st);
    if (reshaped || s.voiceTrigger != mControl.voiceTriggerChannels)
        if (const SNXStatus st = mPath.voiceTriggerPacker->ReInit(
                b * n, b * static_cast<uint32_t>(__builtin_popcount(s.voiceTrigger)),
                frame_positions(s.voiceTrigger, s.enabled), b))
            return AUDIO_EXP(
                "sVoiceTriggerDataPacker.ReInit(streamDescription.mBytesPerChannel * "
                "enabledChannelCount, streamDescription.mBytesPerChannel * "
                "__builtin_popcount(voiceTriggerChannels), voiceTriggerChannels, "
                "streamDescription.mBytesPerChannel)",
                st);
    mControl = {in.availableChannels, s.enabled, s.voiceTrigger, s.history};
    return kSNXSuccess;
}
