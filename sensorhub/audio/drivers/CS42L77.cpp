/*
 * Drives the codec through masked register writes and follows the graph's power state. The codec
 * object caches what it last set or read back: the reference source, whether the RCO runs, and the
 * configuration of each bus. Its bus, clock-select, bring-up and hold methods take the device
 * lock, and the underscore helpers rely on their caller holding it. The two nodes sit on top: when
 * the target state is pre-warm or higher, one brings up the control port and selects the external
 * reference, the other programs and enables its bus. Each undoes its part below that state and
 * then hands the change to the base class.
 */
#include "sensorhub/audio/drivers/CS42L77.h"

#include "kit/kernel/scheduler.h"
#include "sensorhub/audio/drivers/SoCComponents.h"
#include "sensorhub/audio/framework/AudioLog.h"
#include "sensorhub/framework/RunLoop.h"

using namespace cs42l77;

namespace {
constexpr const char* kLogSource = "CS42L77";
// 101 reads with a sleep before all but the first make 100 sleeps of 1000 µs, so the wait gives up
// after roughly 100 ms plus the time of the reads.
constexpr uint32_t kRcoPolls = 101;
constexpr uint32_t kRcoPollUs = 1000;
constexpr BusDataTransferConfig kTransferConfig{4, 1, 1, {}};

// Compares the state being entered, not the one being left, so both nodes act on the way into a
// state.
bool IsUp(uint32_t type) {
    return AudioStateOrdinal(AudioStateChangeTarget(type)) >=
           AudioStateOrdinal(AudioNodeStates::kStatePreWarm0);
}
}  // namespace

// Through configureASPBusClock this gives data control 0x3B (0x38 | slot 3), clock config 1
// 0x00010001 and clock config 2 6. clockH of 1 is also what lets enableASPBus turn the bus on.
const CS42L77ASPBusClockConfig kS6240CodecBusConfig = {48000, 1, 1, 250, 1, 0, 0, 3};

// The bits are tested by priority: 0x20 wins over everything, then 0x10 opens the group 4 to 7,
// and 0x01 counts only when both are clear. So 0x20 gives 1, 0x1C gives 7, 0x12 gives 5, 0x01
// gives 3 and 0 gives 2. Results 4 to 7 can be read back, but selectRefClockSource accepts only 1
// to 3.
uint32_t CS42L77DecodeSource(uint32_t s) {
    if (s & 0x20)
        return 1;
    if (s & 0x10)
        return s & 0x08 ? (s & 0x04 ? 7 : 6) : (s & 0x02 ? 5 : 4);
    return s & 0x01 ? 3 : 2;
}

CS42L77::CS42L77(TovraVGLAudioPropertyTable& table, PeripheralBus& terminal)
    : Peripheral(kIdentifier, kIdentifier, table, mTransformer, "CS42L77"),
      mTransformer(&terminal) {}

SNXStatus CS42L77::init(AudioNodeProvider* provider, RunLoop* loop) {
    // The transfer layout is set before the base class initialises, and a failure here skips the
    // base init altogether.
    if (const SNXStatus s = mTransformer.setConfig(&kTransferConfig, sizeof kTransferConfig))
        return AUDIO_EXP("mPeripheralBus.setConfig(&config, sizeof(config))", s);
    return Peripheral::init(provider, loop);
}

SNXStatus CS42L77::_read32Reg(uint32_t address, uint32_t* value) {
    return _readMultipleRegisters(address, value, 1, kAttempts);
}

// Read, modify, write: with old 0x3F, mask 7 and value 6 the word written is 0x3E. The two
// transfers are not atomic, so the caller must hold mLock or a concurrent change to the same
// register could be lost. If the read fails, nothing is written.
SNXStatus CS42L77::_maskWrite32Reg(uint32_t address, uint32_t mask, uint32_t value) {
    uint32_t old = 0;
    if (const SNXStatus s = _read32Reg(address, &old))
        return AUDIO_EXP("_read32Reg(inAddress, dataRead, inRetryCount)", s);
    const uint32_t word = (old & ~mask) | (value & mask);
    if (const SNXStatus s = _writeMultipleRegisters(address, &word, 1, kAttempts))
        return AUDIO_EXP("_write32Reg(inAddress, dataToWrite, inVerifyWrite, inRetryCount)", s);
    return kSNXSuccess;
}

