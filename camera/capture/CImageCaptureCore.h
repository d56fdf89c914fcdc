#pragma once

// The capture filter of one camera channel of the current hardware generation. It owns the image
// sensor once it is attached, its command queues, its sensor update queues and its per-frame
// state, and it runs all frame work in its task: interrupt handlers of the hardware layer only
// time-stamp, count and raise the signals of the signal list.
//
// One frame: the frame start (RVSync) counts the frame, takes its time and applies the sensor
// updates timed to it; the frame end ends it (the raw frame, its sMetaData and its host metadata
// go out on "ICOut") and prepares the next one (a raw buffer, the next sMetaData with the exposure
// in force, the sensor interface armed). Exposure results arrive on input 0. The hardware layer
// (CImageCaptureCoreFennel) gives the operations that touch the front end.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "camera/abi/pixel_formats.h"
#include "camera/actuators/actuator_lists.h"
#include "camera/capture/CICBase.h"
#include "camera/capture/CICCmdQueue.h"
#include "camera/capture/CImageCaptureMultiQ.h"
#include "camera/capture/black_level.h"
#include "camera/capture/capture_zoom.h"
#include "camera/capture/exposure_limits.h"
#include "camera/capture/host_meta_convert.h"
#include "camera/capture/host_meta_sections.h"
#include "camera/capture/ir_pattern.h"
#include "camera/capture/multicam_routing.h"
#include "camera/capture/replay.h"
#include "camera/capture/sensor_characterisation.h"
#include "camera/capture/sensor_probe_list.h"
#include "camera/capture/tof_sequence.h"
#include "camera/common/util/fw_mark_event.h"
#include "camera/drivers/I2C/CSMBusController.h"
#include "camera/records/sMetaData.h"
#include "camera/records/sZoomParam.h"
#include "kfx/core/CFSM.h"
#include "kfx/os/heap.h"
#include "kfx/os/kernel.h"

class CBuffer;
class CBufferPool;
class CNVStorageEEPROM;
class CDispAlsCal;
struct sNVStorageSections;
struct sCIspMetaDataSharedAE;
struct sCIspMetaDataSharedAF;
struct sCIspMetaDataSharedAWB;
struct sLSCState;
struct sAWBMetaData;
struct sCIspMetaDataSharedInput;
struct sCIspMetaDataSharedPower;
struct sCIspMetaDataSharedSIFR;
struct sCIspMetaDataSharedSplitPD;
struct sCIspMetaDataSharedOisCalibration;
struct sOisCalData;
struct sSplitPDConfig;
class CAutoFocusDevice;
class COisDevice;
class CStatusLedDevice;
class CImageSensorDummy;
class CSensorTuningParam;
class CDeviceDriver;
class CDeviceDriverPeripheral;
class CDMADrv;
class CImageSensor;
class CSensorInterface;
class CSMBusController;
class CStrobeDriver;
class CProjectorControl;
class CISPTimer;
class CMipiCsi2;
class CLPDP;

// The kinds of device a capture filter holds.
enum eDeviceType : uint32_t {
    kDeviceI2CController = 0,
    kDeviceMIPIDriver = 1,
    kDeviceSensorController = 2,
    kDeviceDMAInput = 3,
    kDeviceDMAOutput = 4,
    kDeviceImageSensor = 5,
    kDeviceFocus = 6,
    kDeviceStrobe = 7,
    kDeviceLPDPDriver = 8,
    kDeviceThumbnailDMA = 9,
};

// The entries of the signal list: the semaphores the task waits on besides its mailbox.
enum eICSignal : size_t {
    kICSignalEventAck = 0,
    kICSignalEventAck2 = 1,
    kICSignalAxiError = 2,
    kICSignalSifError = 3,
    kICSignalMipiError = 4,
    kICSignalSifEvent = 5,
    kICSignalSifArm = 6,
    kICSignalRVSync = 7,
    kICSignalNonImageData = 8,
    kICSignalSdpData = 9,
    kICSignalFrameDone = 10,
    kICSignalRawDmaDone = 11,
    kICSignalFlash = 12,
    kICSignalSpare13 = 13,
    kICSignalFrameDoneTimeout = 15,
    kICSignalCapturePrepDone = 18,
    kICSignalSideBand = 21,
    kICSignalStrobeError = 22,
    kICSignalProjectorError = 23,
    kICSignalProjectorTimer = 24,
    kICSignalBufferRelease = 25,
    kICSignalSensorBootDone = 26,
    kICSignalTofFrameSync = 27,
    kICSignalSourceDone = 28,
    kICSignalSpare29 = 29,
    kICSignalCount = 30,
};

// The filter's buffer pools and outputs by pin.
enum eICPin : size_t {
    kICPoolRaw = 0,
    kICPoolLocalRaw = 1,      // the flow's own raw buffers, when the host gives none
    kICPoolSplitPDLocal = 2,  // the flow's split phase-detection buffers ("SplitPDLocal")
    kICPoolStillLocalRaw = 3,
    kICPoolMeta = 4,
    kICPoolHostMeta = 5,
    kICPoolStatSide0 = 6,  // the statistics side buffers, one per statistics output
    kICPoolStatSide1 = 7,
    kICPoolThumbnail = 8,    // the highlight-recovery thumbnails
    kICPoolSplitPDHost = 9,  // the host's split phase-detection buffers, taken first
    kICPoolSecondHostMeta = 10,
    kICPoolSharedRaw = 11,  // the raw buffers the channels share on the second-exposure path
    kICOutputMain = 0,
    kICOutputStat0 = 1,  // "ICStatOut0"
    kICOutputStat1 = 2,  // "ICStatOut1"
    kICOutputError = 3,
    kICOutputLensShading = 4,         // "ICLSCOut"
    kICOutputToneMapping = 5,         // "ICLTMOut"
    kICOutputVisionRes = 8,           // "ICVisionRes"
    kICOutputLensController = 9,      // "IC2LC"
    kICOutputAFEProc = 12,            // "IC2AFEProc"
    kICOutputSink = 13,               // "ICSink": a time-of-flight camera's frames, whole
    kICInputDepthSafety = 9,          // "PDE2IC": the depth engine's projector-safety notices
    kICInputFittingCorrections = 10,  // "PCEALGO2IC": the rear fitting filter's corrections
};

// The data message on the error output when the frame-done time-out gives up on the source.
struct sICFrameTimeoutReport {
    uint32_t zero;
    uint8_t reserved4[8];
    uint32_t camera;
    uint8_t reserved16[144];
};
static_assert(sizeof(sICFrameTimeoutReport) == 0xA0 &&
              offsetof(sICFrameTimeoutReport, camera) == 12);

// The sensor's data paths, as its stream description gives them at the stream's start.
inline constexpr uint32_t kDataPathStream1 = 1u << 0;  // side-band streams 1 to 3: bits 0 to 2
inline constexpr uint32_t kDataPathStream2 = 1u << 1;
inline constexpr uint32_t kDataPathStream3 = 1u << 2;       // the split phase-detection data
inline constexpr uint32_t kDataPathSdpReceived = 1u << 13;  // the frame's side-band packet came
inline constexpr uint32_t kDataPathSplitPD = 1u << 14;      // split phase detection is on
inline constexpr uint32_t kDataPathFirstStream = 1u << 15;  // the image, through the interface

// Bits of the debug word (`DebugWord`) that print the frame path's steps.
inline constexpr uint32_t kTraceSensorInterface = 1u << 0;  // arming, side band, packets
inline constexpr uint32_t kTraceFrameSend = 1u << 1;        // each frame sent to processing
inline constexpr uint32_t kTracePacketBrief = 1u << 11;     // packets, in short
// The low byte of the frame-path setting (property 0x500) is its debug-control byte: any of its
// low four bits has a receiver error reported by the receiver.
inline constexpr uint32_t kDebugControlReceiverReport = 0x0F;
// Any of its high four bits holds every frame out of memory, as streaming mode 0 does.
inline constexpr uint32_t kDebugControlNoCapture = 0xF0;

// A data message that the filter posts to its own task, taken there as if it had come on its
// exposure input: the channel (u64 at 0) routes it to the camera, its two words lie at 16.
inline constexpr int32_t kICCmdInputMessage = -80;
inline constexpr size_t kICInputMessageAt = 16;
inline constexpr size_t kICInputMessageBytes = kICInputMessageAt + 8;

// Command 92's register-bank mode in which the frames alternate between the two banks.
inline constexpr uint32_t kBankOpModeAlternate = 1;

enum eICStreamingState : uint32_t {
    kICStreamNever = 0,
    kICStreamStarting = 1,
    kICStreaming = 2,
    kICStreamStopping = 3,
    kICStreamStopped = 4,
};

enum eICCapturePrep : uint32_t {
    kICPrepIdle = 0,
    kICPrepStarted = 1,
    kICPrepDone = 2,
};

// The lens model of the camera as the host measured it (command 199): four coefficients, the size
// of the image they were measured on and the sensor configuration of that image.
struct sCameraCalibrationData {
    double k[4];
    uint16_t width;
    uint16_t height;
    uint16_t configIndex;  // the reference configuration, found by the filter
    uint8_t reserved38[2];
};
static_assert(sizeof(sCameraCalibrationData) == 40);

// What the calibration gives the current configuration.
struct sCameraCalibrationDerived {
    double k1;
    double principalX;
    double principalY;
};

// The capture format word as a reset leaves it: DMA mode, 14-bit pixels unpacked, no compand,
// uncompressed.
inline constexpr uint64_t kCaptureFormatReset =
    uint64_t{1} << 8 | uint64_t{3} << 16 | uint64_t{1} << 32 | uint64_t{1} << 40;

// The capture format word with its fields replaced: the pixel format (bits 16-23), the pack type
// (32-35), the compand type (36-39) and the byte at 48, whose bit 0 says the frames are
// compressed. The host's command and a replay's recorded format both write it through here, so
// each leaves the same bits of the word as it found them.
inline constexpr uint64_t CaptureFormatWordWith(uint64_t word, uint32_t format, uint32_t pack,
                                                uint32_t compand, bool compressed) {
    word &= ~(uint64_t{0xFF} << 16) & ~(uint64_t{0xFF} << 32) & ~(uint64_t{0xFF} << 48);
    word |= uint64_t{format & 0xFF} << 16;
    word |= uint64_t{pack & 0xF} << 32;
    word |= uint64_t{compand & 0xF} << 36;
    word |= uint64_t{compressed} << 48;
    return word;
}

// Settings that properties store for the frame path, the replay and the exposure split to read.
// Those marked "stored" have no reader in this filter yet; they keep what the host wrote.
struct sICSettings {
    // 0x500, read by the signal and new-frame processing. In this generation it is also the
    // debug word, each bit a kind of trace line (kTraceSensorInterface, kTraceFrameSend,
    // kTracePacketBrief, kTraceProximity, kTracePause); see `DebugWord`.
    uint32_t framePath = 0;
    uint32_t blackLevelFlag = 0;     // 0x507, beside the dynamic black-level switches
    uint32_t debugHalt = 0;          // 0x50C: each frame start triggers the debug halt
    uint32_t exposureMatching = 0;   // 0x53A, read by the exposure matching
    uint32_t projectorSafety = 0;    // 0x53B
    uint32_t keepExposure = 0;       // 0x53C: the exposure outlives a stop
    uint32_t keepExposureSaved = 0;  // what a stop saved for the next start
    uint32_t replayFrameEnd = 0;     // 0x53F
    uint32_t storedOption542 = 0;    // 0x542, stored
    uint32_t storedOption543 = 0;    // 0x543, stored
    uint32_t frameOptions = 0;       // 0x551, read at set-up, per frame and by the host metadata
    uint32_t sifrBufferMode = 0;     // 0x571: 1 halves the raw buffer of a SIFR configuration
    uint32_t sifrMetaFlag = 0;       // 0x572
    uint32_t replayMeta = 0;         // 0x573
    uint32_t sifrBufferOption = 0;   // 0x574
    uint32_t stateOption580 = 0;     // 0x580: 0 to 3
    uint32_t moduleBusSelect = 0;    // 0x599
    uint32_t sifErrorReporting = 0;  // 0x5A0: SIF errors go to the host
    uint32_t debugOptions = 0;       // 0x5A1, the projector and strobe debug bits
    uint32_t torchOptions = 0;       // 0x5A2
    uint32_t offsetOption5A3 = 0;    // 0x5A3, stored as value + 1020
    uint32_t visionRawResize = 0;    // 0x5C0, as command 191
    uint32_t storedOption5C1 = 0;    // 0x5C1, stored
    uint32_t logicalFocus = 0;       // 0x5C2: the focus section reports the logical position
    uint16_t slaveRatio = 0;         // 0x509 without a projector
    uint16_t slaveRatioApplied = 0;
    bool slaveRatioSet = false;
    uint64_t streamSlave = 0;         // special function 0xFD
    uint32_t bankOpMode = 0;          // command 92: the frames' register banks (FrameBank)
    bool sbsEnabled = false;          // command 187, for the processing window
    uint8_t previewScaler = 0;        // command 198
    bool vhdrEnabled = false;         // command 211
    uint16_t singleHeightSlaves = 0;  // command 219
    sBTRect controlRegion{};          // command 201
    uint16_t sensorBlackLevel = 0;    // command 183, in pixel values
    uint16_t sensorBlackLevel16 = 0;  // the same on a 16-bit scale
    // The held commands' settings.
    uint32_t initExposureUs = 0;  // command 20
    bool warmStart = false;       // command 30
    uint16_t captureWidth = 0;    // command 6
    uint16_t captureHeight = 0;
    sBTRect captureCrop{};
    uint16_t captureExtra[2] = {};
    bool captureConfigured = false;
    int32_t testPattern = -1;                      // command 25
    uint64_t sifFormatWord = kCaptureFormatReset;  // command 43
    uint32_t setfileVersion[2] = {};               // command 46
    uint8_t lscTableSource = 0;                    // command 63
    uint32_t initFrameRate = 0;                    // command 89
    int32_t imageOrientation = 0;                  // command 134
    uint32_t previewStream = 0;                    // command 153
    uint32_t quadraFullCapture = 0;                // command 154
    bool statsUseSlinForBLC = false;               // command 164
    bool quadraFullResConfigured = false;          // command 165
    bool afStatEnabled = false;                    // command 168
    float fovDelta[4] = {1, 1, 1, 1};              // command 197
    uint32_t projectorStatus = 0;                  // bit 8: a receiver error was simulated
};

// A camera's place in a synchronised group, copied into each of its frames' metadata: its layout
// is a format.
struct sMasterSlaveRecord {
    uint8_t valid;
    uint8_t flag;    // 1 for the master; a slave's own flag
    uint16_t count;  // cameras in the group, the master with its slaves
    uint16_t masterChannel;
    uint8_t reserved6[2];
    uint32_t reserved8;
    struct {
        uint16_t channel;
        uint8_t reserved2[2];
        uint32_t value;
    } slaves[3];
};
static_assert(sizeof(sMasterSlaveRecord) == 36);

// What the multi-camera synchroniser keeps in each camera.
struct sICSyncState {
    sMasterSlaveRecord record{};
    uint16_t configuredRatio = 0;  // frames of the master a frame of this camera; 0 none set
    uint16_t targetRatio = 1;
    uint16_t currentRatio = 1;
    bool ratioChangePending = false;
    bool statsMaster = true;
    bool exposureFlag = false;  // property 0x544
    uint32_t syncWord = 0;
    // Cleared by the synchroniser for a frame that this camera leaves out: its interface is not
    // armed for it.
    bool armed = true;
    // This camera's entry of the session status, as its last frame end left it.
    sMultiCamSessionEntry session{};
};

class CImageCaptureMultiCamWrapper;
class CImageCaptureFennelMultiSyncCams;

class CImageCaptureCore : public CICBase {
    // A wrapper runs its cameras' framework work in its own task.
    friend class CImageCaptureMultiCamWrapper;
    friend class CImageCaptureFennelMultiSyncCams;

public:
    static constexpr size_t kCameras = 6;
    static constexpr size_t kStackBytes = 6144;
    // In the task pool's units.
    static constexpr size_t kCapturePrepStack = 1536;
    static constexpr int kLastPoolIndex = 12;
    static constexpr size_t kMetaDataBytes = sizeof(sMetaData);
    static constexpr uint32_t kWatchdogFrames = 4;
    static constexpr int kFramesToSkip = 3;
    // The trace event of each exposure result taken.
    static constexpr uint64_t kExposureTakenEvent = FWMARK_EVENT_GETAEIRQ;
    static constexpr uint32_t kBusyPollMicroseconds = 10000;

    CImageCaptureCore(const char* name, CObject* parent, int priority, uint64_t channel,
                      bool autoRun);
    ~CImageCaptureCore() override;

    int Run() override;
    void Info() const override;
    // The report's frame-skipping interval: here the synchroniser's thinning.
    virtual uint32_t FrameSkippingInterval() const { return m_sync.currentRatio; }
    // The replay's input DMA and then the raw output DMA print their reports, those attached.
    void DMAInfo(unsigned long index) const override;
    CImageSensor* ImageSensorGet() override { return m_sensor; }
    CAutoFocusDevice* FocusDeviceGet() override { return m_focusDevice; }
    CStrobeDriver* StrobeDeviceGet() override { return m_strobe; }
    COisDevice* OisDeviceGet() override { return m_oisDevice; }

    // The 30 entries; empty ones are 0.
    const kfx::os::SemaphoreId* SignalListGet(size_t* count) const {
        *count = kICSignalCount;
        return m_signals.data();
    }
    kfx::os::SemaphoreId Signal(eICSignal entry) const { return m_signals[entry]; }

