#pragma once

// A following camera's frame takes the white balance that the leading camera's engine computed
// for it: the leader's result holds one entry per camera channel (`sAWBMetaData::slaves`).

#include "camera/records/sAWBMetaData.h"

// Writes `entry`'s colour temperature, calibration gains, gains (red, the green twice, blue) and
// colour matrix into `awb`, with the gains' spread (largest over smallest, Q12, 0 when the
// smallest is 0) and the gains normalised by it; the applied gains are the normalised ones when
// `normalised`, else the gains as given. Marks the frame's white balance as matched.
void SlaveWhiteBalanceApply(sAWBMetaData& awb, const sSlaveCameraAWBParam& entry, bool normalised);
