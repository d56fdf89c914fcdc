/*
 * Turns the probe list named by a camera position's wiring into the matching driver table. The
 * tables are shared globals, so a caller must not free them, and the bare pointer carries no
 * length.
 */
#include "camera/capture/sensor_probe_list.h"

using namespace camera_probe;

const sSensorListEntry* SensorProbeList(eProbeList list) {
    switch (list) {
    case eProbeList::kNone:
        return nullptr;
    case eProbeList::kGeneric:
        return _sensorArray;
    case eProbeList::kExternal:
        return _sensorArrayEcams;
    case eProbeList::kV8xWide:
        return _sensorArrayV8xWide;
    case eProbeList::kV8xTele:
        return _sensorArrayV8xTele;
    case eProbeList::kV8xFront:
        return _sensorArrayV8xFront;
    case eProbeList::kV8xFinch:
        return _sensorArrayV8xFinch;
    case eProbeList::kV8xSuperWide:
        return _sensorArrayV8xSWide;
    case eProbeList::kV8xGannet:
        return _sensorArrayV8xGannet;
    case eProbeList::kQ352Wide:
        return _sensorArrayQ352Wide;
    case eProbeList::kQ352Front:
        return _sensorArrayQ352Front;
    case eProbeList::kQ352Finch:
        return _sensorArrayQ352Finch;
    case eProbeList::kQ352SuperWide:
        return _sensorArrayQ352SWide;
    case eProbeList::kV93Wide:
        return _sensorArrayV93Wide;
    case eProbeList::kV93Front:
        return _sensorArrayV93FCAM;
    }
    // Reached by a value that matches no case. Without a default label, a compiler can warn when a
    // new enumerator lacks one.
    return nullptr;
}
