#pragma once

// The step detector of the motion classifier. Every `window` new 50 Hz samples it decides from
// the spectral peaks whether the motion is periodic enough to be walking or running, picks the
// axis with the clearest periodicity and a low-pass for its cadence, then filters that axis
// sample by sample, counts level cycles with hysteresis, confirms runs of rhythmic steps before
// crediting them and corrects the count against the cadence. It also estimates the stride and
// drives the step-activity machine that tells idle, moving and paused apart in context 17.
//
// What it reads of the classifier's spectral record: the 50 Hz peak set is the full-band set
// (set A), the 25 Hz peak set the low-band set (set B); in each, list 3 (the sum spectrum) stands
// for the acceleration norm. The record's two band amplitudes are the periodicity test's two
// scalar features, and the strongest 100 Hz peak of each axis gives the (frequency, strength)
// pairs of the short window, strength being that peak's quality.

#include <cstdint>

#include "sensorhub/motion/QVUtilities.h"
#include "sensorhub/motion/SpectralFeatures.h"

// The classifier's 50 Hz samples as the detector sees them; element 0 of each ring is the oldest.
struct QVSampleStore {
    QVAxisWindow* axes[3] = {};       // g
    QVAxisWindow* second[3] = {};     // g, read only by the stillness test
    QVRing<float, 256>* scalar = {};  // g, acceleration magnitude
    uint64_t newest = 0;              // µs, time of the newest sample
};

struct QVPeakSummary {
    QVSpectralPeak dominant;
    QVSpectralPeak harmonic;
    float energy = 0;
};

enum class QVPeakOrder { kFrequency, kMagnitude };
// The peaks at or above 0.4 Hz with quality ≥ qMin and magnitude > mMin, in the given order.
QVPeakList QV_filter_peaks(const QVPeakList& list, QVPeakOrder order, float qMin, float mMin);
// The first clear peak of a frequency-ordered list, measured against topMagnitude.
QVSpectralPeak QV_dominant_peak(const QVPeakList& sorted, float topMagnitude);
// The first peak above f whose half lies near f.
QVSpectralPeak QV_harmonic_peak(const QVPeakList& sorted, float f);
// Dominant, harmonic and periodic energy of a norm list; `previous` holds the decaying energy.
QVPeakSummary QV_peak_summary(const QVPeakList& list, float fMax, float qMin, bool timeOnly,
                              float previous);

// The step-activity machine's input of one call.
struct QVStepActivityInput {
    int32_t steps = 0;
    int32_t runCount = 0;
    float value = 0;  // low-band energy
    uint8_t still = 0;
};

struct QVStepActivity {
    QVStateMachine machine;
    uint32_t noStepCalls = 0;
    uint32_t lastCode = 0;
    uint8_t still = 0;
    QVStepActivityInput input;

    QVStepActivity();
    void post(uint8_t event) { machine.post(event, this); }
};

class QVStepDetector {
public:
    static constexpr int kFilters = 5;
    struct Filter {
        const float* taps;  // the first 32 of 64 symmetric taps
        float cutoff;       // Hz
        uint8_t tapCount;
    };

    // The classifier's store, spectral record, gait bands and low-band energy stay its own.
    QVStepDetector(const QVSampleStore* store, const QVSpectralRecord* spectral,
                   QVGaitBandState* output, const float* lowBandEnergy);

    void reset();
    void setContext(uint8_t context);
    void process();
    // Sets the sample period from the 100 Hz mean interval; false when the result is implausible.
    bool setSamplePeriod(uint32_t period);
    // Hands the run statistics over to the caller and clears them.
    struct RunStatistics {
        int32_t steps;
        float duration;  // s
        float distance;  // m
    };
    RunStatistics takeRunStatistics();

