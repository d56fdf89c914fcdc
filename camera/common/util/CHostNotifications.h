#pragma once

#include "camera/common/util/CProvider.h"

// Implemented by the back channel's client: notifications that the filters below the controller
// send to the host. They only queue the notification and return at once.
class CHostNotifications : public CProvider<CHostNotifications> {
public:
    // An error of kind `a` with its two words; 0 when queued or while the back channel is
    // closed, 1 when dropped.
    virtual int ErrorNotification(unsigned int a, unsigned int b, unsigned int c) = 0;
    // A record for the host's trace: its kind, its class bit, the event and three words; kept
    // only while the host traces that class.
    virtual void TracePost2Host(unsigned long kind, int classBit, unsigned int event,
                                unsigned int a, unsigned int b, unsigned int c) = 0;

protected:
    ~CHostNotifications() = default;
};
