#pragma once

// The configuration driver of the accelerator's subsystem: the hardware time code and the timer
// frequency, and the registry of interrupt callbacks of its interrupt sources. One exists, made
// on first use.

#include <cstdint>

#include "kfx/os/kernel.h"
#include "neural/drivers/CDeviceDriver.h"

class CConfigDrv : public CDeviceDriver {
public:
    using Callback = int (*)(void* context);
    static constexpr uint32_t kCallbackNodes = 16;
    static constexpr uint32_t kSources = 256;

    static CConfigDrv* Instance(CObject* parent);
    // Ends the driver made on first use (at the firmware's end).
    static void Release();
    ~CConfigDrv() override;

    virtual void ServiceRoutine(uint32_t line) = 0;
    // A handle, or 0 when the registry is full. Only source 0 takes callbacks.
    virtual uint32_t InterruptRegister(uint32_t source, Callback callback, void* context);
    virtual void InterruptUnregister(uint32_t handle);
    virtual void IRQSet(uint32_t source) = 0;
    virtual void IRQEnable(uint32_t source, uint32_t bits) = 0;
    virtual void IRQDisable(uint32_t source, uint32_t bits) = 0;
    virtual void Nothing() {}
    virtual void TimeCodeGet(uint32_t* low, uint32_t* high) = 0;
    virtual uint32_t AXIRFEError() = 0;
    virtual uint32_t AXIRBEError() = 0;
    virtual uint32_t AXIWFEError() = 0;
    virtual uint32_t AXIWFEError2() = 0;
    virtual uint32_t AXIWBEError() = 0;
    virtual void Mask(uint32_t source) = 0;
    virtual void Unmask(uint32_t source) = 0;
    virtual uint32_t IspTimestampFrequency() = 0;
    virtual uint32_t ClockToMicroSecondConvert(uint32_t clocks) = 0;
    virtual uint32_t IspTimerFrequency() = 0;

    uint32_t Registered() const { return m_registered; }

protected:
    CConfigDrv(const char* name, CObject* parent, uint64_t registerBase);

    struct sNode {
        uint32_t handle;
        sNode* next;
        Callback callback;
        void* context;
    };

    kfx::os::ResourceId m_mutex = 0;
    sNode m_nodes[kCallbackNodes] = {};
    sNode* m_free = nullptr;
    sNode* m_active = nullptr;
    uint32_t m_registered = 0;

    static constinit CConfigDrv* instance;
};

class CConfigDrvEbony : public CConfigDrv {
public:
    struct sSourceDescriptor {
        uint32_t line;
        uint32_t setOffset;
        uint32_t enableOffset;
        uint32_t mask;
    };

    CConfigDrvEbony(const char* name, CObject* parent, uint64_t registerBase);

    int Reset() override { return 0; }
    int Standby(bool) override { return 1; }
    void ServiceRoutine(uint32_t) override {}
    void IRQSet(uint32_t source) override;
    void IRQEnable(uint32_t source, uint32_t bits) override;
    void IRQDisable(uint32_t source, uint32_t bits) override;
    void TimeCodeGet(uint32_t* low, uint32_t* high) override;
    uint32_t AXIRFEError() override { return 0; }
    uint32_t AXIRBEError() override { return 0; }
    uint32_t AXIWFEError() override { return 0; }
    uint32_t AXIWFEError2() override { return 0; }
    uint32_t AXIWBEError() override { return 0; }
    void Mask(uint32_t source) override;
    void Unmask(uint32_t source) override;
    uint32_t IspTimestampFrequency() override { return IspTimerFrequency(); }
    uint32_t ClockToMicroSecondConvert(uint32_t clocks) override;
    uint32_t IspTimerFrequency() override;

private:
    const sSourceDescriptor& Descriptor(uint32_t source) const;

    uint32_t m_enableCount[kSources] = {};
    sSourceDescriptor m_default{0xFFFF, 0, 0, 0};
    const sSourceDescriptor* m_sources[kSources];
};

// Builds the configuration driver of this hardware generation.
CConfigDrv* CConfigDrvGenInit(CObject* parent);
