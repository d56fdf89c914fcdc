/*
 * Turns method calls into commands for a range of camera channels and sends them to the object's
 * command handler. A poster fills a small record and hands it to Post; ICCmdPostFrame lays the
 * channel arguments and the record into one frame, sends it, and for a post that waits copies the
 * answer back and returns the handler's status. Answers come back inside the record or through
 * pointers the record carries, and such pointers must stay valid until the command is done. The
 * start, stop and bind methods take outside channel numbers and give CMultiFilter numbers counted
 * from zero.
 */
#include "camera/capture/CICBase.h"

#include "camera/capture/capture_trace.h"
#include "camera/common/util/fw_mark_event.h"
#include "kfx/core/CLogger.h"

using kfx::os::kNoWait;
using kfx::os::kWaitForever;

// Builds and sends one command. The result is the error of the send itself when that is nonzero,
// and otherwise the handler's status. With kNoWait there is no answer to read, so 0 means just
// that the command was accepted. `record` and `reply` may be the same object, since the record is
// copied into the frame first.
int ICCmdPostFrame(CIOObject& target, const sICCmdRow& row, uint64_t channel, bool executeNow,
                   const void* record, size_t bytes, void* reply, int timeout) {
    sCIOObjectCmd frame{};
    // The size in the header comes from the row, not from `bytes`, so the two must agree. The
    // frame starts zeroed, so unused parameter bytes hold no stack contents.
    frame.header = target.NextHeader(row.ArgBytes());
    frame.id = row.id;
    uint8_t* fields = frame.params;
    // Commands for a channel carry sICCmdArgs in front of their record. The others have the record
    // at the very start of params, and `channel` and `executeNow` are then ignored.
    if (ICCmdHasChannel(row.id)) {
        // Zeroed first, so a row that is neither kNow nor kArg sends executeNow as 0, whatever the
        // caller passed. A kNow row sends 1 even when the caller passed false.
        sICCmdArgs args{};
        args.channel = channel;
        if (row.executeNow == eICExecuteNow::kNow)
            args.executeNow = 1;
        else if (row.executeNow == eICExecuteNow::kArg)
            args.executeNow = executeNow;
        std::memcpy(fields, &args, sizeof(args));
        // From here `fields` points at the record, and the reply is later read from the same
        // place.
        fields += sizeof(args);
    }
    if (bytes)
        std::memcpy(fields, record, bytes);
    const int posted = target.Cmd(&frame, timeout);
    // Leaves before the reply is touched: after a failed send or an unwaited one, the caller's
    // record still holds what it sent. Posters that copy a field out without testing the status
    // rely on this.
    if (posted != 0 || timeout == kNoWait)
        return posted;
    // The handler's changes are copied back even when its status is nonzero, so a refused command
    // can still return fields.
    if (reply && bytes)
        std::memcpy(reply, fields, bytes);
    return frame.status;
}

// The channel count is given twice and each channel gets one port on either side. The pool
// argument is the last index, so 3 makes 4 pools, and -1 makes none because the 1 is added before
// the cast to size_t.
CICBase::CICBase(const char* name, CObject* parent, int priority, uint64_t firstChannel,
                 uint64_t channelCount, int lastPoolIndex)
    : CMultiFilter(name, parent, priority, channelCount, channelCount, 1, 1, kInputsPerPort,
                   kOutputsPerPort, static_cast<size_t>(lastPoolIndex + 1)),
      m_firstChannel(firstChannel),
      m_channelCount(channelCount),
      m_lastPoolIndex(lastPoolIndex) {}

// The base starts first, then each channel under its outside number. Results are OR-ed, so one
// failing channel does not keep the rest from starting; a nonzero result says that something
// failed but is not necessarily one call's code.
int CICBase::Start() {
    int status = CMultiFilter::Start();
    for (uint64_t i = 0; i < m_channelCount; i++)
        status |= ChannelStart(m_firstChannel + i);
    return status;
}

// The reverse of Start: channels stop before the base does, each waited for without limit.
int CICBase::Stop() {
    int status = 0;
    for (uint64_t i = 0; i < m_channelCount; i++)
        status |= ChannelStop(m_firstChannel + i, kWaitForever);
    // The bitwise OR has no short circuit, so the base is stopped even when a channel reported an
    // error.
    return status | CMultiFilter::Stop();
}

void CICBase::Info() const {
    CMultiFilter::Info();
}

// Outside numbers begin at m_firstChannel and the base counts from 0: with a first channel of 4,
// channel 5 is slot 1. The subtraction is unsigned, so a channel below the first would wrap to a
// huge slot; the caller must stay within this object's range.
int CICBase::BindInput(uint64_t channel, uint64_t port, uint64_t input, CPipe* pipe) {
    return CMultiFilter::BindInput(channel - m_firstChannel, port, input, pipe);
}

int CICBase::BindOutput(uint64_t channel, uint64_t port, uint64_t output, CPipe* pipe) {
    return CMultiFilter::BindOutput(channel - m_firstChannel, port, output, pipe);
}

// Only the channel is shifted. Port and pool are already counted from zero, the pool up to
// m_lastPoolIndex.
int CICBase::BindBufferPool(uint64_t channel, uint64_t port, uint64_t pool,
                            CBufferPool* bufferPool) {
    return CMultiFilter::BindBufferPool(channel - m_firstChannel, port, pool, bufferPool);
}

// Start passes m_firstChannel + i and this takes the offset off again, so an outside caller and
// Start use the same numbering.
int CICBase::ChannelStart(uint64_t channel) {
    return CMultiFilter::ChannelStart(channel - m_firstChannel);
}

// The timeout limits the wait for this one channel; Stop passes kWaitForever here.
int CICBase::ChannelStop(uint64_t channel, int timeout) {
    return CMultiFilter::ChannelStop(channel - m_firstChannel, timeout);
}

// ---- Posters with more than fields ------------------------------------------------------------

int CICBase::StreamingStart(uint64_t channel) {
    // Marked before the post, so the trace shows when the start was asked for, even if the command
    // then waits or fails.
    CaptureTraceMark(FWMARK_EVENT_CICBase_StreamingStart);
    return Post<kICCmdStreamingStart>(channel, {});
}

// Returns the status unchanged after logging, so the caller still decides what to do about a stop
// that did not finish. With a timeout of kNoWait, 0 tells only that the command was accepted, not
// that capture has stopped.
int CICBase::CaptureStop(uint64_t channel, int32_t timeout) {
    // A timed-out stop's frame is the framework's copy: the late command touches no stack.
    const int status = Post<kICCmdCaptureStop>(channel, {}, nullptr, true, timeout);
    // The message is printed only when the debug level admits errors; the returned status does not
    // depend on it.
    if (status != 0 && DbgLevelGet() >= kDbgLevelError)
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "%s [%p]: Stop timed out!", Name(),
                       static_cast<const void*>(this));
    return status;
}

