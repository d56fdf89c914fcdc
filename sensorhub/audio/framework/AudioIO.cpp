/*
 * Moves audio frames from one upstream node to the downstream nodes, driven by events or by a
 * periodic timer. An event runs a limited number of passes, each reading into a single shared
 * buffer and writing the same frames to every sink, and does nothing unless the node is in
 * kRunning. Pre-warm and IO-running changes made on the node spread along the path in both
 * directions. A wake hint sets those two properties and then reports to the host. The timer
 * variant signals an event when its tick comes from another run loop, so passes stay on the audio
 * loop.
 */
#include "sensorhub/audio/framework/AudioIO.h"

#include <cstring>

#include "sensorhub/abi/audio.h"
#include "sensorhub/audio/framework/AudioLog.h"
#include "sensorhub/audio/framework/AudioMailbox.h"
#include "sensorhub/framework/snx.h"

namespace {

constexpr const char* kLogSource = "AudioIO";
using namespace AudioNodeStates;
namespace P = AudioNodeProperties;
namespace IO = IOHandlerProperties;

constexpr uint32_t kNotRunningLogEvery = 100;  // Events between two not-running lines.
constexpr uint32_t kWakeHintPacketType = 2;
constexpr uint16_t kWakeHintCode = 32;

// One counter for the wake-hint packets of every IO handler.
uint32_t sWakeHintSequence = 0;

}  // namespace

// The IO handler.

SNXStatus TovraVGLAudioIOHandler::_setProperty(uint32_t id, const void* data, uint32_t size) {
    // Only the gesture property has rules of its own; everything else goes straight to the base
    // node.
    if (id != IO::kListeningOnGesture)
        return TovraVGLAudioNode::_setProperty(id, data, size);
    if (!data || size != sizeof(uint32_t))
        return AUDIO_COND("!(sizeof(uint32_t) != inPropertyDataSize)", kSNXErrorBadArgument);
    // A node without the support flag refuses every value here, 0 included.
    if (value(IO::kSupportsListeningOnGestureProp) == 0)
        return AUDIO_COND(
            "mPropertyTable[IOHandlerProperties::kSupportsListeningOnGestureProp]"
            ".value",
            kSNXErrorUnsupported);
    // Registration comes before the value is stored: if it fails, the property keeps its old value
    // and wakeHint stays disarmed. Values other than 1 are stored without registering.
    if (SNX_read<uint32_t>(data) == 1 && mProvider)
        if (const SNXStatus s = mProvider->registerForWakeHint())
            return AUDIO_EXP("getProvider()->registerForWakeHint()", s);
    return TovraVGLAudioNode::_setProperty(id, data, size);
}

SNXStatus TovraVGLAudioIOHandler::wakeHint() {
    // A hint that arrives while the node is not listening is no error, and it changes nothing.
    if (value(IO::kListeningOnGesture) == 0) {
        audio_profile(33, getIdentifier(), 0, 0, 0);
        return kSNXSuccess;
    }
    audio_profile(32, getIdentifier(), 0, 0, 0);
    // Pre-warming has to succeed before IO is started. If either write fails, no packet is sent.
    if (const SNXStatus s = setProperty(P::kPreWarmed, 1u))
        return AUDIO_EXP("setProperty(AudioNodeProperties::kPreWarmed, true)", s);
    if (const SNXStatus s = setProperty(P::kIORunning, 1u))
        return AUDIO_EXP("setProperty(AudioNodeProperties::kIORunning, true)", s);
    // This is the result when there is no provider or endpoint to send through; the IO started
    // above keeps running in that case.
    SNXStatus status = kSNXErrorInternal;
    if (mProvider && mProvider->serviceEndpoint()) {
        // The packet carries the full 32-bit sequence and the header only its low 16 bits, so
        // 65541 appears there as 5. One timestamp is shared by both, so they agree.
        const uint32_t sequence = sWakeHintSequence++;
        const uint64_t now = SNX_get_current_timestamp();
        SNXSubPacketHeader header;
        SNX_subpacket_header_init(&header, kWakeHintCode, sizeof(SubPacket), kSubPacketData,
                                  sequence & 0xFFFF);
        header.timestamp = now;
        SubPacket packet;
        audio_subpacket_init(&packet, getIdentifier(), kWakeHintPacketType, sequence, now, nullptr,
                             0);
        const SNXIovec pieces[2] = {{&header, sizeof header}, {&packet, sizeof packet}};
        status =
            SNX_endpoint_send(mProvider->serviceEndpoint(), mProvider->serviceRecord(), pieces, 2);
    }
    audio_profile(33, getIdentifier(), status, 0, 0);
    return status;
}

