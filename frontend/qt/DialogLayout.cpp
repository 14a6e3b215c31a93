#include "qt/DialogLayout.h"

#include <algorithm>
#include <cmath>

namespace tessorin {

namespace {

enum class Axis { Horizontal, Vertical };

struct Span {
    int low;
    int high;
};

Span spanOf(const ControlTemplate& control, Axis axis) {
    return axis == Axis::Horizontal ? Span{control.x, control.x + control.width}
                                    : Span{control.y, control.y + control.height};
}

bool isList(const ControlTemplate& control) {
    return control.kind == ControlKind::ListView || control.kind == ControlKind::ListBox;
}

bool contains(const ControlTemplate& outer, const ControlTemplate& inner) {
    return inner.x >= outer.x && inner.y >= outer.y &&
           inner.x + inner.width <= outer.x + outer.width &&
           inner.y + inner.height <= outer.y + outer.height;
}

// Whether a control may be drawn longer on the axis: lists both ways; one-line text fields,
// labels and a left-aligned (path) button sideways; a frame when something inside it may.
bool mayGrow(const ControlTemplate& control, Axis axis, const DialogTemplate& layout) {
    const bool sideways = axis == Axis::Horizontal;
    switch (control.kind) {
        case ControlKind::ListView:
        case ControlKind::ListBox:
            return true;
        case ControlKind::Edit:
            return sideways &&
                   !(control.styles & (kStyleMultiLine | kStyleDigitsOnly | kStyleReadOnly));
        case ControlKind::Static:
            return sideways;
        case ControlKind::PushButton:
            return sideways && (control.styles & kStyleLeftAligned);
        case ControlKind::GroupBox:
            for (const ControlTemplate& inner : layout.controls) {
                if (&inner != &control && inner.kind != ControlKind::GroupBox &&
                    !(inner.styles & kStyleHidden) && contains(control, inner) &&
                    mayGrow(inner, axis, layout))
                    return true;
            }
            return false;
        default:
            return false;
    }
}

std::vector<StretchLine> linesFor(const DialogTemplate& layout, Axis axis) {
    std::vector<Span> targets;
    std::vector<Span> fixed;
    for (const ControlTemplate& control : layout.controls) {
        if (control.styles & kStyleHidden) continue;
        if (isList(control)) targets.push_back(spanOf(control, axis));
        if (!mayGrow(control, axis, layout)) fixed.push_back(spanOf(control, axis));
    }
    const int extent = axis == Axis::Horizontal ? layout.width : layout.height;
    // Without lists a dialog grows sideways across the middle, where that is free; its rows
    // keep their places from the top.
    if (targets.empty() && axis == Axis::Horizontal) targets.push_back({0, extent});

    auto isFree = [&fixed](int position) {
        return std::none_of(fixed.begin(), fixed.end(), [position](const Span& span) {
            return span.low < position && position < span.high;
        });
    };
    std::vector<int> chosen;
    std::vector<bool> covered(targets.size(), false);
    for (;;) {
        int best = -1;
        int bestCount = 0;
        double bestDistance = 0;
        for (int position = 1; position < extent; ++position) {
            if (!isFree(position)) continue;
            int count = 0;
            double distance = 0;
            for (size_t i = 0; i < targets.size(); ++i) {
                const Span& span = targets[i];
                if (covered[i] || !(span.low < position && position < span.high)) continue;
                ++count;
                distance += std::abs(position - (span.low + span.high) / 2.0) /
                            std::max(1, span.high - span.low);
            }
            if (count > bestCount || (count == bestCount && count > 0 && distance < bestDistance)) {
                best = position;
                bestCount = count;
                bestDistance = distance;
            }
        }
        if (bestCount == 0) break;
        chosen.push_back(best);
        for (size_t i = 0; i < targets.size(); ++i) {
            if (targets[i].low < best && best < targets[i].high) covered[i] = true;
        }
    }
    std::sort(chosen.begin(), chosen.end());
    std::vector<StretchLine> lines;
    for (int position : chosen)
        lines.push_back({position, 1.0 / static_cast<double>(chosen.size())});
    return lines;
}

// The share of `extra` that lies before an edge at `units`: a line at the edge itself counts
// for a left or top edge (the control sits after it) and not for a right or bottom edge.
int shifted(const std::vector<StretchLine>& lines, int units, bool farEdge, int extra) {
    double share = 0;
    for (const StretchLine& line : lines) {
        if (farEdge ? line.position < units : line.position <= units) share += line.share;
    }
    return static_cast<int>(std::lround(share * extra));
}

}  // namespace

StretchLines stretchLinesFor(const DialogTemplate& layout) {
    StretchLines lines;
    if (!(layout.styles & kDialogChild)) return lines;
    lines.horizontal = linesFor(layout, Axis::Horizontal);
    lines.vertical = linesFor(layout, Axis::Vertical);
    return lines;
}

DialogGeometry::DialogGeometry(const DialogTemplate& layout, const DialogUnits& units)
    : units_(units),
      lines_(stretchLinesFor(layout)),
      base_(units.toPixelsX(layout.width), units.toPixelsY(layout.height)) {}

void DialogGeometry::setSize(QSize size) {
    extraX_ = std::max(0, size.width() - base_.width());
    extraY_ = std::max(0, size.height() - base_.height());
}

int DialogGeometry::mapX(int units, bool rightEdge) const {
    return units_.toPixelsX(units) + shifted(lines_.horizontal, units, rightEdge, extraX_);
}

int DialogGeometry::mapY(int units, bool bottomEdge) const {
    return units_.toPixelsY(units) + shifted(lines_.vertical, units, bottomEdge, extraY_);
}

QRect DialogGeometry::rect(const ControlTemplate& control) const {
    // Both edges are rounded from their own positions, so that a control that ends where its
    // dialog ends is never drawn a pixel past it; a control grows by the share of the lines
    // that run through it.
    int left = mapX(control.x, false);
    int top = mapY(control.y, false);
    int right = mapX(control.x + control.width, true);
    int bottom = mapY(control.y + control.height, true);
    return QRect(left, top, right - left, bottom - top);
}

}  // namespace tessorin
