#pragma once

// The packed numbers of the modules' calibration memories.

#include <cstdint>

namespace cal_numbers {

// The low `highBits` of `high` followed by the top `lowBits` of `low` (a 16-bit field), as one
// two's-complement number sign-extended to 32 bits; 32 bits together are the value as it stands.
int32_t ConvertWord(uint32_t high, unsigned highBits, uint32_t low, unsigned lowBits);

// Signed fixed point: `integerBits` above `fractionBits`, divided by 2^exponent.
float ConvertQS(uint32_t raw, unsigned integerBits, unsigned fractionBits, unsigned exponent = 0);

// Sign and magnitude: the bit above the number is set for a positive value. The fraction counts
// from -1 (its field less one, over 2^fractionBits, times `scale`); the whole part adds to it.
float ConvertAS(uint32_t raw, unsigned integerBits, unsigned fractionBits, float scale,
                float offset);

}  // namespace cal_numbers
