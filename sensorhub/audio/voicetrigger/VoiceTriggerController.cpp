#include "sensorhub/audio/voicetrigger/VoiceTriggerController.h"

#include <cstring>

#include "sensorhub/framework/snx.h"

const char kVoiceTriggerVersion[] =
    "TovraVGLVoiceTriggerController v11.5 built: Jan 15 202600:07:08";

namespace {

constexpr const char* kFile = "TovraVGLVoiceTriggerController";

SNXStatus Failed(uint32_t line, const char* function, SNXStatus status) {
    SNX_log(3, kFile, line, "failed, status: 0x%x, %s(), line %d: ", status, function, line);
    return status;
}
SNXStatus Condition(uint32_t line, const char* expression, const char* function, SNXStatus status) {
    SNX_log(3, kFile, line, "condition \"%s\" failed, %s() line %d, status: 0x%x", expression,
            function, line, status);
    return status;
}
SNXStatus NullPointer(uint32_t line, const char* name, const char* function, SNXStatus status) {
    SNX_log(3, kFile, line, "pointer \"%s\" is null, cannot continue, %s(), line %d, status: 0x%x",
            name, function, line, status);
    return status;
}
SNXStatus Expression(uint32_t line, const char* expression, const char* function,
                     SNXStatus status) {
    if (status != kSNXSuccess)
        SNX_log(3, kFile, line, "expression \"%s\" failed, %s(), line %d, status: 0x%x", expression,
                function, line, status);
    return status;
}

// A state's four characters, unprintable ones as blanks.
struct StateText {
    char c[4];
    explicit StateText(uint32_t state) {
        for (int i = 0; i < 4; i++) {
            const char ch = static_cast<char>(state >> (24 - 8 * i));
            c[i] = ch >= 32 && ch <= 126 ? ch : ' ';
        }
    }
};

}  // namespace

TovraVGLVoiceTriggerController::TovraVGLVoiceTriggerController(TovraVGLVoiceTriggerEngine& engine,
                                                               VoiceTriggerQueue& queue,
                                                               PLX_lock& lock)
    : mEngine(engine), mQueue(queue), mLock(lock) {
    mProperties[kPropertyFeedNode] = kVTFeedNode;
    mProperties[kPropertyState] = kVTStateNull;
    mProperties[kPropertyBytesPerSample] = 2;
    mProperties[kPropertyChannels] = 1;
    mProperties[kPropertySampleRate] = kVoiceTriggerSampleRate;
}

SNXStatus TovraVGLVoiceTriggerController::resetToInit() {
    mProperties[kPropertyState] = kVTStateInit;
    return kSNXSuccess;
}

SNXStatus TovraVGLVoiceTriggerController::start(SendFunction inSendTriggerFunc, void* context) {
    if (!inSendTriggerFunc)
        return NullPointer(__LINE__, "inSendTriggerFunc", __func__, kSNXErrorBadArgument);
    uint8_t* configBuffer = mEngine.ConfigurationBuffer();
    if (!configBuffer)
        return NullPointer(__LINE__, "configBuffer", __func__, kSNXErrorNoResources);
    mProperties[kPropertyConfigBufferAddress] =
        static_cast<uint32_t>(reinterpret_cast<uintptr_t>(configBuffer));
    mProperties[kPropertyConfigBufferSize] = kVoiceTriggerConfigBufferSize;
    mSendTrigger = inSendTriggerFunc;
    mSendContext = context;
    mQueue.setCallback(&queueCallback, this);
    mProperties[kPropertyThreadPriority] = mQueue.priority();
    mProperties[kPropertyThreadStack] = mQueue.stackSize();
    mProperties[kPropertyQueued] = mQueue.count();
    mProperties[kPropertyEngineInfo] = mEngine.GetInfo();
    return kSNXSuccess;
}

