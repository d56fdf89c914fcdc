#include "tests/lumen/illumination/strobe_rig.h"
