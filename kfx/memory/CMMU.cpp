#include "kfx/memory/CMMU.h"


constinit CMMU* CMMU::instance = nullptr;

CMMU::CMMU(const char* name, CObject* parent, bool pageWiring, bool mmuLogger)
    : CObject(name, parent), m_pageWiring(pageWiring), m_logger(mmuLogger) {
    _kfxMMUInit(pageWiring);
    instance = this;
}

CMMU::~CMMU() {
    if (instance == this)
        instance = nullptr;
}

int CMMU::WireShared(const void* address, size_t length, unsigned long flags, unsigned long line,
                     bool force) {
    return WireSharedVerbose(address, length, static_cast<unsigned long>(-1), true, flags, line,
                             force);
}

int CMMU::WireSharedVerbose(const void*, size_t, unsigned long, bool, unsigned long,
                            unsigned long, bool) {
    // With page wiring off every window is mapped statically by the translation tables.
    return 0;
}

int CMMU::UnwireShared(const void*, size_t, unsigned long, unsigned long) {
    return 0;
}

size_t CMMU::BaseRegionLength(const void*) const {
    return 0;
}

int CMMU::IfWired(const void* address, int, void**, int*) const {
    (void)address;
    return 0;
}

void CMMU::Info() const {
    CObject::Info();
}
