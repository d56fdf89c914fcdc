#pragma once

// The projector module's optics monitor at 0x66: a 10-bit arming status, a capacitance
// measurement, and the module's memory (serial number, build, NTC calibration and emitter data).
// 16-bit register addresses, high byte first; data words of four bytes, most significant first.

#include <cstddef>
#include <cstdint>

#include "camera/bases/CPeripheralBus.h"
#include "camera/illumination/projector/data/shrike_settings.h"
#include "kfx/core/CObject.h"

struct sQuokkaSettings {
    uint32_t armingWord = kQuokkaArmingWordDefault;
    uint32_t unlockWords[2] = {kQuokkaUnlockWordsDefault[0], kQuokkaUnlockWordsDefault[1]};
};

class CQuokka : public CObject {
public:
    static constexpr uint16_t kAddress = 0x66;
    static constexpr size_t kImageSize = 216;
    static constexpr size_t kSerialSize = 18;
    static constexpr float kNoCalibration = -1000.0f;

    enum eMeasureMBCap : uint32_t { kStartAndWait = 0, kStartOnly = 1, kResultOnly = 2 };

    static CQuokka* IsAttached(CPeripheralBus* bus, const char* name, CObject* parent,
                               const sQuokkaSettings& settings = {});
    // 0 and the status, or 1 after two failed reads.
    static int GetQuokkaStatus(CPeripheralBus* bus, uint32_t* status);

    CQuokka(const char* name, CObject* parent, CPeripheralBus* bus, uint32_t status,
            const sQuokkaSettings& settings);
    ~CQuokka() override;

    // The status word; all bits set when it cannot be read.
    uint32_t Status();
    int Reset();
    int PowerOn();
    int PowerOff();
    uint32_t Capacitance(eMeasureMBCap kind);
    void GetOTPMap(bool force);
    const char* GetPloverSN(size_t* length);
    uint8_t GetPloverBuild() const;
    void SetPloverParams(const uint8_t* data, uint32_t length);
    const uint8_t* OTPDataGet(size_t* length);
    // Degrees C from the module's own NTC curve, or kNoCalibration when its coefficients do not
    // make one.
    float TemperatureCal(int resistance);
    float TemperatureCal(float degrees);

    uint64_t SpecialFn(uint64_t command, uint64_t b, uint64_t c, uint64_t d) override;

    uint32_t ArmingMode() const { return m_status >> 1 & 7; }
    const uint32_t* Thresholds() const { return m_thresholds; }
    float Coefficient(int i) const { return m_coefficients[i]; }
    // One coefficient as the module's memory holds it: a 14-bit mantissa, its sign in bit 7 of
    // the first byte, and a count of decimal places.
    static float DecodeCoefficient(uint8_t first, uint8_t second, uint8_t exponent);
    // The serial number and NTC coefficients of a module memory image, of either layout.
    static void ParseImage(const uint8_t (&image)[kImageSize], char (&serial)[kSerialSize + 1],
                           float (&coefficients)[3]);
    // Degrees C of `resistance` ohms on the curve, or kNoCalibration.
    static float Curve(const float (&coefficients)[3], int resistance);

private:
    bool ReadWord(uint16_t reg, uint32_t* word);
    bool Read(uint16_t reg, uint8_t* buffer, size_t length);
    void WriteWord(uint16_t reg, uint32_t word);
    bool ImageEmpty() const;
    bool SerialEmpty() const;
    bool NewLayout() const { return m_image[0] >= 5; }
    void Parse(bool force);

    CPeripheralBus* m_bus;
    uint32_t m_status;
    sQuokkaSettings m_settings;
    bool m_powered = false;
    uint32_t m_thresholds[4] = {};
    uint8_t m_image[kImageSize] = {};
    char m_serial[kSerialSize + 1] = {};
    float m_coefficients[3] = {};
};
