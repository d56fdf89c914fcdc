/*
 * Moves a simulated device through a fixed script and judges what the firmware reports about it.
 * MotionTrajectory lays the script out in absolute chip time, so the trajectory has to be filled
 * before the clock reaches its first turn. RunMotion then switches the reports on, collects them
 * through a callback while the chip runs to the script's end, and only afterwards compares them
 * with the same Trajectory. Failed comparisons go to Checks and the rest still run; a run that
 * stops early or yields no attitude returns at once.
 */
#include "sim/cli/vigil/motion_script.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "sensorhub/abi/motion.h"
#include "sensorhub/abi/packet.h"

namespace sim::vigil_job {
namespace {

using host::sensorhub::Report;
using world::Quaternion;
using world::Trajectory;
using world::Vector3;

constexpr double kDegree = M_PI / 180;
// Commands need both the endpoint and the client id; incoming reports are told apart by the
// endpoint alone.
constexpr uint32_t kQva = 0x26, kQvaId = 0x10000016;
constexpr uint32_t kDevmotion6 = 0x31, kDevmotion6Id = 0x10000015;
// The gyroscope's offset in counts of its ±2000 °/s range (16.384 counts per °/s).
constexpr double kOffsetCounts[3] = {8, -4, 6};
// The compass's hard-iron offset (µT) in a field of 48 µT at 60° of dip.
const Vector3 kCompassOffset = {20, -10, 5};
// 48 cos 60° = 24 along y and 48 sin 60° = 41.569 down z.
const Vector3 kField = {0, 24, -41.569219};
// After the attitude's checks the device turns about changing axes until the end, so that the
// compass sees the field from every direction.
constexpr double kTumblesFrom = 18, kEnd = 42;

// Turns nanoseconds into seconds, 1500000000 into 1.5. It hides sim::Seconds in this namespace, so
// code that needs a Time has to write the sim:: prefix.
double Seconds(Time t) {
    return static_cast<double>(t) / 1e9;
}

// The offset in rad/s: 8 counts are 0.488 °/s, or 0.00852 rad/s. The trajectory is given this
// value and the bias check compares against it, so both follow kOffsetCounts.
Vector3 Offset() {
    Vector3 v;
    for (int k = 0; k < 3; ++k)
        v[k] = kOffsetCounts[k] / 16.384 * kDegree;
    return v;
}

// The motion library's down: the direction that its accelerometer reading points.
Vector3 DownOf(const float q[4]) {
    // With q as x, y, z, w this is the negated third row of the rotation matrix. The identity
    // gives (0, 0, -1); a 30° tilt about x, q = (0.259, 0, 0, 0.966), gives (0, -0.5, -0.866).
    return {2 * (q[3] * q[1] - q[0] * q[2]), 2 * (-q[1] * q[2] - q[0] * q[3]),
            2 * (q[0] * q[0] + q[1] * q[1]) - 1};
}

double AngleDegrees(const Vector3& a, const Vector3& b) {
    const double d = a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
    const double n = std::sqrt((a[0] * a[0] + a[1] * a[1] + a[2] * a[2]) *
                               (b[0] * b[0] + b[1] * b[1] + b[2] * b[2]));
    // Rounding can push the cosine of nearly parallel vectors just past 1, where acos returns NaN.
    // Dividing by both lengths lets a unit vector be compared with a force in m/s².
    return std::acos(std::fmax(-1.0, std::fmin(1.0, d / n))) / kDegree;
}

// The angle of the rotation between two attitudes.
double TurnDegrees(const float a[4], const float b[4]) {
    const double d = a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3];
    // The dot product is the cosine of half the angle, hence the doubling. Since q and -q are the
    // same attitude, its sign is dropped and the result stays within 0 to 180°: a turn of 238.5°
    // reads as 121.5°.
    return 2 * std::acos(std::fmin(1.0, std::fabs(d))) / kDegree;
}
double TurnDegrees(const Quaternion& a, const Quaternion& b) {
    const double d = a.w * b.w + a.x * b.x + a.y * b.y + a.z * b.z;
    return 2 * std::acos(std::fmin(1.0, std::fabs(d))) / kDegree;
}

// One attitude report, its time in chip nanoseconds and its quaternion in the order x, y, z, w.
struct Fused {
    Time at;
    float q[4];
};

// The attribute makes the compiler check the arguments against the format. Text beyond 239
// characters is cut off.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
    char text[240];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    return text;
}

}  // namespace