    // A sensor that needs a boot is booted by a task of its own while the capture task goes on;
    // the capture task learns of its end on signal 26.
    enum eSensorBootState : uint32_t {
        kSensorBootNone = 0,
        kSensorBooting = 1,
        kSensorBootDone = 2,
    };
    eSensorBootState SensorBootState() const { return m_sensorBootState; }
    // The host metadata section `section` of the block at `base`, or null for no such section.
    uint8_t* MetaDataOffsetGet(void* base, size_t section) const;
    virtual void SifIndexSet(uint32_t index);
    uint32_t SifIndex() const { return m_sifIndex; }
    uint64_t Channel() const { return m_channel; }

    // Hands a device to the filter (null detaches it). The image sensor is the filter's from then
    // on; the front-end drivers belong to the hardware layer that installs them. -1, with nothing
    // changed, for a kind it cannot hold.
    virtual int AttachDevice(eDeviceType type, CDeviceDriver* device);

    // ---- Device discovery ----------------------------------------------------------------------
    // The per-camera probe hints: the list entry that answered last, tried first next time.
    enum eProbeHint : size_t {
        kHintSensor = 0,
        kHintFakeSensor = 1,
        kHintFocus = 2,
        kHintStrobe = 3,
        kHintStorage = 4,
        kHintLED = 5,
        kProbeHints = 6,
    };
    static uint64_t ProbeHint(size_t camera, eProbeHint hint) { return s_probeHints[camera][hint]; }
    static void ProbeHintSet(size_t camera, eProbeHint hint, uint64_t value) {
        s_probeHints[camera][hint] = value;
    }
    // Finds the channel's image sensor on its bus through the probe list that the board wiring
    // names; returns the new sensor hint.
    virtual unsigned long SensorDiscover();
    // Finds a sensor that the host asks for by id in `list`; returns the new hint.
    virtual unsigned long FakeSensorDiscover(unsigned long hint, const char* name,
                                             const camera_probe::fakeSensorDetection* list,
                                             unsigned int fakeId);
    // The module's EEPROM through the storage probe list, walked from `hint`, and its sections
    // read from it; returns the new storage hint.
    virtual unsigned long NVStorageDiscover(unsigned long hint, const char* name);
    virtual void ProcessNVStorage();
    const sNVStorageSections* StorageSectionsGet() const { return m_storageSections; }
    // The storage's display ambient-light calibration record; null while no storage was read.
    const CDispAlsCal* DispAlsCalGet() const { return m_dispAlsCal; }
    // The module's storage; null without one.
    CNVStorageEEPROM* StorageGet() const { return m_storage; }
    // The module's lens actuator: the focus list `list` walked from `hint` on the bus that the
    // board wiring names for the focus actuator and, when none answers and the module stabilises,
    // the stabilisation list from its start. Returns the new focus hint; a stabilising actuator
    // leaves it as it was.
    virtual unsigned long AutoFocusDiscover(unsigned long hint, const char* name,
                                            const camera_probe::ActuatorProbe* list,
                                            unsigned long channel);
    // The channel's focus actuator (a stabilising one too, when OisDevice is set); the filter's.
    CAutoFocusDevice* FocusDevice() const { return m_focusDevice; }
    COisDevice* OisDevice() const { return m_oisDevice; }
    // The module's indicator LED driver, as its sensor gives it; returns the hint unchanged.
    virtual unsigned long LEDDiscover(unsigned long hint, const char* name);
    // The module's flash, projector or emitter: the board's strobe configurator chooses the driver
    // for the channel's sensor. Returns the hint unchanged.
    virtual unsigned long StrobeDiscover(unsigned long hint, const char* name);
    CStrobeDriver* StrobeGet() const { return m_strobe; }
    // The module's status LED, when the board fits one; null detaches it.
    void StatusLedAttach(CStatusLedDevice* led) { m_statusLed = led; }
    // What the host last asked of the metadata's copy of the sensor's module storage.
    bool MetaStorageCopyOn() const { return m_metaStorageCopy; }
    uint16_t MetaStorageCopySize() const { return m_metaStorageCopySize; }
    CDeviceDriverPeripheral* LEDDriver() const { return m_ledDriver; }
    // 0xBEEF installs the placeholder sensor; 0 (restoring the discovered sensor) is refused with
    // -1; any other id replaces the channel's sensor by the fake sensor of that id, or by none.
    int InstallFakeSensor(unsigned int fakeId);
    // The statistics master's white balance for this slave camera, into its current frame; a
    // bracketed frame keeps its own.
    void SlaveAWBGainUpdate(const sSlaveCameraAWBParam& param);
    // Takes a zoom record as the one the next frames follow, unless the generation refuses it
    // (-1, nothing taken). One that comes before the stream is also held, and the stream's start
    // takes it again: a configuration chosen in between lays the windows out afresh.
    int ProcessZoomUpdate(const sZoomParam& zoom) {
        if (zoom.sensorRegionValid && ReadOutWindowRefused(zoom.sensorRegion))
            return -1;
        m_zoom = zoom;
        m_zoomUpdates++;
        capture_zoom::ZoomRecordTake(m_windows, zoom);
        m_zoomPending = !m_streaming;
        return 0;
    }
    const capture_zoom::sWindowChain& Windows() const { return m_windows; }
    const sZoomParam& Zoom() const { return m_zoom; }
    uint32_t ZoomUpdates() const { return m_zoomUpdates; }
    // The sensor's tuning parameters, the filter's own; generic ones when no sensor answered.
    CSensorTuningParam* TuningParams() const { return m_tuning; }
    // The module-information flags and sensor type that discovery read from the sensor.
    bool ModuleFlag(size_t i) const { return i < 3 && m_moduleFlags[i]; }

    // ---- Properties -------------------------------------------------------------------------
    // A write answers 0; a read answers the property's value, 0 for one without a read side.
    // A property that needs a device the filter lacks does nothing. Runs on the filter's task.
    virtual uint32_t PropertyAccess(uint32_t property, uint32_t value, bool write);
    uint64_t SpecialFn(uint64_t code, uint64_t a, uint64_t b, uint64_t c) override;
    // Posts an exposure-input message whose first word is `first` to the filter's own task;
    // the post's result.
    int InputMessagePost(uint32_t first);
    // Posts the agile-frequency array to the filter's own command 57 and waits for it; nothing
    // from the filter's task, which the wait would hold for ever. False when nothing was posted.
    bool AgileFreqArrayPost(sAgileFreqArrayRecord& record);
    // From another task: the channel leaves synchronised mode, its sensor's sync mode goes off
    // and the channel is reset; each step is posted and waited for.
    void ChannelReset() override;
    const sICSettings& Settings() const { return m_settings; }
    uint32_t MipiErrors() const { return m_mipiErrors; }
    uint16_t ErrorFlags() const { return m_errorFlags; }

    // The sets of the repeating pattern, in their order.
    size_t PatternSets() const { return m_updates[1] ? m_updates[1]->UpdateQueueSize() : 0; }
    // The queue of exposure results on their way to the sensor and the illumination.
    CImageCaptureMultiQ* ExposureUpdates() const { return m_updates[0]; }
    // The exposure that the next stream starts with, us.
    uint32_t StartExposureGet() const { return m_startExposureUs; }

    const sICSyncState& SyncState() const { return m_sync; }
    bool IsClockMaster() const { return m_master; }
    // Where the margin is checked on every frame, whether this camera's queued sensor updates
    // wait for its vertical-blanking margin: a synchroniser turns it off for a camera that does
    // not keep its margin, and every reset on.
    bool VBlankMarginOn() const { return m_marginCheck; }
    void VBlankMarginSet(bool on) { m_marginCheck = on; }
    // The camera takes its second exposure through the SIFR path: it has one and another camera
    // clocks it.
    bool SifrPathOn() const { return m_sifrPath; }

    // The state of the stream, as the task left it.
    eICStreamingState StreamingState() const { return m_streamingState; }
    bool IsStreaming() const { return m_streaming; }
    int32_t OutputFrameCounter() const { return m_outputFrameCounter; }
    uint32_t DroppedFrames() const { return m_droppedFrames; }
    // The frames prepared at their start; a switch into a high-rate context counts from 0 again.
    uint32_t ProcessedFrames() const { return m_processedFrames; }
    uint32_t MissedArmCount() const { return m_missedArmCount; }
    // The time code of the last motion sample taken.
    uint64_t LastMotionTime() const { return m_lastMotionTime; }
    // The first bytes of the white balances taken, together.
    uint8_t WhiteBalanceFlags() const { return m_whiteBalanceFlags; }
    // Where a lens-shading table and a tone-mapping table carry their update counters.
    static constexpr size_t kLscCounterByte = 147868;
    static constexpr size_t kLtmCounterByte = 96200;
    // Where a shading table keeps the crop it was made for (x, y, width, height) and the white
    // point of the frame it goes out with.
    static constexpr size_t kLscCropByte = 147876;
    static constexpr size_t kLscWhitePointByte = 147892;
    // A shading table's HR flag: its adjusted profile was divided by its largest gain (the
    // profile's `normalised` byte), so the correction leaves the highlights the headroom that
    // highlight recovery works in.
    static constexpr size_t kLscHrFlagByte = 147608;
    // The divisors of a shading table's adjusted and base profiles (8192 when a profile was not
    // normalised): the gain that the table leaves out, which a frame's `wbDigitalGain` and
    // `statsGain` carry.
    static constexpr size_t kLscAdjustedDivisorByte = 147716;
    static constexpr size_t kLscBaseDivisorByte = 110700;
    // The decimation slot on which a pending shading table takes effect.
    static constexpr uint32_t kShadingSlot = 20;
    // Whether a decimated job runs for a frame: the image flow gives the pipeline-decimation
    // service's answer. Without one every job runs.
    // The frame's decimation ratio is the step the service takes over the slot's pattern.
    using SlotRuns = bool (*)(uint32_t slot, size_t channel, uint32_t frameNumber, float step);
    static void SlotRunsSet(SlotRuns lookup) { s_slotRuns = lookup; }
    // The standard frame rate of the decimation table a channel is on, in frames a second; 0
    // without the service or a table.
    using DecimationRateOf = float (*)(size_t channel);
    static void DecimationRateSet(DecimationRateOf lookup) { s_decimationRate = lookup; }
    // The frame's decimation ratio: the table's rate x 256 / the frame's rate (Q8), at least 1;
    // 1 without a table or a rate.
    static float DecimationRatio(float tableRate, uint16_t frameRateQ8);
    // The white balance's last result, from a frame's record into its host section, unless the
    // white balance wrote that section itself.
    static void WhiteBalanceValuesUpdate(sCIspMetaDataSharedAWB& host, const sAWBMetaData& awb);
    // What a host block that comes back still holds of an earlier frame, reset before the frame
    // takes it: the writers' marks, the appended records' counts and the cleared sections.
    static void HostBlockFrameReset(std::span<uint8_t> block);
    // The exposure's section of a frame's host block from its record; `reprocessing` (a frame
    // handed in again) writes only the exposure the sensor would have been given, which a
    // replayed frame gets as well.
    static void ExposureValuesUpdate(sCIspMetaDataSharedAE& ae, const sMetaData& meta,
                                     uint16_t rangeGain, bool reprocessing, bool replay);
    // The stabiliser's factory calibration as the host's section carries it: 16-bit gains (in
    // whole units when the record's cross-coupling swap is set), the angle factors in 8.24.
    static void OisCalibrationValuesUpdate(sCIspMetaDataSharedOisCalibration& host,
                                           const sOisCalData& cal);
    // The second exposure's section: its exposure, gains, read-out time and share of the first.
    // The line time is in ticks of the frame's time code.
    static void SecondExposureValuesUpdate(sCIspMetaDataSharedSIFR& sifr, const sMetaData& meta,
                                           uint16_t rangeGain, float lineTime);
    // The second exposure's share of the first, Q10: 0xFFFF when the first has no exposure.
    static uint16_t SecondExposureRatio(uint32_t secondTicks, uint16_t secondGain, uint32_t ticks,
                                        uint16_t gain);
    // The shading table that frames use, once a pending one has been applied.
    const CBuffer* LscApplied() const { return m_lscApplied; }
    uint32_t LscCounter() const { return m_lscCounter; }
    bool LscPending() const { return m_lscPending; }
    uint32_t LtmCounter() const { return m_ltmCounter; }
    uint32_t SifErrorCount() const { return m_sifErrorCount; }
    uint32_t LpdpErrorCount() const { return m_lpdpErrorCount; }
    uint32_t AxiErrorCount() const { return m_axiErrorCount; }
    uint32_t FrameDoneTimeouts() const { return m_frameDoneTimeouts; }
    uint32_t FrameTimeoutReports() const { return m_frameTimeoutReports; }
    // Exposure control's pause of the stream: 0 running, 1 asked, 2 and 3 counting down the frame
    // starts, 4 paused (the sensor in standby).
    enum ePauseState : uint8_t {
        kPauseRunning = 0,
        kPauseRequested = 1,
        kPauseCounting = 2,
        kPauseEntering = 3,
        kPaused = 4,
    };
    ePauseState PauseState() const { return m_pauseState; }
    // Pauses of up to 100 ms, 250 ms, 400 ms and longer.
    const std::array<uint16_t, 4>& CoolDownCounters() const { return m_coolDown; }
    // Frames whose statistics were not acknowledged in time.
    uint32_t StatsAckTimeouts() const { return m_statsAckTimeouts; }
    uint32_t AFEProcAckTimeouts() const { return m_afeProcAckTimeouts; }
    uint32_t DataPathFlags() const { return m_dataPathFlags; }
    // Split phase detection, switched on or off at the end of the next frame of a sensor that
    // sends more than the image.
    enum eSplitPDState : uint8_t {
        kSplitPDOff = 0,
        kSplitPDDisableRequested = 1,
        kSplitPDOn = 2,
        kSplitPDEnableRequested = 3,
    };
    void SplitPDRequest(bool on);
    eSplitPDState SplitPDState() const { return m_splitPDState; }
    // The record of the frame under way; null while there is none.
    sMetaData* FrameRecord() const { return Meta(m_metaCurrent); }
    // The sensor's side-band data of a frame (its embedded lines, or a time-of-flight frame)
    // lands here: set up when the sensor's configuration sends stream 1 and the board wires the
    // camera's side-band output, kept until the task is torn down. Empty otherwise.
    std::span<uint8_t> SensorSideBandBufferGet() {
        return {m_sensorSideBand.data(), m_sensorSideBand.size()};
    }
    // The frame record that goes with each message to statistics: the frame armed last.
    const sFrameExtraInfo& Handshake() const { return m_handshake; }
    // Statistics go out on every n-th frame; 0 counts as 1.
    void StatisticsIntervalSet(uint32_t interval) { m_statsInterval = interval ? interval : 1; }
    uint32_t StatisticsInterval() const { return m_statsInterval; }
    bool CalibrationValid() const { return m_calibrationValid; }
    const sCameraCalibrationData& Calibration() const { return m_calibration; }
    const sCameraCalibrationDerived& CalibrationDerived() const { return m_calibrationDerived; }
    const CHostMetaSections& HostSections() const { return m_hostSections; }

protected:
    // ---- The hardware layer ------------------------------------------------------------------
    virtual int InstallDevices() = 0;
    virtual int InterruptsRegister() = 0;
    virtual void InterruptsUnregister() = 0;
    // Masks (true) or unmasks the interrupts of one sensor interface, or with -1 the rest.
    virtual void InterruptsControl(bool mask, int sif) = 0;
    // Non-zero while the capture source still moves data.
    virtual bool CheckBusySource() = 0;
    // Whether a stop's frame end waits for the source to go idle. The current family's stop waits
    // on at every frame end until one finds the source idle; the earlier family's ends at the first
    // and gives a busy source the stream's end's short poll instead (`StopStreaming`).
    virtual bool StopFrameEndWaitsForIdleSource() const { return true; }
    // Takes the next frame's raw buffer into the raw slot and points the output DMA at it. 0 when
    // a buffer is armed, 1 when none could be had.
    // The host's raw pool first; the flow's own raw pool only when the frame must have a buffer
    // (`mustHave`), as a frame written through memory must.
    virtual int RawBufferRequest(bool mustHave) = 0;
    // True when the raw DMA leaves the second exposure's frame out of the raw buffer.
    virtual bool IsSifrFrameDisableInDMA() const { return false; }
    // The frame's second exposure goes through the front end's second register bank.
    bool DualBankWrite() const { return m_dualBank; }
    // The raw height that the DMA writes for a sensor region of height h.
    virtual uint32_t RawHeightGet(uint32_t height) const { return height; }
    // The frame that the raw output writes into the frame's buffer: the applied read-out window,
    // as the frame's zoom step programmed the output, within the configuration's frame; the
    // configuration's frame before a window is applied. For a configuration that reads a second
    // exposure the height is the window's raw height (`RawHeightGet`: both exposures' lines, one
    // behind the other), within the configuration's lines.
    // The buffer's line stride is the configuration's line whatever the frame.
    // A family whose frames choose another output region overrides it.
    virtual sCIspSize16 RawOutputFrame(const sCImageSensorConfig& config) const;
    // The lines each bank writes of a frame read through both banks, one exposure a bank: the
    // window's `lines`, within one exposure's lines (`ReadOutWindowLines`). The buffer holds both
    // exposures, so a taller window is written no further than that in either bank.
    uint32_t BankOutputLines(uint32_t lines) const;
    // The lines of a configuration that a read-out window may reach, from the frame's top: the
    // configuration's, or, where it reads a second exposure behind the first, the first
    // exposure's, down to where its picture region ends (start + height). The one bound of the
    // command's window, the held window at the start, a frame sent back and the banks; 0 without
    // the configuration.
    uint32_t ReadOutWindowLines(int config) const;
    // Up to `tries` reads, a tick apart, of the front end's destination-busy register: 0 once it
    // reads idle, 1 when it stayed busy.
    virtual uint32_t CheckDestinations(uint32_t tries) = 0;
    // The front-end data source that feeds a frame of the given kind back in.
    virtual uint32_t InputSourceGet(int kind) const;
    // The binning shifts of the current configuration, horizontal and vertical, as the tuning
    // registered for the channel gives them; false, with both 0, without such tuning. Here the
    // sensor interface's own DMA bins nothing; the hardware layer's version bins it as the
    // tuning says.
    virtual bool SifBinParamGet(uint32_t* horizontal, uint32_t* vertical);
    // The tuning's shifts and binning mode for the current configuration, in every streaming mode.
    bool SifBinParamFromTuning(uint32_t* horizontal, uint32_t* vertical);
    uint32_t m_sifBinningMode = 0;
    // Logs a raw DMA region that would write past the raw frame buffer; always 0.
    int ValidateSifDMAConfig();
    // Arms the sensor interface for the next frame.
    virtual int SensorInterfaceGo(int bank) = 0;
    // Readies the views that lend a frame's second exposure out of its raw buffer, for the raw
    // pool in use; the hardware layer has them.
    virtual void InitSifrBuffer() {}
    // The capture path's end at a stream's stop: no frame-done watchdog, the interface unarmed,
    // the raw output off, nothing left of the last frame. `quick` is kept for the callers.
    virtual void CaptureDataStop(bool quick);
    // Switches the interface off and parks its source.
    virtual void SensorInterfaceUnArm() = 0;
    // Forgets the completions the frame waited for, leaving the interface on for the next frame.
    virtual void CompletionsForget() {}
    // A frame held out of memory while the stream runs: the source parked, the interface on.
    virtual void SensorInterfacePark() { CompletionsForget(); }
    // Switches the highlight-recovery thumbnail's DMA off; a path without one has nothing to do.
    virtual void ThumbnailOff() {}
    // The time code of the last frame start.
    virtual uint64_t FrameStartTimeCode() = 0;

