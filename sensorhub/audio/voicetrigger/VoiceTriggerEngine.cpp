/*
 * Turns a caller-supplied trigger image into a keyword detector, feeds it 16-bit samples and
 * packages a detection as an event record. A configuration buffer has to be set before
 * initialization, which copies the image there, parses it and builds the detector in an arena.
 * Each processing call then updates a shared detector state, from which the score, the trigger
 * length and the event payload are taken. Two flags steer the calls: one marks a built detector,
 * the other an image with a bad header, for which processing and reset succeed without doing
 * anything.
 */
#include "sensorhub/audio/voicetrigger/VoiceTriggerEngine.h"

#include <cstring>

#include "sensorhub/framework/snx.h"

namespace {

constexpr const char* kFile = "TovraVGLVoiceTriggerEngineTavistra";

// Logs and hands the status back, so a failed check can log and return in one statement.
SNXStatus Condition(const char* expression, const char* function, uint32_t line, SNXStatus status) {
    SNX_log(3, kFile, line, "condition \"%s\" failed, %s() line %d, status: 0x%x", expression,
            function, line, status);
    return status;
}
SNXStatus NullPointer(const char* name, const char* function, uint32_t line, SNXStatus status) {
    SNX_log(3, kFile, line, "pointer \"%s\" is null, cannot continue, %s(), line %d, status: 0x%x",
            name, function, line, status);
    return status;
}

}  // namespace

uint32_t TriggerScore(float best) {
    const float score = -1000.0f * best;
    // Written as a negated comparison so that NaN also yields 0. A best of -0.5 gives 500; zero or
    // a positive best gives 0.
    if (!(score > 0))
        return 0;
    // 4294967040 is the largest float below 2^32. Converting anything beyond the uint32_t range
    // would be undefined, so the result saturates here.
    return score >= 4294967040.0f ? UINT32_MAX : static_cast<uint32_t>(score);
}

TovraVGLVoiceTriggerEngine& TovraVGLVoiceTriggerEngine::Get() {
    static TovraVGLVoiceTriggerEngine engine;
    return engine;
}

// Keeps the pointer without copying, so the memory must stay valid while the engine uses it.
void TovraVGLVoiceTriggerEngine::SetConfigurationBuffer(uint8_t* buffer, uint32_t size) {
    mBuffer = buffer;
    mConfigurationBufferSize = size;
}

// Leaves the configuration buffer and the last score in place, so Initialize can follow directly.
void TovraVGLVoiceTriggerEngine::Destroy() {
    mBadImage = false;
    mLive = false;
    mDetector = KeywordDetector{};
}

SNXStatus TovraVGLVoiceTriggerEngine::Initialize(const void* inBuffer, uint32_t inBufferSize) {
    if (!inBuffer)
        return NullPointer("inBuffer", __func__, __LINE__, kSNXErrorBadArgument);
    if (inBufferSize == 0)
        return Condition("!(0 == inBufferSize)", __func__, __LINE__, kSNXErrorBadArgument);
    if (inBufferSize > mConfigurationBufferSize || !mBuffer)
        return Condition("!(inBufferSize > mConfigurationBufferSize)", __func__, __LINE__,
                         kSNXErrorNoResources);
    // The old detector goes before the image bytes it was built from are overwritten. The argument
    // checks above return earlier and leave a running detector untouched.
    Destroy();
    if (inBuffer != mBuffer)
        std::memmove(mBuffer, inBuffer, inBufferSize);
    // Clears the tail, so nothing of a longer earlier image remains behind a shorter one.
    std::memset(mBuffer + inBufferSize, 0, mConfigurationBufferSize - inBufferSize);

    // Everything the detector reads of the image is checked here, once: offsets and sizes of
    // the sections, blobs, layer sizes, model and output indices.
    TriggerImage image;
    const TriggerImageError error = ParseTriggerImage({mBuffer, inBufferSize}, &image);
    // Initialize still reports failure for a bad header, but the flag makes later Process and
    // Reset calls return success.
    if (error == TriggerImageError::BadHeader)
        mBadImage = true;
    bool built = false;
    if (error == TriggerImageError::None && !mArena.IsOpen()) {
        mArena.Open(image.arena);
        built = mDetector.Build(image, mArena);
        mArena.Close();
    }
    if (!built) {
        if (error != TriggerImageError::BadHeader)
            mDetector = KeywordDetector{};
        return NullPointer("mNDEHandle", __func__, __LINE__, kSNXErrorNoResources);
    }
    mLive = true;
    return kSNXSuccess;
}

