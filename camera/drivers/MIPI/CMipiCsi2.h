#pragma once

#include <cstdint>

#include "camera/abi/pixel_formats.h"
#include "camera/bases/CDeviceDriver.h"

// Interrupt-status bits of the receiver, passed through as the hardware defines them; 0 stands
// for all of them.
using eCSI2IntSrc = uint32_t;
constexpr eCSI2IntSrc kCSI2AllInterrupts = 0;

enum eCSO2LaneCnt : uint32_t {
    CSI2_LANES_1 = 0,
    CSI2_LANES_2 = 1,
    CSI2_LANES_3 = 2,
    CSI2_LANES_4 = 3,
};

// One MIPI CSI-2 receiver of the ISP: its D-PHY lanes, the expected data type, lane count and
// frame size, its interrupts and its recovery after errors. The front end derives the current
// generation's receiver from it. The callback runs in interrupt context.
class CMipiCsi2 : public CDeviceDriver {
public:
    using Callback = void (*)(void* argument, uint32_t statusRegister, uint32_t status);

    CMipiCsi2(const char* name, CObject* parent, RegisterBlock window, uint32_t interruptLine);
    ~CMipiCsi2() override;

    // Puts the receiver in reset; 0.
    int Reset() override;
    int Standby(bool) override { return 0; }

    virtual void InstallCallback(Callback callback, void* argument);
    virtual void InterruptEnable(eCSI2IntSrc source);
    virtual void InterruptDisable(eCSI2IntSrc source);
    virtual void ClearAllInt();
    virtual void AnalogControl(uint16_t high, uint16_t low);
    virtual void DataFormatSet(eFEPixelFormat format);
    virtual void DataLaneCountSet(eCSO2LaneCnt lanes);
    virtual void ResolSet(uint32_t width, uint32_t height);
    virtual void ShadowRegistersUpdate();
    virtual void DphyControl(bool on, eCSO2LaneCnt lanes, uint8_t setting, uint32_t unused);
    virtual void Reserved1() {}
    virtual void Reserved2() {}
    virtual void OnOff(bool on);
    virtual uint32_t VersionGet();
    // Resets the receiver and puts its configuration back; 0.
    virtual int AllRegRecover();
    // 0, or 1 when the receiver stays in reset or its PHY does not answer the handshake.
    virtual int ErrorRecover();
    virtual void ErrorReport();
    // 1 when the link reported an error since the last check, which it counts; 0 otherwise. A
    // receiver without an error status has none to report.
    virtual int ErrorCheck() { return 0; }

    uint32_t LastStatusGet() const { return m_lastStatus; }
    uint32_t InterruptCountGet() const { return m_interrupts; }

    // The CSI-2 data type of a raw format.
    static uint32_t DataType(eFEPixelFormat format);
    // The PHY control word of a lane count and a setting.
    static uint32_t DphyWord(eCSO2LaneCnt lanes, uint8_t setting);

protected:
    // For a generation's receiver that takes the interrupt over with a handler of its own.
    uint32_t InterruptLine() const { return m_line; }
    uint32_t& InterruptHandle() { return m_handle; }
    Callback InstalledCallback() const { return m_callback; }
    void* InstalledArgument() const { return m_argument; }

private:
    static int ISR(void* receiver);

    uint32_t m_line;
    uint32_t m_handle = 0;
    Callback m_callback = nullptr;
    void* m_argument = nullptr;
    volatile uint32_t m_lastStatus = 0;
    volatile uint32_t m_interrupts = 0;
};
