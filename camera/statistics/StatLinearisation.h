#pragma once

// The linearisation curve of the statistics path, programmed for each frame from its metadata.

#include <cstdint>

class CFEStatsDrv;

namespace festat {

inline constexpr uint32_t kSlinEntries = 257;
inline constexpr uint32_t kSlinChannel = 4;

// The built-in curve: near identity from 0 to 65535, slightly bent at the dark end.
const uint32_t* DefaultSlinTable();

// What of a frame's metadata decides the curve.
struct sSlinRequest {
    bool ownChannel;        // the metadata belongs to the statistics filter's channel
    bool crossCamera;       // another channel's metadata that asks for this channel's treatment
    bool bypass;            // a reprocessed frame whose statistics bypass the colour stages
    bool linearise;         // either of the frame's two linearisation flags
    const uint32_t* table;  // the frame's curve for this camera (257 entries)
    bool defaultAsked;      // the default-linearisation flag and word are both set
};

// Loads and enables the frame's own curve or the built-in one, or disables the stage. Returns
// whether the colour stages of the statistics path are to be programmed for this frame too: not
// for another channel's frame that is not marked cross-camera.
bool SlinProgram(CFEStatsDrv* stats, const sSlinRequest& request);

}  // namespace festat