// Does not wait, so the caller may go on before streaming has started. The handler's own status is
// never seen here; use StreamingStart where it matters.
int CICBase::PostStreamingStart(uint64_t channel) {
    return Post<kICCmdPostStreamingStart>(channel, {}, nullptr, true, kNoWait);
}

int CICBase::PropertyWrite(uint64_t channel, uint32_t property, uint32_t value) {
    return Post<kICCmdPropertyWrite>(channel, {.property = property, .value = value});
}

// The caller's value travels out as well as back, so it must be set before the call. It is
// overwritten only on success.
int CICBase::PropertyRead(uint64_t channel, uint32_t property, uint32_t* value) {
    sICCmdProperty read{.property = property, .value = *value};
    const int status = Post<kICCmdPropertyRead>(channel, read, &read);
    if (status == 0)
        *value = read.value;
    return status;
}

// Without a crop the record keeps its initial rectangle and is still sent. The crop is copied into
// the record, so the caller's rectangle is not needed after the call.
int CICBase::CaptureConfig(uint64_t channel, uint16_t width, uint16_t height, const sBTRect* crop,
                           uint16_t extra0, uint16_t extra1, bool executeNow) {
    sICCmdCaptureConfig config{.width = width, .height = height, .extra = {extra0, extra1}};
    if (crop)
        config.crop = *crop;
    return Post<kICCmdCaptureConfig>(channel, config, nullptr, executeNow);
}

// `length` works both ways: it goes in as the length wanted and comes back as the one in the
// answer. The bytes themselves are written through `buffer`, not carried in the frame. If the
// command gets no answer, the length returned is the one that was asked for, so the status must be
// checked before the buffer is used.
int CICBase::DeviceNVMGet(uint64_t channel, eCICDevice device, uint8_t* buffer, uint32_t offset,
                          uint32_t* length) {
    sICCmdDeviceNVMGet get{.device = device, .buffer = buffer, .offset = offset, .length = *length};
    const int status = Post<28>(channel, get, &get);
    *length = static_cast<uint32_t>(get.length);
    return status;
}

// A null flash sends a zeroed request.
int CICBase::DoFlash(uint64_t channel, const sCICFlashParam* flash) {
    sICCmdDoFlash request{};
    if (flash)
        request.flash = *flash;
    const int status = Post<kICCmdDoFlash>(channel, request, &request);
    // Either error makes the result nonzero. With status 0 and a result of 5 the caller sees 5;
    // when the post gets no answer, the result is still zero and the status stands alone.
    return status | static_cast<int>(request.result);
}

// The caller's byte is written only on success and otherwise keeps its old value.
int CICBase::StrobeNTCStatusGet(uint64_t channel, uint8_t* ntc) {
    sICCmdStrobeNTCStatusGet get{};
    const int status = Post<37>(channel, get, &get);
    if (status == 0)
        *ntc = get.status;
    return status;
}

// Packs the enums into plain words and works out the compand code from the switch and the format
// together.
int CICBase::SensorInterfaceConfig(uint64_t channel, eFEPixelFormat format, eFEPixelPackType pack,
                                   bool lineInterleaved, bool compand) {
    const auto formatWord = static_cast<uint32_t>(format);
    // Compand is 0 when off, whatever the format. When on, format word 1 gives 1 and any other
    // format gives 2: format 3 with compand sends 2.
    return Post<kICCmdSensorInterfaceConfig>(
        channel, {.pixelFormat = formatWord,
                  .packType = static_cast<uint32_t>(pack),
                  .compand = !compand ? 0u : (formatWord == 1 ? 1u : 2u),
                  .lineInterleaved = lineInterleaved});
}

// `info` and `data` go as pointers for the handler, while the number of entries comes back in the
// record. `entries` is stored even after a failure, so its value counts only when the status is 0.
int CICBase::SensorDefectTableGet(uint64_t channel, uint32_t type,
                                  sCImageSensorStaticDefecTableInfo* info, uint32_t* entries,
                                  sCIspStaticDPCData* data, bool toHardware) {
    sICCmdSensorDefectTableGet get{
        .type = type, .info = info, .data = data, .toHardware = toHardware};
    const int status = Post<47>(channel, get, &get);
    *entries = get.entries;
    return status;
}

// The frequency setters send the index of the caller's record and answer with the handler's
// refusal.
int CICBase::SensorMipiFreqSet(uint64_t channel, sCICCmdSensorCurrentMipiFreqSet* select) {
    sICCmdFrequencySet set{.index = select->index};
    const int status = Post<50>(channel, set, &set);
    // A post error wins over the handler's refusal, which is read only once the status is 0. A
    // caller that sees 0 knows that neither occurred.
    return status == 0 ? static_cast<int>(set.refused) : status;
}

// Takes the same path as SensorMipiFreqSet: one index goes out, and the refusal comes back as the
// result.
int CICBase::SensorChargePumpFreqSet(uint64_t channel,
                                     sCICCmdSensorCurrentChargePumpFreqSet* select) {
    sICCmdFrequencySet set{.index = select->index};
    const int status = Post<54>(channel, set, &set);
    return status == 0 ? static_cast<int>(set.refused) : status;
}

// Only the index, the count and a pointer to the list are sent, so `select` must stay alive and
// unchanged until the command has been answered.
int CICBase::SensorCurrentAgileFreqArraySet(uint64_t channel,
                                            sCIspCmdChCameraAgileFreqArraySet* select) {
    // The list lies in the caller's record.
    sICCmdSensorCurrentAgileFreqArraySet set{
        .index = select->index, .count = select->count, .list = select->list};
    const int status = Post<57>(channel, set, &set);
    return status == 0 ? static_cast<int>(set.refused) : status;
}

// Has no refusal to read back, unlike the frequency setters above, so the status is the whole
// answer.
int CICBase::SensorPixFreqSet(uint64_t channel, sCICCmdSensorCurrentPixFreqSet* select) {
    return Post<68>(channel, {.index = select->index});
}

// `iso` is stored whatever the status. After a command without an answer it holds the record's
// initial value, not a measured one.
int CICBase::ISOBaseGet(uint64_t channel, uint32_t row, uint32_t* iso) {
    sICCmdISOBaseGet get{.row = row};
    const int status = Post<kICCmdISOBaseGet>(channel, get, &get);
    *iso = get.iso;
    return status;
}

// Both currents are written together or not at all, so a failure cannot leave the caller with a
// mixed pair.
int CICBase::LEDTorchCurrentsGet(uint64_t channel, uint16_t* first, uint16_t* second) {
    sICCmdLEDTorchCurrentsGet get{};
    const int status = Post<81>(channel, get, &get);
    if (status == 0) {
        *first = get.first;
        *second = get.second;
    }
    return status;
}

