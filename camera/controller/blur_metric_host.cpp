#include "camera/controller/blur_metric_host.h"

#include <cstddef>
#include <cstring>
#include <type_traits>

int CBlurMBackChannel::FileWrite(const char* name, const void* data, uint32_t size) {
    if (!name)
        return -1;
    return m_client.FileWrite(name, static_cast<uint32_t>(std::strlen(name)), data, size, false);
}

void CBlurMBackChannel::Fill(_sRPCUserRequestCmd& command, const sBlurMHostRequest& request) {
    command = {};
    command.requestId = request.type;
    command.bufferCount = request.bufferCount;
    for (uint32_t i = 0; i < request.bufferCount && i < kCIspRpcBuffers && i < 4; i++)
        command.buffers[i] = {request.buffers[i].address, request.buffers[i].size,
                              request.buffers[i].flags};
}

int CBlurMBackChannel::SendUserRequest(const sBlurMHostRequest& request) {
    if (request.bufferCount > 4)
        return -1;
    if (!request.asynchronous) {
        _sRPCUserRequestCmd command;
        Fill(command, request);
        command.semaphore = static_cast<kfx::os::SemaphoreId>(request.semaphore);
        return m_client.SendUserRequest(&command);
    }
    for (sSlot& slot : m_slots) {
        bool expected = false;
        if (!slot.busy.compare_exchange_strong(expected, true))
            continue;
        Fill(slot.command, request);
        slot.command.asynchronous = 1;
        slot.command.completion = &Completed;
        slot.completion = request.completion;
        slot.context = request.context;
        slot.cookie = request.cookie;
        if (m_client.SendUserRequest(&slot.command) == 0)
            return 0;
        slot.busy = false;
        return -1;
    }
    return -1;
}

// In the back channel's task: the slot is free again before its owner hears the answer, so
// that the owner may send its next request at once.
void CBlurMBackChannel::Completed(_sRPCUserRequestCmd* command, uint32_t result) {
    static_assert(std::is_standard_layout_v<sSlot> && offsetof(sSlot, command) == 0);
    auto* slot = reinterpret_cast<sSlot*>(command);
    const auto completion = slot->completion;
    void* const context = slot->context;
    const uint32_t cookie = slot->cookie;
    slot->busy = false;
    if (completion)
        completion(context, cookie, result);
}
