#include "sensorhub/audio/drivers/MCAComponents.h"

#include "sensorhub/audio/framework/AudioLog.h"
#include "sensorhub/framework/snx.h"

namespace {

constexpr const char* kLogSource = "MCAComponents";

constexpr Register32 kClockGenEnable{0x0};
constexpr Register32 kClockGenConfig{0x4};
constexpr Register32 kSyncGenEnable{0x100};
constexpr Register32 kSyncGenConfig{0x104};
constexpr Register32 kSyncGenWord0{0x108};
constexpr Register32 kSyncGenWord1{0x10C};
constexpr uint32_t kSerDesEnable = 0x0;
constexpr uint32_t kSerDesResetBusy = 2;
constexpr uint32_t kSerDesResetPending = 8;
constexpr Register32 kI2SControl{0x600};
constexpr Register32 kI2SSelect{0x604};
constexpr Register32 kI2SWord{0x608};
constexpr Register32 kI2SDspWord{0x60C};
constexpr uint32_t kResetPulse = 2;
constexpr uint32_t kSerDesResetWait = 200;  // µs

uint32_t serdes_format(const SerDesConfig& c, uint8_t bit14, uint8_t bit13) {
    return ((c.b8 & 7u) << 16) | (uint32_t{bit14} << 14) | (uint32_t{bit13} << 13) |
           (uint32_t{c.b29} << 12) | (uint32_t{c.b9} << 11) | (uint32_t{c.b10} << 10) |
           (uint32_t{c.b30} << 9) | ((c.b11 & 7u) << 6) | ((c.b12 - 1u) & 0x3F);
}

}  // namespace

// Master clock.

SNXStatus TovraVGLAudioMCAComponentMCLK::lookup() {
    if (PWRCClkGenMCLK)
        return kSNXSuccess;
    if (const SNXStatus s =
            TovraVGLAudioPWRCClkGenClock::getInstance(&PWRCClkGenMCLK, configRegOffset))
        return AUDIO_EXP("PWRCClkGenClock::getInstance(PWRCClkGenMCLK, configRegOffset)", s);
    return kSNXSuccess;
}

SNXStatus TovraVGLAudioMCAComponentMCLK::configure(const Config* config) {
    const auto* c = static_cast<const MCLKConfig*>(config);
    if (!c)
        return AUDIO_NULL("config", kSNXErrorBadArgument);
    if (const SNXStatus s = lookup())
        return s;
    if (const SNXStatus s = PWRCClkGenMCLK->setSource(c->clockSource, c->clockFreqHz))
        return AUDIO_EXP("PWRCClkGenMCLK->setSource(clockSource, clockFreqHz)", s);
    if (const SNXStatus s = PWRCClkGenMCLK->setBit12(c->ACGenable != 0))
        return AUDIO_EXP("PWRCClkGenMCLK->enableACG(ACGenable)", s);
    mConfigured = 1;
    return kSNXSuccess;
}

SNXStatus TovraVGLAudioMCAComponentMCLK::enable(bool on) {
    if (const SNXStatus s = lookup())
        return s;
    if (on == (mEnabled != 0))
        return kSNXSuccess;
    if (const SNXStatus s = PWRCClkGenMCLK->enable(on))
        return AUDIO_EXP("PWRCClkGenMCLK->enable(enable)", s);
    mEnabled = on;
    return kSNXSuccess;
}

// Register components.

SNXStatus MCARegisterComponent::configure(const Config* config) {
    if (mEnabled)
        return AUDIO_COND("!(mEnabled)", kSNXErrorBusy);
    if (!config)
        return AUDIO_NULL("config", kSNXErrorBadArgument);
    program(*config);
    mConfigured = 1;
    return kSNXSuccess;
}

SNXStatus MCARegisterComponent::enable(bool on) {
    if (on != (mEnabled != 0))
        writeEnable(on);
    mEnabled = on;
    return kSNXSuccess;
}

