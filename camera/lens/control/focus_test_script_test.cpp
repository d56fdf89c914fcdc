// The focus test script: its text's syntax, its conversions, and the driver's table and control.

#include "camera/lens/control/focus_test_script.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "camera/lens/control/CLensCtrlDrv.h"
#include "kfx/testing/FrameworkTest.h"

namespace {

using namespace lens_script;

TEST(FocusTestScriptParse, ReadsTheNumbersOfALine) {
    const struct {
        const char* line;
        int count;
        std::vector<float> values;
    } kCases[] = {
        {"1 2.5 -3 4", 4, {1, 2.5f, -3, 4}},
        {"  \t1  +-7", 2, {1, 7}},  // the signs' run is skipped; the first decides
        {"-+7", 1, {-7}},
        {"1\t2 3", 2, {1, 3}},  // tabs do not separate: "1\t2" reads as 1
        {"1.2.3 4x5 abc", 3, {1.2f, 4, 0}},
        {"# 1 2", 0, {}},
        {"/ 1 2", 0, {}},
        {"", 0, {}},
        {"1 2 3 4 5 6 7 8 9 10", 8, {1, 2, 3, 4, 5, 6, 7, 8}},
        {"1 ", 1, {1}},
    };
    for (const auto& c : kCases) {
        float values[kValues] = {};
        EXPECT_EQ(ParseScriptCmd(c.line, values, kValues, kKindFloat), c.count) << c.line;
        for (size_t k = 0; k < c.values.size(); k++)
            EXPECT_FLOAT_EQ(values[k], c.values[k]) << c.line << " value " << k;
    }
    int32_t whole[2] = {};
    EXPECT_EQ(ParseScriptCmd("12 -3", whole, 2, kKindInteger), 2);
    EXPECT_EQ(whole[0], 12);
    EXPECT_EQ(whole[1], -3);
}

TEST(FocusTestScriptParse, ConversionsSaturateAndLongNumbersStayFinite) {
    float values[kValues] = {1, -1000, 2.5f, 1e12f, -9999, 70000.9f, -3.9f, 1e20f};
    const sLCScriptCommand c = CommandFromValues(values);
    EXPECT_EQ(c.command, 1u);
    EXPECT_EQ(c.oisX, kKeepPosition);
    EXPECT_EQ(c.oisY, 640);
    EXPECT_EQ(c.aps, INT32_MAX);
    EXPECT_EQ(c.oisAuxX, kKeepDrive);
    EXPECT_EQ(c.oisAuxY, 70000);
    EXPECT_EQ(c.apsAux, -3) << "towards zero";
    EXPECT_EQ(c.spare, INT32_MAX);
    float big[kValues] = {};
    ASSERT_EQ(ParseScriptCmd("99999999999999 0.00000000000000000000000000000000000001", big,
                             kValues, kKindFloat),
              2);
    EXPECT_GT(big[0], 2e9f);
    EXPECT_TRUE(big[1] >= 0 && big[1] < 1e-8f) << big[1];
    float negative[kValues] = {-4};
    EXPECT_EQ(CommandFromValues(negative).command, 0u) << "a negative kind is 0";
}

class FocusTestScript : public kfx::testing::FrameworkTest {
protected:
    class Focus final : public CAutoFocusDevice {
    public:
        Focus() : CAutoFocusDevice("Focus", nullptr, nullptr, 0x1'0042) {}
        int MoveToPosition(uint16_t) override { return 0; }
    };
    void SetUp() override {
        FrameworkTest::SetUp();
        af = new Focus;
        drv = new CLensCtrlDrv("LensDrv0", nullptr, af, nullptr, nullptr, nullptr, {}, 0, 1000,
                               nullptr);
    }
    void TearDown() override {
        delete drv;
        delete af;
        FrameworkTest::TearDown();
    }
    int Load(const std::string& text, bool append = true) {
        return drv->CmdAFTestScriptSet(
            0, {reinterpret_cast<const uint8_t*>(text.data()), text.size()}, append);
    }
    Focus* af = nullptr;
    CLensCtrlDrv* drv = nullptr;
};

// A last line without its end, and a NUL inside the text, each still fit the table (the heap's
// guards fail the test on an overrun).
TEST_F(FocusTestScript, EveryLineFitsTheTable) {
    EXPECT_EQ(Load("1 0 0 10"), 0);
    EXPECT_EQ(drv->ScriptCount(), 1u);
    static constexpr char kText[] =
        "1 0 0 20\n2 5\0"
        "3 1 1 1\r\n# comment\n\n4";
    EXPECT_EQ(Load(std::string(kText, sizeof(kText) - 1), true), 0);
    EXPECT_EQ(drv->ScriptCount(), 5u) << "appended to the first";
    EXPECT_EQ(drv->Script()[1].aps, 20 * 256);
    EXPECT_EQ(drv->Script()[3].command, 3u);
    EXPECT_EQ(drv->Script()[4].command, 4u);
    EXPECT_EQ(Load("1 2 3", false), 0);
    EXPECT_EQ(drv->ScriptCount(), 1u) << "without append the old table goes";
    EXPECT_EQ(Load(""), -5);
}

TEST_F(FocusTestScript, PropertyControlPlaysOnceThroughAndRefusesLoadsWhilePlaying) {
    ASSERT_EQ(Load("1 0 0 1\n1 0 0 2\n1 0 0 3\n"), 0);
    EXPECT_EQ(drv->PropertyAccess(CLensCtrlDrv::kPropertyScript, 3, true), 0u);
    drv->PropertyAccess(CLensCtrlDrv::kPropertyScript, 1, true);
    EXPECT_EQ(drv->PropertyAccess(CLensCtrlDrv::kPropertyScript, 0, false), 1u);
    EXPECT_EQ(Load("1 0 0 9\n"), -2);
    EXPECT_EQ(drv->ScriptCount(), 3u);
    drv->RunAFTestScript(nullptr);
    drv->PropertyAccess(CLensCtrlDrv::kPropertyScript, 2, true);
    EXPECT_EQ(drv->ScriptCursor(), 1u) << "a stop keeps the cursor";
    drv->PropertyAccess(CLensCtrlDrv::kPropertyScript, 1, true);
    drv->RunAFTestScript(nullptr);
    EXPECT_TRUE(drv->ScriptRunning());
    drv->RunAFTestScript(nullptr);
    EXPECT_FALSE(drv->ScriptRunning()) << "the last command stops it";
    EXPECT_EQ(drv->ScriptCursor(), 0u);
    drv->PropertyAccess(CLensCtrlDrv::kPropertyScript, 0, true);
    EXPECT_EQ(drv->Script(), nullptr);
}

// A played command sets what its fields name and leaves what holds its keep value: position
// commands need the focus loop (or the gravity-compensated loop), disturbance commands the focus
// loop itself, and their targets are whole micrometres.
TEST_F(FocusTestScript, EachCommandSetsWhatItsFieldsName) {
    struct Case {
        const char* name;
        const char* line;
        bool aps, gcol;
        int32_t target;  // the focus target after the command, 1/256 um; 0: as it was
    };
    const Case cases[] = {
        {"a position", "1 -1000 -1000 40", true, false, 40 * 256},
        {"a position on the gravity-compensated loop", "1 -1000 -1000 40", false, true, 40 * 256},
        {"a position without a loop", "1 -1000 -1000 40", false, false, 0},
        {"a kept position", "1 5 5 -1000", true, false, 0},
        {"a disturbance and its target", "3 -1000 -1000 2 -1000 -1000 60", true, false, 60 * 256},
        {"an input disturbance's target", "4 -1000 -1000 -1000 -1000 -1000 70", true, false,
         70 * 256},
        {"a kept target", "4 -1000 -1000 2 -1000 -1000 -1000", true, false, 0},
        {"a disturbance needs the focus loop", "3 -1000 -1000 2 -1000 -1000 60", false, true, 0},
    };
    for (const Case& c : cases) {
        af->ApsAvailableSet(c.aps);
        af->GcolAvailableSet(c.gcol);
        drv->ApsPositionSet(85 * 256);
        const int32_t before = drv->ApsTarget();
        ASSERT_EQ(Load(c.line, false), 0) << c.name;
        drv->PropertyAccess(CLensCtrlDrv::kPropertyScript, 1, true);
        drv->RunAFTestScript(nullptr);
        EXPECT_EQ(drv->ApsTarget(), c.target != 0 ? c.target : before) << c.name;
    }
}

}  // namespace
