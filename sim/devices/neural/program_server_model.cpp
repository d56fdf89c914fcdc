#include "sim/devices/neural/program_server_model.h"

#include <algorithm>
#include <cstring>

#include "kfx/channels/CDMediaBusManager.h"

namespace sim::neural {
namespace {

// The program message, spelled here apart from the camera's record of it.
constexpr size_t kMessageBytes = 64;
constexpr size_t kAtType = 2, kAtLength = 8, kAtProgram = 40, kAtCookie = 44, kAtResult = 48,
                 kAtProcedure = 56;
constexpr uint16_t kGetDescription = 8, kLoad = 9, kUnload = 10, kCall = 11;
// The client's block: the description, its procedures 2568 bytes apart from byte 8, each
// buffer 40 bytes apart from byte 8 of its procedure (kind at +8, size at +20), the version
// at 41096; the context after the 41232 bytes.
constexpr size_t kDescriptionBytes = 41232, kContextBytes = 136;
constexpr size_t kAtProcedures = 8, kAtBuffers = 8, kBufferBytes = 40;  // procedure 0 only
constexpr size_t kAtVersion = 41096;

// SYNTHETIC: the buffer sizes of the built-in programs; real programs come with the networks.
// The face network (0) reads a 64 KB 8-bit image and writes 64 KB of 8-bit features.
constexpr uint32_t kFaceTensor = 65536;
constexpr uint32_t kScratch = 16384;

uint32_t Word(std::span<const uint8_t> b, size_t at) {
    uint32_t v = 0;
    if (at + 4 <= b.size())
        std::memcpy(&v, b.data() + at, 4);
    return v;
}

void Put(uint8_t* p, size_t at, uint32_t v) {
    std::memcpy(p + at, &v, 4);
}

}  // namespace

ProgramServerModel::ProgramServerModel() {
    const std::vector<Buffer> face = {
        {kInput, kFaceTensor}, {kOutput, kFaceTensor}, {kIntermediate, kScratch}};
    const std::pair<uint32_t, uint32_t> versions[] = {
        {0, 0x020d0000},  {2, 0x020a0000},  {3, 0x010a0000},  {8, 0x01020000},  {9, 0x01080700},
        {10, 0x01030700}, {11, 0x01030700}, {12, 0x01010703}, {13, 0x01040000},
    };
    for (const auto& [id, version] : versions)
        programs_[id] = {version, face};
}

std::vector<std::vector<uint8_t>> ProgramServerModel::Take(std::span<const uint8_t> bytes,
                                                           const Memory& memory) {
    std::vector<std::vector<uint8_t>> out;
    if (bytes.size() < sizeof(sCDMediaBusHeader))
        return out;
    sCDMediaBusHeader header;
    std::memcpy(&header, bytes.data(), sizeof header);
    if (header.answer)
        return out;
    if (header.type == kMediaBusRemap || header.type == kMediaBusUnmap) {
        (header.type == kMediaBusRemap ? counts_.remaps : counts_.unmaps)++;
        if (header.commandIndex != kMediaBusNoAnswer) {
            std::vector<uint8_t> answer(bytes.begin(), bytes.end());
            auto* h = reinterpret_cast<sCDMediaBusHeader*>(answer.data());
            h->answer = 1;
            h->status = 0;
            out.push_back(std::move(answer));
        }
        return out;
    }
    if (header.type == kMediaBusPing) {
        if (header.commandIndex != kMediaBusNoAnswer) {
            std::vector<uint8_t> answer(bytes.begin(), bytes.end());
            reinterpret_cast<sCDMediaBusHeader*>(answer.data())->answer = 1;
            out.push_back(std::move(answer));
        }
        return out;
    }
    if (header.type != kMediaBusBuffers ||
        bytes.size() < sizeof(sCDMediaBusManagerEndPointSendBufMsgCmd) + 48)
        return out;
    sCDMediaBusManagerEndPointSendBufMsgCmd m;
    std::memcpy(&m, bytes.data(), sizeof m);
    const auto request = bytes.subspan(sizeof m);
    uint8_t reply[kMessageBytes] = {};
    std::memcpy(reply, request.data(), std::min(request.size(), kMessageBytes));
    const uint16_t type = static_cast<uint16_t>(Word(request, 0) >> 16);
    const uint32_t program = Word(request, kAtProgram);
    if (type == kCall) {
        counts_.calls++;
        lastCookie_ = Word(request, kAtCookie);
        lastProcedure_ = request.size() > kAtProcedure ? request[kAtProcedure] : 0;
    } else if (type == kGetDescription) {
        counts_.descriptions++;
    } else if (type == kLoad) {
        counts_.loads++;
    } else if (type == kUnload) {
        counts_.unloads++;
    } else {
        return out;
    }
    if (stall_) {
        counts_.stalled++;
        return out;
    }
    const auto found = programs_.find(program);
    uint32_t result = found == programs_.end() ? 1 : 0;
    if (refuse_ && type == kCall)
        result = 1;
    uint8_t* block = m.count > 0 ? memory(m.handles[0], m.offsets[0], m.sizes[0]) : nullptr;
    if (result == 0 && type == kGetDescription) {
        if (!block || m.sizes[0] < kDescriptionBytes + kContextBytes) {
            result = 1;
        } else {
            std::memset(block, 0, kDescriptionBytes);
            Put(block, 0, 1);
            const Program& p = found->second;
            uint8_t* proc = block + kAtProcedures;
            Put(proc, 0, static_cast<uint32_t>(p.buffers.size()));
            for (size_t j = 0; j < p.buffers.size(); j++) {
                uint8_t* d = proc + kAtBuffers + j * kBufferBytes;
                Put(d, 0, 1);
                Put(d, 4, static_cast<uint32_t>(j));
                Put(d, 8, p.buffers[j].kind);
                Put(d, 20, p.buffers[j].size);
            }
            Put(block, kAtVersion, p.version);
        }
    } else if (result == 0 && type == kLoad) {
        if (!block || m.sizes[0] < kDescriptionBytes + kContextBytes) {
            result = 1;
        } else {
            Put(block, kDescriptionBytes, program);
            Put(block, kDescriptionBytes + 4, 0x100 + program);
        }
    } else if (result == 0 && type == kCall) {
        // Buffer j + 1 of the call is buffer j of procedure 0.
        const Program& p = found->second;
        const auto script = scripts_.find(program);
        for (uint32_t i = 1; i < m.count && i <= p.buffers.size(); i++) {
            if (p.buffers[i - 1].kind != kOutput)
                continue;
            uint8_t* o = memory(m.handles[i], m.offsets[i], m.sizes[i]);
            if (!o) {
                result = 1;
                break;
            }
            if (script == scripts_.end() || script->second.empty()) {
                std::memset(o, 0, m.sizes[i]);
                continue;
            }
            for (uint64_t k = 0; k < m.sizes[i]; k += script->second.size())
                std::memcpy(o + k, script->second.data(),
                            std::min<uint64_t>(script->second.size(), m.sizes[i] - k));
        }
    }
    if (result != 0)
        counts_.refused++;
    counts_.answered++;
    const uint16_t replyType = static_cast<uint16_t>(type - 4);
    std::memcpy(reply + kAtType, &replyType, 2);
    Put(reply, kAtLength, kMessageBytes);
    Put(reply, kAtResult, result);
    sCDMediaBusManagerEndPointSendBufMsgCmd r = m;
    r.header = {};
    r.header.type = kMediaBusBuffers;
    r.header.length = static_cast<uint32_t>(sizeof r + kMessageBytes);
    r.header.counter = ++counter_;
    r.header.magic = kMediaBusMagic;
    r.header.commandIndex = kMediaBusNoAnswer;
    std::vector<uint8_t> message(sizeof r + kMessageBytes);
    std::memcpy(message.data(), &r, sizeof r);
    std::memcpy(message.data() + sizeof r, reply, kMessageBytes);
    out.push_back(std::move(message));
    return out;
}

}  // namespace sim::neural
