#include "camera/drivers/POWER/CCD3710.h"

#include "camera/bases/CImageSensor/sensor_board.h"
#include "camera/drivers/I2C/CSMBusController.h"
#include "camera/drivers/POWER/krav_settings.h"
#include "kfx/core/CLogger.h"
#include "kfx/core/log.h"
#include "kfx/os/kernel.h"

namespace {

constexpr uint8_t kId = 0x00;
constexpr uint8_t kVposMax = 0x1E;
constexpr uint8_t kVposCode = 0x1F;
constexpr uint8_t kVnegMax = 0x23;
constexpr uint8_t kVnegCode = 0x25;
constexpr uint8_t kSetup = 0x27;
constexpr uint8_t kEnables = 0x28;
constexpr uint8_t kFaults = 0x43;
constexpr uint8_t kMode = 0x4A;
constexpr uint8_t kUnlock = 0x50;
constexpr uint8_t kVposEnable = 0x80;
constexpr uint8_t kVnegEnable = 0x40;
constexpr uint32_t kTimeout = 10;
constexpr int kSettleMs = 20;
// The debug codes of the VNEG ramp, without and with a starting code.
constexpr uint64_t kRampCode = 0xCA1B;
constexpr uint64_t kPresetRampCode = 0xCA1BBEEF;
constexpr int kRampStepMs = 10;
// The time-of-flight camera's interrupt line: low when the transmitter trips.
constexpr uint32_t kRampWatchGpio = 43;

}  // namespace

CCD3710::CCD3710(const char* name, CObject* parent, CSMBusController* bus)
    : CDeviceDriverPeripheral(name, parent, DeviceId{kAddress}), m_smb(bus) {
    BusAttach(bus);
    Reset();
}

int CCD3710::ReadRegister(uint8_t reg, uint8_t* data, size_t length) {
    return m_smb != nullptr ? m_smb->Read(kAddress, &reg, 1, data, length, kTimeout) : SMB_FAILED;
}

int CCD3710::WriteRegister(uint8_t reg, const uint8_t* data, size_t length) {
    return m_smb != nullptr ? m_smb->Write(kAddress, &reg, 1, data, length, kTimeout) : SMB_FAILED;
}

int CCD3710::Reset() {
    uint8_t id[2] = {};
    ReadRegister(kId, id, 2);
    if (m_smb != nullptr) {
        m_smb->ErrorCountAdjust(-1);  // The first read after power-up may go unanswered.
    }
    kfx::os::TaskDelay(kSettleMs);
    if (ReadRegister(kId, id, 2) == SMB_OK) {
        CLogger::Print("CD3710 KRAV %s %02x%02x\n", Name(), id[0], id[1]);
    } else {
        KFX_WARN("CD3710 KRAV %s not detected!", Name());
    }
    const uint8_t setup[] = {0xFF, 0x3F};
    WriteRegister(kSetup, setup, 2);
    for (uint8_t key : krav_settings::kUnlockSequence) {
        WriteRegister(kUnlock, &key, 1);
    }
    const uint8_t mode = 0x02;
    WriteRegister(kMode, &mode, 1);
    WriteRegister(kUnlock, &krav_settings::kLockValue, 1);
    const uint8_t clear[] = {0xFF, 0xFF};
    WriteRegister(kFaults, clear, 2);
    ReadRegister(kVposMax, &m_vposMax, 1);
    ReadRegister(kVnegMax, m_vnegMax.data(), 2);
    ReadRegister(kVnegCode, m_vnegSetting.data(), 2);
    ReadRegister(kEnables, &m_enables, 1);
    m_vposLevel = 0;
    m_vnegLevel = 0;
    return 0;
}

uint8_t CCD3710::PositiveCode(float mv, uint8_t maximum) {
    const int code = mv <= 4750.0f ? 0 : static_cast<int>((mv - 4750.0f) / 50.0f);
    return static_cast<uint8_t>(code > maximum ? maximum : code);
}

uint16_t CCD3710::NegativeCode(float mv, uint16_t maximum) {
    const float below = -16250.0f - mv;
    const int code = mv > -16250.0f ? 0 : static_cast<int>(below / 20.0f);
    return static_cast<uint16_t>(code > maximum ? maximum : code);
}

