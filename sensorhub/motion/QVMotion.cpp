#include "sensorhub/motion/QVMotion.h"

#include "sensorhub/framework/StaticObject.h"
#include "sensorhub/motion/Alarms.h"
#include "sensorhub/motion/QVSNXOrientation.h"
#include "sensorhub/motion/QVSNXService.h"

namespace {

StaticObject<QVActivityForwarder> g_activity_forwarder;
StaticObject<QVAlarmsModule> g_alarms;
StaticObject<QVSNXService> g_qva;
StaticObject<QVSNXOrientation> g_orientation;

template <typename T>
T& module(StaticObject<T>& object) {
    T& m = object.construct();
    QV_link_module(&m);
    return m;
}

}  // namespace

// The order is the image's: a module linked later is attached earlier.
QVMotionServices QV_construct_motion() {
    QVMotionServices s;
    module(g_activity_forwarder);
    module(g_alarms);
    s.qva = &g_qva.construct();
    s.orientation = &g_orientation.construct();
    return s;
}
