// The stabilising actuators' probe list: the drivers of the chips that move the lens across the
// optical axis, in the order discovery tries them.

#include "camera/actuators/actuator_lists.h"
#include "camera/actuators/ois/CAutoFocusAD5844.h"

namespace camera_probe {

// The AD5844 goes first: it answers where its predecessors do too.
// TODO(lens): the AD5843, AD5842, AD5841 and AD5840 follow it, in that order (the AD5843 before
// the AD5842, whose probes both take identity 4).
constinit const ActuatorProbe _oisArray[] = {
    &CAutoFocusAD5844::IsAttached,
    nullptr,
};

}  // namespace camera_probe
