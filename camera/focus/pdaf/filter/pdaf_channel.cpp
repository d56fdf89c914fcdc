/*
 * Runs phase-detection autofocus for one camera channel, from a frame's metadata to the output the
 * lens side reads. makeFrameInfo() gathers what a measurement needs; process() picks a scene
 * region, sizes a chunk of its tiles and starts a pooled task, and processFocusMap() does the like
 * for the focus map. A task finishes inside that call or later through handleSignal(); both ways
 * lead to processDone() or processDoneFocusMap(). m_tasks holds the work in flight: slot 0 for AFE
 * layouts, 1 for shift maps, 2 for the focus map. process() measures nothing until configure() has
 * succeeded, nor while the channel is suspended.
 */
#include "camera/focus/pdaf/filter/pdaf_channel.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "camera/common/util/isp_clock.h"
#include "camera/flow/services/CLensService.h"
#include "camera/flow/services/CMotionService.h"
#include "camera/flow/services/CNoiseModel.h"
#include "camera/focus/pdaf/control/pdaf_rect.h"
#include "camera/focus/pdaf/control/pdaf_region.h"
#include "camera/focus/pdaf/engine/pixel_engine_setup.h"
#include "camera/focus/pdaf/engine/sensor_descr.h"
#include "camera/focus/pdaf/engine/sensor_unit.h"
#include "camera/records/CPDAFResult.h"
#include "camera/records/sMetaData.h"
#include "kfx/core/CLogger.h"
#include "kfx/rtxc/CEnvironment.h"

