#include "kfx/core/CFilter.h"

#include "kfx/core/CLogger.h"

using namespace kfx::os;

namespace {

// Every binding runs in the object's task and is waited for.
int Bind(CIOObject& object, int32_t id, uint64_t index, const void* target) {
    sCIOObjectCmd frame{};
    frame.header = object.NextHeader(16);
    frame.id = id;
    frame.ParamSet(0, index);
    frame.ParamSet(1, reinterpret_cast<uint64_t>(target));
    const int rc = object.Cmd(&frame, kWaitForever);
    return rc != 0 ? rc : frame.status;
}

}  // namespace

// ---- CFilter ------------------------------------------------------------------------------------

int CFilter::BindInput(size_t index, CPipe* pipe) {
    return Bind(*this, kCmdBindInput, index, pipe);
}

int CFilter::BindBufferPool(size_t index, CBufferPool* pool) {
    return Bind(*this, kCmdBindPool, index, pool);
}

int CFilter::BindOutput(size_t index, CPipe* pipe) {
    return Bind(*this, kCmdBindOutput, index, pipe);
}

// ---- CMultiFilter -------------------------------------------------------------------------------

CMultiFilter::CMultiFilter(const char* name, CObject* parent, int priority, size_t inputChannels,
                           size_t outputChannels, size_t inputPorts, size_t outputPorts,
                           size_t inputsPerPort, size_t outputsPerPort, size_t poolsPerPort)
    : CIOObject(name, parent, priority, inputChannels * inputPorts * inputsPerPort,
                outputChannels * outputPorts * outputsPerPort,
                outputChannels * outputPorts * poolsPerPort),
      m_inputChannels(inputChannels),
      m_outputChannels(outputChannels),
      m_inputPorts(inputPorts),
      m_outputPorts(outputPorts),
      m_inputsPerPort(inputsPerPort),
      m_outputsPerPort(outputsPerPort),
      m_poolsPerPort(poolsPerPort) {
    m_channelFlags = static_cast<uint8_t*>(_kfxCalloc(inputChannels ? inputChannels : 1, 1));
    m_channelCount = m_channelFlags ? inputChannels : 0;
    // Every channel starts stopped: its inputs are drained until ChannelStart.
    for (size_t i = 0; i < InputCount(); i++)
        m_inputEnable[i] = 0;
}

CMultiFilter::~CMultiFilter() {
    _kfxFree(m_channelFlags);
    m_channelFlags = nullptr;
    m_channelCount = 0;
}

size_t CMultiFilter::InputIndex(size_t channel, size_t port, size_t input) const {
    return input + m_inputsPerPort * (port + channel * m_inputPorts);
}

size_t CMultiFilter::InputChannel(size_t index) const {
    const size_t perChannel = m_inputPorts * m_inputsPerPort;
    return perChannel == 0 ? 0 : index / perChannel;
}

size_t CMultiFilter::InputPort(size_t index) const {
    if (m_inputsPerPort == 0)
        return 0;
    const size_t perChannel = m_inputPorts * m_inputsPerPort;
    return (perChannel == 0 ? index : index % perChannel) / m_inputsPerPort;
}

int CMultiFilter::BindInput(size_t channel, size_t port, size_t input, CPipe* pipe) {
    return Bind(*this, kCmdBindInput, InputIndex(channel, port, input), pipe);
}

int CMultiFilter::BindBufferPool(size_t channel, size_t port, size_t pool,
                                 CBufferPool* bufferPool) {
    return Bind(*this, kCmdBindPool, PoolIndex(channel, port, pool), bufferPool);
}

int CMultiFilter::BindOutput(size_t channel, size_t port, size_t output, CPipe* pipe) {
    return Bind(*this, kCmdBindOutput, OutputIndex(channel, port, output), pipe);
}

