/*
 * Turns acceleration and gyro samples into lift gestures with a three-state machine: state 0
 * tracks the start pose, 1 gathers evidence for a begun lift, 2 watches for the view being left.
 * accelSample filters into two rings and posts kSample; the actions refresh the end vector and
 * post follow-up events, whose guards compare start pose, end pose and ring statistics. Holding
 * mode leans on integrated gyro rotation, the other mode on tilt, swivel and calmness. Guards and
 * actions share the detector's fields, so these must be up to date before an event is posted.
 */
#include "sensorhub/motion/LiftToWake.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "sensorhub/framework/ProfileService.h"

namespace {

constexpr float kDegrees = 57.29578f;
constexpr uint32_t kTraceClass = 7;

using Detector = QVLiftToWakeDetector;

// The callbacks get just the machine's address, so machine must stay the detector's first member
// for this cast to reach the detector.
Detector* self(QVStateMachine* m) {
    static_assert(offsetof(Detector, machine) == 0);
    return reinterpret_cast<Detector*>(m);
}
uint64_t timeOf(void* argument) {
    return *static_cast<const uint64_t*>(argument);
}
float sum(const QVVector3& v) {
    return v.x + v.y + v.z;
}
float largest(const QVVector3& v) {
    return std::max(v.x, std::max(v.y, v.z));
}
bool isNoView(uint32_t pose) {
    return pose == 0 || pose == 6;
}
bool oneOf(uint32_t pose, std::initializer_list<uint32_t> poses) {
    return std::find(poses.begin(), poses.end(), pose) != poses.end();
}
// Neither walking nor another activity marked in bits 4 and 6 of the classifier's class word.
bool noActivity(uint32_t word) {
    return (word & 0x50) == 0;
}
// An empty range gives 0, which abortLift's upper limits read as calm.
template <uint32_t N>
float varianceSum(const QVRing<QVVector3, N>& r, uint32_t a, uint32_t b) {
    return b > a ? sum(QV_variance(r, a, b)) : 0;
}
template <uint32_t N>
QVVector3 varianceAll(const QVRing<QVVector3, N>& r) {
    return r.count ? QV_variance(r) : QVVector3{};
}
template <uint32_t N>
QVVector3 meanAll(const QVRing<QVVector3, N>& r) {
    return r.count ? QV_mean(r) : QVVector3{};
}

// What the transitions compare: the start pose g against the end e, and the 50 Hz history.
struct Poses {
    // Angles are in degrees and times in µs. trackPose normalises g unless it is nearly zero; e is
    // a unit vector for a lift but keeps its length in holding mode.
    QVVector3 g, e, v;
    float tg, sg, te, se, dT, sigma;
    uint64_t now, dt;
};
Poses poses(const Detector& d) {
    Poses p;
    p.g = d.start.gravity;
    p.e = d.endVector;
    p.v = varianceAll(d.r50);
    p.tg = QV_tilt_degrees(p.g);
    p.sg = QV_swivel_degrees(p.g);
    p.te = QV_tilt_degrees(p.e);
    p.se = QV_swivel_degrees(p.e);
    // Positive when the tilt fell between start and end: 80 to 30 gives 50.
    p.dT = p.tg - p.te;
    p.sigma = std::fabs(QV_norm(meanAll(d.r50)) - d.start.gravityNorm);
    p.now = d.lastSampleTime;
    // Meaningful while a gesture is open. clearGesture zeroes startTime, and dt is then the whole
    // timestamp.
    p.dt = p.now - d.startTime;
    return p;
}

void updateEnd(Detector& d, uint64_t time) {
    const uint32_t n = d.r50.count;
    // The end is the mean of the newest five samples, 0.1 s at 50 Hz, so it follows the movement
    // closely while the start pose rests on older samples.
    const uint32_t a = n > 5 ? n - 5 : 0;
    if (n == 0)
        return;
    d.endVector = QV_mean(d.r50, a, n);
    d.endVariance = QV_variance(d.r50, a, n);
    // An open gesture keeps the mode it started in even if holding changes meanwhile; the other
    // states follow the current mode.
    const bool held = d.machine.state == 1 ? d.startHolding : d.holding;
    if (!held && QV_norm(d.endVector) <= 0.00001f) {
        d.endPose = 0;
    } else {
        // A held end vector stays unnormalised, so the viewing box also sees acceleration beyond
        // gravity.
        if (!held)
            d.endVector = QV_normalise(d.endVector);
        d.endPose = QV_view_pose(d.endVector);
    }
    // Posted last because the guards for this event read the end vector, variance and pose set
    // above.
    d.machine.post(Detector::kEndUpdated, &time);
}

void postProgress(Detector& d, uint64_t flag) {
    Detector::FlaggedTime ft{flag, d.lastSampleTime};
    d.machine.post(Detector::kProgress, &ft);
}

// Guards.
uint32_t startTest(QVStateMachine* m, void*) {
    Detector& d = *self(m);
    return d.holding ? d.holdStartTest() : d.liftStartTest();
}

// Gives a lift half a second before judging it. After that it fails once the start condition no
// longer holds and the newer half of the samples is calm. After one second a calm history is also
// compared with a freshly tracked start pose.
bool abortLift(const Detector& d, const Poses& p) {
    const uint32_t n = d.r50.count;
    if (p.dt <= 500000)
        return false;
    if (!d.liftStartTest() && varianceSum(d.r50, n / 2, n) < 0.5f)
        return true;
    if (p.dt <= 1000000)
        return false;
    if (!(varianceSum(d.r10, 0, d.r10.count) < 0.25f &&
          varianceSum(d.r50, 0, std::min(20u, n)) < 0.5f && !d.start.still))
        return false;
    // An end pose without a view is left to the time limit in abortTest.
    if (isNoView(d.endPose))
        return false;
    QVPoseTracker fresh;
    // With a norm of 0, trackPose's dm becomes the full length of the mean, so near 1 g neither
    // its still branch nor its per-axis branch applies and the estimate comes from the blended or
    // oldest samples.
    fresh.gravityNorm = 0;
    d.trackPose(fresh, false);
    const QVVector3& g2 = fresh.gravity;
    if (g2.y > p.g.y + 0.05f)
        return true;
    // Aborts if the fresh start offers no view and points further from the end than the recorded
    // start did.
    return isNoView(QV_view_pose(g2)) && QV_dot(g2, p.e) < QV_dot(p.g, p.e);
}

bool abortHold(const Detector& d, const Poses& p) {
    if (d.holdStartTest())
        return false;
    if (p.dt > 500000)
        return true;
    if (p.dt <= 250000 || std::fabs(d.startRotation.y) < 60)
        return false;
    // Share of the starting y rotation that has been undone: 80° at the start and 20° now give
    // 0.75. Above 1 the rotation has changed sign. The 60° minimum above also keeps the divisor
    // away from zero.
    const float q = (d.startRotation.y - d.rotation().y) / d.startRotation.y;
    if (q > 1)
        return true;
    if (q <= 0.7f)
        return false;
    const int64_t n = d.r50.count;
    // Number of 20 ms samples since the start. With dt = 310000, m is 15; with n = 40 the loop
    // below checks indices 28 to 37, leaving out the samples next to the start and the newest two.
    const auto m = static_cast<int64_t>(static_cast<double>(p.dt) * 1e-6 / 0.02);
    if (std::max<int64_t>(m - 2, 3) > n)
        return false;
    // A jolt of more than 3 g among the samples since the start.
    for (int64_t k = std::max<int64_t>(n - m + 3, 0); k <= n - 3; ++k) {
        const QVVector3& a = d.r50.at(static_cast<uint32_t>(k));
        // Compares the squared length, so 9 stands for 3 g.
        if (QV_dot(a, a) > 9)
            return true;
    }
    return false;
}

uint32_t abortTest(QVStateMachine* m, void*) {
    const Detector& d = *self(m);
    const Poses p = poses(d);
    const uint64_t limit = d.startHolding ? 1000000 : 2000000;
    // A gesture past its limit survives while its last progress is at most 300 ms old. A
    // progressTime of 0 means there was none and gives no extension.
    if (p.dt > limit && !(d.progressTime && p.now - d.progressTime <= 300000))
        return 1;
    return d.startHolding ? abortHold(d, p) : abortLift(d, p);
}

// The strict path for a lift from a still, nearly level start: the tilt must grow by at least 20°
// while the acceleration stays close to the start's norm and nearly free of variance.
uint32_t liftEvidenceA(QVStateMachine* m, void*) {
    const Detector& d = *self(m);
    const Poses p = poses(d);
    return d.start.still && d.start.pose == 1 && p.tg <= 7 && p.e.y < 0.25f && p.te - p.tg >= 20 &&
           p.sigma < 0.1f && sum(p.v) < 0.05f &&
           (oneOf(d.endPose, {1, 3, 4}) ||
            (std::fabs(p.e.y) < 0.05f && std::fabs(p.e.x) < 0.75f && p.e.z < 0));
}

uint32_t liftEvidenceB(QVStateMachine* m, void*) {
    const Detector& d = *self(m);
    const uint32_t n = d.r50.count;
    // The five newest samples are averaged below, so n - 5 must not wrap around.
    if (d.startHolding || n < 5)
        return 0;
    const Poses p = poses(d);
    const uint8_t p0 = d.start.pose;
    // pitchWindow fills in state 1 alone, so this is the mean pitch since the lift began. The cast
    // is needed because mean() is called on a const detector.
    const float w = const_cast<Detector&>(d).pitchWindow.mean();
    // Takes the larger of two estimates of the pitch change: the drop in y scaled to degrees,
    // where 0.4 gives 22.9, or the mean pitch less the start's tilt in the y-z plane.
    const float b = std::max((p.g.y - p.e.y) * kDegrees, w - QV_tilt_degrees({0, p.g.y, p.g.z}));
    // Measures the variance across the end direction and leaves out the part along it.
    const float rho = QV_perpendicular_length(d.endVariance, p.e);
    const QVVector3 recent = QV_mean(d.r50, n - 5, n);
    const float mu = QV_norm(recent);
    const float sigma5 = std::fabs(mu - d.start.gravityNorm);
    const bool sideOn = p0 == 3 || p0 == 6;
    bool calm = sigma5 < (sideOn ? 0.375f : 0.25f) && rho < 0.0225f;
    const bool classifierAllows =
        d.start.still ||
        (d.classifierTime && (noActivity(d.classifierWord) || d.classifierByte == 0));
    // Second chance for starts 3 and 6 when classifierAllows is false: more variance and norm
    // error are accepted, but the recent mean must be weaker than the start's norm and have little
    // x.
    if (!calm && sideOn && !classifierAllows)
        calm = QV_norm(meanAll(d.r50)) < 1.5f && std::fabs(recent.x) < 0.35f &&
               mu < d.start.gravityNorm && sigma5 < 0.75f && rho < 0.045f;
    // Bigger pitch changes earn a looser variance limit in case 1: b = 42.5 gives c = 0.5 and a
    // limit of 0.02; from b = 65 on it stays at 0.03.
    const float c = b > 20 ? (b - 20) / 45 : 0;
    const bool flat = d.flatPose();
    const bool endOk = p.te <= 110 && oneOf(d.endPose, {1, 3, 4});
    const float dS = p.sg - p.se;
    const bool up = QV_upright(p.g);
    switch (p0) {
    case 1:
        return sigma5 < 0.375f && b >= 22.918312f && !flat &&
               rho < (c > 1 ? 0.03f : (4 * c + 2) * 0.005f) && oneOf(d.endPose, {1, 4, 5});
    case 2:
        return QV_sideways_degrees(p.g, p.e) >= 32.5f && calm && endOk &&
               (p.te > 30 || (p.e.y <= 0.25f && !flat));
    case 3:
    case 6:
        // The end swivel may reach 35° without marked activity but just 20° with it. The required
        // tilt change drops by 5° if the start was not still: from tg = 80 it is 40° when still,
        // otherwise 35°.
        return calm && p.se <= (noActivity(d.classifierWord) ? 35.0f : 20.0f) &&
               (p.te < 80 || p.se < 10) &&
               (dS > 50 || p.dT > (p.tg < 70 ? 35.0f : 40.0f) - (d.start.still ? 0.0f : 5.0f)) &&
               oneOf(d.endPose, {1, 3, 4, 5});
    case 4:
        return p.dT > (up ? 40 : 30) && calm && endOk && (p.te <= 45 || !up);
    case 5:
        return dS > 70 && calm && endOk;
    case 7:
        return p.dT > 60 && sigma5 < 0.25f && (p.te <= 70 || d.start.still) &&
               !isNoView(d.endPose) && (d.endPose != 2 || p.tg > 160);
    default:
        return 0;
    }
}

bool inViewingBox(const QVVector3& v) {
    return v.z < 0.2f && v.y < 0.35f && std::fabs(v.x) < 0.55f;
}

// The display must be inside the viewing box and the last ten gyro samples must show a settled
// arm. Variance about x is not limited, but the mean rate about every axis is.
uint32_t holdEvidence(QVStateMachine* m, void*) {
    const Detector& d = *self(m);
    const uint32_t n = d.omega.count;
    if (!d.startHolding || !inViewingBox(d.endVector) || n == 0)
        return 0;
    const uint32_t a = n > 10 ? n - 10 : 0;
    const QVVector3 v = QV_variance(d.omega, a, n);
    const QVVector3 mean = QV_mean(d.omega, a, n);
    return std::max(v.y, v.z) < 4.0f && QV_largest_abs(mean) < 2.75f;
}

// Without a positive score there is nothing to take back, so the guard stays false.
uint32_t counterEvidence(QVStateMachine* m, void*) {
    const Detector& d = *self(m);
    if (!(d.score > 0))
        return 0;
    return d.startHolding ? !inViewingBox(d.endVector) : oneOf(d.endPose, {0, 2, 6});
}

uint32_t scoreReached(QVStateMachine* m, void*) {
    return self(m)->score >= 3.0f;
}

uint32_t exitTest(QVStateMachine* m, void*) {
    const Detector& d = *self(m);
    const Poses p = poses(d);
    // Between unit vectors a distance of 0.4 is about 23°, 0.7 about 41° and 1.05 about 63°. Below
    // 0.4 the view still counts as kept, whatever the other tests would say.
    const float dist = QV_norm(QV_sub(p.e, d.wakeVector));
    const uint64_t age = p.now - d.detectionTime;
    if (dist < 0.4f)
        return 0;
    const QVVector3 mean = meanAll(d.r50);
    if (d.holding)
        return dist > 1.225f && age > 999999 && !inViewingBox(mean);
    const float still = largest(p.v);
    if (dist > 0.7f && dist > 1.05f && p.te > 150 && still < 0.005f)
        return 1;
    const uint32_t n = d.r50.count;
    if (dist > 0.7f && age > 999999 && p.sigma <= 0.5f && n) {
        // Averaging the newer half's mean with the whole mean weights recent samples three times
        // as much: with n = 40, each of the newest 20 counts 0.0375 and each older one 0.0125.
        const QVVector3 h = QV_normalise(QV_scale(QV_add(QV_mean(d.r50, n / 2, n), mean), 0.5f));
        if (QV_tilt_degrees(h) > 30 && QV_view_pose(h) == 0 &&
            QV_norm(QV_sub(h, d.wakeVector)) > 0.7f &&
            (noActivity(d.classifierWord) || std::fabs(h.x) > 0.5025f || h.y > 0.5f))
            return 1;
    }
    // The arm has been put down: nearly level and almost motionless, at least a second after
    // detection.
    return age > 999999 && p.sigma < 0.05f && QV_tilt_degrees(mean) <= 7 && still < 0.00025f;
}

uint32_t awakeTimedOut(QVStateMachine* m, void*) {
    const Detector& d = *self(m);
    return d.lastSampleTime - d.detectionTime > 60000000;
}

// Actions.
void trackAndUpdate(QVStateMachine* m, void* argument) {
    Detector& d = *self(m);
    d.trackPose(d.start, d.holding);
    updateEnd(d, timeOf(argument));
}

void update(QVStateMachine* m, void* argument) {
    updateEnd(*self(m), timeOf(argument));
}

// Latches the mode and, in holding mode, the rotation so far, which abortHold later uses to see
// how much was undone.
void startAction(QVStateMachine* m, void* argument) {
    Detector& d = *self(m);
    uint64_t time = timeOf(argument);
    d.startTime = d.lastSampleTime;
    d.progressTime = 0;
    if (d.holding)
        d.startRotation = d.rotation();
    d.startHolding = d.holding;
    // Lets state 1 judge the end pose that opened the gesture. The event has to be handled in
    // state 1, as state 0 would run startTest on it again.
    d.machine.post(Detector::kEndUpdated, &time);
    d.notify(kQVGesturePreDetection, time);
}

// Picks the trace reason in order: no view, then less than 35° of turn, then too much movement.
// The rings are kept, so a new start can follow at the next sample, and no notification is sent.
void abortAction(QVStateMachine* m, void*) {
    Detector& d = *self(m);
    const uint8_t p0 = d.start.pose;
    const auto p1 = static_cast<uint8_t>(d.endPose);
    const Poses p = poses(d);
    uint32_t reason;
    if (isNoView(p1)) {
        QV_log(QV_FMT("[Gesture] pre-detect aborted. Invalid view pose. startPose, %hhu, endPose, "
                      "%hhu, endSwivel, %.1f"),
               p0, p1, p.se);
        reason = 1;
    } else if (QV_angle_degrees(p.g, p.e) < 35) {
        QV_log(QV_FMT("[Gesture] pre-dectect aborted. Insufficient rotation. startPose, %hhu, "
                      "endPose %hhu"),
               p0, p1);
        reason = 2;
    } else {
        QV_log(QV_FMT("[Gesture] pre-dectect aborted. Likely too much dynamics. nonUnitAcc, %.1f, "
                      "startPose, %hhu, endPose %hhu"),
               p.sigma, p0, p1);
        reason = 3;
    }
    ProfileService::trace(kTraceClass, 513, 0, 3, reason, uint32_t{p0}, uint32_t{p1});
    d.clearGesture();
}

void progress(QVStateMachine* m, void*) {
    Detector& d = *self(m);
    d.progressTime = d.lastSampleTime;
    // Three steps of 1 reach the detection score of 3; holding mode needs six steps of 0.5.
    d.score += d.startHolding ? 0.5f : 1.0f;
    postProgress(d, d.startHolding ? 0 : 1);
}

// Doubtful evidence adds 0.6 instead of 1, so five such steps are needed to reach 3. From start
// pose 1, a small turn is doubtful unless the end is very steady; from other poses a small turn,
// end pose 5 or an end both swivelled and steep is doubtful.
void weightedProgress(QVStateMachine* m, void*) {
    Detector& d = *self(m);
    const Poses p = poses(d);
    d.progressTime = p.now;
    const float angle = QV_angle_degrees(p.g, p.e);
    if (d.start.pose == 1)
        d.score += angle > 30 || largest(d.endVariance) < 0.005f ? 1.0f : 0.6f;
    else
        d.score += angle <= 35 || d.endPose == 5 || (p.se > 5 && p.te > 80) ? 0.6f : 1.0f;
    postProgress(d, 0);
}

void lowerScore(QVStateMachine* m, void*) {
    Detector& d = *self(m);
    d.score = std::max(d.score - 1, 0.0f);
}

// Final check once the score is reached. A lift soon after rearmTime must show a clear change of
// pose or it is rejected. Both outcomes clear rearmTime, so one rearm affects a single decision.
void decide(QVStateMachine* m, void* argument) {
    Detector& d = *self(m);
    auto ft = *static_cast<Detector::FlaggedTime*>(argument);
    const auto detect = [&] {
        d.machine.post(Detector::kDetected, &ft);
        d.rearmTime = 0;
    };
    if (d.holding)
        return detect();
    const Poses p = poses(d);
    const uint8_t view = QV_view_pose(p.g);
    // The start tilt gets a sign: it is negative when y points up, which makes the last condition
    // below easy to pass.
    const float a = p.g.y > 0 ? -p.tg : p.tg;
    // With a = 50 an end tilt of 35 detects, since 15 ≤ 40 and 35 > 30, while 20 does not, as it
    // is below 30.
    if (d.rearmTime == 0 || ft.time - d.rearmTime > 14999999 || view == 6 ||
        (view == 0 && QV_angle_degrees(p.g, p.e) > 50) ||
        (a - p.te <= 40 && p.te > std::min(a, 30.0f)))
        return detect();
    if (view == 0 && p.now - d.rearmTime > 999999)
        return detect();
    uint64_t time = ft.time;
    d.machine.post(Detector::kRejected, &time);
    d.rearmTime = 0;
}

// The reset empties r50, so no kSample is posted until 21 new filtered samples have arrived.
void reject(QVStateMachine* m, void* argument) {
    Detector& d = *self(m);
    d.notify(kQVGestureRejected, timeOf(argument));
    d.reset();
    d.clearGesture();
}

// Stores the end vector as the reference that exitTest measures from; detectionTime starts both
// its one-second delay and the 60 s limit.
void detect(QVStateMachine* m, void* argument) {
    Detector& d = *self(m);
    const auto& ft = *static_cast<const Detector::FlaggedTime*>(argument);
    d.wakeVector = d.endVector;
    d.detectionTime = ft.time;
    d.notify(kQVGestureDetected, ft.time);
}

void trackAwake(QVStateMachine* m, void* argument) {
    Detector& d = *self(m);
    uint64_t time = timeOf(argument);
    if (d.endPose != 0) {
        const Poses p = poses(d);
        if (d.holding) {
            if (inViewingBox(p.e))
                d.score += 1;
        } else {
            d.score += 1;
            // Raised further and resting: the new pose is the one to leave.
            if (p.te - QV_tilt_degrees(d.wakeVector) >= 10 && p.sigma < 0.1f &&
                largest(p.v) < 0.005f)
                d.wakeVector = p.e;
        }
    }
    // Posted after wakeVector may have moved, so exitTest measures against the new reference and
    // does not leave because of the raise itself.
    d.machine.post(Detector::kAwakeCheck, &time);
}

// Unlike timeout, this reports the exit, records its time and drops the history before returning
// to state 0.
void exitAction(QVStateMachine* m, void* argument) {
    Detector& d = *self(m);
    d.notify(kQVGestureExit, timeOf(argument));
    d.lastExitTime = d.lastSampleTime;
    d.reset();
    d.clearGesture();
}

void timeout(QVStateMachine* m, void*) {
    self(m)->clearGesture();
}

// Each row gives state, event, next state, guard and action. kSample refreshes the end,
// kEndUpdated weighs it, and kProgress tests the score after a gain.
const QVTransition kTransitions[] = {
    {0, Detector::kSample, 0, QV_guard_always, trackAndUpdate},
    {0, Detector::kEndUpdated, 1, startTest, startAction},
    {1, Detector::kSample, 1, QV_guard_always, update},
    {1, Detector::kEndUpdated, 0, abortTest, abortAction},
    {1, Detector::kEndUpdated, 1, liftEvidenceA, progress},
    {1, Detector::kEndUpdated, 1, liftEvidenceB, weightedProgress},
    {1, Detector::kEndUpdated, 1, holdEvidence, progress},
    {1, Detector::kEndUpdated, 1, counterEvidence, lowerScore},
    {1, Detector::kProgress, 1, scoreReached, decide},
    {1, Detector::kRejected, 0, QV_guard_always, reject},
    {1, Detector::kDetected, 2, QV_guard_always, detect},
    {2, Detector::kSample, 2, QV_guard_always, update},
    {2, Detector::kEndUpdated, 2, QV_guard_always, trackAwake},
    {2, Detector::kAwakeCheck, 0, exitTest, exitAction},
    {2, Detector::kAwakeCheck, 0, awakeTimedOut, timeout},
};

}  // namespace

