#include "sensorhub/motion/QVMotion.h"

#include "sensorhub/framework/StaticObject.h"
#include "sensorhub/motion/Alarms.h"
#include "sensorhub/motion/CompassCalibration.h"
#include "sensorhub/motion/Elevation.h"
#include "sensorhub/motion/LogisticDecision.h"
#include "sensorhub/motion/MotionClassifier.h"
#include "sensorhub/motion/QVDeviceMotion.h"
#include "sensorhub/motion/QVGyroBias.h"
#include "sensorhub/motion/QVGyroHistory.h"
#include "sensorhub/motion/QVMagnetometer.h"
#include "sensorhub/motion/QVOIS.h"
#include "sensorhub/motion/QVSNXGesture.h"
#include "sensorhub/motion/QVSNXOrientation.h"
#include "sensorhub/motion/QVSNXService.h"
#include "sensorhub/motion/QVSensorModules.h"
#include "sensorhub/motion/SensorRecording.h"
#include "sensorhub/motion/Sorbet.h"
#include "sensorhub/motion/StepForwarder.h"

namespace {

StaticObject<QVGyroBiasReporting> g_gyro_bias_reporting;
StaticObject<QVLinearGyroBiasModule> g_gyro_bias_linear;
StaticObject<QVMagnetometerModule> g_magnetometer;
StaticObject<QVActivityForwarder> g_activity_forwarder;
StaticObject<QVAlarmsModule> g_alarms;
StaticObject<QVCompassModule> g_compass;
StaticObject<QVElevationModule> g_elevation;
StaticObject<QVSensorRecordingModule> g_recording;
StaticObject<QVSorbetModule> g_sorbet;
StaticObject<QVLogisticDecision> g_on_body;
StaticObject<QVMotionClassifierNimbus2> g_classifier;
StaticObject<QVStepForwarder> g_step_forwarder;
StaticObject<QVSNXDM6Service> g_devmotion6;
StaticObject<QVBinnedGyroBiasModule> g_gyro_bias_binned;
StaticObject<QVSNXService> g_qva;
StaticObject<QVSNXGesture> g_gesture;
StaticObject<QVSNXOrientation> g_orientation;
StaticObject<QVCourseFixForwarder> g_course_fix_forwarder;
StaticObject<QVPressureModule> g_pressure;
StaticObject<QVFullScaleModule> g_full_scale;
StaticObject<QVFilteredGyroModule> g_filtered_gyro;
StaticObject<QVGyroModule> g_gyro;
StaticObject<QVOISStream> g_ois;
StaticObject<QVSNXDMContainer> g_dm_container;
StaticObject<QVPlainDMService> g_devmotion, g_devmotion10;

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
    module(g_gyro_bias_reporting);
    module(g_gyro_bias_linear);
    module(g_magnetometer);
    module(g_activity_forwarder);
    module(g_alarms);
    module(g_compass);
    module(g_elevation);
    module(g_recording);
    module(g_sorbet);
    module(g_on_body);
    module(g_classifier);
    module(g_step_forwarder);
    s.devmotion6 = &g_devmotion6.construct();
    module(g_gyro_bias_binned);
    s.qva = &g_qva.construct();
    s.gesture = &g_gesture.construct();
    s.orientation = &g_orientation.construct();
    module(g_course_fix_forwarder);
    module(g_pressure);
    module(g_full_scale);
    module(g_filtered_gyro);
    module(g_gyro);
    module(g_ois);
    module(g_dm_container);
    s.devmotion = &g_devmotion.construct(uint8_t{4});
    s.devmotion10 = &g_devmotion10.construct(uint8_t{8});
    return s;
}
