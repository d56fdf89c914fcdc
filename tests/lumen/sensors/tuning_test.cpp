// The wide camera sensors' tuning rules, configuration by configuration.

#include <gtest/gtest.h>

#include <array>
#include <memory>

#include "camera/records/sMetaData.h"
#include "camera/sensors/tuning/CSensorTuningParamModel.h"
#include "kfx/testing/FrameworkTest.h"

namespace {

// Builds sensor tuning models through their Create factories and compares each model's answers
// with expected rows, one configuration at a time. The first suite keeps an IMX403 and an IMX503
// alive for a whole test, while the second makes short-lived models through a factory helper. Most
// tests walk a table of cases, call the model with output variables preset to known values, and
// check what came back. Focus weights are shared by the instances of a model, so the test that
// changes them writes values back before it ends.
class WideTuningTest : public kfx::testing::FrameworkTest {
protected:
    // The base fixture comes up before the models are created, and TearDown runs the other way
    // round, so neither model outlives the framework it was made under.
    void SetUp() override {
        FrameworkTest::SetUp();
        m_403.reset(CSensorTuningParamIMX403::Create("SensorTuning", nullptr));
        m_503.reset(CSensorTuningParamIMX503::Create("SensorTuning", nullptr));
    }
    void TearDown() override {
        m_403.reset();
        m_503.reset();
        FrameworkTest::TearDown();
    }
    // Packs the six crop outputs into one array so that a single comparison covers them all: the
    // two flags in slots 0 and 1, the four numbers in slots 2 to 5. Everything starts at zero, so
    // an output the model leaves unwritten reads the same as a written zero.
    static std::array<uint16_t, 6> Crop(const CSensorTuningParam& t, uint16_t config) {
        bool a = false;
        bool b = false;
        std::array<uint16_t, 6> out{};
        // The four numbers go straight into the array; the flags need bool variables for the call
        // and are copied in afterwards as 0 or 1.
        t.CropOptionGet(config, &a, &b, &out[2], &out[3], &out[4], &out[5]);
        out[0] = a;
        out[1] = b;
        return out;
    }
    static uint32_t Cap(const CSensorTuningParam& t, int config) {
        uint32_t cap = 0;
        // A failed status does not stop the helper: it still returns whatever cap holds, which is
        // 0 if the call wrote nothing, and the caller's own comparison runs as well.
        EXPECT_EQ(t.MaxGainCap(config, &cap), 0);
        return cap;
    }

