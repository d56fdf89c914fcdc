/*
 * Runs a ranging radar as a repeating scan cycle and serves the host's reports, properties and
 * subscriptions. After bring-up, runScanCycle settles the mode, programs the chip, and then starts
 * a scan or waits for a timer to start it. The data-ready event or the scan time-out leads to
 * onScanComplete, which turns the chip's sums into range, presence and reports and enters
 * runScanCycle again. Host writes leave settings, requests and reprogram_ bits that a following
 * cycle picks up. Where both locks are held, lock_ is taken before statusLock_; keep that order,
 * since the reverse could deadlock.
 */
#include "sensorhub/proximity/radar/TambourService.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "kit/endpoints/statreport.h"
#include "kit/kernel/thread.h"
#include "sensorhub/framework/StaticObject.h"
#include "sensorhub/framework/VGLTarget.h"

namespace {

constexpr const char* kFile = "TambourService";

// The report descriptor: vendor page, then the five input reports 0xa0, 0xa2, 0xa1, 0xa3, 0xa4
// with their sizes in bits.
constexpr uint8_t kDescriptor[] = {
    0x06, 0x00, 0xFF, 0x95, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x0A, 0x08, 0x00,
    0xA1, 0x01, 0x09, 0xa0, 0x85, 0xa0, 0x76, 0x78, 0x01, 0x82, 0x22, 0x01,  // 376 bits
    0x09, 0xa2, 0x85, 0xa2, 0x76, 0x58, 0x04, 0x82, 0x22, 0x01,              // 1112
    0x09, 0xa1, 0x85, 0xa1, 0x76, 0x18, 0x04, 0x82, 0x22, 0x01,              // 1048
    0x09, 0xa3, 0x85, 0xa3, 0x76, 0x80, 0x01, 0x82, 0x22, 0x01,              // 384
    0x09, 0xa4, 0x85, 0xa4, 0x76, 0x20, 0x01, 0x82, 0x22, 0x01,              // 288
    0xC0};
static_assert(sizeof kDescriptor == 66);

// Feature reports: their value sizes and whether they are read or written. Ids that are written
// with no effect answer 0.
enum : uint8_t { kGet = 1, kSet = 2, kNoEffect = 4 };
// size counts the value alone, without the id byte in front of it: a get needs 1 + size bytes of
// room, and a set must bring exactly that many.
struct ReportRow {
    uint8_t id;
    uint8_t size;
    uint8_t access;
};
// Report 0xb2 has size 0 here because its length is not fixed: getReport and setReport take it
// from window[1], which report 0xb1 sets.
constexpr ReportRow kReports[] = {
    {0x40, 1, kGet | kSet}, {0x41, 2, kGet | kSet},   {0x42, 2, kGet | kSet},
    {0x43, 2, kGet | kSet}, {0x44, 1, kGet | kSet},   {0x45, 1, kGet | kSet},
    {0x46, 1, kGet | kSet}, {0x47, 18, kGet | kSet},  {0x48, 1, kGet | kSet},
    {0x49, 1, kGet},        {0x4a, 32, kGet},         {0x4b, 16, kGet},
    {0x4c, 1, kGet | kSet}, {0x4d, 1, kGet},          {0x4e, 5, kGet},
    {0x4f, 2, kGet | kSet}, {0x50, 1, kGet | kSet},   {0x51, 1, kGet | kSet},
    {0x52, 1, kGet | kSet}, {0x53, 1, kGet | kSet},   {0x54, 1, kGet | kSet},
    {0x55, 1, kGet | kSet}, {0x61, 35, kGet},         {0xa0, 1, kGet | kSet},
    {0xa1, 1, kSet},        {0xa2, 40, kGet},         {0xa3, 40, kGet},
    {0xa4, 1, kGet | kSet}, {0xb1, 2, kGet | kSet},   {0xb2, 0, kGet | kSet},
    {0x60, 4, kSet},        {0xb4, 0, kSet},          {0xb5, 1, kSet},
    {0xb6, 2, kGet | kSet}, {0xc0, 144, kGet | kSet}, {0xc1, 88, kGet},
    {0xc2, 3, kGet},        {0xe0, 63, kGet},         {0xe1, 17, kGet},
    {0xf0, 6, kGet},        {0xf1, 2, kGet},          {0xf2, 8, kGet},
    {0xf3, 2, kGet},
};

// An unknown id gives nullptr, so callers test the pointer before they look at the access bits.
const ReportRow* find_report(uint8_t id) {
    for (const ReportRow& r : kReports)
        if (r.id == id)
            return &r;
    return nullptr;
}

// setReport asks this before it looks at the table, so neither the access bits nor the length
// count for these ids: 0x49 is read-only in kReports, yet a write to it succeeds and changes
// nothing.
bool accepted_without_effect(uint8_t id) {
    return (id >= 0x56 && id <= 0x5f) || id == 0x49 || id == 0x4a || id == 0x4b || id == 0x4d ||
           id == 0x4e;
}

// Scan periods (µs) by mode - 2; 0 for modes without one.
constexpr uint32_t kPeriods[14] = {50000, 16667, 13333, 13333, 333333, 16667, 0,
                                   0,     0,     0,     0,     0,      0,     16667};
// Replaces the mode's own period while a client is subscribed to state events. Mode 6, for
// example, goes from 333333 µs to 16667 µs between scan starts.
constexpr uint32_t kSubscribedPeriod = 16667;

// These modes must be the ones with a period in kPeriods. A scanning mode with period 0 would
// start its next scan as soon as the last one ended, and would retry a failed start without a
// pause.
bool scanning(uint8_t mode) {
    return (mode >= 2 && mode <= 7) || mode == 15;
}

// The frame count of a report {exponent, mantissa}: (mantissa << exponent) + 1 frames, rounded
// down to even, at most 605. A large exponent is refused before it shifts.
bool frame_count_allowed(uint8_t exponent, uint8_t mantissa) {
    // A mantissa of 0 stays 0 under a shift of any length, so such a count is allowed even with an
    // exponent that is too large to shift by.
    if (exponent >= 16)
        return mantissa == 0;
    // {5, 18} gives 576 + 1 = 577, rounded down to 576, and is allowed; {5, 19} gives 608 + 1 =
    // 609, rounded down to 608, and is refused. With the exponent at most 15, the shifted mantissa
    // stays below 2^23, so 32 bits hold it.
    const uint32_t frames = ((uint32_t{mantissa} << exponent) + 1) & ~1u;
    return frames <= 605;
}

// The frames that the chip's frame count {exponent, mantissa} runs: (mantissa << exponent) + 1. A
// mantissa of 0 runs one frame whatever the exponent.
uint64_t scan_frames(uint16_t count) {
    // The low byte is the mantissa and the high byte the exponent, the order in which runScanCycle
    // packs them for the chip: 0x0512 is 18 << 5, plus 1, so 577 frames.
    const uint64_t mantissa = static_cast<uint8_t>(count);
    const uint32_t exponent = count >> 8;
    if (mantissa == 0)
        return 1;
    // Saturates before the shift can push mantissa bits out of 64 bits or reach a width for which
    // C++ defines no result. Callers turn the count into a float, so the saturated value does not
    // wrap there.
    return exponent >= 56 ? UINT64_MAX : (mantissa << exponent) + 1;
}

// The stack of the run loop that init creates. It is static because the loop goes on using it
// after init returns, and there is one of it, so two loops must not run from this code at once.
alignas(16) uint8_t g_loop_stack[4096];

}  // namespace

TambourTransport::TambourTransport(uint16_t pin) : pin_(pin) {
    SNX_irq_timer_setup(&pulse_, SNX_gpio_controller_for_pin(pin), SNX_gpio_pin_index(pin));
    rate_ = pulse_.value();
}

void TambourTransport::pause(uint32_t us) {
    PLX_scheduler_pause(us);
}

SNXStatus TambourTransport::configurePin(uint32_t mode) {
    return SNX_gpio_configure(pin_, mode);
}

// Returns as soon as the pulse has begun; its measured length is fetched later through pulseTicks.
// A pulse that is still active is left alone and the call answers busy.
SNXStatus TambourTransport::startPulse(uint32_t us) {
    if (pulse_.active)
        return kSNXErrorBusy;
    // High for the pulse, low after it.
    pulse_.pulseLength = us;
    pulse_.endLevel = 1;
    pulse_.start(1);
    return kSNXSuccess;
}

// False means that there is no measurement yet, and *ticks is then untouched. The comparison of
// end and start also keeps the unsigned subtraction from wrapping when the recorded end is older
// than the start. The result is in raw timer ticks, not in µs.
bool TambourTransport::pulseTicks(uint64_t* ticks) {
    if (pulse_.active || pulse_.endTime < pulse_.startTime)
        return false;
    *ticks = pulse_.endTime - pulse_.startTime;
    return true;
}

TambourSCMTransport::TambourSCMTransport(plx_dev_scm* sequencer, uint16_t commandSlot,
                                         uint16_t interruptSlot, uint16_t pin, RunLoopEvent& done)
    : TambourTransport(pin),
      device_(sequencer, VL62L0::kAddress8, commandSlot, interruptSlot, pin, 0),
      done_(done) {
    device_.configureDefault(0, nullptr);
    device_.configureDefault(1, nullptr);
}

// The read program is built once, on the first call that enables it; committed_ keeps later scans
// from adding the two steps again. From then on, enabling just starts the program and turns its
// interrupt on, and disabling stops it without discarding the steps.
void TambourSCMTransport::enableDataReady(bool on) {
    if (!on) {
        device_.stopReadProgram();
        return;
    }
    // One run per falling edge of the data-ready line: the status byte, then the scan.
    if (!committed_) {
        committed_ = true;
        device_.addStep(0x94, 1);
        device_.addStep(0x76, 30);
        device_.commitCommands({.callback = RunLoopEvent::signalHandler,
                                .argument = &done_,
                                .runs = 1,
                                .polarity = 0,
                                .entriesPerInterrupt = 1});
    }
    device_.startReadProgram();
    device_.enableInterrupt();
}

