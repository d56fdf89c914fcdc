#include "sensorhub/audio/drivers/SoCComponents.h"

#include "kit/devices/shim.h"
#include "kit/endpoints/power.h"
#include "kit/kernel/thread.h"
#include "sensorhub/audio/framework/AudioLog.h"
#include "sensorhub/framework/snx.h"

namespace {

constexpr const char* kLogSource = "SoCComponents";
constexpr int kPolls = 101;

// Shim channel: the run bit, in the receive half of a receive channel's block.
constexpr uint32_t kReceiveHalf = 0x800;
constexpr Register32 kChannelRun{0x10};
constexpr uint32_t kRun = 1;

// FIFO block.
constexpr Register32 kFifoControl{0x0};
constexpr Register32 kFifoLevel{0x8};
constexpr Register32 kFifoData{0x10};
struct FifoSide {
    Field threshold, mode, level;
};
constexpr FifoSide kFifoSides[2] = {
    {{8, 5}, {13, 2}, {16, 7}},  // Side 0.
    {{0, 5}, {5, 2}, {0, 7}},    // Side 1.
};
constexpr uint64_t kDspFifoBase = 0xF00800 + 0x200;

}  // namespace

void audio_poll_register(RegisterBlock block, uint32_t offset, uint32_t mask, uint32_t expected) {
    for (int i = 0; i < kPolls; ++i)
        if ((block.Read(Register32{offset}) & mask) == expected)
            return;
    AUDIO_LOG("timeout waiting for value 0x%08X mask 0x%08X at 0x%016llX", expected, mask,
              static_cast<unsigned long long>(block.base() + offset));
}

void audio_sleep_us(uint32_t microseconds) {
    PLX_power_hold(true);
    PLX_scheduler_pause(microseconds);
    PLX_power_hold(false);
}

void audio_sleep_ms(uint32_t milliseconds) {
    audio_sleep_us(milliseconds * 1000);
}

// The shim.

SNXStatus TovraVGLAudioDMAComponentShim::configure(const Config*) {
    // The shim's channels register with it when they are configured, which a second set-up
    // would forget: it is set up once.
    if (mConfigured)
        return kSNXSuccess;
    if (PLX_dev_control(mDevice, PLX_DEV_INIT) != PLX_OK)
        return AUDIO_EXP("PLX_dev_control(shim, PLX_DEV_INIT)", kSNXErrorInternal);
    mConfigured = 1;
    return kSNXSuccess;
}

SNXStatus TovraVGLAudioDMAComponentShim::enable(bool on) {
    if (PLX_dev_control(mDevice, on ? PLX_DEV_WAKE : PLX_DEV_IDLE) != PLX_OK)
        return AUDIO_EXP("PLX_dev_control(shim, wake or idle)", kSNXErrorInternal);
    mEnabled = on;
    return kSNXSuccess;
}

SNXStatus TovraVGLAudioDMAComponentShim::idle() {
    if (PLX_dev_control(mDevice, PLX_DEV_IDLE) != PLX_OK)
        return AUDIO_EXP("PLX_dev_control(shim, PLX_DEV_IDLE)", kSNXErrorInternal);
    return kSNXSuccess;
}

// Shim channels.

SNXStatus TovraVGLAudioDMAComponentShimChannel::configure(const Config* config) {
    const auto* c = static_cast<const ChannelConfig*>(config);
    if (!c || !mDevice)
        return AUDIO_NULL("config", kSNXErrorBadArgument);
    auto* ch = static_cast<plx_shim_channel*>(mDevice);
    ch->mode = c->mode;
    ch->elements = c->threshold;
    if (PLX_dev_control(mDevice, PLX_DEV_INIT, static_cast<plx_shim_controller*>(mShimHandle)) !=
        PLX_OK)
        return AUDIO_EXP("PLX_dev_control(channel, PLX_DEV_INIT, shim)", kSNXErrorInternal);
    mConfigured = 1;
    return kSNXSuccess;
}

SNXStatus TovraVGLAudioDMAComponentShimChannel::enable(bool on) {
    const PLX_status s = on ? PLX_dev_control(mDevice, PLX_SHIM_SET_CALLBACK_A,
                                              &RunLoopEvent::signalHandler, &mEvent)
                            : PLX_dev_control(mDevice, PLX_SHIM_CLEAR_CALLBACK_A);
    if (s != PLX_OK)
        return AUDIO_EXP("PLX_dev_control(channel, callback)", kSNXErrorInternal);
    mEnabled = on;
    return kSNXSuccess;
}