SNXStatus CS42L77::enableASPBus(uint32_t bus, bool enable) {
    LockGuard guard(&mLock);
    if (bus >= kBuses)
        return AUDIO_COND("inASPBus < CS42L77ASPBus::kCount", kSNXErrorBadArgument);
    // The enable value depends on the stored configuration, so configureASPBusClock has to run
    // first. A bus whose clockH is not 1, including one still zeroed, gets 0 here and the call
    // still returns success.
    const uint32_t value = enable && mBusConfig[bus].clockH == 1 ? 3 : 0;
    if (const SNXStatus s = _maskWrite32Reg(kBusBase[bus] + kAspControl, 3, value))
        return AUDIO_EXP(
            "_maskWrite32Reg(aspControlRegister, aspControlRegisterMask, aspControlRegisterValue)",
            s);
    return kSNXSuccess;
}

// Checks and register writes alternate, so an error return leaves the earlier registers written
// and the new configuration stored. Callers should treat the bus as configured only on success.
SNXStatus CS42L77::configureASPBusClock(uint32_t bus, const CS42L77ASPBusClockConfig& c) {
    LockGuard guard(&mLock);
    if (bus >= kBuses)
        return AUDIO_COND("inASPBus < CS42L77ASPBus::kCount", kSNXErrorBadArgument);
    mBusConfig[bus] = c;
    const uint32_t base = kBusBase[bus];
    // The slot goes into the low three bits of the data control value; the limit of 4 keeps it
    // clear of the 0x30 and 0x38 bits it is combined with.
    if (c.slot > 4)
        return AUDIO_FAIL(kSNXErrorUnsupported);
    if (const SNXStatus s =
            _maskWrite32Reg(base + kDataControl, 0x3F, (c.widthSelect == 0 ? 0x38 : 0x30) | c.slot))
        return AUDIO_EXP("_maskWrite32Reg(aspDataControlRegister, 0x3F, value)", s);
    if (c.mSRDivideN == 0)
        return AUDIO_COND("!(inASPBusClockConfig.mSRDivideN == 0)", kSNXErrorBadArgument);
    if (c.mSRDivideM == 0)
        return AUDIO_COND("!(inASPBusClockConfig.mSRDivideM == 0)", kSNXErrorBadArgument);
    // N goes into the upper half-word and M into the lower, 14 bits each. The per-bus stride of 8
    // puts bus 1 at 0x2000C, with its second clock register at 0x20010.
    if (const SNXStatus s =
            _maskWrite32Reg(kAspClockConfig1 + 8 * bus, 0x3FFF3FFF,
                            (c.mSRDivideN & 0x3FFF) << 16 | (c.mSRDivideM & 0x3FFF)))
        return AUDIO_EXP("_maskWrite32Reg(aspClockConfig1, 0x3FFF3FFF, value)", s);
    if (const SNXStatus s = _maskWrite32Reg(kAspClockConfig2 + 8 * bus, 7,
                                            (c.clockH == 1 ? 6 : 0) | (c.clockL == 1 ? 1 : 0)))
        return AUDIO_EXP("_maskWrite32Reg(aspClockConfig2, 7, value)", s);
    // The frame-sync values 250 and 1 written below are constants, so another rate is refused
    // before they reach the hardware.
    if (c.sampleRate != 48000)
        return AUDIO_FAIL(kSNXErrorUnsupported);
    if (const SNXStatus s = _maskWrite32Reg(base + kFsyncControl1, 0x7FFFF, 250))
        return AUDIO_EXP(
            "_maskWrite32Reg(fsyncControl1, CS42L77_ASP1_FSYNC_CTRL1_FSYNC_M_Mask, 250)", s);
    if (const SNXStatus s = _maskWrite32Reg(base + kFsyncControl2, 0xFFF, 1))
        return AUDIO_EXP("_maskWrite32Reg(fsyncControl2, CS42L77_ASP1_FSYNC_CTRL2_FSYNC_N_Mask, 1)",
                         s);
    return kSNXSuccess;
}

SNXStatus CS42L77::_waitForRCOReady() {
    for (uint32_t i = 0; i < kRcoPolls; i++) {
        // The first read happens without a sleep, so an oscillator that is already ready costs one
        // register read.
        if (i > 0)
            audio_sleep_us(kRcoPollUs);
        uint32_t v = 0;
        if (const SNXStatus s = _read32Reg(kCodecInterrupt, &v))
            return AUDIO_EXP("_read32Reg(CS42L77_INTC_CODEC_INT, value)", s);
        if (!(v & kRcoNotReady))
            return kSNXSuccess;
    }
    return AUDIO_COND("RCO ready", kSNXErrorNotReady);
}

