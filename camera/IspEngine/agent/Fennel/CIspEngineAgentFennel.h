#pragma once

// The engine agent of this generation: one per image flow ("UserAgent" after the flow's name).
// It programs no hardware: it routes each job that arrives to a worker with a task of its own
// (back-end warp jobs on input 0 of a channel, vision jobs on input 1), whose results go straight
// to the agent's output towards the flow, and it keeps request statistics. It answers the
// properties 0x5201 to 0x5203 that the command controller forwards.

#include <cstddef>
#include <cstdint>

#include "camera/IspEngine/agent/CIspEngineAgent.h"

class CIspEngineAgentBesFennel;
class CIspEngineAgentVisionFennel;

class CIspEngineAgentFennel : public CIspEngineAgent {
public:
    static constexpr uint32_t kPropertyDualBank = 0x5201;
    static constexpr uint32_t kPropertyStatistics = 0x5202;
    static constexpr uint32_t kPropertyKeyPointTest = 0x5203;
    static constexpr int kPipeDepth = 4;
    static constexpr size_t kSelfTestFiles = 5;

    CIspEngineAgentFennel(const char* name, CObject* parent, int priority, uint32_t requests,
                          uint32_t channels);
    ~CIspEngineAgentFennel() override;

    CIspEngineAgentBesFennel* Bes() const { return m_bes; }
    CIspEngineAgentVisionFennel* Vision() const { return m_vision; }
    uint32_t RequestCount() const { return m_requestCount; }

protected:
    void Started() override;
    void Stopped() override;
    void ChannelStarted(size_t channel) override;
    void ChannelStopped(size_t channel) override;
    void BufferProcessor(size_t input, size_t count, CBuffer** buffers, size_t extraBytes,
                         void* extra) override;
    int CmdPropertyWrite(uint64_t channel, uint32_t property, uint32_t value) override;
    uint32_t StripFrameCount() const override;
    void CompressConfigSet(const sCIspCmdChGeneralProcessCompressConfig* config) override;

private:
    void SetVisionDualBank(bool on);
    void StatInfo() const;
    void StatReset();
    // Runs one key-point operation on the host's data files and saves its buffers back.
    void KeyPointSelfTest();

    CIspEngineAgentBesFennel* m_bes = nullptr;
    CIspEngineAgentVisionFennel* m_vision = nullptr;
    CPipe** m_besPipes = nullptr;
    CPipe** m_visionPipes = nullptr;
    uint32_t m_channels;
    long m_signal = 0;
    uint32_t m_requestCount = 0;
    uint64_t m_first = 0;
    uint64_t m_last = 0;
    uint32_t m_sequence = 0;
    bool m_built = false;
};
