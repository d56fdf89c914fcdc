#pragma once

// The ISP as the camera firmware's engine sees it: the two register banks with their table ports,
// the two PIO DMA engines, the configuration block's interrupts, time code and data-source starts,
// the DMA of a started job, and the power domain that holds the back half of the pipeline.
//
// The first word of bank 0 is the chip-ID register (read only); the depth engine's blocks hold
// only the control words that switch them on.
//
// A job starts when the firmware writes a data source's go register with bit 0 set. The go bit
// reads back 0 at once. After `jobTime` the job moves the data of every DMA that the chosen bank
// enables in the source's sections and its destinations' sections, fills the result tables and
// result registers of those sections, and sets the source's done bit (sources 0-21 in 0x94,
// 22-35 in 0x98), which raises interrupt line 86 while enabled (0x8C, 0x90).
//
// A job that writes the back end's main or second output renders it from the picture of the raw
// frame it reads through the settings in the bank (render.h): the picture that the front end
// tagged the frame's buffer with (`TagRawFrame`), or `picture` for a job that reads no tagged
// buffer. Without a picture, and for every other output, a writing DMA receives the bytes of the
// job's first reading DMA. A job that writes the colour block's tile renders it the same way, and
// a job that reads the tile scales it onto the main output (colour_tile.h). Each luma level of the
// auxiliary pyramid that a job writes in one-byte pixels, unpacked, shows that picture too, as the
// main scaler frames it, at the level's size, and each chroma level its Cb/Cr pairs. A
// computer-vision pipe's job scales the planes it reads into its ARGB output (cv_pipe.h); its
// statistics are not computed. The model checks what the hardware would trip
// over: every DMA and every packet must lie in RAM, a job's sections must be powered, and
// registers must exist.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "sim/core/bus.h"
#include "sim/core/clock.h"
#include "sim/core/device.h"
#include "sim/core/line.h"
#include "sim/devices/camera/isp/colour_statistics.h"
#include "sim/devices/camera/isp/isp_bank.h"
#include "sim/devices/camera/isp/microcontrollers.h"
#include "sim/devices/camera/isp/phase_pixels.h"
#include "sim/devices/camera/isp/pio_engine.h"
#include "sim/devices/camera/isp/render.h"

namespace sim::camera {

// The ISP's power-management registers: domain d at 8 x d. Writing 0x3FF switches it on, 0x3F0
// off; the low byte reads 0xFF while on and 0 while off.
class IspPowerDomains : public Device {
public:
    static constexpr unsigned kDomains = 12;
    static constexpr uint64_t kSize = kDomains * 8;

    explicit IspPowerDomains(std::function<void(unsigned domain, bool on)> changed)
        : Device("isp-power"), changed_(std::move(changed)) {}

    uint32_t Read(uint64_t offset) override;
    void Write(uint64_t offset, uint32_t value) override;
    bool on(unsigned domain) const { return on_[domain]; }

private:
    std::function<void(unsigned, bool)> changed_;
    bool on_[kDomains] = {true, true, true, true, true, true, true, true, true, true, true, true};
    uint32_t words_[kDomains] = {};
};

class Isp {
public:
    static constexpr uint64_t kBank0 = 0x2'2B80'0000;
    static constexpr uint64_t kBank1 = 0x2'2B90'0000;
    static constexpr uint64_t kPio0 = 0x2'2BAC'4000;
    static constexpr uint64_t kPio1 = 0x2'2BAC'6000;
    // Where this board puts the ISP's power-management registers; the host tells the firmware.
    static constexpr uint64_t kPowerBase = 0x2'2BB8'0000;
    // The depth engine's two cores and its processor interface: only their control words, the
    // first of each block, which switch them on; the engine itself is not modelled.
    static constexpr uint64_t kDepthEngine = 0x2'2BF0'0000;
    static constexpr uint64_t kDepthEngineStride = 0x4000;
    static constexpr unsigned kDepthEngineBlocks = 3;
    // The domain that holds the sections that the engine powers with its jobs.
    static constexpr unsigned kSwitchableDomain = 7;
    static constexpr unsigned kPioLine0 = 20;
    static constexpr unsigned kPioLine1 = 21;
    static constexpr unsigned kFirstLine = 32;
    static constexpr unsigned kLastLine = 94;
    static constexpr unsigned kSources = 36;

    using InterruptInput = std::function<Line&(unsigned line)>;

    struct Job {
        uint64_t number;  // from 0, in order of starting
        unsigned source;
        unsigned bank;
        uint32_t routing;    // the go word as written
        uint32_t secondary;  // the source's secondary destinations
        std::vector<uint32_t> sections;
        Time started;
    };

