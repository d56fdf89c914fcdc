#include "camera/drivers/GPIO/CGPIODriverMerlin.h"

#include "camera/common/util/isp_clock.h"
#include "camera/drivers/I2C/CSpmiController.h"
#include "camera/drivers/I2C/merlin_settings.h"
#include "kfx/core/CLogger.h"
#include "kfx/core/log.h"
#include "kfx/memory/CMMU.h"
#include "kfx/os/kernel.h"

namespace {

constexpr uint16_t kRevision = 0x0000;
constexpr uint16_t kTrim = 0x0001;
constexpr uint16_t kAlive = 0x0103;
constexpr uint16_t kTestMode = 0x0190;
constexpr uint16_t kTestModeEnd = 0x9000;
constexpr uint16_t kIdleControl = 0x120C;
constexpr uint16_t kActiveRequest = 0x1401;
constexpr uint16_t kClockEnable = 0x1F04;
constexpr uint16_t kClockConfig = 0x1F00;
constexpr uint16_t kGpioConfig = 0x1D00;
constexpr uint16_t kInputLow = 0x1DC2;
constexpr uint16_t kInputHigh = 0x1DC3;
constexpr uint16_t kInterruptClearLow = 0x1DC0;
constexpr uint16_t kInterruptClearHigh = 0x1DC1;
constexpr uint16_t kAdcChannel = 0x4000;
constexpr uint16_t kAdcResult = 0x4001;
constexpr uint16_t kAdcTemperatureOffset = 0x4064;
constexpr uint16_t kAdcMode = 0x4085;
constexpr uint16_t kAdcStatus = 0x408A;
constexpr int kAdcPolls = 6;
constexpr uint8_t kInputControlLimit = 63;
// The most channels one debug request reads.
constexpr uint64_t kAdcListMax = 256;

float Seconds() {
    return ClockToSecondConvert(static_cast<uint32_t>(IspTimeCodeGet()));
}

bool IsGpio(uint32_t pin) {
    return pin >= 4 && pin <= 16;
}

uint16_t ControlRegister(uint32_t pin) {
    if (pin < 4) {
        return static_cast<uint16_t>(kClockConfig + pin);
    }
    if (pin <= 16) {
        return static_cast<uint16_t>(kGpioConfig + 1 + 3 * (pin - 4));
    }
    if (pin <= 27) {
        return static_cast<uint16_t>(0x1200 + (pin - 17));
    }
    constexpr uint16_t kEnables[] = {0x120C, 0x120B, 0x120D, 0x120E};
    return kEnables[pin - 28];
}

uint16_t ConfigRegister(uint32_t pin) {
    return IsGpio(pin) ? static_cast<uint16_t>(kGpioConfig + 3 * (pin - 4)) : ControlRegister(pin);
}

uint16_t SlotRegister(uint32_t pin) {
    if (pin <= 16) {
        return static_cast<uint16_t>(0x126E + (pin - 4));
    }
    if (pin <= 27) {
        return static_cast<uint16_t>(0x1261 + (pin - 17));
    }
    constexpr uint16_t kSlots[] = {0x126D, 0x126C, 0x127B, 0x127C};
    return kSlots[pin - 28];
}

struct sConversion {
    float gain;
    float offset;
    const char* unit;
    bool temperature;
};

bool ConversionOf(uint32_t channel, sConversion* c) {
    const auto in = [channel](std::initializer_list<uint32_t> list) {
        for (uint32_t v : list) {
            if (v == channel) {
                return true;
            }
        }
        return false;
    };
    if (in({0, 1, 4, 5, 6, 18, 20, 22, 24, 26, 28, 30, 38, 50, 153})) {
        *c = {1.221f, 0, "mV", false};
    } else if (in({2, 3, 32, 34, 36})) {
        *c = {0.366f, 0, "mV", false};
    } else if ((channel >= 88 && channel <= 93) || (channel >= 112 && channel <= 116)) {
        *c = {-0.0894f, 100.0f, "C", true};
    } else if (in({19, 21, 23})) {
        *c = {26.862f, 0, "mA", false};
    } else if (in({25, 27, 29, 31})) {
        *c = {131.868f, 0, "mA", false};
    } else if (in({33, 35})) {
        *c = {110.37f, 0, "mA", false};
    } else if (channel == 37) {
        *c = {33.86f, 0, "mA", false};
    } else if (channel == 39) {
        *c = {48.84f, 0, "mA", false};
    } else if (channel == 154 || channel == 155) {
        *c = {53.67f, 0, "mA", false};
    } else {
        return false;
    }
    return true;
}

}  // namespace

