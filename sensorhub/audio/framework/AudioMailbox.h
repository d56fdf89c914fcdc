#pragma once

// The sinks at the end of an audio path. A mailbox turns each block of frames into an audio
// packet for the audio service's data clients (the host), and keeps a history of recent audio
// that goes out ahead of the live stream; the on-demand form delivers only while its gating
// client asks for 'runn', and sends the history once per start of that client. A data callback
// hands packets to a function inside the firmware (the voice trigger's feed) from a fixed ring.

#include "sensorhub/abi/audio.h"
#include "sensorhub/abi/packet.h"
#include "sensorhub/audio/framework/AudioDataPacker.h"
#include "sensorhub/audio/framework/AudioNode.h"
#include "sensorhub/framework/snx.h"

// Ahead of each packet to the host: the newest frames' time and byte position.
struct [[gnu::packed]] AudioStreamBlock {
    uint64_t timestamp;
    uint64_t bytePosition;
    uint32_t length;  // Payload bytes + 20.
};
static_assert(sizeof(AudioStreamBlock) == 20);

// XOR of the whole 32-bit words of a payload; a trailing remainder is left out.
uint32_t audio_check_word(const void* payload, uint32_t bytes);

// Fills a 36-byte audio packet header.
void audio_subpacket_init(SubPacket* header, uint32_t node, uint32_t type, uint32_t sequence,
                          uint64_t timestamp, const void* payload, uint32_t payloadBytes);

class TovraVGLAudioLocalCircularBuffer {
public:
    // Zeroes then fills the storage with 0xA0; 0xe00002c2 for missing or empty storage.
    SNXStatus init(SNXServiceRecord* record, const TovraVGLAudioDataPacker* packer, void* storage,
                   uint32_t elementSize, uint32_t elementCount);
    void reset();
    // Packs the frames into the ring, wrapping at the capacity.
    void write(const void* frames, uint32_t bytes, uint64_t timestamp, uint64_t bytePosition);
    bool holdsData() const { return wrapped_ || write_ > 0; }
    // The filled part, oldest first: up to two pieces.
    uint32_t pieces(SNXIovec out[2]) const;

    SNXServiceRecord* record() const { return record_; }
    uint64_t timestamp() const { return timestamp_; }
    uint64_t bytePosition() const { return bytePosition_; }
    uint32_t capacity() const { return capacity_; }
    uint32_t writePosition() const { return write_; }
    bool wrapped() const { return wrapped_ != 0; }

private:
    SNXServiceRecord* record_ = nullptr;
    const TovraVGLAudioDataPacker* packer_ = nullptr;
    uint64_t timestamp_ = 0;
    uint64_t bytePosition_ = 0;
    uint8_t* base_ = nullptr;
    uint32_t write_ = 0;
    uint32_t size_ = 0;
    uint32_t capacity_ = 0;
    uint32_t wrapped_ = 0;
};

// Sends a history buffer's content as one packet: the sequenced form (code 32, with a type-5
// audio header) or the plain form (code 238). The send's status is returned.
SNXStatus audio_send_history(const TovraVGLAudioLocalCircularBuffer& history,
                             SharedMemoryEndpoint* endpoint, bool sequenced);

namespace MailboxProperties {
enum : uint32_t {
    kPayloadCapacity = 200,
    kPacketNode = 201,
    kGatingClient = 300,
};
}  // namespace MailboxProperties

class TovraVGLAudioMailbox : public TovraVGLAudioNode {
public:
    // `packet` has room for a stream block, a SubPacket and `capacity` payload bytes.
    TovraVGLAudioMailbox(uint32_t id, TovraVGLAudioPropertyTable& table,
                         const AudioNodeConnections& connections, uint8_t* packet,
                         uint32_t capacity, uint32_t packetNode,
                         TovraVGLAudioLocalCircularBuffer* history = nullptr,
                         const TovraVGLAudioDataPacker* historyPacker = nullptr,
                         void* historyStorage = nullptr, uint32_t elementSize = 0,
                         uint32_t elementCount = 0);

    SNXStatus init(AudioNodeProvider* provider, RunLoop* loop) override;
    SNXStatus messageHook(void* endpoint, uint32_t type, uint64_t a, uint64_t b) override;
    uint32_t sequence() const { return mSequence; }

protected:
    SNXStatus _performStateChange(uint32_t type, bool* pending) override;
    uint32_t _getOutputFramesAvailable() override;
    SNXStatus _writeOutputFrames(const void* frames, uint32_t count, uint64_t time,
                                 uint64_t sampleTime, uint32_t stop) override;
    virtual SNXStatus _dispatchLiveData();
    SNXStatus deliver();

    uint8_t* mPacket;  // Stream block, SubPacket, payload.
    uint32_t mRecordLength = 0;
    TovraVGLAudioLocalCircularBuffer* mHistory;
    uint64_t mLastFailureLog = 0;
    uint32_t mSequence = 0;

private:
    const TovraVGLAudioDataPacker* mHistoryPacker;
    void* mHistoryStorage;
    uint32_t mElementSize;
    uint32_t mElementCount;
};

class TovraVGLAudioOnDemandMailbox final : public TovraVGLAudioMailbox {
public:
    using TovraVGLAudioMailbox::TovraVGLAudioMailbox;
    void setGatingClient(uint32_t id) { setValue(MailboxProperties::kGatingClient, id); }
    SNXStatus messageHook(void*, uint32_t, uint64_t, uint64_t) override { return kSNXSuccess; }

protected:
    SNXStatus _requestStateChange(uint32_t client, uint32_t state, bool* pending) override;
    SNXStatus _dispatchLiveData() override;

private:
    uint8_t mHistoryPending = 0;
};

namespace DataCallbackProperties {
enum : uint32_t {
    kRingBytes = 200,
    kRingPackets = 201,
    kCallback = 202,
};
}  // namespace DataCallbackProperties

// The record of property 202: a firmware function and its context.
struct AudioDataCallbackRecord {
    uint64_t callback;  // uint32_t (*)(uint64_t context, const void* packet, uint32_t length,
                        //              uint64_t time, uint64_t sampleTime)
    uint64_t context;
};
static_assert(sizeof(AudioDataCallbackRecord) == 16);
using AudioDataCallback = uint32_t (*)(uint64_t context, const void* packet, uint32_t length,
                                       uint64_t time, uint64_t sampleTime);

class TovraVGLDataCallback final : public TovraVGLAudioNode {
public:
    static constexpr uint32_t kClass = platform::FourCC("call");

    TovraVGLDataCallback(uint32_t id, TovraVGLAudioPropertyTable& table,
                         const AudioNodeConnections& connections, uint8_t* ring, uint32_t stride,
                         uint32_t packets, const TovraVGLAudioDataPacker* packer);
    uint32_t index() const { return mIndex; }

protected:
    SNXStatus _performStateChange(uint32_t type, bool* pending) override;
    uint32_t _getOutputFramesAvailable() override;
    SNXStatus _writeOutputFrames(const void* frames, uint32_t count, uint64_t time,
                                 uint64_t sampleTime, uint32_t stop) override;

private:
    uint8_t* mRing;
    uint32_t mStride;
    uint32_t mIndex = 0;
    uint8_t mRestart = 0;
    AudioDataCallbackRecord mCallback{};
    uint32_t mOutChannels = 1;
    uint32_t mOutBytesPerChannel;
    const TovraVGLAudioDataPacker* mPacker;
};
