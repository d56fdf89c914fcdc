#pragma once

// The host's commands. The host puts a frame in shared memory and posts it on the IO channel; the
// answer is the same frame, rewritten in place.

#include <cstdint>

#include "camera/abi/layout.h"

// The high byte is the command's family.
enum eCIspCmdID : uint16_t {
#define CISP_COMMAND(id, name) name = id,
#include "camera/abi/command_ids.inc"
#undef CISP_COMMAND
};

enum class eCIspCmdStatus : uint16_t { Done = 0, Failed = 1, NotAcceptedNow = 2 };

// Begins every frame. A global command's parameters follow it.
struct sCIspControllerCmdHdr {
    uint32_t hostWord;  // The firmware leaves it alone.
    eCIspCmdID id;
    eCIspCmdStatus status;
};
static_assert(sizeof(sCIspControllerCmdHdr) == 8);
ASSERT_OFFSET(sCIspControllerCmdHdr, id, 4);
ASSERT_OFFSET(sCIspControllerCmdHdr, status, 6);

// Begins a channel command's frame; its parameters follow.
struct sCIspControllerCmdHdrCh {
    uint32_t hostWord;
    eCIspCmdID id;
    eCIspCmdStatus status;
    // The answer to a multi-channel command carries the last one served.
    uint16_t channel;
    uint16_t multi;

    static constexpr uint16_t kMultiChannel = 0x8000;

    constexpr bool IsMultiChannel() const { return (multi & kMultiChannel) != 0; }

    // The channels of a multi-channel command; 0 means those of the channel's session.
    constexpr uint16_t ChannelMask() const { return static_cast<uint16_t>(multi & ~kMultiChannel); }
};
static_assert(sizeof(sCIspControllerCmdHdrCh) == 12);
ASSERT_OFFSET(sCIspControllerCmdHdrCh, id, 4);
ASSERT_OFFSET(sCIspControllerCmdHdrCh, status, 6);
ASSERT_OFFSET(sCIspControllerCmdHdrCh, channel, 8);
ASSERT_OFFSET(sCIspControllerCmdHdrCh, multi, 10);

// The start of a frame of either kind. Each command's own record begins with one of the two.
union uCIspCmd {
    sCIspControllerCmdHdr hdr;
    sCIspControllerCmdHdrCh hdrCh;
};

// The frames of one value after a channel command's header: a byte, a half-word or a word, a
// mode, a switch, a count or a level as the command names it.
struct [[gnu::packed]] sCIspCmdChByte {
    sCIspControllerCmdHdrCh hdr;
    uint8_t value;
};
static_assert(sizeof(sCIspCmdChByte) == 13);
ASSERT_OFFSET(sCIspCmdChByte, value, 12);

struct [[gnu::packed]] sCIspCmdChHalf {
    sCIspControllerCmdHdrCh hdr;
    uint16_t value;
};
static_assert(sizeof(sCIspCmdChHalf) == 14);
ASSERT_OFFSET(sCIspCmdChHalf, value, 12);

struct [[gnu::packed]] sCIspCmdChWord {
    sCIspControllerCmdHdrCh hdr;
    uint32_t value;
};
static_assert(sizeof(sCIspCmdChWord) == 16);
ASSERT_OFFSET(sCIspCmdChWord, value, 12);
