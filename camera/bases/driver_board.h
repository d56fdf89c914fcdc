#pragma once

#include <cstddef>

#include "camera/common/util/CProvider.h"
#include "camera/records/connectivity.h"

class CSMBusController;

// What the drivers below the board read of it: the wiring of each camera channel, whether the
// board restores its tunables (so that blocks start afresh), its I2C buses and its GPIO overview.
// The system configurator is it; before the board is configured there is none, and no channel.
class CDriverBoardView : public CProvider<CDriverBoardView> {
public:
    // The board's channels, from its channel mapping until the board is gone.
    static inline constinit sVirtualChannel* vcList = nullptr;
    static inline constinit size_t totVCs = 0;

    bool RestoresTunables() const { return m_restoresTunables; }
    // Null for a bus that the board does not have.
    virtual CSMBusController* SMBInstanceGet(size_t bus) = 0;
    // Logs every board GPIO line and its level.
    virtual void GpioInfo() = 0;

protected:
    explicit CDriverBoardView(bool restoresTunables) : m_restoresTunables(restoresTunables) {}
    ~CDriverBoardView() = default;

private:
    bool m_restoresTunables;
};
