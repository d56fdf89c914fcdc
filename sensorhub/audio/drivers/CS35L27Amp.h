#pragma once

// The CS35L27 speaker amplifier: a register layer with retries and read-back verification over
// the amplifier's bus device, and the bring-up that checks the chip, applies the early-silicon
// workarounds, calibrates the current monitor, loads the amplifier's own DSP (PAC) firmware and
// configures boost, class G, brown-out prevention, noise gate, multi-device sync, sample rate,
// the serial audio port and the reference clock.

#include <cstddef>
#include <cstdint>

#include "sensorhub/abi/status.h"

class TovraVGLAudioPCMResource;
class TovraVGLAudioResourceManager;

namespace cs35l27 {
// Registers: 32-bit, at 32-bit addresses.
enum : uint32_t {
    kDeviceId = 0x0,
    kRevisionId = 0x4,
    kSoftwareId = 0x10,
    kTestMode = 0x60,
    kPacCtrl1 = 0xC00,
    kPacCtrl3 = 0xC08,
    kGlobalEnable = 0x2000,
    kBlockEnables = 0x2008,
    kOtpTrimOptions = 0x2404,
    kPacInterrupt6 = 0x2824,
    kRefclkPllConfig = 0x3000,
    kGlobalSampleRate = 0x3004,
    kVbstRatioCtl = 0x3800,
    kClassGConfig = 0x3820,
    kClassGHeadroomConfig = 0x3824,
    kA0StartupRobustness1 = 0x3874,
    kA0BoostRobustness1 = 0x38A4,
    kA0BoostRobustness2 = 0x38CC,
    kA0StartupRobustness2 = 0x38EC,
    kA0Eco12Workaround = 0x38F0,
    kTempWarnVolSel = 0x4000,
    kBrownOutConfig1 = 0x4010,
    kBrownOutConfig2 = 0x4014,
    kNoiseGateConfig = 0x4404,
    kPdmPcmConfig = 0x5C00,
    kA0Eco6Workaround = 0x5C4C,
    kPcmRxSelect = 0x7000,
    kTxChannelSelect = 0x7020,  // + 4 × channel
    kAspChannelEnables = 0x7200,
    kAspClockControl = 0x7208,
    kAspSdoutControl = 0x720C,
    kTxChannelLocation = 0x7210,  // + 4 × (channel / 2)
    kRxChannelLocation = 0x7230,
    kAspTxWidth = 0x7250,
    kAspRxWidth = 0x7258,
    kSyncEnables = 0x7400,
    kSdaPadControl = 0x7C00,
    kSdoutPadControl = 0x7C18,
    kMdsyncPadControl = 0x7C30,
    kVpbrPacUpdateEnable = 0x19004,
    kVSenseFaultStatus = 0xE00404,
    kVpbrPacThreshold = 0xE00600,
    kPacRevision = 0xE08008,
    kPacProgram = 0xE08000,
    kAmpPcmControl = 0x5000,
    kAmpPdmControl = 0x5400,
    kAmpGain = 0x5800,
    kGlobalOverrides = 0x2004,
    kGpiStandbyConfig = 0x202C,
    kMpbTriggerControl1 = 0x2030,
    kMpbTriggerControl2 = 0x2034,
    kMpbCount = 0x6800,
    kMpbSampleRate = 0x6804,
    kMpbSampleLocation = 0x6808,
    kMpbSampleData = 0x680C,
    kBoostCurrentLimit = 0x3804,
};
constexpr uint32_t kPacSharedBytes = 4096;

constexpr uint32_t kExpectedDeviceId = 0x35A270;
constexpr uint32_t kRevisionA0 = 0xA0;
constexpr uint32_t kCalibrationComplete = 1u << 27;
constexpr uint32_t kCalibrationFailed = 1u << 28;
constexpr uint32_t kPacProgramWords = 1024;  // the shared 4 KiB
constexpr uint32_t kRxChannels = 2;
constexpr uint32_t kTxChannels = 6;

// Block-enable bits that the driver names.
enum : uint32_t {
    kBlockClassG = 0x400,
    kBlockMDSync = 0x10000000,
    kBlockMemoryPlayback = 0x20,
};

// Speaker input sources.
enum : uint32_t {
    kSourceNone = 0,
    kSourceAspRx1 = 8,
    kSourceAspRx2 = 9,
};
}  // namespace cs35l27

