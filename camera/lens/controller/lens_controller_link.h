// The lens services as the earlier family's capture filters reach them once the lens controller is
// made: the service's run modes and lens records, and the moves of every channel whose actuator
// the controller drives. Channels the controller holds no driver for keep moving their own lens.
#pragma once

#include "camera/flow/services/lens_service_link.h"

class CLensController;

class CLensControllerLink final : public CLensServiceLink {
public:
    void LensControllerSet(CLensController* controller) { m_controller = controller; }

    int LensMove(size_t camera, uint16_t position, uint16_t fraction, bool withFraction) override;
    bool LensMoveOwed(size_t camera) const override;

private:
    CLensController* m_controller = nullptr;
};