SNXStatus CS42L77::_enableRCO(bool enable) {
    // The cached flag saves the register write and the wait. It is only as good as the last
    // read-back or change, which is why bring-up refreshes it from the hardware.
    if (mRCOEnabled == enable)
        return kSNXSuccess;
    if (const SNXStatus s = _maskWrite32Reg(kGlobalBlockEn1, kRcoEnable, enable ? kRcoEnable : 0))
        return AUDIO_EXP("_maskWrite32Reg(CS42L77_GLOBAL_BLOCK_EN1, RCO_EN_Mask, value)", s);
    if (const SNXStatus s = _waitForRCOReady())
        return s;
    // Recorded only after the wait succeeds. After a timeout the flag keeps its old value, so the
    // next call writes the register again instead of returning early.
    mRCOEnabled = enable;
    return kSNXSuccess;
}

// The order of steps keeps the codec on a running reference: towards the RCO the oscillator starts
// before the selector moves, and towards an external source the selector moves before the
// oscillator stops.
SNXStatus CS42L77::selectRefClockSource(uint32_t source) {
    LockGuard guard(&mLock);
    if (source == mCurrentSource)
        return kSNXSuccess;
    if (source == kRCO) {
        if (const SNXStatus s = _enableRCO(true))
            return AUDIO_EXP("_enableRCO(true)", s);
        const SNXStatus s = _maskWrite32Reg(kMclkSrcSel, 0x20, 0x20);
        if (s != kSNXSuccess) {
            // Stops the oscillator again because the selector did not move to it. The caller gets
            // the selector's error; the status of this call is dropped.
            _enableRCO(false);
            return AUDIO_EXP("_maskWrite32Reg(CS42L77_CCM_MCLK_SRC_SEL, 0x20, 0x20)", s);
        }
        mCurrentSource = kRCO;
        return kSNXSuccess;
    }
    if (source == kExternal2 || source == kExternal3) {
        if (const SNXStatus s = _maskWrite32Reg(kMclkSrcSel, 0x31, 0))
            return AUDIO_EXP("_maskWrite32Reg(CS42L77_CCM_MCLK_SRC_SEL, 0x31, 0)", s);
        // The selector has already changed, so the source is recorded before the oscillator is
        // dealt with. An error from _enableRCO is returned but does not undo the switch.
        mCurrentSource = source;
        if (!mRCOHold)
            return _enableRCO(false);
        return kSNXSuccess;
    }
    return AUDIO_FAIL(kSNXErrorUnsupported);
}

SNXStatus CS42L77::_ping() {
    uint32_t id = 0;
    if (const SNXStatus s = _read32Reg(kChipDevId, &id))
        return AUDIO_EXP("_read32Reg(CS42L77_CHIP_DEVID, deviceID)", s);
    // Requires all bits of the expected ID to be set and ignores additional ones: 0x142A77 passes,
    // while 0 from a silent device does not.
    if ((id & kDeviceId) != kDeviceId)
        return AUDIO_COND("ret", kSNXErrorNotReady);
    return kSNXSuccess;
}

SNXStatus CS42L77::_determineCurrentClockSource() {
    uint32_t select = 0, blocks = 0;
    if (const SNXStatus s = _read32Reg(kMclkSrcSel, &select))
        return AUDIO_EXP("_read32Reg(CS42L77_CCM_MCLK_SRC_SEL, mclkSrcSelValue)", s);
    if (const SNXStatus s = _read32Reg(kGlobalBlockEn1, &blocks))
        return AUDIO_EXP("_read32Reg(CS42L77_GLOBAL_BLOCK_EN1, powerBlockState)", s);
    // Both reads finish before either field changes, so a failed read leaves the cached pair as it
    // was.
    mCurrentSource = CS42L77DecodeSource(select);
    mRCOEnabled = (blocks & kRcoEnable) != 0;
    return kSNXSuccess;
}

SNXStatus CS42L77::enableI2CPort() {
    LockGuard guard(&mLock);
    if (isDeviceReady())
        return kSNXSuccess;
    if (const SNXStatus s = _ping())
        return AUDIO_EXP("_ping()", s);
    // Runs before the device is marked ready, so that the first selectRefClockSource compares
    // against the real selector. Its status is not passed on: only a failed ping makes bring-up
    // return an error.
    _determineCurrentClockSource();
    if (const SNXStatus s = _setDeviceReady(true))
        AUDIO_EXP("_setDeviceReady(inEnable)", s);
    return kSNXSuccess;
}

