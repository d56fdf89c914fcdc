#pragma once

// The neural-accelerator block: its reset, and whether an aborted list may leave the engine's
// kernel in place (rewind mode), which then asks for a reset.

#include "neural/drivers/CDeviceDriver.h"

class CZneNEDrv : public CDeviceDriver {
public:
    CZneNEDrv(const char* name, CObject* parent, uint64_t registerBase);

    int Reset() override;
    int Standby(bool) override { return 1; }
    bool isRewindMode();

private:
    uint32_t m_chipRevision;
};
