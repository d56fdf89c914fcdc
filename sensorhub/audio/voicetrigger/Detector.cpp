/*
 * Builds a keyword detector from an image, then runs blocks of samples through it. Build takes the
 * working memory from the arena and ends in Reset, so Process may run once Build has returned
 * true. Process hands chunks to FeedChunk, which passes a finished frame through the optional
 * normaliser to OnFrame; Evaluate advances the decoder and Track keeps the best averages. These
 * bests outlive the block: Decide judges them when it ends and clears what it consumes.
 */
#include "sensorhub/audio/voicetrigger/Detector.h"

#include <cfloat>
#include <cmath>
#include <cstring>

namespace {

constexpr float kNoScore = -FLT_MAX;
// An unreached state scores about -FLT_MAX, which stays far below this start value even after
// division by the largest frame count, so it never becomes a best.
constexpr float kNoBest = -1000000.0f;
constexpr float kNoCheckpointThreshold = 1000000.0f;
constexpr uint32_t kMaxStates = 1024;

// Section E: finds model `index` and returns its state count and first state; null when the
// section does not hold it whole.
const uint8_t* FindModel(std::span<const uint8_t> e, uint32_t index, uint32_t* states) {
    // The section is a model count, then per model a state count and that many ModelState records;
    // reaching model 2 means stepping over 0 and 1.
    if (e.size() < 4)
        return nullptr;
    uint32_t count;
    std::memcpy(&count, e.data(), 4);
    if (index >= count)
        return nullptr;
    uint64_t at = 4;
    for (uint32_t m = 0;; m++) {
        if (at + 4 > e.size())
            return nullptr;
        uint32_t n;
        std::memcpy(&n, e.data() + at, 4);
        if (uint64_t{n} * sizeof(ModelState) > e.size() - at - 4)
            return nullptr;
        if (m == index) {
            *states = n;
            return e.data() + at + 4;
        }
        at += 4 + uint64_t{n} * sizeof(ModelState);
    }
}

ModelState StateAt(const uint8_t* states, uint32_t i) {
    ModelState s;
    std::memcpy(&s, states + size_t{i} * sizeof s, sizeof s);
    return s;
}

}  // namespace

// With holdFrames 50 and blocks of 2 frames, a first crossing sets primaryHold to 50 and returns
// true. A crossing in the next block returns false but restarts the 50, so a score that keeps
// crossing reports once. Without a crossing the hold falls to 48, 46 and so on.
bool Decide(Decision& d, float& best, float& checkpoint, bool& clearPath, float primaryThreshold,
            float checkpointThreshold, int32_t holdFrames, uint32_t m) {
    const int32_t frames = static_cast<int32_t>(m);
    bool fresh = false;
    clearPath = false;
    bool checkpointRule = true;
    if (best > primaryThreshold) {
        fresh = d.primaryHold < 1;
        d.primaryHold = holdFrames;
        clearPath = true;
        best = checkpoint = kNoBest;
        checkpointRule = holdFrames <= 0;
    } else if (d.primaryHold >= 1) {
        d.primaryHold -= frames;
        // A checkpoint best gathered during the primary hold is kept and judged in the block in
        // which that hold runs out.
        checkpointRule = d.primaryHold <= 0;
    }
    if (checkpointRule && checkpoint > checkpointThreshold) {
        const int32_t previous = d.checkpointHold;
        d.checkpointHold = holdFrames;
        checkpoint = kNoBest;
        return previous <= 0 || fresh;
    }
    if (d.checkpointHold >= 1)
        d.checkpointHold -= frames;
    return fresh;
}

bool KeywordDetector::Build(const TriggerImage& image, TriggerArena& arena) {
    mParams = image.detector;
    if (mParams.sampleRate == 0 || mParams.sampleRate > 192000 || image.frontEnd.mustBeZero != 0)
        return false;
    if (!mFrontEnd.Build(image.frontEnd, mParams.sampleRate, arena))
        return false;
    const uint32_t features = mFrontEnd.FeatureSize();
    mNormalise = image.hasNormaliser;
    if (mNormalise && !mNormaliser.Build(image.normaliser, features, arena))
        return false;
    if (!mNetwork.Build(image.network, arena))
        return false;

    // The network's input must be what the front end (and the context window) delivers.
    const uint32_t frames = mNetwork.ContextFrames();
    // A network that gives no element count takes the whole feature vector; one that asks for more
    // than the front end delivers is refused.
    const uint32_t perFrame = mNetwork.ElementsPerFrame() ? mNetwork.ElementsPerFrame() : features;
    mSplice = frames >= 2;
    if (perFrame > features)
        return false;
    if (mSplice) {
        if (!mInput.Configure(frames, 0, perFrame, Splicer::Mode::Centred, 0, 0, arena) ||
            mInput.OutputLength() != mNetwork.InputSize())
            return false;
        mStacked = arena.AllocateArray<float>(mInput.OutputLength());
        if (!mStacked)
            return false;
    } else if (mNetwork.InputSize() != features) {
        return false;
    }
    mScores = arena.AllocateArray<float>(mNetwork.OutputSize());
    if (!mScores || !BuildModels(image, arena))
        return false;
    Reset();
    return true;
}

