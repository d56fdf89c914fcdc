#pragma once

// The motion service "qva": the host's door into the motion library and the road by which its
// results reach the host and the radio. Host commands (message 32) are queued on the framework's
// thread and run on the service's own run loop "qva", where every motion module also runs and
// sees every command. It publishes commands, properties and accelerometer samples on event
// channels and turns what the modules publish into reports.

#include <cstdint>

#include "sensorhub/abi/motion.h"
#include "sensorhub/framework/SNXService.h"
#include "sensorhub/motion/QVModule.h"

// An accelerometer sample of the motion library: g, and its time in µs.
struct [[gnu::packed]] QVAccelSample {
    float x, y, z;
    uint64_t timestamp;
};
static_assert(sizeof(QVAccelSample) == 20);

using QVAccelHistory = QVSampleHistory<QVAccelSample, 128>;
// Null until the motion service is built.
extern QVAccelHistory* gQVAccelHistory;

// The command lengths by code (1 to 65); 0 marks a code that is never accepted.
uint32_t QV_command_length(uint8_t code);
// The radio context of a class code of the motion-context record.
uint32_t QV_context_of_class(uint32_t code);
// Flags of a wake report for a reason: 2, and the host's wake kind in bits 16 and up.
uint32_t QV_wake_flags(uint8_t reason);
// The baseband's UART configuration {0x40, u16}: 0 and the value when it may be kept,
// 0xe00002c7 for another record, 0xe00002c2 for a value above 3.
SNXStatus QV_baseband_uart_config(const void* data, uint32_t size, uint16_t* value);

class QVSNXService final : public SNXService {
public:
    static constexpr uint32_t kCommandSlots = 6;
    enum HostState : uint32_t { kHostAsleep = 0, kHostWakeRequested = 1, kHostAwake = 2 };

    QVSNXService();

    void systemReady(RunLoop* loop) override;
    SNXStatus getProperty(uint32_t id, void* out, uint32_t* size, void* client) override;
    SNXStatus setProperty(uint32_t id, const void* value, uint32_t size, void* client) override;
    SNXStatus getReportDescriptor(void* out, uint32_t capacity, uint32_t* size) override;
    SNXStatus handleData(uint32_t tag, const void* data, uint32_t size, void* client,
                         SNXReplyDescriptor* reply) override;
    SNXStatus processCommand(uint32_t message, const void* data, uint32_t size, void* reply,
                             uint32_t* replySize) override;
    void powerStateChanged(SharedMemoryEndpoint* endpoint, uint32_t state) override;
    void propertyChanged(SNXArg a, SNXArg b, SNXArg c, SNXArg d) override;

    // Any thread: asks the host to wake for a reason (1-9).
    void requestHostWake(uint8_t reason);
    // A data packet to the host (code 196).
    void sendReport(const void* report, uint32_t size, uint32_t flags = 1);

    RunLoop* runLoop() const { return loop_; }
    bool started() const { return ready_ & 1; }
    uint32_t hostState() const { return hostState_; }
    const QVConfigureCommand& configuration() const { return configuration_; }
    SNXServiceRecord* accelerometer() const { return accel_; }
    SNXServiceRecord* gyroscope() const { return gyro_; }
    // The alarm durations (µs, all ones = disarmed) and the floor alarms' armed flags (20, 21)
    // that SetAlarm writes.
    uint64_t* alarmDurations() { return alarms_; }
    // The sensor recording's block sequence number, shared by its streams.
    uint32_t nextBlockSequence() { return ++blockSequence_; }
    bool floorAlarmArmed(uint32_t trigger) const { return floorAlarmArmed_[trigger - 20] != 0; }

private:
    struct CommandEntry {
        uint8_t bytes[kQVCommandEntrySize];
    };

    static uint32_t runCommands(void* self);
    static uint32_t onWake(void* self);
    static uint32_t onAccelDemand(void* self);
    static uint32_t onLogFlush(void* self);
    static uint32_t onActivity(void* self);
    static uint32_t onStepCount(void* self);
    static uint32_t onClassifierState(void* self);
    static uint32_t onElevation(void* self);
    static uint32_t onClassifierBroadcast(void* self);
    static uint32_t onCompassCalibration(void* self);
    static uint32_t onOnBodyDecision(void* self);
    static uint32_t onMotionContext(void* self);
    static void accelData(SNXArg self, SNXServiceRecord*, const void* header, uint32_t headerLength,
                          const void* data, uint32_t length, uint32_t flags);
    static void basebandData(SNXArg self, SNXServiceRecord*, const void* header,
                             uint32_t headerLength, const void* data, uint32_t length,
                             uint32_t flags);