// The size and an error share the return value, and the size is narrowed to int.
int CICBase::MetaDataSizeGet(uint64_t channel) {
    // The handler writes to this local through the pointer in the record, so the post has to wait:
    // with kNoWait the write could land in a stack frame that is gone.
    uint64_t size = 0;
    const int status = Post<88>(channel, {.size = &size});
    return status == 0 ? static_cast<int>(size) : status;
}

// Sent on channel 0 whatever the entries contain. The entries stay in the caller's array, which
// must hold `count` of them until the command is done.
int CICBase::MultiCamZoomUpdate(uint8_t count, sMultiCamZoomCmdParam* entries) {
    return Post<97>(0, {.count = count, .entries = entries});
}

int CICBase::OisStatusGet(uint64_t channel, sCICOisStatus* ois) {
    sICCmdOisStatusGet get{};
    const int status = Post<106>(channel, get, &get);
    // The length is that of the record's field, so sCICOisStatus must be at least as large. The
    // copy is made after a failure too and then overwrites the caller's status with the record's
    // own contents.
    std::memcpy(static_cast<void*>(ois), &get.status, sizeof(get.status));
    return status;
}

// `config` selects what is asked for, and the answer comes back in the record as a block that is
// copied over `sensor`. As in OisStatusGet this happens even on failure, so earlier contents are
// lost.
int CICBase::PDAFInfoGet(uint64_t channel, int32_t config, PDAF::Sensor* sensor) {
    sICCmdPDAFInfoGet get{.config = config};
    const int status = Post<136>(channel, get, &get);
    std::memcpy(static_cast<void*>(sensor), get.sensor, sizeof(get.sensor));
    return status;
}

// Any nonzero executeNow counts as true, whereas `on` is sent as the byte it is.
int CICBase::SensorEnableSideband(uint64_t channel, uint8_t on, uint8_t executeNow) {
    return Post<138>(channel, {.on = on}, nullptr, executeNow != 0);
}

// The record goes out with the page and comes back with the handler's result, which is OR-ed with
// the status: nonzero means that one of them failed, without telling which.
int CICBase::ProjectorChangeOTPPage(uint64_t channel, uint32_t page) {
    sICCmdProjectorChangeOTPPage change{.page = page};
    const int status = Post<151>(channel, change, &change);
    return status | static_cast<int>(change.result);
}

int CICBase::ProjectorEnableTestMode(uint64_t channel, bool on) {
    sICCmdProjectorFlag enable{.on = on};
    const int status = Post<152>(channel, enable, &enable);
    return status | static_cast<int>(enable.result);
}

// The status LED belongs to no channel, so this post takes none and the frame holds the record
// alone.
int CICBase::StatusLEDBrightnessManSet(uint16_t brightness) {
    return Post<157>({.brightness = brightness});
}

// The answer arrives through the caller's pointer, so there is nothing to copy back and no reply
// is named.
int CICBase::StatusLEDBrightnessManGet(uint16_t* brightness) {
    return Post<158>({.brightness = brightness});
}

int CICBase::StatusLEDDebugSet(uint8_t on, uint16_t first, uint16_t second) {
    return Post<159>({.on = on, .first = first, .second = second});
}

// `result` is separate from the returned status: the first is the handler's field from the record,
// the second tells whether the command went through. The field is stored in either case, so look
// at the status first.
int CICBase::FocusEnable(uint64_t channel, bool on, uint16_t position, uint32_t* result,
                         bool executeNow) {
    sICCmdFocusEnable enable{.on = on, .position = position};
    const int status = Post<163>(channel, enable, &enable, executeNow);
    *result = enable.result;
    return status;
}

// Folds the two outcomes into one: the handler's result if the command went through, otherwise the
// status.
int CICBase::SensorHsOutputLevelSet(uint64_t channel, uint16_t level) {
    sICCmdSensorHsOutputLevelSet set{.level = level};
    const int status = Post<185>(channel, set, &set);
    return status == 0 ? static_cast<int>(set.result) : status;
}

// The channel goes out twice, once in the common arguments and once in the record, where it is cut
// to 32 bits.
int CICBase::PowerSupplyInfoGet(uint64_t channel, sCICPowerSupplyInfo* info) {
    return Post<186>(channel, {.channel = static_cast<uint32_t>(channel), .info = info});
}

// A return of 0 means that the check was carried out, not that the configuration passed; the
// verdict is in `result`.
int CICBase::ProjectorValidateConfig(uint64_t channel, int32_t config, uint32_t* result) {
    sICCmdProjectorValidateConfig validate{.config = config};
    const int status = Post<188>(channel, validate, &validate);
    *result = validate.result;
    return status;
}

int CICBase::SensorValidateConfig(uint64_t channel, uint32_t* result) {
    sICCmdValidateConfig validate{};
    const int status = Post<189>(channel, validate, &validate);
    *result = validate.result;
    return status;
}

int CICBase::PowerSupplyValidateConfig(uint64_t channel, uint32_t* result) {
    sICCmdValidateConfig validate{};
    const int status = Post<190>(channel, validate, &validate);
    *result = validate.result;
    return status;
}

// The answer is turned into a bool, so any nonzero value means allowed. Without an answer it
// reflects the record as it was sent, so test the status before acting on it.
int CICBase::DevAccessAllowed(uint64_t channel, uint32_t device, bool* allowed) {
    sICCmdDevAccessAllowed access{.device = device};
    const int status = Post<192>(channel, access, &access);
    *allowed = access.allowed != 0;
    return status;
}

int CICBase::UBCaptureFramePropertySet(uint64_t channel, uint8_t* properties,
                                       sAWBReflowParam* reflow, uint8_t count) {
    // Refused before anything is copied or posted, since `count` sets the length of both copies
    // into the record's arrays.
    if (count > kUBFramePropertiesMax)
        return -1;
    sICCmdUBCaptureFramePropertySet set{.count = count};
    if (properties)
        std::memcpy(set.properties, properties, count);
    // Either array may be null; its part of the record then keeps its initial values while `count`
    // is still sent. With a count of 3, three property bytes and three whole reflow entries are
    // copied.
    if (reflow)
        std::memcpy(set.reflow, reflow, sizeof(set.reflow[0]) * count);
    return Post<kICCmdUBCaptureFramePropertySet>(channel, set);
}

int CICBase::MasterSlaveParamsSet(uint64_t channel, sCICMasterParams master, uint8_t slaveCount,
                                  sCIspMultiCamSlaveConfig* slaves) {
    sICCmdMasterSlaveParamsSet set{.master = master, .slaveCount = slaveCount};
    // Copies the record's full slave array whatever slaveCount says, so the caller's array must
    // have that full length even for one slave.
    if (slaves)
        std::memcpy(set.slaves, slaves, sizeof(set.slaves));
    return Post<kICCmdMasterSlaveParamsSet>(channel, set);
}

