#include "camera/controller/CParallelTaskProc.h"

#include <cstring>

#include "camera/controller/CRPCClient.h"

CParallelTaskProc::CParallelTaskProc(const char* name, CObject* parent, int priority)
    : CFilter(name, parent, priority, 1, 0, 0) {
    m_valid = Spawn(kStackBytes, 0, nullptr) == 0;
}

int CParallelTaskProc::Run(Job job, void* context, void* argument, int timeout) {
    if (!job)
        return -1;
    const sJob request{job, context, argument};
    static_assert(sizeof request <= kCmdParamBytes);
    sCIOObjectCmd frame{};
    frame.header = NextHeader(sizeof request);
    frame.id = kCmdRunJob;
    std::memcpy(frame.params, &request, sizeof request);
    return Cmd(&frame, timeout);
}

unsigned long CParallelTaskProc::CmdProcessor(unsigned long id, unsigned long paramBytes,
                                              unsigned long, void* params) {
    if (id != kCmdRunJob || !params || paramBytes < sizeof(sJob))
        return 0;
    sJob request;
    std::memcpy(&request, params, sizeof request);
    TraceEvent(FWMARK_EVENT_PARALLELTASK_JOB_STARTED);
    if (request.job)
        request.job(request.context, request.argument);
    TraceEvent(FWMARK_EVENT_PARALLELTASK_JOB_DONE);
    return 0;
}