bool TambourSCMTransport::takeResult(uint8_t* statusAndResult, uint64_t* time) {
    // Entries left from an earlier edge are older than this scan: the last one is the scan's.
    bool taken = false;
    // Each read overwrites the buffer and the tick count, so after the loop both belong to the
    // newest entry. With no entry at all the result is false and *time keeps the caller's value.
    uint64_t ticks = 0;  // Of the sequencer's 24 MHz reference.
    while (device_.readResults(statusAndResult, &ticks))
        taken = true;
    // 24 ticks make one µs: 2,400,000 ticks become 100,000 µs. The fraction is dropped.
    if (taken)
        *time = ticks / 24;
    return taken;
}

// True takes the data-ready pin away from the read program and makes it an output; false must
// follow before the next scan, or the program has no edge to start it.
SNXStatus TambourSCMTransport::trimLine(bool output) {
    if (output)
        return configurePin(0x801);
    // The line back to the read program's trigger.
    device_.setInterval();
    return kSNXSuccess;
}

// Gain stages.

void TambourGainStages::derive() {
    // Caches the gain of each of the 19 automatic steps. It depends on counts, so it has to run
    // again whenever the stages are measured; TambourAutoGain::update works from these cached
    // values.
    for (uint32_t i = 0; i < 19; ++i)
        steps[i] = gainOf(kCodes[i]);
}

// Gains of the enabled stages add up: code 0x05 gives weight 0 times count 0 plus weight 2 times
// count 2. Code 0 gives a gain of 0, which is why the automatic gain guards its divisions.
float TambourGainStages::gainOf(uint8_t code) const {
    float g = 0;
    for (uint32_t i = 0; i < 8; ++i)
        if (code & (1u << i))
            g += kWeights[i] * static_cast<float>(counts[i]);
    return g;
}

// A greedy pick from stage 0 upwards: a stage is taken when its value still fits into what is left
// of the target, so the sum does not overshoot. With values of, say, 8, 4, 2, 1 and 0.5 and a
// target of 5, stage 1 leaves 1, stage 3 leaves 0, and the code is 0x0a. Rule 0 may use the first
// five stages, the other rules all eight. Stages with a value of 0 or less are skipped.
uint8_t TambourGainStages::search(float target, uint32_t rule, uint8_t gainValue) const {
    const uint32_t stages = rule == 0 ? 5 : 8;
    uint8_t code = 0;
    float left = target;
    for (uint32_t i = 0; i < stages; ++i)
        if (values[i] > 0 && values[i] <= left) {
            code |= static_cast<uint8_t>(1u << i);
            left -= values[i];
        }
    if (code)
        return code;
    // Reached when no stage fitted. Rule 2 then reads gainValue as a bit number, so 3 gives 0x08
    // and anything from 8 up gives 0; rule 0 falls back to stage 4 alone.
    if (rule == 2)
        return gainValue < 8 ? static_cast<uint8_t>(1u << gainValue) : 0;
    return rule == 0 ? 0x10 : 0;
}

// One turn of the automatic gain, run once per scan cycle with the sums of the last scan. It
// compares the level 3 * A1 + A2 with two limits, moves to a higher or lower step, and predicts
// the level there from the ratio of the step gains. The first turn after a restart returns the
// current step's code without judging the sums, because they were not taken under the restarted
// loop.
uint8_t TambourAutoGain::update(const TambourGainStages& g, float A1, float A2) {
    settled = true;
    if (firstCycle) {
        firstCycle = false;
        return TambourGainStages::kCodes[step];
    }
    const float level = 3 * A1 + A2;
    if (remeasure) {
        // After a step down, lastLevel holds the predicted level, and this measures how much of it
        // really arrived. A prediction of 10000 and a measurement of 8000 give 0.8, which lowers
        // the working limit in the same proportion. The clamp keeps the factor between 0.09 and 1.
        scale = lastLevel > 0 ? std::clamp(level / lastLevel, 0.09f, 1.0f) : 1.0f;
        remeasure = false;
    }
    const auto gain = [&](uint32_t j) { return g.steps[j]; };
    const auto safeRatio = [](float a, float b) { return b != 0 ? a / b : 0.0f; };
    // The highest level at which the next step up is still expected to stay below 18000. If the
    // next step doubles the gain, the limit is 9000 at a scale of 1. Step 18 is the last one and
    // has no successor, so its limit is 18000 times the scale.
    workingLimit =
        step < 18 ? scale * 18000 * safeRatio(gain(step), gain(step + 1)) : scale * 18000;
    if (level <= kUpperLimit && level < workingLimit && step < 18) {
        const float s0 = scale;
        uint32_t j = step;
        float e = level;
        // The climb tests a candidate after moving to it, so it takes at least one step. The stop
        // at step 18 has to come before gain(j + 1) is read, because steps has 19 entries and
        // index 18 is the last.
        for (uint32_t candidate = step + 1;; ++candidate) {
            j = candidate;
            e = safeRatio(gain(j) * level, gain(step));
            if (j > 17) {
                scale = 1.0f;
                break;
            }
            const float s = candidate == static_cast<uint32_t>(step) + 1 ? s0 : 1.0f;
            workingLimit = s * 18000 * safeRatio(gain(step), gain(j + 1));
            scale = 1.0f;
            if (!(e < workingLimit))
                break;
        }
        step = static_cast<uint8_t>(std::min<uint32_t>(j, 18));
        lastLevel = e;
        settled = false;
    } else if (level > kUpperLimit && step > 2) {
        uint32_t i = step;
        float e = level;
        // Goes down until the predicted level is within kUpperLimit, but not below step 2. From
        // step 3 the first candidate is already 2, and the walk ends there whatever the prediction
        // says.
        for (uint32_t candidate = step - 1;; --candidate) {
            i = candidate;
            e = safeRatio(gain(i) * level, gain(step));
            if (candidate < 3 || !(e > kUpperLimit))
                break;
        }
        step = static_cast<uint8_t>(i);
        lastLevel = e;
        settled = false;
        // Asks the next turn to compare the real level with the prediction stored in lastLevel;
        // without it, scale would not learn how far the step down missed.
        remeasure = true;
    } else {
        lastLevel = level;
    }
    return TambourGainStages::kCodes[step];
}

// The service.

SNXStatus TambourService::init(RunLoop*) {
    SNX_log(5, kFile, __LINE__, "Initializing Tambour!\n");
    PLX_lock_init(&lock_);
    PLX_lock_init(&statusLock_);
    // The chip is handed status_ further down, so the lock that guards it must be ready and
    // attached by then.
    status_.lock = &statusLock_;
    loop_ = RunLoop::create("prox", g_loop_stack, sizeof g_loop_stack, 14);
    SNX_timer_init(&scanTimer_);
    scanTimer_.init(scanEvent, this);
    SNX_timer_init(&coexTimer_);
    coexTimer_.init(scanEvent, this);
    SNX_timer_init(&scanTimeout_);
    scanTimeout_.init(scanTimeoutEvent, this);
    clients_.init(record);
    coex_.init(&coexTimer_);

    settings_ = Settings{};
    mode_ = 1;
    settings_.requestedMode = 1;
    clients_.sendMode(1);

    VGLTarget* target = VGL_get_target();
    I2CController* bus = target->i2cController(1);
    if (!bus) {
        SNX_log(3, kFile, __LINE__, "Failed to get I2C handle");
        return kSNXErrorGeneral;
    }
    // Both sources lead to the same handler, so a scan ends on the same path whether the processor
    // or the sequencer reads the chip. The pin is set before the transport is built, because the
    // sequencer's transport takes it from here.
    dataReady_.init(dataReadyEvent, this);
    dataReady_.pin = target->pin(1);
    sequencedReady_.init(dataReadyEvent, this);
    // A board whose radar bus has a sequencer lets it fetch each scan.
    PLX_dev* sequencer = target->busKind(1) == 0 ? target->sequencerDevice(0) : nullptr;
    if (sequencer) {
        // The transport and the chip are built in static storage, so they live as long as the
        // service and need no heap. A board without the bus returns above with chip_ still null,
        // and the report handlers test for that.
        static StaticObject<TambourSCMTransport> scm;
        transport_ = &scm.construct(static_cast<plx_dev_scm*>(sequencer),
                                    static_cast<uint16_t>(target->getCommandProgramSlot()),
                                    static_cast<uint16_t>(target->getInterruptProgramSlot()),
                                    dataReady_.pin, sequencedReady_);
    } else {
        static StaticObject<TambourI2CTransport> i2c;
        transport_ = &i2c.construct(bus, dataReady_);
    }
    static StaticObject<VL62L0> chip;
    chip_ = &chip.construct(*transport_, status_);
    SNX_log(5, kFile, __LINE__, "Tambour using %s", sequencer ? "SCM" : "I2C");
    return bringUp();
}

