#pragma once

#include <array>

#include "camera/board/CSystemConfigurator.h"

class CDebugUtility;
class CSpmiController;

// The system configurator of the current ISP generation: its timers, the requests to Warden, the
// DSID-clear registers and the multi-scale back end, on top of the board that the base describes.
class CSystemConfiguratorFennel final : public CSystemConfigurator {
public:
    static constexpr size_t kBusCount = 16;
    static constexpr uint64_t kTimerBase = 0x2'2BAE'4000;
    static constexpr uint64_t kTimerStride = 0x20;
    static constexpr uint32_t kTimerFirstLine = 8;

    CSystemConfiguratorFennel(
        const char* name, CObject* parent, bool restoreTunables,
        const sBoard& board = BoardDescribe(sBoardIdentity::FromEnvironment()));
    ~CSystemConfiguratorFennel() override;

    // Buses 0-3 are the ISP's; 4-15 are those that the companion chips bridge, null until built.
    CSMBusController* SMBInstanceGet(size_t bus) override;
    CDebugUtility* GetDebugUtility() override { return m_debugUtility; }
    CSpmiController* SpmiInstanceGet(size_t bus) override;
    // 0, or 1 when the host gave no usable description of the SoC's SPMI buses.
    int SpmiControllerInit() override;
    // Brings up the companion chip on that SPMI bus as a GPIO driver: 0, or its failure.
    int GpioMapAppendSpmiDev(uint32_t spmiBus, CSpmiController* controller);
    // Makes bridge bus `bus` (4-15) of the companion chip that `chip` drives, and arms it: 0, or 1
    // for a bus that no chip bridges or a chip revision without a bridge driver.
    int SmbBridgeControllerInit(uint32_t bus, CGPIODriver* chip);

    // Where the SPMI blocks are: the configuration block (word 0) and buses 0-2 (words 2-4).
    using SpmiDescription = std::array<uint32_t, 5>;
    using SpmiDescriptionReader = bool (*)(SpmiDescription* description);
    // Reads the description that boot argument 15 points to; a bench may read its own.
    static bool BootSpmiDescription(SpmiDescription* description);
    static inline constinit SpmiDescriptionReader spmiDescriptionReader = &BootSpmiDescription;

    void WardenBandWidthRequest(int32_t readMBs, int32_t writeMBs) override;
    void WardenFrequencyRequest(eISPClock clock) override;
    void WardenFrequencyRequest(uint32_t mhz) override;
    uint32_t ISPClockToMHzConvert(eISPClock clock) override;

    // The depth projector's fault messages, through the Merlin chip on SPMI bus 0 (boards 172,
    // 173 and 175).
    bool KestrelInterruptCtrl(bool enable, SemaphoreId semaphore) override;
    bool KestrelIntEventClear() override;
    uint64_t KestrelIntTimeStamp() override;
    // The time-of-flight camera's interrupt line (board 94).
    bool GannetInterruptCtrl(bool enable, SemaphoreId semaphore) override;
    bool GannetIntEventClear() override;
    // After a resume: the SPMI controllers, then each GPIO driver, the ISP's pins first.
    void GpioReset() override;

    uint32_t HWLimitGet() const override { return 1020; }
    uint32_t ImageHeightMax2Get() const override { return 3176; }
    uint32_t LineWidthMaxGet() const override { return 2560; }
    void DsIdClrRegClear(uint8_t dsid, uint8_t bits) override;
    uint8_t DsIdClrRegCheck(uint8_t dsid) override;
    bool IsHWBlockSupported(eISPHWBlock block) override;
    bool IsMsBEInitRequried() override { return !m_params.backEndInitialized; }
    void MsBEInit(const sMsBEInitParam* param) override;

private:
    bool HasKestrel() const;

    // The value register, then the doorbell; both reached with the top nibble of the address set.
    static void WardenRing(const sCIspWardenControlDescriptor& descriptor, uint32_t value);

    std::array<CSMBusController*, kBusCount> m_buses{};
    std::array<CSpmiController*, kSpmiBusCount> m_spmi{};
    CDebugUtility* m_debugUtility = nullptr;
    bool m_block0Supported = false;
};