    // Maps the banks, the engines and the power registers into `bus`, which is also where the
    // engines and the jobs' DMA find memory.
    Isp(Clock& clock, Bus& bus, const InterruptInput& interrupt);
    ~Isp();

    Clock& clock() { return clock_; }

    // The ISP's side registers beside the doorbells (sensor clock gates, block reset, bandwidth
    // and latency overrides at 0x22BAE4200 to 0x22BAE5FFF) as plain registers, for a bench
    // that has no board to model them.
    void MapSideRegisters(Bus& bus);
    // The back-end microcontrollers' program memories and control words.
    IspMicrocontrollers& microcontrollers() { return microcontrollers_; }

    IspBank& bank(unsigned n) { return *banks_.at(n); }
    PioEngine& pio(unsigned n) { return *pio_.at(n); }
    IspPowerDomains& power() { return power_; }
    // The control word of depth-engine block `n` (0 and 1 the cores, 2 the processor interface).
    uint32_t depthEngineControl(unsigned n) const { return depth_.at(n)->Get(0); }
    bool SectionPowered(uint32_t section) const;

    // Sets status bits of an interrupt source's status register, as a block of the front end
    // would; the line follows.
    void RaiseStatus(uint32_t statusOffset, uint32_t bits);
    // The firmware's reads of interrupt sources' status registers, in order, while recording is
    // on. Reading one changes nothing (write 1 to clear), so the order in which a handler reads
    // them shows only here.
    struct StatusRead {
        uint32_t offset;
        uint32_t value;
    };
    void RecordStatusReads(bool on) {
        if (on && !recordStatusReads_)
            statusReads_.clear();
        recordStatusReads_ = on;
    }
    const std::vector<StatusRead>& statusReads() const { return statusReads_; }
    // The re-arms of the sensor interfaces (the re-arm word of interface n's block, 0xC01C +
    // 0x88 n: bit 0 re-arms, bit 1 asks for the full re-arm), in order.
    struct InterfaceRearm {
        unsigned interface;
        bool full;
    };
    const std::vector<InterfaceRearm>& interfaceRearms() const { return interfaceRearms_; }
    // A frame has ended at the front end, streamed in register bank `bank`: each vision statistics
    // block whose resizer output DMA that bank switches on has resized it and raises the resize's
    // done, bit 2 of 0x78 (interrupt source 63, on line 84). The model writes no pixels there and
    // does not follow the block's input selection: every streamed frame reaches both blocks.
    void VisionFrameEnd(unsigned bank);
    static constexpr uint32_t kVisionResizeStatus = 0x78;
    static constexpr uint32_t kVisionResizeDone = 1u << 2;
    uint64_t visionResizes(unsigned block) const { return visionResizes_.at(block); }
    // The same frame end, of a frame from sensor interface `interface`, at the AFE processing
    // units: each unit that the bank runs (its input
    // programmed and its extraction part not bypassed, or its DMA on) ends the frame, bit 9 (unit
    // 0) or 10 (unit 1) of 0x6C (sources 59 and 61); a unit whose DMA is on first writes its plane,
    // the size its DMA is given, and raises its DMA's done, bit 0 of 0x6EC or 0x6FC (sources 60 and
    // 62). The plane holds the phase records of `phaseView` (phase_pixels.h), or is cleared where
    // nothing says what the phase pixels see. Every streamed frame reaches both units.
    void AfeFrameEnd(unsigned bank, unsigned interface);
    // What the phase pixels of the frame from sensor interface `interface` see: the lens's
    // defocus as their shift and the scene's contrast; none, no phase pixels (a plane of zeros).
    std::function<std::optional<PhaseView>(unsigned interface)> phaseView;
    static constexpr uint32_t kAfeFrameStatus = 0x6C;
    static constexpr uint32_t kAfeFrameDone[2] = {1u << 9, 1u << 10};
    static constexpr uint32_t kAfeDmaStatus[2] = {0x6EC, 0x6FC};
    static constexpr uint32_t kAfeDmaDone = 1u << 0;
    uint64_t afeFrames(unsigned unit) const { return afeFrames_.at(unit); }
    uint64_t afePlanes(unsigned unit) const { return afePlanes_.at(unit); }
    // A bus error: the front end's (two words) and the back end's error words take the bits
    // given, and the error source's status `status`.
    void AxiError(uint32_t frontEnd, uint32_t frontEnd2, uint32_t backEnd, uint32_t status);
    // Word 0, 1 or 2 of those, as the firmware left them.
    uint32_t AxiErrorWord(unsigned word) const;

