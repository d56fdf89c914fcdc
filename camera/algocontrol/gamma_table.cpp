/*
 * Samples the BT.709 curve at 257 evenly spaced inputs from 0 to 1 and stores the scaled results
 * as 16-bit words.
 */
#include "camera/algocontrol/gamma_table.h"

#include <cmath>

namespace algocontrol {

namespace {

double Bt709(double x) {
    return x < 0.018 ? 4.5 * x : 1.099 * std::pow(x, 0.45) - 0.099;
}

}  // namespace

void BaseGammaTable(uint16_t (&table)[kGammaPoints]) {
    for (size_t i = 0; i < kGammaPoints; ++i) {
        const double v = kGammaFullScale * Bt709(static_cast<double>(i) / 256.0);
        // Entry 1 lies on the linear part: 65280 x 4.5 / 256 = 1147.5, stored as 1148.
        const double rounded = std::floor(v + 0.5);
        table[i] = static_cast<uint16_t>(rounded < 0.0       ? 0.0
                                         : rounded > 65535.0 ? 65535.0
                                                             : rounded);
    }
}

}  // namespace algocontrol
