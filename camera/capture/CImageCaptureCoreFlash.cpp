// The flash capture sequence: the pre-flash stages with their exposure, white-balance and focus
// measurements, the delay, the main flash and its frames, and the cool-down. It runs as one of the
// framework's state machines on the capture filter's task; each step writes the flash phase into
// the current frame's sMetaData, which the exposure, white-balance and focus filters read.
//
// The strobe and the stabiliser are not attached to this capture filter: the sequence runs as it
// does without them, with neutral values on the pre-flash frames and no cool-down.

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "camera/bases/CAutoFocusDevice/CAutoFocusDevice.h"
#include "camera/bases/CImageSensor/CImageSensor.h"
#include "camera/bases/CStrobeDriver/CStrobeDriver.h"
#include "camera/capture/CImageCaptureCore.h"
#include "camera/capture/capture_trace.h"
#include "camera/common/util/fw_mark_event.h"
#include "camera/common/util/isp_clock.h"
#include "kfx/core/CLogger.h"
#include "kfx/core/CRTOSObjectPool.h"
#include "platform/arithmetic.h"

using namespace kfx::os;

namespace {

using C = CImageCaptureCore;

// The actions in the table are static and get the filter as a plain pointer, so `self` has to be
// the object that FlashCreate passed to Create.
C& Self(void* self) {
    return *static_cast<C*>(self);
}

// Steps post their follow-up events from inside their own actions, so these need room beside the
// events that come from outside; FlashPost logs one that is refused.
constexpr int kFlashQueueDepth = 8;
constexpr int kFlashDebugLevel = 10;

}  // namespace