SNXStatus TovraVGLVoiceTriggerController::init(RunLoop* inRunLoop) {
    mProperties[kPropertyState] = kVTStateReady;
    mRunLoop = inRunLoop;
    SNX_timer_construct(&mAutoShutOff);
    mAutoShutOff.RunLoopCallbackEvent::init(&autoShutOff, this);
    mAutoShutOff.interval = uint64_t{mEngine.GetAutoShutOffMs()} * 1000;
    mAutoShutOff.periodic = 0;
    if (inRunLoop) {
        inRunLoop->addSource(&mAutoShutOff);
        mTestHarness.mRunLoop = inRunLoop;
        SNX_timer_construct(&mTestHarness.timer);
        mTestHarness.timer.RunLoopCallbackEvent::init(&triggerTimerEntry, this);
        mTestHarness.timer.periodic = 0;
        mTestHarness.armed = false;
        inRunLoop->addSource(&mTestHarness.timer);
    } else {
        NullPointer(__LINE__, "inRunLoop", __func__, kSNXErrorBadArgument);
        SNX_log(3, kFile, __LINE__, "expression \"%s\" FAILED, %s(), line %d",
                "mTestHarness.init(runLoop)", __func__, __LINE__);
    }
    SNX_log(6, kFile, __LINE__, "VoiceTrig ready!! <%s>", kVoiceTriggerVersion);
    return kSNXSuccess;
}

SNXStatus TovraVGLVoiceTriggerController::processCommand(uint32_t command, const void* inBuffer,
                                                         uint32_t inBufferSize, void* outBuffer,
                                                         uint32_t* outBufferSize) {
    LockGuard guard(&mLock);
    switch (command) {
    case kVTCommandPing: {
        if (inBufferSize == 0)
            return kSNXSuccess;
        if (!outBuffer || !outBufferSize || !inBuffer)
            return Expression(__LINE__, "_ping(inBuffer, inBufferSize, outBuffer, outBufferSize)",
                              __func__, kSNXErrorBadArgument);
        const uint32_t n = *outBufferSize < inBufferSize ? *outBufferSize : inBufferSize;
        std::memcpy(outBuffer, inBuffer, n);
        *outBufferSize = n;
        return kSNXSuccess;
    }
    case kVTCommandHello: {
        if (!outBuffer || !outBufferSize)
            return Expression(__LINE__, "_hello(outBuffer, outBufferSize)", __func__,
                              kSNXErrorBadArgument);
        const uint32_t n = *outBufferSize < sizeof kVoiceTriggerVersion
                               ? *outBufferSize
                               : static_cast<uint32_t>(sizeof kVoiceTriggerVersion);
        std::memcpy(outBuffer, kVoiceTriggerVersion, n);
        *outBufferSize = n;
        return kSNXSuccess;
    }
    case kVTCommandConfigure:
        return Expression(__LINE__, "_configure(inBuffer, inBufferSize, outBuffer, outBufferSize)",
                          __func__, configure(inBuffer, inBufferSize, outBufferSize));
    case kVTCommandStart:
        return Expression(__LINE__, "_start()", __func__, startDetector());
    case kVTCommandReset:
        return Expression(__LINE__, "_reset()", __func__, reset());
    case kVTCommandTest:
        return Expression(__LINE__, "mTestHarness.process(inBuffer, inBufferSize)", __func__,
                          testCommand(inBuffer, inBufferSize, outBuffer, outBufferSize));
    default:
        return kSNXErrorUnsupported;
    }
}

SNXStatus TovraVGLVoiceTriggerController::configure(const void* inBuffer, uint32_t inBufferSize,
                                                    uint32_t* outBufferSize) {
    const void* source = inBuffer;
    uint32_t size = inBufferSize;
    if (size == 0) {
        // The engine re-reads the configuration it already holds.
        source = mEngine.ConfigurationBuffer();
        size = kVoiceTriggerConfigBufferSize;
    } else if (!inBuffer) {
        return NullPointer(__LINE__, "inBuffer", __func__, kSNXErrorBadArgument);
    }
    if (size > mProperties[kPropertyConfigBufferSize])
        return Condition(__LINE__, "!(inBufferSize > mProperties[kPropertyConfigBufferSize])",
                         __func__, kSNXErrorNoResources);
    const uint32_t state = mProperties[kPropertyState];
    if (state == kVTStateRunning) {
        SNX_log(4, kFile, __LINE__, "VTCntl::_configure() busy");
        return kSNXErrorBusy;
    }
    if (state != kVTStateConfigured && state != kVTStateReady) {
        const StateText t(state);
        SNX_log(4, kFile, __LINE__, "VTCntl::_configure() - offline, current state: %c%c%c%c",
                t.c[0], t.c[1], t.c[2], t.c[3]);
        return kSNXErrorOffline;
    }
    const SNXStatus status = mEngine.Initialize(source, size);
    if (status != kSNXSuccess)
        return status;
    mProperties[kPropertyState] = kVTStateConfigured;
    if (outBufferSize)
        *outBufferSize = 0;
    return kSNXSuccess;
}

