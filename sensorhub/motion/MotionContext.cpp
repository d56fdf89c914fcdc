#include "sensorhub/motion/MotionContext.h"

#include <cmath>
#include <iterator>

namespace {

QVMotionContext& self(void* argument) {
    return *static_cast<QVMotionContext*>(argument);
}

uint32_t stepping(QVStateMachine*, void* a) {
    return self(a).input.steps > 0;
}
uint32_t rising(QVStateMachine*, void* a) {
    const QVMotionContext& c = self(a);
    return (c.armSum - c.semiSum) / 24 > 0.0012f || (c.stowedSum - c.semiSum) / 24 > 0.0008f ||
           (c.armSum + c.stowedSum - c.semiSum) / 24 > 0.0021f;
}
uint32_t counted(QVStateMachine*, void* a) {
    return self(a).idleCounter > 19;
}
uint32_t no_speed(QVStateMachine*, void* a) {
    return !self(a).input.vehicleSpeed;
}
uint32_t held(QVStateMachine*, void* a) {
    const QVMotionContext& c = self(a);
    if (c.holdCounter >= 117)
        return 1;
    const uint64_t since = c.input.stableSince;
    return c.holdCounter >= 46 && since != ~0ull && c.input.newest >= since &&
           c.input.newest - since < 235520000;
}
uint32_t recent(QVStateMachine*, void* a) {
    const QVMotionContext& c = self(a);
    return c.input.newest - c.input.lastStepping < 120000000 && !c.input.vehicleSpeed;
}
uint32_t no_speed_and_held(QVStateMachine* m, void* a) {
    return no_speed(m, a) && held(m, a);
}
uint32_t stepping_and_no_speed(QVStateMachine* m, void* a) {
    return stepping(m, a) && no_speed(m, a);
}

void clear_hold(QVStateMachine*, void* a) {
    self(a).holdCounter = 0;
}
void clear_hold_level3(QVStateMachine*, void* a) {
    self(a).holdCounter = 0;
    self(a).level = 3;
}
void clear_hold_level1(QVStateMachine*, void* a) {
    self(a).holdCounter = 0;
    self(a).level = 1;
}
void clear_idle(QVStateMachine*, void* a) {
    self(a).idleCounter = 0;
}
void clear_idle_level1(QVStateMachine*, void* a) {
    self(a).idleCounter = 0;
    self(a).level = 1;
}
void level1(QVStateMachine*, void* a) {
    self(a).level = 1;
}
void level3(QVStateMachine*, void* a) {
    self(a).level = 3;
}
void count(QVStateMachine*, void* a) {
    ++self(a).idleCounter;
}

using E = QVMotionContext;
constexpr auto always = QV_guard_always;

// The vehicle rows that most states share: speed, GPS fix, baseband, Bluetooth.
#define VEHICLE_ROWS(from)                                                                      \
    {from, E::kVehicleSpeed, 6, always, clear_hold}, {from, E::kGpsFix, 8, always, clear_hold}, \
        {from, E::kBaseband, 9, always, clear_hold}, {                                          \
        from, E::kBluetooth, 7, always, clear_hold_level3                                       \
    }

const QVTransition kContextRows[] = {
    {0, E::kReset, 0, always, nullptr},
    {0, E::kNoDecision, 1, always, nullptr},
    VEHICLE_ROWS(0),
    {0, E::kStepLike, 1, always, nullptr},
    {0, E::kWalkingType, 1, always, nullptr},
    {0, E::kOther, 1, always, nullptr},
    {0, E::kVehicleLike, 1, always, nullptr},
    {0, E::kVehicleSpeedRange, 1, always, nullptr},

    {1, E::kReset, 0, always, nullptr},
    {1, E::kStepLike, 2, stepping, clear_idle},
    {1, E::kStepLike, 2, always, clear_idle_level1},
    {1, E::kVehicleLike, 5, rising, nullptr},
    {1, E::kWalkingType, 2, always, clear_idle},
    {1, E::kOther, 3, always, nullptr},
    {1, E::kVehicleSpeedRange, 4, always, nullptr},
    VEHICLE_ROWS(1),

    {2, E::kStepLike, 2, stepping, nullptr},
    {2, E::kStepLike, 2, always, level1},
    {2, E::kOther, 3, always, nullptr},
    {2, E::kReset, 1, counted, nullptr},
    {2, E::kReset, 2, always, count},
    {2, E::kNoDecision, 1, counted, nullptr},
    {2, E::kNoDecision, 2, always, count},
    {2, E::kVehicleSpeedRange, 1, always, nullptr},
    {2, E::kVehicleLike, 1, always, nullptr},
    VEHICLE_ROWS(2),

    {3, E::kStepLike, 2, always, clear_idle_level1},
    {3, E::kWalkingType, 2, always, clear_idle},
    {3, E::kReset, 1, always, nullptr},
    {3, E::kNoDecision, 1, always, nullptr},
    {3, E::kVehicleSpeedRange, 1, always, nullptr},
    {3, E::kVehicleLike, 1, always, nullptr},
    VEHICLE_ROWS(3),

    {4, E::kReset, 1, always, nullptr},
    {4, E::kNoDecision, 1, always, nullptr},
    {4, E::kWalkingType, 1, always, nullptr},
    {4, E::kOther, 1, always, nullptr},
    {4, E::kVehicleLike, 1, always, nullptr},
    VEHICLE_ROWS(4),

    {5, E::kReset, 1, held, nullptr},
    {5, E::kNoDecision, 1, stepping, nullptr},
    {5, E::kBluetooth, 7, always, clear_hold_level3},
    {5, E::kWalkingType, 1, always, nullptr},
    {5, E::kOther, 1, always, nullptr},
    {5, E::kVehicleSpeedRange, 1, stepping, nullptr},
    {5, E::kVehicleSpeedRange, 5, always, nullptr},
    {5, E::kVehicleSpeed, 6, always, clear_hold},
    {5, E::kGpsFix, 8, always, clear_hold},
    {5, E::kBaseband, 9, always, clear_hold},
    {5, E::kStepLike, 1, stepping, nullptr},
    {5, E::kStepLike, 5, always, level1},
    {5, E::kNotDriving, 1, always, nullptr},

    {6, E::kVehicleSpeed, 6, no_speed, clear_hold},
    {6, E::kWalkingType, 5, no_speed, level1},
    {6, E::kOther, 5, no_speed, level1},
    {6, E::kVehicleSpeedRange, 5, stepping, level1},
    {6, E::kBluetooth, 7, always, clear_hold_level3},
    {6, E::kReset, 1, no_speed_and_held, nullptr},
    {6, E::kStepLike, 5, stepping_and_no_speed, level1},
    {6, E::kStepLike, 5, no_speed, nullptr},
    {6, E::kNotDriving, 5, always, nullptr},

    {7, E::kNoBluetooth, 1, recent, clear_hold_level1},
    {7, E::kNoBluetooth, 5, always, level1},
    {7, E::kBluetooth, 7, always, level3},

    {8, E::kGpsFix, 8, always, clear_hold},
    {8, E::kVehicleSpeed, 6, always, clear_hold},
    {8, E::kWalkingType, 5, always, level1},
    {8, E::kOther, 5, always, level1},
    {8, E::kVehicleSpeedRange, 8, always, level1},
    {8, E::kBluetooth, 7, always, clear_hold_level3},
    {8, E::kReset, 1, no_speed_and_held, nullptr},
    {8, E::kStepLike, 5, stepping_and_no_speed, level1},
    {8, E::kStepLike, 5, always, nullptr},
    {8, E::kNotDriving, 5, always, nullptr},

    {9, E::kGpsFix, 8, always, clear_hold},
    {9, E::kVehicleSpeed, 6, always, clear_hold},
    {9, E::kWalkingType, 5, always, level1},
    {9, E::kOther, 5, always, level1},
    {9, E::kVehicleSpeedRange, 9, always, level1},
    {9, E::kBluetooth, 7, always, clear_hold_level3},
    {9, E::kReset, 1, no_speed_and_held, nullptr},
    {9, E::kStepLike, 5, stepping_and_no_speed, level1},
    {9, E::kStepLike, 5, always, nullptr},
    {9, E::kNotDriving, 5, always, nullptr},
};
#undef VEHICLE_ROWS
static_assert(std::size(kContextRows) == 99);

float finite_or_zero(float v) {
    return std::isfinite(v) && v >= 0 ? v : 0;
}

}  // namespace