// Angle of the x-y part away from the y axis, from 0 to 180. With little y the quotient would be
// unstable, so the tilt stands in for it: a tilt of 40 with x dominant gives 60.
float QV_swivel_degrees(const QVVector3& v) {
    const float ax = std::fabs(v.x), ay = std::fabs(v.y);
    const float t = QV_tilt_degrees(v);
    if (ay < 0.25f)
        return t > 150 || ay > ax ? t : std::min(1.5f * t, 90.0f);
    const float a = std::atan(ax / ay) * kDegrees;
    // Near level a small x-y part gives an unreliable angle, so it is capped at 25 or 30. This
    // comes before the mirroring below and wins over it.
    if (t <= 30 && ax < 0.4f)
        return std::min(a, ay > 2 * ax ? 25.0f : 30.0f);
    // Mirrors the angle once y is clearly positive: x = y = 0.5 gives 135, while y = -0.5 gives
    // 45.
    return v.y > 0.4f ? 180 - a : a;
}

// Drops x, so sideways lean does not count, and gives the tilt a sign: negative for positive y.
float QV_pitch_degrees(const QVVector3& v) {
    const float p = QV_tilt_degrees({0, v.y, v.z});
    return v.y > 0 ? -p : p;
}

// Expects unit vectors. Rounding can push their dot product just past 1, where acos would return
// NaN, hence the clamp.
float QV_angle_degrees(const QVVector3& a, const QVVector3& b) {
    return std::acos(std::clamp(QV_dot(a, b), -1.0f, 1.0f)) * kDegrees;
}

