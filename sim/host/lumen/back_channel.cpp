/*
 * Serves the frames the firmware sends, one a call: Serve reads the header in shared memory, picks
 * the frame's struct by its id, and either logs the content or writes an answer over the same
 * frame. Request frames go on to ServeRpc, which picks a handler for files, blur, fitting or the
 * pixel engine and stores the handler's code as the frame's result. A frame that breaks the
 * protocol throws, while a well-formed request the host cannot serve gets a non-zero result. The
 * handlers reach their data through the buffers the frame names.
 */
#include "sim/host/lumen/back_channel.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "camera/focus/blur/BlurMContext.h"

namespace sim::host {

namespace {

// The host's results of a file request.
constexpr uint32_t kFileDone = 0;
constexpr uint32_t kFileMissing = 2;
// Also the answer to an unknown request number, and to a computation the host lacks or whose
// buffers do not fit it.
constexpr uint32_t kFileBadRequest = 22;

// The blur-metric request: the context, then the three pyramid levels it names.
constexpr uint32_t kBlurMetricRequest = 0x12;
// With three levels this is 4: buffer 0 is the context and buffer 1 + k is level k.
constexpr uint32_t kBlurMetricBuffers = 1 + kBlurMLevelCount;

// The pixel engine's procedures by their plane count; the planes carry flag 1, the context 0.
constexpr uint32_t kPixelEngineOnePlane = 14, kPixelEngineTwoPlanes = 15,
                   kPixelEngineFourPlanes = 17;

}  // namespace

// Answers are written over the request at the same address, so the returned length is the caller's
// replyLength unchanged, for logged frames too.
uint32_t LumenBackChannel::Serve(uint32_t address, uint32_t length, uint32_t replyLength) {
    if (length < sizeof(sCIspControllerCmdHdr))
        throw std::runtime_error("a back-channel frame shorter than its header");
    const auto header = memory_.Read<sCIspControllerCmdHdr>(address);
    // Each case calls this before it reads its struct, so that no field is taken from beyond the
    // frame. Longer frames pass; only the trace batch insists on its exact size.
    auto need = [&](size_t bytes) {
        if (length < bytes)
            throw std::runtime_error("back-channel frame " + std::to_string(header.id) + " of " +
                                     std::to_string(length) + " bytes");
    };
    switch (header.id) {
    case CISP_CMD_CH_FRAMEDONE_TIMEOUT:
    case CISP_CMD_CH_FOCUS_DRIVER_INIT_FAILED: {
        need(sizeof(sCIspChannelNotification));
        const auto n = memory_.Read<sCIspChannelNotification>(address);
        notifications_.push_back({header.id, {n.channel, 0, 0}});
        break;
    }
    case CISP_CMD_CH_ERROR_NOTIFICATION: {
        need(sizeof(sCIspErrorNotification));
        const auto n = memory_.Read<sCIspErrorNotification>(address);
        notifications_.push_back({header.id, {n.words[0], n.words[1], n.words[2]}});
        break;
    }
    case CISP_CMD_CH_POWER_CONTROL:
        need(sizeof(sCIspPowerControl));
        powerRequests_.push_back(memory_.Read<sCIspPowerControl>(address).state);
        break;
    case CISP_CMD_CH_WAYMARK_NOTIFICATION_GROUP: {
        // A batch is a frame of its whole size, whatever its count.
        if (length != sizeof(sCIspTraceGroup))
            throw std::runtime_error("a trace batch frame of " + std::to_string(length) + " bytes");
        // The count bounds the copy out of the fixed records array below, so it is checked first;
        // an empty batch is an error too.
        const auto group = memory_.Read<sCIspTraceGroup>(address);
        if (group.count == 0 || group.count > kCIspTraceRecordsPerGroup)
            throw std::runtime_error("a trace batch of " + std::to_string(group.count));
        traceBatches_.push_back(group.count);
        traceRecords_.insert(traceRecords_.end(), group.records, group.records + group.count);
        break;
    }
    case CISP_CMD_MCACHE_REQUEST:
    case CISP_CMD_MCACHE_UPDATE: {
        const bool request = header.id == CISP_CMD_MCACHE_REQUEST;
        need(request ? sizeof(sCIspMCacheRequest) : sizeof(sCIspMCacheUpdate));
        // Both kinds are read through the update struct, whose stream, size and granted fields
        // serve for either. Without a grant for the stream the firmware gets the size it asked
        // for.
        auto frame = memory_.Read<sCIspMCacheUpdate>(address);
        const auto grant = grants.find(frame.stream);
        frame.granted = grant == grants.end() ? frame.size : grant->second.size;
        memory_.Write(address, frame);
        if (request) {
            // Read again after the write above, so that the full request carries the granted size
            // just stored; a copy taken earlier would put the old one back. The count restarts at
            // 0, which is also the answer for a stream without a grant, and values beyond
            // kCIspMCacheValues are dropped.
            auto full = memory_.Read<sCIspMCacheRequest>(address);
            full.count = 0;
            if (grant != grants.end())
                for (uint32_t v : grant->second.values)
                    if (full.count < kCIspMCacheValues)
                        full.values[full.count++] = v;
            memory_.Write(address, full);
        }
        mcache_.push_back({header.id, frame.stream, frame.size, frame.granted});
        break;
    }
    case CISP_CMD_MCACHE_RELEASE: {
        need(sizeof(sCIspMCacheRelease));
        const auto frame = memory_.Read<sCIspMCacheRelease>(address);
        // A release has no sizes, so its log entry holds 0 for both, and the frame goes back as it
        // came.
        mcache_.push_back({header.id, frame.stream, 0, 0});
        break;
    }
    case CISP_CMD_BACK_CHANNEL_RPC:
        need(sizeof(sCIspBackChannelRpc));
        ServeRpc(address, length);
        break;
    default:
        throw std::runtime_error("the firmware sent id " + std::to_string(header.id) +
                                 " on IO_T2H");
    }
    return replyLength;
}

// The buffer count is checked before anything else because the handlers index rpc.buffers by it.
void LumenBackChannel::ServeRpc(uint32_t address, uint32_t) {
    auto rpc = memory_.Read<sCIspBackChannelRpc>(address);
    if (rpc.one != 1 || rpc.bufferCount > kCIspRpcBuffers)
        throw std::runtime_error("a malformed request frame");
    // Logged before the dispatch, so refused and unknown requests appear here as well, while the
    // run counters leave the refused ones out.
    requests.push_back({rpc.request, rpc.bufferCount, rpc.bufferCount ? rpc.buffers[0].size : 0});
    switch (rpc.request) {
    case kCIspRpcFileInfo:
    case kCIspRpcFileRead:
    case kCIspRpcFileWrite:
        rpc.result = ServeFile(rpc.request, rpc);
        break;
    case kBlurMetricRequest:
        rpc.result = ServeBlurMetric(rpc);
        break;
    case kCIspRpcDepthFitting:
        rpc.result = ServeDepthFitting(rpc);
        break;
    case kPixelEngineOnePlane:
    case kPixelEngineTwoPlanes:
    case kPixelEngineFourPlanes:
        rpc.result = ServePixelEngine(rpc);
        break;
    default:
        rpc.result = kFileBadRequest;
        break;
    }
    // The whole frame is written back from the local copy, but only its result differs from what
    // the firmware sent.
    memory_.Write(address, rpc);
}

// The host runs the metric's computation on the context the firmware prepared, reading the levels
// where the request says they lie, and leaves the results in the context. A host without the
// computation turns the request down.
uint32_t LumenBackChannel::ServeBlurMetric(const sCIspBackChannelRpc& rpc) {
    if (!blurMetric || rpc.bufferCount != kBlurMetricBuffers ||
        rpc.buffers[0].size != sizeof(BlurM::Context))
        return kFileBadRequest;
    // The metric works on a private copy, so a refusal in the loop below leaves the firmware's
    // context as it was. The levels are not copied: the metric gets pointers into shared memory.
    auto context = std::make_unique<BlurM::Context>();
    const auto bytes = memory_.Bytes(rpc.buffers[0].address, sizeof(BlurM::Context));
    std::memcpy(context.get(), bytes.data(), sizeof(BlurM::Context));
    const uint8_t* levels[kBlurMLevelCount] = {};
    for (uint32_t k = 0; k < kBlurMLevelCount; k++) {
        const sCIspRpcBuffer& level = rpc.buffers[1 + k];
        // A level shorter than the context says it is would be read past its end.
        if (level.size < context->inputs[k].size)
            return kFileBadRequest;
        levels[k] = memory_.Bytes(level.address, level.size).data();
    }
    // A context of another version comes back with its status saying so.
    blurMetric(*context, levels);
    std::memcpy(bytes.data(), context.get(), sizeof(BlurM::Context));
    // Counts the computations that ran. The request is answered as done whatever status the metric
    // left in the context, so the firmware must look there for the outcome.
    blurMetricRuns++;
    return kFileDone;
}

// The fitting's request: the points, the snapshot and the parameters, then (with few points) the
// two disparity maps and the fitting image. The host works on the snapshot and the parameters in
// place.
uint32_t LumenBackChannel::ServeDepthFitting(const sCIspBackChannelRpc& rpc) {
    // Only the counts 3 and 6 are taken, and the snapshot and the parameters must have exactly
    // their structs' sizes. The points in buffer 0 and the maps and image in buffers 3 to 5 are
    // not looked at here.
    if (!depthFitting || (rpc.bufferCount != 3 && rpc.bufferCount != 6) ||
        rpc.buffers[1].size != sizeof(sCIspCmdChKestrelCalibration) ||
        rpc.buffers[2].size != sizeof(sCIspPdeFittingParams))
        return kFileBadRequest;
    auto snapshot = memory_.Read<sCIspCmdChKestrelCalibration>(rpc.buffers[1].address);
    auto params = memory_.Read<sCIspPdeFittingParams>(rpc.buffers[2].address);
    depthFitting(snapshot, params);
    // Both structs were edited as local copies, so both must be written back for the firmware to
    // see the fit. A poor fit is still answered as done; its status is in the parameters.
    memory_.Write(rpc.buffers[1].address, snapshot);
    memory_.Write(rpc.buffers[2].address, params);
    depthFittingRuns++;
    return kFileDone;
}

// The context comes after the planes, so its index equals the plane count: request 17 needs five
// buffers, planes 0 to 3 with flag 1 and the context at 4 with flag 0. ServeRpc sends only 14, 15
// and 17 here, which is why the last choice can stand for 17.
uint32_t LumenBackChannel::ServePixelEngine(const sCIspBackChannelRpc& rpc) {
    const uint32_t planes = rpc.request == kPixelEngineOnePlane    ? 1
                            : rpc.request == kPixelEngineTwoPlanes ? 2
                                                                   : 4;
    if (!pixelEngine || rpc.bufferCount != planes + 1 || rpc.buffers[planes].flags != 0)
        return kFileBadRequest;
    std::vector<std::span<const uint8_t>> inputs;
    for (uint32_t k = 0; k < planes; k++) {
        if (rpc.buffers[k].flags != 1)
            return kFileBadRequest;
        inputs.push_back(memory_.Bytes(rpc.buffers[k].address, rpc.buffers[k].size));
    }
    const sCIspRpcBuffer& context = rpc.buffers[planes];
    // Counted before the run, so a run that answers with a non-zero status counts too. That status
    // becomes the request's result as it is, and the context is edited directly in shared memory.
    pixelEngineRuns++;
    return pixelEngine(memory_.Bytes(context.address, context.size), inputs);
}

// Buffer 0 holds the file record, and buffer 1 the data of a read or write. The result goes both
// into the record and, through ServeRpc, into the frame; when the buffers themselves are refused,
// only the frame gets it.
uint32_t LumenBackChannel::ServeFile(uint32_t request, const sCIspBackChannelRpc& rpc) {
    const bool data = request != kCIspRpcFileInfo;
    if (rpc.bufferCount < (data ? 2u : 1u) || rpc.buffers[0].size < sizeof(sCIspFileRecord))
        return kFileBadRequest;
    const uint32_t at = rpc.buffers[0].address;
    auto record = memory_.Read<sCIspFileRecord>(at);
    if (record.nameLength > kCIspFileNameBytes)
        throw std::runtime_error("a file name longer than its record");
    // The name ends at its first zero byte or at nameLength, so it needs no terminator.
    const std::string name(record.name, strnlen(record.name, record.nameLength));
    fileRequests.emplace_back(request, name);
    const sCIspRpcBuffer& buffer = rpc.buffers[1];
    auto file = files_.find(name);
    switch (request) {
    case kCIspRpcFileInfo:
        record.result = file == files_.end() ? kFileMissing : kFileDone;
        record.words[0] = file == files_.end() ? 0 : static_cast<uint32_t>(file->second.size());
        break;
    case kCIspRpcFileRead: {
        // A read past the end is refused whole, not shortened. With a file of 10 bytes and offset
        // 8, size 2 is served and size 3 refused. The offset is compared first because the
        // unsigned subtraction would otherwise wrap.
        const uint32_t offset = record.words[0], size = record.words[1];
        if (file == files_.end()) {
            record.result = kFileMissing;
        } else if (size > buffer.size || offset > file->second.size() ||
                   size > file->second.size() - offset) {
            record.result = kFileBadRequest;
        } else {
            auto bytes = memory_.Bytes(buffer.address, size);
            std::copy_n(file->second.begin() + offset, size, bytes.begin());
            record.result = kFileDone;
        }
        break;
    }
    case kCIspRpcFileWrite: {
        const uint32_t size = record.words[0];
        // Checked before files_[name] below, which creates a missing file; a refused write
        // therefore leaves the host's files alone.
        if (size > buffer.size) {
            record.result = kFileBadRequest;
            break;
        }
        auto bytes = memory_.Bytes(buffer.address, size);
        auto& stored = files_[name];
        // A zero second word replaces the file's content, anything else appends, so a long file
        // can arrive as one replacing write followed by appending ones.
        if (record.words[1] == 0)
            stored.clear();
        stored.insert(stored.end(), bytes.begin(), bytes.end());
        record.result = kFileDone;
        break;
    }
    }
    memory_.Write(at, record);
    return record.result;
}

}  // namespace sim::host
