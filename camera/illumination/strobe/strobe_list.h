#pragma once

class CObject;
class CSMBusController;
class CStrobeDriver;

namespace camera_probe {

// A strobe's probe: its driver, or null when the part does not answer. `index` is the camera
// channel's connectivity index.
using StrobeProbe = CStrobeDriver* (*)(CSMBusController* bus, const char* name, CObject* parent,
                                       unsigned long index);

// The strobe drivers that the board's strobe configurator chooses from, ending with a null probe.
extern const StrobeProbe _strobeArray[];

}  // namespace camera_probe
