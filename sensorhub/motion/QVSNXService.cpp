/*
 * Connects the motion algorithms with the host, the baseband and the radio. Host commands are
 * checked and queued by processCommand, then run in order on the service's own loop, where
 * configure chooses which result listeners are enabled. Those listeners read records from channels
 * and turn them into host reports. Accelerometer data enters through a callback into a shared
 * history, and the demand for that history sets the sensor's property. The host's power state
 * gates wake requests, log draining and the forwarding of repeated activity records. systemReady
 * has to come first: it creates the loop, finds the sensors and attaches the callbacks and
 * modules.
 */
#include "sensorhub/motion/QVSNXService.h"

#include <cstring>

#include "kit/config.h"
#include "kit/kernel/thread.h"
#include "sensorhub/abi/axis_sample.h"
#include "sensorhub/framework/links/Spmi.h"

// Null until the QVSNXService constructor points it at its own history, so readers check it first.
QVAccelHistory* gQVAccelHistory = nullptr;

namespace {

// Exact length of each command, code byte included, indexed by code: code 1 takes 5 bytes, code 3
// takes 16. A 0 makes the code unacceptable, because processCommand refuses empty input before
// comparing. The longest entry, 282, must fit in a queue entry's buffer.
constexpr uint16_t kCommandLengths[kQVLastCommandCode + 1] = {
    0,   5, 3, 16, 4, 24, 49, 0, 0,  3, 28, 3, 81, 14, 16, 5,  48, 8, 13, 6, 1, 2,
    282, 1, 1, 2,  2, 0,  2,  0, 13, 0, 53, 1, 3,  29, 2,  29, 9,  2, 0,  0, 0, 0,
    0,   0, 0, 0,  0, 0,  0,  0, 0,  0, 0,  0, 0,  0,  0,  0,  0,  0, 0,  0, 3, 200};

constexpr uint8_t kDescriptor[21] = {0x06, 0x0c, 0xff, 0x09, 0x01, 0xa1, 0x01,
                                     0x85, 0x00, 0x15, 0x00, 0x26, 0xff, 0x00,
                                     0x75, 0x08, 0x95, 0x05, 0x81, 0x02, 0xc0};

// Where the activity and step-count reports take their fields: {report offset, record offset,
// bytes}. The records' layouts are their producers'.
struct FieldCopy {
    uint8_t to;
    uint8_t from;
    uint8_t size;
};
// {3, 14, 1} copies record byte 14 to report byte 3. The rows leave report bytes 12 to 23 free,
// where sendActivity writes its sequence number and the time.
constexpr FieldCopy kActivityFields[] = {
    {1, 12, 2},  {3, 14, 1},  {4, 8, 4},    {8, 15, 2},   {10, 17, 1},  {11, 19, 1}, {24, 24, 8},
    {32, 32, 4}, {36, 37, 2}, {38, 108, 1}, {39, 112, 1}, {40, 80, 16}, {56, 96, 8}, {64, 104, 4},
    {68, 40, 8}, {76, 48, 4}, {80, 56, 16}, {96, 52, 4},  {100, 39, 1}, {101, 72, 2}};
// These rows and the elevation rows fill the same 65-byte report from two records, so their
// targets must not overlap. sendStepCount writes offsets 24, 36 and 44 itself.
constexpr FieldCopy kStepFields[] = {{1, 4, 2}, {4, 0, 4}, {28, 8, 8}, {37, 20, 2}, {40, 56, 4}};
constexpr FieldCopy kElevationFields[] = {{8, 0, 16},  {48, 20, 1}, {49, 22, 2},
                                          {51, 24, 2}, {53, 16, 4}, {57, 28, 4}};

// The row count comes from the array type, so a table needs no end marker. Offsets are not checked
// here: a new row has to fit both the report and the record.
template <size_t N>
void copy_fields(uint8_t* report, const uint8_t* record, const FieldCopy (&fields)[N]) {
    for (const FieldCopy& f : fields)
        std::memcpy(report + f.to, record + f.from, f.size);
}

// Bits 0, 1, 8 and 9 of the word at record offset 8. onActivity takes an episode as open while at
// least one of them is set.
constexpr uint32_t kActivityEpisodeBits = 0x303;

// Zero-initialised, so payload bytes a caller does not fill go out as 0 rather than as leftover
// stack contents.
QVShortReport short_report(uint8_t type) {
    QVShortReport r{};
    r.type = type;
    return r;
}

}  // namespace

uint32_t QV_command_length(uint8_t code) {
    return code <= kQVLastCommandCode ? kCommandLengths[code] : 0;
}

// Matches whole codes, not bits: 0x90040 has its own case beside 64. For example 12 gives 4 and
// 0x61000 gives 3. A code not listed gives 1, the same context onMotionContext uses when the
// record's byte 12 is 0.
uint32_t QV_context_of_class(uint32_t code) {
    switch (code) {
    case 16:
    case 32:
    case 64:
    case 0x90040:
    case 0xa0040:
    case 0xb0010:
    case 0xc0010:
        return 2;
    case 1:
    case 2:
        return 0;
    case 12:
    case 0xd000c:
    case 0xe000c:
    case 0x100000:
        return 4;
    case 0x100:
    case 0x200:
    case 0x1000:
    case 0x2000:
    case 0x3000:
    case 0x4000:
    case 0x61000:
    case 0x71000:
    case 0x81000:
        return 3;
    default:
        return 1;
    }
}

uint32_t QV_wake_flags(uint8_t reason) {
    // Indexed by reason. Reason 1 gives 2 | 5 << 16 = 0x50002 and reason 2 gives plain 2. Reason 0
    // and reasons above 9 fall back to 34, which gives 0x220002; slot 0 is therefore not read.
    constexpr uint8_t kKinds[10] = {34, 5, 0, 0, 0, 34, 0, 0, 0, 34};
    const uint32_t kind = reason >= 1 && reason <= 9 ? kKinds[reason] : 34;
    return 2 | kind << 16;
}

