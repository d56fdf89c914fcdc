/*
 * Takes a speaker amplifier from power-up to service in timed steps, then turns graph transitions
 * and property writes into register accesses. ready() hands the configuration records to mAmp and
 * arms the supply-line timer; from there line completions and timers carry the sequence to
 * bringUp(), which sets mReady. State changes, setProperty() and the register dump are refused
 * until then. Timer steps, line completions, setAmpState() and the dump share the node's state and
 * the chip, so they hold mLock. Timers are reached through the abstract AmpTimers, which
 * SNXAmpTimers implements with run-loop sources.
 */
#include "sensorhub/audio/drivers/CS35L27AmpNode.h"

#include <cstring>

#include "sensorhub/audio/framework/AudioLog.h"
#include "sensorhub/framework/snx.h"

using namespace AmpProperties;

namespace {

constexpr const char* kLogSource = "CS35L27Handset12Device";
constexpr uint32_t kRst = platform::FourCC("Rst ");
constexpr uint32_t kInProgress = platform::FourCC("InPg");
constexpr uint32_t kDone = platform::FourCC("Done");
constexpr uint32_t kErr = platform::FourCC("Err ");
constexpr uint32_t kBottom = platform::FourCC("btm ");
constexpr uint32_t kPcmManager = platform::FourCC("pcmM");

// The register dump's ranges {start, count}.
constexpr uint32_t kDumpRanges[][2] = {
    {0x0, 5},    {0x20, 1},   {0xC00, 1},  {0xC08, 1},  {0x1C08, 1}, {0x2000, 15}, {0x2050, 1},
    {0x2404, 1}, {0x2810, 4}, {0x2850, 4}, {0x3000, 3}, {0x3010, 1}, {0x3020, 3},  {0x3800, 5},
    {0x3820, 6}, {0x3840, 4}, {0x4000, 1}, {0x4010, 8}, {0x4400, 2}, {0x4800, 1},  {0x5000, 1},
    {0x5400, 1}, {0x5800, 1}, {0x5C00, 3}, {0x5C10, 3}, {0x5C20, 1}, {0x6004, 5},  {0x6800, 4},
    {0x6C00, 5}, {0x7000, 1}, {0x7010, 1}, {0x7020, 6}, {0x7040, 3}, {0x7060, 3},  {0x7200, 7},
    {0x7230, 1}, {0x7250, 1}, {0x7258, 1}, {0x7400, 5}, {0x7858, 1}, {0x7C00, 2},  {0x7C10, 4},
    {0x7C30, 1}, {0x7C40, 1},
};

}  // namespace

// The board description is copied, but the records and the transition table it points to are not,
// so they must outlive the node, as must the timers held by reference.
CS35L27AmpNode::CS35L27AmpNode(uint32_t id, TovraVGLAudioPropertyTable& table, CS35L27Port* port,
                               const CS35L27Amp::Firmware& firmware, const AmpBoardDevice& board,
                               TovraVGLAudioResourceManager* manager, AmpTimers& timers,
                               AmpSupplyLine supplyLine)
    : TovraVGLAudioNode(id, kClass, table, true),
      mAmp(id, port, firmware),
      mBoard(board),
      mResourceManager(manager),
      mTimers(timers),
      mSupplyLine(supplyLine) {
    setValue(NodeProperties::kAttachable, 1);
    setValue(3, 0xFFFFFFFF);
    // Progress moves from kRst to kInProgress in ready(), then to kDone or kErr in
    // notifyRemoteGPIOCallback().
    setValue(kPowerUpProgress, kRst);
    setValue(kReady, 0);
    setValue(kSdoutDrive, 4);
    // The host writes only properties that a node holds: these settings are held from the start.
    for (uint32_t id : {kPlayCount, kVpbrPacThld, AmpProperties::kBoostCurrentLimit, kMdsyncDrive})
        setValue(id, 0);
}