SNXStatus TovraVGLVoiceTriggerController::startDetector() {
    const uint32_t state = mProperties[kPropertyState];
    if (state == kVTStateConfigured || state == kVTStateRunning) {
        mProperties[kPropertyState] = kVTStateRunning;
        return kSNXSuccess;
    }
    if (state == kVTStateReady) {
        SNX_log(4, kFile, __LINE__, "VTCntl::_start() - not configured");
        return kSNXErrorNotReady;
    }
    const StateText t(state);
    SNX_log(4, kFile, __LINE__, "VTCntl::_start() - offline, current state: %c%c%c%c", t.c[0],
            t.c[1], t.c[2], t.c[3]);
    return kSNXErrorOffline;
}

void TovraVGLVoiceTriggerController::clearStatistics() {
    for (uint32_t id : {kPropertyEarlyTriggers, kPropertyTriggers, kPropertyScore, kPropertyPackets,
                        kPropertyPayloadBytes, kPropertyPendingBytes, kPropertyBytesSinceEarly,
                        kPropertyDropped, kPropertyDroppedBytes})
        mProperties[id] = 0;
}

SNXStatus TovraVGLVoiceTriggerController::reset() {
    const uint32_t state = mProperties[kPropertyState];
    if (state == kVTStateRunning || state == kVTStateConfigured) {
        const SNXStatus status = mEngine.Reset();
        if (status != kSNXSuccess)
            return status;
        mProperties[kPropertyState] = kVTStateConfigured;
        clearStatistics();
        return kSNXSuccess;
    }
    if (state == kVTStateReady) {
        clearStatistics();
        return kSNXSuccess;
    }
    const StateText t(state);
    SNX_log(4, kFile, __LINE__, "VoiceTrig::_reset() - offline, current state: %c%c%c%c", t.c[0],
            t.c[1], t.c[2], t.c[3]);
    return kSNXErrorOffline;
}

SNXStatus TovraVGLVoiceTriggerController::testCommand(const void* inBuffer, uint32_t inBufferSize,
                                                      void* outBuffer, uint32_t* outBufferSize) {
    if (!inBuffer || inBufferSize == 0)
        return Failed(__LINE__, __func__, kSNXErrorBadArgument);
    const uint8_t* in = static_cast<const uint8_t*>(inBuffer);
    if (in[0] != 0) {
        SNX_log(4, kFile, __LINE__, "VoiceTrig: unknown test command: %d", in[0]);
        return kSNXErrorBadArgument;
    }
    // triggerAfter(seconds): an emulated trigger for the host's tests.
    const uint32_t seconds = inBufferSize > 1 ? in[1] : 0;
    if (!mTestHarness.mRunLoop)
        return NullPointer(__LINE__, "mRunLoop", __func__, kSNXErrorInternal);
    if (seconds == 0) {
        SNX_timer_stop(&mTestHarness.timer);
        mTestHarness.armed = false;
    } else {
        if (mTestHarness.armed)
            SNX_timer_stop(&mTestHarness.timer);
        mTestHarness.timer.interval = uint64_t{seconds} * 1000000;
        SNX_timer_start(&mTestHarness.timer);
        mTestHarness.armed = true;
    }
    if (outBuffer && outBufferSize && *outBufferSize >= 4) {
        std::memcpy(outBuffer, &seconds, 4);
        *outBufferSize = 4;
    }
    return kSNXSuccess;
}

SNXStatus TovraVGLVoiceTriggerController::getProperty(uint32_t id, void* out, uint32_t* size) {
    LockGuard guard(&mLock);
    if (!out || !size)
        return NullPointer(__LINE__, "outBuffer", __func__, kSNXErrorBadArgument);
    if (*size < 4)
        return Condition(__LINE__, "!(*ioBufferSize < sizeof(uint32_t))", __func__,
                         kSNXErrorNoResources);
    if (id >= kVTPropertyCount)
        return kSNXErrorUnsupported;
    if (id == kPropertyQueued)
        mProperties[kPropertyQueued] = mQueue.count();
    std::memcpy(out, &mProperties[id], 4);
    *size = 4;
    return kSNXSuccess;
}

