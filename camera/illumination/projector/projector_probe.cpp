#include "camera/illumination/projector/projector_probe.h"

#include "camera/illumination/projector/CStrobeShrike.h"
#include "camera/illumination/projector/CStrobeTalon.h"

CStrobeDriver* ProjectorProbe(CPeripheralBus* bus, const char* name, CObject* parent,
                              uint64_t channel, CSensorBoard* board) {
    return CStrobeShrike::IsAttached(bus, name, parent, channel, board);
}

CStrobeDriver* TofLaserProbe(CPeripheralBus* bus, const char* name, CObject* parent,
                             uint64_t channel, CSensorBoard*) {
    return CStrobeTalon::IsAttached(bus, name, parent, channel);
}
