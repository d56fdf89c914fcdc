// The stabilising actuators' probe list: the drivers of the chips that move the lens across the
// optical axis, in the order discovery tries them, ended by a null probe. Each probe answers a
// new driver, or null when its chip does not answer on the channel's bus.
#pragma once

#include <cstdint>

class CAutoFocusDevice;
class CObject;
class CSMBusController;
struct sCImageSensorInfo;

using OisProbe = CAutoFocusDevice* (*)(CSMBusController* bus, const char* name, CObject* parent,
                                       const sCImageSensorInfo* info, uint64_t channel);

extern const OisProbe _oisArray[];