// ---- Posters that only place their fields -----------------------------------------------------

int CICBase::Reset(uint64_t channel, bool executeNow) {
    // `executeNow` reaches the handler as given only if the command's row is kArg. The same holds
    // for the other methods here that take the flag.
    return Post<kICCmdReset>(channel, {}, nullptr, executeNow);
}

// The configuration is written straight into the caller's object, so the frame stays small. It
// must not be read until the call has returned 0.
int CICBase::ConfigurationGet(uint64_t channel, uint32_t index, sCICConfigurationGet* config,
                              eContextSwitchConfiguration contextSwitch) {
    return Post<kICCmdConfigurationGet>(
        channel, {.index = index, .contextSwitch = contextSwitch, .config = config});
}

int CICBase::ConfigurationCurrentGet(uint64_t channel, uint32_t* index) {
    return Post<3>(channel, {.index = index});
}

int CICBase::ConfigurationSet(uint64_t channel, uint32_t index, bool executeNow) {
    return Post<kICCmdConfigurationSet>(channel, {.index = index}, nullptr, executeNow);
}

int CICBase::CaptureStart(uint64_t channel) {
    return Post<kICCmdCaptureStart>(channel, {});
}

// Position and speed share one record, so the handler gets them in the same command and never a
// new position with an old speed.
int CICBase::FocusPositionSet(uint64_t channel, uint32_t position, uint16_t speed,
                              bool executeNow) {
    return Post<kICCmdFocusPositionSet>(channel, {.position = position, .speed = speed}, nullptr,
                                        executeNow);
}

int CICBase::FocusStepSizeSet(uint64_t channel, uint16_t step, bool executeNow) {
    return Post<11>(channel, {.step = step}, nullptr, executeNow);
}

int CICBase::FocusLimitsSet(uint64_t channel, uint16_t minimum, uint16_t maximum, bool executeNow) {
    return Post<12>(channel, {.minimum = minimum, .maximum = maximum}, nullptr, executeNow);
}

int CICBase::FocusConfigGet(uint64_t channel, sCICFocusConfig* config) {
    return Post<13>(channel, {.config = config});
}

int CICBase::FocusSoftLandingConfigSet(uint64_t channel, const sCICFocusSoftLandingConfig* config) {
    sICCmdFocusSoftLandingConfigSet set{};
    // The settings are copied by the size of the record's array, so a non-null `config` must point
    // to that many entries. Null still posts, with the zeroed record.
    if (config)
        std::memcpy(set.config, config, sizeof(set.config));
    return Post<14>(channel, set);
}

// The getter hands over the pointer where the setter copies, so here the caller's array is used
// while the command runs.
int CICBase::FocusSoftLandingConfigGet(uint64_t channel, sCICFocusSoftLandingConfig* config) {
    return Post<15>(channel, {.config = config});
}

int CICBase::StreamingModeSet(uint64_t channel, eStreamingMode mode, bool executeNow) {
    return Post<kICCmdStreamingModeSet>(channel, {.mode = static_cast<uint32_t>(mode)}, nullptr,
                                        executeNow);
}

int CICBase::StreamingModeGet(uint64_t channel, eStreamingMode* mode, bool executeNow) {
    return Post<kICCmdStreamingModeGet>(channel, {.mode = mode}, nullptr, executeNow);
}

int CICBase::ManualExposureTimeSet(uint64_t channel, uint32_t time, bool executeNow) {
    return Post<kICCmdManualExposureTimeSet>(channel, {.time = time}, nullptr, executeNow);
}

// `available` may be null: the command is still sent, and the caller learns just the status.
int CICBase::RecordPoolAvailableGet(uint64_t channel, bool* available) {
    sICCmdRecordPoolAvailableGet get{};
    const int status = Post<19>(channel, get, &get);
    if (status == 0 && available)
        *available = get.available != 0;
    return status;
}

int CICBase::InitExposureTimeSet(uint64_t channel, uint32_t time, bool executeNow) {
    return Post<kICCmdInitExposureTimeSet>(channel, {.time = time}, nullptr, executeNow);
}

int CICBase::ManualAnalogGainSet(uint64_t channel, uint16_t gain, bool executeNow) {
    return Post<kICCmdManualAnalogGainSet>(channel, {.gain = gain}, nullptr, executeNow);
}

int CICBase::ManualSensorDigitalGainSet(uint64_t channel, uint16_t gain, bool executeNow) {
    return Post<kICCmdManualSensorDigitalGainSet>(channel, {.gain = gain}, nullptr, executeNow);
}

int CICBase::ManualDigitalGainSet(uint64_t channel, uint16_t gain, bool executeNow) {
    return Post<kICCmdManualDigitalGainSet>(channel, {.gain = gain}, nullptr, executeNow);
}

int CICBase::ManualFrameRateSet(uint64_t channel, uint16_t rate, eCICManualFrameRateMode mode,
                                bool executeNow) {
    return Post<kICCmdManualFrameRateSet>(channel, {.rate = rate, .mode = mode}, nullptr,
                                          executeNow);
}

int CICBase::TestPatternConfig(uint64_t channel, uint16_t on, uint16_t pattern, bool executeNow) {
    return Post<kICCmdTestPatternConfig>(channel, {.on = on, .pattern = pattern}, nullptr,
                                         executeNow);
}

int CICBase::HwInfoGet(uint64_t channel, sCICHwInfo* info, bool refresh) {
    return Post<26>(channel, {.info = info, .refresh = refresh});
}

int CICBase::InfoGet(uint64_t channel, sCICInfo* info) {
    return Post<kICCmdInfoGet>(channel, {.info = info});
}

int CICBase::DeviceNVMReload(uint64_t channel, eCICDevice device, uint64_t offset,
                             uint64_t length) {
    return Post<29>(channel, {.device = device, .offset = offset, .length = length});
}

int CICBase::WarmStartupSet(uint64_t channel, bool warm, bool executeNow) {
    return Post<kICCmdWarmStartupSet>(channel, {.warm = warm}, nullptr, executeNow);
}

// The transfer record is both request and answer. It is copied into the frame and back, so it
// stays as it was if no answer comes.
int CICBase::BusRead(uint64_t channel, sICCmdBusAccess* transfer) {
    return Post<31>(channel, *transfer, transfer);
}

// Also gives the record back, so the caller should not assume that its fields are unchanged after
// a write.
int CICBase::BusWrite(uint64_t channel, sICCmdBusAccess* transfer) {
    return Post<32>(channel, *transfer, transfer);
}