    // The framework's tear-down, once; the most derived destructor calls it while the hardware
    // layer still exists.
    void TearDownOnce();
    // The object whose task runs this filter's commands: the filter itself, or its wrapper.
    virtual CIOObject& CommandOwner() { return *this; }

    // ---- Framework -------------------------------------------------------------------------
    void SetupExecute() override;
    void TearDownExecute() override;
    void Stopped() override;
    int BufferPool(size_t index, CBufferPool* pool) override;
    unsigned long CmdProcessor(unsigned long id, unsigned long bytes, unsigned long capacity,
                               void* params) override;
    long SignalProcessor(long semaphore) override;

    // ---- Lifecycle -------------------------------------------------------------------------
    void CommonInitialization();
    void ProcessPowerUp();
    void ProcessReset();
    void ProcessStart();
    virtual int StartStreaming();
    // The host's streaming start: refused, and nothing started, when the capture start could not
    // program the sensor's configuration.
    int HostStreamingStart();
    // Starts the sensor: with a frame length, exposure and gain given, with those; otherwise as
    // it stands, unless it follows the sync line. The sensor's start result.
    int StartDeviceStreaming(uint32_t frameLength, uint32_t exposure, uint16_t gain,
                             uint32_t secondExposure);

public:
    // Starts the sensor of a camera that follows the hardware-sync master, with the exposure
    // (sensor clock ticks), analog gain and frame length (lines) matched to the master's; the
    // frame rate follows from the frame length.
    virtual int StartStreamingSlave(uint32_t frameLines, uint32_t exposure, uint16_t gain);
    // A following camera's new frame rate (8.8): the stream's initial rate and the frame's, the
    // sensor restarted on it with the frame's exposure and gain; the current rate stays until the
    // frames show it. The sensor's start result.
    virtual int StartStreamingSlaveVUpdate(uint32_t frameRate);

protected:
    // The capture-data start: in the "Capture_start" task while this one goes on serving, or
    // here without a task pool; its end is signalled on entry 18. `laneOffset` moves the MIPI
    // receiver's settle setting; `quick` keeps the sizes and the front end's configuration.
    virtual void CaptureDataStart(uint32_t laneOffset, bool quick);
    // The front end and the receiver configured for the stream.
    virtual void CaptureDataStartExecute(uint32_t laneOffset, bool quick);
    // The MIPI receiver of a MIPI sensor: reset with its interrupt on, and the frame's format and
    // size; then its lanes and PHY, on. Off and reset at the stop.
    void ReceiverConfigure(const sCImageSensorConfig& config);
    void ReceiverStart(const sCImageSensorConfig& config, uint32_t laneOffset);
    void ReceiverStop();
    // The polarity of the receiver's lanes as the board wires them; the hardware layer knows how.
    virtual void ReceiverPolaritySet(const sConnectivity&) {}
    // The capture size for the stream: here the size the host asked for; the hardware layer
    // takes the configuration's output.
    virtual void SetOutputSize(const sCImageSensorConfig& config, uint16_t width, uint16_t height);
    // The capture output asked for: the capture set-up's, else the configuration's.
    sCIspSize16 CaptureOutputAsked() const;
    // The output height a configuration gives the capture: its own height.
    virtual uint16_t ConfiguredOutputHeight(const sCImageSensorConfig& config,
                                            const sBTRect& region) const;
    // The raw output and the sensor interface's source size and crop for the capture size.
    virtual void CaptureDataConfig(const sCImageSensorConfig& config);
    // The raw output's DMA format for a front-end pixel format; None for one it cannot write.
    static eDMAPixelFormat RawDmaFormat(eFEPixelFormat format);
    // The capture format word's fields: the raw output's front-end pixel format, its pack type
    // and its compand type, and whether the host asked for it compressed.
    eFEPixelFormat CaptureFormat() const {
        return static_cast<eFEPixelFormat>(m_settings.sifFormatWord >> 16 & 0xFF);
    }
    eFEPixelPackType CapturePack() const {
        return static_cast<eFEPixelPackType>(m_settings.sifFormatWord >> 32 & 0xF);
    }
    eDMACompandExpandType CaptureCompand() const {
        return static_cast<eDMACompandExpandType>(m_settings.sifFormatWord >> 36 & 0xF);
    }
    bool CaptureCompressed() const { return (m_settings.sifFormatWord >> 48) & 1; }
    // The raw bit depth of the capture format: 8, 10, 12 and 16 for those formats, 14 otherwise.
    uint8_t CaptureBitDepth() const {
        switch (CaptureFormat()) {
        case eFEPixelFormat::Raw8:
            return 8;
        case eFEPixelFormat::Raw10:
            return 10;
        case eFEPixelFormat::Raw12:
            return 12;
        case eFEPixelFormat::Raw16:
            return 16;
        default:
            return 14;
        }
    }
    // Switches the raw output off in the bank selected: a compressed output with its compression.
    void RawOutputOff();
    // The same in every bank the stream's frames used.
    void RawOutputsOff();
    static void CapturePrepTask();
    uint32_t m_startLaneOffset = 0;  // the capture-data start's arguments, for its task
    bool m_startQuick = false;
    // The sensor's boot: started by the channel reset, it ends by signalling entry 26.
    void SensorBootStart();
    static void SensorBootTask();
    void SensorBoot();
    void SensorBootDone();
    void DeviceBringUp();
    // Tells the lens service the channel's module, by the sensor's id and the ids of its module
    // information; nothing without the service or a sensor.
    void LensModuleRegister();
    // Deletes what Initialization made; the next channel reset makes it again.
    virtual void DeInitialization();
    // In the filter's task once the capture-data start is done: a deferred streaming start runs.
    virtual void CapturePrepDone();
    // Waits for a capture-data start under way, refusing the streaming start that waits for it.
    virtual void CapturePrepWait();
    // Refuses the streaming start that waits for the capture-data start.
    void DeferredStartRefuse();
    // A stop command a family held while a task ran: the stream's stop runs now with it as the
    // stop's own hold, so it is answered once the stream is down and a command in hand meanwhile
    // (a second stop, a start) stays that command's.
    void StopHeldServe(sHeldCmd& held);
    // A further stop while the stream stops: answered with the stop's own, once it is down.
    void StopHeldKeep(sHeldCmd held);
    // The stream is down (or never came up): every stop that waits for it is answered.
    void StopsHeldRelease();
    void ProcessStopping();
    void ProcessStoppedOTF();
    void StopStreaming();
    void ProcessStopped();
    // Drops the controls still waiting for a frame: the exposure updates and, in a filter that
    // holds its own, the delayed ones.
    virtual void PendingControlFlush();
    // Whether queued command `id` that is to run now waits instead, in order, until
    // `QueuedCommandsRun`. This generation runs each at once.
    virtual bool QueuedCommandWaits(int32_t) const { return false; }
    // Whether a held command stays held through the trigger now coming; none in this generation.
    virtual bool QueuedCommandStaysHeld(int32_t) const { return false; }
    // Whether queued command `id`'s poster waits until its handler has run, beyond the rows
    // that always defer. This generation's streaming mode is answered as it is queued.
    virtual bool QueuedCommandDeferred(int32_t) const { return false; }
    // The word whose bits turn the frame path's trace lines on. This generation keeps them in
    // its frame-path setting.
    virtual uint32_t DebugWord() const { return m_settings.framePath; }
    // Makes the placeholder sensor that a fake-sensor install of the placeholder's id puts in
    // place of the channel's own, named `name`; it is made on that install otherwise.
    void PlaceholderSensorMake(const char* name);
    // Runs the queued commands that wait; how many ran.
    size_t QueuedCommandsRun() { return m_commands.RunWaiting(); }
    size_t QueuedCommandsWaiting() const { return m_commands.Waiting(); }
    // Takes queued command `id` past the command table's route: for the ids that this
    // generation refuses and a family queues (the stabiliser's and the aperture's), whose
    // handler is the family's `FamilyQueuedCommand`. The queue's status.
    int QueuedCommandProcess(int32_t id, void* params, size_t bytes) {
        return params ? m_commands.Process(id, params, bytes) : -1;
    }
    // The handler of a queued command that only a family serves; -1 in this generation.
    virtual int FamilyQueuedCommand(int32_t, std::span<const uint8_t>) { return -1; }
    int CmdFamilyQueued(int32_t id, std::span<const uint8_t> args) {
        return FamilyQueuedCommand(id, args);
    }
    void FrameDoneTimerStart(uint32_t frames);
    // The same for frames at `frameRate` (8.8).
    void FrameDoneTimerStart(uint32_t frames, uint32_t frameRate);
    void FrameDoneTimerStop();
    // Ends the watch that ran before the stream: a timeout it raised while the stream was being
    // started is taken as one from before the start.
    void FrameDoneWatchBeforeStreamEnd();

    // ---- Frames ----------------------------------------------------------------------------
    void ProcessRVSync();
    // The debug halt that 0x50C asks for at each frame start: the debug block's cross triggers,
    // then the processor's own halt request.
    void DebugHaltTrigger();
    void RealTimeBandwidthRequest();
    void ProcessFrameDone();
    void ProcessFrameDoneTimeout();
    // Tells the host, on the error output, that the channel's frames stopped coming.
    void FrameTimeoutReport();
    void ProcessSifError();
    // Data messages on the inputs: exposure control's pause and resume of the stream.
    void DataProcessor(size_t input, size_t size, void* data) override;
    // A projector-safety notice of the depth engine, for the channel's projector.
    void DepthSafetyTake(size_t size, const void* data);
    // At a frame start: the pause's countdown; false once the sensor went to standby, when the
    // frame-done timer is not to run.
    bool PauseAtRVSync();
    void StreamPause();
    void StreamResume();
    // Counts a pause that ends now into the cool-down counters.
    void UpdateCoolDownState();
    ePauseState m_pauseState = kPauseRunning;
    uint64_t m_pauseStopTime = 0;  // time code when the sensor went to standby; 0 for none
    uint32_t m_minPause = 0;       // shortest pause, in 100 us; 0xFFFF after a forced wait
    std::array<uint16_t, 4> m_coolDown{};
    // Logs and clears each bus error word that the hardware layer latched.
    void AxiErrorProcess();
    void ProcessSifArm();
    virtual void OneFrameDone();
    // The error flags that stay for the next frame once a frame's went to the host: none here,
    // no option holds a projector's error over.
    virtual uint16_t ErrorFlagsHeldOver(uint16_t) const { return 0; }
    // The requested switch of split phase detection, at a frame's end.
    void SplitPDSwitch();
    virtual void NewFrameProcessing(eStreamingMode mode);
    // A named point of the frame's road in the time profile, when one runs.
    static void ProfileMark(const char* name);
    // After a sensor configuration was taken, its rate and calibration recomputed.
    virtual void ConfigurationTaken() {}
    // The report's lines after the exposure updates' queues, for a filter with queues of its own.
    virtual void InfoQueues() const {}
    // True when a filter of another family takes the exposure result itself, before it is
    // applied. `lists` is the full record's part after the result, when it came with one.
    virtual bool ExposureResultTaken(const sAEMetaData&, const sAEResultLists*) { return false; }
    void BuffersRelease();
    // The host blocks that a frame sent nowhere left for the next one go back to the host.
    void HeldHostBlocksRelease();
    // The section table at its defaults.
    virtual void HostMetadataSectionInit();
    // Takes the next frame's host metadata block and writes its header's layout.
    void MiscBufferRequest();
    // Each frame's host block is about to be asked for: a family restarts its per-frame counts.
    virtual void HostBlockRequested() {}
    // A host block from the pool at `pin`, its header written; null without one (warned of when
    // `warn`). A block in `held` is taken first, in place of one from the pool.
    CBuffer* HostBlockRequest(size_t pin, bool warn, CBuffer*& held);
    // The frame's host blocks, which it takes nowhere, are kept for the next frame; one that a
    // reader still holds goes back when that reader lets go.
    void HostBlocksKeep();
    static std::span<uint8_t> HostBlockBytes(CBuffer* block);
    // The header's frame words and the frame information at the frame's start.
    void UpdateHostMetaData(CBuffer* hostMeta);
    // A family's trace lines of a frame's filled host block; the fill began at time code
    // `started`.
    virtual void HostMetaDataTrace(std::span<const uint8_t> block, uint64_t started) const {}
    void FrameInformationUpdate(sCIspMetaDataSharedInput& info, const sMetaData& meta) const;
    // The capture's own sections after the frame, exposure and white-balance ones: black level,
    // DMA configuration, power readings, the second exposure and split phase detection.
    void CaptureSectionsUpdate(std::span<uint8_t> block, const sMetaData& meta, uint16_t rangeGain);
    void PowerValuesUpdate(sCIspMetaDataSharedPower& power);
    // The sensor's black-level readings of the frame, into the host's black-level section; no
    // second exposure gives zeros.
    void BlackLevelReadingsReport(const int* primary, const int* auxiliary, const int* second);
    static void SplitPDValuesUpdate(sCIspMetaDataSharedSplitPD& split,
                                    const sSplitPDConfig* config);
    // The host's split phase-detection section of the frame. This generation reports the
    // sensor's read-out configuration as its query gives it; a family whose frames carry the
    // read-out in their record overrides this.
    virtual void SplitPDSectionUpdate(sCIspMetaDataSharedSplitPD& split, const sMetaData& meta);
    // A live frame's white-balance section: the ambient-light and modulation state of the held
    // lens-shading table.
    void LensShadingValuesUpdate(sCIspMetaDataSharedAWB& awb) const;
    // A family's own values of that state in the section, after the shared ones. None by default:
    // this generation leaves the modulation mode's word to the host.
    virtual void LensShadingFamilyValues(sCIspMetaDataSharedAWB& /*awb*/,
                                         const sLSCState& /*state*/) const {}
    // A family's own values of the focus section. None by default: in this generation the
    // focus filter and the lens controller's focus movement fill the section.
    virtual void FocusSectionUpdate(sCIspMetaDataSharedAF& /*af*/,
                                    const sMetaData& /*meta*/) const {}
    void CaptureDataSend(CBuffer* meta);
    // Sends the frame that is being armed to the statistics filter on both statistics outputs
    // and waits, a bounded time, until it is programmed, so that the block is ready for the
    // frame before the sensor interface is armed for it.
    virtual void CaptureDataSend2Stat(CBuffer* meta, CBuffer* stat);
    // The frame's record to the raw front end's processing, when a filter reads that output.
    virtual void CaptureDataSend2AFEProc(CBuffer* meta);
    // The frame's records to the lens controller on "IC2LC": the record at position 1, the host
    // record at 2, and for the focus movement the current record at 3 and the next frame's at 4,
    // into which the lens's fields go (position 5 as the lens controller numbers it); positions
    // 0 and 6 stay empty. The focus start at the stream's start fills position 1 alone.
    static constexpr size_t kLensBufferMeta = 1;
    static constexpr size_t kLensBufferHostMeta = 2;
    static constexpr size_t kLensBufferFocusCurrent = 3;
    static constexpr size_t kLensBufferFocusNext = 4;
    static constexpr size_t kLensBufferSecondHostMeta = 5;
    static constexpr size_t kLensControllerBuffers = 7;
    // Whether the filter moves its lens with a focus machine of its own (the earlier family). The
    // lens controller then only carries its moves out: the frames' lists to it hold no focus
    // movement records nor the second host record, go only with a host record, and no focus
    // start is sent. This generation leaves focus movement to the lens controller.
    bool m_focusMovesInFilter = false;
    // Whether the filter takes a second host record from its pool for every frame (this
    // generation). The earlier family's frames carry one host record alone, its list to the lens
    // controller has no place for a second and nothing writes the lens sections into one, except
    // that a frame whose configuration reads a second exposure takes one: the algorithm control
    // keeps a frame's HR only with a second host record beside its thumbnail, and hands it on
    // as the frame's HR settings.
    bool m_takesSecondHostBlock = true;
    virtual void CaptureDataSend2LC(CBuffer* meta);
    // The stream's start to the lens controller, with the current record.
    void FocusStartSend();
    // The frame being armed to the vision resizer; the hardware layer sends it.
    virtual void VisionResizeSetup() {}
    // Routes the frame being armed to the AFE processing unit that its record names; the
    // hardware layer routes it.
    virtual void AFEProcSetup(const sMetaData& /*meta*/) {}
    // The raw frame's compressed size in the host block's output section, from the hardware
    // layer's raw DMA.
    virtual void SifCompressedSizeProcess(CBuffer* /*hostMeta*/) {}
    // The front-end pipe's thumbnail DMA; the hardware layer has one.
    virtual CDMADrv* GetThumbOutputDMA() { return nullptr; }
    // Applies the window changes that commands made to the frame being armed and copies the
    // chain into its record. A frame the host sends back (`sentBack`) was read out at the window
    // its block gave (`RawImageProcessSizeSetup`): that stays its read-out window, the sensor is
    // not programmed, and a window the host asked for meanwhile waits for a frame of the sensor.
    void UpdateZoomParam(sMetaData& meta, bool sentBack = false);
    // The second exposure of the frame being prepared: whether the SIFR path is on, and whether
    // the front end writes the second exposure through its second register bank (the frame's
    // dual-bank flag, into its record and the sensor interface).
    void SifrPathUpdate(sMetaData& meta);
    // Programs the raw output and the sensor interface for the sensor region once the SIFR path
    // changed.
    void UpdateZoomParamForSif();
    // The raw output and the sensor interface of the frame being armed: programmed again only
    // when its read-out window or second exposure changed. A family that programs them for every
    // frame overrides this.
    virtual void FrameOutputProgram();
    // Whether a read-out window is refused for the configuration in force. This generation takes
    // a window reaching past the configuration's frame and writes it no further, but refuses one
    // starting above or left of the frame, and in a configuration that reads a second exposure
    // one reaching past the first exposure's lines: the frame would hold another layout than its
    // record tells (both exposures' lines of the window through one bank, one exposure's through
    // both). The earlier family holds every window to its frame.
    virtual bool ReadOutWindowRefused(const sBTRect& window) const;
    // A family's own marks on the frame's record, once the record and its windows are filled and
    // before the frame takes its buffers and its output is programmed. None by default.
    virtual void FrameKindMark(sMetaData&) {}
    // A family's own rows of the host block's frame information, written after the shared ones
    // with the block whose sections they may reach. None by default.
    virtual void FrameInformationFamilyRows(std::span<uint8_t> /*block*/,
                                            sCIspMetaDataSharedInput& /*info*/,
                                            const sMetaData& /*meta*/) const {}
    // Programs them now, for the applied read-out window, and forgets any refresh owed.
    void FrameOutputRefresh();
    // At a frame start under a wrapper: a change of the sensor's frame skipping that waits for
    // it, and the sensor's quiet time. The zoom takes effect as the frame is prepared, as it does
    // for a camera alone.
    void UpdateSensorParams();
    // The chain at the full frame of the current configuration.
    void InitProcWindow();
    // Files the frame's chain in the processing-window store under the output frame counter.
    void UpdateProcWindow(const sMetaData& meta, uint32_t binShift);
    // Moves the sensor's split phase-detection crop with the zoom and records the read-out's
    // configuration in the frame.
    void SplitPDZoomUpdate(sMetaData& meta, bool cropChanged);
    int CmdZoom1xFESCropSet(int32_t id, std::span<const uint8_t> args);
    int CmdZoomUpdate(int32_t id, std::span<const uint8_t> args);
    // The sensor's values at the frame's start: its temperature, and the HDR linearisation.
    void ProcessAtSOF();
    // In degrees Celsius; room temperature until the sensor's first reading.
    float m_sensorTemperature = 25.0f;
    // The frame's measured black level, averaged over a history of frames, and the range gain
    // it leaves.
    void ComputeBLC();
    CBlackLevelHistory m_blcHistory;
    bool m_blcDynamic = false;     // averaging on
    bool m_blcRead = false;        // readings taken without averaging
    bool m_blcSingleLevel = true;  // one level for the four channels
    // Arming the next frame: the raw DMA of the front end, with statistics programmed first, or
    // the sensor interface's own.
    void DMAModeGo(const sMetaData& meta);
    void SifDMAModeGo(const sMetaData& meta);
    void RawOutputArm(bool statistics, bool vision = false);
    // On the fly the frame streams into the front end: its capture data go out before the frame,
    // and the interface is armed once the statistics and the front-end processing have taken
    // them (`ReadyToArm`). With `withDma` the frame is also written to memory when a raw buffer
    // is free.
    void OTFModeGo(sMetaData& meta, bool withDma);
    void ReadyToArm();
    // The acknowledge of a frame's readers that came while the filter was not waiting for it:
    // the on-the-fly frame whose arm waits for it is armed.
    void EventAckReady();
    // The frame record for the frame being armed: its number, size, register bank and the two
    // answers.
    void HandshakeFill();
    // The register bank that frame `frameNumber` is captured and measured in: in bank mode 1 the
    // frames alternate, even frames in bank 0, so that the statistics filter can program a frame
    // while the one before is still collected in the other bank; otherwise bank 0.
    uint32_t FrameBank(uint32_t frameNumber) const;
    // The sensor's data paths of the current configuration.
    void DataPathFlagsUpdate();
    // With an LPDP receiver: the sensor's stream information for the configuration, the
    // data-path flags from it, and the receiver's side-band input and output for the last
    // side-band stream that is on.
    void SidebandSetup();
    // At the stop: the receiver's side-band stream that SidebandSetup configured is taken down.
    void SidebandStop();
    // The buffer for the sensor's side-band data, when the sensor's stream 1 asks for one and
    // the camera's side-band output is wired (the set-up's temporary sensor buffer).
    void SensorSideBandBufferSetup();
    void MetaBufferGet();
    // The next frame's record, a fresh one from the record pool (logged when there is none).
    void MetaBufferNextGet();
    void MetaBufferRelease();
    sMetaData* Meta(CBuffer* buffer) const;