// Takes the chip from unknown to ready to scan, and stops at the first step that fails. Status bit
// 0x01 means that no chip answered and 0x02 that its self-test failed. Bit 0x08 is set on success
// too: it says that the built-in calibration is in use, and acceptCalibration clears it.
SNXStatus TambourService::bringUp() {
    const SNXStatus id = chip_->identify();
    SNX_log(5, kFile, __LINE__, "%s device %sfound.", "VL62L0", id ? "NOT " : "");
    if (id) {
        LockGuard guard(&statusLock_);
        status_.word |= 0x01;
        return kSNXErrorAbsent;
    }
    // Set before the remaining steps, so the register window of report 0xb2 stays usable for a
    // chip that answered but failed later in the bring-up.
    identified_ = true;
    SNXStatus s = chip_->reset();
    if (!s)
        s = chip_->clockSetup();
    if (!s)
        s = chip_->oscillatorOn();
    if (!s)
        s = chip_->fuseAccess(true);
    if (!s)
        s = chip_->readFuses(nullptr);
    if (!s)
        s = chip_->fuseAccess(false);
    if (!s)
        s = chip_->loadTrims();
    if (s)
        return s;
    const VL62L0Fuses& f = chip_->fuses();
    SNX_log(6, kFile, __LINE__, "rev ctrl: %x %x %x %x", f.identity[0], f.identity[1],
            f.identity[2], f.identity[3]);
    if (chip_->selfTest()) {
        LockGuard guard(&statusLock_);
        status_.word |= 0x02;
        return kSNXErrorDevice;
    }
    testData_[0] = static_cast<uint8_t>(f.testWord),
    testData_[1] = static_cast<uint8_t>(f.testWord >> 8);
    testData_[2] = f.testByte;
    testDataValid_ = f.testValid;
    std::memcpy(settings_.trimBlock, f.trimBlock, sizeof settings_.trimBlock);
    if (const SNXStatus m = chip_->measureStages(stages_.counts, stages_.values))
        return m;
    // The measured counts must be in place first: derive, the search for the fixed code and the
    // gain passed to the built-in calibration all work from them.
    stages_.derive();
    fixedCode_ = stages_.search(4.0f, 0, 0);
    rangeOffset_ = f.rangeOffset;
    {
        LockGuard guard(&statusLock_);
        status_.word |= 0x08;
    }
    calibration_ = Tambour_builtin_calibration(fixedCode_, stages_.gainOf(fixedCode_));
    detector_.setupModel(TambourModelBlock{}, SNX_get_current_timestamp());
    compression_.fit(calibration_);
    if (const SNXStatus c = chip_->configureScan())
        return c;
    // A failed threshold calibration does not fail the bring-up. Its time stamp stays old, so with
    // periodicThreshold on, a later scan cycle tries again.
    if (chip_->calibrateThreshold() == kSNXSuccess)
        lastThreshold_ = SNX_get_current_timestamp();
    lastTrim_ = SNX_get_current_timestamp();
    hostRequest_ = internalRequest_ = false;
    return kSNXSuccess;
}

// Adds the timers alone; the data-ready source follows in systemReady, once the kind of transport
// is known to matter.
SNXStatus TambourService::start(RunLoop*) {
    SNX_log(6, kFile, __LINE__, "%s:", "start");
    loop_->addSource(&scanTimer_);
    loop_->addSource(&coexTimer_);
    loop_->addSource(&scanTimeout_);
    return kSNXSuccess;
}

void TambourService::systemReady(RunLoop*) {
    // The index of each name is the number that residencyState returns, so the order, the entry
    // count of 11 and the upper bound in residency have to change together.
    static constexpr const char* kStates[] = {"OFF",      "ACT_ECE", "ACT_FULL", "LOW_ECE",
                                              "LOW_FULL", "PKT_ECE", "PKT_FULL", "MON_ECE",
                                              "MON_FULL", "TRIGGRD", "HIFREQ"};
    PLX_statreport_add_channel({.id = reinterpret_cast<uintptr_t>(record),
                                .name = "prox",
                                .group = "VGL Sensors",
                                .descriptor = 0x0100007900000000,
                                .entry_count = 11,
                                .kind = PLX_STATREPORT_STATES,
                                .value =
                                    [](void* self, uint32_t state, uint64_t* entries) {
                                        return static_cast<TambourService*>(self)->residency(
                                            state, entries);
                                    },
                                .argument = this,
                                .state_names = kStates});
    statistics_.setTarget(record);
    // The data-ready line: a falling edge, the interrupt off until a scan starts. Over the
    // sequencer the read program's completion is the event instead.
    dataReady_.triggerMode = GpioRunLoopEventSource::kFallingEdge;
    dataReady_.value = 0;
    loop_->addSource(transport_->sequenced() ? &sequencedReady_ : &dataReady_);
    coex_.setup(record);
    // Set last: processCommand turns subscriptions away until the data-ready source, the
    // statistics and the coexistence handling have been set up.
    ready_ = true;
}

SNXStatus TambourService::getProperty(uint32_t id, void* out, uint32_t* size, void* client) {
    if (id == 62) {
        if (!out || !size || *size < 17)
            return kSNXErrorBadArgument;
        std::memcpy(out, chip_ ? chip_->fuses().serial : "", 17);
        *size = 17;
        return kSNXSuccess;
    }
    return SNXService::getProperty(id, out, size, client);
}

SNXStatus TambourService::getPropertyByName(const char* name, void* out, uint32_t* size,
                                            void* client) {
    if (name && std::strcmp(name, "VGLSupportsAggregateStatistics") == 0)
        return SNX_reply_u32(out, size, 1);
    return SNXService::getPropertyByName(name, out, size, client);
}

SNXStatus TambourService::getReportDescriptor(void* out, uint32_t capacity, uint32_t* size) {
    if (!out || capacity < sizeof kDescriptor)
        return kSNXErrorTooShort;
    std::memcpy(out, kDescriptor, sizeof kDescriptor);
    if (size)
        *size = sizeof kDescriptor;
    return kSNXSuccess;
}

// The request is a single id byte, and the reply is that id followed by the value. *outSize holds
// the room on entry and the bytes written on success; on an error it keeps the caller's number.
SNXStatus TambourService::getReport(const void* data, uint32_t size, void* out, uint32_t* outSize,
                                    SNXMessageContext*) {
    if (!data || size != 1 || !out || !outSize)
        return kSNXErrorBadArgument;
    const uint8_t id = SNX_read<uint8_t>(data);
    const ReportRow* row = find_report(id);
    if (!row || !(row->access & kGet))
        return kSNXErrorUnsupported;
    const uint32_t valueSize = id == 0xb2 ? settings_.window[1] : row->size;
    if (*outSize < 1 + valueSize)
        return kSNXErrorOverrun;
    auto* reply = static_cast<uint8_t*>(out);
    reply[0] = id;
    uint32_t length = valueSize;
    if (const SNXStatus s = readReport(id, reply + 1, valueSize, &length))
        return s;
    *outSize = 1 + length;
    return kSNXSuccess;
}

// getReport has checked the room against the table's size, and nothing is checked again here, so a
// case must not copy more than its row in kReports allows. Values that a calibration or a mode
// request can replace while they are read are copied under lock_.
SNXStatus TambourService::readReport(uint8_t id, uint8_t* v, uint32_t capacity, uint32_t* length) {
    const Settings& s = settings_;
    const auto bytes = [&](const void* from, uint32_t n) {
        std::memcpy(v, from, n);
        *length = n;
        return kSNXSuccess;
    };
    switch (id) {
    case 0x40:
        return bytes(&s.ece, 1);
    case 0x41: {
        const uint8_t g[2] = {s.gainMode, s.gainValue};
        return bytes(g, 2);
    }
    case 0x42:
        return bytes(s.fullFrames, 2);
    case 0x43:
        return bytes(s.eceFrames, 2);
    case 0x44:
        return bytes(&s.profile, 1);
    case 0x45:
        return bytes(&s.periodicThreshold, 1);
    case 0x46:
        return bytes(&s.chirpSelect, 1);
    case 0x47:
        return bytes(s.trimBlock, 18);
    case 0x48:
        return bytes(&s.fallback, 1);
    case 0x49: {
        const uint8_t four = 4;
        return bytes(&four, 1);
    }
    case 0x4a: {
        const uint8_t zero[32] = {};
        return bytes(zero, 32);
    }
    case 0x4b: {
        const uint32_t w[4] = {50000, 50000, 50000, 50000};
        return bytes(w, 16);
    }
    case 0x4c:
        return bytes(&s.periodicTrim, 1);
    case 0x4d: {
        const uint8_t five = 5;
        return bytes(&five, 1);
    }
    case 0x4e: {
        const uint8_t b[5] = {3, 2, 1, 0, 3};
        return bytes(b, 5);
    }
    case 0x4f:
        return bytes(s.pairs, 2);
    case 0x50: {
        LockGuard guard(&lock_);
        return bytes(&s.requestedMode, 1);
    }
    case 0x51:
        return bytes(&s.reportMask, 1);
    case 0x52:
        return bytes(&s.reportEvery, 1);
    case 0x53:
        return bytes(&s.statusFormat, 1);
    case 0x54:
        return bytes(&s.drift, 1);
    case 0x55:
        return bytes(&s.quietRaw, 1);
    case 0x61: {
        const RadarCoexistenceSnapshot snapshot = coex_.lastSnapshot();
        return bytes(&snapshot, sizeof snapshot);
    }
    case 0xa0:
        return bytes(&s.options, 1);
    case 0xa2: {
        LockGuard guard(&lock_);
        return bytes(compression_.levels, 40);
    }
    case 0xa3: {
        LockGuard guard(&lock_);
        return bytes(compression_.fractions, 40);
    }
    case 0xa4:
        return bytes(&s.baselineTracking, 1);
    case 0xb1:
        return bytes(s.window, 2);
    // The length comes from the window, not from the table. The last argument of transfer is 1
    // here for a read and 2 in writeReport for a write.
    case 0xb2:
        *length = s.window[1];
        return chip_ && identified_ ? chip_->transfer(s.window[0], v, s.window[1], 1)
                                    : kSNXErrorAbsent;
    case 0xb6:
        return bytes(s.override, 2);
    case 0xc0:
        return bytes(calibrationRecord_, sizeof calibrationRecord_);
    case 0xc1: {
        LockGuard guard(&lock_);
        return bytes(&calibration_, sizeof calibration_);
    }
    case 0xc2:
        if (!testDataValid_)
            return kSNXErrorGeneral;
        return bytes(testData_, 3);
    // Fixed layout of 63 bytes: the range offset at 0, the amplitude scale at 4, the chip's
    // description in bytes 8 to 47, zeros in 48 to 50, and V1 to V3 at 51, which end at 51 + 12 =
    // 63. Without a chip the description stays 0.
    case 0xe0: {
        uint8_t b[63] = {};
        LockGuard guard(&lock_);
        const float scale = amplitudeScale_;
        std::memcpy(b, &rangeOffset_, 4);
        std::memcpy(b + 4, &scale, 4);
        if (chip_) {
            // The description from its trim block on: 18 trim bytes, 6 extra, the slot and
            // threshold base, identity, codes, corrections, floor, limit, 18 fine-trim bytes.
            const VL62L0Fuses& f = chip_->fuses();
            uint8_t* p = b + 8;
            std::memcpy(p, f.trimBlock, 18), p += 18;
            std::memcpy(p, f.extraBlock, 6), p += 6;
            *p++ = f.extraSlot;
            *p++ = f.thresholdBase;
            std::memcpy(p, f.identity, 4), p += 4;
            std::memcpy(p, f.oscillatorCodes, 4), p += 4;
            std::memcpy(p, f.corrections, 4), p += 4;
            *p++ = f.thresholdFloor;
            *p++ = f.trimBitLimit;
        }
        // V1-V3 of the calibration in use: the built-in one until a record is accepted.
        const float V[3] = {calibration_.V1, calibration_.V2, calibration_.V3};
        std::memcpy(b + 51, V, 12);
        return bytes(b, 63);
    }
    // Reading the serial goes to the chip itself, so it must not cut into a scan cycle: the
    // service has to be idle in mode 1. Mode 0 is refused as well, since the chip's power state
    // was changed on the way into it.
    case 0xe1: {
        if (mode_ != 1 || phase_ != kIdle)
            return kSNXErrorBusy;
        // Without its bus the chip was never built: there is nothing to read the serial from.
        if (!chip_)
            return kSNXErrorAbsent;
        char serial[18] = {};
        if (const SNXStatus st = chip_->readSerial(serial))
            return st;
        return bytes(serial, 17);
    }
    case 0xf0: {
        const uint8_t b[6] = {88, 0, 0, 0, 0, 0};
        return bytes(b, 6);
    }
    case 0xf1: {
        LockGuard guard(&statusLock_);
        return bytes(&status_.word, 2);
    }
    case 0xf2: {
        LockGuard guard(&statusLock_);
        return bytes(status_.counters, 8);
    }
    case 0xf3: {
        LockGuard guard(&statusLock_);
        return bytes(&status_.spare, 2);
    }
    default:
        (void)capacity;
        return kSNXErrorUnsupported;
    }
}

