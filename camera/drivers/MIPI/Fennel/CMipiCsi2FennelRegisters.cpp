/*
 * Turns the receiver driver's calls into accesses to two register blocks, the receiver with its
 * D-PHY and the wrapper. Nothing is cached, so the order of calls matters: Reset holds the PHY and
 * the wrapper in reset, DphyControl programs the PHY over its serial test interface and releases
 * it, and OnOff(true) pulses the PHY resets once more before it switches the wrapper on.
 */
#include "camera/drivers/MIPI/Fennel/CMipiCsi2FennelRegisters.h"

namespace {

// Receiver block.
constexpr Register32 kVersion{0x00};
constexpr Register32 kLanes{0x04};
constexpr Register32 kOn{0x08};
constexpr Register32 kPhyReset0{0x0C};
constexpr Register32 kPhyReset1{0x10};
constexpr Register32 kStatus{0x14};
constexpr Register32 kError1{0x20};
constexpr Register32 kError2{0x24};
constexpr Register32 kErrorMask1{0x28};
constexpr Register32 kErrorMask2{0x2C};
constexpr Register32 kTestControl{0x30};
constexpr Register32 kTestData{0x34};
constexpr uint32_t kTestClear = 1u << 0;
constexpr uint32_t kTestClock = 1u << 1;
constexpr uint32_t kTestEnable = 1u << 16;

// Wrapper block.
constexpr Register32 kWrapperOn{0x00};
constexpr Register32 kIntStatus{0x0C};
constexpr Register32 kIntEnable{0x10};
constexpr Register32 kErrorStatus{0x1C};
constexpr Register32 kIntEnable2{0x20};
constexpr Register32 kDataType{0x28};
constexpr Field kDataTypeCode{0, 8};
constexpr Field kWrapperReset{16, 1};
constexpr Register32 kResolution{0x30};
constexpr Register32 kFormat1{0x64};
constexpr Register32 kFormat2{0x68};
constexpr Register32 kFormat3{0x6C};

struct sRange {
    uint32_t lowestMbps;
    uint32_t code;
};
// Bounds are inclusive and must ascend, because RangeCode keeps the last one reached. The codes do
// not ascend with the rate.
constexpr sRange kRanges[] = {
    {80, 0},    {90, 16},   {100, 32},  {110, 48},  {120, 1},   {130, 17},  {140, 33},  {150, 49},
    {160, 2},   {170, 18},  {180, 34},  {190, 50},  {205, 3},   {220, 19},  {235, 35},  {250, 51},
    {275, 4},   {300, 20},  {325, 37},  {350, 53},  {400, 5},   {450, 22},  {500, 38},  {550, 55},
    {600, 7},   {650, 24},  {700, 40},  {750, 57},  {800, 9},   {850, 25},  {900, 41},  {950, 58},
    {1000, 10}, {1050, 26}, {1100, 42}, {1150, 59}, {1200, 11}, {1250, 27}, {1300, 43}, {1350, 60},
    {1400, 12}, {1450, 28}, {1500, 44}, {1550, 61}, {1600, 13}, {1650, 29}, {1700, 46}, {1750, 62},
    {1800, 14}, {1850, 30}, {1900, 47}, {1950, 63}, {2000, 15},
};

// The D-PHY set-up after the range code, in order.
struct sPhyWrite {
    uint16_t number;
    uint8_t value;
};
constexpr sPhyWrite kPhySetup[] = {{0x001, 0x20}, {0x0E2, 0xE1}, {0x0E3, 1},
                                   {0x0E4, 1},    {0x0E0, 0x80}, {0x0E1, 1}};

}  // namespace

int CMipiCsi2FennelRegisters::IndexOf(uint64_t receiverBlock) {
    return receiverBlock == kReceiver[0] ? 0 : receiverBlock == kReceiver[1] ? 1 : -1;
}

