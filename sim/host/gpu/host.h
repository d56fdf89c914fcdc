#pragma once

// The host's GPU driver, as far as the firmware needs one: it lays out the shared regions and
// rings in host RAM, builds command queues and their command streams, kicks the firmware, and
// answers the firmware's events (grow requests, recovery hand-overs).

#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "gpu/abi/commands.h"
#include "gpu/abi/init_data.h"
#include "gpu/abi/messages.h"
#include "gpu/abi/regions.h"
#include "gpu/abi/rings.h"
#include "sim/core/memory.h"

namespace sim::gpu {

// Where the GPU's register windows are on the firmware's bus.
struct BusMap {
    uint64_t gpu = 0x4000'0000;
    uint64_t trellis = 0x4040'0000;
    uint64_t mtr = 0x4050'0000;
    uint64_t preInactive = 0x4051'0000;
    uint64_t sensors = 0x4052'0000;
    uint64_t sleepStatus = 0x4053'0000;
    uint64_t qic = 0x4054'0000;
};

// How the firmware sees what the host gives it: memory and register windows at the bus address
// with these bits added. On the build machine's core memory arrives with bits 44-63 set and
// registers in place; an image of the upper region sees both in the host's part of that region
// (HostPart).
struct FirmwareView {
    uint64_t memory = raster::abi::kHostAddressHigh;
    uint64_t registers = 0;
};

class GpuHost {
public:
    struct Queue {
        uint64_t record = 0, ring = 0, commands = 0, stamp = 0, status = 0;
        uint32_t type = 0, priority = 0, entries = 0;
        uint32_t producer = 0, dag = 0, stampValue = 0;
        uint32_t channel = 0;  // The channel number that its submissions name.
    };

    // What the host answers to a grow request.
    enum class Grow { kGrant, kRefuse, kNoReply };

    // `ram` is at `base` on the bus; the host lays its regions out from `base + from` on.
    GpuHost(Ram& ram, uint64_t base, BusMap map = {}, uint64_t from = 0)
        : GpuHost({ram.data(), ram.size()}, base, map, from) {}
    GpuHost(std::span<uint8_t> memory, uint64_t base, BusMap map = {}, uint64_t from = 0,
            FirmwareView view = {});

    // Lays out every region; call once before the init-data message.
    void Build();
    uint64_t InitDataMessage() const { return raster::abi::InitDataMessage(Firmware(initData_)); }

    uint64_t Allocate(uint64_t size, uint64_t align = 64);
    // The address of memory as the firmware is given it.
    uint64_t Firmware(uint64_t bus) const { return bus | view_.memory; }
    // The bus address of memory that the firmware names.
    uint64_t Bus(uint64_t firmware) const { return firmware & ~view_.memory; }
    template <typename T>
    T Get(uint64_t bus) const {
        T v;
        std::memcpy(&v, Bytes(bus, sizeof(T)), sizeof(T));
        return v;
    }
    template <typename T>
    void Put(uint64_t bus, const T& v) {
        std::memcpy(Bytes(bus, sizeof(T)), &v, sizeof(T));
    }
    uint8_t* Bytes(uint64_t bus, uint64_t size) const;
    // Whether `size` bytes at `bus` lie in the host's memory.
    bool Holds(uint64_t bus, uint64_t size) const {
        return bus >= base_ && size <= memory_.size() && bus - base_ <= memory_.size() - size;
    }

    uint64_t control() const { return control_; }
    uint64_t status() const { return status_; }
    uint64_t config() const { return config_; }
    uint64_t power() const { return power_; }
    uint64_t recovery() const { return recovery_; }
    uint64_t requests() const { return requests_; }
    uint64_t classBlock(uint32_t type) const { return classBlocks_[type]; }
    uint64_t counterRing() const { return counterRing_; }

    // Queues and commands.
    Queue& AddQueue(uint32_t type, uint32_t priority, uint32_t entries = 64);
    // Appends one work command with its stream; returns its DAG index.
    uint32_t PushWork(Queue& q, uint64_t stream, uint64_t record = 0, uint32_t slotMask = 0);
    // Appends a stamp wait on another queue's stamp, as a barrier of the next command.
    void PushBarrier(Queue& q, const Queue& waited, uint32_t value);
    // Appends a stamp wait that makes the next command depend on command `dag` of `waited`.
    void PushDependency(Queue& q, const Queue& waited, uint32_t dag, uint32_t value);
    uint32_t ChannelOf(const Queue& q) const { return q.channel; }
    // Publishes the queue's new commands on its submission ring.
    void Submit(Queue& q);
    uint32_t Stamp(const Queue& q) const { return Get<uint32_t>(q.stamp); }
    std::vector<Queue*> queues() {
        std::vector<Queue*> v;
        for (auto& q : queues_)
            v.push_back(&q);
        return v;
    }

