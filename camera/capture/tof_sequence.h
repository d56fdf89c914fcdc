// The capture filter's time-of-flight sequencer: the frames and offset frames the host describes,
// the sequences it plays in a loop, and the programming of the sensor's four configuration banks,
// its transmitter bank context and the laser's intensity frame by frame.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "camera/bases/CImageSensor/tof_records.h"
#include "camera/capture/tof_vbd_loop.h"
#include "kfx/core/CObject.h"
#include "kfx/os/primitives.h"

class CTOFSensor;
class CStrobeDriver;

struct sCIspTofFrameSeqHeader {
    static constexpr uint32_t kFrame = 1;
    static constexpr uint32_t kOffsetFrame = 2;
    sCIspTofFrameSeqHeader* next;
    uint32_t kind;
    uint32_t frameId;
};

struct sCIspTofFrameSeqFrame {
    sCIspTofFrameSeqHeader header;
    sCIspTofBankCommandParams params;
    uint8_t hw[2048];  // native or first-silicon layout, most significant byte first
    sCIspTofFrameConfig host;
    float totalDuration;     // s
    float exposureDuration;  // s
};
static_assert(sizeof(sCIspTofFrameSeqFrame) == 4128);

struct sCIspTofFrameSeqOffsetFrame {
    sCIspTofFrameSeqHeader header;
    sCIspTofBankCommandParams params;
    uint32_t flags;
    sCIspTofBankXyShiftParams shift;
    uint8_t pair[2];
    uint8_t hw[sCIspTofGlobalConfig::kSize];
    sCIspTofGlobalConfig host;
    sCIspTofOffsetFrameInternal internal;
};
static_assert(sizeof(sCIspTofFrameSeqOffsetFrame) == 352);

struct sCIspTofActiveSequence {
    uint16_t first;
    uint16_t last;
    uint16_t repeat;
    sCIspTofFrameSeqHeader* entries;
};

// The hardware copies: multi-byte fields most significant byte first, in place.
void TofBankConfigSetHwByteOrder(uint8_t* frame);   // a native frame configuration
void TofFrameConfigSetHwByteOrder(uint8_t* frame);  // a first-silicon frame configuration
void TofGlobalConfigSetHwByteOrder(uint8_t* global, bool native);
// The first silicon's layouts of a host frame and of a host global configuration.
void TofFrameConfigToES1(const sCIspTofFrameConfig& host, uint8_t* out);
void TofGlobalConfigToES1(const sCIspTofGlobalConfig& host, uint8_t* out);

// Holds one of the sequencer's locks for a scope; a lock the kernel could not give (no resource
// pool, as on the build machine's single task) is not taken.
class CTofLockHold {
public:
    explicit CTofLockHold(const CMutex& lock) : m_lock(lock) {
        if (m_lock.Valid()) {
            m_lock.Lock();
        }
    }
    ~CTofLockHold() {
        if (m_lock.Valid()) {
            m_lock.Unlock();
        }
    }
    CTofLockHold(const CTofLockHold&) = delete;
    CTofLockHold& operator=(const CTofLockHold&) = delete;
    // Takes it only when it is free: false when another holds it.
    static bool Try(const CMutex& lock) { return !lock.Valid() || lock.Lock(0) == 0; }
    static void Release(const CMutex& lock) {
        if (lock.Valid()) {
            lock.Unlock();
        }
    }

private:
    const CMutex& m_lock;
};