    std::unique_ptr<CSensorTuningParam> m_403;
    std::unique_ptr<CSensorTuningParam> m_503;
};

TEST_F(WideTuningTest, EachModelAnswersItsOwnRules) {
    EXPECT_EQ(m_403->IDGet(), 0x403u);
    EXPECT_EQ(m_503->IDGet(), 0x503u);
    using C = std::array<uint16_t, 6>;
    EXPECT_EQ(Crop(*m_503, 1), (C{1, 1, 0, 16, 16, 0}));
    EXPECT_EQ(Crop(*m_503, 16), (C{0, 1, 0, 0, 8, 8}));
    EXPECT_EQ(Crop(*m_503, 0), (C{1, 1, 0, 16, 8, 8}));
    // Configuration 25 lies past the IMX503's rows, since 21 is already beyond them, and gets the
    // same crop as configuration 0.
    EXPECT_EQ(Crop(*m_503, 25), (C{1, 1, 0, 16, 8, 8}));
    EXPECT_EQ(Crop(*m_403, 3), (C{1, 1, 0, 16, 8, 8}));
    EXPECT_EQ(Crop(*m_403, 7), (C{1, 1, 0, 16, 16, 0}));
    EXPECT_EQ(Crop(*m_403, 5), (C{}));
    // Configurations 19 and 20 sit on either side of a step: the cap falls from 20480 to 4096
    // between them, so moving the limit by one breaks one of the two checks.
    EXPECT_EQ(Cap(*m_503, 19), 20480u);
    EXPECT_EQ(Cap(*m_503, 20), 4096u);
    EXPECT_EQ(Cap(*m_403, 7), 20480u);
    EXPECT_EQ(Cap(*m_403, 2), 4096u);
    EXPECT_TRUE(m_503->EnableFHS(11));
    EXPECT_FALSE(m_403->EnableFHS(11));
    // Starts true so that the false checked below has to come from the call.
    bool blc = true;
    m_503->DynamicBLCSettingGet(7, &blc);
    EXPECT_FALSE(blc);
}

TEST_F(WideTuningTest, StatisticsPathByConfiguration) {
    const struct {
        // Borrowed from the fixture's owning pointers, which stay set until TearDown.
        const CSensorTuningParam* tuning;
        uint16_t config;
        uint32_t shift;
        uint32_t mode;
    } cases[] = {
        {m_503.get(), 0, 1, 1}, {m_503.get(), 7, 0, 3}, {m_503.get(), 21, 0, 1},
        {m_403.get(), 4, 0, 3}, {m_403.get(), 5, 1, 1}, {m_403.get(), 8, 0, 3},
    };
    for (const auto& c : cases) {
        const sIspConfigurationParam* p = c.tuning->IspConfigurationParamGet(c.config);
        // The ID is printed in decimal, so a failure on the IMX403 shows 1027 and one on the
        // IMX503 shows 1283, followed by the configuration.
        EXPECT_EQ(p->horizontalBinShift, c.shift) << c.tuning->IDGet() << " " << c.config;
        EXPECT_EQ(p->verticalBinShift, c.shift);
        EXPECT_EQ(p->statsMode, c.mode) << c.tuning->IDGet() << " " << c.config;
    }
    // 9 is not an expected answer, so an output that is still unwritten when it is checked cannot
    // pass for a 0 or a 1.
    uint8_t x = 9;
    uint8_t y = 9;
    m_503->StatDecimationGet(8, 0, &x, &y, false);
    EXPECT_EQ(x, 1);
    m_503->StatDecimationGet(9, 0, &x, &y, false);
    EXPECT_EQ(y, 0);
    m_403->StatDecimationGet(9, 0, &x, &y, false);
    EXPECT_EQ(x, 1) << "every configuration from 8 on";
}

}  // namespace