    // ---- Host metadata of earlier frames ----------------------------------------------------
    // The frame record of a replayed frame from its block; the sensor takes the frame's second
    // exposure. `replay` carries the replay's own state in and out.
    void ReplayHostMetaDataConvert(std::span<uint8_t> block, sMetaData& meta,
                                   host_meta::sReplayInputs& replay);
    // Copies the replayed frame's fields into the frame's own host metadata.
    static void ReplayHostMetaDataConvert(std::span<uint8_t> input, std::span<uint8_t> output);
    // The frame record of a frame that the host asks to process again.
    void HostMetaDataConvert(std::span<uint8_t> block, sMetaData& meta);
    // Boot argument 1: the host asks for the statistics section.
    static bool StatisticsBootOn();
    static void HostMetadataUpdate(std::span<uint8_t> block);
    // -1, with nothing moved, for a block that cannot hold this filter's layout.
    int HostMetadataOffsetAdjust(std::span<uint8_t> block, size_t length);

    // ---- Raw reprocessing --------------------------------------------------------------------
    // A raw frame that the host sends again with its host block (input 3, in the reprocessing
    // modes): the block becomes the frame's record and the frame goes down the pipeline.
    void RawImageProcess(CBuffer* raw, CBuffer* meta, CBuffer* hostMeta, CBuffer* fourth);
    // Each frame from the host counts as a frame for the focus moves that wait for one; only a
    // filter that moves the lens itself holds such moves.
    virtual void DelayedFocusUpdate() {}
    // Points the DMA input at the raw frame when it is read through a sensor interface's source;
    // the record names the source in every case.
    virtual void RawImageProcessIOSetup(CBuffer* raw, sMetaData& meta, std::span<uint8_t> block);
    // The capture size of a frame from the host: its configuration's output; the hardware layer
    // also takes the frame's crops from the block.
    virtual void RawImageProcessSizeSetup(const sCImageSensorConfig& config,
                                          std::span<uint8_t> block);
    // Starts the raw input source on the frame from the host, in the source's bank.
    virtual void RawInputTrigger();
    // The host frame's read is over: the raw input source loses its destinations and a go in the
    // same bank takes the empty routing, so the source stays idle.
    virtual void RawProcessingDone();
    // The raw input source's bank: 1 for a source other than the two DMA inputs (5 and 6) on a
    // sensor interface other than 0.
    virtual uint32_t RawInputBank() const;
    static constexpr uint32_t kNoRawInputSource = 255;
    // The data source of raw frames (property 0x503): 255 until the host or the first frame it
    // sends back names it. This generation's back end reads such a frame from memory, and its
    // frame path starts no source for it.
    uint32_t m_rawInputSource = kNoRawInputSource;
    bool m_rawReprocessBusMoved = false;
    // The family's rule: a block sent for reprocessing must carry its colour section as well as
    // its frame's description.
    bool m_reprocessNeedsColour = false;
    // The black-level gain of a frame whose black level leaves no range above it: unity in this
    // generation, 0 in the earlier family.
    uint16_t m_blcGainWithoutRange = kRangeGainUnity;
    // The family's start rows: each start begins a new black-level history and forgets the last
    // stream's arm time; the receiver's interrupts are enabled as its link comes on rather than
    // as it is configured; the interface's DMA is unpacked with or without binning parameters.
    bool m_startRestartsBlackLevel = false;
    bool m_receiverInterruptsAtLinkOn = false;
    bool m_startUnpacksSifDma = false;
    // Set while the devices talk to the dummy bus on behalf of a replay or of raw reprocessing:
    // the capture stop gives them their own bus back.
    bool m_driverResetOnStop = false;
    void DriversResetOnStop();

    // ---- The command table --------------------------------------------------------------------
    enum class eICPath : uint8_t { AtOnce, Queued, Refused, Nothing };
    using Serve = int (CImageCaptureCore::*)(int32_t id, std::span<uint8_t> block);
    // A row serves the ids `first` to `last`. A row served at once names one id, and `bytes` is
    // the least argument block it takes: the channel's arguments and the command's record.
    struct sServeRow {
        int32_t first;
        int32_t last;
        eICPath path;
        Serve serve;
        size_t bytes = 0;
    };
    static const sServeRow kServe[];
    static const sServeRow* ServeRow(int32_t id);
    // A row's server for command `Id`: `Handle` takes the command's record, which the row's
    // least length keeps within the block, and answers in it; the record goes back to the
    // caller's block.
    template <int32_t Id, int (CImageCaptureCore::*Handle)(int32_t id, ICCmdRecord<Id>& record)>
    int ServeRecord(int32_t id, std::span<uint8_t> block) {
        // A command that no poster sends has no row: its block was held to its record's
        // length before it came here.
        ICCmdRecord<Id> record{};
        if constexpr (ICCmdRowFind(Id) != nullptr)
            record = ICCmdRecordIn<Id>(block.data());
        else
            record = ICCmdRecordIn<Id>(std::span<const uint8_t>(block));
        const int status = (this->*Handle)(id, record);
        if constexpr (kICCmdRecordBytes<ICCmdRecord<Id>> != 0)
            std::memcpy(block.data() + ICCmdRecordOffset(Id), &record, sizeof(record));
        return status;
    }
    // A held command's handler for command `Id`, which takes the command's record; the queue
    // holds the block to the command's row.
    template <int32_t Id, int (CImageCaptureCore::*Handle)(const ICCmdRecord<Id>& record)>
    int HeldRecord(int32_t, std::span<const uint8_t> args) {
        return (this->*Handle)(ICCmdRecordIn<Id>(args));
    }
    // The least argument block of command `Id`: the channel's arguments and its record.
    template <int32_t Id>
    static constexpr size_t kServeBytes =
        ICCmdRecordOffset(Id) + kICCmdRecordBytes<ICCmdRecord<Id>>;
    // The row of command `Id`, served at once by `Handle` on its record.
    template <int32_t Id, int (CImageCaptureCore::*Handle)(int32_t id, ICCmdRecord<Id>& record)>
    static constexpr sServeRow AtOnce() {
        return {Id, Id, eICPath::AtOnce, &CImageCaptureCore::ServeRecord<Id, Handle>,
                kServeBytes<Id>};
    }
    // The same for a server that takes the whole block.
    template <int32_t Id, Serve Handle>
    static constexpr sServeRow AtOnceBlock() {
        return {Id, Id, eICPath::AtOnce, Handle, kServeBytes<Id>};
    }

