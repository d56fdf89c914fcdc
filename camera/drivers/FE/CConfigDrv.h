#pragma once

// The ISP's top-level configuration block: the one place where ISP interrupts are registered,
// unmasked, dispatched and cleared, where the time code that the whole camera firmware uses as
// its clock is configured and read, and where each data source is routed to its destinations and
// started. Everyone reaches it through CConfigDrv::Instance.
//
// This base holds the callback lists of the interrupt sources, their unmask counts and the
// sources' routing words; the current generation's class knows the hardware.

#include <cstddef>
#include <cstdint>

#include "camera/bases/CDeviceDriver.h"
#include "camera/common/util/isp_clock.h"
#include "kfx/os/primitives.h"

// The ISP's interrupt sources: 0-76 on interrupt lines 32 to 94; the callback lists go to 98.
enum eQispInterruptSource : uint32_t {
    kQispAxiError = 1,
    kQispSensorInterface0 = 2,   // 2 + n
    kQispSideBandInput0 = 8,     // 8 + 2n; side-band output n is 9 + 2n
    kQispFrontEndPipeDma0 = 18,  // 18 + k
    kQispStatsDma0 = 33,         // statistics pipe p's DMA: 33 + p
    kQispStatsWindows0 = 37,     // 37 + p: exposure and white-balance windows, bit 16 + w
    kQispStatsFocus0 = 39,       // 39 + p: focus windows, bit a
    kQispStatsPipe0 = 56,        // 56 + 2p
    kQispSourceDoneShared = 65,  // masked and unmasked with the front end's source done
    kQispSourceDoneFrontEnd = 67,
    kQispSourceDoneBackEnd = 68,
    kQispSensorInterfaceDma0 = 72,  // 72 + n
    kQispHardwareSources = 77,
    kQispSources = 99,
};

class CFEStatsDrv;
class CAFEProcDrvFennel;

// The front-end pipe that the run-time resource manager gave a camera channel.
class CFEPipeAssignment : public CProvider<CFEPipeAssignment> {
public:
    virtual uint32_t GetFEPIndex(uint32_t channel) = 0;
    // The statistics pipe of the channel and its driver; none where the manager has none.
    virtual uint32_t StatsIndexGet(uint32_t) { return 0; }
    virtual CFEStatsDrv* StatsDrvGet(uint32_t) { return nullptr; }
    // The channel's AFE processing pipe; 0 where the manager has none.
    virtual uint32_t AFEProcIndexGet(uint32_t) { return 0; }
    // Its AFE drivers: [0] the channel's own register bank's, [1] the other's; none by default.
    virtual void AFEProcDrvGet(uint32_t, CAFEProcDrvFennel* drivers[2]) {
        drivers[0] = drivers[1] = nullptr;
    }

protected:
    ~CFEPipeAssignment() = default;
};

class CConfigDrv : public CDeviceDriver, public CIspTimeCodeSource {
public:
    // A callback receives its context, the source's status bits that were found set (already
    // masked by the source's mask) and the source. It runs in interrupt context.
    using Callback = int (*)(void* context, uint32_t status, eQispInterruptSource source);
    static constexpr uint32_t kSlotsPerSource = 16;

    CConfigDrv(const char* name, CObject* parent, uint64_t registerBase);
    ~CConfigDrv() override;

    // The one configuration driver, made on first use under `parent` (the root when none).
    static CConfigDrv* Instance(CObject* parent = nullptr);
    // What the interrupt manager calls for every line: the driver's ServiceRoutine.
    static int ISRCallbackWithSource(void* driver, int line);

