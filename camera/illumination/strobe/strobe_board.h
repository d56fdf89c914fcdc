#pragma once

#include <cstddef>
#include <cstdint>

class CSMBusController;

// The entries of a channel's connectivity record that name the flash chips' buses: the first
// chip's, then the second strobe module's.
enum eStrobeI2CEntry : uint32_t { I2C_FLASH_STROBE0 = 0, I2C_FLASH_STROBE1 = 1 };

// What the strobe drivers ask of the board: which platform this is, the flash module's NTC and
// input-voltage thresholds, the boot arguments, the buses of the flash chips, the strobe line
// word and the camera processor's GPIO lines. The system configurator installs it at start-up,
// before any channel probes its strobe.
class CStrobeBoard {
public:
    static inline constinit CStrobeBoard* instance = nullptr;

    virtual ~CStrobeBoard() = default;

    virtual uint32_t StrobePlatformIdGet() const = 0;
    // The NTC trip and input-voltage flash-monitor thresholds of the flash module, in mV.
    virtual uint32_t StrobeNTCVoltageGet() const = 0;
    virtual uint32_t StrobeIVFMVoltageGet() const = 0;
    // 0 for an argument that the host did not give.
    virtual uint32_t BootArgGet(size_t index) const = 0;
    // The bus number that the channel's connectivity record gives for the entry; -1 for none.
    virtual int32_t StrobeBusNumberGet(size_t channel, eStrobeI2CEntry entry) const = 0;
    // Null for a bus that the board does not have.
    virtual CSMBusController* StrobeBusGet(size_t bus) = 0;
    // The strobe line control word of platforms 172 to 175: 0x41 drives the line, 0 releases it.
    virtual void StrobeLineSet(uint32_t word) = 0;
    // Drives one of the camera processor's GPIO lines; false when there is no GPIO driver.
    virtual bool IspGpioSet(uint32_t pin, bool level) = 0;
};
