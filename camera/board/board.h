// Everything in which one board differs from another. The boards themselves are in boards/.
#pragma once

#include "camera/drivers/GPIO/chip_wiring.h"
#include "camera/drivers/GPIO/gpio_map.h"
#include "camera/drivers/I2C/smb_setup.h"
#include "camera/drivers/POWER/board_power.h"
#include "camera/records/connectivity.h"
#include "camera/records/power_rail.h"

#include <array>
#include <span>

class CObject;
class CPowerSupply;

// The environment's platform identifiers.
constexpr uint32_t kPlatformK512 = 94;
constexpr uint32_t kPlatformV8xA = 172;
constexpr uint32_t kPlatformV8xB = 173;
constexpr uint32_t kPlatformV93 = 174;
constexpr uint32_t kPlatformQ352 = 175;
constexpr uint32_t kPlatformSlowI2C = 224;

constexpr size_t kIspI2CBusCount = 4;
constexpr size_t kSpmiBusCount = 3;

// What the host says about the board. A boot argument that it leaves out keeps its default here,
// which describes a production board.
struct sBoardIdentity {
    static constexpr uint32_t kDevelopmentCardFlag = 1u << 20;
    static constexpr uint32_t kNoOpticalCard = 0xFFFFFFFF;

    uint32_t platform = 0;
    uint32_t testECCvar = 0;
    uint32_t boardRev = 0;
    uint32_t opticalBdId = kNoOpticalCard;

    static sBoardIdentity FromEnvironment();

    constexpr bool HasDevelopmentFlag() const { return (testECCvar & kDevelopmentCardFlag) != 0; }
    constexpr bool IsPrototype(uint32_t revision) const {
        return opticalBdId == kNoOpticalCard && boardRev == revision;
    }
};

// The V8x board with its second Merlin chip (and the buses and rails that come with it).
constexpr bool V8xTwoChips(const sBoardIdentity& id) {
    return id.HasDevelopmentFlag() || id.opticalBdId == 2 || id.opticalBdId == 6 ||
           id.opticalBdId == 10 ||
           (id.opticalBdId == sBoardIdentity::kNoOpticalCard && id.boardRev == 1);
}

// The Q352's early boards: another super-wide supply, and one more line of the chip in use.
constexpr bool Q352IsEarly(const sBoardIdentity& id) {
    return id.HasDevelopmentFlag() || id.opticalBdId == 0 || id.opticalBdId == 1 ||
           id.opticalBdId == 8 ||
           (id.opticalBdId == sBoardIdentity::kNoOpticalCard &&
            (id.boardRev == 1 || id.boardRev == 2));
}

// The wiring of a board's cameras, and what the log says when it is chosen. On a development
// optical card the announcement goes on with the card's part number and revision suffix.
struct sChannelTable {
    std::span<const sConnectivity> channels;
    const char* announcement = nullptr;
    const char* warning = nullptr;
    const char* cardSuffix = nullptr;
    const char* cardPartNumber = nullptr;
};

enum class eFrontFlash : uint8_t { kNone, kGecko, kDisplay };

struct sBoard {
    sBoardIdentity identity;

    sChannelTable channelTable;
    std::span<const sMultiChannel> groups;

    std::array<sSMBSetupRegs, kIspI2CBusCount> i2cTiming{{
        {1'000'000, 0x31332009, 0x30030020, 0x30006020},
        {1'000'000, 0x31332009, 0x30030020, 0x30006020},
        {1'000'000, 0x31332009, 0x30030020, 0x30006020},
        {1'000'000, 0x31332009, 0x30030020, 0x30006020},
    }};
    uint32_t extraI2CBuses = 0;  // Bit n: bus n carries a board part, whatever the cameras use.

    std::span<const sGPIOMapEntry> gpioMap;
    std::span<const uint32_t> sharedGpios;
    std::span<const int32_t> gpioRaisedAtInit;           // Driven high once the map is installed.
    std::array<sMerlinWiring, kSpmiBusCount> merlins{};  // By SPMI bus.
    sJackalWiring jackal;

    sBoardPower power;
    PowerSupplyCreateFn powerSupplyCreate = nullptr;

    uint32_t strobeNtcMv = 450;
    uint32_t strobeIvfmMv = 2900;
    eFrontFlash frontFlash = eFrontFlash::kNone;
    bool hasKestrel = false;            // The structured-light projector.
    int32_t gannetInterrupt = kNoGpio;  // The time-of-flight camera's fault line.

    // Defaults of the system configuration.
    uint32_t keepPoweredChannels = 1u << 3;
    uint32_t multiCameraChannels = 0;
};

sBoard BoardDescribe(const sBoardIdentity& identity);
// Bit n: SPMI bus n has a power-management chip.
uint32_t SpmiBusMask(const sBoardIdentity& identity);
