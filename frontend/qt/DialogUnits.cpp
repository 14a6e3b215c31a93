#include "qt/DialogUnits.h"

#include <QApplication>
#include <QFontMetrics>

namespace tessorin {

namespace {

// Rounds units * base / divisor to the nearest pixel.
int scale(int units, int base, int divisor) {
    long long product = static_cast<long long>(units) * base;
    long long half = divisor / 2;
    return static_cast<int>(product >= 0 ? (product + half) / divisor : (product - half) / divisor);
}

}  // namespace

DialogUnits::DialogUnits(const QFont& font) {
    QFontMetrics metrics(font);
    // The average over the letters, rounded, rather than the font's own average figure, which
    // some fonts report far from what their text looks like.
    static const QString kLetters =
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    int letters = metrics.horizontalAdvance(kLetters);
    baseWidth_ = (letters / 26 + 1) / 2;
    baseHeight_ = metrics.height();
    if (baseWidth_ < 1) baseWidth_ = 1;
    if (baseHeight_ < 1) baseHeight_ = 1;
}

int DialogUnits::toPixelsX(int units) const {
    return scale(units, baseWidth_, 4);
}

int DialogUnits::toPixelsY(int units) const {
    return scale(units, baseHeight_, 8);
}

QRect DialogUnits::rect(const ControlTemplate& control) const {
    return QRect(toPixelsX(control.x), toPixelsY(control.y), toPixelsX(control.width),
                 toPixelsY(control.height));
}

QFont dialogFont(const DialogTemplate& layout) {
    // The templates' 8 points stand for the desktop's own size for dialogs: the application
    // font, which follows the desktop's settings; other sizes in proportion to it.
    QFont font = QApplication::font();
    double points = font.pointSizeF() > 0 ? font.pointSizeF() : 9.0;
    if (layout.fontPoints > 0 && layout.fontPoints != 8) points = points * layout.fontPoints / 8.0;
    font.setPointSizeF(points);
    return font;
}

}  // namespace tessorin