SNXStatus TambourService::setReport(const void* data, uint32_t size, void*, uint32_t* outSize,
                                    SNXMessageContext*) {
    if (outSize)
        *outSize = 0;
    if (!data || size < 1)
        return kSNXErrorBadArgument;
    const auto* bytes = static_cast<const uint8_t*>(data);
    const uint8_t id = bytes[0];
    if (accepted_without_effect(id))
        return kSNXSuccess;
    const ReportRow* row = find_report(id);
    if (!row || !(row->access & kSet))
        return kSNXErrorUnsupported;
    // The length has to match exactly, neither shorter nor longer: report 0x41 takes 3 bytes, the
    // id and two of value. writeReport relies on this and reads v without further length checks.
    const uint32_t expected = id == 0xb2 ? settings_.window[1] : row->size;
    if (size - 1 != expected)
        return kSNXErrorBadArgument;
    return writeReport(id, bytes + 1, expected);
}

// Split into two switches because of the locks. requestMode and acceptCalibration take lock_
// themselves, so their reports, and the ones that reach the chip, the dummy driver or the
// statistics flush, are handled before it is taken. The plain settings in the second switch are
// stored under lock_, and most take effect when a scan cycle next uses them.
SNXStatus TambourService::writeReport(uint8_t id, const uint8_t* v, uint32_t length) {
    Settings& s = settings_;
    switch (id) {
    case 0x50:
        return requestMode(v[0]);
    case 0xb2: {
        if (settings_.requestedMode != 1)
            return kSNXErrorLocked;
        // One protected register anywhere in the window refuses the whole write, before a single
        // byte has gone to the chip.
        for (uint32_t r = s.window[0]; r < uint32_t{s.window[0]} + s.window[1]; ++r)
            for (uint8_t p : VL62L0::kProtected)
                if (p == r)
                    return kSNXErrorNotWritable;
        return chip_ && identified_
                   ? chip_->transfer(s.window[0], const_cast<uint8_t*>(v), length, 2)
                   : kSNXErrorAbsent;
    }
    case 0x60:
        if (!dummy_) {
            if (v[3] >= 100)
                return kSNXErrorGeneral;
            static StaticObject<DummyKestrelDriver> dummy;
            dummy_ = &dummy.construct();
            dummy_->init(&coex_);
        }
        return dummy_->configure(v);
    case 0xc0:
        return acceptCalibration(v, length);
    case 0xb4: {
        LockGuard guard(&statusLock_);
        statistics_.flush();
        return kSNXSuccess;
    }
    default:
        break;
    }
    LockGuard guard(&lock_);
    switch (id) {
    case 0x40:
        s.ece = v[0];
        return kSNXSuccess;
    case 0x41: {
        if (v[0] > 4)
            return kSNXErrorBadArgument;
        // True when mode 4 is entered or left, but not when it is kept: 4 to 1 gives true, 4 to 4
        // and 1 to 2 give false. The chip's trim source depends on this mode, so the trim block is
        // then programmed again through bit 0x20.
        const bool mode4 = (s.gainMode == 4) != (v[0] == 4);
        s.gainMode = v[0], s.gainValue = v[1];
        reprogram_ |= 0x01;
        if (v[0] == 1)
            autoGain_.restart();
        if (mode4)
            reprogram_ |= 0x20;
        return kSNXSuccess;
    }
    case 0x42:
    case 0x43:
        if (!frame_count_allowed(v[0], v[1]))
            return kSNXErrorBadArgument;
        std::memcpy(id == 0x42 ? s.fullFrames : s.eceFrames, v, 2);
        return kSNXSuccess;
    case 0x44:
        if (v[0] > 3)
            return kSNXErrorBadArgument;
        // An unchanged profile sets no bit, which spares the chip the new setting and the extra
        // oscillator trim that runScanCycle may add to a profile change.
        if (v[0] != s.profile)
            reprogram_ |= 0x10;
        s.profile = v[0];
        return kSNXSuccess;
    case 0x45:
        s.periodicThreshold = v[0];
        return kSNXSuccess;
    case 0x46:
        s.chirpSelect = v[0];
        reprogram_ |= 0x04;
        return kSNXSuccess;
    case 0x47:
        std::memcpy(s.trimBlock, v, 18);
        if (chip_)
            std::memcpy(chip_->hostTrimBlock, v, 18);
        return kSNXSuccess;
    case 0x48:
        s.fallback = v[0];
        // Gain, chirp and register pairs are each chosen with the fallback setting in mind, so all
        // three are programmed again.
        reprogram_ |= 0x01 | 0x04 | 0x40;
        return kSNXSuccess;
    case 0x4c:
        s.periodicTrim = v[0];
        return kSNXSuccess;
    case 0x4f:
        std::memcpy(s.pairs, v, 2);
        reprogram_ |= 0x40;
        return kSNXSuccess;
    case 0x51:
        s.reportMask = v[0];
        return kSNXSuccess;
    case 0x52:
        s.reportEvery = v[0];
        return kSNXSuccess;
    case 0x53:
        if (v[0] > 1)
            return kSNXErrorBadArgument;
        s.statusFormat = v[0];
        return kSNXSuccess;
    case 0x54:
        s.drift = v[0];
        return kSNXSuccess;
    case 0x55:
        s.quietRaw = v[0];
        return kSNXSuccess;
    case 0xa0:
        s.options = v[0];
        return kSNXSuccess;
    case 0xa1:
        // Bit 0 restarts the detection: the next scan is forced to be a full one, and the excess
        // at this moment is kept so that the next cycle can push it as a statistic. Bit 1 forgets
        // the minimum level alone. Both may be set in one write.
        if (v[0] & 1) {
            forceFull_ = true;
            detector_.requestRestart();
            pendingSample_ = true;
            pendingValue_ = detector_.excess;
        }
        if (v[0] & 2)
            detector_.restartMinimum();
        if (v[0] & 1)
            statistics_.increment(20);
        return kSNXSuccess;
    case 0xa4:
        s.baselineTracking = v[0];
        return kSNXSuccess;
    // These limits also keep report 0xb2 in bounds, since its transfer length comes from
    // window[1]. {0xf0, 16} ends exactly at 256 and is accepted; {0xf1, 16} would reach 257 and is
    // refused.
    case 0xb1:
        // The window lies within the chip's 256 registers.
        if (v[1] < 1 || v[1] > 16 || uint32_t{v[0]} + v[1] > 256)
            return kSNXErrorBadArgument;
        std::memcpy(s.window, v, 2);
        return kSNXSuccess;
    case 0xb5:
        s.verbose = v[0];
        return kSNXSuccess;
    case 0xb6:
        std::memcpy(s.override, v, 2);
        return kSNXSuccess;
    default:
        return kSNXErrorUnsupported;
    }
}

// A record that fails the check sets its status bits and leaves the calibration in use untouched.
// An accepted one replaces the record, the derived values, the offsets of the current profile, the
// detector's model and the compression table under a single hold of lock_, so onScanComplete,
// which holds the same lock, works with the old set or the new one but not a mixture.
SNXStatus TambourService::acceptCalibration(const uint8_t* record, uint32_t size) {
    uint16_t bits = 0;
    if (const SNXStatus s = Tambour_check_calibration(record, size, &bits)) {
        LockGuard guard(&statusLock_);
        status_.word |= bits;
        return s;
    }
    RadarCalibrationRecord r;
    std::memcpy(&r, record, sizeof r);
    LockGuard guard(&lock_);
    std::memcpy(calibrationRecord_, record, sizeof calibrationRecord_);
    calibration_ = Tambour_derive_calibration(r, stages_.gainOf(r.fixedGainCode));
    calibrated_ = true;
    rangeOffset_ = calibration_.rangeOffsets[settings_.profile];
    amplitudeScale_ = calibration_.amplitudeScales[settings_.profile];
    detector_.setupModel(
        {calibration_.V1, calibration_.V2, calibration_.V3, calibration_.peak, calibration_.level},
        SNX_get_current_timestamp());
    compression_.fit(calibration_);
    {
        LockGuard status(&statusLock_);
        // Clears the marks of an earlier rejected record as well as the one for the built-in
        // calibration.
        status_.word &= static_cast<uint16_t>(~(0x04 | 0x08 | 0x20));
    }
    return kSNXSuccess;
}

