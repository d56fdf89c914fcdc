// The service table: 33 rows in the order of the image; rows 30 and 31 are filled by the light and
// touch services.

#include "sensorhub/image/VigilServices.h"

#include <iterator>

#include "platform/arithmetic.h"
#include "sensorhub/abi/board_map.h"
#include "sensorhub/audio/AudioPlatform.h"
#include "sensorhub/audio/framework/AudioController.h"
#include "sensorhub/audio/voicetrigger/VoiceTriggerService.h"
#include "sensorhub/framework/Board.h"
#include "sensorhub/framework/NimbusApp.h"
#include "sensorhub/framework/ProfileService.h"
#include "sensorhub/framework/SNXService.h"
#include "sensorhub/framework/StaticObject.h"
#include "sensorhub/framework/Systick.h"
#include "sensorhub/framework/VGLTarget.h"
#include "sensorhub/framework/bus/I2C.h"
#include "sensorhub/framework/bus/SCM.h"
#include "sensorhub/framework/endpoints/EndpointAdapter.h"
#include "sensorhub/framework/endpoints/SharedMemoryEndpoint.h"
#include "sensorhub/framework/links/B2BConnector.h"
#include "sensorhub/framework/links/BMU.h"
#include "sensorhub/framework/links/CameraLink.h"
#include "sensorhub/framework/links/Spmi.h"
#include "sensorhub/framework/sensors/AccelFilter.h"
#include "sensorhub/framework/sensors/BMI262.h"
#include "sensorhub/framework/sensors/BMP284.h"
#include "sensorhub/framework/sensors/ComponentCheck.h"
#include "sensorhub/framework/sensors/HSCDT600A.h"
#include "sensorhub/framework/sensors/HSCDTD602A.h"
#include "sensorhub/framework/sensors/snxaggext.h"
#include "sensorhub/motion/QVMotion.h"
#include "sensorhub/proximity/light/WP318.h"
#include "sensorhub/proximity/radar/TambourService.h"
#include "sensorhub/proximity/ranging/MistralSnxScm.h"
#include "sensorhub/proximity/ranging/Supervisor.h"
#include "sensorhub/proximity/touch/TouchPlatform.h"
#include "sensorhub/proximity/touch/VGLTouchService.h"

namespace board = vgl::board;

