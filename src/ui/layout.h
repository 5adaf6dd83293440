// The box layout of the dialogs: controls with preferred sizes, gaps, columns, rows and
// margins, all in client pixels. Pure arithmetic: a control is placed through a callback,
// so every rectangle can be computed and checked without a window.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kelvane::ui {

struct LayoutSize {
    int32_t width = 0;
    int32_t height = 0;
    bool stretchHorizontally = false;
    bool stretchVertically = false;
};

struct Bounds {
    int32_t x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Bounds&) const = default;
};

class LayoutItem {
public:
    virtual ~LayoutItem() = default;
    // Computed on the first call and kept: items do not change size once built.
    LayoutSize preferredSize();
    virtual void setBounds(int32_t x, int32_t y, int32_t width, int32_t height) = 0;

protected:
    virtual LayoutSize computePreferredSize() = 0;

private:
    std::optional<LayoutSize> preferred_;
};

using LayoutItemPtr = std::shared_ptr<LayoutItem>;

// One control: a fixed size, and the callback that moves the control's window.
class ControlItem : public LayoutItem {
public:
    using Placer = std::function<void(const Bounds&)>;
    ControlItem(LayoutSize size, Placer placer) : size_(size), placer_(std::move(placer)) {}
    void setBounds(int32_t x, int32_t y, int32_t width, int32_t height) override;

protected:
    LayoutSize computePreferredSize() override { return size_; }

private:
    LayoutSize size_;
    Placer placer_;
};

enum class Axis { Vertical, Horizontal };

// Empty space along the box it is added to: a height in a column, a width in a row.
class Gap : public LayoutItem {
public:
    Gap(Axis axis, int32_t length, bool stretch) : axis_(axis), length_(length), stretch_(stretch) {}
    void setBounds(int32_t, int32_t, int32_t, int32_t) override {}

protected:
    LayoutSize computePreferredSize() override;

private:
    Axis axis_;
    int32_t length_;
    bool stretch_;
};

// Items one after another along an axis. Given more room along the axis than preferred,
// the items that stretch along it share the extra in equal integer parts; given less,
// every item shrinks in proportion. Across the axis an item gets the full breadth when it
// stretches that way, else its preferred breadth (at most the full one); items are aligned
// to the start, and any rounding remainder stays empty at the end.
class Box : public LayoutItem {
public:
    explicit Box(Axis axis) : axis_(axis) {}
    Box& add(LayoutItemPtr item);
    // A gap along this box's axis.
    Box& addGap(int32_t length, bool stretch);
    void setBounds(int32_t x, int32_t y, int32_t width, int32_t height) override;

protected:
    LayoutSize computePreferredSize() override;

private:
    Axis axis_;
    std::vector<LayoutItemPtr> items_;
};

class Column : public Box {
public:
    Column() : Box(Axis::Vertical) {}
};

class Row : public Box {
public:
    Row() : Box(Axis::Horizontal) {}
};

// An item with a fixed border: horizontal margin on the left and right, vertical margin
// above and below.
class Margin : public LayoutItem {
public:
    Margin(LayoutItemPtr item, int32_t horizontal, int32_t vertical)
        : item_(std::move(item)), horizontal_(horizontal), vertical_(vertical) {}
    void setBounds(int32_t x, int32_t y, int32_t width, int32_t height) override;

protected:
    LayoutSize computePreferredSize() override;

private:
    LayoutItemPtr item_;
    int32_t horizontal_;
    int32_t vertical_;
};

// A window rectangle in screen pixels, as WM_SIZING proposes it.
struct WindowRect {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    bool operator==(const WindowRect&) const = default;
};

// The edge being dragged, as WM_SIZING's wParam names it.
namespace SizingEdge {
inline constexpr int32_t Left = 1, Right = 2, Top = 3, TopLeft = 4, TopRight = 5, Bottom = 6, BottomLeft = 7,
                         BottomRight = 8;
}

// Keeps a proposed window rectangle at least minWidth by minHeight by moving the dragged
// side back (the opposite side stays). Returns true when the width or the height was
// below its minimum.
bool clampToMinimumSize(int32_t edge, WindowRect& rect, int32_t minWidth, int32_t minHeight);

}  // namespace kelvane::ui