// Modes 4 and 5 are missing from the allowed list because the scan cycle enters them by itself
// from mode 3 or 6. Repeating the requested mode succeeds without telling the clients. A real
// change is announced first and then left as a request for the cycle to carry out.
SNXStatus TambourService::requestMode(uint8_t mode) {
    static constexpr uint8_t kAllowed[] = {0, 1, 2, 3, 6, 7, 15};
    if (std::find(std::begin(kAllowed), std::end(kAllowed), mode) == std::end(kAllowed))
        return kSNXErrorBadArgument;
    if (mode == settings_.requestedMode)
        return kSNXSuccess;
    clients_.sendMode(mode);
    bool fire = false;
    {
        LockGuard guard(&lock_);
        settings_.requestedMode = mode;
        if (mode != mode_) {
            hostRequest_ = true;
            hostRequestMode_ = mode;
            // A scan in flight needs no wake-up: its completion runs the cycle, which finds the
            // request. In the other phases nothing might run soon, so the timer is signalled,
            // after the lock is released.
            fire = phase_ != kInFlight;
        }
    }
    if (fire)
        fireScanTimer();
    return kSNXSuccess;
}

void TambourService::fireScanTimer() {
    scanTimer_.signal();
}

// Only records of the service table are services: an address from a request is checked against
// them before the radar writes events to it.
bool TambourService::knownRecord(uint64_t address) const {
    // A matching record settles the answer at once: if it is disabled or has no object, it counts
    // as unknown.
    for (SNXServiceRecord& r : SNX_service_table())
        if (reinterpret_cast<uintptr_t>(&r) == address)
            return !(r.flags & kSNXRecordDisabled) && r.object;
    return false;
}

SNXStatus TambourService::processCommand(uint32_t message, const void* data, uint32_t size,
                                         void* reply, uint32_t* replySize) {
    if (!ready_) {
        SNX_log(3, kFile, __LINE__, "Tambour not ready yet!");
        return kSNXErrorNotReady;
    }
    if (message != 32)
        return SNXService::processCommand(message, data, size, reply, replySize);
    return subscribe(data, size, reply, replySize);
}

SNXStatus TambourService::subscribe(const void* data, uint32_t size, void* reply,
                                    uint32_t* replySize) {
    // The room is saved before *replySize is cleared, so that every early return below reports an
    // empty reply.
    const uint32_t capacity = replySize ? *replySize : 0;
    if (replySize)
        *replySize = 0;
    if (!data || size < 9)
        return kSNXErrorBadArgument;
    const uint8_t kind = SNX_read<uint8_t>(data);
    // Kinds above 1 are accepted and ignored, so a sender of another kind gets success and no
    // subscription.
    if (kind > 1)
        return kSNXSuccess;
    if (size < sizeof(RadarSubscription))
        return kSNXErrorBadArgument;
    const RadarSubscription r = SNX_read<RadarSubscription>(data);
    if (!knownRecord(r.client))
        return kSNXErrorBadArgument;
    auto* client = reinterpret_cast<SNXServiceRecord*>(static_cast<uintptr_t>(r.client));
    const uint8_t mask =
        kind == 0 ? TambourVGLClientManager::kStateEvents : TambourVGLClientManager::kModeEvents;
    // Checked before the client is added: otherwise a request with too small a buffer would fail
    // and still leave a subscription behind.
    if (kind == 1 && r.subscribe && (!reply || capacity < 2)) {
        SNX_log(3, kFile, __LINE__, "Output buffer too small");
        return kSNXErrorNoMemory;
    }
    const uint32_t before = clients_.countStateClients();
    if (r.subscribe) {
        if (const SNXStatus s = clients_.add(client, mask))
            return s;
    } else {
        clients_.remove(client, mask);
    }
    // A new subscriber to mode events gets the current mode in the reply, as the next event comes
    // only with the next change.
    if (kind == 1 && r.subscribe) {
        auto* out = static_cast<uint8_t*>(reply);
        out[0] = 1;
        out[1] = clients_.lastMode();
        *replySize = 2;
    }
    // Just the step from no state clients to some wakes the cycle, because it changes the period
    // and can turn mode 0 or 1 into mode 7. If a scan is in flight, its end picks up
    // subscriberArrived_ instead.
    if (before == 0 && clients_.countStateClients() > 0) {
        bool fire;
        {
            LockGuard guard(&lock_);
            subscriberArrived_ = true;
            fire = !(phase_ == kInFlight && scanning(mode_));
        }
        if (fire)
            fireScanTimer();
    }
    return kSNXSuccess;
}

// The scan cycle.

uint32_t TambourService::periodOf(uint8_t mode) const {
    if (const_cast<TambourVGLClientManager&>(clients_).countStateClients())
        return kSubscribedPeriod;
    // The table starts at mode 2, so mode 6 reads entry 4, 333333 µs. Modes below 2 and above 15
    // give 0 and do not touch the table.
    return mode >= 2 && mode - 2u < 14 ? kPeriods[mode - 2] : 0;
}

// Serves both scanTimer_ and coexTimer_, so a scan placed in a camera window starts on the same
// path as a periodic one.
void TambourService::scanEvent(void* self, RunLoopCallbackEvent*) {
    static_cast<TambourService*>(self)->onScanEvent();
}

// A scan still in flight long after it should have ended lost its data-ready edge (on the line
// or on the bus); nothing else would end it, and the cycle would wait for it for good. It ends as
// a failed read, and the cycle goes on. A time-out left from a scan that did end does nothing.
void TambourService::scanTimeoutEvent(void* self, RunLoopCallbackEvent*) {
    auto* s = static_cast<TambourService*>(self);
    if (s->phase_ != kInFlight || s->scanNumber_ != s->timeoutScan_)
        return;
    SNX_log(4, kFile, __LINE__, "Tambour scan %u: no data ready, ended", s->scanNumber_);
    s->status_.count(VL62L0Status::kReadFailure);
    s->chip_->enableDataReady(false);
    s->onScanComplete(false, SNX_get_current_timestamp());
}

// With a host request or a new subscriber the whole cycle runs again, since mode and settings may
// change. Otherwise the cycle has already prepared the chip and just the start is left. In the
// idle phase without a request, the event does nothing.
void TambourService::onScanEvent() {
    if (phase_ == kInFlight)
        return;
    bool request;
    {
        LockGuard guard(&lock_);
        request = hostRequest_ || subscriberArrived_;
    }
    if (!request) {
        // A scan start that failed left the cycle in phase 1: its retry comes here, after the
        // mode's period.
        if (phase_ == kWaiting || phase_ == kStarting)
            startScan();
        return;
    }
    runScanCycle();
}

uint8_t TambourService::residencyState(uint8_t mode) const {
    // Picks between neighbouring names: mode 3 gives state 1 with an ECE scan and state 2 with a
    // full one. Mode 15 has no state and returns 0xff.
    const uint8_t full = eceScan_ ? 0 : 1;
    switch (mode) {
    case 0:
    case 1:
        return 0;
    case 2:
        return 7 + full;
    case 3:
        return 1 + full;
    case 4:
        return 9;
    case 5:
        return 10;
    case 6:
        return 3 + full;
    case 7:
        return 5 + full;
    default:
        return 0xff;
    }
}

// Closes the running interval on the old state and opens one on the new. An entry is counted just
// when the state differs, so calling this for every scan does not inflate the counts. since is 0
// until the first call, which therefore adds no time.
void TambourService::enterResidency(uint8_t mode) {
    const uint8_t state = residencyState(mode);
    if (state == 0xff)
        return;
    LockGuard guard(&lock_);
    const uint64_t now = SNX_get_current_timestamp();
    if (residency_.since)
        residency_.time[residency_.state] += now - residency_.since;
    if (state != residency_.state)
        ++residency_.entries[state];
    residency_.state = state;
    residency_.since = now;
}

uint64_t TambourService::residency(uint32_t state, uint64_t* entries) {
    if (state > 10) {
        if (entries)
            *entries = 0;
        return 0;
    }
    LockGuard guard(&lock_);
    const uint64_t now = SNX_get_current_timestamp();
    if (residency_.since) {
        // The interval still running is added now and restarted, so the answer includes the time
        // up to this call and the next one does not count it twice.
        residency_.time[residency_.state] += now - residency_.since;
        residency_.since = now;
    }
    if (entries)
        *entries = residency_.entries[state];
    return residency_.time[state];
}

// Does the work that belongs to a change of mode. It has to run before runScanCycle stores the new
// mode, because it reads the old one from mode_. A chip that fails to change power sets a status
// bit, and the mode changes all the same.
void TambourService::transition(uint8_t target) {
    const uint8_t from = mode_;
    if (from == 0) {
        const SNXStatus s = chip_->setPower(false);
        if (s) {
            LockGuard guard(&statusLock_);
            status_.word |= s == kSNXErrorDevice ? 0x02 : 0x01;
        } else {
            // Leaving mode 0, the chip needs its scan configuration and threshold set up again
            // before the next scan.
            chip_->configureScan();
            if (chip_->calibrateThreshold() == kSNXSuccess)
                lastThreshold_ = SNX_get_current_timestamp();
        }
    }
    if (from == 4)
        dwellState_ = 2;
    if (target == 4)
        dwellTime_ = 0;
    if (target == 0) {
        const SNXStatus s = chip_->setPower(true);
        if (s) {
            LockGuard guard(&statusLock_);
            status_.word |= s == kSNXErrorAbsent ? 0x01 : s == kSNXErrorDevice ? 0x02 : 0x80;
        }
        // No scan will follow in mode 0 to clear the last state, so a state that is not 0 is
        // withdrawn here with a report of its own and the far range of 300.
        if (state_) {
            state_ = 0;
            range_ = 300.0f;
            sendStateReport();
            ++sequence_;
        }
    }
    if (scanning(from) && !scanning(target)) {
        present_ = nearFlag_ = false;
        // 0 stands for no earlier scan, so the first cycle after scanning resumes starts at once
        // and does not compute a due time from an old start.
        scanStart_ = 0;
    }
    if (!scanning(from) && scanning(target)) {
        // onScanComplete takes the first scan after a pause for its sums but gives it to neither
        // the detector nor the reports.
        firstScan_ = true;
        autoGain_.restart();
        forceFull_ = true;
    }
    // Remembers where to return when presence or the trigger ends. Going from 3 to 4 to 5 leaves
    // it at 3, so without presence the cycle goes from 5 back to 3.
    if (from != 4 && from != 5)
        previousMode_ = from;
    if (scanning(from) && scanning(target)) {
        // Moves between scanning modes that need a full scan next. Going from 6 to 2 or from 7 to
        // 3 forces one; from 2 to 3 or from 3 to 4 does not, and ECE scans may continue.
        const bool full = (target == 2 && (from == 3 || from == 4 || from == 6 || from == 7)) ||
                          ((target == 3 || target == 15) && (from == 6 || from == 7)) ||
                          ((target == 4 || target == 5) && from == 7) ||
                          (target == 6 && (from == 2 || from == 3 || from == 4 || from == 7));
        forceFull_ |= full;
    }
    // Measures the time from entering mode 3, out of a pause or out of modes 6 or 7, until mode 4
    // is reached, in ms as statistic 25. A detour through mode 5 keeps the measurement open; any
    // other move drops it.
    if (target == 3 && (!scanning(from) || from == 6 || from == 7)) {
        actOpen_ = true;
        actStart_ = SNX_get_current_timestamp();
    } else if (target == 4 && actOpen_) {
        statistics_.pushDistribution(
            25, static_cast<float>(SNX_get_current_timestamp() - actStart_) / 1000.0f);
        actOpen_ = false;
    } else if (target != 5) {
        actOpen_ = false;
    }
    enterResidency(target);
    if (settings_.requestedMode == 7)
        reportNextScan_ = true;
}

