/*
 * Holds a fixed pool of callback nodes for each interrupt source and threads every node on either
 * the source's free list or its active list. Registering moves a node from free to active and
 * unregistering moves it back, so nothing is allocated after construction. A completion enters
 * through the static callback, which walks the active list under the same lock that guards both
 * moves. The enable counts start at zero, so a source delivers nothing until its first Unmask.
 */
#include "camera/IspEngine/CIspEngineClient.h"

#include "kfx/core/log.h"
#include "kfx/os/heap.h"

CIspEngineClient::CIspEngineClient(const char* name, CObject* owner) : CObject(name, owner) {
    KFX_ASSERT(m_lock.Valid());
    m_sources = static_cast<sSource*>(_kfxCalloc(kSources, sizeof(sSource)));
    KFX_ASSERT(m_sources != nullptr);
    for (uint32_t s = 0; s < kSources; s++) {
        sSource& source = m_sources[s];
        // Pushing from the last node down leaves node 0 at the head. Source 3 therefore hands out
        // 0x301 first and 0x310 last, and the + 1 keeps 0 free to mean failure.
        for (uint32_t n = kNodesPerSource; n-- > 0;) {
            source.nodes[n].key = (s << 8) + n + 1;
            source.nodes[n].next = source.free;
            source.free = &source.nodes[n];
        }
    }
}

CIspEngineClient::~CIspEngineClient() {
    _kfxFree(m_sources);
}

uint32_t CIspEngineClient::InterruptRegister(uint32_t s, Callback callback, void* userData) {
    KFX_ASSERT(s < kSources);
    CScopedLock lock(m_lock);
    sSource& source = m_sources[s];
    sNode* node = source.free;
    if (!node) {
        return 0;
    }
    source.free = node->next;
    node->callback = callback;
    node->userData = userData;
    node->next = source.active;
    source.active = node;
    source.used++;
    return node->key;
}

void CIspEngineClient::InterruptUnregister(uint32_t key) {
    const uint32_t s = key >> 8;
    KFX_ASSERT(s < kSources);
    CScopedLock lock(m_lock);
    sSource& source = m_sources[s];
    // Walking the links rather than the nodes lets the head be removed like any other node.
    for (sNode** link = &source.active; *link; link = &(*link)->next) {
        if ((*link)->key == key) {
            sNode* node = *link;
            *link = node->next;
            node->next = source.free;
            source.free = node;
            source.used--;
            return;
        }
    }
}

void CIspEngineClient::Mask(uint32_t s) {
    KFX_ASSERT(s < kSources);
    CScopedLock lock(m_lock);
    m_sources[s].enable--;
}

void CIspEngineClient::Unmask(uint32_t s) {
    KFX_ASSERT(s < kSources);
    CScopedLock lock(m_lock);
    m_sources[s].enable++;
}

uint32_t CIspEngineClient::Registered(uint32_t s) const {
    KFX_ASSERT(s < kSources);
    return m_sources[s].used;
}

int32_t CIspEngineClient::EnableCount(uint32_t s) const {
    KFX_ASSERT(s < kSources);
    return m_sources[s].enable;
}

void CIspEngineClient::Dispatch(uint32_t s, uint32_t status, uint32_t requestIndex, uint32_t tag) {
    KFX_ASSERT(s < kSources);
    // Held through the whole walk, so another task cannot unlink a node midway; its register or
    // unregister call waits until the last callback returns.
    CScopedLock lock(m_lock);
    const sSource& source = m_sources[s];
    if (source.enable == 0) {
        return;
    }
    for (const sNode* node = source.active; node; node = node->next) {
        node->callback(node->userData, status, s, requestIndex, tag);
    }
}

bool CIspEngineClient::ISRCallbackWithSource(void* client, uint32_t source, uint32_t status,
                                             uint32_t requestIndex, uint32_t tag) {
    static_cast<CIspEngineClient*>(client)->Dispatch(source, status, requestIndex, tag);
    return true;
}