// The event IO.

TovraVGLAudioEventIO::TovraVGLAudioEventIO(uint32_t id, uint32_t nodeClass,
                                           TovraVGLAudioPropertyTable& table,
                                           const AudioNodeConnections& connections, void* buffer,
                                           uint32_t bufferBytes, uint32_t passesPerEvent)
    : TovraVGLAudioIOHandler(id, nodeClass, table, true, connections),
      mAudioBuffer(static_cast<uint8_t*>(buffer)),
      mAudioBufferSizeBytes(bufferBytes),
      mMaxPasses(passesPerEvent) {}

SNXStatus TovraVGLAudioEventIO::init(AudioNodeProvider* provider, RunLoop* loop) {
    if (!loop)
        return AUDIO_NULL("inRunLoop", kSNXErrorNoResources);
    // Exactly one source is required because eventEntry reads from upstream(0) alone.
    if (value(P::kDeviceUpstreamDeviceCount) != 1)
        return AUDIO_COND(
            "1 == mPropertyTable[AudioNodeProperties::kDeviceUpstreamDeviceCount]"
            ".value",
            kSNXErrorUnsupported);
    if (!mAudioBuffer)
        return AUDIO_NULL("mAudioBuffer", kSNXErrorNoResources);
    if (mAudioBufferSizeBytes == 0)
        return AUDIO_COND("!(0 == mAudioBufferSizeBytes)", kSNXErrorNoResources);
    if (!eventSource())
        return AUDIO_NULL("rles", kSNXErrorNoResources);
    // The loop gets the source only after all the checks above, so a node refused by them leaves
    // nothing behind in the loop.
    loop->addSource(eventSource());
    setValue(NodeProperties::kAttachable, 1);
    if (const SNXStatus s = TovraVGLAudioNode::init(provider, loop))
        return AUDIO_EXP("super::init(inProvider, inRunLoop)", s);
    return kSNXSuccess;
}

SNXStatus TovraVGLAudioEventIO::_setProperty(uint32_t id, const void* data, uint32_t size) {
    // The node takes the value first, so one that it refuses never reaches its neighbours.
    if (const SNXStatus s = TovraVGLAudioIOHandler::_setProperty(id, data, size))
        return AUDIO_EXP("super::_setProperty(inProperty, inPropertyData, inPropertySize)", s);
    if (id != P::kPreWarmed && id != P::kIORunning)
        return kSNXSuccess;
    // Upstream goes first, and its failure keeps the change from going downstream.
    if (const SNXStatus s = _propagatePropertyChangeUpstream(id, data, size))
        return s;
    return _propagatePropertyChangeDownstream(id, data, size);
}