// To be called once per cycle, since in mode 1 it advances the automatic gain. Mode 0 searches all
// eight stages for the setting, mode 3 the first five, and mode 2 uses the setting as the code
// itself. In mode 1 an active fallback takes the calibration's fixed code and leaves the automatic
// gain where it was.
uint8_t TambourService::chooseGainCode() {
    switch (settings_.gainMode) {
    case 0:
        return stages_.search(settings_.gainValue, 2, settings_.gainValue);
    case 1:
        return fallbackActive_ ? calibration_.fixedCode
                               : autoGain_.update(stages_, derived_.A1, derived_.A2);
    case 2:
        return settings_.gainValue;
    case 3:
        return stages_.search(settings_.gainValue, 0, settings_.gainValue);
    default:
        return 0xff;
    }
}

// Sends the chosen gain on every call and the other groups when their bit is set: 0x20 the trim
// block, 0x04 the chirp, 0x40 the register pairs. trimSource is set before the trim block is
// applied, which depends on it.
void TambourService::applyReprogramming() {
    chip_->applySetting(VL62L0::kGain, gainCode_);
    if (reprogram_ & 0x20) {
        chip_->trimSource = settings_.gainMode == 4 ? 1 : 0;
        chip_->applySetting(VL62L0::kTrimBlock, 0);
    }
    // With the fallback setting on, an unstable baseline scans with the short chirp and, under a
    // calibration of kind 3, with the calibration's register pair enabled.
    const bool unstable = settings_.fallback && detector_.unstable;
    if (reprogram_ & 0x04)
        chip_->applySetting(VL62L0::kChirp, unstable || settings_.chirpSelect == 1 ? 1 : 8);
    if (reprogram_ & 0x40) {
        const bool fromCalibration = settings_.fallback && calibrated_ && calibration_.kind == 3;
        const uint8_t enable = fromCalibration ? uint8_t{unstable} : settings_.pairs[0];
        const uint8_t value = fromCalibration ? calibration_.pairValue : settings_.pairs[1];
        // One argument carries both bytes, the enable in the high one: enable 1 with value 0x2c is
        // sent as 0x12c.
        chip_->applySetting(VL62L0::kRegisterPairs, uint32_t{enable} << 8 | value);
    }
    // The profile's bit survives, because runScanCycle handles it afterwards, and then only in a
    // scanning mode; a profile written while idle waits for the first scan.
    reprogram_ &= 0x10;
}

// The unstable-baseline fallback (report 0x48) follows the detector's unstable-baseline flag while
// the setting is on, and is left when it is off. Each change re-programs the gain, the chirp and
// the register pairs; the end of a fallback restarts the automatic gain.
void TambourService::followFallback() {
    const bool active = settings_.fallback && detector_.unstable;
    if (active == fallbackActive_)
        return;
    fallbackActive_ = active;
    reprogram_ |= 0x01 | 0x04 | 0x40;
    if (!active)
        autoGain_.restart();
}

// The step between two scans, entered when a scan ends and when a request arrives. It derives a
// mode change from the last result, merges it with the requests, performs the transition, programs
// gain and settings, does due upkeep, and then starts the next scan, arms a timer for it, or goes
// idle.
void TambourService::runScanCycle() {
    phase_ = kCycle;
    if (mode_ >= 3 && mode_ <= 6) {
        // The last result moves between ACT, TRIGGRD and HIFREQ.
        uint8_t next = 0;
        // The trigger comes first and leads to mode 5 from any of modes 3 to 6. Without it, mode 5
        // falls back to 4 while something is present and to the remembered mode otherwise. next
        // stays 0 where nothing changes, as in mode 6 without a trigger.
        if (detector_.trigger)
            next = 5;
        else if (mode_ == 5)
            next = present_ ? 4 : previousMode_;
        else if (mode_ == 4 && !present_)
            next = previousMode_;
        else if (mode_ == 3 && present_)
            next = 4;
        if (next) {
            LockGuard guard(&lock_);
            internalRequest_ = true;
            internalRequestMode_ = next;
        }
    }
    bool hostRequest, internalRequest, arrived;
    uint8_t hostMode, internalMode;
    {
        LockGuard guard(&lock_);
        // Requests are copied and cleared under one hold of the lock, so one that arrives later
        // stays set for the next cycle and is not lost.
        hostRequest = hostRequest_, hostMode = hostRequestMode_;
        internalRequest = internalRequest_, internalMode = internalRequestMode_;
        arrived = subscriberArrived_;
        hostRequest_ = internalRequest_ = subscriberArrived_ = false;
        if (pendingSample_)
            statistics_.pushDistribution(26, pendingValue_);
        pendingSample_ = false;
    }
    uint8_t requested = mode_;
    if (internalRequest)
        requested = internalMode;
    // The host wins over the detector's own move: if the trigger asks for mode 5 while the host
    // asks for 1, the cycle goes to 1.
    if (hostRequest)
        requested = hostMode;
    // The bits that presence contributes to the reported state. In mode 3 presence shows as 1, and
    // with the near flag as 0x21; in a mode with 0 here, such as 15, presence does not show.
    presenceClass_ = requested == 2 || requested == 6   ? 2
                     : requested == 3 || requested == 4 ? 1
                     : requested == 7                   ? 16
                                                        : 0;
    const bool subscribed = clients_.countStateClients() > 0;
    // Mode 0 or 1 would give state clients no scans, so mode 7 runs in its place while there are
    // any.
    const uint8_t target = (requested == 0 || requested == 1) && subscribed ? 7 : requested;
    const bool transitioned = target != mode_;
    if (transitioned)
        transition(target);
    {
        LockGuard guard(&lock_);
        mode_ = target;
        if (mode_ == 4) {
            // Mode 4 runs the full detector about once per 100 ms and a trigger check in between.
            // With scans 13333 µs apart, one cycle sets the reference and state 0, the next seven
            // have ages of 13333 to 93331 µs and get state 1, and the eighth, at 106664 µs, resets
            // the reference.
            if (scanStart_ >= dwellTime_ && scanStart_ - dwellTime_ < 100000 && dwellState_ == 0)
                dwellState_ = 1;
            else if (!(scanStart_ >= dwellTime_ && scanStart_ - dwellTime_ < 100000))
                dwellTime_ = scanStart_, dwellState_ = 0;
        }
    }
    // Must precede the two calls below: it decides fallbackActive_, which the gain choice reads,
    // and sets the bits that applyReprogramming consumes.
    followFallback();
    gainCode_ = chooseGainCode();
    reprogram_ |= 0x01;
    applyReprogramming();
    if (scanning(mode_)) {
        bool profileChanged = false;
        if (reprogram_ & 0x10) {
            if (calibrated_) {
                // The calibration holds a range offset and an amplitude scale per profile.
                LockGuard guard(&lock_);
                rangeOffset_ = calibration_.rangeOffsets[settings_.profile];
                amplitudeScale_ = calibration_.amplitudeScales[settings_.profile];
            }
            chip_->applySetting(VL62L0::kProfile, settings_.profile);
            reprogram_ &= static_cast<uint16_t>(~0x10);
            profileChanged = true;
        }
        const uint64_t now = SNX_get_current_timestamp();
        // The threshold is calibrated again after 5 s. The time stamp moves on success alone, so a
        // failure is tried again in the next cycle.
        if (settings_.periodicThreshold && now - lastThreshold_ > 5000000) {
            if (chip_->calibrateThreshold() == kSNXSuccess) {
                lastThreshold_ = now;
                upkeep_ |= 1;
            }
        }
        // One trim for a new profile or an old trim.
        if (settings_.periodicTrim && (profileChanged || now - lastTrim_ > 10000000))
            trimNow();
        // An ECE scan needs the setting on and a mode other than 7, and state clients rule it out
        // except in mode 15. Then either the detector must have its baseline with no full scan
        // forced, or mode 4 must be between two full runs of the detector.
        eceScan_ = (mode_ == 15 || !subscribed) && mode_ != 7 && settings_.ece &&
                   ((!detector_.detection && !forceFull_) || (mode_ == 4 && dwellState_ == 1));
        const uint8_t* frames = eceScan_ ? settings_.eceFrames : settings_.fullFrames;
        chip_->applySetting(VL62L0::kFrameCount, uint32_t{frames[0]} << 8 | frames[1]);
        // transition has already entered the mode's state, but with the kind of the previous scan;
        // now eceScan_ is known and the ECE or FULL state can be told apart.
        enterResidency(mode_);
    }
    if (!scanning(mode_)) {
        phase_ = kIdle;
        return;
    }
    if (coex_.sessionOn()) {
        // In a projector session the next scan goes into a window of the camera's.
        phase_ = kWaiting;
        const uint16_t count = chip_->frameCount();
        const uint64_t frames = scan_frames(count);
        // The scan's length in µs: the clock factor times 6 * (N + 2^shift) per frame. With N =
        // 64, a shift of 4 and 577 frames, that is 480 * 577 = 276,960 times the factor. startScan
        // computes the same for its time-out, so the two have to stay alike.
        const float d = chip_->clockFactor() * 6 *
                        static_cast<float>(chip_->sampleCount() + (1u << chip_->shift())) *
                        static_cast<float>(frames);
        coex_.schedule(periodOf(mode_), static_cast<uint64_t>(d));
        return;
    }
    const uint64_t now = SNX_get_current_timestamp();
    if (!transitioned && !(arrived && subscribed) && scanStart_) {
        // Periods run from start to start, so the time spent on a scan and its reports does not
        // add up. In mode 3 a scan started at 1,000,000 and handled by 1,009,000 leaves 7,667 µs
        // to wait. After a mode change, for a new subscriber or when the time has passed, the scan
        // starts at once.
        const uint64_t due = scanStart_ + periodOf(mode_);
        if (due > now) {
            scanTimer_.interval = due - now;
            scanTimer_.periodic = 0;
            SNX_timer_start(&scanTimer_);
            phase_ = kWaiting;
            return;
        }
    }
    startScan();
}

