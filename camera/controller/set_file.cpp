#include "camera/controller/set_file.h"

#include <algorithm>
#include <cstring>

#include "camera/abi/commands.h"
#include "camera/capture/CICBase.h"
#include "camera/controller/CIspController.h"
#include "kfx/core/CLogger.h"
#include "kfx/memory/CMMU.h"
#include "kfx/os/heap.h"

namespace {

constexpr uint32_t kFrameHeader = sizeof(sCIspControllerCmdHdrCh);
// Room behind a replayed command for a handler that writes its answer before its length is
// checked; an answer longer than the command fails it, as a host frame's does.
constexpr uint32_t kReplayRoom = 4096;

uint32_t WordAt(std::span<const uint8_t> file, size_t at) {
    uint32_t value;
    std::memcpy(&value, file.data() + at, sizeof value);
    return value;
}

}  // namespace

int SetFileLoad(CIspController& c, size_t channel, std::span<const uint8_t> file) {
    if (file.size() < sizeof(sSetFileHeader))
        return -1;
    // The host may rewrite its memory at any time: every word is read once and checked.
    sSetFileHeader header;
    std::memcpy(&header, file.data(), sizeof header);
    CICBase* capture = c.Capture(channel);
    const int status =
        capture ? capture->SetfileInfoSet(channel, header.descriptor[0], header.descriptor[1]) : -1;
    c.SetFileDescriptorSet(channel, header.descriptor[0], header.descriptor[1]);
    size_t at = sizeof header;
    for (uint32_t i = 0; i < header.commandCount; i++) {
        if (file.size() - at < sizeof(uint32_t)) {
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                           "set file: command %u of %u beyond its %zu bytes\n", i,
                           header.commandCount, file.size());
            return -1;
        }
        const uint32_t length = WordAt(file, at);
        at += sizeof(uint32_t);
        if (length < kFrameHeader || length > file.size() - at) {
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                           "set file: command %u of %u bytes does not fit\n", i, length);
            return -1;
        }
        // The command runs on a copy, in the firmware's memory, addressed to the channel.
        const uint32_t room = std::max(length, kReplayRoom);
        auto* frame = static_cast<uCIspCmd*>(_kfxMalloc(room));
        if (!frame)
            return -1;
        std::memset(frame, 0, room);
        std::memcpy(frame, file.data() + at, length);
        frame->hdrCh.channel = static_cast<uint16_t>(channel);
        const uint16_t id = frame->hdr.id;
        uint32_t replyLength = 0;
        // A set file that loads a set file could name itself.
        int result = id == CISP_CMD_CH_SET_FILE_LOAD
                         ? -1
                         : c.ChannelCommandDispatch(frame, length, &replyLength);
        if (replyLength > length)
            result = -1;
        _kfxFree(frame);
        if (result != 0) {
            CLogger::Print("Cmd %#x failed\n", id);
            return -1;
        }
        at += length;
    }
    return header.commandCount == 0 ? status : 0;
}

int CIspController::ChannelCommandDispatch(uCIspCmd* frame, uint32_t length,
                                           uint32_t* replyLength) {
    const uint16_t id = frame->hdr.id;
    const sHostCommand* row = Find(id);
    const bool channelCommand = row ? row->channel : id >= 0x0100;
    if (!channelCommand || !m_channels || frame->hdrCh.channel >= m_config.channelCount)
        return -1;
    uint32_t least = row ? row->leastLength : kFrameHeader;
    least = std::max(least, m_channels->ChannelCommandLeastLength(id));
    if (length < least) {
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                       "CMD = %#04x: frame of %u bytes, at least %u needed\n", id, length, least);
        return -1;
    }
    if (!row || !row->handler || m_channels->ServesChannelCommand(id))
        return m_channels->ChannelCommand(frame, length, replyLength);
    return row->handler(*this, frame, length, replyLength) == 0 ? 0 : -1;
}
