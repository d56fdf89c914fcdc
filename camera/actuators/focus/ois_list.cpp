// The stabilising actuators' probe list. TODO(lens): the AD5844, AD5843, AD5842, AD5841 and
// AD5840 drivers, in that order (the AD5843 before the AD5842: both answer to one identity).

#include "camera/actuators/actuator_lists.h"

namespace camera_probe {

const ActuatorProbe _oisArray[] = {
    nullptr,
};

}  // namespace camera_probe
