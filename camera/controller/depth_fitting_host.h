#pragma once

// The depth filter's way to the host fitting: its one asynchronous request at a time, sent as
// back-channel procedure 13 and answered from the back channel's task.

#include <atomic>

#include "camera/controller/CRPCClient.h"
#include "camera/depth/filter/pde_fitting_host.h"

class CPDEFittingBackChannel final : public CPDEFittingHost {
public:
    explicit CPDEFittingBackChannel(CRPCClient& client) : m_client(client) {}

    // -1 while an earlier request waits for the host, or when the back channel does not take it.
    int SendFittingRequest(const sPdeFittingRequest& request) override;

private:
    struct sSlot {
        _sRPCUserRequestCmd command{};
        void (*completion)(void*, uint32_t) = nullptr;
        void* context = nullptr;
        std::atomic<bool> busy{false};
    };
    static void Completed(_sRPCUserRequestCmd* command, uint32_t result);

    CRPCClient& m_client;
    sSlot m_slot;
};