// The states in the order of their numbers' table: 0, 1, 4 to 13, then the cool-down.
const sCFSMElem C::kFlashTable[] = {
    sCFSMElem::Begin("icFSMDefinitionFlash"),
    sCFSMElem::State(kFlashOff, "Off", nullptr, nullptr),
    sCFSMElem::Transition(kFlashEvFrameDone, "", kFlashOff, "", &C::FSMFlashOffFrameDone),
    sCFSMElem::Transition(kFlashEvRequest, "", kFlashRequested, "", nullptr),
    sCFSMElem::State(kFlashRequested, "FlashRequested", nullptr, nullptr),
    sCFSMElem::Transition(kFlashEvAbort, "", kFlashOff, "", nullptr),
    sCFSMElem::Transition(kFlashEvFrameDone, "", kFlashPreflash1, "", &C::FSMFlashPreflash1Start),
    sCFSMElem::State(kFlashPreflash1, "Preflash1", nullptr, nullptr),
    sCFSMElem::Transition(kFlashEvAbort, "", kFlashOff, "", nullptr),
    sCFSMElem::Transition(kFlashEvExposure, "", kFlashPreflash1, "", &C::FSMFlashPreflash1AEUpdate),
    sCFSMElem::Transition(kFlashEvWhiteBalanceDone, "", kFlashPreflash1, "",
                          &C::FSMFlashPreflash1AWBUpdate),
    sCFSMElem::Transition(kFlashEvFocusStage, "", kFlashPreflash2, "", &C::FSMFlashPreflash2Start),
    sCFSMElem::Transition(kFlashEvPreflashComplete, "", kFlashPreflashDone, "",
                          &C::FSMPreflashDone),
    sCFSMElem::State(kFlashPreflash2, "Preflash2", nullptr, nullptr),
    sCFSMElem::Transition(kFlashEvAbort, "", kFlashOff, "", nullptr),
    sCFSMElem::Transition(kFlashEvExposure, "", kFlashPreflash2, "", &C::FSMFlashPreflash2AEUpdate),
    sCFSMElem::Transition(kFlashEvFocusDone, "", kFlashPreflash2, "", &C::FSMFlashPreflashAFUpdate),
    sCFSMElem::Transition(kFlashEvWhiteBalanceDone, "", kFlashPreflash2, "",
                          &C::FSMFlashPreflash2AWBUpdate),
    sCFSMElem::Transition(kFlashEvPreflashComplete, "", kFlashPreflashDone, "",
                          &C::FSMPreflashDone),
    sCFSMElem::State(kFlashPreflashDone, "PreflashDone", nullptr, nullptr),
    sCFSMElem::Transition(kFlashEvAbort, "", kFlashOff, "", nullptr),
    sCFSMElem::Transition(kFlashEvTimer, "", kFlashMainDelayDone, "", &C::FSMPMainflashDelayDone),
    sCFSMElem::State(kFlashMainDelayDone, "MainflashDelayDone", nullptr, nullptr),
    sCFSMElem::Transition(kFlashEvAbort, "", kFlashOff, "", nullptr),
    sCFSMElem::Transition(kFlashEvExposure, "", kFlashMainAE, "", &C::FSMPMainflashAEDone),
    sCFSMElem::State(kFlashMainAE, "MainflashAE", nullptr, nullptr),
    sCFSMElem::Transition(kFlashEvAbort, "", kFlashOff, "", nullptr),
    sCFSMElem::Transition(kFlashEvUpdateTriggered, "", kFlashMainTriggered, "", nullptr),
    sCFSMElem::Transition(kFlashEvMainExposureReady, "", kFlashMainAEReady, "", nullptr),
    sCFSMElem::State(kFlashMainTriggered, "MainflashTriggered", nullptr, nullptr),
    sCFSMElem::Transition(kFlashEvFrameDone, "", kFlashMainTriggered, "", nullptr),
    sCFSMElem::Transition(kFlashEvAbort, "", kFlashOff, "", nullptr),
    sCFSMElem::Transition(kFlashEvFrameStart, "", kFlashMainTriggered, "", nullptr),
    sCFSMElem::Transition(kFlashEvMainExposureReady, "", kFlashMainSet, "",
                          &C::FSMFlashMainFlashSettingApplied),
    sCFSMElem::State(kFlashMainAEReady, "MainflashAEReady", nullptr, nullptr),
    sCFSMElem::Transition(kFlashEvUpdateTriggered, "", kFlashMainSet, "",
                          &C::FSMFlashMainFlashSettingApplied),
    // A stop here too ends the sequence: without it the machine would wait for an exposure
    // update that a stopped stream never triggers.
    sCFSMElem::Transition(kFlashEvAbort, "", kFlashOff, "", nullptr),
    sCFSMElem::State(kFlashMainSet, "MainflashSet", nullptr, nullptr),
    sCFSMElem::Transition(kFlashEvAbort, "", kFlashOff, "", nullptr),
    sCFSMElem::Transition(kFlashEvFrameStart, "", kFlashMainFirstFrame, "", nullptr),
    sCFSMElem::State(kFlashMainFirstFrame, "MainflashFirstFrame", nullptr, nullptr),
    sCFSMElem::Transition(kFlashEvFrameDone, "", kFlashMainFirstFrame, "",
                          &C::FSMFlashMainFlash1FrameDone),
    sCFSMElem::Transition(kFlashEvAbort, "", kFlashOff, "", nullptr),
    sCFSMElem::Transition(kFlashEvFirstMainFrameDone, "", kFlashMainFrames, "",
                          &C::FSMFlashMainFlash1Done),
    sCFSMElem::State(kFlashMainFrames, "MainflashFrames", nullptr, nullptr),
    sCFSMElem::Transition(kFlashEvFrameDone, "", kFlashMainFrames, "",
                          &C::FSMFlashMainFlash2FrameDone),
    sCFSMElem::Transition(kFlashEvAbort, "", kFlashOff, "", nullptr),
    sCFSMElem::Transition(kFlashEvMainFramesDone, "", kFlashCooldown, "",
                          &C::FSMFlashMainFlash2Done),
    sCFSMElem::State(kFlashCooldown, "Cooldown", nullptr, nullptr),
    sCFSMElem::Transition(kFlashEvFrameDone, "", kFlashCooldown, "", &C::FSMFlashOffFrameDone),
    sCFSMElem::Transition(kFlashEvTimer, "", kFlashOff, "", &C::FSMFlashCooldownDone),
    sCFSMElem::Transition(kFlashEvRequest, "", kFlashCooldownRequested, "", nullptr),
    sCFSMElem::Transition(kFlashEvAbort, "", kFlashOff, "", nullptr),
    sCFSMElem::State(kFlashCooldownRequested, "CooldownRequested", nullptr, nullptr),
    sCFSMElem::Transition(kFlashEvFrameDone, "", kFlashCooldownRequested, "",
                          &C::FSMFlashOffFrameDone),
    sCFSMElem::Transition(kFlashEvAbort, "", kFlashOff, "", nullptr),
    sCFSMElem::Transition(kFlashEvTimer, "", kFlashRequested, "", nullptr),
    sCFSMElem::End(),
};

// Makes the machine and the timer if they are not there yet, so a repeated call changes nothing.
// One can exist without the other, and the functions below test for the one they use.
void C::FlashCreate() {
    if (CFSM::instance && !m_flash.machine) {
        char name[kNameLength];
        std::snprintf(name, sizeof(name), "%s%s", Name(), m_flashMachineName);
        m_flash.machine = CFSM::instance->Create(kFlashTable, name, this, kFlashOff,
                                                 kFlashQueueDepth, 16, kFlashDebugLevel);
    }
    if (CTimerPool::instance && !m_flash.timer)
        m_flash.timer = CTimerPool::instance->Acquire();
}

// The timer is stopped before it goes back to the pool; otherwise it could still raise this
// filter's signal after another user has taken it.
void C::FlashDelete() {
    if (m_flash.timer) {
        TimerStop(m_flash.timer);
        if (CTimerPool::instance)
            CTimerPool::instance->Return(m_flash.timer);
        m_flash.timer = nullptr;
    }
    if (m_flash.machine && CFSM::instance)
        CFSM::instance->Delete(m_flash.machine);
    m_flash.machine = nullptr;
}

const char* C::FlashMachineName() const {
    return m_flash.machine ? CFSM::NameGet(m_flash.machine) : nullptr;
}

// Returns -1 without a machine. That is below kFlashOff, so the two signal functions post nothing,
// and it matches neither of the states in which CmdDoFlash accepts a request.
int C::FlashState() const {
    return m_flash.machine && CFSM::instance ? CFSM::instance->Get(m_flash.machine) : -1;
}