// Adds the change in y to the loss of x. A gain in x of up to 0.3 is ignored, but a larger one is
// subtracted at half weight: a y change of 0.5 with a gain of 0.4 gives (0.5 - 0.2) in degrees,
// about 17.
float QV_sideways_degrees(const QVVector3& a, const QVVector3& b) {
    const float d = std::fabs(a.x) - std::fabs(b.x);
    const float s = d >= -0.3f ? std::max(d, 0.0f) : d / 2;
    return (std::fabs(a.y - b.y) + s) * kDegrees;
}

bool QV_upright(const QVVector3& v) {
    const float t = QV_tilt_degrees(v);
    return t > 70 && t <= 110 && QV_swivel_degrees(v) <= 15;
}

// The order of the tests matters: strongly swivelled views go first, then near-level ones, then
// those with y too high. Past that point y is at most -0.15.
uint8_t QV_view_pose(const QVVector3& v) {
    const float t = QV_tilt_degrees(v), s = QV_swivel_degrees(v);
    if (s > 135 || (t > 135 && s > 45))
        return 0;
    if (t <= 30 && v.y >= -0.15f && v.y <= 0.2f)
        return 2;
    if (v.y > -0.15f)
        return 0;
    if (t > 135)
        return 6;
    // True when swivel dominates tilt. Tilt 50 with swivel 48 gives pose 0, tilt 50 with swivel 20
    // gives 1, tilt 40 with swivel 42 gives 5, and tilt 15 with swivel 20 gives 4.
    const bool a = t <= 1.15f * s && (t >= 45 || std::fabs(t - s) >= 0.2f * t);
    if (!a && !(t > 25 && s > 25))
        return 1;
    if (t <= 30)
        return s <= 25 ? 4 : 3;
    return a || t > 85 || s >= 45 ? 0 : 5;
}

