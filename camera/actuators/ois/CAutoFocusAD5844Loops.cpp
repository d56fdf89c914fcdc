// The AD5844's three on-chip position loops (focus, stabiliser X and Y): their gains, notch
// filters and geometry, and the enable-close-open-disable sequence of each.
#include "camera/actuators/ois/CAutoFocusAD5844.h"

#include "camera/actuators/common/actuator_arithmetic.h"
#include "camera/actuators/ois/ad5844_registers.h"
#include "camera/drivers/I2C/CSMBusController.h"
#include "kfx/core/log.h"

using namespace ad5844;

namespace {

// Fields are two's complement cut to their width: a 19-bit gain with 14 fraction bits spans -32 to
// just under 32, a 19-bit coefficient -1 to just under 1, and a 20-bit notch coefficient -2 to
// just under 2.
constexpr uint32_t kGainMask = 0x7FFFF;      // 19 bits
constexpr uint32_t kNotchMask = 0xFFFFF;     // 20 bits
constexpr double kGainScale = 16384.0;       // gain, 14 fraction bits
constexpr double kFractionScale = 262144.0;  // coefficients, 18 fraction bits

// The mask turns a negative number into a field of the right width: a gain of -1.0 becomes -16384,
// then 0x7C000. It keeps only the low bits, so callers must pass values that already fit; a gain
// of 32.0 would come out as 0.
uint32_t ToField(double value, double scale, uint32_t mask) {
    return static_cast<uint32_t>(actuator::SaturatingInt(value * scale)) & mask;
}

}  // namespace

void NotchConfigSet(AD5844NotchConfig* config, const sInnerLoopNotchParams* params) {
    if (config == nullptr || params == nullptr) {
        return;
    }
    config->enable = params->enable;
    for (int i = 0; i < 4; ++i) {
        config->coefficients[i] = ToField(params->coefficient[i], kFractionScale, kNotchMask);
    }
}

// Four 20-bit coefficients go into five registers: the upper 16 bits of each in its own, the four
// low nibbles packed in the fifth with c[0] on top. For c[0] = 0x12345, the first register gets
// 0x1234 and the fifth has 5 in bits 15..12.
void CAutoFocusAD5844::NotchParamWrite(uint8_t first, const AD5844NotchConfig* config) {
    const uint32_t* c = config->coefficients;
    for (uint8_t k = 0; k < 4; ++k) {
        WriteNow(static_cast<uint8_t>(first + k), static_cast<uint16_t>(c[k] >> 4));
    }
    WriteNow(static_cast<uint8_t>(first + 4),
             static_cast<uint16_t>((c[0] & 0xF) << 12 | (c[1] & 0xF) << 8 | (c[2] & 0xF) << 4 |
                                   (c[3] & 0xF)));
}

// Register N holds bits 18..3 of the gain, N + 1 those of the coefficient, N + 2 the three low
// bits of each; the chip takes the triple when register 0x00 is written after it.
void CAutoFocusAD5844::GainTripleWrite(uint8_t first, const GainPair& pair) {
    WriteNow(first, static_cast<uint16_t>(pair.gain >> 3));
    WriteNow(static_cast<uint8_t>(first + 1), static_cast<uint16_t>(pair.coefficient >> 3));
    // Gain bits land in 15..13 and coefficient bits in 7..5, the top of each byte. A gain of
    // 0x6005 is sent as 0x0C00 here and 0xA000 in this register.
    WriteNow(static_cast<uint8_t>(first + 2),
             static_cast<uint16_t>((pair.gain & 7) << 13 | (pair.coefficient & 7) << 5));
    WriteNow(reg::kIdentity, 0x0000);
}