uint32_t CMipiCsi2FennelRegisters::RangeCode(uint32_t rate) {
    uint32_t code = kRanges[0].code;
    for (const sRange& r : kRanges) {
        // 1,500,000,000 reaches the bounds up to 1500 and ends with code 44; 89,999,999 stops at
        // 80 with code 0. A rate below 80 Mbit/s keeps the first entry's code, and one above 2000
        // gets 15.
        if (uint64_t{r.lowestMbps} * 1'000'000 <= rate) {
            code = r.code;
        }
    }
    return code;
}

uint32_t CMipiCsi2FennelRegisters::DataTypeCode(eFEPixelFormat format) {
    switch (static_cast<uint32_t>(format)) {
    case 1:
        return 1;
    case 2:
        return 2;
    case 3:
        return 3;
    case 6:
        return 8;
    case 11:
        return 16;
    case 12:
        return 17;
    default:
        // DataFormatSet writes this 0 like any other code, so an unlisted format such as 4
        // replaces the previous one.
        return 0;
    }
}

void CMipiCsi2FennelRegisters::Reset() const {
    m_receiver.Write(kPhyReset0, 0);
    m_receiver.Write(kPhyReset1, 0);
    // No method here clears this bit again, and DataFormatSet replaces only the code in bits 0 to
    // 7 beside it. Nothing is received until the caller clears it.
    m_wrapper.Modify(kDataType, kWrapperReset, 1);
}

void CMipiCsi2FennelRegisters::OnOff(bool on) const {
    m_receiver.Modify(kOn, Field{0, 1}, on ? 1 : 0);
    if (on) {
        // DphyControl leaves both resets released, so each is driven low first to get a real
        // low-to-high step. Switching off does not touch them.
        m_receiver.Write(kPhyReset0, 0);
        m_receiver.Write(kPhyReset0, 1);
        m_receiver.Write(kPhyReset1, 0);
        m_receiver.Write(kPhyReset1, 1);
        (void)m_receiver.Read(kStatus);
    }
    m_wrapper.Modify(kWrapperOn, Field{0, 1}, on ? 1 : 0);
}

void CMipiCsi2FennelRegisters::InterruptEnable(bool enable) const {
    m_wrapper.Write(kIntEnable, enable ? kInterruptSources : 0);
    m_receiver.Write(kErrorMask1, enable ? 0x1FFFFFFF : 0);
    m_receiver.Write(kErrorMask2, enable ? 0xFFFF : 0);
    m_wrapper.Write(kIntEnable2, 0);
}

void CMipiCsi2FennelRegisters::ClearAllInt() const {
    // Drops pending bits unread; the error status at 0x1C keeps its own.
    m_wrapper.Write(kIntStatus, 0xFFFFFFFF);
}

void CMipiCsi2FennelRegisters::DataFormatSet(eFEPixelFormat format) const {
    m_wrapper.Modify(kDataType, kDataTypeCode, DataTypeCode(format));
    // Clears bits 0 to 11 and makes the field in bits 16 to 21 0x10; the other bits keep their
    // values.
    m_wrapper.Write(kFormat1, (m_wrapper.Read(kFormat1) & 0xFFC0F000) | 0x100000);
    m_wrapper.Write(kFormat2, m_wrapper.Read(kFormat2) & 0xC0C0F000);
    m_wrapper.Write(kFormat3, m_wrapper.Read(kFormat3) & 0xFF000000);
}

void CMipiCsi2FennelRegisters::DataLaneCountSet(uint32_t lanes) const {
    m_receiver.Modify(kLanes, Field{0, 2}, lanes);
}

void CMipiCsi2FennelRegisters::ResolSet(uint32_t width, uint32_t height) const {
    // Both sizes change in a single write, width in bits 0 to 13 and height in bits 16 to 29: 4000
    // by 3000 gives 0x0BB80FA0 there. Each field holds at most 16383.
    uint64_t word = m_wrapper.Read(kResolution);
    word = Field{0, 14}.Replace(word, width);
    word = Field{16, 14}.Replace(word, height);
    m_wrapper.Write(kResolution, static_cast<uint32_t>(word));
}

