// The AD5844's registers as its driver uses them: 16-bit values behind a one-byte address, high
// byte first, at the chip's base address. The sensor block is read and the stabiliser's drive
// word written at base + 1, without a register address.
#pragma once

#include <cstdint>

namespace ad5844 {

inline constexpr uint16_t kBaseHigh = 0x3C;  // the constructor's flag false
inline constexpr uint16_t kBaseLow = 0x1C;   // flag true
inline constexpr uint16_t kChipIdentity = 0x05;
inline constexpr uint32_t kTimeout = 0x7FFFFFFF;

namespace reg {
inline constexpr uint8_t kIdentity = 0x00;  // also the end of each gain triple
inline constexpr uint8_t kRevision = 0x01;
inline constexpr uint8_t kControl = 0x02;
inline constexpr uint8_t kStart = 0x03;
inline constexpr uint8_t kOisDriveX = 0x04;
inline constexpr uint8_t kOisDriveY = 0x05;
inline constexpr uint8_t kFocusCode = 0x06;
inline constexpr uint8_t kFocusTarget = 0x09;  // the on-chip focus loop's target while closed
inline constexpr uint8_t kHallTrims = 0x0A;
inline constexpr uint8_t kFrontEndOffset = 0x0B;
inline constexpr uint8_t kOisBias = 0x0C;
inline constexpr uint8_t kFocusSensorBias = 0x0D;
inline constexpr uint8_t kSetup0E = 0x0E;
inline constexpr uint8_t kSetup0F = 0x0F;
inline constexpr uint8_t kSetup10 = 0x10;
inline constexpr uint8_t kFrontEndGain = 0x11;
inline constexpr uint8_t kRingingControl = 0x12;
inline constexpr uint8_t kSetup13 = 0x13;
inline constexpr uint8_t kSetup16 = 0x16;
inline constexpr uint8_t kSetup19 = 0x19;
inline constexpr uint8_t kLoopSetup = 0x1B;
inline constexpr uint8_t kOisGeometry = 0x1C;  // twelve words to 0x27
inline constexpr uint8_t kOisXGain = 0x28;
inline constexpr uint8_t kOisXNotch1 = 0x2B;
inline constexpr uint8_t kOisXNotch2 = 0x30;
inline constexpr uint8_t kOisYGain = 0x35;
inline constexpr uint8_t kOisYNotch1 = 0x38;
inline constexpr uint8_t kOisYNotch2 = 0x3D;
inline constexpr uint8_t kFocusSensorScale = 0x42;  // and 0x43
inline constexpr uint8_t kFocusSelfInteraction = 0x44;
inline constexpr uint8_t kOisFocusInteractionX = 0x45;
inline constexpr uint8_t kOisFocusInteractionY = 0x46;
inline constexpr uint8_t kFocusGain = 0x47;
inline constexpr uint8_t kFocusNotch1 = 0x4A;
inline constexpr uint8_t kFocusNotch2 = 0x4F;
inline constexpr uint8_t kOisLoop = 0x54;
inline constexpr uint8_t kFocusLoop = 0x55;
inline constexpr uint8_t kLoopOpen = 0x56;
inline constexpr uint8_t kStatus = 0xFF;
}  // namespace reg

// Register 0x02.
inline constexpr uint16_t kControlReset = 0x0800;
inline constexpr uint16_t kControlThermal = 0x07BF;
inline constexpr uint16_t kControlNoThermal = 0x05BF;
inline constexpr uint16_t kControlNoFocusBias = 0x069F;  // AND masks
inline constexpr uint16_t kControlNoOisBias = 0x072F;
inline constexpr uint16_t kFocusBiasBits = 0x0120;
inline constexpr uint16_t kOisBiasBits = 0x0090;

// Register 0x56: both loops open, bit 15 for swapped hall sensors.
inline constexpr uint16_t kLoopOpenBase = 0x57FF;
inline constexpr uint16_t kLoopOpenHallSwap = 0x8000;
inline constexpr uint16_t kOisLoopOpenBit = 0x0001;
inline constexpr uint16_t kFocusLoopOpenBit = 0x0002;
inline constexpr uint16_t kLoopCloseBit = 0x0008;  // in 0x54 and 0x55
inline constexpr uint16_t kLoopDisabled = 0x0006;
inline constexpr uint16_t kFocusLoopEnable = 0x0027;
inline constexpr uint16_t kOisLoopEnable = 0x1015;

inline constexpr uint8_t kThermalShutdownBit = 0x40;  // of register 0xFF's low byte

// The block read at base + 1.
inline constexpr size_t kSensorBlockBytes = 14;

}  // namespace ad5844
