// How each camera position (virtual channel) of a board is wired. The host's channel number is
// the index of the virtual channel.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

constexpr int32_t kNotWired = -1;

constexpr size_t kLPDPLaneCount = 12;
// As a link's AUX lane: the link has none, and trains without a handshake.
constexpr int32_t kLPDPNoAuxLane = -2;

// The physical lane of each logical lane; kNotWired in unused places.
using LPDPLanes = std::array<int32_t, kLPDPLaneCount>;

template <typename... Lane>
constexpr LPDPLanes LPDPLaneList(Lane... used) {
    LPDPLanes lanes;
    lanes.fill(kNotWired);
    [[maybe_unused]] size_t place = 0;
    ((lanes[place++] = used), ...);
    return lanes;
}

// The sensor drivers that a camera position probes, in the order that the discovery of its module
// tries them.
enum class eProbeList : uint8_t {
    kNone,
    kGeneric,
    kExternal,
    kV8xWide,
    kV8xTele,
    kV8xFront,
    kV8xFinch,
    kV8xSuperWide,
    kV8xGannet,
    kQ352Wide,
    kQ352Front,
    kQ352Finch,
    kQ352SuperWide,
    kV93Wide,
    kV93Front,
};

// The receiver equalisation that suits a board's traces.
struct sLPDPLinkParams {
    uint32_t mode;
    uint32_t p2;
    uint32_t p1;
    uint32_t vmMode;
};

struct sConnectivity {
    // With these bits set, the low 12 bits of powerKey name the module that powers the channel.
    static constexpr uint32_t kPowerKeyMarker = 0x0D1AC000;
    static constexpr uint32_t kPowerKeyModuleMask = 0xFFF;

    // I2C buses.
    int32_t sensorBus = kNotWired;
    int32_t focusBus = kNotWired;
    int32_t strobeABus = kNotWired;
    int32_t strobeBBus = kNotWired;

    int32_t SIF = 0;       // The sensor interface that takes the frames.
    int32_t MIPI = 0;      // The CSI-2 receiver.
    int32_t lpdpPort = 0;  // The LPDP link.
    int32_t lpdpPhy = 0;   // The LPDP back end that the link feeds.

    int32_t sidebandIn = kNotWired;
    int32_t sidebandA = kNotWired;  // Output port of side-band data type 0.
    int32_t sidebandB = kNotWired;  // Output port of side-band data type 1.

    LPDPLanes lanes = LPDPLaneList();
    std::array<int32_t, 5> extraLanes{-1, -1, -1, -1, -1};
    uint32_t laneSwapMask = 0;  // Data lanes whose polarity is swapped.
    uint32_t laneOption = 0;    // Non-zero when the clock lane's is.
    int32_t AUX = kNotWired;    // The LPDP auxiliary lane; kNotWired for a camera without LPDP.

    eProbeList probeList = eProbeList::kNone;

    uint32_t outputLevelMv = 0;
    uint64_t linkRate = 0;  // bit/s
    sLPDPLinkParams linkParams{};

    const char* name = "";
    uint32_t powerKey = 0;
    // The front-end path that the channel's real-time traffic is declared on; kNotWired for a
    // camera without one.
    int32_t connectivityType = kNotWired;
};

struct sVirtualChannel {
    int32_t vc;
    int32_t multiC;  // Index of its multi-camera group, or -1.
    sConnectivity connectivity;
};

// Cameras that can run together.
struct sMultiChannel {
    int32_t master = -1;
    int32_t master3A = -1;
    size_t count = 0;
    std::array<int32_t, 3> members{};
};
