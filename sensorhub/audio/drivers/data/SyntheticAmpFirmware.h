#pragma once

// Synthetic PAC firmware tables of the speaker amplifiers, of the shipped tables' shape: the
// real amplifier firmware is not part of this system. Word 2 of each program is the firmware
// revision the driver reads back (0x03xxxxxx, the revision whose sense fault it reports).

#include <cstdint>

#include "sensorhub/audio/drivers/CS35L27Amp.h"

extern const CS35L27FirmwareSection kSyntheticImonCalibration[1];  // 929 words
extern const CS35L27FirmwareSection kSyntheticArcFirmware[1];      // 196 words
extern const CS35L27FirmwareSection kSyntheticBottomFirmware[5];   // 683, 1, 5, 1, 1 words

constexpr uint32_t kSyntheticPacRevision = 0x03000105;