namespace {

constexpr uint32_t P = kSNXRecordPrivate;
constexpr uint32_t kAbsent = kSNXRecordDisabled;

// Rows whose services are not built yet are in the table with no object and disabled, so that
// start-up skips them; every row still has its id, 0x10000000 plus the row, as the host expects.
SNXServiceRecord g_table[36] = {
    SNX_record("SNXApp", nullptr, P),
    SNX_record("wakehint", nullptr),
    SNX_record("accel", nullptr),
    SNX_record("gyro", nullptr),
    SNX_record("profile", nullptr, P),
    SNX_record("systick", nullptr, P),
    SNX_record("torvexcontrol", nullptr, P),
    SNX_record("torvex", nullptr, P),
    SNX_record("ispkestrel", nullptr, P),
    SNX_record("ispcontrol", nullptr, P),
    SNX_record("plover", nullptr, P),
    SNX_record("finch", nullptr, P),
    SNX_record("bmu-control", nullptr, P),
    SNX_record("bmu", nullptr, P),
    SNX_record("i2c", nullptr, P),
    SNX_record("baseband", nullptr, P),
    SNX_record("bmi262", nullptr, kSNXRecordHidden),
    SNX_record("compass", nullptr),
    SNX_record("compass", nullptr),
    SNX_record("pressure", nullptr, 0, platform::FourCC("Prs0")),  // The bytes "0srP".
    SNX_record("mistral", nullptr, P),
    SNX_record("devmotion6", nullptr),
    SNX_record("qva", nullptr),
    SNX_record("gesture", nullptr),
    SNX_record("orientation", nullptr),
    SNX_record("devmotion", nullptr),
    SNX_record("devmotion10", nullptr),
    SNX_record("vgl-voicetrigger", nullptr, P),
    SNX_record("vgl-audio", nullptr, P),
    SNX_record("prox", nullptr),
    // "als" is filled by the light sensor's construction.
    {.flags = kAbsent, .id = kSNXUnassignedId},
    // "ttw" is filled by the touch wake service's construction.
    {.flags = kAbsent, .id = kSNXUnassignedId},
    SNX_record("mistral-supervisor", nullptr, P),
    // The audio routing services that profiling finds by name: the routing mux and the two
    // speaker amplifiers' paths. They answer no property of their own.
    SNX_record("mux", nullptr, P),
    SNX_record("arc", nullptr, P),
    SNX_record("btmspk", nullptr, P),
};

StaticObject<NimbusApp> g_app;
StaticObject<WakeHintService> g_wakehint;
StaticObject<SNXAggregateExtension> g_wakehint_statistics;
StaticObject<ProfileService> g_profile;
StaticObject<MaskProfiler> g_device_profiler;
StaticObject<WakeProfiler> g_wake_profiler;
StaticObject<AudioRoutingProfiler> g_audio_profiler;
StaticObject<SNXService> g_audio_routes[3];
StaticObject<MaskProfiler> g_spmi_profiler;
StaticObject<MaskProfiler> g_trace_profiler;
StaticObject<I2CService> g_i2c;
StaticObject<I2CController> g_i2c_bus;
StaticObject<SystickService> g_systick;

// The inertial unit: the chip driver, its two sensors with their client tables and controllers,
// and its bus device on the SPI sequencer (command channel, FIFO channel on the watermark pin).
StaticObject<ComboAccel> g_accel;
StaticObject<ComboGyro> g_gyro;
AccelMuxEntry g_accel_entries[SensorMuxTable::kEntries];
SensorMuxEntry g_gyro_entries[SensorMuxTable::kEntries];
SensorMuxTable g_accel_table;
SensorMuxTable g_gyro_table;
StaticObject<AccelFilterController> g_accel_controller;
StaticObject<PlainSensorController> g_gyro_controller;
StaticObject<SnxIODevice> g_inertial_bus;
SCMTransaction g_inertial_transactions[2];
StaticObject<BMI262> g_bmi262;
StaticObject<ComponentCheck> g_checks[4];

// The magnetometer (either chip; probing decides which is fitted) and the pressure sensor, on
// "i2cm1", each with its client table and controller.
StaticObject<HSCDTD602A_scm> g_compass;
StaticObject<HSCDT600A_scm> g_compass600;
StaticObject<BMP284_scm> g_pressure;
SensorMuxEntry g_compass_entries[SensorMuxTable::kEntries];
SensorMuxEntry g_compass600_entries[SensorMuxTable::kEntries];
SensorMuxEntry g_pressure_entries[SensorMuxTable::kEntries];
SensorMuxTable g_compass_table, g_compass600_table, g_pressure_table;
StaticObject<PlainSensorController> g_compass_controller, g_compass600_controller;
StaticObject<PressureController> g_pressure_controller;
// The ambient-light sensor, also on "i2cm1".
StaticObject<ALSWP318> g_als;
// The radar and its I2C controller on "i2cm0", with the aggregate statistics it sends itself.
StaticObject<TambourService> g_prox;
StaticObject<SNXAggregateExtension> g_prox_statistics;
StaticObject<I2CController> g_radar_bus;

// The touch controller on its serial port and two lines, and the touch wake service over it with
// its two side sources, the radar and the motion state.
StaticObject<TouchUartPort> g_touch_port;
StaticObject<TouchTargetBoard> g_touch_board;
StaticObject<TouchSerialLink> g_touch_link;
StaticObject<VGLTouchProxSource> g_touch_prox;
StaticObject<VGLTouchMotionSource> g_touch_motion;
VGLTouchDataSource* g_touch_sources[2];
StaticObject<SNXTouchWakeHost> g_touch_host;
StaticObject<VGLTouchService> g_ttw;

// The camera links: their services, and the interrupt endpoints that the host sets up later.
StaticObject<TorvexControlService> g_torvexcontrol;
StaticObject<TorvexService> g_torvex;
StaticObject<KestrelService> g_ispkestrel;
StaticObject<IspControlService> g_ispcontrol;
constexpr const char* kCameraLinks[] = {"torvex", "ispkestrel", "ispcontrol"};
StaticObject<InterruptSharedMemoryEndpoint> g_camera_endpoints[3];
StaticObject<PacketEndpointAdapter<1>> g_camera_adapters[3];
// The radio chips on the SPMI bus: the baseband both ways, the Bluetooth chip to Vigil only.
StaticObject<BasebandService> g_baseband;
StaticObject<KitSpmiPort> g_baseband_port, g_bluetooth_port;
StaticObject<BasebandSpmiTransport> g_baseband_transport;
StaticObject<BluetoothSpmiTransport> g_bluetooth_transport;
StaticObject<HistoryAllocator> g_spmi_histories[2];
StaticObject<SpmiEndpoint> g_spmi_endpoints[2];
StaticObject<RawEndpointAdapter> g_spmi_adapters[2];
StaticObject<PloverConnectorService> g_plover;
StaticObject<FinchConnectorService> g_finch;
// The board management unit's link.
StaticObject<BMUControlService> g_bmu_control;
StaticObject<BMUService> g_bmu;
// The voice trigger, and the buffer that holds the host's configuration image and its arena.
StaticObject<TovraVGLVoiceTriggerSNXService> g_voicetrigger;
alignas(16) uint8_t g_voicetrigger_config[kVoiceTriggerConfigBufferSize];
StaticObject<InterruptSharedMemoryEndpoint> g_bmu_endpoint;
StaticObject<PacketEndpointAdapter<1>> g_bmu_adapter;
// The ultra-wideband chip on "spi0" (its wire, its service) and the ranging supervisor.
StaticObject<MistralSnxScm> g_mistral_wire;
StaticObject<MistralService> g_mistral;
StaticObject<VGLMistralSupervisor> g_mistral_supervisor;

void set(uint32_t row, SNXService* object) {
    g_table[row].object = object;
}

void construct_i2c_sensors() {
    for (uint32_t i = 0; i < SensorMuxTable::kEntries; ++i) {
        g_compass_table.entries[i] = &g_compass_entries[i];
        g_compass600_table.entries[i] = &g_compass600_entries[i];
        g_pressure_table.entries[i] = &g_pressure_entries[i];
    }
    constexpr uint16_t kCompassPin = board::kPinCompassReady;
    HSCDTD602A_scm& compass =
        g_compass.construct(uint8_t{0x0E << 1}, uint16_t{board::kCompassCommandChannel},
                            uint16_t{board::kCompassReadChannel}, kCompassPin);
    compass.attachController(&g_compass_controller.construct(&g_compass_table));
    HSCDT600A_scm& compass600 =
        g_compass600.construct(uint8_t{0x0F << 1}, uint16_t{board::kCompassCommandChannel},
                               uint16_t{board::kCompassReadChannel}, kCompassPin);
    compass600.attachController(&g_compass600_controller.construct(&g_compass600_table));
    BMP284_scm& pressure = g_pressure.construct(
        uint8_t{0x76 << 1}, uint16_t{board::kPressureCommandChannel},
        uint16_t{board::kPressureReadChannel}, uint16_t{board::kPressureTriggerChannel},
        uint16_t{board::kPinPressureReady});
    pressure.attachController(&g_pressure_controller.construct(&g_pressure_table));
    set(17, &compass);
    set(18, &compass600);
    set(19, &pressure);
    g_table[30] = SNX_record(
        "als",
        &g_als.construct(uint8_t{0x29 << 1}, uint16_t{board::kLightCommandChannel},
                         uint16_t{board::kLightReadChannel}, uint16_t{board::kPinLightReady}));
}

void construct_touch() {
    // The link's lines are the board target's pins 14 (transmit ready) and 5 (attention).
    constexpr TouchSerialLink::Config kLink{.id = 1,
                                            .rate = 38400,
                                            .readyPin = 14,
                                            .attentionPin = 5,
                                            .shortMessage = touch::kClassCommand,
                                            .acknowledgeRequired = true,
                                            .lastStateBit = 1,
                                            .probe = false};
    TouchUartPort& port =
        g_touch_port.construct(&gVGLUart[board::kTouchUart], board::kUartDomain[board::kTouchUart],
                               VGL_line(board::kLineTouchUart), &gMainRunLoop);
    TouchSerialLink& link =
        g_touch_link.construct(kLink, &port, &g_touch_board.construct(&gMainRunLoop));
    g_touch_sources[0] = &g_touch_prox.construct();
    g_touch_sources[1] = &g_touch_motion.construct();
    SNXTouchWakeHost& host = g_touch_host.construct();
    g_table[31] = SNX_record("ttw", &g_ttw.construct(&link, g_touch_sources, 2, &host));
    host.bind(&g_table[31]);
}

void construct_inertial_unit() {
    for (uint32_t i = 0; i < SensorMuxTable::kEntries; ++i) {
        g_accel_table.entries[i] = &g_accel_entries[i];
        g_gyro_table.entries[i] = &g_gyro_entries[i];
    }
    g_inertial_transactions[0] = SCMTransaction(
        board::kInertialChipSelect, board::kInertialCommandChannel, nullptr, 0, nullptr, 7);
    g_inertial_transactions[1] = SCMTransaction(
        board::kInertialChipSelect, board::kInertialFifoChannel,
        SNX_gpio_controller_for_pin(board::kPinInertialWatermark),
        static_cast<uint16_t>(SNX_gpio_pin_index(board::kPinInertialWatermark)), nullptr, 7);
    SnxIOOptions options;
    options.readBits = 0x80;
    options.writeMask = 0x7F;
    SnxIODevice& bus = g_inertial_bus.construct(
        options, VGL_get_target()->controllerFor(&gVGLSequencer[0]), g_inertial_transactions, 2);
    g_bmi262.construct(&bus, &g_accel.construct(), &g_gyro.construct(),
                       &g_accel_controller.construct(&g_accel_table),
                       &g_gyro_controller.construct(&g_gyro_table));
    set(2, g_accel.get());
    set(3, g_gyro.get());
    set(16, g_bmi262.get());
}

}  // namespace

