#pragma once

// The host's commands on a channel's sensor link and module buses: the link, pixel and
// charge-pump frequencies and the agile-frequency arrays of the sensor, the wide link's
// frequencies and equaliser, the sensor interface's pixel format, direct I2C access to the
// module's devices and the factory-configuration keys. Each is a handler of the host command
// table; the frequencies go through the channel's capture interface to the sensor driver.

#include <cstdint>
#include <span>

#include "camera/abi/commands.h"
#include "camera/abi/sensor_link_commands.h"
#include "camera/drivers/LPDP/CLPDP.h"

class CIspController;

namespace sensor_link_commands {

// The handlers take the host's record (camera/abi/sensor_link_commands.h), the frame's length and
// where the answer's length goes; what follows a record lies inside the length.
int MipiFreqCurrentGet(CIspController& c, sCIspCmdChWord& f, uint32_t length,
                       uint32_t* replyLength);
int MipiFrequencyGet(CIspController& c, sCIspCmdChLinkFrequencyGet& f, uint32_t length,
                     uint32_t* replyLength);
int MipiFreqSelect(CIspController& c, sCIspCmdChWord& f, uint32_t length, uint32_t* replyLength);
int MipiFrequencyTotalGet(CIspController& c, sCIspCmdChWord& f, uint32_t length,
                          uint32_t* replyLength);
int PixFreqCurrentGet(CIspController& c, sCIspCmdChWord& f, uint32_t length, uint32_t* replyLength);
int PixFrequencyGet(CIspController& c, sCIspCmdChLinkFrequencyGet& f, uint32_t length,
                    uint32_t* replyLength);
int PixFreqSelect(CIspController& c, sCIspCmdChWord& f, uint32_t length, uint32_t* replyLength);
int ChargePumpFrequencyTotalGet(CIspController& c, sCIspCmdChWord& f, uint32_t length,
                                uint32_t* replyLength);
int ChargePumpFreqCurrentGet(CIspController& c, sCIspCmdChWord& f, uint32_t length,
                             uint32_t* replyLength);
int ChargePumpFrequencyGet(CIspController& c, sCIspCmdChLinkFrequencyGet& f, uint32_t length,
                           uint32_t* replyLength);
int ChargePumpFreqSelect(CIspController& c, sCIspCmdChWord& f, uint32_t length,
                         uint32_t* replyLength);
int AgileFreqArrayCurrentSet(CIspController& c, sCIspCmdChCameraAgileFreqArrayCurrentSet& f,
                             uint32_t length, uint32_t* replyLength);
int AgileFreqArrayCurrentGet(CIspController& c, sCIspCmdChWord& f, uint32_t length,
                             uint32_t* replyLength);
int AgileFreqArrayTotalGet(CIspController& c, sCIspCmdChWord& f, uint32_t length,
                           uint32_t* replyLength);
int LpdpFrequencyGet(CIspController& c, sCIspCmdChCameraLpdpFrequencyGet& f, uint32_t length,
                     uint32_t* replyLength);
int LpdpEqualization(CIspController& c, sCIspCmdChLpdpEqualization& f, uint32_t length,
                     uint32_t* replyLength);
int LpdpEqualizationCoefficientsGet(CIspController& c, sCIspCmdChLpdpEqualizationCoeGet& f,
                                    uint32_t length, uint32_t* replyLength);
int SifPixelFormatSet(CIspController& c, sCIspCmdChSifPixelFormatSet& f, uint32_t length,
                      uint32_t* replyLength);
int I2cRead(CIspController& c, sCIspCmdChI2c& f, uint32_t length, uint32_t* replyLength);
int I2cWrite(CIspController& c, sCIspCmdChI2c& f, uint32_t length, uint32_t* replyLength);
int FactoryConfigKeySet(CIspController& c, sCIspCmdChFaccfgKeySet& f, uint32_t length,
                        uint32_t* replyLength);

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

// The equaliser settings of the host's equalisation command.
sLPDPEqualization EqualizationOf(const sCIspCmdChLpdpEqualization& f);

// The factory key of the projector's calibrated current: its 16 bytes sum to 0 modulo 256 and
// carry the record version 512 in their first two.
bool ProjectorCurrentKeyValid(std::span<const uint8_t> data);

}  // namespace sensor_link_commands