// The two errors differ for the caller. Unsupported means the packet has the wrong form, and
// *value is untouched; BadArgument means the form was right but the number is above 3, and *value
// holds the refused number. {0x40, 2, 0} yields 2, {0x40, 4, 0} yields 4 and BadArgument.
SNXStatus QV_baseband_uart_config(const void* data, uint32_t size, uint16_t* value) {
    if (!data || size != 3 || static_cast<const uint8_t*>(data)[0] != 0x40)
        return kSNXErrorUnsupported;
    *value = SNX_read<uint16_t>(data, 1);
    return *value > 3 ? kSNXErrorBadArgument : kSNXSuccess;
}

SNXStatus QV_set_property(SNXServiceRecord* record, uint32_t id, uint32_t value, void* client) {
    QV_log_level(2, QV_FMT("SENSOR,Generic,QVSNXServiceInterface{%x} setProperty %d = %d"),
                 record ? record->id : 0, id, value);
    // The address is that of this function's own parameter, valid only until the function returns.
    const SNXStatus s = SNX_service_set_property(record, id, &value, 4, client);
    if (s)
        QV_log(QV_FMT("SNX_service_set_property(%x, %d, ...) = %d."), record ? record->id : 0, id,
               s);
    return s;
}

// Two channels appear twice. Wake reasons have the history that requestHostWake pushes to and the
// listener that drains it; the accelerometer has the history of samples and the watcher that
// counts who wants them.
QVSNXService::QVSNXService()
    : wakeHistory_(QV_channel(kQVChannelWakeReasons)),
      wakeListener_(QV_channel(kQVChannelWakeReasons)),
      activity_(QV_channel(kQVChannelActivity)),
      motionContext_(QV_channel(kQVChannelMotionContext)),
      stepCount_(QV_channel(kQVChannelStepCount)),
      classifierState_(QV_channel(kQVChannelClassifierState)),
      elevationListener_(QV_channel(kQVChannelElevation)),
      classifierBroadcast_(QV_channel(kQVChannelClassifierBroadcast)),
      compassCalibration_(QV_channel(kQVChannelCompassCalibration)),
      onBodyDecision_(QV_channel(kQVChannelOnBodyDecision)),
      accelHistory_(QV_channel(kQVChannelAccelHistory)),
      accelWatcher_(QV_channel(kQVChannelAccelHistory)) {
    configuration_.code = kQVCommandConfigure;
    // With -1, drainLog discards the log instead of sending it, until a Configure command brings
    // another level.
    configuration_.LogLevel = -1;
    configuration_.setting11 = 900;
    // All ones marks an alarm as not set, the same value setAlarm stores when clearing.
    for (uint64_t& a : alarms_)
        a = ~uint64_t{0};
    gQVAccelHistory = &accelHistory_;
}

// Start: the main loop's last call to the service, once every sensor service has started.
void QVSNXService::systemReady(RunLoop* main) {
    // Kept for requestHostWake, which compares its caller's thread with this one; systemReady must
    // therefore run on the main loop's thread.
    mainThread_ = _plx_thread_get_current_thread_pointer();
    // 16 KiB: the classifier's windows and spectra run on this loop beside the fusion, about
    // 10.5 KiB at their deepest.
    loop_ = RunLoop::create("qva", nullptr, 16384, 11);
    // Both sensors are required. If either is missing, start ends there: the listeners below are
    // not attached, the modules are not attached and the ready bit stays clear.
    if (!QV_service_register_data(&accel_, 0xff00, 3, accelData, reinterpret_cast<SNXArg>(this)))
        return;
    if (!QV_service_find(&gyro_, 0xff00, 9))
        return;
    // This one is optional; setBasebandGpioMotion skips it when null.
    if (!SNX_service_find_by_name("mms", &mms_)) {
        mms_ = nullptr;
        QV_log(QV_FMT("No radio motion-state service: running without it."));
    }
    wakeListener_.setCallback(onWake, this);
    main->addSource(&wakeListener_.event);
    wakeListener_.enable();
    accelWatcher_.setCallback(onAccelDemand, this);
    main->addSource(&accelWatcher_.event);
    // Attached to loop_, not to the main loop, so commands run on the service's thread while
    // processCommand may be called from another. The queue between them is guarded by
    // commandLock_.
    commandEvent_.init(runCommands, this);
    loop_->addSource(&commandEvent_);
    // These listeners get a callback and a source but stay disabled; configure enables them as the
    // host asks.
    const struct {
        QVEventListener& listener;
        RunLoopCallback callback;
    } mainListeners[] = {{activity_, onActivity},
                         {stepCount_, onStepCount},
                         {classifierState_, onClassifierState},
                         {elevationListener_, onElevation}};
    for (const auto& l : mainListeners) {
        l.listener.setCallback(l.callback, this);
        main->addSource(&l.listener.event);
    }
    logFlush_.init(onLogFlush, this);
    main->addSource(&logFlush_);
    {
        // The log is shared, so its hook is changed under its lock, and only after the event has
        // its callback and its loop.
        LockGuard guard(&gQVLog.lock);
        gQVLog.flushHook = &logFlush_;
    }
    if (SNXServiceRecord* baseband = SNX_service_named("baseband"); baseband && baseband->object) {
        if (const SNXStatus s = SNX_service_register_data_callback(baseband, basebandData,
                                                                   reinterpret_cast<SNXArg>(this),
                                                                   reinterpret_cast<SNXArg>(this)))
            QV_log(QV_FMT("Baseband service registration failed: 0x%08x"), s);
    }
    // Enabled at once, whatever the host configures: the radio's motion context does not depend on
    // a Configure command.
    motionContext_.setCallback(onMotionContext, this);
    loop_->addSource(&motionContext_.event);
    motionContext_.enable();
    sendRadioRecord('B', 0, 11);
    // Forced, so that the radio receives a first context even if lastSentContext_ already equals
    // the current one.
    setBasebandGpioMotion(1, SNX_get_current_timestamp(), true);
    classifierBroadcast_.setCallback(onClassifierBroadcast, this);
    main->addSource(&classifierBroadcast_.event);
    classifierBroadcast_.enable();
    compassCalibration_.setCallback(onCompassCalibration, this);
    main->addSource(&compassCalibration_.event);
    compassCalibration_.enable();
    onBodyDecision_.setCallback(onOnBodyDecision, this);
    main->addSource(&onBodyDecision_.event);
    // Modules come last and are given loop_, so their callbacks share the thread that runs the
    // commands.
    for (QVModule* m = gQVModules; m; m = m->next)
        m->attach(loop_, this);
    ready_ |= 1;
}

