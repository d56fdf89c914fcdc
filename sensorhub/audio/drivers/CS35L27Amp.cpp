/*
 * Brings up a CS35L27 amplifier over a register port and loads a clip into its memory for
 * playback. enableHardware() waits, checks the device id and runs a fixed sequence of register
 * steps that stops at the first error; setConfigurations() and, where used, setPacThreshold() must
 * come before it. Register access ends in two block functions that retry and count errors. Power
 * block bits are gathered in one pending word shared by the steps. A clip goes in through one
 * setMemoryPlaybackClip() call or repeated loadMemoryPlaybackStep() calls, sized against the
 * firmware program loaded earlier.
 */
#include "sensorhub/audio/drivers/CS35L27Amp.h"

#include <cstring>

#include "platform/arithmetic.h"
#include "sensorhub/audio/framework/AudioLog.h"
#include "sensorhub/audio/framework/AudioResourceManager.h"
#include "sensorhub/framework/snx.h"

using namespace cs35l27;

namespace {

constexpr const char* kLogSource = "CS35L27Amp";
constexpr uint32_t kReadAttempts = 11;
constexpr uint32_t kWriteRetries = 10;
constexpr uint32_t kRetrySleepUs = 1000;
constexpr uint32_t kResetSettleUs = 1420;
constexpr uint32_t kCalibrationUs = 40000;
constexpr uint32_t kNodeBottom = platform::FourCC("btm ");

// What must pass before anything else runs, and what each step logs when it fails.
#define AMP_STEP(call)                   \
    do {                                 \
        const SNXStatus _s = (call);     \
        if (_s != kSNXSuccess)           \
            return AUDIO_EXP(#call, _s); \
    } while (0)

// Registers travel most significant byte first, whatever the host's byte order: 0x12345678 is sent
// as 12 34 56 78.
void PutBigEndian(uint8_t* out, uint32_t v) {
    out[0] = static_cast<uint8_t>(v >> 24);
    out[1] = static_cast<uint8_t>(v >> 16);
    out[2] = static_cast<uint8_t>(v >> 8);
    out[3] = static_cast<uint8_t>(v);
}
uint32_t GetBigEndian(const uint8_t* in) {
    return uint32_t{in[0]} << 24 | uint32_t{in[1]} << 16 | uint32_t{in[2]} << 8 | in[3];
}

}  // namespace

SNXStatus CS35L27Helper::updateASPChannelWidthRegValue(bool isRx, uint32_t channel, uint32_t bits,
                                                       uint32_t& mask, uint32_t& value) {
    if (channel >= (isRx ? kRxChannels : kTxChannels))
        return AUDIO_COND(isRx ? "inChannelIndex < kCS35L27NumberOfRxChannels"
                               : "inChannelIndex < kCS35L27NumberOfTxChannels",
                          kSNXErrorBadArgument);
    if (bits != 8 && bits != 12 && bits != 16 && bits != 20 && bits != 24)
        return AUDIO_COND("valid channel width", kSNXErrorBadArgument);
    // Each channel has four bits, three of which hold the width code: 8, 12, 16, 20 and 24 bits
    // become 0 to 4. Channel 1 at 24 bits adds 0x70 to the mask and 0x40 to the value.
    const uint32_t shift = 4 * channel;
    mask |= 7u << shift;
    value = (value & ~(7u << shift)) | (((bits - 8) / 4) << shift);
    return kSNXSuccess;
}

SNXStatus CS35L27Helper::updateASPChannelEnableRegValue(bool isRx, uint32_t channel, bool enable,
                                                        uint32_t& mask, uint32_t& value) {
    if (channel >= (isRx ? kRxChannels : kTxChannels))
        return AUDIO_COND(isRx ? "inChannelIndex < kCS35L27NumberOfRxChannels"
                               : "inChannelIndex < kCS35L27NumberOfTxChannels",
                          kSNXErrorBadArgument);
    const uint32_t bit = (isRx ? 0x10000u : 1u) << channel;
    mask |= bit;
    value = (value & ~mask) | (enable ? bit : 0);
    return kSNXSuccess;
}

SNXStatus CS35L27Helper::updateASPChannelLocationRegValue(bool isRx, uint32_t channel,
                                                          uint32_t slot, uint32_t& address,
                                                          uint32_t& mask, uint32_t& value) {
    if (channel >= (isRx ? kRxChannels : kTxChannels))
        return AUDIO_COND(isRx ? "inChannelIndex < kCS35L27NumberOfRxChannels"
                               : "inChannelIndex < kCS35L27NumberOfTxChannels",
                          kSNXErrorBadArgument);
    if (slot > 255)
        return AUDIO_COND("inBitOffset <= kChannelLocationMask", kSNXErrorBadArgument);
    address = isRx ? kRxChannelLocation : kTxChannelLocation + 4 * (channel / 2);
    // Even channels use bits 0 to 7 and odd ones bits 16 to 23: channel 1 in slot 5 gives mask
    // 0xFF0000 and value 0x50000.
    const uint32_t shift = (channel & 1) * 16;
    mask |= 0xFFu << shift;
    value = (value & ~(0xFFu << shift)) | (slot << shift);
    return kSNXSuccess;
}

CS35L27Amp::CS35L27Amp(uint32_t node, CS35L27Port* port, const Firmware& firmware)
    : mNode(node), mPort(port), mFirmware(firmware) {}

// The records are kept by pointer, so they must stay alive while the amplifier uses them. Bring-up
// fails without the base or class G record; a null vpbr just skips the brown-out step.
void CS35L27Amp::setConfigurations(const CS35L27AmpConfig* base,
                                   const CS35L27AmpClassGConfig* classG,
                                   const CS35L27AmpVpbrConfig* vpbr) {
    mBase = base;
    mClassG = classG;
    mVpbr = vpbr;
    if (base)
        setGainAndVolume(base->analogGain, base->digitalVolume);
}

// Nothing is sent here; _configPACFirmware() writes the threshold after a firmware load. The flag
// tells a threshold of 0 from none given.
void CS35L27Amp::setPacThreshold(uint32_t threshold) {
    mPacThreshold = threshold;
    mPacThresholdSeen = true;
}

SNXStatus CS35L27Amp::_readMultipleRegisters(uint32_t address, uint32_t* words, uint32_t count) {
    if (!mPort)
        return AUDIO_NULL("_getIODevice()", kSNXErrorAbsent);
    if (!words || count == 0 || count > 256)
        return AUDIO_COND("!(outBuffer && inNumWords)", kSNXErrorBadArgument);
    uint8_t bytes[4 * 256];
    SNXStatus status = kSNXSuccess;
    // A failed transfer is repeated as a whole, and words is filled only from a successful one.
    // Each failure is followed by a sleep, the last one too, so a dead bus costs at least 11 ms.
    for (uint32_t attempt = 0; attempt < kReadAttempts; attempt++) {
        status = mPort->readRegisters(address, bytes, 4 * count);
        if (status == kSNXSuccess) {
            for (uint32_t i = 0; i < count; i++)
                words[i] = GetBigEndian(bytes + 4 * i);
            return kSNXSuccess;
        }
        mStatistics.readRetries++;
        mStatistics.readBusErrors++;
        mPort->sleepMicroseconds(kRetrySleepUs);
    }
    mStatistics.readFailures++;
    SNX_log(3, kLogSource, __LINE__,
            "%s::_readMRegs(inAddress=0x%x, outBuffer=%p, inNumWords=%u) failed [errorCode: "
            "0x%x]",
            "CS35L27Amp", address, static_cast<void*>(words), count, status);
    return status;
}

// Sends one word per transfer, so a retry resumes at the word that failed. The ten retries are
// shared by the whole call, not given to each word: the eleventh failure ends it, with the earlier
// words already on the chip.
SNXStatus CS35L27Amp::_writeMultipleRegisters(uint32_t address, const uint32_t* words,
                                              uint32_t count, bool verify) {
    if (!mPort)
        return AUDIO_NULL("_getIODevice()", kSNXErrorAbsent);
    if (!words || count == 0)
        return AUDIO_COND("!(inBuffer && inNumWords)", kSNXErrorBadArgument);
    uint32_t retries = kWriteRetries;
    for (uint32_t i = 0; i < count;) {
        const uint32_t at = address + 4 * i;
        uint8_t bytes[4];
        PutBigEndian(bytes, words[i]);
        SNXStatus status = mPort->writeRegisters(at, bytes, 4);
        if (status != kSNXSuccess) {
            mStatistics.writeBusErrors++;
        } else if (verify) {
            // The read-back has its own retries inside _read32Reg(). After writing 0x5, reading
            // 0xD passes, while reading 0x4 is a mismatch that uses up one of the write retries.
            uint32_t back = 0;
            status = _read32Reg(at, &back);
            // Bits the chip holds beyond the written ones are its own; a missing bit is not.
            if (status == kSNXSuccess && (back & words[i]) != words[i]) {
                mStatistics.writeMismatches++;
                status = kSNXErrorIO;
            }
        }
        if (status == kSNXSuccess) {
            i++;
            continue;
        }
        if (retries == 0) {
            AUDIO_COND("canAttemptRetry", status);
            mStatistics.writeFailures++;
            SNX_log(3, kLogSource, __LINE__,
                    "%s::_writeMRegs(inAddress=0x%x, inBuffer=%p, inNumWords=%u) failed "
                    "[errorCode: 0x%x]",
                    "CS35L27Amp", address, static_cast<const void*>(words), count, status);
            return status;
        }
        retries--;
        mStatistics.writeRetries++;
        mPort->sleepMicroseconds(kRetrySleepUs);
    }
    return kSNXSuccess;
}

SNXStatus CS35L27Amp::_read32Reg(uint32_t address, uint32_t* value) {
    return _readMultipleRegisters(address, value, 1);
}

SNXStatus CS35L27Amp::_write32Reg(uint32_t address, uint32_t value, bool verify) {
    return _writeMultipleRegisters(address, &value, 1, verify);
}

// Bits outside mask keep what the chip holds, and value bits outside it are dropped: 0xF3 with
// mask 0x0F and value 0x25 becomes 0xF5. With verify the kept bits are checked too, as the merged
// word is compared.
SNXStatus CS35L27Amp::_maskWrite32Reg(uint32_t address, uint32_t mask, uint32_t value,
                                      bool verify) {
    uint32_t old = 0;
    AMP_STEP(_read32Reg(address, &old));
    return _write32Reg(address, (old & ~mask) | (value & mask), verify);
}

SNXStatus CS35L27Amp::_applyPowerBlockEnables(uint32_t enables) {
    // The flag is needed for the first call, when mLastBlockEnables does not yet stand for
    // anything written. Both change only after a verified write, so a failed one is tried again on
    // the next call.
    if (mBlockEnablesWritten && enables == mLastBlockEnables)
        return kSNXSuccess;
    AMP_STEP(_write32Reg(kBlockEnables, enables, true));
    mLastBlockEnables = enables;
    mBlockEnablesWritten = true;
    return kSNXSuccess;
}

SNXStatus CS35L27Amp::_enablePowerBlock(uint32_t bits, bool on) {
    // An unchanged pending word means no write. Bits that other steps put straight into the
    // pending word go out with the next write.
    const uint32_t pending =
        on ? (mPendingPowerBlockEnables | bits) : (mPendingPowerBlockEnables & ~bits);
    if (pending == mPendingPowerBlockEnables)
        return kSNXSuccess;
    mPendingPowerBlockEnables = pending;
    return _applyPowerBlockEnables(mPendingPowerBlockEnables);
}

SNXStatus CS35L27Amp::enableHardware() {
    // S6240's amplifiers have no reset line of their own: the supply lines reset them.
    mPort->sleepMicroseconds(kResetSettleUs);
    AMP_STEP(_ping());
    AMP_STEP(_configureAmp());
    return kSNXSuccess;
}

// A bus failure and a wrong id both come back as kSNXErrorAbsent.
SNXStatus CS35L27Amp::_ping() {
    uint32_t id = 0;
    const SNXStatus status = _read32Reg(kDeviceId, &id);
    if (status != kSNXSuccess || id != kExpectedDeviceId) {
        SNX_log(3, kLogSource, __LINE__,
                "%s::%s() deviceID mismatch. deviceIDRead(0x%x) != expectedDeviceID(0x%x)",
                "CS35L27Amp", __func__, id, kExpectedDeviceId);
        return kSNXErrorAbsent;
    }
    return kSNXSuccess;
}

SNXStatus CS35L27Amp::_configureAmp() {
    AMP_STEP(_applyPowerUpWorkArounds());
    AMP_STEP(_configureDefaultPowerBlockEnables());
    AMP_STEP(_configureBoostConverter());
    if (mVpbr)
        AMP_STEP(_configureVPBrownOutPrevention());
    AMP_STEP(_maskWrite32Reg(kNoiseGateConfig, 0x20000, 0x20000, true));
    AMP_STEP(_configureMDSyncControls());
    AMP_STEP(_maskWrite32Reg(kGlobalSampleRate, 0x1F, 3, true));
    AMP_STEP(_configurePcmAndPdmControls());
    AMP_STEP(_configureASPBus());
    AMP_STEP(_configureInputRefClock());
    return kSNXSuccess;
}

SNXStatus CS35L27Amp::_applyPowerUpWorkArounds() {
    if (mBase && mBase->sdaDrivePresent)
        AMP_STEP(_maskWrite32Reg(kSdaPadControl, 6, mBase->sdaDrive, true));
    bool download = false;
    AMP_STEP(_applyEarlySiliconWorkArounds(&download));
    if (download) {
        // A calibration error comes back only after the node firmware is loaded, and it stops the
        // bring-up here, before _enablePAC() starts that firmware.
        AMP_STEP(_calibrateAndLoadFirmware());
        AMP_STEP(_enablePAC(true, true));
    }
    // Standby output high impedance, for the bottom amplifier alone.
    if (mNode == kNodeBottom)
        AMP_STEP(_maskWrite32Reg(kOtpTrimOptions, 8, 8, true));
    if (mBase && mBase->mdsyncDrivePresent)
        AMP_STEP(_maskWrite32Reg(kMdsyncPadControl, 6, mBase->mdsyncDrive, true));
    return kSNXSuccess;
}

// Revision A0 gets register patches and no firmware; any other revision gets firmware and no
// patches. The caller acts on needsDownload.
SNXStatus CS35L27Amp::_applyEarlySiliconWorkArounds(bool* needsDownload) {
    uint32_t revision = 0;
    AMP_STEP(_read32Reg(kRevisionId, &revision));
    *needsDownload = revision != kRevisionA0;
    if (revision != kRevisionA0)
        return kSNXSuccess;
    uint32_t otp = 0;
    AMP_STEP(_read32Reg(kSoftwareId, &otp));
    // The pair 0x55, 0xAA goes ahead of the patch writes and 0xCC, 0x33 follows them; none of the
    // four is read back.
    AMP_STEP(_write32Reg(kTestMode, 0x55, false));
    AMP_STEP(_write32Reg(kTestMode, 0xAA, false));
    struct Write {
        uint32_t address, value;
    };
    static constexpr Write kA0[] = {
        {kA0BoostRobustness1, 0x8000},    {kA0BoostRobustness2, 0x9625896},
        {kA0StartupRobustness1, 0x25683}, {kA0StartupRobustness2, 0x490276A9},
        {kA0Eco12Workaround, 0x34000},
    };
    for (const Write& w : kA0)
        AMP_STEP(_write32Reg(w.address, w.value, true));
    // Only the low four bits count: 0x13 gives 3 and takes this write, 0x12 gives 2 and does not.
    if ((otp & 0xF) >= 3)
        AMP_STEP(_write32Reg(kA0Eco6Workaround, 0x4A1201C8, true));
    AMP_STEP(_write32Reg(kTestMode, 0xCC, false));
    AMP_STEP(_write32Reg(kTestMode, 0x33, false));
    return kSNXSuccess;
}

// Loads the calibration firmware, starts it without a reset, gives it 40 ms and reads the result
// bits. There is one attempt; retries exist only for the single register transfers.
SNXStatus CS35L27Amp::_calibrateIMON() {
    AMP_STEP(_loadPACFirmware(mFirmware.calibration, mFirmware.calibrationCount));
    AMP_STEP(_enablePAC(true, false));
    mPort->sleepMicroseconds(kCalibrationUs);
    uint32_t result = 0;
    AMP_STEP(_read32Reg(kPacInterrupt6, &result));
    SNXStatus status = kSNXSuccess;
    if (!(result & kCalibrationComplete))
        status = AUDIO_COND("calibrationComplete", kSNXErrorGeneral);
    else if (result & kCalibrationFailed)
        status = AUDIO_COND("!(calibrationFailed)", kSNXErrorGeneral);
    // Once the result is read, the PAC is stopped on success and failure alike, so the node
    // firmware is not written under a running one. A calibration error outranks an error from
    // stopping.
    const SNXStatus off = _enablePAC(false, false);
    return status != kSNXSuccess ? status : off;
}

// A failed calibration is logged and kept while the node firmware is still loaded and its revision
// read; the error is returned at the end. An error in one of those later steps is returned in its
// place.
SNXStatus CS35L27Amp::_calibrateAndLoadFirmware() {
    const SNXStatus calibration = _calibrateIMON();
    if (calibration != kSNXSuccess)
        SNX_log(3, kLogSource, __LINE__,
                "%s::%s() failed to do calibration after %d retries [errorCode: 0x%x]",
                "CS35L27Amp", __func__, 1, calibration);
    AMP_STEP(_loadPACFirmware(mFirmware.node, mFirmware.nodeCount));
    AMP_STEP(_configPACFirmware());
    AMP_STEP(_read32Reg(kPacRevision, &mCurrentFW));
    return calibration;
}

SNXStatus CS35L27Amp::_loadPACFirmware(const CS35L27FirmwareSection* sections, uint32_t count) {
    if (!sections)
        return AUDIO_NULL("inFirmwareSections", kSNXErrorBadArgument);
    if (count == 0)
        return AUDIO_COND("!(inFirmwareSectionCount == 0)", kSNXErrorBadArgument);
    // The first pass only checks and notes the program size, so an oversized program is refused
    // before anything is written. Only the first PAC_PRAM section counts.
    bool programSeen = false;
    for (uint32_t i = 0; i < count; i++) {
        const CS35L27FirmwareSection& s = sections[i];
        if (!programSeen && std::strcmp(s.name, "PAC_PRAM") == 0) {
            programSeen = true;
            if (s.mSectionSizeWords > kPacProgramWords)
                return AUDIO_COND("fwSection->mSectionSizeWords <= CS35L27_4KB_SHARED_MEMORY_COUNT",
                                  kSNXErrorBadArgument);
            // Used by _configureGPIMemoryPlayback(), where the program's words reduce the room for
            // a clip. Each load with such a section replaces the number, so after bring-up it is
            // the node firmware's.
            mPacProgramWords = s.mSectionSizeWords;
        }
    }
    // Words are sent without read-back. A section of zero words fails the load, because the block
    // write refuses an empty count.
    for (uint32_t i = 0; i < count; i++)
        AMP_STEP(_writeMultipleRegisters(sections[i].mSectionStartAddress, sections[i].mData,
                                         sections[i].mSectionSizeWords, false));
    return kSNXSuccess;
}

// The first write sets or clears bit 0 and always clears bit 2; for a reset the second one sets
// bit 2, so it goes from 0 to 1 even if it was set before. Bit 1 of kPacCtrl3 is inverted: 0 for
// on.
SNXStatus CS35L27Amp::_enablePAC(bool on, bool reset) {
    AMP_STEP(_maskWrite32Reg(kPacCtrl1, 5, on ? 1 : 0, false));
    if (reset)
        AMP_STEP(_maskWrite32Reg(kPacCtrl1, 5, (on ? 1 : 0) | 4, false));
    return _maskWrite32Reg(kPacCtrl3, 2, on ? 0 : 2, true);
}

SNXStatus CS35L27Amp::_configPACFirmware() {
    if (!mPacThresholdSeen)
        return kSNXSuccess;
    // Bit 0 is off while the threshold changes and goes on after it, so the order of the three
    // writes matters.
    AMP_STEP(_maskWrite32Reg(kVpbrPacUpdateEnable, 1, 0, true));
    AMP_STEP(_write32Reg(kVpbrPacThreshold, mPacThreshold, true));
    return _maskWrite32Reg(kVpbrPacUpdateEnable, 1, 1, true);
}

SNXStatus CS35L27Amp::_configureDefaultPowerBlockEnables() {
    // The first number drops bits that are not carried over, such as 0x100000 from input
    // monitoring; the second sets the defaults. From an empty word the result is 0x5300090D.
    mPendingPowerBlockEnables = (mPendingPowerBlockEnables & 0xF38D0BCD) | 0x5300090D;
    return _applyPowerBlockEnables(mPendingPowerBlockEnables);
}

SNXStatus CS35L27Amp::_configureClassG() {
    if (!mClassG)
        return AUDIO_NULL("ampClassGConfig", kSNXErrorAbsent);
    const uint8_t* f = mClassG->fields;
    // One hex digit per field: 1, 2, 3, 4 gives 0x1234. The mask 0xFF3F leaves the third field
    // only two bits.
    const uint32_t value = uint32_t{f[0]} << 12 | uint32_t{f[1]} << 8 | uint32_t{f[2]} << 4 | f[3];
    AMP_STEP(_maskWrite32Reg(kClassGConfig, 0xFF3F, value, true));
    AMP_STEP(_maskWrite32Reg(kClassGHeadroomConfig, 0x3F3F3F3F, 0x11070F0A, true));
    mPendingPowerBlockEnables |= 0x100;  // reaches the chip with the next block write
    return kSNXSuccess;
}

SNXStatus CS35L27Amp::_configureBoostConverter() {
    AMP_STEP(_configureClassG());
    AMP_STEP(_enablePowerBlock(kBlockClassG, true));
    return _maskWrite32Reg(kVbstRatioCtl, 0x130, 0x110, true);
}

SNXStatus CS35L27Amp::_configureVPBrownOutPrevention() {
    const uint8_t* f = mVpbr->fields - 4;  // fields are bytes 4 … 12 of the record
    const uint32_t first = (uint32_t{f[4]} | uint32_t{f[5]} << 8) | uint32_t{f[6]} << 16;
    // The last bytes are not in register order: f[10] goes above f[11] and f[12]. With 3, 2 and 1
    // in those three and the rest 0, the word is 0x03102000.
    const uint32_t second = uint32_t{f[7]} | uint32_t{f[8]} << 4 | uint32_t{f[9]} << 8 |
                            uint32_t{f[11]} << 12 | uint32_t{f[12]} << 20 | uint32_t{f[10]} << 24;
    AMP_STEP(_maskWrite32Reg(kBrownOutConfig1, 0x1F1F1F, first, true));
    return _maskWrite32Reg(kBrownOutConfig2, 0x1F707FFF, second, true);
}

SNXStatus CS35L27Amp::_configureMDSyncControls() {
    if (!mBase)
        return AUDIO_NULL("ampConfiguration", kSNXErrorAbsent);
    const uint32_t s = mBase->mdsyncEnables;
    // Bits 2, 1, 4 and 3 of the record move to 16, 17, 8 and 9; bit 0 switches the power block
    // below. For 0x1F the value is 0x30300.
    const uint32_t v = (s & 4) << 14 | (s & 2) << 16 | (s & 16) << 4 | (s & 8) << 6;
    // The value serves as mask too, so this only sets bits: a 0 in the record leaves the chip's
    // bit as it is.
    AMP_STEP(_maskWrite32Reg(kSyncEnables, v, v, true));
    AMP_STEP(_maskWrite32Reg(kTempWarnVolSel, 1, mBase->tempWarnVolumeSelect ? 1 : 0, true));
    return _enablePowerBlock(kBlockMDSync, (s & 1) != 0);
}

// kSourceNone succeeds without a write, so _selectSpeakerInputSource() can pass on a previous
// source that was none. mBase must be set; _configureASPBus() tests it before coming here.
SNXStatus CS35L27Amp::_enableSpeakerInputSource(uint32_t source, bool on) {
    if (source == kSourceNone)
        return kSNXSuccess;
    if (source != kSourceAspRx1 && source != kSourceAspRx2)
        return AUDIO_COND("supported speaker input source", kSNXErrorUnsupported);
    const uint32_t channel = source - kSourceAspRx1;
    if (on) {
        uint32_t address = 0, mask = 0, value = 0;
        AMP_STEP(CS35L27Helper::updateASPChannelLocationRegValue(
            true, channel, mBase->rxLocation[channel], address, mask, value));
        AMP_STEP(_maskWrite32Reg(address, mask, value, true));
    }
    // The channel's bit is written set either way: turning a source off only skips its location.
    uint32_t mask = 0, value = 0;
    AMP_STEP(CS35L27Helper::updateASPChannelEnableRegValue(true, channel, true, mask, value));
    return _maskWrite32Reg(kAspChannelEnables, mask, mask, true);
}

// The new source gets its slot and enable bit before the selector points to it; the old one is
// handled last.
SNXStatus CS35L27Amp::_selectSpeakerInputSource(uint32_t source) {
    AMP_STEP(_enableSpeakerInputSource(source, true));
    AMP_STEP(_maskWrite32Reg(kPcmRxSelect, 0x7F, source, true));
    const uint32_t previous = mSpeakerSource;
    mSpeakerSource = source;
    return _enableSpeakerInputSource(previous, false);
}

// Source 0 means the transmit channel is unused: its enable bit is cleared, and its selector and
// slot are left alone. With on false that holds for every channel.
SNXStatus CS35L27Amp::_enableAmpInputMonitoring(bool on) {
    for (uint32_t channel = 0; channel < kTxChannels; channel++) {
        const uint32_t source = on ? mBase->tx[channel].source : 0;
        if (source != 0) {
            AMP_STEP(_maskWrite32Reg(kTxChannelSelect + 4 * channel, 0x7F, source, true));
            uint32_t address = 0, mask = 0, value = 0;
            AMP_STEP(CS35L27Helper::updateASPChannelLocationRegValue(
                false, channel, mBase->tx[channel].location, address, mask, value));
            AMP_STEP(_maskWrite32Reg(address, mask, value, true));
            if (source == 24)
                mPendingPowerBlockEnables |= 0x100000;
            if (source == 25)
                mPendingPowerBlockEnables |= 0x200000;
            if (source == 34)
                mPendingPowerBlockEnables |= 0x400000;
        }
        // Fresh for each channel, so each write touches that channel's bit alone.
        uint32_t mask = 0, value = 0;
        AMP_STEP(CS35L27Helper::updateASPChannelEnableRegValue(false, channel, source != 0, mask,
                                                               value));
        AMP_STEP(_maskWrite32Reg(kAspChannelEnables, mask, value, true));
    }
    return kSNXSuccess;
}

SNXStatus CS35L27Amp::_configureASPBus() {
    if (!mBase)
        return AUDIO_NULL("ampConfiguration", kSNXErrorAbsent);
    AMP_STEP(_maskWrite32Reg(kPdmPcmConfig, 1, 0, true));
    AMP_STEP(_maskWrite32Reg(kAspClockControl, 0x751, 0x440, true));
    // All channels are collected before a single write: at 16 bits, channels 0 and 1 add up to
    // mask 0x77 and value 0x22. Both words are cleared again before the receive side, which has
    // its own register.
    uint32_t mask = 0, value = 0;
    for (uint32_t channel = 0; channel < kTxChannels; channel++)
        AMP_STEP(CS35L27Helper::updateASPChannelWidthRegValue(false, channel, mBase->txWidth, mask,
                                                              value));
    AMP_STEP(_maskWrite32Reg(kAspTxWidth, mask, value, true));
    mask = value = 0;
    for (uint32_t channel = 0; channel < kRxChannels; channel++)
        AMP_STEP(CS35L27Helper::updateASPChannelWidthRegValue(true, channel, mBase->rxWidth, mask,
                                                              value));
    AMP_STEP(_maskWrite32Reg(kAspRxWidth, mask, value, true));
    AMP_STEP(_selectSpeakerInputSource(kSourceAspRx1));
    AMP_STEP(_enableAmpInputMonitoring(true));
    AMP_STEP(_maskWrite32Reg(kSdoutPadControl, 6, mSdoutDrive, true));
    return _maskWrite32Reg(kAspSdoutControl, 3, 3, true);
}

SNXStatus CS35L27Amp::_configureInputRefClock() {
    // 0xE45 has bit 11 set, so the other fields are written with the loop open and the next write
    // closes it. The order of the two matters.
    AMP_STEP(_maskWrite32Reg(kRefclkPllConfig, 0xFE7, 0xE45, true));
    // Closed-loop PLL: bit 11 clear.
    return _maskWrite32Reg(kRefclkPllConfig, 1u << 11, 0, true);
}

SNXStatus CS35L27Amp::_configurePcmAndPdmControls() {
    if (!mBase)
        return AUDIO_NULL("ampConfiguration", kSNXErrorAbsent);
    const CS35L27AmpConfig& c = *mBase;
    AMP_STEP(_maskWrite32Reg(kPdmPcmConfig, 1, c.inputMode & 1, true));
    // The volume takes bits 0 to 10 and the control fields start at 12, 16 and 20: volume 0x100
    // with controls 2, 1, 0 gives 0x12100. The PDM word has the same layout but takes its low
    // field from the record.
    const uint32_t pcm = (mVolume & 0x7FF) | (c.pcmControl[0] & 7u) << 12 |
                         (c.pcmControl[1] & 1u) << 16 | (c.pcmControl[2] & 1u) << 20;
    AMP_STEP(_maskWrite32Reg(kAmpPcmControl, 0x1177FF, pcm, true));
    const uint32_t pdm = (c.pdmControl0 & 0x7FF) | (c.pdmControl1[0] & 7u) << 12 |
                         (c.pdmControl1[1] & 1u) << 16 | (c.pdmControl1[2] & 1u) << 20;
    AMP_STEP(_maskWrite32Reg(kAmpPdmControl, 0x1177FF, pdm, true));
    return _maskWrite32Reg(kAmpGain, 0x1F1F, c.gainLow | (mGain & 255) << 8, true);
}

// Turns on only: off is accepted and does nothing, and a second on returns early. The flag is set
// after the last step, so a failed attempt is run again from the start.
SNXStatus CS35L27Amp::_enableGPIMemoryPlayback(bool on) {
    if (!on || mMemoryPlaybackEnabled)
        return kSNXSuccess;
    AMP_STEP(_maskWrite32Reg(kMpbTriggerControl1, 1, 1, true));
    AMP_STEP(_maskWrite32Reg(kGpiStandbyConfig, 1, 1, true));
    AMP_STEP(_enablePowerBlock(kBlockMemoryPlayback, true));
    AMP_STEP(_maskWrite32Reg(kGlobalOverrides, 1u << 5, 1u << 5, true));
    mMemoryPlaybackEnabled = true;
    return kSNXSuccess;
}

// The register holds plays minus one: 1 is written as 0 and 3 as 2. A count of 0 leaves the
// register as it is and just triggers playback. The trigger works only after
// _enableGPIMemoryPlayback() has succeeded.
SNXStatus CS35L27Amp::setPlayCount(uint32_t count) {
    if (count != 0)
        AMP_STEP(_maskWrite32Reg(kMpbCount, 0x3FF, count - 1, true));
    if (!mMemoryPlaybackEnabled)
        return AUDIO_COND("mMemoryPlaybackEnabled", kSNXErrorUnsupported);
    if (const SNXStatus s = _maskWrite32Reg(kMpbTriggerControl2, 1, 1, false))
        return AUDIO_EXP("_trigerMemoryPlayback()", s);
    return kSNXSuccess;
}

// count may be at most 4, the size of word; callers pass a size % 4. The bytes 11 22 33 become
// 0x00332211.
SNXStatus CS35L27Amp::writeTail(uint32_t address, const uint8_t* bytes, uint32_t count) {
    if (count == 0)
        return kSNXSuccess;
    uint32_t word = 0;
    std::memcpy(&word, bytes, count);  // zero-padded, little-endian as the clip's samples
    return _write32Reg(address, word, true);
}

// Checks the clip, writes the playback registers and, unless deferred, copies the samples and
// trailing silence; deferred leaves the copying to loadMemoryPlaybackStep(). Each step runs only
// while status is good, so the first error skips the rest and is recorded at the end.
SNXStatus CS35L27Amp::_configureGPIMemoryPlayback(const TovraVGLAudioPCMResource& clip,
                                                  bool deferred) {
    SNXStatus status = kSNXSuccess;
    const uint32_t bytesPerSample = clip.getBitDepth() / 8;
    // The clip shares memory with the PAC program: 512 program words take 2048 bytes from the
    // room.
    const uint64_t room = kPacSharedBytes - 4ull * mPacProgramWords;
    uint64_t samples = 0;
    if (clip.preSilenceFrames())
        AUDIO_LOG("MPB: pre-silence of %u frames is not played",
                  static_cast<uint32_t>(clip.preSilenceFrames()));
    // A depth below 8 bits has no whole bytes per sample: nothing can be placed.
    if (bytesPerSample == 0)
        status = AUDIO_COND("inPCMResource->getBitDepth() >= 8", kSNXErrorBadArgument);
    else if ((samples = clip.getDataSize() / bytesPerSample + clip.postSilenceFrames()) == 0)
        status = AUDIO_COND("mpNumberOfTotalSamples > 0", kSNXErrorBadArgument);
    else if (room < samples * bytesPerSample)
        status = AUDIO_COND(
            "(availableSharedMemorySize * kRegisterSizeInBytes) >= "
            "(mpNumberOfTotalSamples * (inPCMResource->getBitDepth() / "
            "kTovraVGLAudioBitDepth_8))",
            kSNXErrorNoMemory);
    const uint32_t rate = clip.sampleRate() == 16000   ? 0x48
                          : clip.sampleRate() == 12000 ? 0x04
                          : clip.sampleRate() == 8000  ? 0x44
                                                       : 0x0C;
    const uint32_t depth = clip.getBitDepth();
    // 8, 12, 16 and 24 bits give 1, 2, 3 and 5; other depths take 3, the 16-bit code.
    const uint32_t width =
        depth == 8 || depth == 12 || depth == 16 || depth == 24 ? depth / 4 - 1 : 3;
    // The clip's parameter goes in as it is; a later setPlayCount() with a nonzero count replaces
    // it.
    if (status == kSNXSuccess)
        status = _maskWrite32Reg(kMpbCount, 0x3FF, clip.playbackParameter(), true);
    if (status == kSNXSuccess)
        status = _maskWrite32Reg(kMpbSampleRate, 0x7C, rate, true);
    // The sample count is stored minus one from bit 8 and includes the trailing silence: 1000
    // samples of 16 bits give 0x3E703.
    if (status == kSNXSuccess)
        status = _maskWrite32Reg(kMpbSampleData, 0xFFF07,
                                 width | static_cast<uint32_t>((samples - 1) & 0xFFF) << 8, true);
    if (status == kSNXSuccess)
        status = _write32Reg(kMpbSampleLocation, clipStart(), true);
    if (status == kSNXSuccess)
        mClipBytes = static_cast<uint32_t>(clip.getDataSize());
    if (status == kSNXSuccess && !deferred) {
        // The same state numbers as in loadMemoryPlaybackStep(): 4 while samples are copied, 7
        // when only enabling is left.
        mLoadState = 4;
        const uint8_t* data = clip.getData();
        const uint64_t size = clip.getDataSize();
        const uint32_t words = static_cast<uint32_t>(size / 4);
        uint32_t buffer[256];
        uint32_t at = clipStart();
        // 2600 bytes are 650 words, sent as 256, 256 and 138. Copying through buffer means data
        // need not be word-aligned.
        for (uint32_t done = 0; status == kSNXSuccess && done < words;) {
            const uint32_t n = words - done < 256 ? words - done : 256;
            std::memcpy(buffer, data + 4ull * done, 4ull * n);
            status = _writeMultipleRegisters(at, buffer, n, true);
            at += 4 * n;
            done += n;
        }
        if (status == kSNXSuccess)
            status = writeTail(at, data + 4ull * words, static_cast<uint32_t>(size % 4));
        // A padded tail fills a whole word, so the silence starts one word later.
        at += size % 4 ? 4 : 0;
        uint64_t zeros = clip.postSilenceFrames() * bytesPerSample / 4;
        if (size % 4 && clip.postSilenceFrames() % 4 > 4 - size % 4)
            zeros++;
        static constexpr uint32_t kZeros[50] = {};
        while (status == kSNXSuccess && zeros > 0) {
            const uint32_t n = zeros < 50 ? static_cast<uint32_t>(zeros) : 50;
            status = _writeMultipleRegisters(at, kZeros, n, true);
            at += 4 * n;
            zeros -= n;
        }
        if (status == kSNXSuccess)
            mLoadState = 7;
    }
    if (status != kSNXSuccess) {
        AUDIO_EXP("_configureGPIMemoryPlayback(inPCMResource)", status);
        mLoadState = 0xFFFFFFFF;
    }
    return status;
}

// Returns only when the whole clip has been sent or a step has failed. Playback is enabled last,
// once the memory holds the samples.
SNXStatus CS35L27Amp::setMemoryPlaybackClip(uint64_t size, const void* data) {
    TovraVGLAudioPCMResource clip;
    SNXStatus status = clip.updateWithResource(size, data);
    if (status != kSNXSuccess)
        return AUDIO_EXP("assetResource.updateWithResource(inResourceDataSize, inResourceData)",
                         status);
    status = _configureGPIMemoryPlayback(clip, false);
    if (status != kSNXSuccess)
        return AUDIO_EXP("_configureGPIMemoryPlayback(&assetResource)", status);
    if (const SNXStatus s = _enableGPIMemoryPlayback(true))
        return AUDIO_EXP("_enableGPIMemoryPlayback(true)", s);
    return kSNXSuccess;
}

// Sends at most 20 words per call, so a long clip is split into short steps: 200 bytes go as 80,
// 80 and 40. The position moves only after a good write. A total of 0 is done at the first call,
// without a write.
SNXStatus CS35L27Amp::_processBulkRegisterAccess(BulkWrite& b) {
    if (b.done)
        return kSNXSuccess;
    constexpr uint64_t kStepBytes = 20 * 4;
    const uint64_t n = b.total - b.position < kStepBytes ? b.total - b.position : kStepBytes;
    const uint32_t words = static_cast<uint32_t>(n / 4);
    if (words > 0) {
        uint32_t buffer[20];
        // With fixedSource each step reads from the start of data again, so 80 zero bytes serve a
        // silence of greater length.
        std::memcpy(buffer, b.data + (b.fixedSource ? 0 : b.position), 4ull * words);
        AMP_STEP(_writeMultipleRegisters(b.start + static_cast<uint32_t>(b.position), buffer, words,
                                         true));
    }
    b.position += words ? n : b.total - b.position;
    b.done = b.position >= b.total;
    return kSNXSuccess;
}

// One step of a state machine: the caller waits *delayUs and calls again until *done is true. From
// state 1 the steps are: lock the resource, write the playback registers, set up and send the
// samples, set up and send the silence, enable playback. The clip is looked up anew on each call;
// a missing clip or a state outside 1 to 7 ends the load with an error.
SNXStatus CS35L27Amp::loadMemoryPlaybackStep(TovraVGLAudioResourceManager& manager, uint32_t id,
                                             uint32_t* delayUs, bool* done) {
    static constexpr uint8_t kZeroWords[80] = {};
    *delayUs = 1;
    *done = false;
    const TovraVGLAudioPCMResource* clip = manager.getResourceForID(id);
    SNXStatus status = kSNXSuccess;
    // Copied because _configureGPIMemoryPlayback() may set mLoadState to 0xFFFFFFFF; the log and
    // the restored state need the old number.
    const uint32_t state = mLoadState;
    if (!clip) {
        status = AUDIO_NULL("pcmResource", kAudioErrorNotFound);
    } else {
        switch (state) {
        case 1:
            status = manager.lockResourceForID(id, true);
            // Remembered so that the end of the load releases the lock only if it was taken.
            mLoadLocked = status == kSNXSuccess;
            mLoading = clip;
            if (status == kSNXSuccess && manager.getResourceForID(id) != mLoading)
                status = AUDIO_COND("mResourceManager->getResourceForID(id) == pcmResource",
                                    kSNXErrorGeneral);
            else if (status == kSNXSuccess && clip->getDataSize() == 0)
                status = AUDIO_COND("pcmResource->getBufferSize() > 0", kAudioErrorLoadFailure);
            break;
        case 2:
            status = _configureGPIMemoryPlayback(*clip, true);
            break;
        // Whole words only: of 1002 bytes, 1000 go through mBulk in state 4 and the last 2 through
        // writeTail().
        case 3:
            mBulk = {clipStart(), clip->getDataSize() & ~uint64_t{3}, clip->getData(), 0, false,
                     false};
            break;
        case 4:
            status = _processBulkRegisterAccess(mBulk);
            // Returns without moving the state on, so the next call sends the next 80 bytes.
            if (status == kSNXSuccess && !mBulk.done) {
                *delayUs = 100;
                return kSNXSuccess;
            }
            if (status == kSNXSuccess)
                status = writeTail(mBulk.start + static_cast<uint32_t>(mBulk.total),
                                   clip->getData() + mBulk.total,
                                   static_cast<uint32_t>(clip->getDataSize() % 4));
            break;
        case 5:
            // Silence starts at the word boundary after the padded tail: 1002 bytes of samples put
            // it at offset 1004.
            mBulk = {clipStart() + static_cast<uint32_t>((clip->getDataSize() + 3) & ~uint64_t{3}),
                     clip->postSilenceFrames() * (clip->getBitDepth() / 8),
                     kZeroWords,
                     0,
                     false,
                     true};
            break;
        case 6:
            status = _processBulkRegisterAccess(mBulk);
            if (status == kSNXSuccess && !mBulk.done) {
                *delayUs = 100;
                return kSNXSuccess;
            }
            break;
        case 7:
            status = _enableGPIMemoryPlayback(true);
            break;
        default:
            status = kSNXErrorInternal;
            break;
        }
    }
    // A good step before state 7 leaves *done false and the lock held for the next call.
    if (status == kSNXSuccess && state < 7) {
        mLoadState = state + 1;
        return kSNXSuccess;
    }
    if (status != kSNXSuccess)
        SNX_log(3, kLogSource, __LINE__, "Failed to load MPB (State=%d)", static_cast<int>(state));
    // Ended, one way or the other: the state stays where it ended.
    if (status != kSNXSuccess && mLoadState == 0xFFFFFFFF)
        mLoadState = state;
    // Reached on success and on failure, so the lock does not outlive the load.
    if (mLoadLocked)
        manager.lockResourceForID(id, false);
    mLoadLocked = false;
    *done = true;
    return status;
}