namespace PDAF {

namespace {

// Milliseconds of the ISP time code. With no frequency it returns 0, which useShiftMap() reads as
// "no shift map seen", so a shift map's stamp then has no effect.
uint64_t IspClockMs() {
    const uint32_t frequency = IspTimestampFrequency();
    return frequency ? IspTimeCodeGet() * 1000ull / frequency : 0;
}

}  // namespace

// The channel's time is read through this pointer, so another clock can be put in its place for
// all channels at once.
uint64_t (*Channel::clockMs)() = IspClockMs;

// The focus-map support flag is settled here once; reset() leaves it alone, so it outlasts later
// resets.
Channel::Channel(uint64_t index) : m_index(index) {
    focusMapSupported = CEnvironment::instance && CEnvironment::instance->PlatformId() == 196;
    controller.minConf = 1500;
    controller.minValid = 4;
    reset();
}

// Asks the running tasks to stop. A task that does not report itself released keeps its slot, and
// process() answers kSkipBusy for that slot until handleSignal() frees it.
void Channel::abortSlots() {
    for (size_t s = 0; s < kSlots; s++) {
        if (!m_tasks[s])
            continue;
        bool released = false;
        m_tasks[s]->abort(released);
        if (released)
            freeSlot(s);
    }
}

// Fills the record that stands for "nothing measured". 9999 is the marker for an unknown lens
// position: process() tests for it and takes the defocus as 0 instead of computing with it.
void Channel::defaultOutput(ChannelOutput& out) const {
    out = {};
    out.frameInfo.channel = static_cast<uint8_t>(m_index);
    out.focusPos = 9999;
    out.focusFilterParam = 0xFFFF;
    out.roiIndex = -1;
    out.roiRects[0] = kDefaultRect;
}

// Returns the channel to its unconfigured start: configure() has to succeed again before process()
// measures. The suspended state is not touched, and a task that would not release at once still
// holds its slot afterwards.
void Channel::reset() {
    abortSlots();
    m_configured = false;
    m_sensor = {};
    afeWindow = {};
    intent = 1;
    m_lastShiftMapTime = 0;
    // History, index and sum go together: m_loadSum is the running total of the 256 entries, and
    // processDone() updates it by difference, so clearing one alone would leave the mean wrong for
    // good.
    std::memset(m_loadHistory, 0, sizeof m_loadHistory);
    m_loadIndex = 0;
    m_loadSum = 0;
    defaultOutput(m_output);
    result = {};
    scene.clear();
    behavior = {};
    behavior.focusingMode = CONTINUOUS;
    behavior.focusMethods[0] = static_cast<uint32_t>(FocusMethod::PDAF);
    behavior.focusMethods[1] = static_cast<uint32_t>(FocusMethod::CBAF_ONESHOT);
    behavior.lensMotionSpeedHint = 9;
    behavior.continuousMode.minOnTargetDurationToBeStable = 66;
    controller.reset();
    // The controller starts from this behavior at time 0, whereas focusNow() hands over a new one
    // with the current clock.
    controller.setFocusingBehavior(0, behavior);
    roiManager.intent = static_cast<int32_t>(intent);
    roiManager.categoryMask = 0x7;  // categories 0 to 2; 3 off
    focusRequest = false;
    debugMetadata.version = 0;
    focusMapActive = false;
    clearFocusMap();
    focusMapCursor = -1;
    m_flashFocusCanStart = 0;
    ignoreUpdates = false;
    noDataCount = 0;
}

// The record is stored even when it is incomplete. m_configured is true only with both a
// descriptor and a unit, and process() relies on that when it reads the descriptor's tuning
// without a null test.
bool Channel::configure(const Sensor& sensor) {
    m_sensor = sensor;
    if (sensor.descr && sensor.unit) {
        if (logging & 2) {
            sensor.descr->log(m_index);
            sensor.unit->log(m_index);
        }
        m_configured = true;
        return true;
    }
    if (logging & 2)
        CLogger::Print("PDAF:CH%zu %-10s Not found!\n", static_cast<size_t>(m_index), "SENSOR");
    // The record now lacks what a configured channel reads: it measures nothing until a complete
    // sensor comes.
    m_configured = false;
    return false;
}

// Like abortSlots(), but tells the caller whether the channel is idle: true when no slot is still
// held, false when at least one task must first signal its end.
bool Channel::abortTasks() {
    bool all = true;
    for (size_t s = 0; s < kSlots; s++) {
        if (!m_tasks[s])
            continue;
        bool released = false;
        m_tasks[s]->abort(released);
        if (released)
            freeSlot(s);
        else
            all = false;
    }
    return all;
}

// Returns true only for the call that changes the state, so a caller can pair it with one
// resume(). Running tasks are aborted on repeated calls too, but the scene is cleared on the first
// one alone, and only for a configured channel.
bool Channel::suspend(bool clearScene) {
    const bool was = m_suspended;
    m_suspended = true;
    abortSlots();
    if (!was && m_configured && clearScene)
        scene.clear();
    return !was;
}

// True if the channel was suspended before the call. Nothing is restarted here; the next process()
// call simply gets past the suspended test.
bool Channel::resume() {
    const bool was = m_suspended;
    m_suspended = false;
    return was;
}

// Unlike abortSlots(), this kills the tasks and frees their slots without waiting for a release,
// so no later signal is matched to them by handleSignal().
void Channel::stop() {
    for (size_t s = 0; s < kSlots; s++) {
        if (!m_tasks[s])
            continue;
        m_tasks[s]->kill();
        freeSlot(s);
    }
}

// Builds a focusing behavior from the command and passes it to the controller. On an unconfigured
// channel the behavior and intent are stored, but neither reaches the controller or the region
// manager, and no focus request is raised.
void Channel::focusNow(const sCIspCmdTovraChAFFocusNow& record) {
    const uint32_t captureIntent = record.captureIntent;
    // The command's numbering differs from the channel's: 0 becomes 1, while 1 and 2 become 0. A
    // value above 2 keeps the intent already in force.
    if (captureIntent <= 2)
        intent = captureIntent == 0 ? 1 : 0;
    behavior = {};
    const uint32_t scan = record.cbafMode;
    // The scan method comes second when PDAF is used and first when it is not. A scan mode other
    // than 1 or 2 gives NONE, so without PDAF both entries end up NONE.
    const FocusMethod kind = scan == 1   ? FocusMethod::CBAF_ONESHOT
                             : scan == 2 ? FocusMethod::CBAF_PEAKTRACKING
                                         : FocusMethod::NONE;
    if (record.usePdaf) {
        behavior.focusMethods[0] = static_cast<uint32_t>(FocusMethod::PDAF);
        behavior.focusMethods[1] = static_cast<uint32_t>(kind);
    } else {
        behavior.focusMethods[0] = static_cast<uint32_t>(kind);
        behavior.focusMethods[1] = static_cast<uint32_t>(FocusMethod::NONE);
    }
    if (record.lockWhenDone) {
        behavior.focusingMode = LOCK_WHEN_DONE;
        behavior.lockWhenDoneMode.timeLimit = record.timeLimit;
        behavior.lockWhenDoneMode.minScanCoverage = 100;
        behavior.lockWhenDoneMode.minOnTargetDurationToBeStable = 66;
    } else {
        behavior.focusingMode = CONTINUOUS;
        behavior.continuousMode.minOnTargetDurationToBeStable = 66;
    }
    behavior.lensMotionSpeedHint = record.lensMotionSpeedHint;
    if (m_configured) {
        roiManager.intent = static_cast<int32_t>(intent);
        controller.setFocusingBehavior(clockMs(), behavior);
        // Stays raised until takeResult() has passed it to the controller, so a request made while
        // frames are skipped is not lost.
        focusRequest = true;
    }
}

// Tells whether a shift map finished within the last 500 ms. With a stamp of 1000, a clock of 1499
// gives true and 1500 gives false; a stamp of 0 or one later than the clock gives false.
bool Channel::useShiftMap() const {
    const uint64_t now = clockMs();
    return m_lastShiftMapTime != 0 && m_lastShiftMapTime <= now && now - m_lastShiftMapTime < 500;
}

// The pointer leads to the channel's own record, which the next result overwrites; a caller that
// needs it longer has to copy it. Null when debugging is off, or the channel is unconfigured or
// suspended.
const Debug::Metadata* Channel::getDebug() const {
    return (debugFlags & 1) && m_configured && !m_suspended ? &debugMetadata : nullptr;
}

void Channel::getTrace(unsigned long variant, Trace::Channel& record) const {
    Trace::Channel::Set(&m_sensor, &roiManager, &scene, &controller, &result.frameInfo, &result,
                        variant, record);
}

// Works on a copy, so m_output keeps its sensor coordinates and its last result through a
// suspension. The rectangles given out are in thousandths of the readout window.
ChannelOutput Channel::getOutput() const {
    ChannelOutput out = m_output;
    // An unconfigured or suspended channel reports the unknown position and a negative move factor
    // instead of its last target. A configured one still shows its region, so the region does not
    // vanish from the caller's view during a suspension.
    if (!m_configured || m_suspended) {
        ChannelOutput d;
        defaultOutput(d);
        d.moveFactor = -1.0f;
        d.focusPosGoal = 9999;
        if (m_configured) {
            d.roiType = out.roiType;
            d.roiIndex = out.roiIndex;
            std::memcpy(d.roiRects, out.roiRects, sizeof d.roiRects);
        } else {
            d.roiType = 0;
        }
        out = d;
    }
    if (m_suspended) {
        out.roiRects[1] = {};
        out.roiRects[2] = {};
    }
    // A window narrower than 2 counts as 1, which keeps the divisions below defined for an empty
    // sensor record.
    const int64_t w = m_sensor.windowWidth < 2 ? 1 : m_sensor.windowWidth;
    const int64_t h = m_sensor.windowHeight < 2 ? 1 : m_sensor.windowHeight;
    for (Rect& r : out.roiRects) {
        // The 64-bit product keeps a large coordinate times 1000 from overflowing. With a window
        // 4000 wide at x = 100, a rectangle at x = 1100 and 2000 wide becomes 250 and 500. A
        // cleared rectangle lies before a window with a positive origin, and the clamp brings it
        // back to 0.
        const int64_t x = (static_cast<int64_t>(r.x) - m_sensor.windowX) * 1000 / w;
        const int64_t y = (static_cast<int64_t>(r.y) - m_sensor.windowY) * 1000 / h;
        const int64_t width = static_cast<int64_t>(r.width) * 1000 / w;
        const int64_t height = static_cast<int64_t>(r.height) * 1000 / h;
        // A rectangle outside a small window lands at the largest position, not a wrapped one.
        r = {static_cast<int32_t>(std::clamp<int64_t>(x, 0, INT32_MAX)),
             static_cast<int32_t>(std::clamp<int64_t>(y, 0, INT32_MAX)),
             static_cast<int32_t>(std::clamp<int64_t>(width, INT32_MIN, 1000)),
             static_cast<int32_t>(std::clamp<int64_t>(height, INT32_MIN, 1000))};
    }
    out.roiIndex = -1;
    return out;
}

// Collects in one record what the measurement and the filter need from the frame, its lens, flash,
// gains and noise. The parts that are not supplied stay zero from the initial clear. It also
// writes m_flashFocusCanStart, so it is not a pure conversion.
void Channel::makeFrameInfo(const sMetaData& metadata, const FrameInfo::AFE* afe,
                            const FrameInfo::FPC* fpc, const FrameInfo::ShiftMap* shiftMap,
                            FrameInfo& info) {
    info = {};
    info.channel = metadata.channel;
    info.frameNumber = metadata.frameNumber;
    info.frameIndex = static_cast<int32_t>(metadata.frameNumber);
    // The sensor configuration's sub-sampling factors count from 0 (1 when binned).
    info.scaleX = int32_t{metadata.binW} + 1;
    info.scaleY = int32_t{metadata.binH} + 1;
    // The lens controller's record nearest the end of the frame's read-out gives the frame its
    // lens: the record's position (a move's start), its target and its state, so a frame read
    // out during a move carries the move's state rather than a point along its plan, which the
    // lens itself need not keep to. Without one the frame is measured at the lens position its
    // focus record echoes.
    // Neither the movement record nor the frame's metadata names a flash-focus byte, a
    // focus-map request, a run mode or an inhibit flag: a frame is measured unless the main
    // flash lights it, a pre-flash starts no flash focus, the focus map is never asked for and
    // the frame states no focus method.
    info.lensPosition = metadata.af.lensPos;
    info.lensPositionGoal = static_cast<int16_t>(metadata.af.lensPos);
    if (CLensService* lens = CLensService::instance) {
        const uint32_t frequency = IspTimestampFrequency();
        // End of the read-out in clock ticks. At 31250000 Hz a read-out of 10000 us adds 312500
        // ticks; the product before the division already exceeds 32 bits, hence the widening.
        const uint64_t at =
            metadata.timestamp + uint64_t{metadata.readoutTimeUs} * frequency / 1000000;
        uint64_t before = 0, after = 0;
        bool extrapolate = true, found = false;
        _sLenPositionZ sample{};
        if (lens->GetLenZIndexByTs(at, &before, &after, &extrapolate, metadata.channel) == 0) {
            found = lens->GetLenZByIndex(before, &sample, metadata.channel) == 0;
            _sLenPositionZ next{};
            // Takes the later record only if it is strictly closer to the end of the read-out, or
            // if the earlier one could not be read. With records 300 ticks before and 100 after,
            // the later one wins; at equal distance the earlier one stays.
            if (after > before && lens->GetLenZByIndex(after, &next, metadata.channel) == 0 &&
                (!found || next.timestamp - at < at - sample.timestamp)) {
                sample = next;
                found = true;
            }
        }
        const bool lensValid = found && sample.valid != 0;
        const uint16_t position = found ? sample.start : 0;
        if (found && (logging & 2)) {
            const auto ms = [](uint64_t t) {
                return ClockToMicroSecondConvert(static_cast<uint32_t>(t)) / 1000.0;
            };
            CLogger::Print(
                "PDAF:CH%d %-10s #%08lld RVS: %.3f FVS: %.3f meta: %.3f valid: %d "
                "pos: %u\n",
                static_cast<int>(metadata.channel), "LENSSERV",
                static_cast<long long>(metadata.frameNumber), ms(sample.timestamp), ms(at),
                ms(metadata.timestamp), lensValid ? 1 : 0, static_cast<unsigned>(position));
        }
        // A record that was found but is not marked valid is logged and then ignored, leaving the
        // position taken from the metadata above.
        if (lensValid) {
            info.lensPosition = position;
            info.lensPositionGoal = static_cast<int16_t>(sample.target);
            info.lensState = static_cast<uint8_t>(sample.state);
        }
    }
    // The frame's crop of the sensor's output, on the array and within the readout window; an
    // empty one keeps its origin.
    const sCIspRect16& c = metadata.ispCrop;
    // The crop counts pixels of the binned output, so it is scaled by the binning before the
    // window's origin is added. With the window at 8, binning 2 and a crop at 100 of width 500,
    // the left edge is 208 and the right 1208, a width of 1000 if the window reaches that far.
    const int64_t left =
        std::max<int64_t>(m_sensor.windowX + int64_t{m_sensor.binningX} * c.x, m_sensor.windowX);
    const int64_t top =
        std::max<int64_t>(m_sensor.windowY + int64_t{m_sensor.binningY} * c.y, m_sensor.windowY);
    const int64_t right =
        std::min<int64_t>(m_sensor.windowX + int64_t{m_sensor.binningX} * (int64_t{c.x} + c.width),
                          int64_t{m_sensor.windowX} + m_sensor.windowWidth);
    const int64_t bottom =
        std::min<int64_t>(m_sensor.windowY + int64_t{m_sensor.binningY} * (int64_t{c.y} + c.height),
                          int64_t{m_sensor.windowY} + m_sensor.windowHeight);
    const bool empty = right <= left || bottom <= top;
    info.crop = {static_cast<int32_t>(left), static_cast<int32_t>(top),
                 empty ? 0 : static_cast<int32_t>(right - left),
                 empty ? 0 : static_cast<int32_t>(bottom - top)};

    const auto phase = static_cast<uint32_t>(metadata.flash.afPhase);
    // A false value here makes process() return kSkipBypassed and report the current lens position
    // as the goal.
    info.pdafActive = phase != 6;  // the main flash is not measured
    if (phase == 0 || phase == 2 || phase == 4) {
        info.flashState = 2;  // PREFLASH
    } else {
        info.flashState = phase == 6 ? 3 : 0;  // STROBE, OFF
        // Cleared before it is copied into the record below, so the first frame outside the
        // pre-flash phases already carries 0.
        m_flashFocusCanStart = 0;
    }
    info.flashFocusCanStart = m_flashFocusCanStart;
    info.splitPd = metadata.splitPD.on;
    info.sifr = metadata.sifrConfig;

    const uint32_t frequency = IspTimestampFrequency();
    info.timestampMs = frequency ? metadata.timestamp * 1000 / frequency : 0;
    // Both gains are 8.8 fixed point: 512 and 256 give 2.0 times 1.0.
    info.sensorGain = (metadata.ae.analogGain / 256.0f) * (metadata.ae.sensorDigitalGain / 256.0f);

    // The noise model's coefficients are 16.16; a camera without one measures with the defaults.
    const CNoiseModel::sCamera* noise =
        CNoiseModel::instance ? CNoiseModel::instance->SensorNoiseModelGet(metadata.channel)
                              : nullptr;
    if (!noise)
        CLogger::Print("*WARNING*: PDAF noise model not found for channel %d\n",
                       static_cast<int>(metadata.channel));
    // A model with all three coefficients at 0 is treated like a missing one. The third
    // coefficient also feeds the low-light test in getPowerParams(), where 0 would make any gain
    // look noiseless.
    if (noise && (noise->modelA.K || noise->modelA.A || noise->modelA.B)) {
        info.noiseCoef[0] = noise->modelA.K / 65536.0f;
        info.noiseCoef[1] = noise->modelA.A / 65536.0f;
        info.noiseCoef[2] = noise->modelA.B / 65536.0f;
    } else {
        info.noiseCoef[0] = 1.0f;
        info.noiseCoef[1] = 1.0f;
        info.noiseCoef[2] = 0.1f;
    }
    const uint32_t digital = metadata.ae.digitalGain;
    const uint32_t isp = metadata.ae.ispGain;
    // The product of two 8.8 gains has 16 fraction bits: 256 times 512 over 65536 is 2.0. If
    // either is 0 the gain is taken as 1.0 and not as 0, which would hide the noise from the
    // low-light test.
    info.ispGain =
        digital && isp ? static_cast<float>(digital) * static_cast<float>(isp) / 65536.0f : 1.0f;
    info.exposureTime = metadata.ae.exposureUs / 1000.0f;
    info.frameRate = metadata.frameRateQ8;
    info.lux = metadata.ae.luxEstimate;
    // `aeParam0` and `aeParam1` are the exposure loop's two control values (signed 8.8) over 256.
    // The applied exposure record carries no such pair and nothing writes one, so both stay 0 and
    // the kernel's flare limit is read at the start of its curve.

    _sVector3d gravity{};
    if (CMotionService::instance &&
        CMotionService::instance->GetGravityByTs(0, &gravity, false) == 0)
        for (int i = 0; i < 3; i++) {
            const float c = (&gravity.x)[i];
            // Angle between gravity and each axis, in degrees: a component of 0 gives 90, one of 1
            // gives 0. Rounding can push a unit component just past 1, where acos would return
            // NaN, hence the clamp. Without a gravity reading the angles stay 0.
            info.gravityAngle[i] = std::acos(std::clamp(c, -1.0f, 1.0f)) * 180.0f / 3.14159f;
        }

    if (afe)
        info.afe = *afe;
    if (fpc)
        info.fpc = *fpc;
    if (shiftMap)
        info.shiftMap = *shiftMap;
}

void Channel::logSkip(const FrameInfo& info, const char* reason) const {
    if (logging & 2)
        CLogger::Print("PDAF:CH%d %-10s #%08lld (%s)\n", static_cast<int>(info.channel), "DMARECV",
                       static_cast<long long>(info.frameNumber), reason);
}

// Starts one measurement for the frame, or returns the reason it was skipped. The tests that need
// no resources come first, so a skipped frame takes neither a region nor a task. kProcessDone
// means the result is already in m_output; after kProcessPending it comes through handleSignal().
uint32_t Channel::process(const FrameInfo& info, unsigned kind, CBuffer** buffers,
                          PixelEngine::TaskPool& pool) {
    Rect visible, area;
    size_t slot;
    unsigned roiMode = 0;
    bool measure = false, correlation = false;
    if (kind <= kLayoutAfeDual) {
        visible = info.afe.visible;
        area = info.afe.coverage;
        roiMode = info.afe.mode;
        slot = 0;
        measure = true;
        // noDataCount is above 2 only after three results in a row without data; correlation is
        // then asked for whatever the power tuning says.
        correlation = noDataCount > 2;
    } else if (kind == kLayoutShiftMap) {
        visible = area = info.crop;
        // A separate slot lets a shift map run alongside an AFE measurement of the same channel.
        slot = 1;
    } else {
        logSkip(info, "skip, empty dmas");
        return kSkipEmptyDmas;
    }
    if (area.width < 1 || area.height < 1) {
        logSkip(info, "skip, empty dmas");
        return kSkipEmptyDmas;
    }
    if (m_suspended) {
        logSkip(info, "SUSPENDED");
        return kSkipSuspended;
    }
    if (!info.pdafActive || !m_configured) {
        // With goal and target equal to the present position, the output asks for no movement, and
        // the defocus computed from it for the next measured frame is 0.
        m_output.focusPos = info.lensPosition;
        m_output.focusPosGoal = info.lensPosition;
        m_output.targetPosition = static_cast<float>(info.lensPosition);
        logSkip(info, info.pdafActive ? "DISABLED" : "BYPASSED");
        return info.pdafActive ? kSkipDisabled : kSkipBypassed;
    }
    if (m_tasks[slot]) {
        logSkip(info, "skip, other task in progress");
        return kSkipBusy;
    }
    if (logging & (1u << 10))
        CLogger::Print("PDAF:CH%zu VISIBLE    [ %4d x %4d @ (%+5d, %+5d) ]\n",
                       static_cast<size_t>(m_index), visible.width, visible.height, visible.x,
                       visible.y);
    // The scene knows two intents, so anything other than video counts as photo here, while the
    // power tuning below looks at the intent itself.
    const Intent sceneIntent = intent == VIDEO ? VIDEO : PHOTO;
    Rect window{};
    scene.setRegions(m_sensor, sceneIntent, roiMode, visible, roiManager, window);
    // focusMapActive is the value processFocusMap() last set. While it is on, the window spans the
    // whole visible area instead of the one the scene chose.
    afeWindow = focusMapActive ? visible : window;
    Region* region = scene.getNextRegionToUpdate(area);
    if (!region) {
        logSkip(info, "skip, no region");
        return kSkipNoRegion;
    }
    PixelEngine::Task* task = pool.getTask(info.channel, info.frameNumber);
    Update* update = task ? task->getUpdate(true) : nullptr;
    if (!update) {
        logSkip(info, "skip, no task available in pool");
        return kSkipNoTask;
    }
    // The slot is filled before the run starts because handleSignal() finds a task only through
    // its slot. From here on each early exit that ends the task must free it.
    m_tasks[slot] = task;
    // Updates are reused with their tasks, so the former run's contents are wiped before the
    // fields are filled.
    std::memset(static_cast<void*>(update), 0, sizeof *update);
    const FocusTuning& tuning = m_sensor.descr->tuning;
    if (measure) {
        const bool local = pool.protocol == PixelEngine::kLocal || !pool.getRPC(false);
        // Distance still to go, in lens steps, from the last output. It steers the power level:
        // the farther from the target, the higher the level may be.
        const float defocus =
            m_output.focusPos == 9999
                ? 0.0f
                : std::fabs(static_cast<float>(m_output.focusPos) - m_output.targetPosition);
        // Power tunings exist for the video and photo intents; another intent measures with the
        // filter's own limits only.
        PowerTuning power{};
        if (intent < static_cast<uint32_t>(FocusTuning::kIntents))
            std::memcpy(&power, tuning.power[intent].bytes, sizeof power);
        int workload = 0;
        // Must precede the choice of the chunk, since the workload it yields limits how many tiles
        // the chunk takes. Correlation already switched on above stays on unless corrEnable
        // overrides it.
        getPowerParams(power, info, local, defocus, workload, correlation);
        update->chunk = region->getNextChunk(tuning.engine, workload);
    } else {
        // A shift map is not cut into chunks: the whole grid of the region goes into one update.
        update->chunk = {0, 0, region->grid.x, region->grid.y};
    }
    update->regionId = region->index;
    update->roi = region->roi;
    update->tileSize = region->tileSize;
    update->tileGrid = region->grid;
    // The frame's record is copied into the update because the result may be handled long after
    // the caller's `info` is gone.
    update->frame = info;
    update->sensorRect = region->getSensorRectForTiles(update->chunk);
    if (!UpdateSetup(m_sensor, kind, region->roiType, correlation, 0, roiManager.miniMap,
                     *update)) {
        // The frame's map cannot be laid onto the region's tiles: nothing is measured.
        task->setState(PixelEngine::Task::kFinalized);
        task->reset();
        freeSlot(slot);
        logSkip(info, "skip, no region");
        return kSkipNoRegion;
    }
    // The chunk covers just a part of the region, so the tiles outside it get no measurement from
    // this run. This follows UpdateSetup(), which prepares the context read here.
    if (update->chunk.width < region->grid.x || update->chunk.height < region->grid.y)
        region->setGainErrorsOutsideRect(update->chunk, update->context.output.flare);
    if (!task->process(kind, buffers)) {
        // A run the host failed was dropped at once and will never signal: the slot is free
        // for the next frame.
        if (task->state() == PixelEngine::Task::kFree)
            freeSlot(slot);
        return kProcessPending;
    }
    // The run finished within the call. The result has to be taken before the task is reset,
    // because the update belongs to the task.
    processDone(*update);
    task->setState(PixelEngine::Task::kFinalized);
    task->reset();
    freeSlot(slot);
    return kProcessDone;
}

// Switches the focus map on or off for this frame and, if its slot is free, measures the next part
// of it. True means the run was handed over and not finished here; false covers both "no run" and
// "finished at once".
bool Channel::processFocusMap(const FrameInfo& info, unsigned kind, CBuffer** buffers,
                              PixelEngine::TaskPool& pool) {
    const SensorDescr* descr = m_sensor.descr;
    const bool wanted = info.focusMapRequest && descr && descr->tuning.mapWidth >= 1 &&
                        descr->tuning.mapHeight >= 1 && info.afe.coverage.width >= 1 &&
                        info.afe.coverage.height >= 1;
    if (wanted && !focusMapSupported)
        CLogger::Error("WRN: ", __FILE_NAME__, __LINE__,
                       "focus map enabled but not supported by this device\n");
    focusMapActive = wanted && focusMapSupported;
    // A map left from before the switch-off would go on looking current, so it is dropped at once.
    if (!focusMapActive && focusMap.valid)
        clearFocusMap();
    // focusMapActive implies a descriptor, and it is tested first; the mode comparison that reads
    // the descriptor depends on this order.
    if (!focusMapActive || m_tasks[2] ||
        info.afe.mode != static_cast<uint32_t>(descr->tuning.mapAfeMode))
        return false;
    PixelEngine::Task* task = pool.getTask(info.channel, info.frameNumber);
    Update* update = task ? task->getUpdate(true) : nullptr;
    if (!update)
        return false;
    m_tasks[2] = task;
    std::memset(static_cast<void*>(update), 0, sizeof *update);
    update->frame = info;
    const FocusTuning& tuning = descr->tuning;
    const auto release = [&] {
        task->setState(PixelEngine::Task::kFinalized);
        task->reset();
        freeSlot(2);
    };

    // The map's area sits in the middle of the readout window: a 3000 wide map in a 4000 wide
    // window starts 500 in. It is then cut to what the AFE data covers.
    const Rect centred = {m_sensor.windowX + (m_sensor.windowWidth - tuning.mapWidth) / 2,
                          m_sensor.windowY + (m_sensor.windowHeight - tuning.mapHeight) / 2,
                          tuning.mapWidth, tuning.mapHeight};
    Rect roi{};
    Vector2 grid{}, tileSize{};
    GetTiling(m_sensor, info.afe.coverage, Intersect(centred, info.afe.coverage), FocusMap::kCells,
              roi, grid, tileSize);
    // The slot is already taken at this point, so giving up has to go through release(), or the
    // focus map would stay busy.
    if (grid.x < 1 || grid.y < 1) {
        release();
        return false;
    }
    // The override counts from 0: a positive value is the budget itself, 0 means the least budget
    // of 1, and a negative value leaves the choice to the tuning.
    const int workload = focusMapMaxWorkload > 0    ? focusMapMaxWorkload
                         : focusMapMaxWorkload == 0 ? 1
                                                    : tuning.mapWorkload;
    // With a budget smaller than the grid, one frame measures a part of the map, and
    // processDoneFocusMap() merges the parts. focusMapCursor lives across frames; reset() sets it
    // to -1.
    const Rect chunk = GetNextChunk(tuning.engine, grid, workload, focusMapCursor);

    // The chunk's tiles in pixels, inside the map's area.
    const int64_t tw = tileSize.x, th = tileSize.y;
    const int64_t left = chunk.x * tw > 0 ? roi.x + chunk.x * tw : roi.x;
    // The last tile may reach past the map's area and is cut there. With an area at 100 of width
    // 1000, tiles of 64 and a chunk of 12 tiles from tile 4, left is 356 and right is 1100 instead
    // of 1124, a width of 744.
    const int64_t right = std::min<int64_t>(roi.x + (chunk.x + chunk.width) * tw,
                                            static_cast<int64_t>(roi.x) + roi.width);
    const int64_t top = chunk.y * th > 0 ? roi.y + chunk.y * th : roi.y;
    const int64_t bottom = std::min<int64_t>(roi.y + (chunk.y + chunk.height) * th,
                                             static_cast<int64_t>(roi.y) + roi.height);
    Rect sub = {static_cast<int32_t>(left), static_cast<int32_t>(top),
                static_cast<int32_t>(right - left), static_cast<int32_t>(bottom - top)};
    if (sub.width <= 0 || sub.height <= 0)
        sub.width = sub.height = 0;
    if (logging & (1u << 9))
        CLogger::Print(
            "PDAF:CH%zu %-10s #%08lld [%04dx%04d @ (%04d, %04d) : %02dx%02d, "
            "%03dx%03d px] [SUB %04dx%04d @ (%04d, %04d) : %02dx%02d @ (%02d, %02d)]\n",
            static_cast<size_t>(m_index), "FOCUSMAP-", static_cast<long long>(info.frameNumber),
            roi.width, roi.height, roi.x, roi.y, grid.x, grid.y, tileSize.x, tileSize.y, sub.width,
            sub.height, sub.x, sub.y, chunk.width, chunk.height, chunk.x, chunk.y);

    // No scene region belongs to this update, so it carries -1 as its region.
    update->regionId = -1;
    update->sensorRect = sub;
    update->chunk = chunk;
    update->roi = roi;
    update->tileSize = tileSize;
    update->tileGrid = grid;
    // For both overrides a negative value means "use the tuning"; 0 is a real setting.
    const uint8_t merge = focusMapMergeMethod >= 0 ? static_cast<uint8_t>(focusMapMergeMethod)
                                                   : tuning.mapMergeMethod;
    const bool correlation =
        focusMapCorrEnable >= 0 ? focusMapCorrEnable != 0 : tuning.mapCorrelation != 0;
    if (!UpdateSetup(m_sensor, kind, DEFAULT, correlation, merge, roiManager.miniMap, *update)) {
        release();
        return false;
    }
    if (!task->process(kind, buffers)) {
        if (task->state() == PixelEngine::Task::kFree)
            freeSlot(2);  // the host failed the run: nothing will signal
        return true;
    }
    processDoneFocusMap(*update);
    release();
    return false;
}

// Merges a finished chunk into the stored map. Cells outside the chunk keep their older
// measurement, corrected for the lens movement since then, so the map can be built over several
// frames.
void Channel::processDoneFocusMap(const Update& update) {
    // The map may have been switched off while the run was pending; its result is then discarded.
    if (!m_sensor.descr || !focusMapActive) {
        if (focusMap.valid)
            clearFocusMap();
        return;
    }
    const PixelEngine::Context& context = update.context;
    // Factor from the engine's defocus to the cells' fixed point, in 1/256 of a lens step. A
    // defocusScale of 2 gives 128, so a defocus of 10 is stored as 1280. A scale of 0 is taken as
    // 1 to avoid the division.
    const float g = context.defocusScale != 0.0f ? 256.0f / context.defocusScale : 256.0f;
    const int64_t n = std::clamp<int64_t>(
        static_cast<int64_t>(std::max(update.tileGrid.x, 0)) * std::max(update.tileGrid.y, 0), 0,
        FocusMap::kCells);
    const auto s16 = [](double v) {
        // Rounded half away from zero; NaN gives 0.
        if (!(v == v))
            return int16_t{0};
        return static_cast<int16_t>(std::clamp<double>(std::round(v), -32768.0, 32767.0));
    };
    const auto u8 = [](double v) {
        return !(v == v) ? uint8_t{0} : static_cast<uint8_t>(std::clamp<double>(v, 0.0, 255.0));
    };
    if (focusMap.valid) {
        // If the grid has shrunk, the cells past its end would still hold the former grid's data,
        // so they are cleared.
        std::memset(static_cast<void*>(&focusMap.cells[n]), 0,
                    (FocusMap::kCells - n) * sizeof(FocusMap::Cell));
        // focusMap.lensPosition is still the former map's here; the difference must be taken
        // before it is overwritten below.
        const int lensMove =
            static_cast<int>(update.frame.lensPosition) - static_cast<int>(focusMap.lensPosition);
        if (lensMove != 0 && n > 0) {
            // A lens moved by 10 steps at a factor of 128 has used up 1280 of each stored defocus,
            // so a cell of 2000 becomes 720. The results saturate at the 16-bit limits instead of
            // wrapping.
            const int16_t shift = s16(static_cast<double>(g) * lensMove);
            for (int64_t i = 0; i < n; i++)
                focusMap.cells[i].defocus =
                    s16(static_cast<double>(focusMap.cells[i].defocus) - shift);
        }
    } else {
        std::memset(static_cast<void*>(focusMap.cells), 0, sizeof focusMap.cells);
    }

    Rect inChunk{}, inGrid{};
    // Gives the same set of tiles twice, in the chunk's coordinates for reading and in the grid's
    // for writing.
    GetValidUpdateSubset(update, update.tileGrid, inChunk, inGrid);
    const auto narrow8 = [](int32_t v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); };
    const auto narrow16 = [](int64_t v) {
        return static_cast<int16_t>(std::clamp<int64_t>(v, INT16_MIN, INT16_MAX));
    };
    const FrameInfo& frame = update.frame;
    focusMap.valid = 1;
    focusMap.frameIndex = static_cast<uint32_t>(frame.frameIndex);
    focusMap.lensPosition = frame.lensPosition;
    focusMap.windowWidth = static_cast<uint16_t>(m_sensor.windowWidth);
    focusMap.windowHeight = static_cast<uint16_t>(m_sensor.windowHeight);
    const Rect crop = frame.crop;
    // Positions are stored relative to the readout window, not to the sensor array, and saturate
    // at 16 bits.
    const int16_t cropWords[4] = {narrow16(static_cast<int64_t>(crop.x) - m_sensor.windowX),
                                  narrow16(static_cast<int64_t>(crop.y) - m_sensor.windowY),
                                  narrow16(crop.width), narrow16(crop.height)};
    std::memcpy(focusMap.crop, cropWords, sizeof cropWords);
    const int16_t roiWords[4] = {narrow16(static_cast<int64_t>(update.roi.x) - m_sensor.windowX),
                                 narrow16(static_cast<int64_t>(update.roi.y) - m_sensor.windowY),
                                 narrow16(update.roi.width), narrow16(update.roi.height)};
    std::memcpy(focusMap.roi, roiWords, sizeof roiWords);
    focusMap.tileSize[0] = static_cast<uint16_t>(std::clamp(update.tileSize.x, 0, 65535));
    focusMap.tileSize[1] = static_cast<uint16_t>(std::clamp(update.tileSize.y, 0, 65535));
    focusMap.grid[0] = narrow8(update.tileGrid.x);
    focusMap.grid[1] = narrow8(update.tileGrid.y);
    focusMap.validSubset[0] = narrow8(inGrid.x);
    focusMap.validSubset[1] = narrow8(inGrid.y);
    focusMap.validSubset[2] = narrow8(inGrid.width);
    focusMap.validSubset[3] = narrow8(inGrid.height);
    focusMap.shiftGain = context.shiftGain;
    focusMap.defocusScale = context.defocusScale;

