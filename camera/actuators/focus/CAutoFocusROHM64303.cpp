// The ROHM64303: probe, reset, the code write, park and wake, and the two-sensor position read.
#include "camera/actuators/focus/CAutoFocusROHM64303.h"

#include <cstring>

#include "camera/drivers/I2C/CSMBusController.h"
#include "kfx/core/CLogger.h"
#include "kfx/core/log.h"
#include "kfx/rtxc/rtxc.h"

using namespace rohm_aps;

namespace {

// Drives the chip by codes and reads the lens height back through two sensor readings. IsAttached
// finds the chip on the bus, builds the driver and runs Reset, which decides whether the silicon
// is supported. Standby, StandbyToInfinity and UpdateZGravity record a code in the driver's state
// and then send it with DriveWrite. On the read side, APSTriggerPositionRead fills m_sensorBlock
// in the background and APSGetPosition decodes that block later, so the two must alternate.
// Heights depend on the tables that APSCalibrationDataSet builds, so calibration has to arrive
// before the first position is used.
constexpr uint8_t kVersion[2] = {0x00, 0x03};
constexpr uint16_t kOn = 0x0101;
constexpr uint16_t kRunning = 0x0301;
constexpr size_t kShortRead = 3;
constexpr size_t kLongRead = 5;

// A 12-bit reading sign-extended from bit 11.
int16_t SignExtend12(int value) {
    // 0x7FF stays 2047, 0x800 becomes -2048 and 0xFFF becomes -1.
    return static_cast<int16_t>((value & 0x800) != 0 ? value - 0x1000 : value);
}

}  // namespace

CAutoFocusROHM64303::CAutoFocusROHM64303(const char* name, CObject* parent, CSMBusController* bus)
    : CAutoFocusRohmAps(name, parent, bus) {}

CAutoFocusROHM64303::~CAutoFocusROHM64303() {
    Standby(true);
}

// The chip answers at its sensor port, is switched on, and names its silicon at the control
// port. The reset runs here: a failed one is logged and the driver is kept.
CAutoFocusDevice* CAutoFocusROHM64303::IsAttached(CSMBusController* bus, const char* name,
                                                  CObject* parent, const sCImageSensorInfo*,
                                                  unsigned long) {
    if (bus == nullptr) {
        return nullptr;
    }
    uint8_t bytes[2] = {};
    if (bus->Read(kSensorAddress, nullptr, 0, bytes, sizeof bytes, kBusTimeout) != SMB_OK) {
        // An empty socket is an ordinary outcome of probing, so the bus error count is lowered by
        // one for this read. The later failures leave the count as it is.
        bus->ErrorCountAdjust(-1);
        return nullptr;
    }
    // The first byte is the register and the other two its value, hence the split into wake and
    // wake + 1 in the write.
    const uint8_t wake[3] = {kModeRegister, 0x01, 0x00};
    if (bus->Write(kControlAddress, wake, 1, wake + 1, 2, kBusTimeout) != SMB_OK) {
        return nullptr;
    }
    KS_delay(0, 10);
    if (bus->Read(kControlAddress, &kIdentityRegister, 1, bytes, sizeof bytes, kBusTimeout) !=
            SMB_OK ||
        std::memcmp(bytes, kVersion, sizeof bytes) != 0) {
        return nullptr;
    }
    auto* driver = new CAutoFocusROHM64303(name, parent, bus);
    if (driver != nullptr && driver->Reset() != 0) {
        KFX_LINE_IF(driver->DbgLevelGet(), kDbgLevelError, "ERR: ", "%s: Init failed\n",
                    driver->Name());
    }
    return driver;
}

int CAutoFocusROHM64303::Reset() {
    // Mode zero goes out on its own and is given time to settle before the chip is switched on
    // again; queued together, the two writes would leave no pause between them.
    Queue(kModeRegister, 0x0000);
    Trigger();
    KS_delay(0, 20);
    Queue(kModeRegister, kOn);
    Trigger();
    uint8_t version[2] = {};
    const int status = RegisterRead(kControlAddress, &kIdentityRegister, 1, version, 2);
    // An unreadable version and a wrong one both mark the device deprecated and skip the setup
    // writes. Only the failed read also makes Reset return an error, so a wrong version is not
    // logged as a failed init.
    m_deprecated = status != SMB_OK || std::memcmp(version, kVersion, sizeof version) != 0;
    if (m_deprecated) {
        DeprecatedReport();
    } else {
        static constexpr struct {
            uint8_t reg;
            uint16_t value;
        } kSetup[] = {{kModeRegister, kRunning},
                      {0x17, 0x0216},
                      {0x35, 0x0000},
                      {0x34, 0x0000},
                      {0x06, 0x027D},
                      {0x03, 0x0400},
                      {0x14, 0x0050},
                      {0x15, 0x0050}};
        for (const auto& w : kSetup) {
            Queue(w.reg, w.value);
        }
        Trigger();
    }
    m_coilReadCounter = 0;
    m_resetStatus = static_cast<uint16_t>(status != SMB_OK);
    return status;
}

void CAutoFocusROHM64303::DriveQueue(uint16_t code) {
    // The high byte goes first: code 600 is 0x0258 and is sent as 0x02, 0x58.
    const uint8_t bytes[2] = {static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code)};
    if (CSMBusController* bus = Bus()) {
        bus->EnqueueWrite(kControlAddress, &kDriveRegister, 1, bytes, 2, kBusTimeout);
    }
}

void CAutoFocusROHM64303::DeprecatedReport() const {
    CLogger::Print("ERROR: deprecated hardware.  This device is not supported \n");
}

