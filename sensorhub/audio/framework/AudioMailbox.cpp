#include "sensorhub/audio/framework/AudioMailbox.h"

#include <cstring>

#include "sensorhub/audio/framework/AudioLog.h"
#include "sensorhub/framework/RunLoop.h"
#include "sensorhub/framework/endpoints/EndpointAdapter.h"
#include "sensorhub/framework/endpoints/SharedMemoryEndpoint.h"
#include "sensorhub/framework/snx.h"

namespace {

constexpr const char* kLogSource = "AudioMailbox";
using namespace AudioNodeStates;
namespace P = AudioNodeProperties;
namespace M = MailboxProperties;

constexpr uint64_t kFailureLogInterval = 7000000;  // µs between two failure lines.
constexpr uint8_t kHistoryFill = 0xA0;
constexpr uint32_t kHistoryPacketType = 5;

// One counter for every sequenced history packet.
uint32_t sHistorySequence = 0;

}  // namespace

uint32_t audio_check_word(const void* payload, uint32_t bytes) {
    uint32_t check = 0;
    const auto* p = static_cast<const uint8_t*>(payload);
    for (uint32_t i = 0; i + 4 <= bytes; i += 4)
        check ^= SNX_read<uint32_t>(p, i);
    return check;
}

void audio_subpacket_init(SubPacket* header, uint32_t node, uint32_t type, uint32_t sequence,
                          uint64_t timestamp, const void* payload, uint32_t payloadBytes) {
    *header = {};
    header->node = node;
    header->type = type;
    header->sequence = sequence;
    header->timestamp = timestamp;
    header->check = payload ? audio_check_word(payload, payloadBytes) : 0;
    header->totalLength = sizeof(SubPacket) + payloadBytes;
}

// The history.

SNXStatus TovraVGLAudioLocalCircularBuffer::init(SNXServiceRecord* record,
                                                 const TovraVGLAudioDataPacker* packer,
                                                 void* storage, uint32_t elementSize,
                                                 uint32_t elementCount) {
    constexpr const char* kLogSource = "AudioLocalCircularBuffer";
    if (!storage)
        return AUDIO_NULL("buf", kSNXErrorBadArgument);
    if (elementSize == 0)
        return AUDIO_COND("!(0 == elemSize)", kSNXErrorBadArgument);
    if (elementCount == 0)
        return AUDIO_COND("!(0 == num_elems)", kSNXErrorBadArgument);
    record_ = record;
    packer_ = packer;
    size_ = elementSize * elementCount;
    std::memset(storage, 0, size_);
    capacity_ = size_ & ~1u;
    base_ = static_cast<uint8_t*>(storage);
    reset();
    return kSNXSuccess;
}

void TovraVGLAudioLocalCircularBuffer::reset() {
    write_ = 0;
    wrapped_ = 0;
    if (base_)
        std::memset(base_, kHistoryFill, size_);
}

void TovraVGLAudioLocalCircularBuffer::write(const void* frames, uint32_t bytes, uint64_t timestamp,
                                             uint64_t bytePosition) {
    if (!base_ || !packer_)
        return;
    timestamp_ = timestamp;
    bytePosition_ = bytePosition;
    const uint32_t start = write_;
    const auto* in = static_cast<const uint8_t*>(frames);
    uint32_t left = bytes;
    while (left > 0) {
        uint32_t consumed = left;
        uint32_t produced = capacity_ - write_;
        packer_->pack(in, &consumed, base_ + write_, &produced);
        // The capacity is even and output frames are whole, so a step that moves nothing
        // means the packer and the buffer disagree.
        if (consumed == 0)
            audio_panic("AudioLocalCircularBuffer: no progress");
        in += consumed;
        left -= consumed;
        write_ = (write_ + produced) % capacity_;
        if (write_ <= start)
            wrapped_ = 1;
    }
}