// Still for 5 s, a 30° tilt about x, still, a quarter turn about z at 90 °/s, still, a 2 s
// tumble about all three axes, still again, then turns about changing axes; the gyroscope and
// the compass read their offsets throughout.
void MotionTrajectory(Trajectory& trajectory) {
    trajectory.setGyroBias(Offset());
    trajectory.setMagneticField(kField);
    trajectory.setMagnetometerOffset(kCompassOffset);
    // A rate holds until the next call replaces it, so each move needs a zero rate after it: 30
    // °/s from 5 s to 6 s makes the 30° tilt.
    trajectory.Rotate(sim::Seconds(5), {30 * kDegree, 0, 0});
    trajectory.Rotate(sim::Seconds(6), {0, 0, 0});
    trajectory.Rotate(sim::Seconds(9), {0, 0, 90 * kDegree});
    trajectory.Rotate(sim::Seconds(10), {0, 0, 0});
    trajectory.Rotate(sim::Seconds(12), {1.2, -0.8, 1.5});
    trajectory.Rotate(sim::Seconds(14), {0, 0, 0});
    const Vector3 rates[] = {{1.1, 0.3, 0.0},  {0.2, 1.3, 0.4},  {0.5, -0.4, 1.2},
                             {-0.9, 0.6, 0.7}, {0.3, 0.2, -1.4}, {1.0, -1.0, 0.2}};
    // Six turns of 4 s start at 18, 22, up to 38 s, and the last ends at kEnd. Changing their
    // number or length means changing kEnd too.
    for (int i = 0; i < 6; ++i)
        trajectory.Rotate(sim::Seconds(kTumblesFrom) + sim::Seconds(4 * i), rates[i]);
}

