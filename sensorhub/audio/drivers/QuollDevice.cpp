#include "sensorhub/audio/drivers/QuollDevice.h"

#include <cstring>

#include "sensorhub/audio/framework/AudioLog.h"
#include "sensorhub/framework/snx.h"

namespace {

constexpr const char* kLogSource = "QuollDevice";
constexpr uint32_t kWo = platform::FourCC("wo  ");
constexpr uint32_t kExpectedCores = 2;
constexpr uint32_t kCoreStride = 0x100000;
constexpr uint32_t kThreadControl = 0xF01000;
constexpr uint32_t kFifoBlock = 0xF00800;
constexpr uint32_t kStartRegisterWord = 24;
constexpr uint32_t kClockOffset = 0x40004;
constexpr uint32_t kClockSource = platform::FourCC("pllf");
constexpr uint64_t kClockHz = 288000000;

// Offsets from each core's base that power-on clears, n words each.
constexpr uint32_t kCoreClears[] = {0x80024, 0x800AC, 0x800CC, 0x800EC, 0x8014C, 0x8016C,
                                    0x801CC, 0x801EC, 0x8024C, 0x8026C, 0x8028C, 0x802AC,
                                    0x802CC, 0x802EC, 0x8030C, 0x8032C, 0x8034C};

uint32_t gQuollSequence = 0;  // shared by every cluster's profiler events

// A transition's source and target states.
struct Step {
    uint32_t from, to;
};
Step StepOf(uint32_t type) {
    using namespace AudioNodeStates;
    switch (type) {
    case kUpToPreWarm0:
        return {kStateIdle, kStatePreWarm0};
    case kUpToPreWarm1:
        return {kStatePreWarm0, kStatePreWarm1};
    case kUpToPowered:
        return {kStatePreWarm1, kPowered};
    case kUpToRunning:
        return {kPowered, kRunning};
    case kDownToPowered:
        return {kRunning, kPowered};
    case kDownToPreWarm1:
        return {kPowered, kStatePreWarm1};
    case kDownToPreWarm0:
        return {kStatePreWarm1, kStatePreWarm0};
    case kDownToIdle:
        return {kStatePreWarm0, kStateIdle};
    default:
        return {0, 0};
    }
}

}  // namespace

const QuollCoreMemories kS6240QuollCores[2] = {
    {0x20, 0x80, 0x80, 0, 1},
    {0x20, 0x1800, 0xC00, 0x1000, 3},
};

QuollDevice::QuollDevice(TovraVGLAudioPropertyTable& table, TovraVGLAudioFirmwareAsset& firmware,
                         const QuollHardware& hardware, DspCopyAllocator& allocator)
    : TovraVGLAudioNode(kIdentifier, platform::FourCC("qdev"), table, false),
      mFirmwareAsset(firmware),
      mHardware(hardware),
      mMapper(*hardware.window, allocator) {}

SNXStatus QuollDevice::ready(RunLoop* loop) {
    setValue(QuollProperties::kReadyDone, 1);
    if (!hasGlobals())
        return AUDIO_NULL("gDev_vgl_quoll_gregs", kSNXErrorInternal);
    if (const SNXStatus s = _enableQuollPS(true))
        return AUDIO_EXP("_enableQuollPS(true)", s);
    if (const SNXStatus s = _enableQuollClock(true))
        return AUDIO_EXP("_enableQuollClock(true)", s);
    setValue(QuollProperties::kHardwareVersion, global(0));
    setValue(QuollProperties::kNumCores, global(2));
    setValue(QuollProperties::kCopyLimit, static_cast<uint32_t>(kDspRegisterCopyLimit));
    if (const SNXStatus s = _enableQuollClock(false))
        return AUDIO_EXP("_enableQuollClock(false)", s);
    if (const SNXStatus s = _enableQuollPS(false))
        return AUDIO_EXP("_enableQuollPS(false)", s);
    setValue(QuollProperties::kReleaseCopies, kWo);
    if (value(QuollProperties::kNumCores) != kExpectedCores)
        return AUDIO_COND("!(mPropertyTable[QuollProperties::kNumCores] != 2)", kSNXErrorInternal);
    return TovraVGLAudioNode::ready(loop);
}

