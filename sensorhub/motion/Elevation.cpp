/*
 * Turns barometer samples into floors, ascent, descent and elevation gain. onPressure() smooths
 * the samples with a window mean or, for slow or freshly started input, a low-pass, and
 * newOutput() publishes the result and tracks vertical speed. onStepRecord() is the clock for the
 * rest: it adds the latest output to a relative altitude history, lets updateFloors() and
 * updateGain() look up altitude and steps by time, and publishes what fillRecord() gathers. Demand
 * and classifier records switch the processing on and off. QVElevationModule connects this logic
 * to its channels and serves as its host.
 */
#include "sensorhub/motion/Elevation.h"

#include "sensorhub/motion/Alarms.h"
#include "sensorhub/motion/QVSNXService.h"
#include "sensorhub/motion/QVSensorModules.h"

#include <cfloat>
#include <cmath>

namespace {

constexpr float kFloor = 3.4f;                     // m per floor
constexpr float kLowPassTau = 1.5915495f;          // s
constexpr uint64_t kLowPassDelay = 1591549;        // µs the low-pass output lags
constexpr float kLowPassEvery = 0.33333334f;       // s between low-pass outputs
constexpr uint64_t kOutputGap = 499999;            // µs
constexpr uint64_t kLookupFreshness = 500000;      // µs
constexpr uint64_t kFloorWindow = 5120000;         // µs
constexpr uint64_t kStallWindow = 7680000;         // µs
constexpr uint64_t kLevelWindow = 10240000;        // µs
constexpr uint64_t kInactivity = 60000000;         // µs
constexpr uint64_t kGainWakeInterval = 180000000;  // µs
constexpr float kAnchorGain = 0.006871376f;

int floatGreater(const void* a, const void* b) {
    return *static_cast<const float*>(a) > *static_cast<const float*>(b);
}
void sortAscending(float* values, uint32_t n) {
    QV_sort(values, sizeof(float), n, floatGreater);
}

constexpr uint8_t kCommandConfigure = 6;
constexpr uint8_t kCommandActivity = 15;
constexpr uint8_t kCommandExternal = 39;

uint64_t earlier(uint64_t a, uint64_t b) {
    return a < b ? a : b;
}

}  // namespace

// The standard-atmosphere formula with pressure in pascals: 101325 gives 0 m and 100000 about 111
// m. Near sea level a floor of 3.4 m is about 40 Pa.
float QVAltitudeOfPressure(float pressure) {
    return 44330.77f * (1 - std::pow(pressure / 101325.0f, 0.19026324f));
}

QVStepRecordView QVStepRecordView::from(const uint8_t* r) {
    return {SNX_read<uint32_t>(r, 0), SNX_read<uint32_t>(r, 16), SNX_read<uint64_t>(r, 24),
            SNX_read<uint64_t>(r, 40), SNX_read<uint64_t>(r, 48)};
}

// An outputPressure_ of -1 means no output yet and keeps onStepRecord() from using an altitude.
// reportedTime_ is kept, so outputs after a restart must still be later than those already
// published.
void QVElevation::resetPipeline() {
    lowPassRunning_ = false;
    lowPassReady_ = false;
    lowPass_ = QVLowPass{};
    rateState_ = 0;
    window_.clear();
    median_.clear();
    windowCount_ = 0;
    altitudes_.ring.clear();
    speeds_.ring.clear();
    outputPressure_ = -1;
    outputTime_ = 0;
    period_ = 0.04f;
    lastSampleTime_ = 0;
}

void QVElevation::setProcessing(bool on) {
    // Requests for the current state must end here: onClassifier() asks again with each record,
    // and resetPipeline() would throw away the filling window.
    if (on == processing_)
        return;
    if (on && demand_ == 0)
        return;
    resetPipeline();
    flags_ |= demand_ ? kQVElevationSwitchedOn : kQVElevationSwitchedIdle;
    maxSpread_ = -1;
    host_->enableInputs(on);
    processing_ = on;
}

void QVElevation::demandChanged(uint32_t listeners) {
    demand_ = listeners;
    setProcessing(listeners > 0);
}

void QVElevation::handleCommand(const uint8_t* command, uint32_t size) {
    if (size < 1)
        return;
    switch (command[0]) {
    case kCommandConfigure:
        if (size < 48)
            return;
        gainReports_ = command[27] != 0;
        alwaysOn_ = command[47];
        return;
    case kCommandActivity:
        if (size >= 2)
            activity_ = command[1];
        return;
    case kCommandExternal:
        if (size >= 2 && (command[1] != 0) != externalPassive_) {
            externalPassive_ = command[1] != 0;
            host_->setExternalPassive(externalPassive_);
        }
        return;
    default:
        return;
    }
}

