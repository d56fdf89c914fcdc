/*
 * Operates a MIPI CSI-2 receiver through one register window and passes its interrupts to an
 * installed callback. The constructor hooks the static handler to the interrupt line and the
 * destructor unhooks it. The handler keeps the last status word, which ErrorReport prints later.
 * Two recovery paths exist: AllRegRecover saves the set-up, resets and writes it back, while
 * ErrorRecover resets, waits for the hardware to answer and restores nothing.
 */
#include "camera/drivers/MIPI/CMipiCsi2.h"

#include "kfx/core/CISRManager.h"
#include "kfx/core/log.h"

namespace {

constexpr Register32 kControl{0x00};
constexpr Register32 kPhyControl{0x04};
constexpr Register32 kConfiguration{0x08};
constexpr Register32 kInterruptEnable{0x10};
constexpr Register32 kInterruptStatus{0x14};
constexpr Register32 kVersion{0x18};
constexpr Register32 kKeptConfiguration{0x24};
constexpr Register32 kFrameSize{0x2C};

// Written to start a reset, and read back as set until the reset is over.
constexpr uint32_t kResetting = 0x10;
constexpr uint32_t kShadowUpdate = 1u << 16;
constexpr Field kLaneCount{0, 2};
constexpr Field kDataType{2, 6};
constexpr uint32_t kReportedStatus = 0x0FFFFFFF;  // Bits 28-31 are only cleared.
constexpr uint32_t kHandshakeLimit = 65535;

constexpr uint32_t kRaw8DataType = 0x2A;
constexpr uint32_t kRaw10DataType = 0x2B;

}  // namespace

// The enum value is added to the RAW8 code, so the formats up to Raw14 must stay in the order of
// the standard's codes: index 1 gives 0x2B. Anything past Raw14 falls back to RAW10.
uint32_t CMipiCsi2::DataType(eFEPixelFormat format) {
    const auto index = static_cast<uint32_t>(format);
    return index <= static_cast<uint32_t>(eFEPixelFormat::Raw14) ? kRaw8DataType + index
                                                                 : kRaw10DataType;
}

// Lane enables go to bits 0-3, bits 6-7 of `setting` to bits 25-26 and its bits 0-4 to bits 27-31;
// bit 5 is dropped. Four lanes with setting 0xC5 give 0x2E00000F. An unlisted lane count enables
// one lane.
uint32_t CMipiCsi2::DphyWord(eCSO2LaneCnt lanes, uint8_t setting) {
    uint32_t mask = 0x1;
    if (lanes == CSI2_LANES_2)
        mask = 0x3;
    else if (lanes == CSI2_LANES_3)
        mask = 0x7;
    else if (lanes == CSI2_LANES_4)
        mask = 0xF;
    return mask | uint32_t{(setting >> 6) & 0x3u} << 25 | uint32_t{setting & 0x1Fu} << 27;
}

CMipiCsi2::CMipiCsi2(const char* name, CObject* parent, RegisterBlock window,
                     uint32_t interruptLine)
    : CDeviceDriver(name, parent, window), m_line(interruptLine) {
    if (CISRManager::instance) {
        // The handler is registered before the line is unmasked, so the first interrupt already
        // finds it.
        m_handle = CISRManager::instance->Register(static_cast<int>(m_line), &ISR, this);
        CISRManager::instance->Unmask(static_cast<int>(m_line));
    }
}

CMipiCsi2::~CMipiCsi2() {
    // A zero handle means nothing was registered; the manager is tested again because it may be
    // gone by now.
    if (m_handle && CISRManager::instance)
        CISRManager::instance->Unregister(m_handle);
    m_handle = 0;
}

// Status is saved and acknowledged before the callback runs, so an event that arrives during the
// callback is not wiped by a late acknowledge.
int CMipiCsi2::ISR(void* argument) {
    auto* receiver = static_cast<CMipiCsi2*>(argument);
    const RegisterBlock& registers = receiver->m_registers;
    const uint32_t status = registers.Read(kInterruptStatus);
    receiver->m_lastStatus = status;
    registers.Write(kInterruptStatus, status);
    // Bits 28-31 alone neither count nor reach the callback, but when another bit is set the
    // callback gets the full word, those bits included.
    if (receiver->m_callback && (status & kReportedStatus)) {
        receiver->m_interrupts = receiver->m_interrupts + 1;
        receiver->m_callback(receiver->m_argument,
                             static_cast<uint32_t>(registers.base() + kInterruptStatus.offset),
                             status);
    }
    return 1;
}

void CMipiCsi2::InstallCallback(Callback callback, void* argument) {
    m_callback = callback;
    m_argument = argument;
}