// Hands an event to the machine, whose table decides what it does in the present state. Without a
// machine the event is dropped silently; a refused one is logged and not tried again.
void C::FlashPost(eFlashEvent event) {
    if (m_flash.machine && CFSM::instance && CFSM::instance->Post(m_flash.machine, event) != 0 &&
        DbgLevelGet() >= kDbgLevelError)
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "%s: flash event %d dropped", Name(),
                       static_cast<int>(event));
}

// Raises kICSignalFlash after `ms`. The delay before the main flash and the cool-down share this
// one timer, so a start first stops what was running.
void C::FlashTimerStart(uint32_t ms) {
    if (!m_flash.timer || !m_signals[kICSignalFlash])
        return;
    // Multiplied in 64 bits, since the product can pass 32. The division rounds down: 5 ms at 100
    // ticks a second is 500 / 1000 = 0, which becomes one tick below, so that a very short or zero
    // delay still raises the signal.
    const uint64_t ticks = uint64_t{ms} * TicksPerSecond() / 1000u;
    TimerStop(m_flash.timer);
    TimerStart(m_flash.timer, platform::SaturateCast<int>(ticks ? ticks : 1), 0,
               m_signals[kICSignalFlash]);
}

// awbDone gathers results, so a later false does not take back an earlier true. The machine hears
// of a finished measurement only, and only while a sequence is under way.
void C::SignalFlashAWBDone(bool done) {
    m_flash.awbDone |= done;
    if (done && FlashState() > kFlashOff)
        FlashPost(kFlashEvWhiteBalanceDone);
}

// Unlike the white-balance signal, this one posts the event for an unfinished result too;
// FSMFlashPreflashAFUpdate tests afDone and ignores it.
void C::SignalFlashAFDone(bool done) {
    m_flash.afDone |= done;
    if (FlashState() > kFlashOff)
        FlashPost(kFlashEvFocusDone);
}

// Accepts a request in Off or Cooldown and refuses it in the other states, so a running sequence
// keeps its parameters. The return value is 0 either way: the outcome, 0 or -1, goes into the
// frame at kResult. A request during Cooldown leads to CooldownRequested, where the timer has to
// run out before the sequence can begin.
int C::CmdDoFlash(int32_t, std::span<uint8_t> frame) {
    constexpr size_t kResult = kICCmdFieldsOffset + 28;
    int32_t result = -1;
    const int state = FlashState();
    if ((state == kFlashOff || state == kFlashCooldown) &&
        frame.size() >= kICCmdFieldsOffset + sizeof(sCICFlashParam)) {
        // The request is copied because the steps read it on later frames, and it has to be in
        // place before the event that starts them is posted.
        m_flash.request = ICCmdRecordIn<kICCmdDoFlash>(frame).flash;
        m_flash.requestActive = true;
        FlashMaxLoadSet(m_flash.request.maxLoad);
        FlashPost(kFlashEvRequest);
        result = 0;
    }
    // The answer has a size check of its own: a frame too short to hold it gets no result written.
    if (frame.size() >= kResult + sizeof(result))
        std::memcpy(frame.data() + kResult, &result, sizeof(result));
    return 0;
}

// The host's largest share of the main flash's current (16.16) scales the strobe's main flash.
void C::FlashMaxLoadSet(uint32_t load) {
    if (!m_strobe)
        return;
    // 0x10000 is the full share, 1.0. A larger value is refused and the former limit stays in
    // force; the flash request itself still goes ahead.
    if (load > 0x10000) {
        CLogger::Print("CIC_CMD_DO_FLASH: camStrobeMaxLoad > 0x10000\n");
        return;
    }
    // An unchanged share is not sent to the driver again.
    if (load == m_flash.strobeMaxLoad)
        return;
    CLogger::Print("CIC_CMD_DO_FLASH: camStrobeMaxLoad : 0x%08x\n", load);
    m_flash.strobeMaxLoad = load;
    // The shift turns 16.16 into 8.8: a half, 0x8000, becomes 0x80, and the full share 0x10000
    // becomes 0x100, which still fits the 16-bit argument.
    m_strobe->LEDMainFlashCurrentLimitSet(1, static_cast<uint16_t>(load >> 8));
}

// Places the pulse so that it ends `margin` before the exposure does. With exposure 10000, readout
// 2000, margin 500 and onTime 3000, lead is 3500 and the pulse starts at 6500; the 5500 needed
// fit. With exposure 5000 it starts at 1500, but 5500 exceeds the exposure and tooLong is set. The
// length is not shortened for that.
C::sFlashPulse C::FlashPulseTimed(uint32_t exposure, uint32_t readout, uint32_t margin,
                                  uint32_t onTime) {
    // Both sums are made in 64 bits, so that large 32-bit values cannot wrap and pass for a short
    // pulse.
    const uint64_t needed = uint64_t{readout} + margin + onTime;
    const uint64_t lead = uint64_t{margin} + onTime;
    // A pulse longer than the exposure leaves starts at the exposure's start.
    return {lead < exposure ? static_cast<uint32_t>(exposure - lead) : 0, onTime,
            needed > exposure};
}

