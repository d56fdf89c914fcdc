#pragma once

#include <array>
#include <span>

#include "camera/IspEngine/Fennel/IspBoard.h"
#include "camera/abi/warden_control.h"
#include "camera/bases/CImageSensor/sensor_board.h"
#include "camera/bases/driver_board.h"
#include "camera/board/board.h"
#include "camera/common/util/isp_clock.h"
#include "camera/common/util/system_config.h"
#include "camera/illumination/strobe/strobe_board.h"
#include "kfx/core/CObject.h"
#include "kfx/os/primitives.h"

class CConfigDrv;
class CDebugUtility;
class CISPTimer;
class CLPDP;
class CMemoryDump;
class CSMBusController;
class CSpmiController;
class CStrobeDriver;
class TunableManager;

enum eISPClock : uint32_t { ISP_CLOCK_LOW = 0, ISP_CLOCK_MEDIUM = 1, ISP_CLOCK_HIGH = 2 };
enum eCIspStatsMasterMode : uint32_t { CISP_STATS_MASTER_MODE_NONE = 0 };
enum eImageFlowStreamingMode : uint32_t {
    IMAGE_FLOW_STREAMING_NONE = 0,
    IMAGE_FLOW_STREAMING_ON_THE_FLY = 1,
    IMAGE_FLOW_STREAMING_THROUGH_MEMORY = 3,
};

// The planes of the multi-scale back end.
struct sMsBEInitParam {
    static constexpr size_t kMaxChannels = 4;

    uint32_t channelCount;
    uint32_t bufferSize;
    std::array<uint32_t, kMaxChannels> channelSize;
    uint32_t baseAddress;
    std::array<uint64_t, kMaxChannels> channelAddress;
    uint32_t width;
    uint32_t height;
};

