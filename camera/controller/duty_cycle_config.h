#pragma once

#include <cstdint>

// One entry of a processing duty cycle that a channel's set-up gives the pipeline decimation
// service (`PipelineDutyCyclControlInit`).
struct sDSCProcessingDutyCycleConfig {
    uint32_t id;       // the decimation slot
    uint32_t pattern;  // frames of the period that run, as bits
    uint32_t period;   // in frames
};