int CICBase::LEDTorchSet(uint64_t channel, uint32_t level) {
    return Post<33>(channel, {.level = level});
}

int CICBase::LEDIndicatorSet(uint64_t channel, uint8_t led, uint8_t mode, uint8_t brightness) {
    return Post<34>(channel, {.led = led, .mode = mode, .brightness = brightness});
}

int CICBase::LEDTurnOff(uint64_t channel) {
    return Post<35>(channel, {});
}

int CICBase::StrobeNTCStatusGetEnable(uint64_t channel, bool on) {
    return Post<38>(channel, {.on = on});
}

int CICBase::LEDParmsSet(uint64_t channel, uint16_t first, uint16_t second) {
    return Post<39>(channel, {.first = first, .second = second});
}

// The two arrays run in parallel: registers[i] goes with values[i], and each must hold `count`
// elements. They are passed by pointer and have to stay valid while the command is handled.
int CICBase::SensorCustomSettingsSet(uint64_t channel, uint16_t count, const uint16_t* registers,
                                     const uint8_t* values) {
    return Post<40>(channel, {.count = count, .registers = registers, .values = values});
}

int CICBase::SensorTemperatureGet(uint64_t channel, sCICSensorTemp* temperature) {
    return Post<41>(channel, {.temperature = temperature});
}

int CICBase::SensorFrameCntGet(uint64_t channel, sCICSensorFrameCnt* count) {
    return Post<42>(channel, {.count = count});
}

int CICBase::ISPConfigured(uint64_t channel, bool on) {
    return Post<45>(channel, {.on = on});
}

// The two words are kept in the order given, `first` as element 0 of the version.
int CICBase::SetfileInfoSet(uint64_t channel, uint32_t first, uint32_t second) {
    return Post<kICCmdSetfileInfoSet>(channel, {.version = {first, second}});
}

int CICBase::SensorCurrentMipiFreqGet(uint64_t channel, sCICCurrentMipi* answer) {
    return Post<48>(channel, {.answer = answer});
}

int CICBase::SensorMipiFrequencyGet(uint64_t channel, sCICMipiFreq* answer, uint32_t index) {
    return Post<49>(channel, {.index = index, .answer = answer});
}

int CICBase::SensorCurrentMipiFrequencyTotalGet(uint64_t channel, sCICCurrCfgMIPITotal* answer) {
    return Post<51>(channel, {.answer = answer});
}

int CICBase::SensorCurrentChargePumpFreqGet(uint64_t channel, sCICCurrentChargePump* answer) {
    return Post<52>(channel, {.answer = answer});
}

int CICBase::SensorChargePumpFrequencyGet(uint64_t channel, sCICChargePumpFreq* answer,
                                          uint32_t index) {
    return Post<53>(channel, {.index = index, .answer = answer});
}

int CICBase::SensorCurrentChargePumpFrequencyTotalGet(uint64_t channel,
                                                      sCICCurrCfgChargePumpTotal* answer) {
    return Post<55>(channel, {.answer = answer});
}

int CICBase::SensorCurrentAgileFreqArrayGet(uint64_t channel, sCICCurrentAgileFreqArray* answer) {
    return Post<56>(channel, {.answer = answer});
}

int CICBase::SensorAgileFreqArrayTotalGet(uint64_t channel, sCICAgileFreqArrayTotal* answer) {
    return Post<58>(channel, {.answer = answer});
}

// Copies the whole noise-model array of the record for one row, so a non-null `model` must cover
// it. A null model does not cancel the command; the zeroed model is sent for that row.
int CICBase::SensorChareterizationSet(uint64_t channel, uint8_t row,
                                      const sSensorNoiseModel* model) {
    sICCmdSensorChareterizationSet set{.row = row};
    if (model)
        std::memcpy(set.noiseModel, model, sizeof(set.noiseModel));
    return Post<kICCmdSensorChareterizationSet>(channel, set);
}

int CICBase::ISOChareterizationSet(uint64_t channel, uint8_t row, uint32_t iso, uint32_t gain) {
    return Post<kICCmdISOChareterizationSet>(channel, {.row = row, .iso = iso, .gain = gain});
}

int CICBase::LSCTableSourceSet(uint64_t channel, uint8_t source) {
    return Post<kICCmdLSCTableSourceSet>(channel, {.source = source});
}

int CICBase::SensorPerModuleLSCInfoGet(uint64_t channel, uint8_t* present, uint8_t* version,
                                       uint16_t* size) {
    return Post<64>(channel, {.present = present, .version = version, .size = size});
}

// The gains go to the caller's array, and no capacity is sent along, so it must be large enough
// for the table before the call.
int CICBase::SensorPerModuleLSCGet(uint64_t channel, uint8_t* width, uint8_t* height, float* gains,
                                   float* centre) {
    return Post<65>(channel, {.width = width, .height = height, .gains = gains, .centre = centre});
}

int CICBase::SensorCurrentPixFreqGet(uint64_t channel, sCICCurrentPix* answer) {
    return Post<66>(channel, {.answer = answer});
}

int CICBase::SensorPixFrequencyGet(uint64_t channel, sCICPixFreq* answer, uint32_t index) {
    return Post<67>(channel, {.index = index, .answer = answer});
}

int CICBase::ErrorCountGet(uint64_t channel, eCICErrorSource source, uint32_t* count) {
    return Post<69>(channel, {.source = source, .count = count});
}

int CICBase::DeviceReset(uint64_t channel, eCICDevice device) {
    return Post<70>(channel, {.device = device});
}

int CICBase::SensorBLCUpdateSuspend(uint64_t channel) {
    return Post<71>(channel, {});
}

int CICBase::SensorBLCUpdateResume(uint64_t channel) {
    return Post<72>(channel, {});
}

int CICBase::DynamicBLCEnable(uint64_t channel, bool on) {
    return Post<73>(channel, {.on = on});
}

int CICBase::DynamicBLCConfig(uint64_t channel, bool on, uint8_t depth) {
    return Post<74>(channel, {.on = on, .depth = depth});
}

int CICBase::SensorBLCReadEnable(uint64_t channel, bool on) {
    return Post<75>(channel, {.on = on});
}

int CICBase::SensorInstall(uint64_t channel, uint32_t model, CImageSensor* sensor) {
    return Post<76>(channel, {.model = model, .sensor = sensor});
}

// keyLength is a pointer and signatureLength a plain number, so the handler can change the first
// but not the second. The key and the signature remain in the caller's buffers.
int CICBase::SensorPublicKey(uint64_t channel, bool verify, uint8_t* key, uint32_t* keyLength,
                             uint64_t nonce, uint8_t* signature, uint32_t signatureLength) {
    return Post<77>(channel, {.nonce = nonce,
                              .verify = verify,
                              .key = key,
                              .keyLength = keyLength,
                              .signature = signature,
                              .signatureLength = signatureLength});
}