void CS42L77::holdRCO() {
    LockGuard guard(&mLock);
    if (mRCOHold)
        return;
    // An RCO that is stopped while an external source is selected is started here. The hold is set
    // whatever the outcome, and no method of the class clears it again.
    if (mCurrentSource != kRCO && !mRCOEnabled)
        _enableRCO(true);
    mRCOHold = true;
}

CS42L77MclkIntNode::CS42L77MclkIntNode(TovraVGLAudioPropertyTable& table, CS42L77& codec,
                                       uint32_t external)
    : TovraVGLAudioNode(platform::FourCC("cmck"), platform::FourCC("audn"), table, false),
      mCodec(codec),
      mExternalReferenceClockSource(external) {}

SNXStatus CS42L77MclkIntNode::_performStateChange(uint32_t type, bool* pending) {
    if (IsUp(type)) {
        bool broughtUp = false;
        if (!mCodec.isDeviceReady()) {
            // A failed bring-up is logged; the reference is selected all the same, and the next
            // power-up tries again.
            mCodec.enableI2CPort();
            // Set for an attempted bring-up, successful or not, so holdRCO follows in either case
            // once the reference is selected.
            broughtUp = true;
        }
        // Several up states follow one another; the flag makes the switch happen once per power-up
        // and is cleared only after the RCO is selected again.
        if (!mExternalSelected) {
            if (const SNXStatus s = mCodec.selectRefClockSource(mExternalReferenceClockSource))
                return AUDIO_EXP("mCodec.selectRefClockSource(mExternalReferenceClockSource)", s);
            mExternalSelected = true;
        }
        // Must follow the selection. For a codec found on the RCO, selecting the external source
        // stops the oscillator, then holdRCO restarts it and sets the hold, so later selections
        // leave it running.
        if (broughtUp)
            mCodec.holdRCO();
    } else if (mExternalSelected) {
        if (const SNXStatus s = mCodec.selectRefClockSource(kRCO))
            return AUDIO_EXP("mCodec.selectRefClockSource(CS42L77RefClockSource::kRCO)", s);
        mExternalSelected = false;
    }
    if (pending)
        *pending = false;
    if (const SNXStatus s = TovraVGLAudioNode::_performStateChange(type, pending))
        return AUDIO_EXP("super::_performStateChange(inTy, outPending)", s);
    return kSNXSuccess;
}

CS42L77ASPClockNode::CS42L77ASPClockNode(TovraVGLAudioPropertyTable& table, CS42L77& codec,
                                         uint32_t bus, const CS42L77ASPBusClockConfig& config)
    : TovraVGLAudioNode(platform::FourCC("asp2"), platform::FourCC("audn"), table, false),
      mCodec(codec),
      mASPBus(bus),
      mASPBusClockConfig(config) {}

SNXStatus CS42L77ASPClockNode::_performStateChange(uint32_t type, bool* pending) {
    if (IsUp(type)) {
        // Configured once in the node's lifetime: powering down clears mBusEnabled but not this
        // flag, so later power-ups only enable the bus. A failed attempt leaves it false and is
        // repeated next time.
        if (!mClockConfigured) {
            if (const SNXStatus s = mCodec.configureASPBusClock(mASPBus, mASPBusClockConfig))
                return AUDIO_EXP("mCodec.configureASPBusClock(mASPBus, mASPBusClockConfig)", s);
            mClockConfigured = true;
        }
        if (!mBusEnabled) {
            if (const SNXStatus s = mCodec.enableASPBus(mASPBus, true))
                return AUDIO_EXP("mCodec.enableASPBus(mASPBus, true)", s);
            mBusEnabled = true;
        }
    } else if (mBusEnabled) {
        // The status is ignored so that powering down goes on; clearing the flag makes the next
        // power-up write the enable again.
        mCodec.enableASPBus(mASPBus, false);
        mBusEnabled = false;
    }
    if (pending)
        *pending = false;
    if (const SNXStatus s = TovraVGLAudioNode::_performStateChange(type, pending))
        return AUDIO_EXP("super::_performStateChange(inTy, outPending)", s);
    return kSNXSuccess;
}