uint32_t TovraVGLAudioLocalCircularBuffer::pieces(SNXIovec out[2]) const {
    if (wrapped_) {
        out[0] = {base_ + write_, capacity_ - write_};
        out[1] = {base_, write_};
        return 2;
    }
    out[0] = {base_, write_};
    out[1] = {base_, 0};  // An empty piece, but one that points somewhere.
    return 1;
}

SNXStatus audio_send_history(const TovraVGLAudioLocalCircularBuffer& history,
                             SharedMemoryEndpoint* endpoint, bool sequenced) {
    SNXIovec payload[2];
    history.pieces(payload);
    const uint32_t length = static_cast<uint32_t>(payload[0].length + payload[1].length);
    const AudioStreamBlock block{history.timestamp(), history.bytePosition(), length + 20};
    SNXSubPacketHeader header;
    if (sequenced) {
        SubPacket packet;
        const uint64_t now = SNX_get_current_timestamp();
        audio_subpacket_init(&packet, 0, kHistoryPacketType, sHistorySequence++, now, nullptr, 0);
        SNX_subpacket_header_init(&header, kAudioRecordHistory, length + sizeof(SubPacket));
        header.timestamp = now;
        const SNXIovec pieces[5] = {{&header, sizeof header},
                                    {&packet, sizeof packet},
                                    {&block, sizeof block},
                                    payload[0],
                                    payload[1]};
        return SNX_endpoint_send(endpoint, history.record(), pieces, 5);
    }
    SNX_subpacket_header_init(&header, kAudioRecordLive, length + sizeof block);
    header.timestamp = SNX_get_current_timestamp();
    const SNXIovec pieces[4] = {
        {&header, sizeof header}, {&block, sizeof block}, payload[0], payload[1]};
    // Straight to the transport: while the host sleeps it may wait in the history ring.
    if (!endpoint || !endpoint->adapter())
        return kSNXErrorGeneral;
    return endpoint->adapter()->send(history.record(), 0, kSendHistory | kSendBypassHistory, pieces,
                                     4)
               ? kSNXSuccess
               : kSNXErrorGeneral;
}

// The mailbox.

TovraVGLAudioMailbox::TovraVGLAudioMailbox(uint32_t id, TovraVGLAudioPropertyTable& table,
                                           const AudioNodeConnections& connections, uint8_t* packet,
                                           uint32_t capacity, uint32_t packetNode,
                                           TovraVGLAudioLocalCircularBuffer* history,
                                           const TovraVGLAudioDataPacker* historyPacker,
                                           void* historyStorage, uint32_t elementSize,
                                           uint32_t elementCount)
    : TovraVGLAudioNode(id, platform::FourCC("mbox"), table, false, connections),
      mPacket(packet),
      mHistory(history),
      mHistoryPacker(historyPacker),
      mHistoryStorage(historyStorage),
      mElementSize(elementSize),
      mElementCount(elementCount) {
    setValue(M::kPayloadCapacity, capacity);
    setValue(M::kPacketNode, packetNode);
}

SNXStatus TovraVGLAudioMailbox::init(AudioNodeProvider* provider, RunLoop* loop) {
    if (const SNXStatus s = TovraVGLAudioNode::init(provider, loop))
        return AUDIO_EXP("super::init(inProvider, inRunLoop)", s);
    if (value(P::kDeviceDownstreamDeviceCount) != 0)
        return AUDIO_COND(
            "0 == mPropertyTable[AudioNodeProperties::kDeviceDownstreamDeviceCount]"
            ".value",
            kSNXErrorUnsupported);
    if (value(P::kDeviceUpstreamDeviceCount) != 1)
        return AUDIO_COND(
            "1 == mPropertyTable[AudioNodeProperties::kDeviceUpstreamDeviceCount]"
            ".value",
            kSNXErrorUnsupported);
    // A history that cannot be set up stays empty; the live stream goes on without it.
    if (mHistory)
        mHistory->init(provider->serviceRecord(), mHistoryPacker, mHistoryStorage, mElementSize,
                       mElementCount);
    return kSNXSuccess;
}

