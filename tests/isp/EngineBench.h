#pragma once

// The ISP engine built on the bench, as the board builds it, with the configuration driver and a
// power-control service that switches the model's power domains; and a requester that runs jobs
// through an engine client of its own.

#include <cstdint>
#include <functional>
#include <vector>

#include "camera/IspEngine/Fennel/CIspEngineClientFennel.h"
#include "camera/IspEngine/Fennel/CIspHWRegConfigFennel.h"
#include "camera/IspEngine/Fennel/IspPower.h"
#include "kfx/os/primitives.h"
#include "tests/isp/IspBench.h"

namespace isp::testing {

class EngineBench : public IspBench {
public:
    static constexpr uint32_t kImages = 14;

    // Switches the model's domains through its power registers, as the power-control service
    // does.
    class Power final : public CIspPowerControl {
    public:
        int PowerControl(uint32_t domain, bool on) override;
        std::vector<std::pair<uint32_t, bool>> switched;
    };

    // A client that sends jobs and collects their completions.
    class Requester {
    public:
        struct sCompletion {
            uint32_t source;  // interrupt source
            uint32_t status;
            uint32_t request;
            uint32_t tag;
        };
        Requester(const char* name, uint32_t slots = 2);
        ~Requester();
        CIspEngineClientFennel& client() { return *m_client; }
        // Waits for the next completion, at most `ticks`; false when none came.
        bool WaitCompletion(int ticks = 1000);
        std::vector<sCompletion> completions;

    private:
        static int Done(void* self, uint32_t status, uint32_t source, uint32_t request,
                        uint32_t tag);
        CIspEngineClientFennel* m_client;
        uint32_t m_keys[2] = {};
        CSemaphore m_done;
    };

    Power power;

protected:
    void SetUp() override;
    void TearDown() override;

    static CIspHWRegConfigFennel* Bank(uint32_t n) {
        return static_cast<CIspHWRegConfigFennel*>(CIspHWRegConfig::pHWBank[n]);
    }
    // Every register of the section's write ranges outside the DMA area, and every table that
    // the hardware does not fill, is the same in the image and in the model's bank.
    ::testing::AssertionResult BankHolds(const CIspHWRegConfigFennel& image, uint32_t section,
                                         uint32_t bank);
};

}  // namespace isp::testing