// Configuration id 0: the amplifier's base configuration.
struct [[gnu::packed]] CS35L27AmpConfig {
    uint32_t node;
    uint8_t inputMode;  // 0 PCM
    uint8_t analogGain;
    uint16_t digitalVolume;
    uint8_t pcmControl[3];
    uint8_t gainLow;
    uint16_t pdmControl0;
    uint8_t pdmControl1[3];
    uint8_t mdsyncEnables;
    uint8_t rxWidth;  // bits
    uint8_t txWidth;
    uint8_t rxLocation[2];
    struct {
        uint8_t source;
        uint8_t location;
    } tx[6];
    uint8_t tempWarnVolumeSelect;
    uint8_t sdaDrivePresent;
    uint32_t sdaDrive;
    uint8_t mdsyncDrivePresent;
    uint32_t mdsyncDrive;
};
static_assert(sizeof(CS35L27AmpConfig) == 45 && offsetof(CS35L27AmpConfig, mdsyncEnables) == 17 &&
              offsetof(CS35L27AmpConfig, tx) == 22 && offsetof(CS35L27AmpConfig, sdaDrive) == 36 &&
              offsetof(CS35L27AmpConfig, mdsyncDrive) == 41);

// Configuration id 1.
struct [[gnu::packed]] CS35L27AmpClassGConfig {
    uint32_t node;
    uint8_t fields[4];
};
static_assert(sizeof(CS35L27AmpClassGConfig) == 8);

// Configuration id 2.
struct [[gnu::packed]] CS35L27AmpVpbrConfig {
    uint32_t node;
    uint8_t fields[9];  // bytes 4 … 12
};
static_assert(sizeof(CS35L27AmpVpbrConfig) == 13);

struct CS35L27FirmwareSection {
    const char* name;
    uint32_t mSectionStartAddress;
    uint32_t mSectionSizeWords;
    const uint32_t* mData;
};

struct CS35L27IOStatistics {
    uint32_t writeRetries;
    uint32_t writeFailures;
    uint32_t writeMismatches;
    uint32_t writeBusErrors;
    uint32_t readRetries;
    uint32_t readFailures;
    uint32_t readBusErrors;
};
static_assert(sizeof(CS35L27IOStatistics) == 28);

// The amplifier's bus device: register reads and writes of whole bytes, the register address
// sent by the device (4 bytes, most significant first).
class CS35L27Port {
public:
    virtual SNXStatus readRegisters(uint32_t address, uint8_t* bytes, uint32_t count) = 0;
    virtual SNXStatus writeRegisters(uint32_t address, const uint8_t* bytes, uint32_t count) = 0;
    // Blocks the calling thread; the power hold stays raised.
    virtual void sleepMicroseconds(uint32_t us) = 0;
    // Finds the bus device behind the port; kSNXErrorAbsent without one. A port bound to its
    // device when built has nothing to find.
    virtual SNXStatus attach() { return kSNXSuccess; }

protected:
    ~CS35L27Port() = default;
};

// Channel fields of the serial audio port, accumulated into one mask and value.
namespace CS35L27Helper {
SNXStatus updateASPChannelWidthRegValue(bool isRx, uint32_t channel, uint32_t bits, uint32_t& mask,
                                        uint32_t& value);
SNXStatus updateASPChannelEnableRegValue(bool isRx, uint32_t channel, bool enable, uint32_t& mask,
                                         uint32_t& value);
SNXStatus updateASPChannelLocationRegValue(bool isRx, uint32_t channel, uint32_t slot,
                                           uint32_t& address, uint32_t& mask, uint32_t& value);
}  // namespace CS35L27Helper

class CS35L27Amp {
public:
    struct Firmware {
        const CS35L27FirmwareSection* calibration;
        uint32_t calibrationCount;
        const CS35L27FirmwareSection* node;
        uint32_t nodeCount;
    };

    CS35L27Amp(uint32_t node, CS35L27Port* port, const Firmware& firmware);

    void setConfigurations(const CS35L27AmpConfig* base, const CS35L27AmpClassGConfig* classG,
                           const CS35L27AmpVpbrConfig* vpbr);
    // The brown-out threshold of the PAC, once the host has written it.
    void setPacThreshold(uint32_t threshold);
    void setSdoutDrive(uint32_t drive) { mSdoutDrive = drive; }

    SNXStatus enableHardware();
    // The PAC's brown-out threshold, once the PAC firmware has been read back.
    SNXStatus applyPacThreshold() {
        return mCurrentFW != 0xFFFFFFFF ? _configPACFirmware() : kSNXSuccess;
    }
    CS35L27Port* port() const { return mPort; }

    SNXStatus _read32Reg(uint32_t address, uint32_t* value);
    SNXStatus _write32Reg(uint32_t address, uint32_t value, bool verify);
    SNXStatus _maskWrite32Reg(uint32_t address, uint32_t mask, uint32_t value, bool verify);
    SNXStatus _readMultipleRegisters(uint32_t address, uint32_t* words, uint32_t count);
    SNXStatus _writeMultipleRegisters(uint32_t address, const uint32_t* words, uint32_t count,
                                      bool verify);
    SNXStatus _applyPowerBlockEnables(uint32_t enables);
    SNXStatus _enablePowerBlock(uint32_t bits, bool on);
    SNXStatus _loadPACFirmware(const CS35L27FirmwareSection* sections, uint32_t count);
    SNXStatus _enablePAC(bool on, bool reset);