// The one object through which the firmware reaches its board and the chip around the ISP. It has
// no task: every operation runs in its caller's, and only the shared GPIO lines have a lock.
class CSystemConfigurator : public CObject,
                            public CIspClockControl,
                            public CSMBusBoardInfo,
                            public CSensorBoard,
                            public CStrobeBoard,
                            public CIspBoardView,
                            public CSysConfigSource,
                            public CDriverBoardView {
public:
    static inline constinit CSystemConfigurator* instance = nullptr;
    static inline constinit sMultiChannel* multiChannelList = nullptr;
    static inline constinit size_t totMultiChannels = 0;
    // Bit c: channel c belongs to a camera group with a master (`MasterChannelSet`).
    static inline constinit uint32_t groupedChannelMask = 0;
    // The cameras of channels 2 and 3 are synchronised: their frames leave in step, as a group.
    static inline constinit uint8_t cameraSync = 0;

    ~CSystemConfigurator() override;

    void Info() const override;
    uint64_t SpecialFn(uint64_t code, uint64_t a, uint64_t b, uint64_t c) override;

    // Run-time parameters.

    sSysConfig* SysConfigGet() { return &m_sysConfig; }
    void ResetParams() { m_params = {}; }
    void StatsMasterModeSet(eCIspStatsMasterMode mode) { m_params.statsMasterMode = mode; }
    eCIspStatsMasterMode StatsMasterModeGet() const { return m_params.statsMasterMode; }
    void StatsMasterSet(int32_t channel) { m_params.statsMaster = channel; }
    int32_t StatsMasterGet() const { return m_params.statsMaster; }
    void IsPortraitModeSet(bool portrait) { m_params.portrait = portrait; }
    bool IsPortraitMode() const { return m_params.portrait; }
    void IRRGBSet(uint32_t word) { m_params.irRgb = word; }

    // A memory-cache stream as the host's cache driver last granted it (streams 0 to 4).
    struct sMCacheStream {
        uint32_t size;
        uint8_t count;
        uint8_t values[3];
        bool valid;
    };
    static constexpr size_t kMCacheStreams = 5;
    sMCacheStream& MCacheStreamGet(size_t stream) { return m_mcacheStreams[stream]; }
    // What a stream holds before its first grant and after its release.
    static constexpr sMCacheStream MCacheStreamDefault(size_t stream) {
        if (stream == 1)
            return {0, 3, {10, 11, 12}, false};
        return {0, 1, {static_cast<uint8_t>(stream == 4 ? 13 : 4), 0, 0}, false};
    }
    // What a stream holds when the host granted nothing.
    static constexpr sMCacheStream MCacheStreamFailed(size_t stream) {
        return {0, static_cast<uint8_t>(stream == 1 ? 3 : 1), {0, 0, 0}, false};
    }

    // The board and its cameras.

    const sBoard& BoardGet() const { return m_board; }
    static bool HasChannel(size_t vc) { return vc < totVCs && vcList != nullptr; }
    // Never null: a channel that the board does not have is wired to nothing.
    static const sConnectivity* ConnectivitiesGet(size_t vc);
    static void SifInterfaceUpdate(size_t vc, size_t sif);
    // A channel without a group, or whose group has no master (-1), is its own master.
    static void MasterChannelSet(size_t vc, size_t master);
    static size_t MasterChannelGet(size_t vc);
    static void Master3AChannelSet(size_t vc, size_t master3A);
    static size_t Master3AChannelGet(size_t vc);
    static bool SpmiBusUsed(size_t bus);
    void GetDeviceSMBRegisterMap(size_t bus, sSMBSetupRegs* registers) const;
    uint32_t GetDeviceSensorResetMap(size_t sensor) const;
    uint32_t GetDeviceSensorClockMap(size_t sensor) const;
    static uint32_t GetDeviceStrobeNTCVoltageMap();
    static uint32_t GetDeviceStrobeIVFMVoltageMap();
    // Probes for the flash or projector that goes with a sensor. Null when there is none.
    CStrobeDriver* StrobeConfiguratorGet(CSMBusController* bus, const char* name, uint16_t sensorId,
                                         size_t vc);

    // Buses and devices.

    // Buses 0-3 are the ISP's own. Null for a bus of a power-management chip that is not there.
    CSMBusController* SMBInstanceGet(size_t bus) override;
    CSpmiController* SpmiInstanceGet(size_t /*bus*/) override { return nullptr; }
    virtual int SpmiControllerInit() { return 1; }
    CSMBusController* DummyInstanceGet() const { return m_dummyBus; }
    CLPDP* LPDPInstanceGet() const { return m_lpdp; }
    virtual CDebugUtility* GetDebugUtility() { return nullptr; }
    // Null when all four are out. A timer is stopped before it is given back.
    CISPTimer* ISPTimerGet();
    void ISPTimerReturn(CISPTimer* timer);

    // Board GPIOs.

    // Null for a number beyond the map.
    const sGPIOMapEntry* GpioEntryGet(uint32_t gpio) const;
    // A shared line stays high until each of its users has lowered it. False when nothing was
    // driven.
    bool GpioSet(uint32_t gpio, bool on) override;
    int GpioRead(uint32_t gpio) override;
    void GpioInfo() override;
    int GpioIsrRegister(uint32_t gpio, SemaphoreId semaphore);
    int GpioIsrUnregister(uint32_t gpio, SemaphoreId semaphore);
    int GpioIsrClear(uint32_t gpio);
    // Before and after a suspend.
    void GpioSuspend();
    virtual void GpioReset();

    // The fault interrupts of the structured-light projector (Kestrel) and of the time-of-flight
    // camera (Gannet). False, or 0, on a board without that part.

    virtual bool KestrelInterruptCtrl(bool /*enable*/, SemaphoreId) { return false; }
    virtual bool KestrelIntEventClear() { return false; }
    // In microseconds of the ISP time code.
    virtual uint64_t KestrelIntTimeStamp() { return 0; }
    virtual bool GannetInterruptCtrl(bool /*enable*/, SemaphoreId) { return false; }
    virtual bool GannetIntEventClear() { return false; }

    // Clocks.

    void IspClockInit();
    int IspSensorInputClockInit(uint32_t port, uint32_t frequency, bool flag) override;
    int IspSensorInputClockOff(uint32_t /*port*/) override { return 0; }
    uint32_t SensorInputClockGet(uint64_t /*port*/) override { return 0; }
    uint32_t IspTimestampFrequency() override;
    uint32_t IspTimerFrequency();
    uint32_t SmbReferenceClockGet() override;
    bool SMBSetupGet(size_t bus, sSMBSetupRegs* registers) override;
    uint32_t PlatformIdGet() override { return m_board.identity.platform; }
    uint32_t SensorPlatformIdGet() const override { return m_board.identity.platform; }

    // What the strobe drivers ask of the board.

    uint32_t StrobePlatformIdGet() const override { return m_board.identity.platform; }
    uint32_t StrobeNTCVoltageGet() const override { return m_board.strobeNtcMv; }
    uint32_t StrobeIVFMVoltageGet() const override { return m_board.strobeIvfmMv; }
    uint32_t BootArgGet(size_t index) const override;
    int32_t StrobeBusNumberGet(size_t channel, eStrobeI2CEntry entry) const override;
    CSMBusController* StrobeBusGet(size_t bus) override { return SMBInstanceGet(bus); }
    void StrobeLineSet(uint32_t word) override;
    bool IspGpioSet(uint32_t pin, bool level) override;
    uint32_t PlatformClockGet() override { return 0; }

    // What the camera-module drivers ask of the board.

    bool PowerRailGet(uint64_t channel, uint32_t kind, sPowerRailInfo* rails) override;
    bool MiscOutputSet(uint32_t output, float level, int flag, uint64_t channel) override;
    uint16_t LpdpOutputLevelGet(uint64_t channel) const override;
    uint32_t LpdpLaneSwapGet(uint64_t channel) const override;
    int32_t LpdpPortGet(uint64_t channel) const override;
    uint32_t BoardIdGet() const override;
    void IspClockOff() override;
    uint32_t ClockToMicroSecondConvert(uint32_t ticks) override;

    // Requests to Warden. None is sent before WardenControlSetup.

    void WardenControlSetup(const sCIspWardenControlDescriptor* clock,
                            const sCIspWardenControlDescriptor* bandwidth);
    virtual void WardenBandWidthRequest(int32_t readMBs, int32_t writeMBs);
    uint32_t WardenBandWidthTotalGet() const { return m_params.totalBandwidth; }
    virtual void WardenFrequencyRequest(eISPClock clock);
    virtual void WardenFrequencyRequest(uint32_t /*mhz*/) {}
    void WardenFrequencyRequestDefault();
    virtual uint32_t ISPClockToMHzConvert(eISPClock clock);
    // A non-zero `mhz` takes the place of `clock`.
    void DefaultISPClkControlSet(eISPClock clock, uint32_t mhz);
    eISPClock DefaultISPClkControlGet() const { return m_params.defaultClock; }
    uint32_t DefaultISPClkInMHzGet() const { return m_params.defaultMhz; }
    // It reaches Warden with the next request in MHz.
    void FreqDitherModeSet(uint16_t mode) { m_params.ditherMode = mode; }
    uint16_t FreqDitherModeGet() const { return m_params.ditherMode; }
    void ChannelsIdleNotify(uint32_t) {}

    // Tunables and real-time bandwidth.

    void IspHPerfBlockInit(size_t channel, bool stats, eImageFlowStreamingMode mode, bool raw);
    void IspHPerfBlockInit(size_t channel, bool stats0OnTheFly, bool stats1OnTheFly, bool raw);
    void IspHPerfBlockInitDual(size_t channel, bool stats, eImageFlowStreamingMode mode, bool raw);
    void IspHPerfBlockReset();
    void LoadRawReprocessingTunables(size_t channel);
    void UnloadRawReprocessingTunables(size_t /*channel*/) {}
    void LoadUnitTestTunables() {}
    void StaticTunablesCheck();
    // Loads the tunables of `mode` (an `eTunableMode`) on both ISP cores.
    void TunablesLoad(uint32_t mode);
    // The tunable mode for a channel's high-performance blocks: from the tunable profile and the
    // streaming mode, or from whether each statistics block runs on the fly.
    static uint32_t TunableModeForProfile(uint32_t profile, size_t channel,
                                          eImageFlowStreamingMode mode, bool raw);
    static uint32_t TunableModeForStats(bool stats0OnTheFly, bool stats1OnTheFly, bool raw);
    uint32_t ChannelRTBWRGet(size_t channel, uint32_t& read, uint32_t& write);
    uint32_t TotalRTBWRGet(uint32_t& read, uint32_t& write);
    // Books DMA `index` for a channel whose lines of `width` pixels take `lineTimeUs` each.
    void RTDmaConfigure(size_t channel, uint32_t index, uint32_t width, uint32_t bitsPerPixel,
                        float lineTimeUs);

    // The ISP.

    virtual void CreateISPEngine(int32_t count);
    virtual void DeleteISPEngine();
    virtual void SaveHWRegConfigs() {}
    virtual void LoadHWRegConfigs() {}
    bool IsHWBlockSupported(eISPHWBlock) override { return true; }
    virtual bool IsMsBEInitRequried() { return false; }
    virtual void MsBEInit(const sMsBEInitParam*) {}
    // A base of 0 is not in use. Every other base must hold the whole block of DSID-clear
    // registers (one for each DSID from 1 to 255) aligned in the device register space, clear of
    // the firmware's memory and the host's shared memory; otherwise the bases stay as they were
    // and the answer is false.
    bool DsIdClrRegBaseSet(const std::array<uint32_t, 4>& bases);
    static bool DsIdClrRegBlockFits(uint32_t base);
    // Whether a register another processor shows through the chip's window at 0xF0000000 (the
    // address with bits 28 to 31 forced to 1) is a word of the part of that window this image
    // maps as device registers.
    static bool PeerRegisterFits(uint64_t address);
    const std::array<uint32_t, 4>& DsIdClrRegBases() const { return m_dsIdClearBases; }
    void DsIdClrRegClear(uint8_t /*dsid*/, uint8_t /*bits*/) override {}
    uint8_t DsIdClrRegCheck(uint8_t /*dsid*/) override { return 0; }
    virtual uint32_t HWLimitGet() const { return 0; }
    virtual uint32_t ImageWidthMaxGet() const { return 4224; }
    virtual uint32_t ImageHeightMaxGet() const { return 3176; }
    virtual uint32_t ImageWidthMax2Get() const { return 4224; }
    virtual uint32_t ImageHeightMax2Get() const { return 3024; }
    virtual uint32_t LineWidthMaxGet() const { return 2304; }
    // The input tile lines the back end takes when no geometric correction asks for more.
    virtual uint32_t InputTileLinesDefaultGet() const { return 3176; }

protected:
    // Marks a start-up step in the time profiler, under the event's name.
    static void TraceEvent(uint32_t event);
    // Brings up the board's Jackal expander on its bus: 0, or 1 when the bus is missing.
    int JackalAppend();
    static constexpr int kBusTaskPriority = 20;

    // What ResetParams forgets.
    struct sParams {
        eISPClock defaultClock = ISP_CLOCK_LOW;
        uint32_t defaultMhz = 0;
        uint32_t sentMhz = 0;
        uint16_t ditherMode = 0;
        uint16_t sentDitherMode = 0;
        uint32_t totalBandwidth = 0;
        int32_t sentReadBandwidth = 0;
        int32_t sentWriteBandwidth = 0;
        int32_t statsMaster = -1;
        eCIspStatsMasterMode statsMasterMode = CISP_STATS_MASTER_MODE_NONE;
        uint32_t irRgb = 0;
        bool portrait = false;
        bool backEndInitialized = false;
    };

    struct sTimerSlot {
        CISPTimer* timer = nullptr;
        bool free = false;
    };

    // The board is the one that the environment describes, unless one is given.
    CSystemConfigurator(const char* name, CObject* parent, bool restoreTunables,
                        const sBoard& board = BoardDescribe(sBoardIdentity::FromEnvironment()));

    // The module whose rails power a channel: the channel itself, unless its record names another.
    static size_t PowerModuleOf(size_t vc);

    CPowerSupply* PowerDiscoverSPMI(CObject* parent);
    // No board of this build has its supply on an ISP bus.
    static CPowerSupply* PowerDiscoverSMB(const char*, CObject*) { return nullptr; }
    // The buses that carry a board part, whatever the cameras use.
    void SmbDeviceAppend() { m_i2cBusMask |= m_board.extraI2CBuses; }
    // Returns the place that the driver was given.
    size_t GpioDriverAdd(CGPIODriver* driver);
    void GeneralGpioDeinit();

    const sBoard m_board;
    sParams m_params;
    uint32_t m_i2cBusMask = 0;
    sGPIOConfig m_gpio;
    std::array<sTimerSlot, 4> m_timers{};
    CLPDP* m_lpdp = nullptr;
    CPowerSupply* m_powerSupply = nullptr;
    std::array<uint32_t, 4> m_dsIdClearBases{};
    bool m_wardenEnabled = false;
    // Words that the generation's start-up code keeps beside the configurator; nothing here reads
    // them.
    static constexpr std::array<uint32_t, 15> kConstantWords{
        0, 1025, 0, 0, 202050051, 0, 0, 1025, 0, 0, 1025, 0, 0, 3329, 0};
    std::array<uint32_t, 15> m_constantWords = kConstantWords;
    uint8_t m_status = 0;  // Cleared at construction and destruction; not read here.
    sCIspWardenControlDescriptor m_wardenClock{};
    sCIspWardenControlDescriptor m_wardenBandwidth{};

private:
    sMCacheStream m_mcacheStreams[kMCacheStreams] = {MCacheStreamDefault(0), MCacheStreamDefault(1),
                                                     MCacheStreamDefault(2), MCacheStreamDefault(3),
                                                     MCacheStreamDefault(4)};
    // A board GPIO, resolved. The driver is null when the line cannot be reached.
    struct sPin {
        CGPIODriver* driver = nullptr;
        uint16_t pin = 0;
    };

    void ChannelMappingInit();
    void SmbChannelInit();
    void GeneralGpioInit();
    sPin GpioResolve(uint32_t gpio) const;
    bool IsSharedGpio(uint32_t gpio) const;
    bool SharedGpioSet(uint32_t gpio, sPin line, bool on);
    void GpioDriversDeinit(const char* caller, bool destroy);
    void TunablesRestore();

    HeapArray<sVirtualChannel> m_channels;
    HeapArray<sMultiChannel> m_groups;
    sSysConfig m_sysConfig;
    CMemoryDump* m_memoryDump = nullptr;
    CConfigDrv* m_configDrv = nullptr;
    TunableManager* m_tunables = nullptr;
    std::array<CSMBusController*, kIspI2CBusCount> m_ispBuses{};
    CSMBusController* m_dummyBus = nullptr;
    CMutex m_gpioLock;
    HeapArray<uint8_t> m_gpioRefCounts;
};