// Sends the stored geometry, notches and gains to the chip. The ParamSet methods change only
// memory, so they have to run before this for their values to take effect.
void CAutoFocusAD5844::InitInnerLoop() {
    WriteNow(reg::kLoopSetup, 0x0204);
    WriteNow(reg::kLoopSetup, 0x0000);
    // The focus loop is disabled before its notches and gains are rewritten.
    WriteNow(reg::kFocusLoop, kLoopDisabled);
    for (int i = 0; i < 4; ++i) {
        Queue(static_cast<uint8_t>(reg::kOisGeometry + i), static_cast<uint16_t>(m_oisGeometry[i]));
    }
    Trigger();
    for (int i = 4; i < 12; ++i) {
        Queue(static_cast<uint8_t>(reg::kOisGeometry + i), static_cast<uint16_t>(m_oisGeometry[i]));
    }
    Trigger();
    Queue(reg::kFocusSelfInteraction, static_cast<uint16_t>(m_focusSelfInteraction));
    Queue(reg::kOisFocusInteractionX, static_cast<uint16_t>(m_oisFocusInteraction[0]));
    Queue(reg::kOisFocusInteractionY, static_cast<uint16_t>(m_oisFocusInteraction[1]));
    Trigger();
    NotchParamWrite(reg::kOisXNotch1, &m_oisX.notch[0]);
    NotchParamWrite(reg::kOisXNotch2, &m_oisX.notch[1]);
    NotchParamWrite(reg::kOisYNotch1, &m_oisY.notch[0]);
    NotchParamWrite(reg::kOisYNotch2, &m_oisY.notch[1]);
    NotchParamWrite(reg::kFocusNotch1, &m_focus.notch[0]);
    NotchParamWrite(reg::kFocusNotch2, &m_focus.notch[1]);
    GainTripleWrite(reg::kOisXGain, m_oisX.gains);
    GainTripleWrite(reg::kOisYGain, m_oisY.gains);
    GainTripleWrite(reg::kFocusGain, m_focus.gains);
    // The scale is split like a notch coefficient, upper bits first and the low nibble on top of
    // the next register beside a fixed 5: 0x12345 gives 0x1234 and 0x5005.
    Queue(reg::kFocusSensorScale, static_cast<uint16_t>(m_focusSensorScale >> 4));
    Queue(static_cast<uint8_t>(reg::kFocusSensorScale + 1),
          static_cast<uint16_t>((m_focusSensorScale & 0xF) << 12 | 0x5));
    // The spin mode shares this register with the loop control, so OisInnerLoopEnable has to build
    // the same two top bits again on every write.
    Queue(reg::kOisLoop, static_cast<uint16_t>((m_hallSpinMode & 3) << 14 | kLoopDisabled));
    Trigger();
}

// A notch once enabled stays so: a disabled notch in the parameters leaves the stored one.
void CAutoFocusAD5844::LoopParamsStore(LoopBlock* block, const sInnerLoopParams& params) {
    block->gains.gain = ToField(params.gain, kGainScale, kGainMask);
    block->gains.coefficient = ToField(params.coefficient, kFractionScale, kGainMask);
    for (int i = 0; i < 2; ++i) {
        if (params.notch[i].enable != 0) {
            NotchConfigSet(&block->notch[i], &params.notch[i]);
        }
    }
}

void CAutoFocusAD5844::ApsInnerLoopParamSet(const sInnerLoopParams* params) {
    if (params == nullptr) {
        return;
    }
    LoopParamsStore(&m_focus, *params);
    m_innerLoopGain = params->gain;
}

// Both axes are needed: if either pointer is null, neither axis changes.
void CAutoFocusAD5844::OisInnerLoopParamSet(const sInnerLoopParams* x, const sInnerLoopParams* y) {
    if (x == nullptr || y == nullptr) {
        return;
    }
    LoopParamsStore(&m_oisX, *x);
    LoopParamsStore(&m_oisY, *y);
}

// The focus triple at once, without the closing write of register 0x00.
void CAutoFocusAD5844::ApsInnerLoopGainSet(float gain) {
    // FocusGainWrite does not touch m_innerLoopGain, so the requested gain is recorded here.
    m_innerLoopGain = gain;
    FocusGainWrite(gain);
}

// Replaces the gain alone; the coefficient sent with it is the one last stored by LoopParamsStore.
void CAutoFocusAD5844::FocusGainWrite(float gain) {
    m_focus.gains.gain = ToField(gain, kGainScale, kGainMask);
    const uint32_t g = m_focus.gains.gain;
    const uint32_t c = m_focus.gains.coefficient;
    const uint8_t reg = reg::kFocusGain;
    // Same layout as GainTripleWrite, high byte first, in a single bus write. The narrowing casts
    // drop the higher bits: g = 0x6005 yields 0x0C, 0x00 and, in the fifth byte, 0xA0.
    const uint8_t bytes[6] = {
        static_cast<uint8_t>(g >> 11), static_cast<uint8_t>(g >> 3), static_cast<uint8_t>(c >> 11),
        static_cast<uint8_t>(c >> 3),  static_cast<uint8_t>(g << 5), static_cast<uint8_t>(c << 5),
    };
    m_bus->Write(m_address, &reg, 1, bytes, sizeof(bytes), kTimeout);
}

int CAutoFocusAD5844::ApsInnerLoopEnable(bool on) {
    if (m_focusLoopEnabled == on) {
        return 0;
    }
    // A closed loop must be opened before it can be disabled. A refusal returns 1, while asking
    // for the present state returns 0 without bus traffic.
    if (!on && m_focusLoopClosed) {
        return 1;
    }
    CLogger::Print("%s %s\n", "ApsInnerLoopEnable", on ? "Enable" : "Disable");
    // An enable value of 1 in the second notch flips bit 1 of the enable word; the first notch has
    // no part in it.
    const uint16_t value =
        on ? static_cast<uint16_t>(kFocusLoopEnable ^ (m_focus.notch[1].enable << 1))
           : kLoopDisabled;
    Queue(reg::kFocusLoop, value);
    if (Trigger() != 0) {
        return 1;  // the chip did not take it: the loop stays as it was
    }
    m_focusLoopEnabled = on;
    return 0;
}