SNXStatus QuollDevice::_setProperty(uint32_t id, const void* data, uint32_t size) {
    if (id == QuollProperties::kHardwareVersion || id == QuollProperties::kNumCores)
        return AUDIO_COND("read-only property", kAudioErrorNotWritable);
    if (id == QuollProperties::kReleaseCopies) {
        mMapper.releaseCopies();
        return kSNXSuccess;
    }
    return TovraVGLAudioNode::_setProperty(id, data, size);
}

SNXStatus QuollDevice::_readRegister(uint32_t addressSize, const void* address, uint64_t dataSize,
                                     void* out) {
    if (!mEnabled)
        return AUDIO_COND("isEnabled()", kAudioErrorNoPower);
    if (addressSize != 8 || dataSize % 4 != 0 || dataSize == 0 || !address || !out)
        return AUDIO_COND("valid register access", kSNXErrorBadArgument);
    const uint32_t start = SNX_read<uint32_t>(address);
    if (dataSize > kQuollWindowBytes - start || start > kQuollWindowBytes)
        return AUDIO_COND("!(start + size > kQuollWindowBytes)", kSNXErrorBadArgument);
    for (uint64_t i = 0; i < dataSize; i += 4) {
        const uint32_t w = *reinterpret_cast<volatile uint32_t*>(window() + start + i);
        std::memcpy(static_cast<uint8_t*>(out) + i, &w, 4);
    }
    return kSNXSuccess;
}

SNXStatus QuollDevice::_writeRegister(uint32_t addressSize, const void* address, uint64_t dataSize,
                                      const void* data) {
    if (!mEnabled)
        return AUDIO_COND("isEnabled()", kAudioErrorNoPower);
    if (addressSize != 8 || dataSize % 4 != 0 || dataSize == 0 || !address || !data)
        return AUDIO_COND("valid register access", kSNXErrorBadArgument);
    const uint32_t start = SNX_read<uint32_t>(address);
    if (dataSize > kQuollWindowBytes - start || start > kQuollWindowBytes)
        return AUDIO_COND("!(start + size > kQuollWindowBytes)", kSNXErrorBadArgument);
    for (uint64_t i = 0; i < dataSize; i += 4)
        *reinterpret_cast<volatile uint32_t*>(window() + start + i) = SNX_read<uint32_t>(data, i);
    return kSNXSuccess;
}

SNXStatus QuollDevice::_performStateChange(uint32_t type, bool* pending) {
    const Step step = StepOf(type);
    const bool needOn = AudioStateOrdinal(step.to) >= AudioStateOrdinal(minimumState());
    SNXStatus status = kSNXSuccess;
    const bool change = needOn != mEnabled;
    if (change) {
        audio_profile(22, kIdentifier, gQuollSequence, step.from, step.to);
        status = needOn ? _enableQuoll() : _disableQuoll();
        if (status == kSNXSuccess)
            mEnabled = needOn;
        else
            AUDIO_EXP(needOn ? "_enableQuoll()" : "_disableQuoll()", status);
    }
    if (status == kSNXSuccess) {
        if (pending)
            *pending = false;
        status = TovraVGLAudioNode::_performStateChange(type, pending);
        if (status != kSNXSuccess)
            AUDIO_EXP("TovraVGLAudioNode::_performStateChange(type, pending)", status);
    }
    if (change)
        audio_profile(23, kIdentifier, gQuollSequence++, 0, status);
    return status;
}

SNXStatus QuollDevice::_powerUp(bool* pending) {
    const SNXStatus status = _loadFirmware();
    if (pending)
        *pending = false;
    return status;
}

uint32_t QuollDevice::global(uint32_t word) const {
    if (mGlobalsDevice)
        return mGlobalsDevice->registers().Read(Register32{4 * word});
    return mHardware.globals[word];
}