void QVElevation::onClassifier(const uint8_t* record, uint32_t size) {
    if (size < 12)
        return;
    const uint64_t time = SNX_read<uint64_t>(record, 0);
    const uint32_t activity = SNX_read<uint32_t>(record, 8);
    if ((activity & 1) && !moving_ && alwaysOn_ == 0) {
        // inactivityStart_ is ~0 while the user is active, so the first idle record sets it to its
        // own time. Until 60 s have passed since then, processing is kept on.
        inactivityStart_ = earlier(inactivityStart_, time);
        if (time - inactivityStart_ >= kInactivity) {
            QV_log(QV_FMT("detected 60 seconds of inactivity"));
            temperature_ = 32767;
            setProcessing(false);
        } else {
            setProcessing(true);
        }
    } else {
        inactivityStart_ = ~0ull;
        setProcessing(true);
    }
    moving_ = (activity & 0x7300) != 0;
    // onStepRecord() counts this down and clears moving_ at 0, so a movement report lapses after
    // 123 step records without a new classifier record, about 5 minutes at 2.56 s each.
    movingCountdown_ = 123;
    if (!host_->hostAwake() && !externalPassive_) {
        externalPassive_ = true;
        host_->setExternalPassive(true);
    }
}

void QVElevation::onPressure(float p, float temperature, uint64_t t) {
    // Held in tenths of a degree, so 25.3 becomes 253. The clamp comes first because converting an
    // out-of-range float to an integer is undefined.
    temperature_ =
        static_cast<int16_t>(std::fmax(std::fmin(temperature * 10, 32767.0f), -32768.0f));
    period_ = lastSampleTime_ ? static_cast<float>(t - lastSampleTime_) / 1e6f : 0.04f;

    bool lowPassPath = false;
    if (period_ >= 0.08f) {
        if (rateState_ == 0) {
            lowPassPath = true;
        } else {
            // Samples 80 ms or more apart go to the low-pass. The window is dropped because its
            // length, stride and delay were chosen for the faster rate.
            rateState_ = 0;
            window_.clear();
            median_.clear();
            windowCount_ = 0;
            lowPassPath = true;
        }
    } else {
        if (window_.count == 0) {
            windowStart_ = t;
            rateState_ = 1;
        }
        median_.push(p);
        float v = p;
        if (rateState_ == 2 && rate_ <= 22.5f && median_.full()) {
            float m[3] = {median_.at(0), median_.at(1), median_.at(2)};
            sortAscending(m, 3);
            v = m[1];
        }
        window_.push(v);
        const uint32_t c = windowCount_++;
        if (c >= 163 && window_.full()) {
            if (rateState_ != 2) {
                // The 164th sample closes 163 intervals, so this is the rate in Hz, measured once
                // per filling of the window. At 25 Hz the elapsed time is 6.52 s, which selects
                // 128 samples, a stride of 8 and a delay of 40000 · 128 / 2 = 2.56 s, half the
                // window's length.
                rate_ = 1.63e8f / static_cast<float>(t - windowStart_);
                uint32_t d;
                if (rate_ > 28.5f) {
                    windowN_ = 164;
                    d = 32;
                } else if (rate_ > 22.5f) {
                    windowN_ = 128;
                    d = 25;
                } else {
                    windowN_ = 104;
                    d = 20;
                }
                stride_ = static_cast<uint32_t>(0.33333334f * static_cast<float>(d));
                delay_ =
                    static_cast<uint64_t>((1e6f / rate_) * static_cast<float>(windowN_) * 0.5f);
                rateState_ = 2;
            }
            float sum = 0;
            for (uint32_t i = 164 - windowN_; i < 164; ++i)
                sum += window_.at(i);
            outputPressure_ = sum / static_cast<float>(windowN_);
            float low = FLT_MAX, high = -FLT_MAX;
            for (uint32_t i = 164 - 22; i < 164; ++i) {
                low = std::fmin(low, window_.at(i));
                high = std::fmax(high, window_.at(i));
            }
            spread_ = high - low;
            // Saturated: samples from the first seconds after start must not date outputs
            // before time 0, which would wrap and hide every later output.
            outputTime_ = t > delay_ ? t - delay_ : 0;
            // Setting the count back by the stride makes the next output due stride_ samples
            // later: with a stride of 8 it goes from 164 to 156 and the test passes again on the
            // eighth new sample, about 0.32 s on at 25 Hz.
            windowCount_ -= stride_;
            lastOutputTime_ = t;
        }
        // Until the first window is full the low-pass stands in, so output need not wait for 164
        // samples. Once the window works, the low-pass is cleared, and a later switch back seeds
        // it afresh.
        if (rateState_ == 2) {
            lowPassRunning_ = false;
            lowPass_ = QVLowPass{};
        } else {
            lowPassPath = true;
        }
    }

    if (lowPassPath) {
        float e = static_cast<float>(t - lastOutputTime_) / 1e6f;
        if (lowPassRunning_) {
            const float y = lowPass_.y[0];
            lowPass_.init(kLowPassTau, period_);
            lowPass_.y[0] = y;
            lowPass_.count = 3;
        } else {
            // With no output yet the filter starts from scratch, and e = 0 holds its first output
            // back until a third of a second has passed. Otherwise it is seeded with the last
            // output, so going from window to low-pass causes no jump.
            if (outputPressure_ <= -1) {
                lowPass_.init(kLowPassTau, period_);
                e = 0;
                lastOutputTime_ = t;
            } else {
                lowPass_.init(kLowPassTau, e);
                lowPass_.y[0] = outputPressure_;
                lowPass_.count = 3;
            }
            lowPassRunning_ = true;
        }
        const float x[3] = {p, 0, 0};
        lowPass_.update(x);
        if (e > kLowPassEvery) {
            outputPressure_ = lowPass_.y[0];
            // The low-pass measures no spread; with -1 the fmax further down leaves maxSpread_ as
            // it is.
            spread_ = -1;
            outputTime_ = t > kLowPassDelay ? t - kLowPassDelay : 0;
            lastOutputTime_ = t;
            lowPassReady_ = true;
        }
    }

    lastSampleTime_ = t;
    maxSpread_ = std::fmax(maxSpread_, spread_);
    if (rateState_ != 2 && !lowPassReady_)
        return;
    // The two paths lag differently, 1.59 s for the low-pass against 2.56 s for the window at 25
    // Hz. When the window takes over, its first outputs are dated before those already published,
    // so they are held back until their time moves past reportedTime_.
    if (outputTime_ > reportedTime_)
        newOutput();
}

