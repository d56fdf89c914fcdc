#include "camera/controller/pixel_engine_host.h"

using PDAF::PixelEngine::RemoteRequest;

constinit CPixelEngineBackChannel::sSlot CPixelEngineBackChannel::s_slots[kSlots];

CPixelEngineBackChannel::~CPixelEngineBackChannel() {
    for (sSlot& slot : s_slots)
        if (slot.owner == this)
            slot.busy = false;
}

// The request's entries, planes first and the context last, become the frame's buffers in order;
// the procedure is the request's number.
bool CPixelEngineBackChannel::Fill(_sRPCUserRequestCmd& command, const RemoteRequest& request) {
    static_assert(RemoteRequest::kMaxEntries <= kCIspRpcBuffers);
    if (request.entryCount > RemoteRequest::kMaxEntries)
        return false;
    command = {};
    command.requestId = request.procedure;
    command.bufferCount = request.entryCount;
    for (uint32_t i = 0; i < request.entryCount; i++)
        command.buffers[i] = {request.entries[i].address, request.entries[i].size,
                              request.entries[i].flag};
    return true;
}

uint32_t CPixelEngineBackChannel::Status(uint32_t result) {
    return result == kNoAnswer ? PDAF::PixelEngine::kStatusTimeout : result;
}

uint32_t CPixelEngineBackChannel::Send(RemoteRequest& request) {
    using namespace PDAF::PixelEngine;
    if (request.mode == 0) {
        _sRPCUserRequestCmd command;
        if (!Fill(command, request))
            return kStatusParameter;
        // Without a semaphore the back channel would not wait, and would later write its answer
        // into a record that is gone.
        command.semaphore = static_cast<kfx::os::SemaphoreId>(request.semaphore);
        if (!command.semaphore)
            return kStatusNoResource;
        command.result = kNoAnswer;
        if (m_client.SendUserRequest(&command) != 0)
            return kStatusNoResource;
        return Status(command.result);
    }
    if (request.entryCount > RemoteRequest::kMaxEntries)
        return kStatusParameter;
    for (sSlot& slot : s_slots) {
        bool expected = false;
        if (!slot.busy.compare_exchange_strong(expected, true))
            continue;
        Fill(slot.command, request);
        slot.command.asynchronous = 1;
        slot.command.completion = &Completed;
        slot.request = &request;
        slot.callback = reinterpret_cast<Callback>(static_cast<uintptr_t>(request.callback));
        slot.owner = this;
        if (m_client.SendUserRequest(&slot.command) == 0)
            return kStatusOk;
        slot.busy = false;
        return kStatusNoResource;
    }
    return kStatusNoResource;
}

// In the back channel's task, with the record it was given: the slot is free again before the
// pool hears the answer, so that the pool may send its next run at once. The pool in turn takes
// the completion only for a request of its own that has its run out.
void CPixelEngineBackChannel::Completed(_sRPCUserRequestCmd* command, uint32_t result) {
    for (sSlot& slot : s_slots) {
        if (command != &slot.command || !slot.busy)
            continue;
        RemoteRequest* const request = slot.request;
        const Callback callback = slot.callback;
        slot.busy = false;
        if (callback)
            callback(request, Status(result));
        return;
    }
}
