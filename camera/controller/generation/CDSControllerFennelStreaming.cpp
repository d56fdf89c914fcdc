// The streaming state machine of the two channel sides and its handlers.

#include <cstring>
#include <utility>

#include "camera/capture/CICBase.h"
#include "camera/controller/generation/CDSControllerFennel.h"
#include "camera/controller/generation/streaming_machine.h"
#include "camera/flow/graph/CImageFlowFennel.h"
#include "kfx/core/CFSM.h"
#include "kfx/core/CLogger.h"

using C = CDSControllerFennel;
using namespace dsc_streaming;

namespace {

// Image-flow channel start modes.
constexpr uint32_t kFlowSingle = 2;
constexpr uint32_t kFlowBeside = 1;
constexpr uint32_t kFlowRaw = 5;
// Capture streaming modes.
constexpr uint32_t kCaptureStream = 1;
constexpr uint32_t kCaptureRaw = 5;
// The machine's queue and debug settings.
constexpr size_t kQueueDepth = 10;
constexpr int kDebugLevel = 10;

constexpr size_t kContextSwitchParamsSize = 8;

bool MemoryInput(uint32_t streamingMode) {
    return streamingMode == 1 || streamingMode == 3;
}

}  // namespace

template <int H>
int C::StreamingHandler(void* context) {
    C& c = *static_cast<C*>(context);
    const size_t a = c.m_lastStartA;
    const size_t b = c.m_lastStartB;
    switch (H) {
    case dsc_streaming::Ch0StartEvent:
    case dsc_streaming::Ch1StartEvent:
        return c.StreamStart(kFlowSingle, kCaptureResume);
    case dsc_streaming::Ch0StartEventDMA:
    case dsc_streaming::Ch1StartEventDMA:
        return c.Ch0StartEventDMA();
    case dsc_streaming::Ch1StartEventInRawCh0Event:
    case dsc_streaming::Ch0StartEventInRawCh1Event:
        return c.StreamStart(kFlowBeside, kCaptureStream);
    case dsc_streaming::Ch1StartEventDual:
        return c.StreamStartDual(a);
    case dsc_streaming::Ch0StartEventDual:
        return c.StreamStartDual(b);
    case dsc_streaming::Ch0RawStartEvent:
    case dsc_streaming::Ch1RawStartEvent:
        return c.RawStart(c.m_channelCount, true);
    case dsc_streaming::Ch1RawStartInCh0Event:
        return c.RawStart(a, true);
    case dsc_streaming::Ch0RawStartInCh1Event:
        return c.RawStart(b, true);
    case dsc_streaming::Ch1RawStartInS0Event:
    case dsc_streaming::Ch0RawStartInS1Event:
        return c.RawStart(c.m_channelCount, false);
    case dsc_streaming::Ch0Standby2RawEvent:
    case dsc_streaming::Ch1Standby2RawEvent:
        return c.RawFromStandby(c.m_channelCount);
    case dsc_streaming::Ch0RawStartInS0R1Event:
        return c.RawFromStandby(b);
    case dsc_streaming::Ch1RawStartInS1R0Event:
        return c.RawFromStandby(a);
    case dsc_streaming::Ch0StopEvent:
    case dsc_streaming::Ch1StopEvent:
        return c.Ch0StopEvent();
    case dsc_streaming::Ch0StopEventDual:
        return c.StreamStopDual(b);
    case dsc_streaming::Ch1StopEventDual:
        return c.StreamStopDual(a);
    case dsc_streaming::Ch0ContextSwitchEvent:
        c.ContextSwitchNotificaitonProcess(
            a, reinterpret_cast<const sContextSwitchParams*>(c.m_info[a].contextSwitchParams));
        return 0;
    case dsc_streaming::Ch1ContextSwitchEvent:
        c.ContextSwitchNotificaitonProcess(
            b, reinterpret_cast<const sContextSwitchParams*>(c.m_info[b].contextSwitchParams));
        return 0;
    default:
        return -1;
    }
}

void C::StreamingCreate() {
    static constexpr auto kTable = Table([]<size_t... I>(std::index_sequence<I...>) {
        return Handlers{&C::StreamingHandler<static_cast<int>(I)>...};
    }(std::make_index_sequence<kHandlerCount>{}));
    if (CFSM::instance)
        m_fsmDSC = CFSM::instance->Create(kTable.data(), this, kIdle, kQueueDepth, 16, kDebugLevel);
}

