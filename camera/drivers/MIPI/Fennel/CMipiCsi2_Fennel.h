#pragma once

// This generation's CSI-2 receiver (0 or 1). It takes the receiver's interrupt over from the base:
// its handler clears the wrapper's status, counts link errors and calls the installed callback.
// Errors are counted and reported, not corrected.

#include <cstdint>

#include "camera/drivers/MIPI/CMipiCsi2.h"
#include "camera/drivers/MIPI/Fennel/CMipiCsi2FennelRegisters.h"

class CMipiCsi2_Fennel : public CMipiCsi2 {
public:
    // A receiver block other than the two known ones is reported; the driver then addresses the
    // first receiver's wrapper.
    CMipiCsi2_Fennel(const char* name, CObject* parent, uint64_t receiverBlock,
                     uint64_t wrapperBank, uint32_t interruptLine);
    ~CMipiCsi2_Fennel() override = default;

    int Reset() override;
    int Standby(bool) override { return 0; }
    void InterruptEnable(eCSI2IntSrc source) override;
    void InterruptDisable(eCSI2IntSrc source) override;
    void ClearAllInt() override;
    void AnalogControl(uint16_t, uint16_t) override {}
    void DataFormatSet(eFEPixelFormat format) override;
    void DataLaneCountSet(eCSO2LaneCnt lanes) override;
    void ResolSet(uint32_t width, uint32_t height) override;
    void ShadowRegistersUpdate() override {}
    // The PHY is always programmed for `rate` (bit/s) and released; `on` and `setting` change
    // nothing.
    void DphyControl(bool on, eCSO2LaneCnt lanes, uint8_t setting, uint32_t rate) override;
    virtual void DphyPolarityControlData(uint32_t lanes);
    virtual void DphyPolarityControlClock(bool swap);
    void OnOff(bool on) override;
    uint32_t VersionGet() override;
    int AllRegRecover() override { return 0; }
    int ErrorRecover() override { return 0; }
    void ErrorReport() override;
    // 1, counting an error, when the wrapper's error status held a checked error; it is cleared.
    int ErrorCheck() override;

    uint8_t ReceiverIndex() const { return m_index; }
    uint64_t ReceiverBlock() const { return m_receiverBlock; }
    uint64_t WrapperBank() const { return m_wrapperBank; }

private:
    static int ISR(void* receiver);

    uint64_t m_receiverBlock;
    uint64_t m_wrapperBank;
    uint8_t m_index = 0;
    CMipiCsi2FennelRegisters m_hw;
};