// Starts the scan that runScanCycle has prepared. The phase becomes kInFlight only when the chip
// took the start; until then a data-ready event is ignored.
void TambourService::startScan() {
    phase_ = kStarting;
    if (!scanning(mode_))
        return;
    {
        LockGuard guard(&lock_);
        scanStart_ = SNX_get_current_timestamp();
        ++scanNumber_;
    }
    if (settings_.verbose)
        SNX_log(7, kFile, __LINE__, "Tambour scan %u start = %llu", scanNumber_,
                static_cast<unsigned long long>(scanStart_));
    // Enabled before the start, so that the edge of a very short scan is not missed.
    chip_->enableDataReady(true);
    const bool started = chip_->startScan() == kSNXSuccess;
    startAcknowledged_ = SNX_get_current_timestamp();
    coex_.storeSnapshot();
    if (started) {
        phase_ = kInFlight;
        // Four times the scan's own length from its frame count and clock, and 10 ms more.
        const uint16_t count = chip_->frameCount();
        const uint64_t frames = scan_frames(count);
        const float d = chip_->clockFactor() * 6 *
                        static_cast<float>(chip_->sampleCount() + (1u << chip_->shift())) *
                        static_cast<float>(frames);
        // Ties the time-out to this scan: if it fires after a later scan has begun, the numbers
        // differ and it does nothing.
        timeoutScan_ = scanNumber_;
        // A scan of 2,000 µs is given up after 4 * 2,000 + 10,000 = 18,000 µs.
        scanTimeout_.interval = 4 * static_cast<uint64_t>(d) + 10000;
        scanTimeout_.periodic = 0;
        SNX_timer_start(&scanTimeout_);
        return;
    }
    status_.count(VL62L0Status::kReadFailure);
    chip_->enableDataReady(false);
    // No frame follows a failed start; the scan timer tries again after the mode's period.
    scanTimer_.interval = periodOf(mode_);
    scanTimer_.periodic = 0;
    SNX_timer_start(&scanTimer_);
}

void TambourService::trimNow() {
    const SNXStatus s = chip_->trimOscillator();
    // Stamped whether the trim worked or not, so a failing trim is tried again after 10 s and not
    // in each cycle. Status bit 0x40 follows the latest outcome.
    lastTrim_ = SNX_get_current_timestamp();
    upkeep_ |= 2;
    LockGuard guard(&statusLock_);
    status_.word = static_cast<uint16_t>(s ? status_.word | 0x40 : status_.word & ~0x40);
}

uint32_t TambourService::dataReadyEvent(void* self) {
    auto* s = static_cast<TambourService*>(self);
    // The time of the interrupt on the pin serves as the scan's end unless onDataReady puts
    // another time in its place.
    uint64_t time = s->dataReady_.lastInterrupt;
    // A bus error reaches the read program too: with no scan in flight (a failed start) it ends
    // none.
    if (s->phase_ != kInFlight)
        return 0;
    // After a bus error the read program fetches what the chip still held from before: that
    // scan is not this one.
    const SNXStatus status = s->chip_->onDataReady(&s->frame_, &time, s->startAcknowledged_);
    // Not ready means that the event did not belong to this scan. The scan stays in flight, and a
    // later event or the time-out ends it; any other error ends it here as failed.
    if (status == kSNXErrorNotReady)
        return 0;
    s->onScanComplete(status == kSNXSuccess, time);
    return 0;
}

// Format 1 packs the low bytes of four counters. The other format puts the mode in the low byte,
// the frame's status above it, and flags for settings from bit 16 up: mode 3 with ECE on and a
// status of 0 is 0x00100003.
uint32_t TambourService::statusWord() {
    LockGuard guard(&statusLock_);
    uint32_t w;
    if (settings_.statusFormat == 1) {
        w = 0;
        for (int i = 0; i < 4; ++i)
            w |= uint32_t{static_cast<uint8_t>(status_.counters[i])} << (8 * i);
        return w;
    }
    w = mode_ | uint32_t{frame_.status} << 8 | uint32_t{settings_.fallback != 0} << 16 |
        uint32_t{settings_.periodicThreshold != 0} << 17 | uint32_t{settings_.drift != 0} << 18 |
        uint32_t{settings_.options != 0} << 19 | uint32_t{settings_.ece != 0} << 20 |
        uint32_t{settings_.periodicTrim != 0} << 21 | uint32_t{settings_.pairs[0] != 0} << 22 |
        uint32_t{upkeep_} << 24;
    // Reading the upkeep bits clears them, so a calibration or trim shows in the first report
    // built after it and not in the ones that follow.
    upkeep_ = 0;
    return w;
}

void TambourService::sendStateReport() {
    RadarStateReport r{};
    r.header.id = 0xa0;
    // The number is raised after all reports of a scan are out, so those reports share it and can
    // be matched by it.
    r.header.sequence = sequence_;
    r.header.status = statusWord();
    r.header.scanStart = scanStart_;
    r.state = state_;
    r.rangeMm = static_cast<uint16_t>(range_);
    r.A1 = derived_.A1;
    r.range = range_;
    r.minimumLevel = detector_.minimumLevel;
    r.baseline = detector_.baseline;
    r.acquisitionMean = detector_.firstEstimate().mean();
    r.detectorBits = detector_.bits;
    r.mode = mode_;
    SNX_service_notify_data(record, 0, SNX_get_current_timestamp(), &r, sizeof r);
}

// Report 0xa2: the detector's state after a scan.
void TambourService::sendDetectorReport(float G) {
    const TambourDetector& d = detector_;
    RadarDetectorReport r{};
    // Building the header calls statusWord, which clears the upkeep bits, so the order in which a
    // scan's reports are sent decides which one carries them.
    r.header = {0xa2, sequence_, 0, statusWord(), scanStart_};
    r.sigma = noise_, r.baseline = d.baseline, r.baselineSigma = d.baselineSigma;
    r.noiseBand = d.noiseBand, r.excess = d.excess, r.presenceThreshold = d.presenceThreshold();
    r.range = d.range, r.nearThreshold = d.nearThreshold(), r.farThreshold = d.farThreshold();
    r.G = G;
    r.countdown = d.countdown();
    const TambourDetector::Estimate& first = d.firstEstimate();
    const RadarAcquisitionSums sums{first.weightSum, first.weightedSum, first.scans,
                                    first.mean(),    first.sigma(),     0};
    std::memcpy(r.firstSums, &sums, sizeof sums);
    const TambourDetector::Estimate& second = d.secondEstimate();
    const float secondSums[2] = {static_cast<float>(second.weightSum),
                                 static_cast<float>(second.weightedSum)};
    std::memcpy(r.secondSums, secondSums, sizeof secondSums);
    r.secondMean = second.mean(), r.budget = d.budget(), r.reflectivity = d.reflectivity();
    r.detectorBits = d.bits;
    r.secondSigma = second.sigma(), r.minimumLevel = d.minimumLevel;
    r.nearFlag = nearFlag_ ? 1.0f : 0.0f;
    r.rangeThreshold = d.rangeThreshold();
    r.modelConstant = compression_.modelConstant;
    r.gainScale = d.gainScale;
    SNX_service_notify_data(record, 0, SNX_get_current_timestamp(), &r, sizeof r);
}