CGPIODriverMerlin::CGPIODriverMerlin(const char* name, CObject* parent, CSpmiController* spmi)
    : CGPIODriver(name, parent, DeviceId{kSlave}, kPinCount), m_spmi(spmi) {}

CGPIODriverMerlin::~CGPIODriverMerlin() = default;

int CGPIODriverMerlin::SpmiByteRead(uint16_t reg, uint8_t& value, uint32_t timeout) {
    if (m_spmi == nullptr) {
        return 1;
    }
    const uint8_t address[] = {static_cast<uint8_t>(reg >> 8), static_cast<uint8_t>(reg)};
    uint8_t read = 0;
    const int status = m_spmi->Read(kSlave, address, 2, &read, 1, timeout);
    if (status == 0) {
        value = read;
    }
    return status;
}

int CGPIODriverMerlin::SpmiByteWrite(uint16_t reg, uint8_t value) {
    return m_spmi != nullptr ? m_spmi->Write(kSlave, reg, value, 0) : 1;
}

bool CGPIODriverMerlin::IsReady() {
    uint8_t alive = 0;
    return SpmiByteRead(kAlive, alive) == 0 && alive != 0;
}

int CGPIODriverMerlin::Initialize(bool alreadyOn) {
    if (m_spmi == nullptr) {
        return 1;
    }
    m_spmi->ExternalInterruptEnable(0, false);
    CSemaphore wake;
    int result = 0;
    const auto failed = [&result](int status) {
        if (result == 0 && status != 0) {
            result = status;
        }
        return status != 0;
    };
    CLogger::Print("%s: %s TS: %f MERLIN to idle\n", Name(), "Initialize",
                   static_cast<double>(Seconds()));
    if (alreadyOn) {
        CLogger::Print("%s: %s: Already ON, skip RESET to IDLE wait\n", Name(), "Initialize");
    } else {
        m_spmi->ExternalInterruptSemaRegister(kSlave, kIdleInterrupt, wake.Id());
        if (wake.Wait(kIdleWaitTicks) != 0) {
            KFX_ERROR("%s: %s Wait for idle state timeout!", Name(), "Initialize");
            result = 2;
        }
    }
    if (result == 0 && !failed(SpmiByteWrite(kIdleControl, 3))) {
        kfx::os::TaskDelay(1);
        uint8_t pause = 0;
        if (!failed(SpmiByteRead(kAlive, pause))) {
            m_spmi->SetClockPause(kSlave, pause);
        }
    }
    if (result == 0 && !failed(SpmiByteRead(kRevision, m_revision))) {
        CLogger::Print("%s: %s MERLIN %s chip rev code %#zx\n", Name(), "Initialize",
                       IsB0() ? "B0" : "A0", static_cast<size_t>(m_revision));
    }
    uint8_t request = 0;
    if (result == 0 && !failed(SpmiByteRead(kActiveRequest, request))) {
        if (request != 0) {
            m_spmi->ExternalInterruptSemaRegister(kSlave, kActiveInterrupt, wake.Id());
            CLogger::Print("%s: %s TS: %f Setting MERLIN to active\n", Name(), "Initialize",
                           static_cast<double>(Seconds()));
            if (!failed(SpmiByteWrite(kActiveRequest, 0)) && wake.Wait(kActiveWaitTicks) != 0) {
                KFX_ERROR("%s: %s Wait for active state timeout!", Name(), "Initialize");
                result = 2;
            }
        } else {
            CLogger::Print("%s: %s: Already ACTIVE, skip IDLE to ACTIVE wait\n", Name(),
                           "Initialize");
        }
    }
    if (result == 0) {
        for (uint32_t pin = 0; pin < kPinCount; pin++) {
            SpmiByteRead(ControlRegister(pin), m_control[pin]);
            SpmiByteRead(ConfigRegister(pin), m_config[pin]);
        }
        if (!failed(SpmiByteRead(kTrim, m_trim))) {
            CLogger::Print("%s: %s MERLIN OTP trim value - 0x%x\n", Name(), "Initialize", m_trim);
        }
    }
    m_spmi->ExternalInterruptSemaUnregister(kIdleInterrupt, wake.Id());
    m_spmi->ExternalInterruptSemaUnregister(kActiveInterrupt, wake.Id());
    return result;
}