uint32_t CMipiCsi2FennelRegisters::VersionGet() const {
    return m_receiver.Read(kVersion);
}

void CMipiCsi2FennelRegisters::TestClock(uint32_t data, bool enable) const {
    // The byte is set up while the clock is high and held while it falls.
    m_receiver.Write(kTestControl, kTestClock);
    m_receiver.Write(kTestData, (data & 0xFF) | (enable ? kTestEnable : 0));
    m_receiver.Write(kTestControl, 0);
}

// The code 0x00 escapes to the page, then the register's code, then its value.
void CMipiCsi2FennelRegisters::TestRegisterWrite(uint16_t number, uint8_t value) const {
    // For register 0x307 and value 1 the bytes are 0x00, 0x03, 0x07 and 1, with enable on the
    // first and third.
    TestClock(0x00, true);
    TestClock(number >> 8, false);
    TestClock(number & 0xFF, true);
    TestClock(value, false);
}

void CMipiCsi2FennelRegisters::DphyControl(uint32_t lanes, uint32_t rate) const {
    DataLaneCountSet(lanes);
    const uint32_t code = RangeCode(rate);
    // The PHY is held in reset and its test interface cleared before the writes below, and
    // released only after the last, so it comes up with the complete set-up.
    m_receiver.Write(kOn, 0);
    m_receiver.Write(kPhyReset0, 0);
    m_receiver.Write(kTestControl, 0);
    m_receiver.Write(kTestControl, kTestClear);
    m_receiver.Write(kTestControl, 0);
    TestRegisterWrite(0x002, static_cast<uint8_t>(code));
    for (const sPhyWrite& w : kPhySetup) {
        TestRegisterWrite(w.number, w.value);
    }
    DataLaneCountSet(lanes);
    m_receiver.Write(kOn, 1);
    m_receiver.Write(kPhyReset0, 1);
    m_receiver.Write(kPhyReset1, 1);
    (void)m_receiver.Read(kError1);
    (void)m_receiver.Read(kError2);
}

void CMipiCsi2FennelRegisters::DphyPolarityControlData(uint32_t lanes) const {
    // Here `lanes` is a mask, not the count code of DataLaneCountSet. A clear bit writes nothing,
    // so it does not undo an earlier swap.
    if (lanes & 1) {
        TestRegisterWrite(0x507, 1);
    }
    if (lanes & 2) {
        TestRegisterWrite(0x707, 1);
    }
}

void CMipiCsi2FennelRegisters::DphyPolarityControlClock(bool swap) const {
    if (swap) {
        TestRegisterWrite(0x307, 1);
    }
}

uint32_t CMipiCsi2FennelRegisters::InterruptAcknowledge(bool* error) const {
    // Only the bits read are written back, so one that arrives in between stays pending. Bit 10
    // counts as a link error only together with bit 5 or 6 of the error status, which stays set
    // here until ErrorCheck or ErrorWords clears it.
    const uint32_t status = m_wrapper.Read(kIntStatus);
    m_wrapper.Write(kIntStatus, status);
    *error =
        (status & 1) || ((status & (1u << 10)) && (m_wrapper.Read(kErrorStatus) & (3u << 5)) != 0);
    return status;
}

bool CMipiCsi2FennelRegisters::ErrorCheck() const {
    // All bits read are cleared, also those outside the mask: 0x20 & 0xF817 is 0, so bit 5 alone
    // returns false yet is gone afterwards.
    const uint32_t errors = m_wrapper.Read(kErrorStatus);
    m_wrapper.Write(kErrorStatus, errors);
    return (errors & kCheckedErrors) != 0;
}

void CMipiCsi2FennelRegisters::ErrorWords(uint32_t* first, uint32_t* second,
                                          uint32_t* wrapper) const {
    *first = m_receiver.Read(kError1);
    *second = m_receiver.Read(kError2);
    *wrapper = m_wrapper.Read(kErrorStatus);
    m_wrapper.Write(kErrorStatus, *wrapper);
}