    int CmdConfigurationCurrentGet(int32_t id, sICCmdConfigurationCurrentGet& r);
    int CmdStreamingModeGet(int32_t id, sICCmdStreamingModeGet& r);
    int CmdInfoGet(int32_t id, sICCmdInfoGet& r);
    int CmdSensorCustomSettingsSet(int32_t id, sICCmdSensorCustomSettingsSet& r);
    int CmdSensorTemperatureGet(int32_t id, sICCmdSensorTemperatureGet& r);
    int CmdSensorFrameCountGet(int32_t id, sICCmdSensorFrameCntGet& r);
    // The sensor's link, charge-pump, agile and pixel frequencies: the one in force, a table's
    // entry, a selection and the agile array.
    template <class Answer>
    int CmdSensorFrequencyQuery(int32_t id, sICCmdFrequencyQuery<Answer>& r);
    template <class Answer>
    int CmdSensorFrequencyAt(int32_t id, sICCmdFrequencyAt<Answer>& r);
    int CmdSensorFrequencySet(int32_t id, sICCmdFrequencySet& r);
    int CmdSensorAgileFreqArraySet(int32_t id, sICCmdSensorCurrentAgileFreqArraySet& r);
    int CmdSensorCharacterisationSet(int32_t id, sICCmdSensorChareterizationSet& r);
    int CmdISOCharacterisationSet(int32_t id, sICCmdISOChareterizationSet& r);
    int CmdErrorCountGet(int32_t id, sICCmdErrorCountGet& r);
    // The torch, the flash LEDs and their limits (CImageCaptureCoreStrobe.cpp).
    int CmdLEDTorchSet(int32_t id, sICCmdLEDTorchSet& r);
    int CmdLEDIndicatorSet(int32_t id, sICCmdLEDIndicatorSet& r);
    int CmdLEDTurnOff(int32_t id, sICCmdNone& r);
    // A time-of-flight emitter on the strobe is switched off (to standby); any other strobe is
    // left alone.
    void EmitterOff();
    int CmdStrobeNTCStatusGet(int32_t id, sICCmdStrobeNTCStatusGet& r);
    int CmdLEDParmsSet(int32_t id, sICCmdLEDPair& r);
    int CmdLEDTorchManualSet(int32_t id, sICCmdLEDTorchManualSet& r);
    int CmdLEDTorchColorModeSet(int32_t id, sICCmdLEDTorchColorModeSet& r);
    int CmdLEDTorchCurrentsGet(int32_t id, sICCmdLEDTorchCurrentsGet& r);
    int CmdLEDFlashlightSelectSet(int32_t id, sICCmdLEDFlashlightSelectSet& r);
    int CmdLEDCurrentLimitSet(int32_t id, sICCmdLEDPair& r);
    int CmdLEDTotalStrobeOverrideSet(int32_t id, sICCmdLEDTotalStrobeOverrideSet& r);
    int CmdLEDColorConfigParamsSet(int32_t id, sICCmdLEDColorConfigParamsSet& r);
    int CmdLEDLumaConfigParamsSet(int32_t id, sICCmdLEDLumaConfigParamsSet& r);
    int CmdLEDPerModuleCalibDataSet(int32_t id, sICCmdBlock& r);
    int CmdExternalStrobeParamGet(int32_t id, sICCmdExternalStrobeParamGet& r);
    int CmdExternalStrobeParamSet(int32_t id, sICCmdExternalStrobeParamSet& r);
    // A flash LED: a strobe that is neither a projector nor a time-of-flight emitter.
    bool HasLedStrobe() const;
    // A stream that ends puts its flash LED out.
    void LedStrobeStreamStop();
    // The structured-light projector (CImageCaptureCoreProjector.cpp): its control exists while
    // the channel's strobe is a projector.
    class ProjectorPort;
    bool HasProjector() const;
    eStrobeMode StrobeModeGet() const;
    // The front-end path the board declares the camera's real-time traffic on; kNotWired: none.
    int32_t ConnectivityType() const;
    void ProjectorCreate();
    void ProjectorDelete();
    void ProjectorFrameTiming();
    void ProjectorFrameStart();
    // A strobe error: its time (kept by the projector control) and its line.
    uint64_t StrobeErrorNote();
    // The strobe device's answer to a strobe error, for the projector control's error filter.
    void ProjectorStrobeError(uint32_t answer);
    void ProjectorLateWindow();
    void ProjectorTimerExpired();
    // Exposure control's tambour and infrared-exposure messages for the projector.
    void ProjectorExposureMessage(uint32_t first, uint32_t second);
    void ProjectorStreamStart();
    // The projector's first frame of a stream, 11 ms after the sensor's start, on its timer.
    void ProjectorFirstFrameTimerStart();
    void ProjectorFirstFrame();
    void ProjectorStreamStop();
    // The projector's section of a frame's host block: its control half or its error half.
    void ProjectorMetaSection(std::span<uint8_t> block, bool control);
    // What the projector's control half set for the frame, into the frame's own metadata; the
    // control table's entry it was taken from is kept for the frame's end.
    void ProjectorFrameMetaWrite(sMetaData& meta);
    // Once a frame's projector words are written as its buffers are taken: a family that writes
    // the entry's depth words at a frame's end and withholds filler frames gives an on-the-fly
    // frame its words and its mark here, as its capture data goes out when it is armed.
    virtual void ProjectorFrameArmMark(sMetaData&) {}
    // The torch commands of a projector: power on or off.
    int ProjectorTorch(bool on);
    static void ProjectorTimerISRCallBack(uint64_t count, void* filter);
    int CmdProjectorScriptSet(int32_t id, sICCmdSensorSecureBootSequenceSet& r);
    int CmdProjectorWDTSet(int32_t id, sICCmdProjectorWord& r);
    int CmdProjectorValidateConfig(int32_t id, sICCmdProjectorValidateConfig& r);
    int CmdProjectorForceOff(int32_t id, sICCmdNone& r);
    int CmdProjectorAllowOn(int32_t id, sICCmdNone& r);
    int CmdProjectorLUTSet(int32_t id, sICCmdProjectorLUTSet& r);
    int CmdProjectorSequenceSet(int32_t id, sICCmdProjectorSequenceSet& r);
    int CmdProjectorCalCurrentSet(int32_t id, sICCmdProjectorCalCurrentSet& r);
    int CmdProjectorSerialNumSet(int32_t id, sICCmdProjectorSerialNumSet& r);
    int CmdProjectorTemperatureGet(int32_t id, sICCmdProjectorTemperatureGet& r);
    int CmdProjectorSpecGet(int32_t id, sICCmdProjectorSpecGet& r);
    int CmdProjectorRequest(int32_t id, sICCmdProjectorRequest& r);
    int EmitterRequest(sICCmdProjectorRequest& r);
    int CmdPloverParamsSet(int32_t id, sICCmdPloverParamsSet& r);
    int CmdProjectorUsageGet(int32_t id, sICCmdProjectorUsageGet& r);
    int CmdProjectorChangeOTPPage(int32_t id, sICCmdProjectorChangeOTPPage& r);
    int CmdProjectorEnableTestMode(int32_t id, sICCmdProjectorFlag& r);
    // The channel's rail-4 line, driven low while the torch burns.
    void StrobeRailLineSet(bool level);
    int CmdRecordPoolAvailableGet(int32_t id, sICCmdRecordPoolAvailableGet& r);
    int CmdDeviceReset(int32_t id, sICCmdDevice& r);
    int CmdSensorBLCUpdate(int32_t id, sICCmdNone& r);
    int CmdDynamicBLCEnable(int32_t id, sICCmdFlag& r);
    int CmdDynamicBLCConfig(int32_t id, sICCmdDynamicBLCConfig& r);
    int CmdSensorBLCReadEnable(int32_t id, sICCmdFlag& r);
    int CmdSensorHdrRatioSet(int32_t id, sICCmdSensorHdrRatioSet& r);
    int CmdSensorBinningModeSet(int32_t id, sICCmdSensorBinningModeSet& r);
    int CmdSensorBinningModeSupportGet(int32_t id, sICCmdSensorBinningModeSupportGet& r);
    int CmdSensorInstall(int32_t id, sICCmdSensorInstall& r);
    int CmdMetaDataSizeGet(int32_t id, sICCmdMetaDataSizeGet& r);
    int CmdRegisterBankOpModeSet(int32_t id, sICCmdRegisterBankOpModeSet& r);
    int CmdSensorSecureBootSeqSet(int32_t id, sICCmdSensorSecureBootSequenceSet& r);
    int CmdSensorPublicKey(int32_t id, sICCmdSensorPublicKey& r);
    int CmdBusAccess(int32_t id, sICCmdBusAccess& r);
    int CmdSensorFPDCGet(int32_t id, sICCmdSensorFPDCGet& r);
    int CmdMetaDataNVMEnable(int32_t id, sICCmdFlag& r);
    int CmdStatusLEDBrightnessManSet(int32_t id, sICCmdStatusLEDBrightnessManSet& r);
    int CmdStatusLEDBrightnessManGet(int32_t id, sICCmdStatusLEDBrightnessManGet& r);
    int CmdStatusLEDDebugSet(int32_t id, sICCmdStatusLEDDebugSet& r);
    int CmdFSCLSizeSet(int32_t id, sICCmdFSCLSizeSet& r);
    int CmdProcWindowSizeSet(int32_t id, sICCmdProcWindowSizeSet& r);
    int CmdSensorEnableSideband(int32_t id, sICCmdSensorEnableSideband& r);
    int CmdFocusEnable(int32_t id, sICCmdFocusEnable& r);
    // The focus actuator's step, limits and DAC limiting; without one they do nothing.
    int CmdFocusStepSizeSet(int32_t id, sICCmdFocusStepSizeSet& r);
    int CmdFocusLimitsSet(int32_t id, sICCmdFocusLimits& r);
    int CmdNativeFocusLimitsSet(int32_t id, sICCmdFocusLimits& r);
    int CmdNativeFocusLimitsGet(int32_t id, sICCmdNativeFocusLimitsGet& r);
    int CmdFocusDACLimitingEnable(int32_t id, sICCmdFlag& r);
    // The focus actuator's and the stabiliser's own settings.
    int CmdFocusConfigGet(int32_t id, sICCmdFocusConfigGet& r);
    int CmdFocusSearchLimitsSet(int32_t id, sICCmdFocusSearchLimitsSet& r);
    int CmdOisTemperatureGet(int32_t id, sICCmdOisTemperatureGet& r);
    int CmdOisPositionGet(int32_t id, sICCmdOisPositionGet& r);
    int CmdApsBetaSet(int32_t id, sICCmdApsBetaSet& r);
    int CmdActuatorPwmSet(int32_t id, sICCmdActuatorPwmSet& r);
    int CmdApsOptionSet(int32_t id, sICCmdApsOption& r);
    int CmdApsOptionGet(int32_t id, sICCmdApsOption& r);
    int CmdApsEndStopClampSet(int32_t id, sICCmdApsWord& r);
    int CmdApsStatusGet(int32_t id, sICCmdApsWord& r);
    int CmdApsBiasSet(int32_t id, sICCmdFlag& r);
    int CmdOisBiasSet(int32_t id, sICCmdFlag& r);
    // The focus actuator when it has the position system, else null.
    CAutoFocusDevice* PositionControlledFocus() const;
    int CmdSensorBlackLevelUpdate(int32_t id, sICCmdSensorBlackLevelUpdate& r);
    int CmdSensorHsOutputLevelSet(int32_t id, sICCmdSensorHsOutputLevelSet& r);
    // The on/off settings kept for the frames to come (side-by-side, the vision raw's resize,
    // vHDR).
    int CmdStoreFlag(int32_t id, sICCmdFlag& r);
    int CmdPreviewScalerSet(int32_t id, sICCmdPreviewScalerSet& r);
    int CmdSingleHeightSlavesSet(int32_t id, sICCmdUseSingleHeightBuffers4SlavesSet& r);
    int CmdSensorInfoGet(int32_t id, sICCmdSensorInfoGet& r);
    int CmdCameraControlROISet(int32_t id, sICCmdRect& r);
    int CmdCaptureFramePropertySet(int32_t id, sICCmdUBCaptureFramePropertySet& r);
    // The time-of-flight frames and sequences (204 to 208, 210); each is answered 0 without a
    // time-of-flight sensor.
    int CmdTofPreloadFrameSet(int32_t id, sICCmdTofPreloadFrameSet& r);
    int CmdTofFrameSet(int32_t id, sICCmdTofFrameSet& r);
    int CmdTofOffsetFrameSet(int32_t id, sICCmdTofOffsetFrameSet& r);
    int CmdTofFrameSequenceSet(int32_t id, sICCmdTofFrameSequenceSet& r);
    int CmdTofComplianceModeSet(int32_t id, sICCmdTofComplianceModeSet& r);
    int CmdTofBuiltinSequenceSet(int32_t id, sICCmdTofBuiltinSequenceSet& r);

public:
    // The time-of-flight sequencer, while the channel's sensor is one; else null.
    CTofSequencer* TofSequencerGet() const { return m_tof.get(); }

protected:
    // Takes a newly found time-of-flight sensor: the sequencer with the module's calibration.
    void TofAttach();
    // The capture family whose rules the sequencer plays by.
    virtual TofFamily TofFamilyGet() const { return TofFamily::kCurrent; }
    // The module's memory read whole and handed to the sensor.
    void TofInitModuleNVM(CTOFSensor* sensor);
    // The board's SPAD bias rail of this channel.
    TofBiasRail* TofRailGet() const;
    // The channel's time-of-flight laser: its strobe when that is the emitter (kind 12).
    CStrobeDriver* TofLaserGet() const;
    std::unique_ptr<CTofSequencer> m_tof;
    std::unique_ptr<uint8_t[]> m_tofModuleImage;
    // The internal frame sync's ISP timer, taken on first use and kept until de-initialisation,
    // and the time code its interrupt stored.
    class TofPort;
    std::unique_ptr<TofCapturePort> m_tofPort;
    CISPTimer* m_fsyncTimer = nullptr;
    volatile uint64_t m_fsyncTimerTime = 0;
    static void TofTimerISRCallBack(uint64_t, void* filter);
    // The frame-sync timer back to the board and a recovery still under way ended.
    void TofRelease();
    // The host's initial frame rate for a time-of-flight sensor: the fake frame sync's rate,
    // which a powered module takes at once and the sequencer at its next bank cycle's end.
    void TofFrameRateUpdate(uint32_t rate);
    // At a stream's start, once its first frame is armed: the first trigger of a time-of-flight
    // sensor under the internal frame sync, held back by `StartDeviceStreaming`.
    void TofFirstTrigger();
    bool m_tofFirstTriggerHeld = false;
    // At a frame start, a frame done and a side-band error of a time-of-flight sensor.
    void TofFrameStart();
    void TofFrameDone();
    void TofSideBandError();
    // A time-of-flight sensor's state 4: it is paced by its own frame-sync timer (sync mode 4).
    bool TofOnItsOwnTimer() const;
    // After a frame-done timeout: the link to the module recovered on a task of its own.
    void TofRecoverSpawn();
    static void TofAlidadRecoverTask();
    static constexpr size_t kTofRecoverStack = 1536;
    static constexpr uint32_t kTofRecoverFrames = 8;
    static constexpr uint32_t kTofRecoverRetries = 3;
    // The sensor hears of a frame-done time-out through this special function; what it does
    // then is its own.
    static constexpr uint64_t kSensorFnFrameDoneTimeout = 961034;
    volatile bool m_tofRecovering = false;
    kfx::os::TaskId m_tofRecoverTask = 0;
    uint32_t m_tofRecoverRetries = 0;
    int CmdSensorLpdpFrequencyGet(int32_t id, sICCmdFrequencyAt<sCICLpdpFreq>& r);
    int CmdConfigurationGet(int32_t id, sICCmdConfigurationGet& r);
    // Answered once the capture-data start under way is done.
    int CmdWaitDeviceReady(int32_t id, sICCmdDevice& r);
    int CmdDevAccessAllowed(int32_t id, sICCmdDevAccessAllowed& r);
    int CmdSensorPower(int32_t id, sICCmdNone& r);
    int CmdDeviceNVMGet(int32_t id, sICCmdDeviceNVMGet& r);
    int CmdDeviceNVMReload(int32_t id, sICCmdDeviceNVMReload& r);
    // Reads `size` bytes at `offset` of `device`'s storage into `buffer`, or with `reload` has
    // the sensor read its storage again; the bytes read.
    uint64_t DeviceNVMAccess(bool reload, uint32_t device, uint8_t* buffer, uint64_t offset,
                             uint64_t size);
    // Switches the module's supplies on for one command when its sensor's rail is off, and
    // answers the rails that were off (`PowerRailBit`s); `ModulePowerRestore` with that answer
    // switches those off again and no other, and never the board's photometer supply, which is
    // the flash machine's. The supply's record decides, not the powered flag:
    // the controller cuts a stopped channel's sensor rail behind the filter. A module whose
    // sensor is powered, which may be streaming, is left as it runs; with no power-supply driver
    // nothing switches.
    uint32_t ModulePowerForCommand();
    void ModulePowerRestore(uint32_t rails);
    int CmdNVStorageInfoGet(int32_t id, sICCmdNVStorageInfoGet& r);
    int CmdHwInfoGet(int32_t id, sICCmdHwInfoGet& r);
    int CmdPowerSupplyInfoGet(int32_t id, sICCmdPowerSupplyInfoGet& r);
    // The channel's supplies, when the board has a power-supply driver; the powered flag always.
    void SensorPowerOn();
    void SensorPowerOff();
    int CmdReplayPixelFormatGet(int32_t id, sICCmdReplayPixelFormatGet& r);
    int CmdSensorDefectTableGet(int32_t id, sICCmdSensorDefectTableGet& r);
    int CmdISOBaseGet(int32_t id, sICCmdISOBaseGet& r);
    int CmdReplaySifDMAEn(int32_t id, sICCmdFlag& r);
    int CmdInitSifrBufferConfig(int32_t id, sICCmdNone& r);
    sHeldCmd m_readyHeld;
    sHeldCmd m_bootHeld;  // a wait for the channel's start that the sensor's boot holds
    // The sensor's per-module shading, phase-pixel description, new configuration and check.
    int CmdSensorPerModuleLSCInfoGet(int32_t id, sICCmdSensorPerModuleLSCInfoGet& r);
    int CmdSensorPerModuleLSCGet(int32_t id, sICCmdSensorPerModuleLSCGet& r);
    int CmdPDAFInfoGet(int32_t id, sICCmdPDAFInfoGet& r);
    int CmdCreateNewConfig(int32_t id, sICCmdCreateNewConfig& r);
    int CmdSensorValidateConfig(int32_t id, sICCmdValidateConfig& r);
    int CmdPowerSupplyValidateConfig(int32_t id, sICCmdValidateConfig& r);
    void ProjectorStateGet(uint32_t (&state)[2]) const;
    // Held commands.
    int CmdCaptureSet(int32_t id, std::span<const uint8_t> args);
    int CmdCaptureConfig(const sICCmdCaptureConfig& r);
    int CmdFocusPositionSet(int32_t id, std::span<const uint8_t> args);
    // The host's lens move, when its held command runs. This generation moves its lens through
    // the lens controller, so the command has nothing to do here; a generation that drives its
    // actuator itself moves it.
    virtual void FocusPositionRequest(const sICCmdFocusPositionSet&) {}
    int CmdInitExposureTimeSet(const sICCmdExposureTime& r);
    int CmdTestPatternConfig(const sICCmdTestPatternConfig& r);
    int CmdWarmStartupSet(const sICCmdWarmStartupSet& r);
    int CmdSifConfig(const sICCmdSensorInterfaceConfig& r);
    int CmdSetfileInfoSet(const sICCmdSetfileInfoSet& r);
    int CmdLSCTableSourceSet(const sICCmdLSCTableSourceSet& r);
    int CmdInitFrameRateSet(const sICCmdInitFrameRateSet& r);
    int CmdSetImageOrientation(const sICCmdSetImageOrientation& r);
    int CmdPreviewStreamSet(const sICCmdPreviewStreamSet& r);
    int CmdQudraFullResCaptureEnable(const sICCmdQudraFullResCaptureEnable& r);
    int CmdStatsUseSlinForBLC(const sICCmdFlag& r);
    int CmdQuadraFullResCaptureConfig(int32_t id, std::span<const uint8_t> args);
    int CmdAFStatConfig(int32_t id, std::span<const uint8_t> args);
    int CmdMultiCamFOVDeltaSet(const sICCmdMultiCamFOVDeltaSet& r);
    int CmdSDGCSet(const sICCmdGain& r);
    int CmdDGCSet(const sICCmdGain& r);
    int ManualGainSet(uint16_t gain, bool sensor);
    // The gain commands do nothing now: the generation's gains give way to a flash sequence,
    // and need a sensor.
    bool ManualGainsHeld() const;
    int CmdExposureGainSet(const sICCmdManualExposureGainSet& r);
    int CmdExposureGainProjectorSet(const sICCmdManualExposureGainProjectorSet& r);
    // The sensor's current configuration, or none when it reports none.
    const sCImageSensorConfig* CurrentSensorConfig() const;
    // A record's integration times within the frame and the sensor's steps (the second
    // exposure's within its readout offset), its analogue gains compensating the rounding when
    // asked; nothing for a record that changes no exposure.
    void AdjustExposure(sAEMetaData& record, bool compensate) const;
    // A record's gains spread over analogue, ISP digital and sensor digital gain.
    void AdjustAEGains(sAEMetaData& record) const;
    // Whether a record reads a second exposure: the frame in force reads one and the record asks
    // for a skip ratio or for the second exposure on. Before the first frame's record the
    // record's own flag stands for the frame's.
    bool SecondExposureInUse(const sAEMetaData& record) const;
    // How a result that reaches an empty update queue drops what the frame already has: not at
    // all, or an unchanged integration time, and then unchanged strobe words, told apart by the
    // strobe's type or by its value.
    enum class eAppliedUpdateDrop : uint8_t { Never, SameStrobeType, SameStrobeValue };
    // What the capture generations do differently as they bring an exposure within the sensor's
    // reach, one row each: how the result's cap factor limits the analogue gain, the largest gain
    // that compensates a cut integration time, and which of two exposures' gains is spread first
    // (the larger analogue gain, the first exposure when equal; else the smaller), whether a
    // failed sensor write holds the rest of its update set for the next frame start (else the
    // set is consumed), what an empty queue drops of a result, whether a result that comes too
    // late for the frame's updates (kind 257 while no frame end was seen or nothing is queued;
    // kind 3 always) takes one set more, its first applied with the sensor's updates, whether an
    // integration time written alone that is longer than half the frame goes with the frame
    // length in force, and whether the vertical-blanking margin holds on every streaming camera
    // with a dropped frame's end allowing no update (else only on the clock master between a
    // frame-end trigger and the next, with any frame end allowing one), and whether a new frame
    // length sets the frame rate (else the rate stays the configured one). And whether the
    // host's split phase-detection read-out, on or asked for, locks the sensor's split mode
    // against the exposure's own switch, and whether a replayed frame leaves the sensor's skip
    // ratio of the second exposure as it is (it reads out no frame of its own).
    struct sICExposureRules {
        eGainCapRule capRule;
        uint32_t compensatedGainMax;
        bool largerAnalogueFirst;
        bool failedWriteHoldsSet;
        eAppliedUpdateDrop appliedDrop;
        bool lateResultsWait;
        bool longExposureTakesFrameLength;
        bool marginOnEveryFrame;
        bool frameRateFollowsLength;
        bool splitPDLockedByHost;
        bool skipRatioLiveOnly;
        // Whether the bridge from a running infrared pattern to a new one keeps the carried
        // frame's strobe type (at value 0) and its record keeps the second strobe value, or both
        // are cleared.
        bool patternBridgeKeepsCarriedStrobe;
    };
    static constexpr sICExposureRules kCurrentExposureRules{eGainCapRule::AnyPositive,
                                                            kCompensatedGainMax,
                                                            false,
                                                            false,
                                                            eAppliedUpdateDrop::SameStrobeType,
                                                            false,
                                                            true,
                                                            false,
                                                            true,
                                                            false,
                                                            false,
                                                            true};
    const sICExposureRules* m_exposureRules = &kCurrentExposureRules;
    // The manual exposure commands of a generation: whether the gain commands (21 to 23) and
    // the exposure with the projector's mode (94) give way to a flash sequence as the exposure
    // commands do, and need a sensor, whether a frame rate of 0 (command 24) asks for the frame
    // that the configuration and the exposure in force need (else it is refused), and the window
    // behind the first exposure in which a manual exposure's second one is read (command 93),
    // in microseconds, below 59 frames a second and from there on.
    // And whether the exposure commands 18 and 93 keep their values for the start until the
    // stream's first frame has begun (else until the stream runs): those given after the start
    // are then applied at that first frame, as the start had taken its own already.
    // And whether the host's manual rate (command 24) is a rate of its own for the next start,
    // behind the initial rate and cleared at every stop (else it becomes the initial rate).
    struct sICManualRules {
        bool gainsGiveWayToFlash;
        bool zeroFrameRateTaken;
        uint32_t secondWindowUs;
        uint32_t fastSecondWindowUs;
        bool firstFrameFlag;
        bool hostFrameRateApart;
    };
    static constexpr sICManualRules kCurrentManualRules{false, false, 16085, 16085, false, false};
    // Whether the exposure commands keep their values for the start (the first-frame flag of
    // the generation's row, or the stream's).
    bool ManualValuesPending() const;
    // Whether the stream's first frame has been written, by the same row: the torch's colour
    // temperature and the projector's readings and modes that follow the stream ask for it.
    bool FirstFrameWritten() const { return !ManualValuesPending(); }
    // The first frame has begun: the values kept since the start are applied.
    void FirstFrameBegun();
    int ManualExposureTimeApply(uint32_t us);
    int ManualExposureGainApply(const sICCmdManualExposureGain& e);
    bool m_firstFrameBegun = false;
    // The exposure commands given between the start and its first frame, to be applied then.
    bool m_pendingTimeAtFirstFrame = false;
    std::optional<sICCmdManualExposureGain> m_pendingGainAtFirstFrame;
    const sICManualRules* m_manualRules = &kCurrentManualRules;
    int CmdFrameRateSet(const sICCmdManualFrameRateSet& r);
    int CmdCapturePrepare(int32_t id, std::span<const uint8_t> args);
    // The capture preparation's answer (`held`, its poster's): this generation answers it once
    // the commands before it have run; a generation may prepare first and answer only once
    // the flash sequence under way has ended (CapturePrepareWait).
    virtual void CapturePrepareTake(const sICCmdCapturePrepare& r, sHeldCmd& held);
    // Keeps `held` until the flash sequence ends or the stream stops.
    void CapturePrepareWait(sHeldCmd& held);
    // Answers every capture preparation that waits for the flash.
    void CapturePrepareRelease();
    // The deferred posters, by the queue entry that holds their command, and the entry whose
    // handler runs.
    std::array<sHeldCmd, CICCmdQueue<CImageCaptureCore>::kEntries> m_deferredHeld{};
    size_t m_runningEntry = CICCmdQueue<CImageCaptureCore>::kEntries;
    std::array<sHeldCmd, CICCmdQueue<CImageCaptureCore>::kEntries> m_prepareWaiting{};
    // The manual exposure record: the applied exposure of the current frame, or unity gains.
    sAEMetaData ManualRecord() const;
    CCaptureFrameProperties m_frameProperties;

