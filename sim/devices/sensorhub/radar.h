#pragma once

// The proximity radar chip at 0x58 (0xb0 in the 8-bit form). Identity 0xD0 at 0x00 once awake
// (0x04 <- 0x18), chip version at 0x01; asleep after 0x11 <- 3 until 0x10 is written. Its
// one-time-programmable fuses are read a word at a time: word index to 0x2d, a 0-to-1 edge on
// 0x2e, four bytes at 0x2f. Self-test status at 0x94 (bit 5 of both bytes: failed) after
// 0x05 <- 1; a gain stage's counts at 0xa6 after a 0x5a pulse; the threshold comparator's count at
// 0x9a (big-endian, rising with the trim difference written to 0x66). A scan starts with 0x70 <-
// {gain code, 0x16}, runs (mantissa << exponent) + 1 frames of 0x6d, then puts its status at 0x94
// (bit 1 ready), the 30-byte result at 0x76 (six big-endian u32 sums, two 24-bit counts) and the
// gain readback at 0xa6, and pulls its data-ready line low until the status is read. The result
// comes from the radar scene, scaled by the gain that the code switches on. Registers it lacks
// read as 0; writes of registers it does not take are acknowledged and ignored.

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "sim/core/clock.h"
#include "sim/devices/sensorhub/gpio.h"
#include "sim/devices/sensorhub/i2c.h"
#include "sim/devices/sensorhub/sensors.h"
#include "sim/world/radar_scene.h"

namespace sim::sensorhub {

class Vl62l0 : public I2cTarget, public RegisterChip {
public:
    static constexpr uint8_t kAddress = 0x58;
    // SYNTHETIC fuses: of the layout the driver reads, with made-up trims (fuse revision 0x26).
    static std::array<uint8_t, 128> SyntheticFuses();
    // Counts of each gain stage: stages 0-4 in the readback's high byte, 5-7 in its low byte;
    // chosen so that the gain of the scan cycle's steps rises from step to step.
    static constexpr std::array<uint8_t, 8> kStageCounts{36, 20, 10, 6, 3, 8, 8, 8};
    // The comparator count at trim difference d is kThresholdSlope x d + kThresholdBase.
    static constexpr uint32_t kThresholdSlope = 24;
    static constexpr uint32_t kThresholdBase = 40;

    Vl62l0(Clock& clock, const world::RadarScene& scene, Gpio& gpio, uint32_t pin);

    bool Start(bool read) override;
    bool WriteByte(uint8_t byte) override;
    uint8_t ReadByte() override;

    // The oscillator's true frequency at a trim code: each code step lowers it by 0.52 %; at
    // profile 3's fuse code (0x41) it runs 1.2 % below that profile's nominal 13.09 MHz.
    static double OscillatorMHz(uint8_t code);
    // The SoC drives the data-ready line during the oscillator trim: while 0xaa bit 6 is set, the
    // chip counts its cycles from a rising to a falling edge into 0xab (big-endian, saturating).
    void TrimLine(bool high);
    uint8_t oscillatorCode() const { return registers_[0x34]; }
    uint64_t trimPulses() const { return trimPulses_; }

    void setAbsent(bool absent) { absent_ = absent; }
    void setSilent(bool silent) { silent_ = silent; }
    void failSelfTest(bool fail) { failSelfTest_ = fail; }

    bool asleep() const { return asleep_; }
    uint64_t scans() const { return scans_; }
    // Reads of registers the chip lacks and writes of registers it does not take.
    uint64_t strayAccesses() const { return strayAccesses_; }
    // When each scan ran, from its start to its result (ns of the simulation).
    const std::vector<std::pair<Time, Time>>& scanTimes() const { return scanTimes_; }
    uint8_t lastGainCode() const { return lastGainCode_; }
    // How each scan was set up when it started: its gain code, chirp (0x1d) and the first
    // register pair (0x24, 0x25).
    struct ScanSetup {
        Time start;
        uint8_t gainCode, chirp, pair[2];
    };
    const std::vector<ScanSetup>& scanSetups() const { return scanSetups_; }
    // The first amplitude that the last scan's sums stand for, and the range (mm) they encode.
    double lastAmplitude() const { return lastAmplitude_; }
    double lastRange() const { return lastRange_; }
    double lastSecondAmplitude() const { return lastAmplitude2_; }
    const std::array<uint8_t, 128>& fuses() const { return fuses_; }
    // The gain that a code switches on: the sum of its stages' weighted counts.
    static double GainOf(uint8_t code);

private:
    uint8_t ReadRegister(uint8_t address) override;
    void WriteRegister(uint8_t address, uint8_t value) override;
    void Finish();
    void PutReadback(uint8_t code);
    // The chip's clock factor (µs per 64 cycles) from its own fuses, for the active profile 0.
    double ClockFactor() const;
    // The frames of a scan, (mantissa << exponent) + 1 from 0x6d and 0x6e, for any exponent.
    uint64_t Frames() const;

    Clock& clock_;
    const world::RadarScene& scene_;
    Gpio& gpio_;
    uint32_t pin_;
    Timer done_;
    std::array<uint8_t, 128> fuses_;
    bool asleep_ = false;
    bool absent_ = false;
    bool silent_ = false;
    bool failSelfTest_ = false;
    uint64_t scans_ = 0;
    uint64_t strayAccesses_ = 0;
    uint8_t lastGainCode_ = 0;
    Time scanStart_ = 0;
    Time trimRise_ = 0;
    bool trimCounting_ = false;
    uint64_t trimPulses_ = 0;
    double lastAmplitude_ = 0;
    double lastRange_ = 0;
    double lastAmplitude2_ = 0;
    std::vector<std::pair<Time, Time>> scanTimes_;
    std::vector<ScanSetup> scanSetups_;
};

}  // namespace sim::sensorhub