SNXStatus TovraVGLAudioMailbox::messageHook(void* endpoint, uint32_t type, uint64_t a, uint64_t) {
    if (type == 2 && a == 3 && mHistory && endpoint)
        audio_send_history(*mHistory, static_cast<SharedMemoryEndpoint*>(endpoint), false);
    return kSNXSuccess;
}

SNXStatus TovraVGLAudioMailbox::_performStateChange(uint32_t type, bool* pending) {
    if (type == kDownToPowered && mHistory)
        mHistory->reset();
    if (type == kUpToRunning)
        mLastFailureLog = 0;
    if (const SNXStatus s = TovraVGLAudioNode::_performStateChange(type, pending))
        return AUDIO_EXP("super::_performStateChange(inType, outPending)", s);
    return kSNXSuccess;
}

uint32_t TovraVGLAudioMailbox::_getOutputFramesAvailable() {
    const uint32_t frame = mUpstreamFormat.frameBytes();
    return frame ? value(M::kPayloadCapacity) / frame : 0;
}

SNXStatus TovraVGLAudioMailbox::_writeOutputFrames(const void* frames, uint32_t frameCount,
                                                   uint64_t time, uint64_t sampleTime, uint32_t) {
    SNXStatus status = kSNXSuccess;
    const uint32_t bytes = frameCount * mUpstreamFormat.frameBytes();
    if (!frames)
        status = kSNXErrorInternal;
    else {
        count(P::kIOCycleCount, 1);
        ++mSequence;
        if (bytes > value(M::kPayloadCapacity))
            status = kSNXErrorNoMemory;
    }
    if (status == kSNXSuccess) {
        auto* header = reinterpret_cast<SubPacket*>(mPacket + sizeof(AudioStreamBlock));
        std::memcpy(mPacket + sizeof(AudioStreamBlock) + sizeof(SubPacket), frames, bytes);
        audio_subpacket_init(header, value(M::kPacketNode), kSubPacketSamples, mSequence, time,
                             mPacket + sizeof(AudioStreamBlock) + sizeof(SubPacket), bytes);
        mRecordLength = header->totalLength + sizeof(AudioStreamBlock);
        const AudioStreamBlock block{
            time, uint64_t{mUpstreamFormat.channels} * sampleTime * mUpstreamFormat.bytesPerSample,
            mRecordLength};
        std::memcpy(mPacket, &block, sizeof block);
        count(P::kBytesWritten, bytes);
        status = _dispatchLiveData();
        if (status == kSNXSuccess && mHistory)
            mHistory->write(frames, bytes, time, block.bytePosition);
    }
    if (status != kSNXSuccess) {
        const uint64_t now = SNX_get_current_timestamp();
        if (mLastFailureLog == 0 || now - mLastFailureLog >= kFailureLogInterval) {
            mLastFailureLog = now ? now : 1;
            AUDIO_LOG("%s::%s(%p %d %lld %lld) {pckt %p} fail, st %#x", "Mbox",
                      "_writeOutputFrames", frames, static_cast<int>(frameCount),
                      static_cast<long long>(time), static_cast<long long>(sampleTime), mPacket,
                      status);
        }
    }
    return status;
}

SNXStatus TovraVGLAudioMailbox::deliver() {
    SNXServiceRecord* record = mProvider ? mProvider->serviceRecord() : nullptr;
    if (!record)
        return AUDIO_NULL("provider", kSNXErrorInternal);
    SNX_service_notify_clients(record, kAudioRecordLive, 0, SNX_read<uint64_t>(mPacket), mPacket,
                               mRecordLength);
    return kSNXSuccess;
}

SNXStatus TovraVGLAudioMailbox::_dispatchLiveData() {
    return deliver();
}