    // Tiles come from the update row by row of the chunk and land in the map row by row of the
    // grid; a tile beyond either table is not written.
    const int64_t chunkColumns = update.chunk.width;
    for (int64_t r = 0; r < inGrid.height; r++)
        for (int64_t c = 0; c < inGrid.width; c++) {
            // With a chunk 8 wide and a subset at (1, 0) in it, row 2 and column 3 read tile 2 * 8
            // + 1 + 3 = 20. With the subset at (5, 2) in a grid 16 wide, the same tile lands in
            // cell 4 * 16 + 5 + 3 = 72.
            const int64_t from = (inChunk.y + r) * chunkColumns + inChunk.x + c;
            const int64_t to = (inGrid.y + r) * update.tileGrid.x + inGrid.x + c;
            if (from < 0 || from >= PixelEngine::kMaxTiles || to < 0 || to >= n)
                continue;
            const PixelEngine::Estimate& t = context.output.tiles[from].flow;
            FocusMap::Cell& cell = focusMap.cells[to];
            cell.defocus = s16(static_cast<double>(t.defocus) * g);
            // Rounds whole numbers up, so a small confidence does not vanish: 0 stays 0, 1 to 64
            // give 1, and 65 gives 2. The score below is treated the same way in steps of 8.
            cell.confidence = u8((static_cast<double>(t.confidence) + 63) / 64);
            cell.samples = u8((static_cast<double>(t.score) + 7) / 8);
            cell.valid = (t.flags >> 5) & 1;
            cell.untextured = t.flags & 1;
            cell.source = t.flags >> PixelEngine::kSourceShift;
            // Stored in steps of 1/800, rounded to the nearest: 0.1 gives 80, and errors from
            // about 0.319 up saturate at 255.
            cell.gainError = u8(static_cast<double>(t.gainError) * 800 + 0.5);
        }
    if (logging & (1u << 9)) {
        const int tw = update.tileSize.x, th = update.tileSize.y;
        CLogger::Print(
            "PDAF:CH%zu %-10s #%08lld [%04dx%04d @ (%04d, %04d) : %02dx%02d, "
            "%03dx%03d px] [SUB %04dx%04d @ (%04d, %04d) : %02dx%02d @ (%02d, %02d)]\n",
            static_cast<size_t>(m_index), "FOCUSMAP", static_cast<long long>(frame.frameNumber),
            focusMap.roi[2], focusMap.roi[3], focusMap.roi[0], focusMap.roi[1], focusMap.grid[0],
            focusMap.grid[1], tw, th, inGrid.width * tw, inGrid.height * th,
            focusMap.roi[0] + inGrid.x * tw, focusMap.roi[1] + inGrid.y * th, inGrid.width,
            inGrid.height, inGrid.x, inGrid.y);
    }
}

