/*
 * Keeps recent good estimates in a ring and decides which one is in force by how many others agree
 * with it. An offered candidate is added, replaces the newest entry or is dropped; if stored, its
 * group and possibly older groups are weighed against the calibration in force. Candidates must be
 * graded first, because probability and radius error steer each choice. A true result means that
 * the calibration in force was replaced.
 */
#include "sensorhub/motion/CompassHistory.h"

#include <cmath>
#include <cstring>

namespace {

constexpr uint64_t kOpenTime = 60000000;       // µs a fresh history takes estimates
constexpr uint64_t kTwoHours = 7200000000ull;  // µs
constexpr float kAgreeDistance2 = 17.64f;      // (4.2 µT)²
constexpr float kNearDistance2 = 158.76f;      // (12.6 µT)²
constexpr float kLevelStep = 1.0f / QVCompassHistory::kCapacity;

float offsetDistance2(const QVCompassCalibrationRecord& a, const QVCompassCalibrationRecord& b) {
    const QVVector3 oa = QVCompassOffset(a), ob = QVCompassOffset(b);
    const float dx = oa.x - ob.x, dy = oa.y - ob.y, dz = oa.z - ob.z;
    return dx * dx + dy * dy + dz * dz;
}

// A negative radius error means that no field was known, so the probability alone must carry the
// estimate and has to be higher.
bool isGood(const QVCompassCalibrationRecord& r) {
    return (r.radiusError < 0 && r.modelProbability >= 0.8f) ||
           (r.radiusError >= 0 && r.modelProbability >= 0.52f && r.radiusError <= 0.2f);
}

bool isStrong(const QVCompassCalibrationRecord& r) {
    return r.modelProbability > 0.8f && r.radiusError >= 0;
}

}  // namespace

QVCompassHistory::QVCompassHistory() : inForce_(QVCompassClearedRecord()) {}

void QVCompassHistory::clear() {
    first_ = count_ = 0;
    openUntil_ = 0;
}

void QVCompassHistory::clearInForce() {
    inForce_ = QVCompassClearedRecord();
    inForceTime_ = 0;
}

// Clearing also closes the open window, so the next good candidate is added beside this entry
// instead of competing to replace it.
void QVCompassHistory::keepOnlyInForce() {
    clear();
    push(inForce_, inForceTime_);
}

void QVCompassHistory::push(const QVCompassCalibrationRecord& record, uint64_t time) {
    if (count_ == kCapacity) {
        first_ = (first_ + 1) % kCapacity;
        --count_;
    }
    Entry& e = at(count_++);
    e.record = record;
    e.time = time;
}

// Counts the entry itself, and the representative is the most probable member. The radius
// difference is relative to entry i, so agreement can be one-sided: 41 agrees with 50 (0.18), but
// 50 does not agree with 41 (0.22).
QVCompassHistory::Agreement QVCompassHistory::agreement(int i) const {
    Agreement a{1, i};
    const QVCompassCalibrationRecord& ri = at(i).record;
    const float radius = QVCompassRadius(ri);
    for (int j = 0; j < count_; ++j) {
        if (j == i)
            continue;
        const QVCompassCalibrationRecord& rj = at(j).record;
        if (offsetDistance2(ri, rj) < kAgreeDistance2 &&
            std::fabs(radius - QVCompassRadius(rj)) / radius < 0.2f) {
            ++a.count;
            if (rj.modelProbability > at(a.representative).record.modelProbability)
                a.representative = j;
        }
    }
    return a;
}

void QVCompassHistory::accept(int entry, float level) {
    // Copies only the estimate, leaving the module's own bytes in force untouched. Consensus and
    // kind lie within the copied part, so they are set afterwards.
    std::memcpy(&inForce_, &at(entry).record, kQVCompassRecordEstimateBytes);
    inForceTime_ = at(entry).time;
    level_ = level;
    inForce_.consensus = level >= 0.2f ? 1 : 0;
    inForce_.kind = kQVCompassGradedWithField;
}