    // Command streams.
    // With `counted`, counter records are written at the command's start and end.
    // `beforeEnd` goes between the wait and the end command.
    uint64_t ComputeStream(uint32_t workId, uint32_t context = 1, bool counted = false,
                           const std::vector<uint32_t>& beforeEnd = {});
    // A compute stream whose command watches `ranges` for `owner` and completes event `event`.
    struct Watch {
        std::vector<raster::abi::sRangeRequest> ranges;
        uint32_t owner = 0;
        int32_t event = -1;
    };
    uint64_t WatchedComputeStream(uint32_t workId, const Watch& watch);
    // Sets up one counter source with one buffer (registers from 0x1F100) and asks the firmware
    // to check for active sources.
    void EnableSources(bool periodic = false);
    // Sets up the counter ring with one counter that reads `reg`, and turns counting on.
    // One register-read entry, `reg` its second word: the register, and for other read modes
    // their fields.
    void EnableCounters(uint64_t reg);
    // `progress`, when given, is the TA's progress record (at least 48 bytes).
    uint64_t TaStream(uint32_t workId, uint64_t taRecord, uint32_t context = 1,
                      uint64_t progress = 0);
    // With `countedRecord`, counter records naming that render record are written at the
    // render's start and end.
    uint64_t RenderStream(uint32_t workId, uint64_t countedRecord = 0);
    // A 3D render record; with `twoPasses` the firmware stops after the first pass, the host is
    // told (event 8) and resumes the queue for the second.
    uint64_t RenderRecord(Queue& q, uint64_t id, bool twoPasses);
    // A stream of raw SKU words.
    uint64_t Stream(const std::vector<uint32_t>& words);
    // A TA command record with a parameter buffer of `pages` units and a free-page ring.
    uint64_t TaRecord(uint32_t bufferId, uint32_t pages, bool allowGrow);
    uint64_t buffer(uint32_t id) const { return buffers_.at(id); }
    // Adds `positions` free-ring positions of pages for the buffer, as a driver tops it up.
    void AddPages(uint32_t id, uint32_t positions);

    // A device-control message.
    void Control(uint32_t type, const std::vector<uint8_t>& arguments = {});

    // Drains the firmware's event ring, answering what needs an answer. Messages to send go to
    // `send`.
    void Service();
    std::function<void(uint64_t)> send;  // gfx_ints
    std::function<void()> resetGpu;      // The host's GPU reset during a recovery.
    Grow growPolicy = Grow::kGrant;
    std::vector<raster::abi::sFirmwareEvent> events;
    std::vector<raster::abi::sStatisticsRecord> statistics;
    std::vector<std::string> log;
    std::vector<uint64_t> counterWords;

    // Reads the log and statistics rings too.
    void DrainLog();
    void DrainStatistics();
    void DrainCounters();

private:
    uint64_t Ring(uint32_t entrySize, uint64_t* entries);
    void Set32(uint64_t bus, uint32_t v) { Put<uint32_t>(bus, v); }
    void Set64(uint64_t bus, uint64_t v) { Put<uint64_t>(bus, v); }

    std::span<uint8_t> memory_;
    uint64_t base_;
    FirmwareView view_;
    uint64_t next_;
    BusMap map_;
    uint64_t initData_ = 0, control_ = 0, status_ = 0, config_ = 0, power_ = 0, recovery_ = 0,
             requests_ = 0;
    uint64_t classBlocks_[3] = {};
    uint64_t eventRing_ = 0, eventEntries_ = 0, dcRing_ = 0, dcEntries_ = 0;
    uint64_t logHeaders_ = 0, logEntries_ = 0, logText_ = 0, statHeader_ = 0, statEntries_ = 0;
    uint64_t counterRing_ = 0;
    uint32_t counterRead_ = 0;
    uint64_t submission_[4][3] = {}, submissionEntries_[4][3] = {};
    std::deque<Queue> queues_;
    std::map<uint32_t, uint64_t> buffers_;
    std::map<uint32_t, uint64_t> freeRings_;
    std::map<uint64_t, uint64_t> renders_;  // Render id -> its queue record.
};

class Gpu;

// A frame whose tiling runs out of parameter memory: the tiling (parameter buffer 1, 16 pages
// that may grow) takes 200 us on `gpu` and runs out after 50; the render waits on the tiling's
// stamp. Both queues are submitted, for the caller to watch their stamps.
struct TiledFrame {
    GpuHost::Queue& ta;
    GpuHost::Queue& render;
};
TiledFrame SubmitFrameThatRunsOutOfMemory(GpuHost& host, Gpu& gpu);

}  // namespace sim::gpu