    // ---- The flash capture sequence ----------------------------------------------------------
public:
    enum eFlashState : int {
        kFlashOff = 0,
        kFlashRequested = 1,
        kFlashCooldown = 2,
        kFlashCooldownRequested = 3,
        kFlashPreflash1 = 4,
        kFlashPreflash2 = 5,
        kFlashPreflashDone = 6,
        kFlashMainDelayDone = 7,
        kFlashMainAE = 8,
        kFlashMainTriggered = 9,
        kFlashMainAEReady = 10,
        kFlashMainSet = 11,
        kFlashMainFirstFrame = 12,
        kFlashMainFrames = 13,
    };
    enum eFlashEvent : int {
        kFlashEvRequest = 0,
        kFlashEvMainFramesDone = 1,
        kFlashEvFrameStart = 2,
        kFlashEvFrameDone = 3,
        kFlashEvFocusStage = 4,
        kFlashEvExposure = 5,
        kFlashEvFocusDone = 6,
        kFlashEvWhiteBalanceDone = 7,
        kFlashEvUpdateTriggered = 8,
        kFlashEvPreflashComplete = 9,
        kFlashEvTimer = 10,
        kFlashEvFirstMainFrameDone = 11,
        kFlashEvAbort = 12,
        kFlashEvMainExposureReady = 13,
    };
    int FlashState() const;
    // The flash machine's instance name; null without the machine.
    const char* FlashMachineName() const;
    const replay::sReplayControl* ReplayControl() const { return m_replay; }
    // The replay's machine: a request starts a replay when idle and waits, overwriting any
    // request before it, while a frame is being replayed.
    enum eReplayState : int { kReplayIdle = 0, kReplayReplaying = 1, kReplayPending = 2 };
    enum eReplayEvent : int { kReplayEvRequest = 0, kReplayEvFrameReplayed = 1, kReplayEvStop = 2 };
    int ReplayState() const;
    // Keeps a replay request (the command's argument block) and hands it to the machine.
    int ReplayRequestPost(std::span<const uint8_t> block, bool acknowledgeLater);
    int ReplayEventPost(int event);
    bool FlashRequestActive() const { return m_flash.requestActive; }
    // The white-balance and focus results of a flash step.
    void SignalFlashAWBDone(bool done);
    void SignalFlashAFDone(bool done);
    bool FlashAWBDone() const { return m_flash.awbDone; }
    bool FlashAFDone() const { return m_flash.afDone; }
    // The flash pulse on the sensor's exposure: it starts `margin` and its own length before
    // the exposure ends, and never before the exposure starts. Microseconds.
    struct sFlashPulse {
        uint32_t start;
        uint32_t length;
        bool tooLong;
    };
    void FlashMaxLoadSet(uint32_t load);
    // Programs the strobe's main flash for the capture and times the sensor's flash output.
    void MainFlashArm(sMetaData* meta);
    // The wait after a main flash of `frames` frames that the strobe's duty cycle asks for.
    static uint32_t FlashCooldownMs(uint32_t limit, uint32_t duty, uint16_t frames,
                                    uint16_t rateQ8);
    static sFlashPulse FlashPulseTimed(uint32_t exposure, uint32_t readout, uint32_t margin,
                                       uint32_t onTime);

protected:
    struct sFlashSequence {
        void* machine = nullptr;
        kfx::os::sTimer* timer = nullptr;
        sCICFlashParam request{};
        sAEFlashExposure exposure{};  // the pre-flash result, from the exposure filter
        bool requestActive = false;
        bool afDone = false;
        bool awbDone = false;
        bool mainFlashReached = false;
        uint16_t mainFrames = 0;
        uint64_t preflashOnTime = 0;
        uint64_t preflashEndTime = 0;
        uint32_t strobeMaxLoad = 0;  // the last one handed to the strobe, 16.16
    };
    sFlashSequence m_flash;
    // What the capture generations do differently in the flash sequence, one row each: the
    // divisor of the sensor clock that the strobe's pre-flash weighing takes, whether the main
    // flash's untimed pulse takes the strobe's external latencies (else 1800 us before the
    // exposure and 2400 us after the readout), whether the common pre-flash step clears the
    // focus-done flag (else the first pre-flash does, when it has a focus stage), and whether a
    // display lit as the flash marks the main flash's frames.
    struct sICFlashRules {
        uint32_t preflashClockDivisor;
        bool externalPulseLatencies;
        bool commonStepClearsFocusDone;
        bool displayStrobeFrames;
        // The lens value the strobe weighs the pre-flash with: the actuator's current position
        // (low 8 bits), so that a focus run during the pre-flash changes it, or its standby
        // configuration word.
        bool preflashLensFromPosition;
        // The colour temperature the manual torch is given: the second (display) one for the
        // LED types 6 and 9 that the driver reports, or for those kinds of the configuration.
        bool torchByLedType;
        // Whether the main flash's settings count as applied only at a frame start whose set
        // carries the frame's record (the last set of a result, the frame that is exposed with
        // it), or at any set applied.
        bool appliedNeedsFrameRecord;
    };
    static constexpr sICFlashRules kCurrentFlashRules{60, true, true, true, false, false, false};
    const sICFlashRules* m_flashRules = &kCurrentFlashRules;
    // The flash machine's name after the filter's own.
    const char* m_flashMachineName = "Flash";
    // What the focus configuration's fourth word reports (command 13): the actuator's 16-bit
    // configuration word in this generation, its current logical position in the earlier one.
    bool m_focusConfigReportsPosition = false;
    // What the ISO query answers of its mode's entry (command 62): the ISO base in this
    // generation, the ISO value in the earlier one.
    bool m_isoQueryReportsIso = false;
    // The error a calibration record that matches no configuration logs (command 199), as this
    // generation words it; the earlier family's differs.
    const char* m_calibrationMismatchText = "%s: %s: Fail to match calibraiton config %ux%u";
    // The line each update set of a running infrared pattern prints, as a generation words it
    // (its arguments: the pattern or a bracket over it, the trigger's phase, the time and the
    // last frame start and end in ms, the set's flags, its exposure and frame in ms, the analogue
    // gain and the strobe type); none in this generation.
    const char* m_irTraceText = nullptr;
    // The lines of the reset's error counters, the stop's short-pause wait and the second
    // stream's skip ratio, as this generation words them; the earlier family's differ. The error
    // counters are logged from `m_errorCountersLevel` on.
    const char* m_errorCountersText =
        "Error counter not zero, sifErrorCount: %d, motionPktErrorCount: %d, lpdpErrorCount %d, "
        "missedArmCount %d, projErrorCount %d, flagThrottle %d\n";
    int m_errorCountersLevel = kDbgLevelWarning;
    const char* m_stoppingName = "ProcessStopping";
    const char* m_skipRatioText = "Sensor config %d but sifrSkipRatio %d\n";
    // Whether a change of the skip ratio is taken on the frame it comes (the earlier family), or
    // only on a frame that programs the read-out window (this generation).
    bool m_skipRatioEveryFrame = false;
    // The stream pause's lines when the sensor goes to standby and when it streams again; the
    // earlier family adds its capture machine's state.
    virtual void StreamStoppingPrint(uint64_t nowUs, int frameUs) const;
    virtual void StreamRestartedPrint(uint64_t nowUs) const;
    // The first pre-flash frame cuts the board's supplies that the flash shares (`on` false) and
    // every frame end outside the sequence restores them; nothing in this generation.
    virtual void FlashSupplySet(bool) {}
    // True when the main flash's exposure is not ready yet as it comes: a filter whose sensor may
    // change context for the capture says so itself, once the context is in force. Nothing in
    // this generation waits.
    virtual bool FlashWaitsForContext() { return false; }
    // The main flash's frames at full resolution: the capture asks for them (`release` false) and,
    // once the flash is over, lets them go. Nothing in this generation takes them.
    virtual void FlashFullResRequest(bool /*release*/) {}
    // A bracket's exposures and the main flash's settings take the stabiliser's loop at the rate
    // it runs: a rate change still asked for is dropped. This generation's loop has no rates.
    virtual void StabiliserRatePendingDrop() {}
    // The exposure update queue has just been emptied by a frame's trigger: a sensor context
    // change that waits for the queued exposures may go ahead. Nothing waits in this generation.
    virtual void ExposureUpdatesApplied() {}
    // The frame in force takes the last exposure result queued as answered, after a change of
    // the sensor's configuration dropped its update sets: the frame's exposure flags gain that
    // result's, its pending flags lose them, and it carries that result's number from now on.
    void LastExposureResultAnswered();
    void FlashCreate();
    void FlashDelete();
    void ReplayCreate();
    void ReplayDelete();
    // The machine's action for a request: takes it into the control and, before streaming and
    // when the boot asks for it, reads the first frame's pixel format.
    static int FSMProcessReplayCmd(void* self);
    // Reads the metadata file of the next frame; its bytes, or -1.
    long ReplayReadMetaDataFile();
    static const sCFSMElem kReplayTable[];
    // A replay is under way: a request gave it frames. The count stays after the last frame.
    bool InReplay() const { return m_replay && m_replay->frameCount != 0; }
    // The frame being armed takes its host metadata from the replay: the frame's own block is
    // held as the replay's input buffer, and the replayed block becomes the frame's record.
    virtual void ReplayFrameMetaInputSetup(replay::sReplayControl& control, sMetaData& meta);
    // The replayed raw image for the frame being armed: read (or taken from the host's buffer),
    // copied into the raw frame buffer when the sensor interface does not take it, and described
    // to the DMA input.
    virtual void ReplayFrameRawInputSetup(replay::sReplayControl& control, sMetaData& meta);
    // Paces the frame, routes the DMA input into the front end and starts it; the frame's start
    // is signalled here, as no sensor gives one. True when the source started.
    virtual bool ReplayFrameTrigger(replay::sReplayControl& control);
    // A frame written in two banks: once the DMA input has read its first half, its second
    // half's registers are enabled and the source goes in the other bank.
    virtual void ReplayTriggerSIFRFrame();
    // The first replayed frame of a streaming channel.
    virtual void ReplayStart(replay::sReplayControl& control);
    // Ends the replay: nothing keeps waiting for a frame, the DMA input is parked and the files'
    // memory is given back.
    virtual void ReplayStop(replay::sReplayControl& control);
    // Ends the request: the files' memory and the host's buffers go back, a waiting sender is
    // answered with `status` and the machine goes idle.
    void ReplayEnd(replay::sReplayControl& control, int status);
    // The DMA input that this channel replays through; -1 for none.
    virtual int ReplayGetDMAInputIndex() const;
    // The front end's bank of the replay's data source for this channel.
    uint32_t ReplaySourceBank() const { return m_channel == 0 || m_channel == 3 ? 0 : 1; }
    // The end of a replayed frame: the next one, the request's end, or the machine's next
    // request.
    void ReplayFrameDone();
    void ReplayInputRelease();
    // Gives the request's host buffers back.
    static void ReplayRequestBuffersRelease(replay::sReplayControl& control);
    int CmdReplay(int32_t id, std::span<uint8_t> frame);
    // Whether a new request is refused: one already waits, or a loop-back (which never ends by
    // itself) runs. Logs the refusal.
    bool ReplayRequestRefused() const;
    // Where the sender of a request posted now waits to be answered at the request's end; null
    // when another sender already waits there (this one is answered at once).
    sHeldCmd* ReplaySenderSlot();
    int CmdPostStreamingStart(int32_t id, std::span<uint8_t> frame);
    // The host metadata buffer of the frame being replayed, held until the exposure was written
    // into it when the replay asks for that.
    CBuffer* m_replayHeld = nullptr;
    uint64_t m_replayFrameStart = 0;     // time code of the replayed frame's start
    uint64_t m_replayGoTime = 0;         // time code
    bool m_replaySecondHalfDue = false;  // the frame's first half is read, its second is not
    bool m_replayReadable = false;       // the frame being armed has an image to replay
    sHeldCmd m_replayHeldCmd;            // a request answered once its last frame was replayed
    sHeldCmd m_replayPendingCmd;         // the waiting request's, answered at its own end
    // While a replay's frames take over the capture format word, the host's own word, which the
    // replay's end puts back.
    std::optional<uint64_t> m_liveFormatWord;
    void ReplayFormatTake(const replay::sPixelFormat& stored);
    void ReplayFormatRestore();
    void FlashPost(eFlashEvent event);
    void FlashTimerStart(uint32_t ms);
    // The request's lens-controller mode asks that the stabiliser hear of the flash (1 or 8),
    // and the channel has a stabiliser.
    bool FlashConcernsStabiliser() const;
    // Tells the lens controller that the flash is on or over, while the channel streams and a
    // lens controller reads "IC2LC".
    void FlashLensControllerTell(bool on);
    uint32_t m_lensMessageCount = 0;
    int CmdDoFlash(int32_t id, std::span<uint8_t> frame);
    void FlashPreflashCommon(sMetaData& meta);
    static const sCFSMElem kFlashTable[];
    static int FSMFlashOffFrameDone(void* self);
    static int FSMFlashCooldownDone(void* self);
    static int FSMFlashPreflash1Start(void* self);
    static int FSMFlashPreflash1AEUpdate(void* self);
    static int FSMFlashPreflash1AWBUpdate(void* self);
    static int FSMFlashPreflash2Start(void* self);
    static int FSMFlashPreflash2AEUpdate(void* self);
    static int FSMFlashPreflashAFUpdate(void* self);
    static int FSMFlashPreflash2AWBUpdate(void* self);
    static int FSMPreflashDone(void* self);
    static int FSMPMainflashDelayDone(void* self);
    static int FSMPMainflashAEDone(void* self);
    static int FSMFlashMainFlashSettingApplied(void* self);
    static int FSMFlashMainFlash1FrameDone(void* self);
    static int FSMFlashMainFlash1Done(void* self);
    static int FSMFlashMainFlash2FrameDone(void* self);
    static int FSMFlashMainFlash2Done(void* self);

