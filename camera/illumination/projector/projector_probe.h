#pragma once

// The projector and time-of-flight laser probes, in the order the board's strobe list tries them
// for a channel: each answers its driver, or null when its chip does not answer.

#include <cstdint>

#include "camera/bases/CStrobeDriver/CStrobeDriver.h"

class CSensorBoard;

CStrobeDriver* ProjectorProbe(CPeripheralBus* bus, const char* name, CObject* parent,
                              uint64_t channel, CSensorBoard* board);
CStrobeDriver* TofLaserProbe(CPeripheralBus* bus, const char* name, CObject* parent,
                             uint64_t channel, CSensorBoard* board);
