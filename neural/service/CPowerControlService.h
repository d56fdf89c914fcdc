#pragma once

// The accelerator's power: the five engine domains of the power-management unit, switched on and
// off in order, the engine registers that must survive a power cycle (saved on the way down and
// restored on the way up) and the estimator's 242 counters, kept the same way.

#include <cstdint>

#include "kfx/core/CObject.h"
#include "kfx/os/kernel.h"

enum ePowerDomainId : uint32_t {
    PowerDomain_Id_Fennel_NXR_START = 0,
    PowerDomain_Id_Fennel_NXR_BASE = 1,
    PowerDomain_Id_Fennel_NXR_SET1 = 2,
    PowerDomain_Id_Fennel_NXR_SET2 = 3,
    PowerDomain_Id_Fennel_NXR_SET3 = 4,
    PowerDomain_Id_Fennel_NXR_END = 5,
};

class CPowerControlService : public CObject {
public:
    // A working service for the chips that have the domains, a stand-by one for the others.
    static CPowerControlService* Create(uint32_t chipId, uint32_t chipRevision, CObject* parent);
    ~CPowerControlService() override;

    void SetPMUBaseAddress(uint64_t address);
    virtual void Reset();
    // True when done; false without a PMU base.
    virtual bool PowerUp();
    virtual bool PowerDown();
    virtual void TurnOnDPE() {}

    bool created() const { return mPowerControlServiceCreated; }
    uint64_t pmuBase() const { return m_pmuBase; }
    uint32_t powerOns() const { return m_powerOns; }
    uint32_t powerOffs() const { return m_powerOffs; }

    static constinit CPowerControlService* instance;

    // The coprocessor's register block, which the image names at start-up: a PMU base from the
    // host must put every domain's register inside it, or the firmware would write its power
    // requests wherever the host pointed.
    static void SetRegisterWindow(uint64_t base, uint64_t end);
    static bool PMUBaseInRegisterWindow(uint64_t base);

protected:
    CPowerControlService(const char* name, CObject* parent, bool created);

    bool mPowerControlServiceCreated;
    kfx::os::ResourceId m_mutex = 0;
    uint32_t m_pmuSets = 0;
    uint32_t m_powerOns = 0;
    uint32_t m_powerOffs = 0;
    uint64_t m_pmuBase = 0;
};

class CPowerControlServiceNxrFennel : public CPowerControlService {
public:
    static constexpr uint32_t kRetainedWords = 84;
    static constexpr uint32_t kDpeCounters = 242;

    CPowerControlServiceNxrFennel(const char* name, CObject* parent);
    ~CPowerControlServiceNxrFennel() override;

    bool GetPowerStatus(uint32_t domain);
    bool PowerControl(uint32_t domain, bool on);
    bool PowerUp() override;
    bool PowerDown() override;
    void Reset() override;
    void TurnOnDPE() override;
    void Read_DPE_counters();
    void Write_DPE_counters();

    const uint32_t* retained() const { return m_retained; }
    const uint32_t* dpeCounters() const { return mDPECounter_table; }

    struct sRange {
        uint16_t offset;
        uint16_t words;
    };
    struct sDpeBlock {
        const char* name;
        uint64_t base;
        uint16_t enableOffset;
        uint16_t enableValue;
        const sRange* ranges;
        uint16_t rangeCount;
        uint16_t words;
    };

private:
    void SaveRetained();
    void RestoreRetained();
    uint32_t Pmu(uint32_t domain);

    uint32_t m_retained[kRetainedWords] = {};
    bool m_domainOn[PowerDomain_Id_Fennel_NXR_END] = {};
    uint32_t* mDPECounter_table = nullptr;
    uint32_t mDPECounter_tableLength = kDpeCounters;
};

CPowerControlService* PowerControlManager(CObject* parent, uint32_t chipRevision);