// Keeps pointers to the amplifier's records instead of copying them, so the caller's data must
// stay valid after the call. The size has to match the record exactly, and a rejected record
// leaves the previous one in place.
SNXStatus CS35L27AmpNode::setAmpConfig(uint32_t id, uint32_t size, const void* data) {
    if (!data || size == 0)
        return AUDIO_COND("!(inConfigData && inConfigDataSize)", kSNXErrorBadArgument);
    switch (static_cast<CS35L27AmpConfigID>(id)) {
    case CS35L27AmpConfigID::BaseAmpConfig:
        if (size != sizeof(CS35L27AmpConfig))
            return AUDIO_COND("sizeof(CS35L27AmpConfig) == inConfigDataSize", kSNXErrorBadArgument);
        mBoard.amp = static_cast<const CS35L27AmpConfig*>(data);
        // Publishing both values here gives _setProperty() a valid partner when the host later
        // writes only one of them.
        setValue(kAmpGainPcm, mBoard.amp->analogGain);
        setValue(kAmpVolPcm, mBoard.amp->digitalVolume);
        break;
    case CS35L27AmpConfigID::ClassGConfig:
        if (size != sizeof(CS35L27AmpClassGConfig))
            return AUDIO_COND("sizeof(CS35L27AmpClassGConfig) == inConfigDataSize",
                              kSNXErrorBadArgument);
        mBoard.classG = static_cast<const CS35L27AmpClassGConfig*>(data);
        break;
    case CS35L27AmpConfigID::VPBrownOutPreventionConfig:
        if (size != sizeof(CS35L27AmpVpbrConfig))
            return AUDIO_COND("sizeof(CS35L27AmpVpbrConfig) == inConfigDataSize",
                              kSNXErrorBadArgument);
        mBoard.vpbr = static_cast<const CS35L27AmpVpbrConfig*>(data);
        break;
    case CS35L27AmpConfigID::MemoryPlaybackData:
        if (const SNXStatus s = mAmp.setMemoryPlaybackClip(size, data))
            return AUDIO_EXP("_configureGPIMemoryPlayback(inConfigDataSize, inConfigData)", s);
        // A clip is not one of the three records, so this case returns without handing the
        // configurations to mAmp again.
        return kSNXSuccess;
    default:
        return AUDIO_FAIL(kSNXErrorUnsupported);
    }
    mAmp.setConfigurations(mBoard.amp, mBoard.classG, mBoard.vpbr);
    return kSNXSuccess;
}

SNXStatus CS35L27AmpNode::start() {
    SNXStatus s = TovraVGLAudioNode::start();
    if (s == kSNXSuccess) {
        CS35L27Port* port = mAmp.port();
        // The port is attached only after the base class has started; a null port counts as an
        // absent device and makes the start fail.
        s = port ? port->attach() : kSNXErrorAbsent;
    }
    if (s != kSNXSuccess)
        SNX_log(3, kLogSource, __LINE__, "%s::%s() failed to start [errorCode: 0x%x]", "CS35L27Amp",
                __func__, s);
    return s;
}

// Resubmits the board's own records through setAmpConfig(). The base and class G records are
// mandatory, because a null pointer is rejected there and ends ready() before any supply line is
// driven.
SNXStatus CS35L27AmpNode::ready(RunLoop* loop) {
    using Id = CS35L27AmpConfigID;
    if (const SNXStatus s = setAmpConfig(static_cast<uint32_t>(Id::BaseAmpConfig),
                                         sizeof(CS35L27AmpConfig), mBoard.amp))
        return AUDIO_EXP(
            "setAmpConfig(static_cast<uint32_t>(CS35L27AmpConfigID::BaseAmpConfig), "
            "sizeof(CS35L27AmpConfig), mAmpConfig)",
            s);
    if (const SNXStatus s = setAmpConfig(static_cast<uint32_t>(Id::ClassGConfig),
                                         sizeof(CS35L27AmpClassGConfig), mBoard.classG))
        return AUDIO_EXP(
            "setAmpConfig(static_cast<uint32_t>(CS35L27AmpConfigID::ClassGConfig), "
            "sizeof(CS35L27AmpClassGConfig), mClassGConfig)",
            s);
    // This record is optional, so a null pointer has to be skipped here; setAmpConfig() would turn
    // it into an error.
    if (mBoard.vpbr)
        if (const SNXStatus s = setAmpConfig(static_cast<uint32_t>(Id::VPBrownOutPreventionConfig),
                                             sizeof(CS35L27AmpVpbrConfig), mBoard.vpbr))
            return AUDIO_EXP(
                "setAmpConfig(static_cast<uint32_t>(CS35L27AmpConfigID::"
                "VPBrownOutPreventionConfig), sizeof(CS35L27AmpVpbrConfig), "
                "mVpbrConfig)",
                s);
    if (const SNXStatus s = TovraVGLAudioNode::ready(loop))
        return s;
    // Both S6240 amplifiers sequence their supply lines before the bring-up.
    mLine = getIdentifier() == kBottom ? 2 : 0;
    mLineValue = 1;
    setValue(kPowerUpProgress, kInProgress);
    // With a zero delay the first request leaves from timerFired(), which holds mLock as the rest
    // of the sequence expects.
    mTimers.arm(AmpTimers::kSupplyLine, 0);
    setValue(kReady, mReady);
    return kSNXSuccess;
}

