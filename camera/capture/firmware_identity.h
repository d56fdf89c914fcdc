#pragma once

// What the firmware says of itself in each frame's information for the host: its version, when
// it was linked, its tool chain and the repositories it was built from. The texts are this
// build's own, fixed so that two runs give the same blocks; a release puts its own in place.

namespace firmware_identity {

// Hosts tell firmware versions apart by this text: the two early versions whose blocks of format
// 1047 need the crop correction are "CedarISP-14.64.00" and "CedarISP-14.63.03".
inline constexpr char kVersion[] = "CedarISP-15.00.00";
inline constexpr char kLinkedTime[] = "2026-01-01 00:00:00";
inline constexpr char kToolChain[] = "clang 19, lld";
inline constexpr char kRepositories[] = "lumen";

}  // namespace firmware_identity
