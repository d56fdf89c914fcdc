#pragma once

#include "camera/board/board.h"
#include "camera/drivers/POWER/CPowerSupply.h"

// The supply of the board without a companion power-management chip: its cameras' rails are ISP
// pins and the expander's buck, switched by the camera drivers' own sequences.
class CPowerSupplyV93 final : public CPowerSupply {
public:
    static constexpr uint64_t kDeviceId = 0xFFFF;

    CPowerSupplyV93(const char* name, CObject* parent, const sBoard& board);
    ~CPowerSupplyV93() override = default;

    static CPowerSupply* Create(CObject* parent, const sBoard& board);

    int Standby(bool) override { return 1; }
    void TurnOnAllRail() override;
    bool GetPowerRail(size_t module, ePowerRail kind, const sPowerRailDescr** list) override;
    bool EnablePowerRail(bool on, size_t module, uint32_t railBits) override;
    bool MiscOutputSet(ePowerOutputSrc source, float level, int flag, size_t channel) override;
    uint32_t ManualConversionRead(uint16_t index, uint16_t regOffset) override;
    bool MeasurementsReadGet(sPowerSupplyMeasurements* record) override;

protected:
    void CmdInit(bool reset) override;
    bool CmdTurnOnDevicePower(uint32_t word) override;
    bool CmdTurnOffDevicePower(uint32_t word) override;
    uint32_t ConvertPowerRailBitfields(size_t module, ePowerRail kind) const override;

private:
    CGPIODriver* FocusSupplyDriver(uint16_t* pin) const;

    const sBoard& m_board;
};