// ---- The steps ---------------------------------------------------------------------------------

void C::FlashPreflashCommon(sMetaData& meta) {
    // This step is shared by FSMFlashPreflash1Start and FSMFlashPreflashAFUpdate, which set the
    // phases themselves after it. The gain gets 256, the same neutral figure that the ratio gets
    // without a strobe.
    meta.flash.preflashGain = 256;
    if (!m_strobe) {
        // Without a strobe the pre-flash frames carry neutral values.
        meta.flash.mainToPreflashRatio = 256;
        if (m_flashRules->commonStepClearsFocusDone)
            m_flash.afDone = false;
        return;
    }
    const uint32_t type = static_cast<uint32_t>(m_strobe->GetLEDType());
    // The LED type decides which of the frame's two colour temperatures the strobe is given: types
    // 6, 9 and 11 take cctDisplay, the rest cct.
    const uint32_t cct = type == 6 || type == 9 || type == 11 ? meta.awb.cctDisplay : meta.awb.cct;
    m_strobe->SetCCT(static_cast<uint16_t>(cct), meta.ae.luxEstimate);
    // The lens supplies its position or configuration word and the sensor its clock, so both are
    // needed. Without one of them Fp2Cpre is skipped, and the pre-flash current below is used
    // without that weighing.
    if (m_focusDevice && m_sensor) {
        // The strobe weighs its pre-flash against the lens and the pre-flash exposure.
        const uint32_t clock = m_sensor->ClockGet();
        const uint16_t lens = m_flashRules->preflashLensFromPosition
                                  ? m_focusDevice->CurrentPositionGet()
                                  : m_focusDevice->ConfigWordGet();
        m_strobe->Fp2Cpre(static_cast<uint8_t>(lens), m_flash.exposure.sceneBrightness / 4,
                          meta.ae.exposure, clock / m_flashRules->preflashClockDivisor, 256,
                          static_cast<uint16_t>(m_flash.exposure.mainFlashTarget / 4), clock);
    }
    const uint32_t main = m_strobe->GetCStrMax();
    m_strobe->GetWhitePointProjector(main, &meta.flash.fill, &meta.flash.warmShare,
                                     &meta.flash.ledType, &meta.flash.ledCalibration);
    meta.flash.mainToPreflashRatio = m_strobe->gStrLookup(m_strobe->GetCPreMax(), main);
    // Both flags have to be set for the pre-flash to count as lit already. With either at zero it
    // is switched on here, and the time of that is recorded.
    const bool alreadyOn = m_flash.request.preflashOn[0] != 0 && m_flash.request.preflashOn[1] != 0;
    if (!alreadyOn) {
        CaptureTraceMark(FWMARK_EVENT_PREFLASH_ON);
        m_flash.preflashOnTime = IspTimeCodeGet();
        m_strobe->SetPreFlash(m_strobe->GetCPreMax());
    }
    // The focus result the step acted on is taken: the next focus stage waits for a new one.
    if (m_flashRules->commonStepClearsFocusDone)
        m_flash.afDone = false;
}

// Holds while there is a stabiliser and the request's lens mode is still or video.
// FSMFlashOffFrameDone ends it by changing the mode to kFlashLensModeOver.
bool C::FlashConcernsStabiliser() const {
    const uint32_t mode = m_flash.request.lensMode;
    return m_oisDevice && (mode == kFlashLensModeStill || mode == kFlashLensModeVideo);
}

// Tells the lens controller downstream of the lens mode and whether the flash is on. Nothing is
// sent while the filter is not streaming or the pin has no one connected. The delivery does not
// wait: a message that cannot go out at once is dropped with a warning, and the flash sequence
// goes on.
void C::FlashLensControllerTell(bool on) {
    const size_t pin = OutputIndex(0, 0, kICOutputLensController);
    const CPipe* out = Output(pin);
    if (!m_streaming || !out || !out->Downstream())
        return;
    sICFlashLensMessage body{};
    body.lensMode = m_flash.request.lensMode;
    body.flashOn = on ? 1 : 0;
    kfxMsg message{};
    message.header = KfxHeaderWord(kKfxMsgData, m_lensMessageCount++, sizeof body);
    std::memcpy(message.body.data, &body, sizeof body);
    if (Deliver(pin, &message, kNoWait) != 0 && DbgLevelGet() >= kDbgLevelWarning)
        CLogger::Error("WRN: ", __FILE_NAME__, __LINE__,
                       "%s: Not able to send message to LensController!\n", Name());
}

// The table runs this at frame ends in Off, Cooldown and CooldownRequested. An abort enters Off
// without an action of its own, so the next frame end also clears the marks of an aborted sequence
// here and sets the supply back.
int C::FSMFlashOffFrameDone(void* self) {
    C& c = Self(self);
    if (sMetaData* meta = c.Meta(c.m_metaCurrent)) {
        meta->flash.frameCount = 0;
        meta->flash.flashFrame = 0;
        meta->digitalFlash = false;
        meta->flash.flashType = 0;
    }
    // The lens controller hears of the end once: mainFlashReached is cleared below, so the
    // following idle frames skip this message.
    if (c.m_flash.mainFlashReached && c.FlashConcernsStabiliser()) {
        c.FlashLensControllerTell(false);
        c.m_flash.request.lensMode = kFlashLensModeOver;
    }
    c.m_flash.mainFlashReached = false;
    // Counterpart of the false that FSMFlashPreflash1Start passes.
    c.FlashSupplySet(true);
    return 0;
}