void CMipiCsi2::InterruptEnable(eCSI2IntSrc source) {
    // The all-interrupts value is a marker that selects the whole word; other values are added to
    // the sources already enabled.
    if (source == kCSI2AllInterrupts)
        m_registers.Write(kInterruptEnable, 0xFFFFFFFF);
    else
        m_registers.Set(kInterruptEnable, source);
}

void CMipiCsi2::InterruptDisable(eCSI2IntSrc source) {
    if (source == kCSI2AllInterrupts)
        m_registers.Write(kInterruptEnable, 0);
    else
        m_registers.Clear(kInterruptEnable, source);
}

void CMipiCsi2::ClearAllInt() {
    // Status bits are cleared by writing ones, as the handler does with the bits it read.
    m_registers.Write(kInterruptStatus, 0xFFFFFFFF);
}

void CMipiCsi2::AnalogControl(uint16_t high, uint16_t low) {
    m_registers.Write(kPhyControl, uint32_t{high} << 16 | low);
}

void CMipiCsi2::DataFormatSet(eFEPixelFormat format) {
    m_registers.Modify(kConfiguration, kDataType, DataType(format));
}

void CMipiCsi2::DataLaneCountSet(eCSO2LaneCnt lanes) {
    m_registers.Modify(kConfiguration, kLaneCount, lanes & 3);
}

void CMipiCsi2::ResolSet(uint32_t width, uint32_t height) {
    (void)m_registers.Read(kFrameSize);
    // Width goes in the upper half and height in the lower: 1920 x 1080 is written as 0x07800438.
    m_registers.Write(kFrameSize, width << 16 | (height & 0xFFFF));
}

void CMipiCsi2::ShadowRegistersUpdate() {
    m_registers.Set(kControl, kShadowUpdate);
}

// Switching on replaces the whole word. Switching off clears only the enables of the lanes named,
// so the setting bits and any further lanes stay.
void CMipiCsi2::DphyControl(bool on, eCSO2LaneCnt lanes, uint8_t setting, uint32_t) {
    const uint32_t word = DphyWord(lanes, setting);
    if (on) {
        m_registers.Write(kPhyControl, word);
    } else {
        const uint32_t mask = word & 0xF;
        m_registers.Write(kPhyControl, m_registers.Read(kPhyControl) & ~mask);
    }
}

void CMipiCsi2::OnOff(bool on) {
    m_registers.Write(kControl, on ? 1 : 0);
}

// Only starts the reset and does not wait for it to end; ErrorRecover is the one that polls.
int CMipiCsi2::Reset() {
    m_registers.Write(kControl, kResetting);
    return 0;
}

uint32_t CMipiCsi2::VersionGet() {
    return m_registers.Read(kVersion);
}

int CMipiCsi2::AllRegRecover() {
    // Everything is read before the reset, which may lose it. The PHY word goes back last of the
    // saved registers, and the receiver ends up switched on whatever its state was before.
    const uint32_t phy = m_registers.Read(kPhyControl);
    const uint32_t configuration = m_registers.Read(kConfiguration);
    const uint32_t enabled = m_registers.Read(kInterruptEnable);
    const uint32_t kept = m_registers.Read(kKeptConfiguration);
    const uint32_t frameSize = m_registers.Read(kFrameSize);
    DphyControl(false, CSI2_LANES_1, 0, 0);
    Reset();
    m_registers.Write(kFrameSize, frameSize);
    m_registers.Write(kKeptConfiguration, kept);
    m_registers.Write(kInterruptEnable, enabled);
    m_registers.Write(kConfiguration, configuration);
    m_registers.Write(kPhyControl, phy);
    ShadowRegistersUpdate();
    OnOff(true);
    return 0;
}

// Returns 1 if either wait runs out and 0 otherwise. On success the PHY control word is left at 0,
// so lanes and settings must be programmed again.
int CMipiCsi2::ErrorRecover() {
    m_registers.Write(kControl, kResetting);
    uint32_t reads = 0;
    // The limit counts register reads with no delay between them, so the longest wait depends on
    // the speed of the bus.
    while (m_registers.Read(kControl) & kResetting) {
        if (++reads >= kHandshakeLimit)
            return 1;
    }
    bool answered = false;
    // The write is repeated until it reads back, which shows that the PHY register takes values
    // again after the reset.
    for (uint32_t i = 0; i < kHandshakeLimit && !answered; i++) {
        m_registers.Write(kPhyControl, 1);
        answered = m_registers.Read(kPhyControl) == 1;
    }
    if (!answered)
        return 1;
    m_registers.Write(kPhyControl, 0);
    return 0;
}

void CMipiCsi2::ErrorReport() {
    // Prints the status saved by the handler, because the register's own bits were cleared when
    // the interrupt was acknowledged.
    KFX_ERROR("%s: MIPI error (interrupt source = %#x)", Name(), m_lastStatus);
}