// Chooses the tile budget and whether to correlate, from the defocus, the mean load and the light.
// Later steps override earlier ones: power tuning, then the remote limit, then the two debug
// overrides. Without a power tuning the caller's values stand until those last steps.
void Channel::getPowerParams(const PowerTuning& power, const FrameInfo& info, bool local,
                             float defocus, int& workload, bool& correlation) {
    if (power.enabled) {
        const int last = std::max(1, static_cast<int>(power.levelCount)) - 1;
        int level = 0;
        // Level 0 serves a defocus within its own limit; otherwise the first level whose limit
        // covers it is taken, or the last. With limits 10, 50 and 200, a defocus of 60 gives level
        // 2.
        if (!(power.levels[0].defocus >= defocus)) {
            level = last;
            for (int i = 1; i < static_cast<int>(power.levelCount) && i < PowerTuning::kLevels; i++)
                if (!(power.levels[i].defocus < defocus)) {
                    level = i;
                    break;
                }
            // The level does not step down while the lens is still closing in. After level 2, a
            // defocus that fits level 1 is still measured at 2, and only one that fits level 0
            // ends the hold. A held level beyond a shorter table becomes its last one.
            if (level != 0 && level < m_lastPowerLevel)
                level = m_lastPowerLevel >= power.levelCount ? last : m_lastPowerLevel;
        }
        // An excessive mean load overrides both the defocus and the hold. The mean is in units of
        // 8 tiles, as processDone() records it.
        if (m_loadSum / 256 > power.loadLimit)
            level = 1;
        // The tuning holds five levels; a level beyond them is taken as the last one.
        level = std::min(level, PowerTuning::kLevels - 1);
        m_lastPowerLevel = level;
        const PowerTuning::Level* chosen = &power.levels[level];
        if (level <= 1) {
            const float noise = info.noiseCoef[2] * info.sensorGain * info.ispGain;
            // Either test can mark the frame as dark, and a tuning value of 0 turns that test off.
            const bool dark =
                (power.lowLightNoise != 0.0f && noise >= power.lowLightNoise) ||
                (power.lowLightFrameRate != 0 && info.frameRate <= power.lowLightFrameRate);
            if (dark) {
                chosen = &power.lowLight;
                // No level is below -1, so the next frame chooses its level without being held.
                m_lastPowerLevel = -1;
            }
        }
        workload = chosen->workload;
        correlation = correlation || chosen->correlation != 0;
    }
    // The single-tile budget is the remote processor's: a run there shares its time with the
    // host's own work, so it measures the least chunk a frame. A local run keeps the tuning's
    // budget, which without a power tuning is the whole region in one frame.
    if (!local)
        workload = 1;
    // Applied after the remote limit, so an override above 1 also enlarges the chunks of remote
    // runs.
    if (maxWorkload >= 1)
        workload = maxWorkload;
    // Has the last word on correlation, even over the request made after three results without
    // data.
    if (corrEnable >= 0)
        correlation = corrEnable != 0;
}