void QVElevation::newOutput() {
    // After more than 0.5 s without an output, slopes across the gap would mislead, so both
    // histories restart. The current output is still published but enters neither.
    if (outputTime_ - reportedTime_ > kOutputGap) {
        altitudes_.ring.clear();
        speeds_.ring.clear();
    } else {
        const float h = QVAltitudeOfPressure(outputPressure_);
        if (altitudes_.ring.count == 0) {
            for (int i = 0; i < 6; ++i)
                altitudes_.push(h);
            for (int i = 0; i < 15; ++i)
                speeds_.push(0);
        }
        altitudes_.push(h);
        // The median-like slope of the six altitudes: element 7 of the 15 sorted pair slopes.
        float slopes[15];
        int n = 0;
        for (uint32_t i = 0; i < 6; ++i)
            for (uint32_t j = i + 1; j < 6; ++j)
                slopes[n++] =
                    (altitudes_.ring.at(j) - altitudes_.ring.at(i)) / static_cast<float>(j - i);
        sortAscending(slopes, 15);
        // Outputs come about three a second, so the factor 3 turns metres per output into m/s: 0.2
        // m gives 0.6. One bad altitude touches five of the 15 slopes, too few to carry the middle
        // one away.
        speeds_.push(3 * std::fabs(slopes[7]));
    }
    reportedTime_ = outputTime_;
    pressureSum_ += outputPressure_;
    ++pressureCount_;
    host_->publishFilteredPressure(outputTime_, outputPressure_);
    if (host_->hostAwake()) {
        QVElevationReport r{};
        r.type = QVElevationReport::kType;
        r.pressure = outputPressure_;
        r.time = outputTime_;
        r.temperature = static_cast<float>(temperature_) * 0.1f;
        r.externalUncertainty = FLT_MAX;
        r.now = host_->now();
        host_->sendReport(&r, sizeof r);
    }
}

void QVElevation::resetElevationData() {
    raw_.clear();
    smoothed_.clear();
    stepHistory_.clear();
    rawFresh_ = smoothedFresh_ = true;
}

bool QVElevation::altitudeAt(uint64_t t, float* out) const {
    // False means that t lies more than 0.5 s past the data. The loops in updateFloors() and
    // updateGain() then leave the time queued and try again at the next step record.
    if (smoothed_.count == 0 || smoothed_.newest().time + kLookupFreshness < t)
        return false;
    if (t >= smoothed_.newest().time) {
        *out = smoothed_.newest().altitude;
        return true;
    }
    if (t <= smoothed_.at(0).time) {
        *out = smoothed_.at(0).altitude;
        return true;
    }
    for (uint32_t i = 1; i < smoothed_.count; ++i) {
        const AltitudeEntry& a = smoothed_.at(i - 1);
        const AltitudeEntry& b = smoothed_.at(i);
        // The checks above leave t later than a.time here, so the difference below is not zero.
        // Between 10 m at 2.0 s and 11 m at 4.5 s, t = 3.0 s gives f = 0.4 and 10.4 m.
        if (t <= b.time) {
            const float f = static_cast<float>(t - a.time) / static_cast<float>(b.time - a.time);
            *out = a.altitude + (b.altitude - a.altitude) * f;
            return true;
        }
    }
    return false;
}

