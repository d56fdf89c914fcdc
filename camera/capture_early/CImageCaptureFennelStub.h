#pragma once

// A camera of one of the earlier family's dual-camera wrappers: a whole earlier-family capture
// filter for one channel without a task or queue of its own (its commands, bindings and signals go
// through the wrapper's task), starting with error handling off, which delivers a full frame once
// in each thinning period of its wrapper.

#include <cstdint>

#include "camera/capture_early/CImageCaptureAlder.h"
#include "camera/capture_early/focus_estimator_ring.h"

class CImageCaptureWrapper;

class CImageCaptureFennelStub : public CImageCaptureAlder {
public:
    static constexpr int kPriority = 60;

    // Camera `channel` (absolute) of `owner`, which attaches its devices and runs it.
    CImageCaptureFennelStub(const char* name, CImageCaptureWrapper* owner, uint64_t channel);

    // The camera's place in its wrapper.
    size_t Position() const;
    // Where the camera stands in its thinning period: the frame now begun and the one before.
    uint16_t ThinningCounter() const { return m_thinCounter; }
    uint16_t PreviousThinningCounter() const { return m_thinPrevious; }
    uint16_t ThinningPeriod() const { return m_sync.currentRatio; }
    // The period that the host configured for this camera (property 0x509); 0 for none.
    uint16_t ConfiguredPeriod() const { return m_settings.slaveRatio; }
    // The limits the host set for this camera's exposure when its pair matches it to the other
    // camera's: the total gain (property 0x53A, 8.8) and the integration time (0x53B, in
    // microseconds); 0 for none.
    uint32_t MatchingMaxGain() const { return m_settings.exposureMatching; }
    uint32_t MatchingMaxExposureUs() const { return m_settings.projectorSafety; }
    // A new thinning period; `restart` begins a period with the next frame.
    void ThinningSet(uint16_t period, bool restart);
    // The synchronisation word that the camera's next frames carry.
    void SyncTagSet(uint32_t tag) { m_sync.syncWord = tag; }
    uint32_t SyncTag() const { return m_sync.syncWord; }
    // The stream's frame rate and the fastest rate of the sensor's current configuration (8.8).
    uint32_t FrameRate() const { return m_frameRate; }
    uint32_t ConfigFrameRate() const;
    // The exposure (sensor clock ticks) and analogue gain of the frame now under way.
    uint32_t CurrentExposure() const;
    uint16_t CurrentAnalogGain() const;
    // The record of the frame now under way; null before the first frame.
    sMetaData* CurrentMeta() const { return Meta(m_metaCurrent); }
    int32_t ConfigIndex() const { return m_configIndex; }
    // The data format of the sensor's current configuration; a sensor that delivers processed
    // colour (YCC 4:2:2, two planes) is its own white balance.
    bool ProcessedColourOutput() const;
    // Whether the camera replays recorded frames rather than its sensor's.
    bool Replaying() const { return InReplay(); }
    // The time code of the frame start now under way.
    uint64_t StartTimeCode() { return FrameStartTimeCode(); }
    // The exposure record of the frame now under way; null before the first frame.
    const sAEMetaData* CurrentExposureRecord() const;
    // An exposure its pair worked out for this camera, or one of its own that the pair held,
    // queued for the sensor at once as the exposure filter's results are.
    int ExposureApply(const sAEMetaData& exposure);
    // An exposure its pair worked out for this camera, within the camera's own limits: the
    // integration within the frame and the sensor's steps (the gain making up for a cut), then
    // the gain spread over the sensor's analogue range and the digital gains. Nothing for a
    // record that changes no exposure.
    void ExposureLimitsApply(sAEMetaData& exposure) const {
        AdjustExposure(exposure, true);
        AdjustAEGains(exposure);
    }
    static void ExposureLimitsApply(const void* camera, sAEMetaData& exposure) {
        static_cast<const CImageCaptureFennelStub*>(camera)->ExposureLimitsApply(exposure);
    }
    // While its pair holds its exposures: the last update with flags that came since the pair
    // last applied one (flags 0 when none came).
    sAEMetaData& HeldExposure() { return m_held; }
    // Whether this camera leads its pair's frame timing; a camera on its own does.
    bool TimingMaster() const { return m_timingMaster; }
    void TimingMasterSet(bool on) { m_timingMaster = on; }
    // Copies what programs the sensor from `source` into `target`: integration, its
    // microseconds, frame length, the gain, the two digital gains and the word after them, and
    // the second exposure's three gains. The update flags stay.
    static void UpdaetAEParameters(sAEMetaData& target, const sAEMetaData& source);
    // A bracket its pair applies in step, through the camera's exposure control at once.
    int BracketApply(const sAEMetaDataExt& request);
    // The exposure of one entry of a bracket's list as a record of its own.
    static void BracketEntryRecord(sAEMetaData& record, const EITUpdateParams& entry) {
        GetEitParams(record, entry);
    }
    // A new frame length from its pair, for a running infrared cycle too.
    int FrameLengthApply(const sAEMetaData& exposure) { return AEUpdateRepeatingIRVsize(exposure); }
    // An entry of a bracket's list as the record of its frame, its lens offset from `focusBase`
    // and its illumination from the bracket's `source` into the working copy `illumination`.
    static void BracketEntryTake(sAEMetaData& record, const EITUpdateParams& entry,
                                 uint16_t focusBase, const uAEIllumination& source, size_t index,
                                 uAEIllumination& illumination) {
        GetEitParams(record, entry, focusBase, source, index, illumination);
    }
    // A bracket's entries for this camera, as its own exposure control takes them.
    using CImageCaptureCore::BracketEntries;
    // A follower's bracket frame: what a bracket that interrupts its running infrared cycle
    // takes from the cycle; false when none runs.
    bool InfraredBracketLead(ir_pattern::sLeadingBracket& out) { return SplitAEIRLeadingBKT(out); }
    // A follower's bracket frame, queued at once as its pair made it, with its illumination and,
    // for a bracket that leads out of an infrared cycle, what it took from the cycle.
    int BracketFrameApply(const sAEMetaData& record, const uAEIllumination& illumination,
                          const ir_pattern::sLeadingBracket* lead) {
        return lead ? AEUpdateSplitAndEnque(record, &illumination, &lead->leading,
                                            &lead->nextExposure, &lead->next)
                    : AEUpdateSplitAndEnque(record, &illumination);
    }
    // At a frame start of a synchronised stream: the sensor takes the updates due at a frame
    // start, as the wrapper gives them to a camera running free.
    void SyncedFrameStart();
    // Starts the sensor on its master's sync line at `rate` (8.8); a frame record that has no
    // exposure yet (the sensor never ran) takes the master's `exposure` and `gain`, and without
    // those the sensor starts on its own settings.
    int FollowMaster(uint32_t rate, uint32_t exposure, uint16_t gain);
    // Starts the sensor on its master's sync line with a frame length (lines), exposure (sensor
    // clock ticks) and analogue gain matched to the master's: the stream's rate follows from the
    // frame length, the frame record and the held exposure take the three, and, unlike the
    // base's, nothing else of the stream's start is run (the wrapper's machines run it).
    int StartStreamingSlave(uint32_t frameLines, uint32_t exposure, uint16_t gain) override;
    // The lens-line estimates made while this camera's lens followed its pair's.
    sFocusEstimatorRing& EstimatorRing() { return m_estimatorRing; }
    const sFocusEstimatorRing& EstimatorRing() const { return m_estimatorRing; }

protected:
    bool AEUpdateHold(const sAEMetaData& result) override;
    // A synchronised frame runs the frame path with `mode` and restarts the period; otherwise the
    // first frame of each period runs with `mode` and the others with mode 0, so that they arm
    // nothing. The counter then advances, wrapping at the period.
    void NewFrameProcessing(eStreamingMode mode) override;
    // The held exposure starts each capture from the exposure in force, with nothing waiting.
    void CaptureDataStartExecute(uint32_t laneOffset, bool quick) override;
    // In step with its pair: the sensor's read-out window and the interface for the frame now
    // begun, by the camera's place in its thinning period.
    void ReadOutFollowThinning();

private:
    CImageCaptureWrapper* m_owner;
    uint16_t m_thinCounter = 0;
    uint16_t m_thinPrevious = 0;
    sFocusEstimatorRing m_estimatorRing;
    sAEMetaData m_held{};
    bool m_applying = false;
    bool m_timingMaster = true;
};
