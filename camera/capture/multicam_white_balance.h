#pragma once

// A slave camera's share of the statistics master's white balance, written into the slave's
// current frame metadata.

#include "camera/records/sMetaData.h"

// Writes the slave's gains, final gains and white point into `meta`, and the final gains'
// spread (largest over smallest, Q12). Returns false, leaving `meta` as it was, while the
// frame is bracketed: a bracketed frame keeps its own white balance.
bool SlaveAWBGainApply(sMetaData& meta, const sSlaveCameraAWBParam& param);
