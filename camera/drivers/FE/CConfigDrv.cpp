/*
 * Keeps a free list and an active list for each interrupt source, both threaded through one fixed
 * array of slots, so registering allocates nothing. InterruptRegister moves a slot from free to
 * active, InterruptUnregister finds it again by its handle and moves it back, and Dispatch walks
 * the active list. Once the driver is built, links change only under an interrupt guard, because
 * that walk takes no lock.
 */
#include "camera/drivers/FE/CConfigDrv.h"

#include "kfx/core/log.h"

CConfigDrv::CConfigDrv(const char* name, CObject* parent, uint64_t registerBase)
    : CDeviceDriver(name, parent, RegisterBlock(registerBase)) {
    KFX_ASSERT(m_lock.Valid());
    for (uint32_t s = 0; s < kQispSources; s++) {
        sSourceList& list = m_lists[s];
        // Slot 16 is handed out first and slot 1 last.
        list.free = nullptr;
        for (uint32_t k = 0; k < kSlotsPerSource; k++) {
            sSlot& slot = list.slots[k];
            // The handle packs source and slot, with slots counted from 1 so that no handle equals
            // the failure value 0: source 2 with k = 15 gives 2 x 256 + 16 = 528.
            slot.handle = static_cast<int32_t>(s * 256 + k + 1);
            slot.next = list.free;
            slot.callback = nullptr;
            slot.context = nullptr;
            list.free = &slot;
        }
        list.active = nullptr;
        list.count = 0;
    }
    instance = this;
}

CConfigDrv::~CConfigDrv() {
    if (instance == this) {
        instance = nullptr;
    }
}

CConfigDrv* CConfigDrv::Instance(CObject* parent) {
    if (!instance) {
        instance = CConfigDrvGenInit(parent ? parent : CRoot::Instance());
    }
    return instance;
}

int CConfigDrv::ISRCallbackWithSource(void* driver, int line) {
    // The pointer must have become void* as a CConfigDrv*: the class has two bases, and this cast
    // adjusts no address.
    static_cast<CConfigDrv*>(driver)->ServiceRoutine(line);
    return 1;
}

int CConfigDrv::InterruptRegister(eQispInterruptSource source, Callback callback, void* context) {
    KFX_ASSERT(source < kQispSources);
    sSourceList& list = m_lists[source];
    sSlot* slot = list.free;
    if (!slot) {
        return 0;
    }
    slot->callback = callback;
    slot->context = context;
    {
        kfx::os::InterruptGuard guard;  // the dispatcher walks the list without the lock
        list.free = slot->next;
        slot->next = list.active;
        list.active = slot;
    }
    list.count++;
    return slot->handle;
}

void CConfigDrv::InterruptUnregister(int handle) {
    // Undoes the packing: 528 >> 8 is 2. Handle 0 lands on source 0, where no slot matches, and
    // nothing changes.
    const uint32_t source = (static_cast<uint32_t>(handle) >> 8) & 0xFF;
    KFX_ASSERT(source < kQispSources);
    sSourceList& list = m_lists[source];
    kfx::os::InterruptGuard guard;
    // `link` is the pointer that leads to the slot, so removing the head needs no special case.
    for (sSlot** link = &list.active; *link; link = &(*link)->next) {
        sSlot* slot = *link;
        if (slot->handle == handle) {
            *link = slot->next;
            slot->next = list.free;
            list.free = slot;
            list.count--;
            break;
        }
    }
}

void CConfigDrv::Dispatch(uint32_t source, uint32_t status) {
    for (sSlot* slot = m_lists[source].active; slot; slot = slot->next) {
        slot->callback(slot->context, status, static_cast<eQispInterruptSource>(source));
    }
}

uint32_t CConfigDrv::RoutingWord(uint32_t source) const {
    KFX_ASSERT(source < 36);
    return m_routing[source];
}

uint32_t CConfigDrv::UnmaskCount(uint32_t source) const {
    KFX_ASSERT(source < kQispSources);
    return m_unmask[source];
}

size_t CConfigDrv::Registered(uint32_t source) const {
    KFX_ASSERT(source < kQispSources);
    return m_lists[source].count;
}
