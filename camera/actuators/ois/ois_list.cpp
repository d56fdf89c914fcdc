// The stabilising actuators' probe list: the drivers of the chips that move the lens across the
// optical axis, in the order discovery tries them.

#include "camera/actuators/actuator_lists.h"
#include "camera/actuators/ois/CAutoFocusAD5843.h"
#include "camera/actuators/ois/CAutoFocusAD5844.h"
#include "camera/actuators/ois/CAutoFocusAD584x.h"

namespace camera_probe {

// The AD5844 goes first: it answers where its predecessors do too. The AD5843 comes before the
// AD5842, whose probe takes the same identity.
// The AD5840 and AD5841 answer at an address of their own, after them.
constinit const ActuatorProbe _oisArray[] = {
    &CAutoFocusAD5844::IsAttached, &CAutoFocusAD5843::IsAttached, &CAutoFocusAD5842::IsAttached,
    &CAutoFocusAD5841::IsAttached, &CAutoFocusAD5840::IsAttached, nullptr,
};

}  // namespace camera_probe
