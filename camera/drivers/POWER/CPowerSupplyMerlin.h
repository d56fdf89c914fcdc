#pragma once

#include <span>

#include "camera/board/board.h"
#include "camera/drivers/POWER/CPowerSupply.h"

class CGPIODriver;

// The supply of the boards whose camera rails come from a Merlin chip: it keeps when each kind
// of device was last switched on, and reaches the chip's outputs through the board's GPIO map.
class CPowerSupplyMerlin : public CPowerSupply {
public:
    static constexpr uint64_t kDeviceId = 0xADAA;

    // A place of the board that a device-power word switches.
    struct sSwitchedPlace {
        int32_t module;  // -1: the photometer supply, whatever the module.
        ePowerRail kind;
        const char* label;  // The name of the line that the log shows; none when null.
        int32_t loggedGpio;
        int32_t maskBit;  // Cleared when the place is switched off; -1 for none.
    };

    ~CPowerSupplyMerlin() override = default;

    void Info() const override;
    int Standby(bool) override { return 1; }
    bool MeasurementsReadGet(sPowerSupplyMeasurements* record) override;
    // The board table's rails: sensor and focus rails per module, the shared quince supply.
    bool GetPowerRail(size_t module, ePowerRail kind, const sPowerRailDescr** list) override;
    bool EnablePowerRail(bool on, size_t module, uint32_t railBits) override;

protected:
    CPowerSupplyMerlin(const char* name, CObject* parent, const sBoard& board);

    // Records the power-on time codes of rail bits 0-5.
    bool CmdTurnOnDevicePower(uint32_t word) override;
    bool CmdTurnOffDevicePower(uint32_t word) override;
    uint32_t ConvertPowerRailBitfields(size_t module, ePowerRail kind) const override;

    // The steps of a start-up sequence on board GPIO `gpio`; a line without a driver is logged
    // and the sequence goes on.
    CGPIODriver* DriverOf(int32_t gpio, const char* operation, uint16_t* pin) const;
    void OutputSet(int32_t gpio, int32_t millivolts);
    void ClockSet(int32_t gpio, bool enable, uint32_t strengthMa);
    void SlotSet(int32_t gpio, uint32_t slot);
    void ConfigureSet(int32_t gpio, uint16_t attributes);
    int LevelOf(int32_t gpio) const;

    // Switches the places of the word's module and rails, in the order of `places`; the
    // photometer supply follows its board line, when the board has one.
    void PlacesServe(std::span<const sSwitchedPlace> places, uint32_t word, bool on);
    // The chip's OTP trim says whether its regulators take the tighter settings.
    static bool TrimTestPasses();

    const sBoard& m_board;
};
