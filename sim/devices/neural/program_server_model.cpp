#include "sim/devices/neural/program_server_model.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "kfx/abi/nxr_programs.h"
#include "kfx/channels/CDMediaBusManager.h"

namespace sim::neural {
namespace {

constexpr size_t kDescriptionBytes = sizeof(sNxrProgramDescription2);

// SYNTHETIC: the buffer sizes of the built-in programs; real programs come with the networks.
// The face network (0) reads a 64 KB 8-bit image and writes 64 KB of 8-bit features.
constexpr uint32_t kFaceTensor = 65536;
constexpr uint32_t kScratch = 16384;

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
        bytes.size() < sizeof(sCDMediaBusManagerEndPointSendBufMsgCmd) + kSubPacketSent)
        return out;
    sCDMediaBusManagerEndPointSendBufMsgCmd m;
    std::memcpy(&m, bytes.data(), sizeof m);
    const auto request = bytes.subspan(sizeof m);
    // Bytes that the camera did not send read as zero, as on the server's end.
    sCNxrSubPacket reply{};
    std::memcpy(&reply, request.data(), std::min(request.size(), sizeof reply));
    const uint16_t type = reply.cmd;
    const uint32_t program = reply.builtinProgramId;
    if (type == CNXR_SUB_PACKET_CMD_PROCEDURE_CALL) {
        counts_.calls++;
        callsOf_[program]++;
        lastCookie_ = reply.cookie;
        lastProcedure_ = reply.procedureId;
    } else if (type == CNXR_SUB_PACKET_CMD_GET_DESCRIPTION) {
        counts_.descriptions++;
    } else if (type == CNXR_SUB_PACKET_CMD_LOAD_PROGRAM) {
        counts_.loads++;
    } else if (type == CNXR_SUB_PACKET_CMD_UNLOAD_PROGRAM) {
        counts_.unloads++;
    } else {
        return out;
    }
    if (stall_) {
        counts_.stalled++;
        return out;
    }
    const auto found = programs_.find(program);
    bool done = found != programs_.end();
    if (refuse_ && type == CNXR_SUB_PACKET_CMD_PROCEDURE_CALL)
        done = false;
    uint8_t* block = m.count > 0 ? memory(m.handles[0], m.offsets[0], m.sizes[0]) : nullptr;
    const bool blockFits = block && m.sizes[0] >= kNxrProgramBlockBytes;
    if (done && type == CNXR_SUB_PACKET_CMD_GET_DESCRIPTION) {
        if (!blockFits) {
            done = false;
        } else {
            // Procedure 0 holds the program's buffers.
            auto description = std::make_unique<sNxrProgramDescription2>();
            *description = {};
            const Program& p = found->second;
            description->numProcedures = 1;
            sNxrProcedureDescription& procedure = description->procedures[0];
            procedure.numIoBuffers = static_cast<uint32_t>(p.buffers.size());
            for (size_t j = 0; j < p.buffers.size() && j < maxNxrIpcProgCallBufNbr; j++) {
                sCZneBufferDescriptor& d = procedure.buffers[j];
                d.flags = kBufferValid;
                d.bufferIndex = static_cast<uint32_t>(j);
                d.type = p.buffers[j].kind;
                d.size = p.buffers[j].size;
            }
            description->version = p.version;
            std::memcpy(block, description.get(), kDescriptionBytes);
        }
    } else if (done && type == CNXR_SUB_PACKET_CMD_LOAD_PROGRAM) {
        if (!blockFits) {
            done = false;
        } else {
            sNxrProgramContext context{};
            context.programId = program;
            context.processId = static_cast<int32_t>(0x100 + program);
            std::memcpy(block + kContextAfterV2, &context, sizeof context);
        }
    } else if (done && type == CNXR_SUB_PACKET_CMD_PROCEDURE_CALL) {
        // Buffer j + 1 of the call is buffer j of procedure 0.
        const Program& p = found->second;
        const auto script = scripts_.find(program);
        const auto compute = computes_.find(program);
        std::vector<std::span<const uint8_t>> inputs;
        std::vector<std::span<uint8_t>> outputs;
        for (uint32_t i = 1; i < m.count && i <= p.buffers.size(); i++) {
            if (p.buffers[i - 1].kind == kInput && compute != computes_.end()) {
                const uint8_t* in = memory(m.handles[i], m.offsets[i], m.sizes[i]);
                if (!in) {
                    done = false;
                    break;
                }
                const uint64_t size = m.sizes[i];  // the record is packed
                inputs.emplace_back(in, size);
            }
            if (p.buffers[i - 1].kind != kOutput)
                continue;
            uint8_t* o = memory(m.handles[i], m.offsets[i], m.sizes[i]);
            if (!o) {
                done = false;
                break;
            }
            if (compute != computes_.end()) {
                const uint64_t size = m.sizes[i];
                std::memset(o, 0, size);
                outputs.emplace_back(o, size);
                continue;
            }
            if (script == scripts_.end() || script->second.empty()) {
                std::memset(o, 0, m.sizes[i]);
                continue;
            }
            for (uint64_t k = 0; k < m.sizes[i]; k += script->second.size())
                std::memcpy(o + k, script->second.data(),
                            std::min<uint64_t>(script->second.size(), m.sizes[i] - k));
        }
        if (done && compute != computes_.end())
            compute->second(inputs, outputs);
    }
    if (!done)
        counts_.refused++;
    counts_.answered++;
    reply.cmd = static_cast<uint16_t>(type - 4);
    reply.status = done ? kSubPacketDone : kSubPacketRefused;
    // As the server answers: a program request carried out with its 48 bytes, a call or a
    // refusal with the whole sub-packet.
    const size_t length =
        done && type != CNXR_SUB_PACKET_CMD_PROCEDURE_CALL ? kSubPacketSent : kSubPacketCallReply;
    sCDMediaBusManagerEndPointSendBufMsgCmd r = m;
    r.header = {};
    r.header.type = kMediaBusBuffers;
    r.header.length = static_cast<uint32_t>(sizeof r + length);
    r.header.counter = ++counter_;
    r.header.magic = kMediaBusMagic;
    r.header.commandIndex = kMediaBusNoAnswer;
    std::vector<uint8_t> message(sizeof r + length);
    std::memcpy(message.data(), &r, sizeof r);
    std::memcpy(message.data() + sizeof r, &reply, length);
    out.push_back(std::move(message));
    return out;
}

}  // namespace sim::neural