int CGPIODriverMerlin::GpioSet(uint32_t pin, bool on) {
    if (!IsPinValid(pin)) {
        return 0;
    }
    int status = 0;
    if (pin < 4) {
        uint8_t enables = 0;
        status = SpmiByteRead(kClockEnable, enables);
        if (status == 0) {
            const auto bit = static_cast<uint8_t>(1u << pin);
            status = SpmiByteWrite(kClockEnable, on ? enables | bit : enables & ~bit);
        }
    } else if (pin <= 16) {
        m_control[pin] = static_cast<uint8_t>(on ? m_control[pin] | 1 : m_control[pin] & ~1);
        status = SpmiByteWrite(ControlRegister(pin), m_control[pin]);
    } else {
        status = SpmiByteWrite(ControlRegister(pin), on ? 1 : 0);
    }
    return status == 0 ? 1 : 0;
}

int CGPIODriverMerlin::GpioRead(uint32_t pin) {
    if (!IsPinValid(pin)) {
        return -1;
    }
    uint8_t value = 0;
    if (pin < 4) {
        return SpmiByteRead(kClockEnable, value) == 0 ? (value >> pin & 1) : -1;
    }
    if (IsGpio(pin) && m_control[pin] <= kInputControlLimit) {
        const uint16_t reg = pin <= 11 ? kInputLow : kInputHigh;
        const uint32_t bit = pin <= 11 ? pin - 4 : pin - 12;
        return SpmiByteRead(reg, value) == 0 ? (value >> bit & 1) : -1;
    }
    return SpmiByteRead(ControlRegister(pin), value) == 0 ? (value & 1) : -1;
}

int CGPIODriverMerlin::Configure(uint32_t pin, gpioAttrib attributes) {
    if (!IsGpio(pin)) {
        return 1;
    }
    uint8_t control = 0;
    uint8_t config = 0;
    const uint32_t mode = attributes & 0x7;
    if (mode != 0) {
        uint8_t old = 0;
        SpmiByteRead(ControlRegister(pin), old);
        SpmiByteRead(ConfigRegister(pin), config);
        control = static_cast<uint8_t>((old & 1) | (mode == 1 ? 0x40 : mode == 4 ? 0x80 : 0x82));
    } else {
        SpmiByteRead(ConfigRegister(pin), config);
        switch (attributes & 0x1E00) {
        case 0x200:
            control = 0x08;
            break;
        case 0x400:
            control = 0x10;
            break;
        case 0x800:
            control = 0x18;
            break;
        case 0x1000:
            control = 0x20;
            break;
        default:
            control = 0;
            break;
        }
        control |= (attributes & 0x40) != 0 ? 0x04 : (attributes & 0x20) != 0 ? 0x02 : 0;
    }
    if ((attributes & 0x2000) != 0) {
        config |= 0x80;
    }
    m_control[pin] = control;
    m_config[pin] = config;
    SpmiByteWrite(ConfigRegister(pin), config);
    SpmiByteWrite(ControlRegister(pin), control);
    SpmiByteWrite(static_cast<uint16_t>(ControlRegister(pin) + 1), control);
    return 0;
}