// Subtracts the projection of v on d. Without a direction there is nothing to project on, so the
// whole length is returned.
float QV_perpendicular_length(const QVVector3& v, const QVVector3& d) {
    const float dd = QV_dot(d, d);
    if (dd <= 0)
        return QV_norm(v);
    return QV_norm(QV_sub(v, QV_scale(d, QV_dot(v, d) / dd)));
}

QVLiftToWakeDetector::QVLiftToWakeDetector()
    : machine(kTransitions, sizeof kTransitions / sizeof kTransitions[0], 0, 1) {
    filter10.init(0.01f, 0.1f, 0.07957747f);
    filter50.init(0.01f, 0.02f, 0);
}

// Posts no event; the rotation is read when the next acceleration sample drives the machine.
void QVLiftToWakeDetector::gyroSample(const QVVector3& w, uint64_t time) {
    omega.push(w);
    lastGyroTime = time;
}

// Keep the post at the end: the guards read both rings and lastSampleTime. &a.x is handed over as
// three consecutive floats. The minimum of 21 samples, about 0.42 s, gives the start estimate its
// 20 oldest values plus a newer one.
void QVLiftToWakeDetector::accelSample(const QVVector3& a, uint64_t time) {
    if (machine.state == 1) {
        pitchWindow.push(QV_pitch_degrees(a));
    } else {
        // Emptied outside state 1 so that each lift averages its own pitch values.
        pitchWindow.ring.clear();
        pitchWindow.dirty = 1;
    }
    const bool sample50 = filter50.update(&a.x);
    if (sample50)
        r50.push({filter50.filter.y[0], filter50.filter.y[1], filter50.filter.y[2]});
    if (filter10.update(&a.x))
        r10.push({filter10.filter.y[0], filter10.filter.y[1], filter10.filter.y[2]});
    lastSampleTime = time;
    if (sample50 && r50.count >= 21)
        machine.post(kSample, &time);
}

