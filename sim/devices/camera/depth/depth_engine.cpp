/*
 * Simulates an engine driven through registers: a kick write starts a job on the clock, and its
 * end fills the result registers, sets a done bit and raises the matching line. Both kinds of job
 * share one busy flag. Writing ones to a status register clears its bits and updates the lines.
 */
#include "sim/devices/camera/depth/depth_engine.h"

namespace sim::camera {

namespace {
constexpr uint64_t kKickRead1 = 0x40;
constexpr uint64_t kKickCombinedC = 0x50;
constexpr uint64_t kGdrKick = 0x22CA8;
constexpr uint64_t kWmaEnable = 0x1A000;
constexpr uint64_t kWmaCounter0 = 0x1A0D4;
constexpr uint64_t kDepthBin0 = 0x08050;
constexpr uint64_t kWriteStatusA = 0x1A0AC;
constexpr uint64_t kWriteStatusB = 0x1A0B4;
constexpr uint64_t kGdrStatusB = 0x22C44;
constexpr uint64_t kGdrStatusC = 0x23038;
constexpr unsigned kWriteChannels = 15;
constexpr unsigned kGmsChannel = 5;
constexpr uint32_t kCounterMask = 0x3FFFFF;

bool WriteToClear(uint64_t offset) {
    return offset == DepthEngine::kTopStatus || offset == DepthEngine::kGdrStatusA ||
           offset == kGdrStatusB || offset == kGdrStatusC || offset == kWriteStatusA ||
           offset == kWriteStatusB;
}
}  // namespace

DepthEngine::DepthEngine(Clock& clock, Line& done, Line& gdrDone)
    : RegisterFile("depth-engine"), clock_(clock), done_(done), gdrDone_(gdrDone) {}

uint32_t DepthEngine::Read(uint64_t offset) {
    if (offset >= kSize)
        Refuse(offset, "outside the engine");
    return RegisterFile::Read(offset);
}

void DepthEngine::Write(uint64_t offset, uint32_t value) {
    if (offset >= kSize)
        Refuse(offset, "outside the engine");
    writes_.push_back({offset, value});
    if (WriteToClear(offset)) {
        // Ones clear and zeros keep: writing 0b01 to a status of 0b11 leaves 0b10.
        Set(offset, Get(offset) & ~value);
        done_.Set((Get(kTopStatus) & kDoneBit) != 0);
        gdrDone_.Set((Get(kGdrStatusA) & kDoneBit) != 0);
        return;
    }
    RegisterFile::Write(offset, value);
    if ((offset == kKickRead1 || offset == kKickCombinedC) && value == 1)
        Start(false);
    else if (offset == kGdrKick && value == 1)
        Start(true);
}

void DepthEngine::Start(bool gdr) {
    // A kick during a job or a stall is dropped, not queued, though its value stays in the
    // register.
    if (stalled_ || busy_)
        return;
    busy_ = true;
    clock_.After(jobTime_, [this, gdr] { Finish(gdr); });
}

void DepthEngine::Finish(bool gdr) {
    busy_ = false;
    ++jobs_;
    // Sampled when the job ends, so enable changes made while it runs still count.
    const uint32_t enabled = Get(kWmaEnable);
    for (unsigned ch = 0; ch < kWriteChannels; ++ch) {
        uint32_t counter = 0;
        // This channel reports its points whatever its enable bit says; other disabled channels
        // report 0.
        if (ch == kGmsChannel)
            counter = plane_.gmsPoints;
        else if ((enabled >> ch) & 1)
            counter = plane_.bytesPerChannel;
        Set(kWmaCounter0 + 8 * ch, counter & kCounterMask);
    }
    Set(kDepthBin0, plane_.depthBin0);
    const uint64_t status = gdr ? kGdrStatusA : kTopStatus;
    Set(status, Get(status) | kDoneBit);
    // The line comes last, after counters and status are in place. With interrupts lost, the done
    // bit is still set for polling.
    if (!loseInterrupts_)
        (gdr ? gdrDone_ : done_).Raise();
}

}  // namespace sim::camera