    void runCommand(const uint8_t* command);
    void configure(const QVConfigureCommand& c);
    void setAlarm(const QVSetAlarmCommand& c);
    void overrideGpio(const QVOverrideGpioCommand& c);
    void overrideContext(uint8_t enabled, uint8_t value);
    void overrideAux(uint8_t enabled, uint8_t value);
    void setBasebandGpioMotion(uint32_t context, uint64_t time, bool force);
    void sendRadioRecord(char letter, uint8_t value, uint8_t length);
    void sendWake(uint8_t reason);
    void sendVersion();
    void sendActivity();
    void sendStepCount();
    void sendClassifierState(bool always);
    void sendStateEcho();
    void sendOnBody();
    void publishIsp();
    void drainLog();

    RunLoop* loop_ = nullptr;
    QVSampleHistory<uint8_t, 32> wakeHistory_;
    QVSignalListener wakeListener_;
    QVHistoryReader wakeReader_;
    PLX_thread* mainThread_ = nullptr;
    uint32_t hostState_ = kHostAwake;
    uint8_t ready_ = 0;
    QVConfigureCommand configuration_{};
    uint8_t stateBlock_[48] = {};
    uint8_t contextOverrideActive_ = 0;
    uint32_t overrideContext_ = 1;
    uint32_t classifiedContext_ = 1;
    uint32_t lastSentContext_ = 1;
    uint16_t basebandUart_ = 0;
    uint8_t auxOverrideActive_ = 0;
    uint8_t auxOverrideValue_ = 0;
    uint8_t auxLastSent_ = 0;
    uint8_t auxDefault_ = 0;
    uint8_t elevation_[32] = {};
    uint32_t activitySequence_ = 0;
    uint32_t stepSequence_ = 0;
    uint8_t reportFlags_ = 0;
    uint8_t lastClassifierState_ = 0;
    uint8_t ispEnable_ = 0;
    uint32_t ispInterval_ = 5000;
    uint64_t alarms_[22];
    uint8_t floorAlarmArmed_[2] = {};
    uint32_t blockSequence_ = 0;
    SNXServiceRecord* accel_ = nullptr;
    SNXServiceRecord* gyro_ = nullptr;
    RunLoopEvent logFlush_;
    SNXServiceRecord* mms_ = nullptr;
    PLX_lock commandLock_;
    RunLoopEvent commandEvent_;
    QVRing<CommandEntry, kCommandSlots> commands_;
    QVMailboxListener<120> activity_;
    QVMailboxListener<80> motionContext_;
    QVMailboxListener<64> stepCount_;
    QVMailboxListener<2> classifierState_;
    QVMailboxListener<32> elevationListener_;
    QVMailboxListener<12> classifierBroadcast_;
    QVMailboxListener<128> compassCalibration_;
    QVMailboxListener<8> onBodyDecision_;
    QVAccelHistory accelHistory_;
    QVEventWatcher accelWatcher_;
    uint32_t accelDemand_ = ~0u;
    uint64_t episodeStart_ = 0;
    uint8_t transportCode_ = 0;
    uint8_t episodeCode_ = 0;
    uint8_t episodeFlag_ = 0;
};

// Sets a 32-bit property of another service (size 4), logging the request and a failure.
SNXStatus QV_set_property(SNXServiceRecord* record, uint32_t id, uint32_t value, void* client);

// Forwards the classifier's output to the activity channel, dropping repeats while the host is
// not awake.
class QVActivityForwarder final : public QVModule {
public:
    QVActivityForwarder();
    void attach(RunLoop* loop, QVSNXService* service) override;

    // Whether the record repeats the last forwarded one in every field that a report carries.
    static bool repeats(const uint8_t* record, const uint8_t* reference);

private:
    static uint32_t onOutput(void* self);

    QVMailboxListener<120> output_;
    QVSNXService* service_ = nullptr;
    uint8_t reference_[120] = {};
};

// Hands every course fix of the host (command 5) on to channel 24, unchanged.
class QVCourseFixForwarder final : public QVModule {
public:
    void attach(RunLoop*, QVSNXService*) override {}
    void handleCommand(const uint8_t* command) override {
        if (command[0] == kQVCommandCourseFix)
            QV_publish(QV_channel(kQVChannelCourseFix), command);
    }
};
