#pragma once

// The serial-audio components of an MCA block: master clock, clock generator, frame-sync
// generator, SerDes (receive and transmit) and the I2S set-up. The driver fills their records
// from the clock-tree and data-tree descriptions (MCADriver.h).

#include "sensorhub/audio/drivers/AudioPower.h"
#include "sensorhub/audio/drivers/SoCComponents.h"

struct MCLKConfig : TovraVGLAudioSoCComponent::Config {
    uint32_t clockSource = 0;
    uint64_t clockFreqHz = 0;
    uint8_t ACGenable = 0;
};

class TovraVGLAudioMCAComponentMCLK final : public TovraVGLAudioSoCComponent {
public:
    SNXStatus configure(const Config* config) override;
    SNXStatus enable(bool on) override;
    void setRegisterOffset(uint32_t offset) {
        configRegOffset = offset;
        PWRCClkGenMCLK = nullptr;
    }

private:
    SNXStatus lookup();
    uint32_t configRegOffset = 0;
    TovraVGLAudioPWRCClkGenClock* PWRCClkGenMCLK = nullptr;
};

struct ClockGenConfig : TovraVGLAudioSoCComponent::Config {
    uint8_t divider = 0;
    uint8_t source = 0;
};

// Configure is refused while the component runs; enable writes only on a change.
class MCARegisterComponent : public TovraVGLAudioSoCComponent {
public:
    SNXStatus configure(const Config* config) final;
    SNXStatus enable(bool on) final;

protected:
    virtual void program(const Config& config) = 0;
    virtual void writeEnable(bool on) = 0;
};

class TovraVGLAudioMCAComponentClockGen final : public MCARegisterComponent {
public:
    SNXStatus reset() override;

protected:
    void program(const Config& config) override;
    void writeEnable(bool on) override;
};

struct SyncGenConfig : TovraVGLAudioSoCComponent::Config {
    uint8_t byteA = 0;
    uint8_t byteB = 0;
    uint8_t source = 0;
    uint32_t word0 = 0;
    uint32_t word1 = 0;
    uint8_t flagC = 0;
    uint8_t flagD = 0;
};

class TovraVGLAudioMCAComponentSyncGen final : public MCARegisterComponent {
public:
    SNXStatus reset() override;

protected:
    void program(const Config& config) override;
    void writeEnable(bool on) override;
};

struct SerDesConfig : TovraVGLAudioSoCComponent::Config {
    bool transmit = false;
    uint8_t b8 = 0, b9 = 0, b10 = 0, b11 = 0, b12 = 0;
    uint32_t w16 = 0, w20 = 0, w24 = 0;
    uint8_t b28 = 1, b29 = 1, b30 = 0, b31 = 0;
    uint32_t w32 = 0;  // Receive: the I2S mask; transmit: a copy of w20.
    uint8_t b36 = 0;   // Receive only.
    uint32_t w36 = 0;  // Transmit only.
};

// The register words of a SerDes configuration, by register offset within its block.
struct SerDesWords {
    uint32_t offset[7];
    uint32_t value[7];
    uint32_t count;
};
SerDesWords serdes_words(const SerDesConfig& config);

class TovraVGLAudioMCAComponentSerDes final : public MCARegisterComponent {
public:
    SNXStatus reset() override;
    void setBlockOffset(uint32_t offset) { mBlock = offset; }
    uint32_t blockOffset() const { return mBlock; }

protected:
    void program(const Config& config) override;
    void writeEnable(bool on) override;

private:
    uint32_t mBlock = 0;
};

struct I2SConfig : TovraVGLAudioSoCComponent::Config {
    uint8_t b8 = 0, b9 = 0, b10 = 0, b11 = 0;
    uint8_t syncSelect = 0;
    uint8_t clockSelect = 0;
    uint32_t word = 0;
    uint32_t w20 = 0;  // The DSP side's I2S only.
};

// Every I2S of this firmware is the DSP side's form, which also writes w20.
class TovraVGLAudioMCAComponentQuollI2S final : public TovraVGLAudioSoCComponent {
public:
    SNXStatus configure(const Config* config) override;
};
