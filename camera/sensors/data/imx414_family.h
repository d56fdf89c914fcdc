#pragma once

// The family of the front sensors that boot a signed sequence before they stream (the IMX414 and
// the IMX514): what a member's row says of it, where the members share their driver's code.

#include <array>
#include <cstdint>
#include <span>

#include "camera/bases/CImageSensor/sensor_records.h"
#include "camera/sensors/data/power_steps.h"

namespace imx414_family {

// Where a configuration reads the array, and the digital crop within it.
struct sWindow {
    uint16_t xStart, xEnd, yStart, yEnd, cropX, cropY;
};

// A charge-pump choice: the divider word written and the frequency it gives.
struct sChargePump {
    uint32_t value;
    uint32_t hz;
};

// A member's power order.
using sPowerStep = sensor_power::sStep;

// The lines that name the member in its probe, boot and debug entry.
struct sTexts {
    const char* timeout;     // the boot state, %016llx
    const char* noSequence;  // the boot state, %016llx
    const char* uniqueIdError;
    const char* frameCount;  // the count, %02x
    const char* keys;
    const char* invalidId;  // the module data's other sensor id, 0x%x
    // Printed by the probe before the id block is read (the bus's name and address) and after
    // (its bytes 0, 1, 2 and 7); null for none.
    const char* query = nullptr;
    const char* ids = nullptr;
};

struct sModel {
    // The id block's first two bytes, and the sensor id that module data names the member by.
    uint8_t chipId[2];
    uint32_t sensorId;
    sTexts texts;

    std::span<const sWindow> windows;
    // Link rates, 100 kHz units, and the charge-pump choices with the one taken at first.
    std::span<const uint32_t> linkRates;
    std::span<const sChargePump> chargePumps;
    uint16_t chargePumpIndex;
    // The rate-control value written before a rate is chosen, and once one is.
    uint8_t rateControlDefault, rateControlSelect;

    // What the frame-length register takes, the pixel rate that the driver reports, the line and
    // frame lengths before a configuration, and the lines that integration leaves free.
    uint32_t frameMask;
    uint32_t pixelRate;
    uint16_t lineLength;
    uint32_t frameLength;
    uint16_t exposureMargin;

    // The first pixel that the sensor information answers.
    uint8_t firstPixel;
    // Where the defect list's row and column 0 lie in the array that the windows read.
    uint16_t defectRowOrigin, defectColumnOrigin;
    // By configuration: its fine integration clocks (0 past the table), and in bit n whether
    // configuration n is a SIFR one, which reads two frames' rows (a member whose configurations
    // are parsed from its lists may find more there).
    std::span<const uint32_t> fineIntegration;
    uint32_t sifrConfigs;

    std::span<const sPowerStep> powerUp;
    std::span<const sPowerStep> powerDown;

    // The wait after each boot list the sensor takes: a base and so much an entry, in whole
    // kernel ticks (truncated) or else in whole milliseconds (rounded up); and the wait after the
    // clock list besides.
    uint32_t listWaitBaseNs;
    uint32_t listWaitEntryNs;
    bool listWaitInTicks;
    uint16_t clockListWaitMs;
    // Whether the sensor key is read after a boot that timed out too, not only after one that
    // succeeded.
    bool keyReadAfterTimeout;
    // The status dump's lines of eight status registers from 0x1300.
    uint8_t statusDumpLines = 8;
};

}  // namespace imx414_family