int CICBase::SensorFPDCGet(uint64_t channel, sCIspCmdChSensorFPDCGet* fpdc) {
    return Post<78>(channel, {.fpdc = fpdc});
}

int CICBase::LEDTorchManualSet(uint64_t channel, uint16_t level) {
    return Post<79>(channel, {.level = level});
}

int CICBase::LEDTorchColorModeSet(uint64_t channel, uint8_t mode, uint16_t level) {
    return Post<80>(channel, {.mode = mode, .level = level});
}

int CICBase::HighFPSAFConfig(uint64_t channel, bool on) {
    return Post<82>(channel, {.on = on});
}

int CICBase::HighFPSAFRestoreAEEnable(uint64_t channel, bool on) {
    return Post<83>(channel, {.on = on});
}

int CICBase::SensorHdrRatioSet(uint64_t channel, uint16_t ratio) {
    return Post<kICCmdSensorHdrRatioSet>(channel, {.ratio = ratio});
}

int CICBase::SensorBinningModeSet(uint64_t channel, eImageSensorBinningType mode) {
    return Post<85>(channel, {.mode = mode});
}

int CICBase::SensorBinningModeSupportGet(uint64_t channel, uint32_t mode, uint32_t* supported) {
    return Post<86>(channel, {.mode = mode, .supported = supported});
}

int CICBase::MetaDataNVMEnable(uint64_t channel, bool on) {
    return Post<87>(channel, {.on = on});
}

int CICBase::InitFrameRateSet(uint64_t channel, uint32_t rate) {
    return Post<kICCmdInitFrameRateSet>(channel, {.rate = rate});
}

int CICBase::RegisterBankOpModeSet(uint64_t channel, eBankOpMode mode) {
    return Post<92>(channel, {.mode = mode});
}

// The parameters list digitalGain before sensorDigitalGain, but the record has them the other way
// round. Both are uint16_t, so a swap would compile without complaint; the field names in the
// initialiser keep them apart and must follow the record's declaration order.
int CICBase::ManualExposureGainSet(uint64_t channel, uint32_t exposure, uint16_t analogGain,
                                   uint16_t digitalGain, uint16_t sensorDigitalGain,
                                   uint32_t frameRate, uint32_t projector, bool executeNow) {
    return Post<kICCmdManualExposureGainSet>(channel,
                                             {.exposure = {.exposure = exposure,
                                                           .analogGain = analogGain,
                                                           .sensorDigitalGain = sensorDigitalGain,
                                                           .digitalGain = digitalGain,
                                                           .frameRate = frameRate,
                                                           .projector = projector}},
                                             nullptr, executeNow);
}

// Sends the same exposure block as ManualExposureGainSet together with a projector mode, so both
// travel in one command. The mode goes by pointer and must outlive the handling.
int CICBase::ManualExposureGainProjectorSet(uint64_t channel, uint32_t exposure,
                                            uint16_t analogGain, uint16_t digitalGain,
                                            uint16_t sensorDigitalGain, uint32_t frameRate,
                                            ProjectorMode* mode, uint32_t projector,
                                            bool executeNow) {
    return Post<kICCmdManualExposureGainProjectorSet>(
        channel,
        {.exposure = {.exposure = exposure,
                      .analogGain = analogGain,
                      .sensorDigitalGain = sensorDigitalGain,
                      .digitalGain = digitalGain,
                      .frameRate = frameRate,
                      .projector = projector},
         .projector = mode},
        nullptr, executeNow);
}

// A null crop still sends the command, with an empty rectangle record rather than no change at
// all.
int CICBase::Zoom1xFESCropSet(uint64_t channel, sBTRect* crop) {
    sICCmdRect set{};
    if (crop)
        set.rect = *crop;
    return Post<kICCmdZoom1xFESCropSet>(channel, set);
}

// Only the pointer is sent, so the handler sees the zoom values as they are when it runs, not as
// they were at the call.
int CICBase::ZoomUpdate(uint64_t channel, sZoomParam* zoom) {
    return Post<kICCmdZoomUpdate>(channel, {.zoom = zoom});
}

// Width and height are always sent; a missing crop leaves that part of the record at its initial
// value.
int CICBase::FSCLSizeSet(uint64_t channel, sBTRect* crop, uint16_t width, uint16_t height) {
    sICCmdFSCLSizeSet set{.width = width, .height = height};
    if (crop)
        set.crop = *crop;
    return Post<kICCmdFSCLSizeSet>(channel, set);
}

// Unlike CaptureConfig this does not copy the rectangle. Null pointers go through to the handler
// as they are.
int CICBase::ProcWindowSizeSet(uint64_t channel, eProcWindow window, const sBTRect* crop,
                               const sRectSize* size) {
    return Post<99>(channel, {.window = window, .crop = crop, .size = size});
}

// The script is named by a 32-bit address and a length, not by a pointer, so nothing of it is read
// here.
int CICBase::ProjectorScriptSet(uint64_t channel, uint32_t length, uint32_t address) {
    return Post<123>(channel, {.length = length, .address = address});
}

int CICBase::SensorSecureBootSequenceSet(uint64_t channel, uint32_t length, uint32_t address) {
    return Post<124>(channel, {.length = length, .address = address});
}

int CICBase::SetImageOrientation(uint64_t channel, int32_t orientation) {
    return Post<kICCmdSetImageOrientation>(channel, {.orientation = orientation});
}

int CICBase::CameraAlignmentCalSet(uint64_t channel, const void* data, uint64_t bytes) {
    return Post<135>(channel, {.data = data, .bytes = bytes});
}

int CICBase::FocusDACLimitingEnable(uint64_t channel, bool on, bool executeNow) {
    return Post<137>(channel, {.on = on}, nullptr, executeNow);
}

int CICBase::ProjectorWDTSet(uint64_t channel, uint32_t timeout) {
    return Post<139>(channel, {.value = timeout});
}

int CICBase::ProjectorForceOff(uint64_t channel) {
    return Post<140>(channel, {});
}

int CICBase::ProjectorAllowOn(uint64_t channel) {
    return Post<141>(channel, {});
}

// The copy covers the record's full mode table, not `count` entries. With a count of 2 the
// caller's array must still be as long as the table.
int CICBase::ProjectorLUTSet(uint64_t channel, const ProjectorMode* modes, uint32_t count) {
    sICCmdProjectorLUTSet set{.count = count};
    if (modes)
        std::memcpy(set.modes, modes, sizeof(set.modes));
    return Post<142>(channel, set);
}

// The length is passed by pointer next to the sequence, so both are read when the command is
// handled and not at the call.
int CICBase::ProjectorSequenceSet(uint64_t channel, uint16_t* sequence, uint16_t* length) {
    return Post<143>(channel, {.sequence = sequence, .length = length});
}

