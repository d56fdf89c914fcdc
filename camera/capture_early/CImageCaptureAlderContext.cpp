// The sensor's context switch: a sensor that holds several configurations (normal, low light,
// high frame rate, full resolution) changes between them while it streams. The sensor-context
// machine follows which context the exposure and capture requests want; where the sensor needs a
// switch for it, the switch machine waits for a frame's end, suspends the sensor, programs the
// receiver and the capture path for the new configuration, converts the exposure so that the
// brightness stays, and resumes. The capture machine waits meanwhile, arming no frame, until the
// sensor has had its frame and the ISP side has said it is configured (command 45).

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <span>
#include <utility>

#include "camera/bases/CImageSensor/CImageSensor.h"
#include "camera/capture/CImageCaptureMultiQ.h"
#include "camera/capture_early/CImageCaptureAlder.h"
#include "camera/drivers/MIPI/CMipiCsi2.h"
#include "camera/records/sMetaData.h"
#include "kfx/core/CLogger.h"

namespace {

using A = CImageCaptureAlder;
using E = sCFSMElem;

A& Self(void* self) {
    return *static_cast<A*>(self);
}

constexpr E St(int id) {
    return E::State(static_cast<uint32_t>(id), nullptr, nullptr, nullptr);
}
constexpr E Tr(int event, int destination, FsmActionCallback action = nullptr) {
    return E::Transition(static_cast<uint32_t>(event), nullptr, static_cast<uint32_t>(destination),
                         nullptr, action);
}

constexpr size_t kMachineQueue = 8;
constexpr int kMachineDebugLevel = 10;
// The exposure flags of a converted record: every part but the flash's.
constexpr uint16_t kConvertedFlags = 0x00FE;
// A converted bracket entry's flags: its time, gains, frame length and binning gain.
constexpr uint16_t kConvertedBracketFlags = 0x007E;
// The flash state of the main flash's exposure result.
constexpr uint8_t kFlashStatusMainExposure = 2;
// The updates that a switch applies at once, while the stream is suspended.
constexpr size_t kSwitchUpdatesAtMost = 16;

}  // namespace

namespace {

// The exposure product in the new configuration's clocks, times 256.
uint64_t ContextProduct(const sContextExposureInput& in) {
    const uint64_t b = uint64_t{in.newBinningGain} * 256 / in.oldBinningGain;
    const uint64_t eit = uint64_t{in.analogGain} * in.exposure * in.digitalGain / 65536;
    return uint64_t{in.newClock} * (uint64_t{in.sensorDigitalGain} * eit / 256) / in.oldClock * b;
}

}  // namespace

uint32_t ContextFullResFrameLength(const sContextExposureInput& in) {
    if (in.oldClock == 0 || in.oldBinningGain == 0 || in.lineLength == 0)
        return in.frameLength;
    double ticks = double(ContextProduct(in) >> 8);
    if (in.flickerFrequency != 0) {
        const double quantum = double(in.newClock) * 32768.0 / double(in.flickerFrequency);
        if (quantum >= 1.0)
            ticks = std::ceil(ticks / quantum) * quantum;
    }
    const double lines = std::ceil(ticks / in.lineLength);
    return static_cast<uint32_t>(
        std::clamp(lines, double(in.frameLength), 2.0 * double(in.frameLength)));
}

sContextExposure ContextExposureConvert(const sContextExposureInput& in) {
    if (in.oldClock == 0 || in.oldBinningGain == 0)
        return {in.exposure, in.analogGain};
    const uint64_t p = ContextProduct(in);
    const uint64_t pShift = p >> 8;
    uint64_t integration = std::min<uint64_t>(pShift, uint64_t{in.frameLength} * in.lineLength);
    // Whole flicker periods, where one fits: the clock ticks of a half period of the mains.
    if (in.flickerFrequency != 0) {
        const double quantum = double(in.newClock) * 32768.0 / double(in.flickerFrequency);
        if (quantum >= 1.0 && double(integration) >= quantum)
            integration = uint64_t(std::floor(double(integration) / quantum + 0.01) * quantum);
    }
    if (integration == 0)
        return {0, in.analogGain};
    const float gain = float(p & ~uint64_t{0xFF}) / float(integration);
    return {static_cast<uint32_t>(std::min<uint64_t>(integration, UINT32_MAX)),
            static_cast<uint16_t>(std::min(gain, 65535.0f))};
}

// ---- The machines -------------------------------------------------------------------------------

