#pragma once

// The blur metric's way to the host: the back channel's enable mask, its file writes and its user
// requests. A blocking request waits in the caller's task; an asynchronous one keeps its record
// in a slot of its own until the host has answered it.

#include <atomic>
#include <cstdint>

#include "camera/abi/channels.h"
#include "camera/controller/CRPCClient.h"
#include "camera/focus/filter/CBlurM.h"

class CBlurMBackChannel final : public CBlurMHost {
public:
    explicit CBlurMBackChannel(CRPCClient& client) : m_client(client) {}

    uint32_t RpcEnableMask() const override { return m_client.Enabled(); }
    int FileWrite(const char* name, const void* data, uint32_t size) override;
    // -1 when the back channel does not take the request, or every slot is waiting for the host.
    int SendUserRequest(const sBlurMHostRequest& request) override;

    // One asynchronous request of each channel's blur metric may wait for the host at a time.
    static constexpr size_t kSlots = kCameraChannelCount;

private:
    struct sSlot {
        _sRPCUserRequestCmd command{};
        void (*completion)(void*, uint32_t, uint32_t) = nullptr;
        void* context = nullptr;
        uint32_t cookie = 0;
        std::atomic<bool> busy{false};
    };
    static void Completed(_sRPCUserRequestCmd* command, uint32_t result);
    static void Fill(_sRPCUserRequestCmd& command, const sBlurMHostRequest& request);

    CRPCClient& m_client;
    sSlot m_slots[kSlots];
};
