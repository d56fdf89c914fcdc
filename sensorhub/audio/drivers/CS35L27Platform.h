#pragma once

// The two speaker amplifiers of S6240, 'arc ' and 'btm ': their configuration records.

#include "sensorhub/audio/drivers/CS35L27Amp.h"

extern const CS35L27AmpConfig kArcAmpConfig;
extern const CS35L27AmpClassGConfig kArcClassGConfig;
extern const CS35L27AmpVpbrConfig kArcVpbrConfig;
extern const CS35L27AmpConfig kBottomAmpConfig;
extern const CS35L27AmpClassGConfig kBottomClassGConfig;
