#include "camera/illumination/strobe/strobe_list.h"

#include "camera/illumination/strobe/CStrobeGecko.h"
#include "camera/illumination/strobe/CStrobeLM3566.h"
#include "camera/illumination/strobe/CStrobeLM3567.h"

namespace camera_probe {

// TODO(illumination): the structured-light projector's probe goes first and the time-of-flight
// laser's after the display, in the order CStrobeShrike, CStrobeLM3566, CStrobeGecko,
// CStrobeDisplay, CStrobeTalon, CStrobeLM3567.
constinit const StrobeProbe _strobeArray[] = {
    &CStrobeLM3566::IsAttached,
    &CStrobeGecko::IsAttached,
    &CStrobeDisplay::IsAttached,
    &CStrobeLM3567::IsAttached,
    nullptr,
};

}  // namespace camera_probe
