#pragma once

// How the multi-camera wrapper finds a camera: the rear cameras' channel-to-slot table, the
// split of a wrapper input into slot and camera input, the session-status reply it fills and
// the choice between applying a zoom record at once and holding it for the next master frame.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "camera/abi/layout.h"
#include "camera/records/sZoomParam.h"

// The rear cameras' channels by their role, as the image flow names them; the front pair are
// channels 2 (colour) and 3 (infrared).
enum eImageFlowRearCamera : size_t {
    CIMAGEFLOW_RCAM_WIDE = 0,
    CIMAGEFLOW_RCAM_TELE = 1,
    CIMAGEFLOW_RCAM_SWIDE = 4,
    CIMAGEFLOW_RCAM_DEPTH = 5,
};

inline constexpr size_t kMultiCamSlots = 4;
inline constexpr size_t kMultiCamInputsPerSlot = 12;

// The slot of a channel relative to the wrapper's base channel: the wide, telephoto, super-wide
// and depth cameras in slots 0 to 3; -1 for the channels of other capture filters.
int MapToRCAMId(uint64_t channel);

struct sMultiCamInput {
    size_t slot;
    size_t input;  // The camera's own input number.
};
// Nothing for an input beyond the last slot.
std::optional<sMultiCamInput> MultiCamInputSplit(size_t wrapperInput);
constexpr size_t MultiCamInputJoin(size_t slot, size_t input) {
    return kMultiCamInputsPerSlot * slot + input;
}

// Where the wrapper's task sends a command. Its own ids (-75 to -79) and the camera commands
// go by the channel in the first payload word; the multi-camera zoom (97) is the wrapper's;
// the status LED's ids (157 to 159) carry no channel and go to the first camera, which owns
// the board's indicator. A channel outside the table is refused, not followed.
enum class eMultiCamRoute : uint8_t { Invalid, Own, Zoom, Camera };
struct sMultiCamRoute {
    eMultiCamRoute route;
    size_t slot;  // For Own and Camera.
};
sMultiCamRoute MultiCamCommandRoute(int64_t id, uint64_t firstPayloadWord);

// The two register bases a rear camera's sensor interface is built with, in the order it takes
// them: channels 0 and 3 get (A, B), the others (B, A). Nothing for an interface index outside
// the chip's five (0 to 4).
struct sSifBases {
    uint64_t first;
    uint64_t second;
};
std::optional<sSifBases> MultiCamSifBases(uint64_t absoluteChannel, int32_t sifIndex);

// One camera's line of the session-status reply, as the synchronising wrapper keeps it.
struct sMultiCamSessionEntry {
    uint32_t channel;
    uint8_t syncMode;
    uint8_t clockMasterSlot;  // 0xFF when not synchronised, as the next one
    uint8_t hwSyncMasterSlot;
    uint8_t configIndex;
    uint32_t masterFrameAtFirst;  // 0 when not synchronised
    int32_t frameCount;
    uint16_t rateRatio;
};

// One entry of the host's session-status record, as the host reads it.
struct [[gnu::packed]] sCIspMultiCamSessionEntry {
    uint32_t channel;
    uint8_t syncMode;
    uint8_t clockMasterSlot;
    uint8_t hwSyncMasterSlot;
    uint8_t configIndex;
    uint32_t masterFrameAtFirst;
    int64_t frameCount;
    uint32_t rateRatio;
    uint32_t reserved24;
};
static_assert(sizeof(sCIspMultiCamSessionEntry) == 28);
ASSERT_OFFSET(sCIspMultiCamSessionEntry, syncMode, 4);
ASSERT_OFFSET(sCIspMultiCamSessionEntry, configIndex, 7);
ASSERT_OFFSET(sCIspMultiCamSessionEntry, masterFrameAtFirst, 8);
ASSERT_OFFSET(sCIspMultiCamSessionEntry, frameCount, 12);
ASSERT_OFFSET(sCIspMultiCamSessionEntry, rateRatio, 20);

// The record's head: the command's own words, then the count of entries that follow it.
struct sCIspMultiCamSessionHead {
    uint8_t command[8];
    uint16_t count;
    uint8_t reserved10[2];
};
static_assert(sizeof(sCIspMultiCamSessionHead) == 12);
ASSERT_OFFSET(sCIspMultiCamSessionHead, count, 8);

// The host's session-status record: its head and at most seven entries. Appends one entry after
// those already counted; -1 when the record is full or shorter than the entry's end.
inline constexpr size_t kMultiCamSessionEntries = 7;
inline constexpr size_t kMultiCamSessionSize =
    sizeof(sCIspMultiCamSessionHead) + sizeof(sCIspMultiCamSessionEntry) * kMultiCamSessionEntries;
int MultiCamSessionAppend(std::span<uint8_t> record, const sMultiCamSessionEntry& entry);

// A zoom record for a camera goes in at once when it asks to or the cameras are not
// synchronised (mode 0); otherwise it waits for the clock master's next frame.
constexpr bool ZoomAppliesNow(const sZoomParam& zoom, uint32_t syncMode) {
    return zoom.applyNow || syncMode == 0;
}