// inoutSize carries the capacity in and the number of bytes written out; on failure neither output
// changes.
SNXStatus TovraVGLVoiceTriggerEngine::GetState(void* outBuffer, uint32_t* inoutSize) const {
    if (!outBuffer || !inoutSize || *inoutSize < sizeof mState)
        return Condition("!(sizeof(mState) > inoutStateBufferSize)", __func__, __LINE__,
                         kSNXErrorBadArgument);
    std::memcpy(outBuffer, &mState, sizeof mState);
    *inoutSize = sizeof mState;
    return kSNXSuccess;
}

SNXStatus TovraVGLVoiceTriggerEngine::Reset() {
    if (mBadImage)
        return kSNXSuccess;
    if (!mLive)
        return Condition("!(-1 == nde_reset(mNDEHandle))", __func__, __LINE__, kSNXErrorInternal);
    mDetector.Reset();
    return kSNXSuccess;
}

SNXStatus TovraVGLVoiceTriggerEngine::Process(const int16_t* data, int64_t samples,
                                              uint64_t* timeStamp, uint64_t* sampleTime,
                                              uint64_t* triggerLength, int32_t* event,
                                              uint32_t* score) {
    if (event)
        *event = kTriggerNone;
    // Comes before the argument checks, so even null data is accepted here. The score repeats the
    // last computed one, and the times and length stay as passed.
    if (mBadImage) {
        if (score)
            *score = mLastScore;
        return kSNXSuccess;
    }
    // The upper bound on samples keeps the narrowing to uint32_t below lossless.
    if (!data || samples < 0 || samples > UINT32_MAX || !mLive || !timeStamp || !sampleTime ||
        !triggerLength || !event || !score)
        return Condition(
            "!(-1 == nde_process(mNDEHandle, inData, static_cast<int>(inNSamples), "
            "&outTriggered, static_cast<void*>(&mState)))",
            __func__, __LINE__, kSNXErrorInternal);
    const bool triggered = mDetector.Process(data, static_cast<uint32_t>(samples), &mState);
    // The score is the path's as it stood before the decision consumed it.
    mLastScore = TriggerScore(mState.bestScore);
    *score = mLastScore;
    if (triggered) {
        // The caller's times move back by the trigger's length, in samples and in microseconds;
        // one second's worth of samples takes 1000000 off timeStamp. The product is widened to 64
        // bits because 32 would overflow from 4295 samples on.
        const uint32_t length = mState.samplesConsumed - mState.startSample;
        *event = kTriggerFinal;
        *triggerLength = length;
        *sampleTime -= length;
        *timeStamp -= uint64_t{length} * 1000000 / kVoiceTriggerSampleRate;
    }
    return kSNXSuccess;
}

// The returned pointer refers to the engine's own record, which the next call overwrites, so it
// must be consumed before then.
SNXStatus TovraVGLVoiceTriggerEngine::GetEvent(int32_t type, uint64_t timeStamp,
                                               uint64_t sampleCount, uint64_t triggerLength,
                                               const void** event, uint32_t* eventSize) {
    if (type != kTriggerFinal)
        return Condition("inEventType == kTriggerFinal", __func__, __LINE__, kSNXErrorBadArgument);
    if (!event || !eventSize)
        return NullPointer("outEvent", __func__, __LINE__, kSNXErrorBadArgument);
    mEvent = VoiceTriggerEventRecord{};
    mEvent.timeStamp = timeStamp;
    mEvent.sampleCount = sampleCount;
    mEvent.triggerLength = triggerLength;
    uint32_t size = sizeof mEvent.state;
    const SNXStatus status = GetState(mEvent.state, &size);
    if (status != kSNXSuccess)
        return status;
    mEvent.stateSize = size;
    *event = &mEvent;
    *eventSize = sizeof mEvent;
    return kSNXSuccess;
}

// Refuses any input; the controller's audioInformation passes this status straight on.
SNXStatus TovraVGLVoiceTriggerEngine::SetAudioInfo(const void*) const {
    return kSNXErrorUnsupported;
}