SNXStatus QVSNXService::getProperty(uint32_t id, void* out, uint32_t* size, void* client) {
    switch (id) {
    case 213:
        // *size is the capacity on entry and the number of bytes written on return.
        if (*size < 4)
            return kSNXErrorTooLarge;
        SNX_write(out, ispInterval_);
        *size = 4;
        return kSNXSuccess;
    case 212:
        // Answered in one byte, although setProperty takes four for the same id.
        if (*size < 1)
            return kSNXErrorTooLarge;
        *static_cast<uint8_t*>(out) = ispEnable_;
        *size = 1;
        return kSNXSuccess;
    case 48:
        return SNXService::getProperty(id, out, size, client);
    default:
        return kSNXErrorUnsupported;
    }
}

void QVSNXService::publishIsp() {
    // Both settings travel together, so a change of one repeats the other. The enable flag is
    // widened to make two 32-bit words.
    const uint32_t pair[2] = {ispEnable_, ispInterval_};
    QV_publish(QV_channel(kQVChannelIspSettings), pair);
}

SNXStatus QVSNXService::setProperty(uint32_t id, const void* value, uint32_t size, void*) {
    switch (id) {
    case 212:
        if (size != 4)
            return kSNXErrorBadArgument;
        ispEnable_ = SNX_read<uint32_t>(value) != 0;
        publishIsp();
        return kSNXSuccess;
    case 213:
        if (size != 4)
            return kSNXErrorBadArgument;
        ispInterval_ = SNX_read<uint32_t>(value);
        publishIsp();
        return kSNXSuccess;
    case 214: {
        // The listeners keep 20 bytes; a shorter value (the board management unit sends 17) is
        // zero-filled so that none reads what the sender did not write.
        uint8_t copy[20] = {};
        if (size > sizeof copy)
            return kSNXErrorBadArgument;
        std::memcpy(copy, value, size);
        QV_publish(QV_channel(kQVChannelProperty214), copy);
        return kSNXSuccess;
    }
    case 215: {
        if (size != 4)
            return kSNXErrorBadArgument;
        // Reduced to 0 or 1 before it is published, so listeners receive one byte whatever nonzero
        // number was written.
        const uint8_t on = SNX_read<uint32_t>(value) != 0;
        QV_publish(QV_channel(kQVChannelProperty215), &on);
        return kSNXSuccess;
    }
    default:
        return kSNXErrorUnsupported;
    }
}

SNXStatus QVSNXService::getReportDescriptor(void* out, uint32_t capacity, uint32_t* size) {
    if (capacity < sizeof kDescriptor) {
        *size = 0;
        return kSNXErrorTooLarge;
    }
    std::memcpy(out, kDescriptor, sizeof kDescriptor);
    *size = sizeof kDescriptor;
    return kSNXSuccess;
}

// Kind 2 carries a one-byte transport code in place of the data; a transaction carries the
// baseband's UART configuration {0x40, u16} and is answered {u32 result, 0x40}.
SNXStatus QVSNXService::handleData(uint32_t tag, const void* data, uint32_t size, void*,
                                   SNXReplyDescriptor* reply) {
    // A sender passes the code as both pointer and size, as QVSNXOrientation::orientationChanged
    // does: code 4 arrives as address 4 and size 4. The equality tells this from a real buffer, so
    // the pointer must not be dereferenced here.
    if (tag == 2 && reinterpret_cast<uintptr_t>(data) == size) {
        transportCode_ = static_cast<uint8_t>(size);
        return kSNXSuccess;
    }
    if (!reply)
        return kSNXErrorGeneral;
    if (!started())
        return kSNXErrorGeneral;
    uint16_t config = 0;
    const SNXStatus result = QV_baseband_uart_config(data, size, &config);
    // Leaves before the log and the answer. A number that is out of range goes on, so the baseband
    // still gets the result in its reply.
    if (result == kSNXErrorUnsupported)
        return result;
    // Checked before it is kept: a refused value leaves the configuration in force.
    if (result == kSNXSuccess)
        basebandUart_ = config;
    QV_log(QV_FMT("recvBBUartConfig,config,0x%02x,result,0x%08x"), config, result);
    // With a smaller buffer no answer is written and the return status alone carries the result.
    if (reply->buffer && reply->capacity >= 5) {
        uint8_t answer[5];
        SNX_write(answer, result);
        answer[4] = 0x40;
        std::memcpy(reply->buffer, answer, sizeof answer);
        reply->length = sizeof answer;
    }
    if (result == kSNXSuccess) {
        // The configuration bits decide which records go out, so after a change the current
        // context is sent again, forced because it may equal the last one sent. The value of the
        // 'C' record follows for the same reason.
        setBasebandGpioMotion(contextOverrideActive_ ? overrideContext_ : classifiedContext_,
                              SNX_get_current_timestamp(), true);
        sendRadioRecord('C', auxOverrideActive_ ? auxOverrideValue_ : auxDefault_, 12);
    }
    return result;
}