int CGPIODriverMerlin::PowerOnOffSlotConfigure(uint32_t pin, uint32_t slot) {
    if (pin < 4 || pin >= kPinCount) {
        CLogger::Print("%s: %s: index %u is not POWERONOFF_SLOT configurable\n", Name(),
                       "PowerOnOffSlotConfigure", pin);
        return 1;
    }
    if (slot > 2) {
        CLogger::Print("%s: %s: SLOT_%u unsupported for index %u\n", Name(),
                       "PowerOnOffSlotConfigure", slot, pin);
        return 1;
    }
    if (slot == 2 && IsA0()) {
        CLogger::Print("%s: %s: SLOT_2 unsupported on MERLIN A0\n", Name(),
                       "PowerOnOffSlotConfigure");
        return 1;
    }
    constexpr uint32_t unlock = merlin_settings::kTestModeUnlock;
    const uint8_t address[] = {static_cast<uint8_t>(kTestMode >> 8),
                               static_cast<uint8_t>(kTestMode)};
    const uint8_t word[] = {static_cast<uint8_t>(unlock >> 24), static_cast<uint8_t>(unlock >> 16),
                            static_cast<uint8_t>(unlock >> 8), static_cast<uint8_t>(unlock)};
    const int unlocked = m_spmi != nullptr ? m_spmi->Write(kSlave, address, 2, word, 4, 10) : 1;
    int status = unlocked;
    if (unlocked != 0) {
        CLogger::Print("%s: %s: test mode enable failed\n", Name(), "PowerOnOffSlotConfigure");
    } else {
        status = SpmiByteWrite(SlotRegister(pin), static_cast<uint8_t>(slot));
    }
    SpmiByteWrite(kTestModeEnd, 0);
    return status;
}

uint8_t CGPIODriverMerlin::ClockDrvStrengthRegVal(uint32_t ma) const {
    if (IsA0()) {
        switch (ma) {
        case 1:
            return 3;
        case 2:
            return 2;
        case 4:
            return 1;
        case 8:
            return 0;
        default:
            KFX_ERROR("%s Merlin A0 does not support %imA drive strength, set to default 8mA",
                      Name(), ma);
            return 0;
        }
    }
    if (IsB0()) {
        switch (ma) {
        case 4:
            return 3;
        case 6:
            return 2;
        case 8:
            return 1;
        case 10:
            return 0;
        default:
            KFX_ERROR("%s Merlin B0 does not support %imA drive strength, set to default 8mA",
                      Name(), ma);
            return 1;
        }
    }
    KFX_ERROR("%s Unsupported chip revision %#zx", Name(), static_cast<size_t>(m_revision));
    return 0;
}

int CGPIODriverMerlin::ClockConfigure(uint32_t pin, bool enable, uint32_t ma) {
    if (pin > 3) {
        KFX_WARN("%s unable to set clk drive strength of %d", Name(), pin);
        return 1;
    }
    uint8_t config = 0;
    const int status = SpmiByteRead(static_cast<uint16_t>(kClockConfig + pin), config);
    if (status != 0) {
        return status;
    }
    uint8_t next = config;
    if (ma == 1 || ma == 2 || ma == 4 || ma == 8) {
        next = static_cast<uint8_t>((next & ~0x18) | (ClockDrvStrengthRegVal(ma) & 3) << 3);
    }
    next = static_cast<uint8_t>(enable ? next | 1 : next & ~1);
    if (next != config) {
        return SpmiByteWrite(static_cast<uint16_t>(kClockConfig + pin), next);
    }
    return 0;
}

uint16_t CGPIODriverMerlin::VoltageRegister(uint32_t pin) {
    return pin == 17 ? 0x2300 : static_cast<uint16_t>(0x6100 + 0x100 * (pin - 18));
}

uint8_t CGPIODriverMerlin::VoltageCode(uint32_t pin, int32_t mv) {
    if (pin == 17) {
        if (mv <= 1000) {
            return 0;
        }
        const int64_t above = int64_t{mv} * 1000 - 1'000'000;
        return above < 799'999 ? static_cast<uint8_t>(above / 3125) : 0xFF;
    }
    if (pin <= 24) {
        if (mv <= 1200) {
            return 0;
        }
        return mv < 3760 ? static_cast<uint8_t>((mv - 1200) / 10) : 0xFF;
    }
    if (mv <= 400) {
        return 0;
    }
    return mv > 1679 ? 0xFF : static_cast<uint8_t>((mv - 400) / 5);
}

int CGPIODriverMerlin::SetVoltage(uint32_t pin, int32_t millivolts) {
    if (pin < 17 || pin > 26) {
        KFX_WARN("%s unable to set voltage of %d", Name(), pin);
        return 0;
    }
    return SpmiByteWrite(VoltageRegister(pin), VoltageCode(pin, millivolts)) == 0 ? 1 : 0;
}