    virtual void ServiceRoutine(int line) = 0;
    // Serves one source from a task as its interrupt would have: the status bits found set go to
    // its callbacks and are cleared. For an interrupt that may have been lost on its way.
    virtual void ServiceSource(eQispInterruptSource) {}
    // A handle (source x 256 + slot), or 0 when the source's 16 slots are taken. Registration
    // does not enable the interrupt; Unmask does.
    virtual int InterruptRegister(eQispInterruptSource source, Callback callback, void* context);
    virtual void InterruptUnregister(int handle);
    virtual void IRQSet(eQispInterruptSource source) = 0;
    virtual void IRQClearAll(eQispInterruptSource) {}
    virtual void IRQEnable(eQispInterruptSource source, uint32_t bits) = 0;
    virtual void IRQDisable(eQispInterruptSource source, uint32_t bits) = 0;
    // 0 when started; 1 when the go bit read back set (a missed start); -1 when the DMA check
    // found a DMA outside wired memory and the source was not started.
    virtual int SourceGo(uint32_t source, uint32_t bank, uint32_t bank2) = 0;
    virtual void Unnamed1() {}
    virtual void Unnamed2() {}
    virtual void DataDestinationSet(uint32_t source, uint32_t destination, bool on) {}
    virtual void DataDestinationConfig(uint32_t source, uint32_t destination, uint32_t bank) = 0;
    virtual void InSel(uint32_t selection, uint32_t destination) = 0;
    virtual void TimerConfig(bool enable, uint8_t divider) = 0;
    void TimeCodeGet(uint32_t* low, uint32_t* high) const override = 0;
    virtual uint32_t AXIRFEError() const = 0;
    virtual uint32_t AXIRBEError() const = 0;
    virtual uint32_t AXIWFEError() const = 0;
    virtual uint32_t AXIWFEError2() const = 0;
    virtual uint32_t AXIWBEError() const = 0;
    virtual void Mask(eQispInterruptSource source) = 0;
    virtual void Unmask(eQispInterruptSource source) = 0;
    virtual void SensorReset(size_t channel, bool on) = 0;
    virtual void SensorShutdown(size_t channel, bool on) = 0;
    virtual void SensorMIPICSIClockGating(size_t channel, bool on) = 0;
    virtual void SensorClockEnable(size_t channel, bool enable, uint32_t unused) = 0;
    virtual void BEIFConfig(size_t channel, uint32_t alignment, uint32_t format, int value,
                            uint32_t inSel) = 0;
    // True while a destination is still processing after `tries` ticks of waiting.
    virtual bool CheckProcessingDestinations(uint32_t tries) = 0;
    virtual uint32_t IspTimestampFrequency() = 0;
    virtual void IspClockOff() = 0;
    virtual uint32_t ClockToMicroSecondConvert(uint32_t ticks) = 0;
    virtual uint32_t IspTimerFrequency() = 0;
    virtual uint32_t IspSMBFrequency() = 0;
    virtual void SensorInterfaceQChainSet(size_t, uint64_t) {}
    // Re-arms sensor interface n after its event, `full` for the interfaces of the rear and the
    // infrared cameras.
    virtual void SensorInterfaceRearm(size_t, bool) {}
    virtual void SispBWROverride(bool, uint8_t, bool, uint8_t) {}
    virtual void SispLTROverride(bool, uint8_t, bool, uint8_t) {}
    virtual void SIFLatencyToleranceFactorSet(size_t, size_t) {}

    uint32_t RoutingWord(uint32_t source) const;
    uint32_t UnmaskCount(uint32_t source) const;
    size_t Registered(uint32_t source) const;

    static inline constinit CConfigDrv* instance = nullptr;

protected:
    struct sSlot {
        int32_t handle;
        sSlot* next;
        Callback callback;
        void* context;
    };
    struct sSourceList {
        sSlot slots[kSlotsPerSource];
        sSlot* free;
        sSlot* active;
        uint32_t count;
    };

    // Runs every callback of a source, most recent first, in interrupt context.
    void Dispatch(uint32_t source, uint32_t status);
    bool SourceEmpty(uint32_t source) const { return m_lists[source].active == nullptr; }
    // Called under the lock when the last callback of a source went.
    virtual void SourceCallbacksGone(eQispInterruptSource source) {}

    CMutex m_lock;
    sSourceList m_lists[kQispSources];
    uint32_t m_unmask[kQispSources] = {};
    uint32_t m_routing[36] = {};
};

// Creates the current generation's configuration driver.
CConfigDrv* CConfigDrvGenInit(CObject* parent);