// A capture preparation that arrived during the cool-down waited for the flash to be over; with
// no further flash asked for, nothing else would answer it until the stream stopped.
int C::FSMFlashCooldownDone(void* self) {
    // A new request would have moved the machine to CooldownRequested, whose timer row has no
    // action, so this runs just when no further flash is waiting.
    Self(self).CapturePrepareRelease();
    return 0;
}

// Runs at the first frame end after the request. It lights the pre-flash through the common step
// and opens the exposure measurement by setting aePhase; white balance follows when the exposure
// event arrives.
int C::FSMFlashPreflash1Start(void* self) {
    C& c = Self(self);
    CaptureTraceMark(FWMARK_EVENT_PREFLASH1_START);
    c.FlashSupplySet(false);
    // Where the common step leaves afDone alone, a focus result from before the sequence is
    // dropped here, so that it cannot pass for an answer to this pre-flash.
    if (!c.m_flashRules->commonStepClearsFocusDone && c.m_flash.request.preflashWithFocus != 0 &&
        c.m_focusDevice)
        c.m_flash.afDone = false;
    if (sMetaData* meta = c.Meta(c.m_metaCurrent)) {
        c.FlashPreflashCommon(*meta);
        meta->flash.frameCount = 0;
        meta->flash.afPhase = eFlashPhase::Preflash1;
        meta->flash.aePhase = eFlashPhase::Preflash1;
        meta->flash.sequenceActive = 1;
        meta->flash.flashType = c.m_flash.request.flashType;
    }
    return 0;
}

// Passes the measurement on from exposure to white balance: aePhase moves past the first pre-flash
// and awbPhase enters it. The order matters, as the white balance is to be measured under the
// exposure that has just been settled.
int C::FSMFlashPreflash1AEUpdate(void* self) {
    C& c = Self(self);
    CaptureTraceMark(FWMARK_EVENT_PREFLASH1_AE_DONE);
    if (sMetaData* meta = c.Meta(c.m_metaCurrent)) {
        meta->flash.aePhase = eFlashPhase::AfterPreflash1;
        meta->flash.awbPhase = eFlashPhase::Preflash1;
    }
    return 0;
}

// Ends the first white-balance measurement and chooses the way on by posting an event to its own
// machine. Without a lens or a request for focus the second pre-flash is skipped altogether.
int C::FSMFlashPreflash1AWBUpdate(void* self) {
    C& c = Self(self);
    CaptureTraceMark(FWMARK_EVENT_PREFLASH1_AWB_DONE);
    if (sMetaData* meta = c.Meta(c.m_metaCurrent)) {
        meta->flash.awbPhase = eFlashPhase::AfterPreflash1;
        // Cleared so that a flag seen later stands for a new measurement and not for this one.
        meta->awb.done = 0;
    }
    // With a lens and a request for it the focus is measured under a second pre-flash.
    c.FlashPost(c.m_flash.request.preflashWithFocus != 0 && c.m_focusDevice
                    ? kFlashEvFocusStage
                    : kFlashEvPreflashComplete);
    return 0;
}

// Asks for the focus scan and nothing more: the strobe and the exposure phase follow in
// FSMFlashPreflashAFUpdate once the result is in. afDone is cleared first, or an older result
// would count as the answer.
int C::FSMFlashPreflash2Start(void* self) {
    C& c = Self(self);
    CaptureTraceMark(FWMARK_EVENT_PREFLASH2_START);
    c.m_flash.afDone = false;
    if (sMetaData* meta = c.Meta(c.m_metaCurrent)) {
        meta->af.flashScanRequest = 1;
        meta->af.flashRequest = 0;
    }
    return 0;
}

// The same hand-over from exposure to white balance as in the first pre-flash, with the phases of
// the second.
int C::FSMFlashPreflash2AEUpdate(void* self) {
    C& c = Self(self);
    CaptureTraceMark(FWMARK_EVENT_PREFLASH2_AE_DONE);
    if (sMetaData* meta = c.Meta(c.m_metaCurrent)) {
        meta->flash.aePhase = eFlashPhase::AfterPreflash2;
        meta->flash.awbPhase = eFlashPhase::Preflash2;
    }
    return 0;
}