// What the sequencer takes of the capture filter that owns it: the ISP timer that triggers the
// frames under the internal frame sync, the time code, and the filter's per-frame state.
class TofCapturePort {
public:
    virtual ~TofCapturePort() = default;
    // The frame-sync timer, taken from the board on first use and kept: false when none is free.
    virtual bool FSyncTimerHold() = 0;
    virtual bool FSyncTimerRunning() = 0;
    virtual void FSyncTimerStop() = 0;
    // Once, after `periodNs`, into the filter's frame-sync signal: the timer's result.
    virtual uint32_t FSyncTimerStart(uint32_t periodNs) = 0;
    // The ISP time code (6 a microsecond), now and as the timer's interrupt stored it.
    virtual uint64_t TimeCodeNow() = 0;
    virtual uint64_t FSyncInterruptTime() = 0;
    // The filter is stopping (its states 3 and 4).
    virtual bool FilterStopping() = 0;
    // Frames processed since the stream started.
    virtual int32_t FrameCount() = 0;
    // The sensor configuration the filter runs.
    virtual int SensorConfigIndex() = 0;
    // The frame's projector section of the host metadata; empty without one or without the
    // metadata service.
    virtual std::span<uint8_t> TemperatureSection() = 0;
    virtual uint32_t DebugFlags() = 0;
    virtual void FrameStatusSet(uint32_t bits) = 0;
    // The frame rate now in effect, for the frame record shared with the host.
    virtual void FrameRateApplied(uint32_t rate) = 0;
    // The link receiver of the sensor's port: its PHY reset and the link's training.
    virtual int LinkReceiverReset() = 0;
    virtual int LinkReceiverTrain() = 0;
    virtual void WaitTicks(uint32_t ticks) = 0;
};

// The sensor's embedded header of a time-of-flight frame, and the sequencer's block after it.
namespace tof_meta {
inline constexpr size_t kFrameNumber = 0x4;    // u16
inline constexpr size_t kTemperature = 0x8;    // u8 code
inline constexpr size_t kFrameCounter = 0xC;   // u16
inline constexpr size_t kSubFrameFlagA = 0x7;  // bit 7 for a frame with sub-frames
inline constexpr size_t kSubFrameFlagB = 0xF697;
inline constexpr uint8_t kSubFrameBit = 0x80;
inline constexpr size_t kHeaderBytes = 0x10;
// The block, from its offset in the frame's metadata.
inline constexpr size_t kVersion = 0x000;    // u32
inline constexpr size_t kConfig = 0x004;     // the frame configuration in effect, 2048 bytes
inline constexpr size_t kLayout = 0x804;     // u8
inline constexpr size_t kBank = 0x805;       // u8
inline constexpr size_t kPll = 0x806;        // u16
inline constexpr size_t kVspad = 0x808;      // float, volts
inline constexpr size_t kReprogram = 0x80C;  // u16
inline constexpr size_t kBlockBytes = 0x80E;
inline constexpr uint32_t kBlockVersion = 5;
inline constexpr uint16_t kDnlConfigVersion = 6;
inline constexpr uint16_t kDnlFrameNumber = 0xCC00;
inline constexpr size_t kLaserIntensity = 0x6EA;  // in the configuration
// The projector section's temperatures.
inline constexpr uint32_t kTemperatureTag = 0x0001100A;
inline constexpr size_t kTemperatureA = 0x24;
inline constexpr size_t kTemperatureB = 0x2C;
inline constexpr size_t kTemperatureBytes = 0x30;
inline constexpr uint32_t kFrameStatusOverTemperature = 1u << 4;
}  // namespace tof_meta

// A modulation clock for each bank: the sensor's PLL multiplier and the intervals of the first
// two modulation entries.
struct sCIspTofAgileClockingParams {
    uint16_t pllMultiplier;
    uint8_t reserved[2];
    uint32_t intervals[4][2];
};
static_assert(sizeof(sCIspTofAgileClockingParams) == 36);

// The capture families that run the sequencer. The earlier family configures a description at
// once, keeps one firmware copy of each bank, triggers each frame from its timer and has no
// recovery of its own after a side-band error or a lost link.
enum class TofFamily : uint8_t { kCurrent, kEarly };

class CTofSequencer : public CObject {
public:
    static constexpr size_t kFrames = 16;
    static constexpr size_t kOffsetFrames = 730;
    static constexpr size_t kBanks = 4;
    static constexpr uint32_t kDefaultFrameRate = 30720;  // 120 fps in 1/256 units
    static constexpr double kClockPeriod = 8.333333333333335e-10;
    // Offset flags.
    static constexpr uint32_t kShift = 1u << 0;
    static constexpr uint32_t kPair = 1u << 1;
    static constexpr uint32_t kIntensity = 1u << 2;
    static constexpr uint32_t kModulationGroup = 1u << 5;
    static constexpr uint32_t kSubFrameGroup = 1u << 9;
    static constexpr uint32_t kRelativeShift = 1u << 15;

    explicit CTofSequencer(CObject* parent = nullptr);
    ~CTofSequencer() override;