int CICBase::ProjectorCalCurrentSet(uint64_t channel, uint32_t* current) {
    return Post<144>(channel, {.current = current});
}

int CICBase::ProjectorSerialNumSet(uint64_t channel, uint32_t kind, const void* serial,
                                   uint32_t bytes) {
    return Post<145>(channel, {.kind = kind, .bytes = bytes, .serial = serial});
}

int CICBase::ProjectorTemperatureGet(uint64_t channel, sCICProjectorTemp* temperature) {
    return Post<146>(channel, {.temperature = temperature});
}

// The six answers go to six separate places in the caller, so the pointers must keep this order:
// first, second and sixth are 16 bits wide, the others 32.
int CICBase::ProjectorSpecGet(uint64_t channel, uint16_t* first, uint16_t* second, uint32_t* third,
                              uint32_t* fourth, uint32_t* fifth, uint16_t* sixth) {
    return Post<147>(channel, {.first = first,
                               .second = second,
                               .third = third,
                               .fourth = fourth,
                               .fifth = fifth,
                               .sixth = sixth});
}

// The timeout here is a field for the handler and does not limit how long this post waits. The
// three answers come back through the pointers.
int CICBase::ProjectorRequest(uint64_t channel, uint32_t request, uint32_t argument,
                              uint32_t* first, uint32_t* second, uint32_t* third,
                              uint64_t timeout) {
    return Post<148>(channel, {.request = request,
                               .argument = argument,
                               .first = first,
                               .second = second,
                               .third = third,
                               .timeout = timeout});
}

int CICBase::PloverParamsSet(uint64_t channel, uint8_t* params, uint32_t bytes) {
    return Post<149>(channel, {.bytes = bytes, .params = params});
}

int CICBase::ProjectorUsageGet(uint64_t channel, sProjectorUsage* usage) {
    return Post<150>(channel, {.usage = usage});
}

int CICBase::PreviewStreamSet(uint64_t channel, ePreviewStreamSel stream) {
    return Post<kICCmdPreviewStreamSet>(channel, {.stream = stream});
}

int CICBase::QudraFullResCaptureEnable(uint64_t channel, eCICQudraFullCaptureMode mode) {
    return Post<kICCmdQudraFullResCaptureEnable>(channel, {.mode = mode});
}

// Null options mean the zeroed set, so a caller without special wishes need not build one. Given
// options are copied and may be changed after the call.
int CICBase::CaptureNow(uint64_t channel, const sCICCaptureNowOptions* options) {
    sICCmdCaptureNow now{};
    if (options)
        now.options = *options;
    return Post<kICCmdCaptureNow>(channel, now);
}

int CICBase::CreateNewConfig(uint64_t channel, uint8_t base, uint16_t width, uint16_t height,
                             uint16_t outputWidth, uint16_t outputHeight) {
    return Post<156>(channel, {.base = base,
                               .width = width,
                               .height = height,
                               .outputWidth = outputWidth,
                               .outputHeight = outputHeight});
}

int CICBase::NVStorageInfoGet(uint64_t channel, sCICNVStorageInfo* info) {
    return Post<160>(channel, {.info = info});
}

int CICBase::SensorPowerOffCmd(uint64_t channel) {
    return Post<161>(channel, {});
}

int CICBase::SensorPowerOnCmd(uint64_t channel) {
    return Post<162>(channel, {});
}

int CICBase::StatsUseSlinForBLC(uint64_t channel, bool on) {
    return Post<kICCmdStatsUseSlinForBLC>(channel, {.on = on});
}

int CICBase::QuadraFullResCaptureConfig(uint64_t channel, bool on) {
    return Post<kICCmdQuadraFullResCaptureConfig>(channel, {.on = on});
}

// gravityZ is signed and goes out together with the switch, so turning the override on always
// brings its value with it.
int CICBase::FocusGravityZOverride(uint64_t channel, bool on, int16_t gravityZ, bool executeNow) {
    return Post<166>(channel, {.on = on, .gravityZ = gravityZ}, nullptr, executeNow);
}

int CICBase::CapturePrepare(uint64_t channel, eCICStillCapturePrepareType type) {
    return Post<kICCmdCapturePrepare>(channel, {.type = type});
}

int CICBase::AFStatConfig(uint64_t channel, bool on) {
    return Post<kICCmdAFStatConfig>(channel, {.on = on});
}

int CICBase::CameraOisVideoExtendedStroke(uint64_t channel, bool on) {
    return Post<169>(channel, {.on = on});
}

int CICBase::NativeFocusLimitsSet(uint64_t channel, uint16_t minimum, uint16_t maximum,
                                  bool executeNow) {
    return Post<170>(channel, {.minimum = minimum, .maximum = maximum}, nullptr, executeNow);
}

// Returns one value more than NativeFocusLimitsSet takes. All three are written through the
// caller's pointers.
int CICBase::NativeFocusLimitsGet(uint64_t channel, uint16_t* minimum, uint16_t* maximum,
                                  uint16_t* third, bool executeNow) {
    return Post<171>(channel, {.minimum = minimum, .maximum = maximum, .third = third}, nullptr,
                     executeNow);
}

int CICBase::LEDFlashlightSelectSet(uint64_t channel, uint32_t selection) {
    return Post<173>(channel, {.selection = selection});
}

int CICBase::LEDPreFlashCurrentSet(uint64_t channel, uint16_t first, uint16_t second) {
    return Post<174>(channel, {.first = first, .second = second});
}

int CICBase::LEDMainFlashCurrentSet(uint64_t channel, uint16_t first, uint16_t second) {
    return Post<175>(channel, {.first = first, .second = second});
}

int CICBase::LEDTorchCurrentSet(uint64_t channel, uint16_t first, uint16_t second) {
    return Post<176>(channel, {.first = first, .second = second});
}

int CICBase::LEDTotalStrobeOverrideSet(uint64_t channel, uint32_t first, uint32_t second) {
    return Post<177>(channel, {.first = first, .second = second});
}

int CICBase::LEDFlashlightCurrentSet(uint64_t channel, uint16_t first, uint16_t second) {
    return Post<178>(channel, {.first = first, .second = second});
}

int CICBase::DistortionInfoGet(uint64_t channel, sCICCmdDistortionInfo* info) {
    return Post<kICCmdDistortionInfoGet>(channel, {.info = info});
}

// The three numbers are placed in the values array in argument order, while the table stays with
// the caller and is passed by its address.
int CICBase::LEDColorConfigParamsSet(uint64_t channel, uint16_t first, uint16_t second,
                                     uint16_t third, void* table) {
    return Post<180>(channel, {.values = {first, second, third}, .table = table});
}