const sCFSMElem A::icFSMDefinitionContexts[] = {
    E::Begin(nullptr),
    St(CTX_STATE_NORMAL),
    Tr(CTX_EVENT_RESET, CTX_STATE_NORMAL),
    Tr(CTX_EVENT_TO_LOW_LIGHT, CTX_STATE_LOW_LIGHT, &A::FSMEventNormal2LowLight),
    Tr(CTX_EVENT_TO_FULL_RES, CTX_STATE_FULL_RES, &A::FSMEventNormal2QudraFullRes),
    Tr(CTX_EVENT_LEAVE_HIGH_FPS, CTX_STATE_NORMAL),
    Tr(CTX_EVENT_HIGH_FPS_REQUEST, CTX_STATE_HIGH_FPS_PENDING),
    Tr(CTX_EVENT_TO_HIGH_FPS, CTX_STATE_HIGH_FPS, &A::FSMEventNormal2HighFPS),
    St(CTX_STATE_FULL_RES),
    Tr(CTX_EVENT_RESET, CTX_STATE_NORMAL),
    Tr(CTX_EVENT_SWITCH_NOT_NEEDED, CTX_STATE_NORMAL),
    Tr(CTX_EVENT_FULL_RES_DONE, CTX_STATE_NORMAL, &A::FSMEventQudraFullRes2Normal),
    St(CTX_STATE_LOW_LIGHT),
    Tr(CTX_EVENT_RESET, CTX_STATE_NORMAL),
    Tr(CTX_EVENT_TO_NORMAL, CTX_STATE_NORMAL, &A::FSMEventLowLigth2Normal),
    Tr(CTX_EVENT_TO_HIGH_FPS, CTX_STATE_LOW_LIGHT_HIGH_FPS, &A::FSMEventLowLigth2HighFPS),
    St(CTX_STATE_LOW_LIGHT_HIGH_FPS),
    Tr(CTX_EVENT_RESET, CTX_STATE_NORMAL),
    Tr(CTX_EVENT_TO_NORMAL, CTX_STATE_NORMAL, &A::FSMEventLowLigth2Normal),
    Tr(CTX_EVENT_SWITCH_NOT_NEEDED, CTX_STATE_LOW_LIGHT),
    Tr(CTX_EVENT_LEAVE_HIGH_FPS, CTX_STATE_LOW_LIGHT, &A::FSMEventLowLightHighFPS2LowLight),
    St(CTX_STATE_HIGH_FPS_PENDING),
    Tr(CTX_EVENT_SWITCH_NOT_NEEDED, CTX_STATE_NORMAL),
    Tr(CTX_EVENT_RESET, CTX_STATE_NORMAL),
    Tr(CTX_EVENT_LEAVE_HIGH_FPS, CTX_STATE_NORMAL),
    Tr(CTX_EVENT_TO_HIGH_FPS, CTX_STATE_HIGH_FPS, &A::FSMEventNormal2HighFPS),
    St(CTX_STATE_HIGH_FPS),
    Tr(CTX_EVENT_SWITCH_NOT_NEEDED, CTX_STATE_NORMAL),
    Tr(CTX_EVENT_HIGH_FPS_OTHER_CONFIG, CTX_STATE_AE_HIGH_FPS),
    Tr(CTX_EVENT_RESET, CTX_STATE_NORMAL),
    Tr(CTX_EVENT_TO_LOW_LIGHT, CTX_STATE_LOW_LIGHT, &A::FSMEventNormal2LowLight),
    Tr(CTX_EVENT_HIGH_FPS_END, CTX_STATE_HIGH_FPS_LEAVING),
    Tr(CTX_EVENT_LEAVE_HIGH_FPS, CTX_STATE_NORMAL, &A::FSMEventHighFPS2Normal),
    St(CTX_STATE_HIGH_FPS_LEAVING),
    Tr(CTX_EVENT_SWITCH_NOT_NEEDED, CTX_STATE_NORMAL),
    Tr(CTX_EVENT_RESET, CTX_STATE_NORMAL),
    Tr(CTX_EVENT_LEAVE_HIGH_FPS, CTX_STATE_NORMAL, &A::FSMEventHighFPS2Normal),
    St(CTX_STATE_AE_HIGH_FPS),
    Tr(CTX_EVENT_RESET, CTX_STATE_NORMAL),
    Tr(CTX_EVENT_TO_LOW_LIGHT, CTX_STATE_LOW_LIGHT, &A::FSMEventNormal2LowLight),
    Tr(CTX_EVENT_LEAVE_HIGH_FPS, CTX_STATE_NORMAL, &A::FSMEventAEHighFPS2Normal),
    E::End(),
};