void TovraVGLAudioEventIO::eventEntry() {
    if (state() != kRunning) {
        // The first event logs and leaves the counter at 99, the next 99 count it down to 0, and
        // the 101st logs again.
        if (mLogCounter == 0) {
            mLogCounter = kNotRunningLogEvery;
            AUDIO_LOG("EventIO::eventEntry('%s') Node not in running state",
                      audio_fourcc(getIdentifier()).text);
        }
        --mLogCounter;
        return;
    }
    LockGuard guard(&mLock);
    // The downstream format decides the frame size, with the upstream one used when it gives 0. If
    // both give 0 the event ends here, before the division below.
    const uint32_t frame = mDownstreamFormat.frameBytes() ? mDownstreamFormat.frameBytes()
                                                          : mUpstreamFormat.frameBytes();
    if (frame == 0)
        return;
    // A 1920-byte buffer with 4-byte frames holds 480, so a pass with fewer than 60 frames is left
    // for a later event. The separate test for 0 is needed because a capacity below 8 makes that
    // limit 0.
    const uint32_t capacity = mAudioBufferSizeBytes / frame;
    bool stop = false;
    // The limit on passes keeps a fast source from holding the run loop in a single event.
    for (uint32_t pass = 0; pass < mMaxPasses; ++pass) {
        const uint32_t readBefore = value(P::kBytesRead);
        count(P::kIOCycleCount, 1);
        std::memset(mAudioBuffer, 0, mAudioBufferSizeBytes);
        TovraVGLAudioNode* source = upstream(0);
        if (!source)
            break;
        uint32_t n = source->getInputFramesAvailable(&stop);
        if (n > capacity)
            n = capacity;
        // Cuts n to the sink with the least room, so every sink can take the same frames from the
        // one buffer.
        for (uint32_t i = 0; i < value(P::kDeviceDownstreamDeviceCount); ++i)
            if (TovraVGLAudioNode* sink = downstream(i)) {
                const uint32_t room = sink->getOutputFramesAvailable();
                if (room < n)
                    n = room;
            }
        // Short input is no error: the next event takes it.
        if (n < capacity / 8 || n == 0)
            break;
        uint64_t time = 0, sampleTime = 0;
        // Nothing is counted or passed on when the read fails, and the event ends.
        if (source->readInputFrames(mAudioBuffer, n, &time, &sampleTime) != kSNXSuccess)
            break;
        count(P::kBytesRead, n * frame);
        for (uint32_t i = 0; i < value(P::kDeviceDownstreamDeviceCount); ++i)
            if (TovraVGLAudioNode* sink = downstream(i)) {
                // The result of a sink is not looked at, so one that refuses does not keep the
                // frames from the others. The stop flag travels with the last frames.
                sink->writeOutputFrames(mAudioBuffer, n, time, sampleTime, stop ? 1 : 0);
                // Counted once for each sink: 1920 bytes read with two sinks add 3840 here.
                count(P::kBytesWritten, n * frame);
            }
        if (stop || value(P::kBytesRead) == readBefore)
            break;
    }
    // The input has given its last frames: the path's IO stops, upstream and downstream.
    if (stop) {
        // The virtual _setProperty stores the 0 in this node and then passes it on. mLock is still
        // held, as the guard lasts to the end of the function.
        const uint32_t off = 0;
        _setProperty(P::kIORunning, &off, sizeof off);
    }
}

// The timer event IO.

TovraVGLAudioTimerEventIO::TovraVGLAudioTimerEventIO(uint32_t id, uint32_t nodeClass,
                                                     TovraVGLAudioPropertyTable& table,
                                                     const AudioNodeConnections& connections,
                                                     void* buffer, uint32_t bufferBytes,
                                                     uint32_t passesPerEvent, uint32_t periodMs)
    : TovraVGLAudioEventIO(id, nodeClass, table, connections, buffer, bufferBytes, passesPerEvent),
      mPeriodMs(periodMs) {}

// Callback of the client, with the node as its context. It may run on the audio loop or on another
// one, and the loop check decides whether the pass can run directly.
void TovraVGLAudioTimerEventIO::tick(void* node, uint64_t) {
    auto* self = static_cast<TovraVGLAudioTimerEventIO*>(node);
    // The client's own timer fires on the audio run loop: the pass runs at once. A tick from
    // another loop hands the pass to the audio loop through the pump's event.
    if (RunLoop::current() == self->mEvent.loop)
        self->eventEntry();
    else
        self->mEvent.signal();
}

// Runs on the loop that owns the event, which is how a tick from elsewhere gets its pass.
void TovraVGLAudioTimerEventIO::run(void* node, RunLoopCallbackEvent*) {
    static_cast<TovraVGLAudioTimerEventIO*>(node)->eventEntry();
}

