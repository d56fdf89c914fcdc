#pragma once

// The compass calibration's estimate history: the last 15 graded estimates, and the consensus
// among them that decides which calibration is in force.

#include <cstdint>

#include "sensorhub/motion/CompassFit.h"

class QVCompassHistory {
public:
    static constexpr int kCapacity = 15;

    QVCompassHistory();

    // Empties the history; the calibration in force stays.
    void clear();
    // The calibration in force becomes a cleared record.
    void clearInForce();
    // Empties the history, keeping the calibration in force as its only entry.
    void keepOnlyInForce();
    // Offers a graded candidate of time `now` (µs); true when it became the calibration in force.
    bool offer(const QVCompassCalibrationRecord& candidate, uint64_t now);

    const QVCompassCalibrationRecord& inForce() const { return inForce_; }
    uint64_t inForceTime() const { return inForceTime_; }
    float consensusLevel() const { return level_; }
    void setConsensusLevel(float level) { level_ = level; }
    int size() const { return count_; }

private:
    struct Entry {
        QVCompassCalibrationRecord record;  // the estimate bytes only are meaningful
        uint64_t time;
    };
    struct Agreement {
        int count;
        int representative;  // index of the agreeing entry with the highest model probability
    };

    const Entry& at(int i) const { return entries_[(first_ + i) % kCapacity]; }
    Entry& at(int i) { return entries_[(first_ + i) % kCapacity]; }
    void push(const QVCompassCalibrationRecord& record, uint64_t time);
    Agreement agreement(int i) const;
    bool consider(const QVCompassCalibrationRecord& candidate, uint64_t now);
    void accept(int entry, float level);

    Entry entries_[kCapacity];
    int first_ = 0;
    int count_ = 0;
    uint64_t openUntil_ = 0;
    QVCompassCalibrationRecord inForce_;
    uint64_t inForceTime_ = 0;
    float level_ = 0;
};