    // The sensor's first silicon takes the older layout. The laser and the rail may be absent.
    int TofFrameSeqInit(CTOFSensor* sensor, bool nativeLayout, CStrobeDriver* laser,
                        TofBiasRail* rail, TofCapturePort* port = nullptr,
                        TofFamily family = TofFamily::kCurrent);
    bool Ready() const { return m_frames != nullptr; }
    bool Early() const { return m_family == TofFamily::kEarly; }

    // The host's records, checked before anything changes: 1 for a bank above 3, a modulation
    // index above 15, a description of 0 or more than 16 sequences.
    static bool FrameConfigValid(const sCIspTofFrameConfig& config);
    static bool GlobalConfigValid(const sCIspTofGlobalConfig& config);

    int TofPreloadFrame(const sCIspTofBankCommandParams* params, const sCIspTofFrameConfig* config,
                        bool scale);
    int TofFrameSeqAddFrame(const sCIspTofBankCommandParams* params,
                            const sCIspTofFrameConfig* config, uint32_t frameId, bool scale);
    int TofFrameSeqAddOffsetFrame(const sCIspTofBankCommandParams* params,
                                  const sCIspTofBankXyShiftParams* shift, const uint8_t* pair,
                                  const sCIspTofGlobalConfig* global, uint32_t frameId,
                                  uint32_t flags);
    int TofFrameSeqCreateSequence(const sCIspTofFrameSequences* sequences);
    int TofFrameSeqConfigureSequence(const sCIspTofFrameSequences* sequences);
    void TofFrameSeqReset();
    void TofFrameSeqCleanup();

    // Programming.
    int TofFrameSeqConfigureHW();
    int TofFrameSeqSetFrame(sCIspTofFrameSeqHeader* entry, bool toNext);
    void TofFrameSeqUpdateFWBankConfig(sCIspTofFrameSeqHeader* entry, bool toNext);
    static void TofCopyOffsetFrameFields(const sCIspTofGlobalConfig& source,
                                         sCIspTofGlobalConfig& target, uint32_t flags);
    int TofFrameSeqSetHwTbcConfig(uint32_t skip, bool fromLast);
    // At each frame start of the sensor: programs the entry after the one now exposed.
    void applyNextFrameConfig(bool captureStopping);
    int SetTofBankOverride(uint32_t param1, uint32_t param2);
    int TofInitCtrlLoop();
    void TofUseFrameConfigLaserIntensity(bool on) { useFrameConfigLaserIntensity = on ? 1 : 0; }
    void TofUseFrameSequenceTbc(bool on) { useFrameSequenceTbc = on ? 1 : 0; }

    // Timing.
    float TofGetFrameDuration(uint32_t pulses, const sCIspTofPriModulation& modulation,
                              uint8_t count, uint8_t index, bool native) const;
    int ValidateFrameConfig(sCIspTofFrameSeqFrame* entry, bool scale);
    void TofSetInternalFSync(uint32_t mode);
    // The ToF frame-rate update's choice of the internal frame sync.
    void setInternalTriggerSelection();
    // The timing of the next frame and the bank cycle at the ToF frame rate: the free run or the
    // delay of the next trigger. The sensor's trigger or the frame's programming result.
    int UpdateFrameSyncParams();
    // Agile clocking: 1 for a list that is not the nine words of the parameters.
    int TofCurrAgileFreqArraySet(uint64_t channel, const uint32_t* values, uint32_t count);
    void TofUpdateFrameDuration(sCIspTofFrameSeqFrame* entry,
                                const sCIspTofAgileClockingParams& params);
    void TofUpdateOffsetFrameDuration(sCIspTofFrameSeqOffsetFrame* entry,
                                      const sCIspTofAgileClockingParams& params);
    void TofFrameSeqUpdateFramesDuration(const sCIspTofAgileClockingParams& params);
    int TofAgileClockingParamsUpdate();

    // At each frame done, with the frame's metadata (the sensor's header, and the sequencer's
    // block at `blockOffset`; empty for a frame without): the metadata of the frame captured,
    // the laser, the bias loop, the play pointers, a replacement from the host, the next frame's
    // programming and what waits for a bank cycle's end. 0 or the programming's error. The
    // sensor's self-test frames are counted here while no sequence is configured.
    int TofFrameSeqOnFrameDone(std::span<uint8_t> metadata, size_t blockOffset);
    // Reads the laser's temperatures, which applies its cut-off; with `section` they go into the
    // frame's projector section. Over-temperature flags the frame.
    void TofUpdateTempMeasurements(bool section = true);
    bool IsDnlActive() const;

