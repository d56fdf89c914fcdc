// The image flow of the current hardware generation: it constructs the filters of the graph,
// creates each channel's pipes and pools from the flow's table, binds and unbinds them, starts
// and stops the channels and tears everything down again.
#pragma once

#include <cstddef>
#include <cstdint>

#include "camera/flow/graph/CImageFlow.h"

class CImageFlowFennel : public CImageFlow {
public:
    static constexpr int kStopTimeout = 1500;

    CImageFlowFennel(const char* name, CObject* parent, int priority, size_t numChannels);
    ~CImageFlowFennel() override;

    int CreateProcessBackEnd();
    int DeleteProcessBackEnd();
    int Setup();
    int SetupAE();
    int SetupAWB();
    int TearDown();
    int Init(size_t ch);
    int DeInit(size_t ch);
    // -1 for a channel that is not there or is set up already.
    int ChannelSetup(size_t ch, size_t depth);
    // Refused (-1) while the channel could not be stopped: its pipes and pools are still in use.
    int ChannelTearDown(size_t ch);
    int Bind(size_t ch);
    int Unbind(size_t ch);
    int Start();
    int Stop();
    int ChannelStart(size_t ch, uint32_t mode);
    // eImageFlowStopResult.
    int ChannelStop(size_t ch);

    size_t ActiveChannelCount() const { return activeChannelCount; }
    CPipe* PipeGet(size_t ch, size_t filter, size_t entry) const;
    CBufferPool* PoolGet(size_t ch, size_t filter, size_t entry) const;
    // The channel's filter of a row's kind, or null when that filter is not in the flow.
    CObject* FilterOf(size_t ch, size_t filter) const;

private:
    void CreateRows(size_t ch);
    void DeleteRows(size_t ch);
    int BindRows(size_t ch, bool bind);

    CAETovra* hAEBCAM = nullptr;
    CAETovra* hAEFCAMRGB = nullptr;
    CAWBTovra* hAWBBCAM = nullptr;
    CAWBTovra* hAWBFCAMRGB = nullptr;
    CBufferPoolDiscrete* commonRawPool[3] = {};
    size_t activeChannelCount = 0;
    bool hasSetup = false;
    // A channel whose last stop ran out of time: its filters may still use its buffers.
    uint8_t stopPending[6] = {};
};
