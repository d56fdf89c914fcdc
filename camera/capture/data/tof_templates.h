// The firmware's own time-of-flight frame templates: the built-in sequences' eight frames and the
// compliance frame. The fields that give each template its character are the sequencer's; the
// rest of their bytes (spot positions, bank registers, dithering) are SYNTHETIC stand-ins of the
// sensor's register data, made so that the sensor's spot checks accept them. They cannot drive a
// real sensor.
#pragma once

#include <cstdint>

#include "camera/bases/CImageSensor/tof_records.h"

namespace tof_templates {

enum eTemplate : uint8_t { kE0 = 0, kE1, kE2, kE3, kA, kB, kC, kD, kCount };

// Fills `out` with template `which`.
void BuiltinTemplate(eTemplate which, sCIspTofFrameConfig& out);
// The compliance frame: V 1, OM 123, TE 200000, TP 187500, interval 48 x 1, INT 141.
void ComplianceTemplate(sCIspTofFrameConfig& out);

}  // namespace tof_templates
