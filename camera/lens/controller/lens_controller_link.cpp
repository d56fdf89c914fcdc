/*
 * Sends a channel's lens move to the lens controller when it holds a driver for that channel, and
 * otherwise answers kLensMoveNotHandled.
 */
#include "camera/lens/controller/lens_controller_link.h"

#include "camera/lens/controller/CLensController.h"

int CLensControllerLink::LensMove(size_t camera, uint16_t position, uint16_t fraction,
                                  bool withFraction) {
    if (!m_controller || !m_controller->Driver(camera))
        return kLensMoveNotHandled;
    const int rc = withFraction ? m_controller->MoveToPosition(camera, position, fraction)
                                : m_controller->MoveToPosition(camera, position);
    // Failure codes of the controller are folded into -1.
    return rc == 0 ? 0 : -1;
}

bool CLensControllerLink::LensMoveOwed(size_t camera) const {
    return m_controller && m_controller->MoveOwed(camera);
}
