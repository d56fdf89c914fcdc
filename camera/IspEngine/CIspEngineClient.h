#pragma once

// The side of an ISP job that its requester uses. A client holds callbacks for each interrupt
// source and dispatches a job's completion to those registered for its source; the current
// generation's class starts jobs.

#include <cstdint>

#include "kfx/core/CObject.h"
#include "kfx/os/primitives.h"

class CIspEngineClient : public CObject {
public:
    using Callback = int (*)(void* userData, uint32_t status, uint32_t source,
                             uint32_t requestIndex, uint32_t tag);
    static constexpr uint32_t kSources = 99;
    static constexpr uint32_t kNodesPerSource = 16;

    CIspEngineClient(const char* name, CObject* owner);
    ~CIspEngineClient() override;

    // A key, (source << 8) + n, or 0 when the source's 16 nodes are in use.
    virtual uint32_t InterruptRegister(uint32_t source, Callback callback, void* userData);
    // A key that is not registered changes nothing.
    virtual void InterruptUnregister(uint32_t key);
    // Completions reach a source's callbacks while its count of Unmask over Mask is not 0.
    virtual void Mask(uint32_t source);
    virtual void Unmask(uint32_t source);

    // What the engine calls on a job's completion, in the execution loop's task: every callback
    // of the source, newest first. Always true.
    static bool ISRCallbackWithSource(void* client, uint32_t source, uint32_t status,
                                      uint32_t requestIndex, uint32_t tag);

    // Held around a client's request indices and register slots by the engine's users.
    const CMutex& ClientLock() const { return m_lock; }
    uint32_t Registered(uint32_t source) const;
    int32_t EnableCount(uint32_t source) const;

private:
    struct sNode {
        uint32_t key;
        sNode* next;
        Callback callback;
        void* userData;
    };
    struct sSource {
        sNode nodes[kNodesPerSource];
        sNode* free;
        sNode* active;
        uint32_t used;
        int32_t enable;
    };
    void Dispatch(uint32_t source, uint32_t status, uint32_t requestIndex, uint32_t tag);

    CMutex m_lock;
    sSource* m_sources = nullptr;
};