void QVLiftToWakeDetector::reset() {
    if (!holding) {
        r50.clear();
        r10.clear();
        return;
    }
    omega.clear();
    lastGyroTime = 0;
    r50.clear();
    // Keeps the newest 40 % of the slow history, so start tracking need not begin from nothing: of
    // 20 samples 12 go and 8 stay. The number is fixed before the loop because count shrinks with
    // each pop.
    const uint32_t drop = static_cast<uint32_t>(0.6f * static_cast<float>(r10.count));
    for (uint32_t i = 0; i < drop; ++i)
        r10.popFront();
}

// With omega empty, holdStartTest stays false until the ring is full again.
void QVLiftToWakeDetector::clearHoldState() {
    omega.clear();
    lastGyroTime = 0;
    startRotation = {};
}

// Leaves the start's gravity and pose and the end vector in place. progressTime is left to
// startAction.
void QVLiftToWakeDetector::clearGesture() {
    startTime = detectionTime = 0;
    score = 0;
    startRotation = {};
    start.still = 0;
}

// Integrates each axis on its own with 0.01 s per sample and converts to degrees: 3 rad/s over 50
// samples gives about 86. An empty ring gives zero.
QVVector3 QVLiftToWakeDetector::rotation() const {
    return QV_scale(omega.count ? QV_sum(omega, 0, omega.count) : QVVector3{}, 0.01f * kDegrees);
}