void RunMotion(Chip& chip, host::sensorhub::VigilHost& host, const Trajectory& trajectory,
               cli::Checks& checks, std::ostream& out) {
    // Sends a command and runs the chip until the response with its tag arrives, for at most 100
    // ms. No response yields 0xFFFFFFFF, which fails the callers' test for status 0.
    auto ask = [&](uint32_t endpoint, uint32_t client, uint16_t code, std::vector<uint8_t> data) {
        const uint16_t tag = host.Command(endpoint, client, code, data);
        chip.RunFor(sim::Milliseconds(100),
                    [&] { return host.ResponseTo(endpoint, tag).has_value(); });
        const auto r = host.ResponseTo(endpoint, tag);
        return r ? r->status : 0xFFFFFFFFu;
    };
    std::vector<uint8_t> model(28, 0);
    model[0] = kQVCommandGyroBiasLinearFit;
    checks.Check(ask(kQva, kQvaId, kQVMessageCommand, model) == 0, "qva: zero temperature model");
    checks.Check(ask(kQva, kQvaId, kQVMessageCommand, {kQVCommandGyroBiasReporting, 1}) == 0,
                 "qva: gyroscope bias reports on");
    // Two little-endian words, the property and its value: 0x10 + 0x27 * 256 = 10000.
    std::vector<uint8_t> interval = {0, 0, 0, 0, 0x10, 0x27, 0, 0};  // Property 0 = 10000 µs.
    checks.Check(ask(kDevmotion6, kDevmotion6Id, 4, interval) == 0,
                 "devmotion6: reports every 10000 us");

    std::vector<Fused> fused;
    std::vector<std::pair<Time, std::vector<float>>> biases;
    std::vector<std::pair<Time, Vector3>> compass;
    host.OnReport([&](const Report& r) {
        // The branches below read payload[0], so an empty payload has to be dropped here.
        if (r.header.code != kCodeDataNotification || r.payload.empty())
            return;
        const Time at = sim::Microseconds(r.header.timestamp);
        // The exact size is tested before copying, so the fixed offsets stay inside the payload:
        // here 16 bytes from offset 12 of 52. Reports of another size are ignored. memcpy is used
        // because the floats need not be aligned, as with offset 5 in the compass report.
        if (r.endpoint == kDevmotion6 && r.payload[0] == 3 && r.payload.size() == 52) {
            Fused f{at, {}};
            std::memcpy(f.q, r.payload.data() + 12, sizeof f.q);
            fused.push_back(f);
        } else if (r.endpoint == kQva && r.payload[0] == kQVReportGyroBias &&
                   r.payload.size() == 32) {
            std::vector<float> b(3);
            std::memcpy(b.data(), r.payload.data() + 4, 12);
            biases.push_back({at, b});
        } else if (r.endpoint == kQva && r.payload[0] == kQVReportCompassCalibration &&
                   r.payload.size() == 77 && r.payload[1] != 0) {
            float o[3];
            std::memcpy(o, r.payload.data() + 5, sizeof o);
            compass.push_back({at, {o[0], o[1], o[2]}});
        }
    });
    // kEnd is a time on the chip's clock, like the trajectory's, so the time already spent booting
    // is subtracted. Any result other than kDeadline means the run ended before the script did.
    const RunResult run = chip.RunFor(sim::Seconds(kEnd) - chip.clock().now());
    host.Drain(kDevmotion6);
    host.Drain(kQva);
    if (run.kind != RunResult::kDeadline) {
        checks.Check(false, "vigil ran the trajectory: " + run.message);
        return;
    }
    // One report every 10 ms would make about 4000 by 42 s, so 1000 is a loose floor.
    checks.Check(fused.size() > 1000, Format("devmotion6: %zu reports", fused.size()));
    if (fused.empty())
        return;
    // Finds the report nearest to a time, the earlier one on a tie; fused must not be empty.
    // Callers evaluate the truth at the report's own time, so its distance from the time asked for
    // does not count as error.
    auto at = [&](double seconds) -> const Fused& {
        const Fused* best = &fused.front();
        for (const Fused& f : fused)
            if (std::fabs(Seconds(f.at) - seconds) < std::fabs(Seconds(best->at) - seconds))
                best = &f;
        return *best;
    };

    out << "\nfused attitude: down(q) beside the measured gravity, and turns beside the truth\n";
    // 5.5, 9.5 and 13.0 s fall within the moves and are only printed; the others fall in the
    // rests.
    for (double t : {1.0, 4.9, 5.5, 8.9, 9.5, 11.9, 13.0, 17.9}) {
        const Fused& f = at(t);
        const Vector3 down = DownOf(f.q);
        const Vector3 truth = trajectory.SpecificForce(f.at);
        const Quaternion q = trajectory.Attitude(f.at);
        out << Format(
            "  t=%6.3f  q %8.5f %8.5f %8.5f %8.5f  down %7.4f %7.4f %7.4f  truth %7.4f "
            "%7.4f %7.4f  (%.3f deg)  truth q %8.5f %8.5f %8.5f %8.5f\n",
            Seconds(f.at), f.q[0], f.q[1], f.q[2], f.q[3], down[0], down[1], down[2],
            truth[0] / Trajectory::kGravity, truth[1] / Trajectory::kGravity,
            truth[2] / Trajectory::kGravity, AngleDegrees(down, truth), q.x, q.y, q.z, q.w);
    }
    // The last tenth of a second of each rest, when the fusion has had the longest time to settle
    // after the move before.
    for (double t : {4.9, 8.9, 11.9, 17.9}) {
        const Fused& f = at(t);
        const double e = AngleDegrees(DownOf(f.q), trajectory.SpecificForce(f.at));
        checks.Check(e < 1.0, Format("still at %.1f s: down(q) within %.3f deg of gravity", t, e));
    }
    // Each window opens 0.1 s before its move and closes 0.1 s after it, so both ends are at rest.
    // Comparing turns rather than attitudes cancels any constant difference between the two
    // reference frames. The expected turns are 30°, 90° and, for 2 s at 2.08 rad/s, 121.5° after
    // folding.
    const struct {
        const char* what;
        double from, to, tolerance;
    } turns[] = {{"tilt of 30 deg", 4.9, 6.1, 0.5},
                 {"quarter turn at 90 deg/s", 8.9, 10.1, 0.5},
                 {"tumble", 11.9, 14.1, 1.0}};
    for (const auto& turn : turns) {
        const Fused &a = at(turn.from), &b = at(turn.to);
        const double measured = TurnDegrees(a.q, b.q);
        const double truth = TurnDegrees(trajectory.Attitude(a.at), trajectory.Attitude(b.at));
        out << Format("  %s: turned %.3f deg, truth %.3f deg\n", turn.what, measured, truth);
        checks.Check(std::fabs(measured - truth) < turn.tolerance,
                     Format("%s within %.1f deg of the truth", turn.what, turn.tolerance));
    }

    out << "\ngyroscope bias (rad/s), as the host receives it, beside the truth\n";
    const Vector3 offset = Offset();
    // Prints a selection of at most 15 lines; the step is 1 for short lists, so it never becomes
    // 0.
    for (size_t i = 0; i < biases.size(); i += biases.size() > 8 ? biases.size() / 8 : 1)
        out << Format("  t=%6.3f  %9.6f %9.6f %9.6f   truth %9.6f %9.6f %9.6f\n",
                      Seconds(biases[i].first), biases[i].second[0], biases[i].second[1],
                      biases[i].second[2], offset[0], offset[1], offset[2]);
    // Keeps the last report up to 5 s, when the first turn starts, relying on reports being stored
    // in time order.
    const std::vector<float>* settled = nullptr;
    for (const auto& b : biases)
        if (b.first <= sim::Seconds(5))
            settled = &b.second;
    double worst = 1;
    if (settled) {
        worst = 0;
        for (int k = 0; k < 3; ++k)
            worst = std::fmax(worst, std::fabs((*settled)[k] - offset[k]));
    }
    // 0.0002 rad/s is about a fifth of one gyroscope count.
    checks.Check(
        settled && worst < 0.0002,
        Format("bias within 0.0002 rad/s of the offset before the first turn (%.6f)", worst));
    const size_t quiet = std::count_if(biases.begin(), biases.end(), [](const auto& b) {
        return b.first < sim::Seconds(kTumblesFrom);
    });
    // Reports a second apart fit at most 18 times before 18 s, so the limit leaves one to spare.
    checks.Check(quiet <= 19, Format("%zu bias reports in 18 s, at most one a second", quiet));

    out << "\ncompass offset (uT), as the host receives it, beside the truth\n";
    for (size_t i = 0; i < compass.size(); i += compass.size() > 8 ? compass.size() / 8 : 1)
        out << Format("  t=%6.3f  %8.3f %8.3f %8.3f   truth %8.3f %8.3f %8.3f\n",
                      Seconds(compass[i].first), compass[i].second[0], compass[i].second[1],
                      compass[i].second[2], kCompassOffset[0], kCompassOffset[1],
                      kCompassOffset[2]);
    // The last calibration is judged, as it has seen the most of the tumbling; the large start
    // value is what gets printed when there was none.
    double off = 1e9;
    if (!compass.empty()) {
        off = 0;
        for (int k = 0; k < 3; ++k)
            off = std::fmax(off, std::fabs(compass.back().second[k] - kCompassOffset[k]));
    }
    checks.Check(!compass.empty() && off < 1.0,
                 Format("%zu compass calibrations, the last within 1 uT of the offset (%.3f)",
                        compass.size(), off));
}

}  // namespace sim::vigil_job
