#pragma once

// One call of a scene program on the neural accelerator: the procedure's buffers taken from the
// stage's lists by kind, the cookie naming the frame's context, then the call. The reply comes
// through the filter's completion call-back.

#include <cstddef>
#include <cstdint>

#include "camera/faces/client/CDcnProc.h"

// -1 when the client is not ready (nothing is sent) or the procedure cannot be called, else the
// client's answer.
int AcTrkNetProcessor(const CDcnProcEbony::NetBufferLists& lists, sNxrIpcProgramCallParam& call,
                      const CNxrModelInfo& model, const CNxrSharedMemoryHandle& shared,
                      size_t contextIndex, uint32_t procedure, uint32_t frameNumber);
