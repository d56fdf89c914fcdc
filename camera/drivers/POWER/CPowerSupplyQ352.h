#pragma once

#include "camera/drivers/POWER/CPowerSupplyMerlin.h"

class CPowerSupplyQ352 final : public CPowerSupplyMerlin {
public:
    CPowerSupplyQ352(const char* name, CObject* parent, const sBoard& board);
    static CPowerSupply* Create(CObject* parent, const sBoard& board);

    void TurnOnAllRail() override;
    bool MiscOutputSet(ePowerOutputSrc source, float level, int flag, size_t channel) override;
    uint32_t ManualConversionRead(uint16_t index, uint16_t regOffset) override;

protected:
    void CmdInit(bool reset) override;
    bool CmdTurnOnDevicePower(uint32_t word) override;
    bool CmdTurnOffDevicePower(uint32_t word) override;
};
