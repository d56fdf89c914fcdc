#pragma once

// The VD56 infrared sensors of the Finch camera: the VD56G0 and its successor the VD56G2 share
// one driver and differ in the rows below. Each row holds the chip's register map, its timing and
// its configuration, link-rate and charge-pump tables.

#include <array>
#include <cstdint>
#include <span>

#include "camera/bases/CImageSensor/sensor_records.h"
#include "camera/sensors/data/power_steps.h"

namespace vd56_family {

// Where a member keeps the registers that the family's driver programs. 16-bit addresses, values
// most significant byte first.
struct sRegisterMap {
    uint16_t systemState;         // 1 byte: 4 clocks set, 7 ready, 8 streaming, 0xFF halted
    uint16_t bootCommand;         // 1 byte
    uint16_t streamCommand;       // 1 byte: 1 stop, 2 start, 4 secure start, 0x10 nonce update
    uint16_t streamStart;         // 1 byte, written at every start
    uint16_t exposure;            // 2 bytes, lines
    uint16_t frameLength;         // 2 bytes, lines
    uint16_t analogGain;          // 1 byte
    uint16_t digitalGain;         // 2 bytes
    uint16_t temperature;         // 2 bytes
    uint16_t temperatureRequest;  // written 2 before a read outside streaming
    uint16_t memory;              // byte n of the module memory at memory + n
    uint16_t memoryReady;         // bit 2: the module memory can be read
    uint16_t testPattern;
    uint16_t frameCount;  // 2 bytes
};

// Registers that both members keep in the same place.
namespace reg {
constexpr uint16_t kDeviceId = 0x0000;  // 2 bytes of id, then the version's major and minor
constexpr uint16_t kRomRevision = 0x0026;
constexpr uint16_t kSensorKey = 0x0037;    // 56 bytes
constexpr uint16_t kSystemFlags = 0x00A7;  // bit 0 system up, bit 3 provisioned
constexpr uint16_t kBootStatus = 0x00A8;   // 2 bytes; bit 6 of the first: patch accepted
constexpr uint16_t kBootFlags = 0x00A9;    // bit 1 certificate accepted, bit 4 epoch ready
constexpr uint16_t kKcvFirst = 0x04AC;
constexpr uint16_t kKcvRest = 0x07EC;   // 3 bytes
constexpr uint16_t kKeyFlags = 0x00B8;  // bit 2 sensor key ready, bit 4 host key accepted
constexpr uint16_t kOutputOption = 0x0124;
constexpr uint16_t kTestPatternFlag = 0x013A;
constexpr uint16_t kModeSelect = 0x0140;
constexpr uint16_t kPll = 0x0304;              // 0x0304-0x0307
constexpr uint16_t kChargePump = 0x030D;       // 0x030D and 0x030E
constexpr uint16_t kAnalogCompanion = 0x3514;  // A silicon only
constexpr uint16_t kStreamNonce = 0x0722;      // 8 bytes, most significant first
constexpr uint16_t kHostKey = 0x072A;          // 56 bytes
constexpr uint16_t kKdfInput = 0x0762;         // 32 bytes
constexpr uint16_t kStatusBlock = 0x0790;      // 64 bytes of the status dump
}  // namespace reg

constexpr size_t kKeyBytes = 56;
constexpr size_t kKdfBytes = 32;
constexpr size_t kNonceBytes = 8;
constexpr size_t kMemorySize = 1024;

struct sLinkRate {
    std::array<uint8_t, 4> word;  // bytes 1-3 go to 0x0304-0x0306
    uint64_t hz;
};

struct sChargePump {
    uint8_t code;
    uint32_t hz;
};

// The messages that name the member, as its driver prints them.
struct sTexts {
    const char* statePoll;       // register, value, microseconds
    const char* frameRateCheck;  // expected, actual
    const char* exposureCheck;   // expected, actual
    const char* streamingOn;     // 'N' plain or 'S' secure, microseconds
    const char* streamingOff;    // microseconds
    const char* stillStreaming;
    const char* phaseSection;
    const char* memoryTimeOut;
    const char* shadingRevision;  // operation, revision
    const char* keysTitle;
    const char* kcvStatus;  // four bytes
};

struct sModel {
    const char* name;
    sTexts texts;
    sRegisterMap map;
    uint16_t lineLength;
    uint32_t frameLength;
    uint32_t pixelClock;
    uint8_t typeCode;
    uint8_t streamStart;      // the stream-start value after construction
    uint32_t exposureMargin;  // lines the exposure stays below the frame length
    std::span<const sCImageSensorConfig> configs;
    std::span<const sLinkRate> linkRates;
    std::span<const sChargePump> chargePumps;
    // The power order, and the power-down on the platforms that ask for settling waits (0xAC and
    // 0xAD).
    std::span<const sensor_power::sStep> powerUp, powerDown, powerDownSettled;
};

}  // namespace vd56_family