const sCFSMElem A::icFSMDefinitionCS[] = {
    E::Begin(nullptr),
    St(CS_STATE_IDLE),
    Tr(CS_EVENT_FRAME_END, CS_STATE_IDLE),
    Tr(CS_EVENT_REQUEST, CS_STATE_PENDING),
    Tr(CS_EVENT_STOP, CS_STATE_IDLE, &A::FSMEventContextSwitchStop),
    St(CS_STATE_PENDING),
    Tr(CS_EVENT_FRAME_END, CS_STATE_PENDING),
    Tr(CS_EVENT_START, CS_STATE_SWITCHING, &A::FSMContextSwitchInit),
    Tr(CS_EVENT_STOP, CS_STATE_IDLE, &A::FSMEventContextSwitchStop),
    St(CS_STATE_SWITCHING),
    Tr(CS_EVENT_FRAME_END, CS_STATE_SWITCHING, &A::FSMEventContextSwitchFsync),
    Tr(CS_EVENT_ISP_CONFIGURED, CS_STATE_IDLE, &A::FSMEventContextSwitchCompleted),
    Tr(CS_EVENT_SENSOR_DONE, CS_STATE_WAIT_ISP),
    Tr(CS_EVENT_ISP_CONFIGURED_WAIT, CS_STATE_WAIT_SENSOR),
    Tr(CS_EVENT_STOP, CS_STATE_IDLE, &A::FSMEventContextSwitchStop),
    St(CS_STATE_WAIT_SENSOR),
    Tr(CS_EVENT_FRAME_END, CS_STATE_WAIT_SENSOR, &A::FSMEventContextSwitchFsync),
    Tr(CS_EVENT_SENSOR_DONE, CS_STATE_IDLE, &A::FSMEventContextSwitchCompleted),
    Tr(CS_EVENT_STOP, CS_STATE_IDLE, &A::FSMEventContextSwitchStop),
    St(CS_STATE_WAIT_ISP),
    Tr(CS_EVENT_FRAME_END, CS_STATE_WAIT_ISP, &A::FSMEventExeCmd),
    Tr(CS_EVENT_ISP_CONFIGURED_WAIT, CS_STATE_IDLE, &A::FSMEventContextSwitchCompleted),
    Tr(CS_EVENT_ISP_CONFIGURED, CS_STATE_IDLE, &A::FSMEventContextSwitchCompleted),
    Tr(CS_EVENT_STOP, CS_STATE_IDLE, &A::FSMEventContextSwitchStop),
    E::End(),
};

void A::ContextMachinesCreate() {
    if (!CFSM::instance)
        return;
    char name[48];
    if (!m_ctxMachine) {
        std::snprintf(name, sizeof name, "%sFSMCSs", Name());
        m_ctxMachine = CFSM::instance->Create(icFSMDefinitionContexts, name, this, CTX_STATE_NORMAL,
                                              kMachineQueue, 0, kMachineDebugLevel);
    }
    if (!m_csMachine) {
        std::snprintf(name, sizeof name, "%sFSMCS", Name());
        m_csMachine = CFSM::instance->Create(icFSMDefinitionCS, name, this, CS_STATE_IDLE,
                                             kMachineQueue, 0, kMachineDebugLevel);
    }
}

void A::ContextMachinesDelete() {
    for (void** machine : {&m_ctxMachine, &m_csMachine}) {
        if (*machine && CFSM::instance)
            CFSM::instance->Delete(*machine);
        *machine = nullptr;
    }
}

int A::ContextState() const {
    return m_ctxMachine && CFSM::instance ? CFSM::instance->Get(m_ctxMachine) : CTX_STATE_NORMAL;
}

int A::ContextSwitchState() const {
    return m_csMachine && CFSM::instance ? CFSM::instance->Get(m_csMachine) : CS_STATE_IDLE;
}

void A::CtxPost(int event) {
    if (m_ctxMachine && CFSM::instance)
        CFSM::instance->Post(m_ctxMachine, event);
}

void A::CsPost(int event) {
    if (m_csMachine && CFSM::instance)
        CFSM::instance->Post(m_csMachine, event);
}

// ---- Requests -----------------------------------------------------------------------------------