SNXStatus TovraVGLVoiceTriggerController::setProperty(uint32_t id, const void*, uint32_t) {
    LockGuard guard(&mLock);
    return Failed(__LINE__, __func__,
                  id <= kPropertyTriggers ? kVTErrorNotWritable : kSNXErrorBadArgument);
}

SNXStatus TovraVGLVoiceTriggerController::audioInput(const void* packet, uint64_t size,
                                                     uint64_t timeStamp, uint64_t sampleTime) {
    LockGuard guard(&mLock);
    // The packet is copied at delivery: the feed node rewrites its storage four deliveries on,
    // and the thread may not have reached it by then. With every copy still waiting, the
    // delivery is dropped and counted, as when the queue is full.
    if (!packet || size < sizeof(VoiceTriggerPacketHeader) || size > kVTPacketCapacity)
        return NullPointer(__LINE__, "inPacket", __func__, kSNXErrorBadArgument);
    SNXStatus status = kSNXErrorNoResources;
    if (mSlotsInUse < kVTPacketSlots) {
        uint8_t* copy = mPackets[mNextSlot];
        std::memcpy(copy, packet, size);
        status = mQueue.tryAdd({timeStamp, sampleTime, copy, size});
        if (status == kSNXSuccess) {
            mNextSlot = (mNextSlot + 1) % kVTPacketSlots;
            mSlotsInUse++;
        }
    }
    if (status != kSNXSuccess) {
        mProperties[kPropertyDropped] += 1;
        mProperties[kPropertyDroppedBytes] += static_cast<uint32_t>(size);
    } else if (mProperties[kPropertyState] == kVTStateRunning) {
        mProperties[kPropertyPendingBytes] += static_cast<uint32_t>(size);
    }
    return status;
}

void TovraVGLVoiceTriggerController::releaseSlot() {
    if (mSlotsInUse > 0)
        mSlotsInUse--;
}

void TovraVGLVoiceTriggerController::queueCallback(void* controller,
                                                   const VoiceTriggerMessage& message) {
    static_cast<TovraVGLVoiceTriggerController*>(controller)->process(message);
}

void TovraVGLVoiceTriggerController::process(const VoiceTriggerMessage& message) {
    if (!message.packet) {
        NullPointer(__LINE__, "inMsg", __func__, kSNXErrorBadArgument);
        SNX_log(3, kFile, __LINE__,
                "VTCntl::_processMsg(%p, %lu, %lld, %lld) {pck ty: 0x%x} -> 0x%x",
                static_cast<const void*>(nullptr), 0ul, 0ll, 0ll, 0u, kSNXErrorBadArgument);
        return;
    }
    LockGuard guard(&mLock);
    VoiceTriggerPacketHeader header;
    std::memcpy(&header, message.packet, sizeof header);
    SNXStatus status = kSNXSuccess;
    const bool running = mProperties[kPropertyState] == kVTStateRunning;
    if (header.type == kVTPacketRestart) {
        if (running) {
            status = reset();
            if (status == kSNXSuccess)
                status = startDetector();
        }
    } else if (header.type == kVTPacketSamples) {
        if (running)
            status = processPacket(message, header.totalLength);
    } else {
        SNX_log(4, kFile, __LINE__, "unsupported msg type: 0x%x", header.type);
    }
    releaseSlot();
    if (status != kSNXSuccess)
        SNX_log(3, kFile, __LINE__,
                "VTCntl::_processMsg(%p, %lu, %lld, %lld) {pck ty: 0x%x} -> 0x%x",
                static_cast<const void*>(message.packet), static_cast<unsigned long>(message.size),
                static_cast<long long>(message.timeStamp),
                static_cast<long long>(message.sampleTime), header.type, status);
}