bool QVCompassHistory::offer(const QVCompassCalibrationRecord& candidate, uint64_t now) {
    if (candidate.kind == kQVCompassCleared)
        return false;
    const float p = candidate.modelProbability;
    if (!isGood(candidate)) {
        // A poor candidate never enters the ring. It can only take over while the calibration in
        // force has the backing of at most one estimate.
        if (p > std::fmax(inForce_.modelProbability, 0.05f) && level_ <= kLevelStep) {
            std::memcpy(&inForce_, &candidate, kQVCompassRecordEstimateBytes);
            inForceTime_ = now;
            return true;
        }
        return false;
    }
    if (count_ == 0 || now > openUntil_) {
        push(candidate, now);
        openUntil_ = now + kOpenTime;
    } else {
        Entry& newest = at(count_ - 1);
        const bool strong = isStrong(candidate);
        // Times must not run backwards, since this difference is unsigned. A candidate with
        // probability 0.85 and radius error 0.15 is added after 6 s, but after 3 s it can only
        // replace a less probable newest entry.
        const uint64_t since = now - newest.time;
        if ((since > 1000000 && (p >= 0.95f || (strong && candidate.radiusError <= 0.102f))) ||
            (strong && since > 5000000)) {
            push(candidate, now);
        } else if (p > newest.record.modelProbability) {
            newest.record = candidate;
            newest.time = now;
        } else {
            return false;
        }
    }
    return consider(candidate, now);
}

bool QVCompassHistory::consider(const QVCompassCalibrationRecord&, uint64_t now) {
    const int newest = count_ - 1;
    const Agreement first = agreement(newest);
    const float firstLevel = static_cast<float>(first.count) * kLevelStep;
    const float pInForce = inForce_.modelProbability;
    // Equality is exact because levels are computed as the same count times the same step.
    const bool firstWins =
        firstLevel > level_ ||
        (firstLevel == level_ && at(first.representative).record.modelProbability >= pInForce);
    if (count_ < 3) {
        if (firstWins && level_ <= 0.2f) {
            accept(first.representative, firstLevel);
            return true;
        }
        return false;
    }

    Agreement current = first;
    int foundAt = newest;
    bool stopped = false;
    for (int i = newest - 1; i >= 0; --i) {
        // The search runs from new to old and ends early once a group of three or more has a
        // probable representative and was found at an entry under two hours old.
        if (current.count >= 3 && at(current.representative).record.modelProbability > 0.8f &&
            now - at(foundAt).time < kTwoHours) {
            stopped = true;
            break;
        }
        const Agreement here = agreement(i);
        const bool weaker = at(here.representative).record.modelProbability <=
                            0.95f * at(current.representative).record.modelProbability;
        // An older group needs more members, and two more if its representative is clearly weaker:
        // against three members at 0.9, a group at 0.85 needs five.
        if (here.count > current.count + (weaker ? 1 : 0)) {
            current = here;
            foundAt = i;
        }
    }
    if (!stopped && current.count < 3) {
        if (firstWins) {
            accept(first.representative, firstLevel);
            return true;
        }
        return false;
    }

    const Entry& representative = at(current.representative);
    const float level = static_cast<float>(current.count) * kLevelStep;
    const float d2 = offsetDistance2(representative.record, inForce_);
    const float dp = representative.record.modelProbability - pInForce;
    const float dl = level - level_;
    const uint64_t time =
        representative.time > at(foundAt).time ? representative.time : at(foundAt).time;
    bool accepted;
    // The farther the offset has moved, the more being newer counts. Nearby, the group must
    // improve in probability or level; at 10 µT, a newer estimate may be slightly less probable;
    // beyond 12.6 µT, being newer is enough.
    if (d2 < kAgreeDistance2)
        accepted = (dp > -0.04f && dl > 0) || (dp > 0 && dl == 0);
    else if (d2 < kNearDistance2)
        accepted =
            time > inForceTime_ + kTwoHours || (time > inForceTime_ && (dp > -0.1f || dl > 0));
    else
        accepted = time > inForceTime_;
    if (accepted)
        accept(current.representative, level);
    return accepted;
}