SNXStatus QVSNXService::processCommand(uint32_t message, const void* data, uint32_t size, void*,
                                       uint32_t* replySize) {
    // For the log line only: up to the first 8 bytes, with zeros where the command is shorter.
    uint32_t head[2] = {};
    if (data)
        std::memcpy(head, data, size < 8 ? size : 8);
    QV_log(QV_FMT("QVSNXService::processCommand(%d, ..., %d, ..., *%d) [%08x %08x]"), message, size,
           replySize ? *replySize : 0, head[0], head[1]);
    if (message != kQVMessageCommand)
        return kSNXErrorUnsupported;
    if (!started()) {
        QV_log(QV_FMT("QVSNXService::processCommand() called when not ready."));
        return kSNXErrorUnsupported;
    }
    const uint8_t code = size && data ? static_cast<const uint8_t*>(data)[0] : 0;
    // The size must equal the table's length exactly; longer is refused as well as shorter. This
    // lets runCommand read fixed structures without checking sizes again.
    if (!size || !data || code < 1 || code > kQVLastCommandCode ||
        QV_command_length(code) != size) {
        QV_log(QV_FMT("Received bad command. inBufferSize=%u"), size);
        return kSNXErrorUnsupported;
    }
    {
        LockGuard guard(&commandLock_);
        // A full queue refuses the new command and leaves the queued ones as they are, so the
        // caller can try again.
        if (commands_.full()) {
            QV_log(QV_FMT("Command buffer full."));
            return kSNXErrorBusy;
        }
        // Zeroed first, so the bytes past a short command read as 0.
        CommandEntry entry{};
        std::memcpy(entry.bytes, data, size);
        commands_.push(entry);
    }
    // Signalled after the lock is released, so the loop does not wake only to wait for it. Success
    // below means the command was queued, not that it has run.
    commandEvent_.signal();
    if (replySize)
        *replySize = 0;
    return kSNXSuccess;
}

uint32_t QVSNXService::runCommands(void* argument) {
    auto* self = static_cast<QVSNXService*>(argument);
    for (;;) {
        CommandEntry entry;
        {
            // The lock covers just the copy and the removal. The command runs outside it, so new
            // commands can be queued meanwhile.
            LockGuard guard(&self->commandLock_);
            // One signal can stand for several commands, so the loop goes on until the queue is
            // empty.
            if (!self->commands_.count)
                return 0;
            entry = self->commands_.at(0);
            self->commands_.popFront();
        }
        self->runCommand(entry.bytes);
    }
}

void QVSNXService::runCommand(const uint8_t* command) {
    switch (command[0]) {
    case kQVCommandPing: {
        const auto ping = SNX_read<QVPingCommand>(command);
        QV_log(QV_FMT("Ping %d"), ping.value);
        QVShortReport r = short_report(kQVReportPing);
        SNX_write(r.bytes, uint32_t{ping.value});
        sendReport(&r, sizeof r);
        break;
    }
    case kQVCommandOverrideGpio:
        overrideGpio(SNX_read<QVOverrideGpioCommand>(command));
        break;
    case kQVCommandSetAlarm:
        setAlarm(SNX_read<QVSetAlarmCommand>(command));
        break;
    case kQVCommandConfigure:
        configure(SNX_read<QVConfigureCommand>(command));
        break;
    case kQVCommandOnBodyDetectionParams:
        QV_log(QV_FMT("OnBodyDetectionParams"));
        // Skips the first 4 bytes, so listeners get the parameters without the command code; the
        // other commands published here go out whole.
        QV_publish(QV_channel(kQVChannelOnBodyParameters), command + 4);
        break;
    case kQVCommandPressureBiasFit: {
        const auto fit = SNX_read<QVPressureBiasFitCommand>(command);
        QV_log(QV_FMT("PressureBiasFit fMedianTemperatureOffsetCoefficient=%f, "
                      "fPressureMedToc_FactoryTemp=%f"),
               fit.fMedianTemperatureOffsetCoefficient, fit.fPressureMedToc_FactoryTemp);
        QV_publish(QV_channel(kQVChannelPressureBiasFit), command);
        break;
    }
    case kQVCommandStateBlock:
        // Bit 4 records that a state block has arrived, which lets configure echo it when the host
        // asks for the state.
        reportFlags_ |= 4;
        std::memcpy(stateBlock_, command, sizeof stateBlock_);
        break;
    case kQVCommandVisualLocalization:
        QV_publish(QV_channel(kQVChannelVisualLocalization), command);
        break;
    default:
        // A code within range but without a case here is not an error: the modules below may
        // handle it.
        if (command[0] < 1 || command[0] > kQVLastCommandCode)
            QV_log(QV_FMT("Unrecognized command 0x%02x"), command[0]);
        break;
    }
    // Modules see each command that runs, including those handled above and a Configure that
    // configure refused.
    for (QVModule* m = gQVModules; m; m = m->next)
        m->handleCommand(command);
}

