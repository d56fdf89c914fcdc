#pragma once

// How one synchronised exposure result reaches the slave cameras: the slave entries it lists,
// never more than its array holds, and the result a slave applies, the master's with the
// slave's own exposure in place.

#include <span>

#include "camera/records/sAEMetaData.h"

// The listed slave entries, however large the count the producer wrote.
std::span<const sAESlaveExposure> SlaveExposureList(const sAEMetaDataExt& result);

// Writes the slave's exposure into `result` (the caller's working copy of the master's
// result); the request word stays as it was and split-PD is off for the slave.
void SlaveExposureApply(sAEMetaDataExt& result, const sAESlaveExposure& slave);

// The slave's list of a bracket's exposures, one a bracket, whose first entry names its channel;
// empty beyond the lists the record holds.
std::span<const sAESlaveExposure, kAEMaxBrackets> SlaveBracketList(const sAEMetaDataExt& result,
                                                                   size_t index);

// Writes a slave's bracket exposures into the result's brackets (the caller's working copy),
// as many as the result has.
void SlaveBracketApply(sAEMetaDataExt& result,
                       std::span<const sAESlaveExposure, kAEMaxBrackets> slave);