SNXStatus TovraVGLAudioDMAComponentShimChannel::reset() {
    const RegisterBlock regs = registers().Offset(receives() ? kReceiveHalf : 0);
    regs.Write(kChannelRun, 0);
    audio_poll_register(regs, kChannelRun.offset, kRun, 0);
    regs.Write(kChannelRun, kRun);
    audio_poll_register(regs, kChannelRun.offset, kRun, kRun);
    return kSNXSuccess;
}

uint32_t TovraVGLAudioDMAComponentShimChannel::getLevel() {
    uint32_t level = 0;
    if (PLX_dev_control(mDevice, PLX_SHIM_GET_FIFO_LEVEL, &level) != PLX_OK)
        return 0;
    return level;
}

SNXStatus TovraVGLAudioDMAComponentShimChannel::flush() {
    // Unlike getLevel, which answers 0 for a level it cannot read, a flush that cannot tell how
    // much the channel holds fails.
    uint32_t level = 0;
    if (PLX_dev_control(mDevice, PLX_SHIM_GET_FIFO_LEVEL, &level) != PLX_OK)
        return AUDIO_EXP("PLX_dev_control(channel, PLX_SHIM_GET_FIFO_LEVEL)", kSNXErrorInternal);
    uint8_t scratch[kFlushChunk];
    size_t count = level < kFlushChunk ? level : kFlushChunk;
    while (count != 0) {
        if (PLX_dev_transfer(mDevice, PLX_XFER_DEV_TO_MEM, scratch, &count) != PLX_OK)
            return AUDIO_EXP("PLX_dev_transfer(channel, flush)", kSNXErrorInternal);
    }
    return kSNXSuccess;
}

SNXStatus TovraVGLAudioDMAComponentShimChannel::readData(void* buffer, uint32_t* count) {
    if (!receives())
        return kSNXSuccess;
    size_t n = *count;
    if (PLX_dev_transfer(mDevice, PLX_XFER_DEV_TO_MEM, buffer, &n) != PLX_OK)
        return AUDIO_EXP("PLX_dev_transfer(channel, read)", kSNXErrorInternal);
    *count = static_cast<uint32_t>(n);
    return kSNXSuccess;
}

SNXStatus TovraVGLAudioDMAComponentShimChannel::writeData(const void* buffer, uint32_t count) {
    if (receives())
        return kSNXSuccess;
    size_t n = count;
    if (PLX_dev_transfer(mDevice, PLX_XFER_MEM_TO_DEV, const_cast<void*>(buffer), &n) != PLX_OK)
        return AUDIO_EXP("PLX_dev_transfer(channel, write)", kSNXErrorInternal);
    return kSNXSuccess;
}

bool TovraVGLAudioDMAComponentShimChannel::isFull() {
    return getLevel() == static_cast<plx_shim_channel*>(mDevice)->fifo_size;
}

// FIFOs.

SNXStatus TovraVGLAudioDMAComponentFIFO::configure(const Config* config) {
    const auto* c = static_cast<const ChannelConfig*>(config);
    if (!c)
        return AUDIO_NULL("config", kSNXErrorBadArgument);
    const FifoSide& s = kFifoSides[mSide & 1];
    const RegisterBlock regs = registers();
    uint32_t v = regs.Read(kFifoControl);
    v = static_cast<uint32_t>(s.threshold.Replace(v, c->threshold));
    v = static_cast<uint32_t>(s.mode.Replace(v, c->mode));
    regs.Write(kFifoControl, v);
    mConfigured = 1;
    return kSNXSuccess;
}

uint32_t TovraVGLAudioDMAComponentFIFO::getLevel() {
    return registers().Read(kFifoLevel, kFifoSides[mSide & 1].level);
}

SNXStatus TovraVGLAudioDMAComponentFIFO::clearOneEntry() {
    if (mSide == 0) {
        registers().Read(kFifoData);
        return kSNXSuccess;
    }
    if (!mDspWindow)
        return AUDIO_NULL("mDspWindow", kSNXErrorInternal);
    const RegisterBlock window = mDspWindow->registers();
    const uint64_t entry = kDspFifoBase + uint64_t{mFifo} * 8;
    window.Read(Register32{entry + 0x800});
    window.Write(Register32{entry}, 0);
    return kSNXSuccess;
}

SNXStatus TovraVGLAudioDMAComponentFIFO::flush() {
    for (uint32_t i = 0; i < kFlushRounds; ++i) {
        if (getLevel() == 0)
            return kSNXSuccess;
        if (const SNXStatus s = clearOneEntry())
            return AUDIO_EXP("clearOneEntry()", s);
    }
    return kSNXSuccess;
}