void QVSNXService::configure(const QVConfigureCommand& c) {
    QV_log(
        QV_FMT("Configure enableStepCounting=%u enableActivity=%u activityForceCodeTransition=%u "
               "stepCountingForceCodeTransition=%u enableThreshold=%u enableOnBodyDetection=%u "
               "stickyISP=%u ISPMode=%u LogLevel=%d sendState=%u "
               "consumeBasebandSpeedInActivity=%u"),
        c.enableStepCounting, c.enableActivity, c.activityForceCodeTransition,
        c.stepCountingForceCodeTransition, c.enableThreshold, c.enableOnBodyDetection, c.stickyISP,
        c.ISPMode, c.LogLevel, c.sendState, c.consumeBasebandSpeedInActivity);
    QV_log(QV_FMT("Configure fallStatsMode=%u fallStatsSensorRecordingActive=%u simulateEvent=%u "
                  "userStudyPressureDataCollection=%u detectorEnabled=%u "
                  "lastReplyVglTimestamp=%llu"),
           c.fallStatsMode, c.fallStatsSensorRecordingActive, c.simulateEvent,
           c.userStudyPressureDataCollection, c.detectorEnabled,
           static_cast<uint64_t>(c.lastReplyVglTimestamp));
    QV_log(QV_FMT("Configure ignoreDynamicBias=%d gyroCoexDuringBasebandFirmwareLoad=%u"),
           c.ignoreDynamicBias, c.gyroCoexDuringBasebandFirmwareLoad);
    // A set enableThreshold refuses the whole command: the host gets a rejection report, and the
    // listeners, the log level and the stored configuration stay unchanged.
    if (c.enableThreshold) {
        QV_log(QV_FMT("Bad configuration."));
        const QVShortReport r = short_report(kQVReportConfigurationRejected);
        sendReport(&r, sizeof r);
        return;
    }
    activity_.setEnabled(c.enableActivity);
    // Step counting drives three listeners together, since the step report also needs elevation
    // and the classifier's state is sent along with it.
    stepCount_.setEnabled(c.enableStepCounting);
    classifierState_.setEnabled(c.enableStepCounting);
    elevationListener_.setEnabled(c.enableStepCounting);
    onBodyDecision_.setEnabled(c.enableOnBodyDetection);
    // Going from off to on clears the bit that says a result has arrived, so a state request below
    // does not send one from an earlier session. With flags 11 and activity newly enabled, 11 & ~1
    // leaves 10. The comparison needs the old configuration, so it must come before the
    // assignment.
    if (!configuration_.enableActivity && c.enableActivity)
        reportFlags_ &= ~1;
    if (!configuration_.enableStepCounting && c.enableStepCounting)
        reportFlags_ &= ~2;
    if (!configuration_.enableOnBodyDetection && c.enableOnBodyDetection)
        reportFlags_ &= ~8;
    {
        LockGuard guard(&gQVLog.lock);
        gQVLog.level = c.LogLevel;
    }
    configuration_ = c;
    // sendState is a one-time request and is not kept as a setting.
    configuration_.sendState = 0;
    if (c.sendState) {
        // The version goes out unconditionally; the results below go out only if their bit shows
        // that one has arrived.
        sendVersion();
        if (reportFlags_ & 1)
            sendActivity();
        if (reportFlags_ & 2) {
            sendStepCount();
            sendClassifierState(true);
        }
        if (reportFlags_ & 4)
            sendStateEcho();
        if (reportFlags_ & 8)
            sendOnBody();
    }
    // Its listeners keep 52 bytes: the three past the command are zero.
    uint8_t padded[52] = {};
    std::memcpy(padded, &c, sizeof c);
    QV_publish(QV_channel(kQVChannelConfigure), padded);
}

void QVSNXService::setAlarm(const QVSetAlarmCommand& c) {
    QV_log(QV_FMT("SetAlarm clear=%d, trigger=%d, duration=%llu"), c.clear, c.trigger,
           static_cast<uint64_t>(c.duration));
    // Bounds the index for alarms_, whose valid triggers are 0 to 21.
    if (c.trigger >= 22) {
        QV_log(QV_FMT("Invalid trigger: %d"), c.trigger);
        return;
    }
    alarms_[c.trigger] = c.clear ? ~uint64_t{0} : c.duration;
    // Triggers 20 and 21 also have armed flags, at index 0 and 1.
    if (c.trigger == 21)
        floorAlarmArmed_[1] = !c.clear;
    if (c.trigger == 20)
        floorAlarmArmed_[0] = !c.clear;
}

void QVSNXService::overrideGpio(const QVOverrideGpioCommand& c) {
    QV_log(QV_FMT("OverrideGpio,enabled,%d,value,%02x"), c.enabled, c.value);
    // Disabling ends both overrides at once. When enabling, the value picks one: 0 to 4 is a
    // context, 5 to 7 goes to overrideAux, and anything higher is ignored.
    if (!c.enabled) {
        overrideContext(0, static_cast<uint8_t>(overrideContext_));
        overrideAux(0, auxOverrideValue_);
    } else if (c.value <= 4) {
        overrideContext(1, c.value);
    } else if (c.value <= 7) {
        overrideAux(1, c.value);
    }
}

void QVSNXService::overrideContext(uint8_t enabled, uint8_t value) {
    overrideContext_ = value;
    // Compared before the flag is overwritten. Switching the override on or off forces a send; a
    // new value under an active override is sent because it differs from the last one. Both fields
    // must be stored before the call, which works out the current context from them.
    const bool changed = enabled != contextOverrideActive_;
    contextOverrideActive_ = enabled;
    setBasebandGpioMotion(enabled ? value : classifiedContext_, SNX_get_current_timestamp(),
                          changed);
}

void QVSNXService::overrideAux(uint8_t enabled, uint8_t value) {
    // Maps 5 to 0, 6 to 0x81 and 7 to 1.
    if (enabled)
        auxOverrideValue_ = value == 5 ? 0 : value == 6 ? 0x81 : 1;
    const uint8_t send = enabled ? auxOverrideValue_ : auxDefault_;
    // Nothing is sent when neither the override's state nor the byte changes.
    if (enabled == auxOverrideActive_ && send == auxLastSent_) {
        auxOverrideActive_ = enabled;
        return;
    }
    // Without bit 1 of the UART configuration no record goes out, but the value is still
    // remembered. handleData sends the value in force when a configuration is accepted.
    if (basebandUart_ & 2)
        sendRadioRecord('C', send, 12);
    auxLastSent_ = send;
    auxOverrideActive_ = enabled;
}

void QVSNXService::setBasebandGpioMotion(uint32_t context, uint64_t time, bool force) {
    // Decides by the context in force, not by the argument. With override 3 active and last sent,
    // a newly classified 2 still compares 3 with 3 and returns, so the override holds.
    const uint32_t current = contextOverrideActive_ ? overrideContext_ : classifiedContext_;
    if (!force && current == lastSentContext_)
        return;
    // The radio's lines take context 4 as 1; the record below still carries the 4.
    const uint32_t lines = context == 4 ? 1 : context;
    if (const SNXStatus s = radio_set_motion_context(lines))
        QV_log(QV_FMT("setBasebandGpioMotion,context,0x%x,result,0x%08x"), context, s);
    // Bit 0 of the UART configuration gates the record, independently of the call to the radio
    // above.
    if (basebandUart_ & 1) {
        QVRadioRecord r{0, 12, time, 'A', static_cast<uint8_t>(context)};
        SNX_service_notify_clients(record, kCodeRadioMotionContext, 4, time, &r, sizeof r);
    }
    lastSentContext_ = context;
    if (mms_) {
        // Reports the classified context even while an override is active.
        const uint8_t bytes[5] = {static_cast<uint8_t>(classifiedContext_), 0, 0, 0, 0};
        SNX_service_write_data(mms_, bytes, sizeof bytes, this);
    }
}

