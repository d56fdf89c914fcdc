#pragma once

// Which interrupts one frame's statistics must raise, and the bookkeeping of those that came.
// The handlers run in interrupt context: each returns the signals for the filter's task, one bit
// for each of its semaphores, and the task turns them into its machine's events.

#include <cstdint>

#include "camera/abi/statistics.h"

namespace festat {

enum eStatConsumer : uint32_t { kStatAE, kStatAWB, kStatAF, kStatLTM, kStatHDR, kStatConsumers };

// The task's semaphores, in the order it waits on them.
enum eStatSignal : uint32_t {
    kSignalDma1 = 1u << 0,  // compact window results written
    kSignalDma2 = 1u << 1,
    kSignalAE = 1u << 2,
    kSignalAWB = 1u << 3,
    kSignalAF = 1u << 4,
    kSignalLTM = 1u << 5,
    kSignalHDR = 1u << 6,
    kSignalPipe = 1u << 7,
};

// Collected-event bits: one per consumer, then the pipe's done.
inline constexpr uint32_t kEventPipeDone = 1u << 5;

class CStatCollect {
public:
    // Sets the expected masks for the frame that the template describes (and clears its any-window
    // bytes before setting them again); `bankMode1` expects the compact window DMA too.
    void StatInterruptSelect(_FE_3A_Stats_Fennel* hdr, bool bankMode1);

    // Statistics interrupt: window bits (AE/AWB 16 + i, AF i).
    uint32_t StatsInterrupt(uint32_t status);
    // Statistics-DMA interrupt.
    uint32_t DmaInterrupt(uint32_t status);
    // Pipe-done interrupt of the pipe's status word.
    uint32_t PipeInterrupt(uint32_t status, uint32_t pipe) const;

    // Clears everything expected and collected (start, and after a forced stop).
    void Clear();

    uint64_t Expected(eStatConsumer c) const { return m_expected[c]; }
    uint64_t Collected(eStatConsumer c) const { return m_collected[c]; }
    uint32_t ExpectedEvents() const { return m_expectedEvents; }
    uint32_t FrameCount() const { return m_frames; }

private:
    uint32_t Complete(uint32_t first, uint32_t last);

    // By consumer. Also `expectedAE`, `expectedAWB`, `expectedAF`, `expectedLTM`, `expectedHR`.
    uint64_t m_expected[kStatConsumers] = {};
    // Also `collectedAE`, `collectedAWB`, `collectedAF`, `collectedLTM`, `collectedHR`.
    uint64_t m_collected[kStatConsumers] = {};
    uint32_t m_expectedEvents = 0;
    uint32_t m_frames = 0;
};

}  // namespace festat