bool KeywordDetector::BuildModels(const TriggerImage& image, TriggerArena& arena) {
    uint32_t n = 0;
    const uint8_t* keyword = FindModel(image.models, mParams.keywordModel, &n);
    if (!keyword || n == 0 || n > kMaxStates || mParams.checkpointState > n)
        return false;
    const uint32_t outputs = mNetwork.OutputSize();
    const double framesPerSecond = static_cast<double>(mParams.sampleRate) / mFrontEnd.FrameShift();

    mStates = arena.AllocateArray<DecoderState>(n + 2);
    if (!mStates)
        return false;
    mKeywordStates = n;
    // A state with a mean duration of d frames repeats with probability 1 - 1/d: 5 frames give 0.8
    // to stay and 0.2 to leave, so logs of about -0.22 and -1.61. At exactly 1 frame logStay is
    // minus infinity.
    auto durationLogs = [](DecoderState& s, double duration) {
        const double stay = 1.0 - 1.0 / duration;
        s.logStay = static_cast<float>(std::log(stay));
        s.logLeave = static_cast<float>(std::log(1.0 - stay));
    };
    DecoderState& filler = mStates[0];
    filler = DecoderState{};
    filler.output = -1;
    if (mParams.fillerModel >= 0) {
        uint32_t fillerStates = 0;
        const uint8_t* f =
            FindModel(image.models, static_cast<uint32_t>(mParams.fillerModel), &fillerStates);
        if (!f || fillerStates == 0 || StateAt(f, 0).outputIndex >= outputs)
            return false;
        // The filler model supplies just its first state's output; the duration comes from
        // fillerSeconds.
        filler.output = static_cast<int32_t>(StateAt(f, 0).outputIndex);
    }
    durationLogs(filler, framesPerSecond * mParams.fillerSeconds);
    for (uint32_t j = 1; j <= n; j++) {
        const ModelState s = StateAt(keyword, j - 1);
        // A duration below one frame has no self-loop probability.
        if (s.outputIndex >= outputs || !(s.meanDuration >= 1.0f) || !std::isfinite(s.meanDuration))
            return false;
        mStates[j] = DecoderState{};
        mStates[j].output = static_cast<int32_t>(s.outputIndex);
        durationLogs(mStates[j], s.meanDuration);
    }
    mStates[n + 1] = DecoderState{};
    mCheckpoint = mParams.checkpointState;
    mCheckpointThreshold = mCheckpoint ? mParams.checkpointThreshold : kNoCheckpointThreshold;
    const float hold = mParams.holdOffSeconds < 0 ? 0.0f : mParams.holdOffSeconds;
    const double holdFrames = framesPerSecond * hold;
    // At 100 frames per second a hold-off of 0.5 s is 50 frames. The cap keeps the cast within
    // int32_t.
    mHoldFrames = holdFrames < 1e9 ? static_cast<int32_t>(holdFrames) : 1000000000;
    return true;
}

// Puts the start on the filler, so a keyword path begins by leaving it. Bests and hold-offs stay,
// since Process also calls this in mid-stream.
void KeywordDetector::ResetDecoder() {
    for (uint32_t j = 0; j < mKeywordStates + 2; j++) {
        mStates[j].score = j == 0 ? 0.0f : kNoScore;
        mStates[j].start = 0;
    }
    mPrimary = mCheckpointScore = kNoScore;
    mT = mFramesSeen = mCountdown = 0;
    mPrimaryStart = mCheckpointStart = 0;
}

void KeywordDetector::Reset() {
    if (mNormalise)
        mNormaliser.Reset();
    ResetDecoder();
    if (mSplice)
        mInput.Reset();
    mNetwork.Reset();
    mSamples = mFrames = 0;
    mBestLength = mBestEnd = 0;
    mDecision = Decision{};
    mBest = mBestCheckpoint = kNoBest;
}

bool KeywordDetector::Process(const int16_t* samples, uint32_t count, DetectorState* state) {
    const uint32_t shift = FrameShift();
    mFramesThisBlock = 0;
    for (uint32_t done = 0; done < count;) {
        // Feed tells that a frame is ready, not how many, and keeps the last one's features. A
        // chunk of at most one shift completes at most one frame, so none is lost.
        const uint32_t chunk = count - done < shift ? count - done : shift;
        if (mSamples + chunk < mSamples) {
            // The sample counter wraps: the decoder starts over and the counts restart.
            const uint32_t before = UINT32_MAX - mSamples + 1;
            // With mSamples at 4294967290 and a chunk of 160, 6 samples belong to the old count
            // and 154 to the new.
            FeedChunk(samples + done, before);
            ResetDecoder();
            if (mNormalise)
                mNormaliser.Resum();
            mSamples = mFrames = 0;
            FeedChunk(samples + done + before, chunk - before);
            mSamples += chunk - before;
        } else {
            mSamples += chunk;
            FeedChunk(samples + done, chunk);
        }
        done += chunk;
    }

    // Filled before Decide, which resets the bests on a crossing, so the triggering block still
    // reports its path. A best end of 120 and length of 40 at a shift of 160 give samples 12800 to
    // 19200.
    state->samplesConsumed = mSamples;
    state->startSample = (mBestEnd - mBestLength) * shift;
    state->endSample = shift * mBestEnd;
    state->bestScore = mBest;
    state->flags = 0;
    if (mFramesThisBlock == 0)
        return false;
    bool clearPath = false;
    const bool triggered =
        Decide(mDecision, mBest, mBestCheckpoint, clearPath, mParams.primaryThreshold,
               mCheckpointThreshold, mHoldFrames, mFramesThisBlock);
    if (clearPath)
        mBestEnd = mBestLength = 0;
    return triggered;
}

