#include "camera/illumination/strobe/strobe_list.h"

#include "camera/illumination/strobe/CStrobeGecko.h"
#include "camera/illumination/strobe/CStrobeLM3566.h"
#include "camera/illumination/strobe/CStrobeLM3567.h"

namespace camera_probe {

// The flash LEDs' probes. The structured-light projector and the time-of-flight laser are probed
// by the board for the sensors that carry them (ProjectorProbe, TofLaserProbe): their drivers sit
// beside this library, which may not call them.
constinit const StrobeProbe _strobeArray[] = {
    &CStrobeLM3566::IsAttached,
    &CStrobeGecko::IsAttached,
    &CStrobeDisplay::IsAttached,
    &CStrobeLM3567::IsAttached,
    nullptr,
};

}  // namespace camera_probe