namespace {

using Factory = CSensorTuningParam* (*)(const char*, CObject*);

// Takes ownership of the raw pointer the factory returns. In a call such as Make(f)->IDGet() the
// model lives only to the end of that full expression, so keep the result in a variable if
// anything belonging to the model is needed later.
std::unique_ptr<CSensorTuningParam> Make(Factory create) {
    return std::unique_ptr<CSensorTuningParam>(create("SensorTuning", nullptr));
}

// Holds no models of its own; each test creates the ones it needs, so property writes to one
// instance are not carried along by the fixture.
class FamilyTuningTest : public kfx::testing::FrameworkTest {};

// Each model answers the rules of its own row, and the slots it leaves alone stay generic.
TEST_F(FamilyTuningTest, EachModelIsItsRow) {
    struct Case {
        const char* what;
        Factory create;
        uint32_t id;
        // The configuration passed to MaxGainCap; cap is the answer expected for it. Some caps are
        // written in hex: 0x4000 is 16384 and 0x6000 is 24576.
        int capConfig;
        uint32_t cap;
        // The argument for EVMinusGet, whose expected answer is evMinus. The answer can depend on
        // it: the IMX229 gives 256 for 1 here and 362 for 3 after the loop.
        uint32_t connection;
        uint32_t evMinus;
    };
    // The IMX405 appears twice because its cap steps down from 20480 to 4096 between
    // configurations 8 and 9.
    const Case cases[] = {
        {"IMX229", CSensorTuningParamIMX229::Create, 0x229, 5, 8192, 1, 256},
        {"IMX248", CSensorTuningParamIMX248::Create, 0x248, 7, 0x4000, 3, 256},
        {"OV9762", CSensorTuningParamOV9762::Create, 0x9762, 0, 8192, 3, 256},
        {"OV6211", CSensorTuningParamOV6211::Create, 0x6211, 3, 0x6000, 4, 362},
        {"IMX303", CSensorTuningParamIMX303::Create, 0x303, 7, 20480, 5, 256},
        {"IMX314", CSensorTuningParamIMX314::Create, 0x314, 1, 0x6000, 0, 256},
        {"IMX353", CSensorTuningParamIMX353::Create, 0x353, 7, 4096, 1, 362},
        {"IMX354", CSensorTuningParamIMX354::Create, 0x354, 2, 0x6000, 4, 362},
        {"IMX356", CSensorTuningParamIMX356::Create, 0x356, 1, 0x4000, 2, 256},
        {"IMX405 configuration 8", CSensorTuningParamIMX405::Create, 0x405, 8, 20480, 3, 362},
        {"IMX405 configuration 9", CSensorTuningParamIMX405::Create, 0x405, 9, 4096, 3, 362},
        {"VD56G0", CSensorTuningParamVD56G0::Create, 0xD56, 0, 256, 3, 256},
        {"IMX414", CSensorTuningParamIMX414::Create, 0x414, 4, 0x6000, 1, 362},
        {"IMX372", CSensorTuningParamIMX372::Create, 0x372, 0, 0x4000, 4, 362},
        {"IMX514", CSensorTuningParamIMX514::Create, 0x514, 9, 0x6000, 3, 362},
        {"IMX590", CSensorTuningParamIMX590::Create, 0x590, 0, 4096, 3, 256},
        {"IMX505", CSensorTuningParamIMX505::Create, 0x505, 6, 4096, 1, 362},
    };
    for (const Case& c : cases) {
        // Adds the row's label to every failure in this pass; the checks themselves do not name
        // the model.
        SCOPED_TRACE(c.what);
        auto t = Make(c.create);
        EXPECT_EQ(t->IDGet(), c.id);
        uint32_t cap = 0;
        EXPECT_EQ(t->MaxGainCap(c.capConfig, &cap), 0);
        EXPECT_EQ(cap, c.cap);
        EXPECT_EQ(t->EVMinusGet(c.connection), c.evMinus);
    }
    EXPECT_EQ(Make(CSensorTuningParamIMX229::Create)->EVMinusGet(3), 362u);

    // Both outputs are required by the call, but only the upper limit is compared.
    int low = 0;
    int high = 0;
    EXPECT_EQ(Make(CSensorTuningParamIMX248::Create)->ExposureLimit(&low, &high), 0);
    EXPECT_EQ(high, 1024);
    // The IMX414 answers -1 where the IMX248 answered 0, so only the status is checked; high may
    // still hold the 1024 from the call before.
    EXPECT_EQ(Make(CSensorTuningParamIMX414::Create)->ExposureLimit(&low, &high), -1);
    uint16_t bias = 0;
    // The range needs the wider type: the 130048 expected below does not fit in 16 bits, while the
    // bias does.
    uint32_t range = 0;
    Make(CSensorTuningParamOV9762::Create)->ZeroBiasGet(&bias, &range);
    EXPECT_EQ(bias, 1024);
    EXPECT_EQ(range, 130048u);
    bool useCase = false;
    Make(CSensorTuningParamIMX514::Create)->SensorCropUseCaseGet(&useCase);
    EXPECT_TRUE(useCase);
    EXPECT_FALSE(Make(CSensorTuningParamIMX514::Create)->EnableSBS(7));
    EXPECT_TRUE(Make(CSensorTuningParamIMX303::Create)->EnableSBS(6));
    EXPECT_FALSE(Make(CSensorTuningParamIMX303::Create)->EnableSBS(1));
    // The same three arguments give 256 on the IMX414 and 64 on a model that keeps the generic
    // answer, so the difference comes from the model alone.
    EXPECT_EQ(Make(CSensorTuningParamIMX414::Create)->NoiseModelScaleFactorGet(true, false, 0),
              256);
    EXPECT_EQ(Make(CSensorTuningParamIMX229::Create)->NoiseModelScaleFactorGet(true, false, 0), 64)
        << "generic";
    // The variable is reused on purpose of order: it goes in false and must come out true from the
    // IMX356, then goes in true and must come out false from the IMX353. Neither check can pass if
    // its call writes nothing.
    bool blc = false;
    Make(CSensorTuningParamIMX356::Create)->DynamicBLCSettingGet(5, &blc);
    EXPECT_TRUE(blc);
    Make(CSensorTuningParamIMX353::Create)->DynamicBLCSettingGet(5, &blc);
    EXPECT_FALSE(blc);
}

TEST_F(FamilyTuningTest, StatisticsPathAndDecimation) {
    struct Case {
        const char* what;
        Factory create;
        uint16_t config;
        // Passed as the last argument of StatDecimationGet. The IMX414 row sets it and still
        // expects no decimation.
        bool force;
        uint8_t x, y;
        // One shift stands for both the horizontal and the vertical binning, which are expected to
        // be equal in every row.
        uint32_t shift, mode;
    };
    // There is no common fallback past the last row: the IMX503 at 21 decimates both ways with
    // shift 0, while the IMX353 at 70 decimates neither way and has shift 1.
    const Case cases[] = {
        {"IMX503 beyond its rows", CSensorTuningParamIMX503::Create, 21, false, 1, 1, 0, 1},
        {"IMX503 row 20", CSensorTuningParamIMX503::Create, 20, false, 0, 0, 1, 1},
        {"IMX314 decimates across only", CSensorTuningParamIMX314::Create, 4, false, 1, 0, 0, 1},
        {"IMX314 from memory", CSensorTuningParamIMX314::Create, 5, false, 0, 0, 0, 3},
        {"IMX414 ignores the request", CSensorTuningParamIMX414::Create, 2, true, 0, 0, 0, 1},
        {"IMX353 beyond its rows", CSensorTuningParamIMX353::Create, 70, false, 0, 0, 1, 1},
        {"IMX353 row 8", CSensorTuningParamIMX353::Create, 8, false, 1, 1, 0, 3},
        {"IMX303 row 3", CSensorTuningParamIMX303::Create, 3, false, 1, 1, 0, 3},
        {"IMX303 row 7", CSensorTuningParamIMX303::Create, 7, true, 1, 1, 1, 1},
        {"IMX590", CSensorTuningParamIMX590::Create, 1, false, 0, 0, 0, 3},
        {"OV6211", CSensorTuningParamOV6211::Create, 0, false, 0, 0, 0, 3},
        {"IMX505 row 6", CSensorTuningParamIMX505::Create, 6, false, 1, 1, 0, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto t = Make(c.create);
        uint8_t x = 9;
        uint8_t y = 9;
        t->StatDecimationGet(c.config, 0, &x, &y, c.force);
        EXPECT_EQ(x, c.x);
        EXPECT_EQ(y, c.y);
        // Decimation and ISP parameters come from two separate calls, so both are checked against
        // the same configuration.
        const sIspConfigurationParam* p = t->IspConfigurationParamGet(c.config);
        EXPECT_EQ(p->horizontalBinShift, c.shift);
        EXPECT_EQ(p->verticalBinShift, c.shift);
        EXPECT_EQ(p->statsMode, c.mode);
    }
}

// The wide camera of a pair crops and pads in three zoom ranges; the IMX372 crops to the middle
// half above 2x and otherwise leaves the caller's limits.
TEST_F(FamilyTuningTest, ZoomCropAndFusionPadding) {
    auto imx303 = Make(CSensorTuningParamIMX303::Create);
    uint16_t x = 1;
    uint16_t y = 1;
    // Zoom is in units of 1024, so 1536 is 1.5x. The offsets centre the padded size that the
    // fusion call further down gives for this zoom, 2688 x 2099: (4032 - 2688) / 2 = 672, and
    // (3024 - 2099) / 2 = 462 after truncation.
    imx303->SensorCropLimitGet(1, 4032, 3024, 1536, &x, &y);
    EXPECT_EQ(x, 672);
    EXPECT_EQ(y, 462);
    imx303->SensorCropLimitGet(1, 4032, 3024, 1024, &x, &y);
    EXPECT_EQ(x, 0);
    imx303->SensorCropLimitGet(1, 4032, 3024, 2048, &x, &y);
    EXPECT_EQ(x, (4032 - 2620) / 2);  // 4032 / 2 x 1.3 = 2620.8
    // The height uses a larger margin than the width: 3024 / 2 x 1.5 = 2268, which leaves an
    // offset of 378.
    EXPECT_EQ(y, (3024 - 2268) / 2);
    // With 2 as the first argument the answer is 0xFFFF instead of an offset. x held 706 from the
    // call before, so the value was written by this one.
    imx303->SensorCropLimitGet(2, 4032, 3024, 1536, &x, &y);
    EXPECT_EQ(x, 0xFFFF);
    // At 1x the padding is the frame and a margin, widened to the frame's shape and kept within
    // it.
    imx303->FusionPaddingRequirementGet(1, 4032, 3024, 1024, &x, &y);
    EXPECT_EQ(x, 4032);
    EXPECT_EQ(y, 3024);
    imx303->FusionPaddingRequirementGet(1, 4032, 3024, 1536, &x, &y);
    EXPECT_EQ(x, 2688);
    EXPECT_EQ(y, 2099);
    // Only upper bounds are checked, which leaves the exact answer for a zoom of 0 open.
    imx303->FusionPaddingRequirementGet(1, 4032, 3024, 0, &x, &y);  // no zoom: no overflow
    EXPECT_LE(x, 4032);
    EXPECT_LE(y, 3024);

    auto imx372 = Make(CSensorTuningParamIMX372::Create);
    // 77 is an arbitrary marker that shows whether the call touched the limits.
    x = y = 77;
    imx372->SensorCropLimitGet(0, 4032, 3024, 2048, &x, &y);
    EXPECT_EQ(x, 77) << "at 2x the caller's limits stand";
    // 4096 is 4x, above the limit. An offset of 1008 on each side leaves 4032 - 2 x 1008 = 2016
    // columns, half the width; 756 does the same for the height.
    imx372->SensorCropLimitGet(10, 4032, 3024, 4096, &x, &y);
    EXPECT_EQ(x, 1008);
    EXPECT_EQ(y, 756);
    imx372->FusionPaddingRequirementGet(0, 4032, 3024, 1024, &x, &y);
    EXPECT_EQ(x, 0) << "generic";
}

TEST_F(FamilyTuningTest, SharpeningOverrides) {
    using T = sIspNrSharpeningTuning;
    // Zeroed first, so a pair counts as valid only if the call marked it.
    T binned{};
    Make(CSensorTuningParamIMX343::Create)->IspNrSharpeningGet(&binned, false, false, 1, 1, 1.0f);
    EXPECT_EQ(binned.pairs[15].value, 249);
    EXPECT_EQ(binned.pairs[5].value, 166);
    EXPECT_TRUE(binned.pairs[14].valid);
    T pass{};
    // With the first flag set and both numbers 0, the IMX343 leaves pair 15 unmarked.
    Make(CSensorTuningParamIMX343::Create)->IspNrSharpeningGet(&pass, true, false, 0, 0, 1.0f);
    EXPECT_FALSE(pass.pairs[15].valid);

    // At scale 0.55 the strength is 128; pair 9 is 1.7 times it. Small scales saturate.
    T imx354{};
    // 1.7 x 128 is 217.6, and the expected 218 shows that the product is rounded, not truncated.
    Make(CSensorTuningParamIMX354::Create)->IspNrSharpeningGet(&imx354, false, false, 0, 0, 0.55f);
    EXPECT_EQ(imx354.pairs[15].value, 96);
    EXPECT_EQ(imx354.pairs[10].value, 128);
    EXPECT_EQ(imx354.pairs[9].value, 218);
    // The structure is reused, so pair 9 has to move from 218 to the ceiling of 255.
    Make(CSensorTuningParamIMX354::Create)->IspNrSharpeningGet(&imx354, false, false, 0, 0, 0.0f);
    EXPECT_EQ(imx354.pairs[9].value, 255);
    // A fresh structure matters here, because the test also checks that pair 9 was not marked. The
    // IMX514 puts the 128 in pair 11, where the IMX354 has it in pair 10.
    T imx514{};
    Make(CSensorTuningParamIMX514::Create)->IspNrSharpeningGet(&imx514, false, false, 0, 0, 0.55f);
    EXPECT_EQ(imx514.pairs[11].value, 128);
    EXPECT_FALSE(imx514.pairs[9].valid);
    T imx372{};
    Make(CSensorTuningParamIMX372::Create)->IspNrSharpeningGet(&imx372, false, false, 1, 0, 1.0f);
    EXPECT_EQ(imx372.pairs[15].value, 88);
    T generic{};
    Make(CSensorTuningParamIMX353::Create)->IspNrSharpeningGet(&generic, false, false, 0, 0, 1.0f);
    EXPECT_FALSE(generic.pairs[15].valid);
}

// Focus rewrites a model's Bayer-to-luma weights; the other models keep theirs.
TEST_F(FamilyTuningTest, FocusWeightsBelongToTheirModel) {
    auto imx403 = Make(CSensorTuningParamIMX403::Create);
    // A second instance of the same model, there to show that weights set through one are read
    // through the other.
    auto second403 = Make(CSensorTuningParamIMX403::Create);
    auto imx503 = Make(CSensorTuningParamIMX503::Create);
    auto imx356 = Make(CSensorTuningParamIMX356::Create);
    // Copied by value before the write, so the later comparison would notice a change to the
    // IMX503's table.
    const int16_t before = imx503->GetAfStatsConfig()->bayerToY[0];
    const int16_t r = 1000, g = 12000, b = 3384;
    // The weights are passed by address in the order r, g, b; g is the one that turns up at index
    // 1.
    imx403->SetAfStatsConfigBayer2YCoeff(&r, &g, &b);
    EXPECT_EQ(second403->GetAfStatsConfig()->bayerToY[1], 12000) << "one table for the model";
    EXPECT_EQ(imx503->GetAfStatsConfig()->bayerToY[0], before);
    // Compares addresses, not contents: the two models must not hand out the same table.
    EXPECT_NE(imx356->GetAfStatsConfig(), imx403->GetAfStatsConfig());
    const int16_t restore[3] = {before, imx503->GetAfStatsConfig()->bayerToY[1],
                                imx503->GetAfStatsConfig()->bayerToY[2]};
    // Without this write the changed weights could reach later tests in the same process, since
    // they do not belong to one instance. The values written are those read from the IMX503.
    imx403->SetAfStatsConfigBayer2YCoeff(&restore[0], &restore[1], &restore[2]);
}

// The OV9762 answers its own table in the sixth generation's defect-pixel slot and the IMX229 in
// the seventh's; each leaves the other slot, and every other model both, generic.
TEST_F(FamilyTuningTest, DefectPixelTablesOfTheirModels) {
    // The base model is the yardstick. Tables are compared by address, so equal means the model
    // hands out the generic table itself and different means it has its own.
    auto generic = Make(CSensorTuningParam::Create);
    auto ov9762 = Make(CSensorTuningParamOV9762::Create);
    auto imx229 = Make(CSensorTuningParamIMX229::Create);
    auto imx403 = Make(CSensorTuningParamIMX403::Create);
    // Stops the build if either structure changes size, before any lookup is compared.
    static_assert(sizeof(sDPCGen6Settings) == 260 && sizeof(sDPCGen7Settings) == 202);
    EXPECT_NE(ov9762->DPCGen6Settings(), generic->DPCGen6Settings());
    EXPECT_EQ(ov9762->DPCGen7Settings(), generic->DPCGen7Settings());
    EXPECT_NE(imx229->DPCGen7Settings(), generic->DPCGen7Settings());
    EXPECT_EQ(imx229->DPCGen6Settings(), generic->DPCGen6Settings());
    EXPECT_EQ(imx403->DPCGen6Settings(), generic->DPCGen6Settings());
    EXPECT_EQ(imx403->DPCGen7Settings(), generic->DPCGen7Settings());
    using Lead = std::array<uint16_t, 4>;
    // Generic because the two generations' tables are different types; it copies the first four
    // entries so they can be compared in one go.
    const auto lead = [](const auto* table) {
        return Lead{(*table)[0], (*table)[1], (*table)[2], (*table)[3]};
    };
    EXPECT_EQ(lead(ov9762->DPCGen6Settings()), (Lead{683, 65195, 683, 1707}));
    EXPECT_EQ(lead(imx229->DPCGen7Settings()), (Lead{683, 65195, 683, 1707}));
}

// The host's black-level override curve (properties 0xC01, 0xC02, then 0xC00) adjusts the frames
// of the models that run the interpolation with a curve of their own, IMX229 and IMX248; their own
// curve adjusts nothing. Other models never adjust.
TEST_F(FamilyTuningTest, TheHostsBlackLevelCurveAdjustsTheModelsWithTheirOwnCurve) {
    struct Case {
        const char* what;
        Factory create;
        // The expected offset at gain 4, halfway between the host's points at 2 and 6: 20 + (4 -
        // 2) / (6 - 2) x (40 - 20) = 30.
        int16_t adjusted;
    };
    const Case cases[] = {
        {"IMX229", CSensorTuningParamIMX229::Create, 30},
        {"IMX248", CSensorTuningParamIMX248::Create, 30},
        {"IMX403", CSensorTuningParamIMX403::Create, 0},
    };
    sMetaData frame{};
    frame.ae.analogGain = 4 * 256;  // x4, in whole steps of the total gain
    frame.ae.sensorDigitalGain = 256;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new model for each row, so the check before the writes sees no host curve.
        auto tuning = Make(c.create);
        EXPECT_EQ(tuning->BLCOffsetAdjustmentGet(&frame), 0) << "its own curve";
        tuning->PropertyWrite(0xC01, 2);
        // All four values go to the same property, so their order alone tells gain from offset and
        // one point from the next.
        for (uint32_t v : {2u, 20u, 6u, 40u})  // gain 2: offset 20; gain 6: offset 40
            tuning->PropertyWrite(0xC02, v);
        tuning->PropertyWrite(0xC00, 1);
        EXPECT_EQ(tuning->BLCOffsetAdjustmentGet(&frame), c.adjusted);
    }
}

// The IMX353 family's noise-filter knob: neutral for a bypassed frame in the modes that allow it,
// else by the frame's total gain (analog x sensor digital x ISP digital, each 8.8) when the frame
// or the caller asks; other models leave it.
TEST_F(FamilyTuningTest, NoiseFilterKnobFollowsTheFramesGain) {
    struct Case {
        const char* what;
        // Either flag is enough: the first row sets one and the second row the other, and both
        // reach 128.
        bool bypass[2];
        uint8_t mode;
        bool adaptive;
        bool force;
        uint16_t digitalGain;  // with 16x analog and unit sensor gain
        uint8_t knob;          // from 100
    };
    // Total gain is the product of the three: 4096 is 16x, 256 is 1x and 768 is 3x, giving 48x.
    // That is midway between 32x (140) and 64x (180), hence 160; the knob stays at 140 below and
    // 180 above. A bypassed frame in mode 4 keeps 100 even though both requests are set, so it
    // does not fall through to the gain rule.
    const Case cases[] = {
        {"bypassed in mode 7", {true, false}, 7, true, true, 768, 128},
        {"second bypass in mode 2", {false, true}, 2, false, false, 768, 128},
        {"bypassed in mode 4", {true, false}, 4, true, true, 768, 100},
        {"48x", {false, false}, 0, true, false, 768, 160},
        {"32x", {false, false}, 0, true, false, 512, 140},
        {"below 32x", {false, false}, 0, false, true, 256, 140},
        {"64x", {false, false}, 0, true, false, 1024, 180},
        {"beyond the product's range", {false, false}, 0, true, false, 0xFFFF, 180},
        {"not asked", {false, false}, 0, false, false, 768, 100},
    };
    auto imx353 = Make(CSensorTuningParamIMX353::Create);
    auto imx372 = Make(CSensorTuningParamIMX372::Create);
    auto imx343 = Make(CSensorTuningParamIMX343::Create);
    auto frame = std::make_unique<sMetaData>();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        frame->noiseBypass[0] = c.bypass[0];
        frame->noiseBypass[1] = c.bypass[1];
        frame->noiseMode = c.mode;
        frame->noiseGainAdaptive = c.adaptive;
        // A digital gain of 0xFFFF also raises the other two gains to 0xFFFF, which makes the raw
        // product nearly 2 to the 48th, far more than 32 bits hold.
        frame->ae.analogGain = c.digitalGain == 0xFFFF ? 0xFFFF : 4096;
        frame->ae.sensorDigitalGain = c.digitalGain == 0xFFFF ? 0xFFFF : 256;
        frame->ae.digitalGain = c.digitalGain;
        for (const CSensorTuningParam* t : {imx353.get(), imx372.get()}) {
            // Reset for each model, because the call changes the knob in place and the first
            // model's result would otherwise be the second one's starting value.
            uint8_t knob = 100;
            t->SNFKnobAdjust(frame.get(), c.force, knob);
            EXPECT_EQ(knob, c.knob) << std::hex << t->IDGet();
        }
        uint8_t knob = 100;
        // The IMX343 must leave 100 in every row, including those where the other two models move
        // it.
        imx343->SNFKnobAdjust(frame.get(), c.force, knob);
        EXPECT_EQ(knob, 100);
    }
}

}  // namespace