int CAutoFocusROHM64303::Standby(bool enter) {
    if (!enter) {
        m_driverState = kDriverActive;
        return 0;
    }
    if (m_driverState == kDriverStandby) {
        return 0;
    }
    // The coil is released only if it carries current, and with focus disabled the fixed position
    // stays driven. Either way the state becomes standby, so a second call does nothing.
    if (m_focusEnabled && m_currentDac != kZeroCurrent) {
        m_rawActuatorValue = kZeroCurrent;
        DriveWrite(kZeroCurrent);
    }
    if (m_focusEnabled) {
        m_currentDac = kZeroCurrent;
    }
    m_driverState = kDriverStandby;
    return 0;
}

void CAutoFocusROHM64303::FocusLimitsSet(uint16_t minimum, uint16_t maximum) {
    // Callers give limits at half the code resolution: 300 becomes code 600. A minimum of 0
    // becomes code 1, which FocusLimitsGet still reports as 0 after halving. A maximum of 1023 or
    // more stops at 2046.
    m_minPosition = minimum == 0 ? 1 : CodeClamp(minimum * 2);
    m_maxPosition = static_cast<uint16_t>(maximum * 2 < 2046 ? maximum * 2 : 2046);
    m_dacLimits[0] = m_minPosition;
    m_dacLimits[1] = m_maxPosition;
}

void CAutoFocusROHM64303::FocusLimitsGet(uint16_t* minimum, uint16_t* maximum) const {
    *minimum = m_minPosition / 2;
    *maximum = m_maxPosition / 2;
}

int CAutoFocusROHM64303::StandbyToInfinity(uint32_t* delay) {
    *delay = 1000000;
    // A return of 0 means a move to the lower limit was written; 1 means it was not, as here,
    // where the fixed position is sent instead.
    if (!m_focusEnabled) {
        DriveWrite(m_fixedPosition);
        return 1;
    }
    if (m_logicalTarget == m_minPosition) {
        return 1;
    }
    m_currentDac = m_logicalTarget = m_minPosition;
    m_rawActuatorValue = static_cast<int16_t>(m_minPosition);
    DriveWrite(m_minPosition);
    return 0;
}

// The window is kept for the callers that read it; a logical target is written as it stands.
int CAutoFocusROHM64303::UpdateZGravity(float g, bool apply) {
    if (!m_focusEnabled || g == m_currentGravityZ) {
        return 0;
    }
    GravityWindowCompute(g);
    if (apply && m_logicalTarget != m_currentDac) {
        m_currentDac = m_logicalTarget;
        m_rawActuatorValue = static_cast<int16_t>(m_logicalTarget);
        DriveWrite(m_logicalTarget);
    }
    m_currentGravityZ = g;
    return 0;
}

// Three bytes hold the two 12-bit readings; the longer read adds the coil word.
void CAutoFocusROHM64303::APSTriggerPositionRead() {
    CSMBusController* bus = Bus();
    if (bus == nullptr) {
        return;
    }
    size_t length = kShortRead;
    // With a period of 1000, 999 calls fetch three bytes and the next one five.
    if (++m_coilReadCounter >= kCoilReadPeriod) {
        m_coilReadCounter = 0;
        length = kLongRead;
    }
    bus->ReadAsync(kSensorAddress, nullptr, 0, m_sensorBlock, length, m_readDone, kBusTimeout);
}

void CAutoFocusROHM64303::ApsGetRawSensorMeasurement(short* west, short* east, int* coil,
                                                     bool refresh) {
    if (refresh) {
        RegisterRead(kSensorAddress, nullptr, 0, m_sensorBlock, kLongRead);
    }
    // The middle byte is shared, its upper half ending west and its lower half starting east:
    // 0x12, 0x34, 0x56 give 0x123 and 0x456.
    const uint8_t* b = m_sensorBlock;
    *west = SignExtend12(b[0] << 4 | b[1] >> 4);
    *east = SignExtend12((b[1] & 0x0F) << 8 | b[2]);
    if (coil != nullptr) {
        *coil = m_coilWord;
    }
}

void CAutoFocusROHM64303::APSGetPosition(int* z, int, int, float, bool refresh) {
    short w = 0;
    short e = 0;
    ApsGetRawSensorMeasurement(&w, &e, nullptr, refresh);
    *z = rohm64303::Position(m_cal.west, m_westTables, m_cal.east, m_eastTables, w, e);
    m_aps.lastPosition = *z;
}

void CAutoFocusROHM64303::APSCalibrationDataSet(const sApsCalData* data) {
    m_cal = *data;
    CLogger::Print("CAutoFocusROHM64303::APSCalibrationDataSet \n ");
    // The tables are derived from the copy in m_cal and used together with it, so they must be
    // rebuilt whenever m_cal changes.
    rohm64303::TablesBuild(m_cal.west, &m_westTables);
    rohm64303::TablesBuild(m_cal.east, &m_eastTables);
}

void CAutoFocusROHM64303::Info() const {
    CAutoFocusDevice::Info();
    const InfoOutputter out = InfoOut();
    out("  deprecated hardware = %s\n", m_deprecated ? "YES" : "NO");
    out("  raw actuator value = %d, logical target = %u\n", m_rawActuatorValue, m_logicalTarget);
    out("  focus enabled = %u, fixed position = %u\n", m_focusEnabled, m_fixedPosition);
    out("  gravity limits inf/mac = %u, %u\n", m_gravityWindow[0], m_gravityWindow[1]);
}
