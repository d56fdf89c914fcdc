#include "camera/illumination/projector/CWombat.h"

#include "camera/common/util/isp_clock.h"
#include "kfx/core/CLogger.h"
#include "kfx/os/kernel.h"

namespace {
constexpr uint8_t kIdReg = 0x00;
constexpr uint8_t kCalibration = 0x0F;
constexpr uint8_t kStatus = 0x24;
constexpr uint8_t kTemperature = 0x32;
constexpr uint8_t kStart = 0x80;
constexpr uint8_t kBusy = 0x40;
constexpr int kPolls = 20;

bool ReadId(ProjectorMonitorLink& link) {
    uint8_t id[2] = {};
    if (link.MonitorRead(CWombat::kAddress, kIdReg, id, 2) != 0)
        return false;
    return (id[0] | id[1] << 8) == CWombat::kId;
}
}  // namespace

CWombat* CWombat::IsAttached(ProjectorMonitorLink* link, const char* name, CObject* parent) {
    if (link == nullptr) {
        CLogger::Print("YG not detected.\n");
        return nullptr;
    }
    const bool present = ReadId(*link);
    auto* driver = new CWombat(name, parent, *link, present);
    if (present)
        driver->GetTemperature(true);
    return driver;
}

CWombat::CWombat(const char* name, CObject* parent, ProjectorMonitorLink& link, bool present)
    : CObject(name, parent), m_link(link), m_present(present) {}

int CWombat::Degrees(uint8_t raw, uint8_t offset) {
    return static_cast<int>((static_cast<int>(raw & 0x3F) - static_cast<int>(offset)) * 2.58 +
                            30.0);
}

bool CWombat::Reachable() {
    if (!m_present)
        m_present = ReadId(m_link);
    return m_present;
}

int CWombat::Fail(int line) {
    if (DbgLevelGet() >= 10)
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "Cannot access wombat (%d). %d\n", line,
                       m_present ? 1 : 0);
    return kNoTemperature;
}

int CWombat::GetTemperature(bool noWait) {
    if (!Reachable())
        return Fail(__LINE__);
    while (m_offset == 0xFF) {
        uint8_t calibration = 0;
        if (m_link.MonitorRead(kAddress, kCalibration, &calibration, 1) != 0)
            return Fail(__LINE__);
        m_offset = calibration & 0x3F;
    }
    if (noWait) {
        uint8_t raw = 0;
        if (m_link.MonitorRead(kAddress, kTemperature, &raw, 1) != 0)
            return Fail(__LINE__);
        const bool busy = (raw & kBusy) != 0;
        if (busy && DbgLevelGet() >= 10)
            CLogger::Error("WRN: ", __FILE_NAME__, __LINE__,
                           "YG temperature read BUSY. %02x (started @%llu - %d)\n", raw,
                           static_cast<unsigned long long>(m_startUs), 0);
        if (m_link.MonitorWrite(kAddress, kTemperature, kStart) != 0)
            return Fail(__LINE__);
        m_startUs = IspTimeCodeGet() / 6;
        // A conversion that had not finished has no result yet.
        return busy ? kNoTemperature : Degrees(raw, m_offset);
    }
    if (m_link.MonitorWrite(kAddress, kTemperature, kStart) != 0)
        return Fail(__LINE__);
    m_startUs = IspTimeCodeGet() / 6;
    uint8_t raw = 0;
    for (int poll = 0; poll < kPolls; poll++) {
        kfx::os::TaskDelay(1);
        if (m_link.MonitorRead(kAddress, kTemperature, &raw, 1) != 0)
            return Fail(__LINE__);
        if ((raw & kBusy) == 0)
            return Degrees(raw, m_offset);
    }
    if (DbgLevelGet() >= 10)
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                       "YG temperature read timeout. %02x (started @%llu %llu - %d)\n", raw,
                       static_cast<unsigned long long>(m_startUs),
                       static_cast<unsigned long long>(IspTimeCodeGet() / 6), kPolls);
    return kNoTemperature;
}

int CWombat::Status() {
    uint8_t status = 0;
    if (!Reachable() || m_link.MonitorRead(kAddress, kStatus, &status, 1) != 0)
        return -1;
    return status;
}

uint64_t CWombat::SpecialFn(uint64_t command, uint64_t b, uint64_t c, uint64_t) {
    if (command == 1 && b == 4) {
        const int status = Status();
        CLogger::Print("WOMBAT status: %02x\n", static_cast<unsigned>(status) & 0xFF);
        return static_cast<uint64_t>(static_cast<int64_t>(status));
    }
    if (command == 1 && b == 5) {
        const int degrees = GetTemperature(c != 1);
        CLogger::Print("WOMBAT temp: %d C.\n", degrees);
        return static_cast<uint64_t>(static_cast<int64_t>(degrees));
    }
    if (command == 2 && Reachable()) {
        uint8_t bytes[32] = {};
        const size_t length = c < 32 ? static_cast<size_t>(c) : 32;
        m_link.MonitorRead(kAddress, static_cast<uint8_t>(b), bytes, length);
        CLogger::Print("WOMBAT read: %02x %02x %02x %02x\n", bytes[0], bytes[1], bytes[2],
                       bytes[3]);
    } else if (command == 3 && Reachable()) {
        m_link.MonitorWrite(kAddress, static_cast<uint8_t>(b), static_cast<uint8_t>(c));
    }
    return 0;
}
