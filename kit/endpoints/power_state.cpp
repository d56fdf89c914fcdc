// The power record, on its own: drivers read the states without bringing in the power thread.

#include "kit/endpoints/power.h"

plx_power _plx_power;