void VGL_construct_services() {
    SNX_set_service_table(g_table);
    VGL_get_target();
    set(0, &g_app.construct());
    set(1, &g_wakehint.construct());
    g_wakehint->appendExtension(&g_wakehint_statistics.construct(g_wakehint.get()));
    ProfileService& profile = g_profile.construct();
    profile.registerProfiler(&g_device_profiler.construct(6, 3));
    profile.registerProfiler(&g_wake_profiler.construct());
    profile.registerProfiler(&g_audio_profiler.construct());
    profile.registerProfiler(&g_spmi_profiler.construct(13, 2));
    profile.registerProfiler(&g_trace_profiler.construct(12, 8));
    set(4, &profile);
    set(5, &g_systick.construct());
    g_checks[0].construct("accel");
    g_checks[1].construct("gyro", 8);
    g_checks[2].construct("compass");
    g_checks[3].construct("pressure");
    construct_inertial_unit();
    construct_i2c_sensors();
    set(6, &g_torvexcontrol.construct());
    set(7, &g_torvex.construct());
    set(8, &g_ispkestrel.construct());
    set(9, &g_ispcontrol.construct());
    set(10, &g_plover.construct());
    set(11, &g_finch.construct());
    set(12, &g_bmu_control.construct());
    set(15, &g_baseband.construct());
    set(13, &g_bmu.construct());
    VGL_get_target()->i2c[0] =
        &g_i2c_bus.construct(board::kI2cBase[0], VGL_line(board::kLineI2c[0]), 0);
    set(14, &g_i2c.construct());
    const QVMotionServices motion = QV_construct_motion();
    set(21, motion.devmotion6);
    set(22, motion.qva);
    set(23, motion.gesture);
    set(24, motion.orientation);
    set(25, motion.devmotion);
    set(26, motion.devmotion10);
    TovraVGLVoiceTriggerEngine::Get().SetConfigurationBuffer(g_voicetrigger_config,
                                                             sizeof g_voicetrigger_config);
    set(27, &g_voicetrigger.construct(TovraVGLVoiceTriggerEngine::Get()));
    set(28, &VGL_construct_audio());
    VGL_get_target()->i2c[1] =
        &g_radar_bus.construct(board::kI2cBase[1], VGL_line(board::kLineI2c[1]), 0);
    set(29, &g_prox.construct());
    g_prox->appendExtension(&g_prox_statistics.construct(g_prox.get()));
    construct_touch();
    set(20, &g_mistral.construct(&g_mistral_wire.construct(
                &gVGLSequencer[0],
                MistralChannels{board::kRangingChipSelect, board::kRangingRegisterChannel,
                                board::kRangingDownloadChannel, board::kRangingReceiveChannel,
                                board::kPinRangingHostWake, board::kPinRangingSync})));
    set(32, &g_mistral_supervisor.construct());
    for (size_t i = 0; i < std::size(g_audio_routes); ++i)
        set(33 + i, &g_audio_routes[i].construct());
    // Rows without an object yet are left out of the start-up. Every row has its id already, the
    // one that start-up would give it with every row built, so that leaving rows out renumbers
    // none of the others.
    for (size_t row = 0; row < std::size(g_table); ++row) {
        SNXServiceRecord& r = g_table[row];
        if (r.name && !r.object)
            r.flags |= kSNXRecordDisabled;
        if (r.id == kSNXUnassignedId)
            r.id = kSNXFirstId + static_cast<uint32_t>(row);
    }
}