bool QVElevation::stepsAt(uint64_t t, float* out) const {
    if (stepHistory_.count == 0 || stepHistory_.newest().time + kLookupFreshness < t)
        return false;
    const StepEntry& oldest = stepHistory_.at(0);
    if (t < oldest.firstStep) {
        *out = static_cast<float>(oldest.count) - static_cast<float>(oldest.steps);
        return true;
    }
    if (t >= stepHistory_.newest().time) {
        *out = static_cast<float>(stepHistory_.newest().count);
        return true;
    }
    for (uint32_t i = 0; i < stepHistory_.count; ++i) {
        const StepEntry& e = stepHistory_.at(i);
        if (e.lastStep <= t)
            continue;
        const float n = static_cast<float>(e.steps);
        if (t < e.firstStep) {
            *out = static_cast<float>(e.count) - n;
            return true;
        }
        const float span = static_cast<float>(e.lastStep - e.firstStep);
        // n steps have n - 1 gaps between them, so n / period equals (n - 1) / span. With a count
        // of 110 and five steps from 10 s to 12 s, t = 11 s gives 110 - 2 = 108, and t = 10 s
        // gives 106, the first step included. A single step has no span and counts whole.
        const float period = e.steps > 1 ? span * n / (n - 1) : 0;
        *out = static_cast<float>(e.count);
        if (period != 0)
            *out -= static_cast<float>(e.lastStep - t) * n / period;
        return true;
    }
    *out = static_cast<float>(stepHistory_.newest().count);
    return true;
}

float QVElevation::validatedClimb(float steps, float h) {
    const float delta = h - segment_.startAltitude;
    if (segment_.samples < 5 && segment_.fast)
        flags_ |= kQVElevationShortFast;
    if (std::fabs(delta) < 2.0f)
        flags_ |= kQVElevationSmallClimb;
    const float perMetre = (steps - static_cast<float>(segment_.startSteps)) / delta;
    const float speed = delta / (static_cast<float>(segment_.samples) * 2.56f);
    // Going up takes at least 2.73 steps per metre and going down 3.3, both at more than 0.12 m/s.
    // Rising 4 m with 20 steps in six samples is 5 steps per metre at 0.26 m/s, and returns 4 if
    // no flag forbids it.
    const float needed = delta >= 0 ? 2.73f : 3.3f;
    if (std::fabs(perMetre) < needed)
        flags_ |= kQVElevationFewSteps;
    if (std::fabs(speed) < 0.12f)
        flags_ |= kQVElevationSlow;
    // flags_ gathers until the record is published, so a flag raised earlier in the same step
    // record also counts against this climb.
    const bool valid = std::fabs(perMetre) > needed && std::fabs(speed) > 0.12f &&
                       !(flags_ & 0x5300) && !(flags_ & kQVElevationMoving);
    return valid ? std::fabs(delta) : 0;
}

void QVElevation::startSegment(int8_t direction, float steps, float h) {
    segment_.mode = direction;
    direction_ = direction;
    // The change was seen over the 5.12 s look-back, which is already two samples of 2.56 s.
    segment_.samples = 2;
    segment_.startSteps = static_cast<uint32_t>(steps);
    segment_.startAltitude = h;
    segment_.fast = speeds_.ring.count && speeds_.ring.count > 0 && [&] {
        float m = 0;
        for (uint32_t i = 0; i < speeds_.ring.count; ++i)
            m = std::fmax(m, speeds_.ring.at(i));
        return m > 1.2f;
    }();
    if (host_->floorAlarmArmed(20))
        host_->sendAlarmReport(20);
}

// Splits v metres into floors of 3.4 m while keeping floors · 3.4 + carry equal to the metres
// passed in. After a whole floor, a remainder of up to half a floor goes into carry: 7.5 gives 2
// floors and 0.7. A larger one is rounded up and owed: 5.5 gives 2 floors and -1.3. Later climbs
// repay the debt: three of 2.1 m give 1, 1 and 0 floors, with carry at -1.3, -2.6 and -0.5.
uint32_t QVElevation::countFloors(float v, float& carry) {
    uint32_t floors = 0;
    if (v >= kFloor) {
        const float whole = std::trunc(v / kFloor);
        floors += static_cast<uint32_t>(whole);
        v -= whole * kFloor;
        if (v <= kFloor / 2) {
            carry += v;
            if (carry > kFloor) {
                carry -= kFloor;
                ++floors;
            }
            return floors;
        }
    }
    // k is the carry after rounding up; if that would owe a whole floor or more, v is merely
    // added.
    const float k = carry - (kFloor - v);
    if (k > -kFloor) {
        carry = k;
        ++floors;
    } else {
        carry += v;
    }
    return floors;
}

