#pragma once

#include <span>

#include "camera/drivers/POWER/CPowerSupply.h"
#include "camera/drivers/POWER/board_power.h"

class CCD3710;
class CGPIODriver;

// The camera modules' supply of every board. What one board does differently (its places and
// their order, its start-up steps and scripts, its adjustable outputs, its measuring chips, the
// illuminator's DAC) is the board's sBoardPower row; this class only reads it.
class CPowerSupplyBoard final : public CPowerSupply {
public:
    // `power` and the lines of `gpioMap` stay the board's, and outlive the supply.
    CPowerSupplyBoard(const char* name, CObject* parent, const sBoardPower& power,
                      std::span<const sGPIOMapEntry> gpioMap, uint32_t opticalCard);
    ~CPowerSupplyBoard() override;

    static CPowerSupply* Create(CObject* parent, const sBoardPower& power,
                                std::span<const sGPIOMapEntry> gpioMap, uint32_t opticalCard);

    void Info() const override;
    void TurnOnAllRail() override;
    bool GetPowerRail(size_t module, ePowerRail kind, const sPowerRailDescr** list) override;
    bool EnablePowerRail(bool on, size_t module, uint32_t railBits) override;
    // Sources 4 and 5 answer what the DAC did.
    bool MiscOutputSet(ePowerOutputSrc source, float level, int flag, size_t channel) override;
    uint32_t ManualConversionRead(uint16_t index, uint16_t regOffset) override;
    bool MeasurementsReadGet(sPowerSupplyMeasurements* record) override;
    uint32_t ValidateConfig() override;

protected:
    void CmdInit(bool reset) override;
    // On a board that tracks power, these record the time codes of rail bits 0-5.
    bool CmdTurnOnDevicePower(uint32_t word) override;
    bool CmdTurnOffDevicePower(uint32_t word) override;
    uint32_t ConvertPowerRailBitfields(size_t module, ePowerRail kind) const override;

private:
    struct sStepContext;

    void Step(const sPowerStep& step, const sStepContext& context);
    bool Runs(ePowerWhen when, const sStepContext& context) const;
    void Headline(const char* format, const char* operation, uint32_t word) const;
    void PlacesServe(std::span<const sPowerPlace> places, uint32_t word, bool on);

    // Board GPIO `gpio`'s driver and pin; a line without one is logged and the sequence goes on.
    CGPIODriver* DriverOf(int32_t gpio, const char* operation, uint16_t* pin) const;
    CGPIODriver* FocusSupply(uint16_t* pin) const;
    int LevelOf(int32_t gpio) const;
    // The chip's OTP trim says whether its regulators take the tighter settings.
    static bool TrimTestPasses();

    const sBoardPower& m_power;
    const std::span<const sGPIOMapEntry> m_gpioMap;
    const uint32_t m_opticalCard;
    CCD3710* m_dac = nullptr;
    float m_spadMv;
    float m_positiveMv;
};