// Offers the signal to the tasks in turn. True means one of them claimed it, so the caller need
// not look further; outputReady is set only if that task finished. A task that claims the signal
// without being done or released keeps its slot for a later one.
bool Channel::handleSignal(long signal, bool& outputReady) {
    outputReady = false;
    for (size_t s = 0; s < kSlots; s++) {
        PixelEngine::Task* t = m_tasks[s];
        if (!t)
            continue;
        bool done = false, released = false;
        if (!t->handleSignal(signal, done, released))
            continue;
        if (done) {
            if (Update* u = t->getUpdate(true)) {
                if (s < 2)
                    processDone(*u);
                else
                    processDoneFocusMap(*u);
            }
            t->setState(PixelEngine::Task::kFinalized);
            t->reset();
            freeSlot(s);
            outputReady = true;
        } else if (released) {
            // Released without being done: an aborted run ends here, and its slot is freed with no
            // result taken.
            freeSlot(s);
        }
        return true;
    }
    return false;
}

// Books the run's load, then decides whether its result reaches the filter.
void Channel::processDone(Update& update) {
    const uint64_t now = clockMs();
    const uint32_t tiles =
        static_cast<uint32_t>(std::max(0, update.chunk.width) * std::max(0, update.chunk.height));
    bool run = false;
    const uint32_t kind = update.context.layout;
    if (kind <= kLayoutAfeDual) {
        // On split-PD frames an AFE result gives way to a recent shift map and is dropped after
        // its load is counted. Once the shift maps stop coming for 500 ms, AFE results are used
        // again.
        run = update.frame.splitPd == 0 || !useShiftMap();
    } else if (kind == kLayoutShiftMap) {
        run = true;
        m_lastShiftMapTime = now;
    }
    // A correlated run counts double and a plain one once, while a shift-map run without
    // correlation counts nothing and does not advance the history.
    const uint32_t factor =
        update.context.refine ? 2 : (update.context.shiftMapEnable == 0 ? 1 : 0);
    if (factor * tiles != 0) {
        // Rounded up to units of 8 tiles and capped at a byte: 100 correlated tiles give (200 + 7)
        // / 8 = 25.
        const uint8_t value =
            static_cast<uint8_t>(std::min<uint32_t>(255, (factor * tiles + 7) / 8));
        uint8_t& oldest = m_loadHistory[m_loadIndex % 256];
        // The entry about to be overwritten leaves the sum as the new one joins it, so the mean
        // needs no pass over the history. This happens before takeResult(), which reports the
        // mean.
        m_loadSum = m_loadSum - oldest + value;
        oldest = value;
        m_loadIndex++;
    }
    if (!run)
        return;
    takeResult(update, tiles, now);
}