float CGPIODriverMerlin::GetOutputs(uint32_t channel, bool print) {
    const uint8_t offsetAddress[] = {static_cast<uint8_t>(kAdcTemperatureOffset >> 8),
                                     static_cast<uint8_t>(kAdcTemperatureOffset)};
    if (m_temperatureOffset == -1 && m_spmi != nullptr) {
        uint8_t bytes[2] = {};
        if (m_spmi->Read(kSlave, offsetAddress, 2, bytes, 2, 10) == 0) {
            m_temperatureOffset = bytes[0] << 8 | bytes[1];
        }
    }
    SpmiByteWrite(kAdcMode, 3);
    SpmiByteWrite(kAdcChannel, static_cast<uint8_t>(channel));
    bool ready = false;
    for (int poll = 0; poll < kAdcPolls && !ready; poll++) {
        uint8_t status = 0;
        ready = SpmiByteRead(kAdcStatus, status) == 0 && (status & 1) != 0;
        if (!ready) {
            kfx::os::TaskDelay(1);
        }
    }
    if (!ready) {
        KFX_ERROR("%s: ADC timeout on channel %d", Name(), channel);
        return 0.0f;
    }
    const uint8_t resultAddress[] = {static_cast<uint8_t>(kAdcResult >> 8),
                                     static_cast<uint8_t>(kAdcResult)};
    uint8_t bytes[2] = {};
    if (m_spmi == nullptr || m_spmi->Read(kSlave, resultAddress, 2, bytes, 2, 10) != 0) {
        return 0.0f;
    }
    if ((bytes[0] & 0x80) != 0) {
        KFX_ERROR("%s: Invalid read back (%x) on channel %d", Name(), bytes[0], channel);
        return 0.0f;
    }
    if ((bytes[0] & 0x40) != 0) {
        KFX_ERROR("%s: Overflow read back (%x) on channel %d", Name(), bytes[0], channel);
        return 0.0f;
    }
    const int code = (bytes[0] & 0xF) * 256 + bytes[1];
    sConversion c{};
    if (!ConversionOf(channel, &c)) {
        KFX_ERROR("%s unsupported ADC channel %d", Name(), channel);
        return 0.0f;
    }
    const int zero = c.temperature && m_temperatureOffset >= 0 ? (m_temperatureOffset & 0xFFF) : 0;
    const float value = c.offset + c.gain * static_cast<float>(code - zero);
    if (print) {
        CLogger::Print(" %s: ADC read[%d, %x] = %f %s\n", Name(), channel, code,
                       static_cast<double>(value), c.unit);
    }
    return value;
}

bool CGPIODriverMerlin::GetAdcChannel(uint32_t pin, int& first, int& second) {
    if (pin == 17) {
        first = 153;
        second = 154;
        return true;
    }
    if (pin >= 18 && pin <= 27) {
        first = static_cast<int>(18 + 2 * (pin - 18));
        second = first + 1;
        return true;
    }
    if (pin == 28) {
        first = 50;
        second = -1;
        return true;
    }
    first = second = -1;
    return false;
}

int CGPIODriverMerlin::GpioInterruptRegister(uint32_t pin, long semaphore) {
    if (!IsGpio(pin) || semaphore == 0) {
        KFX_ERROR("%s: %s: index %u not true GPIO, not configurable", Name(),
                  "GpioInterruptRegister", pin);
        return 1;
    }
    if (m_control[pin] > kInputControlLimit) {
        KFX_ERROR("%s index %u not configure to be Input", Name(), pin);
        return 1;
    }
    if (m_spmi == nullptr ||
        m_spmi->ExternalInterruptSemaRegister(kSlave, static_cast<uint8_t>(pin + 4),
                                              static_cast<SemaphoreId>(semaphore)) != 0) {
        KFX_ERROR("%s: %s: Spmi IRQ_LP_CMD register failed", Name(), "GpioInterruptRegister");
        return 1;
    }
    return 0;
}