void QVElevation::endSegment(float steps, float h) {
    float v = validatedClimb(steps, h);
    const bool up = segment_.mode > 0;
    const float best = up ? segment_.bestUp : segment_.bestDown;
    // The best climb validated along the way stands when the value at the end is smaller or was
    // rejected as 0.
    if (!(v > best))
        v = best;
    if (v != 0) {
        if (up)
            segment_.floorsUp += countFloors(v, segment_.carryUp);
        else
            segment_.floorsDown += countFloors(v, segment_.carryDown);
    }
    (up ? segment_.bestUp : segment_.bestDown) = 0;
    segment_.samples = 0;
    if (std::fabs(h - segment_.startAltitude) > 2.0f && host_->floorAlarmArmed(21))
        host_->sendAlarmReport(21);
}

// The smoothed altitudes lag behind the steps, so step times wait in a queue until the history
// reaches them.
void QVElevation::updateFloors(uint64_t time) {
    stepTimes_.push(time);
    const uint64_t t0 = stepTimes_.at(0);
    const uint64_t r = t0 > kFloorWindow ? t0 - kFloorWindow : 0;
    while (stepTimes_.count) {
        float h1, h0, s;
        if (!altitudeAt(stepTimes_.at(0), &h1) || !altitudeAt(r, &h0) || !stepsAt(r, &s))
            break;
        const float d = h1 - h0;
        if (direction_ != 0) {
            const bool up = direction_ > 0;
            ++segment_.samples;
            // A change of more than 0.5 m in the segment's direction continues it, more than 0.75
            // m the other way turns it, and anything between counts as a stall.
            if (up ? d > 0.5f : d < -0.5f) {
                stall_ = 0;
                float fastest = 0;
                for (uint32_t i = 0; i < speeds_.ring.count; ++i)
                    fastest = std::fmax(fastest, speeds_.ring.at(i));
                if (fastest > 1.2f)
                    segment_.fast = true;
                const float v = validatedClimb(s, h0);
                float& best = up ? segment_.bestUp : segment_.bestDown;
                if (v > kFloor && v > best)
                    best = v;
            } else if (up ? d < -0.75f : d > 0.75f) {
                // The turning point is the highest raw altitude of a climb or the lowest of a
                // descent. It ends the old segment and starts the new one, so neither loses metres
                // to the late detection.
                float e = raw_.count ? raw_.at(0).altitude : h0;
                for (uint32_t i = 0; i < raw_.count; ++i)
                    e = up ? std::fmax(e, raw_.at(i).altitude) : std::fmin(e, raw_.at(i).altitude);
                endSegment(s, e);
                segment_.carryUp = segment_.carryDown = 0;
                startSegment(up ? -1 : 1, s, e);
            } else if (++stall_ >= 3) {
                // By the third stalled sample the climb is taken to have ended earlier: two
                // samples come off, and steps and altitude are read from the past. If the step
                // lookup fails, stalledSteps keeps s.
                segment_.samples -= 2;
                float stalledSteps = s;
                stepsAt(t0 > kStallWindow ? t0 - kStallWindow : 0, &stalledSteps);
                endSegment(stalledSteps, h0);
                direction_ = 0;
                level_ = 0;
            }
        } else {
            // After 23 level samples, about 59 s, leftover metres are forgotten, so climbs far
            // apart do not add up to a floor.
            if (++level_ >= 23)
                segment_.carryUp = segment_.carryDown = 0;
            float href = 0;
            // The start altitude comes from 10.24 s back, earlier than the 5.12 s look-back, to
            // catch the beginning of the climb.
            altitudeAt(t0 > kLevelWindow ? t0 - kLevelWindow : 0, &href);
            if (d > 0.75f)
                startSegment(1, s, href);
            else if (d < -0.75f)
                startSegment(-1, s, href);
        }
        stepTimes_.popFront();
    }
}

