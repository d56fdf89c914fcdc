#pragma once

#include "camera/common/util/CProvider.h"

// Implemented by the back channel's client: notifications that the filters below the controller
// send to the host. They only queue the notification and return at once.
class CHostNotifications : public CProvider<CHostNotifications> {
public:
    // An error of kind `a` with its two words; 0 when queued or while the back channel is
    // closed, 1 when dropped.
    virtual int ErrorNotification(unsigned int a, unsigned int b, unsigned int c) = 0;

protected:
    ~CHostNotifications() = default;
};