int CGPIODriverMerlin::GpioInterruptUnregister(uint32_t pin, long semaphore) {
    if (!IsGpio(pin)) {
        KFX_ERROR("%s: %s: index %u not true GPIO, not configurable", Name(),
                  "GpioInterruptUnregister", pin);
        return 1;
    }
    if (m_spmi == nullptr ||
        m_spmi->ExternalInterruptSemaUnregister(static_cast<uint8_t>(pin + 4),
                                                static_cast<SemaphoreId>(semaphore)) != 0) {
        KFX_ERROR("%s: %s: Spmi IRQ_LP_CMD unregister failed", Name(), "GpioInterruptUnregister");
        return 1;
    }
    return 0;
}

int CGPIODriverMerlin::GpioInterruptClear(uint32_t pin) {
    if (!IsGpio(pin)) {
        KFX_ERROR("%s: %s: index %u not true GPIO, not configurable", Name(), "GpioInterruptClear",
                  pin);
        return 1;
    }
    const uint16_t reg = pin <= 11 ? kInterruptClearLow : kInterruptClearHigh;
    const uint32_t bit = pin <= 11 ? pin - 4 : pin - 12;
    return SpmiByteWrite(reg, static_cast<uint8_t>(1u << bit));
}

uint64_t CGPIODriverMerlin::SpecialFn(uint64_t code, uint64_t a, uint64_t b, uint64_t) {
    constexpr uint64_t kAdcDump = 0xADC;
    constexpr uint64_t kAllChannels = 0xCA1B;
    constexpr uint64_t kClockOutputs = 1;
    constexpr uint16_t kClockLock = 0x1FFF;
    constexpr uint8_t kClockLockKeep = 0x03;
    constexpr uint8_t kClockLockSet = 0x04;
    if (code == kAdcDump && a == kAllChannels && b == 0) {
        const auto print = [this](uint32_t first, uint32_t last) {
            for (uint32_t channel = first; channel <= last; channel++) {
                GetOutputs(channel, true);
            }
        };
        print(0, 6);
        print(18, 39);
        print(50, 50);
        print(88, 93);
        print(112, 116);
        print(153, 154);
        CLogger::Print("\n%s: MERLIN_GPADC_T_OFFSET %x\n", Name(),
                       static_cast<unsigned>(m_temperatureOffset));
    } else if (code == kAdcDump && b == 0) {
        GetOutputs(static_cast<uint32_t>(a), true);
    } else if (code == kAdcDump) {
        // A list of 32-bit channel numbers in the host's memory; a list that leaves the host's
        // window is not read.
        if (b > kAdcListMax || !CMMU::InHostWindow(a, b * sizeof(uint32_t))) {
            KFX_ERROR("%s: ADC channel list %#llx of %llu outside the host's memory", Name(),
                      static_cast<unsigned long long>(a), static_cast<unsigned long long>(b));
            return 0;
        }
        const auto* list = reinterpret_cast<const volatile uint32_t*>(static_cast<uintptr_t>(a));
        for (uint64_t i = 0; i < b; i++) {
            GetOutputs(list[i], true);
        }
    } else if (code == kClockOutputs && (b == merlin_settings::kClockOutputWriteCodes[0] ||
                                         b == merlin_settings::kClockOutputWriteCodes[1])) {
        // The four configurations go in while the lock is open, most significant byte first.
        uint8_t lock = 0;
        SpmiByteRead(kClockLock, lock);
        lock &= kClockLockKeep;
        SpmiByteWrite(kClockLock, lock);
        for (uint32_t clock = 0; clock < 4; clock++) {
            SpmiByteWrite(static_cast<uint16_t>(kClockConfig + clock),
                          static_cast<uint8_t>(a >> (24 - 8 * clock)));
        }
        SpmiByteWrite(kClockLock, lock | kClockLockSet);
    } else if (code == kClockOutputs) {
        uint8_t config[4] = {};
        uint8_t enables = 0;
        uint8_t lock = 0;
        for (uint32_t clock = 0; clock < 4; clock++) {
            SpmiByteRead(static_cast<uint16_t>(kClockConfig + clock), config[clock]);
        }
        SpmiByteRead(kClockEnable, enables);
        SpmiByteRead(kClockLock, lock);
        CLogger::Print("%s: CLKO Cfg {%02x, %02x, %02x, %02x}, %02x lock %02x\n", Name(), config[0],
                       config[1], config[2], config[3], enables, lock);
    }
    return 0;
}
