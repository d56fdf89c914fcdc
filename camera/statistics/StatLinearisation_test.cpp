#include "camera/statistics/StatLinearisation.h"

#include <gtest/gtest.h>

#include <vector>

#include "camera/drivers/FE/Fennel/CFEStatsDrvFennel.h"
#include "tests/isp/IspBench.h"

namespace {

using festat::kSlinEntries;
using festat::sSlinRequest;

class Slin : public isp::testing::IspBench {
protected:
    // The curve in the statistics block, or an empty one when the stage is off.
    std::vector<uint32_t> Loaded(CFEStatsDrvFennel& stats) {
        if (isp->bank(0).Get(0x20000 + 0x50) & 1) {
            return {};
        }
        std::vector<uint32_t> curve(kSlinEntries);
        stats.SLinMemAccess(festat::kSlinChannel, curve.data(), 0, kSlinEntries, false);
        return curve;
    }
};

TEST_F(Slin, TheFramesCurveStaysOnUnlessTheDefaultIsAsked) {
    CFEStatsDrvFennel stats("FEStats", nullptr, 0, 0);
    std::vector<uint32_t> own(kSlinEntries);
    for (uint32_t i = 0; i < kSlinEntries; i++) {
        own[i] = i * 200;
    }
    const std::vector<uint32_t> builtIn(festat::DefaultSlinTable(),
                                        festat::DefaultSlinTable() + kSlinEntries);
    struct Case {
        sSlinRequest request;
        const std::vector<uint32_t>* expected;  // null: the stage is off
        bool colourStages;
    };
    const Case cases[] = {
        {{true, false, false, true, own.data(), false}, &own, true},
        {{true, false, false, true, own.data(), true}, &builtIn, true},
        {{true, false, true, true, own.data(), false}, nullptr, true},  // bypass
        {{true, false, false, false, own.data(), false}, nullptr, true},
        {{false, false, false, true, own.data(), true}, &own, false},  // another channel's frame
        {{false, true, false, true, own.data(), false}, nullptr, true},
        {{false, true, false, true, own.data(), true}, &builtIn, true},
    };
    for (size_t c = 0; c < std::size(cases); c++) {
        EXPECT_EQ(festat::SlinProgram(&stats, cases[c].request), cases[c].colourStages) << c;
        const std::vector<uint32_t> loaded = Loaded(stats);
        if (cases[c].expected == nullptr) {
            EXPECT_TRUE(loaded.empty()) << c;
        } else {
            EXPECT_EQ(loaded, *cases[c].expected) << c;
        }
    }
}

TEST(SlinCurve, RisesFromZeroToFullScale) {
    const uint32_t* curve = festat::DefaultSlinTable();
    EXPECT_EQ(curve[0], 0u);
    EXPECT_EQ(curve[4], 1012u);
    EXPECT_EQ(curve[8], 2024u);
    EXPECT_EQ(curve[255], 65296u);
    EXPECT_EQ(curve[256], 65535u);
    for (uint32_t i = 1; i < kSlinEntries; i++) {
        EXPECT_GT(curve[i], curve[i - 1]) << i;
    }
}

}  // namespace