    // The analog gain and digital volume (properties 212 and 213); the base configuration's
    // until the host writes them.
    void setGainAndVolume(uint32_t gain, uint32_t volume) {
        mGain = gain;
        mVolume = volume;
    }
    SNXStatus _configurePcmAndPdmControls();

    // Memory playback: a clip in the PAC memory after the program, played on a trigger.
    SNXStatus setMemoryPlaybackClip(uint64_t size, const void* data);  // configuration 3
    SNXStatus setPlayCount(uint32_t count);                            // property 205
    SNXStatus _configureGPIMemoryPlayback(const TovraVGLAudioPCMResource& clip, bool deferred);
    SNXStatus _enableGPIMemoryPlayback(bool on);
    // One firing of the stepwise load of the manager's clip `id`; `delayUs` is when to fire
    // again, `done` tells that the load ended (loadState() says how).
    SNXStatus loadMemoryPlaybackStep(TovraVGLAudioResourceManager& manager, uint32_t id,
                                     uint32_t* delayUs, bool* done);
    void startMemoryPlaybackLoad() { mLoadState = 1; }
    uint32_t loadState() const { return mLoadState; }  // property 203
    uint32_t clipBytes() const { return mClipBytes; }  // property 202
    bool memoryPlaybackEnabled() const { return mMemoryPlaybackEnabled; }

    const CS35L27IOStatistics& statistics() const { return mStatistics; }
    uint32_t pendingBlockEnables() const { return mPendingPowerBlockEnables; }
    uint32_t pacProgramBytes() const { return mPacProgramWords * 4; }
    uint32_t currentFirmware() const { return mCurrentFW; }
    uint32_t speakerInputSource() const { return mSpeakerSource; }

private:
    SNXStatus _ping();
    SNXStatus _configureAmp();
    SNXStatus _applyPowerUpWorkArounds();
    SNXStatus _applyEarlySiliconWorkArounds(bool* needsDownload);
    SNXStatus _calibrateAndLoadFirmware();
    SNXStatus _calibrateIMON();
    SNXStatus _configPACFirmware();
    SNXStatus _configureDefaultPowerBlockEnables();
    SNXStatus _configureBoostConverter();
    SNXStatus _configureClassG();
    SNXStatus _configureVPBrownOutPrevention();
    SNXStatus _configureMDSyncControls();
    SNXStatus _configureASPBus();
    SNXStatus _selectSpeakerInputSource(uint32_t source);
    SNXStatus _enableSpeakerInputSource(uint32_t source, bool on);
    SNXStatus _enableAmpInputMonitoring(bool on);
    SNXStatus _configureInputRefClock();

    uint32_t mNode;
    CS35L27Port* mPort;
    Firmware mFirmware;
    const CS35L27AmpConfig* mBase = nullptr;
    const CS35L27AmpClassGConfig* mClassG = nullptr;
    const CS35L27AmpVpbrConfig* mVpbr = nullptr;
    CS35L27IOStatistics mStatistics{};
    uint32_t mPacProgramWords = 0;
    uint32_t mLastBlockEnables = 0;
    bool mBlockEnablesWritten = false;
    uint32_t mPendingPowerBlockEnables = 0;
    uint32_t mCurrentFW = 0xFFFFFFFF;
    bool mPacThresholdSeen = false;
    uint32_t mPacThreshold = 0;
    uint32_t mSdoutDrive = 4;
    uint32_t mSpeakerSource = cs35l27::kSourceNone;
    uint32_t mGain = 0;
    uint32_t mVolume = 0;

    // The stepwise load's bulk write.
    struct BulkWrite {
        uint32_t start;
        uint64_t total;
        const uint8_t* data;
        uint64_t position;
        bool done;
        bool fixedSource;
    };
    SNXStatus _processBulkRegisterAccess(BulkWrite& b);
    SNXStatus writeTail(uint32_t address, const uint8_t* bytes, uint32_t count);
    uint32_t clipStart() const { return cs35l27::kPacProgram + 4 * mPacProgramWords; }

    bool mMemoryPlaybackEnabled = false;
    uint32_t mLoadState = 0;
    uint32_t mClipBytes = 0;
    bool mLoadLocked = false;
    const TovraVGLAudioPCMResource* mLoading = nullptr;
    BulkWrite mBulk{};
};