// Call with mLock held. A request refused at once goes through the same retry path as a completion
// that reports failure, and so does a missing mSupplyLine function.
void CS35L27AmpNode::sendSupplyLine() {
    const SNXStatus s =
        mSupplyLine ? mSupplyLine(mLine, mLineValue, &supplyLineDone, this) : kSNXErrorAbsent;
    if (s != kSNXSuccess)
        notifyRemoteGPIOCallback(s);
}

// Completion entry point: it arrives outside the node's own calls, so it takes the lock that
// notifyRemoteGPIOCallback() relies on.
void CS35L27AmpNode::supplyLineDone(void* node, SNXStatus status) {
    auto* self = static_cast<CS35L27AmpNode*>(node);
    LockGuard guard(&self->mLock);
    self->notifyRemoteGPIOCallback(status);
}

// Advances the supply sequence by one step per successful completion; mLine and mLineValue are its
// whole state. The 'btm ' node sends (2, 0x1), then (2, 0x101). Any other node sends (0, 0x1), (1,
// 0x1), then (0, 0x101).
void CS35L27AmpNode::notifyRemoteGPIOCallback(SNXStatus status) {
    if (mLine > 2)
        return;
    if (status != kSNXSuccess) {
        // The count is compared before it is incremented: six failures in a row (counts 0 to 5)
        // each arm a retry, and the seventh finds 6 > 5 and gives up with kErr.
        if (mSupplyRetries++ > kRetryLimit) {
            SNX_log(3, kLogSource, __LINE__,
                    "%s::%s(remoteGPIO=%d, State=0x%x) failed. Aborting [errorCode: 0x%x, "
                    "retry=%u/%u]",
                    "CS35L27Handset12Device", __func__, mLine, mLineValue, status, mSupplyRetries,
                    kRetryLimit);
            setValue(kPowerUpProgress, kErr);
            return;
        }
        // mLine and mLineValue are unchanged, so the timer repeats the same request after 50 ms.
        mTimers.arm(AmpTimers::kSupplyLine, kSupplyRetryUs);
        return;
    }
    // Each step starts with a full set of retries, since any success clears the count.
    mSupplyRetries = 0;
    const bool high = (mLineValue & 0x100) != 0;
    if ((mLine == 0 || mLine == 2) && high) {
        // kDone covers the supply lines only. The chip is still untouched by bringUp() at this
        // point, and kReady reports when it can be used.
        setValue(kPowerUpProgress, kDone);
        mTimers.arm(AmpTimers::kBringUp, kBringUpDelayUs);
        return;
    }
    if (mLine == 0)
        mLine = 1, mLineValue = 1;
    else if (mLine == 1)
        mLine = 0, mLineValue = 0x101;
    else
        mLineValue = 0x101;
    sendSupplyLine();
}

