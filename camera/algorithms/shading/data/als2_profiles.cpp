// The two built-in ALS2 sets. Their selection thresholds, lists and grids are the camera's; their
// candidate corrections are not known here and are unity: every candidate's mean gain is 1.0 with
// no basis maps, and its mean ratios are 1.0, so that a built-in set chooses and applies no change.
#include "camera/algorithms/shading/CAdaptiveLS2.h"

#include "camera/common/math/constant_math.h"

namespace {

constexpr uint16_t kUnityQ15 = 32768;
constexpr uint32_t kUnityQ27 = 1u << 27;

// Grid positions: `count` from 0 to `last`, the interior at multiples of `step` (0: evenly).
template <size_t N>
constexpr void Positions(uint16_t (&out)[N], size_t count, double last, double step) {
    for (size_t k = 0; k < count; k++) {
        const double even = last * static_cast<double>(k) / static_cast<double>(count - 1);
        out[k] = static_cast<uint16_t>(
            constant_math::Round(k + 1 == count ? last : (step > 0 ? step * k : even)));
    }
}

constexpr sCIspCmdChAls2ProfileSet BuiltIn(bool kindZero) {
    sCIspCmdChAls2ProfileSet s{};
    s.selectHigh = 10000;
    s.selectLow = 6000;
    s.gainThreshold = 1024;
    s.allCount = kAls2MaxProfiles;
    s.list1Count = 2;
    s.list1[0] = 1;
    s.list1[1] = 2;
    s.list2Count = kAls2MaxProfiles;
    for (uint16_t i = 0; i < kAls2MaxProfiles; i++)
        s.list2[i] = i;
    s.decompColumns = kAls2DecompColumns;
    s.decompRows = kAls2DecompRows;
    s.profileCount = kAls2MaxProfiles;
    if (kindZero) {
        Positions(s.decompX, kAls2DecompColumns, 4095, 64);
        Positions(s.decompY, kAls2DecompRows, 3023, 63);
    } else {
        Positions(s.decompX, kAls2DecompColumns, 1376, 0);
        Positions(s.decompY, kAls2DecompRows, 968, 0);
    }
    for (size_t h = 0; h < kAls2MaxProfiles; h++) {
        s.red.mean[h] = s.blue.mean[h] = kUnityQ15;
        s.meanRatio[0][h] = s.meanRatio[1][h] = kUnityQ27;
    }
    return s;
}

constinit const sCIspCmdChAls2ProfileSet kKindZero = BuiltIn(true);
constinit const sCIspCmdChAls2ProfileSet kOtherKinds = BuiltIn(false);

}  // namespace

const sCIspCmdChAls2ProfileSet& Als2BuiltInSet(uint32_t kind) {
    return kind == 0 ? kKindZero : kOtherKinds;
}