void QVElevation::updateGain(uint64_t time) {
    Gain& g = gain_;
    g.times.push(time);
    while (g.times.count) {
        const uint64_t T = g.times.at(0);
        float h, stepsF;
        if (!altitudeAt(T, &h) || !stepsAt(T, &stepsF))
            break;
        const uint32_t steps = static_cast<uint32_t>(stepsF);
        if (!g.initialised) {
            g.anchor = g.previousAnchor = g.lastAltitude = g.reference = h;
            g.climbStartAltitude = g.walkAltitude = g.walkAnchor = h;
            g.lastSteps = g.walkSteps = steps;
            g.climbStart = g.walkTime = T;
            g.initialised = true;
        }
        // The anchor is the altitude from which gain is counted. It closes about 0.7% of its
        // distance to h per record, 0.07 m when they are 10 m apart, so a slow change moves it
        // along instead of adding gain.
        g.anchor = g.previousAnchor + (h - g.previousAnchor) * kAnchorGain;
        const bool rise = g.lastAltitude < h;
        const bool fall = g.lastAltitude > h;
        auto dropReference = [&] {
            // After a fall of more than 1 m below the reference, the next climb is counted from
            // the new low. Clearing credited means that small rises count again after a full 2 m
            // climb.
            if (g.reference - 1.0f > h) {
                g.anchor = g.previousAnchor = h;
                g.credited = false;
            }
        };
        // State -1 is descending, 0 undecided and 1 climbing. A rise moves the state up by one.
        // From 1 a fall leads to 0, and there four records in a row without a rise, counted in
        // fallsY, lead to -1.
        if (g.state == -1) {
            if (rise) {
                g.state = 0;
                g.fallsX = g.fallsY = 0;
            } else {
                g.fallsX = 0;
                dropReference();
            }
        } else if (g.state == 0) {
            if (rise) {
                g.fallsY = 0;
                g.state = 1;
                g.climbStart = T;
                g.climbStartAltitude = g.reference = h;
            } else {
                g.rises = 0;
                if (++g.fallsY >= 4) {
                    g.state = -1;
                    dropReference();
                }
            }
            g.fallsX = 0;
        } else {
            if (fall) {
                g.state = 0;
                g.rises = 0;
            } else {
                g.fallsX = g.fallsY = 0;
                g.reference = h;
            }
        }
        const bool newSteps = steps != g.lastSteps;
        if (!g.walking) {
            if (newSteps) {
                // Altitude gained or lost by more than 2 m without steps, as in a lift, is
                // discarded when walking resumes, by moving the anchor to the present altitude.
                if (g.walkTime < T &&
                    (h - g.walkAltitude > 2.0f || std::fabs(g.anchor - g.walkAnchor) > 2.0f)) {
                    g.anchor = g.previousAnchor = h;
                    g.credited = false;
                }
                g.walking = true;
                g.walkAltitude = h;
                g.walkAnchor = g.anchor;
                g.walkSteps = steps;
                g.walkTime = T;
            } else {
                g.walkStarts = 0;
            }
        } else if (!newSteps) {
            g.walking = false;
        } else {
            g.walkAltitude = h;
            g.walkAnchor = g.anchor;
            g.walkSteps = steps;
            g.walkTime = T;
        }
        const float climbed = h - g.climbStartAltitude;
        const float seconds = static_cast<float>(T - g.climbStart) / 1e6f;
        g.climbRate = g.state == 1 && climbed > 0 && seconds > 0
                          ? static_cast<uint32_t>(climbed * 100 / seconds)
                          : 0;
        // Climbing on foot to more than 2 m above the anchor books the rise plus whatever the
        // accumulator holds, in centimetres: from 10.0 m to 12.5 m with 0.4 m held adds 250 + 40 =
        // 290. The anchor then moves up to h, so the same metres are not booked twice.
        if (g.state == 1 && h > g.anchor + 2.0f && g.walking) {
            g.gain += static_cast<uint32_t>((h - g.anchor) * 100) +
                      static_cast<uint32_t>(std::fmax(g.accumulator, 0.0f) * 100);
            g.accumulator = 0;
            g.anchor = g.previousAnchor = h;
            g.credited = true;
            g.climbStart = T;
            g.climbStartAltitude = h;
        } else if (g.state != 1 && h > g.anchor + 1.0f && g.credited) {
            // Outside the climbing state, a rise of more than 1 m after a credited climb is
            // collected in the accumulator and booked once that exceeds 2 m. If the user is not
            // walking and is 2 m or more from the last walked altitude, the rise is discarded
            // instead.
            if (g.walking || std::fabs(g.walkAltitude - h) < 2.0f) {
                g.accumulator += h - g.anchor;
                if (g.accumulator > 2.0f) {
                    g.gain += static_cast<uint32_t>(g.accumulator * 100);
                    g.accumulator = 0;
                }
                g.anchor = g.previousAnchor = h;
            } else {
                g.anchor = g.previousAnchor = h;
                g.credited = false;
            }
        }
        if (g.accumulator > 0) {
            // A held remainder that stays at 2 m or less is booked after 12 records, about 31 s at
            // 2.56 s each.
            if (++g.age >= 12) {
                g.gain += static_cast<uint32_t>(g.accumulator * 100);
                g.accumulator = 0;
                g.age = 0;
            }
        } else {
            g.age = 0;
        }
        g.lastSteps = steps;
        g.previousAnchor = g.anchor;
        g.lastAltitude = h;
        g.times.popFront();
    }
}

