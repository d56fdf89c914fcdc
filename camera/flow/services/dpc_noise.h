#pragma once

// The noise model as the defect-pixel filter asks it: the standard deviations (16.16) of a
// sensor's pixels at the filter's five levels, for the frame's gains. And as the focus
// statistics' noise filter asks it: at its 33 levels, for the frame's gains.

#include <cstdint>

#include "camera/statistics/StatAFConfig.h"

struct sDpcNoiseQuery;
struct sMetaData;

// A DpcNoiseSource; -1 without a noise model.
int DpcNoiseStd(void* context, uint32_t sensorId, const sDpcNoiseQuery& query, uint32_t std[5]);

// A CFEStatFennel::NoiseSource; -1 without a noise model.
int AFNoiseStd(const sMetaData& m, uint32_t (&std)[festat::kAFNoiseLevels]);