bool A::ExposureResultTaken(const sAEMetaData& result, const sAEResultLists* lists) {
    const bool taken = ContextRequestTake(result, lists);
    // The main flash's exposure is ready now, unless a switch was asked for or is under way:
    // then the switch's end makes it so.
    if (std::exchange(m_flashExposureHeld, false)) {
        if (ContextSwitchState() != CS_STATE_IDLE)
            m_flashContextWait = true;
        else
            FlashPost(kFlashEvMainExposureReady);
    }
    return taken;
}

bool A::ContextRequestTake(const sAEMetaData& result, const sAEResultLists* lists) {
    if (!m_ctxMachine || !m_csMachine)
        return false;
    // Nothing is applied while a switch is asked for or under way: the switch converts the
    // frame's exposure itself.
    if (ContextSwitchState() != CS_STATE_IDLE)
        return true;
    if (result.requestedContextConfig != kAENoContextConfig) {
        m_contextSwitch.exposure = result;
        CtxPost(result.requestedContextConfig != kContextNormal ? CTX_EVENT_TO_LOW_LIGHT
                                                                : CTX_EVENT_TO_NORMAL);
        return true;
    }
    const bool fullRes = m_settings.quadraFullCapture != 0;
    // The main flash's exposure with full resolution enabled: the sensor goes to full
    // resolution with it, converted there.
    if (fullRes && result.flashStatus == kFlashStatusMainExposure) {
        m_contextSwitch.exposure = result;
        m_contextSwitch.fromRequest = true;
        CtxPost(CTX_EVENT_TO_FULL_RES);
        return true;
    }
    // A bracket with full resolution enabled is kept, not queued: the switch to full resolution
    // empties the update queue, and queues the bracket's frames in the new configuration.
    if (fullRes && lists && result.bracketingActive != 0 && m_fullResRequest == kFullResNone) {
        static_cast<sAEMetaData&>(m_contextSwitch.bracket) = result;
        static_cast<sAEResultLists&>(m_contextSwitch.bracket) = *lists;
        m_fullResRequest = kFullResRequested;
        return true;
    }
    // While a full-resolution capture runs, its frames keep the capture's exposures: an update
    // queued behind them would be merged into their sets.
    if (fullRes && m_fullResRequest != kFullResNone)
        return true;
    m_contextSwitch.bracket.bracketCount = 0;
    return false;
}

bool A::FlashWaitsForContext() {
    if (!m_ctxMachine || !m_csMachine)
        return false;
    m_flashExposureHeld = true;
    return true;
}

void A::FlashContextRelease() {
    if (std::exchange(m_flashContextWait, false))
        FlashPost(kFlashEvMainExposureReady);
}

void A::FlashFullResRequest(bool release) {
    m_fullResRequest = release ? kFullResReleasing : kFullResRequested;
}

void A::CaptureRequestProcess() {
    const bool enabled = m_settings.quadraFullCapture != 0;
    switch (m_fullResRequest) {
    case kFullResRequested:
        if (enabled)
            CtxPost(CTX_EVENT_TO_FULL_RES);
        m_fullResRequest = kFullResWaiting;
        break;
    case kFullResWaiting: {
        // The capture's last frame is next to be applied; or nothing of it is left once the
        // switch is over and no flash holds the frames.
        sUpdateSet head{};
        const sUpdateUnit* frame =
            ExposureUpdates()->UpdatePeek(head) ? head[UPDATE_UNIT_FRAME_META] : nullptr;
        const bool last =
            frame && frame->id == UPDATE_UNIT_FRAME_META && frame->frameMeta.isLastBracket == 1;
        const bool gone = ExposureUpdates()->UpdateQueueSize() == 0 &&
                          ContextSwitchState() == CS_STATE_IDLE && FlashState() == kFlashOff;
        if (last || gone)
            m_fullResRequest = kFullResReleasing;
        // The way back rewrites the record of the frame at whose end it begins: not the last
        // frame's, which still is to come.
        m_fullResFramesLeft = last ? 1 : 0;
        break;
    }
    case kFullResReleasing:
        if (m_fullResFramesLeft != 0) {
            m_fullResFramesLeft--;
            break;
        }
        if (enabled)
            CtxPost(CTX_EVENT_FULL_RES_DONE);
        m_fullResRequest = kFullResNone;
        break;
    case kFullResNone:
        break;
    }
}

void A::ExposureUpdatesApplied() {
    const int state = ContextState();
    if (state == CTX_STATE_HIGH_FPS_PENDING)
        CtxPost(CTX_EVENT_TO_HIGH_FPS);
    else if (state == CTX_STATE_HIGH_FPS_LEAVING)
        CtxPost(CTX_EVENT_LEAVE_HIGH_FPS);
}

