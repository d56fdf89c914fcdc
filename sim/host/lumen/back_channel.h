#pragma once

// The host's end of what Lumen starts on IO_T2H: it keeps every notification, trace record and
// power request it is sent, answers the memory-cache requests with what the test grants, and
// serves the file requests from the host's files and runs the blur metric it is asked for.

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "camera/abi/back_channel.h"
#include "camera/abi/blur_metric.h"
#include "camera/abi/depth_engine.h"
#include "sim/host/shared_memory.h"

namespace BlurM {
struct Context;
}

namespace sim::host {

class LumenBackChannel {
public:
    struct Notification {
        uint16_t id;
        uint32_t words[3];  // the channel in the first, or the error's three words
    };
    struct MCacheExchange {
        uint16_t id;
        uint32_t stream;
        uint32_t size;
        uint32_t granted;
    };
    struct Grant {
        uint32_t size;  // granted
        std::vector<uint32_t> values;
    };

    LumenBackChannel(SharedMemory& memory, std::map<std::string, std::vector<uint8_t>>& files)
        : memory_(memory), files_(files) {}

    // Serves one frame the firmware sent, in place; the answer's length.
    uint32_t Serve(uint32_t address, uint32_t length, uint32_t replyLength);

    const std::vector<Notification>& notifications() const { return notifications_; }
    // Every trace record received, and the record count of each batch, in order.
    const std::vector<sCIspTraceRecord>& traceRecords() const { return traceRecords_; }
    const std::vector<uint32_t>& traceBatches() const { return traceBatches_; }
    const std::vector<uint32_t>& powerRequests() const { return powerRequests_; }
    const std::vector<MCacheExchange>& mcache() const { return mcache_; }
    // Grants of the memory-cache driver by stream; a stream without one is granted what it asks
    // for, without values.
    std::map<uint32_t, Grant> grants;
    // Every request frame: its id, its buffer count and its first buffer's size.
    struct Request {
        uint32_t id;
        uint32_t buffers;
        uint32_t firstSize;
    };
    std::vector<Request> requests;
    // Each file request's id and name, in order.
    std::vector<std::pair<uint32_t, std::string>> fileRequests;
    // The blur metric's computation on a context and its three levels, when the host has one;
    // the requests it ran.
    using BlurMetric = void (*)(BlurM::Context&, const uint8_t* const levels[kBlurMLevelCount]);
    BlurMetric blurMetric = nullptr;
    size_t blurMetricRuns = 0;
    // The host fitting of the depth engine's geometry: edits the calibration snapshot in place
    // and writes its result record, whose controller status (0 a good fit) the firmware reads.
    // A host without it turns the request down.
    using DepthFitting = std::function<void(sCIspCmdChKestrelCalibration&, sCIspPdeFittingParams&)>;
    DepthFitting depthFitting;
    size_t depthFittingRuns = 0;
    // The pixel engine's procedures 14, 15 and 17 (one, two or four planes, then the context):
    // the host's run on the context in place, with the planes where the request says they lie;
    // what it answers is the run's status (0 done, 6 the ISP torn down). A host without it turns
    // the request down.
    using PixelEngine = std::function<uint32_t(
        std::span<uint8_t> context, const std::vector<std::span<const uint8_t>>& planes)>;
    PixelEngine pixelEngine;
    size_t pixelEngineRuns = 0;

private:
    void ServeRpc(uint32_t address, uint32_t length);
    uint32_t ServeFile(uint32_t request, const sCIspBackChannelRpc& rpc);
    uint32_t ServeBlurMetric(const sCIspBackChannelRpc& rpc);
    uint32_t ServeDepthFitting(const sCIspBackChannelRpc& rpc);
    uint32_t ServePixelEngine(const sCIspBackChannelRpc& rpc);

    SharedMemory& memory_;
    std::map<std::string, std::vector<uint8_t>>& files_;
    std::vector<Notification> notifications_;
    std::vector<sCIspTraceRecord> traceRecords_;
    std::vector<uint32_t> traceBatches_;
    std::vector<uint32_t> powerRequests_;
    std::vector<MCacheExchange> mcache_;
};

}  // namespace sim::host