// An unfinished result ends at the test, and the machine stays in Preflash2. A finished one ends
// the scan request, sets the strobe up again and opens the second exposure measurement.
int C::FSMFlashPreflashAFUpdate(void* self) {
    C& c = Self(self);
    if (!c.m_flash.afDone)
        return 0;
    CaptureTraceMark(FWMARK_EVENT_PREFLASH_AF_DONE);
    if (sMetaData* meta = c.Meta(c.m_metaCurrent)) {
        // The scan request stays on the frames until the focus filter answers it: that filter
        // runs on some frames only, and would miss a request held for one frame.
        meta->af.flashScanRequest = 0;
        // The common step may clear afDone, so the test of the flag has to come before it.
        c.FlashPreflashCommon(*meta);
        meta->flash.aePhase = eFlashPhase::Preflash2;
        meta->flash.afPhase = eFlashPhase::Preflash2;
    }
    // Where the common step leaves the flag, this step takes the focus result it acted on.
    if (!c.m_flashRules->commonStepClearsFocusDone)
        c.m_flash.afDone = false;
    return 0;
}

// Ends the last measurement under the pre-flash. The event leads to FSMPreflashDone, which a
// sequence without focus reaches straight from Preflash1.
int C::FSMFlashPreflash2AWBUpdate(void* self) {
    C& c = Self(self);
    CaptureTraceMark(FWMARK_EVENT_PREFLASH2_AWB_DONE);
    if (sMetaData* meta = c.Meta(c.m_metaCurrent)) {
        meta->flash.awbPhase = eFlashPhase::AfterPreflash2;
        meta->awb.done = 0;
    }
    c.FlashPost(kFlashEvPreflashComplete);
    return 0;
}

// Puts the strobe on standby, closes the focus phase and bridges the time to the main flash with
// the timer.
int C::FSMPreflashDone(void* self) {
    C& c = Self(self);
    CaptureTraceMark(FWMARK_EVENT_PREFLASH_DONE);
    if (c.m_strobe) {
        CaptureTraceMark(FWMARK_EVENT_PREFLASH_TORCH_OFF);
        c.m_strobe->Standby(true);
        c.m_flash.preflashEndTime = IspTimeCodeGet();
    }
    if (sMetaData* meta = c.Meta(c.m_metaCurrent)) {
        meta->flash.afPhase = eFlashPhase::Unset;
        // White balance can end the second stage before a finished focus result has taken the scan
        // request back, so it is cleared here as well.
        meta->af.flashScanRequest = 0;
    }
    // The stabiliser needs the time to settle in its flash mode before the main flash.
    if (c.FlashConcernsStabiliser()) {
        c.FlashLensControllerTell(true);
        // The larger value wins, so a longer delay from the host is kept and a shorter one is
        // raised.
        c.m_flash.request.delayMs = std::max(c.m_flash.request.delayMs, kFlashStabiliserDelayMs);
    }
    // A delay of 0 takes this way too: FlashTimerStart waits at least one tick, and the timer
    // event is what moves the machine on from PreflashDone.
    c.FlashTimerStart(c.m_flash.request.delayMs);
    return 0;
}

// Asks the exposure filter for the main flash's exposure through aePhase. From here on
// mainFlashReached lets FSMFlashOffFrameDone tell the lens controller that the flash is over.
int C::FSMPMainflashDelayDone(void* self) {
    C& c = Self(self);
    CaptureTraceMark(FWMARK_EVENT_MAINFLASH_DELAY_DONE);
    c.m_flash.mainFlashReached = true;
    CaptureTraceMark(FWMARK_EVENT_MAIN_FLASH_AE);
    if (sMetaData* meta = c.Meta(c.m_metaCurrent))
        meta->flash.aePhase = eFlashPhase::MainFlash;
    return 0;
}

// When the flash does not wait for a context, the main exposure counts as ready at once. Otherwise
// kFlashEvMainExposureReady has to be posted elsewhere before the machine can reach MainflashSet.
int C::FSMPMainflashAEDone(void* self) {
    C& c = Self(self);
    if (!c.FlashWaitsForContext())
        c.FlashPost(kFlashEvMainExposureReady);
    CaptureTraceMark(FWMARK_EVENT_MAIN_FLASH_AE_DONE);
    return 0;
}

// Two things have to happen before the main flash is armed, in either order: the exposure update
// is triggered and the main exposure is ready. The table waits for the missing one in
// MainflashTriggered or in MainflashAEReady, and both ways lead here.
int C::FSMFlashMainFlashSettingApplied(void* self) {
    C& c = Self(self);
    CaptureTraceMark(FWMARK_EVENT_MAIN_FLASH_ON);
    sMetaData* meta = c.Meta(c.m_metaCurrent);
    if (meta)
        meta->flash.afPhase = eFlashPhase::MainFlash;
    if (c.m_strobe)
        c.MainFlashArm(meta);
    // The display lit as the flash marks the frames of the main flash as its own, until the main
    // flash is over.
    constexpr uint32_t kDisplayStrobeId = 0xD5FA;
    if (meta && c.m_strobe && c.m_flashRules->displayStrobeFrames &&
        c.m_strobe->IDGet() == kDisplayStrobeId)
        meta->digitalFlash = true;
    c.StabiliserRatePendingDrop();
    return 0;
}

