#include "camera/illumination/projector/projector_probe.h"

#include "camera/illumination/projector/CStrobeShrike.h"
#include "camera/illumination/projector/CStrobeTalon.h"

CStrobeDriver* ProjectorProbe(CPeripheralBus* bus, const char* name, CObject* parent,
                              uint64_t channel, CSensorBoard* board, CPeripheralBus* monitorBus) {
    return CStrobeShrike::IsAttached(bus, name, parent, channel, board, {}, nullptr, monitorBus);
}

CStrobeDriver* TofLaserProbe(CPeripheralBus* bus, const char* name, CObject* parent,
                             uint64_t channel, CSensorBoard*) {
    return CStrobeTalon::IsAttached(bus, name, parent, channel);
}

namespace {
CStrobeShrike* Shrike(CStrobeDriver* projector) {
    return projector != nullptr && projector->StrobeKindGet() == CStrobeShrike::kStrobeKind
               ? static_cast<CStrobeShrike*>(projector)
               : nullptr;
}
}  // namespace

void ProjectorMonitorAttach(CStrobeDriver* projector, ProjectorMonitorLink* link) {
    if (CStrobeShrike* shrike = Shrike(projector); shrike != nullptr && link != nullptr)
        shrike->MonitorAttach(link);
}

void ProjectorMonitorDetach(CStrobeDriver* projector) {
    if (CStrobeShrike* shrike = Shrike(projector))
        shrike->MonitorAttach(nullptr);
}
