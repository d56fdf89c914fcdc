#pragma once

// The candidate drivers of a camera module's lens actuators, the same for every channel. The
// capture filter walks the focus list from the entry that answered last time, and, when none
// answers and the module says it stabilises, the stabilisation list from its start. Each list
// ends with a null probe.

class CAutoFocusDevice;
class CObject;
class CSMBusController;
struct sCImageSensorInfo;

namespace camera_probe {

// A driver for the chip on `bus`, or null when the module's information or the chip itself says
// it is another one. A stabilisation probe answers a COisDevice.
using ActuatorProbe = CAutoFocusDevice* (*)(CSMBusController* bus, const char* name,
                                            CObject* parent, const sCImageSensorInfo* info,
                                            unsigned long channel);

extern const ActuatorProbe _focusArray[];
extern const ActuatorProbe _oisArray[];

}  // namespace camera_probe