    // ---- Properties -------------------------------------------------------------------------
    struct sPropertyRow;
    static const sPropertyRow kProperties[];
    uint32_t PropHostSection(uint32_t value, bool write);
    uint32_t PropMipiError(uint32_t value, bool write);
    uint32_t PropHdrRatio(uint32_t value, bool write);
    uint32_t PropSlaveRatio(uint32_t value, bool write);
    uint32_t PropProjectorControl(uint32_t value, bool write);
    uint32_t PropProjectorScript(uint32_t value, bool write);
    uint32_t PropSectionsRebuild(uint32_t value, bool write);
    uint32_t PropStatsInterval(uint32_t value, bool write);
    uint32_t PropKeepExposure(uint32_t value, bool write);
    uint32_t PropRawInputSource(uint32_t value, bool write);
    uint32_t PropReplayFromFile(uint32_t value, bool write);
    uint32_t PropSyncMode(uint32_t value, bool write);
    uint32_t PropSensorOption(uint32_t value, bool write);
    uint32_t PropDeviceReset(uint32_t value, bool write);
    uint32_t PropSifrSkipRatio(uint32_t value, bool write);
    uint32_t PropStateOption(uint32_t value, bool write);
    uint32_t PropModuleBus(uint32_t value, bool write);
    uint32_t PropDebugOptions(uint32_t value, bool write);
    uint32_t PropTorchOptions(uint32_t value, bool write);
    uint32_t PropOffsetOption(uint32_t value, bool write);
    uint32_t PropFakeSensor(uint32_t value, bool write);
    uint32_t PropSidebandDisable(uint32_t value, bool write);
    uint32_t PropWrapperOnly(uint32_t value, bool write);
    uint32_t PropNeedsFocus(uint32_t value, bool write);
    uint32_t PropNeedsIllumination(uint32_t value, bool write);
    // The radar's quiet window around the projector's pulses (special function 0).
    void TambourWindowSet(bool monitor, bool off, uint32_t value);
    // 0x5D0 to 0x5D9: the bias loop, the internal frame sync and the sequencer's flags, with a
    // time-of-flight sensor only.
    uint32_t PropTof(uint32_t value, bool write);
    uint32_t PropStrobe(uint32_t value, bool write);
    uint32_t PropLpdpExternalFilter(uint32_t value, bool write);
    uint32_t PropNeedsLpdp(uint32_t value, bool write);
    void MipiErrorProcess();

    // ---- Commands --------------------------------------------------------------------------
    friend class CICCmdQueue<CImageCaptureCore>;
    // A deferred command's poster waits, its answer held with the queue entry `entry` for its
    // handler.
    void DeferRequest(size_t entry);
    void QueuedEntryRunning(size_t entry) { m_runningEntry = entry; }
    // The poster of the command whose handler runs, when it was deferred.
    sHeldCmd DeferredTake();
    // Answers the poster of the command whose handler runs, when it was deferred.
    void DeferredRelease(int status);
    // At the tear-down no trigger is to come: each deferred poster still waiting hears -1 and
    // the held commands are dropped.
    void DeferredRefuseAll();
    int CmdCaptureStart(int32_t id, std::span<const uint8_t> args);
    int CmdStreamingStart(int32_t id, std::span<const uint8_t> args);
    int CmdCaptureStop(int32_t id, std::span<const uint8_t> args);
    int CmdConfigurationSet(int32_t id, std::span<const uint8_t> args);
    int CmdStreamingModeSet(int32_t id, std::span<const uint8_t> args);
    int CmdReset(int32_t id, std::span<const uint8_t> args);
    int CmdExposureTimeSet(int32_t id, std::span<const uint8_t> args);
    int CmdAGCSet(int32_t id, std::span<const uint8_t> args);
    // Programs the recorded start rate, exposure and gains into the sensor before it streams.
    void StartExposureApply();
    // The second exposure's start values, written into the stream's first record.
    void StartSecondExposureApply(uint32_t ticks);
    void SecondExposureWrite(sAEMetaData& ae) const;
    int CmdCameraCalibrationDataSet(int32_t id, std::span<const uint8_t> args);
    // The principal point of the current configuration from the calibration; nothing without one.
    void ComputeCameraCalData();

    // ---- Exposure application -----------------------------------------------------------
    // An exposure result: limited, split by the sensor's delays and queued. -1 when dropped. A
    // sequence takes its exposures from the result's lists, which only the full record carries.
    int AeControl(const sAEMetaData& result, const sAEResultLists* lists = nullptr);
    // One exposure for the frame the result names; a bracket's exposures one a frame, from the
    // result's frame on, with the exposure in force saved before and restored after when the
    // bracket asks. A bracket or an illuminated result needs the lists.
    int AeControlRegular(sAEMetaData& result, bool manual, const sAEResultLists* lists);
    // The exposure of `result` into the host block held for the replayed frame, which then goes
    // back; nothing without one.
    void ReplayExposureWrite(const sAEMetaData& result);
    // One exposure brought within the sensor's limits and queued.
    int AeResultQueue(sAEMetaData& result, bool manual, const uAEIllumination* illumination);
    // The exposure in force, saved for a bracket to return to.
    void CurrentExposureSave(const sAEMetaData& result, const sAEResultLists& lists);
    // One exposure for each of the sequence's frames in turn, from the result's frame on.
    int AeControlSequence(const sAEMetaData& result, const sAEResultLists& lists);
    // An entry of a result's exposure list as the result for its frame. The lens position is
    // relative to `focusBase`.
    static void GetEitParams(sAEMetaData& result, const EITUpdateParams& entry,
                             uint16_t focusBase = 0);
    // The same for entry `index` of a list with illumination: each of its projector mode and its
    // strobe words that its flags name, taken from the result's `source`, goes into the frame's
    // words of the working copy `illumination`. With both, the words lie over the mode's first
    // ones, which share them, and are what the split takes.
    static void GetEitParams(sAEMetaData& result, const EITUpdateParams& entry, uint16_t focusBase,
                             const uAEIllumination& source, size_t index,
                             uAEIllumination& illumination);
    // The entries of a bracket for this camera: its own record of a multi-camera bracket.
    std::span<const EITUpdateParams> BracketEntries(const sAEMetaData& result,
                                                    const sAEResultLists& lists) const;

public:
    // The exposure of `from` as a plain result in `to`, for another camera to take: its times,
    // frame length, gains, second exposure and split phase detection, no bracket, no ratio to a
    // target and the frame's lens position.
    static void SaveExposureParams(sAEMetaData& to, const sAEMetaData& from, uint16_t focusBase);

protected:
    // A stream's first record, before any frame's record is copied into it.
    virtual void FirstFrameDefaults(sMetaData& meta) const;
    // The values the next stream starts with, while no stream runs: the integration time in
    // microseconds (kNoExposure for none), the analogue gain (8.8) and the frame rate (8.8, 0 for
    // none). A start takes the rate and leaves the exposure and the gain for the next one.
    struct sStartValues {
        uint32_t exposureUs;
        uint16_t analogGain;
        uint32_t frameRate;
    };
    sStartValues StartValuesGet() const {
        return {m_startExposureUs, m_startAnalogGain, m_startFrameRate};
    }
    // The start gain came from exposure control, which leaves its spread to the filter.
    bool m_startGainSpread = false;
    void StartValuesSet(const sStartValues& values) {
        m_startExposureUs = values.exposureUs;
        m_startAnalogGain = values.analogGain;
        m_startFrameRate = values.frameRate;
    }
    // An update that the filter keeps back instead of queueing it (none by default): true when
    // kept.
    virtual bool AEUpdateHold(const sAEMetaData& /*result*/) { return false; }
    // Cuts a result into the sets of updates that its frames take, by the sensor's delays.
    // `illumination` holds the frame's projector record or strobe words; `leadMeta` is a
    // description that a set of its own carries before a saved exposure's return,
    // `leadExposure` the time that a leading illuminated frame takes, `strobeMeta` the
    // description of the frame after the lit one.
    int AEUpdateSplitAndEnque(const sAEMetaData& result,
                              const uAEIllumination* illumination = nullptr,
                              const sUpdateUnit* leadMeta = nullptr,
                              const uint32_t* leadExposure = nullptr,
                              const sUpdateUnit* strobeMeta = nullptr);
    // A bracket frame that is dropped: one set that only describes it.
    int AEUpdateSplitAndEnqueDropBKT(const sAEMetaData& result);
    // One set of its own with `leadMeta` as its description, at the queue's tail.
    static bool LeadSetAppend(CImageCaptureMultiQ& queue, const sUpdateUnit& leadMeta);
    // The set at which a new integration time is written also carries the transition gain.
    void TransitionSetFill(sUpdateSet& set, const sAEMetaData& result);
    // A result's flags without what the frame in force already has, by the generation's rule.
    uint16_t AppliedUpdatesDrop(const sAEMetaData& received, uint16_t flags,
                                const uAEIllumination* illumination) const;
    // The frame's exposure description from a result.
    static void FrameMetaFill(sUpdateFrameMeta& m, const sAEMetaData& result);
    // A repeating infrared pattern: start, change of exposure or cancel, by the request's
    // control type. -1 for a request the pattern queue cannot take.
    int AeControlRepeatIREnque(const sAEMetaDataIR& request);
    // A new frame length: a running infrared cycle takes it in each of its frames; without one
    // (or with one interrupted) `record` is queued as any exposure result. A follower's frame
    // length (`FollowerFrameLength`) leaves a running cycle as it is.
    int AEUpdateRepeatingIRVsize(const sAEMetaData& record);
    // A bracket that interrupts the running infrared cycle: what it takes from the cycle, which
    // turns past the frame the bracket leads in; false when no cycle runs.
    bool SplitAEIRLeadingBKT(ir_pattern::sLeadingBracket& out);
    // Makes the last full result the pattern request of `header` and `lists`; false without one.
    bool PatternRequestOf(const sAEMetaData& header, const sAEResultLists& lists);
    static uint32_t PatternExposureAdjust(void* self, uint32_t time, uint32_t frameLength);
    // The pattern queue, its exposure adjustment and the family's bridge rule.
    ir_pattern::sContext PatternContext();
    // The last full result, a pattern request or a sequence, too large for a stack.
    sAEMetaDataIR* m_irRequest = nullptr;
    // The latest white-balance result of this camera, which every frame prepared after it
    // carries; none before the first.
    sAWBMetaData m_whiteBalance{};
    bool m_whiteBalanceValid = false;
    uint8_t m_whiteBalanceFlags = 0;  // the first bytes of the white balances taken, together
    replay::sReplayControl* m_replay = nullptr;  // holds two file names: on the heap
    void* m_replayMachine = nullptr;
    uint8_t m_replayRequest[replay::kRequestBytes] = {};
    bool m_replayAcknowledgeLater = false;
    // The sensor's defect table in binned sensor-interface coordinates, until the next request.
    std::vector<uint32_t> m_binnedDefects;
    bool m_moduleInfoRead = false;  // the module's information is read once
    // The module's devices are brought up: set by a reset's bring-up alone, cleared by a sensor
    // install. The host's hardware query reads the module but does not stand for it.
    bool m_devicesDiscovered = false;
    // Written by the boot task before it signals; read by the capture task.
    eSensorBootState m_sensorBootState = kSensorBootNone;
    // Applies the head set of updates when its phase is `phase`: true at a frame's start.
    void AEUpdateTrigger(bool phase);
    void IlluminationUnitApply(const sUpdateProjector& unit);
    // After a new frame length, by the generation's rule: the frame rate (and the current
    // frame's) follows the sensor's frame, and a slower one restarts the frame-done timer with the
    // longer period.
    void FrameRateFollow();
    // Whether the exposure may not switch the sensor's split phase-detection mode.
    bool SplitPDLocked() const;
    void PatternTrace(const sUpdateSet& set, bool phase) const;
    void FrameMetaIlluminationApply(const sUpdateFrameMeta& m);
    void BracketMetaApply(const sUpdateBracketMeta& unit);
    // The lens position an applied set carried (null without one), once the set's records are in
    // force and with whether the frame is then a bracket frame: a filter that moves its lens
    // itself moves it. This generation moves the lens through the lens controller and takes no
    // position from the exposure.
    virtual void ExposureFocusApply(const uint16_t* /*position*/, bool /*bracketFrame*/) {}
    // The bracket and illumination in force into a frame's record.
    void AppliedExposureWrite(sMetaData& meta) const;
    // A sensor started with `exposure` (sensor clock ticks), analogue `gain` and `frameLines`:
    // the exposure in force from then on.
    void AppliedExposureStarted(uint32_t frameLines, uint32_t exposure, uint16_t gain);
    // The exposure last written to the sensor (integration, its microseconds and the gains) into
    // `record`.
    void AppliedExposureGet(sAEMetaData& record) const {
        record.exposure = m_appliedExposure;
        record.exposureUs = m_appliedExposureUs;
        record.analogGain = m_appliedAnalogGain;
        record.sensorDigitalGain = m_appliedSensorDigitalGain;
        record.digitalGain = m_appliedDigitalGain;
    }
    // The projector's mode code of a strobe type.
    static uint32_t ProjectorModeConvert(eStrobeType type);
    void BufferProcessor(size_t input, size_t count, CBuffer** buffers, size_t extraBytes,
                         void* extra) override;

    // ---- Exposure limits ---------------------------------------------------------------------
    uint32_t GetMinExposure(uint32_t config) const;
    uint32_t GetMaxExposure(uint32_t config) const;
    // `time` as the current configuration can apply it in frames of `frameLength` lines, at the
    // line length the sensor runs now.
    uint32_t AdjustExposure(uint32_t time, uint32_t frameLength) const;
    // `time` within frames of `frameLength` lines of `lineLength` clocks; a sensor is attached.
    uint32_t LimitedExposure(uint32_t time, uint32_t frameLength, uint32_t lineLength) const;
    // The same for one integration time of a result, raising `gain` by what the time lost when
    // `compensate` is set. Its lines are as long as the configuration's, or as a split
    // phase-detection line when the result reads one out (`splitPD`).
    void AdjustExposureHelper(uint32_t* time, uint16_t* gain, uint32_t frameLength, bool compensate,
                              bool splitPD) const;
    void AdjustAEGainsHelper(uint16_t* analogue, uint16_t* ispDigital, uint16_t* sensorDigital,
                             uint16_t ispFloor, float capFactor) const;
    // Asked by the sensor's bus controller before it sends a queued update.
    static uint32_t GetVBlankMargin(void* owner, eDeviceI2CUpdateType type);

    // Time of the ISP's time code in microseconds.
    static uint64_t TimeCodeMicroseconds(uint64_t timeCode) { return timeCode / 6; }

    // ---- Discovery ------------------------------------------------------------------------------
    // The module description that the host passed in the channel's boot argument, or null: only
    // a block inside the host's shared memory, wired once for the channel.
    const sSensorModuleDeviceData* ModuleDeviceData();
    // Generic tuning parameters in place of the current ones.
    void GenericTuningInstall();
    void TuningReplace(CSensorTuningParam* tuning);
    // Deletes the sensor the filter owns (never the placeholder) and detaches it.
    void OwnedSensorDelete();
    // Parks and deletes the channel's lens actuator.
    void FocusDeviceDelete();
    // The I2C controller of board bus `bus`, as the system configurator has it; null without one.
    virtual CSMBusController* BoardBusGet(size_t bus) const;
    // Forgets the module's EEPROM and its sections.
    void StorageRelease();
    // The module storage's four sections are deleted, the sensors that were handed them told
    // first. A tear-down forgets them; the next set-up reads them again from the storage.
    void StorageSectionsForget();
    void StorageSectionsRestore();
    void ProcessTearDown();
    // The module id byte of the EEPROM's serial-number section; 0 without one.
    uint8_t StorageModuleIdGet() const;
    // The capture data as a new sensor starts it: its first configuration.
    void CaptureDataReset();
    sCImageSensorInfo m_sensorInfo{};

    // ---- State shared with the hardware layer ------------------------------------------------
    uint64_t m_channel;
    uint32_t m_sifIndex;
    bool m_initialised = false;
    CImageSensor* m_sensor = nullptr;
    CSensorInterface* m_sensorController = nullptr;
    CDMADrv* m_dmaOutput = nullptr;
    CDMADrv* m_dmaInput = nullptr;
    CDMADrv* m_thumbDma = nullptr;
    CSMBusController* m_i2c = nullptr;
    // The link's receivers, when the wrapper gave them: the hardware layer takes the MIPI
    // receiver's interrupts.
    CMipiCsi2* m_mipi = nullptr;
    CLPDP* m_lpdp = nullptr;