int CAutoFocusAD5844::ApsInnerLoopClose(bool close) {
    if (m_focusLoopClosed == close) {
        return 0;
    }
    // Closing needs an enabled loop, so the order is enable, close, open, disable.
    if (close && !m_focusLoopEnabled) {
        return 1;
    }
    CLogger::Print("%s %s\n", "ApsInnerLoopClose", close ? "Close" : "Open");
    // Both registers are read back and rewritten: a read that fails would write back zeros.
    uint16_t open = 0;
    uint16_t loop = 0;
    if (ReadNow(reg::kLoopOpen, &open) != 0 || ReadNow(reg::kFocusLoop, &loop) != 0) {
        return 1;
    }
    // The close bit is set in both directions; the bit in kLoopOpen is what tells closing from
    // opening.
    Queue(reg::kFocusLoop, loop | kLoopCloseBit);
    // kLoopOpen also carries the stabiliser's bit, so only the focus bit is changed and the rest
    // goes back as read.
    Queue(reg::kLoopOpen, close ? static_cast<uint16_t>(open & ~kFocusLoopOpenBit)
                                : static_cast<uint16_t>(open | kFocusLoopOpenBit));
    if (Trigger() != 0) {
        return 1;
    }
    // The flag changes only after a successful trigger, so a failed call can be repeated without
    // being taken for already done.
    m_focusLoopClosed = close;
    return 0;
}

// X and Y are switched together through one register and one flag, under the same order rules as
// focus.
int CAutoFocusAD5844::OisInnerLoopEnable(bool on) {
    if (m_oisLoopEnabled == on) {
        return 0;
    }
    if (!on && m_oisLoopClosed) {
        return 1;
    }
    CLogger::Print("%s %s\n", "OisInnerLoopEnable", on ? "Enable" : "Disable");
    const uint16_t spin = static_cast<uint16_t>((m_hallSpinMode & 3) << 14);
    uint16_t value = spin | kLoopDisabled;
    if (on) {
        // Bit 1 is set only when neither axis has its second notch on. With X off, a Y enable of 0
        // gives 0 ^ 2 = 2, and 1 gives 2 ^ 2 = 0; with X on the result is 0 whatever Y holds.
        const uint16_t second =
            m_oisX.notch[1].enable != 0
                ? 0
                : static_cast<uint16_t>(((m_oisY.notch[1].enable << 1) ^ 2) & 0xFFFF);
        value = static_cast<uint16_t>(spin | kOisLoopEnable | second);
    }
    Queue(reg::kOisLoop, value);
    if (Trigger() != 0) {
        return 1;
    }
    m_oisLoopEnabled = on;
    return 0;
}

int CAutoFocusAD5844::OisInnerLoopClose(bool close) {
    if (m_oisLoopClosed == close) {
        return 0;
    }
    if (close && !m_oisLoopEnabled) {
        return 1;
    }
    CLogger::Print("%s %s\n", "OisInnerLoopClose", close ? "Close" : "Open");
    uint16_t open = 0;
    uint16_t loop = 0;
    if (ReadNow(reg::kLoopOpen, &open) != 0 || ReadNow(reg::kOisLoop, &loop) != 0) {
        return 1;
    }
    // The value read back keeps the spin mode and notch bit that OisInnerLoopEnable wrote.
    Queue(reg::kOisLoop, loop | kLoopCloseBit);
    // One open bit serves both axes, and the focus loop's bit in the same register is preserved.
    Queue(reg::kLoopOpen, close ? static_cast<uint16_t>(open & ~kOisLoopOpenBit)
                                : static_cast<uint16_t>(open | kOisLoopOpenBit));
    if (Trigger() != 0) {
        return 1;
    }
    m_oisLoopClosed = close;
    return 0;
}

// This and the getters below report versions from the calibration data held in memory, without
// asking the chip.
int CAutoFocusAD5844::ApsControllerGet() const {
    return static_cast<int>(m_apsCal.controllerVersion);
}
int CAutoFocusAD5844::ApsInnerLoopControllerGet() const {
    return static_cast<int>(m_apsCal.controllerVersionIL);
}
int CAutoFocusAD5844::ApsGcolControllerGet() const {
    return static_cast<int>(m_apsCal.controllerVersionIDOL);
}
// Settings A and B are the controllerVersion and controllerVersionIL of the stabiliser
// calibration.
int CAutoFocusAD5844::OisSettingAGet() const {
    return static_cast<int>(m_oisCal.controllerVersion);
}
int CAutoFocusAD5844::OisSettingBGet() const {
    return static_cast<int>(m_oisCal.controllerVersionIL);
}