// Sets the strobe's main current and then the sensor's flash output. Needs m_strobe, which the
// caller has tested. `meta` may be null: the white point is then not written, and the readout
// counts as 0.
void C::MainFlashArm(sMetaData* meta) {
    const sAEFlashExposure& e = m_flash.exposure;
    uint32_t current = m_flash.request.current;
    // 0xFFFF leaves the current to the exposure result: a non-zero flashRatio scales the strobe's
    // figure through AdjustMainFlash, and a zero takes it unscaled. Other values in the request
    // are used as they are.
    if (current == 0xFFFF) {
        const uint16_t scale = static_cast<uint16_t>(e.flashRatio);
        current = scale != 0 ? m_strobe->AdjustMainFlash(scale, m_strobe->GetCStrMax())
                             : m_strobe->GetCStrMax();
    }
    m_strobe->SetStrobe(current);
    // Read again after SetStrobe, so that the currents and the white point below follow from what
    // the driver reports now and not from what was asked for.
    const uint32_t armed = m_strobe->GetCStrMax();
    uint32_t first = 0;
    uint32_t second = 0;
    m_strobe->LEDConvertStrobeRegisterToCurrents(armed, &first, &second);
    m_strobe->StrobeCurrentSet(static_cast<uint16_t>(first), static_cast<uint16_t>(second));
    if (meta)
        m_strobe->GetWhitePointProjector(armed, &meta->flash.fill, &meta->flash.warmShare,
                                         &meta->flash.ledType, &meta->flash.ledCalibration);
    if (!m_sensor)
        return;
    // With four strobe frames the output is requested as a whole and no pulse is timed.
    // FSMFlashMainFlash2Done takes the request back.
    if (CStrobeDriver::strobe_hi_period_frames == 4) {
        m_sensor->FlashOutRequest(true);
        return;
    }
    const uint32_t readout = meta ? meta->readoutTimeUs : 0;
    float start;
    float length;
    if (e.flashTimingValid) {
        const sFlashPulse pulse =
            FlashPulseTimed(e.exposureUs, readout, e.marginUs, e.flashOnTimeUs);
        // An overlong pulse is reported and still used as FlashPulseTimed placed it.
        if (pulse.tooLong && DbgLevelGet() >= kDbgLevelError)
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                           "%s: FlashOn(%d) too long,  exposure(%d), readout %u margin %d", Name(),
                           static_cast<int>(e.flashOnTimeUs), static_cast<int>(e.exposureUs),
                           readout, static_cast<int>(e.marginUs));
        start = static_cast<float>(pulse.start);
        length = static_cast<float>(pulse.length);
    } else {
        // Without valid timing the pulse is laid around the exposure: it starts `on` before it,
        // hence the negative start, and lasts for exposure, readout and `off`. With exposure 10000
        // and readout 3000 these defaults give start -1800 and length 15400.
        uint32_t on = 1800;
        uint32_t off = 2400;
        sExternalFlashParams external{};
        if (m_flashRules->externalPulseLatencies)
            m_strobe->GetExtFlashParams(&external);
        if (external.externalEnable == 1) {
            // With both flashes enabled the longer latency wins: external values of 2500 and 1000
            // give on 2500 and off 2400. With the external flash alone its values replace the
            // defaults, except that a zero keeps the default.
            if (external.internalEnable == 1) {
                on = external.onLatency > on ? external.onLatency : on;
                if (external.offLatency != 0)
                    off = external.offLatency > off ? external.offLatency : off;
            } else if (external.internalEnable == 0) {
                on = external.onLatency != 0 ? external.onLatency : on;
                off = external.offLatency != 0 ? external.offLatency : off;
            }
        }
        start = -static_cast<float>(on);
        length = static_cast<float>(e.exposureUs) + static_cast<float>(off) +
                 static_cast<float>(readout);
    }
    // The trigger uses the pulse set here, so the configuration has to come first.
    m_sensor->FlashOutPulseConfig(start, length);
    m_sensor->FlashOutTrigger();
}

// Stretches the lit time by the duty cycle. The constant is 256 * 1000 * 100, which fits a frame
// rate in Q8, a result in milliseconds and a duty in percent. Three frames at 30 a second (7680)
// with duty 10 give 76,800,000 / 76,800 = 1000 ms.
uint32_t C::FlashCooldownMs(uint32_t limit, uint32_t duty, uint16_t frames, uint16_t rateQ8) {
    // This limit gets a fixed pause, whatever the duty and the frames are.
    if (limit == 0xFFFFFFFF)
        return 200;
    // Zero when the duty or the frame rate is, as when the caller has no frame data. The result is
    // then 0, of which FlashTimerStart makes one tick.
    const uint32_t divisor = duty * rateQ8;
    // The product wraps as the unsigned 32-bit arithmetic of the duty cycle does.
    return divisor == 0 ? 0 : static_cast<uint32_t>(frames * 25'600'000u) / divisor;
}

// Turns the first frame end into an event of its own, which moves the machine on to
// MainflashFrames; from there the frame ends are counted.
int C::FSMFlashMainFlash1FrameDone(void* self) {
    CaptureTraceMark(FWMARK_EVENT_MAIN_FLASH_AE_APPLIED);
    Self(self).FlashPost(kFlashEvFirstMainFrameDone);
    return 0;
}

