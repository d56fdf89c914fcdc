#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "camera/depth/engine/RegsUpdate.h"
#include "camera/depth/engine/kestrel_regs.h"
#include "camera/depth/engine/pde_platform.h"

namespace {

class HeapPlatform final : public CPDEPlatform {
public:
    void* SharedMalloc(size_t bytes, const char*, int) override {
        return std::aligned_alloc(64, (bytes + 63) & ~size_t{63});
    }
    void SharedFree(void* block) override { std::free(block); }
    uint64_t DmaAddress(const void* p) const override { return reinterpret_cast<uintptr_t>(p); }
    void GenericPacket(uint32_t*, uint64_t, uint64_t, uint32_t) const override {}
    int UpdatePIO(const void*, uint32_t, void*, Callback) override { return -1; }
    int RegisterUser(uint32_t) override { return -1; }
    void UnregisterUser(int) override {}
};

namespace regs = depth::regs;

// The frame's size and decimation reach both views, the block matcher and the two outputs; the
// bits around each field keep what the image had.
TEST(SplitPhaseDetection, TheFramesGeometryAndDecimationReachTheViewsAndOutputs) {
    HeapPlatform heap;
    RegsUpdate calc(&heap);
    auto& image = const_cast<depth::kestrelRegs_t&>(calc.Impl().Image());
    struct Case {
        uint32_t mode, a, b;
        uint32_t rows, width, height;  // C, a2, F
        uint32_t factor, step;
    };
    const Case cases[] = {
        {0, 640, 480, 119, 640, 120, 4, 0x20000},
        {1, 640, 480, 59, 320, 60, 8, 0x3FFFF},  // half the width
        {2, 640, 481, 240, 640, 240, 2, 0x20000},
        {0, 644, 480, 119, 640, 120, 4, 0x20000},  // widths snap to 8
        {0, 645, 480, 119, 648, 120, 4, 0x20000},
    };
    for (const Case& c : cases) {
        image.at(regs::kViewPre1 + 0x08) = 0xAB000000;
        image.at(regs::kViewPre1) = 0x20000000;
        calc.SetSplitPDMode(c.a, c.b, 40, c.mode, 4095, 100);
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << ", " << c.a << " x " << c.b);
        for (const uint32_t v : {regs::kViewPre0, regs::kViewPre1}) {
            EXPECT_EQ(image.at(v + 0x04) & 0x3FFFFF, (c.a - 1) | c.rows << 11);
            EXPECT_EQ(image.at(v + 0x08) & 0xFFFFFF, (c.width - 1) | (c.height - 1) << 12);
            EXPECT_EQ(image.at(v + 0x14) & 0x3FFFF, c.step);
            EXPECT_EQ(image.at(v) >> 8 & 7, c.factor - 1);
        }
        EXPECT_EQ(image.at(regs::kViewPre1 + 0x08) >> 24, 0xABu);
        EXPECT_EQ(image.at(regs::kViewPre1) >> 24, 0x20u);
        const uint32_t q = c.height / 2 - 6, ap = c.width / 2 - 6;
        EXPECT_EQ(image.at(regs::Wma(8) + regs::kWmaSize), q << 16 | ap);
        EXPECT_EQ(image.at(regs::Wma(10) + regs::kWmaSize), q << 16 | ap / 2);
        EXPECT_EQ(image.at(0x09040) >> 24 & 0x7F, (ap / 8 - 4) & 0x7F);
        EXPECT_EQ(image.at(0x09040) >> 8 & 0x7F, (q / 8 - 4) & 0x7F);  // 7 bits
        EXPECT_EQ(image.at(regs::Rma(1) + regs::kRmaSize), c.b << 16 | c.a);
        EXPECT_EQ(image.at(regs::Rma(0) + regs::kRmaStride) >> 6 & 0xFFFFFF, 40u);
        EXPECT_EQ(image.at(regs::kViewDr0) >> 20, 4095u);
        EXPECT_EQ(image.at(regs::kViewDr1) >> 20, 100u);
    }
    // The filters of mode 0 and 1: the negative taps in their field widths.
    calc.SetSplitPDMode(640, 480, 40, 0, 4095, 4095);
    EXPECT_EQ(image.at(regs::kViewPre0 + 0x50), 1043034u);  // -5542
    EXPECT_EQ(image.at(regs::kViewPre0 + 0x2C), 0x20000u);
    calc.SetSplitPDMode(640, 480, 40, 1, 4095, 4095);
    EXPECT_EQ(image.at(regs::kViewPre1 + 0x34), 524223u);      // -65
    EXPECT_EQ(image.at(regs::kViewPre1 + 0x0C), 0x3FFF0000u);  // -0.5 in 30 bits
}

// Preset 20 builds the split template alone over the reset image: the two views' read channels
// and the two result channels are on, the stereo outputs off, and nothing kicked.
TEST(SplitPhaseDetection, Preset20BuildsTheSplitTemplate) {
    HeapPlatform heap;
    RegsUpdate calc(&heap);
    auto calibration = std::make_unique<sCIspCmdChKestrelCalibration>();
    PCEDepthConfig config;
    std::memcpy(&config, RegsUpdate::GetDepthConfigPreset(20), sizeof(config));
    ASSERT_EQ(calc.CreateRegistersList(*calibration, config), 0);
    const depth::kestrelRegs_t& image = calc.Impl().Image();
    EXPECT_EQ(image.at(regs::kViewPre0), 0x20000300u);
    EXPECT_EQ(image.at(regs::kViewDr1), 0x7D018004u);
    EXPECT_EQ(image.at(regs::kWmaEnable), 0x500u);
    for (const unsigned k : {0u, 1u})
        EXPECT_EQ(image.at(regs::Rma(k) + regs::kRmaControl) & 1, 1u) << k;
    EXPECT_EQ(image.at(regs::Wma(8) + regs::kWmaControl) & 1, 1u);
    EXPECT_EQ(image.at(regs::Wma(10) + regs::kWmaAddress), 0x3200000u);
    EXPECT_EQ(image.at(regs::Wma(9) + regs::kWmaControl), 0u);
    EXPECT_EQ(image.at(regs::kKickRead0) & 1, 0u);
    EXPECT_EQ(image.at(regs::kKickRead1) & 1, 0u);
}

}  // namespace
