/*
 * Declares one board's supply on top of CPowerSupplyMerlin, which contributes the time codes and
 * the GPIO helpers. Create hands it out as a plain CPowerSupply.
 */
#pragma once

#include "camera/drivers/POWER/CPowerSupplyMerlin.h"

class CCD3710;

class CPowerSupplyK512 final : public CPowerSupplyMerlin {
public:
    static constexpr size_t kDacBus = 6;
    static constexpr float kDefaultSpadMv = -19750.0f;
    static constexpr float kDefaultPositiveMv = 6800.0f;

    CPowerSupplyK512(const char* name, CObject* parent, const sBoard& board);
    ~CPowerSupplyK512() override;
    static CPowerSupply* Create(CObject* parent, const sBoard& board);

    void TurnOnAllRail() override;
    bool GetPowerRail(size_t module, ePowerRail kind, const sPowerRailDescr** list) override;
    bool EnablePowerRail(bool on, size_t module, uint32_t railBits) override;
    // Sources 4 and 5 answer what the DAC did.
    bool MiscOutputSet(ePowerOutputSrc source, float level, int flag, size_t channel) override;
    uint32_t ManualConversionRead(uint16_t index, uint16_t regOffset) override;
    uint32_t ValidateConfig() override;

protected:
    void CmdInit(bool reset) override;
    bool CmdTurnOnDevicePower(uint32_t word) override;
    bool CmdTurnOffDevicePower(uint32_t word) override;
    uint32_t ConvertPowerRailBitfields(size_t module, ePowerRail kind) const override;

private:
    // Switches the rows that match the word, for both power commands; the time codes are left to
    // the base class.
    void Serve(uint32_t word, bool on);

    // Owned: created by CmdInit, deleted by the destructor, and null until the bus has been found.
    CCD3710* m_dac = nullptr;
    // Last level asked for, kept even when no DAC could take it.
    float m_spadMv = kDefaultSpadMv;
    float m_positiveMv = kDefaultPositiveMv;
};