int CMultiFilter::ChannelCommand(int32_t id, size_t channel, int timeout) {
    sCIOObjectCmd frame{};
    frame.header = NextHeader(24);
    frame.id = id;
    const size_t perChannel = m_inputPorts * m_inputsPerPort;
    frame.ParamSet(0, channel);
    frame.ParamSet(1, channel * perChannel);
    frame.ParamSet(2, perChannel);
    const int rc = Cmd(&frame, timeout);
    return rc != 0 ? rc : frame.status;
}

int CMultiFilter::ChannelStart(size_t channel) {
    return ChannelCommand(kCmdChannelStart, channel, kWaitForever);
}

int CMultiFilter::ChannelStop(size_t channel, int timeout) {
    const int rc = ChannelCommand(kCmdChannelStop, channel, timeout);
    if (rc != 0 && DbgLevelGet() >= kDbgLevelWarning) {
        CLogger::Error("WRN: ", __FILE_NAME__, __LINE__, "%s [ch %zu]: ChannelStop timed out!",
                       Name(), channel);
        CObject::Info(&CLogger::Log);
    }
    return rc;
}

bool CMultiFilter::IsChannelStarted(size_t channel) const {
    return m_channelFlags && channel < m_channelCount && m_channelFlags[channel];
}

void CMultiFilter::Info() const {
    CIOObject::Info();
    InfoOut()("  IN Channels = %zu\n", m_inputChannels);
    InfoOut()("    Max ports = %zu\n", m_inputPorts);
    InfoOut()("    Max inputs = %zu\n", m_inputsPerPort);
    InfoOut()("  OUT Channels = %zu\n", m_outputChannels);
    InfoOut()("    Max ports = %zu\n", m_outputPorts);
    InfoOut()("    Max outputs = %zu\n", m_outputsPerPort);
    InfoOut()("    Max buffer pools = %zu\n", m_poolsPerPort);
}

// ---- CMultiSink ---------------------------------------------------------------------------------

CMultiSink::CMultiSink(const char* name, CObject* parent, int priority, size_t channels,
                       size_t ports, size_t inputsPerPort)
    : CIOObject(name, parent, priority, channels * ports * inputsPerPort, 0, 0),
      m_channels(channels),
      m_ports(ports),
      m_inputsPerPort(inputsPerPort) {
    m_channelFlags = static_cast<uint8_t*>(_kfxCalloc(channels ? channels : 1, 1));
    m_channelCount = m_channelFlags ? channels : 0;
    for (size_t i = 0; i < InputCount(); i++)
        m_inputEnable[i] = 0;
}

CMultiSink::~CMultiSink() {
    _kfxFree(m_channelFlags);
    m_channelFlags = nullptr;
    m_channelCount = 0;
}

int CMultiSink::BindInput(size_t channel, size_t port, size_t input, CPipe* pipe) {
    return Bind(*this, kCmdBindInput, InputIndex(channel, port, input), pipe);
}

int CMultiSink::ChannelStart(size_t channel) {
    sCIOObjectCmd frame{};
    frame.header = NextHeader(24);
    frame.id = kCmdChannelStart;
    frame.ParamSet(0, channel);
    frame.ParamSet(1, channel * m_ports * m_inputsPerPort);
    frame.ParamSet(2, m_ports * m_inputsPerPort);
    const int rc = Cmd(&frame, kWaitForever);
    return rc != 0 ? rc : frame.status;
}

int CMultiSink::ChannelStop(size_t channel) {
    sCIOObjectCmd frame{};
    frame.header = NextHeader(24);
    frame.id = kCmdChannelStop;
    frame.ParamSet(0, channel);
    frame.ParamSet(1, channel * m_ports * m_inputsPerPort);
    frame.ParamSet(2, m_ports * m_inputsPerPort);
    const int rc = Cmd(&frame, kWaitForever);
    return rc != 0 ? rc : frame.status;
}

void CMultiSink::Info() const {
    CIOObject::Info();
    InfoOut()("  IN Channels = %zu\n", m_channels);
    InfoOut()("    Max ports = %zu\n", m_ports);
    InfoOut()("    Max inputs = %zu\n", m_inputsPerPort);
}