    // Results of the last call.
    int32_t totalSteps = 0;
    int32_t stepsThisCall = 0;
    float stride = 0;            // cm
    float distanceThisCall = 0;  // m
    float cadence = 0;           // steps per s of the last credited run
    int32_t cadenceVerdict = 0;
    uint64_t runStartTime = 0, runEndTime = 0;  // µs
    uint64_t earliestRunStart = 0;
    uint8_t meanStride = 0;  // cm
    uint8_t callCounter = 0;

    // Configuration and context.
    float height = 170.0f;  // cm
    uint32_t timeOnlyAllowed = 0;
    uint8_t timeOnly = 0;
    uint8_t forceWalking = 0;
    uint8_t context = 0xff;
    int32_t window = 128;
    int32_t runNeeded = 8;
    uint64_t samplePeriod = 20000;  // µs

    // State a test may look at.
    int32_t axis = -1;
    int32_t bestAxis = -1;
    int32_t mode = 0;
    int32_t runCount = 0;
    int32_t runState = 0;
    int32_t verdict = 0;
    int32_t nextIndex = 0;
    float period = 0;  // s
    float ampThreshold = 0.15f;
    float fLow = 0, fMid = 0, fHigh = 0;
    float harmonicScore = 0;
    const Filter* filter = nullptr;
    QVStepActivity activity;

private:
    struct TopPeaks {
        QVSpectralPeak peaks[4][3];
    };
    const QVPeakList& listA(int signal) const { return spectral_->set50.axes[signal]; }
    const QVPeakList& listB(int signal) const { return spectral_->set25.axes[signal]; }
    const QVPeakList& chosen(int signal) const {
        return useLowBand ? listB(signal) : listA(signal);
    }
    uint32_t count() const { return store_->axes[0]->ring.count; }

    bool spectralStage();
    void chooseBand(float energy);
    float upperLimit();
    bool chooseAxis(float limit);
    bool histogramsAgree() const;
    void periodicityGate();
    void cadenceStage();
    int32_t halfRate(const QVPeakList& list, const QVSpectralPeak& p) const;
    bool crossCheck() const;
    void chooseFilter();
    void timeStage();
    void crossing(uint64_t sampleTime);
    void dropRun();
    int32_t correctCount(int32_t steps);
    void updateStride();
    void endCall(int32_t end, int32_t steps, float duration);
    void updateActivity(int32_t steps);
    float baseThreshold() const { return histogramsAgree() ? 0.1f : 0.15f; }
    float latestFrequency() const;
    float latestMagnitude(int a) const;
    TopPeaks topOf() const;

    const QVSampleStore* store_;
    const QVSpectralRecord* spectral_;
    QVGaitBandState* output_;
    const float* lowBandEnergy_;
    Filter filters_[kFilters];

    uint8_t phase_ = 0;
    uint64_t sampleTime_ = 0;
    float levelMin_ = 0, levelMax_ = 0;
    float level_ = 0;
    uint64_t prevCandidateTime = 0, lastStepTime = 0;
    uint64_t buildStart_ = 0;
    int32_t toggles_[3] = {};
    float inputMean = 0;
    uint8_t useLowBand = 0;
    QVSpectralPeak dominant_, harmonic_;
    QVPeakSummary summaryLow, summaryFull;
    int32_t rhythmState = 0;
    float rhythmCarry = 0;
    uint8_t bothHarmonicsStrong = 0;
    QVWindowStats<64> input_;
    QVWindowStats<5> cadenceHistory_;
    TopPeaks topPeaks{}, prevTopPeaks{};
    QVRing<QVSpectralPeak, 2> axisHistory_[3];
    int32_t periodicCalls = 0, aperiodicCalls = 2;
    QVRing<float, 4> harmonicLow_, harmonicFull_;
    QVWindowStats<5> amplitudeHistory_;
    float prevPeriod = 0;
    float lastAmplitude = 0;
    float sinceLastStep = 0;
    float runTime_ = 0;
    int32_t accumulatedSteps = 0;
    int32_t accumulatedStrideSum = 0;
    float accumulatedDistance = 0;
};
