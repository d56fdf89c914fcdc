#pragma once

// The processing nodes of a channel's graph. A filter binds single-indexed inputs, outputs and
// pools; a multi-filter serves several camera channels, its inputs, outputs and pools arranged
// per channel and per port, and starts and stops whole channels by enabling their inputs; a
// multi-sink is the input-only kind. Every binding runs in the object's own task.

#include <cstddef>
#include <cstdint>

#include "kfx/core/CIOObject.h"

class CFilter : public CIOObject {
public:
    CFilter(const char* name, CObject* parent, int priority, size_t inputs, size_t outputs,
            size_t pools)
        : CIOObject(name, parent, priority, inputs, outputs, pools) {}

    int BindInput(size_t index, CPipe* pipe);
    int BindBufferPool(size_t index, CBufferPool* pool);
    int BindOutput(size_t index, CPipe* pipe);
};

class CMultiFilter : public CIOObject {
public:
    CMultiFilter(const char* name, CObject* parent, int priority, size_t inputChannels,
                 size_t outputChannels, size_t inputPorts, size_t outputPorts, size_t inputsPerPort,
                 size_t outputsPerPort, size_t poolsPerPort);
    ~CMultiFilter() override;
    void Info() const override;

    int BindInput(size_t channel, size_t port, size_t input, CPipe* pipe);
    int BindBufferPool(size_t channel, size_t port, size_t pool, CBufferPool* bufferPool);
    int BindOutput(size_t channel, size_t port, size_t output, CPipe* pipe);
    int ChannelStart(size_t channel);
    // Non-zero when the stop was not done in time; the channel stops when the task reaches it.
    int ChannelStop(size_t channel, int timeout);
    bool IsChannelStarted(size_t channel) const;

    virtual size_t InputIndex(size_t channel, size_t port, size_t input) const;
    virtual size_t InputChannel(size_t index) const;
    virtual size_t InputPort(size_t index) const;
    size_t OutputIndex(size_t channel, size_t port, size_t output) const {
        return output + m_outputsPerPort * (port + channel * m_outputPorts);
    }
    size_t PoolIndex(size_t channel, size_t port, size_t pool) const {
        return pool + m_poolsPerPort * (port + channel * m_outputPorts);
    }

private:
    int ChannelCommand(int32_t id, size_t channel, int timeout);

    size_t m_inputChannels;
    size_t m_outputChannels;
    size_t m_inputPorts;
    size_t m_outputPorts;
    size_t m_inputsPerPort;
    size_t m_outputsPerPort;
    size_t m_poolsPerPort;
};

class CMultiSink : public CIOObject {
public:
    CMultiSink(const char* name, CObject* parent, int priority, size_t channels, size_t ports,
               size_t inputsPerPort);
    ~CMultiSink() override;
    void Info() const override;

    int BindInput(size_t channel, size_t port, size_t input, CPipe* pipe);
    int ChannelStart(size_t channel);
    int ChannelStop(size_t channel);
    size_t InputIndex(size_t channel, size_t port, size_t input) const {
        return input + m_inputsPerPort * (port + channel * m_ports);
    }

private:
    size_t m_channels;
    size_t m_ports;
    size_t m_inputsPerPort;
};
