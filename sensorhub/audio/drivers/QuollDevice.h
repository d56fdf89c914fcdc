#pragma once

// The audio DSP cluster as a node of the audio graph ('quol'): it powers and clocks the cluster,
// clears its memories, loads the DSP image from the firmware asset and starts it when the graph
// reaches 'pw0 ', and takes it down again below that. Register access reaches the DSP's 16 MiB
// memory window in 32-bit words.

#include <cstdint>

#include "kit/devices/device.h"

#include "sensorhub/audio/drivers/AudioPower.h"
#include "sensorhub/audio/drivers/DspImageLoader.h"
#include "sensorhub/audio/drivers/SoCComponents.h"
#include "sensorhub/audio/framework/AudioNode.h"
#include "sensorhub/audio/framework/AudioResourceManager.h"

namespace QuollProperties {
enum : uint32_t {
    kHardwareVersion = 200,
    kReadyDone = 201,
    kNumCores = 202,
    kReleaseCopies = 203,  // "wo  " after ready; any write releases the sequence copies
    kCopyLimit = 204,
    kCopyBytes = 205,
};
}  // namespace QuollProperties

constexpr uint64_t kQuollWindowBytes = 16 << 20;
constexpr uint64_t kQuollWindowPhysical = 0x24B000000;

// What the cluster's memories hold per core (words 1 to 3 of the platform's per-core table).
struct QuollCoreMemories {
    uint32_t unused0;
    uint32_t bankWordsHigh;  // four banks at +0x40000 … +0x70000
    uint32_t bankWordsLow;   // three banks at +0x10000 … +0x30000
    uint32_t baseWords;      // at the core base
    uint32_t unused4;
};
extern const QuollCoreMemories kS6240QuollCores[2];

// The window and the wrapper's global registers, as the kit maps them.
struct QuollHardware {
    DspRegion* window;           // DSP addresses 0 … 16 MiB
    volatile uint32_t* globals;  // word 0 hardware version, word 2 core count
};

class QuollDevice : public TovraVGLAudioNode {
public:
    static constexpr uint32_t kIdentifier = platform::FourCC("quol");

    QuollDevice(TovraVGLAudioPropertyTable& table, TovraVGLAudioFirmwareAsset& firmware,
                const QuollHardware& hardware, DspCopyAllocator& allocator);

    SNXStatus ready(RunLoop* loop) override;
    bool isEnabled() const { return mEnabled; }
    virtual uint32_t minimumState() const { return AudioNodeStates::kStatePreWarm0; }
    const DspImageIdentity& identity() const { return mIdentity; }
    // The wrapper's global registers as the kit device that maps them; register reads then go
    // through the device rather than the memory handed in at construction.
    void setGlobals(PLX_dev* globals) { mGlobalsDevice = globals; }

protected:
    SNXStatus _setProperty(uint32_t id, const void* data, uint32_t size) override;
    SNXStatus _readRegister(uint32_t addressSize, const void* address, uint64_t dataSize,
                            void* out) override;
    SNXStatus _writeRegister(uint32_t addressSize, const void* address, uint64_t dataSize,
                             const void* data) override;
    SNXStatus _performStateChange(uint32_t type, bool* pending) override;
    SNXStatus _powerUp(bool* pending) override;

    virtual SNXStatus _enableQuoll() { return kSNXErrorUnsupported; }
    virtual SNXStatus _disableQuoll() { return kSNXErrorUnsupported; }
    virtual SNXStatus _enableQuollPS(bool) { return kSNXSuccess; }
    virtual SNXStatus _enableQuollClock(bool) { return kSNXSuccess; }
    SNXStatus _loadFirmware();
    SNXStatus clusterPowerOn();
    uint8_t* window() const { return mHardware.window->mappedBase(); }
    bool hasGlobals() const { return mGlobalsDevice || mHardware.globals; }
    uint32_t global(uint32_t word) const;

    TovraVGLAudioFirmwareAsset& mFirmwareAsset;
    QuollHardware mHardware;
    PLX_dev* mGlobalsDevice = nullptr;
    bool mEnabled = false;
    QuollMapper mMapper;
    DspImageIdentity mIdentity{};
};

// Adds the DSP's power domain and clock.
class QuollManagerDevice : public QuollDevice {
public:
    QuollManagerDevice(TovraVGLAudioPropertyTable& table, TovraVGLAudioFirmwareAsset& firmware,
                       const QuollHardware& hardware, DspCopyAllocator& allocator,
                       uint32_t clockOffset, uint32_t clockSource, uint64_t clockHz);
    SNXStatus init(AudioNodeProvider* provider, RunLoop* loop) override;

protected:
    SNXStatus _enableQuollPS(bool on) override;
    SNXStatus _enableQuollClock(bool on) override;
    // The handles that init looked up, replaced (a board without the registries).
    void setPowerHandles(TovraVGLAudioPWRC* power, TovraVGLAudioPWRCClkGenClock* clock) {
        mPWRCQuoll = power;
        mPWRCClkGenQuollClk = clock;
    }

    uint32_t mQuollClkRegOffset;
    uint32_t mQuollClkSrc;
    uint64_t mQuollClkFreq;
    TovraVGLAudioPWRCClkGenClock* mPWRCClkGenQuollClk = nullptr;
    TovraVGLAudioPWRC* mPWRCQuoll = nullptr;
};

// S6240's bring-up: clock, power, image, then the start register.
class QuollManagerDeviceS6240 : public QuollManagerDevice {
public:
    QuollManagerDeviceS6240(TovraVGLAudioPropertyTable& table, TovraVGLAudioFirmwareAsset& firmware,
                            const QuollHardware& hardware, DspCopyAllocator& allocator);
    // The wrapper-misc block and its configuration; either may be absent.
    void setWrapperMisc(TovraVGLAudioSoCComponent* driver,
                        const TovraVGLAudioSoCComponent::Config* config) {
        mDriverQuollWMisc = driver;
        mConfigQuollWMisc = config;
    }

protected:
    SNXStatus _enableQuoll() override;
    SNXStatus _disableQuoll() override;

private:
    TovraVGLAudioSoCComponent* mDriverQuollWMisc = nullptr;
    const TovraVGLAudioSoCComponent::Config* mConfigQuollWMisc = nullptr;
};