int CCD3710::SetVoutLevel(uint32_t output, float mv) {
    if (output == 4) {
        if (mv == m_vposLevel) {
            return 1;
        }
        const uint8_t code = PositiveCode(mv, m_vposMax);
        const uint8_t enables = m_enables | kVposEnable;
        if (WriteRegister(kVposCode, &code, 1) != SMB_OK ||
            WriteRegister(kEnables, &enables, 1) != SMB_OK) {
            KFX_ERROR("%s SetVPOSLevel failed", Name());
            return 0;
        }
        m_vposCode = code;
        m_enables = enables;
        m_vposLevel = mv;
        return 1;
    }
    if (output == 5) {
        const auto maximum = static_cast<uint16_t>((m_vnegMax[0] << 8 | m_vnegMax[1]) & 0x1FF);
        const uint16_t code = NegativeCode(mv, maximum);
        std::array<uint8_t, 2> setting = m_vnegSetting;
        setting[0] = static_cast<uint8_t>((setting[0] & ~1u) | (code >> 8 & 1));
        setting[1] = static_cast<uint8_t>(code);
        const uint8_t enables = m_enables | kVnegEnable;
        if (WriteRegister(kVnegCode, setting.data(), 2) != SMB_OK ||
            WriteRegister(kEnables, &enables, 1) != SMB_OK) {
            KFX_ERROR("%s SetVNEGLevel failed", Name());
            return 0;
        }
        m_vnegSetting = setting;
        m_enables = enables;
        m_vnegLevel = mv;
        return 1;
    }
    return 0;
}

void CCD3710::VnegRamp(uint32_t endCode, uint32_t step, bool preset, uint32_t presetCode) {
    const uint8_t enableAll = 0x7F;
    WriteRegister(kEnables, &enableAll, 1);
    if (preset) {
        const uint8_t start[] = {static_cast<uint8_t>(presetCode >> 8 & 1),
                                 static_cast<uint8_t>(-static_cast<int>(presetCode & 0xFF))};
        WriteRegister(kVnegCode, start, 2);
    }
    uint8_t value[2] = {};
    ReadRegister(kVnegCode, value, 2);
    CLogger::Print("CD3710 init val: %02x%02x\n", value[0], value[1]);
    uint32_t code = (value[0] & 1u) << 8 | value[1];
    step = step == 0 ? 1 : step;
    while (code < endCode) {
        kfx::os::TaskDelay(kRampStepMs);
        uint8_t faults[3] = {};
        ReadRegister(kFaults, faults, 3);
        const bool lineLow = CSensorBoard::instance != nullptr &&
                             CSensorBoard::instance->GpioRead(kRampWatchGpio) == 0;
        if (lineLow || faults[0] != 0 || faults[1] != 0 || faults[2] != 0) {
            KFX_ERROR("%s ramp up failed @ %x %02x%02x%02x\n", Name(), code, faults[0], faults[1],
                      faults[2]);
            break;
        }
        if (code + step > endCode) {
            break;
        }
        code += step;
        const uint8_t next[] = {static_cast<uint8_t>(code >> 8 & 1), static_cast<uint8_t>(code)};
        WriteRegister(kVnegCode, next, 2);
        CLogger::Print("CD3710 DAC: %02x%02x\n", next[0], next[1]);
        CLogger::Print("%s ramp up @ %x %02x%02x%02x\n", Name(), code, faults[0], faults[1],
                       faults[2]);
    }
    ReadRegister(kVnegCode, value, 2);
    CLogger::Print("CD3710 end val: %02x%02x\n", value[0], value[1]);
    if (code >= endCode) {
        return;
    }
    // Short of the end: the chip's registers, for the record.
    uint8_t dump[104] = {};
    ReadRegister(0x00, dump, 50);
    ReadRegister(0x32, dump + 50, 48);
    CLogger::Print("CD3710 reg dump:\n");
    for (size_t line = 0; line < 13; line++) {
        const uint8_t* b = dump + 8 * line;
        CLogger::Print("    0x%04x: %02x %02x %02x %02x %02x %02x %02x %02x\n",
                       static_cast<unsigned>(8 * line), b[0], b[1], b[2], b[3], b[4], b[5], b[6],
                       b[7]);
    }
}

uint64_t CCD3710::SpecialFn(uint64_t code, uint64_t a, uint64_t b, uint64_t c) {
    if (code == 0) {
        uint8_t faults[3] = {};
        uint8_t vneg[2] = {};
        uint8_t vpos[2] = {};
        uint8_t enables = 0;
        ReadRegister(kFaults, faults, 3);
        ReadRegister(kVnegCode, vneg, 2);
        ReadRegister(kVposCode, vpos, 2);
        ReadRegister(kEnables, &enables, 1);
        CLogger::Print("%s KRAV State: %02x%02x%02x\n", Name(), faults[0], faults[1], faults[2]);
        CLogger::Print("%s KRAV Outputs: %02x%02x %02x%02x %02x\n", Name(), vneg[0], vneg[1],
                       vpos[0], vpos[1], enables);
    } else if (code == 0xDAC) {
        Reset();
    } else if (code == kRampCode || code == kPresetRampCode) {
        VnegRamp(static_cast<uint32_t>(a), static_cast<uint32_t>(b), code == kPresetRampCode,
                 static_cast<uint32_t>(c));
    }
    return 0;
}
