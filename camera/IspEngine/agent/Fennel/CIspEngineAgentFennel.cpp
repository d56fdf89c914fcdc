/*
 * Routes each incoming buffer message to one of two worker agents by its input port: back-end jobs
 * go to one worker, vision jobs to the other. For every channel a pipe joins the agent to each
 * worker, and the workers write their results straight to the agent's flow output, so results
 * don't pass back through this class. Starting and stopping, for the agent and per channel, is
 * handed on to both workers. The agent also keeps a request count and two time stamps for a simple
 * duration report.
 */
#include "camera/IspEngine/agent/Fennel/CIspEngineAgentFennel.h"

#include <cstring>

#include "camera/IspEngine/Fennel/IspTaskSignal.h"
#include "camera/IspEngine/Fennel/IspTime.h"
#include "camera/IspEngine/agent/Fennel/CIspEngineAgentBesFennel.h"
#include "camera/IspEngine/agent/Fennel/CIspEngineAgentVisionFennel.h"
#include "kfx/core/CBuffer.h"
#include "kfx/core/CLogger.h"
#include "kfx/core/log.h"

namespace {

constexpr size_t kStackBytes = 16384;
constexpr int kWorkerPriority = 5;  // below the agent's
constexpr size_t kJobBuffers = 5;
constexpr uint32_t kTicksPerMillisecond = 6000;
// Ports and outputs are numbered apart: back-end jobs arrive on port 0 but leave on output 1,
// because output 0 is the flow's.
enum : size_t { kPortBackEnd = 0, kPortVision = 1 };
enum : size_t { kOutputFlow = 0, kOutputBackEnd = 1, kOutputVision = 2 };

}  // namespace

CIspEngineAgentFennel::CIspEngineAgentFennel(const char* name, CObject* parent, int priority,
                                             uint32_t requests, uint32_t channels)
    : CIspEngineAgent(name, parent, priority, requests, channels, channels, 2, 3),
      m_channels(channels) {
    m_signal = IspTaskSignal();
    KFX_ASSERT(m_signal && Spawn(kStackBytes, 1, &m_signal) == 0);
    Setup();
    // The offset is added to the agent's own priority, so an agent at 10 gets both workers at 15.
    m_bes = new CIspEngineAgentBesFennel("BesUserAgent", this, priority + kWorkerPriority, requests,
                                         channels);
    m_bes->ShowCmdSendWarnMsg(false);
    m_vision = new CIspEngineAgentVisionFennel("VisionUserAgent", this, priority + kWorkerPriority,
                                               requests, channels);
    // Both the agent's creator and the agent's own task post to the worker.
    m_vision->ShowCmdSendWarnMsg(false);
    // The parentheses zero the arrays; BufferProcessor tests an entry for null before it posts to
    // it.
    m_besPipes = new CPipe*[channels]();
    m_visionPipes = new CPipe*[channels]();
    for (uint32_t c = 0; c < channels; c++) {
        m_besPipes[c] = new CPipe("UserAgentBESPipe", this, kPipeDepth);
        BindOutput(c, kOutputBackEnd, 0, m_besPipes[c]);
        m_bes->BindInput(c, 0, 0, m_besPipes[c]);
        m_visionPipes[c] = new CPipe("UserAgentVISIONPipe", this, kPipeDepth);
        BindOutput(c, kOutputVision, 0, m_visionPipes[c]);
        m_vision->BindInput(c, 0, 0, m_visionPipes[c]);
    }
    // Set last, because the destructor unbinds and deletes nothing unless this is true.
    m_built = true;
}

CIspEngineAgentFennel::~CIspEngineAgentFennel() {
    if (!m_built) {
        return;
    }
    for (uint32_t c = 0; c < m_channels; c++) {
        // Both ends let go of a pipe before it is deleted, and the workers outlive all the pipes.
        m_bes->BindInput(c, 0, 0, nullptr);
        m_bes->BindOutput(c, 0, 0, nullptr);
        BindOutput(c, kOutputBackEnd, 0, nullptr);
        delete m_besPipes[c];
        m_vision->BindInput(c, 0, 0, nullptr);
        m_vision->BindOutput(c, 0, 0, nullptr);
        BindOutput(c, kOutputVision, 0, nullptr);
        delete m_visionPipes[c];
    }
    delete[] m_visionPipes;
    delete[] m_besPipes;
    delete m_vision;
    delete m_bes;
}

void CIspEngineAgentFennel::Started() {
    m_bes->Start();
    m_vision->Start();
}

void CIspEngineAgentFennel::Stopped() {
    m_bes->Stop();
    m_vision->Stop();
}