QVMotionContext::QVMotionContext() : machine_(kContextRows, std::size(kContextRows), 0, 8) {
    reset();
}

uint32_t QVMotionContext::stateCode(uint8_t state) {
    constexpr uint32_t kCodes[] = {2, 0x4, 0x10, 0x40, 0x80};
    return state < 5 ? kCodes[state] : 0x1000;
}

void QVMotionContext::reset() {
    holdCounter = idleCounter = 0;
    machine_.post(kReset, this);
}

void QVMotionContext::driving(float arm, float stowed, float semi, float oldArm, float oldStowed,
                              float oldSemi) {
    if (semiCount >= kWindow)
        semiSum -= oldSemi;
    if (drivingCount >= kWindow) {
        armSum -= oldArm;
        stowedSum -= oldStowed;
    }
    ++semiCount;
    ++drivingCount;
    semiSum = finite_or_zero(semiSum + semi);
    armSum = finite_or_zero(armSum + arm);
    stowedSum = finite_or_zero(stowedSum + stowed);
}

void QVMotionContext::window(const QVContextInput& in, bool vehicleEvents, bool basebandAllowed) {
    input = in;
    level = in.level;
    if (vehicleEvents) {
        machine_.post(in.bluetooth ? kBluetooth : kNoBluetooth, this);
        if (in.vehicleSpeed)
            machine_.post(kVehicleSpeed, this);
        else if (in.gpsFix)
            machine_.post(kGpsFix, this);
        else if (in.baseband && basebandAllowed &&
                 static_cast<double>(in.newest) - in.gpsFixTime > 4.5e7 &&
                 in.newest - in.lastStepping >= 30000001 && in.newest - in.gpsSpeedTime > 10000000)
            machine_.post(kBaseband, this);
    }
    if ((stowedSum + armSum - 2 * semiSum) / 24 < -0.008f)
        machine_.post(kNotDriving, this);
    holdCounter = in.previousDecision == 2 ? holdCounter + 1 : 0;
}

void QVMotionContext::decision(uint32_t code, float speed) {
    uint8_t event;
    if ((code == 0x30000 || (code & 0xb0)) && speed > 2.5f && speed < 7.0f)
        event = kVehicleSpeedRange;
    else if (code == 0x20 || code == 0x50080 || code == 0x30000)
        event = kStepLike;
    else if (code & 0x10)
        event = kWalkingType;
    else if (code & 0x40)
        event = kOther;
    else if (code & 0x7380)
        event = kVehicleLike;
    else if (!(code & 0x303))
        event = kNoDecision;
    else
        event = kReset;
    machine_.post(event, this);
}

QVContextRecordOut QVMotionContext::record() const {
    QVContextRecordOut r{};
    const uint8_t s = machine_.state;
    r.code = stateCode(s);
    r.level = static_cast<uint8_t>(level);
    r.vehicular = s >= 5 && s <= 9;
    r.moving = r.code != 0 && !(r.code & 0x303);
    r.newest = input.newest;
    r.vehicleKind = s == 7 ? 4 : s == 6 ? 2 : (s == 5 || s == 8 || s == 9) ? 1 : 0;
    r.stowedSum = stowedSum;
    r.armSum = armSum;
    r.semiSum = semiSum;
    return r;
}
