#pragma once

#include <cstdint>

constexpr int32_t kNoGpio = -1;

// The board GPIOs around one Merlin power-management chip.
struct sMerlinWiring {
    const char* name = nullptr;  // Null where the board has no chip.
    int32_t clock = kNoGpio;     // Its 24 MHz input.
    int32_t reset = kNoGpio;     // High lets it run.
    // Whether the chip may be found running, so that it is asked before it is taken out of reset.
    bool mayBeRunning = true;
    int32_t raisedAfterInit = kNoGpio;
    int32_t loweredBeforeDeinit = kNoGpio;
};

// Where a board has its Jackal expander.
struct sJackalWiring {
    int32_t bus = -1;
    int32_t raisedBeforeInit = kNoGpio;
};