// Opens the white-balance measurement of the main flash on the frame data and sets up the
// countdown of the lit frames that remain.
int C::FSMFlashMainFlash1Done(void* self) {
    C& c = Self(self);
    CaptureTraceMark(FWMARK_EVENT_MAIN_FLASH_AWB);
    sMetaData* meta = c.Meta(c.m_metaCurrent);
    if (meta) {
        meta->flash.frameValues[0] = c.m_flash.exposure.frameValues[0];
        meta->flash.frameValues[1] = c.m_flash.exposure.frameValues[1];
        meta->flash.awbPhase = eFlashPhase::MainFlash;
        meta->flash.flashValue = c.m_flash.request.flashValue;
        meta->flash.frameCount++;
    }
    // The strobe stays lit this many frames; the first is this one.
    const uint32_t lit = CStrobeDriver::strobe_hi_period_frames;
    // With 4 lit frames the count starts at 3; FSMFlashMainFlash2FrameDone takes it to 2, then to
    // 1, where the final frame is marked, and to 0, which ends the main flash.
    c.m_flash.mainFrames = static_cast<uint16_t>(lit > 0 ? lit - 1 : 0);
    // With 2 lit frames the count starts at 1 and the next frame end takes it straight to 0, past
    // the marking in FSMFlashMainFlash2FrameDone, so the final frame has to be marked here.
    if (c.m_flash.mainFrames == 1) {
        if (meta)
            meta->flash.flashFrame = 1;
        if (c.m_settings.quadraFullCapture != 0)
            c.FlashFullResRequest(false);
    }
    return 0;
}

// Counts the lit frames down at the frame ends in MainflashFrames. At 1 the final frame is marked
// and at 0 the event for the end is posted.
int C::FSMFlashMainFlash2FrameDone(void* self) {
    C& c = Self(self);
    sMetaData* meta = c.Meta(c.m_metaCurrent);
    // A strobe lit for one frame only has no frames left: the count does not wrap.
    if (c.m_flash.mainFrames > 0)
        c.m_flash.mainFrames--;
    if (c.m_flash.mainFrames == 1 && meta) {
        // A missing white balance is logged and the capture goes on. With quadraFullCapture set
        // its absence is not reported.
        if (!meta->awb.done && c.m_settings.quadraFullCapture == 0 &&
            c.DbgLevelGet() >= kDbgLevelError)
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "%s Missing AWB for the flash image. ",
                           c.Name());
        CaptureTraceMark(FWMARK_EVENT_MAIN_FLASH_TAKE_FINAL);
        meta->flash.aePhase = eFlashPhase::Off;
        meta->awb.done = 0;
        meta->flash.flashValue = c.m_flash.request.flashValue;
        meta->flash.flashFrame = 1;
    }
    // Kept apart from the block above because this request is made even when there is no frame
    // data.
    if (c.m_flash.mainFrames == 1 && c.m_settings.quadraFullCapture != 0)
        c.FlashFullResRequest(false);
    if (c.m_flash.mainFrames != 0) {
        if (meta)
            meta->flash.frameCount++;
        return 0;
    }
    CaptureTraceMark(FWMARK_EVENT_MAIN_FLASH_STOP);
    c.FlashPost(kFlashEvMainFramesDone);
    return 0;
}

// Switches the flash off, starts the cool-down and clears the sequence's marks from the frame
// data.
int C::FSMFlashMainFlash2Done(void* self) {
    C& c = Self(self);
    CaptureTraceMark(FWMARK_EVENT_MAIN_FLASH_OFF);
    sMetaData* current = c.Meta(c.m_metaCurrent);
    if (c.m_strobe) {
        // The LEDs cool down for as long as their duty cycle asks before the next flash.
        c.m_strobe->Standby(true);
        uint32_t limit = 0;
        uint32_t duty = 0;
        c.m_strobe->DurationGet(&limit, &duty);
        // Has to come before the frame data is cleared below, as the cool-down is worked out from
        // its frameCount.
        c.FlashTimerStart(FlashCooldownMs(limit, duty, current ? current->flash.frameCount : 0,
                                          current ? current->frameRateQ8 : 0));
    } else {
        // There are no LEDs to cool, so the timer event is posted directly and takes the machine
        // from Cooldown to Off.
        c.FlashPost(kFlashEvTimer);
    }
    if (c.m_sensor)
        c.m_sensor->FlashOutRequest(false);
    // Sets back the false that was requested for the final frame.
    if (c.m_settings.quadraFullCapture != 0)
        c.FlashFullResRequest(true);
    if (sMetaData* meta = current) {
        meta->flash.flashFrame = 0;
        meta->digitalFlash = false;
        meta->flash.frameCount = 0;
        meta->flash.aePhase = meta->flash.awbPhase = meta->flash.afPhase = eFlashPhase::Off;
        meta->flash.sequenceActive = 0;
        meta->flash.flashType = 0;
        meta->flash.flashValue = 0;
    }
    // A capture preparation that has waited so far is answered now, at the start of the cool-down;
    // one that arrives later is left to FSMFlashCooldownDone.
    c.m_flash.requestActive = false;
    c.CapturePrepareRelease();
    CaptureTraceMark(FWMARK_EVENT_FLASH_CAPTURE_DONE);
    return 0;
}