// True when there is real movement but little of it along z: with a variance sum of 0.5, z must
// stay below 0.05; with 1.0, below 0.2.
bool QVLiftToWakeDetector::flatPose() const {
    const QVVector3 v = varianceAll(r50);
    const float s = sum(v);
    return std::fabs(QV_norm(meanAll(r10)) - start.gravityNorm) <= 0.6f && s >= 0.015f &&
           v.z < s * (s > 0.72f ? 0.2f : 0.1f);
}

// Estimates gravity as it was before the movement, so older samples are preferred throughout, and
// derives the start pose from it. p.still carries over between calls.
void QVLiftToWakeDetector::trackPose(QVPoseTracker& p, bool holdingNow) const {
    const uint32_t n = r10.count;
    if (holdingNow) {
        p.still = 0;
        // Leaves out the newest three samples, which may already belong to the movement.
        const uint32_t k = r10.full() ? n - 3 : n;
        p.gravity = k ? QV_mean(r10, 0, k) : QVVector3{};
    } else {
        p.gravity = r50.count ? QV_mean(r50, 0, std::min(20u, uint32_t{r50.count})) : QVVector3{};
        if (n >= 13) {
            // Once still, a full ring is judged without its newest 40 %, so the first moments of a
            // lift do not end the stillness at once. The minimum of 13 also keeps the n - 8 index
            // below in range.
            const uint32_t k = p.still && r10.full() ? n - static_cast<uint32_t>(0.4f * n) : n;
            const QVVector3 m = QV_mean(r10, 0, k);
            const QVVector3 v = QV_variance(r10, 0, k);
            const float dm = std::fabs(QV_norm(m) - p.gravityNorm);
            p.still = QV_largest_abs(v) < 0.0001f && dm < 0.05f;
            const QVVector3 v50 = varianceAll(r50);
            if (p.still) {
                p.gravity = m;
                const float n50 = QV_norm(meanAll(r50));
                // The reference norm adapts only at near-perfect rest and close to 1 g, so
                // movement cannot shift it.
                if (largest(v50) < 0.0001f && std::fabs(n50 - 1) < 0.1f)
                    p.gravityNorm = n50;
            } else {
                const QVVector3 m2 = QV_mean(r10);
                const QVVector3 v2 = QV_variance(r10);
                // Moderate movement is handled axis by axis: a quiet axis takes the full slow
                // mean, a busy one blends the oldest fast samples with slightly older slow ones.
                if (dm < 0.1f && sum(v2) < 0.08f && sum(v50) < 0.245f) {
                    for (int k3 = 0; k3 < 3; ++k3)
                        p.gravity[k3] =
                            v2[k3] < 0.005f
                                ? m2[k3]
                                : (p.gravity[k3] + QV_mean_component(r10, k3, n - 8, n - 5)) / 2;
                } else if (!(p.pose == 1 && flatPose())) {
                    p.gravity = QV_scale(QV_add(p.gravity, QV_mean(r10, n - 6, n - 4)), 0.5f);
                }
            }
        }
    }
    if (QV_norm(p.gravity) < 0.00001f) {
        p.pose = 0;
        return;
    }
    p.gravity = QV_normalise(p.gravity);
    const float t = QV_tilt_degrees(p.gravity);
    if (t < 30) {
        p.pose = 1;
    } else if (t > 125) {
        p.pose = 7;
    } else if (t < 60) {
        p.pose = 2;
    } else {
        const float s = QV_swivel_degrees(p.gravity);
        // For tilts from 60 to 125: swivel 100 gives 3, 40 or 145 gives 6, and beyond that the
        // sign of y chooses 5 or 4.
        p.pose = s > 50 && s < 140 ? 3 : s > 30 && s < 150 ? 6 : p.gravity.y > 0 ? 5 : 4;
    }
}