int CICBase::LEDLumaConfigParamsSet(uint64_t channel, uint16_t first, uint16_t second,
                                    void* table) {
    return Post<181>(channel, {.values = {first, second}, .table = table});
}

// The data is not copied, so the buffer must hold `bytes` bytes and stay unchanged until the
// command is done.
int CICBase::LEDPerModuleCalibDataSet(uint64_t channel, const void* data, uint64_t bytes) {
    return Post<182>(channel, {.data = data, .bytes = bytes});
}

int CICBase::SensorBlackLevelUpdate(uint64_t channel, uint16_t level) {
    return Post<183>(channel, {.level = level});
}

int CICBase::DistortionDataGet(uint64_t channel, sCICCmdDistortionData* data) {
    return Post<kICCmdDistortionDataGet>(channel, {.data = data});
}

int CICBase::SBSEnable(uint64_t channel, bool on) {
    return Post<187>(channel, {.on = on});
}

int CICBase::VisionRawResizeEnable(uint64_t channel, bool on) {
    return Post<191>(channel, {.on = on});
}

// Both paths go as bare pointers, so the strings must outlive the command. The buffers are passed
// the same way, and no reference to them is taken here.
int CICBase::Replay(uint64_t channel, const char* path, uint64_t frames, bool loop,
                    eReplayInputOption input, const char* metaPath, CBuffer* image, CBuffer* meta) {
    return Post<193>(channel, {.path = path,
                               .frames = frames,
                               .loop = loop,
                               .input = input,
                               .metaPath = metaPath,
                               .image = image,
                               .meta = meta});
}

// Four independent answers are written through the pointers. A nonzero return gives no promise
// about any of them.
int CICBase::ReplayPixelFormatGet(uint64_t channel, eFEPixelFormat* format, eFEPixelPackType* pack,
                                  bool* companded, eDMACompandExpandType* expand) {
    return Post<194>(channel,
                     {.format = format, .pack = pack, .companded = companded, .expand = expand});
}

int CICBase::ReplaySifDMAEn(uint64_t channel, bool on) {
    return Post<195>(channel, {.on = on});
}

int CICBase::MultiCamFOVDeltaSet(uint64_t channel, uint16_t x, uint16_t y) {
    return Post<kICCmdMultiCamFOVDeltaSet>(channel, {.x = x, .y = y});
}

int CICBase::PreviewScalerSet(uint64_t channel, uint8_t scaler) {
    return Post<198>(channel, {.scaler = scaler});
}

// Copies the calibration into the record, so the caller may release its data once the call
// returns. The copy is as long as the record's array, and null sends the zeroed record.
int CICBase::CameraCalibrationDataSet(uint64_t channel, sCameraCalibrationData* data) {
    sICCmdCameraCalibrationDataSet set{};
    if (data)
        std::memcpy(set.data, data, sizeof(set.data));
    return Post<kICCmdCameraCalibrationDataSet>(channel, set);
}

int CICBase::SensorInfoGet(uint64_t channel, sCICSensorInfo* info) {
    return Post<200>(channel, {.info = info});
}

int CICBase::CameraControlROISet(uint64_t channel, sBTRect* region) {
    sICCmdRect set{};
    if (region)
        set.rect = *region;
    return Post<201>(channel, set);
}

int CICBase::InitSifrBufferConfig(uint64_t channel) {
    return Post<202>(channel, {});
}

// The bank and the frame are passed by address, so a caller that reuses them for the next frame
// must wait for this call to return.
int CICBase::TofPreloadFrameSet(uint64_t channel, const sCIspTofBankCommandParams* bank,
                                const sCIspTofFrameConfig* frame) {
    return Post<204>(channel, {.bank = bank, .frame = frame});
}

int CICBase::TofFrameSet(uint64_t channel, const sCIspTofBankCommandParams* bank,
                         const sCIspTofFrameConfig* frame, uint32_t slot) {
    return Post<205>(channel, {.bank = bank, .frame = frame, .slot = slot});
}

// Four inputs go by pointer and two by value. The offsets carry no length of their own, so the
// caller must supply as many as the handler reads.
int CICBase::TofOffsetFrameSet(uint64_t channel, const sCIspTofBankCommandParams* bank,
                               const sCIspTofBankXyShiftParams* shift, const uint8_t* offsets,
                               const sCIspTofGlobalConfig* global, uint32_t first,
                               uint32_t second) {
    return Post<206>(channel, {.bank = bank,
                               .shift = shift,
                               .offsets = offsets,
                               .global = global,
                               .first = first,
                               .second = second});
}

int CICBase::TofFrameSequenceSet(uint64_t channel, const sCIspTofFrameSequences* sequences) {
    return Post<207>(channel, {.sequences = sequences});
}

int CICBase::TofComplianceModeSet(uint64_t channel, uint32_t mode, bool on) {
    return Post<208>(channel, {.mode = mode, .on = on});
}

// The five numbers become elements 0 to 4 of one array, so their order is their only label:
// swapping two arguments would go unnoticed by the compiler.
int CICBase::TofBuiltinSequenceSet(uint64_t channel, uint32_t first, uint32_t second,
                                   uint32_t third, uint32_t fourth, uint32_t fifth) {
    return Post<210>(channel, {.values = {first, second, third, fourth, fifth}});
}

int CICBase::VHDREnable(uint64_t channel, bool on) {
    return Post<211>(channel, {.on = on});
}

int CICBase::SensorLpdpFrequencyGet(uint64_t channel, sCICLpdpFreq* answer, uint32_t index) {
    return Post<212>(channel, {.index = index, .answer = answer});
}

int CICBase::SensorStreamingStandby(uint64_t channel, bool standby) {
    return Post<213>(channel, {.standby = standby});
}

int CICBase::WaitDeviceReady(uint64_t channel, eCICDevice device) {
    return Post<kICCmdWaitDeviceReady>(channel, {.device = device});
}

int CICBase::ExternalStrobeParamGet(uint64_t channel, sExternalFlashParams* params) {
    return Post<216>(channel, {.params = params});
}

// Copies the record's full length, unlike the getter, which lets the handler write to the caller's
// object. Null sends the zeroed parameters instead of skipping the command.
int CICBase::ExternalStrobeParamSet(uint64_t channel, sExternalFlashParams* params) {
    sICCmdExternalStrobeParamSet set{};
    if (params)
        std::memcpy(set.params, params, sizeof(set.params));
    return Post<217>(channel, set);
}

int CICBase::ProjectorHWTypeSet(uint64_t channel, uint32_t type) {
    return Post<218>(channel, {.value = type});
}

int CICBase::UseSingleHeightBuffers4SlavesSet(uint64_t channel, uint16_t slaves) {
    return Post<219>(channel, {.slaves = slaves});
}