void A::FrameContextSet(uint32_t context) {
    if (sMetaData* meta = Meta(m_metaCurrent))
        meta->ae.requestedContextConfig = context;
}

void A::ConfigRateTake(uint32_t config) {
    if (const sCImageSensorConfig* c = m_sensor->ConfigGet(static_cast<int>(config));
        c && c->lineLength && c->frameLength)
        m_frameRate = static_cast<uint32_t>((uint64_t{c->pixelClock} << 8) /
                                            (uint64_t{c->lineLength} * c->frameLength));
}

bool A::ContextTransition(uint32_t from, uint32_t to, bool takeRate, bool recordUnswitched) {
    if (!m_sensor)
        return false;
    eContextSwitchConfiguration context{};
    const uint32_t config =
        m_sensor->IsContextSwitchRequired(static_cast<eContextSwitchConfiguration>(from),
                                          static_cast<eContextSwitchConfiguration>(to), &context);
    if (config == CImageSensor::kNoContextSwitch) {
        if (recordUnswitched)
            FrameContextSet(static_cast<uint32_t>(context));
        return false;
    }
    m_contextSwitch.from = from;
    m_contextSwitch.to = static_cast<uint32_t>(context);
    if (takeRate)
        ConfigRateTake(config);
    CsPost(CS_EVENT_REQUEST);
    return true;
}

int A::FSMEventNormal2LowLight(void* self) {
    Self(self).ContextTransition(kContextNormal, kContextLowLight, true);
    return 0;
}

// A main flash waiting on this request has its exposure once the request is taken, when no
// switch follows.
int A::FSMEventLowLigth2Normal(void* self) {
    Self(self).ContextTransition(kContextLowLight, kContextNormal, true);
    return 0;
}

int A::FSMEventNormal2QudraFullRes(void* self) {
    A& a = Self(self);
    sAlderContextSwitch& cs = a.m_contextSwitch;
    if (!a.ContextTransition(kContextNormal, kContextFullRes, false)) {
        // The configuration stays: the request's exposure or the bracket's frames as they are.
        if (std::exchange(cs.fromRequest, false))
            a.AEUpdateSplitAndEnque(cs.exposure);
        if (const sCImageSensorConfig* c =
                a.m_sensor ? a.m_sensor->ConfigGet(a.m_configIndex) : nullptr)
            a.ContextBracketQueue(*c, *c);
        cs.bracket.bracketCount = 0;
        a.CtxPost(CTX_EVENT_SWITCH_NOT_NEEDED);
        return 0;
    }
    // The exposure in force before the capture, which the way back restores: the frame's, or,
    // with a flash under way, the one the capture's preparation kept before the flash.
    const sMetaData* meta = a.Meta(a.m_metaCurrent);
    cs.savedValid = false;
    if (a.m_settings.quadraFullCapture != 0) {
        if (meta && a.FlashState() == kFlashOff)
            a.SaveEitParams(cs.saved, meta->ae);
        cs.savedValid = (meta && a.FlashState() == kFlashOff) || cs.savedForCapture;
    }
    cs.savedForCapture = false;
    return 0;
}

int A::FSMEventQudraFullRes2Normal(void* self) {
    A& a = Self(self);
    if (!a.ContextTransition(kContextFullRes, kContextNormal, false))
        a.CtxPost(CTX_EVENT_SWITCH_NOT_NEEDED);
    return 0;
}

int A::FSMEventNormal2HighFPS(void* self) {
    A& a = Self(self);
    const sMetaData* meta = a.Meta(a.m_metaCurrent);
    const sCImageSensorConfig* current =
        a.m_sensor ? a.m_sensor->ConfigGet(a.m_configIndex) : nullptr;
    if (current && meta && current->frameLength == meta->ae.vFrameSize) {
        const bool switching = a.ContextTransition(kContextNormal, kContextHighFps, true);
        a.m_highFpsRequest = switching ? 1 : 0;
        // The high-rate stream counts its frames from the switch on.
        if (switching)
            a.m_processedFrames = 0;
        return 0;
    }
    if (!a.m_sensor)
        return 0;
    eContextSwitchConfiguration context{};
    const uint32_t config = a.m_sensor->IsContextSwitchRequired(
        static_cast<eContextSwitchConfiguration>(kContextNormal),
        static_cast<eContextSwitchConfiguration>(kContextHighFpsOtherConfig), &context);
    if (config == CImageSensor::kNoContextSwitch) {
        a.m_highFpsRequest = 0;
        a.CtxPost(CTX_EVENT_SWITCH_NOT_NEEDED);
        return 0;
    }
    a.FrameContextSet(kContextHighFpsOtherConfig);
    a.m_highFpsRequest = 2;
    a.ConfigRateTake(config);
    a.CtxPost(CTX_EVENT_HIGH_FPS_OTHER_CONFIG);
    return 0;
}