SNXStatus TovraVGLAudioOnDemandMailbox::_requestStateChange(uint32_t client, uint32_t state,
                                                            bool* pending) {
    if (client == value(M::kGatingClient)) {
        TovraVGLAudioClientInfo::Slot* slot = nullptr;
        if (const SNXStatus s = mClientInfo.findClientInfoByIdentifier(client, &slot))
            return s;
        if (state == kRunning && slot->requested != kRunning)
            mHistoryPending = 1;
        else if (state != kRunning && slot->requested == kRunning)
            mHistoryPending = 0;
    }
    return TovraVGLAudioNode::_requestStateChange(client, state, pending);
}

SNXStatus TovraVGLAudioOnDemandMailbox::_dispatchLiveData() {
    if (!mProvider || !mProvider->serviceRecord())
        return AUDIO_NULL("provider", kSNXErrorInternal);
    TovraVGLAudioClientInfo::Slot* slot = nullptr;
    if (const SNXStatus s = mClientInfo.findClientInfoByIdentifier(value(M::kGatingClient), &slot))
        return s;
    if (slot->requested != kRunning)
        return kSNXSuccess;
    if (mHistoryPending && mHistory && mHistory->holdsData())
        audio_send_history(*mHistory, mProvider->serviceEndpoint(), true);
    mHistoryPending = 0;
    return deliver();
}

// The data callback.

TovraVGLDataCallback::TovraVGLDataCallback(uint32_t id, TovraVGLAudioPropertyTable& table,
                                           const AudioNodeConnections& connections, uint8_t* ring,
                                           uint32_t stride, uint32_t packets,
                                           const TovraVGLAudioDataPacker* packer)
    : TovraVGLAudioNode(id, kClass, table, false, connections),
      mRing(ring),
      mStride(stride),
      mOutBytesPerChannel(packer ? packer->outFrameBytes() : 2),
      mPacker(packer) {
    setValue(DataCallbackProperties::kRingBytes, stride * packets);
    setValue(DataCallbackProperties::kRingPackets, packets);
    mPropertyTable[DataCallbackProperties::kCallback].setData(&mCallback, sizeof mCallback,
                                                              PropertyDescriptor::kReadWrite);
}

SNXStatus TovraVGLDataCallback::_performStateChange(uint32_t type, bool* pending) {
    if (type == kUpToRunning) {
        mIndex = 0;
        mRestart = 0;
    }
    return TovraVGLAudioNode::_performStateChange(type, pending);
}

uint32_t TovraVGLDataCallback::_getOutputFramesAvailable() {
    const uint32_t frame = mOutChannels * mOutBytesPerChannel;
    return frame && mStride > sizeof(SubPacket) ? (mStride - sizeof(SubPacket)) / frame : 0;
}

SNXStatus TovraVGLDataCallback::_writeOutputFrames(const void* frames, uint32_t frameCount,
                                                   uint64_t time, uint64_t sampleTime, uint32_t) {
    count(P::kIOCycleCount, 1);
    if (!mCallback.callback)
        return kSNXSuccess;
    if (!mRing || mIndex >= value(DataCallbackProperties::kRingPackets))
        return AUDIO_NULL("outBuffer", kSNXErrorNoResources);
    if (mStride < sizeof(SubPacket))
        return AUDIO_NULL("outPacket", kSNXErrorInternal);
    uint8_t* packet = mRing + mIndex * mStride;
    uint8_t* payload = packet + sizeof(SubPacket);
    uint32_t in = frameCount * mUpstreamFormat.frameBytes();
    uint32_t out = mStride - sizeof(SubPacket);
    if (mPacker)
        mPacker->pack(frames, &in, payload, &out);
    else {
        out = in < out ? in : out;
        std::memcpy(payload, frames, out);
    }
    auto* header = reinterpret_cast<SubPacket*>(packet);
    audio_subpacket_init(header, getIdentifier(), kSubPacketSamples, 0, time, payload, out);
    reinterpret_cast<AudioDataCallback>(static_cast<uintptr_t>(mCallback.callback))(
        mCallback.context, packet, header->totalLength, time, sampleTime);
    count(P::kBytesWritten, out);
    mIndex = (mIndex + 1) % value(DataCallbackProperties::kRingPackets);
    return kSNXSuccess;
}