void C::StreamingReset() {
    if (!m_fsmDSC || !CFSM::instance || CFSM::instance->Get(m_fsmDSC) == kIdle)
        return;
    // The framework changes states only through transitions: a fresh machine starts idle.
    CFSM::instance->Delete(m_fsmDSC);
    m_fsmDSC = nullptr;
    StreamingCreate();
}

int C::StreamingState() const {
    return m_fsmDSC ? CFSM::instance->Get(m_fsmDSC) : kIdle;
}

bool C::RawReprocessing(size_t channel) const {
    return m_info[channel].rawReprocessEnable == 1 &&
           dsc_streaming::RawReprocessing(static_cast<uint32_t>(StreamingState()), SideA(channel));
}

void C::StreamingDone(void* context, int status) {
    C& c = *static_cast<C*>(context);
    c.m_streamingStatus = status;
    c.m_streamingDone = true;
}

int C::StreamingPost(uint32_t event) {
    if (!m_fsmDSC)
        return -1;
    m_streamingDone = false;
    if (CFSM::instance->PostCallback(m_fsmDSC, static_cast<int>(event), &StreamingDone) != 0)
        return -1;
    if (!m_streamingDone)
        return -1;
    return m_streamingStatus == 0 ? 0 : -1;
}

int C::CaptureMode(size_t channel, uint32_t mode) {
    CICBase* capture = channel < m_channelCount ? m_info[channel].capture : nullptr;
    if (!capture)
        return 0;
    return capture->StreamingModeSet(channel, static_cast<eStreamingMode>(mode), true);
}

int C::StreamStart(uint32_t flowMode, uint32_t standbyMode) {
    const size_t ch = m_currentChannel;
    sDSCChannelInfo& info = m_info[ch];
    if (info.inStandby) {
        const int status = CaptureMode(ch, standbyMode);
        info.inStandby = 0;
        return status;
    }
    return m_flow->ChannelStart(ch, flowMode);
}

int C::StreamStartDual(size_t partner) {
    // The partner side keeps streaming beside this one, unless it streams from memory.
    if (partner < m_channelCount && m_info[partner].streamingMode != 3)
        CaptureMode(partner, kCaptureStream);
    return StreamStart(kFlowBeside, kCaptureStream);
}

int C::StreamStopDual(size_t partner) {
    const int status = Ch0StopEvent();
    if (partner >= m_channelCount || MemoryInput(m_info[partner].streamingMode))
        return status;
    // The partner is re-armed as a single stream.
    CaptureMode(partner, kCaptureStandby);
    return CaptureMode(partner, kCaptureResume);
}

int C::RawStart(size_t partner, bool withFlow) {
    if (partner < m_channelCount)
        CaptureMode(partner, kCaptureStream);
    const size_t ch = m_currentChannel;
    const int status = RawReprocessConfigurationApply(ch);
    if (status != 0)
        return status;
    return withFlow ? m_flow->ChannelStart(ch, kFlowRaw) : CaptureMode(ch, kCaptureRaw);
}

int C::RawFromStandby(size_t partner) {
    const int status = partner < m_channelCount ? CaptureMode(partner, kCaptureStream) : 0;
    m_info[m_currentChannel].inStandby = 0;
    return status;
}

int C::ContextSwitchNotificaiton(unsigned long channel, const sContextSwitchParams* params) {
    if (channel >= m_channelCount || !params || !m_fsmDSC)
        return -1;
    std::memcpy(m_info[channel].contextSwitchParams, params, kContextSwitchParamsSize);
    if (channel != 0)
        return CFSM::instance->PostCallback(m_fsmDSC, kSwitchB, &Ch1ContextSwitchRejected);
    return CFSM::instance->PostCallback(m_fsmDSC, kSwitchA, &Ch0ContextSwitchRejected);
}

int C::ContextSwitchNotificaitonProcess(unsigned long channel, const sContextSwitchParams*) {
    CICBase* capture = channel < m_channelCount ? m_info[channel].capture : nullptr;
    return capture ? capture->ISPConfigured(channel, true) : -1;
}

void C::Ch0ContextSwitchRejected(void* context, int status) {
    C& c = *static_cast<C*>(context);
    if (status != 0 && c.m_info[c.m_lastStartA].capture)
        c.m_info[c.m_lastStartA].capture->ISPConfigured(c.m_lastStartA, false);
}

void C::Ch1ContextSwitchRejected(void* context, int status) {
    C& c = *static_cast<C*>(context);
    if (status != 0 && c.m_lastStartB < c.m_channelCount && c.m_info[c.m_lastStartB].capture)
        c.m_info[c.m_lastStartB].capture->ISPConfigured(c.m_lastStartB, false);
}