void KeywordDetector::FeedChunk(const int16_t* samples, uint32_t count) {
    if (count == 0 || !mFrontEnd.Feed(samples, count))
        return;
    const float* features = mFrontEnd.Features();
    if (mNormalise) {
        // Frames held back here never reach Track, so they are not in the frame counts.
        if (!mNormaliser.Push(features))
            return;
        features = mNormaliser.Output();
    }
    OnFrame(features);
}

void KeywordDetector::OnFrame(const float* features) {
    const float* input = features;
    bool ready = true;
    if (mSplice) {
        mInput.Push(features);
        ready = mInput.Available() == mInput.LookAhead() + 1;
        if (ready) {
            mInput.Read(mStacked);
            input = mStacked;
        }
    }
    if (ready) {
        if (mCountdown == 0) {
            Evaluate(input);
            mCountdown = mParams.frameSkip;
        } else {
            mCountdown--;
        }
    }
    Track();
}

void KeywordDetector::Evaluate(const float* input) {
    const uint32_t k = mParams.frameSkip;
    const uint32_t n = mKeywordStates;
    DecoderState* s = mStates;
    // Adds the frames skipped since the last run. With frameSkip 2 the network runs on ready
    // frames 0, 3, 6 and mT ends at 1, 4, 7.
    if (mT != 0)
        mT += k;
    mNetwork.Forward(input, mScores);

    float filler;
    if (s[0].output >= 0) {
        filler = mScores[s[0].output];
    } else {
        filler = mScores[0];
        for (uint32_t i = 1; i < mNetwork.OutputSize(); i++)
            filler = mScores[i] > filler ? mScores[i] : filler;
    }
    // Runs downwards so that s[j - 1] still holds the previous step's score. A path that moves on
    // takes its start frame along.
    for (uint32_t j = n; j >= 1; j--) {
        const float stay = s[j].score + s[j].logStay;
        const float move = s[j - 1].score + s[j - 1].logLeave;
        if (stay > move) {
            s[j].score = stay;
        } else {
            s[j].score = move;
            s[j].start = s[j - 1].start;
        }
    }
    for (uint32_t j = 1; j <= n; j++)
        s[j].score += mScores[s[j].output];
    // Updated after the loop, which needed the old filler score. The start is the frame count
    // after this step, where a path leaving the filler next begins.
    s[0].score = filler + s[0].score + s[0].logStay;
    s[0].start = mT + 1;
    s[n + 1].score = s[n].score + s[n].logLeave;
    s[n + 1].start = s[n].start;
    // Scores are kept relative to leaving the filler, so that they stay in range.
    const float reference = s[0].score + s[0].logLeave;
    // Afterwards s[0].score + s[0].logLeave is 0, so entering state 1 costs nothing in the next
    // step. Subtracting one value from all leaves their order unchanged.
    for (uint32_t j = 0; j <= n + 1; j++)
        s[j].score -= reference;

    // One run stands for k + 1 frames while path lengths count every frame; the factor makes
    // Track's quotient an average per frame.
    mPrimary = s[n + 1].score * static_cast<float>(k + 1);
    mPrimaryStart = s[n + 1].start;
    if (mCheckpoint) {
        mCheckpointScore = s[mCheckpoint].score * static_cast<float>(k + 1);
        mCheckpointStart = s[mCheckpoint].start;
    }
    mT += 1;
}

void KeywordDetector::Track() {
    mFramesSeen++;
    mFrames++;
    mFramesThisBlock++;
    const uint32_t length = mT - mPrimaryStart;
    // Before the first run both counts are 0, and the length test avoids the division.
    if (length != 0 && mPrimary / static_cast<float>(length) > mBest) {
        mBest = mPrimary / static_cast<float>(length);
        mBestLength = length;
        // Takes the look-ahead off again: if the first run comes at the sixth frame, mFramesSeen
        // is 6 and mT is 1, so with endMargin 0 the end is frame 6 - 5 = 1. A negative result
        // counts as 0.
        const int64_t late = int64_t{mFramesSeen} - mT + mParams.endMargin;
        mBestEnd = mFrames - static_cast<uint32_t>(late > 0 ? late : 0);
    }
    if (mCheckpoint) {
        const uint32_t length2 = mT - mCheckpointStart;
        if (length2 != 0 && mCheckpointScore / static_cast<float>(length2) > mBestCheckpoint)
            mBestCheckpoint = mCheckpointScore / static_cast<float>(length2);
    }
}
