#pragma once

// The black and white levels of a configuration's raw pixels as the statistics and raw blocks
// are given them: `bits`-bit codes widened to the 16-bit scale the blocks work on.

#include <cstdint>

// `white` widened to 16 bits by repeating its top bits below it (1023 at 10 bits is 65535); 0
// for a depth outside 8 to 16 bits.
uint32_t WhiteLevel16(uint32_t white, uint32_t bits);

// The gain (4096 = 1) of the focus path's inverse black level: it takes back the range gain that
// the statistics' black-level stage gives the codes between black and white, 2^24 over that
// gain's 1/4096 units (`black`, `white` in `bits`-bit codes). 0 where a divisor is 0 or the
// depth is outside 8 to 16 bits.
uint16_t FocusInverseBlackGain(uint32_t black, uint32_t white, uint32_t bits);
