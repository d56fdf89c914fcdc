/*
 * Passes depth fitting requests to the host through a single slot, whose busy flag is claimed
 * before a send and released by the answer or a refusal. The command lies inside this object, so
 * the object must outlive a pending request.
 */
#include "camera/controller/depth_fitting_host.h"

#include <cstddef>
#include <type_traits>

#include "camera/abi/depth_engine.h"

int CPDEFittingBackChannel::SendFittingRequest(const sPdeFittingRequest& request) {
    static_assert(sPdeFittingRequest::kMaxBuffers <= kCIspRpcBuffers);
    if (request.bufferCount > sPdeFittingRequest::kMaxBuffers || request.completion == nullptr)
        return -1;
    bool expected = false;
    // Claimed in one atomic step, so two callers cannot both fill the slot. Invalid requests were
    // turned away before this and never hold it.
    if (!m_slot.busy.compare_exchange_strong(expected, true))
        return -1;
    _sRPCUserRequestCmd& c = m_slot.command;
    c = {};
    c.asynchronous = 1;
    c.requestId = kCIspRpcDepthFitting;
    c.bufferCount = request.bufferCount;
    for (uint32_t i = 0; i < request.bufferCount; i++)
        c.buffers[i] = {request.buffers[i].address, request.buffers[i].size,
                        request.buffers[i].flag};
    c.completion = &Completed;
    m_slot.completion = request.completion;
    m_slot.context = request.context;
    if (m_client.SendUserRequest(&c) == 0)
        return 0;
    m_slot.busy = false;
    return -1;
}

// In the back channel's task: the slot is free before the filter hears the answer.
void CPDEFittingBackChannel::Completed(_sRPCUserRequestCmd* command, uint32_t result) {
    // The cast below relies on the command being the slot's first member.
    static_assert(std::is_standard_layout_v<sSlot> && offsetof(sSlot, command) == 0);
    auto* slot = reinterpret_cast<sSlot*>(command);
    // Copied before the release, since a new request may overwrite both fields right after it.
    const auto completion = slot->completion;
    void* const context = slot->context;
    slot->busy = false;
    if (completion)
        completion(context, result);
}