void QVSNXService::sendRadioRecord(char letter, uint8_t value, uint8_t length) {
    const uint64_t now = SNX_get_current_timestamp();
    // The length is stored in the record and is also the number of bytes sent. 12 includes the
    // value; the 11 used with 'B' stops before it.
    QVRadioRecord r{0, length, now, static_cast<uint8_t>(letter), value};
    SNX_service_notify_clients(record, kCodeRadioMotionContext, 4, now, &r, length);
}

void QVSNXService::sendReport(const void* report, uint32_t size, uint32_t flags) {
    // Stamped with the time of sending; a report that needs the time of its data carries it
    // inside.
    SNX_service_notify_data(record, flags, SNX_get_current_timestamp(), report, size);
}

void QVSNXService::sendVersion() {
    QVVersionReport r{};
    r.type = kQVReportVersion;
    // A null version sends an empty string, and the zeroed report leaves no stray bytes after a
    // short one.
    std::strncpy(r.build, PLX_config.version ? PLX_config.version : "", 110);
    std::memcpy(r.uuid, PLX_config.uuid.data(), sizeof r.uuid);
    sendReport(&r, sizeof r);
}

void QVSNXService::sendActivity() {
    uint8_t record[120];
    // Reads the channel again instead of taking the record from onActivity, so configure can send
    // the last result without a new signal. The local name hides the service's own record, which
    // sendReport uses.
    activity_.read(record);
    uint8_t r[103] = {kQVReportActivity};
    copy_fields(r, record, kActivityFields);
    SNX_write(r, activitySequence_++, 12);
    SNX_write(r, SNX_get_current_timestamp(), 16);
    sendReport(r, sizeof r);
}

void QVSNXService::sendStepCount() {
    uint8_t record[64];
    stepCount_.read(record);
    uint8_t r[65] = {kQVReportStepCount};
    copy_fields(r, record, kStepFields);
    // Elevation has its own channel, so its part comes from the copy that onElevation last stored.
    copy_fields(r, elevation_, kElevationFields);
    SNX_write(r, stepSequence_++, 24);
    const int32_t count = SNX_read<int32_t>(record, 16);
    // The report has one byte for this count, so larger numbers are capped: 300 goes out as 255.
    r[36] = static_cast<uint8_t>(count > 255 ? 255 : count);
    const uint64_t then = SNX_read<uint64_t>(record, 32);
    // Sends an age rather than a time. A stored time of 0 gives 0, not the whole time since the
    // clock began.
    SNX_write(r, then ? static_cast<uint32_t>(SNX_get_current_timestamp() - then) : 0u, 44);
    sendReport(r, sizeof r);
}

void QVSNXService::sendClassifierState(bool always) {
    const auto value = classifierState_.read<uint16_t>();
    // Compares the low byte alone, though all 16 bits are sent: a change confined to the high byte
    // produces no report unless the caller forces one.
    if (!always && static_cast<uint8_t>(value) == lastClassifierState_)
        return;
    lastClassifierState_ = static_cast<uint8_t>(value);
    QVShortReport r = short_report(kQVReportClassifierState);
    SNX_write(r.bytes, value);
    sendReport(&r, sizeof r);
}

void QVSNXService::sendStateEcho() {
    uint8_t r[40];
    std::memcpy(r, stateBlock_, sizeof r);
    // The block goes back as it came, except that the command code in byte 0 is replaced by the
    // report type.
    r[0] = kQVReportStateEcho;
    sendReport(r, sizeof r);
}

void QVSNXService::sendOnBody() {
    uint8_t decision[8];
    onBodyDecision_.read(decision);
    QVShortReport r = short_report(kQVReportOnBody);
    r.bytes[0] = decision[0];
    r.bytes[1] = decision[4];
    sendReport(&r, sizeof r);
}

uint32_t QVSNXService::onActivity(void* argument) {
    auto* self = static_cast<QVSNXService*>(argument);
    uint8_t record[120];
    self->activity_.read(record);
    const uint32_t word = SNX_read<uint32_t>(record, 8);
    QV_log(QV_FMT("onActivity: %08x"), word);
    self->reportFlags_ |= 1;
    self->sendActivity();
    const bool open = word & kActivityEpisodeBits;
    const uint64_t now = SNX_get_current_timestamp();
    // Only the edges matter. When the bits first appear, the start time and the current transport
    // code are stored; the code is copied so that a change during the episode does not alter its
    // report.
    if (open && !(self->episodeFlag_ & 1)) {
        self->episodeCode_ = self->transportCode_;
        self->episodeStart_ = now;
    } else if (!open && (self->episodeFlag_ & 1)) {
        // The bits have gone: a start at 5000 and an end at 8000 report a duration of 3000.
        QVEpisodeReport r{kQVReportActivityEpisode, self->episodeCode_, self->episodeStart_,
                          now - self->episodeStart_};
        self->sendReport(&r, sizeof r);
    }
    self->episodeFlag_ = open;
    return 0;
}

uint32_t QVSNXService::onStepCount(void* argument) {
    auto* self = static_cast<QVSNXService*>(argument);
    QV_log(QV_FMT("onStepCount: %08x"), self->stepCount_.read<uint32_t>());
    self->reportFlags_ |= 2;
    self->sendStepCount();
    return 0;
}