    eICStreamingState m_streamingState = kICStreamNever;
    eICCapturePrep m_capturePrep = kICPrepIdle;
    static constexpr eStreamingMode kFirstStreamingMode = eStreamingMode::SifDma;
    eStreamingMode m_streamingMode = kFirstStreamingMode;
    bool m_streaming = false;
    // The interrupt sources this stream unmasked: the shared ones and the sensor interface's.
    // The configuration driver counts unmasks across every camera, so a start unmasks each set
    // once and the stop masks only what its start unmasked.
    bool m_sharedUnmasked = false;
    bool m_sifUnmasked = false;
    bool m_startDeferred = false;
    bool m_storageForgotten = false;  // a tear-down forgot the storage's sections
    int32_t m_configIndex = 0;
    uint32_t m_frameRate = 0;  // 8.8
    // The frame-done timeout in frame periods for the stream that runs, and the one a live
    // stream takes at its start: a replayed stream runs without one, and the next live stream
    // has it back.
    uint32_t m_watchdogFrames = kWatchdogFrames;
    uint32_t m_liveWatchdogFrames = kWatchdogFrames;
    // The module description's block, once wired: its bytes, header and data (0: not yet), and
    // the filter's copy of them, which the sensors read.
    size_t m_moduleDataBytes = 0;
    HeapArray<uint8_t> m_moduleDataCopy;
    int32_t m_outputFrameCounter = -1;
    int32_t m_rvsyncFrameNumber = -1;
    int m_framesToSkip = kFramesToSkip;
    uint32_t m_droppedFrames = 0;
    uint32_t m_processedFrames = 0;
    uint32_t m_missedArmCount = 0;
    uint32_t m_sifErrorCount = 0;
    uint32_t m_sifErrorBits = 0;
    // The LPDP receiver's error count on this camera's lanes at the last frame start.
    uint32_t m_lpdpErrorCount = 0;
    // The bus error words as the hardware layer's handler latched them: the five error registers
    // of the front and back end, then the error source's status words 0 and 1.
    enum eAxiErrorWord : size_t {
        kAxiReadFrontEnd,
        kAxiReadBackEnd,
        kAxiWriteFrontEnd,
        kAxiWriteFrontEnd2,
        kAxiWriteBackEnd,
        kAxiStatus0,
        kAxiStatus1,
        kAxiErrorWords,
    };
    std::array<volatile uint32_t, kAxiErrorWords> m_axiErrors{};
    uint32_t m_axiErrorCount = 0;  // words logged
    uint32_t m_frameDoneTimeouts = 0;
    uint32_t m_frameTimeoutReports = 0;
    uint32_t m_statsAckTimeouts = 0;
    uint32_t m_afeProcAckTimeouts = 0;
    uint32_t m_statsInterval = 1;
    // Whether the second statistics output takes its frames whether or not the first is bound.
    // This generation sends to the second only after the first; the earlier family sends to each
    // output it has.
    bool m_statOutputsApart = false;
    uint32_t m_dataPathFlags = 0;
    // The raw buffer's line stride that the hardware layer programmed for the frame; 0 for a
    // frame without a buffer.
    uint16_t m_rawBufferWord = 0;
    eSplitPDState m_splitPDState = kSplitPDOff;
    // The exposure in force reads out split phase-detection lines, as its last set said.
    bool m_splitPDAe = false;
    // The split read-out of the exposure in force, for the frames' records: -1 until a set with
    // an exposure was applied, when the record keeps the sensor's own state.
    int m_appliedSplitPD = -1;
    HeapArray<uint8_t> m_sensorSideBand;  // the temporary sensor buffer
    sFrameExtraInfo m_handshake{};
    int32_t m_lastStartedConfig = -1;  // the configuration of the last capture start
    // The last capture start's programming of the sensor's configuration: non-zero when it
    // failed, and the host's streaming start is refused.
    int m_configProgrammed = 0;
    sICSyncState m_sync{};
    sICSettings m_settings{};
    uint32_t m_mipiErrors = 0;
    uint16_t m_errorFlags = 0;  // of the frame under way; bit 0 a receiver error
    // The platform's external interrupt line of the strobe.
    static constexpr int kStrobeInterruptLine = 14;
    uint32_t m_strobeDebugEntry = 0;  // the last one written through 0x3000
    uint32_t m_projErrorCount = 0;    // the projector faults recovered since the reset
    uint32_t m_lastProperty = 0;
    // The receiver's per-frame check found a link error at the last frame start.
    bool m_frameLinkError = false;
    // Set by a property's handler that refuses the value: the command answers -1.
    bool m_propertyRefused = false;
    capture_zoom::sWindowChain m_windows{};
    uint16_t m_readoutStart[2] = {};
    // What the capture writes of each frame: the ISP input crop's width and the raw height.
    sCIspSize16 m_outputSize{};
    sCIspSize16 m_captureSize{};  // of the stream, from its start
    // The capture output the current configuration gives, taken at a stream's start unless a
    // capture set-up (command 6) sized the capture.
    sCIspSize16 m_configOutput{};
    bool m_armed = false;
    // An on-the-fly frame waits for a late acknowledge before its interface is armed.
    bool m_otfArmPending = false;
    bool m_armedInTime = false;
    // The raw buffer of the last frame, kept until a frame armed in time shows that the interface
    // no longer writes it: an arm that came late writes the frame after.
    CBuffer* m_leftoverRaw = nullptr;
    void LeftoverRawRelease();
    bool m_frameEndSeen = false;
    // The capture path dropped the frame that ended last; cleared at each frame done and frame
    // start.
    bool m_frameDropped = false;
    // The current frame's capture data has gone on: set by each send (a time-of-flight camera's
    // hand-over to its sink aside), cleared at each frame start and, in the DMA modes, after the
    // send at the frame's end.
    bool m_captureDataSent = false;
    uint64_t m_rvsyncTime = 0;     // time code
    uint64_t m_frameEndTime = 0;   // time code
    uint64_t m_lastArmTime = 0;    // time code
    uint64_t m_lastSofTime = 0;    // time code
    uint64_t m_frameInterval = 0;  // time code ticks

    // Per-frame buffer slots. The second exposure is a view into the raw frame buffer, behind
    // the first.
    CBuffer* m_rawBuffer = nullptr;
    CBuffer* m_secondExposureRaw = nullptr;
    CBuffer* m_thumbnail = nullptr;  // the frame's HR thumbnail, with HR on
    // What the sensor's split phase-detection stream (stream 3) writes for the frame.
    CBuffer* m_splitPDBuffer = nullptr;
    CBuffer* m_metaCurrent = nullptr;
    CBuffer* m_metaNext = nullptr;
    CBuffer* m_hostMeta = nullptr;
    // The frame's second host block (laid out as the first) and its two statistics side
    // buffers; each is empty when its pool is missing or ran dry.
    CBuffer* m_secondHostMeta = nullptr;
    // The two host blocks of a frame that went nowhere: unwritten for the host, they serve the
    // next frame, as a block handed back stays with the host until it gives it again.
    CBuffer* m_heldHostMeta = nullptr;
    CBuffer* m_heldSecondHostMeta = nullptr;
    // The time code of the last motion sample taken while a host block is held.
    uint64_t m_lastMotionTime = 0;
    std::array<CBuffer*, 2> m_statSide{};
    CHostMetaSections m_hostSections;
    // The supply's last readings for the power section: temperatures in degrees, -1000 until the
    // supply gives one.
    std::array<float, 5> m_powerReadings{};
    uint16_t m_chipId = 0;

    std::array<kfx::os::SemaphoreId, kICSignalCount> m_signals{};
    std::array<bool, kICSignalCount> m_signalReserved{};

    // The channel's projector control, while its strobe is a projector.
    const CProjectorControl* ProjectorControl() const { return m_projector; }
    // The control table's entry that lit the frame under way, as its projector words were taken
    // when its host block was (the same entry as its host block's projector section); `driven`
    // is false while no table drives the projector.
    struct sFrameProjectorControl {
        bool driven = false;
        uint32_t flags = 0;  // `IRProjectorControl::flags`
        ProjectorMode mode{};
    };
    const sFrameProjectorControl& FrameProjectorControl() const { return m_frameProjectorControl; }

private:
    static inline uint64_t s_probeHints[kCameras][kProbeHints] = {};
    CImageSensor* m_ownSensor = nullptr;  // discovered or installed, deleted with the filter
    CImageSensorDummy* m_dummySensor = nullptr;
    // The module data a fake sensor is made with; the sensor keeps it for as long as it lives.
    sSensorModuleDeviceData m_fakeModuleData{};
    CSensorTuningParam* m_tuning = nullptr;
    bool m_moduleFlags[3] = {};
    CDeviceDriverPeripheral* m_ledDriver = nullptr;

protected:
    CAutoFocusDevice* m_focusDevice = nullptr;
    COisDevice* m_oisDevice = nullptr;  // the focus device, when it stabilises

private:
    CStrobeDriver* m_strobe = nullptr;
    CStatusLedDevice* m_statusLed = nullptr;
    bool m_metaStorageCopy = false;
    uint16_t m_metaStorageCopySize = 0;
    CProjectorControl* m_projector = nullptr;
    ProjectorPort* m_projectorPort = nullptr;
    CISPTimer* m_projectorTimer = nullptr;
    uint64_t m_projectorTimerTime = 0;  // us, the last projector-timer interrupt
    // The projector's timer runs the stream's first projector frame: set from the sensor's start
    // until that frame has run.
    bool m_projectorTimerRunning = false;
    // The capture-data start started the projector for the stream the next streaming start runs.
    bool m_projectorStartPrepared = false;
    // The projector's mode and exposure of the frame under way, as its metadata keeps them, and
    // the sensor's exposure in effect (all ones while unknown).
    ProjectorMode m_projectorMetaMode{};
    sFrameProjectorControl m_frameProjectorControl;
    uint32_t m_projectorMetaExposure = 0;
    uint32_t m_projectorExposure = 0xffffffffu;
    bool m_projectorControlSuspended = false;
    uint64_t m_torchOnTime = 0;  // ISP time codes
    uint64_t m_torchOffTime = 0;
    bool m_torchOn = false;
    // The module's EEPROM, null without one. Also `CNVStorage`.
    CNVStorageEEPROM* m_storage = nullptr;
    sNVStorageSections* m_storageSections = nullptr;  // read from it; null while none was read
    CDispAlsCal* m_dispAlsCal = nullptr;              // with the sections
    sZoomParam m_zoom{};
    bool m_zoomPending = false;  // `m_zoom` came before the stream and waits for its start
    uint32_t m_zoomUpdates = 0;
    uint32_t m_sensorType = 0;

    static const CICCmdQueue<CImageCaptureCore>::sHandlerRow kHandlers[];
    static constexpr size_t kEmptySignals[] = {14, 16, 17, 19, 20};
    static bool SignalEmpty(size_t entry);

protected:
    // A generation that waits on entries this one leaves empty takes them before its task runs;
    // they go back with the others.
    void SignalsAcquire(std::span<const size_t> entries);
    // The host's manual rate (8.8, 0 for none): a restart of the capture path within a stream
    // keeps it across the data stop, which clears it for the stream's own stop.
    uint32_t HostFrameRate() const { return m_hostFrameRate; }
    void HostFrameRateRestore(uint32_t rate) { m_hostFrameRate = rate; }

private:
    CICCmdQueue<CImageCaptureCore> m_commands;
    CImageCaptureMultiQ* m_updates[2] = {};
    // A bracket that runs while the projector does holds the pattern queue back.
    bool m_patternHold = false;
    // Eight records of 1168 bytes, of which the host asks whether one is free; no frame takes one.
    static constexpr int kRecordPoolCount = 8;
    static constexpr size_t kRecordPoolBytes = 1168;
    CPool* m_recordPool = nullptr;
    CSensorCharacterisation m_noise;
    kfx::os::sTimer* m_frameDoneTimer = nullptr;
    bool m_tornDown = false;
    // Set once a wrapper's task took the signal list: its end gives the semaphores back.
    bool m_signalsHandedOver = false;
    // Outside the signal list: the lens controller gives it once it has added its results to a
    // frame's record, which carries its handle while a focus device is attached.
    kfx::os::SemaphoreId m_metaReady = 0;
    bool m_metaReadyReserved = false;
    sCameraCalibrationData m_calibration{};
    sCameraCalibrationDerived m_calibrationDerived{};
    bool m_calibrationValid = false;
    // The exposure that the stream starts with, recorded while not streaming; what the sensor
    // took of it. Times in microseconds and pixel clocks, gains 8.8.
    static constexpr uint32_t kNoExposure = 0xFFFFFFFF;
    uint32_t m_startExposureUs = kNoExposure;
    uint16_t m_startAnalogGain = 256;
    // The rest of a manual exposure-and-gain command's start values (8.8; a rate of 0 asks none).
    uint16_t m_startSensorDigitalGain = 256;
    uint16_t m_startDigitalGain = 256;
    uint32_t m_startFrameRate = 0;
    // The host's manual rate for the next start (8.8, 0 for none), where the generation keeps it
    // apart from the initial rate; every stop clears it.
    uint32_t m_hostFrameRate = 0;
    uint32_t m_appliedExposure = 0;
    uint32_t m_appliedExposureUs = 0;
    // The rest of the exposure that the frames carry, as the update queue applied it.
    uint16_t m_appliedUpdateNumber = 0;
    // The update flags of the results queued since a frame last took an update, which each
    // frame carries (`sAEMetaData::pendingFlags`); a new result clears the flash exposure's.
    uint16_t m_appliedPendingFlags = 0;
    uint32_t m_appliedVFrameSize = 0;
    uint64_t m_appliedEit = 0;
    uint16_t m_appliedEvMinusRatio = 256;
    // The host's tags of its last bias command and manual exposure, as the frames in force
    // carry them.
    uint32_t m_appliedBiasAux = kTagNotSet;
    uint32_t m_appliedManualAux = kTagNotSet;
    // The place in an exposure sequence of the entry being queued, and of the one applied last
    // (the next frame's, then 0 until another entry is applied).
    uint8_t m_queuedSequencePosition = 0;
    uint8_t m_appliedSequencePosition = 0;
    uint16_t m_appliedAnalogGain = 256;
    uint16_t m_appliedSensorDigitalGain = 256;
    uint16_t m_appliedDigitalGain = 256;
    // The inverse binning gain factor last written to the sensor; 0 until a stream writes one,
    // since a sensor keeps the factor an earlier stream gave it.
    uint16_t m_appliedBinningGain = 0;
    // The second exposure in force on a configuration that reads one: what the stream's start
    // set, then each applied set's changes. Times in pixel clocks and microseconds, gains 8.8,
    // the read-out offset in lines after the frame's start.
    struct sAppliedSecondExposure {
        uint32_t exposure = 0;
        uint32_t exposureUs = 0;
        uint16_t analogGain = 0;
        uint16_t sensorDigitalGain = 0;
        uint16_t digitalGain = 0;
        uint32_t readoutOffset = 0;
        uint32_t skipRatio = 0;
    };
    sAppliedSecondExposure m_appliedSecond;
    // The exposure a stop keeps for the next start while the keep-exposure setting is on: the
    // time in pixel clocks and microseconds and the three gains (8.8) of the record in hand.
    struct sKeptExposure {
        uint32_t exposure = 0;
        uint32_t exposureUs = 0;
        uint16_t analogGain = 0;
        uint16_t sensorDigitalGain = 0;
        uint16_t digitalGain = 0;
    };
    sKeptExposure m_keptExposure;
    // The kept exposure as the start applies it, the analogue gain scaled by the kept time over
    // the time the sensor takes.
    void KeptExposureApply(const sCImageSensorConfig& config);
    // The bracket and illumination of the exposure in force, as the update queue applied them.
    struct sAppliedBracket {
        eAEBracketingMode mode = eAEBracketingMode::None;
        uint8_t evCode = 0;
        uint8_t active = 0;
        uint8_t index = 0;
        uint8_t first = 0;
        uint8_t last = 0;
        uint8_t pre = 0;
        uint8_t paramFlag = 0;
        uint8_t illuminated = 0;
        uint8_t notify = 0;
        uint32_t targetRatio = 256;
        uint32_t secondTargetRatio = 256;
        int16_t evDelta = 0;
    };
    sAppliedBracket m_appliedBracket;
    // The lens-shading table (input 4) and the tone-mapping table (input 5) last received, one
    // reference each; a shading table is pending until a frame applies it. Each table carries
    // its update counter.
    CBuffer* m_lscHeld = nullptr;
    CBuffer* m_hrToneSettings = nullptr;  // `currSettingHRLTM`, from the white-balance input
    // The held shading table's HR flag; false without a table.
    bool HeldShadingHrFlag() const;
    bool m_lscPending = false;
    bool m_lscSent = false;
    uint32_t m_lscCounter = 0;
    CBuffer* m_ltmHeld = nullptr;
    uint32_t m_ltmCounter = 0;
    CBuffer* m_defectTableHeld = nullptr;  // the last defect-correction table, until the next
    CBuffer* m_lscApplied = nullptr;
    static inline SlotRuns s_slotRuns = nullptr;
    static inline DecimationRateOf s_decimationRate = nullptr;
    void TablesRelease();
    // Each frame: the tone-mapping table goes on once, and the shading table when it is applied
    // or when the crop it was made for has moved.
    void ShadingAndToneSend(CBuffer* meta);
    void ToneMappingPost();
    void ShadingPost(CBuffer* meta, CBuffer* table);
    struct sAppliedIllumination {
        eStrobeType type = eStrobeType::None;
        uint32_t value = 0;
        eStrobeType secondType = eStrobeType::None;
        uint32_t secondValue = 0;
        uint32_t projectorWord = 0;
        int32_t sequenceAux = -1;  // no infrared flow until the exposure names one
        uint32_t aeModeCopy = 0;
        ProjectorMode projector{};  // the record of a projector frame
    };
    sAppliedIllumination m_appliedIllumination;
    // The exposure in force when a bracket asked to save it, and a bracket's copy for the frame
    // that a lens move adds.
    sAEMetaData m_savedExposure{};
    sAEMetaData m_bracketCopy{};
    uint16_t m_lastResultFlags = 0;
    uint16_t m_lastHdrRatio = 256;      // the HDR ratio last queued for the sensor
    uint32_t m_frameSifrSkipRatio = 0;  // the skip ratio that the readout window was set for
    // The second exposure: asked for by a start whose configuration reads one out, and given up
    // when a skip ratio comes that the configuration cannot take; the SIFR path, and a zoom
    // refresh owed to its change; the frame's dual-bank write.
    bool m_sifrRequest = false;
    bool m_sifrPath = false;
    bool m_sifrZoomRefresh = false;
    bool m_dualBank = false;
    uint16_t m_lastQueuedUpdateNumber = 0;
    uint32_t m_sensorClock = 0;
    uint32_t m_ispDigitalGainLimit = 65536;
    bool m_lastTriggerPhase = true;  // no limit until the first exposure trigger
    bool m_master = true;
    bool m_marginCheck = true;
    uint32_t m_appliedFrameLength = 0;
    sHeldCmd m_stopHeld;  // the stop command, answered once the stream has stopped
    // Further stops that came while it stopped, answered with it. Each is a sender waiting in its
    // post, so they are as many as the tasks that stop one channel at once.
    static constexpr size_t kStopsWaiting = 8;
    std::array<sHeldCmd, kStopsWaiting> m_stopsWaiting{};
    // A held stop is being served: the command in hand is not the stop's to hold.
    bool m_stopServing = false;
    sHeldCmd m_startHeld;  // a streaming start, answered once the capture-data start is done
};
