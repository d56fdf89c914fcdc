#pragma once

// A preview flow for the algorithm control's tests that does nothing but keep the temporal-filter
// stops it is sent, each as its channel and whether the filter's buffers went with it.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "camera/backend/VideoFlow/CFlowBase.h"

namespace algocontrol::bench {

template <size_t Channels>
class CCtfStopFlow : public CFlowBase {
public:
    CCtfStopFlow() : CFlowBase("CtfStopFlow", nullptr, 50, Channels) {
        for (size_t c = 0; c < Channels; c++)
            InitChannelInfoBase(c, &info[c]);
        m_valid = Spawn(8192, 0, nullptr) == 0 && Setup() == 0;
    }
    ~CCtfStopFlow() override {
        for (auto& i : info)
            UnInitChannelInfoBase(&i);
    }
    sChannelInfoBase info[Channels] = {};
    std::vector<std::pair<size_t, bool>> stops;

protected:
    unsigned long ExtraCmdProcessor(unsigned long id, unsigned long, unsigned long,
                                    void* params) override {
        const auto* p = static_cast<const uint8_t*>(params);
        uint64_t ch = 0;
        std::memcpy(&ch, p, sizeof ch);
        if (id == kCmdStopCTF)
            stops.emplace_back(static_cast<size_t>(ch), p[sizeof ch] != 0);
        return 0;
    }
    int CmdSetupFlow(size_t, const sFlowBaseSetupInfo&) override { return 0; }
    void CmdExitFlow(size_t) override {}
    void CmdStopFlow(size_t) override {}
    int PrepareIspEngJob(size_t) override { return 0; }
    void ProcessIspEngJobDone(uint32_t, bool) override {}
    void DropFrame(sFrameExtraInfo*, CBuffer**, size_t) override {}
    void* GetPplInfo(const sFrameExtraInfo&, size_t) override { return nullptr; }
    void ReturnPplInfo(void*) override {}
    void DiscardQueuedFrame(sChannelInfoBase*) override {}
};

}  // namespace algocontrol::bench