    // Called at every start, before anything of the job has happened.
    std::function<void(const Job&)> onStart;
    // Called when a job has moved its data, before its completion is raised: a bench writes
    // there what a block computes into memory.
    std::function<void(const Job&)> onComplete;
    // What the sensor's frame shows, for the jobs that render the main output and read no tagged
    // raw frame.
    IspPicture picture;
    // The raw frame in [address, address + bytes) shows `frame`: a job that reads from there
    // renders it. A tag replaces those it overlaps.
    void TagRawFrame(uint64_t address, uint64_t bytes, IspPicture frame);
    // The picture of the raw frame that reads at `address` fall in, or null where none is tagged.
    const IspPicture* TaggedPicture(uint64_t address) const;
    // The memory address that DMA `id` is programmed with in `bank`; 0 when it is off.
    uint64_t DmaAddress(unsigned bank, uint32_t id) const;
    // The bytes that linear DMA `id` is programmed to move in `bank`: its address and its length
    // (the length word as its shift scales it, or the context's own where a component's context
    // selects one). Null when the DMA is off or is not linear.
    struct LinearRange {
        uint64_t address;
        uint64_t length;
    };
    std::optional<LinearRange> LinearDma(unsigned bank, uint32_t id) const;
    // Called when a job has moved its data and filled its results, before `onComplete`: the
    // statistics pipes write there what a job that runs them computes.
    std::function<void(const Job&)> onStatistics;
    // A data source that the front end runs itself (a sensor interface streams frames rather than
    // jobs): a go on it comes here, and when this returns true no job is started.
    std::function<bool(unsigned source, uint32_t value)> frontEndGo;
    // The time code as the configuration block counts it.
    uint64_t timeCode() const { return TimeCode(); }
    // On a chip whose cores share one time base, the time code is the chip's count from power-on
    // at the configured rate, as the other cores' timers count it, rather than a count of its own
    // from the configuration's last write.
    void ShareChipTimeBase() { sharedTimeBase_ = true; }
    Time jobTime = Microseconds(200);
    // Ways to fail: started jobs never finish; finished jobs wait for ReleaseHeld; finished jobs
    // set their done bits but the done line stays low (the interrupt is lost on its way), until
    // the line is given back and follows the status again.
    void StallJobs(bool on) { stall_ = on; }
    void HoldCompletions(bool on) { hold_ = on; }
    void LoseDoneInterrupts(bool on);
    void ReleaseHeld();
    size_t held() const { return held_.size(); }

    const std::vector<Job>& jobs() const { return jobs_; }
    uint64_t completed() const { return completed_; }
    bool running(unsigned source) const { return running_[source]; }

private:
    struct Source;

    bool ConfigRead(uint32_t offset, uint32_t& value);
    bool ConfigWrite(uint32_t offset, uint32_t value);
    void Go(unsigned source, uint32_t value);
    void Complete(Job job);
    void Done(unsigned source);
    void MoveData(const Job& job, const ColourStatistics& statistics);
    // The picture that `job` renders: the first tagged raw frame that one of its reading DMAs
    // starts in, else `picture`.
    const IspPicture& PictureOf(const Job& job) const;
    void FillResults(const Job& job, const ColourStatistics& statistics);
    void UpdateLines();
    uint64_t TimeCode() const;
    void PowerChanged(unsigned domain, bool on);

    Clock& clock_;
    Bus& bus_;
    std::vector<Line*> lines_;  // by line number, null where none is wired
    std::array<std::unique_ptr<IspBank>, 2> banks_;
    std::array<std::unique_ptr<PioEngine>, 2> pio_;
    IspPowerDomains power_;
    std::unique_ptr<RegisterFile> side_;
    std::array<std::unique_ptr<RegisterFile>, kDepthEngineBlocks> depth_;
    IspMicrocontrollers microcontrollers_;
    std::vector<Job> jobs_;
    std::vector<Job> held_;
    struct RawTag {
        uint64_t bytes;
        IspPicture picture;
    };
    std::map<uint64_t, RawTag> rawTags_;  // by address
    bool running_[kSources] = {};
    bool stall_ = false;
    bool hold_ = false;
    bool loseDone_ = false;
    uint64_t completed_ = 0;
    std::array<uint64_t, std::size(kVisionStatisticsBlock)> visionResizes_{};
    std::array<uint64_t, std::size(kAfeUnit)> afeFrames_{};
    std::array<uint64_t, std::size(kAfeUnit)> afePlanes_{};
    // Time code: the count at `timeBase_`, running while enabled.
    uint64_t countBase_ = 0;
    Time timeBase_ = 0;
    bool sharedTimeBase_ = false;
    uint32_t timeHighLatch_ = 0;
    bool recordStatusReads_ = false;
    std::vector<StatusRead> statusReads_;
    std::vector<InterfaceRearm> interfaceRearms_;
};

}  // namespace sim::camera
