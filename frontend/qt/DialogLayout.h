#pragma once
#include <QRect>
#include <vector>

#include "qt/DialogUnits.h"
#include "ui/DialogTemplate.h"

namespace tessorin {

// Where a dialog grows when it is drawn larger than its template: a few stretch lines per
// axis, in dialog units, each taking a share of the extra pixels. A control wholly on one side
// of a line keeps its distance to that side's edge; a control a line runs through grows by
// that line's share. The lines run through the lists and avoid every control that must keep
// its size (buttons, small edits, check boxes, pictures), so the lists take the room and the
// controls around them stay with the nearer edge; the order of all edges is kept, so nothing
// that did not overlap at the template's size overlaps when it grows.
struct StretchLine {
    int position;  // dialog units
    double share;  // of the axis' extra pixels; the shares of an axis add up to 1
};

struct StretchLines {
    std::vector<StretchLine> horizontal;  // x positions: where extra width goes
    std::vector<StretchLine> vertical;    // y positions: where extra height goes
};

// The stretch lines of a dialog: none for a top-level dialog (its owner places its parts),
// for a view at most one line per list on each axis, one line shared by as many lists as it
// can cross. A dialog without lists grows across the middle of its free columns only.
StretchLines stretchLinesFor(const DialogTemplate& layout);

// Places a dialog's controls in pixels for a given size of the dialog.
class DialogGeometry {
  public:
    DialogGeometry(const DialogTemplate& layout, const DialogUnits& units);

    // The template's size in pixels: the least the dialog is drawn with.
    QSize baseSize() const { return base_; }
    // Sets the pixels beyond the base size (never less than the base size).
    void setSize(QSize size);
    QSize size() const { return base_ + QSize(extraX_, extraY_); }
    // The control's rectangle in pixels of the dialog's client area at the present size: its
    // edges rounded from their own places in dialog units.
    QRect rect(const ControlTemplate& control) const;
    const StretchLines& lines() const { return lines_; }

  private:
    int mapX(int units, bool rightEdge) const;
    int mapY(int units, bool bottomEdge) const;

    const DialogUnits& units_;
    StretchLines lines_;
    QSize base_;
    int extraX_ = 0;
    int extraY_ = 0;
};

}  // namespace tessorin