// Tells whether the end has moved far enough from the start to open a lift. abortLift calls it
// again in state 1, which is why the minimum variance applies only outside that state: an arm that
// has come to rest in the view must not fail.
bool QVLiftToWakeDetector::liftStartTest() const {
    const Poses p = poses(*this);
    if (start.still && start.pose == 1)
        return (p.dT < -20 && QV_largest_abs(p.v) < 0.04f && p.sigma < 0.1f) ||
               p.g.y - p.e.y > 0.4f;
    const float s = sum(p.v);
    if (s > 5 || (p.v.x > 1.25f && p.v.x > 1.5f * (p.v.y + p.v.z)) ||
        (s <= 0.04f && machine.state != 1) ||
        (std::fabs(p.dT) <= 20 && QV_norm(QV_sub(p.e, p.g)) <= 0.5f) || start.pose == 0)
        return false;
    const float dS = p.sg - p.se;
    switch (start.pose) {
    case 1:
        return dS > -30 && p.g.y - p.e.y > 0.4f;
    case 2:
        return QV_sideways_degrees(p.g, p.e) >= 27.5f && !isNoView(endPose);
    case 3:
    case 6:
        return p.se < 40 &&
               (p.dT > (p.tg < 30 ? 1 : 0) || std::min(dS, QV_angle_degrees(p.g, p.e)) > 45);
    case 4:
    case 5:
        return p.se < (p.sg > 145 ? 90 : 45) && (p.dT > (QV_upright(p.g) ? 35 : 25) || dS > 60);
    default:  // 7
        return p.dT > 50;
    }
}

