/*
 * Sends one network procedure to the accelerator and returns without waiting for its result. It
 * checks the client, compares the buffer counts, lets BuildListCall fill the caller's call record,
 * then hands that record to the client.
 */
#include "camera/faces/scene/ac_net_call.h"

#include "kfx/core/CLogger.h"

int AcTrkNetProcessor(const CDcnProcEbony::NetBufferLists& lists, sNxrIpcProgramCallParam& call,
                      const CNxrModelInfo& model, const CNxrSharedMemoryHandle& shared,
                      size_t contextIndex, uint32_t procedure, uint32_t frameNumber) {
    if (!CNxrClient::Ready()) {
        // The frame's stage goes on without this network: no call reaches a missing client.
        CLogger::Print("nxrclient not ready\n");
        return -1;
    }
    // Both limits are needed before indexing: the program's own count and the size of the
    // description array. BuildListCall deals with a procedure outside them.
    if (procedure < model.desc.numProcedures && procedure < kMaxDescriptionProcedures) {
        const uint32_t n = model.desc.procedures[procedure].numIoBuffers;
        // A mismatch is logged but does not stop the call; buffers the lists lack go out with
        // address 0.
        if (lists.count[2] + lists.count[0] + lists.count[1] != n)
            CLogger::Print(
                "AcTrkNetProcessor buf size (%llu, %llu, %llu) is not matched to "
                "mInfo.desc.procedures[%d].numIoBuffers %u\n",
                static_cast<unsigned long long>(lists.count[2]),
                static_cast<unsigned long long>(lists.count[0]),
                static_cast<unsigned long long>(lists.count[1]), static_cast<int>(procedure),
                static_cast<unsigned>(n));
    }
    // Context 3 and frame 0x12345 give 0x32345. Frames 65536 apart share a cookie.
    const uint32_t cookie = static_cast<uint32_t>(contextIndex) << 16 | (frameNumber & 0xFFFFu);
    if (!CDcnProcEbony::BuildListCall(call, model, procedure, lists, shared, cookie)) {
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "Net %d procedure %u cannot be called\n",
                       static_cast<int>(model.builtinProgramId), procedure);
        return -1;
    }
    return CNxrClient::instance->CallProcedure(model.userId, 0, model.builtinProgramId, &call);
}
