/*
 * Checks how columns, rows and margins divide a rectangle among their items, and how a window
 * being resized is held to a minimum size. Preferred sizes are gathered from the items upwards,
 * then setBounds hands space down until each control reports its final place. The fixture collects
 * those places by name, and the tests compare them with sums worked out by hand.
 */
#include "ui/layout.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace kelvane::ui {
namespace {

// Controls that record where the layout put them.
class LayoutFixture : public ::testing::Test {
protected:
    // The callback keeps its own copy of the name but points to the fixture, so items must not be
    // laid out after the fixture is gone.
    LayoutItemPtr control(const std::string& name, int32_t w, int32_t h, bool stretchH = false, bool stretchV = false) {
        return std::make_shared<ControlItem>(LayoutSize{w, h, stretchH, stretchV},
                                             [this, name](const Bounds& b) { placed[name] = b; });
    }
    // Looking up a name that was never placed inserts an empty entry instead of failing.
    std::map<std::string, Bounds> placed;
};

// The gap counts only along the column: height 20 + 50 + 10 = 80, width the larger of 100 and 60.
// One stretching item is enough to make the whole column stretch in that direction.
TEST_F(LayoutFixture, ColumnPreferredSizeIsWidestItemAndSumOfHeights) {
    Column c;
    c.add(control("a", 100, 20)).add(control("b", 60, 50, true, false)).addGap(10, false);
    LayoutSize s = c.preferredSize();
    EXPECT_EQ(s.width, 100);
    EXPECT_EQ(s.height, 80);
    EXPECT_TRUE(s.stretchHorizontally);
    EXPECT_FALSE(s.stretchVertically);
}

TEST_F(LayoutFixture, RowPreferredSizeSumsWidthsAndGapsLieAlongTheRow) {
    Row r;
    r.addGap(0, true).add(control("a", 40, 14)).addGap(5, false).add(control("b", 50, 20));
    LayoutSize s = r.preferredSize();
    // 0 + 40 + 5 + 50; the stretching gap adds no width of its own but makes the row stretch.
    EXPECT_EQ(s.width, 95);
    EXPECT_EQ(s.height, 20);
    EXPECT_TRUE(s.stretchHorizontally);
    EXPECT_FALSE(s.stretchVertically);
}

TEST_F(LayoutFixture, ColumnGivesExtraHeightToStretchingItemsInEqualIntegerShares) {
    Column c;
    c.add(control("a", 100, 20)).add(control("b", 100, 50, false, true)).addGap(10, false);
    c.add(control("d", 80, 30, true, true));
    // Preferred 110; 141 leaves 31 extra for two stretching items: 15 each, 1 left over.
    c.setBounds(5, 7, 200, 141);
    EXPECT_EQ(placed["a"], (Bounds{5, 7, 100, 20}));
    EXPECT_EQ(placed["b"], (Bounds{5, 27, 100, 65}));
    // Starts at 7 + 20 + 65 + 10 = 102 and ends at 147, one short of the bottom edge at 148: the
    // left-over unit is given to nobody. Only this item stretches sideways, so it alone takes the
    // full 200.
    EXPECT_EQ(placed["d"], (Bounds{5, 102, 200, 45}));
}

TEST_F(LayoutFixture, ColumnGivenLessHeightShrinksEveryItemInProportion) {
    Column c;
    c.add(control("a", 100, 20)).add(control("b", 100, 50, false, true)).addGap(10, false);
    c.add(control("d", 80, 30, true, true));
    // 55 is half of the preferred 110, so each height is halved, the gap included, which puts "d"
    // at 10 + 25 + 5 = 40. Stretching plays no part in shrinking, and widths are cut to 50.
    c.setBounds(0, 0, 50, 55);
    EXPECT_EQ(placed["a"], (Bounds{0, 0, 50, 10}));
    EXPECT_EQ(placed["b"], (Bounds{0, 10, 50, 25}));
    EXPECT_EQ(placed["d"], (Bounds{0, 40, 50, 15}));
}

TEST_F(LayoutFixture, ColumnWithoutStretchingItemsLeavesExtraHeightEmptyBelow) {
    Column c;
    c.add(control("a", 10, 10)).add(control("b", 10, 10));
    c.setBounds(0, 0, 10, 100);
    EXPECT_EQ(placed["a"], (Bounds{0, 0, 10, 10}));
    EXPECT_EQ(placed["b"], (Bounds{0, 10, 10, 10}));
}

TEST_F(LayoutFixture, EmptyColumnAndZeroLengthItemsLayOutWithoutDividingByZero) {
    Column c;
    c.addGap(0, true).add(control("a", 10, 0, false, true));
    c.setBounds(0, 0, 10, 0);
    EXPECT_EQ(placed["a"], (Bounds{0, 0, 10, 0}));
    c.setBounds(0, 0, 10, 8);
    // Both items stretch from a preferred height of 0, so each gets 4 of the 8, and the gap takes
    // the upper half.
    EXPECT_EQ(placed["a"], (Bounds{0, 4, 10, 4}));
    Column empty;
    empty.setBounds(0, 0, 100, 100);
    EXPECT_EQ(empty.preferredSize().height, 0);
}

struct RowCase {
    const char* name;
    bool gapFirst;
    bool gapLast;
    int32_t firstX;
    int32_t secondX;
};

TEST_F(LayoutFixture, RowPlacesButtonsByItsStretchingGaps) {
    const RowCase cases[] = {
        // 205 wide, buttons 50 + 5 + 50 = 105: 100 spare.
        {"centred between two gaps", true, true, 50, 105},
        {"right-aligned after one gap", true, false, 100, 155},
        {"left-aligned without gaps", false, false, 0, 55},
    };
    for (const RowCase& rc : cases) {
        SCOPED_TRACE(rc.name);
        // Removes the places of the previous case, which could otherwise pass for results of this
        // one.
        placed.clear();
        Row r;
        if (rc.gapFirst) r.addGap(0, true);
        r.add(control("ok", 50, 14)).addGap(5, false).add(control("cancel", 50, 14));
        if (rc.gapLast) r.addGap(0, true);
        r.setBounds(0, 30, 205, 14);
        EXPECT_EQ(placed["ok"], (Bounds{rc.firstX, 30, 50, 14}));
        EXPECT_EQ(placed["cancel"], (Bounds{rc.secondX, 30, 50, 14}));
    }
}

TEST_F(LayoutFixture, RowHeightIsClampedToItsBoundsUnlessTheItemStretches) {
    Row r;
    r.add(control("short", 10, 20)).add(control("tall", 10, 20, false, true));
    // 12 is below the preferred 20, so the height is cut. With 40 available, the plain item stays
    // at 20 and only the stretching one fills the row.
    r.setBounds(0, 0, 20, 12);
    EXPECT_EQ(placed["short"], (Bounds{0, 0, 10, 12}));
    r.setBounds(0, 0, 20, 40);
    EXPECT_EQ(placed["short"], (Bounds{0, 0, 10, 20}));
    EXPECT_EQ(placed["tall"], (Bounds{10, 0, 10, 40}));
}

TEST_F(LayoutFixture, MarginAddsItsBorderAndInsetsTheItem) {
    Margin m(control("a", 100, 50, true, true), 12, 13);
    LayoutSize s = m.preferredSize();
    // The border counts on both sides: 100 + 2 * 12 = 124 and 50 + 2 * 13 = 76. The same 24 and 26
    // are taken off again when bounds are set.
    EXPECT_EQ(s.width, 124);
    EXPECT_EQ(s.height, 76);
    EXPECT_TRUE(s.stretchHorizontally);
    EXPECT_TRUE(s.stretchVertically);
    m.setBounds(0, 0, 300, 200);
    EXPECT_EQ(placed["a"], (Bounds{12, 13, 276, 174}));
}

TEST_F(LayoutFixture, NestedLayoutGivesEnlargedSpaceToTheStretchingControlOnly) {
    // The licence dialog's shape: text, stretching licence, gap, right-aligned buttons.
    auto buttons = std::make_shared<Row>();
    buttons->addGap(0, true).add(control("decline", 60, 21)).addGap(8, false).add(control("accept", 60, 21));
    auto column = std::make_shared<Column>();
    column->add(control("text", 450, 33)).add(control("licence", 450, 244, true, true)).addGap(23, false);
    column->add(buttons);
    Margin root(column, 12, 13);
    LayoutSize s = root.preferredSize();
    ASSERT_EQ(s.width, 474);
    ASSERT_EQ(s.height, 33 + 244 + 23 + 21 + 26);

    // The licence gets all the additional space: 450 + 100 = 550 wide and 244 + 60 = 304 high. The
    // button row is also 550 wide, but its leading gap takes up the spare width, so the buttons'
    // 60 + 8 + 60 = 128 end at the right edge.
    root.setBounds(0, 0, s.width + 100, s.height + 60);
    EXPECT_EQ(placed["text"], (Bounds{12, 13, 450, 33}));
    EXPECT_EQ(placed["licence"], (Bounds{12, 46, 550, 304}));
    EXPECT_EQ(placed["decline"], (Bounds{12 + 550 - 128, 46 + 304 + 23, 60, 21}));
    EXPECT_EQ(placed["accept"], (Bounds{12 + 550 - 60, 46 + 304 + 23, 60, 21}));
}

// One query and two layouts all need the item's preferred size, yet it is computed once. A change
// to an item after the first query would therefore go unnoticed.
TEST_F(LayoutFixture, PreferredSizeIsComputedOnceAndKept) {
    int calls = 0;
    class Counting : public LayoutItem {
    public:
        explicit Counting(int& calls) : calls_(calls) {}
        void setBounds(int32_t, int32_t, int32_t, int32_t) override {}

    protected:
        LayoutSize computePreferredSize() override {
            ++calls_;
            return {10, 10, false, false};
        }

    private:
        // A reference, so the count ends up in the test's own variable.
        int& calls_;
    };
    auto item = std::make_shared<Counting>(calls);
    Column c;
    c.add(item);
    c.preferredSize();
    c.setBounds(0, 0, 10, 10);
    c.setBounds(0, 0, 20, 20);
    EXPECT_EQ(calls, 1);
}

// Rectangles are written as left, top, right, bottom.
struct SizingCase {
    int32_t edge;
    WindowRect expected;
};

// A left drag keeps the right side at 300 and moves the left to 300 - 150 = 150; a top drag gives
// 350 - 80 = 270. Dragging a plain side corrects only its own dimension: after Left the height is
// still 50. Corners correct both.
TEST(MinimumWindowSize, DraggedEdgeIsMovedBackToTheMinimumAndTheOppositeSideStays) {
    // Proposed 100x50 at (200, 300); the minimum is 150x80.
    const SizingCase cases[] = {
        {SizingEdge::Left, {150, 300, 300, 350}},       {SizingEdge::Right, {200, 300, 350, 350}},
        {SizingEdge::Top, {200, 270, 300, 350}},        {SizingEdge::TopLeft, {150, 270, 300, 350}},
        {SizingEdge::TopRight, {200, 270, 350, 350}},   {SizingEdge::Bottom, {200, 300, 300, 380}},
        {SizingEdge::BottomLeft, {150, 300, 300, 380}}, {SizingEdge::BottomRight, {200, 300, 350, 380}},
    };
    for (const SizingCase& c : cases) {
        SCOPED_TRACE(c.edge);
        WindowRect r{200, 300, 300, 350};
        EXPECT_TRUE(clampToMinimumSize(c.edge, r, 150, 80));
        EXPECT_EQ(r, c.expected);
    }
}

TEST(MinimumWindowSize, RectangleAtOrAboveTheMinimumIsLeftAlone) {
    // Relies on the edge constants being consecutive from Left to BottomRight. A size exactly at
    // the minimum counts as large enough.
    for (int32_t edge = SizingEdge::Left; edge <= SizingEdge::BottomRight; ++edge) {
        SCOPED_TRACE(edge);
        WindowRect r{0, 0, 150, 80};
        EXPECT_FALSE(clampToMinimumSize(edge, r, 150, 80));
        EXPECT_EQ(r, (WindowRect{0, 0, 150, 80}));
    }
}

TEST(MinimumWindowSize, OnlyTheDimensionBelowTheMinimumIsChanged) {
    WindowRect r{0, 0, 100, 500};
    EXPECT_TRUE(clampToMinimumSize(SizingEdge::BottomLeft, r, 150, 80));
    // The left side moves to 100 - 150 = -50; negative positions are allowed. The height of 500 is
    // kept although the corner could change it.
    EXPECT_EQ(r, (WindowRect{-50, 0, 100, 500}));
}

}  // namespace
}  // namespace kelvane::ui
