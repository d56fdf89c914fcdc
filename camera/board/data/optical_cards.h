// The part numbers of the development optical cards, as the log names them when a board table is
// chosen. They are the card makers' and change with each card run; the revision suffix that
// follows them is the board table's.
#pragma once

namespace board_data {

inline constexpr const char* kV8xOpticalCard = "820-07351";
inline constexpr const char* kQ352OpticalCard = "820-07544";

}  // namespace board_data
