#pragma once

// The clock of the ISP pipeline that all started channels together need: the front-end and
// back-end pixel rates of each channel, the sensor interfaces' line rates and the SIFR rate,
// turned into one of the three clock levels with the frequency and the dithering that the power
// manager is asked for.

#include <cstddef>
#include <cstdint>
#include <span>

struct sClockChannel {
    bool started = false;
    bool ownMaster = true;      // the channel is the master of its group (or has none)
    uint32_t skipRatio = 0;     // frames of the master per frame of this slave
    uint32_t maxFrameRate = 0;  // frames per second x 256
    uint32_t rawWidth = 0, rawHeight = 0;
    uint32_t captureWidth = 0, captureHeight = 0;
    uint32_t scalerWidth = 0, scalerHeight = 0;
    uint8_t fhsShift = 0;
    uint8_t sbsEnable = 0;
    bool dualRescale = false;
    uint8_t streamingMode = 0;
    uint8_t sifrShift = 0;  // the first SIFR flag
    bool sifrRate = false;  // the second SIFR flag
    uint32_t sifrWidth = 0;
    uint64_t sifrHeight = 0;
    float lineTimeUs = 0;      // the sensor's line time
    uint8_t halvingWords = 0;  // non-zero words of the configuration's ISP record (0 to 2)
    bool vhdr = false;
};

struct sPipelineClock {
    bool request = false;  // false: nothing is asked of the power manager
    int level = 0;         // 0: 300 MHz, 1: 427 MHz, 2: 533 MHz
    uint32_t frequency = 0;
    bool dithering = false;
    uint32_t megahertz = 0;  // what goes with the level: 0 unless dithering
};

// The back-end clock that `load` pixels a second need; 533 MHz beyond the pipeline's reach.
uint32_t BackEndClockNeed(uint64_t load);

// The request for the started channels; `requesting` is the channel whose change asks for it.
sPipelineClock PipelineClock(std::span<const sClockChannel> channels, size_t requesting);