// Runs from the timer with mLock held. mReady is set here and nowhere else, and is never cleared
// again.
void CS35L27AmpNode::bringUp() {
    SNXStatus status = kSNXSuccess;
    if (!mReady) {
        status = mAmp.enableHardware();
        mReady = status == kSNXSuccess;
        setValue(kReady, mReady);
        // Published after failed attempts too, so the host can see the count mAmp reports in
        // either case.
        setValue(kPacBytes, mAmp.pacProgramBytes());
    }
    if (mReady) {
        // Clip loading needs a working chip, so it is first requested here. This also picks up a
        // clip whose upload was announced before bring-up finished.
        mTimers.arm(AmpTimers::kPlaybackCheck, 0);
        if (mBringUpAttempts > 0)
            SNX_log(5, kLogSource, __LINE__,
                    "%s::%s() miscHardwareInit succeeded after %u attempts. [errorCode: 0x%x]",
                    "CS35L27Handset12Device", __func__, mBringUpAttempts + 1, status);
        return;
    }
    // Counts 0 to 5 pass, so the first attempt can be followed by six more, 500 ms apart. After
    // the seventh failure no timer is armed and kReady stays 0.
    if (mBringUpAttempts++ <= kRetryLimit) {
        mTimers.arm(AmpTimers::kBringUp, kBringUpRetryUs);
        return;
    }
    SNX_log(3, kLogSource, __LINE__,
            "%s::%s() miscHardwareInit failed. Aborting [errorCode: 0x%x, retry=%u/%u",
            "CS35L27Handset12Device", __func__, status, mBringUpAttempts, kRetryLimit);
}

// Performs one load step and re-arms itself with the delay that step asks for. mLock is released
// between steps, so a long load does not block state changes for its whole length.
void CS35L27AmpNode::_handleLoadMemoryPlaybackResourceTimeout() {
    if (!mResourceManager) {
        mTimers.cancel(AmpTimers::kPlaybackLoad);
        return;
    }
    // Defaults for a step that leaves the outputs alone: load again after 1 microsecond.
    uint32_t delay = 1;
    bool done = false;
    mAmp.loadMemoryPlaybackStep(*mResourceManager, mBoard.mMemoryPlaybackPCMResourceID, &delay,
                                &done);
    setValue(kPlaybackLoadState, mAmp.loadState());
    setValue(kPlaybackBytes, mAmp.clipBytes());
    if (!done)
        mTimers.arm(AmpTimers::kPlaybackLoad, delay);
}

void CS35L27AmpNode::timerFired(AmpTimers::Timer timer) {
    LockGuard guard(&mLock);
    switch (timer) {
    case AmpTimers::kSupplyLine:
        sendSupplyLine();
        return;
    case AmpTimers::kBringUp:
        bringUp();
        return;
    case AmpTimers::kPlaybackCheck:
        // An upload notice can arm this timer before the chip is up. Dropping it loses nothing,
        // because bringUp() arms the check again on success.
        if (!mReady)
            return;
        mAmp.startMemoryPlaybackLoad();
        setValue(kPlaybackLoadState, mAmp.loadState());
        mTimers.arm(AmpTimers::kPlaybackLoad, 0);
        return;
    case AmpTimers::kPlaybackLoad:
        _handleLoadMemoryPlaybackResourceTimeout();
        return;
    default:
        return;
    }
}

// Watches for uploads to the PCM manager and requests a reload when the clip is the one this board
// plays. Unrelated, truncated or corrupt notices are ignored with kSNXSuccess, so they do not look
// like a failure of the notifier.
SNXStatus CS35L27AmpNode::propertyChangeNotification(uint32_t owner, uint32_t property,
                                                     const void* data, uint32_t size) {
    if (owner != kPcmManager || property != ResourceManagerProperties::kUpload || !data ||
        size < sizeof(UploadRecord))
        return kSNXSuccess;
    UploadRecord record;
    // Copied out because the data carries no alignment guarantee for an UploadRecord.
    std::memcpy(&record, data, sizeof record);
    // The subtraction cannot wrap, since size was checked above to be at least
    // sizeof(UploadRecord).
    if (record.size > size - sizeof record)
        return kSNXSuccess;
    const auto* blob = static_cast<const uint8_t*>(data) + sizeof record;
    uint32_t x = 0;
    // The checksum is the XOR of the payload bytes, so it never exceeds 0xFF: bytes 0x12 and 0x34
    // give 0x26.
    for (uint64_t i = 0; i < record.size; i++)
        x ^= blob[i];
    if (x != record.checksum)
        return kSNXSuccess;
    // This local clip serves only to read the identifier; the load itself goes through
    // mResourceManager in the timer steps.
    TovraVGLAudioPCMResource clip;
    if (clip.updateWithResource(record.size, blob) == kSNXSuccess &&
        clip.descriptor().identifier == mBoard.mMemoryPlaybackPCMResourceID)
        mTimers.arm(AmpTimers::kPlaybackCheck, 0);
    return kSNXSuccess;
}