int A::FSMEventLowLigth2HighFPS(void* self) {
    A& a = Self(self);
    if (a.ContextTransition(kContextLowLight, kContextHighFps, true)) {
        a.m_processedFrames = 0;
        a.m_highFpsRequest = 2;
    }
    return 0;
}

int A::FSMEventLowLightHighFPS2LowLight(void* self) {
    Self(self).ContextTransition(kContextHighFps, kContextLowLight, true);
    return 0;
}

// Without a switch the context stays as it was.
int A::FSMEventHighFPS2Normal(void* self) {
    Self(self).ContextTransition(kContextHighFps, kContextNormal, true, false);
    return 0;
}

int A::FSMEventAEHighFPS2Normal(void* self) {
    Self(self).FrameContextSet(kContextNormal);
    return 0;
}

void A::SaveEitParams(sAEMetaData& to, const sAEMetaData& from) const {
    const sMetaData* meta = Meta(m_metaCurrent);
    to = from;
    SaveExposureParams(to, from, meta ? meta->af.lensPos : 0);
    to.bracketingActive = 0;
    to.bracketingMode = eAEBracketingMode::None;
    to.focusMoveCopy = 0;
}

// ---- The switch ---------------------------------------------------------------------------------

int A::FSMContextSwitchInit(void* self) {
    Self(self).ContextSwitchInit();
    return 0;
}

void A::ContextSwitchInit() {
    // The frame end that begins the switch armed no frame (none is armed while a switch is asked
    // for), and the sensor interface is left as it is: its frame ends are the ones the switch
    // counts, which an unarmed interface of this hardware would not give.
    const size_t pin = OutputIndex(0, 0, kICOutputError);
    if (Output(pin)) {
        sICContextSwitchNotice notice{};
        notice.kind = kContextSwitchNoticeKind;
        notice.from = m_contextSwitch.from;
        notice.to = m_contextSwitch.to;
        kfxMsg message{};
        message.header = KfxHeaderWord(kKfxMsgData, 0, sizeof notice);
        std::memcpy(message.body.data, &notice, sizeof notice);
        Deliver(pin, &message, kfx::os::kNoWait);
    }
    m_contextSwitch.frameSync = 1;
    SensorConfigurationSwitch();
    if (m_contextSwitch.frameSync == 0)
        CsPost(CS_EVENT_SENSOR_DONE);
}

void A::SensorConfigurationSwitch() {
    if (!m_sensor)
        return;
    const sCImageSensorConfig* old = m_sensor->ConfigGet(m_configIndex);
    const int previous = m_configIndex;
    const uint32_t next = m_sensor->ContextSwitchConfigGet(m_configIndex);
    if (next != CImageSensor::kNoContextSwitch)
        m_configIndex = static_cast<int32_t>(next);
    const sCImageSensorConfig* config = m_sensor->ConfigGet(m_configIndex);
    if (!old || !config) {
        m_configIndex = previous;
        return;
    }
    const sCImageSensorConfig before = *old;
    const sCImageSensorConfig after = *config;
    m_sensor->ContextSwitchStreamingSuspend();
    ReceiverStop();
    // A configuration of another size starts its windows afresh: a read-out window or crop of
    // the old frame is no window of the new one, and the frames after the switch are read out,
    // written and reported whole, at the new configuration's size.
    if (after.width != before.width || after.height != before.height) {
        InitProcWindow();
        m_windows.appliedSensorRegion = m_windows.crop[capture_zoom::kCropSensorRegion];
    }
    SetOutputSize(after, after.width, after.height);
    CaptureDataConfig(after);
    ReceiverConfigure(after);
    m_sensor->ContextSwitch(previous);
    m_sensor->OutputSizeSet(after.width, after.height);
    // The bus controller asks for the blanking margin from its own task: not while the
    // configuration changes under it.
    CPeripheralBus* bus = m_sensor->BusGet();
    if (bus)
        bus->RegisterVBlankMargin(nullptr, nullptr);
    ContextSwitchAEUpdate(before, after);
    if (sMetaData* meta = Meta(m_metaCurrent))
        meta->hdrConfig = m_sensor->IsHDRConfiguration(m_configIndex);
    if (bus)
        bus->RegisterVBlankMargin(&GetVBlankMargin, this);
    ReceiverStart(after, 0);
    m_sensor->ContextSwitchStreamingResume();
}

