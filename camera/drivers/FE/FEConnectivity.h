#pragma once

// The board's wiring of a camera channel, as the front-end drivers read it.

#include <cstddef>

#include "camera/board/CSystemConfigurator.h"

// Never null: a channel that the board does not have is wired to nothing.
inline const sConnectivity* FEConnectivityGet(size_t channel) {
    static constexpr sConnectivity kNothing{};
    if (CSystemConfigurator::vcList == nullptr || channel >= CSystemConfigurator::totVCs) {
        return &kNothing;
    }
    return &CSystemConfigurator::vcList[channel].connectivity;
}
