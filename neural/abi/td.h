#pragma once

// A task descriptor (TD), the unit of work of the neural accelerator, as the host's compiler
// writes it and the task manager fetches it: a header of seven 32-bit words (eight when Hdr4.TDE
// is set), then register groups. A group is a command word, bits 26-31 the number of data words
// minus one and bits 0-25 the byte address of the first register, followed by its data words.

#include <cstdint>

#include "platform/registers.h"

struct nxr_TD_HEADER_t {
    uint32_t Hdr0;
    uint32_t Hdr1;
    uint32_t Hdr2;
    uint32_t Hdr3;
    uint32_t Hdr4;
    uint32_t Hdr5;
    uint32_t Hdr6;
    uint32_t Hdr7;  // only when Hdr4.TDE is set
};
static_assert(sizeof(nxr_TD_HEADER_t) == 32);

inline constexpr uint32_t kTdHeaderBytes = 28;          // without the eighth word
inline constexpr uint32_t kTdHeaderExtendedBytes = 32;  // with Hdr4.TDE

namespace nxr_td {

// Hdr0
inline constexpr Field kTID{0, 16};
inline constexpr Field kNetID{16, 8};
inline constexpr Field kLNID{24, 1};
inline constexpr Field kEON{25, 1};
// Hdr1
inline constexpr Field kNextSize{16, 8};  // the next TD's length in words, minus one
// Hdr2
inline constexpr Field kLogEvent{0, 16};
inline constexpr Field kExceptions{16, 16};
// Hdr3
inline constexpr Field kDbgEvents{0, 16};
// Hdr4
inline constexpr Field kTSR{12, 1};
inline constexpr Field kNextAddressSize{16, 6};
inline constexpr Field kTDE{24, 1};
// Hdr6: four base-address selectors (8 + BAR slot when the access goes through a slot) and the
// enabled cores.
inline constexpr Field kKernelSelector{0, 4};
inline constexpr Field kTileSourceSelector{4, 4};
inline constexpr Field kTileDestinationSelector{8, 4};
inline constexpr Field kNextTdSelector{12, 4};
inline constexpr Field kENE{16, 8};

// Events that the task manager logs (LogEvent bits, also the event kinds it reports).
inline constexpr uint32_t NXR_TM_EVENT_COMMIT = 1u << 1;
inline constexpr uint32_t NXR_TM_EVENT_FINISH_EXECUTION = 1u << 5;
inline constexpr uint32_t NXR_TM_EVENT_BASE_ADDRESS_ERROR = 1u << 13;

// Register groups.
inline constexpr Field kGroupCount{26, 6};    // data words minus one
inline constexpr Field kGroupAddress{0, 26};  // byte address of the first register

// The register image of the engine: one word per register, 3 MiB.
inline constexpr uint32_t kRegisterWords = 0xC0000;

// Bits 19-20 of the word at byte 0x20 of the image (ab.Common.r.Cfg): the active cores, as a
// power of two of a power of two.
inline constexpr uint32_t kCommonConfigWord = 0x20 / 4;
inline constexpr Field kActiveNE{19, 2};

constexpr uint32_t HeaderBytes(uint32_t hdr4) {
    return kTDE.Get(hdr4) ? 32 : 28;
}
constexpr uint32_t EnabledCores(uint32_t commonConfig) {
    return (1u << (1u << kActiveNE.Get(commonConfig))) - 1;
}

}  // namespace nxr_td
