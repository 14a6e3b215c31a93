#pragma once
#include <QFont>
#include <QRect>

#include "ui/DialogTemplate.h"

namespace tessorin {

// Turns a template's dialog units into pixels for one font: a horizontal unit is a quarter
// of the font's average character width, a vertical unit an eighth of its height. Needs a
// QApplication; user-interface thread only.
class DialogUnits {
  public:
    explicit DialogUnits(const QFont& font);

    int toPixelsX(int units) const;
    int toPixelsY(int units) const;
    // A control's rectangle in pixels of its dialog's client area.
    QRect rect(const ControlTemplate& control) const;
    int baseWidth() const { return baseWidth_; }
    int baseHeight() const { return baseHeight_; }

  private:
    int baseWidth_;
    int baseHeight_;
};

// The font a template asks for, as the desktop has it: the desktop's font for dialogs (the
// application font) at its own size for the templates' 8 points (the templates name a bitmap
// font of another desktop).
QFont dialogFont(const DialogTemplate& layout);

}  // namespace tessorin