SNXStatus QuollDevice::clusterPowerOn() {
    uint8_t* w = window();
    auto word = [w](uint32_t offset) -> volatile uint32_t& {
        return *reinterpret_cast<volatile uint32_t*>(w + offset);
    };
    const uint32_t cores = global(2);
    if (cores == 0 || cores > 2)
        return kAssetNoTarget;
    for (uint32_t c = 0; c < cores; c++) {
        const uint32_t b = kCoreStride * c;
        const uint32_t n = word(b + 0x80010) & 15;
        word(b + 0x8000C) = 1;
        word(b + 0x80008) = 0xFF00FF00;
        for (uint32_t i = 0; i < 4; i++)
            word(b + 0x80370 + 4 * i) = 0;
        for (uint32_t k = 0; k < n; k++) {
            word(0xE00000 + 0x400 * c + 4 * k) = 0;
            for (uint32_t j = 0; j < 7; j++)
                word(0xE00020 + 0x400 * c + 32 * j + 4 * k) = 0;
            for (uint32_t offset : kCoreClears)
                word(b + offset + 4 * k) = 0;
        }
        const QuollCoreMemories& m = kS6240QuollCores[c];
        for (uint32_t i = 0; i < m.baseWords; i++)
            word(b + 4 * i) = 0;
        for (uint32_t bank = 1; bank <= 3; bank++)
            for (uint32_t i = 0; i < m.bankWordsLow; i++)
                word(b + 0x10000 * bank + 4 * i) = 0;
        for (uint32_t bank = 4; bank <= 7; bank++)
            for (uint32_t i = 0; i < m.bankWordsHigh; i++)
                word(b + 0x10000 * bank + 4 * i) = 0;
    }
    for (uint32_t i = 0; i < 256; i++)
        word(kFifoBlock + 4 * i) = 0;
    // The thread-control block is read twice over, as the cluster needs, and nothing written.
    for (int pass = 0; pass < 2; pass++)
        for (uint32_t i = 0; i < 256; i++)
            (void)word(kThreadControl + 4 * i);
    return kSNXSuccess;
}

SNXStatus QuollDevice::_loadFirmware() {
    const uint8_t* image = mFirmwareAsset.getFirmwareData();
    const uint64_t size = mFirmwareAsset.getFirmwareSize();
    if (!image)
        return AUDIO_NULL("image_buffer", kSNXErrorNotReady);
    if (size == 0)
        return AUDIO_COND("image_size > 0", kSNXErrorNotReady);
    // The platform's bring-up maps the window; a load never maps it itself.
    if (!mHardware.window->mappedBase())
        return AUDIO_COND("gDev_VGL_QUOLL mapped", kSNXErrorInternal);
    if (clusterPowerOn() != 0)
        return AUDIO_EXP("mQuollCluster.powerOn()", kSNXErrorAbsent);
    if (DspLoadFirmware(DspImageSource({image, size}), mMapper, &mIdentity) != 0)
        return AUDIO_EXP("mQuollCluster.loadFirmware(&quoll_firmware)", kAudioErrorLoadFailure);
    setValue(QuollProperties::kCopyBytes, static_cast<uint32_t>(mMapper.heapBytes()));
    return kSNXSuccess;
}

QuollManagerDevice::QuollManagerDevice(TovraVGLAudioPropertyTable& table,
                                       TovraVGLAudioFirmwareAsset& firmware,
                                       const QuollHardware& hardware, DspCopyAllocator& allocator,
                                       uint32_t clockOffset, uint32_t clockSource, uint64_t clockHz)
    : QuollDevice(table, firmware, hardware, allocator),
      mQuollClkRegOffset(clockOffset),
      mQuollClkSrc(clockSource),
      mQuollClkFreq(clockHz) {}

SNXStatus QuollManagerDevice::init(AudioNodeProvider* provider, RunLoop* loop) {
    if (const SNXStatus s =
            TovraVGLAudioPWRCClkGenClock::getInstance(&mPWRCClkGenQuollClk, mQuollClkRegOffset))
        return AUDIO_EXP("getInstance(&mPWRCClkGenQuollClk, mQuollClkRegOffset)", s);
    if (const SNXStatus s = TovraVGLAudioPWRC::getInstance(&mPWRCQuoll, AUD_PWRC_DEVICE_QUOLL))
        return AUDIO_EXP("getInstance(&mPWRCQuoll, AUD_PWRC_DEVICE_QUOLL)", s);
    return QuollDevice::init(provider, loop);
}

