#include "camera/controller/generation/sif_queues.h"

#include <gtest/gtest.h>

#include "camera/board/CSystemConfigurator.h"
#include "tests/lumen/camera/CameraBench.h"

namespace {

using sif_queues::CodeOf;
using sif_queues::MaskOf;
using sif_queues::ShiftOf;

// A link's code goes by its used lanes; a camera without LPDP has a code of its own, and a link
// of no lane or of more than four has none.
TEST(SifQueues, ALinksCodeGoesByItsLanes) {
    const struct {
        int lanes;
        uint64_t code;
    } cases[] = {
        {1, 0x040000000000000F},
        {2, 0x08000000000000FF},
        {3, 0x0B000000000003FF},
        {4, 0x0F00000000003FFF},
        {0, 0},
        {5, 0},
    };
    for (const auto& c : cases) {
        sConnectivity link;
        link.AUX = 0;
        for (int i = 0; i < c.lanes; i++)
            link.lanes[static_cast<size_t>(i)] = i;
        EXPECT_EQ(CodeOf(link), c.code) << c.lanes;
    }
    sConnectivity none;
    none.AUX = kNotWired;
    EXPECT_EQ(CodeOf(none), 0x0200000000000003u);
    EXPECT_EQ(MaskOf(0x0B000000000003FF), 0x3FFu);
    EXPECT_EQ(ShiftOf(0x0B000000000003FF), 11u);
}

// On board 172: cameras that stream together take the queues in turn; a camera alone shares
// them with its partner, whose run follows its own; more than four get none.
class SifQueuesOnTheBoard : public camera_bench::CameraBench {};

TEST_F(SifQueuesOnTheBoard, CamerasTakeTheQueuesInTurn) {
    const auto code = [](size_t ch) { return CodeOf(*CSystemConfigurator::ConnectivitiesGet(ch)); };
    const auto sif = [](size_t ch) { return CSystemConfigurator::ConnectivitiesGet(ch)->SIF; };
    ASSERT_NE(code(0), 0u);
    sif_queues::sChain out[4];

    const size_t three[] = {0, 1, 2};
    ASSERT_EQ(sif_queues::Chains(three, 0, out), 3u);
    EXPECT_EQ(out[0].sif, sif(0));
    EXPECT_EQ(out[0].chain, MaskOf(code(0)));
    EXPECT_EQ(out[1].sif, sif(1));
    EXPECT_EQ(out[1].chain, MaskOf(code(1)) << ShiftOf(code(0)));
    EXPECT_EQ(out[2].chain, MaskOf(code(2)) << (ShiftOf(code(0)) + ShiftOf(code(1))));

    const size_t alone[] = {0};
    ASSERT_EQ(sif_queues::Chains(alone, 0, out), 2u);
    EXPECT_EQ(out[0].sif, sif(0));
    EXPECT_EQ(out[0].chain, MaskOf(code(0)));
    EXPECT_EQ(out[1].sif, sif(1)) << "channel 1 is channel 0's partner";
    EXPECT_EQ(out[1].chain, MaskOf(code(1)) << ShiftOf(code(0)));
    const size_t three2[] = {3};
    ASSERT_EQ(sif_queues::Chains(three2, 3, out), 2u);
    EXPECT_EQ(out[1].sif, sif(2)) << "channel 3's partner is channel 2";

    const size_t five[] = {0, 1, 2, 3, 4};
    EXPECT_EQ(sif_queues::Chains(five, 0, out), 0u);
}

}  // namespace