SNXStatus TovraVGLAudioTimerEventIO::init(AudioNodeProvider* provider, RunLoop* loop) {
    // The event is set up before the base init, which insists on an event source and adds it to
    // the loop. A null loop skips the client here and is refused by the base.
    mEvent.init(run, this);
    // The client's own timer runs on the audio run loop, beside the pump it ticks; a tick from
    // sensor samples comes from another loop and only signals the pump's event.
    if (loop)
        mClient.init(loop);
    if (const SNXStatus s = TovraVGLAudioEventIO::init(provider, loop))
        return AUDIO_EXP("super::init(inProvider, inRunLoop)", s);
    return kSNXSuccess;
}

// Does its work only once, so both ready and _startAudio can call it: whichever comes first
// registers, and the other finds it done.
void TovraVGLAudioTimerEventIO::registerClient() {
    if (mRegistered)
        return;
    // Starting the client arms its timer: it stays quiet until the node runs.
    mClient.start(tick, nullptr, this, SNX_service_named("accel"), uint64_t{mPeriodMs} * 1000, 0);
    // Undoes the arming but keeps the callback and context that start stored; _startAudio arms the
    // client again.
    SNX_timer_cancel(&mClient.tickTimer);
    mClient.state = 0;
    mRegistered = 1;
}

SNXStatus TovraVGLAudioTimerEventIO::ready(RunLoop* loop) {
    TovraVGLAudioEventIO::ready(loop);
    if (!mRunning)
        registerClient();
    return kSNXSuccess;
}

// The timer is stopped or started before the base class makes the change. If that fails, the base
// is not called and the node does not take the step.
SNXStatus TovraVGLAudioTimerEventIO::_performStateChange(uint32_t type, bool* pending) {
    if (type == kDownToPowered)
        if (const SNXStatus s = _stopAudio(pending))
            return AUDIO_EXP("_stopAudio(outPending)", s);
    if (type == kUpToRunning)
        if (const SNXStatus s = _startAudio(pending))
            return AUDIO_EXP("_startAudio(outPending)", s);
    if (const SNXStatus s = TovraVGLAudioEventIO::_performStateChange(type, pending))
        return AUDIO_EXP("super::_performStateChange(inTy, outPending)", s);
    return kSNXSuccess;
}

SNXStatus TovraVGLAudioTimerEventIO::_startAudio(bool* pending) {
    *pending = false;
    // Covers a node that gets here without having been registered by ready.
    registerClient();
    // With the counter at 0, the first event that finds the node not running is logged at once.
    mLogCounter = 0;
    // Milliseconds to microseconds, so 10 becomes 10000. The widening comes before the
    // multiplication, which therefore cannot overflow 32 bits.
    mClient.interval = uint64_t{mPeriodMs} * 1000;
    if (mClient.interval == 0)
        SNX_panic_with_location("SystickClient", 101, 0);
    if (!mClient.tickCallback)
        SNX_panic_with_location("SystickClient", 102, 0);
    mRunning = 1;
    mClient.flags = 0;
    mClient.state = 1;
    // The sensor's period is asked for once and kept for later starts. A missing service or a
    // failed read is stored as 0, and the start goes on.
    if (mSensorPeriod == kPeriodUnread) {
        uint32_t period = 0;
        uint32_t size = sizeof period;
        SNXServiceRecord* accel = SNX_service_named("accel");
        if (!accel || SNX_service_get_property(accel, 64, &period, &size, nullptr) != kSNXSuccess)
            period = 0;
        mSensorPeriod = period;
    }
    // The interval has to be settled before the first tick is scheduled from it.
    mClient.setInterval(mSensorPeriod);
    mClient.scheduleNext(SNX_get_current_timestamp());
    mEvent.setEnabled(true);
    return kSNXSuccess;
}

SNXStatus TovraVGLAudioTimerEventIO::_stopAudio(bool* pending) {
    *pending = false;
    // Drops a pass that was signalled but has not run yet, before the timer that could cause more
    // is cancelled.
    mEvent.clearPending();
    SNX_timer_cancel(&mClient.tickTimer);
    // A stopped client ignores sensor samples and interval changes until the next start.
    mClient.state = 0;
    // mRegistered stays set, so the next start arms the same client without registering it again.
    mRunning = 0;
    mClient.flags = 0;
    return kSNXSuccess;
}