void QVElevation::fillRecord() {
    QVElevationRecord& r = record_;
    r = {};
    if (outputPressure_ > -1) {
        // While a segment runs, its best climb shows as provisional floors. endSegment() clears it
        // on booking the final count, so those floors are not counted twice.
        r.floorsUp = segment_.floorsUp + static_cast<uint32_t>(segment_.bestUp / kFloor);
        r.floorsDown = segment_.floorsDown + static_cast<uint32_t>(segment_.bestDown / kFloor);
        r.ascent = static_cast<uint32_t>(ascent_ * 100);
        r.descent = static_cast<uint32_t>(descent_ * 100);
    }
    r.maxSpread = maxSpread_;
    r.direction = direction_;
    r.flags = flags_;
    r.temperature = temperature_;
    r.meanPressure = pressureCount_ ? pressureSum_ / static_cast<float>(pressureCount_) : 0;
}

void QVElevation::onStepRecord(const QVStepRecordView& step) {
    if (outputPressure_ > -1) {
        const float h = QVAltitudeOfPressure(outputPressure_);
        if (lastAltitudeValid_) {
            const float d = h - lastAltitude_;
            if (d >= 0)
                ascent_ += d;
            else
                descent_ -= d;
        }
        lastAltitude_ = h;
        lastAltitudeValid_ = true;
        const AltitudeEntry entry{ascent_ - descent_, reportedTime_};
        if (!rawFresh_) {
            // The lookups rely on times that rise from entry to entry. A repeated or older time
            // therefore empties the three buffers, and the present record starts the new history.
            if (entry.time <= raw_.newest().time) {
                QV_log(QV_FMT("fElevationBuffer timestamp did not move forward, timestamp, %llu"),
                       entry.time);
                resetElevationData();
            } else if (step.time <= stepHistory_.newest().time) {
                QV_log(QV_FMT("fStepHistory timestamp did not move forward, timestamp, %llu"),
                       step.time);
                resetElevationData();
            }
        }
        stepHistory_.push({step.count, step.time, step.firstStep, step.lastStep, step.steps});
        raw_.push(entry);
        rawFresh_ = false;
        if (raw_.full()) {
            const AltitudeEntry a = raw_.at(0), b = raw_.at(1), c = raw_.at(2);
            float r;
            double tr;
            if (smoothedFresh_) {
                r = (a.altitude + b.altitude) / 2;
                tr = static_cast<double>((a.time + b.time) / 2);
            } else {
                r = smoothed_.newest().altitude;
                tr = static_cast<double>(smoothed_.newest().time);
            }
            float sum = 0, high = -FLT_MAX, low = FLT_MAX;
            for (uint32_t i = 0; i < raw_.count; ++i) {
                sum += raw_.at(i).altitude;
                high = std::fmax(high, raw_.at(i).altitude);
                low = std::fmin(low, raw_.at(i).altitude);
            }
            // The mean leaves out the highest and lowest entries, so a single spike has no weight.
            // It is dated midway between b and c, and the line from the reference to it is read at
            // b's time. With records 2.56 s apart, f is 0.5 for the first point and 0.667
            // afterwards.
            const float m = (sum - high - low) / static_cast<float>(raw_.count - 2);
            const double span =
                (static_cast<double>(b.time) + static_cast<double>(c.time)) / 2 - tr;
            // A span of zero (repeated times) would divide by zero: the reference stands.
            const float f =
                span != 0 ? static_cast<float>((static_cast<double>(b.time) - tr) / span) : 0;
            smoothed_.push({r + (m - r) * f, b.time});
            smoothedFresh_ = false;
        }
    }

    if (movingCountdown_ && --movingCountdown_ == 0)
        moving_ = false;
    if (activity_ != 0 && activity_ != 15 && activity_ != 21 && activity_ != 24)
        flags_ |= kQVElevationOtherActivity;
    if (moving_)
        flags_ |= kQVElevationMoving;

    // Both calls need the entries pushed above, and updateFloors() also the flags, because
    // validatedClimb() rejects climbs by them.
    updateFloors(step.time);
    updateGain(step.time);

    if (gainReports_) {
        const uint64_t now = host_->now();
        if (gain_.gain != lastGainSent_) {
            QVElevationGainReport r{QVElevationGainReport::kType, now, now, gain_.gain};
            host_->sendReport(&r, sizeof r);
            // A gain reported while the host sleeps is remembered, and this or a later step record
            // asks for a wake once three minutes have passed since the last. Many small gains thus
            // cost at most one wake in that time.
            hostAsleepAtGain_ = !host_->hostAwake();
        }
        if (hostAsleepAtGain_ && now - lastWake_ >= kGainWakeInterval) {
            host_->requestHostWake(kWakeReason);
            lastWake_ = now;
            hostAsleepAtGain_ = false;
        }
        lastGainSent_ = gain_.gain;
    }

    // The record must be filled before the sums and flags below are cleared for the next one.
    fillRecord();
    host_->publishRecord(record_);
    maxSpread_ = -1;
    pressureSum_ = 0;
    pressureCount_ = 0;
    flags_ = 0;
}

