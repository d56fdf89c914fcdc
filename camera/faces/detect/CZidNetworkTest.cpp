#include "camera/faces/detect/CZidNetworkTest.h"

#include <cstring>

#include "camera/common/util/CAllocatorLinear.h"
#include "camera/common/util/CDebugUtility.h"
#include "camera/faces/client/CDcnProc.h"
#include "kfx/core/log.h"
#include "kfx/os/kernel.h"

void CZidNetworkTest::NetDone(void*, uint32_t, void*) {
    CLogger::Print("Network done\n");
}

void CZidNetworkTest::IpcDownCb(void*) {
    CLogger::Print("IPC released\n");
}

int CZidNetworkTest::init(void* context, uint32_t programId) {
    m_model = {};
    m_model.builtinProgramId = static_cast<uint16_t>(programId);
    m_model.userId = kUserId;
    const int rc = CDcnProcEbony::NetInitialize(m_model, &NetDone, context, &IpcDownCb);
    const sNxrProcedureDescription& proc = m_model.desc.procedures[0];
    // A call carries at most seven buffers of the program besides the client's own.
    if (rc != 0 || m_model.desc.numProcedures == 0 || proc.numIoBuffers > kMaxBuffers) {
        if (rc == 0)
            KFX_ERROR_ALWAYS("Net %d has %d buffers, more than a call carries\n",
                             static_cast<int>(programId), static_cast<int>(proc.numIoBuffers));
        m_bufferCount = 0;
        return rc != 0 ? rc : -1;
    }
    m_bufferCount = proc.numIoBuffers;
    m_allocator = new CAllocatorLinear(CAllocatorLinear::Type::Ipc);
    for (uint32_t i = 0; i < m_bufferCount; ++i) {
        const sCZneBufferDescriptor& d = proc.buffers[i];
        if (d.type == kNxrBufferInput && m_input < 0)
            m_input = static_cast<int>(i);
        if (d.type == kNxrBufferOutput && m_output < 0)
            m_output = static_cast<int>(i);
        m_allocator->request(reinterpret_cast<void**>(&m_buffers[i]), d.size, 64);
    }
    if (m_allocator->allocate() != 1) {
        delete m_allocator;
        m_allocator = nullptr;
        m_bufferCount = 0;
        m_input = m_output = -1;
        return -1;
    }
    return rc;
}

int CZidNetworkTest::execute() {
    if (!CNxrClient::Ready()) {
        CLogger::Print("nxrclient not ready\n");
        return -1;
    }
    const sNxrProcedureDescription& proc = m_model.desc.procedures[0];
    m_call = {};
    m_call.bufferCount = m_bufferCount + 1;
    for (uint32_t i = 0; i < m_bufferCount; ++i) {
        m_call.addresses[i + 1] = reinterpret_cast<uint64_t>(m_buffers[i]);
        m_call.sizes[i + 1] = proc.buffers[i].size;
        m_call.handles[i + 1] = m_allocator->IpcHandle();
    }
    m_call.subPacket.cmd = CNXR_SUB_PACKET_CMD_PROCEDURE_CALL;
    m_call.subPacket.size = kSubPacketCallReply;
    m_call.subPacket.userId = kUserId;
    m_call.subPacket.builtinProgramId = m_model.builtinProgramId;
    m_outcome.called = true;
    return CNxrClient::instance->CallProcedure(kUserId, 0, m_model.builtinProgramId, &m_call);
}

void CZidNetworkTest::verifyOutput(const uint8_t* expected, uint32_t length) {
    if (m_output < 0)
        return;
    const uint32_t size = static_cast<uint32_t>(m_model.desc.procedures[0].buffers[m_output].size);
    const uint32_t compared = length < size ? length : size;
    if (expected)
        m_outcome.counts = zidCompareBytes(m_buffers[m_output], expected, 1, compared, compared);
    m_outcome.outputWritten =
        CDebugUtility::fileWrite(m_buffers[m_output], size, "output.raw") == 0;
}

CZidNetworkTest::Outcome CZidNetworkTest::verifyNet(void* context, const Param& param) {
    m_outcome = {};
    (void)init(context, param.programId);
    if (m_input >= 0 && m_allocator) {
        // The program's description comes from the accelerator: an input larger than the test's
        // is not run, so nothing is read past the test's vector.
        const uint64_t size = m_model.desc.procedures[0].buffers[m_input].size;
        if (param.input && size > param.inputLength) {
            KFX_ERROR_ALWAYS("Net %d input of %llu bytes, the test has %u\n",
                             static_cast<int>(param.programId),
                             static_cast<unsigned long long>(size), param.inputLength);
        } else if (param.input) {
            std::memcpy(m_buffers[m_input], param.input, size);
        }
        const bool runnable = !param.input || size <= param.inputLength;
        if (runnable && (execute() == 0 || m_outcome.called)) {
            kfx::os::TaskDelay(kWaitMs);
            verifyOutput(param.expected, param.outputLength);
        }
    }
    if (m_allocator) {
        m_allocator->deallocate();
        delete m_allocator;
        m_allocator = nullptr;
    }
    return m_outcome;
}
