/*
 * Plays the server's end of the media bus one message at a time: Take parses a raw message and
 * returns the answers in sending order. Remap, unmap and ping messages are echoed; a buffer
 * message is acknowledged first, then its sub-packet is matched against the table of programs and
 * carried out on shared buffers that the memory callback resolves. The constructor fills that
 * table, and a script or a compute decides what a call leaves in its outputs. Requests are counted
 * before stalling or refusing comes into play, so the counters show them either way.
 */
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

// The tracker's crops and maps, per item of a batch, as its network buffers lay them out: rows
// padded to 64 bytes; 64 x 64 and 128 x 128 ARGB exemplar and instance images, a 36-wide
// 16-bit kernel of 128 rows, a 17 x 17 16-bit score map.
constexpr uint32_t kTrackerBatches = 10;
// 64 pixels of 4 bytes make a 256-byte row, which needs no padding.
constexpr uint32_t kExemplarImage = 256 * 64;
constexpr uint32_t kInstanceImage = 512 * 128;
// 36 values of 2 bytes are 72 bytes, padded to 128 per row; 128 rows take 16384 bytes.
constexpr uint32_t kKernel = 128 * 128;
// 17 values of 2 bytes are 34 bytes, padded to 64 per row; 17 rows take 1088 bytes.
constexpr uint32_t kScoreMap = 64 * 17;

// Makes one procedure per batch size, procedure n - 1 serving n items. Inputs and outputs grow
// with n while scratch keeps its size: a kernel output is 16384 bytes in procedure 0 and 163840 in
// procedure 9. The first list goes to buffers and the rest to others, the split that Procedure()
// expects.
ProgramServerModel::Program Batched(uint32_t version,
                                    const std::vector<ProgramServerModel::Buffer>& perItem) {
    ProgramServerModel::Program p{version, {}, {}};
    for (uint32_t n = 1; n <= kTrackerBatches; n++) {
        std::vector<ProgramServerModel::Buffer> buffers = perItem;
        for (auto& b : buffers)
            if (b.kind != ProgramServerModel::kIntermediate)
                b.size *= n;
        (n == 1 ? p.buffers : p.others.emplace_back()) = std::move(buffers);
    }
    return p;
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
        programs_[id] = {version, face, {}};
    // Replaces the single-procedure entry that the loop has just made, so this must come after it;
    // the version is given again because the whole Program is overwritten.
    programs_[10] = Batched(
        0x01030700, {{kInput, kExemplarImage}, {kOutput, kKernel}, {kIntermediate, kScratch}});
    programs_[11] = Batched(0x01030700, {{kInput, kKernel},
                                         {kInput, kInstanceImage},
                                         {kOutput, kScoreMap},
                                         {kIntermediate, kScratch}});
}

