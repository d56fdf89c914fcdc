#include "neural/engine/program/CNxrProgram.h"

#include "kfx/core/CLogger.h"
#include "kfx/memory/CMMU.h"
#include "neural/common/CDebugUtility.h"
#include "neural/common/nxr_assert.h"
#include "platform/memory.h"

namespace {

// Writes a buffer of shared memory to a host file, wired while it is read.
void Dump(const sCZneBufferDescriptor& buffer, const char* format, uint32_t a = 0, uint32_t b = 0,
          uint32_t c = 0, uint32_t d = 0) {
    if (buffer.buffer == 0 || buffer.size == 0)
        return;
    void* data = platform::BusPointer(buffer.buffer, buffer.size);
    if (CMMU::instance)
        CMMU::instance->WireShared(data, buffer.size, 2, __LINE__);
    CDebugUtility::instance->fileWrite(data, buffer.size, format, a, b, c, d);
    if (CMMU::instance)
        CMMU::instance->UnwireShared(data, buffer.size, 2, __LINE__);
}

}  // namespace

int CNxrProgram::SaveProgram(const sCZneCmdProgramLoad* prog) {
    NXR_ASSERT(prog);
    NXR_ASSERT(CDebugUtility::instance);
    CDebugUtility::instance->fileWrite(prog, kProgramRecordCopy, "./program/program.bin");
    Dump(prog->genericSection, "./program/generic.bin");
    Dump(prog->kernelSection, "./program/kernel.bin");
    Dump(prog->tdSection, "./program/td.bin");
    Dump(prog->operationSection, "./program/operation.bin");
    Dump(prog->procedureSection, "./program/procedure.bin");
    Dump(prog->kernelPropSection, "./program/kernelProp.bin");
    Dump(prog->tdPropSection, "./program/tdProp.bin");
    Dump(prog->opDbgSection, "./program/opDbg.bin");
    Dump(prog->procPropSection, "./program/procProp.bin");
    return 0;
}

int CNxrProgram::SaveProcedureCall(const sCZneCmdProcedureCall* pCmd) {
    NXR_ASSERT(pCmd);
    NXR_ASSERT(CDebugUtility::instance);
    CDebugUtility::instance->fileWrite(
        pCmd, sizeof(*pCmd), "./program/procedure_%d/cmdprocedurecall.bin", pCmd->procedureId);
    const uint32_t n = pCmd->nbfOfbuffers < kMaxCallBuffers ? pCmd->nbfOfbuffers : kMaxCallBuffers;
    for (uint32_t i = 0; i < n; i++)
        Dump(pCmd->buffers[i], "./program/procedure_%d/iobuf%d-%d-%d.bin", pCmd->procedureId,
             pCmd->buffers[i].type, pCmd->buffers[i].bufferIndex, i);
    return 0;
}

int CNxrProgram::SaveStatsBuffer(const sCZneCmdProcedureCall* pCmd) {
    NXR_ASSERT(pCmd);
    NXR_ASSERT(CDebugUtility::instance);
    if (pCmd->statsBuffer.buffer == 0) {
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "StatsBuf is null !!!\n");
        return 0;
    }
    Dump(pCmd->statsBuffer, "./program/statsbuf%d-%d-%d.bin", pCmd->programId, pCmd->processId,
         pCmd->procedureId);
    return 0;
}
