/*
 * Evaluates a scripted rigid-body motion at any requested time. Rotate and Accelerate keep two
 * time-ordered segment lists; Attitude composes the rotations, while Velocity and Position
 * integrate the accelerations from rest. The sensor quantities build on these: world vectors are
 * brought into the body frame through Attitude, and pressure follows from the height in Position.
 * Each query starts again from the initial state, so its cost grows with the number of segments
 * before the time asked for.
 */
#include "sim/world/trajectory.h"

#include <algorithm>
#include <cmath>

namespace sim::world {

namespace {

double Seconds(Time t) {
    return static_cast<double>(t) * 1e-9;
}

Vector3 Add(const Vector3& a, const Vector3& b) {
    return {a[0] + b[0], a[1] + b[1], a[2] + b[2]};
}

Vector3 Scale(const Vector3& a, double s) {
    return {a[0] * s, a[1] * s, a[2] * s};
}

}  // namespace

Quaternion Quaternion::operator*(const Quaternion& o) const {
    return {w * o.w - x * o.x - y * o.y - z * o.z, w * o.x + x * o.w + y * o.z - z * o.y,
            w * o.y - x * o.z + y * o.w + z * o.x, w * o.z + x * o.y - y * o.x + z * o.w};
}

Vector3 Quaternion::Rotate(const Vector3& v) const {
    const Quaternion p{0, v[0], v[1], v[2]};
    // The sandwich product is a pure rotation only for a unit quaternion; any other length would
    // scale the vector as well.
    const Quaternion r = *this * p * conjugate();
    return {r.x, r.y, r.z};
}

Quaternion Quaternion::FromAxisAngle(const Vector3& axis, double radians) {
    const double n = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
    // A zero axis gives the identity. Attitude depends on this for segments at rest, whose rate
    // vector is zero.
    if (n == 0)
        return {};
    const double s = std::sin(radians / 2) / n;
    return {std::cos(radians / 2), axis[0] * s, axis[1] * s, axis[2] * s};
}

double PressureAtAltitude(double metres) {
    // At 0 m this is the sea-level value; 100 m up it is about 1.2 kPa lower.
    return Trajectory::kSeaLevelPressure * std::pow(1 - 2.25577e-5 * metres, 5.25588);
}

void Trajectory::Rotate(Time from, Vector3 rate) {
    rates_.push_back({from, rate});
    // The integrating loops stop at the first segment that starts later and take the next start as
    // the end of the current one, so the order must hold after every insertion.
    std::sort(rates_.begin(), rates_.end(), [](auto& a, auto& b) { return a.from < b.from; });
}

void Trajectory::Accelerate(Time from, Vector3 acceleration) {
    accelerations_.push_back({from, acceleration});
    std::sort(accelerations_.begin(), accelerations_.end(),
              [](auto& a, auto& b) { return a.from < b.from; });
}

void Trajectory::Turn(Time from, Time duration, Vector3 axis, double radians) {
    const double norm = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
    // Axis length and duration are divisors, so both must be non-zero. A turn of 1.5 rad over 2 s
    // about a unit axis runs at 0.75 rad/s.
    const double rate = radians / (static_cast<double>(duration) * 1e-9) / norm;
    Rotate(from, {axis[0] * rate, axis[1] * rate, axis[2] * rate});
    Rotate(from + duration, {0, 0, 0});
}

void Trajectory::Nod(Time from, Vector3 axis, double radians, double hz) {
    const double n = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
    // A zero axis also zeroes the angle, which switches the nod off in NodAngle and NodRate.
    nod_ = {from, n > 0 ? Scale(axis, 1 / n) : Vector3{0, 0, 0}, n > 0 ? radians : 0, hz};
}

double Trajectory::NodAngle(Time t) const {
    if (nod_.radians == 0 || t <= nod_.from)
        return 0;
    // With 0.2 rad at 1 Hz, the angle is 0.2 after half a second and back at 0 after one.
    return nod_.radians * (1 - std::cos(2 * M_PI * nod_.hz * Seconds(t - nod_.from))) / 2;
}

double Trajectory::NodRate(Time t) const {
    if (nod_.radians == 0 || t <= nod_.from)
        return 0;
    // The time derivative of NodAngle. The two must change together, or the angular rate would no
    // longer match the attitude.
    return nod_.radians * M_PI * nod_.hz * std::sin(2 * M_PI * nod_.hz * Seconds(t - nod_.from));
}

Quaternion Trajectory::NodRotation(Time t) const {
    return Quaternion::FromAxisAngle(nod_.axis, NodAngle(t));
}

Quaternion Trajectory::Attitude(Time t) const {
    Quaternion q = attitude0_;
    for (size_t i = 0; i < rates_.size() && rates_[i].from < t; ++i) {
        // Each segment counts up to the next start or t, whichever comes first; the last one is
        // open-ended.
        const Time end = i + 1 < rates_.size() ? std::min(rates_[i + 1].from, t) : t;
        const Vector3& w = rates_[i].rate;
        const double speed = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
        // A constant body rate turns about a fixed body axis.
        q = q * Quaternion::FromAxisAngle(w, speed * Seconds(end - rates_[i].from));
    }
    // The nod turns the body after the scripted attitude, about an axis fixed in the body.
    return q * NodRotation(t);
}

Vector3 Trajectory::AngularRate(Time t) const {
    Vector3 rate{0, 0, 0};
    for (const RateSegment& s : rates_)
        if (s.from <= t)
            rate = s.rate;
    // With q = scripted (x) nod, the body rate is the scripted rate seen through the nod, plus the
    // nod's own rate about its axis.
    const Vector3 scripted = NodRotation(t).RotateInverse(rate);
    // The nod leaves its own axis unmoved, so its rate adds along that axis without being rotated.
    return Add(scripted, Scale(nod_.axis, NodRate(t)));
}

Vector3 Trajectory::Acceleration(Time t) const {
    Vector3 a{0, 0, 0};
    for (const AccelerationSegment& s : accelerations_)
        if (s.from <= t)
            a = s.acceleration;
    return a;
}

Vector3 Trajectory::Velocity(Time t) const {
    Vector3 v{0, 0, 0};
    for (size_t i = 0; i < accelerations_.size() && accelerations_[i].from < t; ++i) {
        const Time end =
            i + 1 < accelerations_.size() ? std::min(accelerations_[i + 1].from, t) : t;
        v = Add(v, Scale(accelerations_[i].acceleration, Seconds(end - accelerations_[i].from)));
    }
    return v;
}

Vector3 Trajectory::Position(Time t) const {
    Vector3 p{0, 0, altitude0_};
    Vector3 v{0, 0, 0};
    for (size_t i = 0; i < accelerations_.size() && accelerations_[i].from < t; ++i) {
        const Time end =
            i + 1 < accelerations_.size() ? std::min(accelerations_[i + 1].from, t) : t;
        const double dt = Seconds(end - accelerations_[i].from);
        const Vector3& a = accelerations_[i].acceleration;
        // Position must advance with the velocity from the segment's start, before v is updated.
        // From rest, 2 m/s² for 3 s gives 9 m and 6 m/s; a following second without acceleration
        // adds 6 m.
        p = Add(p, Add(Scale(v, dt), Scale(a, dt * dt / 2)));
        v = Add(v, Scale(a, dt));
    }
    return p;
}

Vector3 Trajectory::SpecificForce(Time t) const {
    const Vector3 a = Acceleration(t);
    // An accelerometer senses the support against gravity, so gravity is added upwards. A world
    // acceleration of -kGravity on z, free fall, therefore reads zero.
    return Attitude(t).RotateInverse({a[0], a[1], a[2] + kGravity});
}

Vector3 Trajectory::MagneticField(Time t) const {
    // The world field is the same everywhere, so only attitude changes the result. The
    // magnetometer offset is not included.
    return Attitude(t).RotateInverse(field_);
}

double Trajectory::Pressure(Time t) const {
    return PressureAtAltitude(Position(t)[2]);
}

}  // namespace sim::world