// Switches the global enable bit. Pending power blocks are applied before the bit is set, and a
// failure there leaves the amplifier as it was.
SNXStatus CS35L27AmpNode::enableDevice(bool on) {
    using namespace cs35l27;
    if (on)
        if (const SNXStatus s = mAmp._applyPowerBlockEnables(mAmp.pendingBlockEnables()))
            return AUDIO_EXP("_applyPowerBlockEnables(mPendingPowerBlockEnables)", s);
    if (const SNXStatus s = mAmp._maskWrite32Reg(kGlobalEnable, 1, on ? 1 : 0, true))
        return AUDIO_EXP("_maskWrite32Reg(CS35L27_GLOBAL_GLOBAL_ENABLE, 1, on, true)", s);
    if (on) {
        // Holds the caller for 1 ms after enabling, with mLock held when called through
        // setAmpState().
        mAmp.port()->sleepMicroseconds(1000);
    } else if ((mAmp.currentFirmware() >> 24) == 3) {
        uint32_t fault = 0;
        // Diagnostic only: neither a failed read nor a reported fault stops the disable, which has
        // already been written.
        const SNXStatus s = mAmp._read32Reg(kVSenseFaultStatus, &fault);
        if (s != kSNXSuccess)
            AUDIO_EXP("_read32Reg(kCS35L27VSenseFaultStatusReg, vsenseFault)", s);
        else if (fault & 1)
            SNX_log(3, kLogSource, __LINE__,
                    "%s::%s(...) VSNS detected error, amplifier is disabled", "CS35L27Amp",
                    "_reportAmpVSenseFault");
    }
    // Updated only after the register write succeeded, so a failed switch is attempted again on
    // the next request.
    mGlobalEnable = on;
    return kSNXSuccess;
}

// Touches the chip only when the on/off side changes: 0 to 1 or 2 to 3 just records the state,
// while 1 to 2 enables the device. The initial 0xFFFFFFFF matches no 16-bit request, so the first
// call is never taken as a repeat.
SNXStatus CS35L27AmpNode::updateSpeakerAmpState(uint32_t state) {
    if (state == mCurrentSpeakerState)
        return kSNXSuccess;
    const bool on = state == 2 || state == 3;
    if (on != mGlobalEnable)
        if (const SNXStatus s = enableDevice(on)) {
            AUDIO_EXP("_enableDevice(globalEnable)", s);
            return AUDIO_EXP("_updateSpeakerAmpStateForDevice(inNewAmpState, mCurrentSpeakerState)",
                             s);
        }
    mCurrentSpeakerState = state;
    return kSNXSuccess;
}

// Combines two requesters by taking the higher state. If requester 1 holds 2 and requester 0 drops
// to 0, the result is 2 and the amplifier stays on; it goes off once both are below 2.
SNXStatus CS35L27AmpNode::setAmpState(uint32_t state, uint32_t requester) {
    if (!mReady)
        return kSNXErrorNotReady;
    LockGuard guard(&mLock);
    if (requester > 1)
        return AUDIO_COND("inRequester < 2", kSNXErrorBadArgument);
    // The request is stored before it is applied and stays stored if applying fails, so the next
    // call from either requester takes it into account.
    mRequests[requester] = static_cast<uint16_t>(state);
    const uint32_t highest = mRequests[0] > mRequests[1] ? mRequests[0] : mRequests[1];
    if (const SNXStatus s = updateSpeakerAmpState(highest))
        return AUDIO_EXP("_setAmpStateInternal(highestAmpState)", s);
    mCurrentAmpState = highest;
    setValue(kHighestRequest, highest);
    return kSNXSuccess;
}

SNXStatus CS35L27AmpNode::checkIfReadyForStateChange(uint32_t client, uint32_t state) {
    if (!mReady)
        return kSNXErrorNotReady;
    return TovraVGLAudioNode::checkIfReadyForStateChange(client, state);
}