// Handles the end of a scan, good or bad, and keeps the cycle going. A good frame is turned into
// amplitudes and a range, passed to a detector path that depends on the mode, folded into the
// state and reported. All of that happens under lock_, so settings and calibration cannot change
// halfway. A failed or discarded scan skips to the end and still leads to the next cycle.
void TambourService::onScanComplete(bool success, uint64_t time) {
    phase_ = kResult;
    scanEnd_ = time;
    if (settings_.verbose)
        SNX_log(7, kFile, __LINE__, "Tambour scan %lu finish = %llu",
                static_cast<unsigned long>(scanNumber_), static_cast<unsigned long long>(time));
    bool used = false;
    // A scan that did not lie inside the projector's window is discarded, and not reported.
    if (success && coex_.sessionOn() && !coex_.accept(scanStart_, time)) {
        SNX_log(7, kFile, __LINE__, "Current scan @(%llu) overlapped with Kestrel, discarding!",
                static_cast<unsigned long long>(scanStart_));
        success = false;
    }
    if (success) {
        LockGuard guard(&lock_);
        const TambourScanConstants c{chip_->clockFactor(),
                                     chip_->sampleCount(),
                                     chip_->shift(),
                                     settings_.drift != 0,
                                     chip_->thresholdCode(),
                                     calibration_.referenceCode
                                         ? calibration_.referenceCode
                                         : static_cast<uint8_t>(chip_->fuses().thresholdFloor +
                                                                chip_->fuses().thresholdBase)};
        derived_ = Tambour_derive(frame_, c);
        // The sums in derived_ are kept even for a first scan that is dropped here, because the
        // automatic gain judges them in the cycle that follows.
        if (!firstScan_) {
            used = true;
            float a3Reference;
            std::memcpy(&a3Reference,
                        calibrationRecord_ + offsetof(RadarCalibrationRecord, a3Reference), 4);
            // The deviation from the calibrated reference in percent: 105 against 100 gives +5. A
            // reference of 0 is skipped, since it cannot be divided by.
            if (calibrated_ && a3Reference != 0)
                statistics_.pushDistribution(27, derived_.A3 / a3Reference * 100 - 100);
            // rangeOffset_ holds the fuses' offset until a record is accepted and the profile's
            // offset from then on. It is therefore passed in both places, and calibrated_ decides
            // which one counts.
            const TambourRangeInputs in{calibrated_ ? 0.0f : rangeOffset_,
                                        calibrated_,
                                        rangeOffset_,
                                        amplitudeScale_,
                                        settings_.options,
                                        calibration_.V1,
                                        calibration_.V2,
                                        calibration_.V3};
            const float reported = Tambour_reported_range(derived_.rawRange, derived_.A1c, in);
            const float S = derived_.A1c;
            // The ratio of the amplitudes, with hysteresis: low below 0.5, high again above 1.
            const float ratio = derived_.A2c > 0 ? S / derived_.A2c : S;
            // Between the two limits the flag keeps its value: a ratio that falls to 0.4 sets it,
            // a rise to 0.8 leaves it set, and 1.1 clears it.
            if (ratio < 0.5f)
                ratioLow_ = true;
            else if (ratio > 1.0f)
                ratioLow_ = false;
            const float n = static_cast<float>(chip_->chirpValue());
            // The scan's standard deviation, which falls with the square root of gain times
            // duration, so a scan four times as long has half the noise. With n = 1, A1c = 100,
            // A2c = 30, G = 1 and 1000 µs, it is the square root of 2 * (40 + 100) = 280, about
            // 16.7. The maximum keeps negative amplitudes away from the root, and without gain or
            // duration the result is 0.
            const float noise =
                frame_.G > 0 && derived_.duration > 0
                    ? std::sqrt(
                          std::max(0.0f, (n + 1) * ((n + 1) * derived_.A2c * 2 / 3 + derived_.A1c) *
                                             1000 / (frame_.G * derived_.duration * n)))
                    : 0.0f;
            noise_ = noise;
            const bool largeA2 = derived_.sum - derived_.A1 > 20000.0f;
            const float sumRatio = frame_.G > 0 ? derived_.sum / frame_.G : 0.0f;
            const TambourCompression::Result c =
                compression_.compressionLookup(sumRatio, derived_.A1c);
            const TambourDetector::Scan scan{scanStart_,
                                             S,
                                             derived_.A2c,
                                             reported,
                                             noise,
                                             eceScan_,
                                             ratioLow_,
                                             largeA2,
                                             fallbackActive_,
                                             settings_.baselineTracking != 0,
                                             mode_ >= 3 && mode_ <= 5,
                                             c.fraction};
            // In mode 7 the near detector alone decides presence, and the detector does not run.
            if (settings_.requestedMode == 7 || mode_ == 7) {
                present_ = near_.update(S, detector_.minimumLevel, detector_.gainScale, ratioLow_);
                nearFlag_ = present_;
                range_ = reported;
                if (reportNextScan_)
                    statistics_.pushDistribution(24, S);
                // As detector_.run is skipped in this mode, the minimum level is lowered here: S =
                // 500 with a noise of 10 allows at most 540. It follows the near test, so a scan
                // is judged against the minimum of earlier scans.
                if (!largeA2)
                    detector_.minimumLevel = std::min(detector_.minimumLevel, S + 4 * noise);
            } else if (mode_ == 4 && dwellState_ == 1) {
                // Between full runs just the trigger is looked for; presence, near flag and range
                // stay as the last full run left them.
                detector_.triggerCheck(scan);
            } else {
                // Runs before the detector, so the near test uses the minimum level from before
                // this scan.
                nearFlag_ = near_.update(S, detector_.minimumLevel, detector_.gainScale, ratioLow_);
                TambourDetector::Events events;
                detector_.run(scan, &events);
                present_ = detector_.present;
                range_ = detector_.range;
                if (events.unstable)
                    statistics_.increment(23);
                if (events.approachTimeout)
                    statistics_.increment(events.recentHistory ? 21 : 22);
                if (events.acquisitionKey)
                    statistics_.pushDistribution(events.acquisitionKey, events.acquisitionScans);
            }
            // HIFREQ keeps the state that it was entered with.
            uint16_t state = state_;
            // Presence and nearness are separate bits: a mode 6 scan with both gives 2 | 0x20 =
            // 0x22.
            if (mode_ != 5)
                state =
                    static_cast<uint16_t>((present_ ? presenceClass_ : 0) | (nearFlag_ ? 0x20 : 0));
            if (settings_.override[0])
                state = settings_.override[1];
            const bool changed = state != state_;
            state_ = state;
            // state_ has already been updated, so a change that the mask holds back is not
            // reported later as a change. reportNextScan_, in contrast, stays set until a report
            // has really been sent.
            if ((changed || settings_.reportEvery || reportNextScan_) &&
                (settings_.reportMask & 1)) {
                sendStateReport();
                SNX_log(7, kFile, __LINE__, "Detection state change = 0x%X", state);
                reportNextScan_ = false;
            }
            // The part of the return left after compression; dividing by it undoes the loss. A
            // fraction of 0.2 leaves 0.8, which raises a value by a quarter. At 0 or below, the
            // corrected values are reported as 0.
            const float keep = 1.0f - c.fraction;
            // Holds back reports 0xa1 to 0xa4 for the trigger-only scans of mode 4 when the
            // setting asks for it. The state report above is not affected.
            const bool quietRaw = mode_ == 4 && dwellState_ == 1 && settings_.quietRaw;
            if (!quietRaw && (settings_.reportMask & 0x04))
                sendDetectorReport(frame_.G);
            if (!quietRaw && (settings_.reportMask & 0x02)) {
                RadarRawReport a{};
                a.header = {0xa1, sequence_, 0, statusWord(), scanStart_};
                a.range = settings_.options & 0x10 ? detector_.range : reported;
                a.rawRange = derived_.rawRange, a.A1c = derived_.A1c, a.A2c = derived_.A2c;
                a.A1 = derived_.A1, a.A2 = derived_.A2, a.sum = derived_.sum;
                a.gainHigh = frame_.gainHigh, a.gainLow = frame_.gainLow;
                a.gainCode = chip_->gainCode(), a.trimCode = chip_->thresholdCode();
                a.frameCount = chip_->frameCount();
                a.scanDuration = derived_.duration;
                a.nominalFrequency =
                    static_cast<uint16_t>(chip_->fuses().nominalMHz[chip_->profile()] * 100);
                a.S0 = frame_.S0, a.S3 = frame_.S3, a.S1 = frame_.S1;
                a.S4 = frame_.S4, a.S2 = frame_.S2, a.S5 = frame_.S5;
                a.chirp = chip_->chirpValue(), a.oscillatorCode = chip_->oscillatorCode();
                a.S3Mean = derived_.S3Mean;
                a.correctedAmplitude = c.corrected, a.A3 = derived_.A3, a.fraction = c.fraction;
                const RadarCoexistenceSnapshot snapshot = coex_.lastSnapshot();
                std::memcpy(a.coexistence, &snapshot, sizeof snapshot);
                a.stateSubscribers = clients_.countStateClients() > 0;
                SNX_service_notify_data(record, 0, SNX_get_current_timestamp(), &a, sizeof a);
            }
            if (!quietRaw && (settings_.reportMask & 0x08)) {
                RadarCompressionReport q{};
                q.header = {0xa3, sequence_, 0, statusWord(), scanStart_};
                q.A1c = derived_.A1c, q.A2c = derived_.A2c, q.sumOverG = sumRatio;
                q.correctedAmplitude = c.corrected;
                q.A2cCorrected = keep > 0 ? derived_.A2c / keep : 0.0f;
                q.sumRatioCorrected = keep > 0 ? sumRatio / keep : 0.0f;
                q.fraction = c.fraction, q.level = c.level;
                q.gainHigh = frame_.gainHigh;
                SNX_service_notify_data(record, 0, SNX_get_current_timestamp(), &q, sizeof q);
            }
            if (!quietRaw && (settings_.reportMask & 0x10)) {
                RadarGainReport g{};
                g.header = {0xa4, sequence_, 0, statusWord(), scanStart_};
                g.one = 1;
                g.code = TambourGainStages::kCodes[autoGain_.step];
                g.step = autoGain_.step;
                g.remeasure = autoGain_.remeasure;
                g.upperLimit = TambourAutoGain::kUpperLimit;
                g.workingLimit = autoGain_.workingLimit;
                g.lastLevel = autoGain_.lastLevel;
                g.scale = autoGain_.scale;
                // Tells whether the automatic gain is steering. When it is 0, the step and limits
                // in this report are left from the last time the loop ran. Because the loop
                // advances in runScanCycle, after the reports, the step shown while it is active
                // is the one this scan used.
                g.loopActive = settings_.gainMode == 1 && !fallbackActive_;
                SNX_service_notify_data(record, 0, SNX_get_current_timestamp(), &g, sizeof g);
            }
            // State clients get full scans only. Their near detector is an object of its own, so
            // its on and off thresholds keep their own history, apart from the state that the host
            // sees.
            if (clients_.countStateClients() && !eceScan_) {
                clientNear_.update(S, detector_.minimumLevel, detector_.gainScale, ratioLow_);
                RadarStateReport r{};
                r.header.sequence = sequence_;
                r.header.scanStart = scanStart_;
                const uint8_t clientState = settings_.override[0]
                                                ? settings_.override[1]
                                                : static_cast<uint8_t>(clientNear_.on ? 0x10 : 0);
                clients_.sendState(r, clientState);
            }
        }
    }
    // First, failed and discarded scans use no number, so a gap in the sequence means a lost
    // report and not a dropped scan.
    if (used)
        ++sequence_;
    // Both flags cover a single scan. They are cleared before the next cycle, which reads
    // forceFull_ for its choice of scan and whose transition may set them again.
    firstScan_ = false;
    forceFull_ = false;
    // Called after lock_ is released, since the cycle takes it several times itself.
    runScanCycle();
}
