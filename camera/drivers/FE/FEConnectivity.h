#pragma once

// The board's wiring of a camera channel, as the front-end drivers read it.

#include <cstddef>

#include "camera/bases/driver_board.h"

// Never null: a channel that the board does not have is wired to nothing.
inline const sConnectivity* FEConnectivityGet(size_t channel) {
    static constexpr sConnectivity kNothing{};
    if (CDriverBoardView::vcList == nullptr || channel >= CDriverBoardView::totVCs) {
        return &kNothing;
    }
    return &CDriverBoardView::vcList[channel].connectivity;
}