SNXStatus QuollManagerDevice::_enableQuollPS(bool on) {
    if (!mPWRCQuoll)
        return AUDIO_NULL("mPWRCQuoll", kSNXErrorInternal);
    if (on) {
        if (const SNXStatus s = mPWRCQuoll->enable(true))
            return AUDIO_EXP("mPWRCQuoll->enable(true)", s);
        return kSNXSuccess;
    }
    if (const SNXStatus s = mPWRCQuoll->reset(true))
        return AUDIO_EXP("mPWRCQuoll->reset(true)", s);
    if (const SNXStatus s = mPWRCQuoll->reset(false))
        return AUDIO_EXP("mPWRCQuoll->reset(false)", s);
    if (const SNXStatus s = mPWRCQuoll->enable(false))
        return AUDIO_EXP("mPWRCQuoll->enable(false)", s);
    return kSNXSuccess;
}

SNXStatus QuollManagerDevice::_enableQuollClock(bool on) {
    if (!mPWRCClkGenQuollClk)
        return AUDIO_NULL("mPWRCClkGenQuollClk", kSNXErrorInternal);
    if (on)
        if (const SNXStatus s = mPWRCClkGenQuollClk->setSource(mQuollClkSrc, mQuollClkFreq))
            return AUDIO_EXP("setSource(mQuollClkSrc, mQuollClkFreq)", s);
    if (const SNXStatus s = mPWRCClkGenQuollClk->enable(on))
        return AUDIO_EXP("mPWRCClkGenQuollClk->enable(inEnable)", s);
    return kSNXSuccess;
}

QuollManagerDeviceS6240::QuollManagerDeviceS6240(TovraVGLAudioPropertyTable& table,
                                                 TovraVGLAudioFirmwareAsset& firmware,
                                                 const QuollHardware& hardware,
                                                 DspCopyAllocator& allocator)
    : QuollManagerDevice(table, firmware, hardware, allocator, kClockOffset, kClockSource,
                         kClockHz) {}

SNXStatus QuollManagerDeviceS6240::_enableQuoll() {
    if (const SNXStatus s = _enableQuollClock(true))
        return AUDIO_EXP("_enableQuollClock(true)", s);
    if (const SNXStatus s = _enableQuollPS(true))
        return AUDIO_EXP("_enableQuollPS(true)", s);
    if (mConfigQuollWMisc && mDriverQuollWMisc)
        if (const SNXStatus s = mDriverQuollWMisc->reset())
            return AUDIO_EXP("mDriverQuollWMisc->reset()", s);
    if (const SNXStatus s = _loadFirmware())
        return s;
    if (mConfigQuollWMisc && mDriverQuollWMisc) {
        if (const SNXStatus s = mDriverQuollWMisc->configure(mConfigQuollWMisc))
            return AUDIO_EXP("mDriverQuollWMisc->configure(mConfigQuollWMisc)", s);
        if (const SNXStatus s = mDriverQuollWMisc->enable(true))
            return AUDIO_EXP("mDriverQuollWMisc->enable(true)", s);
    }
    *reinterpret_cast<volatile uint32_t*>(window() + kThreadControl +
                                          4 * (kStartRegisterWord & 0x3FFFFFFF)) = 0;
    return kSNXSuccess;
}

SNXStatus QuollManagerDeviceS6240::_disableQuoll() {
    if (mConfigQuollWMisc && mDriverQuollWMisc)
        if (const SNXStatus s = mDriverQuollWMisc->enable(false))
            return AUDIO_EXP("mDriverQuollWMisc->enable(false)", s);
    if (const SNXStatus s = _enableQuollPS(false))
        return AUDIO_EXP("_enableQuollPS(false)", s);
    if (const SNXStatus s = _enableQuollClock(false))
        return AUDIO_EXP("_enableQuollClock(false)", s);
    return kSNXSuccess;
}
