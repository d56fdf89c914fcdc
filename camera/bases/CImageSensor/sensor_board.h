#pragma once

#include <cstddef>
#include <cstdint>

#include "camera/records/power_rail.h"

class CSMBusController;

// What the camera-module drivers ask of the board: its GPIO lines, the rails and the link of each
// camera channel, and which board this is. The system configurator installs the board's answers
// at start-up, before any channel discovers its devices.
class CSensorBoard {
public:
    static inline constinit CSensorBoard* instance = nullptr;

    virtual ~CSensorBoard() = default;

    // Drives one board GPIO line; false when the board has no such line.
    virtual bool GpioSet(uint32_t gpio, bool level) = 0;
    // The channel's rails for a device kind (0: sensor); false when the board describes none.
    virtual bool PowerRailGet(uint64_t channel, uint32_t kind, sPowerRailInfo* rails) = 0;
    // The channel's LPDP output level in mV.
    virtual uint16_t LpdpOutputLevelGet(uint64_t channel) const = 0;
    // The LPDP receiver link (port) that takes the channel's lanes; -1 when it has none.
    virtual int32_t LpdpPortGet(uint64_t /*channel*/) const { return -1; }
    // The channel's LPDP lane swap and polarity word; 0 when there is none.
    virtual uint32_t LpdpLaneSwapGet(uint64_t channel) const = 0;
    // Sets one of the board supply's adjustable outputs for the module that powers the channel
    // (3: its second analogue supply, raised while `flag` is not 0), as the supply's own
    // `MiscOutputSet` takes them; false when the board has no supply or no such output.
    virtual bool MiscOutputSet(uint32_t /*output*/, float /*level*/, int /*flag*/,
                               uint64_t /*channel*/) {
        return false;
    }
    // The level of one board GPIO line; 0 for a line the board does not have.
    virtual int GpioRead(uint32_t /*gpio*/) { return 0; }
    // Whether the board has that GPIO line.
    virtual bool GpioExists(uint32_t /*gpio*/) const { return false; }
    // The bus controller that answers every transfer without a device; null when there is none.
    virtual CSMBusController* PlaceholderBusGet() const { return nullptr; }
    // The channel's embedded-data stream of its connectivity record; -1 when it has none.
    virtual int32_t EmbeddedStreamGet(uint64_t /*channel*/) const { return -1; }
    // The root environment's board identifier: the running board's number, which drivers compare
    // with board numbers (and the K471 driver with the characters '_' and 'Z').
    virtual uint32_t BoardIdGet() const = 0;
    // The platform id that the host gave at boot; 0 where none is known.
    virtual uint32_t SensorPlatformIdGet() const { return 0; }
    // Boot argument word `index` that the host gave; 0 where it gave none.
    virtual uint32_t BootArgGet(size_t /*index*/) const { return 0; }
};