SNXStatus TovraVGLVoiceTriggerController::processPacket(const VoiceTriggerMessage& message,
                                                        uint32_t totalLength) {
    // The length field is the feed node's; the samples read must lie in what was delivered.
    if (totalLength <= sizeof(VoiceTriggerPacketHeader) || totalLength > message.size)
        return Condition(__LINE__, "!(0 == payloadBytes)", __func__, kSNXErrorBadArgument);
    const uint32_t payload = totalLength - sizeof(VoiceTriggerPacketHeader);
    const uint32_t frameBytes =
        mProperties[kPropertyBytesPerSample] * mProperties[kPropertyChannels];
    const int64_t samples = payload / frameBytes;
    mProperties[kPropertyPackets] += 1;
    mProperties[kPropertyPayloadBytes] += payload;
    mProperties[kPropertyBytesSinceEarly] += payload;

    // The packet is the controller's own copy, aligned, so its samples are read in place.
    const auto* pcm =
        reinterpret_cast<const int16_t*>(message.packet + sizeof(VoiceTriggerPacketHeader));
    uint64_t timeStamp = message.timeStamp, sampleTime = message.sampleTime, length = 0;
    int32_t event = kTriggerNone;
    uint32_t score = 0;
    SNXStatus status =
        mEngine.Process(pcm, samples, &timeStamp, &sampleTime, &length, &event, &score);
    if (status != kSNXSuccess)
        return Expression(__LINE__,
                          "mEngine->Process(buffer, samplesIn, &timeStamp, &sampleTime, "
                          "&triggerFrameLen, &fTriggerEvent, &score)",
                          __func__, status);
    mProperties[kPropertyScore] = score;
    status = handleEvent(event, timeStamp, sampleTime, length);
    if (status == kSNXSuccess)
        mProperties[kPropertyPendingBytes] -= payload;
    return status;
}

SNXStatus TovraVGLVoiceTriggerController::handleEvent(int32_t event, uint64_t timeStamp,
                                                      uint64_t sampleTime, uint64_t triggerLength) {
    switch (event) {
    case kTriggerNone:
        return kSNXSuccess;
    case kTriggerFinal:
        return sendTriggerEvent(timeStamp, sampleTime, triggerLength);
    case kTriggerFinalV2: {
        // This engine reports no second form, so this path waits for one that does.
        mProperties[kPropertyTriggers] += 1;
        const uint64_t now = SNX_get_current_timestamp();
        SNX_log(5, kFile, __LINE__,
                "VT trigger (three-tone phrase) e: #%d st %lld, ts %lld, cur ts %lld, Δ %lld",
                mProperties[kPropertyTriggers], static_cast<long long>(sampleTime),
                static_cast<long long>(timeStamp), static_cast<long long>(now),
                static_cast<long long>(now - timeStamp));
        const SNXStatus status =
            sendEvent(kTriggerFinalV2, kVTEventTriggerV2, mProperties[kPropertyTriggers], timeStamp,
                      sampleTime, triggerLength);
        if (status == kSNXSuccess)
            SNX_timer_cancel(&mAutoShutOff);
        return status;
    }
    case kTriggerEarly:
        return sendEarlyTriggerEvent(timeStamp, sampleTime, triggerLength);
    case kTriggerTimeout:
        return sendTimeoutEvent(timeStamp, sampleTime, triggerLength);
    default:
        return kSNXErrorBadArgument;
    }
}

SNXStatus TovraVGLVoiceTriggerController::sendEvent(int32_t type, uint16_t code, uint32_t count,
                                                    uint64_t timeStamp, uint64_t sampleCount,
                                                    uint64_t length) {
    if (!mSendTrigger)
        return NullPointer(__LINE__, "mSendTrigger", __func__, kSNXErrorNoResources);
    const void* event = nullptr;
    uint32_t size = 0;
    const SNXStatus status = mEngine.GetEvent(type, timeStamp, sampleCount, length, &event, &size);
    if (status != kSNXSuccess)
        return Expression(__LINE__,
                          "mEngine->GetEvent(type, timeStamp, sampleCount, length, &event, &size)",
                          __func__, status);
    return mSendTrigger(mSendContext, code, event, size, count);
}