// Needs a full gyro ring and a start that was not still, then asks each start pose for its own mix
// of rotation, peak rate and end position.
bool QVLiftToWakeDetector::holdStartTest() const {
    if (start.still || !omega.full())
        return false;
    const Poses p = poses(*this);
    float extent = 0;
    for (uint32_t i = 0; i < r50.count; ++i)
        extent = std::max(extent, std::max(std::fabs(r50.at(i).x), std::fabs(r50.at(i).y)));
    // The allowed x offset grows with the largest x or y in the history: an extent of 1 gives
    // 0.55, 2 gives 0.7, 4 gives 1 and 6 gives 1.2.
    const float thr = std::min(std::max(0.2f * extent, 1.0f), std::max(0.35f * extent, 0.55f));
    const QVVector3 r = rotation();
    QVVector3 lo = omega.at(0), hi = omega.at(0);
    for (uint32_t i = 1; i < omega.count; ++i)
        for (int k = 0; k < 3; ++k) {
            lo[k] = std::min(lo[k], omega.at(i)[k]);
            hi[k] = std::max(hi[k], omega.at(i)[k]);
        }
    const float mx = hi.x;
    const bool right = p.g.x > 0;
    // The sign of the start's x mirrors the y and z rotations, so one set of limits serves both
    // orientations.
    const float turn = right ? -r.y : r.y;
    const float twist = right ? r.z : -r.z;
    const bool fast = right ? lo.y < -3 : hi.y > 3;
    const QVVector3& e = p.e;
    const bool near = std::fabs(e.x) < thr && e.y < 0.35f && e.z < 0.2f;
    const bool facing = (std::fabs(e.x) < 0.45f && (e.y <= -0.7f || e.z >= -0.7f)) ||
                        (QV_perpendicular_length(endVariance, e) < 0.4f && std::fabs(e.x) < 0.35f &&
                         e.y < 0.1f && e.z < -0.7f);
    switch (start.pose) {
    case 1:
    case 2:
        if (p.g.z < -0.8f && p.g.y > -0.7f && std::fabs(p.g.x) < 0.55f && facing && r.x > 60 &&
            mx > 3)
            return true;
        if (!fast)
            return false;
        if (facing)
            return turn > 60 || (mx > 3 && r.x > 40 && r.x + turn > 90);
        return turn > 90;
    case 3:
    case 6: {
        if (turn > 90)
            return true;
        // Being near is enough by itself when the start's y is above -0.25 and the z rotation
        // exceeds 90°; otherwise more than 60° of turn is needed as well.
        const bool c = p.g.y <= -0.25f || std::fabs(r.z) <= 90;
        if (near && !(c && turn <= 60))
            return true;
        if (turn <= 50 || !facing)
            return false;
        return twist > 65 || r.x > 60;
    }
    case 4:
        return near && e.y < -0.25f && turn > 65 && fast;
    case 5: {
        if (!near)
            return false;
        if (r.x > 90 && mx > 3)
            return true;
        // Accepts z rotation either way if the peak rate has the same sign. A supporting x or y
        // rotation lowers the limit from 90° to 75°.
        const float limit = (mx > 3 && r.x > 60) || (turn > 60 && fast) ? 75 : 90;
        return (r.z > limit && hi.z > 3) || (r.z < -limit && lo.z < -3);
    }
    case 7:
        return near && turn > 90;
    default:
        return false;
    }
}

// Traces even without a callback. The mode comes from the current holding flag, not from the one
// latched at the start.
void QVLiftToWakeDetector::notify(uint8_t code, uint64_t time) {
    ProfileService::trace(kTraceClass, 1281, time, 2, uint32_t{code}, uint32_t{holding});
    if (!resultCallback)
        return;
    const QVGestureNotification n{code, start.pose, static_cast<uint8_t>(endPose),
                                  static_cast<uint8_t>(holding ? 2 : 1)};
    QV_log(QV_FMT("[Gesture] notify %hhu, mode %hhu, start %hhu, end %hhu"), n.code, n.mode,
           n.startPose, n.endPose);
    resultCallback(resultArgument, n, time);
}
