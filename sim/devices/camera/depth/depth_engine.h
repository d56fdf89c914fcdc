#pragma once

// The depth engine as the firmware sees it: 0x23400 bytes of plain registers with a log of every
// write. Writing 1 to the kick word 0x40 or 0x50 runs a job, which after `jobTime` sets the
// output counter of every enabled write channel, the depth bin and the read-DMA done status, and
// raises the done line; the GDR kick 0x22CA8 does the same on the GDR line. The status words are
// write-to-clear; the lines follow them. The engine's matching is not modelled: a job emits the
// scripted plane (counters and bin) set by the test.
//
// It can be told to lose its interrupt (the job completes, the line stays low) or to stall (a
// kick starts nothing until the stall ends).

#include <cstdint>
#include <vector>

#include "sim/core/clock.h"
#include "sim/core/device.h"
#include "sim/core/line.h"

namespace sim::camera {

class DepthEngine : public RegisterFile {
public:
    static constexpr uint64_t kSize = 0x23400;
    static constexpr uint32_t kTopStatus = 0x2C;
    static constexpr uint32_t kGdrStatusA = 0x22C3C;
    static constexpr uint32_t kDoneBit = 1;

    struct Access {
        uint64_t offset;
        uint32_t value;
    };
    // What one job writes back.
    struct Plane {
        uint32_t bytesPerChannel = 4096;  // output counter of each enabled write channel
        uint32_t gmsPoints = 0;           // channel 5's counter: the points written, 8 bytes each
        uint32_t depthBin0 = 0;
    };

    DepthEngine(Clock& clock, Line& done, Line& gdrDone);

    uint32_t Read(uint64_t offset) override;
    void Write(uint64_t offset, uint32_t value) override;

    void setPlane(const Plane& plane) { plane_ = plane; }
    void setJobTime(Time t) { jobTime_ = t; }
    void setLoseInterrupts(bool lose) { loseInterrupts_ = lose; }
    void setStalled(bool stalled) { stalled_ = stalled; }

    const std::vector<Access>& writes() const { return writes_; }
    void clearWrites() { writes_.clear(); }
    unsigned jobs() const { return jobs_; }
    bool busy() const { return busy_; }

private:
    void Start(bool gdr);
    void Finish(bool gdr);

    Clock& clock_;
    Line& done_;
    Line& gdrDone_;
    Plane plane_;
    Time jobTime_ = Microseconds(200);
    bool loseInterrupts_ = false;
    bool stalled_ = false;
    bool busy_ = false;
    unsigned jobs_ = 0;
    std::vector<Access> writes_;
};

}  // namespace sim::camera