void CIspEngineAgentFennel::ChannelStarted(size_t channel) {
    // The workers' results go to the very pipe of the agent's own flow output.
    CPipe* flow = Output(OutputIndex(channel, kOutputFlow, 0));
    // The output is bound before the worker's channel starts, so a first job already has somewhere
    // to send its result.
    m_bes->BindOutput(channel, 0, 0, flow);
    m_vision->BindOutput(channel, 0, 0, flow);
    m_bes->ChannelStart(channel);
    m_vision->ChannelStart(channel);
}

void CIspEngineAgentFennel::ChannelStopped(size_t channel) {
    // Both stops wait without limit and must come before the unbinding below, or a running job
    // could lose its output.
    m_bes->ChannelStop(channel, kfx::os::kWaitForever);
    m_vision->ChannelStop(channel, kfx::os::kWaitForever);
    // The flow's output pipe may go with the channel: the stopped workers no longer hold it.
    m_bes->BindOutput(channel, 0, 0, nullptr);
    m_vision->BindOutput(channel, 0, 0, nullptr);
}

uint32_t CIspEngineAgentFennel::StripFrameCount() const {
    return m_bes->StripFrameCount();
}

void CIspEngineAgentFennel::CompressConfigSet(
    const sCIspCmdChGeneralProcessCompressConfig* config) {
    m_bes->CompressConfigSet(config);
}

void CIspEngineAgentFennel::BufferProcessor(size_t input, size_t count, CBuffer** buffers,
                                            size_t extraBytes, void* extra) {
    const size_t channel = InputChannel(input);
    const size_t port = InputPort(input);
    const uint64_t now = IspTimeCode();
    // The first request after a reset opens the measured span.
    if (m_requestCount == 0) {
        m_first = now;
    }
    m_requestCount++;
    if (port == kPortBackEnd && m_besPipes[channel]) {
        kfxMsg message{};
        // Extra data beyond the message's room is cut off, and the header size is built from the
        // cut length so that the two agree.
        const size_t bytes = extraBytes < kKfxMsgMaxExtra ? extraBytes : kKfxMsgMaxExtra;
        message.header = KfxHeaderWord(kKfxMsgBuffers, 0, kKfxMsgBufferListSize + bytes);
        message.body.list.count = kJobBuffers;
        // The list always announces five buffers: with three given, entries 3 and 4 stay null from
        // the zeroed message, and a sixth would not be forwarded.
        for (size_t i = 0; i < kJobBuffers && i < count; i++) {
            message.body.list.buffers[i] = buffers[i];
        }
        std::memcpy(message.body.list.extra, extra, bytes);
        // A full pipe blocks the agent's task here until the worker takes a message, which holds
        // up requests on both ports.
        m_besPipes[channel]->Post(&message, kfx::os::kWaitForever);
    } else if (port == kPortVision && m_visionPipes[channel]) {
        // The arrival time is written into the job itself, so the size is checked first; a short
        // job is still forwarded, only without the stamp.
        if (count > 0 && buffers[0] && buffers[0]->Payload(0) >= sizeof(sIspVisionJob)) {
            auto* job = static_cast<sIspVisionJob*>(buffers[0]->PlaneAddress(0));
            job->arrival = now;
        }
        kfxMsg message{};
        message.header = KfxHeaderWord(kKfxMsgBuffers, 0, kKfxMsgBufferListSize);
        message.body.list.count = 1;
        message.body.list.buffers[0] = count > 0 ? buffers[0] : nullptr;
        m_visionPipes[channel]->Post(&message, kfx::os::kWaitForever);
    }
    // The incoming references are dropped whichever branch ran, including when neither did.
    for (size_t i = 0; i < count; i++) {
        if (buffers[i]) {
            buffers[i]->Release();
        }
    }
    m_last = IspTimeCode();
}

int CIspEngineAgentFennel::CmdPropertyWrite(uint64_t, uint32_t property, uint32_t value) {
    switch (property) {
    case kPropertyDualBank:
        SetVisionDualBank(value != 0);
        break;
    case kPropertyStatistics:
        if (value) {
            StatInfo();
        } else {
            StatReset();
        }
        break;
    case kPropertyKeyPointTest:
        KeyPointSelfTest();
        break;
    default:
        break;
    }
    // Unknown properties are ignored and also return 0.
    return 0;
}

void CIspEngineAgentFennel::SetVisionDualBank(bool on) {
    m_vision->SetDualBank(on);
}

// The span runs from the first request's arrival to the end of the latest one's handling, so 12000
// ticks print as 2.000 ms.
void CIspEngineAgentFennel::StatInfo() const {
    CLogger::Print("Tot request %u, duration %.3f ms\n", m_requestCount,
                   static_cast<double>(m_last - m_first) / kTicksPerMillisecond);
}

void CIspEngineAgentFennel::StatReset() {
    m_requestCount = 0;
    m_first = m_last = 0;
}
