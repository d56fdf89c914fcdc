#include "kfx/core/CObject.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>

#include "kfx/testing/FrameworkTest.h"

namespace {

class ObjectTest : public kfx::testing::FrameworkTest {};

std::string captured;
int Capture(const char* format, ...) {
    char line[512];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    captured += line;
    return n;
}

TEST_F(ObjectTest, NamesAreCutToThirtyOneCharacters) {
    const std::string exact(31, 'a');
    const std::string longer(40, 'b');
    auto* kept = new CObject(exact.c_str(), nullptr);
    auto* cut = new CObject(longer.c_str(), nullptr);
    EXPECT_EQ(kept->Name(), exact);
    EXPECT_EQ(cut->Name(), longer.substr(0, 31));
    delete kept;
    delete cut;
}

TEST_F(ObjectTest, StartsAtLevelTwentyAndDeletesItsSubtree) {
    auto* top = new CObject("top", nullptr);
    auto* parent = new CObject("parent", top);
    auto* child = new CObject("child", parent);
    new CObject("grandchild", child);
    EXPECT_EQ(parent->DbgLevelSet(5), 20);
    EXPECT_EQ(top->ChildTot(), 1);
    EXPECT_EQ(CObject::GetByName("grandchild")->Parent(), child);

    delete parent;  // takes child and grandchild with it; the level check sees no leak
    EXPECT_EQ(top->ChildTot(), 0);
    EXPECT_EQ(CObject::GetByName("grandchild"), nullptr);
    delete top;
}

TEST_F(ObjectTest, ChildrenAreListedNewestFirstAndSearchedDepthFirst) {
    auto* top = new CObject("top", nullptr);
    auto* older = new CObject("twin", top);
    auto* newer = new CObject("twin", top);
    new CObject("deep", older);
    EXPECT_EQ(top->Child(0), newer);
    EXPECT_EQ(top->Child(1), older);
    EXPECT_EQ(top->Child(-1), nullptr);
    EXPECT_EQ(top->Child(top->ChildTot()), nullptr);
    EXPECT_EQ(CObject::GetByName("twin"), newer);
    EXPECT_NE(CObject::GetByName("deep"), nullptr);
    EXPECT_EQ(CObject::GetByName(nullptr), nullptr);
    delete top;
}

TEST_F(ObjectTest, RecursiveLevelReachesEveryDescendant) {
    auto* top = new CObject("top", nullptr);
    auto* a = new CObject("a", top);
    auto* b = new CObject("b", a);
    EXPECT_EQ(top->DbgRecursiveSet(7), 20);
    EXPECT_EQ(a->DbgLevelGet(), 7);
    EXPECT_EQ(b->DbgLevelGet(), 7);
    EXPECT_EQ(top->DbgLevelGet(), 7);
    delete top;
}

TEST_F(ObjectTest, NamesAppendAndMarker) {
    auto* ae = new CObject("AE", nullptr);
    char buffer[CObject::kNameLength];
    EXPECT_STREQ(ae->NameAppend(buffer, "Pipe", 3), "AEPipe03");
    EXPECT_STREQ(ae->NameAppend(buffer, 3, "Pool"), "AE03Pool");
    EXPECT_STREQ(ae->NameAppend(buffer, "Out"), "AEOut");
    const std::string longSuffix(40, 'x');
    EXPECT_EQ(std::string(ae->NameAppend(buffer, longSuffix.c_str())).size(), 31u);
    EXPECT_TRUE(CObject::IsObject(ae));
    EXPECT_FALSE(CObject::IsObject(nullptr));
    int notAnObject[16] = {};
    EXPECT_FALSE(CObject::IsObject(notAnObject));
    delete ae;
}

TEST_F(ObjectTest, ReportAndDelimiter) {
    auto* parent = new CObject("parent", nullptr);
    auto* child = new CObject("kid", parent);
    captured.clear();
    child->Info(&Capture);
    EXPECT_EQ(captured.rfind("OBJECT: kid child of parent\n", 0), 0u) << captured;
    EXPECT_NE(captured.find("children = 0, debug level = 20\n"), std::string::npos);

    captured.clear();
    CObject::StringDelimiter(&Capture, nullptr);
    EXPECT_EQ(captured, "\n" + std::string(79, '-') + "\n\n");
    captured.clear();
    CObject::StringDelimiter(&Capture, "Tasks");
    EXPECT_EQ(captured, "\n- Tasks " + std::string(71, '-') + "\n\n");
    EXPECT_EQ(CObject::StringDelimiter(nullptr, "x"), 0);
    delete parent;
}

TEST_F(ObjectTest, LastTopLevelObjectTakesTheBaseWithIt) {
    // The ground's own top object keeps the base alive here; deleting everything else leaves the
    // heap as it was, which the level check confirms.
    auto* a = new CObject("a", nullptr);
    auto* b = new CObject("b", nullptr);
    delete a;
    delete b;
    auto* c = new CObject("c", nullptr);
    EXPECT_EQ(CObject::GetByName("c"), c);
    delete c;
}

}  // namespace
