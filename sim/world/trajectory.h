#pragma once

// One rigid body moving through time: its attitude and position, and what its inertial, magnetic
// and pressure sensors feel. Motion is scripted as segments of constant body rate and constant
// world acceleration, with a nod about a fixed body axis on top of them, so every quantity has a
// closed form at any instant. It is the truth that the
// sensor models sample and that samples are checked against.
//
// World frame: x east, y north, z up. Body frame: the device's axes. At rest and level, face up,
// the accelerometer reads +1 g on z.

#include <array>
#include <vector>

#include "sim/core/clock.h"

namespace sim::world {

using Vector3 = std::array<double, 3>;

struct Quaternion {
    double w = 1, x = 0, y = 0, z = 0;

    Quaternion operator*(const Quaternion& o) const;
    Quaternion conjugate() const { return {w, -x, -y, -z}; }
    // The body vector `v` in the world frame.
    Vector3 Rotate(const Vector3& v) const;
    // The world vector `v` in the body frame.
    Vector3 RotateInverse(const Vector3& v) const { return conjugate().Rotate(v); }
    static Quaternion FromAxisAngle(const Vector3& axis, double radians);
};

class Trajectory {
public:
    static constexpr double kGravity = 9.80665;          // m/s²
    static constexpr double kSeaLevelPressure = 101325;  // Pa

    // A time from which the body turns at `rate` (rad/s, body axes) until the next such point.
    void Rotate(Time from, Vector3 rate);
    // A time from which the body accelerates at `acceleration` (m/s², world axes).
    void Accelerate(Time from, Vector3 acceleration);
    // A turn by `radians` about the body axis `axis`, at a constant rate over `duration`, and rest
    // after it: lifting a device from the table to look at it is a turn about x.
    void Turn(Time from, Time duration, Vector3 axis, double radians);
    // A nod about the body axis `axis`, on top of the scripted turns, from `from` on: the angle
    // about it rises from 0 to `radians` and back `hz` times a second, radians (1 - cos 2 pi hz t)
    // / 2, so that its rate starts at 0. One nod at a time: a later call replaces it.
    void Nod(Time from, Vector3 axis, double radians, double hz);
    // The nod's angle at `t` (radians about its axis; 0 before it starts or without one), and its
    // start.
    double NodAngle(Time t) const;
    Time NodStart() const { return nod_.from; }

    void setAttitude(const Quaternion& q) { attitude0_ = q; }
    void setAltitude(double metres) { altitude0_ = metres; }
    void setTemperature(double celsius) { temperature_ = celsius; }
    void setMagneticField(const Vector3& microtesla) { field_ = microtesla; }
    // The gyroscope's zero-rate offset, rad/s in body axes: what it reads at rest.
    void setGyroBias(const Vector3& radiansPerSecond) { gyroBias_ = radiansPerSecond; }
    // The magnetometer's hard-iron offset, µT in body axes: added to the field it reads.
    void setMagnetometerOffset(const Vector3& microtesla) { magnetometerOffset_ = microtesla; }

    Quaternion Attitude(Time t) const;
    Vector3 Position(Time t) const;
    Vector3 Velocity(Time t) const;
    Vector3 Acceleration(Time t) const;  // World, m/s².
    // What the sensors feel, in body axes.
    Vector3 SpecificForce(Time t) const;  // m/s²
    Vector3 AngularRate(Time t) const;    // rad/s
    Vector3 MagneticField(Time t) const;  // µT
    double Pressure(Time t) const;        // Pa
    double Temperature(Time) const { return temperature_; }
    Vector3 GyroBias(Time) const { return gyroBias_; }
    Vector3 MagnetometerOffset(Time) const { return magnetometerOffset_; }

private:
    struct RateSegment {
        Time from;
        Vector3 rate;
    };
    struct AccelerationSegment {
        Time from;
        Vector3 acceleration;
    };

    struct NodMotion {
        Time from = 0;
        Vector3 axis{0, 0, 0};  // unit
        double radians = 0;
        double hz = 0;
    };
    // The nod's rotation at `t`, which follows the scripted attitude, and its rate about its axis.
    Quaternion NodRotation(Time t) const;
    double NodRate(Time t) const;

    std::vector<RateSegment> rates_;
    NodMotion nod_;
    std::vector<AccelerationSegment> accelerations_;
    Quaternion attitude0_;
    double altitude0_ = 0;
    double temperature_ = 25;
    Vector3 field_{0, 20, -40};
    Vector3 gyroBias_{0, 0, 0};
    Vector3 magnetometerOffset_{0, 0, 0};
};

// Metres and Pa of the standard atmosphere below 11 km.
double PressureAtAltitude(double metres);

}  // namespace sim::world