// Null until the module is constructed. It points into that module, which must therefore outlive
// its readers.
QVFilteredPressureHistory* gQVFilteredPressureHistory = nullptr;

namespace {

constexpr uint32_t kPressurePage = 32;
constexpr uint32_t kPressureUsage = 49;

}  // namespace

QVElevationModule::QVElevationModule()
    : elevation_(this),
      pressure_(QV_channel(kQVChannelPressureHistory)),
      classifier_(QV_channel(kQVChannelClassifierOutput)),
      step_(QV_channel(kQVChannelStepRecord)),
      external_(QV_channel(kQVChannelUnfed30)),
      watcher_(QV_channel(kQVChannelElevation)),
      filtered_(QV_channel(kQVChannelFilteredPressureHistory)) {
    gQVFilteredPressureHistory = &filtered_;
}

void QVElevationModule::attach(RunLoop* loop, QVSNXService* service) {
    service_ = service;
    SNXServiceRecord* pressure = nullptr;
    // Without a pressure service no callback is set and attached_ stays false, so handleCommand()
    // ignores its commands.
    if (!QV_service_find(&pressure, kPressurePage, kPressureUsage))
        return;
    pressure_.setCallback(onPressure, this);
    loop->addSource(&pressure_.event);
    classifier_.setCallback(onClassifier, this);
    loop->addSource(&classifier_.event);
    step_.setCallback(onStep, this);
    loop->addSource(&step_.event);
    external_.setCallback(onExternal, this);
    loop->addSource(&external_.event);
    watcher_.setCallback(onDemand, this);
    loop->addSource(&watcher_.event);
    classifier_.enable();
    external_.enablePassive();
    attached_ = true;
    // This comes last because it may switch the processing on, which enables the pressure and step
    // channels whose callbacks must be in place. Listeners may have joined before the callback was
    // set, hence the count here.
    elevation_.demandChanged(watcher_.countActive());
}

void QVElevationModule::handleCommand(const uint8_t* command) {
    if (attached_)
        elevation_.handleCommand(command, kQVCommandEntrySize);
}

bool QVElevationModule::hostAwake() {
    return service_->hostState() == QVSNXService::kHostAwake;
}
void QVElevationModule::requestHostWake(uint32_t reason) {
    service_->requestHostWake(static_cast<uint8_t>(reason));
}
void QVElevationModule::sendReport(const void* report, uint32_t size) {
    service_->sendReport(report, size, 1);
}
uint64_t QVElevationModule::now() {
    return SNX_get_current_timestamp();
}
bool QVElevationModule::floorAlarmArmed(uint32_t trigger) {
    return service_->floorAlarmArmed(trigger);
}
void QVElevationModule::sendAlarmReport(uint32_t trigger) {
    QVAlarmsModule::sendElevationReport(trigger);
}
void QVElevationModule::publishRecord(const QVElevationRecord& record) {
    QV_publish(QV_channel(kQVChannelElevation), &record);
}
void QVElevationModule::publishFilteredPressure(uint64_t time, float pressure) {
    filtered_.push({time, pressure});
}
void QVElevationModule::enableInputs(bool on) {
    pressure_.setEnabled(on);
    step_.setEnabled(on);
}
void QVElevationModule::setExternalPassive(bool passive) {
    passive ? external_.enablePassive() : external_.enable();
}

uint32_t QVElevationModule::onPressure(void* argument) {
    auto* self = static_cast<QVElevationModule*>(argument);
    if (!gQVPressureHistory)
        return 0;
    QVPressureSample s;
    // One event may stand for several samples, so the history is read until it has no more.
    while (self->pressureReader_.read(*gQVPressureHistory, &s))
        self->elevation_.onPressure(s.pressure, s.temperature, s.timestamp);
    return 0;
}

uint32_t QVElevationModule::onClassifier(void* argument) {
    auto* self = static_cast<QVElevationModule*>(argument);
    uint8_t record[120];
    self->classifier_.read(record);
    self->elevation_.onClassifier(record, sizeof record);
    return 0;
}

uint32_t QVElevationModule::onStep(void* argument) {
    auto* self = static_cast<QVElevationModule*>(argument);
    uint8_t record[64];
    self->step_.read(record);
    self->elevation_.onStepRecord(QVStepRecordView::from(record));
    return 0;
}

uint32_t QVElevationModule::onExternal(void*) {
    return 0;  // channel 30 has no producer: its listener only marks demand
}

uint32_t QVElevationModule::onDemand(void* argument) {
    auto* self = static_cast<QVElevationModule*>(argument);
    self->elevation_.demandChanged(self->watcher_.countActive());
    return 0;
}
