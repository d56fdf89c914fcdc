#pragma once

// The registers of one of this generation's two CSI-2 receivers: the receiver block with its
// D-PHY (programmed through a serial test interface) and the ISP's wrapper around it, which holds
// the interrupt and error status, the data type and the frame size. The receiver driver makes its
// calls through these; they hold no state beyond the two blocks.

#include <cstdint>

#include "camera/abi/pixel_formats.h"
#include "platform/registers.h"

class CMipiCsi2FennelRegisters {
public:
    static constexpr uint64_t kReceiver[2] = {0x2'2BAF'4000, 0x2'2BAF'4400};
    static constexpr uint64_t kWrapper0 = 0x2'2BAF'8000;
    static constexpr uint64_t kWrapperStride = 0x2000;
    static constexpr uint32_t kInterruptSources = 0xF401;
    static constexpr uint32_t kCheckedErrors = 0x0000F817;

    // The receiver index of a receiver block: 0 or 1, -1 for another address.
    static int IndexOf(uint64_t receiverBlock);
    // The D-PHY range code of a rate in bit/s.
    static uint32_t RangeCode(uint32_t rate);
    // The data type code of a pixel format; 0 for one the receiver does not name.
    static uint32_t DataTypeCode(eFEPixelFormat format);

    CMipiCsi2FennelRegisters(RegisterBlock receiver, RegisterBlock wrapper)
        : m_receiver(receiver), m_wrapper(wrapper) {}

    void Reset() const;
    void OnOff(bool on) const;
    void InterruptEnable(bool enable) const;
    void ClearAllInt() const;
    void DataFormatSet(eFEPixelFormat format) const;
    void DataLaneCountSet(uint32_t lanes) const;  // 0 to 3: one to four lanes
    void ResolSet(uint32_t width, uint32_t height) const;
    uint32_t VersionGet() const;
    // Programs the D-PHY for the rate and releases it; stale errors are read away.
    void DphyControl(uint32_t lanes, uint32_t rate) const;
    void DphyPolarityControlData(uint32_t lanes) const;
    void DphyPolarityControlClock(bool swap) const;
    void TestRegisterWrite(uint16_t number, uint8_t value) const;
    // Reads and clears the interrupt status; `error` tells whether it reports a link error.
    uint32_t InterruptAcknowledge(bool* error) const;
    // Reads and clears the error status; whether a checked error was among it.
    bool ErrorCheck() const;
    // The two receiver error words and the wrapper's error status, which is cleared.
    void ErrorWords(uint32_t* first, uint32_t* second, uint32_t* wrapper) const;

private:
    void TestClock(uint32_t data, bool enable) const;

    RegisterBlock m_receiver;
    RegisterBlock m_wrapper;
};
