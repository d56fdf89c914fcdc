// The HPP block needs to know how much the tone mapping behind it will amplify noise: for each cell
// of its grid, the slope of the whole tone curve as a function of the curve's output level.
#pragma once

#include "camera/common/AlgoMisc/AlgoMisc.h"

void GenericHppCellCompute(const sCalcHPPGridLutConfig& config, const uint16_t* cellTable,
                           uint16_t out[kHPPTableEntries]);

// Fennel's 8 x 6 grid. Without `useCellTables` every cell is taken to be the identity.
void RapidVE_hpp_compute(const sCalcHPPGridLutConfig& config, uint16_t* out, int32_t outRowStride,
                         float noiseLevel, float gain, bool useCellTables);
