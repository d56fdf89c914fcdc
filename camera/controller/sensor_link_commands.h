#pragma once

// The host's commands on a channel's sensor link and module buses: the link, pixel and
// charge-pump frequencies and the agile-frequency arrays of the sensor, the wide link's
// frequencies and equaliser, the sensor interface's pixel format, direct I2C access to the
// module's devices and the factory-configuration keys. Each is a handler of the host command
// table; the frequencies go through the channel's capture interface to the sensor driver.

#include <cstdint>
#include <span>

#include "camera/abi/commands.h"
#include "camera/drivers/LPDP/CLPDP.h"

class CIspController;

namespace sensor_link_commands {

using Handler = int(CIspController& c, uCIspCmd* frame, uint32_t length, uint32_t* replyLength);

Handler MipiFreqCurrentGet, MipiFrequencyGet, MipiFreqSelect, MipiFrequencyTotalGet,
    PixFreqCurrentGet, PixFrequencyGet, PixFreqSelect, ChargePumpFrequencyTotalGet,
    ChargePumpFreqCurrentGet, ChargePumpFrequencyGet, ChargePumpFreqSelect,
    AgileFreqArrayCurrentSet, AgileFreqArrayCurrentGet, AgileFreqArrayTotalGet, LpdpFrequencyGet,
    LpdpEqualization, LpdpEqualizationCoefficientsGet, SifPixelFormatSet, I2cRead, I2cWrite,
    FactoryConfigKeySet;

// The least frames of the I2C commands and of the pixel-format command with its companding byte.
inline constexpr uint16_t kI2cLength = 32;
inline constexpr uint16_t kSifPixelFormatLength = 15;
inline constexpr uint16_t kSifPixelFormatFullLength = 20;
inline constexpr uint16_t kFactoryConfigLength = 20;
inline constexpr uint16_t kLpdpCoefficientsLength = 12 + 6 * 48;
inline constexpr uint16_t kLpdpEqualizationLength = 42;

// A register address or data word of `length` bytes (at most 4) as it travels on the bus: the
// most significant byte first.
void BusBytesOf(uint32_t value, uint32_t length, uint8_t* out);
uint32_t WordOfBusBytes(std::span<const uint8_t> bytes);

// The sensor interface's pixel format: as the host asks it, as a replay records it, and as the
// interface is configured.
struct sSifFormat {
    uint8_t format;
    uint8_t packType;
    bool compression;
    bool companding;
};
// The format the interface is configured with: a replay's own where one is given, DMA compression
// only where the chip allows it, and no companding with compression or for 14- and 16-bit raw.
sSifFormat SifFormatResolved(const sSifFormat& asked, const sSifFormat* replay,
                             bool compressionAllowed);

// The equaliser settings of the host's equalisation command: at 12 the mode, at 16 to 32 the
// continuous-time equaliser's two fields and the three feedback taps, at 36 the adaptive mode's
// VM setting (its low half) and at 40 the last value.
sLPDPEqualization EqualizationOf(const uCIspCmd* frame);

// The factory key of the projector's calibrated current: its 16 bytes sum to 0 modulo 256 and
// carry the record version 512 in their first two.
bool ProjectorCurrentKeyValid(std::span<const uint8_t> data);

}  // namespace sensor_link_commands