std::vector<std::vector<uint8_t>> ProgramServerModel::Take(std::span<const uint8_t> bytes,
                                                           const Memory& memory) {
    std::vector<std::vector<uint8_t>> out;
    if (bytes.size() < sizeof(sCDMediaBusHeader))
        return out;
    sCDMediaBusHeader header;
    std::memcpy(&header, bytes.data(), sizeof header);
    // A message that is itself an answer ends here; otherwise an answered remap would be counted
    // and answered a second time.
    if (header.answer)
        return out;
    if (header.type == kMediaBusRemap || header.type == kMediaBusUnmap) {
        (header.type == kMediaBusRemap ? counts_.remaps : counts_.unmaps)++;
        if (header.commandIndex != kMediaBusNoAnswer) {
            std::vector<uint8_t> answer(bytes.begin(), bytes.end());
            // The answer is a copy of the request, so commandIndex and any payload go back
            // unchanged.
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
    // A buffer message too short for its command and the smallest sub-packet is dropped without
    // even an acknowledgement.
    if (header.type != kMediaBusBuffers ||
        bytes.size() < sizeof(sCDMediaBusManagerEndPointSendBufMsgCmd) + kSubPacketSent)
        return out;
    sCDMediaBusManagerEndPointSendBufMsgCmd m;
    std::memcpy(&m, bytes.data(), sizeof m);
    // The accelerator's media bus acknowledges a buffer message before its server sees it, which
    // gives the sender its command slot back (a stalled server still has a running bus).
    if (header.commandIndex != kMediaBusNoAnswer) {
        // Only the header is carried over: the rest of the command stays zero, and the length
        // covers the command alone because the sub-packet is not repeated.
        std::vector<uint8_t> ack(sizeof m, 0);
        sCDMediaBusHeader h = header;
        h.answer = 1;
        h.length = sizeof m;
        std::memcpy(ack.data(), &h, sizeof h);
        out.push_back(std::move(ack));
    }
    const auto request = bytes.subspan(sizeof m);
    // Bytes that the camera did not send read as zero, as on the server's end.
    sCNxrSubPacket reply{};
    // The reply starts as a copy of the request, which is how the cookie and the program and
    // procedure numbers get back to the caller. Taking the smaller size also cuts a request longer
    // than the record.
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
        // An unknown command moves no counter and gets nothing beyond the acknowledgement already
        // queued.
        return out;
    }
    // Tested after the counting and the acknowledgement, so a stalled call still shows in calls
    // and callsOf, but no reply is built.
    if (stall_) {
        counts_.stalled++;
        return out;
    }
    const auto found = programs_.find(program);
    // Starts as "the program is known", which is all that an unload needs; the steps below can
    // only clear it.
    bool done = found != programs_.end();
    if (refuse_ && type == CNXR_SUB_PACKET_CMD_PROCEDURE_CALL)
        done = false;
    // Buffer 0 holds the program block for a description or a load. Without any buffer the block
    // is null and both are refused.
    uint8_t* block = m.count > 0 ? memory(m.handles[0], m.offsets[0], m.sizes[0]) : nullptr;
    const bool blockFits = block && m.sizes[0] >= kNxrProgramBlockBytes;
    if (done && type == CNXR_SUB_PACKET_CMD_GET_DESCRIPTION) {
        if (!blockFits) {
            done = false;
        } else {
            auto description = std::make_unique<sNxrProgramDescription2>();
            *description = {};
            const Program& p = found->second;
            // Procedure 0 is stored apart from the others, hence the 1: a batched program gives 1
            // + 9 = 10. The cap keeps the loop inside the description's procedure table.
            const uint32_t procedures = static_cast<uint32_t>(
                std::min<size_t>(1 + p.others.size(), kMaxDescriptionProcedures));
            description->numProcedures = procedures;
            for (uint32_t k = 0; k < procedures; k++) {
                const std::vector<Buffer>& buffers = *p.Procedure(k);
                sNxrProcedureDescription& procedure = description->procedures[k];
                procedure.numIoBuffers = static_cast<uint32_t>(buffers.size());
                for (size_t j = 0; j < buffers.size() && j < maxNxrIpcProgCallBufNbr; j++) {
                    sCZneBufferDescriptor& d = procedure.buffers[j];
                    d.flags = kBufferValid;
                    d.bufferIndex = static_cast<uint32_t>(j);
                    d.type = buffers[j].kind;
                    d.size = buffers[j].size;
                }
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
            // A process number derived from the program, so program 10 gets 0x10A.
            context.processId = static_cast<int32_t>(0x100 + program);
            std::memcpy(block + kContextAfterV2, &context, sizeof context);
        }
    } else if (done && type == CNXR_SUB_PACKET_CMD_PROCEDURE_CALL) {
        // Buffer j + 1 of the call is buffer j of the called procedure; a procedure the program
        // does not have is refused.
        const std::vector<Buffer>* procedure = found->second.Procedure(reply.procedureId);
        if (!procedure)
            done = false;
        // With an empty list the loop below makes no pass, so a call of a missing procedure
        // touches no buffer.
        static const std::vector<Buffer> kNone;
        const std::vector<Buffer>& buffers = procedure ? *procedure : kNone;
        const auto script = scripts_.find(program);
        const auto compute = computes_.find(program);
        std::vector<std::span<const uint8_t>> inputs;
        std::vector<std::span<uint8_t>> outputs;
        // Ends at the shorter of the call's buffers and the procedure's. Scratch buffers, and
        // inputs when the program has no compute, are skipped without being resolved.
        for (uint32_t i = 1; i < m.count && i <= buffers.size(); i++) {
            if (buffers[i - 1].kind == kInput && compute != computes_.end()) {
                const uint8_t* in = memory(m.handles[i], m.offsets[i], m.sizes[i]);
                if (!in) {
                    done = false;
                    break;
                }
                // emplace_back takes its arguments by reference, which cannot bind to a packed
                // field, so the size is copied first.
                const uint64_t size = m.sizes[i];  // the record is packed
                inputs.emplace_back(in, size);
            }
            if (buffers[i - 1].kind != kOutput)
                continue;
            uint8_t* o = memory(m.handles[i], m.offsets[i], m.sizes[i]);
            if (!o) {
                done = false;
                break;
            }
            // A compute wins over a script. Its outputs are only cleared and collected here,
            // because it needs the complete lists at once.
            if (compute != computes_.end()) {
                const uint64_t size = m.sizes[i];
                std::memset(o, 0, size);
                outputs.emplace_back(o, size);
                continue;
            }
            // An empty tensor must take this path too: the loop below would step by 0 and never
            // end.
            if (script == scripts_.end() || script->second.empty()) {
                std::memset(o, 0, m.sizes[i]);
                continue;
            }
            // Repeats the tensor and cuts the last copy: 3 bytes into an 8-byte buffer are copied
            // at 0, 3 and 6, the last time only 2 bytes.
            for (uint64_t k = 0; k < m.sizes[i]; k += script->second.size())
                std::memcpy(o + k, script->second.data(),
                            std::min<uint64_t>(script->second.size(), m.sizes[i] - k));
        }
        // Skipped if any buffer failed to resolve, though outputs handled before the failure stay
        // written.
        if (done && compute != computes_.end())
            compute->second(inputs, outputs);
    }
    if (!done)
        counts_.refused++;
    // Refusals count as answered too; only stalled requests and unknown commands do not get this
    // far.
    counts_.answered++;
    // Relies on each reply command being numbered 4 below its request.
    reply.cmd = static_cast<uint16_t>(type - 4);
    reply.status = done ? kSubPacketDone : kSubPacketRefused;
    // As the server answers: a program request carried out with its 48 bytes, a call or a
    // refusal with the whole sub-packet.
    const size_t length =
        done && type != CNXR_SUB_PACKET_CMD_PROCEDURE_CALL ? kSubPacketSent : kSubPacketCallReply;
    // The buffer list goes back as it came, while the header is rebuilt from zero. It asks for no
    // answer, and its counter is 1 for the first reply and rises by one with each;
    // acknowledgements and echoes do not use it.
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
