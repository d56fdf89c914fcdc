// The SPAD bias loop of the time-of-flight sensor. The diodes' breakdown voltage drifts with the
// die temperature, so the bias on the negative rail follows the mean of the last 30 frames'
// temperatures through a quadratic of the module's calibration.
#pragma once

#include <cstdint>

struct sTofCalData;

// Where the loop sets the rail: the board's power supply, in millivolts.
class TofBiasRail {
public:
    virtual void SpadBiasSet(float millivolts) = 0;
    // The laser's own supply, the module's positive rail.
    virtual void LaserSupplySet(float millivolts) {}

protected:
    ~TofBiasRail() = default;
};

class CTofVbdCtrlLoop {
public:
    static constexpr uint32_t kHistoryLength = 30;
    static constexpr float kDacFullScale = 4095.0f;
    static constexpr float kDacVolts = 2.5f;
    static constexpr float kDivider = 3.0f;
    static constexpr float kRailOffset = -17.0f;
    static constexpr double kRailTrim = -0.074;

    // The die temperature of a frame's 8-bit code, degrees C: -15 at 0 to 90 at 255.
    static float CodeToCelsius(uint8_t code);

    int SetVSet(uint16_t code);
    // A manual bias in volts (negative); it holds until the capture's debug flags clear.
    int SetVSPAD(float volts, TofBiasRail* rail);
    // 1 when not initialised (nothing done), else 0.
    int ProcessNewFrameTemp(uint32_t frameNumber, uint32_t unused, uint8_t code,
                            uint32_t debugFlags, TofBiasRail* rail);
    // From the module's calibration; a later call keeps the history.
    void InitFromCalibration(const sTofCalData& cal, TofBiasRail* rail);

    float vspadMagnitude = 0;
    float vspad = 0;
    float vset = 0;
    uint8_t vsetValid = 0;
    uint8_t initialised = 0;
    float hotCoefficients[3] = {};
    float coefficients[3] = {};
    uint8_t threshold = 0;
    float factor = 0;
    float startMagnitude = 0;
    float history[kHistoryLength] = {};
    float historySum = 0;
    uint32_t historyIndex = 0;
    uint32_t historyCount = 0;

private:
    void RailSet(TofBiasRail* rail) const;
};
