#include "qt/DialogUnits.h"

#include <QFontDatabase>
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
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setStyleHint(QFont::SansSerif);
    font.setPointSize(layout.fontPoints > 0 ? layout.fontPoints : 8);
    return font;
}

}  // namespace tessorin