SNXStatus TovraVGLVoiceTriggerController::sendTriggerEvent(uint64_t timeStamp, uint64_t sampleCount,
                                                           uint64_t length) {
    if (!mSendTrigger)
        return NullPointer(__LINE__, "mSendTrigger", __func__, kSNXErrorNoResources);
    mProperties[kPropertyTriggers] += 1;
    const uint64_t now = SNX_get_current_timestamp();
    SNX_log(5, kFile, __LINE__,
            "VT trigger (three-tone phrase) event #%d st %lld, ts %lld, cur ts %lld, ts delta %lld",
            mProperties[kPropertyTriggers], static_cast<long long>(sampleCount),
            static_cast<long long>(timeStamp), static_cast<long long>(now),
            static_cast<long long>(now - timeStamp));
    return sendEvent(kTriggerFinal, kVTEventTrigger, mProperties[kPropertyTriggers], timeStamp,
                     sampleCount, length);
}

// An early trigger starts the auto shut-off: a final trigger or a timeout must follow it.
SNXStatus TovraVGLVoiceTriggerController::sendEarlyTriggerEvent(uint64_t timeStamp,
                                                                uint64_t sampleCount,
                                                                uint64_t length) {
    mProperties[kPropertyEarlyTriggers] += 1;
    const uint64_t now = SNX_get_current_timestamp();
    SNX_log(5, kFile, __LINE__, "VT early e: #%d st %lld, ts %lld, cur %lld, Δ %lld",
            mProperties[kPropertyEarlyTriggers], static_cast<long long>(sampleCount),
            static_cast<long long>(timeStamp), static_cast<long long>(now),
            static_cast<long long>(now - timeStamp));
    SNX_log(5, kFile, __LINE__, "VT early: bytes: %u, since last: %u, dropped: %u ",
            mProperties[kPropertyPayloadBytes], mProperties[kPropertyBytesSinceEarly],
            mProperties[kPropertyDroppedBytes]);
    const SNXStatus status =
        sendEvent(kTriggerEarly, kVTEventEarly, mProperties[kPropertyEarlyTriggers], timeStamp,
                  sampleCount, length);
    if (status == kSNXSuccess) {
        mProperties[kPropertyBytesSinceEarly] = 0;
        SNX_timer_start(&mAutoShutOff);
    }
    return status;
}

SNXStatus TovraVGLVoiceTriggerController::sendTimeoutEvent(uint64_t timeStamp, uint64_t sampleCount,
                                                           uint64_t length) {
    const uint64_t now = SNX_get_current_timestamp();
    SNX_log(5, kFile, __LINE__, "VT timeout e: #%d st %lld, ts %lld, cur %lld, Δ %lld",
            mProperties[kPropertyTimeouts], static_cast<long long>(sampleCount),
            static_cast<long long>(timeStamp), static_cast<long long>(now),
            static_cast<long long>(now - timeStamp));
    mProperties[kPropertyTimeouts] += 1;
    const SNXStatus status =
        sendEvent(kTriggerTimeout, kVTEventTimeout, mProperties[kPropertyTimeouts], timeStamp,
                  sampleCount, length);
    if (status == kSNXSuccess)
        SNX_timer_cancel(&mAutoShutOff);
    return status;
}

void TovraVGLVoiceTriggerController::autoShutOff(void* controller, RunLoopCallbackEvent*) {
    auto* self = static_cast<TovraVGLVoiceTriggerController*>(controller);
    LockGuard guard(&self->mLock);
    if (!self->mSendTrigger)
        return;
    SNX_log(5, kFile, __LINE__, "VTCntl auto shutoff, timer expired @ %lld ",
            static_cast<long long>(SNX_get_current_timestamp()));
    self->mProperties[kPropertyTimeouts] += 1;
    self->sendEvent(kTriggerTimeout, kVTEventTimeout, self->mProperties[kPropertyTimeouts], 0, 0,
                    0);
}

void TovraVGLVoiceTriggerController::triggerTimerEntry(void* controller, RunLoopCallbackEvent*) {
    auto* self = static_cast<TovraVGLVoiceTriggerController*>(controller);
    if (!self) {
        NullPointer(__LINE__, "mController", __func__, kSNXErrorInternal);
        return;
    }
    LockGuard guard(&self->mLock);
    self->mTestHarness.armed = false;
    Expression(__LINE__, "mController->_sendTriggerEvent(SNX_get_current_timestamp(), 0, 0)",
               __func__, self->sendTriggerEvent(SNX_get_current_timestamp(), 0, 0));
}