    // The internal frame sync: started with the stream, each frame triggered from the timer
    // after the burst's delay, or the sensor free-running.
    int TofStartInternalFSyncTimer();
    // The timer's expiry, on the filter's task: powers what the last burst switched off and
    // triggers the next frame.
    void TofOnFakeFSyncTimer();
    int ScheduleNextBurst(uint64_t timestamp, bool immediate);
    // After a side-band error of the sensor under the internal trigger: the next frame is
    // triggered a bank cycle later.
    uint32_t TofSidebandErrorRecovery();
    // After a frame-done timeout: the module's link is taken down, retrained and streamed again.
    void TofAlidadRecover();

    // Built-in sequences (modes 101-103, 201-204, 301-304) and compliance modes (0-39): frames
    // from the firmware's templates, configured as a host description would be. The built-in
    // answers 1 for an unknown mode or a bank index past the four, and when its description
    // cannot be configured; nothing changes for a refused mode.
    int TofConfigureBuiltinSequence(uint32_t mode, uint32_t p1, uint32_t p2, uint32_t p3,
                                    uint32_t p4);
    int TofStartComplianceMode(uint32_t mode, bool oneShot);
    bool IsTofComplianceModeEnabled() const { return complianceMode != -1; }

    // Play order: the entry after `entry` as the sequence table stands.
    const sCIspTofFrameSeqHeader* PlayNext(const sCIspTofFrameSeqHeader* entry) const;

    // The sequencer's state.
    sCIspTofFrameSeqHeader* newFrames = nullptr;
    sCIspTofFrameSeqHeader* runtimeUpdateFrames = nullptr;
    std::array<sCIspTofActiveSequence, 16> activeSequences{};
    uint32_t activeSequenceCount = 0;
    uint32_t currentSequenceIndex = 0;
    uint32_t repeatCounter = 0;
    sCIspTofFrameSeqHeader* nextFrame = nullptr;
    sCIspTofFrameSeqHeader* lastFrame = nullptr;
    std::array<sCIspTofFrameSeqHeader*, kBanks> bankFrame{};
    std::array<sCIspTofFrameSeqFrame, kBanks> preloadSlots{};
    uint32_t preloadMask = 0;
    std::array<sCIspTofFrameConfig, kBanks> currentBankConfig{};
    std::array<sCIspTofFrameConfig, kBanks> metadataCfg{};
    std::array<sCIspTofFrameConfig, kBanks> nextFrameConfigs{};
    std::array<float, kBanks> bankTotalDuration{};
    std::array<float, kBanks> bankExposureDuration{};
    sCIspTofFrameSequences pendingSequences{};
    uint32_t configureNewSequenceState = 0;
    bool sequenceConfigured = false;
    bool nativeConfigLayout = true;

    std::array<sCIspTofBankXyShiftParams, kBanks> lastXyShift{};
    std::array<uint16_t, kBanks> bankReprogramCount{};
    std::array<uint8_t, kBanks> bankLaserEnable{1, 1, 1, 1};
    uint8_t useFrameConfigLaserIntensity = 0;
    uint8_t useFrameSequenceTbc = 0;
    int32_t pendingLaserIntensity = -1;
    uint8_t sequenceTbcCount = 0;
    uint8_t tbcCount = 0;
    uint8_t tbcCountdown = 0;
    uint16_t pllMultiplier = 0;