void A::ContextRecordConvert(sAEMetaData& r, const sCImageSensorConfig& before,
                             const sCImageSensorConfig& after, uint32_t lines) {
    // This configuration record carries no binning gain: both count as unity.
    const sContextExposure e = ContextExposureConvert(
        {r.exposure, r.analogGain, r.sensorDigitalGain, r.digitalGain, r.flickerFrequency,
         before.pixelClock, after.pixelClock, 256, 256, lines, after.lineLength});
    r.vFrameSize = lines;
    // The sensor's own steps of integration, at least the configuration's shortest; the gain
    // makes up what the step took.
    const uint32_t stepped = std::max(m_sensor->SensorShutterValueQuery(e.exposure),
                                      GetMinExposure(static_cast<uint32_t>(m_configIndex)));
    r.exposure = stepped;
    r.analogGain = stepped != 0 ? static_cast<uint16_t>(std::min<uint64_t>(
                                      uint64_t{e.analogGain} * e.exposure / stepped, 0xFFFF))
                                : e.analogGain;
    r.sensorDigitalGain = 256;
    r.digitalGain = 256;
    AdjustAEGains(r);
    r.exposureUs =
        m_sensor->ClockGet() != 0
            ? static_cast<uint32_t>(uint64_t{r.exposure} * 1000000u / m_sensor->ClockGet())
            : 0;
}

void A::ContextBracketQueue(const sCImageSensorConfig& before, const sCImageSensorConfig& after) {
    sAEMetaDataExt& bracket = m_contextSwitch.bracket;
    if (bracket.bracketCount == 0)
        return;
    const sMetaData* meta = Meta(m_metaCurrent);
    const uint16_t lens = meta ? meta->af.lensPos : 0;
    const std::span<const EITUpdateParams> entries = BracketEntries(bracket, bracket);
    for (size_t i = 0; i < entries.size(); i++) {
        sAEMetaData entry = bracket;
        GetEitParams(entry, entries[i], lens);
        const uint32_t lines = entry.vFrameSize != 0 ? std::min(entry.vFrameSize, after.frameLength)
                                                     : after.frameLength;
        ContextRecordConvert(entry, before, after, lines);
        entry.updateFlags = kConvertedBracketFlags;
        entry.updateNumber = static_cast<uint16_t>(bracket.updateNumber + i);
        AEUpdateSplitAndEnque(entry);
    }
}

