#pragma once

// The phase-detection pixel engine's way to the host: its remote runs become the back channel's
// user requests, and the host's capability word (the back channel's enable word) says whether the
// host has the engine's procedures. A blocking run waits in the caller's task; a non-blocking one
// keeps its record in a slot until the host has answered it. The slots are shared by every
// adapter (there is one back channel), so that an answer is taken only for a record that is one
// of them: whatever else the back channel names is ignored.

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "camera/controller/CRPCClient.h"
#include "camera/focus/pdaf/filter/pixel_engine_tasks.h"

class CPixelEngineBackChannel final : public PDAF::PixelEngine::RemoteHost {
public:
    explicit CPixelEngineBackChannel(CRPCClient& client) : m_client(client) {}
    // Forgets this adapter's requests, which are not answered once it is gone.
    ~CPixelEngineBackChannel() override;
    CPixelEngineBackChannel(const CPixelEngineBackChannel&) = delete;
    CPixelEngineBackChannel& operator=(const CPixelEngineBackChannel&) = delete;

    uint32_t Capabilities() const override { return m_client.Enabled(); }
    // A blocking request answers the host's status; a non-blocking one 0 once queued, else the
    // reason it was not: too many planes (a parameter error), no semaphore to wait on, every
    // slot waiting for the host or a back channel that did not take it (no resource).
    uint32_t Send(PDAF::PixelEngine::RemoteRequest& request) override;

    // As many non-blocking runs may wait for the host as a pool has tasks.
    static constexpr size_t kSlots = PDAF::PixelEngine::TaskPool::kMaxTasks;

    // What the back channel answers for a host that did not answer within its wait.
    static constexpr uint32_t kNoAnswer = 0xFFFFFFFF;

private:
    using Callback = void (*)(PDAF::PixelEngine::RemoteRequest*, uint32_t);
    struct sSlot {
        _sRPCUserRequestCmd command{};
        PDAF::PixelEngine::RemoteRequest* request = nullptr;
        Callback callback = nullptr;
        const CPixelEngineBackChannel* owner = nullptr;
        std::atomic<bool> busy{false};
    };
    static void Completed(_sRPCUserRequestCmd* command, uint32_t result);
    static bool Fill(_sRPCUserRequestCmd& command, const PDAF::PixelEngine::RemoteRequest& request);
    static uint32_t Status(uint32_t result);

    CRPCClient& m_client;
    static sSlot s_slots[kSlots];
};
