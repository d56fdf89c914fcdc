#pragma once

// The noise model as the defect-pixel filter asks it: the standard deviations (16.16) of a
// sensor's pixels at the filter's five levels, for the frame's gains.

#include <cstdint>

struct sDpcNoiseQuery;

// A DpcNoiseSource; -1 without a noise model.
int DpcNoiseStd(void* context, uint32_t sensorId, const sDpcNoiseQuery& query, uint32_t std[5]);
