#pragma once

// The projector and time-of-flight laser probes, in the order the board's strobe list tries them
// for a channel: each answers its driver, or null when its chip does not answer.

#include <cstdint>

#include "camera/bases/CStrobeDriver/CStrobeDriver.h"

class CSensorBoard;
class ProjectorMonitorLink;

// The projector's optics monitor answers on `monitorBus` when the board names one, else on `bus`.
CStrobeDriver* ProjectorProbe(CPeripheralBus* bus, const char* name, CObject* parent,
                              uint64_t channel, CSensorBoard* board,
                              CPeripheralBus* monitorBus = nullptr);
CStrobeDriver* TofLaserProbe(CPeripheralBus* bus, const char* name, CObject* parent,
                             uint64_t channel, CSensorBoard* board);

// Gives a projector the coprocessor's I2C requests, through which its module's temperature monitor
// is reached; its monitor driver is made from the first link given. Other strobes ignore it.
void ProjectorMonitorAttach(CStrobeDriver* projector, ProjectorMonitorLink* link);
// Drops the projector's monitor driver before the link it uses goes away.
void ProjectorMonitorDetach(CStrobeDriver* projector);
