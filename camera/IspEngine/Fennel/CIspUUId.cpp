/*
 * Hands out stamps from an atomic counter that starts at 0 and wraps after 2^32 takes.
 */
#include "camera/IspEngine/Fennel/CIspUUId.h"

constinit CIspUUId* CIspUUId::instance = nullptr;

CIspUUId::CIspUUId(const char* name, CObject* parent) : CObject(name, parent) {
    instance = this;
}

CIspUUId::~CIspUUId() {
    // An older object destroyed late must not unregister a newer one.
    if (instance == this) {
        instance = nullptr;
    }
}

uint32_t CIspUUId::Take() {
    return m_counter.fetch_add(1);
}