uint32_t QVSNXService::onClassifierState(void* argument) {
    // Passing false limits reports to changes; configure passes true to answer a state request.
    static_cast<QVSNXService*>(argument)->sendClassifierState(false);
    return 0;
}

uint32_t QVSNXService::onElevation(void* argument) {
    auto* self = static_cast<QVSNXService*>(argument);
    // Sends nothing by itself: the copy goes out with the next step count report.
    self->elevationListener_.read(self->elevation_);
    return 0;
}

uint32_t QVSNXService::onClassifierBroadcast(void* argument) {
    auto* self = static_cast<QVSNXService*>(argument);
    uint32_t words[3];
    self->classifierBroadcast_.read(words);
    // Passes addresses of this frame's words, so receivers must read them before the broadcast
    // returns.
    SNX_service_broadcast(4, reinterpret_cast<SNXArg>(&words[0]),
                          reinterpret_cast<SNXArg>(&words[1]), reinterpret_cast<SNXArg>(&words[2]),
                          0);
    return 0;
}

// The compass calibration's record: the offset is −t/a of its affine map's translation and
// diagonal.
uint32_t QVSNXService::onCompassCalibration(void* argument) {
    auto* self = static_cast<QVSNXService*>(argument);
    uint8_t c[128];
    self->compassCalibration_.read(c);
    uint8_t r[77] = {kQVReportCompassCalibration};
    r[1] = c[33];
    r[2] = c[100];
    r[3] = c[32];
    r[4] = c[102];
    // The matrix starts at 48 with 12-byte rows, which puts its diagonal 16 bytes apart at 48, 64
    // and 80, and the translation follows at 84. A translation of -30 with a diagonal of 1.5 gives
    // the offset 20. A zero diagonal gives 0 instead of a division by zero.
    for (int k = 0; k < 3; ++k) {
        const float t = SNX_read<float>(c, 84 + 4 * k);
        const float a = SNX_read<float>(c, 48 + 16 * k);
        SNX_write(r, a != 0 ? -t / a : 0.0f, 5 + 4 * k);
        SNX_write(r, a, 17 + 4 * k);
    }
    // Copied bytewise because report offsets such as 29 and 37 are not aligned for the fields they
    // hold.
    std::memcpy(r + 29, c + 36, 8);
    std::memcpy(r + 37, c + 44, 4);
    std::memcpy(r + 41, c + 0, 4);
    std::memcpy(r + 45, c + 12, 4);
    // Byte 33, also sent as r[1], selects which of two neighbouring record fields fills this
    // place.
    std::memcpy(r + 49, c + (c[33] == 2 ? 16 : 20), 4);
    std::memcpy(r + 53, c + 8, 4);
    std::memcpy(r + 57, c + 28, 4);
    std::memcpy(r + 61, c + 112, 16);
    self->sendReport(r, sizeof r);
    return 0;
}

uint32_t QVSNXService::onOnBodyDecision(void* argument) {
    auto* self = static_cast<QVSNXService*>(argument);
    self->reportFlags_ |= 8;
    self->sendOnBody();
    return 0;
}

uint32_t QVSNXService::onMotionContext(void* argument) {
    auto* self = static_cast<QVSNXService*>(argument);
    uint8_t record[80];
    self->motionContext_.read(record);
    // Stored even while an override is active, so that ending the override returns to the latest
    // classification.
    self->classifiedContext_ = record[12] ? QV_context_of_class(SNX_read<uint32_t>(record, 8)) : 1;
    self->setBasebandGpioMotion(self->classifiedContext_, SNX_read<uint64_t>(record, 24), false);
    return 0;
}

void QVSNXService::accelData(SNXArg argument, SNXServiceRecord*, const void* header,
                             uint32_t headerLength, const void* data, uint32_t length, uint32_t) {
    auto* self = reinterpret_cast<QVSNXService*>(argument);
    const auto h = SNX_read<SNXSubPacketHeader>(header);
    // The length is checked before the payload is read; it must cover the header and one whole
    // sample.
    if (h.code != kCodeAccelSample || length < headerLength + sizeof(AxisSamplePayload))
        return;
    const auto s = SNX_read<AxisSamplePayload>(data, headerLength);
    if (s.channel != 0)
        return;
    // Samples are fixed point with 16 fractional bits: 65536 becomes 1.0 and -32768 becomes -0.5.
    constexpr float kUnit = 1.0f / 65536;
    self->accelHistory_.push(QVAccelSample{static_cast<float>(s.x) * kUnit,
                                           static_cast<float>(s.y) * kUnit,
                                           static_cast<float>(s.z) * kUnit, h.timestamp});
}

uint32_t QVSNXService::onAccelDemand(void* argument) {
    auto* self = static_cast<QVSNXService*>(argument);
    // Demand is all or nothing: one active listener asks for the same 10000 as five, and none asks
    // for 0. The sensor's property is written only when this changes.
    const uint32_t wanted = self->accelWatcher_.countActive() ? 10000 : 0;
    if (wanted != self->accelDemand_) {
        self->accelDemand_ = wanted;
        QV_set_property(self->accel_, 0, wanted, self);
    }
    return 0;
}

void QVSNXService::basebandData(SNXArg argument, SNXServiceRecord*, const void* header,
                                uint32_t headerLength, const void* data, uint32_t length,
                                uint32_t) {
    auto* self = reinterpret_cast<QVSNXService*>(argument);
    (void)header;
    const auto* bytes = static_cast<const uint8_t*>(data) + headerLength;
    // A length shorter than the header gives 0 instead of wrapping round to a huge number.
    const uint32_t n = length > headerLength ? length - headerLength : 0;
    // The size is tested first, so bytes[0] is read only when the packet has its 5 bytes.
    if (n != 5 || bytes[0] != 'A') {
        QV_log(QV_FMT("Invalid speed packet!"));
        return;
    }
    // Its listener keeps 8 bytes: the three past the packet are zero.
    uint8_t padded[8] = {};
    std::memcpy(padded, bytes, n);
    QV_publish(QV_channel(kQVChannelBasebandSpeed), padded);
    QVShortReport r = short_report(kQVReportBasebandSpeed);
    // The report leaves out the leading letter and carries the 4 bytes after it.
    std::memcpy(r.bytes, bytes + 1, 4);
    self->sendReport(&r, sizeof r);
}

