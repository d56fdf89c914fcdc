#pragma once

#include "camera/drivers/POWER/CPowerSupplyMerlin.h"

class CCD3710;

class CPowerSupplyV8x final : public CPowerSupplyMerlin {
public:
    static constexpr size_t kDacBus = 10;

    CPowerSupplyV8x(const char* name, CObject* parent, const sBoard& board);
    ~CPowerSupplyV8x() override;
    static CPowerSupply* Create(CObject* parent, const sBoard& board);

    void TurnOnAllRail() override;
    // Sources 4 and 5 answer what the DAC did.
    bool MiscOutputSet(ePowerOutputSrc source, float level, int flag, size_t channel) override;
    uint32_t ManualConversionRead(uint16_t index, uint16_t regOffset) override;

protected:
    void CmdInit(bool reset) override;
    bool CmdTurnOnDevicePower(uint32_t word) override;
    bool CmdTurnOffDevicePower(uint32_t word) override;

private:
    CGPIODriver* FocusSupply(uint16_t* pin) const;

    CCD3710* m_dac = nullptr;
};