void TovraVGLAudioMCAComponentClockGen::program(const Config& config) {
    const auto& c = static_cast<const ClockGenConfig&>(config);
    registers().Write(kClockGenConfig, (c.source & 7u) | ((c.divider & 31u) << 8));
}

void TovraVGLAudioMCAComponentClockGen::writeEnable(bool on) {
    registers().Write(kClockGenEnable, on ? 1 : 0);
}

SNXStatus TovraVGLAudioMCAComponentClockGen::reset() {
    registers().Write(kClockGenEnable, kResetPulse);
    registers().Write(kClockGenEnable, 0);
    return kSNXSuccess;
}

void TovraVGLAudioMCAComponentSyncGen::program(const Config& config) {
    const auto& c = static_cast<const SyncGenConfig&>(config);
    registers().Write(kSyncGenConfig, (c.source & 15u) | (uint32_t{c.flagD} << 8) |
                                          (uint32_t{c.byteA} << 9) | (uint32_t{c.byteB} << 10) |
                                          (uint32_t{c.flagC} << 11));
    registers().Write(kSyncGenWord0, c.word0);
    registers().Write(kSyncGenWord1, c.word1);
}

void TovraVGLAudioMCAComponentSyncGen::writeEnable(bool on) {
    registers().Write(kSyncGenEnable, on ? 1 : 0);
}

SNXStatus TovraVGLAudioMCAComponentSyncGen::reset() {
    registers().Write(kSyncGenEnable, kResetPulse);
    registers().Write(kSyncGenEnable, 0);
    return kSNXSuccess;
}

SerDesWords serdes_words(const SerDesConfig& c) {
    if (!c.transmit)
        return {{0x4, 0x8, 0xC, 0x10, 0x14},
                {c.w32, serdes_format(c, c.b36, c.b28), c.w16, c.w24, c.w20},
                5};
    // The transmit form writes its w16 before and after the two words that follow it.
    return {{0x4, 0x8, 0xC, 0x10, 0x8, 0x14, 0x18},
            {serdes_format(c, c.b28, c.b31), c.w16, c.w24, c.w20, c.w16, c.w36, c.w32},
            7};
}

void TovraVGLAudioMCAComponentSerDes::program(const Config& config) {
    const SerDesWords w = serdes_words(static_cast<const SerDesConfig&>(config));
    const RegisterBlock block = registers().Offset(mBlock);
    for (uint32_t i = 0; i < w.count; ++i)
        block.Write(Register32{w.offset[i]}, w.value[i]);
}

void TovraVGLAudioMCAComponentSerDes::writeEnable(bool on) {
    registers().Offset(mBlock).Write(Register32{kSerDesEnable}, on ? 1 : 0);
}

SNXStatus TovraVGLAudioMCAComponentSerDes::reset() {
    const RegisterBlock block = registers().Offset(mBlock);
    block.Write(Register32{kSerDesEnable}, kResetPulse);
    audio_sleep_us(kSerDesResetWait);
    audio_poll_register(block, kSerDesEnable, kSerDesResetBusy, 0);
    audio_poll_register(block, kSerDesEnable, kSerDesResetPending, 0);
    return kSNXSuccess;
}

SNXStatus TovraVGLAudioMCAComponentQuollI2S::configure(const Config* config) {
    const auto* c = static_cast<const I2SConfig*>(config);
    if (!c)
        return AUDIO_EXP("super::configure(config)", AUDIO_NULL("config", kSNXErrorBadArgument));
    const RegisterBlock regs = registers();
    regs.Write(kI2SControl,
               c->b8 | (uint32_t{c->b9} << 1) | (uint32_t{c->b10} << 2) | (uint32_t{c->b11} << 3));
    regs.Write(kI2SSelect, (c->clockSelect & 7u) | ((c->syncSelect & 15u) << 8));
    regs.Write(kI2SWord, c->word);
    regs.Write(kI2SDspWord, c->w20 & 0xFFF);
    mConfigured = 1;
    return kSNXSuccess;
}
