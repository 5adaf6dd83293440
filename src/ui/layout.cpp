/*
 * Computes dialog layouts in two passes. Preferred sizes are gathered from the leaves up and kept;
 * setBounds then hands rectangles down from the root until each control's callback receives its
 * own. Box does the dividing for both rows and columns by working in main and cross lengths
 * instead of width and height. A separate function limits a window rectangle while it is being
 * dragged.
 */
#include "ui/layout.h"

#include <algorithm>

namespace kelvane::ui {

namespace {

// The size seen along a box's axis: main = the axis direction, cross = the other one.
struct AxisSize {
    int32_t main;
    int32_t cross;
    bool stretchMain;
    bool stretchCross;
};

// Maps width and height to main and cross for the axis; fromAxis is the exact inverse, so the two
// must be changed together.
AxisSize along(Axis axis, const LayoutSize& s) {
    if (axis == Axis::Vertical) return {s.height, s.width, s.stretchVertically, s.stretchHorizontally};
    return {s.width, s.height, s.stretchHorizontally, s.stretchVertically};
}

LayoutSize fromAxis(Axis axis, const AxisSize& a) {
    if (axis == Axis::Vertical) return {a.cross, a.main, a.stretchCross, a.stretchMain};
    return {a.main, a.cross, a.stretchMain, a.stretchCross};
}

}  // namespace

// The first result is final, so a box must have all its items before anything asks for its size; a
// later add would not be counted in it.
LayoutSize LayoutItem::preferredSize() {
    if (!preferred_) preferred_ = computePreferredSize();
    return *preferred_;
}

void ControlItem::setBounds(int32_t x, int32_t y, int32_t width, int32_t height) {
    if (placer_) placer_(Bounds{x, y, width, height});
}

LayoutSize Gap::computePreferredSize() {
    return fromAxis(axis_, AxisSize{length_, 0, stretch_, false});
}

Box& Box::add(LayoutItemPtr item) {
    items_.push_back(std::move(item));
    return *this;
}

Box& Box::addGap(int32_t length, bool stretch) {
    return add(std::make_shared<Gap>(axis_, length, stretch));
}

// Lengths add up along the axis, while the widest item sets the breadth. One stretching item makes
// the whole box stretch in that direction, which is how a nested row comes to receive the full
// width of its column.
LayoutSize Box::computePreferredSize() {
    AxisSize total{0, 0, false, false};
    for (const LayoutItemPtr& item : items_) {
        AxisSize s = along(axis_, item->preferredSize());
        total.main += s.main;
        total.cross = std::max(total.cross, s.cross);
        total.stretchMain = total.stretchMain || s.stretchMain;
        total.stretchCross = total.stretchCross || s.stretchCross;
    }
    return fromAxis(axis_, total);
}

void Box::setBounds(int32_t x, int32_t y, int32_t width, int32_t height) {
    const bool vertical = axis_ == Axis::Vertical;
    const int32_t start = vertical ? y : x;
    const int32_t crossStart = vertical ? x : y;
    const int32_t length = vertical ? height : width;
    const int32_t breadth = vertical ? width : height;

    // Summed in 64 bits so that many long items cannot overflow the total.
    int64_t preferred = 0;
    int32_t stretching = 0;
    for (const LayoutItemPtr& item : items_) {
        AxisSize s = along(axis_, item->preferredSize());
        preferred += s.main;
        if (s.stretchMain) ++stretching;
    }

    double scale = 1.0;
    int32_t extra = 0;
    // With nothing to shrink (all preferred lengths 0) there is no ratio to take.
    if (preferred > 0 && static_cast<double>(length) / static_cast<double>(preferred) <= 1.0) {
        // Stretching items get no extra here, and truncation keeps the sum within the length:
        // items of 100 and 50 in a length of 100 become 66 and 33, with one pixel left over.
        scale = static_cast<double>(length) / static_cast<double>(preferred);
    } else if (stretching > 0) {
        // With length 300, preferred 205 and two stretching items, each gets 95 / 2 = 47 more and
        // one pixel stays empty.
        extra = static_cast<int32_t>((length - preferred) / stretching);
    }

    int32_t position = start;
    for (const LayoutItemPtr& item : items_) {
        AxisSize s = along(axis_, item->preferredSize());
        int32_t main = static_cast<int32_t>(scale * s.main) + (s.stretchMain ? extra : 0);
        int32_t cross = s.stretchCross ? breadth : std::min(breadth, s.cross);
        if (vertical) {
            item->setBounds(crossStart, position, cross, main);
        } else {
            item->setBounds(position, crossStart, main, cross);
        }
        // Advances by the truncated length actually given, so neighbours touch without gaps or
        // overlap.
        position += main;
    }
}

// Changes only a copy of the item's size; its stretch flags pass through, so a margin stretches
// exactly when its content does.
LayoutSize Margin::computePreferredSize() {
    LayoutSize s = item_->preferredSize();
    s.width += 2 * horizontal_;
    s.height += 2 * vertical_;
    return s;
}

void Margin::setBounds(int32_t x, int32_t y, int32_t width, int32_t height) {
    item_->setBounds(x + horizontal_, y + vertical_, width - 2 * horizontal_, height - 2 * vertical_);
}

// Width and height are checked separately, so a corner drag can correct both. With the left edge
// dragged to 100, right at 250 and a minimum width of 200, left moves back to 50. If the dragged
// edge does not control the dimension that is too small, that dimension stays as it is, but the
// result is still true.
bool clampToMinimumSize(int32_t edge, WindowRect& rect, int32_t minWidth, int32_t minHeight) {
    bool changed = false;
    if (rect.right - rect.left < minWidth) {
        changed = true;
        if (edge == SizingEdge::Left || edge == SizingEdge::TopLeft || edge == SizingEdge::BottomLeft) {
            rect.left = rect.right - minWidth;
        } else if (edge == SizingEdge::Right || edge == SizingEdge::TopRight || edge == SizingEdge::BottomRight) {
            rect.right = rect.left + minWidth;
        }
    }
    if (rect.bottom - rect.top < minHeight) {
        changed = true;
        if (edge == SizingEdge::Top || edge == SizingEdge::TopLeft || edge == SizingEdge::TopRight) {
            rect.top = rect.bottom - minHeight;
        } else if (edge == SizingEdge::Bottom || edge == SizingEdge::BottomLeft || edge == SizingEdge::BottomRight) {
            rect.bottom = rect.top + minHeight;
        }
    }
    return changed;
}

}  // namespace kelvane::ui