void QVSNXService::powerStateChanged(SharedMemoryEndpoint*, uint32_t state) {
    // A state other than 1 counts as asleep. This also ends kHostWakeRequested, so another wake
    // can be sent after the host has slept again.
    hostState_ = state == 1 ? kHostAwake : kHostAsleep;
    if (hostState_ == kHostAwake)
        logFlush_.signal();
}

void QVSNXService::propertyChanged(SNXArg a, SNXArg b, SNXArg, SNXArg d) {
    // Accepts only property 0 of the gyroscope's service; here b is the address of the new value
    // and d the service's record.
    if (a != 0 || !gyro_ || reinterpret_cast<SNXServiceRecord*>(d) != gyro_ || !b)
        return;
    const uint32_t rate = SNX_read<uint32_t>(reinterpret_cast<const void*>(b));
    // Rate to period: 200 becomes 5000. A rate of 0 is published as period 0, which also avoids
    // the division.
    const uint32_t period = rate ? 1000000 / rate : 0;
    QV_publish(QV_channel(kQVChannelGyroPeriod), &period);
}

void QVSNXService::requestHostWake(uint8_t reason) {
    // Sends directly on the main thread. From another thread the reason goes into the history, and
    // onWake sends it from the main loop, so both routes reach sendWake on the same thread.
    if (_plx_thread_get_current_thread_pointer() == mainThread_) {
        sendWake(reason);
        return;
    }
    wakeHistory_.push(reason);
}

uint32_t QVSNXService::onWake(void* argument) {
    auto* self = static_cast<QVSNXService*>(argument);
    uint8_t reason;
    while (self->wakeReader_.read(self->wakeHistory_, &reason))
        self->sendWake(reason);
    return 0;
}

void QVSNXService::sendWake(uint8_t reason) {
    // Only a sleeping host is woken. Once a wake is requested, further reasons are dropped until
    // powerStateChanged reports the host asleep again.
    if (hostState_ != kHostAsleep)
        return;
    QV_log(QV_FMT("Waking AP.  reason=%d"), reason);
    hostState_ = kHostWakeRequested;
    QVShortReport r = short_report(kQVReportWake);
    r.bytes[0] = reason;
    sendReport(&r, sizeof r, QV_wake_flags(reason));
}

uint32_t QVSNXService::onLogFlush(void* argument) {
    static_cast<QVSNXService*>(argument)->drainLog();
    return 0;
}

void QVSNXService::drainLog() {
    // While the host is not awake the text stays in the ring; powerStateChanged signals this event
    // again on waking.
    if (hostState_ != kHostAwake)
        return;
    LockGuard guard(&gQVLog.lock);
    const uint32_t from = gQVLog.flushPosition, to = gQVLog.writePosition;
    // With level -1 nothing is sent, yet the position below still moves on, which discards the
    // text.
    if (configuration_.LogLevel != -1 && from != to) {
        QVLogPacket packet{};
        packet.type = kQVReportLog;
        packet.flags = gQVLog.overflow ? QVLog::kPacketOverflow : 0;
        if (from < to) {
            gQVLog.appendToPacket(&packet, record, &gQVLog.words[from], to - from);
        } else {
            // The unread part wraps: first from the read position to the end of the ring, then
            // from its start up to the write position.
            gQVLog.appendToPacket(&packet, record, &gQVLog.words[from], QVLog::kWords - from);
            gQVLog.appendToPacket(&packet, record, &gQVLog.words[0], to);
        }
        packet.flags |= QVLog::kPacketLast;
        packet.sequence = gQVLog.packetSequence++;
        SNX_service_notify_data(record, 1, SNX_get_current_timestamp(), &packet, sizeof packet);
    }
    gQVLog.overflow = 0;
    // Uses the position read at the top; the lock has been held since, so no words written in
    // between are skipped.
    gQVLog.flushPosition = to;
}

QVActivityForwarder::QVActivityForwarder() : output_(QV_channel(kQVChannelClassifierOutput)) {}

void QVActivityForwarder::attach(RunLoop* loop, QVSNXService* service) {
    service_ = service;
    output_.setCallback(onOutput, this);
    loop->addSource(&output_.event);
    // Enabled on attaching, so forwarding does not wait for a Configure command.
    output_.enable();
}

bool QVActivityForwarder::repeats(const uint8_t* r, const uint8_t* ref) {
    // Source and target offsets are the same here and only the source is used. The fields all lie
    // within bytes 8 to 79, the part onOutput keeps as reference; differences elsewhere do not
    // count as a change.
    constexpr FieldCopy kCompared[] = {
        {8, 8, 4},   {12, 12, 1}, {13, 13, 1}, {15, 15, 1}, {16, 16, 1}, {17, 17, 1}, {19, 19, 1},
        {38, 38, 1}, {39, 39, 1}, {72, 72, 1}, {52, 52, 4}, {56, 56, 8}, {64, 64, 8}};
    for (const FieldCopy& f : kCompared)
        if (std::memcmp(r + f.from, ref + f.from, f.size) != 0)
            return false;
    return true;
}

uint32_t QVActivityForwarder::onOutput(void* argument) {
    auto* self = static_cast<QVActivityForwarder*>(argument);
    uint8_t record[120];
    self->output_.read(record);
    // An awake host gets all outputs, repeated or not; otherwise a repeat stops here.
    if (self->service_->hostState() != QVSNXService::kHostAwake &&
        repeats(record, self->reference_))
        return 0;
    // The reference changes only when a record is forwarded, so small steps are measured against
    // the last one sent and add up until they count as a change.
    std::memcpy(self->reference_ + 8, record + 8, 72);
    QV_publish(QV_channel(kQVChannelActivity), record);
    return 0;
}