// Brings a measurement into the scene, runs the controller on it and fills both m_output and
// `result`.
void Channel::takeResult(const Update& update, uint32_t tiles, uint64_t nowMs) {
    // A channel without a descriptor keeps its last result; only the filter's fields follow.
    if (const SensorDescr* descr = m_sensor.descr) {
        const FocusTuning& tuning = descr->tuning;
        const Intent sceneIntent = intent == VIDEO ? VIDEO : PHOTO;
        // Has to come before the controller runs, as the controller reads the scene's two results
        // that this update refreshes.
        scene.update(tuning, sceneIntent, update, weightMapEnable >= 0, ignoreUpdates);
        if (logging & 4)
            scene.info(m_index);
        // The assignment replaces the whole result, so the load and region fields have to be
        // filled in again afterwards.
        result = controller.run(tuning, focusRequest, sceneIntent, update.frame, scene.main.result,
                                scene.corr.result, static_cast<int32_t>(tiles), nowMs);
        m_output.frameInfo = result.frameInfo;
        m_output.status = static_cast<uint32_t>(result.status);
        m_output.moveFactor = result.moveFactor;
        m_output.focusPos = static_cast<uint16_t>(result.focusPos);
        m_output.focusPosGoal = static_cast<uint16_t>(result.focusPosGoal);
        m_output.targetPosition = result.targetPosition;
        m_output.minStep = static_cast<uint16_t>(std::clamp(result.minStep, 0, 0xFFFF));
        m_output.maxStep = static_cast<uint16_t>(std::clamp(result.maxStep, 0, 0xFFFF));
        m_output.focusFilterParam = result.focusFilterParam;
        std::memcpy(m_output.approachCurve, result.approachCurve, sizeof m_output.approachCurve);
        m_output.validPercent =
            static_cast<uint16_t>(std::min<uint32_t>(result.validPercent, 0xFFFF));
        m_output.auxPercent = static_cast<uint16_t>(std::min<uint32_t>(result.auxPercent, 0xFFFF));
        m_output.focusStable = result.focusStable;
        m_output.forcedTrigger = result.forcedTrigger;
        std::memcpy(m_output.searchPos, result.searchPos, sizeof m_output.searchPos);
        m_output.searchPosCount = result.searchPosCount;
        m_output.muteFocusHint = result.muteFocusHint;
        m_output.marginalTracking = result.marginalTracking;
        m_output.available = result.available;
        m_output.dataMissing = result.dataMissing;
    }
    m_output.workload = tiles;
    m_output.splitPdFrame = update.frame.splitPd != 0;
    m_output.flowMeasured = update.context.shiftMapEnable == 0;
    m_output.correlated = update.context.refine != 0;
    m_output.shiftMapMeasured = update.context.shiftMapEnable != 0;
    m_output.meanLoad = m_loadSum / 256;
    result.workload = tiles;
    result.splitPdFrame = m_output.splitPdFrame;
    result.flowMeasured = m_output.flowMeasured;
    result.correlated = m_output.correlated;
    result.shiftMapMeasured = m_output.shiftMapMeasured;
    result.meanLoad = static_cast<uint8_t>(std::min<uint32_t>(m_output.meanLoad, 255));
    // Without a trusted measurement only the region itself is reported.
    const Scene::InFocus& f = scene.inFocus;
    m_output.roiType = f.roiType;
    m_output.roiIndex = f.roiIndex;
    m_output.roiRects[0] = f.regionRect;
    m_output.roiRects[1] = f.inFocusRect;
    m_output.roiRects[2] = f.spare;
    // The region's type and first rectangle remain, so a reader can still show where focus is
    // being sought.
    if (result.status == kStatusNotAvailable || result.status == kStatusNoData ||
        result.status == kStatusPending) {
        m_output.roiRects[1] = {};
        m_output.roiRects[2] = {};
        m_output.roiIndex = -1;
    }
    result.roiType = m_output.roiType;
    result.roiIndex = m_output.roiIndex;
    std::memcpy(result.roiRects, m_output.roiRects, sizeof result.roiRects);
    // Counts results without data in a row and stops at 3, which is enough for the test in
    // process(); any other status starts it again at 0.
    noDataCount = m_output.status == kStatusNoData ? std::min(noDataCount + 1, 3u) : 0;
    // The controller has seen the request, so it must not restart focusing with the next result.
    focusRequest = false;
    if (debugFlags & 1)
        Debug::Metadata::Save(m_sensor, m_output.frameInfo, scene, &roiManager, &controller,
                              &result, 0, debugMetadata);
    else
        debugMetadata.version = 0;
}

}  // namespace PDAF
