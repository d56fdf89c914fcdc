#pragma once

// The projector module's temperature and status monitor. The camera cannot reach it on a bus of its
// own: every access is an I2C request that the always-on coprocessor serves over the
// motion-capture link, at device address 0x33.

#include <cstddef>
#include <cstdint>

#include "kfx/core/CObject.h"

// The coprocessor's I2C request service as the monitor uses it; implemented by the motion-capture
// link. Each call waits for the coprocessor's answer and gives 0 on success.
class ProjectorMonitorLink {
public:
    virtual int MonitorRead(uint8_t device, uint8_t reg, uint8_t* buffer, size_t length) = 0;
    virtual int MonitorWrite(uint8_t device, uint8_t reg, uint8_t value) = 0;

protected:
    ~ProjectorMonitorLink() = default;
};

class CWombat : public CObject {
public:
    static constexpr uint8_t kAddress = 0x33;
    static constexpr uint16_t kId = 0x740E;
    static constexpr int kNoTemperature = -999;

    // A driver whenever the link exists; it counts as present once the chip gave its id.
    static CWombat* IsAttached(ProjectorMonitorLink* link, const char* name, CObject* parent);

    CWombat(const char* name, CObject* parent, ProjectorMonitorLink& link, bool present);

    // Degrees C. With `noWait`, the result of the conversion started by the previous call, and a
    // new one started; otherwise a conversion waited for, at most 20 ms. kNoTemperature when the
    // chip cannot be reached or never finishes.
    int GetTemperature(bool noWait);
    // Register 0x24, or -1 when the chip is absent or the read fails.
    int Status();
    bool Present() const { return m_present; }
    uint64_t SpecialFn(uint64_t command, uint64_t b, uint64_t c, uint64_t d) override;

    // The conversion of a raw result with the chip's calibration offset.
    static int Degrees(uint8_t raw, uint8_t offset);

private:
    bool Reachable();
    int Fail(int line);

    ProjectorMonitorLink& m_link;
    bool m_present;
    uint8_t m_offset = 0xFF;
    uint64_t m_startUs = 0;
};