// Graph transitions speak as requester 0. The amplifier is switched before the base class performs
// the transition, and a failure stops the transition.
SNXStatus CS35L27AmpNode::_performStateChange(uint32_t type, bool* pending) {
    const AmpTransition* found = nullptr;
    // The scan does not stop at a match, so the last entry for a transition wins. A transition
    // without an entry leaves the amplifier state alone.
    for (uint32_t i = 0; i < mBoard.transitionCount; i++)
        if (mBoard.transitions[i].transition == type)
            found = &mBoard.transitions[i];
    if (found)
        if (const SNXStatus s = setAmpState(found->ampState, 0))
            return AUDIO_EXP("setAmpState(ampStateToTransitionTo)", s);
    return TovraVGLAudioNode::_performStateChange(type, pending);
}

SNXStatus CS35L27AmpNode::setProperty(uint32_t id, const void* data, uint32_t size) {
    if (!mReady)
        return kSNXErrorNotReady;
    return TovraVGLAudioNode::setProperty(id, data, size);
}

SNXStatus CS35L27AmpNode::_setProperty(uint32_t id, const void* data, uint32_t size) {
    using namespace cs35l27;
    // Handled ahead of the base class: the count goes straight to mAmp and is not stored as a node
    // value here.
    if (id == kPlayCount) {
        if (!data || size < 4)
            return AUDIO_COND("!(inPropertyDataSize < sizeof(uint32_t))", kSNXErrorBadArgument);
        return mAmp.setPlayCount(SNX_read<uint32_t>(data));
    }
    if (const SNXStatus s = TovraVGLAudioNode::_setProperty(id, data, size))
        return AUDIO_EXP("super::_setProperty(inProperty, inPropertyData, inPropertyDataSize)", s);
    // Read back after the base class accepted the write, so the register gets the value the node
    // now holds.
    const uint32_t v = value(id);
    switch (id) {
    case kSdoutDrive:
        mAmp.setSdoutDrive(v);
        return mAmp._maskWrite32Reg(kSdoutPadControl, 6, v, true);
    case kAmpGainPcm:
    case kAmpVolPcm:
        // Gain and volume are configured as a pair; writing one sends the stored value of the
        // other along with it.
        mAmp.setGainAndVolume(value(kAmpGainPcm), value(kAmpVolPcm));
        return mAmp._configurePcmAndPdmControls();
    case kVpbrPacThld:
        mThresholdWritten = true;
        mAmp.setPacThreshold(v);
        return mAmp.applyPacThreshold();
    case AmpProperties::kBoostCurrentLimit: {
        const SNXStatus s = mAmp._maskWrite32Reg(cs35l27::kBoostCurrentLimit, 0x3F, v, true);
        // The block is enabled only once the new limit is in the register.
        if (s == kSNXSuccess)
            mAmp._enablePowerBlock(0x4000, true);
        return s;
    }
    case kMdsyncDrive:
        return mAmp._maskWrite32Reg(kMdsyncPadControl, 6, v, true);
    default:
        return kSNXSuccess;
    }
}

// Seven header bytes, then for each range 8 bytes of address and count plus 4 per register. Range
// {0x0, 5} takes 28 bytes; the 44 ranges hold 130 registers, so the total is 7 + 352 + 520 = 879.
uint32_t CS35L27AmpNode::dumpSize() const {
    uint32_t size = 7;
    for (const auto& r : kDumpRanges)
        size += 8 + 4 * r[1];
    return size;
}

// Needs room for dumpSize() bytes and mLock held. A failed read returns at once and leaves the
// buffer partly filled.
SNXStatus CS35L27AmpNode::fillDump(uint8_t* out) {
    const uint32_t payload = dumpSize() - 7;
    out[0] = 4;
    out[1] = 4;
    out[2] = 4;
    // The payload length leaves out the 7 header bytes: 872 for the present table. Fields after
    // this header sit at odd offsets, hence memcpy throughout.
    std::memcpy(out + 3, &payload, 4);
    uint8_t* at = out + 7;
    for (const auto& r : kDumpRanges) {
        std::memcpy(at, &r[0], 4);
        std::memcpy(at + 4, &r[1], 4);
        // Fits the longest range in kDumpRanges, 15 registers at 0x2000; a longer range needs a
        // larger array.
        uint32_t words[15];
        if (const SNXStatus s = mAmp._readMultipleRegisters(r[0], words, r[1]))
            return s;
        std::memcpy(at + 8, words, 4 * r[1]);
        at += 8 + 4 * r[1];
    }
    return kSNXSuccess;
}