    uint32_t tofFrameRate = kDefaultFrameRate;
    sCIspTofAgileClockingParams agileClockingParams{};
    uint8_t agileClockingEnabled = 0;
    uint32_t agileUpdateState = 0;
    uint32_t fakeFSyncDelay = 0;  // ns from one frame start to the next trigger
    uint32_t internalFSyncMode = 2;
    uint32_t internalFSyncFps = 30;
    float frameTimeScale = 1.0f;
    int32_t complianceMode = -1;
    bool firstFrameFlag = false;
    uint32_t vbdDebugFlags = 0;
    sTofCalData calibration{};
    std::array<sCIspTofFrameConfig, kBanks> builtinConfigs{};
    bool builtinIdToggle = false;
    struct sComplianceRecord {
        sCIspTofFrameConfig config;
        sCIspTofFrameSequences description;
        sCIspTofBankCommandParams params;
        int32_t mode;
        uint8_t oneShot;
        uint16_t lastFrameId;
    } complianceRecord{};
    bool complianceOneShot = false;
    bool pendingIsCompliance = false;  // the waiting description starts a compliance mode
    uint16_t complianceLastFrameId = 0;
    // The laser's intensity as read back for the frame last captured (0 for a dark bank).
    uint16_t capturedLaserIntensity = 0;
    CTofVbdCtrlLoop vbd;

    // The sensor's DNL self-test: the configuration in use, held for the next frame-sync step
    // or advanced every 100 frames.
    uint8_t dnlConfigIndex = 0;
    uint8_t dnlIndexHold = 0;
    uint32_t dnlFrameCount = 0;
    uint64_t burstTimestamp = 0;    // time code of the last frame start scheduled from
    uint64_t laserPowerUpTime = 0;  // the last laser power-up, time code x 1000
    uint32_t appliedFrameRate = 0;  // the frame rate last applied at a bank cycle's end
    // The capture filter's choices: the laser is powered off between bursts, and its requests to
    // switch the laser or the sensor off after the frame.
    bool laserPowerCycle = false;
    bool laserOffRequest = false;
    bool sensorOffRequest = false;
    bool sensorReprogram = false;  // the frame-sync handler powered the sensor up

    size_t FreeFrameCount() const;
    size_t FreeOffsetFrameCount() const;

private:
    void TbcCountSelect(uint8_t contextCount);
    void FreeEntry(sCIspTofFrameSeqHeader* entry);
    sCIspTofFrameSeqHeader* PopFree(sCIspTofFrameSeqHeader*& list);
    void TofFrameSeqInsertSorted(sCIspTofFrameSeqHeader*& list, sCIspTofFrameSeqHeader* entry);
    sCIspTofFrameSeqHeader* TofFrameSeqExtractSequence(sCIspTofFrameSeqHeader*& list,
                                                       const sCIspTofActiveSequence& sequence);
    void HwCopyOf(sCIspTofFrameSeqFrame* entry) const;
    const sCIspTofFrameConfig& BankBase(const sCIspTofFrameSeqHeader* entry) const;
    uint8_t BankOf(const sCIspTofFrameSeqHeader* entry) const;
    void LaserForBank(uint8_t bank);
    bool HasSubFrames(const sCIspTofFrameSeqHeader* entry) const;
    void PendingDescriptionHold();
    void FrameDoneLaser();
    void ComplianceOneShotEnd();
    void RuntimeUpdateSplice();
    void DnlFrameDone(std::span<uint8_t> metadata, size_t blockOffset);
    void MetadataBlockWrite(std::span<uint8_t> block, const sCIspTofFrameConfig& config,
                            uint8_t bank, uint16_t version, uint16_t reprogram,
                            uint16_t intensity) const;
    bool MetadataCheck(std::span<uint8_t> metadata, size_t blockOffset);
    void TbcBoundary();
    uint32_t FSyncTimerRestart(uint32_t periodNs);
    void AgileClockingLog(const sCIspTofAgileClockingParams& params) const;
    int AgileClockingApplyWhole();
    // Configured now, or at the next bank cycle while the sensor streams: 0 or 1.
    int DescriptionConfigure(const sCIspTofFrameSequences& description);
    bool FramesExist() const;

    TofFamily m_family = TofFamily::kCurrent;
    CTOFSensor* m_sensor = nullptr;
    CStrobeDriver* m_laser = nullptr;
    TofBiasRail* m_rail = nullptr;
    TofCapturePort* m_port = nullptr;
    std::unique_ptr<sCIspTofFrameSeqFrame[]> m_frames;
    std::unique_ptr<sCIspTofFrameSeqOffsetFrame[]> m_offsetFrames;
    sCIspTofFrameSeqHeader* freeFrames = nullptr;
    sCIspTofFrameSeqHeader* freeOffsetFrames = nullptr;
    std::unique_ptr<CMutex> m_poolLock;
    std::unique_ptr<CMutex> m_runtimeLock;
};