void A::ContextSwitchAEUpdate(const sCImageSensorConfig& before, const sCImageSensorConfig& after) {
    ExposureUpdates()->UpdateFlush();
    sMetaData* meta = Meta(m_metaCurrent);
    sAlderContextSwitch& cs = m_contextSwitch;
    const bool fromRequest = std::exchange(cs.fromRequest, false);
    if (!meta)
        return;
    sAEMetaData& r = cs.exposure;
    if (cs.to != kContextFullRes && cs.savedValid) {
        // Back from a full-resolution capture: the exposure in force before it, in the
        // configuration it was taken in; its frame follows the capture's.
        r = meta->ae;
        SaveExposureParams(r, cs.saved, meta->af.lensPos);
        r.bracketingActive = 0;
        r.bracketingMode = eAEBracketingMode::None;
        if (cs.bracket.bracketCount != 0)
            r.updateNumber =
                static_cast<uint16_t>(cs.bracket.updateNumber + cs.bracket.bracketCount + 1);
        cs.bracket.bracketCount = 0;
        cs.savedValid = false;
    } else {
        if (!fromRequest)
            r = meta->ae;
        // Into full resolution the frame grows to hold the exposure, rather than its gain; the
        // way back to the normal context returns to the frame's length before.
        uint32_t lines = after.frameLength;
        if (cs.from == kContextNormal && cs.to == kContextFullRes) {
            cs.savedFrameLength = meta->ae.vFrameSize;
            lines = ContextFullResFrameLength({r.exposure, r.analogGain, r.sensorDigitalGain,
                                               r.digitalGain, r.flickerFrequency, before.pixelClock,
                                               after.pixelClock, 256, 256, after.frameLength,
                                               after.lineLength});
        } else if (cs.from == kContextFullRes && cs.to == kContextNormal &&
                   cs.savedFrameLength != 0) {
            lines = std::exchange(cs.savedFrameLength, 0);
        }
        ContextRecordConvert(r, before, after, lines);
    }
    r.updateFlags = kConvertedFlags;
    meta->ae.updateFlags = kConvertedFlags;
    // Into the high-rate context the exposure in force is kept; back in the normal context it is
    // what the frames take again, in place of the conversion.
    sHighRateSaved& kept = m_highRateSaved;
    if (cs.to == kContextHighFps) {
        // The frame length's lines, without the focus slot's mark; a record still holding the
        // length an earlier switch lowered gives the line back.
        constexpr uint32_t kFrameLengthLines = 0x00FFFFFF;
        uint32_t length = meta->ae.vFrameSize & kFrameLengthLines;
        if (m_switchLoweredLength != 0 && length == m_switchLoweredLength)
            length++;
        kept = {meta->ae.exposure,          meta->ae.exposureUs,  length, meta->ae.analogGain,
                meta->ae.sensorDigitalGain, meta->ae.digitalGain, true};
    } else if (cs.to == kContextNormal && kept.saved) {
        r.exposure = kept.exposure;
        r.exposureUs = kept.exposureUs;
        // A frame length never applied before the switch leaves the converted one.
        if (kept.frameLength != 0)
            r.vFrameSize = kept.frameLength;
        r.analogGain = kept.analogGain;
        r.sensorDigitalGain = kept.sensorDigitalGain;
        r.digitalGain = kept.digitalGain;
        kept.saved = false;
    }
    r.hdrRatio = m_sensor->HdrRatioGet();
    // One below the record's, so that the coming update is not taken as unchanged.
    meta->ae.vFrameSize = r.vFrameSize - 1;
    m_switchLoweredLength = r.vFrameSize != 0 ? meta->ae.vFrameSize : 0;
    meta->ae.sensorDigitalGain = static_cast<uint16_t>(r.sensorDigitalGain - 1);
    // Going to full resolution for a saved bracket with the full-resolution capture configured,
    // the bracket's first frame comes first: the converted frame is not applied.
    const bool bracketFirst = cs.to == kContextFullRes && cs.bracket.bracketCount != 0 &&
                              Settings().quadraFullResConfigured;
    if (!bracketFirst) {
        AEUpdateSplitAndEnque(r);
        for (size_t i = 0; i < kSwitchUpdatesAtMost && ExposureUpdates()->UpdateQueueSize() != 0;
             i++)
            AEUpdateTrigger(false);
    }
    // A full-resolution capture's bracket follows, frame by frame, in the new configuration.
    if (cs.to == kContextFullRes)
        ContextBracketQueue(before, after);
}

int A::FSMEventContextSwitchFsync(void* self) {
    A& a = Self(self);
    if (a.m_contextSwitch.frameSync != 0)
        a.m_contextSwitch.frameSync--;
    a.UpdateAFDelayedList();
    if (a.m_contextSwitch.frameSync == 0)
        a.CsPost(CS_EVENT_SENSOR_DONE);
    return 0;
}

// The exposure results queued before the switch were dropped with their update sets: the frame
// answers the last of them, so that exposure control does not wait for it. The sensor interface
// was left on through the switch, so there is nothing to enable again, and the front end's
// output was known since the stream's start. A main flash whose exposure waited for the switch
// has it now.
int A::FSMEventContextSwitchCompleted(void* self) {
    A& a = Self(self);
    a.LastExposureResultAnswered();
    a.FrameContextSet(a.m_contextSwitch.to);
    a.FlashContextRelease();
    a.CapturePost(IC_EVENT_CONTEXT_SWITCH_DONE);
    return 0;
}

// A stop ends any capture the switch was for; the flash sequence is aborted with it.
int A::FSMEventContextSwitchStop(void* self) {
    A& a = Self(self);
    a.m_fullResRequest = kFullResNone;
    a.m_fullResFramesLeft = 0;
    a.m_flashExposureHeld = a.m_flashContextWait = false;
    a.m_contextSwitch.fromRequest = false;
    a.m_contextSwitch.savedValid = false;
    a.m_contextSwitch.savedForCapture = false;
    a.m_contextSwitch.bracket.bracketCount = 0;
    return 0;
}

int A::CmdISPConfigured(sICCmdFlag& r) {
    CsPost(r.on != 0 ? CS_EVENT_ISP_CONFIGURED_WAIT : CS_EVENT_ISP_CONFIGURED);
    return 0;
}