SNXStatus CS35L27AmpNode::getProperty(uint32_t id, void* out, uint32_t* size) {
    // Until bring-up succeeds the node reports kInit, whatever state the base class holds.
    if (id == AudioNodeProperties::kState && !mReady) {
        if (!out || !size || *size < 4)
            return kSNXErrorBadArgument;
        SNX_write<uint32_t>(out, AudioNodeStates::kInit);
        *size = 4;
        return kSNXSuccess;
    }
    if (id == kIOStatistics) {
        // Only into a buffer of more than the 28 bytes.
        if (!out || !size || *size < sizeof(CS35L27IOStatistics) + 1)
            return kSNXErrorBadArgument;
        std::memcpy(out, &mAmp.statistics(), sizeof(CS35L27IOStatistics));
        *size = sizeof(CS35L27IOStatistics);
        return kSNXSuccess;
    }
    if (id == kRegisterDump) {
        if (!mReady)
            return AUDIO_COND("mDeviceIsReady", kSNXErrorAbsent);
        // The buffer must be strictly larger than the dump, so 880 bytes is the smallest accepted
        // size.
        if (!out || !size || *size <= dumpSize())
            return AUDIO_COND("!(outPropertyData && *ioSize > dumpSize)", kSNXErrorBadArgument);
        // Keeps timer steps and setAmpState() from changing registers halfway through the dump.
        LockGuard guard(&mLock);
        if (const SNXStatus s = fillDump(static_cast<uint8_t*>(out)))
            return s;
        *size = dumpSize();
        return kSNXSuccess;
    }
    return TovraVGLAudioNode::getProperty(id, out, size);
}

SNXStatus CS35L27AmpNode::_readRegister(uint32_t, const void* address, uint64_t dataSize,
                                        void* out) {
    // Accepts 4 to 1024 bytes in whole words, which bounds the copy into words[256]: 12 bytes read
    // three registers.
    if (!address || !out || dataSize % 4 != 0 || dataSize == 0 || dataSize > 4 * 256)
        return AUDIO_COND("valid register access", kSNXErrorBadArgument);
    uint32_t words[256];
    const SNXStatus s = mAmp._readMultipleRegisters(SNX_read<uint32_t>(address), words,
                                                    static_cast<uint32_t>(dataSize / 4));
    // The caller's buffer is written only on success.
    if (s == kSNXSuccess)
        std::memcpy(out, words, dataSize);
    return s;
}

SNXStatus CS35L27AmpNode::_writeRegister(uint32_t, const void* address, uint64_t dataSize,
                                         const void* data) {
    if (!address || !data || dataSize % 4 != 0 || dataSize == 0 || dataSize > 4 * 256)
        return AUDIO_COND("valid register access", kSNXErrorBadArgument);
    uint32_t words[256];
    std::memcpy(words, data, dataSize);
    return mAmp._writeMultipleRegisters(SNX_read<uint32_t>(address), words,
                                        static_cast<uint32_t>(dataSize / 4), false);
}

// Call before any timer is armed. The node's constructor already needs the timers, so the node is
// supplied here afterwards. The callbacks keep pointers to the entries, so this object must not
// move once attached.
void SNXAmpTimers::attach(CS35L27AmpNode* node, RunLoop* loop) {
    mNode = node;
    for (uint32_t i = 0; i < kCount; i++) {
        Entry& e = mEntries[i];
        e.owner = this;
        e.which = static_cast<Timer>(i);
        SNX_timer_construct(&e.timer);
        e.timer.RunLoopCallbackEvent::init(
            [](void* entry, RunLoopCallbackEvent*) {
                auto* en = static_cast<Entry*>(entry);
                en->owner->mNode->timerFired(en->which);
            },
            &e);
        // Without a loop the timers are set up but not added to one here.
        if (loop)
            loop->addSource(&e.timer);
    }
}

// Starts a one-shot timer; repetition comes from the node arming it again.
void SNXAmpTimers::arm(Timer timer, uint64_t delayUs) {
    SNXTimer& t = mEntries[timer].timer;
    t.interval = delayUs;
    t.periodic = 0;
    SNX_timer_start(&t);
}

void SNXAmpTimers::cancel(Timer timer) {
    SNX_timer_cancel(&mEntries[timer].timer);
}
