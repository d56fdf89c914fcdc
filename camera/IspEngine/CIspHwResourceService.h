#pragma once

// The arbiter of the ISP's data sources: the base keeps the one instance and its lock.

#include "kfx/core/CFilter.h"
#include "kfx/os/primitives.h"

class CIspHwResourceService : public CFilter {
public:
    CIspHwResourceService(const char* name, CObject* parent, int priority)
        : CFilter(name, parent, priority, 1, 0, 0) {
        instance = this;
    }
    ~CIspHwResourceService() override {
        if (instance == this) {
            instance = nullptr;
        }
    }

    static inline constinit CIspHwResourceService* instance = nullptr;

protected:
    CMutex m_lock;
};