void VGL_construct_links() {
    // Kind 2, not started at boot (bit 9): each starts when the host switches its link on.
    for (size_t i = 0; i < std::size(kCameraLinks); ++i) {
        InterruptSharedMemoryEndpoint& e =
            g_camera_endpoints[i].construct(uint16_t{2}, kCameraLinks[i], 0x40200u, nullptr);
        e.setAdapter(&g_camera_adapters[i].construct(&e));
    }
    SpmiEndpoint& baseband =
        g_spmi_endpoints[0].construct(uint16_t{3}, "spmi-baseband",
                                      &g_baseband_transport.construct(&g_baseband_port.construct(
                                          &gVGLSpmi, board::kSpmiBaseband)),
                                      &g_spmi_histories[0].construct(SNX_spmi_history(), false));
    baseband.setAdapter(&g_spmi_adapters[0].construct(&baseband));
    SpmiEndpoint& bluetooth =
        g_spmi_endpoints[1].construct(uint16_t{8}, "spmi-bluetooth",
                                      &g_bluetooth_transport.construct(&g_bluetooth_port.construct(
                                          &gVGLSpmi, board::kSpmiBluetooth)),
                                      &g_spmi_histories[1].construct(SNX_spmi_history(), false));
    bluetooth.setAdapter(&g_spmi_adapters[1].construct(&bluetooth));
    InterruptSharedMemoryEndpoint& bmu =
        g_bmu_endpoint.construct(uint16_t{4}, "bmu", 0x200u, nullptr);
    bmu.setAdapter(&g_bmu_adapter.construct(&bmu));
}
