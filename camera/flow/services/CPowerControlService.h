// The ISP's power domains: their on/off state, a count of clients per domain so that a domain
// stays on while anyone needs it, and the power-up and power-down sequences through the
// power-management unit, whose address the host gives.
#pragma once

#include <cstddef>
#include <cstdint>

#include "camera/board/power_domains.h"
#include "kfx/core/CObject.h"
#include "kfx/os/kernel.h"

// The back end's warp processor, which domain 7 powers: loaded and started after the domain's
// power-up, stopped before it goes down.
class CWarpProcessor {
public:
    virtual void LoadWarpM3() = 0;
    virtual void StopWarpM3() = 0;

protected:
    ~CWarpProcessor() = default;
};

class CPowerControlService : public CObject, public CPowerDomains {
public:
    CPowerControlService(const char* name, CObject* parent);
    ~CPowerControlService() override;

    // Ignored for 0. Switches the depth engine's domain off.
    void SetPMUBaseAddress(uint64_t address);
    void PowerServiceEnable(uint8_t value) { m_serviceEnabled = value; }
    bool IsPMUValid() const { return m_pmu != 0; }
    // Whether every domain's register at the base is an aligned word of the ISP's register
    // block, the device registers this processor maps.
    static bool PMUBaseFits(uint64_t base);

    virtual void Resume() = 0;
    // 1 when counted; 0 as PowerControl refuses, and for the removal of a client that is not
    // there.
    virtual int RegisterDomainClientPriv(uint32_t domain, bool add) = 0;

    static inline constinit CPowerControlService* instance = nullptr;

protected:
    // Whether a request for the domain can be served at all.
    bool Serviceable(uint32_t domain) const;

    uint64_t m_pmu = 0;
    uint8_t m_serviceEnabled = 0;

private:
    static inline constinit int s_addressCalls = 0;
};

class CPowerControlServiceFennel : public CPowerControlService {
public:
    // The ticks that a domain has to follow a request.
    static constexpr int kSettleTicks = 100;

    CPowerControlServiceFennel(const char* name, CObject* parent);
    ~CPowerControlServiceFennel() override;

    int PowerControl(uint32_t domain, bool on) override;
    int GetPowerStatus(uint32_t domain) override;
    void Resume() override;
    int RegisterDomainClientPriv(uint32_t domain, bool add) override;

    // The warp domain is refused until its processor's driver is attached.
    void WarpProcessorSet(CWarpProcessor* warp) { m_warp = warp; }
    uint32_t PowerUps() const { return m_powerUps; }
    uint32_t PowerDowns() const { return m_powerDowns; }
    uint32_t Clients(uint32_t domain) const {
        return domain < kPowerDomainCount ? m_clients[domain] : 0;
    }

private:
    // Under the lock.
    int Switch(uint32_t domain, bool on);
    bool WaitFor(uint32_t domain, bool on);

    uint8_t m_state[kPowerDomainCount];
    uint32_t m_clients[kPowerDomainCount] = {};
    kfx::os::ResourceId m_lock = 0;
    uint32_t m_powerUps = 0;
    uint32_t m_powerDowns = 0;
    CWarpProcessor* m_warp = nullptr;
};
