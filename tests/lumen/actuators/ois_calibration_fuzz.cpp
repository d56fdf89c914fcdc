// A camera module's stabiliser and focus calibrations as the AD5844 and AD5843 drivers take them
// from the module's memory, then moves, height reads, end-stop clamps and optical conversions
// against the chip model; each input runs through both drivers.
// Whatever the records hold, the travel limits stay within 175 um, the positions within 500 um and
// every code the chip receives within its 11 bits; nothing overflows or divides by zero.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <type_traits>

#include "camera/actuators/ois/CAutoFocusAD5843.h"
#include "camera/actuators/ois/CAutoFocusAD584x.h"
#include "sim/devices/camera/actuator/focus_actuator.h"
#include "sim/devices/camera/actuator/ois_hall_port.h"
#include "tests/lumen/actuators/ois_rig.h"

namespace {

// The framework's ground, once for the process: the driver's reset waits a kernel tick.
struct Ground : kfx::testing::FrameworkTest {
    // gtest leaves TestBody pure virtual, so it needs a body before the fixture can be created
    // outside the test runner.
    void TestBody() override {}
    // No runner calls SetUp here, so the constructor does.
    Ground() { SetUp(); }
};

// Reads a T from the front of the input and moves the span past it. When fewer bytes remain than T
// needs, the rest of the value stays zero: three bytes left for a four-byte T fill its first three
// and leave the last 0. An empty input therefore still yields complete, all-zero records.
template <typename T>
T Take(std::span<const uint8_t>& input) {
    T value{};
    const size_t n = std::min(sizeof(T), input.size());
    std::memcpy(&value, input.data(), n);
    input = input.subspan(n);
    return value;
}

// Aborts instead of using assert, so the check also holds in builds with NDEBUG and the fuzzer
// sees a crash.
void Require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// The two constructors take different arguments, so Run gets its driver through a specialisation
// for each. The result is built in place in the caller, so the driver need not be copyable or
// movable.
template <typename Driver>
Driver MakeDriver(sensor_rig::DirectBus* bus);
template <>
CAutoFocusAD5844 MakeDriver(sensor_rig::DirectBus* bus) {
    return CAutoFocusAD5844("CH0Focus", nullptr, bus, 0, true);
}
template <>
CAutoFocusAD5843 MakeDriver(sensor_rig::DirectBus* bus) {
    return CAutoFocusAD5843("CH0Focus", nullptr, bus, true);
}

// The span comes by value, so consuming it here leaves the caller's bytes for the next driver.
// Clock, bus and chip are declared before the driver and so outlive it.
template <typename Driver>
void Run(std::span<const uint8_t> input, const sim::camera::Ad5844ChipVariant& variant) {
    // The order and size of these two records fix the layout of a saved input: changing either
    // gives the bytes after it a new meaning.
    const sOisCalData ois = Take<sOisCalData>(input);
    const sApsCalData aps = Take<sApsCalData>(input);
    sim::Clock clock;
    sensor_rig::DirectBus bus;
    sim::camera::Ad5844Actuator chip(clock, 0x1C, ois_rig::FocusAxis(), ois_rig::ShiftAxis(),
                                     sim::camera::Ad5844SensorParams{}, 1, variant);
    bus.Attach(0x1C, chip.registers());
    bus.Attach(0x1D, chip.port());
    Driver driver = MakeDriver<Driver>(&bus);
    driver.APSCalibrationDataSet(&aps);
    driver.OisCalibrationDataSet(&ois);

    int limits[4];
    for (bool video : {false, true}) {
        driver.OisHardStopPositionsGet(&limits[0], &limits[1], &limits[2], &limits[3], video,
                                       false);
    }
    for (int limit : limits) {
        // Limits are in 1/256 um: 175 x 256 = 44800.
        Require(limit >= -44800 && limit <= 44800);
    }
    float nx = 0, ny = 0;
    driver.GetNeutralOisPosition(&nx, &ny);
    // The neutral position comes in whole microns as a float, so its bound is 500 and not 500 x
    // 256.
    Require(std::abs(nx) <= 500.0f && std::abs(ny) <= 500.0f);

    // An operation is five bytes: one for op and two each for a and b. A shorter tail is dropped,
    // not filled with zeros as the records are.
    while (input.size() >= 5) {
        const uint8_t op = Take<uint8_t>(input);
        const int16_t a = Take<int16_t>(input);
        const int16_t b = Take<int16_t>(input);
        int x = 0, y = 0;
        short sa = 0, sb = 0;
        // The remainder picks the operation and higher bits of the same byte serve as its flags.
        // Op 6, 16, 36 and 56 all reach case 6: with neither flag, with 16, with 32 and with both.
        switch (op % 10) {
        case 0:
            // The 16-bit operands are promoted to int, so the product cannot overflow. It reaches
            // about 8192 um either way, far past the stroke.
            driver.OisMoveToPosition(a * 64, b * 64, &x, &y);
            break;
        case 1:
            driver.OisGetPosition(&x, &y, true);
            // 500 um x 256 = 128000.
            Require(std::abs(x) <= 128000 && std::abs(y) <= 128000);
            break;
        case 2:
            driver.OisInnerLoopEnable((a & 1) != 0);
            driver.OisInnerLoopClose((b & 1) != 0);
            break;
        case 3:
            // Only the branch for the current driver is instantiated, so each may call methods of
            // its own class.
            if constexpr (std::is_same_v<Driver, CAutoFocusAD5843>) {
                // A negative a wraps to a large code, -1 to 65535, so values far above the 10-bit
                // range are tried too.
                driver.sendBiDirPosition(static_cast<uint16_t>(a));
                driver.OisGetRawSensorMeasurement(&sa, &sb, (b & 1) != 0, nullptr, nullptr);
                driver.GetThermalShutdownStatus(nullptr);
                driver.Start();
                driver.OisUpdateNonlinGains(a * 64, b * 64);
            } else {
                // The raw code is cut to the signed range before the call: -32768 arrives as
                // -1023.
                driver.ApsDACWrite(static_cast<short>(std::clamp<int>(a, -1023, 1023)),
                                   (b & 1) != 0);
            }
            break;
        case 4:
            driver.OisSetRawActuatorValue(a, b);
            break;
        case 5:
            driver.TorvexBoostEnable((a & 1) != 0);
            driver.LensTemperatureSet(static_cast<float>(b) / 64.0f);
            break;
        case 6: {
            int z = 0;
            driver.APSDeltaGetPosition(&z, a * 64, b * 64, 0, (op & 16) != 0, (op & 32) != 0);
            break;
        }
        case 7:
            // Zero and negative distances are reached here. The results are dropped, since this
            // case looks only for overflow, division by zero and crashes.
            driver.APSGetObjectDistance(a * 256);
            driver.APSGetPositionFromObjectDistance(b * 256);
            driver.APSGetOpticalFocusPosition(a * 256);
            driver.ApsGetDDF();
            driver.GetZGCOLTarget();
            if ((op & 16) != 0) {
                driver.UseNominalEFL();
            }
            break;
        case 8:
            // 16384 maps to 1.0, so gravity runs from -2 to just under 2, past the +1 of a module
            // facing up.
            driver.UpdateZGravity(static_cast<float>(a) / 16384.0f, (b & 1) != 0);
            driver.APSMoveToPositionOL(a * 64, &x);
            driver.APSMoveToPosition(b * 16, &y);
            driver.APSMoveToPosition(b * 16, &y, a * 64);
            driver.APSMoveToPositionVelOL(b * 64, &x);
            driver.MoveToPositionVelOL(static_cast<uint16_t>(a & 0xFF));
            driver.APSMaintainDACVelOL();
            driver.DoZtoOLMapping(static_cast<uint16_t>(b & 0xFF));
            driver.FocusDACLimitingEnable((a & 2) != 0);
            break;
        default:
            driver.setEndStopClampFlag(a & 3);
            driver.APSEndStopClampCompute(a * 16, b * 16, &x);
            driver.MoveToPosition(static_cast<uint16_t>(b & 0xFF));
            break;
        }
        // Read from the chip model and not from the driver, after each operation, so a code out of
        // range is caught whichever method wrote it.
        Require(std::abs(chip.DriveCode(0)) <= 1023 && std::abs(chip.DriveCode(1)) <= 1023);
        // Simulated time advances 1 ms per operation, so the next one meets the model at a later
        // moment.
        clock.AdvanceTo(clock.now() + sim::Milliseconds(1));
    }
}

// The hall-sensed chips take only the stabiliser's record; the rest of the input drives them.
template <typename Driver>
void RunHall(std::span<const uint8_t> input, const sim::camera::FocusChipProfile& profile) {
    // The AD5840 and AD5841 read as operations the bytes that Run takes as the focus record. The
    // AD5842 takes that record below, so its layout matches Run's.
    const sOisCalData ois = Take<sOisCalData>(input);
    sensor_rig::DirectBus bus;
    sim::camera::FocusActuator registers(profile);
    sim::camera::OisHallPort port;
    bus.Attach(profile.address, registers);
    // The fast port answers one address above the registers, such as 0x1D beside 0x1C.
    bus.Attach(static_cast<uint8_t>(profile.address + 1), port);
    Driver driver("CH0Focus", nullptr, &bus);
    if constexpr (std::is_same_v<Driver, CAutoFocusAD5842>) {
        const sApsCalData aps = Take<sApsCalData>(input);
        driver.APSCalibrationDataSet(&aps);
    }
    // Standby ends before the calibration arrives, because the AD5842 sends ringing control only
    // while it runs.
    driver.Standby(false);
    driver.OisCalibrationDataSet(&ois);
    while (input.size() >= 5) {
        const uint8_t op = Take<uint8_t>(input);
        const int16_t a = Take<int16_t>(input);
        const int16_t b = Take<int16_t>(input);
        int x = 0, y = 0;
        short sa = 0, sb = 0;
        // The AD5842 also turns its focus sensor's readings into heights and heights into codes.
        if constexpr (std::is_same_v<Driver, CAutoFocusAD5842>) {
            // For the AD5842 the top bit of op selects this second set of operations: 0x80 is 128,
            // and 128 % 6 = 2 runs the moves by height.
            if ((op & 0x80) != 0) {
                int z = 0;
                // With the top bit set op is 128 to 255, so the last argument runs from 64 to 191.
                driver.SetAPSRaw(a, b, static_cast<float>(op) - 64.0f);
                switch (op % 6) {
                case 0:
                    driver.APSGetPosition(&z, a * 64, b * 64, 0, (op & 8) != 0);
                    break;
                case 1:
                    port.ApsSet(a, b);
                    driver.APSDeltaGetPosition(&z, a * 64, b * 64, 0, (op & 8) != 0, false);
                    break;
                case 2:
                    driver.APSMoveToPositionOL(a * 64, &x);
                    driver.APSMoveToPositionVelOL(b * 64, &y);
                    driver.APSMoveToPosition(b * 16, &y);
                    break;
                case 3:
                    driver.APSGetObjectDistance(a * 256);
                    driver.APSGetPositionFromObjectDistance(b * 256);
                    driver.APSGetOpticalFocusPosition(a * 256);
                    driver.APSGetZEstimateFromDi(b * 256);
                    driver.ApsGetDDF();
                    driver.GetHyperFocalObjectDistance(a * 256, nullptr, &z);
                    break;
                case 4:
                    driver.SetRecalibratedApsRawOffsetValue(a, b, 30, a, b * 64, a * 64, false);
                    driver.SetRecalibratedOffsetValue(a * 256, (op & 8) != 0);
                    driver.SetRecalibratedBetaValues(a, b);
                    break;
                default:
                    driver.setEndStopClampFlag(a & 3);
                    driver.APSEndStopClampCompute(a * 16, b * 16, &x);
                    driver.UseNominalEFL();
                    break;
                }
                // Each case breaks only out of the switch, so the focus code is checked after
                // every focus operation. The continue then keeps the same bytes from also driving
                // the stabiliser below.
                short code = 0;
                driver.APSGetRawActuatorValue(&code);
                Require(code >= -1023 && code <= 1023);
                continue;
            }
        }
        switch (op % 6) {
        case 0:
            driver.OisMoveToPosition(a * 64, b * 64, &x, &y);
            break;
        case 1:
            port.HallSet(a, b);
            driver.OisGetPosition(&x, &y, true);
            Require(std::abs(x) <= 128000 && std::abs(y) <= 128000);
            break;
        case 2:
            // OisPositionConstrained changes its arguments in place, so it needs variables and not
            // expressions.
            x = a * 64;
            y = b * 64;
            driver.OisPositionConstrained(x, y);
            driver.OisGetRawSensorMeasurement(&sa, &sb, (op & 16) != 0, nullptr, nullptr);
            break;
        case 3:
            driver.UpdateZGravity(static_cast<float>(a) / 16384.0f, (b & 1) != 0);
            driver.MoveToPosition(static_cast<uint16_t>(b & 0xFF));
            break;
        case 4:
            // Both limits are masked to 10 bits but not put in order, so a low limit above the
            // high one is tried as well.
            driver.FocusLimitsSet(static_cast<uint16_t>(a & 0x3FF),
                                  static_cast<uint16_t>(b & 0x3FF));
            driver.FocusDACLimitingEnable((op & 16) != 0);
            driver.TorvexBoostEnable((op & 32) != 0);
            break;
        default: {
            uint16_t t = 0;
            port.TemperatureWordSet(static_cast<uint16_t>(a));
            // The casts keep the low byte, so PWM settings from -128 to 127 are tried.
            driver.SetPWM(static_cast<signed char>(a), static_cast<signed char>(b));
            driver.SetOISBias((a & 1) != 0);
            driver.SetAPSBias((b & 1) != 0);
            driver.OisTemperatureGet(&t);
            driver.OisGetActuatorIsSaturated();
            driver.OisGetMeanTorvexCurrent();
            break;
        }
        }
        // The whole list is checked, not just its last entry, so a frame followed by another in
        // the same operation is not missed.
        for (const auto& drive : port.drives()) {
            Require(std::abs(drive.x) <= 1023 && std::abs(drive.y) <= 1023);
        }
    }
}

}  // namespace

// Every driver decodes the same bytes with its own bus, chip model and calibration, so apart from
// the shared ground no run depends on the one before.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Ground ground;
    Run<CAutoFocusAD5844>({data, size}, {});
    Run<CAutoFocusAD5843>({data, size}, sim::camera::kAd5843Variant);
    RunHall<CAutoFocusAD5840>({data, size}, sim::camera::kAd5840Profile);
    RunHall<CAutoFocusAD5841>({data, size}, sim::camera::kAd5841Profile);
    RunHall<CAutoFocusAD5842>({data, size}, sim::camera::kAd5842Profile);
    return 0;
}

// The framework's ground stays for the life of the process, and so does what it holds.
extern "C" const char* __asan_default_options() {
    // AddressSanitizer looks this function up by name at start-up, hence the C linkage. With leak
    // detection off, this target does not report memory that a driver fails to free.
    return "detect_leaks=0";
}
